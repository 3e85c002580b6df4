#include "profiler/profiler.h"

Profiler& Profiler::GetInstance()
{
    static Profiler instance;
    return instance;
}

void Profiler::SetFlag(int id, uint8_t value)
{
    // The entry this thread set last.
    struct Last
    {
        const Profiler* owner = nullptr;
        int id = 0;
        std::atomic<uint8_t>* flag = nullptr;
    };
    thread_local Last last;
    if (last.owner != this || last.id != id || !last.flag)
    {
        std::lock_guard<std::mutex> lock(m_flagMutex);
        last = Last{this, id, &m_flags.try_emplace(id).first->second};
    }
    last.flag->store(value, std::memory_order_relaxed);
}

std::map<int, uint8_t> Profiler::GetFlags() const
{
    std::map<int, uint8_t> copy;
    std::lock_guard<std::mutex> lock(m_flagMutex);
    for (const auto& [id, flag] : m_flags)
        copy.emplace_hint(copy.end(), id, flag.load(std::memory_order_relaxed));
    return copy;
}
