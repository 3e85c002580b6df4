#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <lz4.h>

#include "common/testutil.h"
#include "projectfileio/blockcompression.h"
#include "taskmanager/taskmanager.h"

using namespace ProjectIO;

namespace
{
std::vector<uint8_t> Zeros(size_t n)
{
    return std::vector<uint8_t>(n, 0);
}

// Incompressible: every piece's stream is one literal run.
std::vector<uint8_t> Random(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes)
        b = uint8_t(random());
    return bytes;
}

// 16-bit samples of a dim background with noise in the low byte and bright runs: many short
// matches and literal runs of every length.
std::vector<uint8_t> Voxels(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i + 1 < n; i += 2)
    {
        const bool bright = (i / 4096) % 7 == 3;
        const uint16_t v = uint16_t((bright ? 20000 : 300) + (random() % 24));
        std::memcpy(&bytes[i], &v, 2);
    }
    return bytes;
}

// Every piece ends in an incompressible stretch, so that its stream ends in a literal run of
// about a MiB that the next piece's first sequence takes over.
std::vector<uint8_t> Mixed(size_t n, unsigned seed)
{
    std::vector<uint8_t> bytes = Voxels(n, seed);
    const std::vector<uint8_t> noise = Random(n, seed + 1);
    for (size_t i = 0; i < n; ++i)
        if (i % kPieceBytes >= kPieceBytes / 2)
            bytes[i] = noise[i];
    return bytes;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& input, TaskManager* helpers)
{
    std::vector<uint8_t> out(CompressBlockBound(input.size()));
    const size_t length = CompressBlock(input.data(), input.size(), out.data(), out.size(), helpers);
    out.resize(length);
    return out;
}
} // namespace

// Blocks of one and of several pieces, of every kind of content, give one LZ4 block that LZ4's
// own decoder and python's lz4 (an independent build of the format) decode to the input; the
// result is the same whether free workers helped or not.
TEST(BlockCompression, PiecesJoinIntoOneLZ4Block)
{
    struct Case
    {
        std::string name;
        std::vector<uint8_t> input;
    };
    const size_t several = 4 * kPieceBytes + 12345;
    const std::vector<Case> cases = {
        {"one byte", Zeros(1)},
        {"one piece of voxels", Voxels(kPieceBytes + 100, 1)},
        {"two pieces exactly", Voxels(2 * kPieceBytes, 2)},
        {"zeros", Zeros(several)},
        {"random", Random(several, 3)},
        {"voxels", Voxels(several, 4)},
        {"mixed", Mixed(several, 5)},
        {"mixed, odd length", Mixed(3 * kPieceBytes + 1, 6)},
    };
    TaskManager pool(4);
    TestUtil::TempDir dir;
    std::string script = "import sys, lz4.block\n";
    for (size_t c = 0; c < cases.size(); ++c)
    {
        const Case& test = cases[c];
        SCOPED_TRACE(test.name);
        const std::vector<uint8_t> alone = Compress(test.input, nullptr);
        ASSERT_GT(alone.size(), 0u);
        EXPECT_LE(alone.size(), CompressBlockBound(test.input.size()));
        EXPECT_EQ(Compress(test.input, &pool), alone) << "helpers change nothing";

        std::vector<uint8_t> decoded(test.input.size() + 1);
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(alone.data()),
                                          reinterpret_cast<char*>(decoded.data()), int(alone.size()),
                                          int(decoded.size()));
        ASSERT_EQ(n, int(test.input.size()));
        decoded.resize(size_t(n));
        EXPECT_TRUE(decoded == test.input);

        // Joining costs a few bytes per piece at most against compressing the block whole.
        std::vector<uint8_t> whole(size_t(LZ4_compressBound(int(test.input.size()))));
        whole.resize(size_t(LZ4_compress_default(reinterpret_cast<const char*>(test.input.data()),
                                                 reinterpret_cast<char*>(whole.data()), int(test.input.size()),
                                                 int(whole.size()))));
        EXPECT_LE(alone.size(), whole.size() + whole.size() / 50 + 64);

        const std::string stem = (dir / std::to_string(c)).string();
        TestUtil::WriteBytes(stem + ".lz4", alone.data(), alone.size());
        TestUtil::WriteBytes(stem + ".raw", test.input.data(), test.input.size());
        script += "raw = open('" + stem + ".raw', 'rb').read()\n"
                  "assert lz4.block.decompress(open('" + stem + ".lz4', 'rb').read(), uncompressed_size=len(raw)) "
                  "== raw, '" + test.name + "'\n";
    }
    std::string output;
    EXPECT_EQ(TestUtil::RunPython(script + "print('decoded')\n", {}, &output), 0) << output;
    EXPECT_EQ(output, "decoded\n");
}

// Too little room, or a size LZ4 cannot take, gives 0 rather than a partial block.
TEST(BlockCompression, RefusesWhatItCannotCompress)
{
    const std::vector<uint8_t> input = Voxels(3 * kPieceBytes, 7);
    std::vector<uint8_t> out(CompressBlockBound(input.size()) - 1);
    EXPECT_EQ(CompressBlock(input.data(), input.size(), out.data(), out.size(), nullptr), 0u);
    EXPECT_EQ(CompressBlockBound(size_t(LZ4_MAX_INPUT_SIZE) + 1), 0u);
}

namespace
{
// The starts found by one pass, by passes at once in chunks of the default length, and in far
// smaller chunks (which start inside sequences everywhere, dense and sparse); they must agree.
std::vector<DecodeStart> StartsEveryWay(const std::vector<uint8_t>& stream, size_t rawSize, TaskManager& pool,
                                        bool& parsed)
{
    std::vector<DecodeStart> alone, together, small;
    parsed = FindDecodeStarts(stream.data(), stream.size(), rawSize, alone);
    EXPECT_EQ(FindDecodeStarts(stream.data(), stream.size(), rawSize, together, &pool), parsed);
    EXPECT_EQ(FindDecodeStarts(stream.data(), stream.size(), rawSize, small, &pool, 4096), parsed);
    const auto same = [](const std::vector<DecodeStart>& a, const std::vector<DecodeStart>& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const DecodeStart& x, const DecodeStart& y)
                                                   { return x.in == y.in && x.out == y.out; });
    };
    if (parsed)
    {
        EXPECT_TRUE(same(alone, together)) << alone.size() << " starts alone, " << together.size() << " at once";
        EXPECT_TRUE(same(alone, small)) << alone.size() << " starts alone, " << small.size() << " in small chunks";
    }
    return alone;
}

std::vector<uint8_t> DecodeWithStarts(const std::vector<uint8_t>& stream, std::vector<DecodeStart> starts,
                                      size_t rawSize, TaskManager* pool, bool& decoded)
{
    std::vector<uint8_t> out(rawSize);
    decoded = DecodeBlock(stream.data(), stream.size(), starts, out.data(), rawSize, pool);
    return out;
}
} // namespace

// The blocks CompressBlock joins from pieces decode range by range: one range per piece, each
// starting at the sequence that covers its piece's first byte and decoding on its own to the
// input's bytes there, and all of them at once to the whole input.
TEST(BlockCompression, RangesOfJoinedPiecesDecodeOnTheirOwn)
{
    struct Case
    {
        std::string name;
        std::vector<uint8_t> input;
        size_t ranges; // one per piece (the last piece takes the remainder), but see "random"
    };
    const std::vector<Case> cases = {
        {"one piece", Voxels(kPieceBytes + 100, 11), 1},
        {"two pieces exactly", Voxels(2 * kPieceBytes, 12), 2},
        {"zeros", Zeros(4 * kPieceBytes + 12345), 4},
        // Each piece is one literal run, and joining merges them into one: a single sequence
        // covers every boundary.
        {"random", Random(3 * kPieceBytes + 7, 13), 1},
        {"voxels", Voxels(5 * kPieceBytes + 3, 14), 5},
        {"mixed", Mixed(4 * kPieceBytes + 1, 15), 4},
    };
    TaskManager pool(4);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        const std::vector<uint8_t> stream = Compress(test.input, &pool);
        ASSERT_GT(stream.size(), 0u);
        bool parsed = false;
        const std::vector<DecodeStart> starts = StartsEveryWay(stream, test.input.size(), pool, parsed);
        ASSERT_TRUE(parsed);
        ASSERT_EQ(starts.size(), test.ranges);
        for (size_t i = 0; i < starts.size(); ++i)
        {
            const size_t end = RangeEnd(starts, i, test.input.size());
            // The range holds the first byte of piece i (with one range per piece).
            if (test.ranges > 1)
            {
                EXPECT_LE(starts[i].out, i * kPieceBytes) << i;
                EXPECT_GT(end, i * kPieceBytes) << i;
            }
            std::vector<uint8_t> range(end - starts[i].out);
            ASSERT_TRUE(DecodeRange(stream.data(), stream.size(), starts, i, test.input.size(), range.data())) << i;
            EXPECT_TRUE(std::equal(range.begin(), range.end(), test.input.begin() + std::ptrdiff_t(starts[i].out)))
                << i;
        }
        bool decoded = false;
        EXPECT_TRUE(DecodeWithStarts(stream, starts, test.input.size(), &pool, decoded) == test.input);
        EXPECT_TRUE(decoded);
    }
}

// A block compressed whole by another writer (LZ4's own compressor, and python's lz4 in both of
// its modes) has matches that reach back across piece boundaries: its lengths still parse, some
// of its ranges refuse to decode on their own, and the block decodes in one call to the input.
TEST(BlockCompression, BlocksOfOtherWritersDecodeWhole)
{
    const std::vector<uint8_t> input = Voxels(3 * kPieceBytes + 999, 21);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> streams;
    std::vector<uint8_t> whole(size_t(LZ4_compressBound(int(input.size()))));
    whole.resize(size_t(LZ4_compress_default(reinterpret_cast<const char*>(input.data()),
                                             reinterpret_cast<char*>(whole.data()), int(input.size()),
                                             int(whole.size()))));
    streams.emplace_back("LZ4_compress_default", whole);
    TestUtil::TempDir dir;
    const std::string raw = (dir / "input.raw").string();
    TestUtil::WriteBytes(raw, input.data(), input.size());
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import sys, lz4.block\n"
                                  "data = open(sys.argv[1], 'rb').read()\n"
                                  "for mode in ('default', 'high_compression'):\n"
                                  "    open(sys.argv[1] + '.' + mode, 'wb').write(lz4.block.compress(data, mode=mode, "
                                  "store_size=False))\n",
                                  {raw}, &output),
              0)
        << output;
    for (const char* mode : {"default", "high_compression"})
        streams.emplace_back(std::string("python lz4 ") + mode, TestUtil::ReadBytes(raw + "." + mode));
    TaskManager pool(4);
    for (const auto& [name, stream] : streams)
    {
        SCOPED_TRACE(name);
        bool parsed = false;
        const std::vector<DecodeStart> starts = StartsEveryWay(stream, input.size(), pool, parsed);
        ASSERT_TRUE(parsed);
        ASSERT_EQ(starts.size(), 3u);
        bool dependent = false;
        for (size_t i = 1; i < starts.size(); ++i)
        {
            std::vector<uint8_t> range(RangeEnd(starts, i, input.size()) - starts[i].out);
            dependent = dependent || !DecodeRange(stream.data(), stream.size(), starts, i, input.size(), range.data());
        }
        EXPECT_TRUE(dependent) << "a match of a later range reaches back before it";
        bool decoded = false;
        EXPECT_TRUE(DecodeWithStarts(stream, starts, input.size(), &pool, decoded) == input);
        EXPECT_TRUE(decoded);
    }
}

// Damaged streams: lengths that run past the stream or past the block are refused by the pass
// over the lengths, whichever way it runs; an offset that reaches before the block by the
// decoder. Nothing is read or written outside the buffers (the sanitizers watch).
TEST(BlockCompression, DamagedStreamsAreRefused)
{
    const std::vector<uint8_t> input = Mixed(3 * kPieceBytes, 31);
    TaskManager pool(4);
    const std::vector<uint8_t> good = Compress(input, &pool);
    bool parsed = false;
    const std::vector<DecodeStart> starts = StartsEveryWay(good, input.size(), pool, parsed);
    ASSERT_TRUE(parsed);
    // The offset of the stream's first match, whose output is the first bytes of the block.
    size_t literals = good[0] >> 4, p = 1;
    if (literals == 15)
        for (uint8_t more = 255; more == 255; literals += more)
            more = good[p++];
    const size_t offsetAt = p + literals;
    ASSERT_LT(literals, 1000u);

    struct Case
    {
        std::string name;
        std::vector<uint8_t> stream;
        size_t rawSize;
        bool lengthsParse;
    };
    std::vector<Case> cases;
    cases.push_back({"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), input.size(), false});
    cases.push_back({"a block one byte larger", good, input.size() + 1, false});
    cases.push_back({"a block one byte smaller", good, input.size() - 1, false});
    cases.push_back({"empty", {}, input.size(), false});
    cases.push_back({"a literal run past the end", {0xF0, 0xFF, 0xFF, 0x10}, 600, false});
    std::vector<uint8_t> longMatch = good;
    longMatch[starts[1].in] ^= 0x01; // a match one byte longer or shorter, or reading other bytes as its length
    cases.push_back({"a match length changed", longMatch, input.size(), false});
    std::vector<uint8_t> farOffset = good;
    farOffset[offsetAt] = 0xFF;
    farOffset[offsetAt + 1] = 0xFF;
    cases.push_back({"an offset before the block", farOffset, input.size(), true});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        bool lengthsParse = false;
        std::vector<DecodeStart> found = StartsEveryWay(c.stream, c.rawSize, pool, lengthsParse);
        EXPECT_EQ(lengthsParse, c.lengthsParse);
        bool decoded = true;
        DecodeWithStarts(c.stream, lengthsParse ? found : std::vector<DecodeStart>(1), c.rawSize, &pool, decoded);
        EXPECT_FALSE(decoded);
    }
}
