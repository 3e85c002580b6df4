// MultiplayerClient: the local user's side of a shared scene.
//
// Core makes one client after the shared world state and hands it that state. Every shared
// change of the scene enters through one of the Update* setters: while the client is not sharing
// (Inactive, Paused) a setter writes its value straight into the world state (for the user slot
// 0), otherwise it writes an update record into the current update datagram (or a fragment group
// for records that do not fit one), which Update sends to the server once per frame, or, while
// recording a narration, writes into the recording stream. Update also takes in the server's
// states (complete or as deltas, possibly fragmented) and updates, and the TCP side channel's
// messages, and publishes them into the shared world state. The byte formats are those of
// multiplayer/wireformat.h.
//
// Threads: everything (setters, Update, Connect...) runs on the main loop's thread; the packet
// managers' threads are reached only through their queues. The transport and the clock can be
// replaced (SetTransportFactory, SetClock) so that tests drive a client without sockets or waits.
//
// Differences from a naive reading of the protocol, kept on purpose: fragment groups are taken
// only with groupID < groupSize <= kMaxGroupSize and are forgotten after kFragmentLifetime
// seconds; a merged State over 8 MiB or a delta that does not patch is dropped and not
// acknowledged; an audio block must be exactly 2708 bytes; time-outs use a monotonic clock.
// The acknowledgement is the newest sequence received of the stream (sequences compare as serial
// numbers, wireformat.h). While the client joins it acknowledges the server's answer that came
// last (MultiplayerServer: any answer of the last seconds completes the join). A State begins the stream only when its
// acknowledgement names a datagram this client sent since the join began: a state of an earlier
// stream (of a join the server has let go, held on the way) acknowledges older datagrams and is
// dropped whole, in either order with the new stream's first state. From then on the client
// takes only datagrams within kStreamWindow of its stream's newest sequence; any other is a
// late answer (not acknowledged: it would lie outside what the server sends), a straggler of an
// earlier stream (dropped), or the server's next stream of this join, begun where a stream
// reaches the end of its range: a State whose acknowledgement is newer than that of the state
// that began the current stream. Answers that come while no state has come for more than
// kStreamLostSeconds mean that the server has let the client go (or was started again); it then
// joins again with them, keeping nothing of the join before: no state, version or unfinished
// group of it (another server's numbers, which the new one's may repeat) serves the new one, so
// a delta applies only to a state of its own join. Within a join the client shows only states
// newer than the one it shows: one that comes late or twice is acknowledged and not applied
// (its per-state items, such as whiteboard strokes, are shown once). A session whose server
// answered the join but sent no state ends, after the time-out, with the log saying that the
// server gave no slot (the room may be full) rather than that the connection was lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "multiplayer/serversecretaryrelay.h"
#include "multiplayer/wireformat.h"
#include "network/packet.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "statesync/worldstate.h"

class Raster;
struct WhiteboardStroke;

// What the client needs of its transports: a datagram channel to the server (and discovery
// broadcasts) and a stream channel (the TCP side channel). The default is made of the UDP and
// TCP packet managers; tests put a fake in its place.
class MultiplayerTransport
{
public:
    virtual ~MultiplayerTransport() = default;
    // The oldest received datagram / stream chunk, or the empty packet.
    virtual Network::Packet ReceiveDatagram() = 0;
    virtual Network::Packet ReceiveStream() = 0;
    // Queues a datagram (address, port and broadcast flag set) / a stream chunk.
    virtual void SendDatagram(const Network::Packet& packet) = 0;
    virtual void SendStream(const Network::Packet& packet) = 0;
    // Opens the stream connection; false only when the system denies it.
    virtual bool ConnectStream(uint32_t address, uint16_t port) = 0;
    virtual void SetKeepAliveSuppressed(bool suppressed) = 0;
    // What the stream channel sends first on every connection it opens (asked for anew each
    // time); a transport without a stream of its own ignores it.
    virtual void SetStreamGreeting(std::function<Network::Packet()> greeting) {}
    // Ends both connections.
    virtual void Close() = 0;
};

class MultiplayerClient
{
public:
    // Connection states (GetState).
    enum State
    {
        STATE_INACTIVE = 0,  // no session: Update returns at once, setters write the world state
        STATE_READY = 1,     // after Init: discovery replies are taken in, records are dropped
        STATE_CONNECTED = 2, // update packets go out, states come in
        STATE_RECORDING = 3, // update packets go into the recording instead
        STATE_PAUSED = 4,    // connected, but setters write the world state and nothing is sent
    };

    // The audio block a setter takes: 1354 mono 16-bit samples.
    static constexpr size_t kAudioSamples = 1354;
    // Earlier states of the join kept as delta bases (the server sends deltas only on them,
    // however long the acknowledgements take), and unacknowledged packets kept.
    static constexpr size_t kHistorySize = kKeptStates;
    static constexpr size_t kAwaitingAckSize = kMaxAwaitingAck;
    // Seconds without a datagram from the server after which the session ends (more than this).
    static constexpr int64_t kTimeoutSeconds = 5;
    // Seconds after which an unfinished fragment group is forgotten.
    static constexpr int64_t kFragmentLifetime = 10;
    // Seconds without a state (more than this) after which answers of the server mean that it no
    // longer counts this client as joined (it sends each joined user a state every cycle).
    static constexpr int64_t kStreamLostSeconds = 2;
    // How far (either way) from the newest sequence of its stream a datagram may lie and be
    // taken as part of it.
    static constexpr int32_t kStreamWindow = int32_t(1) << 20;

    // worldState: the shared scene state, not owned (null only for tests' stand-ins, whose
    // direct writes then go nowhere).
    explicit MultiplayerClient(StateSync::WorldState* worldState = nullptr);
    virtual ~MultiplayerClient();
    MultiplayerClient(const MultiplayerClient&) = delete;
    MultiplayerClient& operator=(const MultiplayerClient&) = delete;

    // ---- Session ----------------------------------------------------------------------------
    // Brings the transports up (a second call does nothing): state Ready, the world state back at
    // its defaults, no user id, state version 0. Refused (logged with the reason, nothing changes)
    // when the setting "localUDP" names no port (0 is a port of the system's choice) or names one that
    // cannot be bound (another program holds it): the state stays Inactive.
    void Init();
    // Releases the transports; Init can run again.
    void Deinit();
    // Joins the server: refused (logged, nothing changes but the menu flags and the mute) when the
    // server names an access code other than accessCode, or when the setting "serverUDP" names no
    // port (0 is the default 80). A "serverTCPBase" that names no port (0 is the default 27028),
    // or that puts the user's slot above 65535, opens no side channel (logged, the TCP warning).
    void Connect(const ServerInfo& server, const std::string& accessCode);
    // Leaves the session (no goodbye is sent) and closes the transports.
    void Disconnect();
    // Broadcasts a discovery request; replies arrive through Update.
    void DiscoverLocalServers();
    // The servers that answered, in ascending address order.
    std::vector<ServerInfo> GetLocalServerList() const;
    // The frame step: presence, receiving, sending, time-out, resends, local echo.
    virtual void Update(float frameTime);
    void Pause() { m_state = STATE_PAUSED; }
    virtual void Unpause() { m_state = STATE_CONNECTED; }
    // Starts writing the update stream into file (state Recording, user id 0).
    void Record(SB::FileHandle file);
    std::set<std::string> GetRecordedProjects() const { return m_recordedProjects; }

    // The connection state (see State).
    virtual int GetState() const { return m_state; }
    // True while connected or recording.
    bool IsActiveState() const
    {
        const int state = GetState();
        return state == STATE_CONNECTED || state == STATE_RECORDING;
    }
    // The local user's client slot (1 to 31 from the server; 0 while recording; -1 for none).
    virtual int GetUserId() const { return m_userId; }
    // The client-slot bit field last received: bit n set, slot n in use.
    virtual uint32_t GetClientSlots() const { return m_clientSlots; }
    virtual double GetTime() const { return m_time; }
    void SetTime(double time) { m_time = time; }
    const ServerInfo& GetServerInfo() const { return m_serverInfo; }
    int32_t GetStateVersion() const { return m_stateVersion; }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(const std::pair<bool, bool>& dirty) { m_areMenusDirty = dirty; }
    // The local microphone's mute flag; the heads-up display shows an icon while it is set.
    bool GetIsMuted() const { return m_isMuted; }
    void SetIsMuted(bool muted) { m_isMuted = muted; }
    // The TCP side channel could not be opened (the host shows "Check Firewall (TCP)").
    bool GetShowTCPWarning() const { return m_showTCPWarning; }
    void SetShowTCPWarning(bool show) { m_showTCPWarning = show; }
    void SetIsNarrationPlaying(bool playing) { m_isNarrationPlaying = playing; }
    bool GetIsNarrationPlaying() const { return m_isNarrationPlaying; }

    // ---- Used by narration replay ------------------------------------------------------------
    // Queues a datagram the caller built, addressed to the server.
    void PushUpdatePacket(Network::Packet& packet);
    // Sends (or records) one oversized record: with recordOnly false the handle holds a 34-byte
    // envelope then the record, with true the record alone.
    void WritePendingPacketFragments(SB::FileHandle& file, bool recordOnly);

    // ---- Seams for tests and hosts -----------------------------------------------------------
    // Makes the transport at Init (default: UDP and TCP packet managers on the settings' ports).
    using TransportFactory = std::function<std::unique_ptr<MultiplayerTransport>()>;
    void SetTransportFactory(TransportFactory factory) { m_transportFactory = std::move(factory); }
    // Whole seconds of a monotonic clock (default: steady_clock), for the time-out.
    void SetClock(std::function<int64_t()> clock) { m_clock = std::move(clock); }
    // The audio key that voice blocks are scrambled with (the setting "audioEncryptionKey").
    static std::string GetAudioKey();

    // ---- State setters -----------------------------------------------------------------------
    virtual void UpdateUserGeometry(const std::string& text);
    // A record carries ten planes, so the caller's list is resized to ten in a record state.
    virtual void UpdateCutplanes(std::vector<glm::vec4>& planes);
    virtual void UpdateShaderUniforms(const std::string& json);
    virtual void UpdateAttachedShaderUniforms(const std::string& json);
    virtual void UpdateShaderVariant(int variant);
    virtual void UpdateAttachedShaderVariant(int variant);
    virtual void UpdateColorMatrix(const glm::ivec4& colorIds);
    virtual void UpdateAttachedColorMatrix(const glm::ivec4& colorIds);
    virtual void UpdateTimepointID(int frame);
    virtual void UpdateAttachedTimepointID(int frame);
    virtual void UpdateIsMoviePlaying(bool playing);
    virtual void UpdateIsAttachedMoviePlaying(bool playing);
    virtual void UpdateFrameHz(uint8_t rateIndex);
    virtual void UpdateAttachedFrameHz(uint8_t rateIndex);
    virtual void UpdateShaderRenderID(int render);
    virtual void UpdateAttachedShaderRenderID(int render);
    virtual void UpdateNewColorPalette(const std::string& paletteId);
    virtual void UpdateNewAttachedColorPalette(const std::string& paletteId);
    virtual void UpdateRasterPalette(const Raster& raster);
    virtual void UpdateAttachedRasterPalette(const Raster& raster);
    virtual void UpdateTransferFunctionColors(const std::vector<std::pair<float, glm::vec3>>& anchors);
    virtual void UpdateTransferFunctionOpacity(const std::vector<std::pair<float, float>>& anchors);
    // "\n" names no project. While recording the names are collected (GetRecordedProjects).
    virtual void UpdateOpenedProject(const std::string& name);
    virtual void UpdateAttachedProject(const std::string& name);
    virtual void UpdateProjectTransform(const glm::mat4& transform);
    virtual void UpdateAttachedProjectTransform(const glm::mat4& transform);
    virtual void UpdateCountingPoints(const std::vector<CountingPointManager::ColorPoint>& points);
    virtual void UpdateCountingPointColorMap(const std::map<int, int>& colorMap);
    virtual void UpdateCountingPointUniqueID(int uniqueID);
    // The 64 hexadecimal characters of a SHA-256 digest (longer text is cut, shorter padded).
    virtual void UpdateMultiTrackingHash(const std::string& hash);
    virtual void UpdateMultiTrackingSeries(const std::map<int, OnionTrackingManager::OnionPointSeries>& series);
    virtual void UpdateArrowDecorations(const std::vector<DecoratorToolManager::Arrow>& arrows);
    virtual void UpdateBoxDecorations(const std::vector<DecoratorToolManager::Box>& boxes);
    virtual void UpdateAngleMeasurements(const std::vector<MeasuringToolManager::AngleAnchor>& angles);
    virtual void UpdateLengthMeasurements(const std::vector<std::vector<MeasuringToolManager::Anchor>>& lengths);
    virtual void UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities);
    // Written into the local world state only (never sent).
    virtual void UpdateRotationPoint(const glm::vec3& point);
    virtual void UpdateRotationDirection(const glm::vec3& direction);
    void UpdateRotationCount(int count);
    virtual void UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlapMasks);
    virtual void UpdateRoiMask(const MaskStroke& stroke);
    // Connected: the image's bytes over the TCP side channel; recording: the name alone.
    virtual void UpdateSupplementalImage(const std::string& name, SB::FileHandle file);

    virtual void UpdateColorPalette(int palette);
    virtual void UpdateAttachedColorPalette(int palette);
    void UpdateMeshTransform(const glm::mat4& transform);
    void UpdateAttachedMeshTransform(const glm::mat4& transform);
    // The identity removes the mesh's entry.
    void UpdateMeshTransforms(const std::string& mesh, const glm::mat4& transform);
    // The multivariate plot's box transformation (item MVDTransformation) and the columns shown
    // on its x, y, z and colour axes (item MVDAxisIndex).
    virtual void UpdateMVDTransform(const glm::mat4& transform);
    virtual void UpdateMVDAxisIndex(const glm::ivec4& axisIndex);
    // One node of the local user's drawing (state update 526 "DrawingPoints": the sender's user
    // id and the node's 50 bytes).
    virtual void UpdateDrawingPoints(const DrawingManager::DrawingNode& node);
    void UpdateMeshCutDistance(float distance);
    void UpdateCutMeshes(bool cut);
    void UpdateSurfaceGlobalOpacity(float opacity);
    void UpdateRoomBrightnessValue(const float& brightness);
    void UpdateAutoBrightness(const bool& automatic);
    void UpdateIsMirrorModeEnabled(bool enabled);
    virtual void UpdatePartyMode(double time);
    void UpdateChairCount(uint8_t count);
    void UpdateConferenceTableID(uint8_t id);
    void UpdateIsRoomOn(bool on);
    void UpdateSkyboxID(int id);
    void UpdateNarrationState(uint8_t state);
    virtual void UpdateNarrationMenuState(uint16_t state);
    virtual void UpdateNarrationMenuTransform(const glm::mat4& transform);
    void UpdateNarrationViewerPosition(const glm::vec3& position);
    void UpdateNarrationViewerLookDirection(const glm::vec3& direction);
    void UpdateShouldClearWhiteboard(bool clear);
    void UpdateWhiteboardStrokes(const WhiteboardStroke& stroke);
    // Presence of the local user.
    void UpdateHeadTransform(const glm::mat4& head);
    virtual void UpdateHandleTransforms(const glm::mat4& first, const glm::mat4& second);
    virtual void UpdateToolNames(const std::string& left, const std::string& right);
    void UpdateUserName(const std::string& name);
    void UpdateUserAffiliation(const std::string& affiliation);
    void UpdateUserColor(int argb);
    void UpdateIsMuted();
    virtual void UpdateAvatarEmotion(uint8_t emotion);
    virtual void UpdateConfetti(const std::pair<double, bool>& confetti);
    void UpdateUserAvatarInfo(const std::string& url, uint8_t version, bool asFirstUser);
    virtual void UpdateAreMenusOpen(uint32_t bits, bool open);
    virtual void UpdateAreLeftRadialMenusOpen(const bool& open);
    virtual void UpdateAreRightRadialMenusOpen(const bool& open);
    // One capture block: exactly 2708 bytes (1354 samples); any other length is refused.
    virtual void UpdateAudioBuffer(const short* samples, size_t length, double captureTime);

protected:
    // Logs once per item name that this client does not carry the item.
    void ReportItemNotCarried(const char* item);

private:
    // What a setter's gate does in the current state.
    enum class Gate
    {
        N,  // nothing in a narration; direct write; record
        NR, // nothing in a narration; nothing; record
        P,  // presence: record only when connected in a narration; nothing; record
        PD, // presence, direct: as P but direct write when paused; direct write; record
        R,  // as outside a narration; nothing; record
        D,  // nothing in a narration; direct write; nothing
    };
    enum class Action
    {
        Nothing,
        Direct,
        Record,
    };
    Action GetAction(Gate gate) const;
    bool IsRecordState() const;

    // A record: the processor id, the user slot for per-user records, then the payload that
    // writePayload writes.
    using PayloadWriter = std::function<void(SB::FileHandle&)>;
    std::vector<char> BuildRecord(IStateProcessor::Types type, int32_t user, const PayloadWriter& writePayload) const;
    // The setter family: by the gate, records the update (a fragment group when group is set) or
    // applies it to the world state for user slot 0 (without raising m_changed).
    void Set(Gate gate, IStateProcessor::Types type, bool perUser, bool group, const PayloadWriter& writePayload);
    void WriteRecord(const std::vector<char>& record, bool group);
    void ApplyDirect(const std::vector<char>& record);

    int64_t Now() const;
    UDPPacketHeader NewUDPPacketHeader(PacketType type);
    void CheckUpdatePacketSize(size_t size);
    void PushUpdatePacket(SB::FileHandle& file);
    void StartUpdatePacket();
    Network::Packet Addressed(Network::Packet packet) const;
    void ProcessUDPPacket(const Network::Packet& packet);
    // Whether a datagram's sequence counts for the acknowledgements (a State that does not is
    // dropped): see the header.
    bool TakesSequence(PacketType type, const UDPPacketHeader& header);
    // Begins a join (at Connect and when the server has let the client go): the sequences
    // received are forgotten, and the stream begins with a state acknowledging what follows.
    void BeginJoin();
    void ProcessTCPPacket(const Network::Packet& packet);
    void ProcessStatePacket(const Network::Packet& packet, const UDPPacketHeader& header, SB::FileHandle& file,
                            int32_t rememberedSequence);
    void ProcessUpdatePacket(const Network::Packet& packet, const UDPPacketHeader& header, SB::FileHandle& file);
    bool ApplyStateBody(const char* body, size_t size, int32_t version);
    void ForgetLastSequence(int32_t rememberedSequence);
    void ApplyRecords(const char* data, size_t size);
    void CleanFragments();
    void WriteRecording(const Network::Packet& packet);
    void LocalEcho();
    void OnUserId(int32_t userId);

    struct StateFragments
    {
        std::map<uint16_t, std::vector<char>> datagrams;
        uint16_t groupSize = 0;
        int64_t firstSeen = 0;
    };

    StateSync::WorldState* m_worldState = nullptr;
    State m_state = STATE_INACTIVE;
    bool m_isNarrationPlaying = false;
    double m_time = 0.0;
    std::map<uint32_t, ServerInfo> m_discoveredServers;
    bool m_firstPacketOfFrame = true;
    // The newest sequence the server sent, for the side channel's greeting (read by the stream's
    // send thread when it connects; declared before the transport, which goes first).
    std::atomic<int32_t> m_streamProof{0};
    std::unique_ptr<MultiplayerTransport> m_transport;
    TransportFactory m_transportFactory;
    std::function<int64_t()> m_clock;
    int64_t m_lastReceiveTime = 0;
    int32_t m_localSequence = 0;
    int32_t m_remoteSequence = 0;
    std::deque<int32_t> m_receivedSequences;
    // Whether the server's states have begun (the join), the lowest sequence of them, and when
    // the last one came (TakesSequence); whether the server answered the join.
    bool m_streaming = false;
    bool m_answered = false;
    int64_t m_lastStreamTime = 0;
    // The first sequence this client sent in the current join, and the acknowledgement of the
    // state that began the current stream.
    int32_t m_joinSequence = 0;
    int32_t m_streamStartAck = 0;
    // The newest sequence of the stream seen (the window's centre; a datagram taken and then not
    // applied does not move it back).
    int32_t m_streamNewest = 0;
    std::map<int32_t, StateFragments> m_stateFragments; // by state version
    SB::FileHandle m_recordFile;
    int32_t m_userId = -1;
    uint32_t m_clientSlots = 0;
    // Update groups by (processor id, user id of audio records).
    std::map<std::pair<int32_t, int32_t>, UpdateFragments> m_updateFragments;
    std::vector<char> m_packetBuffer;
    std::deque<Network::Packet> m_outgoing;
    std::deque<std::pair<int32_t, StateSync::WorldState>> m_stateHistory;
    std::deque<Network::Packet> m_awaitingAck;
    ServerInfo m_serverInfo;
    uint16_t m_serverPort = kServerUDPPort;
    StateSync::WorldState m_baseState;
    SB::FileHandle m_updatePacket;
    TCPMessageReader m_tcpMessage;
    // The version of the state shown, once the join has shown one (m_showsState); states not
    // newer are not applied.
    int32_t m_stateVersion = 0;
    bool m_showsState = false;
    // Whether the side channel has been opened for the current join.
    bool m_sideChannelOfJoin = false;
    std::set<std::string> m_recordedProjects;
    std::pair<bool, bool> m_areMenusDirty{false, false};
    bool m_isMuted = false;
    bool m_showTCPWarning = false;
    std::set<std::string> m_itemsReported;
};
