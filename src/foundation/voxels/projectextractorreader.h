// ProjectExtractorReader: the region of interest of the bound project as a volume source, so
// that the conversion driver can turn the region into a project of its own exactly as it does
// with an image reader. It reads, at full resolution, the box of the bound project's
// region-of-interest manager; a channel selection (SetIncludedChannels) takes channels out of
// the project's voxels in the selection's order.
//
// The region is taken when the reader is made: its minimum corner and its extent (data space,
// as the ROI manager keeps them) are copied, so that a conversion reading on other threads sees
// one fixed box even while the user moves the region in the scene.
//
// CopyColorsToROIProject copies the source project's look for the kept channels (the channel
// colour switch of a preset and the per-channel settings of the current render) into the
// region project's metadata store, so that the extracted volume looks as it did in its source.
//
// Failures: without a bound voxel project the reader holds no project; its size is (0, 0, 0)
// and reads give an empty raster (logged). A selection naming a channel the project does not
// have, or more than four channels, gives empty rasters (logged).
//
// Threads: made on the frame-loop thread; reads from any thread (the project's own locking).
#pragma once

#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/ireader.h"
#include "projectfileio/project.h"

class BaseProject;
class Core;
class VoxelProject;

class ProjectExtractorReader : public IReader
{
public:
    explicit ProjectExtractorReader(Core& core);
    ~ProjectExtractorReader() override;

    using IReader::ReadBlock;
    // The box [offset, offset + size) of the region, of frame, at full resolution; the
    // selection's channels in its order.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    // The region's extent divided by the voxel size, each axis rounded up.
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override;
    ProjectIO::DataType GetDataType() const override;
    // The channels delivered, at most 4.
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return true; }
    void SetIncludedChannels(const std::vector<int>& channels) override;

    // Whether the reader has a project to read.
    bool HasProject() const { return m_hasProject; }
    // The scene project the reader was made over (null when none was bound).
    BaseProject* GetSourceProject() const { return m_sourceProject; }

    // Copies the colour switch stored under the preset's key and the current render's
    // per-channel settings of source into roiProject, channels being the source channels kept
    // in the region project, in their new order. A preset outside the key helper's range (0 to
    // 9), an empty channel list or a channel the source does not have is refused (logged,
    // nothing written). A colour switch that does not hold a kept channel is not copied, and a
    // setting whose tokens do not hold a kept channel is skipped.
    static void CopyColorsToROIProject(VoxelProject* source, ProjectIO::Project roiProject, int preset,
                                       const std::vector<int>& channels);

private:
    ProjectIO::Project m_project;
    BaseProject* m_sourceProject = nullptr;
    int m_channels = 0;
    int m_projectChannels = 0;
    glm::vec3 m_voxelSize{1.0f};

    bool m_hasProject = false;
    glm::vec3 m_regionMin{0.0f};
    glm::vec3 m_regionExtent{0.0f};
};
