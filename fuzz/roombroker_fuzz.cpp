// The room broker client's reading of the broker's replies: the first byte chooses the call
// (server list, one private room, access codes, scheduled rooms), the rest is the JSON body,
// parsed as the HTTP layer parses it. Lists keep at most the rooms a list keeps.
#include <cstdint>
#include <string>

#include <json/value.h>

#include "fuzzsupport.h"
#include "misc/jsonparse.h"
#include "multiplayer/serversecretaryrelay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Json::Value reply;
    if (!SB::ParseJSON(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), reply))
        return 0;
    const size_t limit = ServerSecretaryRelay::MaxListedRooms();
    switch (data[0] % 4)
    {
    case 0:
        Fuzz::Check(ServerSecretaryRelay::ServersFromReply(reply).size() <= limit);
        break;
    case 1:
        ServerSecretaryRelay::ServerFromReply(reply);
        break;
    case 2:
        Fuzz::Check(ServerSecretaryRelay::CodesFromReply(reply).size() <= limit);
        break;
    default:
        Fuzz::Check(ServerSecretaryRelay::RoomsFromReply(reply).size() <= limit);
        break;
    }
    return 0;
}
