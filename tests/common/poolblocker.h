// Occupies every worker of the shared task pool until released (at the latest when it goes,
// also when a test fails early), so that the tasks queued meanwhile wait: a test sees the state
// of work that is queued and not started, without timing. Release waits until the pool is idle.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "taskmanager/taskmanager.h"

namespace TestUtil
{
class PoolBlocker
{
public:
    PoolBlocker() : m_workers(TaskManager::GetInstance()->GetThreadIds().size())
    {
        for (size_t i = 0; i < m_workers; ++i)
            TaskManager::GetInstance()->AddTask(new Task([this] {
                std::unique_lock<std::mutex> lock(m_mutex);
                ++m_started;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_released; });
            }));
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_started == m_workers; });
    }
    ~PoolBlocker() { Release(); }
    PoolBlocker(const PoolBlocker&) = delete;
    PoolBlocker& operator=(const PoolBlocker&) = delete;

    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
        TaskManager::GetInstance()->WaitForAll();
    }

private:
    const size_t m_workers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_started = 0;
    bool m_released = false;
};
} // namespace TestUtil
