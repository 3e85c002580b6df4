// Queries of the operating system: working directory, memory figures of the machine and the
// memory the process holds privately.
#pragma once

#include <cstdint>
#include <string>

// The machine's memory figures, in bytes except the load.
struct SystemMemoryStatus
{
    uint64_t memoryLoad = 0;           // percent of physical memory in use (0 to 100)
    uint64_t totalPhys = 0;            // physical memory
    uint64_t availPhys = 0;            // physical memory available to new allocations
    uint64_t totalPageFile = 0;        // commit limit: physical memory plus swap
    uint64_t availPageFile = 0;        // available physical memory plus free swap
    uint64_t totalVirtual = 0;         // the process's user address space
    uint64_t availVirtual = 0;         // the part of it not yet mapped
    uint64_t availExtendedVirtual = 0; // always 0
};

// The process's current directory; empty when it cannot be read.
std::string GetCurrentWorkingDirectory();
SystemMemoryStatus GetSystemMemoryStatus();
// Bytes of anonymous private memory the process holds, in memory or swapped out (not its
// file-backed pages).
uint64_t GetProcessPrivateBytes();
