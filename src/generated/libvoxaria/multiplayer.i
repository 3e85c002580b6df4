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

// One multi-user server as the broker or the local discovery lists it; the address is the IPv4
// address with its first byte in bits 24 to 31.
struct ServerInfo
{
    int address;
    std::string accessCode;
    std::string name;
    std::string region;
    std::string procHash;
    int userCount;
    double pingTime;
};

// One scheduled private room: its start (year, month, day, hour, minute), its length in hours
// and its access code.
struct PrivateRoomInfo
{
    int year;
    int month;
    int day;
    int hour;
    int minute;
    double duration;
    std::string accessCode;
};

// The room broker. Its calls block until the broker answers (at most a minute); a failed
// request reads as an empty list, an empty record, false or an empty text.
class ServerSecretaryRelay
{
public:
    ServerSecretaryRelay();
    ~ServerSecretaryRelay();

    static std::vector< ServerInfo > GetServerInfos();
    static ServerInfo FindPrivateRoom(std::string const& accessCode);
    bool SchedulePrivateInstance(PrivateRoomInfo const& room) const;
    std::vector< PrivateRoomInfo > GetPrivateRooms() const;
    static bool DeleteScheduledRoom(std::string const& code);
    std::string GetAccessCode() const;
    static bool checkValidRoomHash(std::string const& hash);
    static void DeleteTokenPath();
};

// The header of a multi-user packet. The 8-bit fields keep the low byte of what the host gives.
struct UDPPacketHeader
{
    int32_t sequence;
    int32_t ack;
    uint32_t ackBitfield;
    uint8_t type;
    %extend {
        // The engine keeps the retry count as a signed byte; the host reads and writes it as
        // an unsigned one.
        uint8_t retries_get() { return static_cast<uint8_t>($self->retries); }
        void retries_set(uint8_t retries) { $self->retries = static_cast<int8_t>(retries); }
    }
    int64_t time;
    uint32_t clientSlots;
    uint16_t groupID;
    uint16_t groupSize;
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

    // The SHA-256 of the registered processors' names (64 lowercase hexadecimal digits), the
    // value servers and clients compare to tell whether they speak the same states.
    static std::string GetProcessorHash();
    // Applies one state update (its processor id first) to the state. With routeGlobal set, a
    // global state goes to the register's scratch state instead (the updates a non-presenter
    // receives for the shared scene do not change its own); an unknown id is reported and
    // nothing is applied.
    static void ProcessState(StateSync::WorldState* state, SB::FileHandle data, bool routeGlobal);
};

class UsageReporter
{
public:
    UsageReporter(std::string build, std::string baseAddress);
    ~UsageReporter();

    void LogEvent(std::string const& name);
    void UpdateLogTime(std::string const& name, float seconds);
    void Update(float dt);

    // One usage session. The two maps are reached in place (the pointers live as long as the
    // session); a setter copies the given map unless it is the session's own.
    struct Session
    {
        int buildNumber;
        float runTime;
        std::string startTimeStamp;
        %extend {
            std::map< std::string,float >* logTimes_get() { return &$self->logTimes; }
            void logTimes_set(std::map< std::string,float > const& logTimes)
            {
                if (&logTimes != &$self->logTimes)
                    $self->logTimes = logTimes;
            }
            std::map< std::string,int >* events_get() { return &$self->events; }
            void events_set(std::map< std::string,int > const& events)
            {
                if (&events != &$self->events)
                    $self->events = events;
            }
        }
    };
};

// The update check. IsUpdateAvailable is true once the service named a newer build and its
// installer; AskShouldUpdate is true when the user answered yes.
class VersionChecker
{
public:
    VersionChecker(std::string build, std::string baseAddress);
    ~VersionChecker();

    void CheckForUpdate();
    %extend {
        bool IsUpdateAvailable() { return $self->IsUpdateAvailable() == 3; }
        bool AskShouldUpdate() { return $self->AskShouldUpdate() == 6; }
    }
    std::string GetUpdateInstallerName() const;
    int GetBuildNumber() const;
    bool IsLocalBuild() const;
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
