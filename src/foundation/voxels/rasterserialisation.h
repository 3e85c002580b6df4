// The binary encoding of a Raster: int32 data type, int32 size x, y, z, then the raster's
// bytes (GetDataSize of them, scan lines padded as in memory) as one raw block.
#pragma once

#include "foundation/voxels/raster.h"
#include "sbframework/sbfilesystem/sbserialisation.h"

namespace SB
{
template <>
struct Serialiser<Raster>
{
    static constexpr size_t kMinSize = 16;

    static void Write(FileHandle& file, const Raster& raster)
    {
        Serialiser<int32_t>::Write(file, static_cast<int32_t>(raster.GetDataType()));
        const glm::ivec3 size = raster.GetSize();
        Serialiser<int32_t>::Write(file, size.x);
        Serialiser<int32_t>::Write(file, size.y);
        Serialiser<int32_t>::Write(file, size.z);
        // The block goes in one write; its result is not checked.
        if (raster.GetDataSize() && raster.GetData())
            file.Write(reinterpret_cast<const char*>(raster.GetData()), raster.GetDataSize());
    }

    // Replaces raster with a new one of the stored type and size and reads its bytes. A type
    // or size that the bytes left cannot hold is reported and leaves raster as it was.
    static void Read(const FileHandle& file, Raster& raster)
    {
        int32_t type = 0;
        glm::ivec3 size(0);
        Serialiser<int32_t>::Read(file, type);
        Serialiser<int32_t>::Read(file, size.x);
        Serialiser<int32_t>::Read(file, size.y);
        Serialiser<int32_t>::Read(file, size.z);
        const Raster::DataType dataType = static_cast<Raster::DataType>(type);
        const uint64_t length = Raster::ComputeDataSize(dataType, size);
        // A length of 0 for a size without an empty axis did not fit in 64 bits.
        const bool fits = type >= Raster::R8 && type <= Raster::RGBAHF && size.x >= 0 && size.y >= 0 && size.z >= 0 &&
                          (length != 0 || size.x == 0 || size.y == 0 || size.z == 0) &&
                          length <= SerialDetail::BytesLeft(file);
        VXASSERT_AT("foundation/voxels/rasterserialisation", __LINE__, fits, "IO Error");
        if (!fits)
            return;
        raster = Raster::ConstructEmpty(dataType, size);
        if (raster.GetDataSize())
            file.Read(reinterpret_cast<char*>(raster.GetData()), raster.GetDataSize());
    }
};
} // namespace SB
