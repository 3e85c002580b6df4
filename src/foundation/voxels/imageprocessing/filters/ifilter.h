// The image filters of automatic counting: a thresholded convolution that smooths one channel of
// an octree block into an 8-bit volume, and a distance field that turns the thresholded objects
// into peaks (their value grows with the distance to the nearest background voxel). Both run
// compute shaders on the GPU ("Convolution.cs", "ProcessDF.cs", "DistanceField.cs", from the
// shader manager) over VolumeTextures, in work groups of 4 x 4 x 4 voxels, and read back only
// their final result. The climber that finds the peaks is in climber.h.
//
// Encodings of the shaders (the 8-bit volumes are GL_R8, values 0..255):
// - convolution: the mean of the channel over a box of the kernel size (in input texels, at
//   least 1, at most 7 per axis), 0 below the threshold, else the mean x 255 (at least 1);
// - distance field: voxels of value 0 (below the threshold) are background; every other voxel
//   gets 127 + its distance in texels to the nearest background voxel (at least 128, at most
//   255; 255 when the volume has no background), background voxels 0. The distance is measured
//   in world units through the voxel size and expressed in texels of its smallest axis.
//
// Threads: the render thread (GL context current) for everything here.
#pragma once

#include <memory>

#include <glm/vec3.hpp>

#include "foundation/voxels/densevoxelrenderer/volumetexture.h"
#include "foundation/voxels/raster.h"

class IFilter
{
public:
    IFilter(const glm::vec3& voxelSize, float threshold) : m_voxelSize(voxelSize), m_threshold(threshold) {}
    virtual ~IFilter() = default;
    IFilter(const IFilter&) = delete;
    IFilter& operator=(const IFilter&) = delete;

    // The filtered volume as a raster; an empty pointer (logged) when the filter lacks its input,
    // output or region or the GPU program is missing.
    virtual std::shared_ptr<Raster> Run() = 0;
    // No filter runs asynchronously: these report an assertion and do nothing.
    virtual void RunAsync();
    virtual bool IsAsyncDone();
    virtual void WaitAsync();

protected:
    glm::vec3 m_voxelSize;
    float m_threshold;
};

class ConvolutionFilter : public IFilter
{
public:
    // dimensions: the project's extent in world units (kept, not used by the pass).
    ConvolutionFilter(const glm::vec3& dimensions, const glm::vec3& voxelSize, float threshold);

    // Kernel size in full-resolution voxels per axis.
    void SetKernelSize(const glm::vec3& kernelSize) { m_kernelSize = kernelSize; }
    void SetChannel(int channel) { m_channel = channel; }
    // The region: its first texel inside the input block, its size in texels, and the
    // full-resolution voxels per texel of the block.
    void SetRegion(const glm::ivec3& origin, const glm::ivec3& size, const glm::vec3& levelFactor);
    void SetInput(VolumeTexture* input) { m_input = input; }
    void SetOutput(std::shared_ptr<VolumeTexture> output) { m_output = std::move(output); }
    // Input none, output released.
    void ClearIO();

    // The convolved region as an R8 raster; the output texture holds the same.
    std::shared_ptr<Raster> Run() override;

    // The kernel in input texels: int(max(kernel, levelFactor) / levelFactor) per axis.
    glm::ivec3 KernelInTexels() const;

private:
    glm::vec3 m_dimensions;
    glm::vec3 m_kernelSize{1.0f};
    glm::vec3 m_levelFactor{1.0f};
    glm::ivec3 m_resultSize{0};
    glm::ivec3 m_origin{0};
    int m_channel = 0;
    VolumeTexture* m_input = nullptr;
    std::shared_ptr<VolumeTexture> m_output;
};

class DistanceFieldFilter : public IFilter
{
public:
    DistanceFieldFilter(const glm::vec3& voxelSize, float threshold);

    // The largest volume per axis: seeds keep each coordinate in 10 bits of an RGBA8 texel.
    static constexpr int kMaxFieldTexels = 1024;

    // The 8-bit volume to process (overwritten with the result) and the raster that receives
    // the result (of the volume's size).
    void SetVolume(std::shared_ptr<VolumeTexture> volume) { m_volume = std::move(volume); }
    void SetRaster(std::shared_ptr<Raster> raster) { m_raster = std::move(raster); }
    void ClearIO();

    std::shared_ptr<Raster> Run() override;
    // Releases the flooding volumes that Run keeps for the next run (render thread; a filter
    // destroyed elsewhere must have released them).
    void ReleaseVolumes();

    // The neighbour strides of the jump-flooding passes for a volume of that size: halving
    // (rounding up) from the size until a stride sums to 3 or less; none when the size sums to 3
    // or less.
    static std::vector<glm::ivec3> FloodStrides(const glm::ivec3& size);
    // How many flooding passes the last Run made.
    int GetLastPassCount() const { return m_lastPassCount; }

private:
    std::shared_ptr<VolumeTexture> m_volume;
    std::shared_ptr<Raster> m_raster;
    int m_lastPassCount = 0;
    // The two RGBA8 volumes the flooding passes alternate between, kept from run to run until
    // ReleaseVolumes.
    VolumeTexture m_flooding[2];
};
