// ServerSecretaryRelay: the client of the room broker that finds and schedules shared rooms.
// The multi-user subsystem builds the requests; a new relay has sent none.
#pragma once

class ServerSecretaryRelay
{
public:
    ServerSecretaryRelay() = default;
    ServerSecretaryRelay(const ServerSecretaryRelay&) = delete;
    ServerSecretaryRelay& operator=(const ServerSecretaryRelay&) = delete;
};
