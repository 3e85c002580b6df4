// The members of ProjectMeta that run a manager of the annotation, mesh, trace, region-of-
// interest and multivariate-data subsystems on the project's store (counting points,
// measurements, onion series, point traces, skeletons, meshes, mesh review, masks, multivariate
// data). Built: the count, measurement, onion-series and point-trace files, the skeleton imports
// and exports (a short-lived manager on the project's store each time), the mesh file jobs (one
// mesh manager kept for their progress), the mask export and the multivariate data import. The
// import of count lists and the mesh-review files have no described form: those members report
// that they are not available and give their failure value.
#include "projectfileio/projectmeta.h"

#include <exception>
#include <memory>
#include <new>

#include <boost/filesystem/path.hpp>

#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/multivariatedata/mvdloader.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/voxels/projectregionreader.h"
#include "foundation/voxels/rasterserialisation.h"
#include "logging.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/project.h"
#include "projectfileio/projectimplinterface.h"

// The count files run a short-lived counting point manager on the project's store (loaded by
// InjectDB, so that the exports see the experiment's points) with the project's coordinate frame.
namespace
{
template <typename F>
bool WithCountingPoints(ProjectIO::DBAccessor& db, F&& operation)
{
    try
    {
        CountingPointManager manager;
        manager.InjectDB(std::make_shared<ProjectIO::DBAccessor>(db));
        return operation(manager);
    }
    catch (const std::exception& e)
    {
        Print(PRINT_ERROR, "Counting points: %s", e.what());
        return false;
    }
}
} // namespace

bool ProjectMeta::ExportCountJSON(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    return WithCountingPoints(m_db, [&](CountingPointManager& m) { return m.DumpJSON(path, m_coordinateFrame); });
}

bool ProjectMeta::ExportCountCSV(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    return WithCountingPoints(m_db, [&](CountingPointManager& m) { return m.DumpCSV(path, m_coordinateFrame); });
}

bool ProjectMeta::ImportCountJSON(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    return WithCountingPoints(m_db, [&](CountingPointManager& m) { return m.IngestJSON(path, m_coordinateFrame); });
}

bool ProjectMeta::ImportCountCSV(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    return WithCountingPoints(m_db, [&](CountingPointManager& m) { return m.IngestCSV(path, m_coordinateFrame); });
}

bool ProjectMeta::ImportCountCSVFromVaa3D(const std::string& experiment, const std::string& path, glm::vec3 voxelSize)
{
    if (!SelectExperiment(experiment))
        return false;
    return WithCountingPoints(m_db, [&](CountingPointManager& m) { return m.IngestCSVFromVaa3D(path, voxelSize); });
}

bool ProjectMeta::ImportCountLists(const std::vector<std::vector<glm::vec3>>&)
{
    ReportNotAvailable("ImportCountLists");
    return false;
}

namespace
{
// The onion-series and point-trace files run a short-lived manager (no core) loaded from the
// project's store.
template <typename Manager, typename F>
bool WithManager(const ProjectIO::DBAccessor& db, const char* what, F&& operation)
{
    try
    {
        Manager manager;
        manager.InjectDB(db);
        return operation(manager);
    }
    catch (const std::exception& e)
    {
        Print(PRINT_ERROR, "%s: %s", what, e.what());
        return false;
    }
}
} // namespace

bool ProjectMeta::ExportOnionSeriesCSV(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    return WithManager<OnionTrackingManager>(
        m_db, "Onion series", [&](OnionTrackingManager& m) { return m.DumpCSV(path, m_coordinateFrame); });
}

bool ProjectMeta::ImportOnionSeriesCSV(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    return WithManager<OnionTrackingManager>(
        m_db, "Onion series", [&](OnionTrackingManager& m) { return m.IngestCSV(path, m_coordinateFrame); });
}

bool ProjectMeta::ExportTraceJSON(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    return WithManager<PointTraceManager>(
        m_db, "Point traces", [&](PointTraceManager& m) { return m.DumpJSON(path, m_coordinateFrame); });
}

bool ProjectMeta::ExportTraceCSV(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    return WithManager<PointTraceManager>(
        m_db, "Point traces", [&](PointTraceManager& m) { return m.DumpCSV(path, m_coordinateFrame); });
}

bool ProjectMeta::ImportTraceJSON(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    return WithManager<PointTraceManager>(
        m_db, "Point traces", [&](PointTraceManager& m) { return m.IngestJSON(path, m_coordinateFrame); });
}

bool ProjectMeta::ImportTraceCSV(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    return WithManager<PointTraceManager>(
        m_db, "Point traces", [&](PointTraceManager& m) { return m.IngestCSV(path, m_coordinateFrame); });
}

namespace
{
// The measurement files run a short-lived measuring tool manager (no core: no handles, nothing
// shared) loaded from the project's store.
template <typename F>
bool WithMeasurements(const ProjectIO::DBAccessor& db, F&& operation)
{
    try
    {
        MeasuringToolManager manager;
        manager.InjectDB(db);
        return operation(manager);
    }
    catch (const std::exception& e)
    {
        Print(PRINT_ERROR, "Measurements: %s", e.what());
        return false;
    }
}
} // namespace

bool ProjectMeta::ExportMeasurementJSON(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    return WithMeasurements(m_db, [&](MeasuringToolManager& m) { return m.DumpJSON(path, m_coordinateFrame); });
}

bool ProjectMeta::ExportMeasurementCSV(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    return WithMeasurements(m_db, [&](MeasuringToolManager& m) { return m.DumpCSV(path, m_coordinateFrame); });
}

bool ProjectMeta::ImportMeasurementJSON(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    return WithMeasurements(m_db, [&](MeasuringToolManager& m) { return m.IngestJSON(path, m_coordinateFrame); });
}

bool ProjectMeta::ImportMeasurementCSV(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    return WithMeasurements(m_db, [&](MeasuringToolManager& m) { return m.IngestCSV(path, m_coordinateFrame); });
}

namespace
{
// The facade's skeleton calls run on a short-lived trace manager loaded from the project's store.
std::unique_ptr<SWCManager> LoadedTraces(const ProjectIO::DBAccessor& db)
{
    auto manager = std::make_unique<SWCManager>();
    manager->InjectDB(db);
    return manager;
}
} // namespace

// Writes the current experiment's traces, whatever experiment is named.
bool ProjectMeta::ExportSkeletonHOC(const std::string&, const std::string& path)
{
    return LoadedTraces(m_db)->DumpHOC(path, m_coordinateFrame, GetProjectName());
}

bool ProjectMeta::ExportSkeletonSWC(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    return LoadedTraces(m_db)->DumpSWC(path, m_coordinateFrame, GetProjectName());
}

bool ProjectMeta::ExportSkeletonCSV(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    return LoadedTraces(m_db)->DumpCSV(path, m_coordinateFrame);
}

// Two files beside the path: <stem>_adjacency.csv and <stem>_positions.csv.
bool ProjectMeta::ExportAdjacencyListCSV(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    const boost::filesystem::path given(path);
    const boost::filesystem::path stem = given.parent_path() / given.stem();
    std::unique_ptr<SWCManager> traces = LoadedTraces(m_db);
    const bool adjacency = traces->DumpAdjListCSV(stem.string() + "_adjacency.csv");
    const bool positions = traces->DumpPositionsCSV(stem.string() + "_positions.csv", m_coordinateFrame);
    return adjacency && positions;
}

bool ProjectMeta::ImportSkeletonSWC(const std::string& experiment, const std::vector<std::string>& paths)
{
    if (!SelectExperiment(experiment))
        return false;
    const std::vector<boost::filesystem::path> files(paths.begin(), paths.end());
    return LoadedTraces(m_db)->IngestSWCs(files, GetProjectName(), m_coordinateFrame);
}

bool ProjectMeta::ImportSkeletonSWCFromVaa3D(const std::string& experiment, const std::string& path, glm::vec3 size)
{
    if (!SelectExperiment(experiment))
        return false;
    return LoadedTraces(m_db)->IngestSWCFromVaa3D(path, size, GetProjectName());
}

bool ProjectMeta::ImportSkeletonHOC(const std::string& experiment, const std::vector<std::string>& paths)
{
    if (!SelectExperiment(experiment))
        return false;
    return LoadedTraces(m_db)->IngestHOCs(paths, GetProjectName(), m_coordinateFrame);
}

// Into the current experiment, beside what it holds.
bool ProjectMeta::ImportSWCGraph(const SWCP::Graph& graph)
{
    return LoadedTraces(m_db)->IngestSWCGraph(graph, m_coordinateFrame);
}

namespace
{
// The entries of a list given as one text, separated by "\r\n"; empty entries are dropped.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> entries;
    size_t at = 0;
    while (at <= text.size())
    {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            entries.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return entries;
}
} // namespace

MeshManager& ProjectMeta::MeshIO()
{
    if (!m_meshIO)
        m_meshIO = std::make_shared<MeshManager>();
    return *m_meshIO;
}

// The jobs run on the selected experiment: the previous job is waited for before the manager's
// store handle is replaced by one on the experiment now selected.
bool ProjectMeta::ImportMeshOBJs(const std::string& experiment, const std::string& paths)
{
    if (!SelectExperiment(experiment))
        return false;
    try
    {
        MeshManager& manager = MeshIO();
        manager.JoinMeshIO();
        manager.InjectDB(std::make_shared<ProjectIO::DBAccessor>(m_db));
        manager.StartImportMeshFiles(SplitLines(paths));
        return true;
    }
    catch (const std::exception& e)
    {
        Print(PRINT_ERROR, "Mesh import: %s", e.what());
        return false;
    }
}

bool ProjectMeta::ImportMeshOBJsSync(const std::string& experiment, const std::vector<boost::filesystem::path>& paths)
{
    if (!SelectExperiment(experiment))
        return false;
    try
    {
        MeshManager& manager = MeshIO();
        manager.JoinMeshIO();
        manager.InjectDB(std::make_shared<ProjectIO::DBAccessor>(m_db));
        std::vector<std::string> files;
        for (const boost::filesystem::path& path : paths)
            files.push_back(path.string());
        return manager.ImportMeshFiles(files);
    }
    catch (const std::exception& e)
    {
        Print(PRINT_ERROR, "Mesh import: %s", e.what());
        return false;
    }
}

bool ProjectMeta::ExportMeshOBJs(const std::string& experiment, const std::string& names, const std::string& paths)
{
    if (!SelectExperiment(experiment))
        return false;
    try
    {
        MeshManager& manager = MeshIO();
        manager.JoinMeshIO();
        manager.InjectDB(std::make_shared<ProjectIO::DBAccessor>(m_db));
        manager.StartExportMeshOBJs(SplitLines(names), SplitLines(paths));
        return true;
    }
    catch (const std::exception& e)
    {
        Print(PRINT_ERROR, "Mesh export: %s", e.what());
        return false;
    }
}

void ProjectMeta::CancelMeshIO()
{
    if (m_meshIO)
        m_meshIO->CancelMeshIO();
}

float ProjectMeta::GetMeshIOPercentage()
{
    return m_meshIO ? m_meshIO->GetMeshIOPercentage() : 0.0f;
}

std::string ProjectMeta::GetMeshIOName()
{
    return m_meshIO ? m_meshIO->GetMeshIOName() : std::string();
}

std::pair<int, int> ProjectMeta::GetMeshIOItemizedProgress()
{
    return m_meshIO ? m_meshIO->GetMeshIOItemizedProgress() : std::pair<int, int>(0, 0);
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

// The dataset's name goes to "mvdName" once its table is stored, so that a failed import leaves
// the project showing the dataset it had.
bool ProjectMeta::ImportMultivariateDataCSV(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    if (!MVD::Loader::IngestFromCSV(m_db, path, true))
        return false;
    const std::string stem = boost::filesystem::path(path).stem().string();
    if (!m_db.Put<std::string>(m_db.FullKey("mvdName").c_str(), stem))
    {
        Print(PRINT_ERROR, "Multivariate data %s stored, but the metadata store refused its name", path.c_str());
        return false;
    }
    return true;
}

Raster ProjectMeta::GetMaskRaster(const std::string& experiment, const glm::ivec3& size, int roiId, Raster data)
{
    if (!SelectExperiment(experiment))
        return Raster();
    if (glm::any(glm::lessThan(size, glm::ivec3(1))))
    {
        Print(PRINT_WARNING, "Mask of region %d not read: the size %d x %d x %d is empty", roiId, size.x, size.y,
              size.z);
        return Raster();
    }
    Raster stored;
    if (!m_db.Get<Raster>(m_db.FullKey("roiMask::" + std::to_string(roiId)).c_str(), stored) || !stored.Valid())
    {
        Print(PRINT_WARNING, "Region %d of experiment %s has no stored mask", roiId, experiment.c_str());
        return Raster();
    }
    try
    {
        Raster mask = stored.Resize(size);
        if (!data.Valid())
        {
            // The data the mask is cut by: frame 0 at the finest level, in the box of that size whose
            // origin is the region's minimum corner (kept in data space, centred on the volume).
            auto* self = dynamic_cast<ProjectIO::ProjectImplInterface*>(this);
            ProjectIO::ProjectImplInterfacePtr implementation = self ? self->Lock() : nullptr;
            if (!implementation)
            {
                Print(PRINT_WARNING, "Mask of region %d not cut by the data: the project has no voxels", roiId);
                return mask;
            }
            ProjectIO::Project project(implementation);
            const int height = project.GetPyramidHeight();
            const glm::vec3 voxelSize = m_db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
            const glm::vec3 extent = implementation->GetProjectDimensions(glm::vec3(1.0f));
            ProjectIO::CoordinateFrame frame(voxelSize, extent);
            frame.SetOrigin(1);
            frame.SetUnits(0);
            const glm::vec3 origin = frame.ToCustomFrame(GetMinROIPoint(experiment, roiId), 0, 1);
            data = ReadProjectRegion(project, 0, height, origin, glm::vec3(size), true);
        }
        return ROIManager::ThresholdMask(mask, data, m_db);
    }
    catch (const std::bad_alloc&)
    {
        Print(PRINT_ERROR, "Mask of region %d not read: %d x %d x %d voxels do not fit in memory", roiId, size.x,
              size.y, size.z);
        return Raster();
    }
}
