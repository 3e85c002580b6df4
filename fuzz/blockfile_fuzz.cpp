// Block files through the format's reader: the whole structure, then the blocks of up to
// kMaxBlocks index entries decoded; once as given and once with its digests set right.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "blockfilerepair.h"
#include "fuzzsupport.h"

namespace
{
constexpr int kMaxBlocks = 64;

void Read(const std::vector<uint8_t>& bytes)
{
    using namespace ProjectIO;
    const std::string path = Fuzz::WriteInput("input.vxg", bytes.data(), bytes.size());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    BlockFile::Contents contents;
    std::string reason;
    if (fd >= 0 && BlockFile::ReadContents(fd, contents, reason) == BlockFile::ReadResult::Complete)
    {
        const BlockFile::Scrambler scrambler =
            BlockFile::Scrambler::ForFile(contents.flags, contents.signature ? &*contents.signature : nullptr);
        const uint32_t rawSize = uint32_t(BlockFile::BlockBytes(contents.header));
        std::vector<uint8_t> block, scratch, payload;
        int blocks = 0;
        for (size_t i = 0; i < contents.entries.size() && blocks < kMaxBlocks; ++i)
        {
            const IndexEntry& entry = contents.entries[i];
            if (entry.offset == 0)
                continue;
            ++blocks;
            const int node = int(i % contents.tail.nodesPerFrame);
            int32_t stored = 0;
            BlockFile::ReadRecord(fd, entry.offset, node, rawSize, entry.digest, scrambler, payload, stored, reason);
            // As a project reads a block: its buffer is made once the file can hold the record.
            if (!BlockFile::RecordFits(fd, entry.offset, rawSize, reason))
                continue;
            block.resize(rawSize);
            BlockFile::ReadBlockData(fd, entry.offset, node, rawSize, entry.digest, scrambler, block.data(), scratch,
                                     reason);
        }
    }
    if (fd >= 0)
        ::close(fd);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    Read(bytes);
    Fuzz::RepairBlockFile(bytes);
    if (!std::equal(bytes.begin(), bytes.end(), data))
        Read(bytes);
    return 0;
}
