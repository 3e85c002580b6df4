// The image analysis of assisted tracing: in the 512 x 512 picture the SWC tool takes of the
// volume just in front of the controller, it finds the centre of the bright structure (a fibre
// seen across) and its radius, so that the next vertex lands on the fibre with its thickness.
//
// - Centre: the centroid of the pixels weighed by I^4 (I the byte value), so that the brightest
//   pixels decide; a black picture gives the picture's centre and a radius of 5 pixels.
// - Radius: around the centre, every ring of radius j (pixels whose distance truncates to j) that
//   holds at least 2 j pixels gets its median value m (zeros take part in the count but never in
//   the running sum, and the search runs from 2 to 255); the ring's weight is m^4 and the radius
//   is that of a uniform disc with the same area-weighted second moment:
//   sqrt(2 sum j^3 W_j / sum j W_j). No ring with a weight gives a radius that is not a number.
//   The search includes 255, so a saturated fibre still gets its radius.
//
// The analysis keeps its per-ring histograms between calls, so a frame allocates nothing.
// Threads: one analysis object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AssistedTracingResult
{
    // The weighted centroid, truncated to whole pixels: column (0 = the left edge) and row (0 =
    // the edge at the pointer).
    int centreX = 0;
    int centreY = 0;
    // The structure's radius in pixels; not a number when no ring qualified.
    float radiusPixels = 0.0f;
    // Whether the picture was black (the centre and radius are then the fixed fallbacks).
    bool black = false;
};

class AssistedTracingAnalysis
{
public:
    // The side of the analysed picture, in pixels.
    static constexpr int kSize = 512;
    // The radius given to a black picture, in pixels.
    static constexpr float kBlackRadius = 5.0f;

    // image: kSize rows of rowStride bytes (rowStride >= kSize), one byte a pixel.
    AssistedTracingResult Analyze(const uint8_t* image, size_t rowStride);

private:
    // Ring r's histogram of byte values lies at [r * 256, r * 256 + 256); ring counts beside.
    std::vector<uint16_t> m_ringHistograms;
    std::vector<uint32_t> m_ringCounts;
};
