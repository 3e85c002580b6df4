// MultiplayerServer: the local server of a shared scene. The multi-user subsystem builds it; a
// new server is not running.
#pragma once

class MultiplayerServer
{
public:
    MultiplayerServer() = default;
    MultiplayerServer(const MultiplayerServer&) = delete;
    MultiplayerServer& operator=(const MultiplayerServer&) = delete;

    bool IsRunning() const { return false; }
};
