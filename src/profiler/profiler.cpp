#include "profiler/profiler.h"

Profiler& Profiler::GetInstance()
{
    static Profiler instance;
    return instance;
}

void Profiler::SetFlag(int id, uint8_t value)
{
    std::lock_guard<std::mutex> lock(m_flagMutex);
    m_flags[id] = value;
}

std::map<int, uint8_t> Profiler::GetFlags() const
{
    std::lock_guard<std::mutex> lock(m_flagMutex);
    return m_flags;
}
