/*
 * Wraps a reader's plane decoding in request checks and failure reports. ReadBlock accepts
 * whole-plane requests and calls the reader back, which can use ReadPlane to pick the file, decode
 * it, compare it and copy it.
 */
#include "foundation/voxels/planeseries.h"

#include <new>

#include "sbframework/sbassert.h"

Raster PlaneSeries::ReadBlock(const char* source, const char* refusal, glm::ivec3 offset, glm::ivec3 size,
                              uint32_t width, uint32_t height, const std::function<Raster(int)>& readPlane)
{
    // Widened to 64 bits so that a size of -1 cannot equal an unsigned width of 4294967295.
    if (offset.x != 0 || offset.y != 0 || size.z != 1 || size.x != int64_t(width) ||
        size.y != int64_t(height))
    {
        VXASSERT_AT(source, __LINE__, false, "%s", refusal);
        return Raster();
    }
    try
    {
        return readPlane(offset.z);
    }
    catch (const std::bad_alloc&)
    {
        // Only a lack of memory is handled here; other exceptions pass to the caller.
        VXASSERT_AT(source, __LINE__, false, "Not enough memory to read plane %d", offset.z);
        return Raster();
    }
}

Raster PlaneSeries::ReadPlane(const char* source, const char* kind, const std::vector<std::string>& files,
                              int z, Raster::DataType type, uint32_t width, uint32_t height,
                              const std::function<bool(const std::string&)>& decode,
                              const std::function<bool()>& matches, const std::function<void(Raster&)>& copy)
{
    // An empty list must stop here, since the file index below is a remainder by the file count.
    if (files.empty() || z < 0)
    {
        VXASSERT_AT(source, __LINE__, false, "Plane %d is outside the %s series", z, kind);
        return Raster();
    }
    // Planes past the end wrap around: with 3 files, z = 7 reads files[1].
    const std::string& path = files[size_t(z) % files.size()];
    Raster result = Raster::ConstructEmpty(type, glm::ivec3(int(width), int(height), 1));
    // Must run before matches and copy, which work on what it decoded.
    if (!decode(path))
    {
        VXASSERT_AT(source, __LINE__, false, "Cannot read %s file %s", kind, path.c_str());
        return Raster();
    }
    // Rows are copied with the first file's geometry, so a file that differs is refused.
    const bool same = matches();
    VXASSERT_AT(source, __LINE__, same, "%s file %s is inconsistent", kind, path.c_str());
    if (!same)
        return Raster();
    copy(result);
    return result;
}
