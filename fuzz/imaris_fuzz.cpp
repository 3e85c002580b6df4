// Imaris (HDF5) files through HDF5Reader: open, every metadata query, and at every resolution
// level two boxes of up to 8 voxels a side (at the corner and across the far edge) of the
// first two frames, then once more with the channels selected in reverse order.
#include <algorithm>

#include <glm/common.hpp>

#include "foundation/voxels/hdf5reader.h"
#include "fuzzsupport.h"

namespace
{
void ReadBoxes(HDF5Reader& reader)
{
    for (int level = 0; level < reader.GetResolutionLayersCount(); ++level)
    {
        const glm::ivec3 extent = reader.GetLevelSize(level);
        const glm::ivec3 box = glm::clamp(extent, glm::ivec3(1), glm::ivec3(8));
        for (int frame = 0; frame < std::min(reader.GetFrameCount(), 2); ++frame)
        {
            reader.ReadBlock(glm::ivec3(0), box, frame, level);
            reader.ReadBlock(extent - box / 2, box, frame, level);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Fuzz::WriteInput("input.ims", data, size);
    HDF5Reader reader;
    reader.OpenFile(path);
    reader.GetChannelNames();
    reader.GetDataRangeUsage();
    reader.GetCounts();
    reader.GetVoxelDimensions();
    if (reader.GetSize() == glm::ivec3(0))
        return 0;
    ReadBoxes(reader);
    const int channels = int(reader.GetChannelsCount());
    if (channels > 1)
    {
        std::vector<int> reversed;
        for (int c = channels - 1; c >= 0; --c)
            reversed.push_back(c);
        reader.SetIncludedChannels(reversed);
        reader.GetChannelNames();
        ReadBoxes(reader);
    }
    return 0;
}
