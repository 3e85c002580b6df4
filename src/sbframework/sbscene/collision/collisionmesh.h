// The engine's entry to the collision library: a triangle mesh answering ray, hit-count,
// box and sphere queries.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/common.hpp>
#include <glm/vec3.hpp>

namespace SB
{
namespace Collision
{
class CollisionModel;
class MeshAccessor;
struct RayHit;
} // namespace Collision

class CollisionMesh
{
public:
    CollisionMesh();
    ~CollisionMesh();
    CollisionMesh(const CollisionMesh&) = delete;
    CollisionMesh& operator=(const CollisionMesh&) = delete;

    // Takes over both arrays by swapping (the caller's vectors receive the mesh's previous
    // ones) and builds the query tree: three floats per vertex, three indices per triangle,
    // a trailing partial vertex or triangle ignored. False, with every query answering "no
    // contact", for an empty mesh or one whose indices reach past its vertices. Building
    // again replaces the previous model.
    bool Build(std::vector<float>& vertices, std::vector<uint32_t>& indices);

    // Nearest hit along the ray, both faces counted; distance is the ray parameter (a length
    // for a unit direction). False, distance unchanged, on a miss.
    bool IntersectRay(const glm::vec3& origin, const glm::vec3& direction, float& distance) const;
    // As IntersectRay, and count = the number of triangles the ray passes through in front of
    // its origin (odd for an origin inside a closed mesh, away from edges).
    bool IntersectRayCount(const glm::vec3& origin, const glm::vec3& direction, float& distance,
                           int& count) const;
    // Every triangle the ray passes through in front of its origin, both faces counted, in no
    // particular order: hits receives each one's ray parameter and barycentric coordinates (it is
    // emptied first). Several threads may query one mesh at once.
    void CollectRayHits(const glm::vec3& origin, const glm::vec3& direction,
                        std::vector<Collision::RayHit>& hits) const;
    // True when no triangle touches the box between the two corners (in any order).
    bool TestBox(const glm::vec3& cornerA, const glm::vec3& cornerB) const;
    // True when the sphere touches a triangle.
    bool TestSphere(const glm::vec3& centre, float radius) const;

    // Keeps the smallest hit distance in the float that userData points to.
    static void OnRayHit(const Collision::RayHit& hit, void* userData);

    uint32_t GetVertexCount() const;
    uint32_t GetTriangleCount() const;

private:
    bool QueryRay(const glm::vec3& origin, const glm::vec3& direction, float& closest, uint32_t& hits) const;

    std::unique_ptr<Collision::CollisionModel> m_model;
    std::unique_ptr<Collision::MeshAccessor> m_accessor;
    std::vector<float> m_vertices;
    std::vector<uint32_t> m_indices;
};
} // namespace SB
