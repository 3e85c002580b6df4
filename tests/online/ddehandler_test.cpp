// Launch requests: commands sent with socat to the engine's user-only socket become a pending
// access code or link; the command table (three parts, runs of ':', "corvail" links, one or two
// parts, malformed codes and links); a second link is dropped, a second code replaces the first;
// the link goes to the host's callback only while enabled; an unknown room shows its box; the
// listener stops without a request to wake it and takes requests again when restarted.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <string>
#include <vector>

#include "common/testutil.h"
#include "online/ddehandler.h"
#include "platform/messagebox.h"

namespace
{
struct Listening
{
    Listening() { EXPECT_EQ(DDEHandler::Init(), 0); }
    ~Listening()
    {
        DDEHandler::Free();
        // Leave nothing pending for the next test.
        DDEHandler handler(nullptr);
        handler.SetCorvailCheckEnabled(true);
        handler.CheckForCorvailLaunch();
        DDEHandler::HandleCommand("x:y:000000");
    }
};

// Sends one command as another program would; the listener answers "OK".
std::string Send(const std::string& command)
{
    std::string output;
    const std::string shell = "printf '%s' '" + command + "' | socat -t 5 - UNIX-CONNECT:'" +
                              DDEHandler::GetSocketPath() + "'";
    EXPECT_EQ(TestUtil::RunCommand(shell, &output), 0) << shell;
    return output;
}

TEST(LaunchRequests, SocatCommandsBecomePendingRequests)
{
    Listening listening;
    struct stat info{};
    ASSERT_EQ(stat(DDEHandler::GetSocketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u) << "only the user may connect";

    EXPECT_EQ(Send("voxaria:join:abc123"), "OK\n");
    EXPECT_EQ(DDEHandler::GetPendingAccessCode(), "abc123");
    Send("voxaria::join:::zz9999");
    EXPECT_EQ(DDEHandler::GetPendingAccessCode(), "zz9999") << "a second code replaces the first";

    Send("voxaria:open:corvail:https://share.example/p/1");
    EXPECT_EQ(DDEHandler::GetPendingLink(), "voxaria:open:corvail:https://share.example/p/1");
    Send("voxaria:open:corvail:https://share.example/p/2");
    EXPECT_EQ(DDEHandler::GetPendingLink(), "voxaria:open:corvail:https://share.example/p/1")
        << "a second link waits for the first";

    DDEHandler handler(nullptr);
    std::vector<std::string> links;
    handler.SetCorvailLinkCallback([&](const std::string& link) { links.push_back(link); });
    handler.CheckForCorvailLaunch();
    EXPECT_TRUE(links.empty()) << "not handed over before the host enables it";
    handler.SetCorvailCheckEnabled(true);
    handler.CheckForCorvailLaunch();
    EXPECT_EQ(links, std::vector<std::string>{"voxaria:open:corvail:https://share.example/p/1"});
    EXPECT_EQ(DDEHandler::GetPendingLink(), "");
}

TEST(LaunchRequests, CommandTable)
{
    struct Case
    {
        const char* command;
        const char* code; // pending code afterwards
        const char* link; // pending link afterwards
    };
    const Case cases[] = {
        {"a:b:abc123", "abc123", ""},
        {"a::::b::q1w2e3", "q1w2e3", ""},
        {"a:b:corvail", "", ""},                // three parts: a code, but not a valid one
        {"a:b", "", ""},                        // two parts
        {"abc123", "", ""},                     // one part
        {"a:b:ABC123", "", ""},                 // upper case
        {"a:b:abc/../x", "", ""},               // would change a broker path
        {"a:b:abc12", "", ""},                  // five characters
        {"a:b:corvail:file:///etc/passwd", "", ""},
        {"a:b:corvail:https:/x y", "", ""},     // a space
        {"a:b:corvail:http://h/x", "", "a:b:corvail:http://h/x"},
        {"a:b:other:http://h/x", "", ""},
    };
    for (const Case& c : cases)
    {
        DDEHandler::HandleCommand(c.command);
        EXPECT_EQ(DDEHandler::GetPendingAccessCode(), c.code) << c.command;
        EXPECT_EQ(DDEHandler::GetPendingLink(), c.link) << c.command;
        // Clear what the case left.
        DDEHandler handler(nullptr);
        handler.SetCorvailCheckEnabled(true);
        handler.CheckForCorvailLaunch();
        if (*c.code)
        {
            Platform::SetMessageBoxProvider(
                [](const std::string&, const std::string&, unsigned, const std::vector<std::string>&) { return 1; });
            handler.CheckForPrivateServerLaunch();
            Platform::SetMessageBoxProvider(nullptr);
        }
    }
}

TEST(LaunchRequests, UnknownRoomShowsItsBox)
{
    std::vector<std::string> boxes;
    Platform::SetMessageBoxProvider(
        [&](const std::string& text, const std::string& caption, unsigned type, const std::vector<std::string>&)
        {
            boxes.push_back(caption + ": " + text + " " + std::to_string(type));
            return 1;
        });
    DDEHandler::HandleCommand("a:b:abc123");
    DDEHandler handler(nullptr);
    handler.CheckForPrivateServerLaunch(); // no broker address set: no such room
    Platform::SetMessageBoxProvider(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Invalid Access Code: Could not find a server with access code: abc123 16");
    EXPECT_EQ(DDEHandler::GetPendingAccessCode(), "");
}

// The listener waits for requests without a time limit: stopping it wakes it, so Free returns
// (a stop that only waited for the next request would never return here), also with a peer
// connected that sends nothing. Each start gets a listener that takes requests again, and a
// stopped one leaves no socket behind.
TEST(LaunchRequests, StopsWithoutARequestAndStartsAgain)
{
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            Listening listening;
            const std::string code = "abc12" + std::to_string(round);
            EXPECT_EQ(Send("voxaria:join:" + code), "OK\n");
            EXPECT_EQ(DDEHandler::GetPendingAccessCode(), code);
            if (round == 1)
            {
                // A peer that connects and stays silent while the listener stops.
                const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                ASSERT_GE(peer, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                const std::string path = DDEHandler::GetSocketPath();
                ASSERT_LT(path.size(), sizeof address.sun_path);
                std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
                EXPECT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                DDEHandler::Free();
                close(peer);
            }
        }
        struct stat info{};
        EXPECT_NE(stat(DDEHandler::GetSocketPath().c_str(), &info), 0) << "the socket is removed";
    }
}

} // namespace
