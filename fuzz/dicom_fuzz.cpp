// DICOM files through DICOMReader: the file opened as a series of its own, then its planes (at
// most kMaxPlanes), compressed ones through the DCMTK and OpenJPEG decoders.
#include "foundation/voxels/dicomreader.h"
#include "fuzzsupport.h"

namespace
{
constexpr int kMaxPlanes = 8;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    DICOMReader::RegisterDecoderCodecs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Fuzz::WriteInput("input.dcm", data, size);
    DICOMReader reader;
    if (!reader.OpenFiles({path}))
        return 0;
    reader.GetVoxelDimensions();
    const glm::ivec3 extent = reader.GetSize();
    for (int z = 0; z < extent.z && z < kMaxPlanes; ++z)
        reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(extent.x, extent.y, 1), 0);
    return 0;
}
