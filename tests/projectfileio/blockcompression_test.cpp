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
