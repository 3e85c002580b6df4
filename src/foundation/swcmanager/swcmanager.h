// SWCManager: the neuron-trace graph of one open project (vertices with a position, a radius
// and an SWC structure type; edges between them), loaded from the project's metadata store, and
// its drawing pass, which turns the graph into trace spheres and cylinders of a geometry
// renderer.
//
// So far: loading the graph (InjectDB), the graph-to-project transform, the show flag, vertex
// look-up, and the drawing pass that the base project runs on the shared thread pool. Editing,
// picking, components, imports and exports, proofreading and the legacy "vertex::" records come
// with the neuron-trace subsystem; until then a loaded graph is drawn as stored, coloured by
// vertex type.
//
// Spaces. The store holds positions in voxel units and radii divided by the mean voxel size
// ((y + x + z) x 0.33333334, from the raw key "voxelSize", (1, 1, 1) when absent); the graph
// holds them multiplied back (graph units); m_transform maps graph units to the project's
// coordinates, in which the positions reach the renderer.
//
// Stored records (little-endian, packed, under "<experiment>::<name>"):
//   "swcVertices::<id>"  41 bytes: int64 id, double x, y, z, float radius, uint8 visited,
//                        int32 type (visited comes before type on disk);
//   "edge::<parent>-<child>"  16 bytes: int64 idParent, int64 idChild.
//
// Threads. The graph, the derived index and the transform are guarded by m_mutex. InjectDB and
// SetTransform run on the main-loop thread; the drawing pass (Draw) runs on a worker of the
// shared thread pool, one pass at a time per project, and only try-locks the mutex: a pass that
// finds it held draws no trace geometry. Everything the pass needs from the project and the
// configuration is read on the main-loop thread first (ReadDrawSettings), so the worker touches
// neither the project nor the settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "projectfileio/dbaccessor.h"
#include "sbframework/sbfilesystem/sbserialisation.h"

class BaseProject;
class GeometryRenderer;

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

// One connection; undirected for drawing.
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
    // What one drawing pass needs from outside the manager, read on the main-loop thread.
    struct DrawSettings
    {
        float projectScale = 1.0f; // the placement's uniform scale
        bool cut = false;          // "cutSWC": the traces are cut by the project's cut planes
        std::vector<glm::vec4> planes;
        int planeCount = 0;
        bool componentColoring = false; // "componentColoring"
    };

    // Identity transform, empty graph, no store, traces shown.
    SWCManager();
    SWCManager(const SWCManager&) = delete;
    SWCManager& operator=(const SWCManager&) = delete;

    // Attaches the store (the accessor is a shared handle) and loads the graph from it,
    // replacing the one held. Vertices are ordered by the id in their key names; records that do
    // not decode are reported by the store and skipped; an edge whose ends are not both in the
    // graph is kept but neither drawn nor indexed.
    void InjectDB(ProjectIO::DBAccessor db);

    glm::mat4 GetTransform() const;
    void SetTransform(const glm::mat4& transform);
    bool GetShowSWC() const { return m_showSWC.load(std::memory_order_relaxed); }
    void SetShowSWC(bool show) { m_showSWC.store(show, std::memory_order_relaxed); }

    // (radius, position through the transform) of a vertex; (1e-6, 0, 0, 0) for an id that is
    // not in the graph.
    glm::vec4 GetVertex(int64_t id) const;
    size_t GetVertexCount() const;
    size_t GetEdgeCount() const;
    // The (child index, parent index) pairs of the edges whose ends both exist.
    size_t GetDrawableEdgeCount() const;

    // The settings of a drawing pass for project (may be null: scale 1, no cut): its
    // placement's scale, "cutSWC" with the voxel project's cut planes, "componentColoring".
    static DrawSettings ReadDrawSettings(BaseProject* project);

    // The drawing pass with settings read now; for the main-loop thread.
    void Update(GeometryRenderer* target, BaseProject* project, float dt);
    // The drawing pass: nothing while hidden or while the graph is locked; otherwise the clip
    // planes (or none), one two-vertex trace cylinder per drawable edge (parent, then child),
    // one trace sphere per vertex, radius x the pass's size factor, colour by type; the trace
    // geometry is then kept through the renderer's later Clear(true) calls.
    void Draw(GeometryRenderer* target, const DrawSettings& settings);

private:
    // Rebuilds the vertex index and the drawable edges from m_graph; m_mutex held.
    void RebuildIndex();

    mutable std::mutex m_mutex;
    glm::mat4 m_transform{1.0f};                  // guarded by m_mutex
    SWCP::Graph m_graph;                          // guarded by m_mutex
    std::map<int64_t, int32_t> m_vertexIndex;     // guarded by m_mutex
    std::vector<std::pair<int32_t, int32_t>> m_edgeIndices; // guarded by m_mutex
    std::atomic<bool> m_showSWC{true};
    std::atomic<bool> m_reportedComponentColoring{false};
    ProjectIO::DBAccessor m_db; // main-loop thread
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
