// The heap tunable of the host programs: the value added to GLIBC_TUNABLES (glibc reads it as a
// colon-separated list of name=value pairs), and the restart, run in a child process that
// executes env(1), whose output shows the environment the restarted program gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/hugepageheap.h"

using Platform::TunablesWithHugePageHeap;

namespace
{
TEST(HugePageHeap, TheTunableIsAddedToWhatIsSet)
{
    struct Case
    {
        const char* current;
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2:", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        // A choice already made holds, whatever its value and place.
        {"glibc.malloc.hugetlb=0", ""},
        {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", ""},
        // Names that only begin like it are other tunables.
        {"glibc.malloc.hugetlbx=1", "glibc.malloc.hugetlbx=1:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb", "glibc.malloc.hugetlb:glibc.malloc.hugetlb=1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TunablesWithHugePageHeap(c.current), c.expected) << (c.current ? c.current : "(unset)");
    EXPECT_EQ(TunablesWithHugePageHeap(std::string(5000, 'a').c_str()), "") << "an overlong value is left alone";
}

// Runs RestartWithHugePageHeap in a child whose environment has the given variables, with env(1)
// as the program restarted; the child's output (env's listing, or "not restarted").
std::string RestartInChild(const char* tunables, const char* restarted)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        tunables ? ::setenv("GLIBC_TUNABLES", tunables, 1) : ::unsetenv("GLIBC_TUNABLES");
        restarted ? ::setenv("LUMETRA_HEAP_RESTARTED", restarted, 1) : ::unsetenv("LUMETRA_HEAP_RESTARTED");
        char program[] = "/usr/bin/env";
        char* argv[] = {program, nullptr};
        Platform::RestartWithHugePageHeap(argv, program);
        const char* now = std::getenv("GLIBC_TUNABLES");
        std::printf("not restarted; GLIBC_TUNABLES=%s\n", now ? now : "(unset)");
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return output;
}

TEST(HugePageHeap, TheProgramRestartsOnceWithTheTunable)
{
    const std::string restarted = RestartInChild("glibc.malloc.arena_max=2", nullptr);
    EXPECT_NE(restarted.find("\nGLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1\n"),
              std::string::npos)
        << restarted;
    EXPECT_NE(restarted.find("\nLUMETRA_HEAP_RESTARTED=1\n"), std::string::npos) << restarted;
    EXPECT_EQ(restarted.find("not restarted"), std::string::npos) << restarted;

    // Set already, or this is the restart: the program goes on as it is.
    EXPECT_EQ(RestartInChild("glibc.malloc.hugetlb=0", nullptr), "not restarted; GLIBC_TUNABLES=glibc.malloc.hugetlb=0\n");
    EXPECT_EQ(RestartInChild(nullptr, "1"), "not restarted; GLIBC_TUNABLES=(unset)\n");
}

// A program that cannot be executed leaves the environment as it was.
TEST(HugePageHeap, AFailedRestartPutsTheVariableBack)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(fds[1], 1);
        ::setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=2", 1);
        ::unsetenv("LUMETRA_HEAP_RESTARTED");
        char program[] = "/nonexistent/program";
        char* argv[] = {program, nullptr};
        Platform::RestartWithHugePageHeap(argv, program);
        std::printf("%s %s\n", std::getenv("GLIBC_TUNABLES"), std::getenv("LUMETRA_HEAP_RESTARTED") ? "marked" : "unmarked");
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[256] = {};
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(std::string(buffer, size_t(std::max<ssize_t>(n, 0))), "glibc.malloc.arena_max=2 unmarked\n");
}
} // namespace
