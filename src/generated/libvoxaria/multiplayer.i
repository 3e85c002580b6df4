// Shared sessions and the services around them: the multi-user client and server (with the
// server's client record), the room broker's relay and records, the wire headers, the state
// processors and their register, the usage reporter and update check, the sharing-service
// relay and the launch-request handler.
//
// The state processors belong to the register (one static table for the process): the host
// never owns one, and their destruction functions refuse, with a log line, to delete them.

%{
#include "corvail/corvailrelay.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "multiplayer/serversecretaryrelay.h"
#include "multiplayer/wireformat.h"
#include "online/ddehandler.h"
#include "statesync/istateprocessor.h"
#include "statesync/worldstate.h"
#include "usagereporter/usagereporter.h"
#include "usagereporter/versionchecker.h"

namespace lumetra::flatapi
{
inline void RefuseStateProcessorDeletion()
{
    Print(PRINT_WARNING, "Flat API: a state processor belongs to the engine's register and is not deleted");
}
} // namespace lumetra::flatapi
%}

class Core;
namespace StateSync
{
class WorldState;
}

class MultiplayerClient
{
public:
    MultiplayerClient(StateSync::WorldState* worldState);
    virtual ~MultiplayerClient();
};

class MultiplayerServer
{
public:
    MultiplayerServer();
    ~MultiplayerServer();

    struct ClientInfo
    {
    };
};

struct ServerInfo
{
};

struct PrivateRoomInfo
{
};

class ServerSecretaryRelay
{
public:
    ServerSecretaryRelay();
    ~ServerSecretaryRelay();
};

struct UDPPacketHeader
{
};

struct TCPPacketHeader
{
};

%nodefaultctor IStateProcessor;
%nodefaultctor IStateProcessorGlobal;
%nodefaultctor IStateProcessorUser;
class IStateProcessor
{
public:
    %extend {
        ~IStateProcessor() { lumetra::flatapi::RefuseStateProcessorDeletion(); }
    }
    // The world-state pointer is passed on as it is, the file handle as a copy sharing its file.
    virtual void UpdateState(StateSync::WorldState* state, SB::FileHandle update);
    virtual bool IsGlobalState();
};

class IStateProcessorGlobal : public IStateProcessor
{
public:
    %extend {
        ~IStateProcessorGlobal() { lumetra::flatapi::RefuseStateProcessorDeletion(); }
    }
};

class IStateProcessorUser : public IStateProcessor
{
public:
    %extend {
        ~IStateProcessorUser() { lumetra::flatapi::RefuseStateProcessorDeletion(); }
    }
};

class StateProcessorRegister
{
public:
    StateProcessorRegister();
    ~StateProcessorRegister();
};

class UsageReporter
{
public:
    UsageReporter(std::string build, std::string baseAddress);
    ~UsageReporter();

    struct Session
    {
    };
};

class VersionChecker
{
public:
    VersionChecker(std::string build, std::string baseAddress);
    ~VersionChecker();
};

class RoomManager;

class CorvailRelay
{
public:
    CorvailRelay();
    ~CorvailRelay();

    std::string HandleUpload(std::string const& kind, std::string const& name, std::string const& thumbnail,
                             bool thumbnailIsFile, bool zipFirst, std::string const& path, std::string const& notes);
    void SetRoomManager(RoomManager* roomManager);
};

class DDEHandler
{
public:
    DDEHandler(Core* core);
    ~DDEHandler();

    static int Init();
    static int Free();
    void CheckForCorvailLaunch();
    void CheckForPrivateServerLaunch();
    void SetCorvailCheckEnabled(bool enabled);
    %extend {
        // The handler keeps the host's object (null: none) and hands it each link received.
        void SetCorvailLinkCallback(CSharpCallback* callback)
        {
            if (callback)
                $self->SetCorvailLinkCallback(
                    [callback](const std::string& link) { callback->PerformVoidCallbackStringArg(link); });
            else
                $self->SetCorvailLinkCallback({});
        }
    }
};
