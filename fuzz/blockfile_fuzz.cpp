// Block files through the format's reader: the whole structure, then the blocks of up to
// kMaxBlocks index entries decoded, or, for a file that is not complete, what its recovery
// gives; once as given and once with its digests set right.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "blockfilerepair.h"
#include "projectfileio/blockcompression.h"
#include "taskmanager/taskmanager.h"
#include "fuzzsupport.h"

namespace
{
constexpr int kMaxBlocks = 64;

// The passes over a payload's sequences that run at once, in chunks far smaller than a real
// read's so that they start inside sequences of small streams too, find what one pass finds; a
// stream that parses decodes in its ranges as in one call.
void CheckDecodeStarts(const std::vector<uint8_t>& payload, uint32_t rawSize)
{
    using namespace ProjectIO;
    static TaskManager pool(3);
    std::vector<DecodeStart> alone, together;
    const bool parsed = FindDecodeStarts(payload.data(), payload.size(), rawSize, alone);
    const bool parsedTogether = FindDecodeStarts(payload.data(), payload.size(), rawSize, together, &pool, 7);
    const auto same = [](const DecodeStart& a, const DecodeStart& b) { return a.in == b.in && a.out == b.out; };
    if (parsed != parsedTogether ||
        (parsed && !std::equal(alone.begin(), alone.end(), together.begin(), together.end(), same)))
        __builtin_trap();
    if (!parsed || rawSize > (8u << 20))
        return;
    std::vector<uint8_t> whole(rawSize), ranges(rawSize);
    std::vector<DecodeStart> one(1);
    const bool decoded = DecodeBlock(payload.data(), payload.size(), one, whole.data(), rawSize, nullptr);
    if (DecodeBlock(payload.data(), payload.size(), together, ranges.data(), rawSize, &pool) != decoded ||
        (decoded && whole != ranges))
        __builtin_trap();
}

// Up to kMaxBlocks blocks of the entries: each record as it is, its payload's ranges, and its
// block as a project reads it (its buffer is made once the file can hold the record).
void ReadBlocks(int fd, const std::vector<ProjectIO::IndexEntry>& entries, uint64_t nodes,
                const ProjectIO::ProjectHeader& header, const ProjectIO::BlockFile::Scrambler& scrambler)
{
    using namespace ProjectIO;
    const uint32_t rawSize = uint32_t(BlockFile::BlockBytes(header));
    std::vector<uint8_t> block, payload;
    BlockFile::PayloadBuffer scratch;
    std::string reason;
    int blocks = 0;
    for (size_t i = 0; i < entries.size() && blocks < kMaxBlocks; ++i)
    {
        const IndexEntry& entry = entries[i];
        if (entry.offset == 0)
            continue;
        ++blocks;
        const int node = int(i % nodes);
        int32_t stored = 0;
        if (BlockFile::ReadRecord(fd, entry.offset, node, rawSize, entry.digest, scrambler, payload, stored, reason) &&
            stored > 0)
            CheckDecodeStarts(payload, rawSize);
        if (!BlockFile::RecordFits(fd, entry.offset, rawSize, reason))
            continue;
        block.resize(rawSize);
        BlockFile::ReadBlockData(fd, entry.offset, node, rawSize, entry.digest, scrambler, block.data(), scratch,
                                 reason);
    }
}

void Read(const std::vector<uint8_t>& bytes)
{
    using namespace ProjectIO;
    const std::string path = Fuzz::WriteInput("input.vxg", bytes.data(), bytes.size());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    BlockFile::Contents contents;
    std::string reason;
    if (BlockFile::ReadContents(fd, contents, reason) == BlockFile::ReadResult::Complete)
        ReadBlocks(fd, contents.entries, contents.tail.nodesPerFrame, contents.header,
                   BlockFile::Scrambler::ForFile(contents.flags, contents.signature ? &*contents.signature : nullptr));
    else
    {
        // What a project opens of a file that is not complete: whole frames of entries, one flag
        // each, never more than an index table in the file could hold (rounded up to a frame).
        const BlockFile::Recovery recovery = BlockFile::Recover(fd);
        const uint64_t nodes = NodesPerFrame(8, recovery.header.pyramidHeight);
        const uint64_t entries = recovery.entries.size();
        Fuzz::Check(entries == recovery.lost.size());
        Fuzz::Check(entries == 0 || (nodes > 0 && entries % nodes == 0 &&
                                     entries < BlockFile::IndexableEntries(bytes.size()) + nodes &&
                                     entries / nodes >= uint64_t(recovery.header.frames)));
        if (recovery.kind == BlockFile::Recovery::Kind::Damaged && entries > 0)
            ReadBlocks(fd, recovery.entries, nodes, recovery.header, BlockFile::Scrambler());
    }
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
