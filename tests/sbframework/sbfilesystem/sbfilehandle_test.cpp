/*
 * Checks the value layer that FileHandle puts on top of a file: typed numbers, strings, shared
 * positions and LZ4 blocks. Most tests write through a handle over a growing memory file and
 * compare the raw bytes, or wrap hand-made bytes in a handle and read them back. A compressed
 * block is a little-endian 32-bit length followed by the data, with -1 as the length when the data
 * is stored raw. Failed reads of numbers and strings must leave the caller's variable untouched.
 * The last test exchanges blocks with Python's lz4 package to show that the format is not private
 * to this code.
 */
#include <gtest/gtest.h>

#include "common/testutil.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"

#include <cstring>
#include <random>

namespace
{
// The handle takes ownership of the new file, so nothing here deletes it.
SB::FileHandle MemoryHandle() { return SB::FileHandle(new SB::MemoryFileAppenable(), "mem"); }

// MemoryFile copies the bytes, so passing a temporary string is fine even when the handle outlives
// it.
SB::FileHandle HandleOver(const std::string& bytes)
{
    return SB::FileHandle(new SB::MemoryFile(bytes.data(), bytes.size()), "bytes");
}

// Leaves the position alone, unlike a read. It works for memory files only, since a disk file has
// no pointer to give. The explicit size keeps zero bytes in the result.
std::string Contents(const SB::FileHandle& handle)
{
    return std::string(handle.GetPointerConst(), handle.GetSize());
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (auto& c : data)
        c = static_cast<char>(rng());
    return data;
}

// Smooth 16-bit samples with a little noise: compressible, but not trivially.
std::string VoxelBytes(size_t count)
{
    std::string data(count * 2, '\0');
    std::mt19937 rng(7);
    for (size_t i = 0; i < count; ++i)
    {
        // The base rises by 1 every 8 samples and restarts every 4096, with 0 to 3 of noise added.
        // Sample 100 gives 1000 + 12 + noise, so 1012 to 1015; the largest possible value is 1514.
        uint16_t v = static_cast<uint16_t>(1000 + (i % 4096) / 8 + (rng() & 3));
        std::memcpy(&data[i * 2], &v, 2);
    }
    return data;
}
} // namespace

TEST(FileHandle, EmptyHandle)
{
    SB::FileHandle handle;
    EXPECT_FALSE(handle.Valid());
    EXPECT_TRUE(handle.GetPath().empty());
    int32_t v = 0;
    EXPECT_FALSE(handle.ReadInt(v));
    EXPECT_FALSE(handle.WriteInt(1));
    EXPECT_EQ(handle.GetSize(), 0u);
    EXPECT_EQ(handle.ReadAllText(), "");
    // A path alone does not make a handle valid; it needs a file.
    EXPECT_FALSE(SB::FileHandle(nullptr, "p").Valid());
}

TEST(FileHandle, TypedValuesAreLittleEndianWithoutPadding)
{
    SB::FileHandle h = MemoryHandle();
    EXPECT_TRUE(h.WriteBool(true));
    EXPECT_TRUE(h.WriteByte(-2));
    EXPECT_TRUE(h.WriteInt16(-3));
    EXPECT_TRUE(h.WriteUInt16(0xBEEF));
    EXPECT_TRUE(h.WriteInt(-5));
    EXPECT_TRUE(h.WriteUInt(0x01020304u));
    EXPECT_TRUE(h.WriteInt64(-7));
    EXPECT_TRUE(h.WriteUInt64(0x0102030405060708ull));
    EXPECT_TRUE(h.WriteFloat(1.5f));
    EXPECT_TRUE(h.WriteDouble(-2.25));
    // The length is passed explicitly because the text holds zero bytes, where a plain literal
    // would end. For example, -3 is 0xFFFD and is stored as FD FF, and 1.5f is 0x3FC00000, stored
    // as 00 00 C0 3F. The sum of the sizes also shows that no padding is inserted.
    const std::string expected("\x01"
                               "\xFE"
                               "\xFD\xFF"
                               "\xEF\xBE"
                               "\xFB\xFF\xFF\xFF"
                               "\x04\x03\x02\x01"
                               "\xF9\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
                               "\x08\x07\x06\x05\x04\x03\x02\x01"
                               "\x00\x00\xC0\x3F"
                               "\x00\x00\x00\x00\x00\x00\x02\xC0",
                               1 + 1 + 2 + 2 + 4 + 4 + 8 + 8 + 4 + 8);
    EXPECT_EQ(Contents(h), expected);

    h.Seek(0);
    bool b = false;
    int8_t i8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    float f = 0;
    double d = 0;
    // The order must match the writes, because the stream carries no type marks. The chain stops
    // at the first failure, leaving the later variables at zero.
    EXPECT_TRUE(h.ReadBool(b) && h.ReadByte(i8) && h.ReadInt16(i16) && h.ReadUInt16(u16) && h.ReadInt(i32) &&
                h.ReadUInt(u32) && h.ReadInt64(i64) && h.ReadUInt64(u64) && h.ReadFloat(f) && h.ReadDouble(d));
    EXPECT_EQ(b, true);
    EXPECT_EQ(i8, -2);
    EXPECT_EQ(i16, -3);
    EXPECT_EQ(u16, 0xBEEF);
    EXPECT_EQ(i32, -5);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(i64, -7);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, -2.25);
    EXPECT_FALSE(h.ReadInt(i32)) << "a short read fails";
    EXPECT_EQ(i32, -5) << "and leaves the value as it was";

    // Two bytes where a four-byte value and an eight-byte one are asked for.
    SB::FileHandle cut = HandleOver(std::string("\x01\x02", 2));
    int32_t kept = 42;
    double keptDouble = 0.5;
    EXPECT_FALSE(cut.ReadInt(kept));
    EXPECT_EQ(kept, 42);
    EXPECT_FALSE(HandleOver(std::string("\x01\x02\x03", 3)).ReadDouble(keptDouble));
    EXPECT_EQ(keptDouble, 0.5);

    bool any = false;
    EXPECT_TRUE(HandleOver(std::string(1, '\x07')).ReadBool(any));
    EXPECT_TRUE(any) << "a stored non-zero byte reads as true";
}

TEST(FileHandle, StringsAndAllText)
{
    // The literal is split after the length because a hex escape takes every hex digit that
    // follows, and abc are hex digits.
    SB::FileHandle h = HandleOver(std::string("\x03\x00\x00\x00"
                                              "abc",
                                              7));
    std::string text;
    EXPECT_TRUE(h.ReadString(text));
    EXPECT_EQ(text, "abc");

    SB::FileHandle out = MemoryHandle();
    // ReadString expects a 32-bit length first, so a caller who wants to read the text back that
    // way has to write the length separately.
    EXPECT_TRUE(out.WriteString("abc"));
    EXPECT_EQ(Contents(out), "abc") << "WriteString writes the bytes only";

    text = "keep";
    // Four FF bytes are -1 as a signed length.
    EXPECT_FALSE(HandleOver(std::string("\xFF\xFF\xFF\xFF", 4)).ReadString(text));
    EXPECT_EQ(text, "keep") << "a negative length fails and leaves the string";
    // The length claims 2147483647 bytes while two follow. It has to be compared with what is left
    // in the file before the string is resized.
    EXPECT_FALSE(HandleOver(std::string("\xFF\xFF\xFF\x7F"
                                        "ab",
                                        6))
                     .ReadString(text))
        << "a length beyond the data fails without allocating it";
    EXPECT_EQ(text, "keep");
    // Only one byte of the four-byte length is there.
    EXPECT_FALSE(HandleOver("\x03").ReadString(text));

    SB::FileHandle all = HandleOver("line1\nline2");
    EXPECT_EQ(all.ReadAllText(), "line1\nline2");
    // The position is 0 afterwards, so the same handle can be read again from the start.
    EXPECT_EQ(all.Tell(), 0u);
}

TEST(FileHandle, CopiesSharePositionAndMoveEmpties)
{
    SB::FileHandle a = HandleOver("12345678");
    SB::FileHandle b = a;
    int32_t v;
    EXPECT_TRUE(b.ReadInt(v));
    // The read went through b, yet a moved as well: both handles refer to one file and its one
    // position. Code that needs its own position must open the file again.
    EXPECT_EQ(a.Tell(), 4u);
    SB::FileHandle c = std::move(a);
    EXPECT_FALSE(a.Valid());
    EXPECT_TRUE(a.GetPath().empty());
    EXPECT_EQ(c.GetPath(), "bytes");
    EXPECT_EQ(c.Tell(), 4u);
    SB::FileHandle d;
    // Move assignment is checked apart from the move constructor above; both must leave the source
    // empty.
    d = std::move(c);
    EXPECT_FALSE(c.Valid());
    EXPECT_TRUE(d.Valid());
}

TEST(FileHandle, CompressedBlocks)
{
    const std::string zeros(1 << 20, '\0');
    SB::FileHandle h = MemoryHandle();
    ASSERT_TRUE(h.WriteCompressed(zeros.data(), zeros.size()));
    int32_t stored = 0;
    std::memcpy(&stored, h.GetPointerConst(), 4);
    EXPECT_GT(stored, 0);
    // LZ4 shrinks data by a factor of about 255 at best, so 1048576 zeros need a little over 4100
    // bytes. The limit leaves ample room.
    EXPECT_LT(stored, 10000);
    EXPECT_EQ(h.GetSize(), size_t(stored) + 4);
    h.Seek(0);
    // Filled with x so that the zeros compared below must come from the decoder.
    std::string back(zeros.size(), 'x');
    size_t outSize = 0;
    ASSERT_TRUE(h.ReadCompressed(back.data(), back.size(), &outSize));
    EXPECT_EQ(back, zeros);
    // The reported size is the stored one, not the size of the decoded data. For a raw block, as
    // further down, the two are equal.
    EXPECT_EQ(outSize, size_t(stored));
    EXPECT_EQ(h.Tell(), h.GetSize());

    const std::string noise = RandomBytes(5000, 1);
    SB::FileHandle r = MemoryHandle();
    ASSERT_TRUE(r.WriteCompressed(noise.data(), noise.size()));
    EXPECT_EQ(Contents(r).substr(0, 4), std::string("\xFF\xFF\xFF\xFF", 4)) << "incompressible data is stored raw";
    EXPECT_EQ(Contents(r).substr(4), noise);
    r.Seek(0);
    std::string rawBack(noise.size(), 0);
    ASSERT_TRUE(r.ReadCompressed(rawBack.data(), rawBack.size(), &outSize));
    EXPECT_EQ(rawBack, noise);
    EXPECT_EQ(outSize, noise.size());

    SB::FileHandle e = MemoryHandle();
    // An empty block is still four bytes: the raw marker with nothing behind it. A null pointer is
    // accepted together with size 0.
    ASSERT_TRUE(e.WriteCompressed(nullptr, 0));
    EXPECT_EQ(Contents(e), std::string("\xFF\xFF\xFF\xFF", 4));
}

TEST(FileHandle, CompressedBlockThroughDiskFile)
{
    TestUtil::TempDir dir;
    // A disk file offers no pointer to its content, so this covers the path where the block has to
    // pass through stream reads and writes.
    const std::string data = VoxelBytes(100000);
    {
        SB::FileHandle out(new SB::DiskFile((dir / "b").string(), SB::IFile::FILE_WRITE), "b");
        ASSERT_TRUE(out.WriteCompressed(data.data(), data.size()));
    }
    SB::FileHandle in(new SB::DiskFile((dir / "b").string(), SB::IFile::FILE_READ), "b");
    std::string back(data.size(), 0);
    ASSERT_TRUE(in.ReadCompressed(back.data(), back.size()));
    EXPECT_EQ(back, data);
}

TEST(FileHandle, DamagedCompressedBlocksFail)
{
    const std::string data = VoxelBytes(20000);
    SB::FileHandle h = MemoryHandle();
    ASSERT_TRUE(h.WriteCompressed(data.data(), data.size()));
    const std::string good = Contents(h);
    int32_t stored;
    std::memcpy(&stored, good.data(), 4);
    ASSERT_GT(stored, 0);
    std::string back(data.size(), 0);

    TestUtil::LogCapture log;
    // Each form of structural damage must fail; none may crash or read out of bounds under the
    // sanitizers. (A flip inside literal bytes still decodes: the block format has no checksum.)
    auto withStored = [](std::string bytes, int32_t n) {
        // Overwrites only the four length bytes; the string arrives by value, so the good block is
        // reused for the next case.
        std::memcpy(bytes.data(), &n, 4);
        return bytes;
    };
    std::string tokenFlipped = good;
    // Byte 4 is the first one after the length, the LZ4 token. Its upper half counts literals and
    // its lower half gives the match length, and 0x5A changes both.
    tokenFlipped[4] = static_cast<char>(tokenFlipped[4] ^ 0x5A);
    // In the hand-made case, the length is 3, the token 00 means no literals, and 10 00 is a match
    // offset of 16, although no output exists yet. In the noise case, the four spaces only hold
    // the place of the length, which withStored replaces with 3000.
    const std::string damaged[] = {
        good.substr(0, good.size() - 10),             // truncated block
        withStored(good, 0x7FFFFFFF),                 // stored size beyond the file and the bound
        withStored(good, stored - 1),                 // block does not end where stated
        withStored(good + "xyz", stored + 3),         // trailing bytes inside the stated block
        tokenFlipped,                                 // first token damaged
        std::string("\x03\x00\x00\x00\x00\x10\x00", 7), // match reaching before the output start
        withStored("    " + RandomBytes(3000, 9), 3000), // noise
    };
    for (const auto& bytes : damaged)
    {
        SB::FileHandle d = HandleOver(bytes);
        // The pointer difference prints the index of the failing case in the table.
        EXPECT_FALSE(d.ReadCompressed(back.data(), back.size())) << &bytes - damaged;
    }
    EXPECT_TRUE(log.Contains("sbframework/sbfilesystem/sbfilehandle")) << log.Text();
    EXPECT_TRUE(log.Contains("uncompressedSize == compressedSize")) << log.Text();

    // Asking for a different size than was stored fails too.
    SB::FileHandle wrongSize = HandleOver(good);
    // The block does not record its decoded size, so the caller must know it exactly. Two bytes
    // less than the stored content is already an error.
    std::string smaller(data.size() - 2, 0);
    EXPECT_FALSE(wrongSize.ReadCompressed(smaller.data(), smaller.size()));

    log.Clear();
    // 0x7E000000 is LZ4_MAX_INPUT_SIZE itself, and the check is a strict less-than, so the limit
    // is refused too. The refusal has to come before the buffer is touched, since it holds only
    // 40000 bytes.
    EXPECT_FALSE(h.ReadCompressed(back.data(), size_t(0x7E000000)));
    EXPECT_TRUE(log.Contains("size < LZ4_MAX_INPUT_SIZE")) << log.Text();
    // The message carries the source line of the check, so moving that check means changing this
    // number.
    EXPECT_TRUE(log.Contains("line:51")) << log.Text();
}

// Our blocks decode with python3-lz4, and python3-lz4's blocks decode with ours.
TEST(FileHandle, CompressedBlocksMatchPythonLz4)
{
    TestUtil::TempDir dir;
    const std::string data = VoxelBytes(300000);
    SB::FileHandle h = MemoryHandle();
    ASSERT_TRUE(h.WriteCompressed(data.data(), data.size()));
    const std::string block = Contents(h);
    TestUtil::WriteBytes(dir / "ours.blk", block.data(), block.size());
    TestUtil::WriteBytes(dir / "plain", data.data(), data.size());

    // Both compress calls pass store_size=False, because the package would otherwise put the
    // decoded size in front, where our reader expects the stored size. The script adds that length
    // itself. A failed assert ends Python with a non-zero code, which the test sees.
    const std::string script = R"(
import sys, lz4.block
d = sys.argv[1]
plain = open(d + '/plain', 'rb').read()
blk = open(d + '/ours.blk', 'rb').read()
n = int.from_bytes(blk[:4], 'little', signed=True)
assert n > 0 and len(blk) == n + 4, n
assert lz4.block.decompress(blk[4:], uncompressed_size=len(plain)) == plain
for name, mode in (('theirs_hc.blk', 'high_compression'), ('theirs_fast.blk', 'default')):
    c = lz4.block.compress(plain, mode=mode, store_size=False) if mode == 'default' else \
        lz4.block.compress(plain, mode=mode, compression=9, store_size=False)
    open(d + '/' + name, 'wb').write(len(c).to_bytes(4, 'little') + c)
print('ok')
)";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {dir.Str()}, &output), 0) << output;
    EXPECT_EQ(output, "ok\n");

    // The two files come from different compressor modes, which choose matches differently but
    // must decode to the same data.
    for (const char* name : {"theirs_hc.blk", "theirs_fast.blk"})
    {
        auto bytes = TestUtil::ReadBytes(dir / name);
        SB::FileHandle theirs = HandleOver(std::string(bytes.begin(), bytes.end()));
        std::string back(data.size(), 0);
        ASSERT_TRUE(theirs.ReadCompressed(back.data(), back.size())) << name;
        EXPECT_EQ(back, data) << name;
    }
}
