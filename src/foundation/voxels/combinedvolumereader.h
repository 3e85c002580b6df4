// CombinedVolumeReader: the bound project and the project attached to it, each placed in the
// world by its own transformation, presented as one volume source. The reader builds the common
// world box around both and resamples it on an isotropic grid of Q samples along the box's
// diagonal (the sample magnitude); the channels of the bound project come first, then those of
// the attached one. Each output voxel is the voxel of its project at the voxel position that
// the grid point maps to (nearest voxel: the voxel whose cell holds the point), 0 where the
// point is not strictly inside that project's box.
//
// Made on the frame-loop thread: the projects' placements and boxes are copied then, and the
// project files opened again (sharing the open implementations), so that the reader reads on
// any one thread without touching the projects in the scene.
//
// Output type: the narrowest of UINT8, UINT16, UINT32, HALF_FLOAT and FLOAT that holds both
// projects' value ranges (integer types widen; HALF_FLOAT stays only beside UINT8 or HALF_FLOAT,
// any other mix with a float type is FLOAT). Values are written as they are, not rescaled.
//
// Frames: the longer project sets the frame count; for a frame beyond the shorter project's
// last one, its channels hold that last frame's values. They are kept per box (the box's
// position in the volume and its size) once read, and read from the last frame when a box was
// not read at that frame before.
//
// Refused (an empty reader, size (0, 0, 0), logged): a core without a bound or attached voxel
// project, a common box or a project box with no extent on some axis, more than four channels
// together, a project without a raster type.
//
// Threads: one thread at a time reads a reader (the cache is not locked).
#pragma once

#include <map>
#include <tuple>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "foundation/voxels/ireader.h"
#include "projectfileio/project.h"

class Core;

class CombinedVolumeReader : public IReader
{
public:
    explicit CombinedVolumeReader(Core* core);
    ~CombinedVolumeReader() override;

    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    // (int(Q x direction.x), int(Q x direction.y), int(Q x direction.z)).
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return true; }
    float GetSampleMagnitude() const override { return m_magnitude; }
    // Q = magnitude; the spacing becomes the diagonal's length / Q. A magnitude that is not
    // positive and finite is ignored (logged).
    void SetSampleMagnitude(float magnitude) override;

    // Whether the reader has two projects to read.
    bool IsValid() const { return m_valid; }
    // The common world box and the grid spacing.
    glm::vec3 GetWorldMinimum() const { return m_worldMin; }
    glm::vec3 GetWorldMaximum() const { return m_worldMax; }
    glm::vec3 GetSpacing() const { return m_spacing; }

private:
    // One of the two projects: its file, placement and box, copied at construction.
    struct Source
    {
        ProjectIO::Project project;
        glm::mat4 worldToVoxel{1.0f};
        glm::vec3 boxMin{0.0f};
        glm::vec3 boxMax{0.0f};
        glm::vec3 voxelSize{1.0f};
        glm::vec3 halfVoxels{0.0f}; // half the project's extent in voxels of the finest level
        int channels = 0;
        int frames = 0;
        ProjectIO::DataType type = ProjectIO::UINT8;
        // The last block fetched, for the fetches that follow in it.
        Raster block;
        glm::vec3 blockOrigin{0.0f};
        int blockFrame = -1;
    };
    // The value of channel of source at world point p of frame (0 outside its box).
    float Sample(Source& source, int frame, int channel, const glm::vec3& p);

    Source m_sources[2];
    bool m_valid = false;
    glm::vec3 m_worldMin{0.0f};
    glm::vec3 m_worldMax{0.0f};
    glm::vec3 m_direction{0.0f};
    glm::vec3 m_spacing{0.0f};
    float m_magnitude = 0.0f;
    // Values of a shorter project's last frame by output channel and box (offset, size).
    std::map<std::tuple<int, int, int, int, int, int, int>, std::vector<float>> m_lastFrameCache;
};

// A provider holding a new CombinedVolumeReader of the core's bound and attached projects.
DataProvider GetCombinedDataProvider(Core* core);
