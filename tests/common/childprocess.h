// A second process for tests that need one: the test program starts itself again (posix_spawn of
// /proc/self/exe, a fresh process image) to run a role, a function registered by name, instead
// of its tests. The child shares nothing with the test process but its environment: no thread,
// held mutex or open file of the parent's (GoogleTest's, the engine's pools and logging) is
// copied, as fork() of a threaded test process would copy them.
//
//   LUMETRA_CHILD_ROLE(SaveSettingsRounds)           // in the test file, at namespace scope
//   {
//       ...                                          // args: the words given to Start
//       return 0;                                    // the child's exit status
//   }
//
//   TestUtil::ChildProcess child("SaveSettingsRounds", {"12"});
//   ASSERT_TRUE(child.Started()) << child.Error();
//   ASSERT_TRUE(child.WaitForOutput("ready\n", std::chrono::seconds(30))) << child.Output();
//   child.Signal(SIGKILL);
//   EXPECT_TRUE(TestUtil::KilledBy(child.Wait(std::chrono::seconds(30)), SIGKILL));
//
// The child's standard output comes to the parent through a pipe (WaitForOutput, Output); its
// standard error stays the test's own, so a sanitizer's report from the child shows in the test
// log. Role names are global to a test program: give them names a neighbour will not take.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace TestUtil
{
using ChildRoleFunction = int (*)(const std::vector<std::string>& args);

// Registers a role under a name (LUMETRA_CHILD_ROLE does this at load; registering only fills a
// table, which changes nothing for the program's other tests). Returns true.
bool RegisterChildRole(const char* name, ChildRoleFunction function);

// Called by the test programs' main function first: when the program was started as a child
// (its first argument names a role), runs that role and sets its exit status; otherwise false.
bool RunChildRoleIfAsked(int argc, char** argv, int* exitStatus);

class ChildProcess
{
public:
    struct Options
    {
        // Variables set (name, value) in the child's environment beside the test's own.
        std::vector<std::pair<std::string, std::string>> environment;
        // Variables removed from the child's environment.
        std::vector<std::string> unset;
    };

    ChildProcess(const std::string& role, const std::vector<std::string>& args = {});
    ChildProcess(const std::string& role, const std::vector<std::string>& args, const Options& options);

    // Starts the test program again to run, instead of a role, the one test that runs now, as
    // ctest runs it (that test's file, and the test alone): for work that is a part of a test's
    // own code, which the child reaches by running the test's steps again (common/memorylimit.h).
    // The child's GoogleTest output is its standard output; GoogleTest's variables of the test's
    // environment (GTEST_OUTPUT, GTEST_REPEAT ...) are not passed on. Fails to start outside a test.
    struct ThisTest
    {
    };
    ChildProcess(ThisTest, const Options& options);
    // A child still running is killed (SIGKILL) and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // Why the child did not start.
    const std::string& Error() const { return m_error; }
    pid_t Pid() const { return m_pid; }

    // Reads the child's output until it holds text (true), the child closes its output or the
    // time is up (false).
    bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout);
    // What the child wrote to its standard output so far (what WaitForOutput read; Wait reads the rest).
    const std::string& Output() const { return m_output; }

    // Sends a signal to a running child.
    void Signal(int signal);
    // Waits for the child to end, reading its output meanwhile, and returns its wait status; a
    // child still running when the time is up is killed (SIGKILL), reaped and reported as nullopt.
    std::optional<int> Wait(std::chrono::milliseconds timeout);

private:
    // Starts the program with the arguments (after its own name) and the environment of options.
    void Start(const std::vector<std::string>& args, const Options& options);
    // Reads what is there within the time given; false when the output is closed.
    bool ReadSome(std::chrono::milliseconds timeout);

    pid_t m_pid = -1;
    int m_output_fd = -1;
    std::string m_output;
    std::string m_error;
    std::optional<int> m_status;
};

// Whether a wait status says the child exited with the code / was killed by the signal.
bool ExitedWith(const std::optional<int>& status, int code);
bool KilledBy(const std::optional<int>& status, int signal);
// A wait status in words, for failure messages ("exited with 2", "killed by signal 9", "timed out").
std::string DescribeStatus(const std::optional<int>& status);
} // namespace TestUtil

#define LUMETRA_CHILD_ROLE(name)                                                                     \
    static int name##_ChildRole(const std::vector<std::string>& args);                             \
    [[maybe_unused]] static const bool name##_ChildRoleRegistered =                                 \
        ::TestUtil::RegisterChildRole(#name, &name##_ChildRole);                                    \
    static int name##_ChildRole([[maybe_unused]] const std::vector<std::string>& args)
