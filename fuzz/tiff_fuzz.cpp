// TIFF files through TIFFReader: open, then every plane (at most kMaxPlanes) of every frame, and
// again with the channels selected in reverse order.
#include <algorithm>
#include <exception>

#include "foundation/voxels/tiffreader.h"
#include "fuzzsupport.h"

namespace
{
constexpr int kMaxPlanes = 16;

void ReadPlanes(TIFFReader& reader)
{
    const glm::ivec3 size = reader.GetSize();
    int planes = 0;
    for (int frame = 0; frame < reader.GetFrameCount(); ++frame)
        for (int z = 0; z < size.z && planes < kMaxPlanes; ++z, ++planes)
            reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), frame);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Fuzz::WriteInput("input.tif", data, size);
    TIFFReader reader;
    try
    {
        reader.OpenFile(path);
    }
    catch (const std::exception&)
    {
        return 0; // refused with its message
    }
    reader.GetChannelNames();
    reader.GetVoxelDimensions();
    reader.GetVoxelUnit();
    ReadPlanes(reader);
    const int channels = int(reader.GetChannelsCount());
    if (channels > 1)
    {
        std::vector<int> reversed;
        for (int c = channels - 1; c >= 0; --c)
            reversed.push_back(c);
        reader.SetIncludedChannels(reversed);
        reader.GetChannelNames();
        ReadPlanes(reader);
    }
    return 0;
}
