// A collision model: one mesh accessor and the flat tree built over it, the thing every
// collider queries.
#pragma once

#include <cstdint>
#include <memory>

#include "sbframework/sbscene/collision/aabbtree.h"

namespace SB::Collision
{
enum ModelFlag : uint32_t
{
    ModelQuantized = 1,
    ModelLeafless = 2,
    ModelSingleTriangle = 4,
};

struct ModelBuildOptions
{
    const MeshAccessor* m_accessor = nullptr;
    // Only 1 (one triangle per leaf, a complete tree) is accepted.
    uint32_t m_splitLimit = 1;
    uint32_t m_rules = SplitMaxVariance | SplitAtMean;
    bool m_leafless = true;
    bool m_quantized = true;
    bool m_keepSourceTree = false;
};

class CollisionModelInterface
{
public:
    virtual ~CollisionModelInterface() = default;
    virtual bool Build(const ModelBuildOptions& options) = 0;
    virtual uint32_t GetUsedBytes() const = 0;
    virtual bool Refit() = 0;
};

class CollisionModel final : public CollisionModelInterface
{
public:
    CollisionModel();
    ~CollisionModel() override { Release(); }
    CollisionModel(const CollisionModel&) = delete;
    CollisionModel& operator=(const CollisionModel&) = delete;

    // False for a missing or invalid accessor, a split limit other than 1, a mesh whose
    // indices or coordinates are out of range (logged), or a failed tree build.
    bool Build(const ModelBuildOptions& options) override;
    bool CreateTree(bool leafless, bool quantized);
    void Release();
    uint32_t GetUsedBytes() const override;
    bool Refit() override;

    const MeshAccessor* GetAccessor() const { return m_accessor; }
    const FlatTree* GetTree() const { return m_flatTree.get(); }
    const SourceTree* GetSourceTree() const { return m_sourceTree.get(); }
    uint32_t GetFlags() const { return m_flags; }
    bool HasSingleTriangle() const { return m_flags & ModelSingleTriangle; }
    bool HasLeafless() const { return m_flags & ModelLeafless; }
    bool IsQuantized() const { return m_flags & ModelQuantized; }

    // Process-unique identity of the model's current contents. Query caches remember it
    // instead of the model's address: it changes with every build, refit and release, and a
    // new model never takes over the identity of a destroyed one.
    uint64_t GetIdentity() const { return m_identity; }

private:
    void Renew();

    const MeshAccessor* m_accessor = nullptr;
    uint32_t m_flags = 0;
    std::unique_ptr<SourceTree> m_sourceTree;
    std::unique_ptr<FlatTree> m_flatTree;
    uint64_t m_identity = 0;
};
} // namespace SB::Collision
