// The heap tunable of the host programs: the value added to GLIBC_TUNABLES (glibc reads it as a
// colon-separated list of name=value pairs), and the restart, run in a child process (a fresh
// image of the test program) that executes env(1), whose output shows the environment the
// restarted program gets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/childprocess.h"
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

// The child: sets the variables as the first two arguments say ("-": unset), and restarts as the
// third names, with env(1), whose listing is the child's output; or says that it was not
// restarted, and what GLIBC_TUNABLES and LUMETRA_HEAP_RESTARTED hold then.
LUMETRA_CHILD_ROLE(HugePageHeapTestRestart)
{
    if (args.size() != 3)
        return 2;
    const auto set = [](const char* name, const std::string& value)
    { value == "-" ? ::unsetenv(name) : ::setenv(name, value.c_str(), 1); };
    set("GLIBC_TUNABLES", args[0]);
    set("LUMETRA_HEAP_RESTARTED", args[1]);
    std::string program = args[2];
    char* argv[] = {program.data(), nullptr};
    Platform::RestartWithHugePageHeap(argv, program.c_str());
    const char* now = std::getenv("GLIBC_TUNABLES");
    std::printf("not restarted; GLIBC_TUNABLES=%s %s\n", now ? now : "(unset)",
                std::getenv("LUMETRA_HEAP_RESTARTED") ? "marked" : "unmarked");
    return 0;
}

// Runs RestartWithHugePageHeap in a child whose environment has the given variables (null:
// unset), with the program restarted; the child's output (env's listing, or "not restarted").
std::string RestartInChild(const char* tunables, const char* restarted, const char* program = "/usr/bin/env")
{
    TestUtil::ChildProcess child("HugePageHeapTestRestart", {tunables ? tunables : "-", restarted ? restarted : "-", program});
    EXPECT_TRUE(child.Started()) << child.Error();
    const std::optional<int> status = child.Wait(std::chrono::seconds(60));
    EXPECT_TRUE(TestUtil::ExitedWith(status, 0)) << TestUtil::DescribeStatus(status) << "\n" << child.Output();
    return child.Output();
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
    EXPECT_EQ(RestartInChild("glibc.malloc.hugetlb=0", nullptr),
              "not restarted; GLIBC_TUNABLES=glibc.malloc.hugetlb=0 unmarked\n");
    EXPECT_EQ(RestartInChild(nullptr, "1"), "not restarted; GLIBC_TUNABLES=(unset) marked\n");
}

// A program that cannot be executed leaves the environment as it was.
TEST(HugePageHeap, AFailedRestartPutsTheVariableBack)
{
    EXPECT_EQ(RestartInChild("glibc.malloc.arena_max=2", nullptr, "/nonexistent/program"),
              "not restarted; GLIBC_TUNABLES=glibc.malloc.arena_max=2 unmarked\n");
}
} // namespace
