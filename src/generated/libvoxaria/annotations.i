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
%}

class Core;
class InteractivePoint;
typedef std::shared_ptr<InteractivePoint> InteractivePointPtr;

class CountingPointManager
{
public:
    CountingPointManager();
    virtual ~CountingPointManager();

    struct ColorPoint
    {
    };
};

class DecoratorToolManager
{
public:
    DecoratorToolManager();
    ~DecoratorToolManager();

    struct Arrow
    {
    };
    struct Box
    {
    };
};

class OnionTrackingManager
{
public:
    OnionTrackingManager();
    ~OnionTrackingManager();

    struct OnionPointSeries
    {
        OnionPointSeries();
        OnionPointSeries(int frame, glm::vec3 position, glm::ivec3 color, InteractivePointPtr grabHandle);
        ~OnionPointSeries();
    };
};

class PointTraceManager
{
public:
    PointTraceManager();
    ~PointTraceManager();

    struct Trace
    {
    };
};

class ROIManager
{
public:
    ROIManager(Core* core, bool attached);
    ~ROIManager();

    struct RoiMeta
    {
    };
};

class SWCManager
{
public:
    SWCManager();
    ~SWCManager();

    struct ContractedNode
    {
    };
};

class SupplementalFileManager
{
public:
    SupplementalFileManager(Core* core);
    ~SupplementalFileManager();
};

namespace SWCP
{
struct Graph
{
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
};

class Parser
{
public:
    Parser();
    ~Parser();
};

class Generator
{
public:
    Generator();
    ~Generator();
};
} // namespace SWCP
