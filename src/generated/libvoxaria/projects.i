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
#include "projects/voxelproject/voxelproject.h"

namespace lumetra::flatapi
{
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

%nodefaultctor ProjectMeta;
class ProjectMeta
{
public:
    virtual ~ProjectMeta();
};

namespace ProjectIO
{
%nodefaultctor ProjectImplInterface;
class ProjectImplInterface
{
public:
    virtual ~ProjectImplInterface();
};
typedef std::shared_ptr<ProjectIO::ProjectImplInterface> ProjectImplInterfacePtr;

class Project
{
public:
    Project();
    Project(ProjectIO::ProjectImplInterfacePtr impl);
    virtual ~Project();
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
        // The drawing outside the user interface needs a frame's eye and camera, which the host
        // does not have: nothing is drawn (logged).
        void OnNonUIRender(bool flag)
        {
            Print(PRINT_WARNING, "Flat API: BaseProject::OnNonUIRender needs a frame's eye and camera; nothing drawn");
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
    %extend {
        // This build's rooms have no toggle: nothing changes (logged).
        void ToggleRoom() { Print(PRINT_WARNING, "Flat API: BaseProject::ToggleRoom: the room has no toggle in this build"); }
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

class VoxelProject
{
public:
    VoxelProject(Core* core, bool isAttached);
    virtual ~VoxelProject();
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
