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
#include "network/packet.h"
#include "foundation/voxels/raster.h"
#include "tablet/tablet.h"
#include "online/ddehandler.h"
#include "statesync/istateprocessor.h"
#include "statesync/worldstate.h"
#include "usagereporter/usagereporter.h"
#include "usagereporter/versionchecker.h"

namespace lumetra::flatapi
{
// The one vector of client records all servers lend the host (see GetClientInfo).
inline std::vector<MultiplayerServer::ClientInfo>& SharedClientInfo(MultiplayerServer& server)
{
    static auto* shared = new std::vector<MultiplayerServer::ClientInfo>();
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    *shared = server.GetClientInfo();
    return *shared;
}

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

namespace Network
{
class Packet;
}
class MaskStroke;
class WhiteboardStroke;
// Only their nested record types cross the API here (by reference).
%nodefaultctor DrawingManager;
%nodefaultdtor DrawingManager;
%nodefaultctor MeasuringToolManager;
%nodefaultdtor MeasuringToolManager;
class DrawingManager
{
public:
    class DrawingNode;
};
class MeasuringToolManager
{
public:
    class Anchor;
    class AngleAnchor;
};
struct ServerInfo;

// The client of a shared scene. Connect takes the server record by value (a copy of its
// address, texts and numbers) and the access code; the state is one of the client's states as a
// number. The update setters each send one shared state to the others (values the host passes by
// reference are copied first). GetRecordedProjects hands the host a copy of the names of the
// projects met in the recording, which the host frees with CSharp_delete_StringSet.
class MultiplayerClient
{
public:
    MultiplayerClient(StateSync::WorldState* worldState);
    virtual ~MultiplayerClient();

    void Init();
    void Deinit();
    void Connect(ServerInfo server, std::string const& accessCode);
    void Disconnect();
    void Pause();
    virtual void Unpause();
    void DiscoverLocalServers();
    std::vector< ServerInfo > GetLocalServerList() const;
    int GetState() const;
    bool IsActiveState() const;
    unsigned int GetClientSlots() const;
    int GetUserId() const;
    double GetTime() const;
    bool GetShowTCPWarning() const;
    void SetShowTCPWarning(bool show);
    bool GetIsMuted() const;
    void SetIsMuted(bool muted);
    std::pair< bool,bool > GetAreMenusDirty() const;
    void SetAreMenusDirty(std::pair< bool,bool > const& dirty);
    void SetIsNarrationPlaying(bool playing);
    virtual void Update(float frameTime);

    void PushUpdatePacket(Network::Packet& packet);
    void Record(SB::FileHandle file);
    std::set< std::string > GetRecordedProjects() const;
    %extend {
        void WritePendingPacketFragments(SB::FileHandle& file, bool recordOnly = false)
        {
            $self->WritePendingPacketFragments(file, recordOnly);
        }
    }
    virtual void UpdateAudioBuffer(short const* samples, size_t length, double captureTime);

    void UpdateAngleMeasurements(std::vector< MeasuringToolManager::AngleAnchor > const& angles);
    void UpdateAreLeftRadialMenusOpen(bool const& open);
    void UpdateAreRightRadialMenusOpen(bool const& open);
    void UpdateAutoBrightness(bool const& automatic);
    void UpdateRoomBrightnessValue(float const& brightness);
    void UpdateAreMenusOpen(unsigned int bits, bool open);
    void UpdateArrowDecorations(std::vector< DecoratorToolManager::Arrow > const& arrows);
    void UpdateBoxDecorations(std::vector< DecoratorToolManager::Box > const& boxes);
    void UpdateAttachedColorMatrix(glm::ivec4 const& colorIds);
    void UpdateColorMatrix(glm::ivec4 const& colorIds);
    void UpdateMVDAxisIndex(glm::ivec4 const& axisIndex);
    void UpdateAttachedColorPalette(int palette);
    void UpdateColorPalette(int palette);
    void UpdateAttachedFrameHz(unsigned char rateIndex);
    void UpdateFrameHz(unsigned char rateIndex);
    void UpdateAttachedMeshTransform(glm::mat4 const& transform);
    void UpdateAttachedProjectTransform(glm::mat4 const& transform);
    void UpdateHeadTransform(glm::mat4 const& head);
    void UpdateMeshTransform(glm::mat4 const& transform);
    void UpdateMVDTransform(glm::mat4 const& transform);
    void UpdateNarrationMenuTransform(glm::mat4 const& transform);
    void UpdateProjectTransform(glm::mat4 const& transform);
    void UpdateHandleTransforms(glm::mat4 const& first, glm::mat4 const& second);
    void UpdateAttachedProject(std::string const& name);
    void UpdateOpenedProject(std::string const& name);
    void UpdateAttachedRasterPalette(Raster raster);
    void UpdateRasterPalette(Raster raster);
    void UpdateAttachedShaderRenderID(int render);
    void UpdateShaderRenderID(int render);
    void UpdateAttachedShaderVariant(int variant);
    void UpdateShaderVariant(int variant);
    void UpdateAttachedShaderUniforms(std::string const& json);
    void UpdateShaderUniforms(std::string const& json);
    void UpdateAttachedTimepointID(unsigned int frame);
    void UpdateTimepointID(unsigned int frame);
    void UpdateAvatarEmotion(unsigned char emotion);
    void UpdateChairCount(unsigned char count);
    void UpdateConferenceTableID(unsigned char id);
    void UpdateNarrationState(unsigned char state);
    void UpdateConfetti(std::pair< double,bool > const& confetti);
    void UpdateCountingPointColorMap(std::map< int,int,std::less< int > > const& colorMap);
    void UpdateCountingPointUniqueID(int uniqueID);
    void UpdateCountingPoints(std::vector< CountingPointManager::ColorPoint > const& points);
    void UpdateCutMeshes(bool cut);
    void UpdateMeshCutDistance(float distance);
    void UpdateCutplanes(std::vector< glm::vec4 >& planes);
    void UpdateDrawingPoints(DrawingManager::DrawingNode const& node);
    void UpdateIsAttachedMoviePlaying(bool playing);
    void UpdateIsMirrorModeEnabled(bool enabled);
    void UpdateIsMoviePlaying(bool playing);
    void UpdateIsRoomOn(bool on);
    void UpdateShouldClearWhiteboard(bool clear);
    void UpdateIsMuted();
    void UpdateLengthMeasurements(std::vector< std::vector< MeasuringToolManager::Anchor > > const& lengths);
    void UpdateMeshTransforms(std::string const& mesh, glm::mat4 const& transform);
    void UpdateMultiTrackingHash(std::string const& hash);
    void UpdateMultiTrackingSeries(std::map< int,OnionTrackingManager::OnionPointSeries,std::less< int > > const& series);
    void UpdateNarrationMenuState(unsigned short state);
    void UpdateNarrationViewerLookDirection(glm::vec3 const& direction);
    void UpdateNarrationViewerPosition(glm::vec3 const& position);
    void UpdateRotationDirection(glm::vec3 const& direction);
    void UpdateRotationPoint(glm::vec3 const& point);
    void UpdateNewAttachedColorPalette(std::string& paletteId);
    void UpdateNewColorPalette(std::string& paletteId);
    void UpdatePartyMode(double time);
    void UpdateROI(std::pair< glm::vec3,glm::vec3 > const& box, bool locked, bool overlapMasks);
    void UpdateRoiMask(MaskStroke const& stroke);
    void UpdateWhiteboardStrokes(WhiteboardStroke const& stroke);
    void UpdateRotationCount(int count);
    void UpdateSkyboxID(int id);
    void UpdateUserColor(int argb);
    void UpdateSupplementalImage(std::string const& name, SB::FileHandle file);
    void UpdateSurfaceGlobalOpacity(float opacity);
    void UpdateSurfaceTagOpacities(std::map< std::string,float,std::less< std::string > > const& opacities);
    void UpdateToolNames(std::string const& left, std::string const& right);
    void UpdateTransferFunctionColors(std::vector< std::pair< float,glm::vec3 > > const& anchors);
    void UpdateTransferFunctionOpacity(std::vector< std::pair< float,float > > const& anchors);
    void UpdateUserAffiliation(std::string const& affiliation);
    void UpdateUserGeometry(std::string const& text);
    void UpdateUserName(std::string const& name);
    %extend {
        void UpdateUserAvatarInfo(std::string url, unsigned char version, bool asFirstUser = false)
        {
            $self->UpdateUserAvatarInfo(url, version, asFirstUser);
        }
    }
};

// The host's release of the name sets GetRecordedProjects hands out.
%nodefaultctor StringSet;
%{
namespace lumetra::flatapi
{
using StringSet = std::set<std::string>;
}
%}
namespace lumetra
{
namespace flatapi
{
class StringSet
{
public:
    ~StringSet();
};
}
}

// The local session server. GetClientInfo fills one vector that every server shares (made on
// first use) with the connected clients, in the order of their address and port, and lends it:
// it stays valid until the next call, and the host copies what it keeps.
class MultiplayerServer
{
public:
    MultiplayerServer();
    ~MultiplayerServer();

    void Run();
    void Run(std::string const& name);
    void Stop();
    bool IsRunning() const;
    std::string GetServerName();
    std::string GetAccessCode();
    void SetAccessCode(std::string const& code);
    void SetUpdateSecretary(bool enabled);
    %extend {
        std::vector< MultiplayerServer::ClientInfo >& GetClientInfo()
        {
            return lumetra::flatapi::SharedClientInfo(*$self);
        }
    }

    struct ClientInfo
    {
        unsigned int ip;
        int port;
        int loss;
        std::string name;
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
