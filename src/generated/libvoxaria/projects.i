// Projects: the project file (ProjectIO::Project, whose copies share the open file), its
// metadata and implementation interfaces, the metadata store's accessor, the coordinate frame,
// the conversion driver, the live project builder with its frame record, and the scene's
// projects (BaseProject, VoxelProject). BaseProject, ProjectMeta and ProjectImplInterface are
// made by the engine only; the host deletes the ones it was given as its own.

%{
#include "foundation/voxels/liveprojectbuilder.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"
#include "projectfileio/projectimplinterface.h"
#include "projectfileio/projectmeta.h"
#include "projectfileio/projectimplmouselight.h"
#include "projectfileio/projectpath.h"
#include "projectfileio/projectsigning.h"
#include "projects/baseproject.h"
#include "core.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbglloader.h"
#include "projects/voxelproject/voxelproject.h"

namespace leveldb
{
struct Options;
}

namespace lumetra::flatapi
{
// The implementation behind a project handle; a closed handle has none (the host's
// application-exception callback hears so, and the export returns its default).
inline ProjectIO::ProjectImplInterface& ImplOf(ProjectIO::Project* project)
{
    if (!project->GetImpl())
        throw std::invalid_argument("the project has been closed");
    return *project->GetImpl();
}

// The host learns of a stopped run through its application-exception callback.
inline void ReportIfStopped(const ConversionDriver& driver)
{
    if (driver.HasStopped())
        ReportException(SWIG_CSharpApplicationException, ("the conversion stopped: " + driver.GetStopReason()).c_str());
}
} // namespace lumetra::flatapi
%}

class Core;
class OctreeDriver;

namespace ProjectIO
{
class CoordinateFrame;
}
namespace SWCP
{
struct Graph;
}

// The metadata side of a project file, the base of every project implementation: experiments
// (named key spaces of the project's store) with their annotations, meshes, tags, labels and
// regions of interest, and the project-wide citation, acquisition coordinate, live-acquisition
// settings, block hash and sample weight. Called virtually, so an implementation's own version
// answers. The gray-level estimate crosses at full 64 bits.
%nodefaultctor ProjectMeta;
class ProjectMeta
{
public:
    virtual ~ProjectMeta();

    virtual void DeleteExperiment(std::string const& experiment);
    virtual void AddExperiment(std::string const& experiment);
    virtual void SetExperiment(std::string const& experiment);
    virtual bool CopyAnnotations(std::string const& prefix, std::string const& source, std::string const& destination);
    virtual bool CopyExperiment(std::string const& source, std::string const& destination);
    virtual std::string GetCurrentExperiment();
    virtual std::vector< glm::vec4 > GetCutplanes(std::string const& experiment);
    virtual void SetCoordinateFrame(ProjectIO::CoordinateFrame const& frame);
    virtual int GetNumberOfCounts(std::string const& experiment);
    virtual void DeleteCounts(std::string const& experiment);
    virtual bool ExportCountJSON(std::string const& experiment, std::string const& path);
    virtual bool ExportCountCSV(std::string const& experiment, std::string const& path);
    virtual bool ImportCountJSON(std::string const& experiment, std::string const& path);
    virtual bool ImportCountCSV(std::string const& experiment, std::string const& path);
    virtual bool ImportCountCSVFromVaa3D(std::string const& experiment, std::string const& path, glm::vec3 const voxelSize);
    virtual bool ImportCountLists(std::vector< std::vector< glm::vec3 > > const& lists);
    virtual int GetNumberOfOnionSeries(std::string const& experiment);
    virtual void DeleteOnionSeries(std::string const& experiment);
    virtual bool ExportOnionSeriesCSV(std::string const& experiment, std::string const& path);
    virtual bool ImportOnionSeriesCSV(std::string const& experiment, std::string const& path);
    virtual int GetNumberOfTraces(std::string const& experiment);
    virtual void DeleteTraces(std::string const& experiment);
    virtual bool ExportTraceJSON(std::string const& experiment, std::string const& path);
    virtual bool ExportTraceCSV(std::string const& experiment, std::string const& path);
    virtual bool ImportTraceJSON(std::string const& experiment, std::string const& path);
    virtual bool ImportTraceCSV(std::string const& experiment, std::string const& path);
    virtual int GetNumberOfMeasurements(std::string const& experiment);
    virtual void DeleteMeasurements(std::string const& experiment);
    virtual bool ExportMeasurementJSON(std::string const& experiment, std::string const& path);
    virtual bool ExportMeasurementCSV(std::string const& experiment, std::string const& path);
    virtual bool ImportMeasurementJSON(std::string const& experiment, std::string const& path);
    virtual bool ImportMeasurementCSV(std::string const& experiment, std::string const& path);
    virtual int GetNumberOfSkeletonNodes(std::string const& experiment);
    virtual void DeleteSkeletons(std::string const& experiment);
    virtual bool ExportSkeletonHOC(std::string const& experiment, std::string const& path);
    virtual bool ExportSkeletonSWC(std::string const& experiment, std::string const& path);
    virtual bool ExportSkeletonCSV(std::string const& experiment, std::string const& path);
    virtual bool ExportAdjacencyListCSV(std::string const& experiment, std::string const& path);
    virtual bool ImportSkeletonSWC(std::string const& experiment, std::vector< std::string > const& paths);
    virtual bool ImportSkeletonSWCFromVaa3D(std::string const& experiment, std::string const& path, glm::vec3 const voxelSize);
    virtual bool ImportSkeletonHOC(std::string const& experiment, std::vector< std::string > const& paths);
    virtual bool ImportSWCGraph(SWCP::Graph const& graph);
    virtual bool ImportMeshOBJs(std::string const& experiment, std::string const& paths);
    virtual bool ImportMeshOBJsSync(std::string const& experiment, std::vector< boost::filesystem::path > const& paths);
    virtual bool ExportMeshOBJs(std::string const& experiment, std::string const& names, std::string const& paths);
    virtual void CancelMeshIO();
    virtual float GetMeshIOPercentage();
    virtual std::string GetMeshIOName();
    virtual std::pair< int,int > GetMeshIOItemizedProgress();
    virtual std::map<std::string, std::pair< int,int >> GetMeshNamesAndSizes(std::string const& experiment);
    virtual void DeleteMeshByName(std::string const& experiment, std::string const& mesh);
    virtual void RenameMesh(std::string const& experiment, std::string const& oldName, std::string const& newName);
    virtual void DeleteAllMeshes(std::string const& experiment);
    virtual bool SetMeshColor(std::string const& experiment, std::string const& mesh, int const& color);
    virtual bool RandomizeMeshColors(std::string const& experiment);
    virtual std::map< std::string,int > GetMeshColors(std::string const& experiment);
    virtual std::vector< std::string > GetTags(std::string const& experiment);
    virtual bool CreateTag(std::string const& experiment, std::string const& tag);
    virtual bool DeleteTag(std::string const& experiment, std::string const& tag);
    virtual bool AddTagToMesh(std::string const& experiment, std::string const& mesh, std::string const& tag);
    virtual bool RemoveTagFromMesh(std::string const& experiment, std::string const& mesh, std::string const& tag);
    virtual std::vector< std::string > GetMeshTags(std::string const& experiment, std::string const& mesh);
    virtual void SetTagOpacity(std::string const& experiment, std::string const& tag, float opacity);
    virtual int GetNumberOfReviewedMeshes(std::string const& experiment);
    virtual void DeleteMeshReview(std::string const& experiment);
    virtual bool ExportMeshReviewJSON(std::string const& experiment, std::string const& path);
    virtual bool ImportMeshReviewJSON(std::string const& experiment, std::string const& path);
    virtual bool SetDVIDFields(std::string const& experiment, std::string const& server, std::string const& uuid, std::string const& dataTypeName);
    virtual std::string GetDVIDServer(std::string const& experiment);
    virtual std::string GetDVIDUUID(std::string const& experiment);
    virtual std::string GetDVIDDataTypeName(std::string const& experiment);
    virtual bool CreateLabel(std::string const& experiment, std::string const& label);
    virtual bool DeleteLabel(std::string const& experiment, std::string const& label);
    virtual std::vector< std::string > GetLabels(std::string const& experiment);
    virtual void SetCitation(std::string const& citation);
    virtual std::string GetCitation();
    virtual int GetNumberOfMVDPoints(std::string const& experiment);
    virtual bool ImportMultivariateDataCSV(std::string const& experiment, std::string const& path);
    virtual void DeleteMultivariateData(std::string const& experiment);
    virtual glm::vec3 GetMinROIPoint(std::string const& experiment, int roiId = 1);
    virtual glm::vec3 GetMaxROIPoint(std::string const& experiment, int roiId = 1);
    virtual void SetAcquisitionCoordinate(glm::vec3 const& coordinate);
    virtual glm::vec3 GetAcquisitionCoordinate();
    virtual std::string GetProjectName();
    virtual Raster GetMaskRaster(std::string const& experiment, glm::ivec3 const& size, int roiId, Raster data);
    virtual void SetLiveAcquisitionDirectory(std::string const& directory);
    virtual std::string GetLiveAcquisitionDirectory();
    virtual void SetLiveFilesPerImage(int count);
    virtual int GetLiveFilesPerImage();
    virtual std::string GetBlockHash();
    virtual void SetBlockHash(std::string const& hash);
    bool SetMaskRaster(Raster mask, int roiId, std::string const& experiment, glm::ivec3 const& blockSize);
    float GetSampleWeight();
    void SetSampleWeight(float weight);
    unsigned long long GetTotalGrayLevelEstimate(int channel);
};

class MemoryReserver;
class MemoryReservation;
namespace leveldb
{
struct Options;
}

namespace ProjectIO
{
enum ProjectStatus
{
    PS_INVALID_PROJECTFILE = 0,
    PS_PROJECTFILE_WAS_CREATED_BY_NEWER_VERSION_OF_VOXARIA = 1,
    PS_CONVERSION_WAS_INTERRUPTED = 2,
    PS_CONVERTING = 3,
    PS_CONVERSION_DONE = 4,
    PS_VALID = 5
};

class ProjectImplInterface;
typedef std::shared_ptr<ProjectIO::ProjectImplInterface> ProjectImplInterfacePtr;
class DBAccessor;
class CoordinateFrame;

// The implementation behind projects, called virtually. Its self reference is weak: SetPointer
// keeps a weak reference to what the host's shared pointer owns, and Lock hands back a new
// shared pointer (empty once no owner is left, or when none was set). The block cache accepts
// no host-made store options: InitDB refuses (logged).
%nodefaultctor ProjectImplInterface;
class ProjectImplInterface : public ProjectMeta
{
public:
    virtual ~ProjectImplInterface();

    virtual void InitMemoryReservation();
    virtual void Init(ProjectIO::DataType type, ProjectIO::Channels channels, glm::ivec3 blockSize, int frames,
                      int pyramidHeight);
    virtual void Terminate();
    virtual void Wait();
    virtual bool AddBlock(Raster raster, int frame, int node, MemoryReservation reservation, bool keepInCache);
    virtual Raster GetBlock(int frame, int node, bool load);
    virtual Raster GetBlockSynchronous(int frame, int node, MemoryReservation reservation, bool keepInCache);
    %extend {
        Raster GetBlockSynchronous(int frame, int node, MemoryReservation reservation)
        {
            return $self->GetBlockSynchronous(frame, node, reservation, true);
        }
    }
    virtual void FinalizeConversion();
    virtual void FreeBlock();
    virtual void UpdateCacheSize();
    virtual ProjectIO::ProjectStatus GetStatus() const;
    virtual MemoryReserver GetReserver();
    virtual int GetFrameCount() const;
    virtual int GetPyramidHeight() const;
    virtual int GetTreeK() const;
    virtual glm::ivec3 GetBlockSize() const;
    virtual std::string GetProjectHash() const;
    virtual ProjectIO::Channels GetChannelCount() const;
    virtual ProjectIO::DataType GetDataType() const;
    virtual boost::filesystem::path GetPathToVxgFile() const;
    virtual size_t GetCacheSize();
    virtual void SetMinCacheSize(size_t bytes);
    virtual void SetMaxCacheSize(size_t bytes);
    virtual size_t GetMaxCacheSize() const;
    virtual glm::mat4 GetSWCTransform() const;
    virtual glm::vec3 GetVoxelSize();
    virtual glm::vec3 GetProjectDimensions(glm::vec3 voxelSize) const;
    virtual bool DoesBlockExist(int frame, int node);
    virtual std::string GetProjectName();
    ProjectIO::DBAccessor GetDBAccessor() const;
    ProjectIO::ProjectImplInterfacePtr Lock() const;
    %extend {
        void CreateIndex() { $self->CreateIndex(); }
        void SetPointer(ProjectIO::ProjectImplInterfacePtr pointer) { $self->SetPointer(pointer); }
        bool InitDB(leveldb::Options& options)
        {
            Print(PRINT_ERROR, "InitDB: the project's store is opened by the project itself; host options are refused");
            return false;
        }
    }
};

// A project file. Its copies share one implementation (the host's handles and the engine's
// own: a voxel project, a conversion, a live builder), which lives until the last of them.
// Close ends the implementation and empties the handle: afterwards the host only deletes it
// (any other call reports "the project has been closed" to the application-exception
// callback). Members taking an experiment name read or write that experiment of the project's
// metadata store.
class Project
{
public:
    Project();
    Project(ProjectIO::ProjectImplInterfacePtr impl);
    virtual ~Project();

    static ProjectIO::Project CreateImaris();
    static ProjectIO::Project CreateMouselight();
    static ProjectIO::Project CreateTestProject();

    void Init(ProjectIO::DataType type, ProjectIO::Channels channels, glm::ivec3 blockSize, int frames, int pyramidHeight);
    void FinilizeConversion();
    void Wait();
    ProjectIO::ProjectStatus GetStatus() const;
    bool AddBlock(Raster raster, int frame, int node, MemoryReservation reservation, bool keepInCache);
    Raster GetBlock(int frame, int node, bool load);
    Raster GetBlockSynchronous(int frame, int node, MemoryReservation reservation, bool keepInCache);
    bool DoesBlockExist(int frame, int node);
    MemoryReserver GetReserver();
    size_t GetCacheSize();
    void SetMinCacheSize(size_t bytes);
    void SetMaxCacheSize(size_t bytes);
    size_t GetMaxCacheSize() const;
    int GetFrameCount() const;
    int GetPyramidHeight() const;
    int GetTreeK() const;
    ProjectIO::Channels GetChannelCount() const;
    ProjectIO::DataType GetDataType() const;
    glm::ivec3 GetBlockSize() const;
    glm::vec3 GetVoxelSize();
    glm::vec3 GetProjectDimensions();
    boost::filesystem::path GetPathToVxgFile() const;
    std::string GetProjectName();
    std::string GetProjectHash() const;
    glm::mat4 GetSWCTransform() const;
    void SetVoxelSize(glm::vec3 voxelSize);
    void SetVoxelUnit(std::string const& unit);
    std::string GetVoxelUnit();
    void SetProjectCreationTime();
    std::string GetProjectCreationTime();
    void SetCitation(std::string const& citation);
    std::string GetCitation();
    void SetSampleWeight(float weight);
    float GetSampleWeight();
    // A 64-bit count, at full width.
    unsigned long long GetTotalGrayLevelEstimate(int channel);
    void SetAcquisitionCoordinate(glm::vec3 const& coordinate);
    glm::vec3 GetAcquisitionCoordinate();
    void CreateBlockHash();
    std::string GetBlockHash();
    ProjectIO::DBAccessor GetDBAccessor();
    std::string GetCurrentExperiment();
    void SetCoordinateFrame(ProjectIO::CoordinateFrame const& frame);
    void CopyShaderSettingsFromProject(ProjectIO::Project& other);
    virtual void SetLiveAcquisitionDirectory(std::string const& directory);
    virtual std::string GetLiveAcquisitionDirectory();
    virtual void SetLiveFilesPerImage(int count);
    virtual int GetLiveFilesPerImage();

    %extend {
        void Close()
        {
            ProjectIO::Project keep(*$self);
            *$self = ProjectIO::Project(ProjectIO::ProjectImplInterfacePtr());
            keep.Close();
        }

        void AddExperiment(std::string const& experiment) { lumetra::flatapi::ImplOf($self).AddExperiment(experiment); }
        void DeleteExperiment(std::string const& experiment) { lumetra::flatapi::ImplOf($self).DeleteExperiment(experiment); }
        void SetExperiment(std::string const& experiment) { lumetra::flatapi::ImplOf($self).SetExperiment(experiment); }
        bool CopyExperiment(std::string const& source, std::string const& destination)
        {
            return lumetra::flatapi::ImplOf($self).CopyExperiment(source, destination);
        }
        bool CopyAnnotations(std::string const& prefix, std::string const& source, std::string const& destination)
        {
            return lumetra::flatapi::ImplOf($self).CopyAnnotations(prefix, source, destination);
        }
        std::vector< glm::vec4 > GetCutplanes(std::string const& experiment)
        {
            return lumetra::flatapi::ImplOf($self).GetCutplanes(experiment);
        }

        int GetNumberOfCounts(std::string const& experiment) { return lumetra::flatapi::ImplOf($self).GetNumberOfCounts(experiment); }
        void DeleteCounts(std::string const& experiment) { lumetra::flatapi::ImplOf($self).DeleteCounts(experiment); }
        bool ExportCountJSON(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ExportCountJSON(experiment, path); }
        bool ExportCountCSV(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ExportCountCSV(experiment, path); }
        bool ImportCountJSON(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ImportCountJSON(experiment, path); }
        bool ImportCountCSV(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ImportCountCSV(experiment, path); }
        bool ImportCountCSVFromVaa3D(std::string const& experiment, std::string const& path, glm::vec3 const voxelSize)
        {
            return lumetra::flatapi::ImplOf($self).ImportCountCSVFromVaa3D(experiment, path, voxelSize);
        }
        bool ImportCountLists(std::vector< std::vector< glm::vec3 > > const& lists)
        {
            return lumetra::flatapi::ImplOf($self).ImportCountLists(lists);
        }

        int GetNumberOfOnionSeries(std::string const& experiment) { return lumetra::flatapi::ImplOf($self).GetNumberOfOnionSeries(experiment); }
        void DeleteOnionSeries(std::string const& experiment) { lumetra::flatapi::ImplOf($self).DeleteOnionSeries(experiment); }
        bool ExportOnionSeriesCSV(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ExportOnionSeriesCSV(experiment, path); }
        bool ImportOnionSeriesCSV(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ImportOnionSeriesCSV(experiment, path); }

        int GetNumberOfTraces(std::string const& experiment) { return lumetra::flatapi::ImplOf($self).GetNumberOfTraces(experiment); }
        void DeleteTraces(std::string const& experiment) { lumetra::flatapi::ImplOf($self).DeleteTraces(experiment); }
        bool ExportTraceJSON(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ExportTraceJSON(experiment, path); }
        bool ExportTraceCSV(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ExportTraceCSV(experiment, path); }
        bool ImportTraceJSON(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ImportTraceJSON(experiment, path); }
        bool ImportTraceCSV(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ImportTraceCSV(experiment, path); }

        int GetNumberOfMeasurements(std::string const& experiment) { return lumetra::flatapi::ImplOf($self).GetNumberOfMeasurements(experiment); }
        void DeleteMeasurements(std::string const& experiment) { lumetra::flatapi::ImplOf($self).DeleteMeasurements(experiment); }
        bool ExportMeasurementJSON(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ExportMeasurementJSON(experiment, path); }
        bool ExportMeasurementCSV(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ExportMeasurementCSV(experiment, path); }
        bool ImportMeasurementJSON(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ImportMeasurementJSON(experiment, path); }
        bool ImportMeasurementCSV(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ImportMeasurementCSV(experiment, path); }

        int GetNumberOfSkeletonNodes(std::string const& experiment) { return lumetra::flatapi::ImplOf($self).GetNumberOfSkeletonNodes(experiment); }
        void DeleteSkeletons(std::string const& experiment) { lumetra::flatapi::ImplOf($self).DeleteSkeletons(experiment); }
        bool ExportSkeletonHOC(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ExportSkeletonHOC(experiment, path); }
        bool ExportSkeletonSWC(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ExportSkeletonSWC(experiment, path); }
        bool ExportSkeletonCSV(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ExportSkeletonCSV(experiment, path); }
        bool ExportAdjacencyListCSV(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ExportAdjacencyListCSV(experiment, path); }
        bool ImportSkeletonSWC(std::string const& experiment, std::vector< std::string > const& paths)
        {
            return lumetra::flatapi::ImplOf($self).ImportSkeletonSWC(experiment, paths);
        }
        bool ImportSkeletonHOC(std::string const& experiment, std::vector< std::string > const& paths)
        {
            return lumetra::flatapi::ImplOf($self).ImportSkeletonHOC(experiment, paths);
        }
        bool ImportSkeletonSWCFromVaa3D(std::string const& experiment, std::string const& path, glm::vec3 const voxelSize)
        {
            return lumetra::flatapi::ImplOf($self).ImportSkeletonSWCFromVaa3D(experiment, path, voxelSize);
        }
        bool ImportSWCGraph(SWCP::Graph& graph) { return lumetra::flatapi::ImplOf($self).ImportSWCGraph(graph); }

        bool ImportMeshOBJs(std::string const& experiment, std::string const& paths) { return lumetra::flatapi::ImplOf($self).ImportMeshOBJs(experiment, paths); }
        bool ImportMeshOBJsSync(std::string const& experiment, std::vector< boost::filesystem::path > const& paths)
        {
            return lumetra::flatapi::ImplOf($self).ImportMeshOBJsSync(experiment, paths);
        }
        bool ExportMeshOBJs(std::string const& experiment, std::string const& names, std::string const& paths)
        {
            return lumetra::flatapi::ImplOf($self).ExportMeshOBJs(experiment, names, paths);
        }
        void CancelMeshIO() { lumetra::flatapi::ImplOf($self).CancelMeshIO(); }
        float GetMeshIOPercentage() { return lumetra::flatapi::ImplOf($self).GetMeshIOPercentage(); }
        std::string GetMeshIOName() { return lumetra::flatapi::ImplOf($self).GetMeshIOName(); }
        std::pair< int,int > GetMeshIOItemizedProgress() { return lumetra::flatapi::ImplOf($self).GetMeshIOItemizedProgress(); }
        std::map< std::string,std::pair< int,int > > GetMeshNamesAndSizes(std::string const& experiment)
        {
            return lumetra::flatapi::ImplOf($self).GetMeshNamesAndSizes(experiment);
        }
        void DeleteMeshByName(std::string const& experiment, std::string const& mesh) { lumetra::flatapi::ImplOf($self).DeleteMeshByName(experiment, mesh); }
        void RenameMesh(std::string const& experiment, std::string const& oldName, std::string const& newName)
        {
            lumetra::flatapi::ImplOf($self).RenameMesh(experiment, oldName, newName);
        }
        void DeleteAllMeshes(std::string const& experiment) { lumetra::flatapi::ImplOf($self).DeleteAllMeshes(experiment); }
        bool SetMeshColor(std::string const& experiment, std::string const& mesh, int const& color)
        {
            return lumetra::flatapi::ImplOf($self).SetMeshColor(experiment, mesh, color);
        }
        bool RandomizeMeshColors(std::string const& experiment) { return lumetra::flatapi::ImplOf($self).RandomizeMeshColors(experiment); }
        std::map< std::string,int > GetMeshColors(std::string const& experiment) { return lumetra::flatapi::ImplOf($self).GetMeshColors(experiment); }
        std::vector< std::string > GetTags(std::string const& experiment) { return lumetra::flatapi::ImplOf($self).GetTags(experiment); }
        bool CreateTag(std::string const& experiment, std::string const& tag) { return lumetra::flatapi::ImplOf($self).CreateTag(experiment, tag); }
        bool DeleteTag(std::string const& experiment, std::string const& tag) { return lumetra::flatapi::ImplOf($self).DeleteTag(experiment, tag); }
        bool AddTagToMesh(std::string const& experiment, std::string const& mesh, std::string const& tag)
        {
            return lumetra::flatapi::ImplOf($self).AddTagToMesh(experiment, mesh, tag);
        }
        bool RemoveTagFromMesh(std::string const& experiment, std::string const& mesh, std::string const& tag)
        {
            return lumetra::flatapi::ImplOf($self).RemoveTagFromMesh(experiment, mesh, tag);
        }
        std::vector< std::string > GetMeshTags(std::string const& experiment, std::string const& mesh)
        {
            return lumetra::flatapi::ImplOf($self).GetMeshTags(experiment, mesh);
        }
        void SetTagOpacity(std::string const& experiment, std::string const& tag, float opacity)
        {
            lumetra::flatapi::ImplOf($self).SetTagOpacity(experiment, tag, opacity);
        }
        bool ExportMeshReviewJSON(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ExportMeshReviewJSON(experiment, path); }
        bool ImportMeshReviewJSON(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ImportMeshReviewJSON(experiment, path); }

        bool SetDVIDFields(std::string const& experiment, std::string const& server, std::string const& uuid, std::string const& dataTypeName)
        {
            return lumetra::flatapi::ImplOf($self).SetDVIDFields(experiment, server, uuid, dataTypeName);
        }
        std::string GetDVIDServer(std::string const& experiment) { return lumetra::flatapi::ImplOf($self).GetDVIDServer(experiment); }
        std::string GetDVIDUUID(std::string const& experiment) { return lumetra::flatapi::ImplOf($self).GetDVIDUUID(experiment); }
        std::string GetDVIDDataTypeName(std::string const& experiment) { return lumetra::flatapi::ImplOf($self).GetDVIDDataTypeName(experiment); }

        bool CreateLabel(std::string const& experiment, std::string const& label) { return lumetra::flatapi::ImplOf($self).CreateLabel(experiment, label); }
        bool DeleteLabel(std::string const& experiment, std::string const& label) { return lumetra::flatapi::ImplOf($self).DeleteLabel(experiment, label); }
        std::vector< std::string > GetLabels(std::string const& experiment) { return lumetra::flatapi::ImplOf($self).GetLabels(experiment); }

        int GetNumberOfMVDPoints(std::string const& experiment) { return lumetra::flatapi::ImplOf($self).GetNumberOfMVDPoints(experiment); }
        bool ImportMultivariateDataCSV(std::string const& experiment, std::string const& path) { return lumetra::flatapi::ImplOf($self).ImportMultivariateDataCSV(experiment, path); }
        void DeleteMultivariateData(std::string const& experiment) { lumetra::flatapi::ImplOf($self).DeleteMultivariateData(experiment); }

        glm::vec3 GetMinROIPoint(std::string const& experiment, int roiId = 1) { return lumetra::flatapi::ImplOf($self).GetMinROIPoint(experiment, roiId); }
        glm::vec3 GetMaxROIPoint(std::string const& experiment, int roiId = 1) { return lumetra::flatapi::ImplOf($self).GetMaxROIPoint(experiment, roiId); }
        Raster GetMaskRaster(std::string const& experiment, glm::ivec3 const& extent, int roiId)
        {
            return lumetra::flatapi::ImplOf($self).GetMaskRaster(experiment, extent, roiId, Raster());
        }
        bool SetMaskRaster(Raster mask, int roiId, std::string const& experiment)
        {
            return lumetra::flatapi::ImplOf($self).SetMaskRaster(mask, roiId, experiment, $self->GetBlockSize());
        }
    }
};

class DBAccessor
{
public:
    DBAccessor();
    ~DBAccessor();

    std::vector<std::string> GetDirectories() const;
};

class CoordinateFrame
{
public:
    CoordinateFrame();
    CoordinateFrame(glm::vec3 const& voxelSize, glm::vec3 const& extent);
    ~CoordinateFrame();

    glm::vec3 FromCustomFrame(glm::vec3 const& p) const;
    float FromCustomFrame(float r, int unit) const;
    glm::vec3 ToCustomFrame(glm::vec3 const& p) const;
    float ToCustomFrame(float r, int unit) const;
    void SetOrigin(int origin);
    void SetUnits(int units);
};
} // namespace ProjectIO

// A run that stopped before its end (an input without voxels, a volume too large, too little
// memory, a read or write that failed) reports "the conversion stopped: <reason>" to the host's
// application-exception callback: from Start and AddTimepoint when they return, and from
// GetPercentage once an asynchronous run has stopped (its percentage never reaches 100).
class ConversionDriver
{
public:
    ConversionDriver();
    ConversionDriver(ConversionDriver const& other);
    ~ConversionDriver();

    void SetInput(DataProvider input);
    void SetOutput(ProjectIO::Project output);
    void AddImageFragment(Raster const& fragment, glm::mat4 const& transformation, int frame);
    void StartAsynchronous();
    float GetElapsedTime() const;
    float GetRemainingTime() const;
    size_t GetFreeRAM() const;
    size_t GetMaxBlockSize() const;
    size_t GetMinimalNeededRAM() const;
    size_t GetRAMLimit() const;
    void SetRAMLimit(size_t bytes);
    %extend {
        void Start()
        {
            $self->Start();
            lumetra::flatapi::ReportIfStopped(*$self);
        }
        void AddTimepoint()
        {
            $self->AddTimepoint();
            lumetra::flatapi::ReportIfStopped(*$self);
        }
        float GetPercentage() const
        {
            lumetra::flatapi::ReportIfStopped(*$self);
            return $self->GetPercentage();
        }
    }
};

class LiveProjectBuilder
{
public:
    LiveProjectBuilder(ProjectIO::Project project, OctreeDriver* driver);
    ~LiveProjectBuilder();

    // A frame record: no data, size (0, 0, 0), time point 0, no channels, the identity matrix.
    // The record does not own the bytes at data; the host keeps them while the frame is added.
    struct DataFrame
    {
        uint8_t const* data;
        glm::ivec3 dataSize;
        int timepointIndex;
        std::vector<int> channels;
    };

    // The host's cell receives whether the frame was taken (it is written, never tested).
    void AddDataFrame(LiveProjectBuilder::DataFrame const& frame, bool* consumed);
    int GetDroppedFramesCount() const;
    float GetLastFrameSeconds() const;
    void Update();
};
LUMETRA_VALUE_FIELD(LiveProjectBuilder::DataFrame, glm::mat4, transformation)

class CountProofreader;
class CountingPointManager;
class CutPlaneManager;
class DVIDGrabber;
class DecoratorToolManager;
class GeometryRenderer;
class LabelManager;
class MeasuringToolManager;
class MeshManager;
class MeshReviewPointManager;
class OnionTrackingManager;
class PointTraceManager;
class ROIManager;
class RayCaster;
class SWCManager;
class HeadSlabManager;
class ITransformation;
class SparseVoxelProject;
class VoxelProject;
namespace SB
{
class Camera;
}

// A project of the scene. The getters of its managers hand out borrowed pointers.
%nodefaultctor BaseProject;
class BaseProject
{
public:
    enum Type
    {
        TYPE_NONE = 0,
        TYPE_VOXEL = 1
    };

    virtual ~BaseProject();

    // Null for a null project or a project of another kind.
    static VoxelProject* ToVoxelProject(BaseProject* project);
    static SparseVoxelProject* ToSparseVoxelProject(BaseProject* project);
    virtual BaseProject::Type GetType() const;
    virtual void Update(float dt);
    %extend {
        // Draws the project into the bound target as the core's camera sees it (no depth
        // texture of a scene pass: the volume is not clipped by other geometry); flag asks for
        // multisampled drawing. Nothing (logged) without a core camera or a current GL context.
        void OnNonUIRender(bool flag)
        {
            Core* core = $self->GetCore();
            SB::Camera* camera = core ? core->GetCamera() : nullptr;
            if (!camera || !SB::GLFunctionsLoaded())
            {
                Print(PRINT_WARNING, "Flat API: BaseProject::OnNonUIRender needs the core's camera and a GL context; "
                                     "nothing drawn");
                return;
            }
            $self->OnNonUIRender(0, flag, camera);
        }
    }
    virtual std::string GetProjectUnit() const;
    std::string GetProjectName() const;
    void SetProjectName(std::string name);
    glm::mat4 GetProjection() const;
    void SetFrustum(glm::vec3 const& position, glm::mat4 const& orientation);
    void RenderFrustum();
    bool GetIsAttached() const;
    bool GetIsTransformationDirty() const;
    void SetIsTransformationDirty(bool dirty);
    bool GetMoveMeshOnly() const;
    void SetMoveMeshOnly(bool moveMeshOnly);
    void SetProjectDefaultPosition(glm::vec3 const& position);
    void SetProjectDefaultRotation(glm::quat const& rotation);
    void SetProjectDefaultScale(float scale);
    void SetProjectDefaultScale(glm::vec3 const& scale);
    void SetBoundingBoxEnabled(bool enabled, glm::ivec4 color = glm::ivec4(76, 157, 189, 100));
    void FadeBoundingBox();
    void StopFadingBoundingBox();
    virtual void SetCutPlaneObject(glm::vec4 const& plane, bool share = false);
    virtual void ResetCutPlaneObject();
    virtual void NextCutplaneObject();
    virtual void PreviousCutplaneObject();
    virtual void SetSlab(glm::vec4 const& first, glm::vec4 const& second, bool share = false);
    virtual void ReinjectDB();
    virtual void ShareProjectSettings();
    void ResetPositionInRoom();
    void ToggleRoom();
    %extend {
        // Does nothing.
        void SetTransformationTestDVR() {}
    }
    CountProofreader* GetCountProofreader() const;
    CountingPointManager* GetCountingPointManager() const;
    CutPlaneManager* GetCutPlaneManager() const;
    %extend {
        DVIDGrabber* GetDVIDGrabber() const { return $self->GetDVIDGrabber().get(); }
    }
    DecoratorToolManager* GetDecoratorToolManager() const;
    GeometryRenderer* GetGrFront() const;
    LabelManager* GetLabelManager() const;
    MeasuringToolManager* GetMeasuringToolManager() const;
    MeshManager* GetMeshManager() const;
    MeshReviewPointManager* GetMeshReviewPointManager() const;
    OnionTrackingManager* GetOnionTrackingManager() const;
    PointTraceManager* GetPointTraceManager() const;
    ROIManager* GetROIManager() const;
    RayCaster* GetRayCaster() const;
    SWCManager* GetSWCManager() const;
    HeadSlabManager* GetSlabManager() const;
    ITransformation* GetTransformation() const;
};

class OctreeDriver;
class RenderSchemes;
class Crosshair;
class DataSliceRenderer;
class MeshSet;
class DenseVoxelRenderer;
namespace MVD
{
class Visualization;
}

// The volume project of the scene. Its borrowed results (the octree driver, the render
// schemes, the slice renderer, itself) live as long as it does; the shared pointers it hands
// out keep their objects for as long as the host holds them. A live project takes its folder
// and files per image from the project file's live-acquisition settings.
class VoxelProject : public BaseProject
{
public:
    enum Colors
    {
        RED = 0,
        ORANGE = 1,
        YELLOW = 2,
        GREEN = 3,
        LIGHT_BLUE = 4,
        BLUE = 5,
        VIOLET = 6,
        WHITE = 7,
        GREY = 8,
        BLACK = 9,
        COLOR_COUNT = 10
    };
    enum ChannelControlState
    {
        CHANNEL_CONTROL_GLOBAL = 0,
        CHANNEL_CONTROL_1 = 1,
        CHANNEL_CONTROL_2 = 2,
        CHANNEL_CONTROL_3 = 3,
        CHANNEL_CONTROL_4 = 4
    };

    VoxelProject(Core* core, bool isAttached);
    virtual ~VoxelProject();

    virtual BaseProject::Type GetType() const;
    virtual void OnNonUIRender(int eye, bool flag, SB::Camera* camera);
    virtual void Update(float dt);
    virtual void SetCutPlaneObject(glm::vec4 const& plane, bool share = false);
    virtual void SetSlab(glm::vec4 const& first, glm::vec4 const& second, bool share = false);
    virtual void ResetCutPlaneObject();
    virtual void NextCutplaneObject();
    virtual void PreviousCutplaneObject();
    virtual void ReinjectDB();
    virtual std::string GetProjectUnit() const;
    virtual void ShareProjectSettings();
    virtual VoxelProject* ToVoxelProject();
    void Init();
    void OpenProjectFile(const char* path, bool skipKeyFrames, bool share = true);

    void AutoThreshold();
    void AutoWindow();
    void CalculateColoc();
    void CastRays();
    void CreateHistogram();
    void CreateMesh();
    void CreateMeshByIntensity();
    void LoadFirstFrame();
    void LoadNextFrame();
    void LoadPreviousFrame();
    void ReceiveSharedProjectSettings();
    void ResetAutoCounter();
    void ResetDataSliceRenderer();
    void ResetFrameHz();
    void SaveCutPlanes();
    void SaveCutPlanesColorList();
    void SaveMVDAxisIndex();
    void SaveShaderSettings();
    void SetColorBlindMode();
    void ToggleLoop();
    void UpdateKeyFrameTime();
    %extend {
        void MakeLiveProject()
        {
            ProjectIO::Project file = $self->GetProjectFile();
            $self->MakeLiveProject(file.GetLiveAcquisitionDirectory(), file.GetLiveFilesPerImage());
        }
        // A test project needs nothing of a scene project: nothing changes.
        void CreateTestProject() {}
    }

    void AllowMaskDilation(bool allow);
    void DilateMasks(bool grow);
    void UpdateHistogram(bool on);
    void SetFoveated(bool on);
    void SetAreMovieControlsDirty(bool dirty);
    void SetHasOnScreenCutPlaneConfig(bool configured);
    void SetIsAdjustingUniforms(bool adjusting);
    void SetIsBound(bool bound);
    void SetIsCurrent(bool current);
    bool GetIsBound() const;
    bool GetIsCurrent() const;
    bool AreClimbersDone() const;
    bool AreMovieControlsDirty() const;
    bool GetIsFoveatedEnabled() const;
    bool HasOnScreenCutPlaneConfig() const;
    bool IsBusy() const;
    bool IsLooping() const;
    bool IsMovieStalling() const;
    bool IsPlaying() const;
    bool GetPlayState() const;
    bool HasShaderPreset(int preset) const;
    int GetChannelCount() const;
    int GetCurrentFrameId() const;
    int GetFrameCount() const;
    int GetFrameHzIndex() const;
    int GetFrameHzIndexEnd() const;
    int GetPlaneCount() const;
    int GetShaderPreset() const;
    float GetCurrentFrameTime() const;
    float GetEndTime() const;
    float GetFrameHzValue() const;
    float GetStartTime() const;
    VoxelProject::ChannelControlState GetChannelControlState() const;
    void SetChannelControlState(VoxelProject::ChannelControlState state);
    VoxelProject::Colors GetColorIdForChannel(int channel) const;
    void SetColorIdForChannel(int channel, VoxelProject::Colors color);
    glm::vec3 GetColorForChannel(int channel) const;
    static std::string GetColorNameStr(VoxelProject::Colors color);
    static VoxelProject::Colors GetColorTypeFromStr(std::string const& text);
    void SetShaderPreset(int preset);
    void SetMaskID(unsigned short id);
    void ToggleColorChannelSwitch(unsigned int channel);
    void LoadFrame(int frame, bool share = true);
    void SetFrameHzIndex(int index, bool share = true);
    void SetPlayState(bool playing, bool share = true);
    void TiledConvolution(bool async = true);
    std::string GetCitation() const;
    glm::vec3 GetStackSize();
    std::vector< glm::vec4 > GetPlaneList() const;
    boost::filesystem::path GetPathToProjectFile() const;
    ProjectIO::Project GetProjectFile() const;
    OctreeDriver* GetOctree() const;
    RenderSchemes* GetRenderSchemes() const;
    std::shared_ptr< Crosshair > GetCrosshair() const;
    DataSliceRenderer* GetDataSliceRenderer() const;
    std::shared_ptr< LiveProjectBuilder > GetLiveProjectBuilder() const;
    std::shared_ptr< MeshSet > GetMeshSetPtr() const;
    std::weak_ptr< DenseVoxelRenderer > GetDVR() const;
    %extend {
        std::vector< std::shared_ptr< MVD::Visualization > > GetMultivariateData() const
        {
            return const_cast<VoxelProject*>($self)->GetMultivariateData();
        }
    }
};

// Making and opening projects: each result is a host-owned handle sharing the project's
// implementation. A test project is an empty one.
namespace ProjectIO
{
ProjectIO::Project CreateProject(fs::path directory, std::string name);
ProjectIO::Project OpenProject(fs::path path);
ProjectIO::Project OpenMouselight(fs::path path);
bool IsAProjectFile(fs::path path);
bool IsAProjectFile(fs::path path, bool* isImaris);
bool IsProjectSigned(fs::path project);
}

%inline %{
namespace lumetra::flatapi
{
inline ProjectIO::Project CreateTestProject()
{
    return ProjectIO::Project::CreateTestProject();
}
} // namespace lumetra::flatapi
%}

// Results the host owns that have no class of their own: a shared pointer from Lock (it keeps
// the implementation alive until released) and a memory budget from GetReserver.
%inline %{
namespace lumetra::flatapi
{
inline void delete_ProjectImplInterfacePtr(ProjectIO::ProjectImplInterfacePtr* pointer)
{
    delete pointer;
}
inline void delete_MemoryReserver(MemoryReserver* reserver)
{
    delete reserver;
}
} // namespace lumetra::flatapi
%}
