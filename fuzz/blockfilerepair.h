// Sets the digests of a block file right, so that a mutated file reaches the checks behind its
// digests (index bounds, records, payload decoding) instead of stopping at the first digest:
// every record's payload digest (in its header and its index entry), the index digest, the
// project hash and the tail digest, wherever the bytes they cover lie inside the file. Payloads
// of signed files stay as they are (their digests are of the unscrambled bytes).
#pragma once

#include <cstring>
#include <vector>

#include <xxhash.h>

#include "projectfileio/blockfile.h"

namespace Fuzz
{
inline void RepairBlockFile(std::vector<uint8_t>& b)
{
    using namespace ProjectIO;
    using namespace ProjectIO::BlockFile;
    auto get64 = [&](size_t at) { uint64_t v; std::memcpy(&v, &b[at], 8); return v; };
    auto put64 = [&](size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); };
    if (b.size() < kFirstRecordOffset + kTailSize)
        return;
    const size_t tail = b.size() - kTailSize;
    const uint64_t indexOffset = get64(tail + 8), indexBytes = get64(tail + 16);
    if (indexOffset > tail || indexBytes > tail - indexOffset || indexBytes < kIndexHeaderSize)
        return;
    ProjectHeader header;
    std::memcpy(&header, &b[kMainHeaderOffset], sizeof header);
    const uint64_t rawSize = BlockBytes(header);
    const size_t first = size_t(indexOffset + kIndexHeaderSize);
    const size_t count = size_t((indexBytes - kIndexHeaderSize) / kIndexEntrySize);
    std::vector<IndexEntry> entries(count);
    for (size_t i = 0; i < count; ++i)
    {
        const size_t at = first + i * kIndexEntrySize;
        entries[i] = {get64(at), get64(at + 8)};
        const uint64_t record = entries[i].offset;
        if (record < kFirstRecordOffset || record > tail || kRecordHeaderSize > tail - record)
            continue;
        int32_t stored = 0;
        std::memcpy(&stored, &b[record + 16], 4);
        const uint64_t payload = stored > 0 ? uint64_t(stored) : rawSize;
        if (payload > tail - record - kRecordHeaderSize)
            continue;
        entries[i].digest = XXH64(&b[record + kRecordHeaderSize], size_t(payload), 0);
        put64(record + 24, entries[i].digest);
        put64(at + 8, entries[i].digest);
    }
    put64(tail + 136, XXH64(&b[indexOffset], size_t(indexBytes), 0));
    Uuid uuid;
    std::memcpy(uuid.data(), &b[tail + 88], uuid.size());
    uint32_t nodes = 0;
    std::memcpy(&nodes, &b[tail + 84], 4);
    if (count <= Index::kMaxEntries)
    {
        const Hash hash = ComputeProjectHash(header, uuid, nodes, entries);
        std::memcpy(&b[tail + 104], hash.data(), hash.size());
    }
    put64(tail + 144, XXH64(&b[tail], 144, 0));
}
} // namespace Fuzz
