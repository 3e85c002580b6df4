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

class ConversionDriver
{
public:
    ConversionDriver();
    ConversionDriver(ConversionDriver const& other);
    ~ConversionDriver();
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
