// Voxel access helpers for raster tests.
#pragma once

#include <cstring>
#include <functional>

#include "foundation/voxels/raster.h"

namespace RasterTest
{
// Component c of voxel (x, y, z), read as T at the raster's aligned stride.
template <typename T>
T Get(const Raster& r, int x, int y, int z, int c = 0)
{
    T v;
    const int channels = Raster::GetChannelCount(r.GetDataType());
    std::memcpy(&v, r.GetScanLinePtr(y, z) + (size_t(x) * channels + c) * sizeof(T), sizeof(T));
    return v;
}

template <typename T>
void Set(Raster& r, int x, int y, int z, int c, T v)
{
    const int channels = Raster::GetChannelCount(r.GetDataType());
    std::memcpy(r.GetScanLinePtr(y, z) + (size_t(x) * channels + c) * sizeof(T), &v, sizeof(T));
}

// A raster of that type and size whose components are value(x, y, z, c).
template <typename T>
Raster Make(Raster::DataType type, glm::ivec3 size, const std::function<T(int, int, int, int)>& value)
{
    Raster r = Raster::ConstructEmpty(type, size);
    const int channels = Raster::GetChannelCount(type);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                for (int c = 0; c < channels; ++c)
                    Set<T>(r, x, y, z, c, value(x, y, z, c));
    return r;
}

// Every voxel component of a and b agrees (rows compared without their padding).
inline bool SameVoxels(const Raster& a, const Raster& b)
{
    if (a.GetDataType() != b.GetDataType() || a.GetSize() != b.GetSize())
        return false;
    for (int z = 0; z < a.GetSize().z; ++z)
        for (int y = 0; y < a.GetSize().y; ++y)
            if (std::memcmp(a.GetScanLinePtr(y, z), b.GetScanLinePtr(y, z), a.GetScanLineSize()) != 0)
                return false;
    return true;
}
} // namespace RasterTest
