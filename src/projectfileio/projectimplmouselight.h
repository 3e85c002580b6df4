// A project over a MouseLight octree of image files, described by a JSON file:
//   "levels"            the octree's levels (pyramid height + 1)
//   "block_filename"    the image file name of every node (a multi-page TIFF of one block)
//   "voxelsize_used_um" the voxel size of the finest level, in micrometres (three numbers)
//   "origin_um", "swc_offset_um"  the volume origin and the offset of traced neurons (three numbers)
//   "swc"               the neuron tracing that belongs to the volume (kept as a path)
// The root block's image lies in the JSON file's folder; the image of child i (0 to 7) of a node
// lies in the sub-folder "i+1" of the node's folder. The root image fixes the block size, the
// data type and the channels. An image that cannot be read makes its node not exist.
#pragma once

#include <memory>

#include "projectfileio/project.h"
#include "projectfileio/projectimplreadonly.h"

namespace ProjectIO
{
class ProjectImplMouselight : public ProjectImplReadOnly
{
public:
    // An unopened implementation, its memory reservation set up.
    static std::shared_ptr<ProjectImplMouselight> Create();

    // Reads the description and the root image and opens the metadata store
    // "." + stem + "_meta" beside the description (made when missing). The status is PS_VALID
    // when the description parsed and the root image was read.
    bool OpenDescription(const boost::filesystem::path& json);

    // Moves traced neurons to the volume: translation by origin_um - swc_offset_um.
    glm::mat4 GetSWCTransform() const override;
    glm::vec3 GetVoxelSize() override { return m_voxelSize; }

protected:
    Raster ReadNode(int frame, int node) override;

private:
    // The block stored in the image at path: a raster of the block size and the project's type,
    // or an invalid raster after a report.
    Raster ReadImage(const boost::filesystem::path& path, bool fixGeometry);

    boost::filesystem::path m_root;
    std::string m_blockFile;
    glm::vec3 m_voxelSize{1.0f, 1.0f, 1.0f};
    glm::vec3 m_origin{0.0f, 0.0f, 0.0f};
    glm::vec3 m_swcOffset{0.0f, 0.0f, 0.0f};
};

// Opens the MouseLight project described by the JSON file at path: logs "Reading projectFile: %s";
// a missing file logs "Missing file: %s" and gives an unopened project; a description that does
// not parse logs "Error parsing json file".
Project OpenMouselight(const boost::filesystem::path& path);
} // namespace ProjectIO
