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
};

class CoordinateFrame
{
public:
    CoordinateFrame();
    CoordinateFrame(glm::vec3 const& voxelSize, glm::vec3 const& extent);
    ~CoordinateFrame();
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
    struct DataFrame
    {
    };
};

%nodefaultctor BaseProject;
class BaseProject
{
public:
    virtual ~BaseProject();
};

class VoxelProject
{
public:
    VoxelProject(Core* core, bool isAttached);
    virtual ~VoxelProject();
};
