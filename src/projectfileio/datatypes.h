// Voxel component types and channel counts of projects, and their mapping to and from the
// raster types.
#pragma once

#include <cstdint>

#include "foundation/voxels/raster.h"

namespace ProjectIO
{
enum DataType : int32_t
{
    UINT8 = 0,
    UINT16 = 1,
    UINT32 = 2,
    HALF_FLOAT = 3,
    FLOAT = 4,
};

enum Channels : int32_t
{
    SingleChannel = 1,
    TwoChannels = 2,
    ThreeChannels = 3,
    FourChannels = 4,
};

// The raster type of a component type and channel count; -1 for any other pair.
Raster::DataType DataTypeAndChannelToRasterType(DataType type, Channels channels);
Raster::DataType DataTypeAndChannelToRasterType(DataType type, int channels);
// The inverse; (-1, -1) for a value outside 0 to 19.
void RasterTypeToDataTypeAndChannel(Raster::DataType rasterType, DataType& type, Channels& channels);
} // namespace ProjectIO
