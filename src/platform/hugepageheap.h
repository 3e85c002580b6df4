// Transparent huge pages for the heap of a host program.
//
// glibc's malloc backs its heap and its mapped chunks with transparent huge pages (where the
// system grants them on request, the usual "madvise" setting) only when the tunable
// glibc.malloc.hugetlb is 1, and it reads its tunables once, when the program starts, from the
// environment variable GLIBC_TUNABLES. The graphics driver allocates from that heap: Mesa's
// software rasteriser mallocs and clears the storage of every new texture, so that a 24 MiB
// volume block's first upload costs a page fault per 4 KiB page, three times the clearing and
// the copy together; in 2 MiB pages the faults almost vanish. A host program that streams
// volumes (the command line's drawing commands, the benchmarks) calls RestartWithHugePageHeap
// early in main; the restart costs the loading of the program and its libraries once more
// (about 75 ms for lumetra-cli).
//
// Threads: call it before the program starts any thread (it replaces the process image).
#pragma once

#include <string>

namespace Platform
{
// The value of GLIBC_TUNABLES that adds glibc.malloc.hugetlb=1 to current (the variable's value,
// null when it is not set), keeping the tunables current sets; empty when current already sets
// glibc.malloc.hugetlb, to whatever value (that choice holds), or when the value would exceed
// 4096 characters.
std::string TunablesWithHugePageHeap(const char* current);

// Unless GLIBC_TUNABLES already sets glibc.malloc.hugetlb, or this process is such a restart
// (LUMETRA_HEAP_RESTARTED is set): sets it to 1 (the variable becomes TunablesWithHugePageHeap
// of its value), sets LUMETRA_HEAP_RESTARTED=1 and executes program (this program by default)
// again with the same arguments, which then finds the tunable set and goes on. Returns only when
// nothing was to be done or the execution failed; the variable then has its old value.
void RestartWithHugePageHeap(char** argv, const char* program = "/proc/self/exe");

// Whether this program allocates with glibc's malloc, which reads the tunable: false in a build
// with AddressSanitizer or ThreadSanitizer, whose allocator takes malloc's place, so that a
// restart would only cost the loading once more.
bool HeapReadsGlibcTunables();
} // namespace Platform
