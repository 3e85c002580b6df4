// SWCManager: the neuron-trace graph of one open project (vertices with a position, a radius
// and an SWC structure type; edges between them), its connected components, its editing, picking
// and drawing, its exchange with SWC, CSV and NEURON HOC files and its proofreading walk.
//
// Spaces. The store holds positions in voxel units and radii divided by the mean voxel size
// ((y + x + z) x 0.33333334, from the raw key "voxelSize", (1, 1, 1) when absent); the graph
// holds them multiplied back (graph units); m_transform maps graph units to world units, in which
// the tools pick, insert and move points and in which the positions reach the renderer. The file
// exports and imports convert graph units through the caller's coordinate frame.
//
// Stored records (little-endian, packed, under "<experiment>::<name>"; a value of another length
// is refused when loading):
//   "swcVertices::<id>"  41 bytes: int64 id, double x, y, z, float radius, uint8 visited,
//                        int32 type (visited comes before type on disk);
//   "edge::<parent>-<child>"  16 bytes: int64 idParent, int64 idChild;
//   "sectionMapping::<vertex>-<section>"  12 bytes: int64 vertexId, int32 section;
//   "vertex::..."  the legacy vertex record in graph units, rewritten as "swcVertices::" on load.
// The vertex and edge records lie in the trace's generation (projectfileio/tracestore.h):
// generation 0 under the names above, a later one under "swcGen::<G>::" + those names, the
// generation named by "swcGeneration"; every import that replaces the trace writes a new one.
// Every edit is stored as it happens (nothing is saved on close), except while the setting
// "demoMode" is on or no store is attached: then edits change memory only.
//
// Components. Every loaded vertex has a component number (from 1) and is listed in that
// component's member list, in depth-first preorder from the component's first vertex. A point
// inserted later has component 0 until an edge joins it. Joining two components moves the
// smaller into the larger; deleting a vertex repaints what each of its neighbours still reaches.
//
// Threads. The graph, the derived maps and the transform are guarded by m_mutex. Edits, loading,
// imports, exports and proofreading run on the caller's thread (the main loop, the host or the
// project facade) and hold the mutex for their in-memory work; the drawing pass (Draw) runs on a
// worker of the shared thread pool, one pass at a time per project, and only try-locks it: a
// pass that finds it held draws no trace geometry. Everything the pass needs from the project and
// the configuration is read on the main-loop thread first (ReadDrawSettings).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "projectfileio/coordinateframe.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sbfilesystem/sbserialisation.h"

class BaseProject;
class GeometryRenderer;

namespace SB
{
class Camera;
}

namespace SWCP
{
// One trace point; position and radius in graph units.
struct Vertex
{
    int64_t id = 0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    float radius = 0.0f;
    int32_t type = 0; // SWC structure type; the drawing uses it as a colour number
    bool visited = false;
};

// One connection; undirected for traversal.
struct Edge
{
    int64_t idParent = 0;
    int64_t idChild = 0;
};

struct Graph
{
    std::vector<int64_t> rootIDs;
    std::vector<Vertex> vertices;
    std::vector<Edge> edges;
    std::vector<std::string> meta;
};
} // namespace SWCP

class SWCManager
{
public:
    // One stored record of the mapping from a vertex to a NEURON section (written by the HOC import).
    struct SectionMapping
    {
        int64_t vertexId = 0;
        int32_t section = 0;
    };

    // A proofreading node: the vertex next to it towards its parent node, that parent node (-1:
    // none), whether it was visited and whether it can be visited now.
    struct ContractedNode
    {
        int64_t parentVertex = 0;
        int64_t parentNode = 0;
        bool isVisited = false;
        bool isReady = false;
    };

    // What one drawing pass needs from outside the manager, read on the main-loop thread.
    struct DrawSettings
    {
        float projectScale = 1.0f; // the placement's uniform scale
        bool cut = false;          // "cutSWC": the traces are cut by the project's cut planes
        std::vector<glm::vec4> planes;
        int planeCount = 0;
        bool componentColoring = false; // "componentColoring"
        bool loopControl = true;        // "loopControl"
    };

    // Identity transform, empty graph, no store, traces shown; "loopControl" and
    // "componentColoring" read from the configuration.
    SWCManager();
    SWCManager(const SWCManager&) = delete;
    SWCManager& operator=(const SWCManager&) = delete;

    // ---- Loading and accessors ----

    // Attaches the store (the accessor is a shared handle) and loads the graph from it, replacing
    // the one held: legacy "vertex::" records are migrated first; vertices are ordered by the id
    // in their key names (a key without a 64-bit number is refused and logged); the visited marks
    // are cleared; then the index and the components are rebuilt. Edges that join a vertex the
    // store does not hold stay in the graph's edge list but out of the index (not drawn, walked
    // or exported); edges that close loops are walked once. Both are logged once per load, with
    // their counts. The transform, the show flag and the proofreading state are kept.
    void InjectDB(ProjectIO::DBAccessor db);
    // Attaches the store without loading its graph, for the imports that replace the stored
    // trace (they read and write the store only): legacy "vertex::" records are migrated as
    // InjectDB migrates them, so that none survives an import to join the new trace later.
    void AttachDB(ProjectIO::DBAccessor db);

    glm::mat4 GetTransform() const;
    void SetTransform(const glm::mat4& transform);
    bool GetShowSWC() const { return m_showSWC.load(std::memory_order_relaxed); }
    void SetShowSWC(bool show) { m_showSWC.store(show, std::memory_order_relaxed); }
    bool GetLoopControl() const { return m_loopControl.load(std::memory_order_relaxed); }
    int32_t GetVisitedCount() const;
    int32_t GetContractedNodeCount() const;

    // (radius, world position) of a vertex; (1e-6, 0, 0, 0) for an id that is not in the graph.
    glm::vec4 GetVertex(int64_t id) const;
    size_t GetVertexCount() const;
    size_t GetEdgeCount() const;
    // The (child index, parent index) pairs of the edges whose ends both exist.
    size_t GetDrawableEdgeCount() const;
    // A copy of the graph (graph units).
    SWCP::Graph GetGraph() const;
    // The component number of a vertex (0: none) and a copy of a component's member list.
    int64_t GetComponentOf(int64_t id) const;
    std::vector<int64_t> GetComponentMembers(int64_t component) const;
    int64_t GetComponentCount() const;
    // The ids at the other ends of a vertex's edges, one entry per edge.
    std::vector<int64_t> GetAdjacency(int64_t id) const;
    // The section number recorded for a vertex by a HOC import; -1 when none.
    int32_t GetSection(int64_t id) const;

    // ---- Editing (world units); each change is stored at once ----

    // Adds an unconnected vertex (component 0, visited) under the largest id + 1 (0 for an empty
    // graph) and returns that id.
    int64_t InsertPoint(const glm::vec3& position, float radius, int32_t type);
    // Joins child to parent. Unknown ids are ignored and logged; an edge that would close a loop
    // is refused silently while "loopControl" is on.
    void InsertEdge(int64_t child, int64_t parent);
    // Removes a vertex, its edges and their records and splits its component. Unknown ids are
    // ignored and logged.
    void DeletePoint(int64_t id);
    void UpdatePosition(int64_t id, const glm::vec3& position);
    void UpdateType(int64_t id, int32_t type);
    // The nearest vertex (id, (radius, world position)); ties keep the earlier vertex. With no
    // vertices: id -1, radius 0 and the world position of the graph origin.
    std::pair<int64_t, glm::vec4> GetNearestPoint(const glm::vec3& position) const;
    // The indexed colour of the vertex's component number modulo 255.
    glm::ivec3 GetColorByComponent(int64_t id) const;

    // ---- Traversals (depth-first preorder, neighbours in edge order, any depth) ----

    // Marks in visited everything reachable from start without passing through barrier; start
    // itself is not marked.
    void Dfs(SWCP::Vertex start, std::map<int64_t, bool>& visited, int64_t barrier);
    // Paints everything reachable from v (not through barrier, not already in visited) into
    // component: moves each reached vertex from its old member list to component's.
    void DfsComponentPainter(SWCP::Vertex v, std::map<int64_t, bool>& visited, int64_t component, int64_t barrier);
    // Appends to out, in preorder from v (numbered `number`), every vertex not yet in visited,
    // recording for each the number of the vertex it was reached from.
    void DfsCollect(SWCP::Vertex v, std::map<int64_t, bool>& visited, int64_t self, std::vector<SWCP::Vertex>& out,
                    uint64_t number, std::map<int64_t, int64_t>& parentNumbers);
    // Renumbers every component from scratch.
    void ComputeComponents();

    // ---- Drawing ----

    // The settings of a drawing pass for project (may be null: scale 1, no cut): its
    // placement's scale, "cutSWC" with the voxel project's cut planes, "componentColoring" and
    // "loopControl".
    static DrawSettings ReadDrawSettings(BaseProject* project);
    // The drawing pass with settings read now; for the main-loop thread.
    void Update(GeometryRenderer* target, BaseProject* project, float dt);
    // The drawing pass: nothing while hidden or while the graph is locked; otherwise the clip
    // planes (or none), one two-vertex trace cylinder per drawable edge (parent, then child),
    // one trace sphere per vertex, radius x the pass's size factor, colour by component or type;
    // the trace geometry is then kept through the renderer's later Clear(true) calls. Also takes
    // the pass's "loopControl" and "componentColoring" as the manager's cached flags.
    void Draw(GeometryRenderer* target, const DrawSettings& settings);

    // ---- Export (one file per component for SWC and CSV; every vertex written once) ----
    // Positions and radii are written in the stored (voxel) units converted into the frame from
    // the volume centre (ToCustomFrame(p, 0, 0)), the inverse of what the imports do, so an
    // export read back stores the same records on any voxel size. A trace without vertices gives
    // no SWC or CSV file, a HOC program without sections and the list files' header rows.

    bool DumpSWC(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame,
                 const std::string& projectName);
    bool DumpCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
    bool DumpHOC(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame,
                 const std::string& projectName);
    bool DumpPositionsCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
    bool DumpAdjListCSV(const boost::filesystem::path& path);

    // ---- Import: each file is parsed whole first; the stored trace is replaced only when
    // everything parsed, by a new generation written beside it and switched to in one small
    // batch (a graph is merged in one batch), so that the stored trace is the old one or the new
    // one whole whatever stops the import (a crash, a full disk: the next opening drops an
    // unfinished one, saying so); the old trace is not read for it. False (logged with the file
    // and line, or with the store's reason) otherwise, with the stored trace as it was. An SWC
    // line must be seven numbers (finite, within +-2^40, radii from 0, ids not negative) between
    // runs of blanks or tabs, so that columns padded to line up read as the plain form; lines
    // end with LF, CR LF or a CR alone, and a UTF-8 byte-order mark before the first line is
    // skipped. Beyond that a file is stored as it stands, each line a vertex record and an edge
    // record to its parent unless that is -1: a later line with the id of an earlier one
    // replaces its vertex, an edge to a parent that is no id of the file is stored too, and so
    // are loops; each such file is logged once with the counts and first lines. Positions are
    // converted from the frame into stored units (FromCustomFrame(p, 0, 0)). The result shows
    // after the next InjectDB. ----

    bool IngestSWCs(const std::vector<boost::filesystem::path>& paths, const std::string& projectName,
                    const ProjectIO::CoordinateFrame& frame);
    bool IngestSWCFromVaa3D(const boost::filesystem::path& path, const glm::vec3& volumeSize,
                            const std::string& projectName);
    bool IngestHOCs(const std::vector<std::string>& paths, const std::string& projectName,
                    const ProjectIO::CoordinateFrame& frame);
    bool IngestSWCGraph(const SWCP::Graph& graph, const ProjectIO::CoordinateFrame& frame);
    // Replaces the graph in memory only (nothing stored); false with the graph kept when the
    // file cannot be read or is not a neuron JSON document.
    bool ImportDragAndDroppedMouseLightJSON(const std::string& path);
    // Reads the voltage series from the folder of the setting "voltageFolder": one text file per
    // vertex, named by the vertex id, one value per line.
    void ImportVoltageData();
    bool GetVoltageLoaded() const;
    std::vector<std::map<int32_t, float>> GetVoltages() const;
    glm::vec2 GetVoltageRange() const;

    // ---- Proofreading ----

    std::pair<int64_t, glm::vec4> GetNearestNode(const glm::vec3& position) const;
    bool IsLeaf(int64_t id) const;
    bool IsReady(int64_t id) const;
    void SetVisited(int64_t id);
    bool UndoLastVisit(BaseProject* project);
    void TeleportToNextNode(BaseProject* project, SB::Camera* camera, const glm::vec3& target);
    bool WriteJSON(BaseProject* project);
    bool ReadJSON(BaseProject* project);
    static glm::quat RotationBetweenVectors(glm::vec3 from, glm::vec3 to);
    // The proofreading file of a project name: one safe file-name component + "_proofread.json".
    static std::string ProofreadFileName(const std::string& projectName);

private:
    using Visited = std::map<int64_t, bool>;

    // Rebuilds the vertex index, the drawable edges and the adjacency from m_graph; m_mutex held.
    void RebuildIndex();
    // ComputeComponents with m_mutex held.
    void ComputeComponentsLocked();
    // The iterative walk behind Dfs, DfsComponentPainter and DfsCollect: reached(n, from) is
    // called for every newly marked vertex n with the id of the vertex it was reached from.
    template <typename Reached>
    void Walk(int64_t start, Visited& visited, int64_t barrier, Reached&& reached);
    // DfsComponentPainter and DfsCollect with m_mutex held.
    void Paint(int64_t start, Visited& visited, int64_t component, int64_t barrier);
    void Collect(int64_t start, Visited& visited, std::vector<SWCP::Vertex>& out, int64_t number,
                 std::map<int64_t, int64_t>& parentNumbers);
    // Stores a vertex (scaled to stored units) / an edge / deletes a record, unless in demo mode
    // or without a store.
    void StoreVertex(const SWCP::Vertex& vertex);
    void StoreEdge(const SWCP::Edge& edge);
    void DeleteRecord(const std::string& name);
    bool MayStore(const char* what);
    // The per-component collection of the exports: (list, parent numbers) per component, every
    // vertex once (unconnected vertices as their own components); m_mutex held.
    struct Collected
    {
        std::vector<SWCP::Vertex> vertices;
        std::vector<int64_t> parents; // parent numbers, -1 for the root
    };
    std::vector<Collected> CollectComponents();
    glm::vec3 ToGraph(const glm::vec3& world) const;
    glm::vec3 ToWorld(const SWCP::Vertex& v) const;
    int64_t NodeWalkNext(int64_t c, int64_t target, bool wantVisited, bool& ended) const;
    glm::vec3 DirectionToUnvisited(int64_t id, BaseProject* project);
    int64_t NextBranchNode();
    SWCP::Vertex* FindVertex(int64_t id);

    mutable std::mutex m_mutex;
    glm::mat4 m_transform{1.0f}; // guarded by m_mutex
    SWCP::Graph m_graph;         // guarded by m_mutex
    std::map<int64_t, std::vector<int64_t>> m_adjacency;    // guarded by m_mutex
    std::map<int64_t, int32_t> m_vertexIndex;               // guarded by m_mutex
    std::vector<std::pair<int32_t, int32_t>> m_edgeIndices; // (child, parent) indices; guarded
    std::atomic<bool> m_showSWC{true};
    std::atomic<bool> m_loopControl{true};
    std::atomic<bool> m_componentColoring{false};
    int32_t m_visitedCount = 0;
    int64_t m_componentCount = 0;                              // guarded by m_mutex
    std::map<int64_t, int64_t> m_componentOf;                  // guarded by m_mutex
    std::map<int64_t, std::vector<int64_t>> m_componentMembers; // guarded by m_mutex
    std::map<int64_t, int32_t> m_sectionOf;                    // guarded by m_mutex
    ProjectIO::DBAccessor m_db;                                // caller's thread
    std::map<int64_t, ContractedNode> m_contractedNodes;
    std::vector<int64_t> m_branchStack;
    std::vector<int64_t> m_visitHistory;
    bool m_voltageLoaded = false;
    std::vector<std::map<int32_t, float>> m_voltages;
    float m_voltageMin = 0.0f;
    float m_voltageMax = 0.0f;
    bool m_reportedNoStore = false;
};

// The 41-byte vertex record: id, x, y, z, radius, visited, type.
template <>
struct SB::Serialiser<SWCP::Vertex> : SB::RecordSerialiser<SB::Serialiser<SWCP::Vertex>, SWCP::Vertex>
{
    static constexpr size_t kMinSize = 41;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.id, x.x, x.y, x.z, x.radius, x.visited, x.type);
    }
};

// The 16-byte edge record: idParent, idChild.
template <>
struct SB::Serialiser<SWCP::Edge> : SB::RecordSerialiser<SB::Serialiser<SWCP::Edge>, SWCP::Edge>
{
    static constexpr size_t kMinSize = 16;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.idParent, x.idChild);
    }
};

// The 12-byte section mapping record: vertexId, section.
template <>
struct SB::Serialiser<SWCManager::SectionMapping>
    : SB::RecordSerialiser<SB::Serialiser<SWCManager::SectionMapping>, SWCManager::SectionMapping>
{
    static constexpr size_t kMinSize = 12;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.vertexId, x.section);
    }
};
