// CZI files through CZIReader: open, then every time point read whole, as one box and plane by
// plane (the reader bounds the volume a file claims by the pixel bytes it stores, so a small file
// has a small volume; larger volumes, which only large inputs can claim, are read as a corner
// window of at most kMaxPlanes planes, as a converter reads them in bricks), the box around each
// sub-block (at most kMaxBoxes, cut to kMaxBoxSide voxels a side) with a margin of one voxel, and
// the same again with the channels selected in reverse order, and with one channel beyond those
// the file holds. The channels keep their promises: one name for each channel the file holds,
// at most four included, and every sub-block in one of the file's channels.
#include <algorithm>
#include <climits>
#include <cstdint>

#include <glm/common.hpp>

#include "foundation/voxels/czireader.h"
#include "fuzzsupport.h"
#include "misc/checkedsize.h"

namespace
{
constexpr uint64_t kMaxVolumeBytes = uint64_t(32) << 20;
constexpr int kMaxPlanes = 16;
constexpr int kMaxBoxes = 16;
constexpr int kMaxBoxSide = 64;
constexpr int kMaxPlaneSide = 256;

void ReadAll(CZIReader& reader)
{
    const glm::ivec3 size = reader.GetSize();
    const uint64_t volumeBytes =
        SB::SaturatingProduct({uint64_t(size.x), uint64_t(size.y), uint64_t(size.z), reader.GetBytesPerVoxel(),
                               uint64_t(std::max(reader.GetFrameCount(), 0))});
    if (volumeBytes <= kMaxVolumeBytes)
        for (int frame = 0; frame < reader.GetFrameCount(); ++frame)
        {
            reader.ReadBlock(glm::ivec3(0), size, frame);
            for (int z = 0; z < size.z; ++z)
                reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), frame);
        }
    else
    {
        const glm::ivec3 window(std::min(size.x, kMaxPlaneSide), std::min(size.y, kMaxPlaneSide), 1);
        int planes = 0;
        for (int frame = 0; frame < reader.GetFrameCount() && planes < kMaxPlanes; ++frame)
            for (int z = 0; z < size.z && planes < kMaxPlanes; ++z, ++planes)
            {
                reader.ReadBlock(glm::ivec3(0, 0, z), window, frame);
                reader.ReadBlock(glm::ivec3(size.x - window.x, size.y - window.y, z), window, frame);
            }
    }

    // Each sub-block's own voxels: its image rows run from the top of the volume down.
    int boxes = 0;
    for (const CZIReader::SubBlock& block : reader.GetSubBlocks())
    {
        if (boxes++ == kMaxBoxes)
            break;
        const glm::ivec3 side = glm::min(block.size, glm::ivec3(kMaxBoxSide)) + 2;
        const int64_t top = int64_t(size.y) - block.start.y - block.size.y - 1;
        const glm::ivec3 offset(block.start.x - 1, int(std::max<int64_t>(top, INT32_MIN)), block.start.z - 1);
        reader.ReadBlock(offset, side, block.frame);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Fuzz::WriteInput("input.czi", data, size);
    CZIReader reader;
    if (!reader.OpenFile(path))
        return 0;
    const size_t held = reader.GetChannelNames().size();
    Fuzz::Check(held >= 1 && reader.GetIncludedChannels().size() == std::min<size_t>(held, 4));
    for (const CZIReader::SubBlock& block : reader.GetSubBlocks())
        Fuzz::Check(block.channel >= 0 && size_t(block.channel) < held);
    reader.GetVoxelDimensions();
    reader.GetDataType();
    reader.IsTiled();
    ReadAll(reader);
    const int channels = int(reader.GetChannelsCount());
    if (channels > 1)
    {
        std::vector<int> reversed;
        for (int c = channels - 1; c >= 0; --c)
            reversed.push_back(c);
        reader.SetIncludedChannels(reversed);
        ReadAll(reader);
    }
    reader.SetIncludedChannels({int(std::min<size_t>(held, INT_MAX))});
    ReadAll(reader);
    return 0;
}
