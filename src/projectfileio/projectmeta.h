// The metadata side of every project implementation: experiments and, per experiment, the
// annotations a project stores besides its voxel blocks, plus a few project-wide values, all
// kept in the project's metadata store. The virtual members keep a fixed order (the order of
// the host interface). Members that take an experiment first select it: it must exist (else the
// report "Specified dbAccessor directory does not exist" and the member's empty result), then it
// becomes the current experiment and is recorded under "currentExp".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "foundation/voxels/raster.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/dbaccessor.h"

class MeshManager;

namespace SWCP
{
struct Graph;
}

class ProjectMeta
{
public:
    ProjectMeta() = default;
    ProjectMeta(const ProjectMeta&) = delete;
    ProjectMeta& operator=(const ProjectMeta&) = delete;

    // Experiments.
    virtual void DeleteExperiment(const std::string& experiment);
    virtual void AddExperiment(const std::string& experiment);
    virtual void SetExperiment(const std::string& experiment);
    virtual bool CopyAnnotations(const std::string& prefix, const std::string& source, const std::string& destination);
    virtual bool CopyExperiment(const std::string& source, const std::string& destination);
    virtual std::string GetCurrentExperiment();
    virtual std::vector<glm::vec4> GetCutplanes(const std::string& experiment);
    virtual void SetCoordinateFrame(const ProjectIO::CoordinateFrame& frame);

    // Counting points.
    virtual int GetNumberOfCounts(const std::string& experiment);
    virtual void DeleteCounts(const std::string& experiment);
    virtual bool ExportCountJSON(const std::string& experiment, const std::string& path);
    virtual bool ExportCountCSV(const std::string& experiment, const std::string& path);
    virtual bool ImportCountJSON(const std::string& experiment, const std::string& path);
    virtual bool ImportCountCSV(const std::string& experiment, const std::string& path);
    virtual bool ImportCountCSVFromVaa3D(const std::string& experiment, const std::string& path, glm::vec3 voxelSize);
    virtual bool ImportCountLists(const std::vector<std::vector<glm::vec3>>& lists);

    // Onion-tracking series.
    virtual int GetNumberOfOnionSeries(const std::string& experiment);
    virtual void DeleteOnionSeries(const std::string& experiment);
    virtual bool ExportOnionSeriesCSV(const std::string& experiment, const std::string& path);
    virtual bool ImportOnionSeriesCSV(const std::string& experiment, const std::string& path);

    // Point traces.
    virtual int GetNumberOfTraces(const std::string& experiment);
    virtual void DeleteTraces(const std::string& experiment);
    virtual bool ExportTraceJSON(const std::string& experiment, const std::string& path);
    virtual bool ExportTraceCSV(const std::string& experiment, const std::string& path);
    virtual bool ImportTraceJSON(const std::string& experiment, const std::string& path);
    virtual bool ImportTraceCSV(const std::string& experiment, const std::string& path);

    // Measurements.
    virtual int GetNumberOfMeasurements(const std::string& experiment);
    virtual void DeleteMeasurements(const std::string& experiment);
    virtual bool ExportMeasurementJSON(const std::string& experiment, const std::string& path);
    virtual bool ExportMeasurementCSV(const std::string& experiment, const std::string& path);
    virtual bool ImportMeasurementJSON(const std::string& experiment, const std::string& path);
    virtual bool ImportMeasurementCSV(const std::string& experiment, const std::string& path);

    // Neuron skeletons.
    virtual int GetNumberOfSkeletonNodes(const std::string& experiment);
    virtual void DeleteSkeletons(const std::string& experiment);
    virtual bool ExportSkeletonHOC(const std::string& experiment, const std::string& path);
    virtual bool ExportSkeletonSWC(const std::string& experiment, const std::string& path);
    virtual bool ExportSkeletonCSV(const std::string& experiment, const std::string& path);
    virtual bool ExportAdjacencyListCSV(const std::string& experiment, const std::string& path);
    virtual bool ImportSkeletonSWC(const std::string& experiment, const std::vector<std::string>& paths);
    virtual bool ImportSkeletonSWCFromVaa3D(const std::string& experiment, const std::string& path, glm::vec3 voxelSize);
    virtual bool ImportSkeletonHOC(const std::string& experiment, const std::vector<std::string>& paths);
    virtual bool ImportSWCGraph(const SWCP::Graph& graph);

    // Mesh files.
    virtual bool ImportMeshOBJs(const std::string& experiment, const std::string& paths);
    virtual bool ImportMeshOBJsSync(const std::string& experiment, const std::vector<boost::filesystem::path>& paths);
    virtual bool ExportMeshOBJs(const std::string& experiment, const std::string& names, const std::string& paths);
    virtual void CancelMeshIO();
    virtual float GetMeshIOPercentage();
    virtual std::string GetMeshIOName();
    virtual std::pair<int, int> GetMeshIOItemizedProgress();

    // Stored meshes: sizes, names, colours (0xRRGGBB) and tags.
    virtual std::map<std::string, std::pair<int, int>> GetMeshNamesAndSizes(const std::string& experiment);
    virtual void DeleteMeshByName(const std::string& experiment, const std::string& mesh);
    virtual void RenameMesh(const std::string& experiment, const std::string& oldName, const std::string& newName);
    virtual void DeleteAllMeshes(const std::string& experiment);
    virtual bool SetMeshColor(const std::string& experiment, const std::string& mesh, const int& color);
    virtual bool RandomizeMeshColors(const std::string& experiment);
    virtual std::map<std::string, int> GetMeshColors(const std::string& experiment);
    virtual std::vector<std::string> GetTags(const std::string& experiment);
    virtual bool CreateTag(const std::string& experiment, const std::string& tag);
    virtual bool DeleteTag(const std::string& experiment, const std::string& tag);
    virtual bool AddTagToMesh(const std::string& experiment, const std::string& mesh, const std::string& tag);
    virtual bool RemoveTagFromMesh(const std::string& experiment, const std::string& mesh, const std::string& tag);
    virtual std::vector<std::string> GetMeshTags(const std::string& experiment, const std::string& mesh);
    virtual void SetTagOpacity(const std::string& experiment, const std::string& tag, float opacity);

    // Mesh review.
    virtual int GetNumberOfReviewedMeshes(const std::string& experiment);
    virtual void DeleteMeshReview(const std::string& experiment);
    virtual bool ExportMeshReviewJSON(const std::string& experiment, const std::string& path);
    virtual bool ImportMeshReviewJSON(const std::string& experiment, const std::string& path);

    // DVID source.
    virtual bool SetDVIDFields(const std::string& experiment, const std::string& server, const std::string& uuid,
                               const std::string& dataTypeName);
    virtual std::string GetDVIDServer(const std::string& experiment);
    virtual std::string GetDVIDUUID(const std::string& experiment);
    virtual std::string GetDVIDDataTypeName(const std::string& experiment);

    // Labels.
    virtual bool CreateLabel(const std::string& experiment, const std::string& label);
    virtual bool DeleteLabel(const std::string& experiment, const std::string& label);
    virtual std::vector<std::string> GetLabels(const std::string& experiment);

    virtual void SetCitation(const std::string& citation);
    virtual std::string GetCitation();

    // Multivariate data.
    virtual int GetNumberOfMVDPoints(const std::string& experiment);
    virtual bool ImportMultivariateDataCSV(const std::string& experiment, const std::string& path);
    virtual void DeleteMultivariateData(const std::string& experiment);

    // Regions of interest: the corners of record "roiMeta::<id>" in physical units.
    virtual glm::vec3 GetMinROIPoint(const std::string& experiment, int roiId = 1);
    virtual glm::vec3 GetMaxROIPoint(const std::string& experiment, int roiId = 1);

    virtual void SetAcquisitionCoordinate(const glm::vec3& coordinate);
    virtual glm::vec3 GetAcquisitionCoordinate();
    // The name stored under "projectName"; the name given by the implementation when absent.
    virtual std::string GetProjectName();
    // The mask "roiMask::<id>" resized (nearest neighbour) to size and cut by data with the
    // active render's stored threshold (ROIManager::ThresholdMask). An empty data raster reads
    // the data itself: frame 0 at the finest level, in the box of that size at the region's
    // minimum corner. Empty (logged) without such an experiment or mask, or for an empty size.
    virtual Raster GetMaskRaster(const std::string& experiment, const glm::ivec3& size, int roiId, Raster data);

    // Live acquisition settings.
    virtual void SetLiveAcquisitionDirectory(const std::string& directory);
    virtual std::string GetLiveAcquisitionDirectory();
    virtual void SetLiveFilesPerImage(int count);
    virtual int GetLiveFilesPerImage();

    virtual std::string GetBlockHash();
    virtual void SetBlockHash(const std::string& hash);

    // Deleting through this base is safe.
    virtual ~ProjectMeta() = default;

    // Resizes the mask (nearest neighbour) to blockSize and stores it under "roiMask::<id>";
    // false when the experiment does not exist or the mask is empty. The mask covers the whole
    // volume; a region without a stored box ("roiMeta::<id>") is given the box of the mask's
    // voxels that are not 0.
    bool SetMaskRaster(Raster mask, int roiId, const std::string& experiment, const glm::ivec3& blockSize);
    float GetSampleWeight();
    void SetSampleWeight(float weight);
    // The value under "estimatedGrayLevelCh" followed by channel + 1.
    uint64_t GetTotalGrayLevelEstimate(int channel);

protected:
    // Makes experiment current (recorded under "currentExp") when it exists; otherwise reports
    // and returns false, leaving the current experiment as it is.
    bool SelectExperiment(const std::string& experiment);
    bool ExperimentExists(const std::string& experiment) const;
    // Selects the experiment and reads the corners (in voxels) of "roiMeta::<id>".
    bool ReadRoiRecord(const std::string& experiment, int roiId, glm::vec3& a, glm::vec3& b);

    // The mesh manager of the mesh file jobs, made at the first one and kept, so that the
    // progress getters and the cancel request reach the job that runs or ran last.
    MeshManager& MeshIO();

    ProjectIO::DBAccessor m_db;
    std::shared_ptr<MeshManager> m_meshIO;
    ProjectIO::CoordinateFrame m_coordinateFrame;
    // The project's name when the store holds none (the block file's stem).
    std::string m_projectName;
};
