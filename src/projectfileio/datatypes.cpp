/*
 * Maps component type and channel count to a raster type by indexing one table, and back by
 * searching that same table, so the two directions cannot drift apart.
 */
#include "projectfileio/datatypes.h"

namespace ProjectIO
{
namespace
{
// Raster types by component type (rows) and channel count 1 to 4 (columns).
constexpr Raster::DataType kRasterTypes[5][4] = {
    {Raster::R8, Raster::RG8, Raster::RGB8, Raster::RGBA8},
    {Raster::R16, Raster::RG16, Raster::RGB16, Raster::RGBA16},
    {Raster::R32, Raster::RG32, Raster::RGB32, Raster::RGBA32},
    {Raster::RHF, Raster::RGHF, Raster::RGBHF, Raster::RGBAHF},
    {Raster::RF, Raster::RGF, Raster::RGBF, Raster::RGBAF},
};
} // namespace

Raster::DataType DataTypeAndChannelToRasterType(DataType type, int channels)
{
    // Both values index the table below, so a negative or too large one must be turned away first.
    if (type < UINT8 || type > FLOAT || channels < 1 || channels > 4)
        return static_cast<Raster::DataType>(-1);
    // Rows follow the DataType values and columns start at one channel: UINT16 with 3 channels
    // reads [1][2], RGB16.
    return kRasterTypes[type][channels - 1];
}

Raster::DataType DataTypeAndChannelToRasterType(DataType type, Channels channels)
{
    return DataTypeAndChannelToRasterType(type, static_cast<int>(channels));
}

void RasterTypeToDataTypeAndChannel(Raster::DataType rasterType, DataType& type, Channels& channels)
{
    for (int t = 0; t < 5; ++t)
        for (int c = 0; c < 4; ++c)
            if (kRasterTypes[t][c] == rasterType)
            {
                type = static_cast<DataType>(t);
                channels = static_cast<Channels>(c + 1);
                return;
            }
    // No entry matched; passing this pair back to the forward mapping fails its range check and
    // gives -1 again.
    type = static_cast<DataType>(-1);
    channels = static_cast<Channels>(-1);
}
} // namespace ProjectIO
