/*
 * Fixes the byte format that SB::Serialise and SB::Write produce and checks how SB::Deserialise
 * and SB::Read behave on good, short and hostile data. Helpers encode values into memory files, or
 * place hand-made bytes in them, and compare the result with expected bytes. Failures are
 * recognised by the captured log, which names the failing condition and its line in the
 * serialisation source. The global allocation functions are replaced for the whole program so that
 * one test can measure the largest request. The last test silences a report for good and therefore
 * has to stay last.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "platform/messagebox.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbserialisation.h"
#include "statesync/worldstate.h"

// The largest single allocation made while g_trackAllocations is set, to show that hostile
// counts never size a container.
static std::atomic<bool> g_trackAllocations{false};
// Keeps its value after tracking ends, so a test has to set it to 0 before it switches tracking
// on.
static std::atomic<size_t> g_largestAllocation{0};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Replaces the global operator new of the whole program, including allocations by the standard
// containers. With tracking off it just passes the request to malloc.
void* operator new(size_t size)
{
    if (g_trackAllocations && size > g_largestAllocation)
        g_largestAllocation = size;
    // malloc(0) may return null, which would look like a failure here, so a size of 0 is raised to
    // 1.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    // This form of operator new may not return null, so a failed request has to end in an
    // exception.
    throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc and has to go back through free. Both
// the plain and the sized form are replaced, since either may be called for a delete.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace
{
using Bytes = std::vector<unsigned char>;

SB::FileHandle NewMemoryFile() { return SB::FileHandle(new SB::MemoryFileAppenable(), "memory"); }

// A memory file holding a copy of the bytes, positioned at 0.
SB::FileHandle MemoryFileWith(const Bytes& bytes)
{
    SB::FileHandle file = NewMemoryFile();
    // An empty vector may return a null data pointer, so the write is skipped for it.
    if (!bytes.empty())
        file.Write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Writing leaves the position behind the last byte. Without this seek the first read would
    // already be at the end.
    file.Seek(0);
    return file;
}

// An item file holding nothing: every offset 0, no bytes.
StateSync::WorldState::ItemFile EmptyItemFile()
{
    // A default item file is not empty, as the record size test shows, so both the offsets and the
    // file are replaced to get known contents.
    StateSync::WorldState::ItemFile items;
    items.m_offsets.fill(0);
    items.m_file = NewMemoryFile();
    return items;
}

// Copies the whole file from its first byte, wherever the current position is. It needs a memory
// file, because it reads through the direct pointer.
Bytes Contents(const SB::FileHandle& file)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(file.GetPointerConst());
    return Bytes(p, p + file.GetSize());
}

// Returns exactly the bytes that Serialise writes for one value, starting from an empty file.
template <typename T>
Bytes Encode(const T& value)
{
    SB::FileHandle file = NewMemoryFile();
    SB::Serialise(file, value);
    return Contents(file);
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Spells out the number with the lowest byte first, whatever the byte order of the machine: 513
// becomes 01 02 00 00. A value of -1 gives four ff bytes.
Bytes Int32(int32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(uint32_t(v) >> 24)}; }

// Little-endian IEEE single precision of small whole numbers used below.
const Bytes F1{0x00, 0x00, 0x80, 0x3f}, F2{0x00, 0x00, 0x00, 0x40}, F3{0x00, 0x00, 0x40, 0x40}, F4{0x00, 0x00, 0x80, 0x40};

// The path as it stands in the reports, without a file extension.
const char* const kSource = "sbframework/sbfilesystem/sbserialisation";

// Builds the text of a report, such as "(129): file.ReadInt(x)" after the source path. The numbers
// passed in are lines of the serialisation source, so moving code there means changing the
// expected numbers here.
std::string Site(int line, const std::string& condition)
{
    return std::string(kSource) + "(" + std::to_string(line) + "): " + condition + "\n";
}

// Answers assertion boxes from a script; "Continue" once the script is used up.
struct ScriptedBoxes
{
    std::vector<int> answers;
    int shown = 0;
    ScriptedBoxes()
    {
        // The callback captures this object, so the object has to live for as long as the callback
        // is installed. The destructor takes it out again.
        Platform::SetMessageBoxProvider([this](const std::string&, const std::string&, unsigned, const std::vector<std::string>&) {
            ++shown;
            if (answers.empty())
                return int(Platform::MB_RESULT_CANCEL);
            const int a = answers.front();
            // Each answer is used once, from the front, so the script reads in the order in which
            // the boxes appear.
            answers.erase(answers.begin());
            return a;
        });
    }
    ~ScriptedBoxes() { Platform::SetMessageBoxProvider(nullptr); }
};
} // namespace

TEST(Serialisation, ByteVectors)
{
    // A string is stored as a 32-bit length and then its bytes, with no closing zero. An empty
    // string is therefore four zero bytes.
    EXPECT_EQ(Encode(std::string("abc")), (Bytes{0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}));
    EXPECT_EQ(Encode(std::string()), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(Encode(std::vector<glm::vec2>{{1, 2}, {3, 4}}), Concat({Int32(2), F1, F2, F3, F4}));
    // The map is built with 5 before 1, but it is written in key order, so equal maps give equal
    // bytes.
    EXPECT_EQ(Encode(std::map<int, int>{{5, 7}, {1, 9}}), Concat({Int32(2), Int32(1), Int32(9), Int32(5), Int32(7)}));
    // String keys in byte order.
    EXPECT_EQ(Encode(std::map<std::string, float>{{"b", 1.0f}, {"B", 2.0f}}),
              Concat({Int32(2), Int32(1), {'B'}, F2, Int32(1), {'b'}, F1}));

    glm::mat4 m(0.0f);
    // The first index of a glm matrix is the column. The fifth float in the file is therefore
    // m[1][0], which shows that the matrix is stored column by column.
    m[0] = glm::vec4(1, 2, 3, 4);
    m[1][0] = 2.0f;
    const Bytes encoded = Encode(m);
    ASSERT_EQ(encoded.size(), 64u);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 20), Concat({F1, F2, F3, F4, F2}));

    std::string text;
    SB::Deserialise(MemoryFileWith({0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}), text);
    EXPECT_EQ(text, "abc");
}

TEST(Serialisation, FixedRecordSizes)
{
    // The sizes are sums of the stored fields. A point takes 12 bytes for its position and 4 each
    // for colour and id, which gives 20.
    EXPECT_EQ(Encode(CountingPointManager::ColorPoint{}).size(), 20u);
    // Two end points, two colours of 16 bytes each, a pair of 8 and five... four single values of
    // 4 make 64 + 8 + 16 = 88. That leaves no room for the arrow's boolean field, which is not
    // stored.
    EXPECT_EQ(Encode(DecoratorToolManager::Arrow{}).size(), 88u);
    EXPECT_EQ(Encode(DecoratorToolManager::Box{}).size(), 72u);
    EXPECT_EQ(Encode(MeasuringToolManager::Anchor{}).size(), 20u);
    EXPECT_EQ(Encode(MeasuringToolManager::AngleAnchor{}).size(), 40u);
    EXPECT_EQ(Encode(DrawingManager::DrawingNode{}).size(), 50u);
    // The default items: 4 texts (4 bytes each), five lists of 32 texts (132 each), eleven empty
    // lists and maps (4 each), two empty rasters (16 each), 32 drawing nodes (4 + 32 * 50).
    EXPECT_EQ(Encode(StateSync::WorldState::ItemFile{}).size(), 8u + 28 * 8 + 8 + 2504);

    // Field order of a drawing node: ten floats, uint16 stroke id, int32 type, int32 brush mode.
    DrawingManager::DrawingNode node;
    node.position = {1, 2, 3};
    node.size = 4;
    // The two bytes differ, so the expected 01 02 also shows the byte order.
    node.strokeId = 0x0201;
    node.type = 3;
    node.brushMode = 1;
    const Bytes b = Encode(node);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 12), Concat({F1, F2, F3}));
    // Position, direction and colour take nine floats, so the size starts at byte 36. After it
    // come 2 bytes for the stroke and 4 each for type and brush mode, up to byte 50.
    EXPECT_EQ(Bytes(b.begin() + 36, b.end()), Concat({F4, {0x01, 0x02}, Int32(3), Int32(1)}));

    // Onion series: colour, then the frame map.
    OnionTrackingManager::OnionPointSeries series;
    series.m_color = {1, 2, 3};
    series.m_framePositions[4] = {1, 2, 3};
    // The flag is set to a value that would show up if it were written. The expected bytes have no
    // trace of it, so it is state that does not outlive a save.
    series.m_isGrabHandleDirty = true;
    EXPECT_EQ(Encode(series), Concat({Int32(1), Int32(2), Int32(3), Int32(1), Int32(4), F1, F2, F3}));
}

namespace
{
// Writes a value, reads it into a fresh one and compares both the values and the positions. The
// type needs a default constructor and an equality operator.
template <typename T>
void ExpectRoundTrip(const T& value, const char* what)
{
    SB::FileHandle file = NewMemoryFile();
    SB::Serialise(file, value);
    const size_t written = file.GetSize();
    file.Seek(0);
    T back{};
    SB::Deserialise(file, back);
    EXPECT_TRUE(back == value) << what;
    // Equal values are not enough: a reader that takes too few or too many bytes would put
    // whatever follows in the file out of step.
    EXPECT_EQ(file.Tell(), written) << what << ": reader and writer disagree on the length";
}
} // namespace

// Field-wise equality of the stored fields (found by argument-dependent lookup from the
// standard containers).
static bool operator==(const CountingPointManager::ColorPoint& a, const CountingPointManager::ColorPoint& b)
{
    return a.position == b.position && a.color == b.color && a.uniqueID == b.uniqueID;
}
static bool operator==(const DecoratorToolManager::Arrow& a, const DecoratorToolManager::Arrow& b)
{
    // The arrow's boolean field is left out here because it is not stored and so cannot survive a
    // round trip. A field added to the file format has to be added here too, or its loss would go
    // unnoticed.
    return a.a == b.a && a.b == b.b && a.threshold_along == b.threshold_along && a.color == b.color &&
           a.alternativeColor == b.alternativeColor && a.length == b.length && a.aRadius == b.aRadius &&
           a.bRadius == b.bRadius && a.id == b.id;
}
static bool operator==(const DecoratorToolManager::Box& a, const DecoratorToolManager::Box& b)
{
    // The box has an unstored boolean field as well: four vectors of 16 bytes, the edge radius and
    // the id already fill its 72 bytes.
    return a.min == b.min && a.max == b.max && a.color == b.color && a.alternativeColor == b.alternativeColor &&
           a.edgeRadius == b.edgeRadius && a.id == b.id;
}
static bool operator==(const MeasuringToolManager::Anchor& a, const MeasuringToolManager::Anchor& b)
{
    return a.position == b.position && a.segmentLength == b.segmentLength && a.totalLength == b.totalLength;
}
static bool operator==(const MeasuringToolManager::AngleAnchor& a, const MeasuringToolManager::AngleAnchor& b)
{
    return a.position == b.position && a.ref1 == b.ref1 && a.ref2 == b.ref2 && a.angle == b.angle;
}
static bool operator==(const DrawingManager::DrawingNode& a, const DrawingManager::DrawingNode& b)
{
    return a.position == b.position && a.direction == b.direction && a.color == b.color && a.size == b.size &&
           a.strokeId == b.strokeId && a.type == b.type && a.brushMode == b.brushMode;
}
static bool operator==(const OnionTrackingManager::OnionPointSeries& a, const OnionTrackingManager::OnionPointSeries& b)
{
    // The dirty flag is not compared, since it is not part of the stored data.
    return a.m_color == b.m_color && a.m_framePositions == b.m_framePositions;
}

TEST(Serialisation, RoundTripsOfEveryType)
{
    TestUtil::LogCapture log;
    // The unsigned samples, such as 250 or 65000, lie above the signed range of the same width,
    // and -1e300 lies outside the range of a float. A detour through a narrower type would change
    // them.
    ExpectRoundTrip(int8_t(-5), "int8");
    ExpectRoundTrip(uint8_t(250), "uint8");
    ExpectRoundTrip(char('\xe9'), "char");
    ExpectRoundTrip(int16_t(-30000), "int16");
    ExpectRoundTrip(uint16_t(65000), "uint16");
    ExpectRoundTrip(int32_t(-2000000000), "int32");
    ExpectRoundTrip(uint32_t(4000000000u), "uint32");
    ExpectRoundTrip(int64_t(-9000000000000000000), "int64");
    ExpectRoundTrip(uint64_t(18000000000000000000u), "uint64");
    ExpectRoundTrip(3.25f, "float");
    ExpectRoundTrip(-1e300, "double");
    ExpectRoundTrip(true, "bool");
    // The length 14 is 4 letters, the zero byte and 9 more characters. Without it the string would
    // end at the zero and the case would test nothing.
    ExpectRoundTrip(std::string("line\0with zero", 14), "string");
    ExpectRoundTrip(std::vector<std::string>{"", "a", "longer text"}, "vector of strings");
    ExpectRoundTrip(std::vector<glm::vec4>{{1, 2, 3, 4}, {-1, 0, 0.5f, 9}}, "vector of vec4");
    // The empty vector in the middle checks that a count of 0 is stored and that the next element
    // still starts at the right place.
    ExpectRoundTrip(std::vector<std::vector<MeasuringToolManager::Anchor>>{{{{1, 2, 3}, 0, 0}, {{4, 5, 6}, 5.2f, 5.2f}}, {}, {{{7, 8, 9}, 1, 2}}},
                    "vector of vectors of anchors");
    ExpectRoundTrip(std::map<int, int>{{-3, 4}, {1, 2}}, "map int int");
    ExpectRoundTrip(std::map<std::string, float>{{"gamma", 2.2f}, {"", 1.0f}}, "map string float");
    ExpectRoundTrip(glm::vec2(1, -2), "vec2");
    ExpectRoundTrip(glm::vec3(1, -2, 3), "vec3");
    ExpectRoundTrip(glm::ivec2(-7, 8), "ivec2");
    ExpectRoundTrip(glm::ivec4(1, 2, 3, -4), "ivec4");
    glm::mat4 m;
    // Gives each of the 16 cells its own value, so swapped rows and columns would be noticed. For
    // i = 5 the cell is m[1][1] and the value 4.5.
    for (int i = 0; i < 16; ++i)
        m[i / 4][i % 4] = float(i) * 1.5f - 3.0f;
    ExpectRoundTrip(m, "mat4");

    ExpectRoundTrip(std::vector<CountingPointManager::ColorPoint>{{{1, 2, 3}, 4, 5}, {{6, 7, 8}, 9, 10}}, "color points");
    DecoratorToolManager::Arrow arrow{{1, 2, 3, 1}, {4, 5, 6, 1}, {0, 1}, {255, 0, 0, 255}, {255, 255, 255, 255}, 5.2f, 0.001f, 0.02f, true, 7};
    ExpectRoundTrip(std::vector<DecoratorToolManager::Arrow>{arrow, {}}, "arrows");
    DecoratorToolManager::Box box{{0, 0, 0, 1}, {1, 2, 3, 1}, {1, 2, 3, 4}, {5, 6, 7, 8}, 0.5f, false, 3};
    ExpectRoundTrip(std::vector<DecoratorToolManager::Box>{box}, "boxes");
    ExpectRoundTrip(std::vector<MeasuringToolManager::AngleAnchor>{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, 90}}, "angles");
    ExpectRoundTrip(std::vector<DrawingManager::DrawingNode>{{{1, 2, 3}, {0, 0, 1}, {255, 128, 0}, 0.1f, 42, 1, 1}}, "drawing nodes");
    OnionTrackingManager::OnionPointSeries series;
    series.m_color = {240, 0, 15};
    series.m_framePositions = {{0, {1, 2, 3}}, {5, {4, 5, 6}}};
    ExpectRoundTrip(std::map<int, OnionTrackingManager::OnionPointSeries>{{2, series}, {0, {}}}, "onion series");
    EXPECT_EQ(log.Text(), "") << "no read or write may fail";
}

TEST(Serialisation, MapReadMergesIntoExistingEntries)
{
    // Key 100 is not in the data and stays, so reading does not clear the map first. Key 5 goes
    // from 0 to 7 and then to 9, and key 6 is new.
    std::map<int, int> target{{100, 1}, {5, 0}};
    // Three entries: 5 -> 7, 6 -> 8, 5 -> 9 (the key repeats; the later value wins).
    SB::Deserialise(MemoryFileWith(Concat({Int32(3), Int32(5), Int32(7), Int32(6), Int32(8), Int32(5), Int32(9)})), target);
    EXPECT_EQ(target, (std::map<int, int>{{5, 9}, {6, 8}, {100, 1}}));
}

TEST(Serialisation, ItemFileRoundTripAndPositions)
{
    StateSync::WorldState::ItemFile items = EmptyItemFile();
    // The offsets run from 0 to 27 and stay within the 29 bytes written below. An offset beyond
    // the stored bytes would make the read fail.
    for (int i = 0; i < 28; ++i)
        items.m_offsets[i] = uint64_t(i);
    const std::string data = "item bytes of the world state";
    items.m_file.Write(data.data(), data.size());
    // The position is at the end before the item file is written out, yet all its bytes have to
    // arrive. The writer must therefore go back to the start and not copy from the current
    // position.
    EXPECT_EQ(items.m_file.Tell(), data.size());

    SB::FileHandle file = NewMemoryFile();
    SB::Write(file, items);
    SB::Write(file, int32_t(77)); // something after the item file
    EXPECT_EQ(items.m_file.Tell(), 0u) << "writing moves the item file to its start";

    file.Seek(0);
    // This object starts with the default items, so the checks below also show that the read
    // replaces them.
    StateSync::WorldState::ItemFile back;
    SB::Read(file, back);
    EXPECT_EQ(back.m_offsets, items.m_offsets);
    EXPECT_EQ(back.m_file.GetSize(), data.size());
    EXPECT_EQ(std::string(back.m_file.GetPointerConst(), back.m_file.GetSize()), data);
    EXPECT_EQ(back.m_file.Tell(), 0u);
    int32_t after = 0;
    SB::Read(file, after);
    EXPECT_EQ(after, 77) << "the source position advances past the block";
}

TEST(Serialisation, HostileCountsFailWithoutAllocating)
{
    TestUtil::LogCapture log;
    // The count claims 2147483647 elements, but just 64 bytes follow. That is room for a single
    // matrix or for 16 empty strings.
    const Bytes hostile = Concat({Int32(0x7FFFFFFF), Bytes(64, 0)});
    g_largestAllocation = 0;
    // Switched on after the test bytes are built. The memory files made from here on are counted
    // too, but they are tiny.
    g_trackAllocations = true;

    // The containers that start with contents show that a refused count neither clears nor resizes
    // them.
    std::vector<glm::mat4> matrices{glm::mat4(1.0f)};
    SB::Deserialise(MemoryFileWith(hostile), matrices);
    std::vector<std::vector<int>> nested;
    SB::Deserialise(MemoryFileWith(hostile), nested);
    std::vector<std::string> texts;
    SB::Deserialise(MemoryFileWith(hostile), texts);
    std::map<int, int> map{{1, 2}};
    SB::Deserialise(MemoryFileWith(hostile), map);
    std::string text = "kept";
    SB::Deserialise(MemoryFileWith(hostile), text);
    // A count of -1 would become a huge number if it were turned into an unsigned size, so it has
    // to be refused as well.
    std::vector<int> negative;
    SB::Deserialise(MemoryFileWith(Concat({Int32(-1), Bytes(8, 0)})), negative);

    // Tracking ends before the checks, so that the text of a failed check does not enter the
    // result.
    g_trackAllocations = false;
    // The limit of 65536 bytes leaves room for small allocations, such as those for files and
    // reports, but is far below what the claimed counts would need.
    EXPECT_LT(g_largestAllocation.load(), size_t(1) << 16);
    EXPECT_EQ(matrices.size(), 1u) << "a failed count leaves the container as it was";
    EXPECT_TRUE(nested.empty());
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(map, (std::map<int, int>{{1, 2}}));
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(negative.empty());

    const std::string report = log.Text();
    // A refused count is reported like a failed read of the count itself, with the same condition
    // and line.
    EXPECT_NE(report.find(Site(129, "file.ReadInt(x)")), std::string::npos) << report;
    EXPECT_NE(report.find("W: IO Error\nFile:" + std::string(kSource) + "\nline:129\n"), std::string::npos) << report;
}

TEST(Serialisation, CountsAreBoundedByTheSmallestEncodedElement)
{
    TestUtil::LogCapture log;
    // Two 20-byte points need 40 bytes; 39 are there.
    std::vector<CountingPointManager::ColorPoint> points;
    // The count could be read without trouble. It is refused because 39 bytes cannot hold two
    // points, and no single point is read in the attempt.
    SB::Deserialise(MemoryFileWith(Concat({Int32(2), Bytes(39, 0)})), points);
    EXPECT_TRUE(points.empty());
    EXPECT_TRUE(log.Contains(Site(129, "file.ReadInt(x)")));
    log.Clear();
    // One more byte reaches the bound exactly, so the comparison has to accept an equal size.
    SB::Deserialise(MemoryFileWith(Concat({Int32(2), Bytes(40, 0)})), points);
    EXPECT_EQ(points.size(), 2u);
    EXPECT_EQ(log.Text(), "");
}

TEST(Serialisation, ShortDataReportsTheFailingField)
{
    TestUtil::LogCapture log;
    // Strings inside a vector use the block reader: the second element's length is cut short.
    std::vector<std::string> texts;
    // A string takes at least 4 bytes, so a count of 2 needs 8, and 4 + 3 + 1 = 8 are there. The
    // count passes and the failure comes later, at the second length, of which one byte is left.
    SB::Deserialise(MemoryFileWith(Concat({Int32(2), Int32(3), {'a', 'b', 'c'}, {0x01}})), texts);
    // The vector already has its full size when the second element fails, so the result holds an
    // empty string and is not shortened.
    EXPECT_EQ(texts, (std::vector<std::string>{"abc", ""}));
    EXPECT_TRUE(log.Contains(Site(107, "file.ReadInt(s)"))) << log.Text();

    // A block whose length fits the count bound but not the bytes: the length read fails.
    log.Clear();
    texts.clear();
    // One string needs at least 4 bytes and 6 are there, so the count is accepted. The length of 5
    // then meets just 2 remaining bytes.
    SB::Deserialise(MemoryFileWith(Concat({Int32(1), Int32(5), {'a', 'b'}})), texts);
    EXPECT_EQ(texts, (std::vector<std::string>{""}));
    EXPECT_TRUE(log.Contains(Site(107, "file.ReadInt(s)"))) << log.Text();

    // Fixed fields past the end.
    log.Clear();
    glm::vec3 v(9.0f);
    // Only 4 of the 12 bytes are present. The first component is stored before the failure, so a
    // short read can leave a vector partly changed.
    SB::Deserialise(MemoryFileWith(F1), v);
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_TRUE(log.Contains(Site(159, "file.ReadFloat(x)")));
    log.Clear();
    uint8_t u8 = 0;
    SB::Deserialise(MemoryFileWith({}), u8);
    EXPECT_TRUE(log.Contains(Site(119, "file.ReadByte((int8_t&)x)")));
    log.Clear();
    std::string byteWise;
    SB::Deserialise(MemoryFileWith(Concat({Int32(1)})), byteWise);
    EXPECT_TRUE(log.Contains(Site(129, "file.ReadInt(x)"))) << "length beyond the data";
}

TEST(Serialisation, FailedWritesAreReported)
{
    TestUtil::LogCapture log;
    char buffer[5] = {};
    // This file works on the caller's 5 bytes and cannot grow, which is what makes the write fail.
    SB::FileHandle fixed(new SB::MemoryFileNoCopy(buffer, sizeof buffer), "fixed");
    SB::Serialise(fixed, std::string("abc")); // 4 + 3 bytes into 5
    EXPECT_TRUE(log.Contains(Site(55, "file.WriteByte(reinterpret_cast<int8_t&>(x))"))) << log.Text();
    // The length fills the first four bytes and "a" the fifth. What was written before the failure
    // stays in place.
    EXPECT_EQ(std::string(buffer + 4, 1), "a");
}

TEST(Serialisation, ItemFileReadIsBoundedAndNeedsAMemorySource)
{
    TestUtil::LogCapture log;
    StateSync::WorldState::ItemFile items = EmptyItemFile();
    const std::string data = "0123456789";
    items.m_file.Write(data.data(), data.size());
    // The encoding is 8 bytes for the number of offsets, 28 * 8 for the offsets, 8 for the data
    // size and 10 of data, 250 in all. The cases below each change one part of it.
    const Bytes encoded = Encode(items);

    // The stored size claims more than is left: the read fails and copies nothing.
    Bytes oversized = encoded;
    // The stored size still says 10, but 7 bytes are left.
    oversized.resize(oversized.size() - 3);
    StateSync::WorldState::ItemFile target = EmptyItemFile();
    // These three bytes mark the target, so a size of 3 afterwards shows that a failed read has
    // not replaced its file.
    target.m_file.Write("old", 3);
    SB::Read(MemoryFileWith(oversized), target);
    EXPECT_TRUE(log.Contains(Site(154, "file.ReadUInt64(x)"))) << log.Text();
    EXPECT_EQ(target.m_file.GetSize(), 3u) << "the item file is left as it was";

    // A huge size is refused the same way.
    log.Clear();
    // Keeps the first 232 bytes, up to the end of the offsets, and then adds a size of its own.
    // That size is the largest signed 64-bit number, so adding a position to it in signed
    // arithmetic would overflow.
    Bytes huge(encoded.begin(), encoded.begin() + 8 + 28 * 8);
    huge.insert(huge.end(), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f});
    SB::Read(MemoryFileWith(huge), target);
    EXPECT_TRUE(log.Contains(Site(154, "file.ReadUInt64(x)")));

    // Offsets beyond the stored bytes.
    log.Clear();
    Bytes pastTheEnd = encoded;
    // This is the lowest byte of the last offset. It becomes 11 while 10 bytes are stored, so the
    // sizes are right and just the offset is wrong.
    pastTheEnd[8 + 27 * 8] = 11;
    SB::Read(MemoryFileWith(pastTheEnd), target);
    // The offsets are refused by the world state code, so the report names that source and not the
    // serialisation one.
    EXPECT_TRUE(log.Contains("statesync/worldstate")) << log.Text();
    EXPECT_EQ(target.m_file.GetSize(), 3u);

    // More offsets than the table holds.
    log.Clear();
    Bytes tooMany = encoded;
    // The first byte is the lowest one of the number of offsets, which goes from 28 to 29.
    tooMany[0] = 29;
    SB::Read(MemoryFileWith(tooMany), target);
    EXPECT_TRUE(log.Contains(Site(154, "file.ReadUInt64(x)")));

    // A disk file has no memory to copy from.
    log.Clear();
    TestUtil::TempDir dir;
    // The bytes are the valid encoding, so the failure comes from the kind of file and not from
    // the data.
    TestUtil::WriteBytes(dir / "items.bin", encoded.data(), encoded.size());
    SB::FileHandle disk(new SB::DiskFile((dir / "items.bin").string(), SB::IFile::FILE_READ), "items.bin");
    ASSERT_TRUE(disk.Valid());
    SB::Read(disk, target);
    EXPECT_TRUE(log.Contains(Site(154, "file.ReadUInt64(x)")));
    EXPECT_EQ(target.m_file.GetSize(), 3u);
}

// Runs last in this program: it silences the float read site.
TEST(Serialisation, IgnoredReportStillConsumesTheFile)
{
    TestUtil::LogCapture log;
    // Declared after the log capture, so it is destroyed first and the box provider is gone before
    // the capture ends.
    ScriptedBoxes boxes;
    boxes.answers = {Platform::MB_RESULT_NO}; // "Ignore"
    SB::FileHandle file = MemoryFileWith(Concat({F1, F2}));
    // The file has 8 bytes, so 2 are left, too few for a float.
    file.Seek(6);
    float f = 0;
    SB::Read(file, f); // 2 bytes left: fails, reported, then silenced
    EXPECT_EQ(boxes.shown, 1);
    // A failed read moves on to the end of the file and does not return to byte 6.
    EXPECT_EQ(file.Tell(), 8u);
    log.Clear();

    file.Seek(0);
    // Silencing concerns the report, not the read: complete values are still read correctly from
    // the same place in the code.
    SB::Read(file, f);
    EXPECT_EQ(f, 1.0f);
    SB::Read(file, f);
    EXPECT_EQ(f, 2.0f);
    SB::Read(file, f); // at the end: fails silently now
    // The count stays at 1 and the log stays empty, so a silenced place neither asks again nor
    // logs.
    EXPECT_EQ(boxes.shown, 1);
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(file.Tell(), 8u);
}
