// Launch requests as another program of the user sends them: the bytes go over the launch socket
// to the real listener (which cuts them at a zero byte or a line end and refuses more than 255),
// and whole to the command parser as well. What is then pending is taken as the per-frame checks
// take it.
//
// Checked: a pending access code is six of [0-9a-z]; a pending link is printable ASCII and names
// "corvail" and an http or https address.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "online/ddehandler.h"

namespace
{
void Check(bool promise, const char* what, const std::string& text)
{
    if (!promise)
    {
        std::fprintf(stderr, "launch: %s: \"%s\"\n", what, text.c_str());
        std::abort();
    }
}

void CheckPending()
{
    const std::string code = DDEHandler::GetPendingAccessCode();
    if (!code.empty())
    {
        Check(code.size() == 6, "an access code of another length", code);
        for (char c : code)
            Check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'), "an access code of other characters", code);
    }
    DDEHandler handler(nullptr);
    handler.SetCorvailCheckEnabled(true);
    std::string link;
    handler.SetCorvailLinkCallback([&link](const std::string& text) { link = text; });
    handler.CheckForCorvailLaunch();
    for (char c : link)
        Check(c > 0x20 && c < 0x7F, "a link with other than printable ASCII", link);
    Check(link.empty() || (link.find("corvail") != std::string::npos && link.find("http") != std::string::npos),
          "a link without its address", link);
}

// Sends the bytes (at most kMaxSent: the listener reads no more than 256 of them) over the socket
// and waits for the listener's answer or its close.
constexpr size_t kMaxSent = 4096;

void Send(const uint8_t* data, size_t size)
{
    size = std::min(size, kMaxSent);
    const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (peer < 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = DDEHandler::GetSocketPath();
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path - 1));
    if (connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    {
        timeval timeout{2, 0};
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        size_t sent = 0;
        while (sent < size)
        {
            const ssize_t n = send(peer, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        shutdown(peer, SHUT_WR);
        char answer[8];
        while (recv(peer, answer, sizeof answer, 0) > 0)
        {
        }
    }
    close(peer);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool listening = []
    {
        const bool started = DDEHandler::Init() == 0;
        // The listener's thread ends before the process does.
        std::atexit([] { DDEHandler::Free(); });
        return started;
    }();
    if (!listening)
        std::abort();
    Send(data, size);
    CheckPending();
    DDEHandler::HandleCommand(std::string(reinterpret_cast<const char*>(data), size));
    CheckPending();
    return 0;
}
