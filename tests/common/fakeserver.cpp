/*
 * Runs a Python script as a child process and learns its port from the line it prints into a pipe.
 * Start ends any earlier child before it spawns the next, and Stop both signals and reaps, so one
 * FakeServer holds at most one process. ClosedPort gives the opposite: a port number with no
 * server behind it.
 */
#include "common/fakeserver.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/testutil.h"

extern char** environ;

namespace TestUtil
{
FakeServer::~FakeServer()
{
    Stop();
}

bool FakeServer::Start(const std::string& script, const std::vector<std::string>& arguments, int timeoutSeconds)
{
    Stop();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    const std::string path = SourceDir() + "/tests/" + script;
    // With -u Python does not buffer its output; otherwise the port line could sit in the script's
    // buffer, unseen.
    std::vector<std::string> words = {LUMETRA_PYTHON, "-u", path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // argv points into words, which must not change until the spawn is done.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 does not inherit close-on-exec, so the script keeps the pipe only as
    // its standard output. Once the parent's write end is closed too, the read below ends when the
    // script exits.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0)
    {
        ::close(pipeFds[0]);
        return false;
    }
    m_pid = pid;
    // Read the "PORT <n>" line.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
    {
        // The short poll lets the deadline be checked about every 100 ms while the script is
        // silent.
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, size_t(n));
    }
    ::close(pipeFds[0]);
    if (line.rfind("PORT ", 0) == 0)
        m_port = std::atoi(line.c_str() + 5);
    if (m_port <= 0)
    {
        Stop();
        return false;
    }
    return true;
}

void FakeServer::Stop()
{
    // Without this check, kill with -1 would signal every process it is permitted to.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // 0 means still running after 200 waits of 10 ms. If the loop already reaped the child, this
    // returns -1 and SIGKILL is skipped.
    if (::waitpid(m_pid, &status, WNOHANG) == 0)
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    m_port = 0;
}

std::string FakeServer::Url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

int ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port left at 0 makes bind pick a free one, which getsockname reports; a failed step
    // returns 0.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}
} // namespace TestUtil
