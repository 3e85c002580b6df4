/*
 * Holds a neuron trace as a graph of vertices and edges, keeps it in step with the project store
 * and hands it to the renderer. A load reads the records of one generation, turns stored units
 * into graph units and, under m_mutex, swaps in the graph and derives the vertex index, adjacency
 * lists and component numbers from it. Edits change those structures together and then write or
 * delete the matching record. Positions enter and leave in world units, which m_transform gives
 * from graph units. The mutex is not recursive, so the methods that lock it hand the work to
 * helpers such as Walk, Paint, Collect and FindVertex, which expect it to be held.
 */
#include "foundation/swcmanager/swcmanager.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "configsettings/configmanager.h"
#include "foundation/swcmanager/swcmanagerdetail.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "logging.h"
#include "misc/indexedcolortable.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projectfileio/tracestore.h"
#include "projects/voxelproject/voxelproject.h"

namespace
{
// The vertex id a key names: the decimal number after its last "::" (sign and leading white
// space accepted, parsing stops at the first non-digit); false when there is none or it does
// not fit 64 bits.
bool IdOfKey(const std::string& key, long long& id)
{
    // The last separator counts, so a generation prefix before it does no harm: a key ending in
    // "swcVertices::12" gives 12. A key with no "::" is parsed whole.
    const size_t separator = key.rfind("::");
    const std::string tail = separator == std::string::npos ? key : key.substr(separator + 2);
    // strtoll sets errno on overflow but never resets it, so a value left by an earlier call would
    // make a good key look out of range. An end pointer still at the start means that no digits
    // were found.
    errno = 0;
    char* end = nullptr;
    id = std::strtoll(tail.c_str(), &end, 10);
    return end != tail.c_str() && errno == 0;
}

// The tiny radius GetVertex reports for an unknown id (the float with the bits 0x358637BD).
constexpr float kMissingRadius = 1e-6f;

// Removes the first occurrence of id from list.
void RemoveFirst(std::vector<int64_t>& list, int64_t id)
{
    // Each call removes one entry, so a vertex joined twice to the same neighbour keeps its second
    // entry until a second call.
    const auto found = std::find(list.begin(), list.end(), id);
    if (found != list.end())
        list.erase(found);
}

glm::ivec3 ColourOfNumber(int64_t number)
{
    // Numbers repeat after 255 colours: component 256 looks like component 1, and component 255
    // like 0, the number used for a vertex without a component.
    return GetIndexedColorIVec3(int(number % 255));
}
} // namespace

float SWCDetail::MeanVoxelSize(const glm::vec3& voxelSize)
{
    // A radius has no axis of its own, so it is scaled by the mean of the three voxel sides. With
    // voxels of 1 x 1 x 4 the mean is 2, and a radius of 6 is stored as 3.
    return (voxelSize.y + voxelSize.x + voxelSize.z) * 0.33333334f;
}

std::string SWCDetail::EdgeName(int64_t parent, int64_t child)
{
    // The parent comes first: "edge::3-7" runs from parent 3 to child 7. The name lacks the
    // generation; RecordKey makes the full key from it.
    return "edge::" + std::to_string(parent) + "-" + std::to_string(child);
}

std::string SWCDetail::VertexName(int64_t id)
{
    return "swcVertices::" + std::to_string(id);
}

SWCManager::SWCManager()
{
    // These are starting values; each Draw that gets the lock replaces them with the settings it
    // was given.
    m_loopControl = ConfigManager::GetBoolVariable("loopControl");
    m_componentColoring = ConfigManager::GetBoolVariable("componentColoring");
}

// ---------------------------------------------------------------------------------------------
// Storage

bool SWCManager::MayStore(const char* what)
{
    // Demo mode refuses without a message, while a missing store is reported at the first refused
    // edit only. AttachDB clears that flag, so the warning can come once more after the next
    // attach.
    if (ConfigManager::GetBoolVariable("demoMode"))
        return false;
    if (!m_db.IsOpen())
    {
        if (!m_reportedNoStore)
            Print(PRINT_WARNING, "Neuron traces: %s kept in memory only: no project store is attached", what);
        m_reportedNoStore = true;
        return false;
    }
    return true;
}

void SWCManager::StoreVertex(const SWCP::Vertex& vertex)
{
    if (!MayStore("the edit is"))
        return;
    const glm::vec3 voxelSize = m_db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
    const float mean = SWCDetail::MeanVoxelSize(voxelSize);
    // The conversion works on a copy, so the caller's vertex stays in graph units. With a voxel
    // size of (2, 2, 4), z = 10 is stored as 2.5, and InjectDB multiplies it by 4 again on
    // loading. Both sides must use the same factors, or a trace would change size with each save
    // and load.
    SWCP::Vertex stored = vertex;
    stored.x /= double(voxelSize.x);
    stored.y /= double(voxelSize.y);
    stored.z /= double(voxelSize.z);
    stored.radius /= mean;
    m_db.Put<SWCP::Vertex>(ProjectIO::TraceStore::RecordKey(m_db, SWCDetail::VertexName(vertex.id)).c_str(), stored);
}

void SWCManager::StoreEdge(const SWCP::Edge& edge)
{
    if (!MayStore("the edit is"))
        return;
    // An edge holds two ids and no lengths, so it is stored without any conversion of units.
    m_db.Put<SWCP::Edge>(ProjectIO::TraceStore::RecordKey(m_db, SWCDetail::EdgeName(edge.idParent, edge.idChild)).c_str(),
                         edge);
}

void SWCManager::DeleteRecord(const std::string& name)
{
    if (!MayStore("the deletion is"))
        return;
    m_db.DeleteFullKey(ProjectIO::TraceStore::RecordKey(m_db, name).c_str());
}

// ---------------------------------------------------------------------------------------------
// Loading

void SWCManager::AttachDB(ProjectIO::DBAccessor db)
{
    m_db = db;
    m_reportedNoStore = false;

    const glm::vec3 voxelSize = m_db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
    const float mean = SWCDetail::MeanVoxelSize(voxelSize);

    // Legacy records hold graph units under "vertex::": rewritten in stored units under their
    // own ids in the trace's generation, whatever "demoMode" says.
    std::vector<std::pair<std::string, SWCP::Vertex>> legacy;
    m_db.GetAllWithPrefix<SWCP::Vertex>(m_db.FullKey("vertex::"), legacy);
    if (!legacy.empty())
    {
        for (const auto& [key, record] : legacy)
        {
            SWCP::Vertex v = record;
            v.x /= double(voxelSize.x);
            v.y /= double(voxelSize.y);
            v.z /= double(voxelSize.z);
            v.radius /= mean;
            m_db.Put<SWCP::Vertex>(ProjectIO::TraceStore::RecordKey(m_db, SWCDetail::VertexName(v.id)).c_str(), v);
        }
        // The old records go only after every one has been written in the new form. Were they
        // removed first, a stop in between would lose vertices; in this order the old records are
        // still there to be converted at the next attach.
        m_db.DeleteWithPrefix("vertex::");
        Print(PRINT_INFO, "Neuron traces: %zu vertex records of the old form rewritten", legacy.size());
    }
}

void SWCManager::InjectDB(ProjectIO::DBAccessor db)
{
    AttachDB(db);
    const glm::vec3 voxelSize = m_db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
    const float mean = SWCDetail::MeanVoxelSize(voxelSize);

    // The records are unpacked here rather than through a file object each: a trace can hold
    // hundreds of thousands of them. A value of the wrong length is refused. The vertices and the
    // edges are read from one generation: when an import made another one the trace meanwhile
    // (on another thread), they are read again from that one.
    std::vector<std::pair<std::string, SWCP::Vertex>> vertices;
    std::vector<std::pair<std::string, SWCP::Edge>> edges;
    // The loop has no condition and ends when the generation is the same before and after the
    // reading. If it changed, both lists are cleared and read again under the new prefix, so
    // vertices of one import are never paired with edges of another.
    for (int64_t generation = ProjectIO::TraceStore::CurrentGeneration(m_db);;)
    {
        const std::string prefix = ProjectIO::TraceStore::GenerationPrefix(m_db.GetCurrentExperiment(), generation);
        vertices.clear();
        edges.clear();
        std::vector<std::pair<std::string, std::string>> raw;
        m_db.GetAllRawWithPrefix(prefix + ProjectIO::TraceStore::kVertexRecords, raw);
        vertices.reserve(raw.size());
        for (auto& [key, bytes] : raw)
        {
            SWCP::Vertex v;
            // An empty value is passed over silently, while one that does not unpack is reported
            // by its key. The key is moved only in the branch that succeeds, so it is still whole
            // for the report.
            if (bytes.empty())
                continue;
            if (SWCDetail::UnpackVertex(bytes, v))
                vertices.emplace_back(std::move(key), v);
            else
                ProjectIO::StoreDetail::ReportMalformedValue(key.c_str());
        }
        raw.clear();
        m_db.GetAllRawWithPrefix(prefix + ProjectIO::TraceStore::kEdgeRecords, raw);
        edges.reserve(raw.size());
        for (auto& [key, bytes] : raw)
        {
            SWCP::Edge e;
            if (bytes.empty())
                continue;
            if (SWCDetail::UnpackEdge(bytes, e))
                edges.emplace_back(std::move(key), e);
            else
                ProjectIO::StoreDetail::ReportMalformedValue(key.c_str());
        }
        const int64_t after = ProjectIO::TraceStore::CurrentGeneration(m_db);
        if (after == generation)
            break;
        generation = after;
    }
    std::vector<std::pair<std::string, SectionMapping>> sections;
    // Section mappings are looked up by a key without the generation prefix, so they are read
    // once, outside the loop above.
    m_db.GetAllWithPrefix<SectionMapping>(m_db.FullKey(ProjectIO::TraceStore::kSectionRecords), sections);

    // Numeric order of the ids in the key names (the store's order is bytewise: 10 before 9).
    std::vector<std::pair<long long, size_t>> order;
    order.reserve(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i)
    {
        // The id taken from the key decides only the order and whether the record is loaded at
        // all. The graph itself goes by the id inside the record.
        long long id = 0;
        if (IdOfKey(vertices[i].first, id))
            order.emplace_back(id, i);
        else
            Print(PRINT_WARNING, "Neuron traces: the record %s names no vertex id and is not loaded",
                  vertices[i].first.c_str());
    }
    // Stable, so that two keys naming the same number, such as "7" and "07", stay in the store's
    // order. If their records hold the same id as well, RebuildIndex lets the later one win.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<SWCP::Vertex> graphVertices;
    graphVertices.reserve(order.size());
    for (const auto& [id, i] : order)
    {
        // This undoes the division of StoreVertex: coordinates by their own axis, the radius by
        // the mean. A visited mark that was stored with the record is dropped.
        SWCP::Vertex v = vertices[i].second;
        v.visited = false;
        v.x *= double(voxelSize.x);
        v.y *= double(voxelSize.y);
        v.z *= double(voxelSize.z);
        v.radius *= mean;
        graphVertices.push_back(v);
    }
    std::vector<SWCP::Edge> graphEdges;
    graphEdges.reserve(edges.size());
    for (const auto& [key, edge] : edges)
        graphEdges.push_back(edge);
    // In numeric order of (parent, child), as the vertices are ordered by id: the store's order
    // is bytewise ("edge::8-10" before "edge::8-9"), which would make the export number the
    // branches of a trace of ten vertices or more otherwise than the SWC file it was read from.
    std::stable_sort(graphEdges.begin(), graphEdges.end(), [](const SWCP::Edge& a, const SWCP::Edge& b) {
        return a.idParent != b.idParent ? a.idParent < b.idParent : a.idChild < b.idChild;
    });
    std::map<int64_t, int32_t> sectionOf;
    // When several mappings name the same vertex, the last one read stays.
    for (const auto& [key, mapping] : sections)
        sectionOf[mapping.vertexId] = mapping.section;

    // Held for the whole replacement, so that a drawing pass never sees a half-loaded graph.
    size_t absent = 0, loops = 0;
    {
        // The slow part, reading and sorting, is done by now without the lock; what remains is
        // moving the lists in and deriving the rest. The order matters: the components are found
        // by walking the adjacency lists, which RebuildIndex makes from the new vertices and
        // edges.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_graph.vertices = std::move(graphVertices);
        m_graph.edges = std::move(graphEdges);
        m_sectionOf = std::move(sectionOf);
        RebuildIndex();
        ComputeComponentsLocked();
        // RebuildIndex gives an index pair only to an edge with both ends present, so the
        // difference in size is the number of edges with a missing end.
        absent = m_graph.edges.size() - m_edgeIndices.size();
        // A forest of V vertices in C components has V - C edges: every edge beyond those closes a loop.
        loops = m_edgeIndices.size() - (m_graph.vertices.size() - size_t(m_componentCount));
    }
    // The records stay as the imports or edits stored them (no vertex is dropped); what the
    // manager makes of those that do not form trees is said once per load.
    if (absent || loops)
        Print(absent ? PRINT_WARNING : PRINT_INFO,
              "Neuron traces: of the stored edges, %zu join a vertex the trace does not hold (they stay stored but "
              "are not drawn, walked or exported) and %zu close a loop (walks take each vertex once; the SWC, CSV "
              "and HOC exports leave such an edge out)",
              absent, loops);
}

void SWCManager::RebuildIndex()
{
    // Everything here is derived from m_graph and made anew, so it must run after any change that
    // moves vertices to other positions. For an id that occurs twice the later position wins.
    // Vertices without edges get no adjacency entry here; the callers add the empty ones
    // afterwards.
    m_vertexIndex.clear();
    for (size_t i = 0; i < m_graph.vertices.size(); ++i)
        m_vertexIndex[m_graph.vertices[i].id] = int32_t(i);
    m_edgeIndices.clear();
    m_adjacency.clear();
    for (const SWCP::Edge& e : m_graph.edges)
    {
        const auto parent = m_vertexIndex.find(e.idParent);
        const auto child = m_vertexIndex.find(e.idChild);
        // An edge with a missing end stays in m_graph.edges but gets no index pair and no
        // adjacency, which keeps it out of drawing and walks.
        if (parent == m_vertexIndex.end() || child == m_vertexIndex.end())
            continue;
        m_edgeIndices.emplace_back(child->second, parent->second);
        // Both directions are entered, so walks ignore which end is the parent. The order of the
        // edges sets the order of the neighbours and with it the order of every walk.
        m_adjacency[e.idChild].push_back(e.idParent);
        m_adjacency[e.idParent].push_back(e.idChild);
    }
}

// ---------------------------------------------------------------------------------------------
// Components and traversals

template <typename Reached>
void SWCManager::Walk(int64_t start, Visited& visited, int64_t barrier, Reached&& reached)
{
    // An explicit stack of (vertex, next position in its adjacency list) keeps the recursive
    // preorder without using the call stack.
    struct Frame
    {
        int64_t id;
        size_t next;
        const std::vector<int64_t>* neighbours;
    };
    // Shared empty list for ids without an adjacency entry, so that a frame's pointer is never
    // null and the walk adds nothing to m_adjacency.
    static const std::vector<int64_t> kNone;
    const auto neighboursOf = [&](int64_t id) -> const std::vector<int64_t>* {
        const auto found = m_adjacency.find(id);
        return found == m_adjacency.end() ? &kNone : &found->second;
    };
    std::vector<Frame> stack;
    // The start is neither marked nor passed to reached. A caller that does not want it reported
    // through a neighbour must mark it in visited or give it as the barrier. The frames point into
    // the adjacency lists, so reached must not change those.
    stack.push_back({start, 0, neighboursOf(start)});
    while (!stack.empty())
    {
        Frame& top = stack.back();
        if (top.next >= top.neighbours->size())
        {
            stack.pop_back();
            continue;
        }
        // The position is advanced before the new frame is pushed, so the walk resumes at the next
        // neighbour once the branch below n is done. With neighbours 1: {2, 5} and 2: {1, 3}, a
        // walk from 1 where 1 is marked reaches 2, 3, 5.
        const int64_t n = (*top.neighbours)[top.next++];
        if (n == barrier || m_vertexIndex.find(n) == m_vertexIndex.end())
            continue;
        bool& mark = visited[n];
        if (mark)
            continue;
        mark = true;
        const int64_t from = top.id;
        reached(n, from);
        // Pushing may move the stack's storage, after which top would dangle; nothing may use it
        // past this line.
        stack.push_back({n, 0, neighboursOf(n)});
    }
}

void SWCManager::Dfs(SWCP::Vertex start, std::map<int64_t, bool>& visited, int64_t barrier)
{
    // The lock is taken here and not in Walk, because Paint and Collect reach Walk from methods
    // that already hold it and a second lock on the same thread would not be allowed.
    std::lock_guard<std::mutex> lock(m_mutex);
    Walk(start.id, visited, barrier, [](int64_t, int64_t) {});
}

void SWCManager::DfsComponentPainter(SWCP::Vertex v, std::map<int64_t, bool>& visited, int64_t component,
                                     int64_t barrier)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Paint(v.id, visited, component, barrier);
}

void SWCManager::Paint(int64_t start, Visited& visited, int64_t component, int64_t barrier)
{
    // A reached vertex leaves its old member list; removals from lists other than the one being
    // painted are done together at the end (each vertex is reached once), which keeps the order
    // of what stays and costs one pass per list instead of one search per vertex.
    std::unordered_map<int64_t, std::unordered_set<int64_t>> leaving;
    // The start is not painted by this method: the caller gives it its component number and its
    // place in the member list first.
    std::vector<int64_t>& members = m_componentMembers[component];
    Walk(start, visited, barrier, [&](int64_t w, int64_t) {
        // A vertex without a component gets the entry 0 here, which is then overwritten with the
        // new number.
        int64_t& of = m_componentOf[w];
        // Reached when the vertex is already listed under this component, as the start is when the
        // caller left it unmarked (DeletePoint does). Taking it out before it is appended keeps it
        // from being listed twice.
        if (of == component)
            RemoveFirst(members, w);
        else if (of != 0) // no id is ever listed under component 0
            leaving[of].insert(w);
        members.push_back(w);
        of = component;
    });
    for (auto& entry : leaving)
    {
        std::unordered_set<int64_t>& ids = entry.second;
        std::vector<int64_t>& list = m_componentMembers[entry.first];
        // Each id is struck from the set when it is found, so the test removes one entry per id
        // and leaves the others in their order.
        std::erase_if(list, [&ids](int64_t id) { return ids.erase(id) > 0; });
    }
}

void SWCManager::ComputeComponents()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ComputeComponentsLocked();
}

void SWCManager::ComputeComponentsLocked()
{
    // Numbering starts over at 1 and follows the order of the vertices. With vertices 1, 2, 3, 4
    // and edges 1-2 and 3-4, component 1 holds {1, 2} and component 2 holds {3, 4}. Numbers handed
    // out by earlier edits lose their meaning here.
    m_componentCount = 0;
    m_componentOf.clear();
    m_componentMembers.clear();
    Visited visited;
    for (size_t i = 0; i < m_graph.vertices.size(); ++i)
    {
        const SWCP::Vertex v = m_graph.vertices[i];
        bool& mark = visited[v.id];
        if (mark)
            continue;
        mark = true;
        const int64_t c = ++m_componentCount;
        m_componentOf[v.id] = c;
        m_componentMembers[c].push_back(v.id);
        // The vertex is marked, listed and also given as the barrier, so Paint adds the rest of
        // the component and never the vertex itself a second time.
        Paint(v.id, visited, c, v.id);
    }
    // Every vertex has an adjacency entry once the components are numbered.
    for (const SWCP::Vertex& v : m_graph.vertices)
        m_adjacency[v.id];
}

void SWCManager::DfsCollect(SWCP::Vertex v, std::map<int64_t, bool>& visited, int64_t /*self*/,
                            std::vector<SWCP::Vertex>& out, uint64_t number, std::map<int64_t, int64_t>& parentNumbers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Collect(v.id, visited, out, int64_t(number), parentNumbers);
}

void SWCManager::Collect(int64_t start, Visited& visited, std::vector<SWCP::Vertex>& out, int64_t number,
                         std::map<int64_t, int64_t>& parentNumbers)
{
    // Numbers of the vertices on the walk, by id, to give each newly reached one its parent's.
    std::unordered_map<int64_t, int64_t> numberOf;
    numberOf[start] = number;
    // The smallest 64-bit number serves as a barrier that no ordinary id meets, so the walk is
    // held back by visited alone.
    Walk(start, visited, std::numeric_limits<int64_t>::min(), [&](int64_t n, int64_t from) {
        out.push_back(m_graph.vertices[size_t(m_vertexIndex.at(n))]);
        parentNumbers[n] = numberOf[from];
        // A vertex's number is its position in out, counted from 1. If out already holds the start
        // and number is 1, the first vertex reached gets number 2 and parent number 1. Vertices
        // already in out from earlier walks shift the numbers on, so one list can take several
        // trees.
        numberOf[n] = int64_t(out.size());
    });
}

// ---------------------------------------------------------------------------------------------
// Accessors

glm::mat4 SWCManager::GetTransform() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transform;
}

void SWCManager::SetTransform(const glm::mat4& transform)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transform = transform;
}

int32_t SWCManager::GetVisitedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_visitedCount;
}

int32_t SWCManager::GetContractedNodeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int32_t(m_contractedNodes.size());
}

glm::vec3 SWCManager::ToWorld(const SWCP::Vertex& v) const
{
    // Reads m_transform without locking, so the caller must hold the mutex; the same goes for
    // ToGraph. The fourth component is dropped without a division, which fits transforms without
    // perspective.
    return glm::vec3(m_transform * glm::vec4(float(v.x), float(v.y), float(v.z), 1.0f));
}

glm::vec3 SWCManager::ToGraph(const glm::vec3& world) const
{
    // The transform must be invertible. The inverse is worked out at each call, so loops should
    // convert a point once, as GetNearestPoint does, rather than every vertex.
    return glm::vec3(glm::inverse(m_transform) * glm::vec4(world, 1.0f));
}

SWCP::Vertex* SWCManager::FindVertex(int64_t id)
{
    const auto found = m_vertexIndex.find(id);
    // The pointer leads into the vertex list and holds only while the mutex is held and no vertex
    // is added or removed.
    return found == m_vertexIndex.end() ? nullptr : &m_graph.vertices[size_t(found->second)];
}

glm::vec4 SWCManager::GetVertex(int64_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_vertexIndex.find(id);
    // An unknown id gives the tiny radius and position zero instead of an error, so callers can
    // tell it only by that value.
    if (found == m_vertexIndex.end() || m_graph.vertices.empty())
        return glm::vec4(kMissingRadius, 0.0f, 0.0f, 0.0f);
    const SWCP::Vertex& v = m_graph.vertices[size_t(found->second)];
    // The radius comes first, then the world position. Only the position goes through the
    // transform; the radius stays in graph units.
    return glm::vec4(v.radius, ToWorld(v));
}

size_t SWCManager::GetVertexCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_graph.vertices.size();
}

size_t SWCManager::GetEdgeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts the edges with a missing end too, unlike GetDrawableEdgeCount.
    return m_graph.edges.size();
}

size_t SWCManager::GetDrawableEdgeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_edgeIndices.size();
}

SWCP::Graph SWCManager::GetGraph() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_graph;
}

int64_t SWCManager::GetComponentOf(int64_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_componentOf.find(id);
    // 0 stands for an unknown id and also for a vertex from InsertPoint that no edge has joined
    // yet.
    return found == m_componentOf.end() ? 0 : found->second;
}

std::vector<int64_t> SWCManager::GetComponentMembers(int64_t component) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_componentMembers.find(component);
    return found == m_componentMembers.end() ? std::vector<int64_t>() : found->second;
}

int64_t SWCManager::GetComponentCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The last number given out, not the number of components that have members: a merge in
    // InsertEdge leaves a number empty and does not lower this count.
    return m_componentCount;
}

std::vector<int64_t> SWCManager::GetAdjacency(int64_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_adjacency.find(id);
    return found == m_adjacency.end() ? std::vector<int64_t>() : found->second;
}

int32_t SWCManager::GetSection(int64_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_sectionOf.find(id);
    return found == m_sectionOf.end() ? -1 : found->second;
}

// ---------------------------------------------------------------------------------------------
// Editing

int64_t SWCManager::InsertPoint(const glm::vec3& position, float radius, int32_t type)
{
    SWCP::Vertex v;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const glm::vec3 p = ToGraph(position);
        // The index is ordered by id, so its last key is the highest: ids 3 and 9 give 10, and an
        // empty graph starts at 0. Deleting the vertex with the highest id frees that id for the
        // next insertion.
        v.id = m_vertexIndex.empty() ? 0 : m_vertexIndex.rbegin()->first + 1;
        v.x = double(p.x);
        v.y = double(p.y);
        v.z = double(p.z);
        v.radius = radius;
        v.type = type;
        v.visited = true;
        m_graph.vertices.push_back(v);
        m_vertexIndex[v.id] = int32_t(m_graph.vertices.size() - 1);
    }
    // Stored from the copy after the lock is released, so a slow store does not hold up drawing.
    // The new vertex has no component yet; InsertEdge gives it one.
    StoreVertex(v);
    return v.id;
}

void SWCManager::InsertEdge(int64_t c, int64_t p)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto child = m_vertexIndex.find(c);
        const auto parent = m_vertexIndex.find(p);
        if (child == m_vertexIndex.end() || parent == m_vertexIndex.end())
        {
            Print(PRINT_WARNING, "Neuron traces: no edge from %lld to %lld: %lld is not a vertex", (long long)p,
                  (long long)c, (long long)(child == m_vertexIndex.end() ? c : p));
            return;
        }
        // Both references must stay valid while the other entry is made, so m_componentOf has to
        // be a map whose insertions do not move its values.
        int64_t& cc = m_componentOf[c];
        int64_t& cp = m_componentOf[p];
        if (cc == 0 && cp == 0)
        {
            const int64_t n = ++m_componentCount;
            cp = n;
            cc = n;
            m_componentMembers[n].push_back(p);
            m_componentMembers[n].push_back(c);
        }
        else if (cc == 0)
        {
            cc = cp;
            m_componentMembers[cp].push_back(c);
        }
        else if (cp == 0)
        {
            cp = cc;
            m_componentMembers[cc].push_back(p);
        }
        else if (cc != cp)
        {
            const int64_t ccv = cc;
            const int64_t cpv = cp;
            std::vector<int64_t>& childList = m_componentMembers[ccv];
            std::vector<int64_t>& parentList = m_componentMembers[cpv];
            // The smaller list moves into the larger, which keeps the number of relabelled
            // vertices low; at equal sizes the parent's component stays. Joining a child's
            // component of 3 to a parent's of 10 relabels 3 vertices.
            const bool childAbsorbs = childList.size() > parentList.size();
            const int64_t into = childAbsorbs ? ccv : cpv;
            std::vector<int64_t>& from = childAbsorbs ? parentList : childList;
            std::vector<int64_t>& to = childAbsorbs ? childList : parentList;
            for (int64_t id : from)
            {
                m_componentOf[id] = into;
                to.push_back(id);
            }
            // The absorbed component keeps an empty list, and its number is not handed out again
            // before the next full numbering.
            from.clear();
        }
        else if (m_loopControl.load(std::memory_order_relaxed))
            return;

        m_graph.edges.push_back({p, c});
        m_edgeIndices.emplace_back(child->second, parent->second);
        m_adjacency[c].push_back(p);
        m_adjacency[p].push_back(c);
    }
    StoreEdge({p, c});
}

void SWCManager::DeletePoint(int64_t d)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_vertexIndex.find(d);
    if (found == m_vertexIndex.end())
    {
        Print(PRINT_WARNING, "Neuron traces: vertex %lld not deleted: there is no such vertex", (long long)d);
        return;
    }
    // A copy, because the list itself is changed and cleared below, and an edge from d to itself
    // would otherwise change it in the middle of the loop over it.
    const std::vector<int64_t> neighbours = m_adjacency[d];
    const size_t i = size_t(found->second);

    // The last vertex fills the gap, so nothing else has to shift: deleting 2 from {1, 2, 3, 4}
    // leaves {1, 4, 3}. Positions in m_edgeIndices are out of date from here until RebuildIndex.
    m_graph.vertices[i] = m_graph.vertices.back();
    const int64_t moved = m_graph.vertices[i].id;
    DeleteRecord(SWCDetail::VertexName(d));
    m_graph.vertices.pop_back();
    m_vertexIndex[moved] = int32_t(i);

    for (size_t j = 0; j < m_graph.edges.size();)
    {
        const SWCP::Edge e = m_graph.edges[j];
        if (e.idChild == d || e.idParent == d)
        {
            DeleteRecord(SWCDetail::EdgeName(e.idParent, e.idChild));
            // The last edge takes the freed place and has not been checked yet, so j stays where
            // it is.
            m_graph.edges[j] = m_graph.edges.back();
            m_graph.edges.pop_back();
        }
        else
            ++j;
    }
    for (int64_t n : neighbours)
        RemoveFirst(m_adjacency[n], d);
    m_adjacency[d].clear();
    // This must come after the moved vertex's position is written: when d was itself the last
    // vertex, that write made an entry for d again.
    m_vertexIndex.erase(d);

    int64_t& own = m_componentOf[d];
    RemoveFirst(m_componentMembers[own], d);
    own = 0;

    if (neighbours.size() >= 2)
    {
        // Each neighbour but the last gets a new component spread over all it can still reach; the
        // last keeps the old number unless an earlier one reaches it. If d joined 1, 3 and 5 in
        // component 1, the only one so far, the sides of 1 and 3 become 2 and 3, and that of 5
        // stays 1. Where a loop still joins 1 and 3, the second pass repaints both sides and
        // number 2 is left empty.
        for (size_t k = 0; k + 1 < neighbours.size(); ++k)
        {
            const int64_t n = neighbours[k];
            const auto at = m_vertexIndex.find(n);
            if (at == m_vertexIndex.end())
                continue; // a self-edge of d
            // A fresh map for each neighbour, so a part that an earlier pass painted can be walked
            // again and ends up under one number.
            Visited visited{{d, true}};
            int64_t& of = m_componentOf[n];
            RemoveFirst(m_componentMembers[of], n);
            const int64_t c = ++m_componentCount;
            of = c;
            m_componentMembers[c].push_back(n);
            Paint(n, visited, c, d);
        }
    }
    // Brings the index pairs in line with the moved vertices. It also drops the empty adjacency
    // entries, which are put back right after.
    RebuildIndex();
    for (const SWCP::Vertex& v : m_graph.vertices)
        m_adjacency[v.id];
}

void SWCManager::UpdatePosition(int64_t id, const glm::vec3& position)
{
    SWCP::Vertex v;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        SWCP::Vertex* found = FindVertex(id);
        if (!found)
        {
            Print(PRINT_WARNING, "Neuron traces: vertex %lld not moved: there is no such vertex", (long long)id);
            return;
        }
        const glm::vec3 p = ToGraph(position);
        found->x = double(p.x);
        found->y = double(p.y);
        found->z = double(p.z);
        // Copied while the lock is held, because the pointer may no longer be used once it is
        // released; the copy is then stored without the lock.
        v = *found;
    }
    StoreVertex(v);
}

void SWCManager::UpdateType(int64_t id, int32_t type)
{
    SWCP::Vertex v;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        SWCP::Vertex* found = FindVertex(id);
        if (!found)
        {
            Print(PRINT_WARNING, "Neuron traces: vertex %lld not retyped: there is no such vertex", (long long)id);
            return;
        }
        found->type = type;
        v = *found;
    }
    StoreVertex(v);
}

std::pair<int64_t, glm::vec4> SWCManager::GetNearestPoint(const glm::vec3& position) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The point is taken into graph space once instead of taking every vertex into world space.
    // Distances are therefore graph distances, so under a transform that stretches the axes
    // unequally the choice can differ from the nearest in world space.
    const glm::vec3 p = ToGraph(position);
    float best = std::numeric_limits<float>::max();
    const SWCP::Vertex* chosen = nullptr;
    for (const SWCP::Vertex& v : m_graph.vertices)
    {
        const float d = glm::distance(glm::vec3(float(v.x), float(v.y), float(v.z)), p);
        // Strictly less, so of equally near vertices the first in the list is chosen.
        if (d < best)
        {
            best = d;
            chosen = &v;
        }
    }
    // With no vertices the id is -1, the radius 0 and the position the transform's translation,
    // which is where the graph's origin lies in the world.
    if (!chosen)
        return {-1, glm::vec4(0.0f, glm::vec3(m_transform[3]))};
    return {chosen->id, glm::vec4(chosen->radius, ToWorld(*chosen))};
}

glm::ivec3 SWCManager::GetColorByComponent(int64_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_componentOf.find(id);
    return ColourOfNumber(found == m_componentOf.end() ? 0 : found->second);
}

// ---------------------------------------------------------------------------------------------
// Drawing

SWCManager::DrawSettings SWCManager::ReadDrawSettings(BaseProject* project)
{
    DrawSettings settings;
    settings.componentColoring = ConfigManager::GetBoolVariable("componentColoring");
    settings.loopControl = ConfigManager::GetBoolVariable("loopControl");
    if (!project)
        return settings;
    if (const ITransformation* placement = project->GetTransformation())
        settings.projectScale = placement->GetScale();
    settings.cut = ConfigManager::GetBoolVariable("cutSWC");
    if (settings.cut)
        if (VoxelProject* voxels = project->ToVoxelProject())
            if (const OctreeDriver* octree = voxels->GetOctree())
            {
                settings.planes = octree->GetPlaneList();
                // The count is held within the list's size, so the renderer is never told of more
                // planes than it was given.
                settings.planeCount = std::clamp(octree->GetPlaneCount(), 0, int(settings.planes.size()));
            }
    return settings;
}

void SWCManager::Update(GeometryRenderer* target, BaseProject* project, float /*dt*/)
{
    Draw(target, ReadDrawSettings(project));
}

void SWCManager::Draw(GeometryRenderer* target, const DrawSettings& settings)
{
    if (!target || !GetShowSWC())
        return;
    // Drawing does not wait for an edit or a load: when another thread holds the mutex, this call
    // hands the target nothing and returns.
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;

    m_loopControl.store(settings.loopControl, std::memory_order_relaxed);
    m_componentColoring.store(settings.componentColoring, std::memory_order_relaxed);

    // The planes are set or cleared before the check for an empty graph, so planes from an earlier
    // call do not linger when there is nothing to draw.
    if (settings.cut)
        target->SetClipPlanes(settings.planes, settings.planeCount);
    else
        target->ClearClipPlanes();

    // The stretch of the transform's unit diagonal times the placement's scale.
    const glm::mat4& m = m_transform;
    // a, b and c are the image of (1, 1, 1) without the translation; its length divided by the
    // square root of 3 is the scale for radii. A uniform scale of 3 gives a = b = c = 3 and a root
    // of 3, so with a placement scale of 2 the radii grow by 6.
    const float a = m[0][0] + m[1][0] + m[2][0];
    const float b = m[1][1] + m[0][1] + m[2][1];
    const float c = m[1][2] + m[0][2] + m[2][2];
    const float s = settings.projectScale * std::sqrt(((a * a + b * b) + c * c) * 0.33333334f);

    if (m_graph.vertices.empty())
        return;

    const auto add = [&](const SWCP::Vertex& v) {
        glm::ivec3 colour;
        if (settings.componentColoring)
        {
            const auto found = m_componentOf.find(v.id);
            colour = ColourOfNumber(found == m_componentOf.end() ? 0 : found->second);
        }
        else
            colour = GetIndexedColorIVec3(v.type);
        target->AddOpaqueVertex(ToWorld(v), v.radius * s, colour);
    };
    for (const auto& [child, parent] : m_edgeIndices)
    {
        // Two vertices, parent then child, make one strip, and it must be ended before the next
        // edge begins. The vertices added after the last strip are the ones EndSWCSpheres closes
        // off.
        add(m_graph.vertices[size_t(parent)]);
        add(m_graph.vertices[size_t(child)]);
        target->EndSWCCylinderStrip();
    }
    for (const SWCP::Vertex& v : m_graph.vertices)
        add(v);
    // The graph has been handed over by now, and the remaining calls use only the target, so other
    // threads can go on with their edits.
    lock.unlock();
    target->EndSWCSpheres();
    target->KeepSWCGeometry();
}
