// The members of ProjectMeta that run a manager of the annotation, mesh, trace, region-of-
// interest and multivariate-data subsystems on the project's store (counting points,
// measurements, onion series, point traces, skeletons, meshes, mesh review, masks, multivariate
// data): each makes a short-lived manager on the project's store for the one operation (the mesh
// file jobs keep one mesh manager for their progress).
#include "projectfileio/projectmeta.h"

#include <cmath>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <sstream>

#include <json/json.h>

#include <boost/filesystem/path.hpp>

#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/multivariatedata/mvdloader.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/voxels/projectregionreader.h"
#include "foundation/voxels/rasterserialisation.h"
#include "logging.h"
#include "misc/jsonparse.h"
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

// Into the current experiment.
bool ProjectMeta::ImportCountLists(const std::vector<std::vector<glm::vec3>>& lists)
{
    return WithCountingPoints(m_db, [&](CountingPointManager& m) { return m.IngestLists(lists, m_coordinateFrame); });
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

// The same for the imports that replace the stored trace: they need the store, not the trace
// it holds (loading a whole-brain trace first took three times as long as importing one).
std::unique_ptr<SWCManager> AttachedTraces(const ProjectIO::DBAccessor& db)
{
    auto manager = std::make_unique<SWCManager>();
    manager->AttachDB(db);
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
    return AttachedTraces(m_db)->IngestSWCs(files, GetProjectName(), m_coordinateFrame);
}

bool ProjectMeta::ImportSkeletonSWCFromVaa3D(const std::string& experiment, const std::string& path, glm::vec3 size)
{
    if (!SelectExperiment(experiment))
        return false;
    return AttachedTraces(m_db)->IngestSWCFromVaa3D(path, size, GetProjectName());
}

bool ProjectMeta::ImportSkeletonHOC(const std::string& experiment, const std::vector<std::string>& paths)
{
    if (!SelectExperiment(experiment))
        return false;
    return AttachedTraces(m_db)->IngestHOCs(paths, GetProjectName(), m_coordinateFrame);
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

namespace
{
// The mesh review runs a short-lived review manager on the project's store, with a record for
// each of the experiment's mesh tags (the review is kept per tag).
MeshReviewPointManager::Records ReviewRecords(const std::vector<std::string>& tags)
{
    MeshReviewPointManager::Records records;
    for (const std::string& tag : tags)
    {
        auto record = std::make_shared<MeshRecord>();
        record->name = tag;
        records[tag] = record;
    }
    return records;
}

// The reason a mesh review document cannot be imported, or empty: an object whose "meshReview"
// is null or a list of entries {"label": a tag of the experiment, "grade": "Unreviewed", "Good"
// or "Bad", "reviewTime": a number, "pointMarkers": null or a list of {"color": 0..8, "x", "y",
// "z" and optionally "direction_x", "direction_y", "direction_z": numbers}}.
std::string CheckReview(const Json::Value& root, const MeshReviewPointManager::Records& records)
{
    if (!root.isObject() || !root.isMember("meshReview"))
        return "the document is not an object with a \"meshReview\" member";
    const Json::Value& entries = root["meshReview"];
    if (entries.isNull())
        return std::string();
    if (!entries.isArray())
        return "\"meshReview\" is not a list";
    for (Json::ArrayIndex i = 0; i < entries.size(); ++i)
    {
        const Json::Value& e = entries[i];
        const std::string where = "entry " + std::to_string(i + 1);
        if (!e.isObject() || !e["label"].isString())
            return where + " is not an object with a \"label\"";
        if (!records.count(e["label"].asString()))
            return where + " names the mesh tag \"" + e["label"].asString() + "\", which the experiment does not have";
        if (e.isMember("grade") && !(e["grade"].isString() && (e["grade"].asString() == "Unreviewed" ||
                                                                e["grade"].asString() == "Good" ||
                                                                e["grade"].asString() == "Bad")))
            return where + " has a \"grade\" other than \"Unreviewed\", \"Good\" or \"Bad\"";
        if (e.isMember("reviewTime") && !e["reviewTime"].isNumeric())
            return where + " has a \"reviewTime\" that is not a number";
        const Json::Value& markers = e["pointMarkers"];
        if (markers.isNull())
            continue;
        if (!markers.isArray())
            return where + " has \"pointMarkers\" that are not a list";
        for (Json::ArrayIndex j = 0; j < markers.size(); ++j)
        {
            const Json::Value& m = markers[j];
            const std::string marker = "marker " + std::to_string(j + 1) + " of " + where;
            if (!m.isObject() || !m["color"].isInt() || m["color"].asInt() < 0 || m["color"].asInt() > 8)
                return marker + " has no \"color\" from 0 to 8";
            for (const char* axis : {"x", "y", "z"})
                if (!m[axis].isNumeric() || std::fabs(m[axis].asDouble()) > double(std::numeric_limits<float>::max()))
                    return marker + " has no number \"" + axis + "\"";
            for (const char* axis : {"direction_x", "direction_y", "direction_z"})
                if (m.isMember(axis) && !m[axis].isNumeric())
                    return marker + " has a \"" + axis + "\" that is not a number";
        }
    }
    return std::string();
}
} // namespace

bool ProjectMeta::ExportMeshReviewJSON(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    MeshReviewPointManager review;
    review.InjectDB(std::make_shared<ProjectIO::DBAccessor>(m_db));
    if (!review.LoadReview(ReviewRecords(GetTags(experiment))))
    {
        Print(PRINT_ERROR, "Mesh review not exported: experiment %s holds no mesh review", experiment.c_str());
        return false;
    }
    const std::string text = review.ToJSON().toStyledString();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
    {
        Print(PRINT_ERROR, "Mesh review not exported: %s cannot be written", path.c_str());
        return false;
    }
    return true;
}

bool ProjectMeta::ImportMeshReviewJSON(const std::string& experiment, const std::string& path)
{
    if (!SelectExperiment(experiment))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        Print(PRINT_ERROR, "Mesh review not imported: %s cannot be opened", path.c_str());
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    Json::Value root;
    std::string error;
    if (!SB::ParseJSON(text.str(), root, &error))
    {
        Print(PRINT_ERROR, "Mesh review not imported: %s is not JSON: %s", path.c_str(), error.c_str());
        return false;
    }
    const MeshReviewPointManager::Records records = ReviewRecords(GetTags(experiment));
    if (const std::string why = CheckReview(root, records); !why.empty())
    {
        Print(PRINT_ERROR, "Mesh review not imported from %s: %s; the stored review is unchanged", path.c_str(),
              why.c_str());
        return false;
    }
    MeshReviewPointManager review;
    review.InjectDB(std::make_shared<ProjectIO::DBAccessor>(m_db));
    review.FromJSON(root, records);
    if (!review.StoreReview())
    {
        Print(PRINT_ERROR, "Mesh review not imported from %s: the metadata store refused it", path.c_str());
        return false;
    }
    return true;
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

namespace
{
// The box of the voxels of a mask that are not 0, in the mask's voxels (first: the lowest, second:
// one past the highest); false when every voxel is 0.
bool MaskBounds(const Raster& mask, glm::ivec3& low, glm::ivec3& high)
{
    const glm::ivec3 size = mask.GetSize();
    const size_t bytes = mask.GetBytesPerVoxel();
    low = size;
    high = glm::ivec3(0);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* line = mask.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                for (size_t b = 0; b < bytes; ++b)
                    if (line[size_t(x) * bytes + b] != 0)
                    {
                        low = glm::min(low, glm::ivec3(x, y, z));
                        high = glm::max(high, glm::ivec3(x, y, z) + 1);
                        break;
                    }
        }
    return high.x > 0;
}
} // namespace

bool ProjectMeta::SetMaskRaster(Raster mask, int roiId, const std::string& experiment, const glm::ivec3& blockSize)
{
    if (!SelectExperiment(experiment))
        return false;
    if (!mask.Valid() || blockSize.x <= 0 || blockSize.y <= 0 || blockSize.z <= 0)
        return false;
    Raster resized = mask.Resize(blockSize);
    if (!resized.Valid())
        return false;
    const std::string number = std::to_string(roiId);
    if (!m_db.Put<Raster>(m_db.FullKey("roiMask::" + number).c_str(), resized))
        return false;
    // A mask of a region without a stored box gives the region the box of its voxels that are
    // not 0, so that the region's corners (GetMinROIPoint, GetMaxROIPoint) and the mask export
    // find it. The mask covers the whole volume; the box is kept in voxels from the volume's
    // centre, as the region records hold it. A stored box stays as it is.
    std::string existing;
    glm::ivec3 low, high;
    if (m_db.Get(m_db.FullKey("roiMeta::" + number).c_str(), existing) || !MaskBounds(mask, low, high))
        return true;
    auto* self = dynamic_cast<ProjectIO::ProjectImplInterface*>(this);
    const glm::vec3 extent = self ? self->GetProjectDimensions(glm::vec3(1.0f)) : glm::vec3(mask.GetSize());
    const glm::vec3 scale = extent / glm::vec3(mask.GetSize());
    const glm::vec3 first = glm::vec3(low) * scale - extent * 0.5f;
    const glm::vec3 second = glm::vec3(high) * scale - extent * 0.5f;
    std::string record(reinterpret_cast<const char*>(&roiId), 4); // int32 id, then the two corners
    for (const glm::vec3& corner : {first, second})
        record.append(reinterpret_cast<const char*>(&corner[0]), 12);
    if (!m_db.Put(m_db.FullKey("roiMeta::" + number).c_str(), record))
    {
        Print(PRINT_ERROR, "Mask of region %d stored, but the metadata store refused its box", roiId);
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
