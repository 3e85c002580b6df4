#include "foundation/swcmanager/swcmanager.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "configsettings/configmanager.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "logging.h"
#include "misc/indexedcolortable.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"

namespace
{
// (y + x + z) x the float nearest one third, in single precision and in that order.
float MeanVoxelSize(const glm::vec3& voxelSize)
{
    return (voxelSize.y + voxelSize.x + voxelSize.z) * 0.33333334f;
}

// The vertex id a key names: the decimal number after its last "::" (sign and leading white
// space accepted, parsing stops at the first non-digit); false when there is none or it does
// not fit 64 bits.
bool IdOfKey(const std::string& key, long long& id)
{
    const size_t separator = key.rfind("::");
    const std::string tail = separator == std::string::npos ? key : key.substr(separator + 2);
    errno = 0;
    char* end = nullptr;
    id = std::strtoll(tail.c_str(), &end, 10);
    return end != tail.c_str() && errno == 0;
}

// The tiny radius GetVertex reports for an unknown id (the float with the bits 0x358637BD).
constexpr float kMissingRadius = 1e-6f;
} // namespace

SWCManager::SWCManager() = default;

void SWCManager::InjectDB(ProjectIO::DBAccessor db)
{
    m_db = db;

    const glm::vec3 voxelSize = m_db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
    const float mean = MeanVoxelSize(voxelSize);

    std::vector<std::pair<std::string, SWCP::Vertex>> vertices;
    m_db.GetAllWithPrefix<SWCP::Vertex>(m_db.FullKey("swcVertices::"), vertices);
    std::vector<std::pair<std::string, SWCP::Edge>> edges;
    m_db.GetAllWithPrefix<SWCP::Edge>(m_db.FullKey("edge::"), edges);

    // Numeric order of the ids in the key names (the store's order is bytewise: 10 before 9);
    // a key without a number keeps its store order after the numbered ones.
    struct Keyed
    {
        bool numbered;
        long long id;
        size_t order;
    };
    std::vector<Keyed> order(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i)
    {
        order[i].order = i;
        order[i].numbered = IdOfKey(vertices[i].first, order[i].id);
    }
    std::stable_sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) {
        if (a.numbered != b.numbered)
            return a.numbered;
        return a.numbered && a.id < b.id;
    });

    SWCP::Graph graph;
    graph.vertices.reserve(vertices.size());
    for (const Keyed& k : order)
    {
        SWCP::Vertex v = vertices[k.order].second;
        v.visited = false;
        v.x *= double(voxelSize.x);
        v.y *= double(voxelSize.y);
        v.z *= double(voxelSize.z);
        v.radius *= mean;
        graph.vertices.push_back(v);
    }
    graph.edges.reserve(edges.size());
    for (const auto& [key, edge] : edges)
        graph.edges.push_back(edge);

    // Held for the whole replacement, so that a drawing pass never sees a half-loaded graph.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_graph.vertices = std::move(graph.vertices);
    m_graph.edges = std::move(graph.edges);
    RebuildIndex();
}

void SWCManager::RebuildIndex()
{
    m_vertexIndex.clear();
    for (size_t i = 0; i < m_graph.vertices.size(); ++i)
        m_vertexIndex[m_graph.vertices[i].id] = int32_t(i);
    m_edgeIndices.clear();
    for (const SWCP::Edge& e : m_graph.edges)
    {
        const auto parent = m_vertexIndex.find(e.idParent);
        const auto child = m_vertexIndex.find(e.idChild);
        if (parent == m_vertexIndex.end() || child == m_vertexIndex.end())
            continue;
        m_edgeIndices.emplace_back(child->second, parent->second);
    }
}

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

glm::vec4 SWCManager::GetVertex(int64_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_vertexIndex.find(id);
    if (found == m_vertexIndex.end() || m_graph.vertices.empty())
        return glm::vec4(kMissingRadius, 0.0f, 0.0f, 0.0f);
    const SWCP::Vertex& v = m_graph.vertices[size_t(found->second)];
    const glm::vec4 p = m_transform * glm::vec4(float(v.x), float(v.y), float(v.z), 1.0f);
    return glm::vec4(v.radius, p.x, p.y, p.z);
}

size_t SWCManager::GetVertexCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_graph.vertices.size();
}

size_t SWCManager::GetEdgeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_graph.edges.size();
}

size_t SWCManager::GetDrawableEdgeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_edgeIndices.size();
}

SWCManager::DrawSettings SWCManager::ReadDrawSettings(BaseProject* project)
{
    DrawSettings settings;
    settings.componentColoring = ConfigManager::GetBoolVariable("componentColoring");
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
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;

    if (settings.cut)
        target->SetClipPlanes(settings.planes, settings.planeCount);
    else
        target->ClearClipPlanes();

    if (settings.componentColoring && !m_reportedComponentColoring.exchange(true))
        Print(PRINT_WARNING, "Neuron traces: colouring by component is not available in this build; traces are "
                             "coloured by type");

    // The stretch of the transform's unit diagonal times the placement's scale.
    const glm::mat4& m = m_transform;
    const float a = m[0][0] + m[1][0] + m[2][0];
    const float b = m[1][1] + m[0][1] + m[2][1];
    const float c = m[1][2] + m[0][2] + m[2][2];
    const float s = settings.projectScale * std::sqrt(((a * a + b * b) + c * c) * 0.33333334f);

    if (m_graph.vertices.empty())
        return;

    const auto add = [&](const SWCP::Vertex& v) {
        const glm::vec4 p = m * glm::vec4(float(v.x), float(v.y), float(v.z), 1.0f);
        target->AddOpaqueVertex(glm::vec3(p), v.radius * s, GetIndexedColorIVec3(v.type));
    };
    for (const auto& [child, parent] : m_edgeIndices)
    {
        add(m_graph.vertices[size_t(parent)]);
        add(m_graph.vertices[size_t(child)]);
        target->EndSWCCylinderStrip();
    }
    for (const SWCP::Vertex& v : m_graph.vertices)
        add(v);
    lock.unlock();
    target->EndSWCSpheres();
    target->KeepSWCGeometry();
}
