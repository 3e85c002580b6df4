#include "multiplayer/multiplayerserver.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <set>
#include <type_traits>
#include <tuple>

#include <json/json.h>
#include <sodium.h>

#include "configsettings/configmanager.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "logging.h"
#include "multiplayer/bdelta.h"
#include "multiplayer/urlpath.h"
#include "network/tcppacketmanager.h"
#include "network/udppacketmanager.h"
#include "online/urlrequest.h"
#include "online/urlrequestqueue.h"
#include "sbframework/sbfilesystem/sbserialisation.h"
#include "sbframework/sbsourcename.h"
#include "statesync/istateprocessor.h"
#include "tablet/tablet.h"
#include "taskmanager/taskmanager.h"

namespace
{
namespace Block = StateSync::StateBlock;
namespace Item = StateSync::Item;
using StateSync::WorldState;

std::string DottedAddress(uint32_t address)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", int((address >> 24) & 0xFF), int((address >> 16) & 0xFF),
                  int((address >> 8) & 0xFF), int(address & 0xFF));
    return text;
}

int64_t FloorDivide(int64_t value, int64_t divisor)
{
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

std::vector<char> Contents(const SB::FileHandle& file)
{
    const char* data = file.GetPointerConst();
    if (!data)
        return {};
    return std::vector<char>(data, data + file.GetSize());
}

std::vector<char> SerialisedItems(const WorldState& state)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), "");
    SB::Write(file, state.m_items);
    return Contents(file);
}

// A patch of newer against older; the literal form when the delta code fails.
std::vector<char> Patch(const std::vector<char>& older, const std::vector<char>& newer)
{
    void* patch = nullptr;
    uint64_t size = 0;
    if (DeltaDiff(older.data(), older.size(), newer.data(), newer.size(), &patch, &size) != DELTA_OK)
    {
        std::free(patch);
        std::vector<char> literal(1, char(kDeltaLiteral));
        literal.insert(literal.end(), newer.begin(), newer.end());
        return literal;
    }
    std::vector<char> result(static_cast<char*>(patch), static_cast<char*>(patch) + size);
    std::free(patch);
    return result;
}
} // namespace

// What the per-client tasks of one cycle share.
struct MultiplayerServer::Cycle
{
    // The bytes sent to the joined users in the cycle (under sendMutex).
    uint64_t joinedBytes = 0;
    // The state of the cycle, as every task sends it (and keeps it as a later delta base).
    std::shared_ptr<const StateCopy> state;
    std::mutex sendMutex;
    std::mutex doneMutex;
    std::condition_variable doneCondition;
    size_t done = 0;
};

MultiplayerServer::MultiplayerServer()
{
    m_packetBuffer.assign(kMaxDatagramSize, 0);
    EndSteamToursProcess();
    // The key of the join answers, this server's own.
    static_assert(std::tuple_size_v<decltype(m_joinKey)> == crypto_shorthash_KEYBYTES);
    if (sodium_init() < 0)
        Print(PRINT_ERROR, "S: the random number source cannot be set up");
    randombytes_buf(m_joinKey.data(), m_joinKey.size());
}

MultiplayerServer::~MultiplayerServer()
{
    Stop();
}

int64_t MultiplayerServer::Now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void MultiplayerServer::PrepareWithoutTransports(int32_t firstVersion)
{
    m_packetBuffer.assign(kMaxDatagramSize, 0);
    m_version = firstVersion;
    m_worldState.Init();
    // A server that starts (again) knows nobody: its numbering of states starts afresh, so a
    // user of an earlier run joins anew, as with any other new server.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clients.clear();
        m_slotBits = 0;
        m_fragments.clear();
    }
    for (int slot = 0; slot < kSlots; ++slot)
        ForgetStreams(slot, nullptr);
    m_refusedGreeting.clear();
}

void MultiplayerServer::Run()
{
    std::string name = ConfigManager::GetStringVariable("avatarName");
    Run(name.empty() ? std::string("Voxaria") : name);
}

void MultiplayerServer::Run(const std::string& name)
{
    if (m_thread)
        return;
    // A port setting that names no port is refused like a port that cannot be bound (0 stands
    // for the default): a server on a port nobody asked for is not reachable where it is looked
    // for.
    uint16_t udpPort = 0;
    std::string reason;
    if (!PortFromSetting("serverUDP", ConfigManager::GetIntVariable("serverUDP"), kServerUDPPort, udpPort, reason))
    {
        Print(PRINT_ERROR, "S: the server does not start: %s", reason.c_str());
        return;
    }
    // Every slot has its TCP port, from the base on: a base too high for the last slot's port
    // (which the settings give, not the system) is refused like a port that cannot be bound,
    // also one above the highest port and one below 0 (neither taken for the default as if it
    // were not set).
    const int tcpBaseSetting = ConfigManager::GetIntVariable("serverTCPBase");
    if (tcpBaseSetting < 0)
    {
        Print(PRINT_ERROR,
              "S: the server does not start: serverTCPBase %d is not a port (1 to %d, or 0 for the default)",
              tcpBaseSetting, 65535 - (kSlots - 1));
        return;
    }
    const int tcpBase = tcpBaseSetting > 0 ? tcpBaseSetting : int(kServerTCPBasePort);
    const long long highestPort = static_cast<long long>(tcpBase) + kSlots - 1;
    if (highestPort > 65535)
    {
        Print(PRINT_ERROR,
              "S: the server does not start: serverTCPBase %d puts the TCP port of slot %d at %lld, above 65535 "
              "(the base may be at most %d)",
              tcpBase, kSlots - 1, highestPort, 65535 - (kSlots - 1));
        return;
    }
    // A port that cannot be had (another program holds it, or it needs privileges) leaves the
    // server stopped: a room that nobody can reach is not reported as running.
    auto refuse = [this](const char* kind, int port, int error)
    {
        Print(PRINT_ERROR, "S: the server does not start: %s port %d cannot be used (error %d: %s)", kind,
              port, error, std::strerror(error));
        m_udpManager.reset();
        m_tcpManagers.clear();
    };
    m_udpManager = std::make_unique<UDPPacketManager>(udpPort, m_bindAddress);
    if (!m_udpManager->GetSocket().IsBound())
        return refuse("UDP", udpPort, m_udpManager->GetSocket().GetBindError());
    SetUpUDPManager(*m_udpManager);
    const int idleSeconds = std::clamp(ConfigManager::GetIntVariable("serverTCPIdleSeconds"), 1, 86400);
    m_tcpManagers.clear();
    for (int slot = 0; slot < kSlots; ++slot)
    {
        const int port = tcpBase + slot;
        auto manager = std::make_unique<TCPPacketManager>(uint16_t(port), m_bindAddress);
        if (!manager->GetSocket().IsBound())
            return refuse("TCP", port, manager->GetSocket().GetBindError());
        // One admitted connection per slot (a user that reconnects replaces its old one) and one
        // that has yet to greet, and none that stays silent.
        manager->SetMaxConnections(2);
        manager->SetAdmissionRequired(true);
        manager->SetIdleLimit(std::chrono::seconds(idleSeconds));
        manager->Prepare();
        manager->StartListening();
        const bool listening = manager->GetSocket().IsBound();
        const int error = manager->GetSocket().GetBindError();
        m_tcpManagers.push_back(std::move(manager));
        if (!listening)
            return refuse("TCP", port, error);
    }
    m_udpManager->Start();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_serverName = name;
    }
    Print(PRINT_INFO, "Starting server: %s", name.c_str());
    PrepareWithoutTransports();
    m_stop = false;
    m_thread = std::make_unique<std::thread>(&MultiplayerServer::ThreadMain, this);
}

void MultiplayerServer::Stop()
{
    m_stop = true;
    if (m_thread)
    {
        if (m_thread->joinable())
            m_thread->join();
        m_thread.reset();
    }
    m_udpManager.reset();
    m_tcpManagers.clear();
}

void MultiplayerServer::SetUpUDPManager(UDPPacketManager& manager)
{
    manager.SetMaxDatagramSize(kMaxDatagramSize);
    // Each joined user's datagrams wait apart and take turns: a slow user's backlog holds nobody
    // else's states back, and is bounded.
    manager.SetFairQueueing(kMaxQueuedBytesPerUser);
}

uint16_t MultiplayerServer::GetUDPPort() const
{
    return m_udpManager ? m_udpManager->GetPort() : 0;
}

uint16_t MultiplayerServer::GetTCPPort(int slot) const
{
    if (slot < 0 || size_t(slot) >= m_tcpManagers.size() || !m_tcpManagers[size_t(slot)])
        return 0;
    return m_tcpManagers[size_t(slot)]->GetPort();
}

void MultiplayerServer::ThreadMain()
{
    while (!m_stop)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(kCyclePeriodMs));
        if (!m_stop)
            Step(kCyclePeriodMs / 1000.0);
    }
}

std::vector<MultiplayerServer::ClientInfo> MultiplayerServer::GetClientInfo()
{
    std::vector<ClientInfo> clients;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [key, record] : m_clients)
        clients.push_back({uint32_t(key & 0xFFFFFFFFu), int((key >> 32) & 0xFFFF), record.loss, record.name});
    return clients;
}

std::map<uint64_t, MultiplayerServer::ClientRecord> MultiplayerServer::GetClients()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clients;
}

std::string MultiplayerServer::GetServerName()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serverName;
}

std::string MultiplayerServer::GetAccessCode()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accessCode;
}

void MultiplayerServer::SetAccessCode(const std::string& code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accessCode = code;
}

void MultiplayerServer::SendDatagram(const Network::Packet& packet)
{
    if (m_datagramSink)
        m_datagramSink(packet);
    else if (m_udpManager && !m_stop)
        m_udpManager->Send(packet);
}

size_t MultiplayerServer::QueuedFor(uint64_t key) const
{
    if (m_datagramSink)
        return m_queuedBytes ? m_queuedBytes(key) : 0;
    if (!m_udpManager)
        return 0;
    return m_udpManager->GetQueuedBytes(uint32_t(key & 0xFFFFFFFFu), uint16_t((key >> 32) & 0xFFFF));
}

uint32_t MultiplayerServer::AckBitfield(const ClientRecord& record) const
{
    return MakeAckBitfield(record.newestRemoteSequence, record.receivedSequences);
}

bool MultiplayerServer::OnlyUserStates(int slot) const
{
    const uint8_t presenter = m_worldState.GetBlockValue<uint8_t>(Block::kNarrationMenuState + 1);
    return presenter != 0 && presenter != slot;
}

void MultiplayerServer::ApplyRecords(const char* data, size_t size, bool onlyUserStates)
{
    SB::FileHandle file(new SB::MemoryFileNoCopy(const_cast<char*>(data), size), "");
    while (file.Tell() + 4 <= size)
    {
        int32_t id = 0;
        std::memcpy(&id, data + file.Tell(), sizeof id);
        if (!StateProcessorRegister::m_processors.count(id))
        {
            uint64_t suppressed = 0;
            if (MayWarn(Warning::UnknownState, suppressed))
                Print(PRINT_WARNING, "S: an update with the unknown state %d; the rest of its datagram is dropped", id);
            return;
        }
        const size_t before = file.Tell();
        StateProcessorRegister::ProcessState(&m_worldState, file, onlyUserStates);
        if (file.Tell() <= before)
            return;
    }
}

// ---- Incoming traffic -------------------------------------------------------------------------

void MultiplayerServer::HandleDatagram(const Network::Packet& packet)
{
    const size_t size = packet.GetSize();
    if (size < kEnvelopeSize || size > kMaxDatagramSize || !HasProtocolId(packet.GetData(), size))
        return;
    SB::FileHandle file(new SB::MemoryFileNoCopy(const_cast<char*>(packet.GetData()), size), "");
    file.Seek(kProtocolIdSize);
    UDPPacketHeader header;
    UDPPacketHeader::Read(file, header);
    const PacketType type = PacketType(header.type);

    if (type == PacketType::Discover)
    {
        // A discovery reply is many times its request, and anyone may ask for one, also in the
        // name of a joined user: an answer within the cycle's answers, behind the joined users'
        // traffic.
        std::string name, code;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            name = m_serverName;
            code = m_accessCode;
        }
        // Each text is cut so that the three fit one datagram.
        const std::string hash = StateProcessorRegister::GetProcessorHash();
        name.resize(std::min(name.size(), size_t(512)));
        code.resize(std::min(code.size(), size_t(256)));
        const size_t replySize = kEnvelopeSize + 3 * sizeof(int32_t) + name.size() + code.size() + hash.size();
        const uint64_t asking = MakeClientKey(packet.GetAddress(), packet.GetPort());
        if (!MayAnswerStranger(replySize, m_clients.count(asking) > 0, asking))
            return;
        UDPPacketHeader reply;
        reply.type = uint8_t(PacketType::DiscoverReply);
        std::vector<char> buffer(kMaxDatagramSize);
        SB::FileHandle out = ConstructPacketBody(buffer, reply);
        SB::Write(out, name);
        SB::Write(out, code);
        SB::Write(out, hash);
        Network::Packet answer(buffer.data(), out.Tell());
        answer.SetAddress(packet.GetPort(), packet.GetAddress());
        SendAnswer(answer);
        return;
    }

    const uint64_t key = MakeClientKey(packet.GetAddress(), packet.GetPort());
    auto it = m_clients.find(key);
    if (it == m_clients.end())
    {
        // A slot only for a peer that has shown it receives what is sent to its address: its
        // datagram acknowledges the answer it was sent lately.
        if (!AcknowledgesJoinAnswer(key, header.ack))
        {
            AnswerWaitingPeer(packet, header, key);
            return;
        }
        int slot = 1;
        while (slot < kSlots && (m_slotBits & (1u << slot)))
            ++slot;
        if (slot >= kSlots)
        {
            uint64_t suppressed = 0;
            if (MayWarn(Warning::SlotsFull, suppressed))
            {
                Print(PRINT_WARNING, "S: Could not connect client, all slots full: IP: %s Port: %d",
                      DottedAddress(packet.GetAddress()).c_str(), int(packet.GetPort()));
                PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, 137);
                if (suppressed)
                    Print(PRINT_WARNING, "S: %llu more peers were refused for want of a slot since the last warning",
                          static_cast<unsigned long long>(suppressed));
            }
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_slotBits |= 1u << slot;
            ClientRecord record;
            record.slot = uint8_t(slot);
            record.lastSeen = Now();
            // The joined client's stream lies above every answer, at a place drawn for this join:
            // a datagram of an earlier stream of this peer (held on the way) lands outside the
            // sequences the client takes now (MultiplayerClient), and no stranger can guess the
            // sequences a side-channel greeting names.
            record.firstSequence = NewStreamStart();
            record.nextSequence = record.firstSequence;
            it = m_clients.emplace(key, record).first;
        }
        Print(PRINT_INFO, "S: Connected client: IP: %s Port: %d Slot: %u", DottedAddress(packet.GetAddress()).c_str(),
              int(packet.GetPort()), unsigned(slot));
        Print(PRINT_INFO, "Bit field: %u", m_slotBits);
    }
    ClientRecord& record = it->second;
    // A lone update whose sequence came lately already is the network's copy of it: its records
    // are not applied twice (a stroke or a drawing point would be drawn twice). (Datagrams of an
    // update group share their sequence; a replayed narration sends its own with group size 0.)
    bool repeated = false;
    {
        // The host reads the records (GetClientInfo) while the server thread changes them.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (type == PacketType::Update && header.groupSize == 1)
        {
            std::deque<int32_t>& updates = record.recentUpdates;
            repeated = std::find(updates.begin(), updates.end(), header.sequence) != updates.end();
            if (!repeated)
            {
                updates.push_back(header.sequence);
                while (updates.size() > kRememberedSequences)
                    updates.pop_front();
            }
        }
        record.lastSeen = Now();
        record.loss = (3200 - 100 * std::popcount(header.ackBitfield)) / 32;
        RememberSequence(header.sequence, record.newestRemoteSequence, record.receivedSequences);

        std::vector<int32_t> acknowledged = AcknowledgedSequences(header.ack, header.ackBitfield);
        std::sort(acknowledged.begin(), acknowledged.end());
        for (auto sent = record.sentStates.begin(); sent != record.sentStates.end();)
        {
            auto isAcknowledged = [&](int32_t sequence)
            { return std::binary_search(acknowledged.begin(), acknowledged.end(), sequence); };
            if (type == PacketType::KeepAlive)
            {
                // A keep-alive's acknowledgement only takes the datagrams it names off the list.
                sent->sequences.erase(std::remove_if(sent->sequences.begin(), sent->sequences.end(), isAcknowledged),
                                      sent->sequences.end());
                sent = sent->sequences.empty() ? record.sentStates.erase(sent) : std::next(sent);
                continue;
            }
            if (std::none_of(sent->sequences.begin(), sent->sequences.end(), isAcknowledged))
            {
                ++sent;
                continue;
            }
            // The newest group acknowledged (in the order sent) becomes the base of the deltas.
            if (!record.base || sent->ordinal > record.baseOrdinal)
            {
                record.acknowledgedVersion = sent->version;
                record.base = sent->state;
                record.baseOrdinal = sent->ordinal;
            }
            sent = record.sentStates.erase(sent);
        }
        // Groups sent before the base can no longer become one.
        while (!record.sentStates.empty() && record.base && record.sentStates.front().ordinal < record.baseOrdinal)
            record.sentStates.pop_front();
        // What the acknowledgement passes of what is on the way (never beyond what was sent).
        if (record.nextSequence != record.firstSequence &&
            !SequenceAfter(header.ack, SequencePlus(record.nextSequence, UINT32_MAX)))
            record.window.Acknowledged(header.ack, m_cycle);

        if (type == PacketType::KeepAlive)
        {
            // A user's own keep-alives are few a cycle: more are not answered (a flood in the
            // user's name would otherwise fill the send queue ahead of every user's states).
            if (record.replyCycle != m_cycle)
            {
                record.replyCycle = m_cycle;
                record.replies = 0;
            }
            if (++record.replies <= kMaxKeepAliveRepliesPerCycle)
            {
                RestartStreamAtItsEnd(record);
                record.window.Sent(record.nextSequence, kEnvelopeSize, true, m_cycle);
                SendKeepAlive(packet, record.nextSequence++, record.newestRemoteSequence, AckBitfield(record), false);
            }
            return;
        }
    }
    if (type != PacketType::Update || !IsAcceptableGroup(header) || repeated)
        return;

    const bool onlyUser = OnlyUserStates(record.slot);
    if (header.groupSize < 2)
    {
        ApplyRecords(packet.GetData() + kEnvelopeSize, size - kEnvelopeSize, onlyUser);
        return;
    }
    if (size < kEnvelopeSize + 4)
        return;
    int32_t id = 0;
    std::memcpy(&id, packet.GetData() + kEnvelopeSize, sizeof id);
    // Groups are kept only for a state that some processor takes, and within the peer's caps.
    if (!StateProcessorRegister::m_processors.count(id))
    {
        uint64_t suppressed = 0;
        if (MayWarn(Warning::UnknownState, suppressed))
            Print(PRINT_WARNING, "S: an update group of the unknown state %d from IP: %s Port: %d is dropped", id,
                  DottedAddress(packet.GetAddress()).c_str(), int(packet.GetPort()));
        return;
    }
    const auto groupKey = std::make_pair(key, id);
    std::vector<std::vector<char>> datagrams;
    {
        // The groups change under the table's lock (other threads may ask for their sizes).
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_fragments.count(groupKey))
            MakeRoomForGroup(key);
        UpdateFragments& group = m_fragments[groupKey];
        if (!group.Add(header, packet.GetData(), size, Now(), datagrams))
        {
            KeepPeerFragmentsWithinBytes(key, groupKey);
            return;
        }
        m_fragments.erase(groupKey);
    }
    std::vector<char> merged;
    // Clients repeat only the processor id, also in audio groups.
    if (MergeUpdateFragments(datagrams, false, merged))
        ApplyRecords(merged.data(), merged.size(), onlyUser);
}

int32_t MultiplayerServer::JoinAnswer(uint64_t key, int64_t period, int32_t block) const
{
    // SipHash-2-4 of the peer's address and port, the period and the block, under the server's key.
    unsigned char input[sizeof key + sizeof period + sizeof block];
    std::memcpy(input, &key, sizeof key);
    std::memcpy(input + sizeof key, &period, sizeof period);
    std::memcpy(input + sizeof key + sizeof period, &block, sizeof block);
    unsigned char hash[crypto_shorthash_BYTES];
    crypto_shorthash(hash, input, sizeof input, m_joinKey.data());
    uint32_t check = 0;
    std::memcpy(&check, hash, sizeof check);
    const uint32_t mask = (uint32_t(1) << kJoinCheckBits) - 1;
    return int32_t((uint32_t(block) << kJoinCheckBits) | (check & mask));
}

int32_t MultiplayerServer::NewStreamStart() const
{
    if (m_streamStart)
    {
        const int32_t start = m_streamStart();
        return start >= kStreamFirst && start < kStreamEnd ? start : kStreamFirst;
    }
    return kStreamFirst + int32_t(randombytes_uniform(uint32_t(kStreamStartRange)));
}

void MultiplayerServer::RestartStreamAtItsEnd(ClientRecord& record) const
{
    // A group of datagrams (at most kMaxGroupSize) never runs from below kStreamEnd to 2^31 - 1.
    static_assert(int64_t(INT32_MAX) - kStreamEnd > int64_t(kMaxGroupSize) + 1024);
    if (record.nextSequence < kStreamEnd)
        return;
    record.previousFirstSequence = record.firstSequence;
    record.previousNextSequence = record.nextSequence;
    record.firstSequence = NewStreamStart();
    record.nextSequence = record.firstSequence;
    // The new stream's sequences do not follow the old one's: what was on the way is counted
    // afresh.
    record.window.ForgetInFlight();
}

bool MultiplayerServer::AcknowledgesJoinAnswer(uint64_t key, int32_t ack) const
{
    const int32_t block = ack >> kJoinCheckBits;
    if (ack <= 0 || block < 1 || block > kMaxJoinBlock)
        return false;
    const int64_t period = FloorDivide(Now(), kJoinAnswerSeconds);
    return ack == JoinAnswer(key, period, block) || ack == JoinAnswer(key, period - 1, block);
}

uint64_t MultiplayerServer::StrangerAnswerAllowance() const
{
    if (m_joinedBytesLastCycle == 0)
        return kMaxStrangerAnswerBytesPerCycle;
    return std::clamp(m_joinedBytesLastCycle / kStrangerAnswerShare, kMinStrangerAnswerBytesPerCycle,
                      kMaxStrangerAnswerBytesPerCycle);
}

bool MultiplayerServer::MayAnswerStranger(size_t bytes, bool joined, uint64_t key)
{
    if (m_strangerCycle != m_cycle)
    {
        m_answersRanOut = m_strangerCycle + 1 == m_cycle && m_answersRunningOut;
        m_answersRunningOut = false;
        m_strangerCycle = m_cycle;
        m_strangerDatagrams = 0;
        m_strangerAnswerBytes = 0;
    }
    if (!joined && ++m_strangerDatagrams == kFloodDatagramsPerCycle)
    {
        uint64_t suppressed = 0;
        if (MayWarn(Warning::Flood, suppressed))
        {
            Print(PRINT_WARNING,
                  "S: a flood: %llu datagrams of peers that have not joined in one cycle; they are answered "
                  "within %llu bytes a cycle, behind the joined users' traffic, and nothing of them is kept, joins "
                  "are still admitted",
                  static_cast<unsigned long long>(m_strangerDatagrams),
                  static_cast<unsigned long long>(StrangerAnswerAllowance()));
            if (suppressed)
                Print(PRINT_WARNING, "S: %llu more cycles were flooded since the last warning",
                      static_cast<unsigned long long>(suppressed));
        }
    }
    if (m_strangerAnswerBytes + bytes > StrangerAnswerAllowance())
    {
        m_answersRunningOut = true;
        return false;
    }
    // The peer's bit in the filter of the period.
    const int64_t period = FloorDivide(Now(), kJoinAnswerSeconds);
    if (m_answered.empty() || period != m_answeredPeriod)
    {
        m_answered.assign(kAnsweredFilterBits / 64, 0);
        m_answeredPeriod = period;
    }
    unsigned char input[sizeof key + sizeof period];
    std::memcpy(input, &key, sizeof key);
    std::memcpy(input + sizeof key, &period, sizeof period);
    unsigned char hash[crypto_shorthash_BYTES];
    crypto_shorthash(hash, input, sizeof input, m_joinKey.data());
    uint64_t bit = 0;
    std::memcpy(&bit, hash, sizeof bit);
    bit %= kAnsweredFilterBits;
    uint64_t& word = m_answered[bit / 64];
    const uint64_t mask = uint64_t(1) << (bit % 64);
    if ((m_answersRanOut || m_answersRunningOut) && (word & mask))
        return false;
    word |= mask;
    m_strangerAnswerBytes += bytes;
    return true;
}

void MultiplayerServer::SendAnswer(const Network::Packet& packet)
{
    // Whether it was taken does not matter here: a dropped answer is asked for again.
    if (m_datagramSink)
    {
        if (m_idleSink)
            m_idleSink(packet, kMaxWaitingAnswerBytes);
        else
            m_datagramSink(packet);
    }
    else if (m_udpManager && !m_stop)
        m_udpManager->SendWhenIdle(packet, kMaxWaitingAnswerBytes);
}

void MultiplayerServer::AnswerWaitingPeer(const Network::Packet& packet, const UDPPacketHeader& header, uint64_t key)
{
    if (!MayAnswerStranger(kEnvelopeSize, false, key))
        return;
    // Above anything the peer acknowledges already (a client that was sent a late answer keeps
    // the highest sequence it received), by a block; past the last block, the first (a peer
    // that acknowledges a stream of an earlier join: see MultiplayerClient).
    int32_t block = (std::max<int32_t>(header.ack, 0) >> kJoinCheckBits) + 1;
    if (block > kMaxJoinBlock)
        block = 1;
    const int32_t answer = JoinAnswer(key, FloorDivide(Now(), kJoinAnswerSeconds), block);
    SendKeepAlive(packet, answer, header.sequence, 0, true);
}

void MultiplayerServer::SendKeepAlive(const Network::Packet& to, int32_t sequence, int32_t ack, uint32_t ackBitfield,
                                      bool answer)
{
    UDPPacketHeader reply;
    reply.sequence = sequence;
    reply.ack = ack;
    reply.ackBitfield = ackBitfield;
    reply.type = uint8_t(PacketType::KeepAlive);
    reply.clientSlots = m_slotBits;
    reply.groupSize = 1;
    std::vector<char> buffer(kEnvelopeSize);
    ConstructPacketBody(buffer, reply);
    Network::Packet datagram(buffer.data(), buffer.size());
    datagram.SetAddress(to.GetPort(), to.GetAddress());
    if (answer)
        SendAnswer(datagram);
    else
        SendDatagram(datagram);
}

void MultiplayerServer::WarnOfStranger(int slot, uint32_t address, uint16_t port)
{
    uint64_t suppressed = 0;
    if (MayWarn(Warning::StrangerStream, suppressed))
        Print(PRINT_WARNING, "S: a TCP connection to slot %d from IP: %s Port: %d, which is not that slot's joined "
                             "user, is dropped",
              slot, DottedAddress(address).c_str(), int(port));
}

bool MultiplayerServer::MayWarn(Warning warning, uint64_t& suppressed)
{
    WarningState& state = m_warnings[int(warning)];
    const int64_t now = Now();
    if (state.warned && now - state.last < kWarningIntervalSeconds)
    {
        ++state.suppressed;
        return false;
    }
    suppressed = state.suppressed;
    state.suppressed = 0;
    state.warned = true;
    state.last = now;
    return true;
}

void MultiplayerServer::MakeRoomForGroup(uint64_t key)
{
    // The peer's oldest unfinished group goes when it has as many as it may keep.
    size_t groups = 0;
    auto oldest = m_fragments.end();
    for (auto it = m_fragments.lower_bound({key, INT32_MIN}); it != m_fragments.end() && it->first.first == key; ++it)
    {
        ++groups;
        if (oldest == m_fragments.end() || it->second.firstSeen < oldest->second.firstSeen)
            oldest = it;
    }
    if (groups >= kMaxFragmentGroupsPerPeer && oldest != m_fragments.end())
        m_fragments.erase(oldest);
}

void MultiplayerServer::KeepPeerFragmentsWithinBytes(uint64_t key, std::pair<uint64_t, int32_t> newest)
{
    for (;;)
    {
        uint64_t bytes = 0;
        auto oldest = m_fragments.end();
        for (auto it = m_fragments.lower_bound({key, INT32_MIN}); it != m_fragments.end() && it->first.first == key;
             ++it)
        {
            bytes += it->second.bytes;
            if (it->first != newest && (oldest == m_fragments.end() || it->second.firstSeen < oldest->second.firstSeen))
                oldest = it;
        }
        if (bytes <= kMaxFragmentBytesPerPeer)
            return;
        // The older groups go first; a group that alone passes the cap goes too.
        m_fragments.erase(oldest != m_fragments.end() ? oldest : m_fragments.find(newest));
    }
}

uint32_t MultiplayerServer::GetSlotBits() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slotBits;
}

uint64_t MultiplayerServer::GetFragmentBytes(uint64_t key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t bytes = 0;
    for (auto it = m_fragments.lower_bound({key, INT32_MIN}); it != m_fragments.end() && it->first.first == key; ++it)
        bytes += it->second.bytes;
    return bytes;
}

size_t MultiplayerServer::GetFragmentGroupCount(uint64_t key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t groups = 0;
    for (auto it = m_fragments.lower_bound({key, INT32_MIN}); it != m_fragments.end() && it->first.first == key; ++it)
        ++groups;
    return groups;
}

uint32_t MultiplayerServer::SlotUserAddress(int slot, bool& found) const
{
    for (const auto& [key, record] : m_clients)
        if (record.slot == slot)
        {
            found = true;
            return uint32_t(key & 0xFFFFFFFFu);
        }
    found = false;
    return 0;
}

const MultiplayerServer::ClientRecord* MultiplayerServer::SlotUser(int slot) const
{
    for (const auto& [key, record] : m_clients)
        if (record.slot == slot)
            return &record;
    return nullptr;
}

void MultiplayerServer::ForgetStreams(int slot, const std::set<TCPSocket::Peer>* connected)
{
    auto gone = [&](const StreamKey& key)
    { return std::get<0>(key) == slot && (!connected || !connected->count({std::get<1>(key), std::get<2>(key)})); };
    auto forget = [&](auto& table)
    {
        for (auto it = table.begin(); it != table.end();)
            if constexpr (std::is_same_v<std::decay_t<decltype(table)>, std::set<StreamKey>>)
                it = gone(*it) ? table.erase(it) : std::next(it);
            else
                it = gone(it->first) ? table.erase(it) : std::next(it);
    };
    forget(m_streamMessages);
    forget(m_greetings);
    forget(m_admittedStreams);
    forget(m_unadmittedSince);
    RecountStreams();
}

void MultiplayerServer::RecountStreams()
{
    uint64_t bytes = 0;
    for (const auto& [key, reader] : m_streamMessages)
        bytes += reader.GetHeldBytes();
    for (const auto& [key, greeting] : m_greetings)
        bytes += greeting.size();
    m_streamBytes.store(bytes);
    m_admittedCount.store(m_admittedStreams.size());
}

bool MultiplayerServer::TakeGreeting(int slot, const Network::Packet& packet, size_t& consumed)
{
    const StreamKey key{slot, packet.GetAddress(), packet.GetPort()};
    std::vector<char>& greeting = m_greetings[key];
    const char* data = packet.GetData();
    const size_t size = packet.GetSize();
    consumed = 0;
    while (consumed < size && greeting.size() < kSideChannelGreetingSize)
    {
        // Up to the size field first, so that a keep-alive before the greeting is seen whole.
        const size_t goal = greeting.size() < kTCPHeaderSize ? kTCPHeaderSize : kSideChannelGreetingSize;
        const size_t part = std::min(size - consumed, goal - greeting.size());
        greeting.insert(greeting.end(), data + consumed, data + consumed + part);
        consumed += part;
        if (greeting.size() >= kTCPHeaderSize)
        {
            uint64_t dataSize = 0;
            std::memcpy(&dataSize, greeting.data(), sizeof dataSize);
            if (dataSize == 0 && greeting.size() == kTCPHeaderSize)
            {
                greeting.clear(); // a keep-alive before the greeting
                continue;
            }
            if (dataSize != kSideChannelGreetingSize)
                break;
        }
    }
    if (greeting.size() < kSideChannelGreetingSize && consumed == size)
    {
        uint64_t dataSize = kSideChannelGreetingSize;
        if (greeting.size() >= kTCPHeaderSize)
            std::memcpy(&dataSize, greeting.data(), sizeof dataSize);
        if (dataSize == kSideChannelGreetingSize)
            return true; // the rest of the greeting comes later
    }
    int32_t sequence = 0;
    const ClientRecord* user = SlotUser(slot);
    const int64_t now = Now();
    auto refused = m_refusedGreeting.find(slot);
    const bool paused = refused != m_refusedGreeting.end() && now - refused->second < 1;
    // One of the newest kGreetingWindow sequences of the user's stream, or of the stream before
    // it (a client may not have taken the new one yet).
    auto sentLately = [&sequence](int32_t first, int32_t next)
    {
        const int32_t sinceFirst = SequenceDistance(first, sequence);
        const int32_t beforeNext = SequenceDistance(sequence, next);
        return sinceFirst >= 0 && beforeNext >= 1 && beforeNext <= kGreetingWindow;
    };
    bool named = !paused && user && ReadSideChannelGreeting(greeting.data(), greeting.size(), sequence);
    named = named && (sentLately(user->firstSequence, user->nextSequence) ||
                      (user->previousNextSequence != 0 &&
                       sentLately(user->previousFirstSequence, user->previousNextSequence)));
    m_greetings.erase(key);
    if (!named)
    {
        if (!paused)
            m_refusedGreeting[slot] = now;
        uint64_t suppressed = 0;
        if (MayWarn(Warning::RefusedGreeting, suppressed))
        {
            Print(PRINT_WARNING, "S: a TCP connection to slot %d from IP: %s Port: %d did not greet as that slot's "
                                 "joined user; it is dropped",
                  slot, DottedAddress(packet.GetAddress()).c_str(), int(packet.GetPort()));
            if (suppressed)
                Print(PRINT_WARNING, "S: %llu more side-channel greetings were refused since the last warning",
                      static_cast<unsigned long long>(suppressed));
        }
        return false;
    }
    // The user's new connection replaces any older one.
    for (auto it = m_admittedStreams.begin(); it != m_admittedStreams.end();)
        if (std::get<0>(*it) == slot)
        {
            m_streamMessages.erase(*it);
            it = m_admittedStreams.erase(it);
        }
        else
            ++it;
    m_admittedStreams.insert(key);
    m_unadmittedSince.erase(key);
    if (size_t(slot) < m_tcpManagers.size() && m_tcpManagers[size_t(slot)])
        m_tcpManagers[size_t(slot)]->Admit(TCPSocket::Peer{packet.GetAddress(), packet.GetPort()});
    return true;
}

void MultiplayerServer::DropStream(int slot, const Network::Packet& packet)
{
    m_streamMessages.erase({slot, packet.GetAddress(), packet.GetPort()});
    m_greetings.erase({slot, packet.GetAddress(), packet.GetPort()});
    m_admittedStreams.erase({slot, packet.GetAddress(), packet.GetPort()});
    m_unadmittedSince.erase({slot, packet.GetAddress(), packet.GetPort()});
    RecountStreams();
    if (slot >= 0 && size_t(slot) < m_tcpManagers.size() && m_tcpManagers[size_t(slot)])
        m_tcpManagers[size_t(slot)]->DropConnection(TCPSocket::Peer{packet.GetAddress(), packet.GetPort()});
}

void MultiplayerServer::HandleStreamChunk(const Network::Packet& packet, int slot)
{
    struct Recount
    {
        MultiplayerServer* server;
        ~Recount() { server->RecountStreams(); }
    } recount{this};
    // Only the slot's user sends here: from the address it joined from.
    bool joined = false;
    const uint32_t userAddress = SlotUserAddress(slot, joined);
    if (!joined || packet.GetAddress() != userAddress)
    {
        WarnOfStranger(slot, packet.GetAddress(), packet.GetPort());
        DropStream(slot, packet);
        return;
    }
    // A connection is read only once its greeting has bound it to the user's join.
    size_t consumed = 0;
    if (!m_admittedStreams.count({slot, packet.GetAddress(), packet.GetPort()}))
    {
        if (!TakeGreeting(slot, packet, consumed))
        {
            DropStream(slot, packet);
            return;
        }
        if (consumed == packet.GetSize())
            return;
    }
    TCPMessageReader& reader = m_streamMessages[{slot, packet.GetAddress(), packet.GetPort()}];
    if (!reader.Feed(packet.GetData() + consumed, packet.GetSize() - consumed))
    {
        Print(PRINT_WARNING, "S: slot %d sent a side-channel message of a refused size; its connection is dropped", slot);
        DropStream(slot, packet);
        return;
    }
    for (const std::vector<char>& record : reader.TakeRecords())
        ApplyRecords(record.data(), record.size(), OnlyUserStates(slot));
}

// ---- The cycle --------------------------------------------------------------------------------

void MultiplayerServer::SendStatus()
{
    std::string base = ConfigManager::GetStringVariable("roomBrokerURL");
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    if (base.empty())
        return;
    Json::Value status(Json::objectValue);
    status["User count"] = Json::UInt(m_clients.size());
    status["Processor hash"] = StateProcessorRegister::GetProcessorHash();
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    URLRequest request;
    request.SetMethod(2);
    request.SetURL(JoinURLPath(base, "serverApp", "acceptServerStatus"));
    request.SetData(Json::writeString(builder, status) + "\n");
    URLRequestQueue::GetInstance()->Submit(request);
}

void MultiplayerServer::Step(double elapsed)
{
    ++m_cycle;
    if (m_updateSecretary)
    {
        m_statusTimer += elapsed;
        if (m_statusTimer > kStatusPeriod)
        {
            SendStatus();
            m_statusTimer = 0.0;
        }
    }
    const uint32_t startBits = m_slotBits;
    if (!m_worldState.GetBlock())
        m_worldState.Init();

    const uint16_t narrationMenu = m_worldState.GetBlockValue<uint16_t>(Block::kNarrationMenuState);
    const unsigned presenter = narrationMenu >> 8;
    if (presenter >= unsigned(kSlots) || !(m_slotBits & (1u << presenter)))
        m_worldState.SetBlockValue<uint16_t>(Block::kNarrationMenuState, 0);

    if (m_udpManager)
    {
        const size_t count = m_udpManager->GetReceivedCount();
        for (size_t i = 0; i < count && !m_stop; ++i)
        {
            const Network::Packet packet = m_udpManager->Receive();
            if (!packet.GetData())
                break;
            HandleDatagram(packet);
        }
    }
    for (size_t slot = 0; slot < m_tcpManagers.size(); ++slot)
    {
        TCPPacketManager* manager = m_tcpManagers[slot].get();
        if (!manager)
            continue;
        const size_t count = manager->GetReceivedCount();
        // Connections from anyone but the slot's joined user are dropped before they send; the
        // streams of connections that have gone are forgotten (what they held with them).
        bool joined = false;
        const uint32_t userAddress = SlotUserAddress(int(slot), joined);
        std::set<TCPSocket::Peer> connected;
        const int64_t now = Now();
        for (const TCPSocket::Peer& peer : manager->GetConnectionPeers())
        {
            if (joined && peer.address == userAddress)
            {
                // One that has not greeted in time goes.
                const StreamKey key{int(slot), peer.address, peer.port};
                if (m_admittedStreams.count(key) ||
                    now - m_unadmittedSince.emplace(key, now).first->second <= kGreetingSeconds)
                {
                    connected.insert(peer);
                    continue;
                }
            }
            WarnOfStranger(int(slot), peer.address, peer.port);
            manager->DropConnection(peer);
        }
        ForgetStreams(int(slot), &connected);
        for (size_t i = 0; i < count && !m_stop; ++i)
        {
            const Network::Packet packet = manager->Receive();
            if (!packet.GetData())
                break;
            // Chunks that a dropped connection left in the queue are not read.
            if (!connected.count(TCPSocket::Peer{packet.GetAddress(), packet.GetPort()}))
                continue;
            HandleStreamChunk(packet, int(slot));
        }
    }

    // Liveness: the inactive flag follows the silence each cycle; long silence removes a client.
    const int64_t now = Now();
    std::vector<uint64_t> lost;
    for (const auto& [key, record] : m_clients)
    {
        const int64_t silence = now - record.lastSeen;
        m_worldState.SetBlockValue<bool>(Block::kInactiveUsers + record.slot, silence >= kInactiveSeconds);
        if (silence > kLostSeconds)
            lost.push_back(key);
    }
    for (uint64_t key : lost)
    {
        const ClientRecord record = m_clients[key];
        Print(PRINT_INFO, "S: Lost connection with client: IP: %s Port: %d Slot: %u",
              DottedAddress(uint32_t(key & 0xFFFFFFFFu)).c_str(), int((key >> 32) & 0xFFFF), unsigned(record.slot));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_slotBits &= ~(1u << record.slot);
            m_clients.erase(key);
            for (auto it = m_fragments.begin(); it != m_fragments.end();)
                it = it->first.first == key ? m_fragments.erase(it) : std::next(it);
        }
        m_worldState.SetBlockValue<bool>(Block::kInactiveUsers + record.slot, false);
        ForgetStreams(int(record.slot), nullptr);
        if (record.slot < m_tcpManagers.size() && m_tcpManagers[record.slot])
            m_tcpManagers[record.slot]->DropConnections();
        Print(PRINT_INFO, "Bit field: %u", m_slotBits);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_fragments.begin(); it != m_fragments.end();)
            it = now - it->second.firstSeen > kFragmentLifetime ? m_fragments.erase(it) : std::next(it);
    }

    // The host's user list names each client as its own client last named itself.
    if (!m_clients.empty())
    {
        const std::vector<std::string> names = m_worldState.GetUserNames();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [key, record] : m_clients)
            record.name = record.slot < names.size() ? names[record.slot] : std::string();
    }

    // The state of this cycle.
    m_worldState.SetBlockValue<int32_t>(Block::kStateVersion, m_version);
    m_worldState.SetBlockValue<uint32_t>(Block::kUserCount, uint32_t(m_clients.size()));
    auto cycle = std::make_shared<Cycle>();
    {
        auto state = std::make_shared<StateCopy>();
        state->version = m_version;
        state->block.assign(m_worldState.GetBlock(), m_worldState.GetBlock() + Block::kSize);
        state->items = SerialisedItems(m_worldState);
        cycle->state = std::move(state);
    }
    // What is on the way to a user for longer than its window's time-out counts as lost: its
    // window opens again.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [key, record] : m_clients)
            if (record.window.Expire(m_cycle))
                record.sentStates.clear();
    }

    // One task per client on the shared pool; each ends by counting itself done, also when the
    // pool drops it unrun (while stopping).
    struct Done
    {
        explicit Done(std::shared_ptr<Cycle> c) : cycle(std::move(c)) {}
        Done(const Done&) = delete;
        Done& operator=(const Done&) = delete;
        std::shared_ptr<Cycle> cycle;
        ~Done()
        {
            std::lock_guard<std::mutex> lock(cycle->doneMutex);
            ++cycle->done;
            cycle->doneCondition.notify_all();
        }
    };
    for (auto& [key, record] : m_clients)
    {
        auto done = std::make_shared<Done>(cycle);
        const uint64_t clientKey = key;
        ClientRecord* client = &record;
        TaskManager::GetInstance()->AddTask(new Task(
            [this, clientKey, client, cycle, done]() mutable
            {
                SendStateToClient(clientKey, *client, *cycle);
                done.reset();
            }));
    }
    {
        std::unique_lock<std::mutex> lock(cycle->doneMutex);
        cycle->doneCondition.wait(lock, [&] { return cycle->done >= m_clients.size(); });
    }
    {
        std::lock_guard<std::mutex> lock(cycle->sendMutex);
        m_joinedBytesLastCycle = cycle->joinedBytes;
    }

    // The supplemental image: to everyone when it changed, else to newly joined slots.
    const bool imageChanged = m_worldState.m_imageName != m_lastImageName;
    const bool slotsChanged = m_slotBits != startBits && m_slotBits != 0;
    if ((imageChanged || slotsChanged) && m_worldState.m_imageFile.Valid())
    {
        std::vector<char> image(m_worldState.m_imageFile.GetSize());
        m_worldState.m_imageFile.Seek(0);
        if (image.empty() || m_worldState.m_imageFile.Read(image.data(), image.size()))
        {
            const std::vector<char> record =
                SupplementalImageRecord(m_worldState.m_imageName, image.data(), image.size());
            const std::vector<char> message = BuildTCPMessage(record.data(), record.size());
            for (const auto& [key, client] : m_clients)
            {
                const uint32_t bit = 1u << client.slot;
                if (!imageChanged && (startBits & bit))
                    continue;
                TCPPacketManager* manager =
                    client.slot < m_tcpManagers.size() ? m_tcpManagers[client.slot].get() : nullptr;
                if (!manager)
                    continue;
                for (size_t offset = 0; offset < message.size(); offset += kTCPChunkSize)
                    manager->Send(Network::Packet(message.data() + offset,
                                                  std::min(kTCPChunkSize, message.size() - offset)));
            }
        }
    }
    m_lastImageName = m_worldState.m_imageName;
    if (slotsChanged)
        for (int slot = 0; slot < kSlots && size_t(slot) < m_tcpManagers.size(); ++slot)
            if ((startBits & (1u << slot)) && !(m_slotBits & (1u << slot)) && m_tcpManagers[size_t(slot)])
                m_tcpManagers[size_t(slot)]->ClearSendQueue();
    if (m_slotBits != startBits && m_slotBits == 0)
        ResetSharedState();

    ++m_version;

    m_worldState.m_items.WriteState(Item::WhiteboardStrokes, std::vector<WhiteboardStroke>());
    m_worldState.m_items.WriteState(Item::MaskStrokes, std::vector<MaskStroke>());
    m_worldState.m_items.WriteState(Item::DrawingPoints,
                                    std::vector<DrawingManager::DrawingNode>(WorldState::kUserSlots));
}

void MultiplayerServer::SendStateToClient(uint64_t key, ClientRecord& record, Cycle& cycle)
{
    {
        // (Under the send mutex: a sink of the tests counts what waits as the tasks send.)
        std::lock_guard<std::mutex> lock(cycle.sendMutex);
        if (QueuedFor(key) > kMaxBacklogBytesPerUser)
            return;
    }
    const StateCopy& state = *cycle.state;
    // A new state while the user's window is open and not too many of its states are on the way;
    // a delta on the state it acknowledged while it still holds that one.
    const bool sendState = record.window.IsOpen() && record.sentStates.size() < kMaxStatesInFlight;
    const std::shared_ptr<const StateCopy> base = record.base;
    const bool delta = base && base->version != 0 && record.statesSent - record.baseOrdinal < kKeptStates;
    std::vector<char> block;
    std::vector<char> items;
    if (sendState && delta)
    {
        // The deltas are made outside any lock: the bases are not changed once made.
        block = Patch(base->block, state.block);
        items = Patch(base->items, state.items);
    }

    // The client's sequences change under the table's lock too (the host reads the records).
    std::lock_guard<std::mutex> tableLock(m_mutex);
    std::lock_guard<std::mutex> lock(cycle.sendMutex);
    RestartStreamAtItsEnd(record);
    const uint32_t address = uint32_t(key & 0xFFFFFFFFu);
    const uint16_t port = uint16_t((key >> 32) & 0xFFFF);
    auto header = [&](PacketType type, bool consume)
    {
        UDPPacketHeader h;
        h.sequence = consume ? record.nextSequence++ : record.nextSequence;
        h.ack = record.newestRemoteSequence;
        h.ackBitfield = AckBitfield(record);
        h.type = uint8_t(type);
        h.clientSlots = m_slotBits;
        h.groupSize = 1;
        return h;
    };
    auto send = [&](const std::vector<char>& datagram, bool ownSequence)
    {
        int32_t sequence = 0;
        std::memcpy(&sequence, datagram.data() + kProtocolIdSize, sizeof sequence);
        record.window.Sent(ownSequence ? sequence : record.nextSequence, datagram.size(), ownSequence, m_cycle);
        cycle.joinedBytes += datagram.size();
        Network::Packet packet(datagram.data(), datagram.size());
        packet.SetAddress(port, address);
        SendDatagram(packet);
    };
    if (sendState)
    {
        const std::vector<char>& blockBytes = delta ? block : state.block;
        const std::vector<char>& itemBytes = delta ? items : state.items;
        const std::vector<std::vector<char>> datagrams =
            SplitStateBody([&] { return header(PacketType::State, true); }, record.slot, state.version,
                           delta ? base->version : 0, blockBytes.data(), blockBytes.size(), itemBytes.data(),
                           itemBytes.size());
        SentState sent;
        sent.version = state.version;
        sent.ordinal = ++record.statesSent;
        sent.state = cycle.state;
        for (const std::vector<char>& datagram : datagrams)
        {
            int32_t sequence = 0;
            std::memcpy(&sequence, datagram.data() + kProtocolIdSize, sizeof sequence);
            sent.sequences.push_back(sequence);
            send(datagram, true);
        }
        record.sentStates.push_back(std::move(sent));
    }

    // Voice relay: every user's audio record (slot 0 included), the client's own too, as the
    // window allows: the voices not yet sent to the user first, then those it was sent already
    // (sent again, in case the first did not arrive, while they fit half the window: a state of a
    // later cycle always finds room); in slot order.
    struct Voice
    {
        int slot = 0;
        uint64_t stamp = 0;
        std::vector<std::vector<char>> datagrams;
        size_t bytes = 0;
        bool send = false;
    };
    std::vector<Voice> voices;
    std::vector<int> slots{0};
    for (const auto& entry : m_clients)
        if (entry.second.slot != 0)
            slots.push_back(entry.second.slot);
    for (int slot : slots)
    {
        const char* audio = m_worldState.GetAudioRecord(slot);
        if (!audio)
            continue;
        std::vector<char> body;
        body.reserve(WorldState::kAudioSampleBytes + 20);
        auto put = [&body](const void* data, size_t size)
        { body.insert(body.end(), static_cast<const char*>(data), static_cast<const char*>(data) + size); };
        const int32_t id = IStateProcessor::UserAudioBuffer;
        const int32_t length = int32_t(WorldState::kAudioSampleBytes);
        put(&id, 4);
        put(&slot, 4);
        put(audio + WorldState::kAudioTimestampOffset, 8);
        put(&length, 4);
        put(audio, WorldState::kAudioSampleBytes);
        Voice voice;
        voice.slot = slot;
        std::memcpy(&voice.stamp, audio + WorldState::kAudioTimestampOffset, sizeof voice.stamp);
        voice.datagrams = SplitUpdateRecord(header(PacketType::Update, false), body.data(), body.size(), true);
        for (const std::vector<char>& datagram : voice.datagrams)
            voice.bytes += datagram.size();
        voices.push_back(std::move(voice));
    }
    uint64_t room = 0;
    for (const bool fresh : {true, false})
        for (Voice& voice : voices)
            if ((record.voicesSent[size_t(voice.slot)] != voice.stamp) == fresh &&
                (fresh ? record.window.Fits(room + voice.bytes) : record.window.FitsInHalf(room + voice.bytes)))
            {
                voice.send = true;
                room += voice.bytes;
            }
    for (const Voice& voice : voices)
    {
        if (!voice.send)
            continue;
        record.voicesSent[size_t(voice.slot)] = voice.stamp;
        for (const std::vector<char>& datagram : voice.datagrams)
            send(datagram, false);
    }
}

void MultiplayerServer::ResetSharedState()
{
    for (int item : {Item::OpenedProject, Item::AttachedProject, Item::ShaderUniforms, Item::AttachedShaderUniforms})
        m_worldState.m_items.WriteState(item, std::string());
    for (size_t offset : {Block::kShaderVariant, Block::kColorPalette, Block::kAttachedShaderVariant,
                          Block::kAttachedColorPalette})
        m_worldState.SetBlockValue<int32_t>(offset, -1);
    m_worldState.SetBlockValue(Block::kColorMatrix, glm::ivec4(-1));
    m_worldState.SetBlockValue(Block::kAttachedColorMatrix, glm::ivec4(-1));
    m_worldState.m_imageName.clear();
    m_worldState.m_imageFile = SB::FileHandle();
}
