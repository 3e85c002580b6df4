/*
 * Hands out process-wide event type ids through an atomic counter and destroys dispatchers in
 * ascending id order.
 */
#include "sbframework/sbeventmanager.h"

#include <atomic>

namespace SB
{
int NextEventTypeID()
{
    static std::atomic<int> counter{0};
    return counter.fetch_add(1);
}

EventManager::~EventManager()
{
    for (auto& entry : m_dispatchers)
        entry.second.reset();
    m_dispatchers.clear();
}
} // namespace SB
