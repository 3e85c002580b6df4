// The narration stream reader: whole records read as laid out (bytes built here from the layout,
// not by our writer), and a table of damaged streams (cut heads, negative, huge and too large
// lengths, times that are no number of seconds), each refused with its reason while the position
// stays at the damaged record's start. A stream the real multi-user client records is decoded by
// Python's struct module and by the reader, which must agree record by record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationfixture.h"
#include "narration/narrationstream.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "statesync/worldstate.h"

namespace
{
using NarrationStream::Status;
using NarrationTest::Record;
using NarrationTest::Stream;

// A record whose length field says length, whatever follows.
std::string RecordWithLength(double time, uint32_t length, const std::string& payload)
{
    std::string bytes;
    NarrationTest::Put(bytes, time);
    NarrationTest::Put(bytes, length);
    return bytes + payload;
}
} // namespace

TEST(NarrationStream, WholeRecordsAreReadInOrderAndTheTimeCanBeReadAgain)
{
    const std::string first = Record(0.0, "abcd");
    const std::string second = Record(0.25, "");
    const std::string third = Record(1.5, std::string(3000, 'x'));
    SB::FileHandle stream = Stream(first + second + third);
    std::vector<char> payload;
    double t = -1.0;

    ASSERT_EQ(NarrationStream::ReadTime(stream, t).status, Status::Record);
    EXPECT_EQ(t, 0.0);
    EXPECT_EQ(stream.Tell(), 8u);
    // Not due yet: the time is read again.
    NarrationStream::UnreadTime(stream);
    EXPECT_EQ(stream.Tell(), 0u);
    ASSERT_EQ(NarrationStream::ReadTime(stream, t).status, Status::Record);
    ASSERT_EQ(NarrationStream::ReadPayload(stream, payload).status, Status::Record);
    EXPECT_EQ(std::string(payload.begin(), payload.end()), "abcd");
    EXPECT_EQ(stream.Tell(), first.size());

    ASSERT_EQ(NarrationStream::ReadTime(stream, t).status, Status::Record);
    EXPECT_EQ(t, 0.25);
    ASSERT_EQ(NarrationStream::ReadPayload(stream, payload).status, Status::Record);
    EXPECT_TRUE(payload.empty()) << "a record of no payload is 12 bytes";

    ASSERT_EQ(NarrationStream::ReadTime(stream, t).status, Status::Record);
    EXPECT_EQ(t, 1.5);
    ASSERT_EQ(NarrationStream::ReadPayload(stream, payload).status, Status::Record);
    EXPECT_EQ(payload.size(), 3000u);
    EXPECT_EQ(NarrationStream::ReadTime(stream, t).status, Status::End);
    EXPECT_EQ(stream.Tell(), stream.GetSize());
}

// Every damaged record is refused without reading past the stream or reading a byte twice: the
// position stays at the start of the damaged record, after the whole records before it.
TEST(NarrationStream, DamagedRecordsAreRefusedAtTheirStart)
{
    const std::string good = Record(0.5, "ok");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        std::string damaged;
        bool atTime; // refused when its time is read (else when its length is)
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"one byte", std::string(1, '\x01'), true, "a record head cut short"},
        {"a time and three bytes", Record(1.0, "").substr(0, 11), true, "a record head cut short"},
        {"a NaN time", Record(nan, "x"), true, "a time that is not a number of seconds from 0 on"},
        {"an infinite time", Record(inf, "x"), true, "a time that is not a number of seconds from 0 on"},
        {"a negative time", Record(-2.0, "x"), true, "a time that is not a number of seconds from 0 on"},
        {"length -1", RecordWithLength(1.0, 0xFFFFFFFFu, "abc"), false, "a negative length"},
        {"length 2^31", RecordWithLength(1.0, 0x80000000u, "abc"), false, "a negative length"},
        {"length 2^31 - 1", RecordWithLength(1.0, 0x7FFFFFFFu, "abc"), false, "a length larger than the bytes left"},
        {"a payload cut short", Record(1.0, "abcdef").substr(0, 15), false, "a length larger than the bytes left"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SB::FileHandle stream = Stream(good + c.damaged);
        std::vector<char> payload;
        double t = 0.0;
        ASSERT_EQ(NarrationStream::ReadTime(stream, t).status, Status::Record);
        ASSERT_EQ(NarrationStream::ReadPayload(stream, payload).status, Status::Record);
        NarrationStream::Result result = NarrationStream::ReadTime(stream, t);
        if (!c.atTime)
        {
            ASSERT_EQ(result.status, Status::Record);
            EXPECT_EQ(t, 1.0);
            result = NarrationStream::ReadPayload(stream, payload);
        }
        EXPECT_EQ(result.status, Status::Damaged);
        EXPECT_STREQ(result.reason, c.reason);
        EXPECT_EQ(stream.Tell(), good.size()) << "back at the damaged record's start";
        EXPECT_EQ(std::string(payload.begin(), payload.end()), "ok") << "the last whole payload is kept";
        // Asked again, the reader gives the same answer from the same place.
        EXPECT_EQ(NarrationStream::ReadTime(stream, t).status, c.atTime ? Status::Damaged : Status::Record);
    }
}

// The real client's recording (a head pose, tool names, an opened project, a voice chunk over
// three frames) decoded by Python's struct module from the layout, and by the reader.
TEST(NarrationStream, ARecordedClientStreamReadsAsPythonDecodesIt)
{
    StateSync::WorldState state;
    state.Init();
    MultiplayerClient client(&state);
    client.SetClock([] { return int64_t(1000); });
    SB::FileHandle recording(new SB::MemoryFileAppenable(), "recording");
    client.Record(recording);
    std::vector<short> voice(MultiplayerClient::kAudioSamples, 7);
    for (int frame = 0; frame < 3; ++frame)
    {
        glm::mat4 head(1.0f);
        head[3] = glm::vec4(0.1f * float(frame), 1.6f, 0.0f, 1.0f);
        client.UpdateHeadTransform(head);
        client.UpdateToolNames("laser", "brush");
        if (frame == 1)
        {
            client.UpdateOpenedProject("cells");
            client.UpdateAudioBuffer(voice.data(), voice.size() * sizeof(short), 0.125);
        }
        client.Update(0.25f);
    }
    const std::string bytes(recording.GetPointerConst(), recording.GetSize());
    TestUtil::TempDir dir;
    TestUtil::WriteBytes(dir / "stream.bin", bytes.data(), bytes.size());

    // time, length and the state ids of the records' items (the ids whose payload sizes the
    // decoder knows: 204 head pose = slot + 64 bytes, 254 voice level = slot + i32, 400 voice,
    // 500 and 504 strings).
    const char* const decoder = R"(
import struct, sys
data = open(sys.argv[1], "rb").read()
at = 0
while at < len(data):
    time, length = struct.unpack_from("<dI", data, at)
    body = data[at + 12:at + 12 + length]
    assert len(body) == length
    ids, p = [], 0
    while p < len(body):
        (i,) = struct.unpack_from("<i", body, p)
        ids.append(i)
        p += 4
        if i == 204:
            p += 4 + 64
        elif i == 400:
            slot, stamp, count = struct.unpack_from("<idi", body, p)
            p += 16 + count
        elif i == 254:
            p += 4 + 4
        elif i == 500:
            (n,) = struct.unpack_from("<i", body, p)
            p += 4 + n
        elif i == 504:
            p += 4
            for hand in range(2):
                (n,) = struct.unpack_from("<i", body, p)
                p += 4 + n
        else:
            raise SystemExit("unknown id %d" % i)
    print("%.3f %d %s" % (time, length, ",".join(map(str, ids))))
    at += 12 + length
)";
    std::string python;
    ASSERT_EQ(TestUtil::RunPython(decoder, {(dir / "stream.bin").string()}, &python), 0) << python;

    std::string ours;
    recording.Seek(0);
    double t = 0.0;
    std::vector<char> payload;
    while (NarrationStream::ReadTime(recording, t).status == Status::Record)
    {
        ASSERT_EQ(NarrationStream::ReadPayload(recording, payload).status, Status::Record);
        char line[64];
        std::snprintf(line, sizeof line, "%.3f %zu ", t, payload.size());
        ours += line;
        // Our side names the first item only; Python's line lists them all.
        ours += std::to_string(*reinterpret_cast<const int32_t*>(payload.data()));
        ours += "\n";
    }
    EXPECT_EQ(recording.Tell(), recording.GetSize());
    // Compare time, length and first id per line.
    std::vector<std::string> pythonLines, ourLines;
    for (const std::string* text : {&python, &ours})
    {
        std::vector<std::string>& lines = text == &python ? pythonLines : ourLines;
        size_t start = 0;
        while (start < text->size())
        {
            const size_t end = text->find('\n', start);
            std::string line = text->substr(start, end - start);
            const size_t comma = line.find(',');
            lines.push_back(comma == std::string::npos ? line : line.substr(0, comma));
            start = end == std::string::npos ? text->size() : end + 1;
        }
    }
    EXPECT_EQ(ourLines, pythonLines) << python;
    // Three frames, each with its head pose; the voice chunk travels in a record of its own.
    EXPECT_NE(python.find("0.250 "), std::string::npos) << python;
    EXPECT_NE(python.find(",500"), std::string::npos) << python;
    EXPECT_NE(python.find(" 400\n"), std::string::npos) << python;
}
