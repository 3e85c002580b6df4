// The process-wide profiler: a flag map (which workers are busy) and the memory figures the
// profiler window shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

class Profiler
{
public:
    static Profiler& GetInstance();

    // Stores value under id, creating the entry when absent. Safe from several threads. A
    // thread that sets the same id again (a pool worker marking itself busy and idle around
    // every task) stores into its entry without taking the lock.
    void SetFlag(int id, uint8_t value);
    // A copy of the flag map.
    std::map<int, uint8_t> GetFlags() const;

    void SetMemoryUsed(uint64_t bytes) { m_memoryUsed.store(bytes, std::memory_order_relaxed); }
    void SetMemoryLimit(uint64_t bytes) { m_memoryLimit.store(bytes, std::memory_order_relaxed); }
    uint64_t GetMemoryUsed() const { return m_memoryUsed.load(std::memory_order_relaxed); }
    uint64_t GetMemoryLimit() const { return m_memoryLimit.load(std::memory_order_relaxed); }

private:
    Profiler() = default;
    // Entries are never removed, so a thread may keep the address of one.
    mutable std::mutex m_flagMutex;
    std::map<int, std::atomic<uint8_t>> m_flags;
    std::atomic<uint64_t> m_memoryUsed{0};
    std::atomic<uint64_t> m_memoryLimit{0};
};
