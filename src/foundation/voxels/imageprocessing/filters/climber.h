// Climber: finds the objects of automatic counting as peaks of the distance field (ifilter.h).
// Seeds on a grid of the object size climb to the largest value near them (on the GPU over a
// volume texture, or on the CPU over an 8-bit raster); the peaks reached inside objects (value
// 128 or more) become points in world units, and FilterPoints merges the points that belong to
// one object.
//
// Spacing: the object size in input voxels, s = max(int(max(kernel, levelFactor) / levelFactor), 1)
// per axis. A climb from p looks at the window [p - s, p + s] (cut at the volume), finds its
// largest value M and moves to the centroid of the window's voxels equal to M (coordinates
// rounded half away from zero), at most 201 times, until it stays.
//
// Merging: two points at distance o overlap by the intersection over union t of two spheres of
// radius d = kernel size x voxel size (x axis; the kernel is in voxels, the points in world
// units); points are weighted by their duplicates, scored by their overlaps, and clusters are
// opened from the highest score down, each taking the neighbours within 2d that coincide or
// overlap by more than 0.1; each cluster gives its weighted mean.
//
// Progress (GetProgress, readable from any thread while FilterPoints runs on a worker): five
// stages of 0.2 each; 1 after a complete FilterPoints.
//
// Threads: ClimbGPU and SetInput need the render thread; ClimbCPU and FilterPoints touch no GL
// state and run on any thread (several ClimbCPU calls at once are safe).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/densevoxelrenderer/volumetexture.h"
#include "foundation/voxels/raster.h"

class Climber
{
public:
    // kernelSize: the object size in full-resolution voxels. Progress 0 of 1.
    Climber(const glm::vec3& voxelSize, const glm::vec3& kernelSize, bool async);
    Climber(const Climber&) = delete;
    Climber& operator=(const Climber&) = delete;

    // Kept for callers (values below 2 stored as 1); the passes derive their spacing from the
    // kernel size.
    void SetSpacing(int spacing) { m_spacing = spacing < 2 ? 1 : spacing; }
    int GetSpacing() const { return m_spacing; }
    // The volume to climb on (texture and raster of one size), the world position of its
    // centre, and the full-resolution voxels per input voxel.
    void SetInput(std::shared_ptr<VolumeTexture> input, std::shared_ptr<Raster> inputRaster, const glm::vec3& center,
                  const glm::vec3& levelFactor);

    // The GPU climb over the input, then FilterPoints. Empty (logged) without an input or
    // program.
    std::vector<glm::vec3> ClimbGPU();
    // The CPU climb over an 8-bit raster: one world point per seed that ends inside an object
    // (duplicates kept).
    std::vector<glm::vec3> ClimbCPU(const Raster& volume, const glm::vec3& center, const glm::vec3& levelFactor) const;
    // One point per object.
    std::vector<glm::vec3> FilterPoints(const std::vector<glm::vec3>& points);
    float GetProgress() const;

    // The spacing for a level factor (see the header comment).
    glm::ivec3 Spacing(const glm::vec3& levelFactor) const;
    // The merge radius d.
    float MergeRadius() const;
    // The overlap of two spheres of radius d at distance o (intersection over union).
    static double Overlap(double o, double d);

private:
    void StartStage(uint64_t total);
    void EndStage();
    void Step() { m_progressDone.fetch_add(1, std::memory_order_relaxed); }

    std::shared_ptr<VolumeTexture> m_input;
    std::shared_ptr<Raster> m_inputRaster;
    glm::vec3 m_voxelSize;
    glm::vec3 m_kernelSize;
    glm::vec3 m_levelFactor{1.0f};
    glm::vec3 m_center{0.0f};
    int32_t m_spacing = 1;
    bool m_async;
    std::atomic<float> m_progressBase{0.0f};
    std::atomic<uint64_t> m_progressDone{0};
    std::atomic<uint64_t> m_progressTotal{1};
};
