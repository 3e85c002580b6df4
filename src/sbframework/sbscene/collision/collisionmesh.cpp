/*
 * Owns a mesh's vertex and index arrays, an accessor pointing into them and a model built over
 * that accessor, and turns geometric questions into collider queries on the model. Build has to
 * succeed before a query can report contact; until then the colliders get no usable model and the
 * results read as a miss. Ray queries use a fresh collider with its state on the stack, while box
 * and sphere tests also use a cache kept per thread and shared by the meshes queried there.
 */
#include "sbframework/sbscene/collision/collisionmesh.h"

#include <climits>

#include "logging.h"
#include "sbframework/sbscene/collision/boxcollider.h"
#include "sbframework/sbscene/collision/raycollider.h"
#include "sbframework/sbscene/collision/spherecollider.h"

namespace SB
{
using namespace Collision;

namespace
{
// 1e16, the start of every nearest-hit search.
constexpr float kFarAway = 1e16f;
} // namespace

// Defined here because the header only forward-declares the model and accessor, and unique_ptr
// members need the complete types.
CollisionMesh::CollisionMesh() = default;

// The model goes first (it releases its trees), then the accessor, then the arrays.
CollisionMesh::~CollisionMesh()
{
    // Left to the implicit order, members would go in reverse declaration order: arrays first,
    // model last.
    m_model.reset();
    m_accessor.reset();
}

bool CollisionMesh::Build(std::vector<float>& newVertices, std::vector<uint32_t>& newIndices)
{
    // The previous model and accessor point into the arrays about to be handed back.
    m_model.reset();
    m_accessor.reset();
    m_vertices.swap(newVertices);
    m_indices.swap(newIndices);

    ModelBuildOptions options;
    m_model = std::make_unique<CollisionModel>();
    m_accessor = std::make_unique<MeshAccessor>();
    const size_t vertexCount = m_vertices.size() / 3, triangleCount = m_indices.size() / 3;
    // Checked before the narrowing casts below. On refusal the new model has not been built, so it
    // has no accessor and queries find nothing.
    if (vertexCount > UINT32_MAX || triangleCount > INT32_MAX)
    {
        Print(PRINT_WARNING, "Collision mesh refused: %zu vertices and %zu triangles are too many",
              vertexCount, triangleCount);
        return false;
    }
    m_accessor->m_vertexCount = uint32_t(vertexCount);
    m_accessor->m_triangleCount = uint32_t(triangleCount);
    // data() of an empty vector may be null or not, so empty arrays are passed as a definite null.
    m_accessor->SetPointers(m_indices.empty() ? nullptr : m_indices.data(),
                            m_vertices.empty() ? nullptr : m_vertices.data());
    options.m_accessor = m_accessor.get();
    return m_model->Build(options);
}

void CollisionMesh::OnRayHit(const RayHit& hit, void* userData)
{
    float& closest = *static_cast<float*>(userData);
    if (!(hit.distance >= closest))
        closest = hit.distance;
}

// The nearest distance is kept on the stack, so ray queries of one mesh may run on several
// threads at once.
bool CollisionMesh::QueryRay(const glm::vec3& origin, const glm::vec3& direction, float& closest,
                             uint32_t& hits) const
{
    RayCollider collider;
    // Without FirstContact the walk goes on past the first hit, which both the nearest distance
    // and the hit count depend on.
    collider.SetFlags(0);
    collider.culling = false;
    collider.SetHitCallback(&CollisionMesh::OnRayHit, &closest);
    closest = kFarAway;
    if (!collider.Query(Ray{origin, direction}, m_model.get()) || !collider.GetContactStatus())
        return false;
    hits = collider.GetHitCount();
    return true;
}

bool CollisionMesh::IntersectRay(const glm::vec3& origin, const glm::vec3& direction, float& distance) const
{
    // QueryRay overwrites its outputs even on a miss, so locals shield the caller's distance.
    float closest;
    uint32_t hits;
    if (!QueryRay(origin, direction, closest, hits))
        return false;
    distance = closest;
    return true;
}

bool CollisionMesh::IntersectRayCount(const glm::vec3& origin, const glm::vec3& direction, float& distance,
                                      int& count) const
{
    float closest;
    uint32_t hits;
    if (!QueryRay(origin, direction, closest, hits))
        return false;
    // Clamped, since a larger unsigned count could turn negative as an int.
    count = hits > uint32_t(INT_MAX) ? INT_MAX : int(hits);
    distance = closest;
    return true;
}

void CollisionMesh::CollectRayHits(const glm::vec3& origin, const glm::vec3& direction,
                                   std::vector<RayHit>& hits) const
{
    hits.clear();
    RayCollider collider;
    collider.SetFlags(0);
    collider.culling = false;
    // A lambda without captures converts to a plain function pointer, so the vector travels
    // through userData.
    collider.SetHitCallback([](const RayHit& hit, void* userData) { static_cast<std::vector<RayHit>*>(userData)->push_back(hit); },
                            &hits);
    collider.Query(Ray{origin, direction}, m_model.get());
}

bool CollisionMesh::TestBox(const glm::vec3& cornerA, const glm::vec3& cornerB) const
{
    // One cache per thread: queries on different threads never share it.
    static thread_local BoxQueryCache cache;
    BoxCollider collider;
    collider.SetFlags(FirstContact);
    // Sorting the corners per axis keeps the extents non-negative: (4,0,0) and (0,2,2) give centre
    // (2,1,1) and extents (2,1,1).
    const glm::vec3 minimum = glm::min(cornerA, cornerB), maximum = glm::max(cornerA, cornerB);
    CollisionBox box;
    box.centre = (maximum + minimum) * 0.5f;
    box.extents = (maximum - minimum) * 0.5f;
    collider.Query(cache, box, m_model.get());
    // If Query refuses the model, the Contact flag stays clear and the box counts as free.
    return !collider.GetContactStatus();
}

bool CollisionMesh::TestSphere(const glm::vec3& centre, float radius) const
{
    // Successive calls on a thread reuse this cache even across meshes; the model's identity, not
    // its address, tells their contents apart.
    static thread_local SphereQueryCache cache;
    SphereCollider collider;
    collider.SetFlags(TemporalCoherence);
    collider.Query(cache, Sphere{centre, radius}, m_model.get());
    return collider.GetContactStatus();
}

uint32_t CollisionMesh::GetVertexCount() const
{
    return m_accessor ? m_accessor->m_vertexCount : 0;
}

uint32_t CollisionMesh::GetTriangleCount() const
{
    return m_accessor ? m_accessor->m_triangleCount : 0;
}
} // namespace SB
