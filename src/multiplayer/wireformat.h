// The byte formats of a shared session, for every party that reads or writes them: the UDP
// datagram (protocol id, header, body), fragment groups, the TCP message and the recording
// stream. What each update record carries is its state processor's business
// (statesync/istateprocessor.h); this file fixes the envelope around it. Every multi-byte value
// is little-endian and goes through SB::FileHandle's typed reads and writes.
//
// Datagram (at most kMaxDatagramSize bytes, both directions):
//   0   4   protocol id: the four characters of vx_protocol_id ("vx01")
//   4   30  UDPPacketHeader, packed:
//           0 sequence i32 | 4 ack i32 | 8 ackBitfield u32 | 12 type u8 (PacketType) |
//           13 retries u8 (senders write 0) | 14 time i64 (whole seconds since 1970, UTC) |
//           22 clientSlots u32 (server to client: bit n = slot n in use) |
//           26 groupID u16 | 28 groupSize u16 (1 for a lone datagram)
//   34  0 to 1366 body, by type:
//       KeepAlive, Discover: empty
//       DiscoverReply: string name, string accessCode, string procHash
//       State: i32 userId, i32 version, i32 baseVersion (0: complete), i32 blockLength, block
//              (the 7845-byte state block or its delta), i32 itemsLength, items (the serialised
//              item file or its delta)
//       Update: update records back to back (i32 processor id, payload)
//
// Fragment groups: a state or update record too large for one datagram travels as n datagrams
// of one type, groupID 0 to n-1, every one carrying groupSize n.
//   State:  each datagram has its own sequence; datagram k > 0 repeats userId and version after
//           the header; merged body = datagram 0 from byte 34, then every later one from byte 42.
//           A length field is never split: a datagram with fewer than 4 bytes of room is closed
//           before blockLength or itemsLength.
//   Update: every datagram carries the first one's sequence; datagram k > 0 repeats the
//           processor id (and, for server-to-client audio records, the user id); merged record
//           = the processor id (and user id), then every datagram from byte 38 (42) on.
// Receivers treat a groupSize below 2 as a lone datagram.
//
// TCP message: u64 dataSize (the whole message, these 8 bytes included), then one update record.
// Eight zero bytes are a keep-alive. The only record sent this way is the supplemental image:
// i32 700, string name, u64 byte count, the bytes.
//
// Recording stream entry: f64 session time, i32 length, length bytes of update records.
//
// A string is an i32 byte count and the bytes, without terminator.
#pragma once

#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "statesync/istateprocessor.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

// ---- Sizes, limits and ports ------------------------------------------------------------------

constexpr size_t kMaxDatagramSize = 1400;
constexpr size_t kProtocolIdSize = 4;
constexpr size_t kUDPHeaderSize = 30;
constexpr size_t kEnvelopeSize = kProtocolIdSize + kUDPHeaderSize; // 34
constexpr size_t kMaxBodySize = kMaxDatagramSize - kEnvelopeSize; // 1366
// What a later datagram of a group repeats after its header.
constexpr size_t kStateRepeatSize = 8;      // userId, version
constexpr size_t kUpdateRepeatSize = 4;     // processor id
constexpr size_t kAudioUpdateRepeatSize = 8; // processor id, user id
// The most bytes a sender passes to the TCP manager at once.
constexpr size_t kTCPChunkSize = 32768;
constexpr size_t kTCPHeaderSize = 8;
// Sequence numbers remembered for acknowledgement, and unacknowledged packets kept.
constexpr size_t kRememberedSequences = 33;
constexpr size_t kMaxAwaitingAck = 33;
// A merged State body must fit this.
constexpr size_t kStateMergeBufferSize = 0x800000;
// The newest states a client keeps as delta bases besides the one it shows: the server sends a
// delta only on a state after which it sent that client fewer than this many states, so that the
// client still holds it however long its acknowledgements take.
constexpr size_t kKeptStates = 128;
// The largest fragment group taken: enough datagrams for a full merge buffer.
constexpr size_t kMaxGroupSize = kStateMergeBufferSize / (kMaxBodySize - kStateRepeatSize) + 2;
// The largest TCP message taken: a supplemental image at its cap plus its name and framing.
constexpr uint64_t kMaxTCPMessageSize = StateProcessorRegister::kMaxSupplementalImageBytes + 65536;
// The longest supplemental-image name a TCP message carries (the rest of the 65536 bytes above
// is its framing: dataSize, kind, name length and byte count).
constexpr uint64_t kMaxImageNameBytes = 65536 - 24;

// The server's UDP port and the first of its TCP ports (27028 + user slot); the local port
// range of a client's TCP connection.
constexpr uint16_t kServerUDPPort = 80;
constexpr uint16_t kServerTCPBasePort = 27028;
constexpr uint16_t kClientTCPPortLow = 27017;
constexpr uint16_t kClientTCPPortHigh = 27027;
// The port a port setting (name, value) names: 0 stands for defaultPort, 1 to 65535 for itself.
// Any other value names no port and is refused: false, with the reason in words, never taken
// for the default.
bool PortFromSetting(const char* name, int value, uint16_t defaultPort, uint16_t& port, std::string& reason);

// The protocol id: senders write its four characters, receivers accept only datagrams that begin
// with them. Replace it only through SetProtocolId, before any session runs.
extern const char* vx_protocol_id;
// Takes a new protocol id of exactly four characters; anything else (null included) is refused,
// logged, and the old id kept.
bool SetProtocolId(const char* id);
// Whether a datagram begins with the protocol id.
bool HasProtocolId(const char* data, size_t size);

enum class PacketType : uint8_t
{
    KeepAlive = 100,     // 'd'
    Discover = 101,      // 'e'
    DiscoverReply = 102, // 'f'
    State = 103,         // 'g'
    Update = 104,        // 'h'
};

struct UDPPacketHeader
{
    int32_t sequence = 0;
    int32_t ack = 0;
    uint32_t ackBitfield = 0;
    uint8_t type = 0;
    int8_t retries = 0;
    int64_t time = 0;
    uint32_t clientSlots = 0;
    uint16_t groupID = 0;
    uint16_t groupSize = 0;

    // The nine fields in order through the typed writes ("IO Error" on a failed write).
    static void Write(SB::FileHandle& file, const UDPPacketHeader& header);
    // The mirror image of Write ("IO Error" on a short read, the field keeping its value).
    static void Read(SB::FileHandle file, UDPPacketHeader& header);
};

struct TCPPacketHeader
{
    uint64_t dataSize = 0;
};

// The greeting a client sends first on every side-channel connection it opens: a TCP message of
// kSideChannelGreetingSize bytes whose record is kSideChannelGreetingKind (no state processor
// takes a negative kind) and the newest sequence number of the datagrams the server sent it. Only
// the joined user has seen those datagrams, so the server serves a connection only once its
// greeting names one of them (a sequence it sent to that slot's user lately).
constexpr int32_t kSideChannelGreetingKind = -1;
constexpr size_t kSideChannelGreetingSize = kTCPHeaderSize + 8;
std::vector<char> SideChannelGreeting(int32_t sequence);
// The sequence of a greeting's bytes (exactly kSideChannelGreetingSize); false when they are no
// greeting.
bool ReadSideChannelGreeting(const char* data, size_t size, int32_t& sequence);

// A handle over the buffer's bytes (as many as it holds now) with the protocol id and the header
// written, header.time set to the current time in whole seconds; positioned at byte 34. Writes
// through it fail past the buffer's size, which is the datagram limit for a 1400-byte buffer.
SB::FileHandle ConstructPacketBody(std::vector<char>& buffer, UDPPacketHeader header);

// ---- Acknowledgements -------------------------------------------------------------------------

// Sequence numbers are compared as serial numbers (RFC 1982 with 32 bits): b lies after a when
// b - a, taken modulo 2^32, is between 1 and 2^31 - 1, so the comparison holds across the end of
// the range (2^31 - 1 is followed by -2^31) and never overflows. SequenceDistance is that
// difference as a signed number (positive: b after a).
inline int32_t SequenceDistance(int32_t a, int32_t b)
{
    return int32_t(uint32_t(b) - uint32_t(a));
}
inline bool SequenceAfter(int32_t b, int32_t a)
{
    return SequenceDistance(a, b) > 0;
}
// The sequence n after a (modulo 2^32).
inline int32_t SequencePlus(int32_t a, uint32_t n)
{
    return int32_t(uint32_t(a) + n);
}

// Records a received sequence number: it becomes the highest when it lies after it (serially),
// or when nothing is remembered yet; it is remembered, the oldest being dropped beyond
// kRememberedSequences.
void RememberSequence(int32_t sequence, int32_t& highest, std::deque<int32_t>& received);
// The ackBitfield of a header whose ack is ack: bit d for every remembered s with
// d = ack - s - 1 (serially) in 0 to 31.
uint32_t MakeAckBitfield(int32_t ack, const std::deque<int32_t>& received);
// The sequence numbers a header acknowledges: ack, and ack - i (modulo 2^32) for each i in 1 to
// 32 whose bit i - 1 is set; in that order.
std::vector<int32_t> AcknowledgedSequences(int32_t ack, uint32_t ackBitfield);

// ---- Fragment groups ----------------------------------------------------------------------------

// Whether a header's group fields can be taken: a lone datagram (groupSize below 2), or groupID
// below groupSize and groupSize at most kMaxGroupSize.
bool IsAcceptableGroup(const UDPPacketHeader& header);

// The datagrams of one update record: a lone datagram when it fits, else a group in which every
// datagram carries header's sequence, its own groupID and groupSize n; later datagrams repeat the
// processor id (and the user id when repeatUserId, for server-to-client audio records).
std::vector<std::vector<char>> SplitUpdateRecord(const UDPPacketHeader& header, const char* record, size_t size,
                                                 bool repeatUserId);
// The datagrams of one update group gathered as they arrive (in any order). Add keeps the
// datagram; a datagram of another sequence or group size starts the group afresh (a newer group
// replaces an unfinished older one). When the last one arrives, complete receives the datagrams
// in groupID order and Add returns true; the caller then forgets the group.
struct UpdateFragments
{
    // What keeping one datagram costs besides its bytes (its map node and vector), for bytes.
    static constexpr size_t kBytesPerDatagramKept = 96;

    int32_t sequence = 0;
    uint16_t groupSize = 0;
    int64_t firstSeen = 0; // when the group began, on the caller's clock
    std::map<uint16_t, std::vector<char>> datagrams;
    uint64_t bytes = 0;    // the kept datagrams' bytes, with kBytesPerDatagramKept each

    bool Add(const UDPPacketHeader& header, const char* data, size_t size, int64_t now,
             std::vector<std::vector<char>>& complete);
};

// The record of a complete update group (datagrams in groupID order). False when a datagram is
// shorter than its repeated head, the group is larger than kMaxGroupSize, or the record would pass
// kStateMergeBufferSize.
bool MergeUpdateFragments(const std::vector<std::vector<char>>& datagrams, bool repeatUserId, std::vector<char>& record);

// The datagrams of one State body; nextHeader gives each datagram its header (own sequence).
// The group fields are set here. Length fields are never split.
std::vector<std::vector<char>> SplitStateBody(const std::function<UDPPacketHeader()>& nextHeader, int32_t userId,
                                              int32_t version, int32_t baseVersion, const char* block,
                                              size_t blockSize, const char* items, size_t itemsSize);
// The body of a complete State group (datagrams in groupID order): datagram 0 from byte 34 on,
// then every later one from byte 42 on. False when a datagram is too short or the body would
// pass kStateMergeBufferSize.
bool MergeStateFragments(const std::vector<std::vector<char>>& datagrams, std::vector<char>& body);

// ---- TCP messages -------------------------------------------------------------------------------

// dataSize (the record's size + 8) and the record.
std::vector<char> BuildTCPMessage(const char* record, size_t size);
// The supplemental-image record: i32 700, string name, u64 byte count, the bytes.
std::vector<char> SupplementalImageRecord(const std::string& name, const char* bytes, size_t size);

// Reassembles the TCP messages of one connection from the chunks a TCP manager receives: each
// complete message's record is kept until taken; keep-alives are skipped. A message is bounded
// by what its kind can hold, checked as its fields arrive: a dataSize of 1 to 7 or above
// kMaxTCPMessageSize, a record kind no processor takes, a record larger than its kind holds
// (a supplemental image: its cap, its name and framing; any other kind: kStateMergeBufferSize)
// and a picture whose dataSize is not exactly its name and bytes are refused: Feed then returns
// false, keeps refusing, and the connection is to be dropped. A record in progress holds the
// bytes that have arrived (in parts of 1 MiB), never what its message claims.
class TCPMessageReader
{
public:
    bool Feed(const char* data, size_t size);
    // The records completed so far, oldest first.
    std::vector<std::vector<char>> TakeRecords();
    bool Failed() const { return m_failed; }
    // Forgets a partial message and a failure (a new connection starts afresh).
    void Reset();
    // The bytes the reader holds (the message in progress and the records not yet taken).
    uint64_t GetHeldBytes() const;
    // The largest record of that kind a TCP message carries.
    static uint64_t MaxRecordSize(int32_t kind);

private:
    enum class Checked
    {
        Nothing,
        Kind,
        NameLength,
        All,
    };
    bool Refuse(const char* what, uint64_t value, uint64_t limit);
    bool CheckRecordHead();
    size_t NextCheckPoint() const;

    // The bytes of a record in progress are kept in parts of at most this size.
    static constexpr uint64_t kPartBytes = uint64_t(1) << 20;

    char m_header[kTCPHeaderSize] = {};
    size_t m_headerBytes = 0;
    uint64_t m_recordSize = 0;
    uint64_t m_received = 0;
    std::vector<std::vector<char>> m_parts;
    Checked m_checked = Checked::Nothing;
    size_t m_nameLength = 0;
    std::vector<std::vector<char>> m_complete;
    bool m_failed = false;
};

// ---- Recording stream ---------------------------------------------------------------------------

void WriteRecordingEntry(SB::FileHandle& file, double time, const char* body, int32_t length);
// The next entry; false at the end or when its length is negative or more than the bytes left.
bool ReadRecordingEntry(const SB::FileHandle& file, double& time, std::vector<char>& body);
