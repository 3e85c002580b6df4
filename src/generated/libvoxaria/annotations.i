// The annotation managers and their records: counting points, decorations (arrows and boxes),
// onion tracking, point traces, regions of interest, neuron traces (SWCManager and the skeleton
// records SWCP::Graph, Vertex and Edge with the SWC text Parser and Generator), and the
// supplemental files of a project. Vertex and Edge made without their fields start at 0
// (false for visited).

%{
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/supplementalfilemanager/supplementalfilemanager.h"
#include "foundation/swcmanager/swcmanager.h"
#include "generated/swcparser.h"
#include "interactiveobject/interactiveobject.h"

using InteractivePointPtr = std::shared_ptr<InteractivePoint>;
using InteractiveObjectPtr = std::shared_ptr<InteractiveObject>;
%}

class Core;
class GeometryRenderer;
class RoomManager;
class BaseProject;
class VoxelProject;
class InteractivePoint;
typedef std::shared_ptr<InteractivePoint> InteractivePointPtr;
class InteractiveObject;
typedef std::shared_ptr<InteractiveObject> InteractiveObjectPtr;
class LabelTextureFactory;
class ObjectScene;

// A grab handle handed to the host (one more owner of the object), released with
// CSharp_delete_InteractiveObjectPtr.
%inline %{
namespace lumetra::flatapi
{
inline void delete_InteractiveObjectPtr(InteractiveObjectPtr* handle)
{
    delete handle;
}
} // namespace lumetra::flatapi
%}

// The onion-tracking manager's scene handed to the host: one more owner of it, until the host
// deletes the handle (CSharp_delete_ObjectScenePtr).
%nodefaultctor std::shared_ptr<ObjectScene>;
%template(ObjectScenePtr) std::shared_ptr<ObjectScene>;

// Results the host owns and releases with the exports below (it reads them at their
// addresses: a ColorPoint is three floats and two ints, a proofreading point an int and three
// floats).
%inline %{
namespace lumetra::flatapi
{
inline void delete_ColorPointVector(std::vector<CountingPointManager::ColorPoint>* points)
{
    delete points;
}
inline void delete_IntIntMap(std::map<int, int>* counts)
{
    delete counts;
}
inline void delete_IntVec3Pair(std::pair<int, glm::vec3>* point)
{
    delete point;
}
} // namespace lumetra::flatapi
%}

class CountingPointManager
{
public:
    CountingPointManager();
    virtual ~CountingPointManager();

    struct ColorPoint
    {
        glm::vec3 position;
        int color;
        int uniqueID;
    };

    void InsertPoint(glm::vec3 position, int color);
    void ErasePoint(CountingPointManager::ColorPoint point);
    CountingPointManager::ColorPoint GetNearestPoint(glm::vec3 position);
    std::vector<CountingPointManager::ColorPoint> GetCountPointList();
    std::map<int, int> GetCountMap();
    int GetTotalCount();
    glm::ivec3 GetColorByID(int id);
    static char const* GetColorNameByID(int id);
    static bool ColorPointCompare(CountingPointManager::ColorPoint a, CountingPointManager::ColorPoint b);
    void SetAutoCountColor(int color);
    float GetDefaultPointRadius();
    float GetKernelSize();
    void SetKernelSize(int kernel);

    void AddTempPoint(glm::vec3& position);
    void InsertTempPoints(std::vector<glm::vec3> const& points, std::pair<glm::vec3, glm::vec3> const& bounds);
    void ChooseTempPointsList(bool keepCurrentList);
    void ClearTempPoints(bool accept);
    bool GetDrawTempPoints();
    void SetDrawTempPoints(bool draw);
    bool GetDrawLastTempPoints();
    void SetDrawLastTempPoints(bool on);

    void SetupProofreading();
    void StartProofreading();
    void ResumeProofreading();
    void StopProofreading();
    void EraseProofPoint(glm::vec3& position, int uniqueID);
    void MoveProofPoint(glm::vec3& from, glm::vec3& to);
    std::pair<int, glm::vec3> GetNearestProofPoint(glm::vec3& position);
    bool GetShowLastProofOutput();
    void SetShowLastProofOutput(bool show);

    bool GetShowCount();
    void SetShowCount(bool show);
    bool GetShowOutsideROI();
    void SetShowOutsideROI(bool show);
    int GetState();
    void SetState(int state);
    std::pair<bool, bool> GetAreMenusDirty();
    void SetAreMenusDirty(std::pair<bool, bool> dirty);
    void Update(float dt, GeometryRenderer* renderer, RoomManager* room, BaseProject* project);
    void SyncCountingPoints();

    bool DumpCSV(boost::filesystem::path const& path, ProjectIO::CoordinateFrame const& frame);
    bool DumpJSON(boost::filesystem::path const& path, ProjectIO::CoordinateFrame const& frame);
    bool IngestCSV(boost::filesystem::path const& path, ProjectIO::CoordinateFrame const& frame);
    bool IngestJSON(boost::filesystem::path const& path, ProjectIO::CoordinateFrame const& frame);
    bool IngestCSVFromVaa3D(boost::filesystem::path const& path, glm::vec3 const volumeSize);
    void CreateMaskRasterWithPoints(VoxelProject* project);
    void InjectCore(Core* core);
    %extend {
        // The manager keeps a copy of the accessor, sharing its store.
        void InjectDB(ProjectIO::DBAccessor db) { $self->InjectDB(std::make_shared<ProjectIO::DBAccessor>(db)); }
    }
};

class DecoratorToolManager
{
public:
    DecoratorToolManager();
    ~DecoratorToolManager();

    // The vec4 and ivec4 fields are read as copies (LUMETRA_VALUE_FIELD below); the others as
    // the fields themselves.
    struct Arrow
    {
        glm::vec2 threshold_along;
        float length;
        float aRadius;
        float bRadius;
        bool isSelected;
        int id;
    };
    struct Box
    {
        float edgeRadius;
        bool isSelected;
        int id;
    };

    void PushArrow(glm::vec4 a, glm::vec4 b, float radius, glm::ivec4 color);
    void PushBox(glm::vec4 p, glm::vec4 q, float edgeRadius, glm::ivec4 color);
    void SelectArrow(glm::vec4 point);
    void SelectBox(glm::vec4 point);
    void UnselectAll();
    void DeleteSelectedArrows();
    void DeleteSelectedBoxes();
    void ClearArrows();
    void ClearBoxes();
    std::vector<DecoratorToolManager::Arrow> GetArrowContainer();
    std::vector<DecoratorToolManager::Box> GetBoxContainer();
    bool GetIsShowingDecorations();
    void SetIsShowingDecorations(bool show);
    void InjectCore(Core* core);
    %extend {
        // The manager keeps a copy of the accessor, sharing its store.
        void InjectDB(ProjectIO::DBAccessor db) { $self->InjectDB(std::make_shared<ProjectIO::DBAccessor>(db)); }
    }
    void Update(GeometryRenderer* renderer, BaseProject* project, float dt);
};
LUMETRA_VALUE_FIELD(DecoratorToolManager::Arrow, glm::vec4, a)
LUMETRA_VALUE_FIELD(DecoratorToolManager::Arrow, glm::vec4, b)
LUMETRA_VALUE_FIELD(DecoratorToolManager::Arrow, glm::ivec4, color)
LUMETRA_VALUE_FIELD(DecoratorToolManager::Arrow, glm::ivec4, alternativeColor)
LUMETRA_VALUE_FIELD(DecoratorToolManager::Box, glm::vec4, min)
LUMETRA_VALUE_FIELD(DecoratorToolManager::Box, glm::vec4, max)
LUMETRA_VALUE_FIELD(DecoratorToolManager::Box, glm::ivec4, color)
LUMETRA_VALUE_FIELD(DecoratorToolManager::Box, glm::ivec4, alternativeColor)

class OnionTrackingManager
{
public:
    OnionTrackingManager();
    ~OnionTrackingManager();

    // m_framePositions and m_color are read as the fields themselves; the grab handle as a new
    // shared pointer (one more owner), and written from one (a handle that is no point clears it).
    struct OnionPointSeries
    {
        OnionPointSeries();
        OnionPointSeries(int frame, glm::vec3 position, glm::ivec3 color, InteractivePointPtr grabHandle);
        ~OnionPointSeries();
        std::map<int, glm::vec3> m_framePositions;
        glm::ivec3 m_color;
        bool m_isGrabHandleDirty;
        %extend {
            InteractiveObjectPtr m_grabHandle_get() { return $self->m_grabHandle; }
            void m_grabHandle_set(InteractiveObjectPtr handle)
            {
                if ($self)
                    $self->m_grabHandle = std::dynamic_pointer_cast<InteractivePoint>(handle);
            }
        }
    };

    void ChangeSeriesColor(glm::ivec3 color, InteractiveObjectPtr handle);
    void CreatePointSeries(int frame, glm::vec3 position, glm::ivec3 color);
    void DeleteSeries(InteractiveObjectPtr handle);
    void SetHighlightedPoint(InteractiveObjectPtr point);
    void RemovePointFromSeries(int frame, InteractiveObjectPtr handle);
    %extend {
        bool DumpCSV(boost::filesystem::path const& path, ProjectIO::CoordinateFrame const& frame)
        {
            return $self->DumpCSV(path.string(), frame);
        }
        bool IngestCSV(boost::filesystem::path const& path, ProjectIO::CoordinateFrame const& frame)
        {
            return $self->IngestCSV(path.string(), frame);
        }
    }
    std::pair<bool, bool> GetAreMenusDirty();
    void SetAreMenusDirty(std::pair<bool, bool> dirty);
    %extend {
        std::shared_ptr<ObjectScene> GetObjectScene() { return $self->GetObjectScene(); }
    }
    bool GetShowPoints();
    void SetShowPoints(bool show);
    void InjectCore(Core* core);
    void InjectDB(ProjectIO::DBAccessor db);
    void SetIsDragging(bool dragging, bool first);
    void Update(BaseProject* project, GeometryRenderer* renderer, LabelTextureFactory* labels);
    void UpdateWorldState();
};

namespace ProjectIO
{
class CoordinateFrame;
class DBAccessor;
}

%nodefaultctor PointTraceManager::Trace::PointMap;
%nodefaultdtor PointTraceManager::Trace::PointMap;
%nodefaultctor PointTraceManager::Trace::PointMap::key_type;
%nodefaultdtor PointTraceManager::Trace::PointMap::key_type;
// Seven point traces (one per annotation colour, 0 "Red" to 6 "Violet") over the frames of a
// time series. A frame crosses as the address of a 32-bit frame number the host holds. Results
// the host reads in place: the frame-position records (a bool, then the position at offset 4)
// and the nearest-point record (frame, trace index, position; frame -1 and trace 7 when no
// trace holds a point).
class PointTraceManager
{
public:
    PointTraceManager();
    ~PointTraceManager();

    struct Trace
    {
        class PointMap
        {
        public:
            class key_type;
        };
        std::string name;
        %extend {
            PointTraceManager::Trace::PointMap* pointMap_get()
            {
                return reinterpret_cast<PointTraceManager::Trace::PointMap*>(&$self->pointMap);
            }
            void pointMap_set(PointTraceManager::Trace::PointMap* pointMap)
            {
                auto* given = reinterpret_cast<std::map<uint32_t, glm::vec3>*>(pointMap);
                if (given && given != &$self->pointMap)
                    $self->pointMap = *given;
            }
        }
    };

    void ClearAllTrace();
    %extend {
        bool DumpCSV(boost::filesystem::path const& path, ProjectIO::CoordinateFrame const& frame)
        {
            return $self->DumpCSV(path.string(), frame);
        }
        bool DumpJSON(boost::filesystem::path const& path, ProjectIO::CoordinateFrame const& frame)
        {
            return $self->DumpJSON(path.string(), frame);
        }
        bool IngestCSV(boost::filesystem::path const& path, ProjectIO::CoordinateFrame const& frame)
        {
            return $self->IngestCSV(path.string(), frame);
        }
        bool IngestJSON(boost::filesystem::path const& path, ProjectIO::CoordinateFrame const& frame)
        {
            return $self->IngestJSON(path.string(), frame);
        }
    }
    void InsertPoint(int trace, PointTraceManager::Trace::PointMap::key_type frame, glm::vec3 position);
    void ErasePoint(int trace, PointTraceManager::Trace::PointMap::key_type frame);
    %extend {
        std::pair< bool,glm::vec3 >* GetPositionAtFrame(int trace, PointTraceManager::Trace::PointMap::key_type frame)
        {
            return new std::pair<bool, glm::vec3>($self->GetPositionAtFrame(trace, frame));
        }
        std::pair< bool,glm::vec3 >* GetPositionLowerBoundAtFrame(int trace,
                                                                  PointTraceManager::Trace::PointMap::key_type frame)
        {
            return new std::pair<bool, glm::vec3>($self->GetPositionLowerBoundAtFrame(trace, frame));
        }
        std::pair< bool,glm::vec3 >* GetPositionUpperBoundAtFrame(int trace,
                                                                  PointTraceManager::Trace::PointMap::key_type frame)
        {
            return new std::pair<bool, glm::vec3>($self->GetPositionUpperBoundAtFrame(trace, frame));
        }
        PointTraceManager::NearestPoint* GetNearestPoint(glm::vec3 position)
        {
            return new PointTraceManager::NearestPoint($self->GetNearestPoint(position));
        }
    }
    float GetDefaultPointRadius() const;
    bool GetShowPoints() const;
    void SetShowPoints(bool show);
    std::vector< PointTraceManager::Trace >& GetTraces();
    static glm::ivec3 GetColorByID(int id);
    static char const* GetColorNameByID(int id);
    static int GetIDNameByColor(std::string name);
    void InjectDB(ProjectIO::DBAccessor db);
    void Update(GeometryRenderer* renderer, BaseProject* project);
};

namespace glm
{
%nodefaultctor uvec2;
%nodefaultdtor uvec2;
class uvec2;
}
namespace SB
{
class CollisionMesh;
}
class DenseVoxelRenderer;

// The regions of interest of a project: boxes with optional voxel masks, and the handles that edit
// the selected box. Results the host reads in place and that have no release here: the
// normalised box (six floats), the corner and edge lists, the popped undo pair. A colocalisation
// slot other than 0 or 1 is reported and changes nothing. MeshToMask's last argument is the
// address of a shared pointer to the mesh (null: no mesh).
class ROIManager
{
public:
    ROIManager(Core* core, bool attached);
    ~ROIManager();

    struct aabbf;
    typedef std::shared_ptr< DenseVoxelRenderer > dvrPtr;

    %extend {
        void SetRoiBB(glm::vec3 const& a, glm::vec3 const& b, bool show = true) { $self->SetRoiBB(a, b, show); }
    }
    glm::vec3 GetMin() const;
    glm::vec3 GetMax() const;
    glm::vec3 GetROIDimensions() const;
    %extend {
        ROIManager::aabbf* GetNormalizedRoiForMarchingCubes()
        {
            return new ROIManager::aabbf($self->GetNormalizedRoiForMarchingCubes());
        }
    }
    size_t GetROIDataSize(int id, int channels) const;
    static std::string ConvertROIDataSizeToString(size_t bytes);
    bool IsRoiValid() const;
    void ResetROI();
    void ResetCurrentMask();
    %extend {
        std::vector< glm::vec3 >* GetRoiCorners() { return new std::vector<glm::vec3>($self->GetRoiCorners()); }
        std::vector< ROIManager::aabbf >* GetRoiEdges()
        {
            return new std::vector<ROIManager::aabbf>($self->GetRoiEdges());
        }
    }
    int GetHighlightedCornerIndex() const;
    int GetHighlightedEdgeIndex() const;
    void HighlightCorner(int index);
    void HighlightEdge(int index);
    void DragCorner(glm::vec3 p);
    void DragEdge(glm::vec3 p);
    std::vector< ROIManager::RoiMeta > GetRoiList() const;
    int GetROICount() const;
    int GetSelectedRoiID() const;
    void SelectRoiByID(int id);
    void EraseROI(int id, bool keepRecord);
    void SaveRoiMask(bool markMenus = false);
    void SaveRoiMeta(bool overlap = false);
    void InjectDB(ProjectIO::DBAccessor db);
    int GetMaskID() const;
    void SetMaskID(int id);
    int GetMaskEditMode() const;
    void SetMaskEditMode(int mode);
    int GetMaskDilateChannel() const;
    void SetMaskDilateChannel(int channel);
    glm::ivec2 GetColocChannels() const;
    %extend {
        void SetColocChannels(int index, int channel)
        {
            if (index < 0 || index > 1)
            {
                lumetra::flatapi::ReportArgument(SWIG_CSharpArgumentOutOfRangeException,
                                                 "the colocalisation slots are 0 and 1", "index");
                return;
            }
            $self->SetColocChannels(index, channel);
        }
    }
    std::pair< bool,bool > GetAreMenusDirty() const;
    void SetAreMenusDirty(std::pair< bool,bool > dirty);
    bool GetIsRoiDrawn() const;
    void SetIsRoiDrawn(bool drawn);
    bool GetLocked() const;
    void SetLocked(bool locked);
    bool GetShowDataSize() const;
    void SetShowDataSize(bool show);
    bool GetShowRoi() const;
    void SetShowRoi(bool show);
    void SetPerformRoi(bool perform);
    bool GetHasRunningTasks() const;
    void SetNeedRunCountShader();
    bool ResetNeedRunCountShader();
    %extend {
        void PushUndoIdPair(glm::uvec2 const& pair) { $self->PushUndoIdPair(pair); }
        glm::uvec2* PopUndoIdPair() { return new glm::uvec2($self->PopUndoIdPair()); }
        void MeshToMask(ROIManager::aabbf roi, ROIManager::aabbf bounds, glm::mat4 voxelToMesh,
                        ROIManager::dvrPtr renderer, std::shared_ptr< SB::CollisionMesh const >* mesh)
        {
            $self->MeshToMask(roi, bounds, voxelToMesh, renderer,
                              mesh ? *mesh : std::shared_ptr<const SB::CollisionMesh>());
        }
    }
    void ClearUndoIdPairs();
    static Raster ThresholdMask(Raster mask, Raster data, ProjectIO::DBAccessor db);
    void DrawDimensionBillboard(LabelTextureFactory* labels, GeometryRenderer* renderer, VoxelProject* project);
    void Update(GeometryRenderer* renderer, BaseProject* project);
    void UpdateKeyFrame();
    // One stored region: its id and its box (the box reached in place; a set copies a whole box
    // in). A record is 28 bytes: the id and six floats.
    struct RoiMeta
    {
        int id;
        %extend {
            ROIManager::aabbf* bb_get() { return &$self->bb; }
            void bb_set(ROIManager::aabbf const& bb) { $self->bb = bb; }
            static int size() { return static_cast<int>(sizeof(int32_t) + 6 * sizeof(float)); }
        }
    };
};

namespace SWCP
{
struct Vertex;
struct Graph;
}

// The neuron-trace graph of a project. Results the host reads in place: GetVertex a record of the
// radius and the position (four floats); GetNearestPoint and GetNearestNode a record of the id
// (64 bits), the radius and the position; GetTransform a matrix, RotationBetweenVectors a
// quaternion.
class SWCManager
{
public:
    SWCManager();
    ~SWCManager();

    // A proofreading node: the vertex towards its parent node, that parent node (-1: none),
    // whether it was visited and whether it can be visited now.
    struct ContractedNode
    {
        int64_t parentVertex;
        int64_t parentNode;
        bool isVisited;
        bool isReady;
    };

    int64_t InsertPoint(glm::vec3 position, float radius, int type);
    void DeletePoint(int64_t id);
    void InsertEdge(int64_t child, int64_t parent);
    void UpdatePosition(int64_t id, glm::vec3 position);
    void UpdateType(int64_t id, int type);
    %extend {
        glm::vec4* GetVertex(int64_t id) { return new glm::vec4($self->GetVertex(id)); }
        std::pair< int64_t,glm::vec4 >* GetNearestPoint(glm::vec3 position)
        {
            return new std::pair<int64_t, glm::vec4>($self->GetNearestPoint(position));
        }
        std::pair< int64_t,glm::vec4 >* GetNearestNode(glm::vec3 position)
        {
            return new std::pair<int64_t, glm::vec4>($self->GetNearestNode(position));
        }
    }
    void Dfs(SWCP::Vertex start, std::map< int64_t,bool,std::less< int64_t > >& visited, int64_t barrier);
    void DfsComponentPainter(SWCP::Vertex start, std::map< int64_t,bool,std::less< int64_t > >& visited,
                             int64_t component, int64_t barrier);
    %extend {
        // The component's colour, components 0 to 255.
        glm::vec3 GetColorByComponent(int64_t id) { return glm::vec3($self->GetColorByComponent(id)); }
    }
    bool DumpSWC(boost::filesystem::path const& path, ProjectIO::CoordinateFrame const& frame,
                 std::string const& projectName);
    bool DumpHOC(boost::filesystem::path const& path, ProjectIO::CoordinateFrame const& frame,
                 std::string const& projectName);
    bool DumpCSV(boost::filesystem::path const& path, ProjectIO::CoordinateFrame const& frame);
    bool DumpPositionsCSV(boost::filesystem::path const& path, ProjectIO::CoordinateFrame const& frame);
    bool DumpAdjListCSV(boost::filesystem::path const& path);
    bool IngestSWCs(std::vector< boost::filesystem::path > const& paths, std::string const& projectName,
                    ProjectIO::CoordinateFrame const& frame);
    bool IngestHOCs(std::vector< std::string > const& paths, std::string const& projectName,
                    ProjectIO::CoordinateFrame const& frame);
    bool IngestSWCGraph(SWCP::Graph const& graph, ProjectIO::CoordinateFrame const& frame);
    bool IngestSWCFromVaa3D(boost::filesystem::path const& path, glm::vec3 const volumeSize,
                            std::string const& projectName);
    bool ImportDragAndDroppedMouseLightJSON(std::string const& path);
    void ImportVoltageData();
    void InjectDB(ProjectIO::DBAccessor db);
    %extend {
        glm::mat4* GetTransform() { return new glm::mat4($self->GetTransform()); }
        void SetTransform(glm::mat4 const transform) { $self->SetTransform(transform); }
        glm::quat* RotationBetweenVectors(glm::vec3 from, glm::vec3 to)
        {
            return new glm::quat(SWCManager::RotationBetweenVectors(from, to));
        }
    }
    bool GetShowSWC() const;
    void SetShowSWC(bool show);
    bool GetLoopControl() const;
    int GetContractedNodeCount() const;
    int GetVisitedCount() const;
    bool IsLeaf(int64_t id) const;
    bool IsReady(int64_t id) const;
    void SetVisited(int64_t id);
    bool UndoLastVisit(BaseProject* project);
    void TeleportToNextNode(BaseProject* project, SB::Camera* camera, glm::vec3 target);
    bool ReadJSON(BaseProject* project);
    %extend {
        void WriteJSON(BaseProject* project) { $self->WriteJSON(project); }
    }
    void Update(GeometryRenderer* target, BaseProject* project, float dt);
};

// The supplemental image shown in the scene and the slide show's index.
class SupplementalFileManager
{
public:
    SupplementalFileManager(Core* core);
    ~SupplementalFileManager();

    void SetDisplayImage(boost::filesystem::path const& path);
    std::string GetDisplayImageName() const;
    void LaunchVXC(boost::filesystem::path const& path);
    void SetSlideIndex(int index);
    int GetSlideIndex() const;
    void Update(float dt);
};

namespace SWCP
{
// The graph's lists reach the host as borrowed handles inside the graph; a set copies the given
// list's elements (a null list is reported and changes nothing).
struct Graph
{
    std::vector< int64_t > rootIDs;
    std::vector< SWCP::Vertex > vertices;
    std::vector< SWCP::Edge > edges;
    std::vector< std::string > meta;
};

struct Vertex
{
    %extend {
        Vertex(int64_t id, int type, double x, double y, double z, float radius)
        {
            SWCP::Vertex* vertex = new SWCP::Vertex();
            vertex->id = id;
            vertex->type = type;
            vertex->x = x;
            vertex->y = y;
            vertex->z = z;
            vertex->radius = radius;
            return vertex;
        }
    }
    Vertex();
    int64_t id;
    double x;
    double y;
    double z;
    float radius;
    int type;
    bool visited;
};

struct Edge
{
    %extend {
        Edge(int64_t idParent, int64_t idChild)
        {
            SWCP::Edge* edge = new SWCP::Edge();
            edge->idParent = idParent;
            edge->idChild = idChild;
            return edge;
        }
    }
    Edge();
    int64_t idParent;
    int64_t idChild;
};

// The SWC text reader and writer. The host has no constructor of streams or std::string
// objects: it passes handles it received from the engine (a null one is reported).
class Parser
{
public:
    Parser();
    ~Parser();

    // The stream form is the first overload, the text form the second (their export numbers).
    bool ReadSWC(std::istream& stream, SWCP::Graph& graph);
    bool ReadSWC(const char* text, SWCP::Graph& graph);
    bool ReadSWCFromFile(const char* fileName, SWCP::Graph& graph);
    std::string GetErrorMessage() const;
};

class Generator
{
public:
    Generator();
    ~Generator();

    bool Write(std::ostream& out, SWCP::Graph const& graph);
    bool Write(std::string& out, SWCP::Graph const& graph);
    bool WriteToFile(const char* fileName, SWCP::Graph const& graph);
    std::string GetErrorMessage() const;
};
} // namespace SWCP
