/*
 * Runs a test's work in a second run of the same test and turns the exit status of that child into
 * an assertion result. In the test process RunWithinMemory() numbers the call, passes the number,
 * the place and the earlier answers through an environment variable, starts the child and waits.
 * The child takes the same path through the test, answers earlier calls from that record, and at
 * the matching call runs the work under Limit() and exits. Both processes count calls in g_calls,
 * so the numbering holds only while the test makes its calls in the same order.
 */
#include "common/memorylimit.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/childprocess.h"
#include "common/testutil.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMETRA_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The nested test keeps the __has_feature(...) expression away from a preprocessor that lacks it
// and could not parse it.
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
// Exit statuses of the child: none that a test program ends with by itself (0, 1) or a
// sanitizer's report (1).
constexpr int kDone = 84;
constexpr int kWorkFailed = 85;
constexpr int kOverLimit = TestUtil::kOverMemoryLimit;
constexpr int kElsewhere = 87;

#ifdef LUMETRA_SANITIZER_HOOKS
// Net growth since the hooks were installed, not the whole heap: freeing a block allocated earlier
// lowers it, so it can go below zero and has to be signed. It is atomic because the hooks run on
// whichever thread allocates or frees.
std::atomic<int64_t> g_live{0};
int64_t g_limit = 0;

void OverLimit(size_t size)
{
    // This runs inside an allocation, so the text is built on the stack and written straight to
    // descriptor 2 rather than through a stream that might allocate and enter the hook again.
    char text[160];
    const int n = std::snprintf(text, sizeof text, "memory limit: an allocation of %zu bytes takes the heap past %lld bytes\n",
                                size, static_cast<long long>(g_limit));
    // The test only takes up the result of write(); the process ends with the same status either
    // way.
    if (n > 0 && ::write(2, text, size_t(n)) < 0)
        _exit(kOverLimit);
    _exit(kOverLimit);
}

void OnMalloc(const volatile void*, size_t size)
{
    // fetch_add() returns the total before the addition, so the size is added once more. With a
    // limit of 1000 and 900 live, 100 bytes reach 1000 and pass, while 101 reach 1001 and end the
    // process.
    if (g_live.fetch_add(int64_t(size)) + int64_t(size) > g_limit)
        OverLimit(size);
}

void OnFree(const volatile void* pointer)
{
    // The hook is given no size, so the allocator is asked for it while the block still exists.
    if (pointer)
        g_live.fetch_sub(int64_t(__sanitizer_get_allocated_size(pointer)));
}

void Limit(size_t limit)
{
    // Stored before the hooks go in, since the next allocation already compares against it.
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
    // The first field of statm is the total size in pages: 5000 pages of 4096 bytes and a limit of
    // 1000000 give a cap of 21480000 bytes. The cap covers all mappings, thread stacks included,
    // not just the heap.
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

namespace
{
// Set in the child: which call of the test runs its work there, and what the calls before it
// answered in the test process ("N;LINE;ANSWERS;FILE", ANSWERS one '1' or '0' per earlier call).
constexpr const char* kCallVariable = "LUMETRA_WITHIN_MEMORY_CALL";

// The calls of the test that runs now, and their answers.
struct Calls
{
    const ::testing::TestInfo* test = nullptr;
    int count = 0;
    // One character per finished call, so call n is found at index n - 1.
    std::string answers;
};

Calls g_calls;

// Forgets the calls when their test ends (a test run again by --gtest_repeat counts anew).
class ForgetCallsAtTheEnd : public ::testing::EmptyTestEventListener
{
    void OnTestEnd(const ::testing::TestInfo&) override { g_calls = Calls{}; }
};

Calls& CallsOfThisTest()
{
    static const bool listening = []
    {
        ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetCallsAtTheEnd);
        return true;
    }();
    (void)listening;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // A repeated test can have the same TestInfo pointer, which this comparison cannot tell apart;
    // the listener's reset covers that case.
    if (g_calls.test != test)
        g_calls = Calls{test, 0, {}};
    return g_calls;
}

struct ChildCall
{
    int number = 0;
    unsigned line = 0;
    std::string answers;
    std::string file;
};

// The call this process runs the work of, when it is such a child.
std::optional<ChildCall> CallOfThisChild()
{
    const char* value = std::getenv(kCallVariable);
    if (!value)
        return std::nullopt;
    ChildCall call;
    std::istringstream in(value);
    std::string number, line;
    // The file name comes last and is read to the end of the line, so it may itself contain ';'.
    // The answers may be empty, as in "1;42;;a.cpp" for a first call. A value that does not split
    // yields number 0, which matches no call because counting starts at 1.
    if (!std::getline(in, number, ';') || !std::getline(in, line, ';') || !std::getline(in, call.answers, ';') ||
        !std::getline(in, call.file))
        return ChildCall{};
    call.number = std::atoi(number.c_str());
    call.line = unsigned(std::strtoul(line.c_str(), nullptr, 10));
    return call;
}

// In the child: the call the work of which it runs, under the limit, to its end (never returns).
[[noreturn]] void RunTheWork(size_t limit, const std::function<bool()>& work)
{
    // _exit() does not flush streams, and passing the limit can end the process in the middle of
    // the work, so earlier output is written out first.
    std::fflush(nullptr);
    Limit(limit);
    int status = kWorkFailed;
    try
    {
        status = work() ? kDone : kWorkFailed;
    }
    catch (const std::bad_alloc&)
    {
        // Reached under the address-space limit, where an allocation fails by throwing; the
        // sanitizer hooks end the process before that.
        status = kOverLimit;
    }
    std::fflush(nullptr);
    _exit(status);
}
} // namespace

::testing::AssertionResult TestUtil::RunWithinMemory(size_t limit, const std::function<bool()>& work,
                                                     std::source_location where)
{
    Calls& calls = CallsOfThisTest();
    const int number = ++calls.count;
    if (const std::optional<ChildCall> child = CallOfThisChild())
    {
        // Replays an earlier call without running its work: for call 3 with answers "10", call 1
        // succeeds, call 2 fails and call 3 goes on to the work.
        if (number < child->number && size_t(number) <= child->answers.size())
        {
            if (child->answers[size_t(number) - 1] == '1')
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "(as in the test process)";
        }
        if (number != child->number || where.line() != child->line || child->file != where.file_name())
        {
            std::fprintf(stderr, "memory limit: the test, run again, made call %d at %s:%u where the test process "
                                 "made call %d at %s:%u\n",
                         number, where.file_name(), where.line(), child->number, child->file.c_str(), child->line);
            _exit(kElsewhere);
        }
        RunTheWork(limit, work);
    }
    if (!calls.test)
        return ::testing::AssertionFailure() << "RunWithinMemory runs only within a test";

    // Declared before the child process object, so it is destroyed after it.
    const TempDir scratch;
    std::filesystem::create_directory(scratch / "home");
    ChildProcess::Options options;
    options.environment = {
        {kCallVariable, std::to_string(number) + ";" + std::to_string(where.line()) + ";" + calls.answers + ";" +
                            where.file_name()},
        {"TMPDIR", scratch.Str()},
        {"LUMETRA_HOME", (scratch / "home").string()}};
    std::fflush(nullptr);
    ChildProcess child(ChildProcess::ThisTest{}, options);
    if (!child.Started())
    {
        // A call whose child did not start is recorded too, or the answers of later calls would
        // shift by one place.
        calls.answers += '0';
        return ::testing::AssertionFailure() << "the child did not start: " << child.Error();
    }
    const std::optional<int> status = child.Wait(std::chrono::minutes(10));
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    // The child's own statuses are tested before the general WIFEXITED branch, which would match
    // them as well.
    if (ExitedWith(status, kDone))
        result = ::testing::AssertionSuccess();
    else if (ExitedWith(status, kOverLimit))
        result << "the heap grew past " << limit << " bytes";
    else if (ExitedWith(status, kWorkFailed))
        result << "the work within the memory limit failed";
    else if (ExitedWith(status, kElsewhere))
        result << "the test, run again in the child, did not come to this call the same way (see its log)";
    else if (status && WIFEXITED(*status))
        result << "the test, run again in the child, " << DescribeStatus(status) << " before it came to this call; "
               << "its output:\n" << child.Output();
    else
        result << "the child " << DescribeStatus(status) << "; its output:\n" << child.Output();
    calls.answers += result ? '1' : '0';
    return result;
}
