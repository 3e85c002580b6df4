/*
 * Decides how much of a shape query can be answered from the caller's cache before the tree is
 * walked. BeginShapeQuery returns Finished when the touched list is already complete; otherwise it
 * points m_touched at the list the walk must fill. After an enlarged walk, FinishEnlarged filters
 * the candidates into the touched list, and needs the exact shape restored by then because
 * TouchesTriangle tests the current shape.
 */
#include "sbframework/sbscene/collision/shapecollider.h"

namespace SB::Collision
{
// Although pure virtual, the destructor needs a body because derived destructors call it.
ShapeCollider::~ShapeCollider() = default;

void ShapeCollider::BeginQuery()
{
    Collider::BeginQuery();
    m_boxTests = 0;
    m_triangleTests = 0;
}

void ShapeCollider::KeepTouching(const IndexList& from, IndexList& to)
{
    // The two lists must be distinct, since this would empty the source as well.
    to.Reset();
    const bool skip = m_flags & SkipPrimitiveTests;
    for (uint32_t i = 0; i < from.GetCount(); ++i)
    {
        if (skip || TouchesTriangle(from[i]))
            to.Add(from[i]);
    }
}

ShapeCollider::Start ShapeCollider::BeginShapeQuery(ShapeQueryCache& cache, bool insideEnlarged)
{
    m_touched = &cache.touched;
    const uint64_t identity = m_currentModel->GetIdentity();

    // A model of one triangle has no tree: its triangle is tested here, whatever the flags.
    if (m_currentModel->HasSingleTriangle())
    {
        cache.touched.Reset();
        if (TouchesTriangle(0))
        {
            m_flags |= Contact;
            AddTouched(0);
        }
        return Start::Finished;
    }

    const bool coherent = m_flags & TemporalCoherence;
    if (coherent && (m_flags & FirstContact))
    {
        // Try the last first contact again, but only one found in this very model: an index
        // from another model could lie beyond this one's triangles.
        const bool own = cache.owner == identity && cache.touched.GetCount();
        // The sentinel fails the triangle-count test below, so no separate check for "none" is
        // needed. The entry must be read before the list is reset.
        const uint32_t previous = own ? cache.touched[0] : 0xFFFFFFFFu;
        cache.touched.Reset();
        cache.owner = identity;
        if (previous < m_accessor->m_triangleCount && TouchesTriangle(previous))
        {
            m_flags |= Contact | TemporalHit;
            AddTouched(previous);
            return Start::Finished;
        }
        return Start::Walk;
    }
    if (coherent)
    {
        if (cache.owner == identity && insideEnlarged)
        {
            // Whatever a shape inside the enlarged one touches is already a candidate: from
            // candidates 4, 9 and 12, a shape touching only 9 leaves 9.
            KeepTouching(cache.candidates, cache.touched);
            if (cache.touched.GetCount())
                m_flags |= Contact | TemporalHit;
            return Start::Finished;
        }
        cache.owner = identity;
        cache.candidates.Reset();
        m_touched = &cache.candidates;
        return Start::WalkEnlarged;
    }
    cache.touched.Reset();
    return Start::Walk;
}

void ShapeCollider::FinishEnlarged(ShapeQueryCache& cache)
{
    KeepTouching(cache.candidates, cache.touched);
    m_touched = &cache.touched;
    // Contact may stem from a triangle that only the enlarged shape touches, so it is decided
    // again from the filtered list.
    m_flags &= ~uint32_t(Contact);
    if (cache.touched.GetCount())
        m_flags |= Contact;
}
} // namespace SB::Collision
