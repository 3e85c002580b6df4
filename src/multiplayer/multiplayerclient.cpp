/*
 * Keeps a client's copy of a shared scene in step with a server, or records the session to a file.
 * Setters turn scene changes into records through Set, GetAction and WriteRecord, which gather in
 * one update datagram. Update, run once per frame, takes in datagrams and stream chunks, then
 * sends or records what was gathered. Incoming states, full or as deltas against an earlier
 * version, are rebuilt in ApplyStateBody and published into m_worldState, where LocalEcho lays
 * unacknowledged local records over them. TakesSequence and ForgetLastSequence decide which
 * sequence numbers are acknowledged.
 */
#include "multiplayer/multiplayerclient.h"

#include <algorithm>
#include <array>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "configsettings/configmanager.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterserialisation.h"
#include "logging.h"
#include "misc/xorscramble.h"
#include "multiplayer/bdelta.h"
#include "network/tcppacketmanager.h"
#include "network/udppacketmanager.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbserialisation.h"
#include "sbframework/sbsourcename.h"
#include "tablet/tablet.h"

namespace
{
namespace Block = StateSync::StateBlock;
namespace Item = StateSync::Item;
using Types = IStateProcessor::Types;

// Byte offsets inside a datagram.
constexpr size_t kGroupSizeOffset = kEnvelopeSize - 2;
// A state datagram carries the user slot and the version ahead of its piece of the body. This is
// therefore the least size ProcessStatePacket accepts, and the place where the body starts in a
// state that fits one datagram.
constexpr size_t kStateBodyStart = kEnvelopeSize + kStateRepeatSize; // 42
// The most datagrams taken from the transport in one frame, so that a flood cannot hold the
// frame forever.
constexpr int kMaxDatagramsPerFrame = 4096;
// The same bound for the stream. Chunks left over wait for the next frame, and a message may be
// cut between two frames because m_tcpMessage keeps its unfinished part.
constexpr int kMaxChunksPerFrame = 4096;

// The default audio key (the setting "audioEncryptionKey" holds the one in use).
constexpr const char* kDefaultAudioKey = "vxAudio-7Kq2Lm9Pz4Rt1Wy6Bn3Hc8Dd";

// The first records of packets that the local echo does not re-apply: the local user's own
// presence and frame-by-frame values, which the scene shows from its own devices.
constexpr int32_t kNoEcho[] = {204, 205, 244, 245, 246, 247, 248, 249, 250, 400,
                               502, 503, 505, 506, 508, 509, 524, 526, 527};

// The default transport: the UDP packet manager on the client's port and a TCP packet manager
// binding its end within the client range.
class PacketManagerTransport final : public MultiplayerTransport
{
public:
    // Both managers are started during construction, so Init can ask GetBindError for the outcome
    // as soon as the object exists.
    explicit PacketManagerTransport(uint16_t localPort)
        : m_udp(localPort), m_tcp(kClientTCPPortLow, kClientTCPPortHigh)
    {
        m_udp.Start();
        m_tcp.Prepare();
    }

    Network::Packet ReceiveDatagram() override { return m_udp.Receive(); }
    Network::Packet ReceiveStream() override { return m_tcp.Receive(); }
    void SendDatagram(const Network::Packet& packet) override { m_udp.Send(packet); }
    void SendStream(const Network::Packet& packet) override { m_tcp.Send(packet); }
    bool ConnectStream(uint32_t address, uint16_t port) override
    {
        // A new user slot means a new listener on the server: the old connection goes first.
        m_tcp.Close();
        return m_tcp.Connect(address, port);
    }
    void SetKeepAliveSuppressed(bool suppressed) override { m_tcp.SetKeepAliveSuppressed(suppressed); }
    void SetStreamGreeting(std::function<Network::Packet()> greeting) override
    {
        m_tcp.SetGreeting(std::move(greeting));
    }
    void Close() override
    {
        m_udp.Close();
        m_tcp.Close();
    }
    // The system's error code when the local UDP port asked for could not be bound; 0 when it
    // was (or none was asked for).
    int GetBindError(uint16_t localPort) const
    {
        // Port 0 leaves the choice to the system, so an unbound socket counts as an error only
        // when a definite port was asked for.
        return localPort != 0 && !m_udp.GetSocket().IsBound() ? m_udp.GetSocket().GetBindError() : 0;
    }

private:
    UDPPacketManager m_udp;
    TCPPacketManager m_tcp;
};

// Takes the address in host byte order, as DiscoverLocalServers makes it with ntohl, and prints
// the highest byte first. The longest text is 15 characters and a zero, well inside the buffer.
std::string DottedAddress(uint32_t address)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", int((address >> 24) & 0xFF), int((address >> 16) & 0xFF),
                  int((address >> 8) & 0xFF), int(address & 0xFF));
    return text;
}

// The port a port setting names (0 for defaultPort); false, with the reason logged after what
// is not done, when the setting names no port (it is never taken for the default).
bool SettingPort(const char* name, uint16_t defaultPort, const char* notDone, uint16_t& port)
{
    std::string reason;
    if (PortFromSetting(name, ConfigManager::GetIntVariable(name), defaultPort, port, reason))
        return true;
    Print(PRINT_ERROR, "C: %s: %s", notDone, reason.c_str());
    return false;
}

// A read handle over bytes that the caller keeps alive.
SB::FileHandle ReadHandle(const char* data, size_t size)
{
    // The const_cast only satisfies the parameter type of the memory file. Handles made here are
    // for reading: a write would go into bytes that the caller passed as const.
    return SB::FileHandle(new SB::MemoryFileNoCopy(const_cast<char*>(data), size), "");
}

// Copies the whole file whatever its read position. A file that gives no pointer, such as one
// nothing was written to, yields an empty vector.
std::vector<char> Contents(const SB::FileHandle& file)
{
    const char* data = file.GetPointerConst();
    if (!data)
        return {};
    return std::vector<char>(data, data + file.GetSize());
}

// The sequence is the first field after the protocol id. ProcessUDPPacket uses this to match sent
// packets against the server's acknowledgements; a packet shorter than an envelope reads as
// sequence 0.
int32_t SequenceOf(const Network::Packet& packet)
{
    int32_t sequence = 0;
    if (packet.GetSize() >= kEnvelopeSize)
        std::memcpy(&sequence, packet.GetData() + kProtocolIdSize, sizeof sequence);
    return sequence;
}
} // namespace

// ---- Construction and session --------------------------------------------------------------------

MultiplayerClient::MultiplayerClient(StateSync::WorldState* worldState) : m_worldState(worldState)
{
    m_packetBuffer.assign(kMaxDatagramSize, 0);
}

MultiplayerClient::~MultiplayerClient() = default;

// Counts whole seconds on a steady clock, so a change of the system time cannot expire a
// connection or a fragment group. A function in m_clock takes its place when one is set. Because
// of the whole seconds, a test for more than n seconds first holds when the difference reads n +
// 1.
int64_t MultiplayerClient::Now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string MultiplayerClient::GetAudioKey()
{
    const std::string key = ConfigManager::GetStringVariable("audioEncryptionKey");
    return key.empty() ? std::string(kDefaultAudioKey) : key;
}

// When the port setting is refused or the port cannot be bound, it returns with m_transport still
// null and m_state unchanged. It can then be called again once the setting is corrected.
void MultiplayerClient::Init()
{
    // An existing transport is kept along with the session on it. Disconnect closes the transport
    // without releasing it, so a fresh start after Disconnect needs Deinit first; otherwise Init
    // returns here and the state stays inactive.
    if (m_transport)
        return;
    if (m_transportFactory)
        m_transport = m_transportFactory();
    else
    {
        // 0: a port of the system's choice.
        uint16_t localPort = 0;
        if (!SettingPort("localUDP", 0, "the client does not start", localPort))
            return;
        auto transport = std::make_unique<PacketManagerTransport>(localPort);
        // A port that another program holds is refused: a client on a port nobody asked for is
        // not where a firewall rule or a forwarded port expects it.
        if (const int error = transport->GetBindError(localPort))
        {
            Print(PRINT_ERROR, "C: the client does not start: localUDP port %d cannot be used (error %d: %s)",
                  int(localPort), error, std::strerror(error));
            return;
        }
        m_transport = std::move(transport);
    }
    m_packetBuffer.assign(kMaxDatagramSize, 0);
    m_outgoing.clear();
    m_awaitingAck.clear();
    m_streamProof.store(0);
    // No join yet, nothing of an earlier one kept.
    BeginJoin();
    m_state = STATE_READY;
    m_userId = -1;
    m_time = 0.0;
    // Until Connect reads the setting (and refuses one that names no port).
    m_serverPort = kServerUDPPort;
    if (m_worldState)
        m_worldState->Init();
}

// Releases the transport and nothing else: m_state is not touched. Update therefore calls
// Disconnect first when it gives up a connection, and Init can build a new transport afterwards.
void MultiplayerClient::Deinit()
{
    m_transport.reset();
}

// Joins in the client's own state only: nothing is sent here. The next Update writes the user's
// details into an update packet and sends it, and the server's first state completes the join. A
// server with an empty access code accepts whatever code is given.
void MultiplayerClient::Connect(const ServerInfo& server, const std::string& accessCode)
{
    m_areMenusDirty = {true, true};
    m_isMuted = true;
    if (!server.accessCode.empty() && server.accessCode != accessCode)
    {
        Print(PRINT_INFO, "%lu\n", static_cast<unsigned long>(m_serverInfo.address));
        return;
    }
    uint16_t serverPort = 0;
    if (!SettingPort("serverUDP", kServerUDPPort, "not connected", serverPort))
        return;
    // Reached only once the access code and the port setting have passed, so a refused call leaves
    // the server, the port and the connection state of before in place.
    m_serverInfo = server;
    m_serverPort = serverPort;
    m_state = STATE_CONNECTED;
    // Counts as a first sign of life. Without it the first Update would measure the silence from
    // an older session and could drop the new connection at once.
    m_lastReceiveTime = Now();
    // Must come before BeginJoin, which takes this number as the first sequence of the join. In
    // the other order, acknowledgements of the new join's low numbers could be taken for those of
    // an earlier one.
    m_localSequence = 0;
    BeginJoin();
    m_streamProof.store(0);
    Print(PRINT_INFO, "%lu\n", static_cast<unsigned long>(m_serverInfo.address));
}

// Ends the session but keeps the transport object, closed, and the queues. Init clears the queues
// when it builds the next transport, and until then Update returns early because the state is
// inactive.
void MultiplayerClient::Disconnect()
{
    m_serverInfo = ServerInfo();
    m_state = STATE_INACTIVE;
    m_userId = -1;
    if (m_transport)
        m_transport->Close();
    m_areMenusDirty = {true, true};
    m_isMuted = false;
}

// Asks for servers and returns at once. The replies arrive through ProcessUDPPacket in later
// frames and fill m_discoveredServers, which is emptied first so that the list holds only servers
// that answered since this call.
void MultiplayerClient::DiscoverLocalServers()
{
    m_discoveredServers.clear();
    if (!m_transport)
    {
        Print(PRINT_WARNING, "MultiplayerClient: discovery before Init; nothing sent");
        return;
    }
    const std::string text = ConfigManager::GetStringVariable("discoveryAddress");
    in_addr parsed{};
    // All bits set is the limited broadcast address. It stays in use when the setting is empty or
    // is not a dotted IPv4 address, so a mistyped setting widens the search instead of stopping
    // it.
    uint32_t address = 0xFFFFFFFFu;
    if (!text.empty() && inet_pton(AF_INET, text.c_str(), &parsed) == 1)
        address = ntohl(parsed.s_addr);
    uint16_t serverPort = 0;
    if (!SettingPort("serverUDP", kServerUDPPort, "no discovery request is sent", serverPort))
        return;
    // Built in a buffer of its own: the update packet being filled stays as it is.
    std::vector<char> buffer(kEnvelopeSize);
    // The request is an envelope without a body. It still takes a sequence number from the counter
    // that the update packets use.
    ConstructPacketBody(buffer, NewUDPPacketHeader(PacketType::Discover));
    Network::Packet packet(buffer.data(), buffer.size());
    packet.SetAddress(serverPort, address);
    packet.SetBroadcast(true);
    m_transport->SendDatagram(packet);
}

std::vector<ServerInfo> MultiplayerClient::GetLocalServerList() const
{
    std::vector<ServerInfo> list;
    for (const auto& entry : m_discoveredServers)
        list.push_back(entry.second);
    return list;
}

// Needs neither a server nor a transport: from now on Update writes the gathered records to the
// file instead of sending them. The local user is recorded as slot 0, and the set of project names
// starts empty for this recording.
void MultiplayerClient::Record(SB::FileHandle file)
{
    m_state = STATE_RECORDING;
    m_recordFile = file;
    m_userId = 0;
    m_recordedProjects.clear();
}

// ---- The frame step ----------------------------------------------------------------------------

void MultiplayerClient::Update(float frameTime)
{
    // The sum of frame times, advanced even while the client is inactive. It stamps the entries of
    // a recording, and a double keeps small frame times from being lost as the sum grows.
    m_time += double(frameTime);
    if (m_state == STATE_INACTIVE)
        return;

    // The user's details are written again in each connected frame. Update packets carry no
    // retries, so a lost datagram is made good by the next frame's copy, and a changed setting
    // reaches the others without further steps.
    if (m_state == STATE_CONNECTED)
    {
        UpdateUserName(ConfigManager::GetStringVariable("avatarName"));
        UpdateUserAffiliation(ConfigManager::GetStringVariable("avatarAffiliation"));
        UpdateUserColor(ConfigManager::GetIntVariable("avatarColorARGB"));
        UpdateIsMuted();
        UpdateUserAvatarInfo(ConfigManager::GetStringVariable("avatarGlbURL"),
                             uint8_t(ConfigManager::GetIntVariable("avatarGlbVersion")), false);
    }

    // Set until the first state of this frame is published (a state may span many datagrams).
    m_firstPacketOfFrame = true;
    if (m_transport)
    {
        // Receiving comes before sending, so that acknowledgements which arrived by now have
        // already removed packets from m_awaitingAck, and a sign of life is counted before the
        // timeout is tested. An empty packet means that nothing more is waiting.
        for (int i = 0; i < kMaxDatagramsPerFrame; ++i)
        {
            const Network::Packet packet = m_transport->ReceiveDatagram();
            if (!packet.GetData() || packet.GetSize() == 0)
                break;
            ProcessUDPPacket(packet);
        }
        for (int i = 0; i < kMaxChunksPerFrame && m_transport; ++i)
        {
            const Network::Packet packet = m_transport->ReceiveStream();
            if (!packet.GetData() || packet.GetSize() == 0)
                break;
            ProcessTCPPacket(packet);
        }
    }

    // Runs after all datagrams of the frame are in, so a group that its last piece completed just
    // now is applied and not discarded for its age.
    CleanFragments();

    // Records gather in more than one state, so the state decides here where they go: dropped
    // while no server is chosen, sent while connected or paused, written to the file while
    // recording.
    switch (m_state)
    {
    case STATE_READY:
        m_outgoing.clear();
        m_awaitingAck.clear();
        break;
    case STATE_CONNECTED:
    case STATE_PAUSED:
        if (Now() - m_lastReceiveTime <= kTimeoutSeconds)
        {
            if (m_updatePacket.Valid())
            {
                // The packet goes out once per frame even when it is not full, and a new one is
                // opened straight away for the setters called before the next Update.
                PushUpdatePacket(m_updatePacket);
                StartUpdatePacket();
            }
            if (!m_outgoing.empty())
            {
                while (!m_outgoing.empty())
                {
                    if (m_transport)
                        m_transport->SendDatagram(m_outgoing.front());
                    // Kept after sending for two reasons: LocalEcho applies it again each frame
                    // until the server acknowledges it, and the resend window below may queue it
                    // once more.
                    m_awaitingAck.push_back(m_outgoing.front());
                    m_outgoing.pop_front();
                }
            }
            else if (m_transport)
            {
                // Reached only in a frame with nothing queued. The bare envelope still carries the
                // acknowledgement fields, so the server learns what has arrived even when the user
                // changes nothing.
                std::vector<char> buffer(kEnvelopeSize);
                ConstructPacketBody(buffer, NewUDPPacketHeader(PacketType::KeepAlive));
                m_transport->SendDatagram(Addressed(Network::Packet(buffer.data(), buffer.size())));
            }
        }
        else
        {
            // A server that answered the join but never sent a state gave no slot (the wire has
            // no refusal: a full server only stops answering).
            if (m_answered && !m_streaming)
                Print(PRINT_WARNING, "C: Not admitted by %s (%s): the server gave no slot: the room may be full",
                      m_serverInfo.name.c_str(), DottedAddress(m_serverInfo.address).c_str());
            else
                Print(PRINT_INFO, "C: Lost connection with %s (%s)", m_serverInfo.name.c_str(),
                      DottedAddress(m_serverInfo.address).c_str());
            // Disconnect makes the state inactive and Deinit then releases the transport, in that
            // order because Disconnect still closes it. Connecting again after a timeout therefore
            // begins with Init.
            Disconnect();
            Deinit();
        }
        break;
    case STATE_RECORDING:
        if (m_updatePacket.Valid())
        {
            PushUpdatePacket(m_updatePacket);
            StartUpdatePacket();
        }
        while (!m_outgoing.empty())
        {
            // The envelope is left out of the recording. Entries carry the time of this frame, not
            // the time at which each setter was called.
            WriteRecording(m_outgoing.front());
            m_outgoing.pop_front();
        }
        break;
    default:
        break;
    }

    // Resend window: the oldest unacknowledged packets beyond the window are given up, or sent
    // again while their retries allow (this system's senders write none).
    while (m_awaitingAck.size() > kAwaitingAckSize)
    {
        Network::Packet oldest = m_awaitingAck.front();
        m_awaitingAck.pop_front();
        if (oldest.GetSize() > kProtocolIdSize + 13)
        {
            // The retry count is byte 13 of the header, after the sequence, the acknowledgement,
            // its bit field and the one-byte type: 4 + 4 + 4 + 1. It is changed in place in the
            // packet's own bytes, so a packet queued again keeps its sequence and goes out in the
            // next frame.
            int8_t& retries = reinterpret_cast<int8_t&>(oldest.GetData()[kProtocolIdSize + 13]);
            if (retries > 0)
            {
                --retries;
                m_outgoing.push_back(oldest);
            }
        }
    }
    // ApplyStateBody keeps the same limit as it adds entries. A delta against a version that has
    // dropped out of here can no longer be applied.
    while (m_stateHistory.size() > kHistorySize)
        m_stateHistory.pop_front();

    // While paused, sent packets are forgotten instead of echoed, so the setters' direct changes
    // to the world state are not overwritten by older records.
    if (m_state == STATE_PAUSED)
        m_awaitingAck.clear();
    else
        LocalEcho();
}

// Each call uses up one sequence number, so a caller that needs several datagrams under one number
// must step the counter back first, as WritePendingPacketFragments does. Group 0 of size 1 marks a
// datagram that stands alone. The acknowledgement is the one known now, when the header is made,
// not when the datagram leaves.
UDPPacketHeader MultiplayerClient::NewUDPPacketHeader(PacketType type)
{
    UDPPacketHeader header;
    header.sequence = m_localSequence;
    m_localSequence = SequencePlus(m_localSequence, 1);
    header.ack = m_remoteSequence;
    header.ackBitfield = MakeAckBitfield(header.ack, m_receivedSequences);
    header.type = uint8_t(type);
    header.retries = 0;
    header.time = 0;
    header.clientSlots = 0;
    header.groupID = 0;
    header.groupSize = 1;
    return header;
}

Network::Packet MultiplayerClient::Addressed(Network::Packet packet) const
{
    packet.SetAddress(m_serverPort, m_serverInfo.address);
    return packet;
}

// ---- Building update packets ---------------------------------------------------------------------

void MultiplayerClient::StartUpdatePacket()
{
    // m_updatePacket writes into m_packetBuffer, so opening a new packet overwrites the bytes of
    // the last one. Whatever was gathered must have been pushed before this is called.
    if (m_packetBuffer.size() != kMaxDatagramSize)
        m_packetBuffer.assign(kMaxDatagramSize, 0);
    m_updatePacket = ConstructPacketBody(m_packetBuffer, NewUDPPacketHeader(PacketType::Update));
}

// Makes sure that an open packet with room for size more bytes exists, pushing the current one if
// it is too full. Calling it with kMaxDatagramSize + 1, which no packet can hold, forces a fresh
// packet, and several callers use it that way.
void MultiplayerClient::CheckUpdatePacketSize(size_t size)
{
    if (m_updatePacket.Valid() && m_updatePacket.Tell() + size <= kMaxDatagramSize)
        return;
    if (m_updatePacket.Valid())
        PushUpdatePacket(m_updatePacket);
    StartUpdatePacket();
}

void MultiplayerClient::PushUpdatePacket(SB::FileHandle& file)
{
    // Only the length comes from the handle; the bytes are read from m_packetBuffer. The handle
    // passed must therefore be the one that writes into that buffer, which is m_updatePacket.
    const size_t size = std::min(file.Tell(), m_packetBuffer.size());
    m_outgoing.push_back(Addressed(Network::Packet(m_packetBuffer.data(), size)));
}

void MultiplayerClient::PushUpdatePacket(Network::Packet& packet)
{
    packet.SetAddress(m_serverPort, m_serverInfo.address);
    m_outgoing.push_back(packet);
}

// Splits one record over as many datagrams as it needs. With room for R bytes after the repeated
// id, a record of the id and 2.5 R bytes becomes three datagrams with group ids 0, 1 and 2, group
// size 3 and one shared sequence. Unless recordOnly is set, the file begins with an envelope that
// is skipped. While recording, the record goes to the file whole.
void MultiplayerClient::WritePendingPacketFragments(SB::FileHandle& file, bool recordOnly)
{
    const size_t start = recordOnly ? 0 : kEnvelopeSize;
    const size_t total = file.GetSize();
    if (total < start + 4)
    {
        Print(PRINT_WARNING, "MultiplayerClient: an update record of %zu bytes is too short to send", total);
        return;
    }
    std::vector<char> record(total - start);
    file.Seek(start);
    if (!file.Read(record.data(), record.size()))
        return;

    if (m_state == STATE_RECORDING)
    {
        if (m_recordFile.Valid())
            WriteRecordingEntry(m_recordFile, m_time, record.data(), int32_t(record.size()));
        return;
    }

    // The group needs a packet of its own. A packet that already holds records is pushed first;
    // one that holds just its envelope is used as it is, so no empty datagram is sent.
    if (!m_updatePacket.Valid() || m_updatePacket.Tell() > kEnvelopeSize)
        CheckUpdatePacketSize(kMaxDatagramSize + 1);
    int32_t id = 0;
    std::memcpy(&id, record.data(), sizeof id);
    SB::Write(m_updatePacket, id);
    size_t position = 4;
    size_t room = kMaxDatagramSize - m_updatePacket.Tell();
    std::vector<Network::Packet> group;
    // Each pass fills the packet to its end and leaves at least one byte over, so the last
    // datagram of a split record is not empty. The buffer is refilled right after the piece is put
    // in the group, which relies on Packet holding its own bytes.
    while (room < record.size() - position)
    {
        m_updatePacket.Write(record.data() + position, room);
        position += room;
        group.emplace_back(m_packetBuffer.data(), kMaxDatagramSize);
        m_localSequence = SequencePlus(m_localSequence, UINT32_MAX); // the group's one sequence
        UDPPacketHeader header = NewUDPPacketHeader(PacketType::Update);
        // The first piece keeps the group id 0 of the header it was started with, so the next one
        // is numbered by the count of pieces already stored: 1, then 2, and so on.
        header.groupID = uint16_t(group.size());
        m_updatePacket = ConstructPacketBody(m_packetBuffer, header);
        SB::Write(m_updatePacket, id);
        room = kMaxDatagramSize - m_updatePacket.Tell();
    }
    // False only for a record that is nothing but its id, four bytes long, since the loop leaves
    // something over whenever it splits.
    if (position < record.size())
        m_updatePacket.Write(record.data() + position, record.size() - position);
    group.emplace_back(m_packetBuffer.data(), m_updatePacket.Tell());
    // Opened before the group is queued, so the next setter writes into a new packet with its own
    // sequence and not behind the group's last piece.
    StartUpdatePacket();
    for (Network::Packet& packet : group)
    {
        if (group.size() > 1)
        {
            // The number of pieces is known only after the split, so it is written into the
            // finished datagrams afterwards. A lone datagram keeps the size 1 from its header.
            const uint16_t groupSize = uint16_t(group.size());
            std::memcpy(packet.GetData() + kGroupSizeOffset, &groupSize, sizeof groupSize);
        }
        m_outgoing.push_back(Addressed(packet));
    }
}

void MultiplayerClient::WriteRecording(const Network::Packet& packet)
{
    if (!m_recordFile.Valid() || packet.GetSize() < kEnvelopeSize)
        return;
    WriteRecordingEntry(m_recordFile, m_time, packet.GetData() + kEnvelopeSize,
                        int32_t(packet.GetSize() - kEnvelopeSize));
}

// ---- Receiving ----------------------------------------------------------------------------------

void MultiplayerClient::ForgetLastSequence(int32_t rememberedSequence)
{
    // Undoes RememberSequence for a state that could not be used. ProcessUDPPacket acknowledges a
    // state before its content is checked. Left acknowledged, it could become the base of the
    // server's next delta, a version this client does not hold. Call it at most once per datagram,
    // since it drops the newest remembered entry.
    m_remoteSequence = rememberedSequence;
    if (!m_receivedSequences.empty())
        m_receivedSequences.pop_back();
}

// Takes a datagram through its checks in a fixed order: size and protocol id, sender, membership
// of the join's stream, acknowledgement, and only then the content. Discovery replies skip the
// sender check because they come from servers not yet chosen. Update datagrams take no part in the
// acknowledgements in either direction.
void MultiplayerClient::ProcessUDPPacket(const Network::Packet& packet)
{
    const size_t size = packet.GetSize();
    if (size < kEnvelopeSize || !HasProtocolId(packet.GetData(), size))
        return;
    SB::FileHandle file = ReadHandle(packet.GetData(), size);
    file.Seek(kProtocolIdSize);
    UDPPacketHeader header;
    UDPPacketHeader::Read(file, header);
    const PacketType type = PacketType(header.type);
    if (type != PacketType::DiscoverReply && packet.GetAddress() != m_serverInfo.address)
        return;
    // Whether the datagram's sequence is acknowledged (decided before the state's own undo point
    // is taken: the first state forgets what came before it). A state outside the stream is
    // dropped whole (an earlier stream's: its slot and its figures are no longer this join's).
    const bool acknowledged =
        type != PacketType::DiscoverReply && type != PacketType::Update && TakesSequence(type, header);
    if (type == PacketType::State && !acknowledged)
        return;
    m_clientSlots = header.clientSlots;
    const int32_t remembered = m_remoteSequence;

    if (type != PacketType::DiscoverReply)
    {
        // Any datagram of the chosen server apart from a discovery reply counts as a sign of life,
        // even one whose sequence is not taken. A state that was dropped above does not reach this
        // point.
        if (m_state == STATE_CONNECTED || m_state == STATE_PAUSED)
            m_lastReceiveTime = Now();
        if (type != PacketType::Update)
        {
            if (acknowledged)
            {
                RememberSequence(header.sequence, m_remoteSequence, m_receivedSequences);
                // While joining, the answer that came last (any of the server's answers of the
                // last seconds completes the join; one held on the way, or a straggler of an
                // earlier stream, is followed by newer ones).
                if (!m_streaming)
                {
                    m_remoteSequence = header.sequence;
                    m_answered = true;
                }
                m_streamProof.store(m_remoteSequence);
            }
            // All datagrams of a split record share one sequence, so a single acknowledgement
            // removes the whole group from the waiting list, and the local echo of those records
            // ends with it.
            for (int32_t acknowledged : AcknowledgedSequences(header.ack, header.ackBitfield))
                m_awaitingAck.erase(std::remove_if(m_awaitingAck.begin(), m_awaitingAck.end(),
                                                   [acknowledged](const Network::Packet& sent)
                                                   { return SequenceOf(sent) == acknowledged; }),
                                    m_awaitingAck.end());
        }
    }

    switch (type)
    {
    case PacketType::DiscoverReply:
    {
        ServerInfo info;
        SB::Read(file, info.name);
        SB::Read(file, info.accessCode);
        SB::Read(file, info.procHash);
        // The first reply of a server stays until the next discovery clears the list. Repeated
        // replies are ignored, so they are neither stored nor logged again.
        if (m_discoveredServers.count(packet.GetAddress()))
            return;
        info.address = packet.GetAddress();
        Print(PRINT_INFO, "C: Discovered ServerInfo: %s (%s)", info.name.c_str(),
              DottedAddress(info.address).c_str());
        m_discoveredServers[info.address] = info;
        m_userId = -1;
        break;
    }
    case PacketType::State:
        ProcessStatePacket(packet, header, file, remembered);
        break;
    case PacketType::Update:
        ProcessUpdatePacket(packet, header, file);
        break;
    default:
        break;
    }
}

// Returns the receiving side to the point before any answer. It runs at Init, at Connect, and
// again from TakesSequence when the server has let the client go. The outgoing queues and the user
// slot are left alone.
void MultiplayerClient::BeginJoin()
{
    // The stream's own marks, m_streamNewest, m_streamStartAck and m_lastStreamTime, need no
    // reset: they are read only while m_streaming is true, and the state that turns it on sets all
    // three.
    m_streaming = false;
    m_answered = false;
    // The next sequence to be sent is the first of this join. If it is 100, a datagram that
    // acknowledges 100 or later belongs to the join, and one that acknowledges 97 is left over
    // from before.
    m_joinSequence = m_localSequence;
    m_remoteSequence = 0;
    m_receivedSequences.clear();
    // Nothing of an earlier join serves this one: its states, their numbers and its unfinished
    // groups are those of another server (or of an earlier run of the server), whose numbers the
    // new one's may repeat. The scene shown stays until the join's first state replaces it; the
    // side channel is opened anew for the join.
    m_stateHistory.clear();
    m_baseState.Init();
    m_stateVersion = 0;
    // With this false, the join's first state is accepted whatever its version, even if it is
    // lower than the last one of an earlier server.
    m_showsState = false;
    m_stateFragments.clear();
    m_updateFragments.clear();
    m_tcpMessage.Reset();
    m_sideChannelOfJoin = false;
}

// Decides whether a datagram's sequence may be acknowledged, and moves the join and stream marks
// while doing so, so it must run once per datagram and before the current m_remoteSequence is
// saved. For a state, false also means that its content is dropped.
bool MultiplayerClient::TakesSequence(PacketType type, const UDPPacketHeader& header)
{
    // What the server sends in this join acknowledges a datagram of it (at or after the join's
    // first sequence).
    const bool acknowledgesThisJoin = SequenceDistance(m_joinSequence, header.ack) >= 0;
    if (m_streaming && acknowledgesThisJoin)
    {
        const int32_t distance = SequenceDistance(m_streamNewest, header.sequence);
        // The window is open on both sides: a datagram that was overtaken on the way is still
        // taken, but only a newer one moves m_streamNewest. A sequence far away on either side
        // belongs to some other stream.
        if (distance >= -kStreamWindow && distance <= kStreamWindow)
        {
            if (distance > 0)
                m_streamNewest = header.sequence;
            if (type == PacketType::State)
                m_lastStreamTime = Now();
            // The floors of the acknowledgements follow the session at a distance of 2^30, so
            // that they stay comparable however long it runs (the client's own sequences go
            // round too); what began the join or the stream lies far behind by then.
            const int32_t floor = SequencePlus(header.ack, UINT32_MAX - (uint32_t(1) << 30) + 1);
            // The floor is the acknowledgement minus 2^30: the amount added, UINT32_MAX - 2^30 +
            // 1, equals 2^32 - 2^30, which is -2^30 modulo 2^32. An acknowledgement of 2^30 + 5
            // gives 5. Early in a session the floor lies before the join's start and changes
            // nothing, and both marks only ever move forward.
            if (SequenceAfter(floor, m_joinSequence))
                m_joinSequence = floor;
            if (SequenceAfter(floor, m_streamStartAck))
                m_streamStartAck = floor;
            return true;
        }
    }
    if (type == PacketType::State)
    {
        // A state begins a stream when it acknowledges a datagram of this join (the server
        // acknowledges the newest it has received), and, while a stream runs, one newer than the
        // state that began it did: the server's next stream of this join. A state of an earlier
        // stream acknowledges older datagrams.
        if (!acknowledgesThisJoin || (m_streaming && !SequenceAfter(header.ack, m_streamStartAck)))
            return false;
        m_streaming = true;
        m_streamStartAck = header.ack;
        m_streamNewest = header.sequence;
        // What was received while joining came under other numbers. Clearing it makes the
        // acknowledgements describe this stream alone, and makes 0 the value that
        // ForgetLastSequence returns to if this first state fails.
        m_remoteSequence = 0;
        m_receivedSequences.clear();
        m_lastStreamTime = Now();
        return true;
    }
    if (!m_streaming)
        return true;
    // Outside the stream: the server's answer to a peer that has not joined, or a straggler of an
    // earlier stream. A late answer of this join is not acknowledged (it lies outside what the
    // server sends the user). Answers that come while no state has come for a while mean that
    // the server has let this client go: the client joins again, acknowledging them.
    if (Now() - m_lastStreamTime <= kStreamLostSeconds)
        return false;
    // Since this turns m_streaming off, the answer that led here is then handled by
    // ProcessUDPPacket as the first answer of the new join.
    BeginJoin();
    return true;
}

// Runs for each state datagram that passes the checks, but does its work only for a new slot or
// the first state of a join. It ties the side channel to the slot: each slot has its own port,
// counted up from the base.
void MultiplayerClient::OnUserId(int32_t userId)
{
    if (userId == m_userId && m_sideChannelOfJoin)
        return;
    // Set before the attempt, so a connection that fails is not tried again with every following
    // state. The failure shows through m_showTCPWarning instead.
    m_sideChannelOfJoin = true;
    // Every connection of the side channel opens with the greeting that binds it to this join.
    if (m_transport)
        m_transport->SetStreamGreeting([this] {
            // The proof is read when the greeting is built, not now, so a connection opened again
            // later carries the newest acknowledged sequence. The greeting is installed before
            // ConnectStream so that the first connection has it too.
            const std::vector<char> greeting = SideChannelGreeting(m_streamProof.load());
            return Network::Packet(greeting.data(), greeting.size());
        });
    // The slot's port of the side channel: a base that names no port, or that puts this slot's
    // port above 65535, opens nothing (the host shows the warning).
    uint16_t base = 0;
    bool connected = false;
    if (SettingPort("serverTCPBase", kServerTCPBasePort, "the side channel is not opened", base))
    {
        // The sum is checked as an int because the cast to 16 bits would wrap: base 65510 and slot
        // 31 give 65541, which would become port 5. With the same base, slot 25 gives 65535 and
        // still passes.
        if (int(base) + userId > 65535)
            Print(PRINT_ERROR,
                  "C: the side channel is not opened: serverTCPBase %d puts the port of slot %d at %d, above 65535",
                  int(base), userId, int(base) + userId);
        else
            connected = m_transport && m_transport->ConnectStream(m_serverInfo.address, uint16_t(base + userId));
    }
    m_showTCPWarning = !connected;
    // Must be set before the emotion is sent, because Set writes m_userId into the record.
    m_userId = userId;
    UpdateAvatarEmotion(uint8_t(ConfigManager::GetIntVariable("avatarEmotion")));
}

// Checks a state datagram, collects the pieces of a split state, and hands a complete body to
// ApplyStateBody. Every way out that did not use the state goes through ForgetLastSequence, so
// that only states this client really holds, or already had, stay acknowledged.
void MultiplayerClient::ProcessStatePacket(const Network::Packet& packet, const UDPPacketHeader& header,
                                           SB::FileHandle& file, int32_t rememberedSequence)
{
    const size_t size = packet.GetSize();
    if (size < kStateBodyStart || !IsAcceptableGroup(header))
    {
        ForgetLastSequence(rememberedSequence);
        return;
    }
    int32_t userId = 0;
    int32_t version = 0;
    SB::Read(file, userId);
    SB::Read(file, version);
    // The server hands out slots 1 to 31; anything else is not a state of ours.
    if (userId < 0 || userId >= StateSync::WorldState::kUserSlots)
    {
        ForgetLastSequence(rememberedSequence);
        return;
    }
    // Comes before the body is looked at, so the first piece of a large state already gives the
    // slot and opens the side channel.
    OnUserId(userId);

    bool applied = false;
    if (header.groupSize > 1)
    {
        // Groups are kept by state version. A new entry, or a piece that names another group size
        // for the same version, starts the collection afresh, since pieces of two different splits
        // do not fit together.
        StateFragments& fragments = m_stateFragments[version];
        if (fragments.datagrams.empty() || fragments.groupSize != header.groupSize)
        {
            fragments = StateFragments();
            fragments.groupSize = header.groupSize;
            fragments.firstSeen = Now();
        }
        // Stored by group id, so a piece that arrives twice replaces itself and does not count
        // twice, and the pieces come out in order whatever order they arrived in.
        fragments.datagrams[header.groupID].assign(packet.GetData(), packet.GetData() + size);
        if (fragments.datagrams.size() < fragments.groupSize)
        {
            // Acknowledged only through the datagram that completes the group.
            ForgetLastSequence(rememberedSequence);
            return;
        }
        std::vector<std::vector<char>> datagrams;
        for (auto& entry : fragments.datagrams)
            datagrams.push_back(std::move(entry.second));
        // Ends the life of the fragments reference above. The pieces have been moved out by then,
        // and a merge that fails leaves no half-finished group behind.
        m_stateFragments.erase(version);
        std::vector<char> body;
        // The merged body still starts with the slot and version, which ApplyStateBody does not
        // expect, so they are skipped here just as kStateBodyStart skips them for a single
        // datagram.
        if (MergeStateFragments(datagrams, body) && body.size() >= kStateRepeatSize)
            applied = ApplyStateBody(body.data() + kStateRepeatSize, body.size() - kStateRepeatSize, version);
        else
            Print(PRINT_WARNING, "MultiplayerClient: a state of %zu datagrams could not be merged; dropped",
                  datagrams.size());
    }
    else
        applied = ApplyStateBody(packet.GetData() + kStateBodyStart, size - kStateBodyStart, version);
    if (!applied)
        ForgetLastSequence(rememberedSequence);
}

// Rebuilds the block and the items of one version into local buffers first, and changes the client
// only when both are complete and readable. False leaves the scene, the base state and the history
// as they were. True for a state that is not newer means that it may be acknowledged though
// nothing changed.
bool MultiplayerClient::ApplyStateBody(const char* body, size_t size, int32_t version)
{
    // baseVersion, blockLength, block, itemsLength, items; every length within what is there.
    if (size < 8)
        return false;
    int32_t baseVersion = 0;
    int32_t blockLength = 0;
    std::memcpy(&baseVersion, body, 4);
    std::memcpy(&blockLength, body + 4, 4);
    // The tests stand in this order so that no unsigned subtraction goes below zero. Take a body
    // of 20 bytes with a block of 4: 12 bytes follow the first two lengths, 8 remain after the
    // block, and 4 of these are needed for the items' length.
    if (blockLength < 0 || size_t(blockLength) > size - 8 || size - 8 - size_t(blockLength) < 4)
        return false;
    const char* block = body + 8;
    int32_t itemsLength = 0;
    std::memcpy(&itemsLength, block + blockLength, 4);
    const char* items = block + blockLength + 4;
    // Twelve is the size of the three length and version fields. In the example of 20 bytes with a
    // block of 4, at most 20 - 12 - 4 = 4 bytes of items are possible. Bytes after the items are
    // ignored.
    if (itemsLength < 0 || size_t(itemsLength) > size - 12 - size_t(blockLength))
        return false;

    // A state not newer than the one shown (one that came late or twice) changes nothing; it is
    // acknowledged all the same, as it did arrive.
    if (m_showsState && !SequenceAfter(version, m_stateVersion))
        return true;

    // Will point into m_baseState or a history entry, so it must not be used once the history is
    // changed further down.
    StateSync::WorldState* base = nullptr;
    std::vector<char> newBlock;
    std::vector<char> newItems;
    // Version 0 stands for no base: the block and the items then come whole and not as patches.
    // This is how a client without any state gets its first one.
    if (baseVersion == 0)
    {
        if (size_t(blockLength) != Block::kSize)
            return false;
        newBlock.assign(block, block + blockLength);
        newItems.assign(items, items + itemsLength);
    }
    else
    {
        if (m_showsState && baseVersion == m_stateVersion)
            base = &m_baseState;
        else
            for (auto& entry : m_stateHistory)
                if (entry.first == baseVersion)
                {
                    base = &entry.second;
                    break;
                }
        // Without the base the delta is useless. Returning false leaves the state unacknowledged,
        // so the version is not taken as one this client holds.
        if (!base || !base->GetBlock())
            return false;
        void* result = nullptr;
        uint64_t resultSize = 0;
        DeltaResult status = DeltaPatch(base->GetBlock(), Block::kSize, block, uint64_t(blockLength), &result,
                                        &resultSize);
        // The block has a fixed layout, so a patch that applies but yields another size is refused
        // as well. The patch result is released on each path; on failure it is null, which free
        // accepts.
        if (status != DELTA_OK || resultSize != Block::kSize)
        {
            std::free(result);
            Print(PRINT_WARNING, "MultiplayerClient: a state delta from version %d did not apply (result %d, %llu bytes)",
                  baseVersion, int(status), static_cast<unsigned long long>(resultSize));
            return false;
        }
        newBlock.assign(static_cast<char*>(result), static_cast<char*>(result) + resultSize);
        std::free(result);

        SB::FileHandle serial(new SB::MemoryFileAppenable(), "");
        // The items' patch was made against their serialised bytes, so the old items are
        // serialised again to get the base. This works only while Write yields the same bytes as
        // on the sending side, because the patch copies by position.
        SB::Write(serial, base->m_items);
        const std::vector<char> oldItems = Contents(serial);
        result = nullptr;
        resultSize = 0;
        status = DeltaPatch(oldItems.data(), oldItems.size(), items, uint64_t(itemsLength), &result, &resultSize);
        if (status != DELTA_OK)
        {
            std::free(result);
            Print(PRINT_WARNING, "MultiplayerClient: an item delta from version %d did not apply (result %d)",
                  baseVersion, int(status));
            return false;
        }
        newItems.assign(static_cast<char*>(result), static_cast<char*>(result) + resultSize);
        std::free(result);
    }

    // The new items must read as an item file before anything changes.
    StateSync::WorldState::ItemFile itemFile;
    {
        SB::FileHandle source(new SB::MemoryFileNoCopy(newItems.data(), newItems.size()), "");
        SB::Read(source, itemFile);
        // The length of the contained file plus the fixed part must account for every byte. A
        // length field that points short of the end, or past it, shows up here before any state is
        // touched.
        if (itemFile.m_file.GetSize() + SB::Serialiser<StateSync::WorldState::ItemFile>::kMinSize != newItems.size())
        {
            Print(PRINT_WARNING, "MultiplayerClient: the items of state %d are damaged; dropped", version);
            return false;
        }
    }

    // The history is kept to its size here as well as once per frame: every state of a frame
    // lands in it, and a delta of a few bytes can copy a large item file.
    m_stateHistory.emplace_back(m_stateVersion, m_baseState);
    while (m_stateHistory.size() > kHistorySize)
        m_stateHistory.pop_front();
    // A new file and not a rewrite of the old one, so the history entry made just above keeps its
    // block even if it shares the file with m_baseState.
    SB::FileHandle blockFile(new SB::MemoryFileAppenable(), "");
    blockFile.Write(newBlock.data(), newBlock.size());
    m_baseState.m_stateFile = blockFile;
    m_baseState.m_items = itemFile;

    if (m_worldState)
    {
        // Each state carries only the strokes that arrived with it. The strokes of the earlier
        // states of this frame (gathered in the published state) stay until the frame's readers
        // have seen them, in the order they came.
        std::vector<WhiteboardStroke> earlier;
        // Example: if state 5 brings stroke a and state 6 brings stroke b within one frame, the
        // published items hold a and then b. In the next frame m_firstPacketOfFrame is true again,
        // so the strokes already seen are not carried on.
        if (!m_firstPacketOfFrame)
            m_worldState->m_items.ReadState(Item::WhiteboardStrokes, earlier);
        // The published block gets a file of its own for the same reason as the items below:
        // setters and the local echo write into it, while the block in m_baseState has to stay as
        // the server sent it.
        SB::FileHandle published(new SB::MemoryFileAppenable(), "");
        published.Write(newBlock.data(), newBlock.size());
        m_worldState->m_stateFile = published;
        m_worldState->m_changed = true;
        // A copy of its own: the application and the echo of unacknowledged records write into
        // the published items in place, and the base state's items must stay the base of the
        // next delta (and of the history's entries made from it).
        m_worldState->m_items = StateSync::WorldState::ItemFile(m_baseState.m_items);
        if (!earlier.empty())
        {
            std::vector<WhiteboardStroke> strokes;
            m_worldState->m_items.ReadState(Item::WhiteboardStrokes, strokes);
            earlier.insert(earlier.end(), strokes.begin(), strokes.end());
            m_worldState->m_items.WriteState(Item::WhiteboardStrokes, earlier);
        }
        m_firstPacketOfFrame = false;
    }
    m_stateVersion = version;
    m_showsState = true;
    return true;
}

// Applies records that the server passes on outside the states. They change the published scene
// only, not m_baseState, so they do not disturb the base of the next delta.
void MultiplayerClient::ProcessUpdatePacket(const Network::Packet& packet, const UDPPacketHeader& header,
                                            SB::FileHandle& file)
{
    const size_t size = packet.GetSize();
    if (!IsAcceptableGroup(header))
        return;
    if (header.groupSize < 2)
    {
        ApplyRecords(packet.GetData() + kEnvelopeSize, size - kEnvelopeSize);
        return;
    }
    int32_t id = 0;
    int32_t user = 0;
    if (size < kEnvelopeSize + 4)
        return;
    SB::Read(file, id);
    // In an audio group each datagram repeats the user as well as the id. With the user in the
    // key, the blocks of two people speaking at once are collected apart; for other records the
    // user stays 0.
    const bool audio = id == Types::UserAudioBuffer;
    if (audio)
    {
        if (size < kEnvelopeSize + 8)
            return;
        SB::Read(file, user);
    }
    std::vector<std::vector<char>> datagrams;
    // Returns early until the group is complete; the pieces are then handed over in datagrams and
    // the entry is erased, so the next record with the same id starts with an empty collection.
    if (!m_updateFragments[{id, user}].Add(header, packet.GetData(), size, Now(), datagrams))
        return;
    m_updateFragments.erase({id, user});
    std::vector<char> record;
    if (MergeUpdateFragments(datagrams, audio, record))
        ApplyRecords(record.data(), record.size());
}

// Walks through records that follow one another without a length between them: only the processor
// of an id knows where its record ends, so each call must leave the file at the start of the next
// one.
void MultiplayerClient::ApplyRecords(const char* data, size_t size)
{
    if (!m_worldState || size < 4)
        return;
    SB::FileHandle file = ReadHandle(data, size);
    while (file.Tell() + 4 <= size)
    {
        int32_t id = 0;
        std::memcpy(&id, data + file.Tell(), sizeof id);
        // An unknown id leaves the rest unreadable.
        if (!StateProcessorRegister::m_processors.count(id))
        {
            Print(PRINT_WARNING, "MultiplayerClient: an update with the unknown state %d; the rest of its datagram is dropped",
                  id);
            return;
        }
        const size_t before = file.Tell();
        StateProcessorRegister::ProcessState(m_worldState, file, false);
        // A processor that did not move the file on would be called with the same record forever,
        // so the rest is given up.
        if (file.Tell() <= before)
            return;
    }
}

// Chunks do not line up with messages. Feed gathers them, and TakeRecords gives out the records
// that are complete, which may be none or several for one chunk. Their content is applied exactly
// like that of an update datagram.
void MultiplayerClient::ProcessTCPPacket(const Network::Packet& packet)
{
    if (!m_tcpMessage.Feed(packet.GetData(), packet.GetSize()))
    {
        Print(PRINT_WARNING, "MultiplayerClient: the server's side channel sent a message of a refused size; "
                             "its bytes are dropped");
        m_tcpMessage.Reset();
        return;
    }
    for (const std::vector<char>& record : m_tcpMessage.TakeRecords())
        ApplyRecords(record.data(), record.size());
}

// Bounds the memory held by groups whose missing pieces were lost. A state group also goes as soon
// as a newer version is shown, without waiting for its age; update groups have no version and go
// by age alone.
void MultiplayerClient::CleanFragments()
{
    const int64_t now = Now();
    for (auto it = m_stateFragments.begin(); it != m_stateFragments.end();)
    {
        // Groups of states not newer than the one shown can no longer be applied.
        if ((m_showsState && !SequenceAfter(it->first, m_stateVersion)) ||
            now - it->second.firstSeen > kFragmentLifetime)
            it = m_stateFragments.erase(it);
        else
            ++it;
    }
    for (auto it = m_updateFragments.begin(); it != m_updateFragments.end();)
    {
        if (now - it->second.firstSeen > kFragmentLifetime)
            it = m_updateFragments.erase(it);
        else
            ++it;
    }
}

// A newly arrived state replaces the published scene and may not yet hold the user's latest
// changes. Applying the unacknowledged records on top keeps those changes from jumping back until
// the server has received them. The records go into the published copy, never into the base of the
// deltas.
void MultiplayerClient::LocalEcho()
{
    if (!m_worldState)
        return;
    for (const Network::Packet& packet : m_awaitingAck)
    {
        const size_t size = packet.GetSize();
        if (!HasProtocolId(packet.GetData(), size) || kProtocolIdSize + kUDPHeaderSize >= size - 1)
            return;
        uint16_t groupSize = 0;
        std::memcpy(&groupSize, packet.GetData() + kGroupSizeOffset, sizeof groupSize);
        // A datagram of a group holds a piece of a record: only the whole record would apply.
        if (groupSize > 1)
            continue;
        int32_t id = 0;
        std::memcpy(&id, packet.GetData() + kEnvelopeSize, sizeof id);
        if (std::find(std::begin(kNoEcho), std::end(kNoEcho), id) != std::end(kNoEcho))
            continue;
        if (!StateProcessorRegister::m_processors.count(id))
            continue;
        SB::FileHandle file = ReadHandle(packet.GetData() + kEnvelopeSize, size - kEnvelopeSize);
        // A single call, for the record at the front of the datagram, which is the one whose id
        // was tested above.
        StateProcessorRegister::ProcessState(m_worldState, file, false);
    }
}

// ---- The setter family --------------------------------------------------------------------------

bool MultiplayerClient::IsRecordState() const
{
    return m_state == STATE_READY || m_state == STATE_CONNECTED || m_state == STATE_RECORDING;
}

// Decides what a setter does: write a record to send, change the local world state directly, or
// nothing. Inactive and paused are the direct states. N and PD choose between direct and record;
// NR, P and R record or do nothing; D only changes directly. Example: while paused,
// UpdateHeadTransform, under PD, is applied locally, and UpdateSkyboxID, under NR, has no effect.
MultiplayerClient::Action MultiplayerClient::GetAction(Gate gate) const
{
    const bool direct = m_state == STATE_INACTIVE || m_state == STATE_PAUSED;
    // A playing narration drives the scene, so N, NR and D are silenced and user input cannot
    // fight with it. P still records while connected, PD also while connected and directly while
    // paused, and R follows the ordinary rule below.
    if (m_isNarrationPlaying)
        switch (gate)
        {
        case Gate::N:
        case Gate::NR:
        case Gate::D:
            return Action::Nothing;
        case Gate::P:
            return m_state == STATE_CONNECTED ? Action::Record : Action::Nothing;
        case Gate::PD:
            if (m_state == STATE_CONNECTED)
                return Action::Record;
            return m_state == STATE_PAUSED ? Action::Direct : Action::Nothing;
        case Gate::R:
            break;
        }
    switch (gate)
    {
    case Gate::N:
    case Gate::PD:
        return direct ? Action::Direct : Action::Record;
    case Gate::NR:
    case Gate::P:
    case Gate::R:
        return direct ? Action::Nothing : Action::Record;
    case Gate::D:
        return direct ? Action::Direct : Action::Nothing;
    }
    return Action::Nothing;
}

std::vector<char> MultiplayerClient::BuildRecord(IStateProcessor::Types type, int32_t user,
                                                 const PayloadWriter& writePayload) const
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), "");
    SB::Write(file, int32_t(type));
    // INT32_MIN marks a record without a user field. A negative number like -1 would not do,
    // because m_userId is -1 before the server has given a slot.
    if (user != INT32_MIN)
        SB::Write(file, user);
    writePayload(file);
    return Contents(file);
}

// Small records share the open packet, one behind the other. A record marked as a group, or one
// too large for a datagram's body, gets datagrams of its own through WritePendingPacketFragments.
void MultiplayerClient::WriteRecord(const std::vector<char>& record, bool group)
{
    // A record larger than a datagram's body can only travel as a group.
    if (group || record.size() > kMaxBodySize)
    {
        CheckUpdatePacketSize(kMaxDatagramSize + 1);
        SB::FileHandle file(new SB::MemoryFileAppenable(), "");
        // These bytes only fill the place of the envelope, which WritePendingPacketFragments
        // skips; each datagram gets a header of its own there.
        file.Write(m_packetBuffer.data(), kEnvelopeSize);
        file.Write(record.data(), record.size());
        WritePendingPacketFragments(file, false);
        return;
    }
    CheckUpdatePacketSize(record.size());
    VXASSERT_AT(SB_SOURCE_NAME, __LINE__, m_updatePacket.Write(record.data(), record.size()), "IO Error");
}

// Runs the same record through the same processor as a received update, so a change made offline
// and one made by the server take one path. The changed flag is put back afterwards, so a local
// edit does not pass for an arrived state.
void MultiplayerClient::ApplyDirect(const std::vector<char>& record)
{
    if (!m_worldState)
        return;
    const bool changed = m_worldState->m_changed;
    StateProcessorRegister::ProcessState(m_worldState, ReadHandle(record.data(), record.size()), false);
    m_worldState->m_changed = changed;
}

// The common path of the setters. The payload is written only when the action needs it. A per-user
// value goes to slot 0 when it is applied directly, as there is no server to give a slot, and to
// m_userId when it is recorded.
void MultiplayerClient::Set(Gate gate, IStateProcessor::Types type, bool perUser, bool group,
                            const PayloadWriter& writePayload)
{
    switch (GetAction(gate))
    {
    case Action::Nothing:
        return;
    case Action::Direct:
        ApplyDirect(BuildRecord(type, perUser ? 0 : INT32_MIN, writePayload));
        return;
    case Action::Record:
        WriteRecord(BuildRecord(type, perUser ? m_userId : INT32_MIN, writePayload), group);
        return;
    }
}

void MultiplayerClient::ReportItemNotCarried(const char* item)
{
    // The insert reports whether the name is new, so each item is logged once however often its
    // setter is called.
    if (!m_itemsReported.insert(item).second)
        return;
    Print(PRINT_WARNING, "MultiplayerClient: the shared item %s is not carried by this client; it is not sent",
          item);
}

namespace
{
template <typename T>
std::function<void(SB::FileHandle&)> Payload(const T& value)
{
    // Holds a reference, not a copy. A temporary such as uint32_t(frame) lives until the end of
    // the full expression, which covers the Set call it is passed to; the returned function must
    // not be stored beyond that.
    return [&value](SB::FileHandle& file) { SB::Write(file, value); };
}
} // namespace

// The type given as ARG also fixes the bytes on the wire, because Payload writes the value with
// that type: an int and a uint8_t give records of different length. Changing a parameter type here
// therefore changes the record its processor must read.
#define GLOBAL_SETTER(NAME, ARG, GATE, TYPE, GROUP)                                                      \
    void MultiplayerClient::NAME(ARG value) { Set(Gate::GATE, Types::TYPE, false, GROUP, Payload(value)); }

// Fixed-size values of the whole scene.
GLOBAL_SETTER(UpdateShaderVariant, int, N, ShaderVariant, false)
GLOBAL_SETTER(UpdateAttachedShaderVariant, int, N, AttachedShaderVariant, false)
GLOBAL_SETTER(UpdateShaderRenderID, int, N, ShaderRenderID, false)
GLOBAL_SETTER(UpdateAttachedShaderRenderID, int, N, AttachedShaderRenderID, false)
GLOBAL_SETTER(UpdateColorMatrix, const glm::ivec4&, N, ColorMatrix, false)
GLOBAL_SETTER(UpdateAttachedColorMatrix, const glm::ivec4&, N, AttachedColorMatrix, false)
GLOBAL_SETTER(UpdateColorPalette, int, N, ColorPalette, false)
GLOBAL_SETTER(UpdateAttachedColorPalette, int, N, AttachedColorPalette, false)
GLOBAL_SETTER(UpdateIsMoviePlaying, bool, N, IsMoviePlaying, false)
GLOBAL_SETTER(UpdateIsAttachedMoviePlaying, bool, N, IsAttachedMoviePlaying, false)
GLOBAL_SETTER(UpdateFrameHz, uint8_t, N, FrameHz, false)
GLOBAL_SETTER(UpdateAttachedFrameHz, uint8_t, N, AttachedFrameHz, false)
GLOBAL_SETTER(UpdateProjectTransform, const glm::mat4&, N, ProjectTransformation, false)
GLOBAL_SETTER(UpdateAttachedProjectTransform, const glm::mat4&, N, AttachedProjectTransformation, false)
GLOBAL_SETTER(UpdateMeshTransform, const glm::mat4&, N, MeshTransformation, false)
GLOBAL_SETTER(UpdateAttachedMeshTransform, const glm::mat4&, N, AttachedMeshTransformation, false)
GLOBAL_SETTER(UpdateMVDTransform, const glm::mat4&, N, MVDTransformation, false)
GLOBAL_SETTER(UpdateMVDAxisIndex, const glm::ivec4&, N, MVDAxisIndex, false)
GLOBAL_SETTER(UpdateMeshCutDistance, float, N, MeshCutDistance, false)
GLOBAL_SETTER(UpdateCutMeshes, bool, N, CutMeshes, false)
GLOBAL_SETTER(UpdateSurfaceGlobalOpacity, float, N, SurfaceGlobalOpacity, false)
GLOBAL_SETTER(UpdateRoomBrightnessValue, const float&, N, RoomBrightness, false)
GLOBAL_SETTER(UpdateAutoBrightness, const bool&, N, UseAutoBrightness, false)
GLOBAL_SETTER(UpdateIsMirrorModeEnabled, bool, N, IsMirrorModeEnabled, false)
GLOBAL_SETTER(UpdateCountingPointUniqueID, int, N, CountingPointUniqueID, false)
GLOBAL_SETTER(UpdatePartyMode, double, PD, PartyMode, false)
GLOBAL_SETTER(UpdateChairCount, uint8_t, NR, ChairCount, false)
GLOBAL_SETTER(UpdateConferenceTableID, uint8_t, NR, FurnitureSettingID, false)
GLOBAL_SETTER(UpdateIsRoomOn, bool, NR, IsRoomOn, false)
GLOBAL_SETTER(UpdateSkyboxID, int, NR, SkyboxID, false)
GLOBAL_SETTER(UpdateNarrationState, uint8_t, P, NarrationState, false)
GLOBAL_SETTER(UpdateNarrationMenuState, uint16_t, P, NarrationMenuState, false)
GLOBAL_SETTER(UpdateNarrationMenuTransform, const glm::mat4&, NR, NarrationMenuTransform, false)
GLOBAL_SETTER(UpdateNarrationViewerPosition, const glm::vec3&, NR, NarrationViewerPosition, false)
GLOBAL_SETTER(UpdateNarrationViewerLookDirection, const glm::vec3&, NR, NarrationViewerLookDirection, false)
GLOBAL_SETTER(UpdateShouldClearWhiteboard, bool, P, ShouldClearWhiteboard, false)
GLOBAL_SETTER(UpdateWhiteboardStrokes, const WhiteboardStroke&, P, WhiteboardStrokes, false)
GLOBAL_SETTER(UpdateRoiMask, const MaskStroke&, P, MaskStrokes, false)
// Items: lists and texts of any length travel as fragment groups.
GLOBAL_SETTER(UpdateShaderUniforms, const std::string&, N, ShaderUniforms, true)
GLOBAL_SETTER(UpdateAttachedShaderUniforms, const std::string&, N, AttachedShaderUniforms, true)
GLOBAL_SETTER(UpdateNewColorPalette, const std::string&, N, PaletteHash, true)
GLOBAL_SETTER(UpdateNewAttachedColorPalette, const std::string&, N, AttachedPaletteHash, true)
GLOBAL_SETTER(UpdateRasterPalette, const Raster&, N, PaletteRaster, true)
GLOBAL_SETTER(UpdateAttachedRasterPalette, const Raster&, N, AttachedPaletteRaster, true)
#undef GLOBAL_SETTER

void MultiplayerClient::UpdateTimepointID(int frame)
{
    // The cast sets the type that is written, which is unsigned for this record although the
    // parameter is an int.
    Set(Gate::N, Types::TimepointID, false, false, Payload(uint32_t(frame)));
}

void MultiplayerClient::UpdateAttachedTimepointID(int frame)
{
    Set(Gate::N, Types::AttachedTimepointID, false, false, Payload(uint32_t(frame)));
}

void MultiplayerClient::UpdateTransferFunctionColors(const std::vector<std::pair<float, glm::vec3>>& anchors)
{
    Set(Gate::N, Types::TransferFunctionColors, false, true, Payload(anchors));
}

void MultiplayerClient::UpdateCountingPointColorMap(const std::map<int, int>& colorMap)
{
    Set(Gate::N, Types::CountingPointColorMap, false, false, Payload(colorMap));
}

void MultiplayerClient::UpdateTransferFunctionOpacity(const std::vector<std::pair<float, float>>& anchors)
{
    Set(Gate::N, Types::TransferFunctionOpacity, false, true, Payload(anchors));
}

void MultiplayerClient::UpdateCountingPoints(const std::vector<CountingPointManager::ColorPoint>& points)
{
    Set(Gate::N, Types::CountingPoints, false, true, Payload(points));
}

void MultiplayerClient::UpdateMultiTrackingSeries(const std::map<int, OnionTrackingManager::OnionPointSeries>& series)
{
    Set(Gate::N, Types::MultiTrackingSeries, false, true, Payload(series));
}

void MultiplayerClient::UpdateArrowDecorations(const std::vector<DecoratorToolManager::Arrow>& arrows)
{
    Set(Gate::N, Types::ArrowDecorations, false, true, Payload(arrows));
}

void MultiplayerClient::UpdateBoxDecorations(const std::vector<DecoratorToolManager::Box>& boxes)
{
    Set(Gate::N, Types::BoxDecorations, false, true, Payload(boxes));
}

void MultiplayerClient::UpdateAngleMeasurements(const std::vector<MeasuringToolManager::AngleAnchor>& angles)
{
    Set(Gate::N, Types::AngleMeasurements, false, true, Payload(angles));
}

void MultiplayerClient::UpdateLengthMeasurements(
    const std::vector<std::vector<MeasuringToolManager::Anchor>>& lengths)
{
    Set(Gate::N, Types::LengthMeasurements, false, true, Payload(lengths));
}

void MultiplayerClient::UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities)
{
    Set(Gate::N, Types::SurfaceTagOpacities, false, true, Payload(opacities));
}

void MultiplayerClient::UpdateMeshTransforms(const std::string& mesh, const glm::mat4& transform)
{
    Set(Gate::PD, Types::IndependentMeshTransforms, false, true,
        [&](SB::FileHandle& file)
        {
            SB::Write(file, mesh);
            SB::Write(file, transform);
        });
}

void MultiplayerClient::UpdateOpenedProject(const std::string& name)
{
    // Names are collected only while recording, so that the recording knows which projects it
    // opened. A name that is just a newline is passed on but not collected.
    if (m_state == STATE_RECORDING && name != "\n")
        m_recordedProjects.insert(name);
    Set(Gate::N, Types::OpenedProject, false, false, Payload(name));
}

void MultiplayerClient::UpdateAttachedProject(const std::string& name)
{
    if (m_state == STATE_RECORDING && name != "\n")
        m_recordedProjects.insert(name);
    Set(Gate::N, Types::AttachedProject, false, false, Payload(name));
}

void MultiplayerClient::UpdateMultiTrackingHash(const std::string& hash)
{
    // The record has a fixed size without a length field. The array starts as zeros and at most
    // size - 1 characters are copied, so the text always ends with a zero and a longer hash is
    // cut.
    std::array<char, Block::kMultiTrackingHashSize> text{};
    std::memcpy(text.data(), hash.data(), std::min(hash.size(), text.size() - 1));
    Set(Gate::N, Types::MultiTrackingHash, false, false,
        [&](SB::FileHandle& file) { file.Write(text.data(), text.size()); });
}

// Works on the caller's vector: when the planes are recorded it is resized to kSharedCutplanes,
// filled up with zero planes or cut, and stays that way for the caller. When they are applied
// directly the vector keeps its size, and at most that many planes are written.
void MultiplayerClient::UpdateCutplanes(std::vector<glm::vec4>& planes)
{
    const Action action = GetAction(Gate::N);
    if (action == Action::Nothing)
        return;
    if (action == Action::Record)
        planes.resize(StateSync::WorldState::kSharedCutplanes, glm::vec4(0.0f));
    const size_t count = std::min(planes.size(), size_t(StateSync::WorldState::kSharedCutplanes));
    Set(Gate::N, Types::Cutplanes, false, false,
        [&](SB::FileHandle& file)
        {
            SB::Write(file, int32_t(count));
            for (size_t i = 0; i < count; ++i)
                SB::Write(file, planes[i]);
        });
}

void MultiplayerClient::UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlapMasks)
{
    // The box and its two flags travel as three records, each passing the gate by itself. The
    // flags have their own ids, so a reader that knows the box record does not need to change for
    // them.
    Set(Gate::N, Types::ROI, false, false,
        [&](SB::FileHandle& file)
        {
            SB::Write(file, box.first);
            SB::Write(file, box.second);
        });
    Set(Gate::N, Types::RoiLocked, false, false, Payload(locked));
    Set(Gate::N, Types::OverlapMasks, false, false, Payload(overlapMasks));
}

void MultiplayerClient::UpdateRotationPoint(const glm::vec3& point)
{
    // Writes straight into the block and builds no record, so the rotation values are never sent
    // from here. Like the two setters after it, this has an effect only in the direct states and
    // while no narration is playing.
    if (GetAction(Gate::D) == Action::Direct && m_worldState)
        m_worldState->SetBlockValue(Block::kRotationPoint, point);
}

void MultiplayerClient::UpdateRotationDirection(const glm::vec3& direction)
{
    if (GetAction(Gate::D) == Action::Direct && m_worldState)
        m_worldState->SetBlockValue(Block::kRotationDirection, direction);
}

void MultiplayerClient::UpdateRotationCount(int count)
{
    if (GetAction(Gate::D) == Action::Direct && m_worldState)
        m_worldState->SetBlockValue(Block::kRotationCount, int32_t(count));
}

// ---- Presence ---------------------------------------------------------------------------------

void MultiplayerClient::UpdateHeadTransform(const glm::mat4& head)
{
    Set(Gate::PD, Types::HeadTransform, true, false, Payload(head));
}

void MultiplayerClient::UpdateHandleTransforms(const glm::mat4& first, const glm::mat4& second)
{
    Set(Gate::PD, Types::HandleTransforms, true, false,
        [&](SB::FileHandle& file)
        {
            SB::Write(file, first);
            SB::Write(file, second);
        });
}

void MultiplayerClient::UpdateToolNames(const std::string& left, const std::string& right)
{
    Set(Gate::PD, Types::ToolNames, true, false,
        [&](SB::FileHandle& file)
        {
            SB::Write(file, left);
            SB::Write(file, right);
        });
}

void MultiplayerClient::UpdateUserGeometry(const std::string& text)
{
    Set(Gate::PD, Types::UserGeometry, true, true, Payload(text));
}

void MultiplayerClient::UpdateUserName(const std::string& name)
{
    Set(Gate::P, Types::UserNames, true, false, Payload(name));
}

void MultiplayerClient::UpdateUserAffiliation(const std::string& affiliation)
{
    Set(Gate::P, Types::UserAffiliations, true, false, Payload(affiliation));
}

void MultiplayerClient::UpdateUserColor(int argb)
{
    Set(Gate::P, Types::UserColors, true, false, Payload(int32_t(argb)));
}

void MultiplayerClient::UpdateIsMuted()
{
    // Without a slot the record would name user -1. Update calls this in each connected frame, so
    // the value follows as soon as the slot is known.
    if (m_userId < 0)
        return;
    Set(Gate::P, Types::MutedUsers, true, false, Payload(m_isMuted));
}

void MultiplayerClient::UpdateAvatarEmotion(uint8_t emotion)
{
    Set(Gate::PD, Types::UserEmotions, true, false, Payload(emotion));
}

void MultiplayerClient::UpdateConfetti(const std::pair<double, bool>& confetti)
{
    Set(Gate::PD, Types::ConfettiBuffer, true, false,
        [&](SB::FileHandle& file)
        {
            SB::Write(file, confetti.first);
            SB::Write(file, confetti.second);
        });
}

// Checks the gate itself because Set always records under m_userId, while asFirstUser asks for
// slot 0. The URL and its version are two records written one after the other.
void MultiplayerClient::UpdateUserAvatarInfo(const std::string& url, uint8_t version, bool asFirstUser)
{
    if (GetAction(Gate::P) != Action::Record)
        return;
    const int32_t user = asFirstUser ? 0 : m_userId;
    WriteRecord(BuildRecord(Types::UserAvatarURLs, user, Payload(url)), false);
    WriteRecord(BuildRecord(Types::UserAvatarVersions, user, Payload(version)), false);
}

void MultiplayerClient::UpdateAreMenusOpen(uint32_t bits, bool open)
{
    // The double remainder keeps the shift within 0 to 31 even for the slot -1, which gives bit
    // 31. Example: slot 3 with bits 1 gives 9 when its menu opens and 1 again when it closes. The
    // whole mask is sent, so the other users' bits are those the caller passed in.
    const uint32_t bit = uint32_t(1) << (((m_userId % 32) + 32) % 32);
    const uint32_t value = open ? (bits | bit) : (bits & ~bit);
    Set(Gate::P, Types::AreMenusOpen, false, false, Payload(value));
}

void MultiplayerClient::UpdateAreLeftRadialMenusOpen(const bool& open)
{
    Set(Gate::R, Types::AreLeftRadialMenusOpen, true, false, Payload(open));
}

void MultiplayerClient::UpdateAreRightRadialMenusOpen(const bool& open)
{
    Set(Gate::R, Types::AreRightRadialMenusOpen, true, false, Payload(open));
}

// Shares one block of sound and its mean level. The length is in bytes and must be exactly one
// block; anything else is refused and logged only the first time, as this is called continually.
void MultiplayerClient::UpdateAudioBuffer(const short* samples, size_t length, double captureTime)
{
    const Action action = GetAction(Gate::PD);
    if (action == Action::Nothing)
        return;
    if (!samples || length != StateSync::WorldState::kAudioSampleBytes)
    {
        static bool reported = false;
        if (!reported)
            Print(PRINT_WARNING, "MultiplayerClient: an audio block of %zu bytes refused (%zu expected)", length,
                  StateSync::WorldState::kAudioSampleBytes);
        reported = true;
        return;
    }
    // Absolute values, since a signed mean would cancel out: samples of 100 and -100 give 100, not
    // 0. Widening to int first makes abs of -32768 valid, and the 64-bit sum cannot overflow. The
    // mean is taken from the captured samples, before muting replaces them with zeros.
    int64_t sum = 0;
    for (size_t i = 0; i < kAudioSamples; ++i)
        sum += std::abs(int(samples[i]));
    const int32_t mean = int32_t(sum / int64_t(kAudioSamples));
    std::vector<char> working(length, 0);
    if (!m_isMuted)
        std::memcpy(working.data(), samples, length);

    if (action == Action::Direct)
    {
        if (!m_worldState)
            return;
        if (char* record = m_worldState->GetAudioRecord(0))
        {
            // Offline, the block goes into the audio record of slot 0 with its capture time at a
            // fixed offset behind the samples, and is not scrambled.
            std::memcpy(record, working.data(), working.size());
            std::memcpy(record + StateSync::WorldState::kAudioTimestampOffset, &captureTime, sizeof captureTime);
        }
        m_worldState->SetBlockValue(Block::kUserAudioBufferMeans, mean);
        return;
    }

    // Only the form that is sent gets scrambled. A recording keeps the samples as they are, so
    // playing it back does not depend on the key setting of that day.
    if (m_state != STATE_RECORDING)
    {
        const std::string key = GetAudioKey();
        XorScramble(working.data(), working.size(), key.c_str());
    }
    WriteRecord(BuildRecord(Types::UserAudioBuffer, m_userId,
                            [&](SB::FileHandle& file)
                            {
                                SB::Write(file, captureTime);
                                SB::Write(file, int32_t(working.size()));
                                file.Write(working.data(), working.size());
                            }),
                true);
    WriteRecord(BuildRecord(Types::UserAudioBufferMeans, m_userId, Payload(mean)), false);
}

// An image can be far larger than the other records, so it goes over the stream and not in update
// datagrams. In the direct states the name and the file handle are simply handed to the world
// state.
void MultiplayerClient::UpdateSupplementalImage(const std::string& name, SB::FileHandle image)
{
    const Action action = GetAction(Gate::N);
    if (action == Action::Nothing)
        return;
    if (action == Action::Direct)
    {
        if (m_worldState)
        {
            m_worldState->m_imageName = name;
            m_worldState->m_imageFile = image;
        }
        return;
    }
    // An invalid handle counts as an image of 0 bytes: its name is still shared, with no data
    // behind it. The size limit is tested before any memory is taken for the bytes.
    const uint64_t size = image.Valid() ? image.GetSize() : 0;
    if (size > StateProcessorRegister::kMaxSupplementalImageBytes)
    {
        Print(PRINT_WARNING, "MultiplayerClient: the supplemental image %s has %llu bytes, more than the %llu shared",
              name.c_str(), static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(StateProcessorRegister::kMaxSupplementalImageBytes));
        return;
    }
    const bool recording = m_state == STATE_RECORDING;
    std::vector<char> bytes;
    // A recording skips the reading, so its record holds the name with an empty image.
    if (!recording && size > 0)
    {
        bytes.resize(size);
        image.Seek(0);
        if (!image.Read(bytes.data(), bytes.size()))
        {
            Print(PRINT_WARNING, "MultiplayerClient: the supplemental image %s could not be read; not shared",
                  name.c_str());
            return;
        }
    }
    const std::vector<char> record = SupplementalImageRecord(name, bytes.data(), bytes.size());
    const std::vector<char> message = BuildTCPMessage(record.data(), record.size());
    if (recording)
    {
        CheckUpdatePacketSize(kMaxDatagramSize + 1);
        if (m_recordFile.Valid())
            WriteRecordingEntry(m_recordFile, m_time, message.data() + kTCPHeaderSize,
                                int32_t(message.size() - kTCPHeaderSize));
        return;
    }
    if (!m_transport)
        return;
    // A keep-alive sent between two chunks would land in the middle of the message and spoil it
    // for the reader, so none may go out until the last chunk has been handed over.
    m_transport->SetKeepAliveSuppressed(true);
    // The last chunk holds what is left: a message of two and a half chunks goes out as two full
    // ones and a half one.
    for (size_t offset = 0; offset < message.size(); offset += kTCPChunkSize)
        m_transport->SendStream(
            Network::Packet(message.data() + offset, std::min(kTCPChunkSize, message.size() - offset)));
    m_transport->SetKeepAliveSuppressed(false);
}

void MultiplayerClient::UpdateDrawingPoints(const DrawingManager::DrawingNode& node)
{
    // Not marked as a group, so a small node shares a datagram with other records; WriteRecord
    // splits it by itself when it outgrows one.
    Set(Gate::NR, Types::DrawingPoints, true, false, Payload(node));
}

