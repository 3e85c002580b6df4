// LIF files through LIFReader: open (the image read, its size, unit and frames), then every plane
// of every frame (at most kMaxPlanes), each with all channels joined. The reader reads whole planes only, and a plane is bounded by the
// file's size at open.
#include "foundation/voxels/lifreader.h"
#include "fuzzsupport.h"

namespace
{
constexpr int kMaxPlanes = 16;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Fuzz::WriteInput("input.lif", data, size);
    LIFReader reader;
    reader.OpenFile(path);
    reader.GetVoxelDimensions();
    reader.GetDataType();
    reader.GetVersion();
    reader.GetVoxelUnit();
    reader.GetImageName();
    const glm::ivec3 extent = reader.GetSize();
    if (reader.GetChannelsCount() == 0)
        return 0;
    int planes = 0;
    for (int frame = 0; frame < reader.GetFrameCount() && planes < kMaxPlanes; ++frame)
        for (int z = 0; z < extent.z && planes < kMaxPlanes; ++z, ++planes)
            reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(extent.x, extent.y, 1), frame);
    return 0;
}
