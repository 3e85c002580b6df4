#include "misc/systeminfo.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// Values in kB of the named fields of a /proc file such as /proc/meminfo or
// /proc/self/status ("Name:   1234 kB"), converted to bytes; fields not found stay 0 and their
// found flag false.
struct ProcField
{
    const char* name;
    uint64_t bytes = 0;
    bool found = false;
};

void ReadProcFields(const char* path, ProcField* fields, size_t count)
{
    FILE* f = fopen(path, "r");
    if (!f)
        return;
    char line[256];
    while (fgets(line, sizeof(line), f))
    {
        for (size_t i = 0; i < count; ++i)
        {
            const size_t n = strlen(fields[i].name);
            if (strncmp(line, fields[i].name, n) == 0 && line[n] == ':')
            {
                unsigned long long kb = 0;
                if (sscanf(line + n + 1, "%llu", &kb) == 1)
                {
                    fields[i].bytes = static_cast<uint64_t>(kb) * 1024;
                    fields[i].found = true;
                }
            }
        }
    }
    fclose(f);
}

// The user address space of an x86-64 process with four-level paging (128 TiB less a page),
// or the address-space limit when one is set.
uint64_t UserAddressSpace()
{
    uint64_t size = (uint64_t(1) << 47) - uint64_t(sysconf(_SC_PAGESIZE));
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < size)
        size = limit.rlim_cur;
    return size;
}
} // namespace

std::string GetCurrentWorkingDirectory()
{
    std::vector<char> buffer(PATH_MAX + 1);
    if (!getcwd(buffer.data(), buffer.size()))
        return std::string();
    return std::string(buffer.data());
}

SystemMemoryStatus GetSystemMemoryStatus()
{
    SystemMemoryStatus status;
    ProcField mem[] = {{"MemTotal"}, {"MemAvailable"}, {"SwapTotal"}, {"SwapFree"}};
    ReadProcFields("/proc/meminfo", mem, 4);
    struct sysinfo info;
    const bool haveInfo = sysinfo(&info) == 0;
    const uint64_t unit = haveInfo ? info.mem_unit : 1;
    // /proc/meminfo first; sysinfo when it is missing (its free memory leaves out caches that
    // the kernel would give back, so it understates what is available).
    status.totalPhys = mem[0].found ? mem[0].bytes : (haveInfo ? uint64_t(info.totalram) * unit : 0);
    status.availPhys = mem[1].found ? mem[1].bytes
                                    : (haveInfo ? (uint64_t(info.freeram) + uint64_t(info.bufferram)) * unit : 0);
    if (status.availPhys > status.totalPhys)
        status.availPhys = status.totalPhys;
    const uint64_t swapTotal = mem[2].found ? mem[2].bytes : (haveInfo ? uint64_t(info.totalswap) * unit : 0);
    const uint64_t swapFree = mem[3].found ? mem[3].bytes : (haveInfo ? uint64_t(info.freeswap) * unit : 0);
    if (status.totalPhys > 0)
        status.memoryLoad = ((status.totalPhys - status.availPhys) * 100 + status.totalPhys / 2) / status.totalPhys;
    status.totalPageFile = status.totalPhys + swapTotal;
    status.availPageFile = status.availPhys + swapFree;

    ProcField self[] = {{"VmSize"}};
    ReadProcFields("/proc/self/status", self, 1);
    status.totalVirtual = UserAddressSpace();
    status.availVirtual = self[0].bytes < status.totalVirtual ? status.totalVirtual - self[0].bytes : 0;
    status.availExtendedVirtual = 0;
    return status;
}

uint64_t GetProcessPrivateBytes()
{
    ProcField self[] = {{"RssAnon"}, {"VmSwap"}};
    ReadProcFields("/proc/self/status", self, 2);
    return self[0].bytes + self[1].bytes;
}
