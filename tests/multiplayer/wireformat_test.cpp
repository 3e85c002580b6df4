// The wire format, checked by a decoder written in Python with struct from the layout tables (not
// from our code): the 30-byte header with its time at 14, the 34-byte envelope, acknowledgement
// bit fields, an update record split into a fragment group of one sequence, State bodies whose
// length fields are never split, the TCP message of a supplemental image, recording entries; and
// the protocol id, URL paths and dotted addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <tuple>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "multiplayer/urlpath.h"
#include "multiplayer/wireformat.h"
#include "sbframework/sbfilesystem/sbfile.h"

namespace
{
// The decoder: every function reads a file of the test's bytes and prints what it found.
const char* const kDecoder = R"(
import struct, sys, time

HEADER = struct.Struct("<iiIBbqIHH")  # sequence ack ackBitfield type retries time clientSlots groupID groupSize
assert HEADER.size == 30

def datagrams(data):
    # The test writes each datagram as a u32 length and the bytes.
    at, out = 0, []
    while at < len(data):
        (n,) = struct.unpack_from("<I", data, at)
        out.append(data[at + 4:at + 4 + n])
        at += 4 + n
    return out

def envelope(d):
    assert len(d) <= 1400, len(d)
    assert d[:4] == b"vx01", d[:4]
    return HEADER.unpack_from(d, 4)

mode, path = sys.argv[1], sys.argv[2]
data = open(path, "rb").read()
if mode == "header":
    fields = HEADER.unpack(data)
    (t,) = struct.unpack_from("<q", data, 14)
    print(" ".join(str(f) for f in fields), t)
elif mode == "envelope":
    h = envelope(data)
    print(len(data), h[3], h[6], abs(h[5] - int(time.time())) <= 60)
elif mode == "update-group":
    parts = datagrams(data)
    repeat = int(sys.argv[3])
    heads = [envelope(d) for d in parts]
    assert len({h[0] for h in heads}) == 1, "one sequence"
    assert [h[7] for h in heads] == list(range(len(parts)))
    assert all(h[8] == len(parts) for h in heads)
    assert all(h[3] == 104 for h in heads)
    record = parts[0][34:34 + repeat] + b"".join(d[34 + repeat:] for d in parts)
    open(sys.argv[4], "wb").write(record)
    print(len(parts), heads[0][0], " ".join(str(len(d)) for d in parts))
elif mode == "state-group":
    parts = datagrams(data)
    heads = [envelope(d) for d in parts]
    assert [h[7] for h in heads] == list(range(len(parts)))
    assert all(h[8] == (len(parts) if len(parts) > 1 else 1) for h in heads)
    assert len({h[0] for h in heads}) == len(parts), "a sequence each"
    for d in parts[1:]:
        assert d[34:42] == parts[0][34:42], "userId and version repeated"
    body = parts[0][34:] + b"".join(d[42:] for d in parts[1:])
    user, version, base, block_length = struct.unpack_from("<iiii", body, 0)
    block = body[16:16 + block_length]
    (items_length,) = struct.unpack_from("<i", body, 16 + block_length)
    items = body[20 + block_length:20 + block_length + items_length]
    assert len(body) == 20 + block_length + items_length
    open(sys.argv[3], "wb").write(block + items)
    print(len(parts), user, version, base, block_length, items_length)
elif mode == "tcp":
    (size, pid, name_length) = struct.unpack_from("<Qii", data, 0)
    name = data[16:16 + name_length]
    (count,) = struct.unpack_from("<Q", data, 16 + name_length)
    image = data[24 + name_length:]
    assert size == len(data) and count == len(image)
    print(size, pid, name.decode(), count, image[:3] == b"\x01\x02\x03")
elif mode == "recording":
    at, out = 0, []
    while at < len(data):
        t, n = struct.unpack_from("<di", data, at)
        out.append("%g:%d:%s" % (t, n, data[at + 12:at + 12 + n].hex()))
        at += 12 + n
    print(" ".join(out))
)";

// A zeroed buffer of n bytes for an envelope and body to be written into.
std::vector<char> Datagram(size_t n)
{
    return std::vector<char>(n, 0);
}

// Runs the decoder in a mode over bytes; returns its output (empty on failure).
std::string Decode(const std::string& mode, const std::vector<char>& bytes, std::vector<std::string> extra = {})
{
    // This directory belongs to the single call. A test that reads the decoder's output file
    // afterwards passes a path in a TempDir of its own.
    TestUtil::TempDir dir;
    TestUtil::WriteBytes(dir / "data", bytes.data(), bytes.size());
    std::vector<std::string> args = {mode, (dir / "data").string()};
    for (std::string& a : extra)
        args.push_back(a.empty() ? (dir / "out").string() : a);
    std::string output;
    // A failed assertion in the script ends Python with a nonzero exit code, which is how the
    // layout checks inside the decoder reach the test. ASSERT_EQ cannot be used here, as it needs
    // a function that returns void.
    EXPECT_EQ(TestUtil::RunPython(kDecoder, args, &output), 0) << output;
    // Python's print ends the line with a line break; it is removed so that callers can compare
    // with plain text.
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// Joins datagrams into the one file the decoder reads, each after its length. The length is copied
// in the machine's byte order and read by the script as little-endian.
std::vector<char> Framed(const std::vector<std::vector<char>>& datagrams)
{
    std::vector<char> out;
    for (const std::vector<char>& d : datagrams)
    {
        const uint32_t n = uint32_t(d.size());
        out.insert(out.end(), reinterpret_cast<const char*>(&n), reinterpret_cast<const char*>(&n) + 4);
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

// ReadBytes results are compared with vectors of char, and vectors of different element types have
// no operator==.
std::vector<char> AsChars(const std::vector<unsigned char>& bytes)
{
    return std::vector<char>(bytes.begin(), bytes.end());
}

// Test bytes that reveal misplaced pieces. As 251 is prime, the values repeat only after 251
// bytes; with seed 1 they begin 1, 14, 27. A fragment of 1362 bytes is no multiple of 251, so
// swapped or repeated fragments change the result.
std::vector<char> Pattern(size_t n, int seed)
{
    std::vector<char> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = char((i * 13 + size_t(seed)) % 251);
    return b;
}
} // namespace

// The fields before the time take 4 + 4 + 4 + 1 + 1 = 14 bytes, so it lies at an offset that is no
// multiple of 8. A struct copied with ordinary alignment would place it at 16. The values use high
// bits and negative numbers, so a wrong sign or width shows in the decoder's output.
TEST(WireFormat, HeaderIsThirtyBytesWithTheTimeAtFourteen)
{
    UDPPacketHeader header;
    header.sequence = -5;
    header.ack = 100;
    header.ackBitfield = 0x80000005u;
    header.type = uint8_t(PacketType::State);
    header.retries = -1;
    header.time = 0x0102030405060708LL;
    header.clientSlots = 0x8000000Fu;
    header.groupID = 2;
    header.groupSize = 65535;
    SB::FileHandle file(new SB::MemoryFileAppenable(), "");
    UDPPacketHeader::Write(file, header);
    ASSERT_EQ(file.GetSize(), 30u);
    std::vector<char> bytes(file.GetPointerConst(), file.GetPointerConst() + 30);
    EXPECT_EQ(Decode("header", bytes),
              "-5 100 2147483653 103 -1 72623859790382856 2147483663 2 65535 72623859790382856");

    UDPPacketHeader back;
    // Writing left the position at the end of the file, so it must go back before the header is
    // read.
    file.Seek(0);
    UDPPacketHeader::Read(file, back);
    EXPECT_EQ(back.sequence, -5);
    EXPECT_EQ(back.ack, 100);
    EXPECT_EQ(back.ackBitfield, 0x80000005u);
    EXPECT_EQ(back.type, 103);
    EXPECT_EQ(back.retries, -1);
    EXPECT_EQ(back.time, 0x0102030405060708LL);
    EXPECT_EQ(back.clientSlots, 0x8000000Fu);
    EXPECT_EQ(back.groupID, 2);
    EXPECT_EQ(back.groupSize, 65535);

    // A short read keeps the fields it could not read.
    TestUtil::LogCapture log;
    // Ten bytes hold sequence and ack whole and only half of ackBitfield, so the read has to stop
    // at the third field.
    SB::FileHandle shortFile(new SB::MemoryFileNoCopy(bytes.data(), 10), "");
    UDPPacketHeader partial;
    partial.groupSize = 9;
    UDPPacketHeader::Read(shortFile, partial);
    EXPECT_EQ(partial.ack, 100);
    EXPECT_EQ(partial.groupSize, 9);
    EXPECT_TRUE(log.Contains("IO Error"));
}

// The returned handle writes into the caller's buffer, just behind the envelope of 4 id bytes and
// 30 header bytes.
TEST(WireFormat, ConstructPacketBodyWritesTheEnvelope)
{
    std::vector<char> buffer = Datagram(kMaxDatagramSize);
    UDPPacketHeader header;
    // The decoder prints this type as 100. The sending time is not set here; ConstructPacketBody
    // fills it in, and the decoder accepts a difference of up to 60 seconds.
    header.type = uint8_t(PacketType::KeepAlive);
    header.clientSlots = 6;
    SB::FileHandle body = ConstructPacketBody(buffer, header);
    EXPECT_EQ(body.Tell(), 34u);
    // An empty body: the 34 envelope bytes, with the time of now.
    EXPECT_EQ(Decode("envelope", std::vector<char>(buffer.begin(), buffer.begin() + 34)), "34 100 6 True");

    // The body holds 1366 bytes; the next write fails.
    TestUtil::LogCapture log;
    const std::vector<char> full(kMaxBodySize, 'x');
    EXPECT_TRUE(body.Write(full.data(), full.size()));
    EXPECT_FALSE(body.Write("y", 1));
    // The refused write leaves the position at 1400, so Tell still gives the size of a valid
    // datagram.
    EXPECT_EQ(body.Tell(), 1400u);
}

TEST(WireFormat, Acknowledgements)
{
    // Bit i stands for ack - 1 - i: 0x5 has bits 0 and 2, which gives 99 and 97 after the ack
    // itself.
    EXPECT_EQ(AcknowledgedSequences(100, 0x5), (std::vector<int32_t>{100, 99, 97}));
    EXPECT_EQ(AcknowledgedSequences(5, 0).size(), 1u);
    // With all 32 bits set the list reaches down to 40 - 32 = 8.
    EXPECT_EQ(AcknowledgedSequences(40, 0xFFFFFFFFu).back(), 8);

    int32_t highest = 0;
    std::deque<int32_t> received;
    // The sequences arrive out of order and with one far behind; neither 60 nor 98 may lower the
    // highest.
    for (int32_t s : {97, 99, 100, 60, 98})
        RememberSequence(s, highest, received);
    EXPECT_EQ(highest, 100);
    // 99 -> bit 0, 98 -> bit 1, 97 -> bit 2; 60 lies 40 below and 100 is the ack itself.
    EXPECT_EQ(MakeAckBitfield(100, received), 0x7u);
    for (int32_t s = 200; s < 240; ++s)
        RememberSequence(s, highest, received);
    // After 239 there are 33 entries from 207 = 239 - 32 on: the ack and the 32 sequences below it
    // that a bit field can name. Without this limit the queue would grow with each datagram.
    EXPECT_EQ(received.size(), 33u);
    EXPECT_EQ(received.front(), 207);
}

// Sequences compare as serial numbers: across the end of the range (2^31 - 1 is followed by
// -2^31) the newest stays the newest, the bit field and the acknowledged sequences run on, and
// nothing overflows. Pairs {a, b}: whether b lies after a.
TEST(WireFormat, SequencesCompareAcrossTheEndOfTheRange)
{
    // The last two rows mark the edge. A distance of 2^31 - 1 still counts as after, while exactly
    // 2^31, half the range, does not.
    const struct
    {
        int32_t a, b;
        bool after;
    } cases[] = {{1, 2, true},
                 {2, 1, false},
                 {5, 5, false},
                 {INT32_MAX, INT32_MIN, true},
                 {INT32_MIN, INT32_MAX, false},
                 {INT32_MAX - 10, INT32_MIN + 10, true},
                 {-1, 0, true},
                 {0, INT32_MAX, true},
                 {1 << 30, INT32_MIN + (1 << 30), false}};
    // The later candidate is the first argument: SequenceAfter(b, a) asks whether b follows a.
    for (const auto& c : cases)
        EXPECT_EQ(SequenceAfter(c.b, c.a), c.after) << c.a << " then " << c.b;
    EXPECT_EQ(SequenceDistance(INT32_MAX, INT32_MIN), 1);
    // One step leads from INT32_MAX to INT32_MIN and the other two to INT32_MIN + 2. Plain signed
    // addition would overflow, which C++ leaves undefined.
    EXPECT_EQ(SequencePlus(INT32_MAX, 3), INT32_MIN + 2);

    int32_t highest = 0;
    std::deque<int32_t> received;
    // In arrival order the numbers jump over the end of the range and back, so a plain comparison
    // would take INT32_MAX for the newest.
    for (int32_t s : {INT32_MAX - 2, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1, INT32_MIN})
        RememberSequence(s, highest, received);
    EXPECT_EQ(highest, INT32_MIN + 1);
    // INT32_MIN -> bit 0, INT32_MAX -> bit 1, INT32_MAX - 1 -> bit 2, INT32_MAX - 2 -> bit 3.
    EXPECT_EQ(MakeAckBitfield(highest, received), 0xFu);
    // Bit 2 means three below the ack: from INT32_MIN + 1 that crosses the boundary to INT32_MAX -
    // 1.
    EXPECT_EQ(AcknowledgedSequences(INT32_MIN + 1, 0x5u),
              (std::vector<int32_t>{INT32_MIN + 1, INT32_MIN, INT32_MAX - 1}));
    // The first sequence remembered is the newest, whatever it is.
    int32_t first = 0;
    // The empty queue is what marks the highest value as not yet valid. Compared with the starting
    // 0, -5 would count as older.
    std::deque<int32_t> none;
    RememberSequence(-5, first, none);
    EXPECT_EQ(first, -5);
}

// A 3000-byte update record leaves as three datagrams of one sequence; the decoder merges them
// by the table's rule into the record. A server-to-client audio record repeats its user id.
TEST(WireFormat, OversizedUpdateRecordsBecomeAFragmentGroup)
{
    UDPPacketHeader header;
    header.sequence = 41;
    header.type = uint8_t(PacketType::Update);
    header.groupSize = 1;
    std::vector<char> record = Pattern(3000, 1);
    const int32_t id = 506;
    // The first 4 bytes of a record are its id, and the split repeats them in each datagram so
    // that a fragment can be recognised on its own.
    std::memcpy(record.data(), &id, 4);
    const std::vector<std::vector<char>> group = SplitUpdateRecord(header, record.data(), record.size(), false);
    ASSERT_EQ(group.size(), 3u);
    TestUtil::TempDir dir;
    // Each datagram has 1400 - 34 - 4 = 1362 bytes for the rest of the record. Of 2996 bytes, two
    // full ones take 2724 and 272 remain: 34 + 4 + 272 = 310.
    EXPECT_EQ(Decode("update-group", Framed(group), {"4", (dir / "merged").string()}), "3 41 1400 1400 310");
    EXPECT_EQ(AsChars(TestUtil::ReadBytes(dir / "merged")), record);
    std::vector<char> ours;
    // The flag must be the one given to the split, since it decides how many repeated bytes are
    // dropped from the later fragments.
    ASSERT_TRUE(MergeUpdateFragments(group, false, ours));
    EXPECT_EQ(ours, record);

    std::vector<char> audio = Pattern(2728, 2);
    const int32_t audioId = 400, user = 7;
    std::memcpy(audio.data(), &audioId, 4);
    std::memcpy(audio.data() + 4, &user, 4);
    // With the flag set the repeated head is 8 bytes, id and user. That leaves 1358 per datagram,
    // and 2720 - 2 * 1358 = 4 bytes for the last one: 34 + 8 + 4 = 46.
    const auto audioGroup = SplitUpdateRecord(header, audio.data(), audio.size(), true);
    EXPECT_EQ(Decode("update-group", Framed(audioGroup), {"8", (dir / "audio").string()}), "3 41 1400 1400 46");
    EXPECT_EQ(AsChars(TestUtil::ReadBytes(dir / "audio")), audio);

    // A record that fits stays one datagram with the header as given.
    const auto lone = SplitUpdateRecord(header, record.data(), 1366, false);
    ASSERT_EQ(lone.size(), 1u);
    EXPECT_EQ(lone[0].size(), 1400u);

    // Groups the receiver refuses: a datagram shorter than the repeated head.
    std::vector<std::vector<char>> damaged = group;
    // 36 bytes are the envelope and 2 more, fewer than the 4 of the repeated id.
    damaged[1].resize(36);
    EXPECT_FALSE(MergeUpdateFragments(damaged, false, ours));
    // With a size of 0 or 1 the datagram stands alone and its group id does not matter, as {5, 1}
    // shows. In a real group the id must be below the size, and the size has an upper limit.
    for (const auto& [id_, size, ok] : std::vector<std::tuple<uint16_t, uint16_t, bool>>{
             {0, 0, true}, {5, 1, true}, {2, 3, true}, {3, 3, false}, {0, uint16_t(kMaxGroupSize + 1), false}})
    {
        UDPPacketHeader h;
        h.groupID = id_;
        h.groupSize = size;
        EXPECT_EQ(IsAcceptableGroup(h), ok) << id_ << " of " << size;
    }
}

// A State body over several datagrams: a sequence each, userId and version repeated, and a length
// field moved to the next datagram rather than split.
TEST(WireFormat, StateBodiesKeepTheirLengthFieldsWhole)
{
    int32_t sequence = 10;
    // Called once for each datagram, so each gets a sequence of its own. The counter is captured
    // by reference and runs on through the block sizes below.
    auto nextHeader = [&sequence] {
        UDPPacketHeader h;
        h.sequence = sequence++;
        h.type = uint8_t(PacketType::State);
        h.groupSize = 1;
        return h;
    };
    TestUtil::TempDir dir;
    // 1348 block bytes leave 2 bytes of room in the first datagram: itemsLength opens the second.
    for (size_t blockSize : {size_t(1348), size_t(7845), size_t(4)})
    {
        SCOPED_TRACE(blockSize);
        const std::vector<char> block = Pattern(blockSize, 3), items = Pattern(2744, 4);
        const auto group = SplitStateBody(nextHeader, 3, 77, 70, block.data(), block.size(), items.data(), items.size());
        const std::string decoded = Decode("state-group", Framed(group), {(dir / "state").string()});
        // The decoder's first number, the count of datagrams, differs with the block size and is
        // cut off; user, version, base and the two lengths are compared.
        EXPECT_EQ(decoded.substr(decoded.find(' ')), " 3 77 70 " + std::to_string(blockSize) + " 2744");
        std::vector<char> expected = block;
        expected.insert(expected.end(), items.begin(), items.end());
        EXPECT_EQ(AsChars(TestUtil::ReadBytes(dir / "state")), expected);
        std::vector<char> body;
        ASSERT_TRUE(MergeStateFragments(group, body));
        // Four numbers of 4 bytes stand before the block and itemsLength after it, 20 bytes in
        // total.
        EXPECT_EQ(body.size(), 20 + blockSize + 2744);
        if (blockSize == 1348)
        {
            // Envelope 34, leading numbers 16 and block 1348 make 1398. The 2 bytes left over stay
            // unused, so this datagram is shorter than the limit although more follow.
            EXPECT_EQ(group[0].size(), 1398u);
            int32_t itemsLength = 0;
            // In a later datagram the body goes on at 42, after the envelope and the 8 repeated
            // bytes of userId and version.
            std::memcpy(&itemsLength, group[1].data() + 42, 4);
            EXPECT_EQ(itemsLength, 2744);
        }
    }
}

// A 1,000,000-byte image named "a": dataSize is the image size plus 25. The reader reassembles it
// from 1400-byte chunks, skips keep-alives and refuses sizes it cannot take.
TEST(WireFormat, TCPMessagesOfSupplementalImages)
{
    std::vector<char> image = Pattern(1000000, 5);
    // The decoder looks for exactly these three bytes at the start of the image, which shows that
    // it begins where the header says.
    image[0] = 1, image[1] = 2, image[2] = 3;
    const std::vector<char> record = SupplementalImageRecord("a", image.data(), image.size());
    const std::vector<char> message = BuildTCPMessage(record.data(), record.size());
    // The 25 extra bytes are the size itself (8), packet id (4), name length (4), name (1) and
    // image length (8). The size field counts its own 8 bytes.
    EXPECT_EQ(message.size(), 1000025u);
    EXPECT_EQ(Decode("tcp", message), "1000025 700 a 1000000 True");

    TCPMessageReader reader;
    // A size of zero is a keep-alive: the reader takes its 8 bytes and produces no record.
    const char keepAlive[8] = {};
    EXPECT_TRUE(reader.Feed(keepAlive, 8));
    // The message is no multiple of 1400, so the last chunk has only 425 bytes and the length must
    // be limited to what is left.
    for (size_t at = 0; at < message.size(); at += 1400)
        EXPECT_TRUE(reader.Feed(message.data() + at, std::min<size_t>(1400, message.size() - at)));
    // This keep-alive arrives in two pieces, so the reader has to hold an incomplete size field
    // between calls.
    EXPECT_TRUE(reader.Feed(keepAlive, 3));
    EXPECT_TRUE(reader.Feed(keepAlive, 5));
    const std::vector<char> small = BuildTCPMessage("\x01\x02", 2);
    // One byte at a time is the hardest split: the size field and the body are both completed over
    // several calls.
    for (char c : small)
        EXPECT_TRUE(reader.Feed(&c, 1));
    const auto records = reader.TakeRecords();
    ASSERT_EQ(records.size(), 2u);
    // Records come out in order of arrival and without the size field, equal to what
    // BuildTCPMessage was given.
    EXPECT_EQ(records[0], record);
    EXPECT_EQ(records[1], (std::vector<char>{1, 2}));
    EXPECT_TRUE(reader.TakeRecords().empty());

    // 5 is less than the size field itself, the second value is one above the limit, and the last
    // is the largest 64-bit number, which would overflow if anything were added to it.
    for (uint64_t size : {uint64_t(5), kMaxTCPMessageSize + 1, ~uint64_t(0)})
    {
        TestUtil::LogCapture log;
        TCPMessageReader refusing;
        EXPECT_FALSE(refusing.Feed(reinterpret_cast<const char*>(&size), 8)) << size;
        EXPECT_TRUE(refusing.Failed());
        // After a refused size the reader no longer knows where the next message begins, so it
        // takes nothing more until Reset.
        EXPECT_FALSE(refusing.Feed("more", 4)) << "it keeps refusing";
        EXPECT_TRUE(log.Contains("TCP message refused: it claims")) << log.Text();
        refusing.Reset();
        EXPECT_TRUE(refusing.Feed(keepAlive, 8));
    }
}

// An entry is the time as a double, the length in 4 bytes and the body, so 12 bytes come before
// the body. The second entry has no body and must still be read as an entry, not as the end.
TEST(WireFormat, RecordingEntries)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), "");
    WriteRecordingEntry(file, 1.5, "\x0a\x0b", 2);
    WriteRecordingEntry(file, 2.25, "", 0);
    const std::vector<char> bytes(file.GetPointerConst(), file.GetPointerConst() + file.GetSize());
    EXPECT_EQ(Decode("recording", bytes), "1.5:2:0a0b 2.25:0:");

    // Reading begins at the current position, which the writes have left at the end.
    file.Seek(0);
    double time = 0;
    std::vector<char> body;
    ASSERT_TRUE(ReadRecordingEntry(file, time, body));
    EXPECT_EQ(time, 1.5);
    EXPECT_EQ(body, (std::vector<char>{0x0a, 0x0b}));
    ASSERT_TRUE(ReadRecordingEntry(file, time, body));
    EXPECT_EQ(time, 2.25);
    // The vector still held two bytes from the first entry, so a read must replace its content and
    // not append to it.
    EXPECT_TRUE(body.empty());
    EXPECT_FALSE(ReadRecordingEntry(file, time, body)) << "at the end";

    // A length beyond the bytes left is refused.
    std::vector<char> damaged = bytes;
    // Byte 8 is the lowest byte of the first length, after the 8 bytes of time. It now claims 100
    // bytes where 14 are left.
    damaged[8] = 100;
    TestUtil::LogCapture log;
    SB::FileHandle cut(new SB::MemoryFileNoCopy(damaged.data(), damaged.size()), "");
    EXPECT_FALSE(ReadRecordingEntry(cut, time, body));
}

TEST(WireFormat, TheProtocolIdTakesExactlyFourCharacters)
{
    // The id is global state. The tests and the decoder expect this value, so the test checks it
    // first and puts it back at the end.
    ASSERT_STREQ(vx_protocol_id, "vx01");
    TestUtil::LogCapture log;
    for (const char* refused : {"vx0", "vx012", "", static_cast<const char*>(nullptr)})
    {
        EXPECT_FALSE(SetProtocolId(refused));
        // A refused id must leave the current one whole, without overwriting part of it.
        EXPECT_STREQ(vx_protocol_id, "vx01");
    }
    EXPECT_TRUE(log.Contains("The protocol id must be exactly 4 characters; \"vx012\" is refused and \"vx01\" kept"))
        << log.Text();
    EXPECT_TRUE(HasProtocolId("vx01rest", 8));
    // Three bytes cannot hold the id, so the length is decisive even where the characters agree.
    EXPECT_FALSE(HasProtocolId("vx0", 3));
    EXPECT_FALSE(HasProtocolId("vx02", 4));

    ASSERT_TRUE(SetProtocolId("ab12"));
    std::vector<char> buffer = Datagram(40);
    ConstructPacketBody(buffer, UDPPacketHeader());
    // The envelope takes the id that is set at the time of the call, so a change applies from the
    // next datagram on.
    EXPECT_EQ(std::string(buffer.data(), 4), "ab12");
    EXPECT_TRUE(HasProtocolId(buffer.data(), buffer.size()));
    // Without this the id would stay changed for later tests in the same process, whose datagrams
    // the decoder would refuse.
    ASSERT_TRUE(SetProtocolId("vx01"));
}

TEST(URLPath, JoinURLPathAndStr2ip)
{
    // Each part is followed by a slash, the last one included, and no parts give no slash at all.
    EXPECT_EQ(JoinURLPath(), "");
    EXPECT_EQ(JoinURLPath("a"), "a/");
    EXPECT_EQ(JoinURLPath("a", "b"), "a/b/");
    const std::string base = "http://10.0.0.1";
    EXPECT_EQ(JoinURLPath(base, "serverApp", "acceptServerStatus"), "http://10.0.0.1/serverApp/acceptServerStatus/");
    // Slashes already in a part are kept, so a base address that ends in one produces a double
    // slash.
    EXPECT_EQ(JoinURLPath("a/", std::string("b")), "a//b/");
    EXPECT_EQ(JoinURLPath(base, "serverApp", "schedulePrivateInstance", std::string("1"), std::string("2"),
                          std::string("3"), std::string("4"), std::string("5"), std::string("6"), std::string("7"),
                          std::string("8"), std::string("9")),
              "http://10.0.0.1/serverApp/schedulePrivateInstance/1/2/3/4/5/6/7/8/9/");
    // A null pointer counts as a part without characters but still gets its slash.
    EXPECT_EQ(JoinURLPath(static_cast<const char*>(nullptr), "x"), "/x/");

    // Parts are read leniently and cut to their low byte: 300 is 0x12C and gives 2C, -1 gives FF,
    // and the number too large to read ends at a limit whose low byte is FF. Leading spaces, a
    // plus sign and trailing letters do no harm, and a fifth part is ignored.
    const struct
    {
        const char* text;
        uint32_t address;
    } cases[] = {
        {"192.168.1.20", 0xC0A80114u}, {"10.1", 0x0A010101u},    {"", 0u},
        {"300.1.2.3", 0x2C010203u},    {" 7.+8.-1.4x", 0x0708FF04u}, {"99999999999999999999.0.0.0", 0xFF000000u},
        {"a.b.c.d", 0u},               {"127.0.0.1.9", 0x7F000001u},
    };
    for (const auto& c : cases)
    {
        std::string text = c.text;
        EXPECT_EQ(str2ip(text), c.address) << c.text;
    }
    // Full dotted forms against Python's ipaddress.
    std::string output;
    // ipaddress gives the number with the first part as the highest byte, the same order str2ip
    // must use.
    ASSERT_EQ(TestUtil::RunPython("import ipaddress\nfor t in ['192.168.1.20', '10.20.30.40', '255.0.255.1']:\n"
                                  "    print(int(ipaddress.IPv4Address(t)))\n",
                                  {}, &output),
              0);
    std::string texts[] = {"192.168.1.20", "10.20.30.40", "255.0.255.1"};
    std::string expected;
    // One number and a line break for each address, in the form Python's print writes them.
    for (std::string& t : texts)
        expected += std::to_string(str2ip(t)) + "\n";
    EXPECT_EQ(output, expected);
}
