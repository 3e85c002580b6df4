/*
 * Checks the block index in memory and the block file on disk against arithmetic and code outside
 * the library. The index test covers sizing, growth and out-of-range slots. The layout tests work
 * in opposite directions: one writes a project and has a Python script parse the bytes, the other
 * feeds files made by a separate writer to the library's own reader. Both use the same slot rule,
 * frame times nodes per frame plus node, and treat offset 0 as a slot without a record.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "common/testutil.h"
#include "misc/sha256.h"
#include "projectfileio/blockfile.h"
#include "projectfileio/projecttestutil.h"

using namespace ProjectIO;
using namespace ProjectTest;
namespace bfs = boost::filesystem;

TEST(BlockIndex, ReserveSizesAndBounds)
{
    TestUtil::LogCapture log;
    Index index;
    ASSERT_TRUE(index.Reserve(8, 1, 2));
    // Height 2 with eight children per node gives 1 + 8 + 64 = 73 nodes. The size is rounded up to
    // a power of two: one frame needs 73 slots and gets 128, three frames need 219 and get 256.
    EXPECT_EQ(index.GetNodesPerFrame(), 73u);
    EXPECT_EQ(index.Size(), 128u);
    EXPECT_TRUE(log.Contains("Creating index table sized for 128 blocks."));
    EXPECT_EQ(index.Get(127).offset, 0u);

    ASSERT_TRUE(index.Set(100, IndexEntry{4096, 7}));
    ASSERT_TRUE(index.Reserve(8, 3, 2)); // grows, keeping what it holds
    EXPECT_EQ(index.Size(), 256u);
    EXPECT_EQ(index.GetOffset(100), 4096u);

    log.Clear();
    // Slot 256 is one past the end: reading it yields a zero entry, the same as an empty slot,
    // while writing reports failure.
    EXPECT_EQ(index.Get(256).offset, 0u);
    EXPECT_FALSE(index.Set(256, IndexEntry{1, 1}));
    EXPECT_TRUE(log.Contains("Out of index."));

    log.Clear();
    Index big;
    // Height 9 gives (8^10 - 1) / 7 = 153391689 nodes per frame. A refused reservation leaves the
    // index empty.
    EXPECT_FALSE(big.Reserve(8, 8, 9)); // 8 x 153391689 entries
    EXPECT_TRUE(log.Contains("Something went wrong, index is too big."));
    EXPECT_EQ(big.Size(), 0u);
    EXPECT_FALSE(big.Reserve(8, 1, 10)); // a tree no index can hold
    // 1 + 4 + 16 + 64, for four children per node.
    EXPECT_EQ(NodesPerFrame(4, 3), 85u);
}

// The written file read by an independent reader of the documented layout (Python's struct,
// lz4.block, xxhash and hashlib): every digest, the index, the tail and the project hash, and
// every block's voxels.
TEST(BlockFileLayout, ReadByAnIndependentReader)
{
    TestUtil::TempDir dir;
    const bfs::path root(dir.Str());
    std::vector<Raster> blocks;
    std::mt19937 random(3);
    {
        Project project = CreateProject(root, "p");
        project.Init(UINT16, SingleChannel, glm::ivec3(kSide), 2, kHeight);
        for (int frame = 0; frame < 2; ++frame)
            for (int node = 0; node < kNodes; ++node)
            {
                Raster block = MakeBlock(1, frame, node);
                if (node == 1) // incompressible: stored raw
                    for (size_t i = 0; i < block.GetDataSize(); ++i)
                        block.GetData()[i] = uint8_t(random());
                // Kept even when no record is written below, so that blocks[i] lines up with slot
                // i = frame * kNodes + node.
                blocks.push_back(block);
                // Frame 1 leaves the last nodes without a record.
                if (frame == 0 || node < 60)
                {
                    ASSERT_TRUE(project.AddBlock(block, frame, node, MemoryReservation(), false));
                }
            }
        // The project is finalized and its handle dropped at the end of this scope, before the
        // script opens the file.
        project.FinilizeConversion();
    }
    // The script starts from the 160-byte tail at the end of the file, which locates the index,
    // whose entries locate the records. A record's digest covers the payload as stored, before
    // decompression; a positive stored size means LZ4, otherwise the raw size counts. The project
    // hash takes in the entries' digests but not their offsets.
    const char* script = R"(
import sys, struct, hashlib, lz4.block, xxhash
data = open(sys.argv[1], 'rb').read()
magic, word = struct.unpack_from('<II', data, 0)
assert magic == 0x66707876 and word & 0xFFFF == 2, 'headers'
header = data[8:36]
assert data[-4:] == b'INDX'
t = len(data) - 160
tm, ts, io, ib, so, sb, vo, vb = struct.unpack_from('<IIQQQQQQ', data, t)
assert tm == 0x4C545856 and ts == 160, 'tail'
assert data[t + 56:t + 84] == header, 'header copy'
npf, = struct.unpack_from('<I', data, t + 84)
uuid, phash = data[t + 88:t + 104], data[t + 104:t + 136]
idig, tdig = struct.unpack_from('<QQ', data, t + 136)
assert xxhash.xxh64_intdigest(data[t:t + 144]) == tdig, 'tail digest'
index = data[io:io + ib]
assert xxhash.xxh64_intdigest(index) == idig, 'index digest'
im, es, count = struct.unpack_from('<IIQ', index, 0)
assert im == 0x58495856 and es == 16 and ib == 16 + 16 * count, 'index'
entries = [struct.unpack_from('<QQ', index, 16 + 16 * i) for i in range(count)]
h = hashlib.sha256(header + uuid + struct.pack('<I', npf) + b''.join(struct.pack('<Q', d) for _, d in entries))
assert h.digest() == phash, 'project hash'
print('hash', phash.hex(), 'flags', hex(word & 0x7FFF0000), 'count', count, 'npf', npf)
for i, (offset, digest) in enumerate(entries):
    if offset == 0:
        print(i, 'none')
        continue
    rm, frame, node, raw, stored, zero, rdig = struct.unpack_from('<IiiIiIQ', data, offset)
    assert rm == 0x4B425856 and frame * npf + node == i and rdig == digest, 'record %d' % i
    payload = data[offset + 32:offset + 32 + (stored if stored > 0 else raw)]
    assert xxhash.xxh64_intdigest(payload) == digest, 'payload digest %d' % i
    block = lz4.block.decompress(payload, uncompressed_size=raw) if stored > 0 else payload
    print(i, 'raw' if stored < 0 else 'lz4', hashlib.sha256(block).hexdigest())
)";
    std::string output;
    // A failed assert in the script makes Python exit with a nonzero code, so the layout checks
    // are all judged here.
    ASSERT_EQ(TestUtil::RunPython(script, {BlockFilePath(root, "p").string()}, &output), 0) << output;

    Project project = OpenProject(root / "p");
    std::istringstream lines(output);
    std::string word, hash, flags;
    lines >> word >> hash >> word >> flags;
    EXPECT_EQ(hash, project.GetProjectHash());
    EXPECT_EQ(flags, "0x40000"); // HAS_FULL_HASH
    std::string count, nodes;
    lines >> word >> count >> word >> nodes;
    // Two frames of 73 nodes: the file's count is exact, not a power of two, and includes the
    // slots without a record.
    EXPECT_EQ(count, "146");
    EXPECT_EQ(nodes, "73");
    for (int i = 0; i < 2 * kNodes; ++i)
    {
        std::string slot, kind, digest;
        lines >> slot >> kind;
        ASSERT_EQ(slot, std::to_string(i));
        // Slots 133 to 145, nodes 60 to 72 of frame 1. Their lines have no digest, so reading one
        // would swallow the next slot number.
        if (i >= kNodes + 60)
        {
            EXPECT_EQ(kind, "none") << i;
            continue;
        }
        lines >> digest;
        // Node 1 of each frame held the random bytes: slots 1 and 74.
        EXPECT_EQ(kind, i % kNodes == 1 ? "raw" : "lz4") << i;
        EXPECT_EQ(digest, sha256(blocks[i].GetData(), blocks[i].GetDataSize())) << i;
    }
}

// The block files of the fuzz seed corpus are written by fuzz/make_seeds.py from the layout above
// alone (lz4, xxhash and hashlib): this reader takes them as complete files and decodes every
// block, raw and compressed, to its digest.
TEST(BlockFileLayout, FilesOfAnIndependentWriterRead)
{
    const std::filesystem::path seeds = std::filesystem::path(LUMETRA_BINARY_DIR) / "fuzz" / "seeds" / "blockfile";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(seeds))
    {
        SCOPED_TRACE(entry.path().string());
        ++files;
        const int fd = ::open(entry.path().c_str(), O_RDONLY);
        BlockFile::Contents contents;
        std::string reason;
        ASSERT_EQ(BlockFile::ReadContents(fd, contents, reason), BlockFile::ReadResult::Complete) << reason;
        // The header fixes one uncompressed size for the whole file, so a single buffer serves
        // every block.
        const uint32_t rawSize = uint32_t(BlockFile::BlockBytes(contents.header));
        std::vector<uint8_t> block(rawSize);
        BlockFile::PayloadBuffer scratch;
        int stored = 0;
        for (size_t i = 0; i < contents.entries.size(); ++i)
            if (contents.entries[i].offset != 0)
            {
                ++stored;
                // The slot number modulo the nodes per frame gives back the node, and the expected
                // digest comes from the index entry.
                EXPECT_TRUE(BlockFile::ReadBlockData(fd, contents.entries[i].offset, int(i % contents.tail.nodesPerFrame),
                                                     rawSize, contents.entries[i].digest, BlockFile::Scrambler(),
                                                     block.data(), scratch, reason))
                    << i << ": " << reason;
            }
        // Without this, a file whose index held only empty slots would pass with nothing decoded.
        EXPECT_GT(stored, 1);
        ::close(fd);
    }
    EXPECT_EQ(files, 2) << "the seeds are made by the build (fuzz/make_seeds.py)";
}
