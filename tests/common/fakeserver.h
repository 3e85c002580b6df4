// A fake network peer for tests: a Python script of the tests that serves on 127.0.0.1, started
// as a child process. The script binds a free port and prints "PORT <n>" on its standard output;
// Start waits for that line (bounded) and the destructor ends the process.
#pragma once

#include <string>
#include <vector>

namespace TestUtil
{
class FakeServer
{
public:
    FakeServer() = default;
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // Runs Debian's python3 on the script (a path below the source tree's tests/ folder) with the
    // arguments; false when it did not report its port within timeoutSeconds.
    bool Start(const std::string& script, const std::vector<std::string>& arguments, int timeoutSeconds = 30);
    // Ends the process (SIGTERM, then SIGKILL after two seconds) and waits for it.
    void Stop();

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    std::string Url() const;

private:
    int m_pid = -1;
    int m_port = 0;
};

// A port of 127.0.0.1 on which nothing listens (bound once, then released).
int ClosedPort();
} // namespace TestUtil
