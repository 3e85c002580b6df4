/*
 * Switches glibc's huge-page tunable on by executing the program again with a changed environment.
 * RestartWithHugePageHeap asks TunablesWithHugePageHeap for the new value, where an empty string
 * means leave things alone, and marks the environment so that the second run returns at once.
 */
#include "platform/hugepageheap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace Platform
{
namespace
{
constexpr const char* kVariable = "GLIBC_TUNABLES";
// Set on the restart: a program whose loader drops the tunable (a set-user-id program) would
// otherwise restart for ever.
constexpr const char* kRestarted = "LUMETRA_HEAP_RESTARTED";
constexpr const char* kTunable = "glibc.malloc.hugetlb";
constexpr size_t kMaxValue = 4096;

// Whether the colon-separated list of name=value pairs names the tunable.
bool SetsTunable(const std::string& list)
{
    size_t start = 0;
    while (start <= list.size())
    {
        const size_t end = std::min(list.find(':', start), list.size());
        const std::string entry = list.substr(start, end - start);
        // The '=' must follow the name directly, so "glibc.malloc.hugetlb=0" counts and a longer
        // name that merely begins the same way does not.
        if (entry.compare(0, std::strlen(kTunable), kTunable) == 0 && entry.size() > std::strlen(kTunable) &&
            entry[std::strlen(kTunable)] == '=')
            return true;
        start = end + 1;
    }
    return false;
}
} // namespace

std::string TunablesWithHugePageHeap(const char* current)
{
    const std::string list = current ? current : "";
    if (SetsTunable(list))
        return std::string();
    std::string value = list;
    // "a=1" becomes "a=1:glibc.malloc.hugetlb=1"; a list that already ends in a colon gets no
    // second one.
    if (!value.empty() && value.back() != ':')
        value += ':';
    value += kTunable;
    value += "=1";
    return value.size() > kMaxValue ? std::string() : value;
}

void RestartWithHugePageHeap(char** argv, const char* program)
{
    if (!argv || !argv[0] || !program || std::getenv(kRestarted))
        return;
    const char* current = std::getenv(kVariable);
    // Copied, because the setenv below may invalidate the pointer from getenv, and the old value
    // is needed if execv returns.
    const std::optional<std::string> old = current ? std::optional<std::string>(current) : std::nullopt;
    const std::string value = TunablesWithHugePageHeap(current);
    if (value.empty() || ::setenv(kVariable, value.c_str(), 1) != 0)
        return;
    ::setenv(kRestarted, "1", 1);
    ::execv(program, argv);
    // Not restarted: the program goes on with the heap it has.
    if (old)
        ::setenv(kVariable, old->c_str(), 1);
    else
        ::unsetenv(kVariable);
    ::unsetenv(kRestarted);
}

// GCC names a sanitizer by macro and Clang through __has_feature, so both are asked.
bool HeapReadsGlibcTunables()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}
} // namespace Platform
