// The members of ProjectMeta that run a manager of the annotation, mesh, trace, region-of-
// interest and multivariate-data subsystems on the project's store (counting points,
// measurements, onion series, point traces, skeletons, meshes, mesh review, masks). Those
// managers are not part of this build yet: each member reports that and gives its failure value.
#include "projectfileio/projectmeta.h"

bool ProjectMeta::ExportCountJSON(const std::string&, const std::string&)
{
    ReportNotAvailable("ExportCountJSON");
    return false;
}

bool ProjectMeta::ExportCountCSV(const std::string&, const std::string&)
{
    ReportNotAvailable("ExportCountCSV");
    return false;
}

bool ProjectMeta::ImportCountJSON(const std::string&, const std::string&)
{
    ReportNotAvailable("ImportCountJSON");
    return false;
}

bool ProjectMeta::ImportCountCSV(const std::string&, const std::string&)
{
    ReportNotAvailable("ImportCountCSV");
    return false;
}

bool ProjectMeta::ImportCountCSVFromVaa3D(const std::string&, const std::string&, glm::vec3)
{
    ReportNotAvailable("ImportCountCSVFromVaa3D");
    return false;
}

bool ProjectMeta::ImportCountLists(const std::vector<std::vector<glm::vec3>>&)
{
    ReportNotAvailable("ImportCountLists");
    return false;
}

bool ProjectMeta::ExportOnionSeriesCSV(const std::string&, const std::string&)
{
    ReportNotAvailable("ExportOnionSeriesCSV");
    return false;
}

bool ProjectMeta::ImportOnionSeriesCSV(const std::string&, const std::string&)
{
    ReportNotAvailable("ImportOnionSeriesCSV");
    return false;
}

bool ProjectMeta::ExportTraceJSON(const std::string&, const std::string&)
{
    ReportNotAvailable("ExportTraceJSON");
    return false;
}

bool ProjectMeta::ExportTraceCSV(const std::string&, const std::string&)
{
    ReportNotAvailable("ExportTraceCSV");
    return false;
}

bool ProjectMeta::ImportTraceJSON(const std::string&, const std::string&)
{
    ReportNotAvailable("ImportTraceJSON");
    return false;
}

bool ProjectMeta::ImportTraceCSV(const std::string&, const std::string&)
{
    ReportNotAvailable("ImportTraceCSV");
    return false;
}

bool ProjectMeta::ExportMeasurementJSON(const std::string&, const std::string&)
{
    ReportNotAvailable("ExportMeasurementJSON");
    return false;
}

bool ProjectMeta::ExportMeasurementCSV(const std::string&, const std::string&)
{
    ReportNotAvailable("ExportMeasurementCSV");
    return false;
}

bool ProjectMeta::ImportMeasurementJSON(const std::string&, const std::string&)
{
    ReportNotAvailable("ImportMeasurementJSON");
    return false;
}

bool ProjectMeta::ImportMeasurementCSV(const std::string&, const std::string&)
{
    ReportNotAvailable("ImportMeasurementCSV");
    return false;
}

bool ProjectMeta::ExportSkeletonHOC(const std::string&, const std::string&)
{
    ReportNotAvailable("ExportSkeletonHOC");
    return false;
}

bool ProjectMeta::ExportSkeletonSWC(const std::string&, const std::string&)
{
    ReportNotAvailable("ExportSkeletonSWC");
    return false;
}

bool ProjectMeta::ExportSkeletonCSV(const std::string&, const std::string&)
{
    ReportNotAvailable("ExportSkeletonCSV");
    return false;
}

bool ProjectMeta::ExportAdjacencyListCSV(const std::string&, const std::string&)
{
    ReportNotAvailable("ExportAdjacencyListCSV");
    return false;
}

bool ProjectMeta::ImportSkeletonSWC(const std::string&, const std::vector<std::string>&)
{
    ReportNotAvailable("ImportSkeletonSWC");
    return false;
}

bool ProjectMeta::ImportSkeletonSWCFromVaa3D(const std::string&, const std::string&, glm::vec3)
{
    ReportNotAvailable("ImportSkeletonSWCFromVaa3D");
    return false;
}

bool ProjectMeta::ImportSkeletonHOC(const std::string&, const std::vector<std::string>&)
{
    ReportNotAvailable("ImportSkeletonHOC");
    return false;
}

bool ProjectMeta::ImportSWCGraph(const SWCP::Graph&)
{
    ReportNotAvailable("ImportSWCGraph");
    return false;
}

bool ProjectMeta::ImportMeshOBJs(const std::string&, const std::string&)
{
    ReportNotAvailable("ImportMeshOBJs");
    return false;
}

bool ProjectMeta::ImportMeshOBJsSync(const std::string&, const std::vector<boost::filesystem::path>&)
{
    ReportNotAvailable("ImportMeshOBJsSync");
    return false;
}

bool ProjectMeta::ExportMeshOBJs(const std::string&, const std::string&, const std::string&)
{
    ReportNotAvailable("ExportMeshOBJs");
    return false;
}

// No mesh import or export can be running: there is nothing to cancel and no progress.
void ProjectMeta::CancelMeshIO() {}

float ProjectMeta::GetMeshIOPercentage()
{
    return 0.0f;
}

std::string ProjectMeta::GetMeshIOName()
{
    return std::string();
}

std::pair<int, int> ProjectMeta::GetMeshIOItemizedProgress()
{
    return {0, 0};
}

bool ProjectMeta::ExportMeshReviewJSON(const std::string&, const std::string&)
{
    ReportNotAvailable("ExportMeshReviewJSON");
    return false;
}

bool ProjectMeta::ImportMeshReviewJSON(const std::string&, const std::string&)
{
    ReportNotAvailable("ImportMeshReviewJSON");
    return false;
}

bool ProjectMeta::ImportMultivariateDataCSV(const std::string&, const std::string&)
{
    ReportNotAvailable("ImportMultivariateDataCSV");
    return false;
}

Raster ProjectMeta::GetMaskRaster(const std::string&, const glm::ivec3&, int, Raster)
{
    ReportNotAvailable("GetMaskRaster");
    return Raster();
}
