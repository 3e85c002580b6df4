/*
 * Builds the tree that colliders walk and stamps each new state of the model with a fresh
 * identity. Build validates the mesh, makes a temporary source tree and flattens it into one of
 * four layouts, which the flags record. The accessor is borrowed, so it must outlive the model's
 * use.
 */
#include "sbframework/sbscene/collision/collisionmodel.h"

#include <atomic>
#include <new>

namespace SB::Collision
{
namespace
{
// Starts at 1, so 0 is never the first identity given out. Relaxed ordering is enough because only
// uniqueness matters.
std::atomic<uint64_t> g_nextIdentity{1};
}

CollisionModel::CollisionModel()
{
    Renew();
}

void CollisionModel::Renew()
{
    m_identity = g_nextIdentity.fetch_add(1, std::memory_order_relaxed);
}

void CollisionModel::Release()
{
    m_sourceTree.reset();
    m_flatTree.reset();
    Renew();
}

bool CollisionModel::CreateTree(bool leafless, bool quantized)
{
    m_flatTree.reset();
    // The flags must match the type created below: WalkModel picks its static_cast from them.
    m_flags = leafless ? (m_flags | ModelLeafless) : (m_flags & ~uint32_t(ModelLeafless));
    m_flags = quantized ? (m_flags | ModelQuantized) : (m_flags & ~uint32_t(ModelQuantized));
    if (leafless && quantized)
        m_flatTree.reset(new (std::nothrow) QuantizedLeaflessTree);
    else if (leafless)
        m_flatTree.reset(new (std::nothrow) LeaflessTree);
    else if (quantized)
        m_flatTree.reset(new (std::nothrow) QuantizedLeafTree);
    else
        m_flatTree.reset(new (std::nothrow) LeafTree);
    return m_flatTree != nullptr;
}

bool CollisionModel::Build(const ModelBuildOptions& options)
{
    // These early refusals come before Release, so the previous contents and identity survive
    // them.
    if (!options.m_accessor || !options.m_accessor->IsValid())
        return false;
    if (options.m_splitLimit != 1)
        return false;
    // A mesh whose indices reach past its vertices would be read out of bounds by every query.
    if (!options.m_accessor->CheckMesh())
        return false;
    Release();
    m_flags = 0;
    m_accessor = options.m_accessor;
    if (m_accessor->m_triangleCount == 1)
    {
        // One triangle gets no tree, so GetTree returns null although the build succeeded.
        m_flags = ModelSingleTriangle;
        return true;
    }

    // A build that fails from here on leaves no accessor, so that every query answers "no
    // contact" instead of walking a missing tree.
    auto fail = [this]
    {
        Release();
        m_accessor = nullptr;
        m_flags = 0;
        return false;
    };
    m_sourceTree.reset(new (std::nothrow) SourceTree);
    if (!m_sourceTree)
        return fail();
    TriangleTreeBuilder builder;
    builder.m_splitLimit = options.m_splitLimit;
    builder.m_rules = options.m_rules;
    builder.m_primitiveCount = m_accessor->m_triangleCount;
    builder.m_accessor = m_accessor;
    if (!m_sourceTree->Build(&builder) || !CreateTree(options.m_leafless, options.m_quantized) ||
        !m_flatTree->Build(*m_sourceTree))
        return fail();
    if (!options.m_keepSourceTree)
        m_sourceTree.reset();
    return true;
}

uint32_t CollisionModel::GetUsedBytes() const
{
    return m_flatTree ? m_flatTree->GetUsedBytes() : 0;
}

bool CollisionModel::Refit()
{
    // Fails for a single-triangle model too, as it has no tree.
    if (!m_flatTree || !m_flatTree->Refit(m_accessor))
        return false;
    // Results cached against the old boxes must no longer match.
    Renew();
    return true;
}
} // namespace SB::Collision
