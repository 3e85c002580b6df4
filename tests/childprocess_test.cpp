// The second process of tests (common/childprocess.h): a role runs in a fresh image of the test
// program, with the environment it is given, and reports through its output and exit status; a
// test started again runs a part of its own steps there (common/memorylimit.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/childprocess.h"
#include "common/memorylimit.h"

namespace
{
using namespace std::chrono_literals;

// Held by a thread of the test process while a child runs: a child made by fork() would inherit
// it locked.
std::mutex g_heldAcrossTheStart;

LUMETRA_CHILD_ROLE(ChildProcessTestEcho)
{
    for (const std::string& arg : args)
        std::printf("%s\n", arg.c_str());
    const char* value = std::getenv("CHILD_PROCESS_TEST_VALUE");
    std::printf("value=%s\n", value ? value : "(unset)");
    std::printf("gone=%s\n", std::getenv("CHILD_PROCESS_TEST_GONE") ? "set" : "(unset)");
    return args.empty() ? 0 : std::atoi(args.back().c_str());
}

LUMETRA_CHILD_ROLE(ChildProcessTestLockAndWait)
{
    const std::lock_guard<std::mutex> lock(g_heldAcrossTheStart);
    std::printf("locked\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
} // namespace

TEST(ChildProcessTest, RunsTheRoleWithItsArgumentsAndEnvironment)
{
    ::setenv("CHILD_PROCESS_TEST_GONE", "1", 1);
    TestUtil::ChildProcess::Options options;
    options.environment = {{"CHILD_PROCESS_TEST_VALUE", "a b"}};
    options.unset = {"CHILD_PROCESS_TEST_GONE"};
    TestUtil::ChildProcess child("ChildProcessTestEcho", {"first word", "3"}, options);
    ::unsetenv("CHILD_PROCESS_TEST_GONE");
    ASSERT_TRUE(child.Started()) << child.Error();
    const auto status = child.Wait(60s);
    EXPECT_TRUE(TestUtil::ExitedWith(status, 3)) << TestUtil::DescribeStatus(status);
    EXPECT_EQ(child.Output(), "first word\n3\nvalue=a b\ngone=(unset)\n");
}

TEST(ChildProcessTest, AnUnknownRoleFailsTheChild)
{
    TestUtil::ChildProcess child("NoSuchRole");
    ASSERT_TRUE(child.Started()) << child.Error();
    const auto status = child.Wait(60s);
    EXPECT_TRUE(TestUtil::ExitedWith(status, 127)) << TestUtil::DescribeStatus(status);
}

// The parent holds a mutex on another thread while the child starts: the child takes its own
// copy at once (a forked child would hang on it), tells so, and is killed at that point.
TEST(ChildProcessTest, StartsWithNoneOfTheParentsLocksAndCanBeKilled)
{
    std::unique_lock<std::mutex> holding(g_heldAcrossTheStart);
    TestUtil::ChildProcess child("ChildProcessTestLockAndWait");
    ASSERT_TRUE(child.Started()) << child.Error();
    ASSERT_TRUE(child.WaitForOutput("locked\n", 60s)) << child.Output();
    holding.unlock();
    child.Signal(SIGKILL);
    const auto status = child.Wait(60s);
    EXPECT_TRUE(TestUtil::KilledBy(status, SIGKILL)) << TestUtil::DescribeStatus(status);
}

TEST(ChildProcessTest, AChildPastItsTimeIsKilledAndToldAsTimedOut)
{
    TestUtil::ChildProcess child("ChildProcessTestLockAndWait");
    ASSERT_TRUE(child.Started()) << child.Error();
    ASSERT_TRUE(child.WaitForOutput("locked\n", 60s)) << child.Output();
    EXPECT_FALSE(child.WaitForOutput("never written", 50ms));
    const auto status = child.Wait(50ms);
    EXPECT_FALSE(status.has_value());
    EXPECT_EQ(TestUtil::DescribeStatus(status), "timed out (killed)");
}

// A test started again in a child (ChildProcess::ThisTest, through RunWithinMemory): the child
// takes the test's steps again, so the work sees what they made; earlier calls answer there as
// they did here; what the work changes stays in the child.
namespace
{
constexpr size_t kWorkLimit = size_t(16) << 20;
int g_changedByTheWork = 0;
} // namespace

TEST(ChildProcessTest, WorkWithinMemoryRunsInTheTestStartedAgain)
{
    const std::vector<int> made(1000, 7);
    const ::testing::AssertionResult over =
        TestUtil::RunWithinMemory(kWorkLimit, [] { return std::vector<char>(4 * kWorkLimit).size() > 0; });
    EXPECT_FALSE(over);
    EXPECT_THAT(over.message(), ::testing::HasSubstr("the heap grew past 16777216 bytes"));
    // The earlier call's answer holds in the child too (it does not run that work again).
    EXPECT_TRUE(TestUtil::RunWithinMemory(kWorkLimit, [&] {
        ++g_changedByTheWork;
        return !over && made == std::vector<int>(1000, 7) && g_changedByTheWork == 1;
    }));
    EXPECT_FALSE(TestUtil::RunWithinMemory(kWorkLimit, [] { return false; }));
    EXPECT_EQ(g_changedByTheWork, 0);
}

// Steps that come out otherwise in the child (here: as a variable that the test sets says) fail
// the call, whether the child comes to another call first or to none.
TEST(ChildProcessTest, WorkWithinMemoryFailsWhenTheTestTakesOtherStepsAgain)
{
    const std::string steps = std::getenv("CHILD_PROCESS_TEST_STEPS") ? std::getenv("CHILD_PROCESS_TEST_STEPS") : "";
    if (steps == "another call")
        (void)TestUtil::RunWithinMemory(kWorkLimit, [] { return true; });
    if (steps == "no call")
        return;
    ::setenv("CHILD_PROCESS_TEST_STEPS", "another call", 1);
    const ::testing::AssertionResult otherCall = TestUtil::RunWithinMemory(kWorkLimit, [] { return true; });
    ::setenv("CHILD_PROCESS_TEST_STEPS", "no call", 1);
    const ::testing::AssertionResult noCall = TestUtil::RunWithinMemory(kWorkLimit, [] { return true; });
    ::unsetenv("CHILD_PROCESS_TEST_STEPS");
    EXPECT_FALSE(otherCall);
    EXPECT_THAT(otherCall.message(), ::testing::HasSubstr("did not come to this call the same way"));
    EXPECT_FALSE(noCall);
    EXPECT_THAT(noCall.message(), ::testing::HasSubstr("exited with 0 before it came to this call"));
}
