// A multi-user server of a test's own on 127.0.0.1: free ports for its UDP socket and its TCP
// side channels, set in the settings the server and its clients read ("serverUDP",
// "serverTCPBase", "localUDP" 0 for a client port of the system's choice), and the server started.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "configsettings/configmanager.h"
#include "multiplayer/multiplayerserver.h"
#include "network/networktestutil.h"
#include "network/socket.h"

namespace NetworkTest
{
// Starts server as name on free loopback ports; false (with a test failure) when none were found
// or it did not start.
inline bool StartLoopbackServer(MultiplayerServer& server, const char* name)
{
    const uint16_t udp = FreePort(SOCK_DGRAM);
    const uint16_t tcp = FreePortPair();
    EXPECT_NE(udp, 0);
    EXPECT_NE(tcp, 0);
    if (udp == 0 || tcp == 0)
        return false;
    ConfigManager::SetIntVariable("serverUDP", udp);
    ConfigManager::SetIntVariable("serverTCPBase", tcp);
    ConfigManager::SetIntVariable("localUDP", 0);
    server.SetBindAddress(Network::kLoopbackAddress);
    server.Run(name);
    EXPECT_TRUE(server.IsRunning());
    return server.IsRunning();
}
} // namespace NetworkTest
