/*
 * Turns headers, records and state bodies into datagrams and TCP messages and puts them together
 * again on the receiving side. Outgoing UDP data passes through DatagramWriter, which fills one
 * datagram at a time and stamps the group size once the count is known. Incoming update datagrams
 * gather in UpdateFragments::Add and are then joined by MergeUpdateFragments, whose offsets must
 * mirror those of SplitUpdateRecord; the state pair mirrors each other likewise. TCPMessageReader
 * keeps its place between calls, so chunks may end anywhere. The protocol id is shared by the
 * whole process, and datagrams built or checked after a change use the new one.
 */
#include "multiplayer/wireformat.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "logging.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbserialisation.h"
#include "sbframework/sbsourcename.h"

namespace
{

// The extra byte holds a terminator that SetProtocolId never overwrites, so the id can also be
// printed as text.
char s_protocolId[kProtocolIdSize + 1] = "vx01";

// Offsets of the group fields in a datagram (after the protocol id).
constexpr size_t kGroupIDOffset = kProtocolIdSize + 26;
// Counted from the start of the datagram, protocol id included: 4 + 28 = 32, so the size fills
// bytes 32 and 33.
constexpr size_t kGroupSizeOffset = kProtocolIdSize + 28;

// Overwrites two bytes in place, low byte first, unlike the two helpers below, which append. The
// datagram must already reach offset + 2 bytes.
void PutUInt16(std::vector<char>& datagram, size_t offset, uint16_t value)
{
    datagram[offset] = char(value & 0xFF);
    datagram[offset + 1] = char(value >> 8);
}

void PutInt32(std::vector<char>& out, int32_t value)
{
    // Shifting is done on the unsigned value, so a negative number keeps its bit pattern: -1
    // becomes four 0xFF bytes.
    const uint32_t v = uint32_t(value);
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

void PutUInt64(std::vector<char>& out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

// Builds datagrams one after another: each starts with an envelope from a header.
class DatagramWriter
{
public:
    explicit DatagramWriter(std::function<UDPPacketHeader()> nextHeader) : m_nextHeader(std::move(nextHeader)) {}

    // Must come before Room, Append or AppendInt32, which work on the last datagram and have none
    // to work on until then.
    void Open()
    {
        UDPPacketHeader header = m_nextHeader();
        // The count before this datagram is added is its index, so the first one gets 0. The
        // groupID that the header came with is discarded.
        header.groupID = uint16_t(m_datagrams.size());
        std::vector<char> buffer(kMaxDatagramSize);
        ConstructPacketBody(buffer, header);
        // The handle writes into memory of a fixed size, so the buffer starts at full length and
        // is then cut to the 34 envelope bytes. Appending now continues right at the body, and the
        // capacity for 1400 bytes remains.
        buffer.resize(kEnvelopeSize);
        m_datagrams.push_back(std::move(buffer));
    }
    size_t Room() const { return kMaxDatagramSize - m_datagrams.back().size(); }
    // Does not check the limit; callers cut their data to Room first.
    void Append(const char* data, size_t size) { m_datagrams.back().insert(m_datagrams.back().end(), data, data + size); }
    void AppendInt32(int32_t value) { PutInt32(m_datagrams.back(), value); }
    size_t Count() const { return m_datagrams.size(); }

    // Sets groupSize n in every datagram when there are several.
    std::vector<std::vector<char>> Finish()
    {
        // The number of datagrams is known only now, hence the late patch. A lone datagram keeps
        // the groupSize its header was given.
        if (m_datagrams.size() > 1)
            for (std::vector<char>& datagram : m_datagrams)
                PutUInt16(datagram, kGroupSizeOffset, uint16_t(m_datagrams.size()));
        // Hands over the datagrams themselves, so the writer is used up after this call.
        return std::move(m_datagrams);
    }

private:
    std::function<UDPPacketHeader()> m_nextHeader;
    std::vector<std::vector<char>> m_datagrams;
};

int64_t NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace

const char* vx_protocol_id = s_protocolId;

bool SetProtocolId(const char* id)
{
    // The length is tested before the copy because exactly four bytes are taken below; a null id
    // is caught before strlen sees it.
    if (!id || std::strlen(id) != kProtocolIdSize)
    {
        Print(PRINT_WARNING, "The protocol id must be exactly %zu characters; \"%s\" is refused and \"%s\" kept",
              kProtocolIdSize, id ? id : "(null)", s_protocolId);
        return false;
    }
    std::memcpy(s_protocolId, id, kProtocolIdSize);
    // The public pointer can be assigned from outside, so it is aimed at the buffer again;
    // otherwise the new id might not be the one in use.
    vx_protocol_id = s_protocolId;
    return true;
}

bool HasProtocolId(const char* data, size_t size)
{
    // The size test stands before the comparison so that a datagram of fewer than four bytes is
    // not read past its end.
    return data && size >= kProtocolIdSize && std::memcmp(data, vx_protocol_id, kProtocolIdSize) == 0;
}

// Goes field by field because the struct in memory may hold padding, while the wire form is
// packed: 4+4+4+1+1+8+4+2+2 = 30 bytes, which must stay equal to kUDPHeaderSize.
void UDPPacketHeader::Write(SB::FileHandle& file, const UDPPacketHeader& header)
{
    SB::Write(file, uint32_t(header.sequence));
    SB::Write(file, uint32_t(header.ack));
    SB::Write(file, header.ackBitfield);
    SB::Write(file, header.type);
    SB::Write(file, uint8_t(header.retries));
    SB::Write(file, header.time);
    SB::Write(file, header.clientSlots);
    SB::Write(file, header.groupID);
    SB::Write(file, header.groupSize);
}

void UDPPacketHeader::Read(SB::FileHandle file, UDPPacketHeader& header)
{
    // The locals start from the header's present values, so a field that could not be read is
    // written back unchanged at the end.
    uint32_t sequence = uint32_t(header.sequence), ack = uint32_t(header.ack);
    uint8_t retries = uint8_t(header.retries);
    SB::Read(file, sequence);
    SB::Read(file, ack);
    SB::Read(file, header.ackBitfield);
    SB::Read(file, header.type);
    SB::Read(file, retries);
    SB::Read(file, header.time);
    SB::Read(file, header.clientSlots);
    SB::Read(file, header.groupID);
    SB::Read(file, header.groupSize);
    header.sequence = int32_t(sequence);
    header.ack = int32_t(ack);
    header.retries = int8_t(retries);
}

SB::FileHandle ConstructPacketBody(std::vector<char>& buffer, UDPPacketHeader header)
{
    // The handle works directly on the buffer's memory. The buffer must outlive it and must not be
    // reallocated while it is in use.
    SB::FileHandle file(new SB::MemoryFileNoCopy(buffer.data(), buffer.size()), "");
    VXASSERT_AT(SB_SOURCE_NAME, __LINE__, file.Write(vx_protocol_id, kProtocolIdSize), "IO Error");
    // Only the by-value copy is stamped, so the caller's header keeps its own time and every
    // datagram gets the moment it was built.
    header.time = NowSeconds();
    UDPPacketHeader::Write(file, header);
    return file;
}

bool PortFromSetting(const char* name, int value, uint16_t defaultPort, uint16_t& port, std::string& reason)
{
    // Checked while the value is still an int, since narrowing would disguise a bad one: 65616
    // would turn into port 80. On refusal port is left untouched.
    if (value < 0 || value > 65535)
    {
        reason = std::string(name) + " " + std::to_string(value) + " is not a port (1 to 65535, or 0 for the default)";
        return false;
    }
    port = value == 0 ? defaultPort : uint16_t(value);
    return true;
}

// ---- Acknowledgements -------------------------------------------------------------------------

void RememberSequence(int32_t sequence, int32_t& highest, std::deque<int32_t>& received)
{
    // The empty test matters for the first packet: with highest still 0, a first sequence of -5
    // would not count as later. A late arrival, say 8 after 10, leaves highest at 10 but is still
    // remembered for the bitfield.
    if (received.empty() || SequenceAfter(sequence, highest))
        highest = sequence;
    // The deque is in order of arrival, not of number, and duplicates are not filtered, so each
    // takes one of the 33 places.
    received.push_back(sequence);
    while (received.size() > kRememberedSequences)
        received.pop_front();
}

uint32_t MakeAckBitfield(int32_t ack, const std::deque<int32_t>& received)
{
    uint32_t bits = 0;
    for (int32_t s : received)
    {
        // Unsigned wrap-around does the filtering. With ack 10, s = 7 gives 2 and sets bit 2,
        // while s = 10 gives 2^32 - 1 and s = 11 gives 2^32 - 2, both above 31 and so left out.
        const uint32_t d = uint32_t(ack) - uint32_t(s) - 1u;
        if (d <= 31)
            bits |= uint32_t(1) << d;
    }
    return bits;
}

std::vector<int32_t> AcknowledgedSequences(int32_t ack, uint32_t ackBitfield)
{
    std::vector<int32_t> sequences;
    // Testing i == 0 first avoids a shift by i - 1 when there is no such bit. Ack 10 with bitfield
    // 4 yields 10 and 7, the reverse of MakeAckBitfield.
    for (uint32_t i = 0; i <= 32; ++i)
        if (i == 0 || (ackBitfield >> (i - 1)) & 1u)
            sequences.push_back(int32_t(uint32_t(ack) - i));
    return sequences;
}

// ---- Fragment groups ----------------------------------------------------------------------------

bool IsAcceptableGroup(const UDPPacketHeader& header)
{
    // A lone datagram's groupID is ignored. The upper bound works out at 6179 datagrams, and the
    // groupID test is what lets UpdateFragments::Add tell completeness by counting.
    return header.groupSize < 2 || (header.groupID < header.groupSize && header.groupSize <= kMaxGroupSize);
}

std::vector<std::vector<char>> SplitUpdateRecord(const UDPPacketHeader& header, const char* record, size_t size,
                                                 bool repeatUserId)
{
    const size_t repeat = repeatUserId ? kAudioUpdateRepeatSize : kUpdateRepeatSize;
    // Returns the same header each time, which is how all datagrams of the group come to share one
    // sequence.
    DatagramWriter writer([&header] { return header; });
    writer.Open();
    // A 3000-byte record with a 4-byte repeat puts 1366 bytes here, then 1362 and 272 new bytes
    // into two later datagrams. An empty record still yields one datagram, with no body.
    size_t at = std::min(size, writer.Room());
    writer.Append(record, at);
    while (at < size && size >= repeat)
    {
        writer.Open();
        writer.Append(record, repeat);
        const size_t part = std::min(size - at, writer.Room());
        writer.Append(record + at, part);
        at += part;
    }
    return writer.Finish();
}

bool UpdateFragments::Add(const UDPPacketHeader& header, const char* data, size_t size, int64_t now,
                          std::vector<std::vector<char>>& complete)
{
    // The empty test covers a new or forgotten group, whose zero sequence could match the header
    // by chance.
    if (datagrams.empty() || sequence != header.sequence || groupSize != header.groupSize)
    {
        *this = UpdateFragments();
        sequence = header.sequence;
        groupSize = header.groupSize;
        firstSeen = now;
    }
    std::vector<char>& kept = datagrams[header.groupID];
    // A repeated datagram replaces the earlier copy, so that copy's share is taken off first: a
    // 1400-byte datagram received twice counts as 1496 bytes, not 2992.
    bytes -= kept.empty() ? 0 : kept.size() + kBytesPerDatagramKept;
    kept.assign(data, data + size);
    bytes += kept.size() + kBytesPerDatagramKept;
    // Counts distinct group ids, which proves the group complete only if each id is below
    // groupSize. The caller must therefore have passed the header through IsAcceptableGroup.
    if (datagrams.size() < groupSize)
        return false;
    complete.clear();
    // The map is sorted by groupID, so arrival order 2, 0, 1 comes out as 0, 1, 2. The moved
    // entries stay behind empty and bytes is not lowered, so the group has to be reset before
    // further use.
    for (auto& entry : datagrams)
        complete.push_back(std::move(entry.second));
    return true;
}

bool MergeUpdateFragments(const std::vector<std::vector<char>>& datagrams, bool repeatUserId, std::vector<char>& record)
{
    // Byte 38, or 42 with the user id. The flag must be the one the sender split with, or four
    // bytes per datagram are misplaced.
    const size_t head = kEnvelopeSize + (repeatUserId ? kAudioUpdateRepeatSize : kUpdateRepeatSize);
    if (datagrams.empty() || datagrams.size() > kMaxGroupSize)
        return false;
    size_t total = head - kEnvelopeSize;
    for (const std::vector<char>& datagram : datagrams)
    {
        if (datagram.size() < head)
            return false;
        total += datagram.size() - head;
    }
    if (total > kStateMergeBufferSize)
        return false;
    // The repeated head is taken once, from datagram 0, and each datagram then adds what follows
    // its own head. The 3000-byte example gives 4 + 1362 + 1362 + 272.
    record.assign(datagrams[0].begin() + kEnvelopeSize, datagrams[0].begin() + head);
    record.reserve(total);
    for (const std::vector<char>& datagram : datagrams)
        record.insert(record.end(), datagram.begin() + head, datagram.end());
    return true;
}

std::vector<std::vector<char>> SplitStateBody(const std::function<UDPPacketHeader()>& nextHeader, int32_t userId,
                                              int32_t version, int32_t baseVersion, const char* block,
                                              size_t blockSize, const char* items, size_t itemsSize)
{
    DatagramWriter writer(nextHeader);
    auto open = [&] {
        writer.Open();
        // Datagram 0 carries both ids as the start of the body itself, so only later ones repeat
        // them here; MergeStateFragments skips these 8 bytes.
        if (writer.Count() > 1)
        {
            writer.AppendInt32(userId);
            writer.AppendInt32(version);
        }
    };
    auto lengthField = [&](size_t length) {
        // With 3 bytes of room left the datagram goes out at 1397 bytes. Merging uses real sizes,
        // so the shortfall leaves no gap.
        if (writer.Room() < 4)
            open();
        writer.AppendInt32(int32_t(length));
    };
    auto bytes = [&](const char* data, size_t size) {
        size_t at = 0;
        while (at < size)
        {
            // Tested only while bytes remain, so data that exactly fills a datagram does not open
            // an empty one after it, and an empty block or item list adds nothing.
            if (writer.Room() == 0)
                open();
            const size_t part = std::min(size - at, writer.Room());
            writer.Append(data + at, part);
            at += part;
        }
    };
    open();
    writer.AppendInt32(userId);
    writer.AppendInt32(version);
    writer.AppendInt32(baseVersion);
    // The fields up to here take 16 bytes, leaving 1350 in datagram 0. A 7845-byte block then
    // fills four later datagrams with 1358 bytes each and puts 1063 in a fifth, where the items
    // length follows.
    lengthField(blockSize);
    bytes(block, blockSize);
    lengthField(itemsSize);
    bytes(items, itemsSize);
    return writer.Finish();
}

bool MergeStateFragments(const std::vector<std::vector<char>>& datagrams, std::vector<char>& body)
{
    const size_t later = kEnvelopeSize + kStateRepeatSize;
    // Datagram 0 needs just its envelope, since it has no repeated ids; the later ones are held to
    // 42 bytes in the loop, which keeps the subtraction there from wrapping.
    if (datagrams.empty() || datagrams.size() > kMaxGroupSize || datagrams[0].size() < kEnvelopeSize)
        return false;
    size_t total = datagrams[0].size() - kEnvelopeSize;
    for (size_t i = 1; i < datagrams.size(); ++i)
    {
        if (datagrams[i].size() < later)
            return false;
        total += datagrams[i].size() - later;
    }
    if (total > kStateMergeBufferSize)
        return false;
    body.assign(datagrams[0].begin() + kEnvelopeSize, datagrams[0].end());
    body.reserve(total);
    for (size_t i = 1; i < datagrams.size(); ++i)
        body.insert(body.end(), datagrams[i].begin() + later, datagrams[i].end());
    return true;
}

// ---- TCP messages -------------------------------------------------------------------------------

std::vector<char> BuildTCPMessage(const char* record, size_t size)
{
    std::vector<char> message;
    message.reserve(kTCPHeaderSize + size);
    PutUInt64(message, uint64_t(size) + kTCPHeaderSize);
    message.insert(message.end(), record, record + size);
    return message;
}

std::vector<char> SupplementalImageRecord(const std::string& name, const char* bytes, size_t size)
{
    std::vector<char> record;
    // These terms add up to 16 + name + bytes, the exact size CheckRecordHead demands: a
    // 5-character name with 100 bytes makes 121.
    record.reserve(4 + 4 + name.size() + 8 + size);
    PutInt32(record, 700);
    PutInt32(record, int32_t(name.size()));
    record.insert(record.end(), name.begin(), name.end());
    PutUInt64(record, size);
    record.insert(record.end(), bytes, bytes + size);
    return record;
}

bool TCPMessageReader::Refuse(const char* what, uint64_t value, uint64_t limit)
{
    Print(PRINT_WARNING, "TCP message refused: %s %llu (%llu taken); the connection is to be dropped", what,
          static_cast<unsigned long long>(value), static_cast<unsigned long long>(limit));
    // The failure lasts until Reset. The result is always false so that a check can refuse and
    // return in one statement.
    m_failed = true;
    return false;
}

uint64_t TCPMessageReader::MaxRecordSize(int32_t kind)
{
    if (kind == IStateProcessor::SupplementalImage)
        return kMaxTCPMessageSize - kTCPHeaderSize;
    return kStateMergeBufferSize;
}

// Gives the record offset at which the next unchecked field ends; Feed stops there, so a field is
// judged before the bytes after it are taken.
size_t TCPMessageReader::NextCheckPoint() const
{
    switch (m_checked)
    {
    case Checked::Nothing:
        return 4; // the kind
    case Checked::Kind:
        return 8; // a picture's name length
    case Checked::NameLength:
        return 16 + m_nameLength; // a picture's byte count
    default:
        return 0;
    }
}

// The record's own fields, checked as soon as they have arrived (they lie in its first part):
// its kind must be one that a processor takes and its size what that kind can hold; a picture's
// size must be exactly its name and its bytes.
bool TCPMessageReader::CheckRecordHead()
{
    // The head never spans two parts: it ends by 16 + 65512 bytes, well inside the 1 MiB a part
    // may hold.
    const std::vector<char>& head = m_parts.front();
    const size_t have = head.size();
    if (m_checked == Checked::Nothing && have >= 4)
    {
        int32_t kind = 0;
        std::memcpy(&kind, head.data(), 4);
        if (!StateProcessorRegister::m_processors.count(kind))
            return Refuse("it names the unknown kind", uint64_t(uint32_t(kind)), 0);
        if (m_recordSize > MaxRecordSize(kind))
            return Refuse("it claims more bytes than its kind holds:", m_recordSize, MaxRecordSize(kind));
        if (kind != IStateProcessor::SupplementalImage)
        {
            // Other kinds have no further fields to check here, so the rest of the record flows in
            // without stops.
            m_checked = Checked::All;
            return true;
        }
        if (m_recordSize < 16)
            return Refuse("a picture message too short for its fields:", m_recordSize, 16);
        m_checked = Checked::Kind;
    }
    if (m_checked == Checked::Kind && have >= 8)
    {
        int32_t nameLength = 0;
        std::memcpy(&nameLength, head.data() + 4, 4);
        // The sign is tested before the conversion, as a negative length would become a huge
        // unsigned one.
        if (nameLength < 0 || uint64_t(nameLength) > kMaxImageNameBytes)
            return Refuse("a picture name of the length", uint64_t(uint32_t(nameLength)), kMaxImageNameBytes);
        m_nameLength = size_t(nameLength);
        if (m_recordSize < 16 + m_nameLength)
            return Refuse("a picture message too short for its name:", m_recordSize, 16 + m_nameLength);
        m_checked = Checked::NameLength;
    }
    if (m_checked == Checked::NameLength && have >= 16 + m_nameLength)
    {
        uint64_t count = 0;
        std::memcpy(&count, head.data() + 8 + m_nameLength, 8);
        // Comes before the sum below, which a count near 2^64 would otherwise wrap round to a
        // small, matching number.
        if (count > StateProcessorRegister::kMaxSupplementalImageBytes)
            return Refuse("a picture of", count, StateProcessorRegister::kMaxSupplementalImageBytes);
        if (m_recordSize != 16 + m_nameLength + count)
            return Refuse("a picture message whose size is not its name and bytes:", m_recordSize,
                          16 + m_nameLength + count);
        m_checked = Checked::All;
    }
    return true;
}

std::vector<char> SideChannelGreeting(int32_t sequence)
{
    std::vector<char> bytes(kSideChannelGreetingSize);
    const uint64_t size = kSideChannelGreetingSize;
    std::memcpy(bytes.data(), &size, sizeof size);
    std::memcpy(bytes.data() + kTCPHeaderSize, &kSideChannelGreetingKind, sizeof kSideChannelGreetingKind);
    std::memcpy(bytes.data() + kTCPHeaderSize + 4, &sequence, sizeof sequence);
    return bytes;
}

bool ReadSideChannelGreeting(const char* data, size_t size, int32_t& sequence)
{
    // Exactly 16 bytes are expected: size, kind and sequence. The caller's sequence is written
    // only after both other fields match.
    if (!data || size != kSideChannelGreetingSize)
        return false;
    uint64_t dataSize = 0;
    int32_t kind = 0;
    std::memcpy(&dataSize, data, sizeof dataSize);
    std::memcpy(&kind, data + kTCPHeaderSize, sizeof kind);
    if (dataSize != kSideChannelGreetingSize || kind != kSideChannelGreetingKind)
        return false;
    std::memcpy(&sequence, data + kTCPHeaderSize + 4, sizeof sequence);
    return true;
}

// Each pass takes either header bytes or record bytes, and the members remember how far it got.
// One chunk may thus finish a message, hold several more and end in the middle of another.
bool TCPMessageReader::Feed(const char* data, size_t size)
{
    while (size > 0 && !m_failed)
    {
        if (m_headerBytes < kTCPHeaderSize)
        {
            const size_t part = std::min(size, kTCPHeaderSize - m_headerBytes);
            std::memcpy(m_header + m_headerBytes, data, part);
            m_headerBytes += part;
            data += part;
            size -= part;
            if (m_headerBytes < kTCPHeaderSize)
                break;
            uint64_t dataSize = 0;
            // Built from the last byte down, so the little-endian value comes out right whatever
            // the machine's own byte order.
            for (size_t i = kTCPHeaderSize; i > 0; --i)
                dataSize = (dataSize << 8) | uint8_t(m_header[i - 1]);
            if (dataSize == 0)
            {
                m_headerBytes = 0; // a keep-alive
                continue;
            }
            // A dataSize of exactly 8 is let through and yields an empty record.
            if (dataSize < kTCPHeaderSize || dataSize > kMaxTCPMessageSize)
                return Refuse("it claims", dataSize, kMaxTCPMessageSize);
            m_recordSize = dataSize - kTCPHeaderSize;
            m_received = 0;
            m_parts.clear();
            m_checked = Checked::Nothing;
            m_nameLength = 0;
        }
        // The record grows in parts of kPartBytes as its bytes arrive, so that what a message
        // holds is what has come of it, never what it claims.
        if (m_parts.empty() || m_parts.back().size() == m_parts.back().capacity())
        {
            m_parts.emplace_back();
            // A record of 2.5 MiB is gathered in parts of 1, 1 and 0.5 MiB.
            m_parts.back().reserve(size_t(std::min<uint64_t>(m_recordSize - m_received, kPartBytes)));
        }
        std::vector<char>& current = m_parts.back();
        // Never more than the part's spare capacity, so the insert does not reallocate, and a full
        // part is recognised by size equal to capacity.
        uint64_t want = std::min<uint64_t>(m_recordSize - m_received, current.capacity() - current.size());
        // Until the head is checked, no more than its next field is taken at once.
        if (m_checked != Checked::All && NextCheckPoint() > m_received)
            want = std::min<uint64_t>(want, NextCheckPoint() - m_received);
        const size_t part = size_t(std::min<uint64_t>(size, want));
        current.insert(current.end(), data, data + part);
        m_received += part;
        data += part;
        size -= part;
        if (m_checked != Checked::All && !CheckRecordHead())
            return false;
        if (m_received == m_recordSize)
        {
            std::vector<char> record;
            if (m_parts.size() == 1)
                record = std::move(m_parts.front());
            else
            {
                record.reserve(size_t(m_recordSize));
                for (std::vector<char>& piece : m_parts)
                {
                    record.insert(record.end(), piece.begin(), piece.end());
                    // Assigning a new vector releases the piece's memory at once, which clear
                    // would not do, so usage falls while the record is joined.
                    piece = std::vector<char>();
                }
            }
            m_complete.push_back(std::move(record));
            m_parts.clear();
            m_received = 0;
            // Sends the next pass back to reading a header, even within the same chunk.
            m_headerBytes = 0;
            m_checked = Checked::Nothing;
            m_nameLength = 0;
        }
    }
    return !m_failed;
}

uint64_t TCPMessageReader::GetHeldBytes() const
{
    uint64_t held = 0;
    // Counts capacity, the memory really reserved, which can run ahead of the bytes received by up
    // to one part.
    for (const std::vector<char>& piece : m_parts)
        held += piece.capacity();
    for (const std::vector<char>& record : m_complete)
        held += record.capacity();
    return held;
}

std::vector<std::vector<char>> TCPMessageReader::TakeRecords()
{
    // Leaves the list empty for the next records. Those finished before a refusal can still be
    // taken.
    return std::exchange(m_complete, {});
}

// Completed records are not dropped: they wait for TakeRecords, so a caller changing connections
// must take them first if they are to be told apart.
void TCPMessageReader::Reset()
{
    m_headerBytes = 0;
    m_recordSize = 0;
    m_received = 0;
    m_parts.clear();
    m_checked = Checked::Nothing;
    m_nameLength = 0;
    m_failed = false;
}

// ---- Recording stream ---------------------------------------------------------------------------

void WriteRecordingEntry(SB::FileHandle& file, double time, const char* body, int32_t length)
{
    SB::Write(file, time);
    SB::Write(file, length);
    // A length of 0 writes no body, so body may then be null. A negative length must not be
    // passed, since ReadRecordingEntry refuses such an entry.
    if (length > 0)
        VXASSERT_AT(SB_SOURCE_NAME, __LINE__, file.Write(body, size_t(length)), "IO Error");
}

bool ReadRecordingEntry(const SB::FileHandle& file, double& time, std::vector<char>& body)
{
    // Twelve bytes are the time and the length, so the end of the stream, or a cut-off entry head,
    // ends reading quietly.
    if (SB::SerialDetail::BytesLeft(file) < 12)
        return false;
    SB::Read(file, time);
    int32_t length = 0;
    // The length is checked before the resize, so a damaged one cannot ask for a huge body. By now
    // time has been overwritten, even if false is returned.
    if (!SB::Serialiser<int32_t>::ReadCount(file, length, 1))
        return false;
    body.resize(size_t(length));
    return length == 0 || file.Read(body.data(), body.size());
}
