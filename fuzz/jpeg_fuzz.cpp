// JPEG files through JPEGReader: open, then the plane.
#include "foundation/voxels/jpegreader.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Fuzz::WriteInput("input.jpg", data, size);
    JPEGReader reader;
    // A refused input is a normal result, so the size is asked for only after a successful open.
    if (!reader.OpenFiles({path}))
        return 0;
    const glm::ivec3 extent = reader.GetSize();
    // The depth is fixed at 1, whatever extent.z says.
    reader.ReadBlock(glm::ivec3(0, 0, 0), glm::ivec3(extent.x, extent.y, 1), 0);
    return 0;
}
