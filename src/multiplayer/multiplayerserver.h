// MultiplayerServer: the hub of a shared scene. It keeps the authoritative world state, admits
// clients into user slots 1 to 31 on their first datagram, applies the updates they send, and
// every cycle (about 20 ms) sends each client the world state as a delta against the state that
// client acknowledged and relays every user's voice to every client, as far as what the client
// acknowledges lets it (below), and pushes the shared supplemental image over the per-slot TCP
// connections. It answers discovery requests and, when asked to, reports its user count to the
// room broker. Formats: multiplayer/wireformat.h.
//
// Core owns one server; a new server is not running. Run starts the server thread (with an empty
// client table and versions from 0: the users of an earlier run join again), Stop joins it;
// a server whose UDP or TCP ports cannot be bound logs which and stays stopped, and so does one
// whose port settings name no port or whose "serverTCPBase" puts the last slot's TCP port above
// 65535.
// Step (one cycle) and HandleDatagram / HandleStreamChunk (the incoming side) are public so that
// tests can drive a server without its thread; SetClock replaces the monotonic clock.
//
// Rooms are open to anyone who reaches the port: the access code is announced in discovery
// replies and checked by the joining client only, because the datagrams peers speak carry no
// join record.
//
// What strangers can hold is bounded. A peer gets a user slot only once it has completed the join:
// one of its datagrams acknowledges an answer that was sent to its address, whose sequence it
// cannot guess. Nothing is kept of a peer until then: every datagram of a peer that has not joined
// (within the cycle's allowance of answers, sent behind the joined users' traffic) is answered with a keep-alive whose sequence is derived from a keyed hash of the
// peer's address and port, a coarse time and the range of sequences above what the peer
// acknowledges (JoinAnswer, with a random key per server), and a datagram that acknowledges such
// a sequence of the current or the previous kJoinAnswerSeconds completes the join. So no number
// of peers that never read their answers can keep a newcomer out, and a client joins with the
// datagrams it sends anyway (it acknowledges the answer it received last). The sequences sent to
// a joined peer (its stream) lie above every answer, from a place drawn at random for each join
// (kStreamFirst, kStreamStartRange), so that no datagram of an earlier stream of the same peer
// lands among them; a stream that reaches kStreamEnd goes on as a new stream of the same join
// (RestartStreamAtItsEnd), so the sequences never reach the end of their range. (A peer the server
// has let go acknowledges its old stream: it is answered in block 1, and our client, which takes
// only what acknowledges its join and lies near its stream, takes such answers when no state comes
// and joins again.) Updates of a peer that has not joined are not applied.
// Answers to strangers are bounded by a share of what the joined users are sent
// (StrangerAnswerAllowance), since the narrow link may lie beyond the host. Each joined user's
// datagrams wait apart in the UDP manager and take turns (UDPPacketManager::SetFairQueueing); a
// user for whom more than kMaxBacklogBytesPerUser still waits is sent nothing new in a cycle.
// What a joined user is sent follows what it acknowledges, wherever its narrow link lies (a
// router beyond the host may buffer a megabyte): the bytes on the way to it stay within its
// SendWindow. A new state goes while they are below the window and fewer than
// kMaxStatesInFlight of its states are on the way, a voice not yet sent to it while it fits the
// window, a voice sent before (repeated in case it was lost) while it fits half of it; so a slow
// user is sent fresh states at the rate its link carries, and a fast one every cycle's. Its state
// is a delta on the newest state it acknowledged, kept for it (ClientRecord::base) however long
// its acknowledgements take, while fewer than kKeptStates states were sent to it after that one,
// else whole. A datagram the network delivered twice is applied once.
// A joined peer keeps its slot while it speaks (kLostSeconds).
// Update groups are kept only for joined peers and known states, within
// kMaxFragmentGroupsPerPeer and kMaxFragmentBytesPerPeer, for kFragmentLifetime. The TCP port of
// a slot serves one connection, from the address of that slot's joined user only, and only once
// its greeting has named a sequence of the datagrams sent to that user (SideChannelGreeting),
// which binds the connection to the user's join: until then it holds at most the greeting's
// bytes, it is sent nothing, it cannot displace the user's connection, and it is dropped after
// kGreetingSeconds. A connection that is silent for the setting "serverTCPIdleSeconds" is
// dropped, and each connection's messages are read apart and bounded by what their kind can hold
// (TCPMessageReader). Warnings that peers can cause at will are given once per
// kWarningIntervalSeconds with a count of the others.
//
// Threads: the server thread runs Step; during a cycle one task per client runs on the shared
// task pool and computes that client's delta (from states that are never changed once made), the
// packet buffer, the clients' sequence counters, windows and sent states being changed only under
// the cycle's send mutex. m_mutex guards the client table, the slot bits, the unfinished update
// groups, the name and the access code for the host's readers (GetClientInfo, GetClients,
// GetSlotBits, GetFragmentBytes, GetServerName...): the server thread holds it while it adds,
// changes or removes a client or a group, and the tasks while they change their client's record;
// the server thread reads them without it. Lock order: m_mutex, then a cycle's send mutex.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "multiplayer/sendwindow.h"
#include "multiplayer/wireformat.h"
#include "network/packet.h"
#include "network/tcppacketmanager.h"
#include "network/socket.h"
#include "statesync/worldstate.h"

class UDPPacketManager;
class TCPPacketManager;

class MultiplayerServer
{
public:
    static constexpr int kSlots = 32;
    // The State groups a user may have on the way (sent, neither acknowledged nor superseded by
    // a newer one acknowledged) besides the bytes its window allows: with the base it
    // acknowledged, the states the server keeps for it. A delta goes only on a base after which
    // fewer than kKeptStates states were sent to the user (the client keeps as many), else the
    // state goes whole.
    static constexpr size_t kMaxStatesInFlight = 96;
    static_assert(kMaxStatesInFlight < kKeptStates);
    static constexpr int kCyclePeriodMs = 20;
    // Seconds of silence after which a user is shown inactive / removed (more than this).
    static constexpr int64_t kInactiveSeconds = 2;
    static constexpr int64_t kLostSeconds = 5;
    // Seconds between two status reports.
    static constexpr double kStatusPeriod = 10.0;
    // Seconds after which an unfinished update group is forgotten.
    static constexpr int64_t kFragmentLifetime = 10;
    // Unfinished update groups one joined peer may have at once, and the bytes they may hold
    // (a group of the largest record a client sends, with the bookkeeping of its datagrams).
    static constexpr size_t kMaxFragmentGroupsPerPeer = 16;
    static constexpr uint64_t kMaxFragmentBytesPerPeer =
        kMaxGroupSize * (kMaxDatagramSize + UpdateFragments::kBytesPerDatagramKept);
    // The answer to a peer that has not joined: its low kJoinCheckBits bits are the keyed hash,
    // the bits above them a block number above the block of what the peer acknowledges (1 to
    // kMaxJoinBlock, so that a joined client's sequences have some 2^30 numbers to run). A peer
    // that does not read its answers guesses one in 2^kJoinCheckBits.
    static constexpr int kJoinCheckBits = 24;
    static constexpr int32_t kMaxJoinBlock = (int32_t(1) << (30 - kJoinCheckBits)) - 1;
    // The sequences sent to a joined peer (its stream) lie above every answer, from 2^30 on. Each
    // join's stream starts at a place drawn afresh in the first kStreamStartRange numbers of that
    // (at random, so that no datagram of an earlier stream of the same peer lands in the new
    // one's sequences), and it runs until kStreamEnd: there the server goes on with a new stream
    // of the same join, drawn again, before the sequences could reach 2^31 - 1 (peers compare
    // sequences as numbers, so the range never wraps). The client takes the new stream by its
    // acknowledgement (MultiplayerClient); nothing else of the join changes.
    static constexpr int32_t kStreamBlock = kMaxJoinBlock + 1;
    static constexpr int32_t kStreamFirst = kStreamBlock << kJoinCheckBits;
    static constexpr int32_t kStreamStartRange = int32_t(1) << 29;
    static constexpr int32_t kStreamEnd = int32_t((uint32_t(1) << 31) - (uint32_t(1) << 24));
    // An answer completes a join when it is acknowledged in the period of this many seconds in
    // which it was sent or in the next.
    static constexpr int64_t kJoinAnswerSeconds = 8;
    // Seconds between two warnings of one kind that peers can cause at will (the others are counted).
    static constexpr int64_t kWarningIntervalSeconds = 10;
    // A side-channel greeting must name one of the newest sequences sent to the slot's user (this
    // many, all sent since its join); a connection that has not greeted within
    // kGreetingSeconds is dropped; after a refused greeting a slot checks no other for a second.
    static constexpr int32_t kGreetingWindow = 1024;
    static constexpr int64_t kGreetingSeconds = 2;
    // Datagrams of peers that have not joined within one cycle from which on they count as a
    // flood (warned of). Answers that peers can ask for without a slot of their own (keep-alives
    // to peers that have not joined, discovery replies to anyone) never delay the joined users'
    // traffic: they are made within so many bytes a cycle, and they go out only while nothing of
    // the joined users waits to be sent, at most kMaxWaitingAnswerBytes of them waiting
    // (UDPPacketManager::SendWhenIdle); the rest are dropped unanswered. So a flood holds no
    // state back, however slow the uplink. A dropped answer only slows a join: a client sends
    // again every frame, and the datagram that completes a join needs no answer.
    //
    // The narrow link may lie beyond the host (a home uplink), where the host's queue stays
    // empty: so the answers of a cycle are also bounded by a share of what the cycle before sent
    // the joined users (1 / kStrangerAnswerShare of it), and never fewer than
    // kMinStrangerAnswerBytesPerCycle, so that a newcomer is still answered; with nobody joined
    // there is nobody to hold back, and the cycle answers up to kMaxStrangerAnswerBytesPerCycle.
    // While the answers of the cycles run out (more strangers ask than are answered), a peer that
    // was answered in the current period of kJoinAnswerSeconds is not answered again in it (its
    // answer still joins it), so that a flood of peers that keep asking leaves the answers to
    // those not yet answered, a newcomer among them.
    static constexpr uint64_t kFloodDatagramsPerCycle = 256;
    static constexpr uint64_t kMaxStrangerAnswerBytesPerCycle = 256 * kEnvelopeSize;
    static constexpr uint64_t kMinStrangerAnswerBytesPerCycle = 8 * kEnvelopeSize;
    static constexpr uint64_t kStrangerAnswerShare = 16;
    // The bits of the filter of peers answered in the period (a peer's bit from a keyed hash).
    static constexpr size_t kAnsweredFilterBits = size_t(1) << 17;
    // The bytes that may wait to be sent to one joined user (UDPPacketManager::SetFairQueueing):
    // a few cycles of its states and the voices of a full room.
    static constexpr size_t kMaxQueuedBytesPerUser = 512 * 1024;
    // A cycle sends a user nothing while more than this still waits in the host's queue to go to
    // it from the cycles before (the host's own uplink is slower than what it is sent): its next
    // state, a delta against what it acknowledged, supersedes the one not sent. (A narrow link
    // beyond the host is met by the user's SendWindow.)
    static constexpr size_t kMaxBacklogBytesPerUser = 16 * 1024;
    static constexpr size_t kMaxWaitingAnswerBytes = 2 * kMaxStrangerAnswerBytesPerCycle;
    // The keep-alive answers of a cycle's bytes (a discovery reply counts its own size, up to
    // kMaxDatagramSize).
    static constexpr uint64_t kMaxStrangerAnswersPerCycle = kMaxStrangerAnswerBytesPerCycle / kEnvelopeSize;
    // The keep-alives of one joined user answered in a cycle (a client sends one datagram a
    // frame, and every cycle brings it a state anyway; more are not answered, so that keep-alives
    // sent in the user's name cannot fill the send queue ahead of the users' states).
    static constexpr uint32_t kMaxKeepAliveRepliesPerCycle = 2;

    // The bytes of one cycle's state as it was sent: its block and its serialised item file (the
    // base of later deltas).
    struct StateCopy
    {
        int32_t version = 0;
        std::vector<char> block;
        std::vector<char> items;
    };
    // A State group awaiting acknowledgement: every sequence of the group is recorded, so that a
    // group acknowledged through any of its datagrams (the one that completed it at the client)
    // counts; ordinal counts the user's groups (1 for the first).
    struct SentState
    {
        int32_t version = 0;
        std::vector<int32_t> sequences;
        uint64_t ordinal = 0;
        std::shared_ptr<const StateCopy> state;
    };
    struct ClientRecord
    {
        std::string name;
        int64_t lastSeen = 0;
        int32_t nextSequence = 0;
        int32_t newestRemoteSequence = 0;
        std::deque<int32_t> receivedSequences;
        int32_t acknowledgedVersion = 0;
        int32_t loss = 0;
        uint8_t slot = 0;
        // The first sequence of the user's stream (drawn at its join, and again when a stream
        // reaches kStreamEnd), and the range of the stream before it (none: both 0).
        int32_t firstSequence = 0;
        int32_t previousFirstSequence = 0;
        int32_t previousNextSequence = 0;
        // The user's keep-alives answered in the cycle replyCycle.
        uint64_t replyCycle = 0;
        uint32_t replies = 0;
        // The user's State groups awaiting acknowledgement, oldest first (at most
        // kMaxStatesInFlight; those sent before the one acknowledged go, and so do all when the
        // window takes them as lost).
        std::deque<SentState> sentStates;
        // What is on the way to the user.
        SendWindow window;
        // The state of acknowledgedVersion (none while 0), the ordinal of its group, and the
        // groups sent to the user so far.
        std::shared_ptr<const StateCopy> base;
        uint64_t baseOrdinal = 0;
        uint64_t statesSent = 0;
        // By slot, the time stamp (its bits) of the voice last sent to the user.
        std::array<uint64_t, kSlots> voicesSent{};
        // The sequences of the user's last lone update datagrams (a copy of one is not applied).
        std::deque<int32_t> recentUpdates;
    };
    struct ClientInfo
    {
        uint32_t ip = 0;
        int port = 0;
        int loss = 0;
        std::string name;
    };

    MultiplayerServer();
    ~MultiplayerServer();
    MultiplayerServer(const MultiplayerServer&) = delete;
    MultiplayerServer& operator=(const MultiplayerServer&) = delete;

    // Starts the server under the name (nothing when it runs): the UDP manager on the setting
    // "serverUDP" (0 for 80), 32 TCP listeners from "serverTCPBase" (0 for 27028), the world
    // state at its defaults, version 0, no clients, the server thread. Refused (logged with the reason,
    // stopped) when a port cannot be bound, when a setting names no port (below 0, above 65535)
    // or when the base is above 65535 - 31.
    void Run(const std::string& name);
    // The same under the display name (the setting "avatarName", else "Voxaria").
    void Run();
    // Stops and joins the thread, releases the transports; clients and state stay until Run.
    void Stop();
    bool IsRunning() const { return !m_stop; }

    // A copy of the client records as they are now (any thread may ask).
    std::vector<ClientInfo> GetClientInfo();
    std::string GetServerName();
    std::string GetAccessCode();
    void SetAccessCode(const std::string& code);
    void SetUpdateSecretary(bool enabled) { m_updateSecretary = enabled; }
    // On Linux there is no other program to end: nothing happens.
    static void EndSteamToursProcess() {}

    // ---- Seams for tests ---------------------------------------------------------------------
    // The address the transports bind (default: any).
    void SetBindAddress(Network::BindAddress address) { m_bindAddress = address; }
    // Whole seconds of a monotonic clock (default: steady_clock).
    void SetClock(std::function<int64_t()> clock) { m_clock = std::move(clock); }
    // Where datagrams go instead of the UDP manager (tests without sockets). whenIdle, when
    // given, takes the answers that wait for the joined users' traffic (UDPPacketManager::
    // SendWhenIdle, with the bound of bytes they may hold; false when it drops one); without it
    // they go to sink as well.
    // queued, when given, says how many bytes still wait to go to a client key
    // (UDPPacketManager::GetQueuedBytes).
    using IdleSink = std::function<bool(const Network::Packet&, size_t maxWaitingBytes)>;
    using QueuedBytes = std::function<size_t(uint64_t clientKey)>;
    void SetDatagramSink(std::function<void(const Network::Packet&)> sink, IdleSink whenIdle = {},
                         QueuedBytes queued = {})
    {
        m_datagramSink = std::move(sink);
        m_idleSink = std::move(whenIdle);
        m_queuedBytes = std::move(queued);
    }
    // What Run sets on its UDP manager before starting it (the bound of a datagram's size, and
    // fair queueing within kMaxQueuedBytesPerUser); tests that route the sink through a manager
    // of their own set it up alike.
    static void SetUpUDPManager(UDPPacketManager& manager);
    // The key of the answers to peers that have not joined (default: random, made with the
    // server; recorded sessions replay with a fixed one).
    void SetJoinKey(const std::array<uint8_t, 16>& key) { m_joinKey = key; }
    // Where the streams start (default: at random in kStreamFirst + [0, kStreamStartRange)); a
    // value outside [kStreamFirst, kStreamEnd) is taken as kStreamFirst.
    void SetStreamStart(std::function<int32_t()> start) { m_streamStart = std::move(start); }
    // The ports in use once running (0 while stopped): the UDP port, and the TCP port of a slot.
    uint16_t GetUDPPort() const;
    uint16_t GetTCPPort(int slot) const;
    // Initialises the world state and the version as Run does (which starts at 0), without
    // transports or thread; the client table starts empty. firstVersion stands in for a server
    // that has been running for a while (tests).
    void PrepareWithoutTransports(int32_t firstVersion = 0);
    // One cycle of the server thread.
    void Step(double elapsed);
    void HandleDatagram(const Network::Packet& packet);
    // One TCP chunk of a slot's port; the packet's address and port name its connection.
    void HandleStreamChunk(const Network::Packet& packet, int slot);
    // The server thread's own world state: only while the server thread does not run (a server
    // driven by Step).
    StateSync::WorldState& GetWorldState() { return m_worldState; }
    // Whether the connection the packet names (address and port) on the slot has been admitted
    // (also only while the server thread does not run).
    bool IsStreamAdmitted(int slot, const Network::Packet& from) const
    {
        return m_admittedStreams.count({slot, from.GetAddress(), from.GetPort()}) > 0;
    }
    // The bytes of answers to strangers the current cycle may make (only while the server thread
    // does not run).
    uint64_t GetStrangerAnswerAllowance() const { return StrangerAnswerAllowance(); }
    // These getters any thread may call while the server runs.
    int32_t GetVersion() const { return m_version; }
    uint32_t GetSlotBits() const;
    std::map<uint64_t, ClientRecord> GetClients();
    // The bytes of unfinished update groups of a client, and their count.
    uint64_t GetFragmentBytes(uint64_t clientKey) const;
    size_t GetFragmentGroupCount(uint64_t clientKey) const;
    // The bytes the TCP message readers and the greetings in progress hold.
    uint64_t GetStreamBytes() const { return m_streamBytes.load(); }
    // The side-channel connections whose greeting was taken (at most one per slot).
    size_t GetAdmittedStreamCount() const { return m_admittedCount.load(); }
    static uint64_t MakeClientKey(uint32_t address, uint16_t port) { return uint64_t(address) | (uint64_t(port) << 32); }

private:
    struct Cycle;
    enum class Warning
    {
        SlotsFull,
        UnknownState,
        StrangerStream,
        Flood,
        RefusedGreeting,
    };
    struct WarningState
    {
        int64_t last = 0;
        bool warned = false;
        uint64_t suppressed = 0;
    };
    // (slot, remote address, remote port) of one TCP connection.
    using StreamKey = std::tuple<int, uint32_t, uint16_t>;

    // The sequence that answers the peer of the key in the period (Now() / kJoinAnswerSeconds)
    // with a block number (1 to kMaxJoinBlock).
    int32_t JoinAnswer(uint64_t key, int64_t period, int32_t block) const;
    // The first sequence of a new stream.
    int32_t NewStreamStart() const;
    // Before the next datagram of the user's stream: a stream that has reached kStreamEnd goes on
    // as a new stream (the old one's range kept for the side channel's greeting).
    void RestartStreamAtItsEnd(ClientRecord& record) const;
    // Whether ack is the answer sent to the peer in this period or the previous one.
    bool AcknowledgesJoinAnswer(uint64_t key, int32_t ack) const;
    // Answers a peer that has not joined with a keep-alive carrying its join answer, above the
    // sequence the peer acknowledges; nothing of the peer is kept.
    void AnswerWaitingPeer(const Network::Packet& packet, const UDPPacketHeader& header, uint64_t key);
    // Counts a datagram that asks for an answer without a slot of its own (warning of a flood of
    // peers that have not joined once per cycle); whether the cycle's answers leave room for an
    // answer of that many bytes (which it then takes).
    bool MayAnswerStranger(size_t bytes, bool joined, uint64_t key);
    // The bytes of answers to strangers this cycle may make.
    uint64_t StrangerAnswerAllowance() const;
    // Sends such an answer, behind the joined users' traffic (dropped when too many wait).
    void SendAnswer(const Network::Packet& packet);
    // Whether a warning of that kind may be given now; the warnings held back since the last one
    // in suppressed.
    bool MayWarn(Warning warning, uint64_t& suppressed);
    void MakeRoomForGroup(uint64_t key);
    void KeepPeerFragmentsWithinBytes(uint64_t key, std::pair<uint64_t, int32_t> newest);
    // The address of the user in the slot (found false when the slot is free).
    uint32_t SlotUserAddress(int slot, bool& found) const;
    // The record of the user in the slot; null when the slot is free.
    const ClientRecord* SlotUser(int slot) const;
    // Takes the greeting from the start of a connection's chunk: the bytes it used in consumed;
    // false when the connection is to be dropped (not a greeting, or one that names no sequence
    // sent to the slot's user lately). Admits the connection once its greeting is whole.
    bool TakeGreeting(int slot, const Network::Packet& packet, size_t& consumed);
    // Forgets everything held for the streams of the slot that are not in connected (all when
    // null).
    void ForgetStreams(int slot, const std::set<TCPSocket::Peer>* connected);
    // Sets the counts other threads read from the stream tables.
    void RecountStreams();
    // Forgets the stream of the chunk's connection and drops that connection.
    void DropStream(int slot, const Network::Packet& packet);
    // A keep-alive to the sender of the packet, with the slot bits (as an answer, SendAnswer).
    void SendKeepAlive(const Network::Packet& to, int32_t sequence, int32_t ack, uint32_t ackBitfield, bool answer);
    // The (rate-limited) warning of a side-channel connection that is not its slot's user's.
    void WarnOfStranger(int slot, uint32_t address, uint16_t port);

    void ThreadMain();
    int64_t Now() const;
    void SendDatagram(const Network::Packet& packet);
    // The bytes that still wait to go to the client of the key.
    size_t QueuedFor(uint64_t key) const;
    uint32_t AckBitfield(const ClientRecord& record) const;
    bool OnlyUserStates(int slot) const;
    void ApplyRecords(const char* data, size_t size, bool onlyUserStates);
    void SendStateToClient(uint64_t key, ClientRecord& record, Cycle& cycle);
    // Writes a body as a group of datagrams to a client (under the cycle's send mutex).
    std::vector<int32_t> WriteGroup(uint64_t key, ClientRecord& record, PacketType type, const std::vector<char>& body,
                                    bool ownSequences, bool keepLengthFields, size_t firstLengthField);
    void ResetSharedState();
    void SendStatus();

    std::unique_ptr<UDPPacketManager> m_udpManager;
    std::vector<std::unique_ptr<TCPPacketManager>> m_tcpManagers;
    double m_statusTimer = 0.0;
    std::string m_serverName;
    std::string m_accessCode;
    std::map<uint64_t, ClientRecord> m_clients;
    uint32_t m_slotBits = 0;
    StateSync::WorldState m_worldState;
    std::atomic<int32_t> m_version{0}; // read by the host (GetVersion)
    std::vector<char> m_packetBuffer;
    std::atomic<bool> m_stop{true};
    std::unique_ptr<std::thread> m_thread;
    std::map<std::pair<uint64_t, int32_t>, UpdateFragments> m_fragments;
    std::map<StreamKey, TCPMessageReader> m_streamMessages;
    // Side-channel connections: greetings in progress, connections admitted, when each connection
    // not yet admitted was first seen, and when a slot last refused a greeting.
    std::map<StreamKey, std::vector<char>> m_greetings;
    std::set<StreamKey> m_admittedStreams;
    std::map<StreamKey, int64_t> m_unadmittedSince;
    std::map<int, int64_t> m_refusedGreeting;
    // For other threads: m_admittedStreams.size() and the bytes the streams hold (RecountStreams).
    std::atomic<size_t> m_admittedCount{0};
    std::atomic<uint64_t> m_streamBytes{0};
    std::map<int, WarningState> m_warnings;
    uint64_t m_cycle = 0;
    // Datagrams of peers that have not joined in the cycle m_strangerCycle, and the bytes of the
    // answers made in it (within kMaxStrangerAnswerBytesPerCycle).
    uint64_t m_strangerDatagrams = 0;
    uint64_t m_strangerAnswerBytes = 0;
    uint64_t m_strangerCycle = 0;
    // The bytes the last cycle sent the joined users, and whether its answers ran out.
    uint64_t m_joinedBytesLastCycle = 0;
    bool m_answersRanOut = false;
    bool m_answersRunningOut = false;
    // The peers answered in the period m_answeredPeriod (kAnsweredFilterBits bits).
    std::vector<uint64_t> m_answered;
    int64_t m_answeredPeriod = 0;
    mutable std::mutex m_mutex;
    std::string m_lastImageName;
    std::atomic<bool> m_updateSecretary{false};
    Network::BindAddress m_bindAddress = Network::kAnyAddress;
    std::function<int64_t()> m_clock;
    std::function<void(const Network::Packet&)> m_datagramSink;
    IdleSink m_idleSink;
    QueuedBytes m_queuedBytes;
    std::array<uint8_t, 16> m_joinKey{};
    std::function<int32_t()> m_streamStart;
};
