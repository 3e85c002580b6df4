// DICOM files through DICOMReader: the file opened as a series of its own, then every plane of
// its volume when the volume is small (the planes decoded ahead on the workers included), else
// its first and last planes; compressed ones through the DCMTK and OpenJPEG decoders.
#include <algorithm>
#include <cstdint>

#include "foundation/voxels/dicomreader.h"
#include "fuzzsupport.h"
#include "misc/checkedsize.h"

namespace
{
// A volume of at most this many voxel bytes is read whole.
constexpr uint64_t kWholeVolumeBytes = uint64_t(64) << 20;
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
    reader.GetValueMapping();
    const glm::ivec3 extent = reader.GetSize();
    const bool whole = SB::SaturatingProduct({uint64_t(extent.x), uint64_t(extent.y), uint64_t(extent.z),
                                              reader.GetBytesPerVoxel()}) <= kWholeVolumeBytes;
    for (int z = 0; z < extent.z; ++z)
        if (whole || z == 0 || z == extent.z - 1)
            reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(extent.x, extent.y, 1), 0);
    return 0;
}
