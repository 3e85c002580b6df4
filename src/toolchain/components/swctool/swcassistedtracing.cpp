#include "toolchain/components/swctool/swcassistedtracing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr int kValues = 256;

// I^4 for every byte value; 255^4 times the largest coordinate times the pixel count stays
// below 2^64, so the weighted sums are exact in 64-bit integers.
struct FourthPowers
{
    uint64_t value[kValues];
    constexpr FourthPowers() : value()
    {
        for (int i = 0; i < kValues; ++i)
            value[i] = uint64_t(i) * uint64_t(i) * uint64_t(i) * uint64_t(i);
    }
};
constexpr FourthPowers kFourth;
} // namespace

AssistedTracingResult AssistedTracingAnalysis::Analyze(const uint8_t* image, size_t rowStride)
{
    AssistedTracingResult result;

    // Weighted centroid.
    uint64_t sumW = 0, sumX = 0, sumY = 0;
    for (int y = 0; y < kSize; ++y)
    {
        const uint8_t* row = image + size_t(y) * rowStride;
        uint64_t rowW = 0, rowX = 0;
        for (int x = 0; x < kSize; ++x)
        {
            const uint64_t w = kFourth.value[row[x]];
            rowW += w;
            rowX += uint64_t(x) * w;
        }
        sumW += rowW;
        sumX += rowX;
        sumY += uint64_t(y) * rowW;
    }
    if (sumW == 0)
    {
        result.centreX = kSize / 2;
        result.centreY = kSize / 2;
        result.radiusPixels = kBlackRadius;
        result.black = true;
        return result;
    }
    const int cx = int(double(sumX) / double(sumW));
    const int cy = int(double(sumY) / double(sumW));
    result.centreX = cx;
    result.centreY = cy;

    // Histograms of the rings around the centre: ring r holds the pixels whose distance from it
    // truncates to r, up to 511.
    m_ringHistograms.assign(size_t(kSize) * kValues, 0);
    m_ringCounts.assign(kSize, 0);
    for (int y = 0; y < kSize; ++y)
    {
        const uint8_t* row = image + size_t(y) * rowStride;
        const int dy = y - cy;
        const int dy2 = dy * dy;
        for (int x = 0; x < kSize; ++x)
        {
            const int dx = x - cx;
            const int r = int(std::sqrt(float(dx * dx + dy2)));
            if (r < kSize)
            {
                ++m_ringHistograms[size_t(r) * kValues + row[x]];
                ++m_ringCounts[r];
            }
        }
    }

    // Each ring with at least twice as many pixels as its radius gets its median's fourth power
    // as weight; the radius is that of the uniform disc with the profile's second moment.
    double weights[kSize] = {};
    double area = 0.0;
    for (int j = 1; j < kSize; ++j)
    {
        const uint32_t n = m_ringCounts[j];
        if (n / uint32_t(j) < 2)
            continue;
        const uint16_t* histogram = &m_ringHistograms[size_t(j) * kValues];
        const uint32_t half = n >> 1;
        uint32_t running = histogram[1];
        int median = 0;
        for (int i = 2; i < kValues; ++i)
        {
            running += histogram[i];
            if (running > half)
            {
                median = i;
                break;
            }
        }
        const double m = median;
        weights[j] = m * m * m * m;
        area += double(j) * weights[j];
    }
    if (area == 0.0)
    {
        result.radiusPixels = std::numeric_limits<float>::quiet_NaN();
        return result;
    }
    double moment = 0.0;
    for (int j = 1; j < kSize; ++j)
        moment += double(j) * double(j) * double(j) * (weights[j] / area);
    result.radiusPixels = std::sqrt(float(2.0 * moment));
    return result;
}
