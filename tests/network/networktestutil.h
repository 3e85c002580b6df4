// Helpers of the transport tests: free loopback ports, a Python peer run beside the test (a
// script of the test's, its port handed over through a file), and bounded waits for conditions.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/testutil.h"

namespace NetworkTest
{
constexpr uint32_t kLoopback = 0x7F000001u;

// A port that a socket of the type could bind on 127.0.0.1 just now (0 when none was found).
inline uint16_t FreePort(int type)
{
    const int handle = socket(AF_INET, type, 0);
    if (handle < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(handle);
    return port;
}

// Two adjacent free TCP ports (the low one returned), for a connecting manager's port range.
inline uint16_t FreePortPair()
{
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        const uint16_t port = FreePort(SOCK_STREAM);
        if (port == 0 || port == 65535)
            continue;
        const int handle = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(kLoopback);
        address.sin_port = htons(uint16_t(port + 1));
        const bool free = bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(handle);
        if (free)
            return port;
    }
    return 0;
}

// Waits until the condition holds, checking every 5 ms, for at most the limit.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A Python script run on a thread of its own. Its first argument is a file into which it may
// write its port; the test's arguments follow.
class PythonPeer
{
public:
    PythonPeer(const std::string& script, std::vector<std::string> args)
    {
        m_portFile = m_dir / "port";
        args.insert(args.begin(), m_portFile.string());
        m_thread = std::thread([this, script, args] { m_status = TestUtil::RunPython(script, args, &m_output); });
    }
    ~PythonPeer() { Join(); }

    // The port the script wrote (0 when it wrote none in time).
    uint16_t Port()
    {
        int port = 0;
        WaitFor([&] {
            std::ifstream in(m_portFile);
            return bool(in >> port) && port > 0;
        });
        return uint16_t(port);
    }
    // Waits for the script to end: its exit status and its output.
    int Join()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_status;
    }
    const std::string& Output() const { return m_output; }

private:
    TestUtil::TempDir m_dir;
    std::filesystem::path m_portFile;
    std::thread m_thread;
    int m_status = -1;
    std::string m_output;
};
// Standard output goes to a file of its own while one of these lives; Text ends the capture (at
// the latest the destructor does) and returns what was written.
class StdoutCapture
{
public:
    StdoutCapture() : m_path((m_dir / "stdout.txt").string())
    {
        std::fflush(stdout);
        m_saved = dup(1);
        const int file = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (file >= 0)
        {
            dup2(file, 1);
            close(file);
        }
    }
    ~StdoutCapture() { End(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    std::string Text()
    {
        End();
        std::ifstream in(m_path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // How often the text holds what.
    size_t Count(const std::string& what)
    {
        const std::string text = Text();
        size_t count = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++count;
        return count;
    }

private:
    void End()
    {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
        m_saved = -1;
    }
    TestUtil::TempDir m_dir;
    std::string m_path;
    int m_saved = -1;
};
} // namespace NetworkTest
