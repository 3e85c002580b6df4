// A multi-user server of a test's own on 127.0.0.1: free ports for its UDP socket and its TCP
// side channels, set in the settings the server and its clients read ("serverUDP",
// "serverTCPBase", "localUDP" 0 for a client port of the system's choice), and the server started.
#pragma once

#include <cstdint>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "configsettings/configmanager.h"
#include "multiplayer/multiplayerserver.h"
#include "network/networktestutil.h"
#include "network/socket.h"

namespace NetworkTest
{
// Chooses a free UDP port and a base of MultiplayerServer::kSlots free TCP ports on 127.0.0.1
// and sets them (with "localUDP" 0) in the settings; false when none were found.
inline bool UseFreeServerPorts()
{
    const uint16_t udp = FreePort(SOCK_DGRAM);
    uint16_t tcp = 0;
    for (int attempt = 0; attempt < 20 && tcp == 0; ++attempt)
    {
        const uint16_t base = FreePort(SOCK_STREAM);
        bool free = base != 0 && base < 65535 - MultiplayerServer::kSlots;
        for (int i = 1; free && i < MultiplayerServer::kSlots; ++i)
        {
            const int handle = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(kLoopback);
            address.sin_port = htons(uint16_t(base + i));
            free = bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(handle);
        }
        if (free)
            tcp = base;
    }
    if (udp == 0 || tcp == 0)
        return false;
    ConfigManager::SetIntVariable("serverUDP", udp);
    ConfigManager::SetIntVariable("serverTCPBase", tcp);
    ConfigManager::SetIntVariable("localUDP", 0);
    return true;
}

// Starts server as name on free loopback ports (its UDP port: server.GetUDPPort()); other ports
// are tried when another program took one of them meanwhile (the server then does not start).
// False (with a test failure) when it did not start.
inline bool StartLoopbackServer(MultiplayerServer& server, const char* name)
{
    server.SetBindAddress(Network::kLoopbackAddress);
    for (int attempt = 0; attempt < 5 && !server.IsRunning(); ++attempt)
        if (UseFreeServerPorts())
            server.Run(name);
    EXPECT_TRUE(server.IsRunning()) << "no free loopback ports for a server";
    return server.IsRunning();
}
} // namespace NetworkTest
