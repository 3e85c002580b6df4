/*
 * Checks that rasters survive a trip through a file or a memory stream and that malformed input is
 * refused. A file is a 24-byte header of type, x, y, z, uncompressed length and stored length,
 * then a payload that is raw when the stored length is -1 and an LZ4 block otherwise. Exported
 * files are read back by Import and by a Python decoder, and WriteFile builds files with chosen
 * headers. Failure cases start from a raster that shares its buffer with a reference, so an
 * unchanged data pointer shows that the failed read left the target alone.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/testutil.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterserialisation.h"
#include "foundation/voxels/rastertestutil.h"

namespace
{
// Fills every byte: repeating small values (compressible) or a pseudo-random stream.
Raster Filled(Raster::DataType type, glm::ivec3 size, bool random)
{
    Raster r = Raster::ConstructEmpty(type, size);
    // The seed depends on the type, so the random streams differ between types but repeat from run
    // to run.
    uint32_t seed = 99 + uint32_t(type);
    for (size_t i = 0; i < r.GetDataSize(); ++i)
    {
        // The product wraps modulo 2^32, which is well defined for unsigned values. The top byte
        // is used because the low bits of such a generator repeat after short periods and could
        // compress.
        seed = seed * 1664525u + 1013904223u;
        r.GetData()[i] = random ? uint8_t(seed >> 24) : uint8_t(i % 7);
    }
    return r;
}

// Compares row padding as well as voxels, which works because Filled writes the padding too. The
// length check comes first so that memcmp stays inside both buffers, and empty rasters skip it
// because their data pointer may be null.
bool SameBytes(const Raster& a, const Raster& b)
{
    return a.GetDataSize() == b.GetDataSize() &&
           (a.GetDataSize() == 0 || std::memcmp(a.GetData(), b.GetData(), a.GetDataSize()) == 0);
}

int32_t StoredLength(const std::filesystem::path& file)
{
    // The stored length is the sixth 4-byte header field, hence offset 20. The file must hold at
    // least 24 bytes, which is not checked here.
    auto bytes = TestUtil::ReadBytes(file);
    int32_t n = 0;
    std::memcpy(&n, bytes.data() + 20, 4);
    return n;
}

// Writes a raster file from python with the given header fields and payload.
void WriteFile(const std::filesystem::path& path, const std::string& pythonPayload, int type, int x, int y, int z,
               int64_t length, int stored)
{
    // The payload argument is a Python expression, not data, so "bytes(16)" stands for 16 zero
    // bytes. The '<' in the pack format gives little-endian fields without padding, and the mask
    // keeps the length within the unsigned 32-bit field.
    const std::string script = "import struct, sys, lz4.block\n"
                               "payload = " + pythonPayload + "\n"
                               "head = struct.pack('<iiiiIi', " + std::to_string(type) + ", " + std::to_string(x) +
                               ", " + std::to_string(y) + ", " + std::to_string(z) + ", " +
                               std::to_string(length & 0xFFFFFFFF) + ", " + std::to_string(stored) + ")\n"
                               "open(sys.argv[1], 'wb').write(head + payload)\n";
    std::string out;
    // A failed ASSERT returns from this helper only; the calling test runs on.
    ASSERT_EQ(TestUtil::RunPython(script, {path.string()}, &out), 0) << out;
}
} // namespace

TEST(RasterFile, EveryTypeRoundTrips)
{
    TestUtil::TempDir dir;
    // Types 0 to 19 are the whole range of raster types, so a new type needs this bound raised.
    for (int t = 0; t < 20; ++t)
        for (bool random : {false, true})
        {
            const Raster::DataType type = Raster::DataType(t);
            SCOPED_TRACE(std::to_string(t) + (random ? " random" : " repeating"));
            const Raster original = Filled(type, {7, 5, 3}, random);
            const auto path = dir / ("r" + std::to_string(t) + ".raster");
            ASSERT_TRUE(original.Export(path.string()));
            EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
            // Incompressible bytes are stored raw (-1); repeating ones compressed.
            if (random)
                EXPECT_EQ(StoredLength(path), -1);
            else
                EXPECT_GT(StoredLength(path), 0);

            // Starts as a valid raster of another type and size, so Import has to replace the
            // type, the size and the buffer.
            Raster back = Raster::ConstructEmpty(Raster::R8, {1, 1, 1});
            ASSERT_TRUE(back.Import(path.string()));
            EXPECT_EQ(back.GetDataType(), type);
            EXPECT_EQ(back.GetSize(), original.GetSize());
            EXPECT_TRUE(back.Valid());
            EXPECT_TRUE(SameBytes(back, original));
        }

    // An empty raster round-trips as well, and a second export replaces the first file.
    const auto path = dir / "empty.raster";
    // A width of 0 gives no voxel bytes, so the file is the 24-byte header alone.
    ASSERT_TRUE(Raster::ConstructEmpty(Raster::RG16, {0, 3, 3}).Export(path.string()));
    EXPECT_EQ(std::filesystem::file_size(path), 24u);
    Raster back;
    ASSERT_TRUE(back.Import(path.string()));
    EXPECT_EQ(back.GetDataType(), Raster::RG16);
    EXPECT_EQ(back.GetSize(), glm::ivec3(0, 3, 3));
    // 64 random bytes do not compress and are stored raw, so the file that replaces the empty one
    // has 24 + 64 = 88 bytes.
    ASSERT_TRUE(Filled(Raster::R8, {4, 4, 4}, true).Export(path.string()));
    EXPECT_EQ(std::filesystem::file_size(path), 24u + 64u);
}

TEST(RasterFile, Lz4ToolDecodesOurFilesAndWeDecodeItsBlocks)
{
    TestUtil::TempDir dir;
    // A width of 33 gives rows of 198 bytes padded to 200, so the stored length also covers
    // padding: 200 x 17 x 9 = 30600 bytes.
    const Raster original = Filled(Raster::RGB16, {33, 17, 9}, false);
    ASSERT_TRUE(original.Export((dir / "ours.raster").string()));

    // An independent decoder: python3-lz4's block format, the header by struct.
    const std::string script = R"(
import struct, sys, lz4.block
d = sys.argv[1]
blob = open(d + '/ours.raster', 'rb').read()
t, x, y, z, length, n = struct.unpack('<iiiiIi', blob[:24])
body = blob[24:]
data = body if n == -1 else lz4.block.decompress(body[:n], uncompressed_size=length)
assert n == -1 or len(body) == n, (len(body), n)
assert len(data) == length == ((x * 6 + 3) & ~3) * y * z
open(d + '/decoded.bin', 'wb').write(data)
print(t, x, y, z, length, n > 0)
# A block compressed by the library itself, for the other direction.
payload = bytes((i * 7919) % 251 if i % 3 else 0 for i in range(64 * 3 * 2))
block = lz4.block.compress(payload, mode='high_compression', compression=9, store_size=False)
open(d + '/theirs.raster', 'wb').write(struct.pack('<iiiiIi', 9, 16, 3, 2, len(payload), len(block)) + block)
open(d + '/theirs.bin', 'wb').write(payload)
)";
    std::string out;
    // The asserts inside the script end Python with a non-zero exit code, so they fail the test
    // here.
    ASSERT_EQ(TestUtil::RunPython(script, {dir.Str()}, &out), 0) << out;
    EXPECT_EQ(out, "7 33 17 9 " + std::to_string(original.GetDataSize()) + " True\n");
    auto decoded = TestUtil::ReadBytes(dir / "decoded.bin");
    ASSERT_EQ(decoded.size(), original.GetDataSize());
    EXPECT_EQ(std::memcmp(decoded.data(), original.GetData(), decoded.size()), 0);

    // The block was made with store_size=False because the length is already in the header. Type 9
    // at 16 x 3 x 2 is 64 bytes per row over 6 rows, the 384 bytes of the payload.
    Raster theirs;
    ASSERT_TRUE(theirs.Import((dir / "theirs.raster").string()));
    EXPECT_EQ(theirs.GetDataType(), Raster::RGBA8);
    auto payload = TestUtil::ReadBytes(dir / "theirs.bin");
    ASSERT_EQ(theirs.GetDataSize(), payload.size());
    EXPECT_EQ(std::memcmp(theirs.GetData(), payload.data(), payload.size()), 0);
}

TEST(RasterFile, DamagedFilesAreRefusedBeforeAllocating)
{
    TestUtil::TempDir dir;
    struct Case
    {
        const char* name;
        std::string payload;
        int type, x, y, z;
        // 64 bits wide so that the products in the table below are computed without overflow;
        // WriteFile cuts the value to 32 bits.
        int64_t length;
        int stored;
    };
    // Each row breaks one thing. For "length of another size", 4 x 2 x 1 voxels of one byte need 8
    // bytes, not 12. The 2 GB row asks for 65536 x 32000 = 2097152000 bytes, far more than LZ4 can
    // expand from 5 bytes, and the row after it asks for 2^31, one more than a signed 32-bit
    // length can hold.
    const Case cases[] = {
        {"type 20", "bytes(16)", 20, 2, 2, 1, 16, -1},
        {"negative size", "bytes(16)", 0, -4, 2, 1, 16, -1},
        {"length of another size", "bytes(16)", 0, 4, 2, 1, 12, -1},
        {"raw block cut short", "bytes(10)", 0, 4, 4, 1, 16, -1},
        {"stored length past the end", "bytes(10)", 0, 4, 4, 1, 16, 50},
        {"2 GB from a 5-byte block", "bytes(5)", 9, 16384, 32000, 1, int64_t(16384) * 4 * 32000, 5},
        {"length above the format's limit", "bytes(4)", 9, 16384, 32768, 1, int64_t(16384) * 4 * 32768, 4},
        {"garbage LZ4 block", "bytes([0xff] * 12)", 0, 4, 4, 1, 16, 12},
    };
    const Raster original = Filled(Raster::R16, {3, 3, 3}, true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto path = dir / "bad.raster";
        WriteFile(path, c.payload, c.type, c.x, c.y, c.z, c.length, c.stored);
        // A new capture per case, so that a message from an earlier case can not satisfy the
        // check.
        TestUtil::LogCapture log;
        Raster r = original;
        EXPECT_FALSE(r.Import(path.string()));
        EXPECT_TRUE(log.Contains("damaged")) << log.Text();
        // Copies share voxels, so the same pointer means that the failed Import neither replaced
        // nor dropped the buffer.
        EXPECT_EQ(r.GetData(), original.GetData());
        EXPECT_EQ(r.GetDataType(), Raster::R16);
        EXPECT_EQ(r.GetSize(), glm::ivec3(3));
    }

    // A header cut short, and no file at all.
    TestUtil::WriteBytes(dir / "short.raster", "\0\0\0\0\1\0\0\0", 8);
    Raster r = original;
    EXPECT_FALSE(r.Import((dir / "short.raster").string()));
    EXPECT_FALSE(r.Import((dir / "missing.raster").string()));
    EXPECT_EQ(r.GetData(), original.GetData());
    EXPECT_TRUE(SameBytes(r, original));
}

TEST(RasterFile, PackedRowsAreImportedAndPlacedRowByRow)
{
    // An RGB8 raster of width 5 stored with packed rows: 15 bytes per row, not 16.
    TestUtil::TempDir dir;
    const auto path = dir / "packed.raster";
    // Byte i of the payload has the value i, so a voxel's value tells which offset it was read
    // from.
    WriteFile(path, "bytes(range(15 * 2 * 2))", Raster::RGB8, 5, 2, 2, 60, -1);
    Raster packed;
    ASSERT_TRUE(packed.Import(path.string()));
    EXPECT_EQ(packed.GetDataSize(), 60u);
    // Padded rows would need 16 x 2 x 2 = 64 bytes and the buffer has 60, so the raster holds data
    // without being valid.
    EXPECT_FALSE(packed.Valid());

    Raster dst = Raster::ConstructEmpty(Raster::RGB8, {6, 3, 2});
    dst.Place(packed, {1, 1, 0});
    // The expected value is the packed source offset: for x = 4, y = 1, z = 1 it is 3 x 15 + 4 x 3
    // = 57.
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(RasterTest::Get<uint8_t>(dst, x + 1, y + 1, z, 0), (z * 2 + y) * 15 + x * 3);
    EXPECT_EQ(RasterTest::Get<uint8_t>(dst, 0, 1, 0, 0), 0);

    // Operations that address padded rows refuse it instead of reading past its end.
    TestUtil::LogCapture log;
    EXPECT_FALSE(packed.Crop({0, 0, 0}, {5, 2, 2}).Valid());
    EXPECT_FALSE(packed.ConvertTo16Bit().Valid());
    EXPECT_FALSE(packed.DownSample2X().Valid());
    EXPECT_TRUE(log.Contains("Raster buffer is shorter than its size!"));
}

TEST(RasterFile, FailedExportsReportAndLeaveNothingBehind)
{
    TestUtil::TempDir dir;
    const Raster r = Filled(Raster::R8, {4, 4, 4}, false);
    TestUtil::LogCapture log;
    EXPECT_FALSE(r.Export((dir / "no" / "such" / "folder.raster").string()));
    EXPECT_TRUE(log.Contains("Could not write raster file"));

    // The rename fails when the target is a folder; the temporary file goes again.
    std::filesystem::create_directory(dir / "taken.raster");
    // The child shows at the end that the folder's contents outlived the failed export.
    std::filesystem::create_directory(dir / "taken.raster" / "child");
    log.Clear();
    EXPECT_FALSE(r.Export((dir / "taken.raster").string()));
    EXPECT_TRUE(log.Contains("Could not rename"));
    EXPECT_FALSE(std::filesystem::exists(dir / "taken.raster.tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.raster" / "child"));
}

TEST(RasterSerialisation, EncodingAndHostileSizes)
{
    const Raster r = Filled(Raster::RGB8, {3, 2, 2}, true);
    SB::FileHandle file(new SB::MemoryFileAppenable(), "memory");
    SB::Serialise(file, r);
    // The stream has no compression: 16 bytes of type and size, then the voxels with their
    // padding, here 4 rows of 12 bytes, 64 bytes in all.
    ASSERT_EQ(file.GetSize(), r.size());
    const char* bytes = file.GetPointerConst();
    int32_t head[4];
    std::memcpy(head, bytes, 16);
    EXPECT_EQ(head[0], 6);
    EXPECT_EQ(head[1], 3);
    EXPECT_EQ(head[2], 2);
    EXPECT_EQ(head[3], 2);
    EXPECT_EQ(std::memcmp(bytes + 16, r.GetData(), r.GetDataSize()), 0);

    // Writing leaves the position at the end, so it has to go back before reading.
    file.Seek(0);
    Raster back;
    SB::Deserialise(file, back);
    EXPECT_EQ(back.GetDataType(), Raster::RGB8);
    EXPECT_EQ(back.GetSize(), glm::ivec3(3, 2, 2));
    EXPECT_TRUE(SameBytes(back, r));

    // Sizes that the bytes left cannot hold are refused without allocating.
    TestUtil::LogCapture log;
    // The size works out at 2^54 bytes, which still fits in 64 bits, so only a comparison with the
    // bytes left in the stream can refuse it.
    const int32_t hostile[4] = {Raster::RGBA32, 1 << 20, 1 << 20, 1 << 10};
    SB::FileHandle bad(new SB::MemoryFile(hostile, sizeof hostile), "memory");
    Raster kept = r;
    SB::Deserialise(bad, kept);
    EXPECT_TRUE(log.Contains("IO Error"));
    EXPECT_EQ(kept.GetData(), r.GetData());
    // Type 20 is one past the last valid type.
    const int32_t badType[4] = {20, 1, 1, 1};
    SB::FileHandle worse(new SB::MemoryFile(badType, sizeof badType), "memory");
    SB::Deserialise(worse, kept);
    EXPECT_EQ(kept.GetData(), r.GetData());
}
