// Common base of the sphere and box colliders: they list the triangles a solid shape touches
// in a cache the caller keeps between queries, so that temporal coherence can reuse the
// previous answer.
#pragma once

#include <cstdint>

#include "sbframework/sbscene/collision/collider.h"

namespace SB::Collision
{
// State a shape query leaves for the next one. With temporal coherence and all contacts, a
// full query walks the tree with the shape enlarged by the factor and keeps what that found
// as candidates; a later query of the same model whose shape lies inside the enlarged one is
// answered from the candidates without a walk. Either way the touched list holds exactly the
// triangles the query's own shape touches.
struct ShapeQueryCache
{
    IndexList touched;
    IndexList candidates;
    // Identity (CollisionModel::GetIdentity) of the model of the last full query; 0 for none.
    uint64_t owner = 0;
    float enlargementFactor = 1.1f;
};

template <class Shape> struct ShapeWalker;

class ShapeCollider : public Collider
{
public:
    ~ShapeCollider() override = 0;
    const char* CheckSettings() const override { return nullptr; }

    uint32_t GetBoxTests() const { return m_boxTests; }
    uint32_t GetTriangleTests() const { return m_triangleTests; }

protected:
    // The walkers of the derived shapes name this enumeration through the base class.
    template <class Shape> friend struct ShapeWalker;

    enum class Start
    {
        Finished,     // answered without a walk
        Walk,         // walk the tree with the query's shape into the touched list
        WalkEnlarged, // walk with the enlarged shape into the candidates, then FinishEnlarged
    };

    void BeginQuery() override;
    using Collider::BeginQuery;
    // The steps every shape query shares once its shape is set: the single-triangle model,
    // the cached first contact, and the temporal cache. insideEnlarged tells whether the
    // query's shape lies inside the cache's enlarged shape.
    Start BeginShapeQuery(ShapeQueryCache& cache, bool insideEnlarged);
    // Keeps the candidates the query's own (not enlarged) shape touches as the result.
    void FinishEnlarged(ShapeQueryCache& cache);
    // Exact test of one triangle against the query's current shape.
    virtual bool TouchesTriangle(uint32_t triangle) = 0;

    void AddTouched(uint32_t triangle) { m_touched->Add(triangle); }

    IndexList* m_touched = nullptr;
    Dequantizer m_dequantizer;
    uint32_t m_boxTests = 0;
    uint32_t m_triangleTests = 0;

private:
    void KeepTouching(const IndexList& from, IndexList& to);
};

} // namespace SB::Collision
