#include "common/memorylimit.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMETRA_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LUMETRA_SANITIZER_HOOKS 1
#endif
#endif

#ifdef LUMETRA_SANITIZER_HOOKS
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* pointer);
#endif

namespace
{
// Exit statuses of the child.
constexpr int kDone = 0;
constexpr int kWorkFailed = 3;
constexpr int kOverLimit = TestUtil::kOverMemoryLimit;

#ifdef LUMETRA_SANITIZER_HOOKS
std::atomic<int64_t> g_live{0};
int64_t g_limit = 0;

void OverLimit(size_t size)
{
    char text[160];
    const int n = std::snprintf(text, sizeof text, "memory limit: an allocation of %zu bytes takes the heap past %lld bytes\n",
                                size, static_cast<long long>(g_limit));
    if (n > 0 && ::write(2, text, size_t(n)) < 0)
        _exit(kOverLimit);
    _exit(kOverLimit);
}

void OnMalloc(const volatile void*, size_t size)
{
    if (g_live.fetch_add(int64_t(size)) + int64_t(size) > g_limit)
        OverLimit(size);
}

void OnFree(const volatile void* pointer)
{
    if (pointer)
        g_live.fetch_sub(int64_t(__sanitizer_get_allocated_size(pointer)));
}

void Limit(size_t limit)
{
    g_limit = int64_t(limit);
    __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
}
#else
void Limit(size_t limit)
{
    // The address space in use now, plus the limit.
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const rlim_t bytes = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + rlim_t(limit);
    const rlimit value{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &value);
}
#endif
} // namespace

void TestUtil::LimitHeapGrowth(size_t limit)
{
    Limit(limit);
}

::testing::AssertionResult TestUtil::RunWithinMemory(size_t limit, const std::function<bool()>& work)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return ::testing::AssertionFailure() << "fork failed: " << std::strerror(errno);
    if (child == 0)
    {
        Limit(limit);
        int status = kWorkFailed;
        try
        {
            status = work() ? kDone : kWorkFailed;
        }
        catch (const std::bad_alloc&)
        {
            status = kOverLimit;
        }
        std::fflush(nullptr);
        _exit(status);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kDone)
        return ::testing::AssertionSuccess();
    if (WIFEXITED(status) && WEXITSTATUS(status) == kOverLimit)
        return ::testing::AssertionFailure() << "the heap grew past " << limit << " bytes";
    if (WIFEXITED(status) && WEXITSTATUS(status) == kWorkFailed)
        return ::testing::AssertionFailure() << "the work within the memory limit failed";
    if (WIFSIGNALED(status))
        return ::testing::AssertionFailure() << "the child was killed by signal " << WTERMSIG(status);
    return ::testing::AssertionFailure() << "the child ended with status " << WEXITSTATUS(status);
}
