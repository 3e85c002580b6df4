/*
 * Sums the voxels of the coarsest block per channel, scales the sums up to full resolution and
 * stores them with the project. EstimateAndStore drives the sequence: it leaves early when there
 * is nothing to estimate or an estimate exists, fetches the root block, lets SumBlock pick the
 * summing routine by component type, and passes each sum through ScaleToFullResolution on its way
 * to the store. Float sums and the scaling saturate instead of wrapping, so an extreme volume
 * reads as the largest value and not as a small one.
 */
#include "projects/voxelproject/grayestimate.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "logging.h"
#include "projectfileio/datatypes.h"
#include "projectfileio/projecthelpers.h"
#include "sbframework/sberrorreport.h"

namespace
{
constexpr const char* kSource = "projects/voxelproject/voxelproject";
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

template <typename T>
void SumIntegers(const Raster& block, int channels, std::array<uint64_t, 4>& sums)
{
    const glm::ivec3 size = block.GetSize();
    // A block holds at most 2^26 voxels of at most 2^32 - 1: the sums cannot overflow.
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* line = block.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                for (int c = 0; c < channels; ++c)
                {
                    T value;
                    // Copying the bytes avoids any demand on the line's alignment. For 16-bit
                    // voxels with 3 channels, x = 2 and c = 1 read at byte (2 * 3 + 1) * 2 = 14.
                    std::memcpy(&value, line + (size_t(x) * channels + c) * sizeof(T), sizeof(T));
                    sums[c] += value;
                }
        }
}

// A float as an unsigned 64-bit integer, truncated toward zero: NaN and negative values give 0,
// values beyond the range the largest value.
uint64_t FloatToCount(float value)
{
    // Written as a negation so that NaN, which fails every comparison, also ends here.
    if (!(value > 0.0f))
        return 0;
    // This is 2^64, the first float past the range; converting it or anything larger would be
    // undefined.
    if (value >= 18446744073709551616.0f)
        return kMax;
    return uint64_t(value);
}

void SumFloats(const Raster& block, int channels, std::array<uint64_t, 4>& sums)
{
    const glm::ivec3 size = block.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* line = block.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                for (int c = 0; c < channels; ++c)
                {
                    float value;
                    std::memcpy(&value, line + (size_t(x) * channels + c) * sizeof(float), sizeof(float));
                    // Truncation happens per voxel, before adding: a thousand voxels of 0.75 sum
                    // to 0, not 750.
                    const uint64_t count = FloatToCount(value);
                    // Comparing with the room left avoids an addition that could wrap. Unlike in
                    // SumIntegers, a single voxel can already fill the range.
                    sums[c] = count > kMax - sums[c] ? kMax : sums[c] + count;
                }
        }
}

std::string EstimateKey(int channel)
{
    return "estimatedGrayLevelCh" + std::to_string(channel + 1);
}
} // namespace

namespace GrayEstimate
{
bool SumBlock(const Raster& block, ProjectIO::DataType type, ProjectIO::Channels channels,
              std::array<uint64_t, 4>& sums)
{
    // Cleared before any check, so every return path leaves defined sums and unused channels read
    // 0.
    sums.fill(0);
    const int channelCount = int(channels);
    if (!block.Valid() || channelCount < 1 || channelCount > 4)
    {
        Print(PRINT_ERROR, "Gray level estimate: the root block is not a valid raster of %d channels", channelCount);
        return false;
    }
    // Half floats and unknown types are refused by value, not by their raster type.
    if (type == ProjectIO::HALF_FLOAT)
    {
        SB_ERROR_REPORT(kSource, __LINE__, "Cannot compute average gray values for half float data.");
        // True with zero sums makes EstimateAndStore store zeros; once they are stored, the next
        // opening finds them and does not report again.
        return true;
    }
    if (type != ProjectIO::UINT8 && type != ProjectIO::UINT16 && type != ProjectIO::UINT32 &&
        type != ProjectIO::FLOAT)
    {
        SB_ERROR_REPORT(kSource, __LINE__, "Cannot compute average gray values for unknown data type.");
        return true;
    }
    const Raster::DataType expected = ProjectIO::DataTypeAndChannelToRasterType(type, channels);
    // The summing loops step through raw bytes by component size and channel count, so a raster of
    // another layout has to be turned away before they run.
    if (block.GetDataType() != expected)
    {
        Print(PRINT_ERROR, "Gray level estimate: the root block has raster type %d, the project's voxels are type %d",
              int(block.GetDataType()), int(expected));
        return false;
    }
    switch (type)
    {
    case ProjectIO::UINT8:
        SumIntegers<uint8_t>(block, channelCount, sums);
        break;
    case ProjectIO::UINT16:
        SumIntegers<uint16_t>(block, channelCount, sums);
        break;
    case ProjectIO::UINT32:
        SumIntegers<uint32_t>(block, channelCount, sums);
        break;
    // The type check above leaves only FLOAT for this branch.
    default:
        SumFloats(block, channelCount, sums);
        break;
    }
    return true;
}

uint64_t ScaleToFullResolution(uint64_t value, int arity, int height)
{
    uint64_t result = value;
    // Each level down multiplies the voxel count by the arity: a sum of 1000 with arity 8 and
    // height 2 becomes 64000, and height 0 returns it unchanged. On overflow the builtin leaves a
    // wrapped result, hence the return of kMax instead.
    for (int level = 0; level < height; ++level)
        if (__builtin_mul_overflow(result, uint64_t(arity), &result))
            return kMax;
    return result;
}

bool EstimateAndStore(ProjectIO::Project& project)
{
    if (project.GetBlockSize() == glm::ivec3(0))
        return false;
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    uint64_t stored = 0;
    // The first channel's key stands for all four, which are written together below.
    if (db.Get<uint64_t>(EstimateKey(0).c_str(), stored))
        return false;

    const int height = project.GetPyramidHeight();
    if (height < 0)
    {
        ipow(8, height); // reports the negative exponent
        return false;
    }
    Raster root = project.GetBlock(0, 0, false);
    if (!root.Valid())
        root = project.GetBlockSynchronous(0, 0, MemoryReservation(), true);
    if (!root.Valid())
    {
        Print(PRINT_WARNING, "Gray level estimate skipped: the root block of %s could not be read",
              project.GetPathToVxgFile().string().c_str());
        return false;
    }
    std::array<uint64_t, 4> sums{};
    if (!SumBlock(root, project.GetDataType(), project.GetChannelCount(), sums))
        return false;
    const int arity = project.GetTreeK() == 4 ? 4 : 8;
    bool written = true;
    // The Put comes before "&& written" so that a refused key does not keep the remaining ones
    // from being tried. All four keys are written, with 0 for channels the project lacks.
    for (int c = 0; c < 4; ++c)
        written = db.Put<uint64_t>(EstimateKey(c).c_str(), ScaleToFullResolution(sums[c], arity, height)) && written;
    if (!written)
        Print(PRINT_ERROR, "Gray level estimate: the metadata store refused the sums");
    return written;
}
} // namespace GrayEstimate
