/*
 * Starts the running executable again with posix_spawn, gathers what it writes into a pipe, and
 * reaps it. Both ways of starting a child build a word list for Start, which sets m_pid and
 * m_output_fd together, or only m_error. For a role, the child's RunChildRoleIfAsked finds the
 * function in the table that RegisterChildRole filled. In the parent, WaitForOutput and Wait both
 * collect output through ReadSome. Once m_status is set the pid has been reaped, and no later call
 * signals it or waits for it.
 */
#include "common/childprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// The first argument of a child: "--lumetra-child-role=NAME".
constexpr std::string_view kRoleFlag = "--lumetra-child-role=";

std::map<std::string, TestUtil::ChildRoleFunction>& Roles()
{
    // Built on the first call, because roles register during static initialisation, whose order
    // across source files is not fixed.
    static std::map<std::string, TestUtil::ChildRoleFunction> roles;
    return roles;
}

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Less than a whole millisecond left counts as 0, time up. The cap of one hour (3600000 ms)
    // keeps the value within int; callers ask again in a loop, so longer deadlines still hold.
    return left <= 0 ? 0 : int(std::min<long long>(left, 1000 * 60 * 60));
}
} // namespace

bool TestUtil::RegisterChildRole(const char* name, ChildRoleFunction function)
{
    Roles()[name] = function;
    return true;
}

bool TestUtil::RunChildRoleIfAsked(int argc, char** argv, int* exitStatus)
{
    if (argc < 2 || std::string_view(argv[1]).substr(0, kRoleFlag.size()) != kRoleFlag)
        return false;
    const std::string name(std::string_view(argv[1]).substr(kRoleFlag.size()));
    const auto found = Roles().find(name);
    if (found == Roles().end())
    {
        std::fprintf(stderr, "this test program has no child role named %s\n", name.c_str());
        *exitStatus = 127;
        // True although nothing ran: the program was asked for a role, so the caller must not go
        // on to the tests. A child started as NoSuchRole ends with 127.
        return true;
    }
    const std::vector<std::string> args(argv + 2, argv + argc);
    *exitStatus = found->second(args);
    // Stdout is fully buffered when it is a pipe, so the role's last lines may still be in memory
    // here.
    std::fflush(stdout);
    return true;
}

TestUtil::ChildProcess::ChildProcess(const std::string& role, const std::vector<std::string>& args)
    : ChildProcess(role, args, Options{})
{
}

TestUtil::ChildProcess::ChildProcess(const std::string& role, const std::vector<std::string>& args,
                                     const Options& options)
{
    std::vector<std::string> words{std::string(kRoleFlag) + role};
    words.insert(words.end(), args.begin(), args.end());
    Start(words, options);
}

TestUtil::ChildProcess::ChildProcess(ThisTest, const Options& options)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test)
    {
        m_error = "no test is running";
        return;
    }
    Options own = options;
    for (char** entry = environ; *entry; ++entry)
    {
        // Start compares bare names, so "GTEST_REPEAT=5" is added as "GTEST_REPEAT". A variable
        // given in options.environment is still passed, since Start adds those after filtering.
        const std::string_view text(*entry);
        if (text.substr(0, 6) == "GTEST_")
            own.unset.emplace_back(text.substr(0, text.find('=')));
    }
    // None of these words carries the role flag, so the child goes past RunChildRoleIfAsked to its
    // tests.
    Start({std::string("--source_file=") + test->file(),
           std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name(),
           "--gtest_also_run_disabled_tests", "--gtest_repeat=1", "--gtest_shuffle=0", "--gtest_color=no"},
          own);
}

void TestUtil::ChildProcess::Start(const std::vector<std::string>& args, const Options& options)
{
    std::vector<std::string> words{"/proc/self/exe"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers aim into the strings of words, which must stay unchanged until posix_spawn
    // returns.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // The environment: the test's own, less what is unset or set anew.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
    {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& gone : options.unset)
            replaced = replaced || name == gone;
        for (const auto& [setName, value] : options.environment)
            replaced = replaced || name == setName;
        if (!replaced)
            environment.emplace_back(text);
    }
    // Added after the old entries were dropped, so a name both unset and set here ends up set.
    for (const auto& [name, value] : options.environment)
        environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps both ends out of the child's image; the dup2 copy on its stdout lacks
    // the flag and stays open. The parent closes its own write end after the spawn, or its reads
    // would never see the end of output.
    if (::pipe2(fds, O_CLOEXEC) != 0)
    {
        m_error = std::string("pipe failed: ") + std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (spawned != 0)
    {
        ::close(fds[0]);
        m_error = std::string("posix_spawn failed: ") + std::strerror(spawned);
        return;
    }
    m_pid = pid;
    m_output_fd = fds[0];
}

TestUtil::ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && !m_status)
    {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    if (m_output_fd >= 0)
        ::close(m_output_fd);
}

// Does one poll and at most one read of 4096 bytes. True means "call again", not "data came": a
// timeout or an interrupted call gives true as well.
bool TestUtil::ChildProcess::ReadSome(std::chrono::milliseconds timeout)
{
    if (m_output_fd < 0)
        return false;
    pollfd fd{m_output_fd, POLLIN, 0};
    const int ready = ::poll(&fd, 1, int(timeout.count()));
    if (ready < 0)
        return errno == EINTR;
    if (ready == 0)
        return true;
    char buffer[4096];
    const ssize_t n = ::read(m_output_fd, buffer, sizeof buffer);
    if (n > 0)
    {
        m_output.append(buffer, size_t(n));
        return true;
    }
    if (n < 0 && errno == EINTR)
        return true;
    ::close(m_output_fd);
    // Marks the end of output, so later calls return false at once and the destructor does not
    // close the descriptor twice.
    m_output_fd = -1;
    return false;
}

bool TestUtil::ChildProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    // Searches all output so far, as the text may arrive split over two reads or have come before
    // this call.
    while (m_output.find(text) == std::string::npos)
    {
        const int left = RemainingMs(deadline);
        if (left == 0 || !ReadSome(std::chrono::milliseconds(left)))
            return m_output.find(text) != std::string::npos;
    }
    return true;
}

void TestUtil::ChildProcess::Signal(int signal)
{
    if (m_pid > 0 && !m_status)
        ::kill(m_pid, signal);
}

std::optional<int> TestUtil::ChildProcess::Wait(std::chrono::milliseconds timeout)
{
    // A child that never started gives the same nullopt as a timeout, so check Started() first.
    if (m_pid <= 0)
        return std::nullopt;
    // After a timed-out call this is the status reaped following the kill, so a second Wait
    // returns a value.
    if (m_status)
        return m_status;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;)
    {
        int status = 0;
        // Checked before the deadline, so even a zero timeout notices a child that has already
        // ended.
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
        {
            // What the child wrote last is still in the pipe (a process it started may hold the
            // pipe open: read what is there, do not wait for its end).
            while (m_output_fd >= 0)
            {
                pollfd fd{m_output_fd, POLLIN, 0};
                // The poll is what ends this loop on an empty pipe, because ReadSome would return
                // true there.
                if (::poll(&fd, 1, 0) <= 0 || !ReadSome(std::chrono::milliseconds(0)))
                    break;
            }
            m_status = status;
            return m_status;
        }
        const int left = RemainingMs(deadline);
        if (left == 0)
            break;
        // Reading the output both drains the pipe (a child blocked writing to a full pipe never
        // ends) and waits; once the output is closed, poll the exit a little at a time.
        if (m_output_fd >= 0)
            ReadSome(std::chrono::milliseconds(std::min(left, 50)));
        else
            ::poll(nullptr, 0, std::min(left, 5));
    }
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    m_status = status;
    return std::nullopt;
}

bool TestUtil::ExitedWith(const std::optional<int>& status, int code)
{
    // The exit code is valid only after WIFEXITED, and holds just the low 8 bits: exit(256) reads
    // as 0.
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

bool TestUtil::KilledBy(const std::optional<int>& status, int signal)
{
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal;
}

std::string TestUtil::DescribeStatus(const std::optional<int>& status)
{
    if (!status)
        return "timed out (killed)";
    if (WIFEXITED(*status))
        return "exited with " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status))
        return "killed by signal " + std::to_string(WTERMSIG(*status));
    return "wait status " + std::to_string(*status);
}
