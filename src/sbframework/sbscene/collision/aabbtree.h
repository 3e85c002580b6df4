// Bounding-box trees over a mesh's triangles. A TriangleTreeBuilder first builds a
// pointer-linked SourceTree, one triangle per leaf, splitting by a set of SplitRule flags;
// the source tree is then flattened into one of four array trees (with or without leaf
// nodes, float or 16-bit quantized boxes), which the colliders walk.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sbframework/sbscene/collision/meshaccessor.h"

namespace SB::Collision
{
enum SplitRule : uint32_t
{
    SplitLargestExtent = 1, // axis of the node box's largest extent
    SplitMaxVariance = 2,   // axis of the largest variance of the triangle centroids
    SplitBestExtent = 4,    // axes by decreasing extent until one separates
    SplitBalanced = 8,      // axis whose split is closest to half and half
    SplitHalves = 16,       // no geometry: the first half of the slice is positive
    SplitAtMean = 32,       // split at the mean vertex coordinate instead of the box centre
};

// Box of a min/max pair as centre and extents. The extents are widened by the odd last
// unit where rounding would otherwise leave centre +/- extents inside the pair.
CollisionBox MakeBox(const glm::vec3& minimum, const glm::vec3& maximum);

class SourceTreeNode;

// Split policy and bookkeeping of a source-tree build.
class TreeBuilder
{
public:
    virtual ~TreeBuilder() = default;
    virtual bool ComputeBox(const uint32_t* indices, uint32_t count, CollisionBox& box) const = 0;
    // Without SplitAtMean: the node box's centre on the axis.
    virtual float GetSplitValue(const uint32_t* indices, uint32_t count, const CollisionBox& box,
                                int axis) const;
    virtual float GetPrimitiveValue(uint32_t primitive, int axis) const = 0;
    virtual glm::vec3& GetPrimitiveCentre(uint32_t primitive, glm::vec3& centre) const = 0;
    virtual bool CanSubdivide(const uint32_t* indices, uint32_t count, const CollisionBox& box) const;
    // Moves the entries whose primitive value on the axis is above splitValue to the front, in
    // the order SourceTreeNode::Split would, and sets how many there are; false when the
    // builder leaves that to Split (one GetPrimitiveValue call an entry).
    virtual bool Partition(uint32_t*, uint32_t, int, float, uint32_t&) const { return false; }
    // The variance of the entries' primitive centres (two passes: the mean, then the squared
    // differences, over count - 1), as SourceTreeNode::Subdivide computes it; false when the
    // builder leaves that to Subdivide.
    virtual bool CentreVariance(const uint32_t*, uint32_t, glm::vec3&) const { return false; }

    uint32_t m_splitLimit = 1;
    uint32_t m_rules = 0;
    uint32_t m_primitiveCount = 0;
    // Node pool of a complete tree; null means children are allocated pair by pair.
    SourceTreeNode* m_pool = nullptr;
    uint32_t m_nodeCount = 0;
    // Splits forced to halves because no axis separated the triangles.
    uint32_t m_invalidSplits = 0;
};

// Builds over the triangles of a mesh accessor. Each triangle's corner sum and bounds are read
// once, on first use, into arrays of its own (36 bytes a triangle), so that the passes over a
// node's triangles read them in one sweep; the values are those the corners give directly.
class TriangleTreeBuilder : public TreeBuilder
{
public:
    bool ComputeBox(const uint32_t* indices, uint32_t count, CollisionBox& box) const override;
    float GetSplitValue(const uint32_t* indices, uint32_t count, const CollisionBox& box,
                        int axis) const override;
    float GetPrimitiveValue(uint32_t primitive, int axis) const override;
    glm::vec3& GetPrimitiveCentre(uint32_t primitive, glm::vec3& centre) const override;
    bool Partition(uint32_t* indices, uint32_t count, int axis, float splitValue, uint32_t& positive) const override;
    bool CentreVariance(const uint32_t* indices, uint32_t count, glm::vec3& variance) const override;

    const MeshAccessor* m_accessor = nullptr;

private:
    // Fills the arrays below for the accessor's triangles (once).
    void Prepare() const;

    struct Summary
    {
        glm::vec3 sum; // the corners' coordinates added, corner 0 + corner 1 + corner 2
        glm::vec3 minimum;
        glm::vec3 maximum;
    };
    mutable std::vector<Summary> m_summaries;
    mutable const MeshAccessor* m_prepared = nullptr;
};

class SourceTreeNode
{
public:
    SourceTreeNode() = default;
    ~SourceTreeNode() { ReleaseChildren(); }
    SourceTreeNode(const SourceTreeNode&) = delete;
    SourceTreeNode& operator=(const SourceTreeNode&) = delete;

    bool IsLeaf() const { return m_children == 0; }
    const SourceTreeNode* GetPositive() const
    {
        return reinterpret_cast<const SourceTreeNode*>(m_children & ~uintptr_t(1));
    }
    const SourceTreeNode* GetNegative() const { return GetPositive() + 1; }

    // Builds the subtree below this node: box, split, then the positive and the negative
    // child, depth first.
    void BuildHierarchy(TreeBuilder& builder);
    // Splits this node into two children when a split rule allows it.
    bool Subdivide(TreeBuilder& builder);
    // Moves the slice entries whose primitive value on the axis is above the split value to
    // the front; returns how many there are.
    uint32_t Split(int axis, TreeBuilder& builder);
    // Frees children allocated pair by pair; pool children are left to the pool.
    void ReleaseChildren();

    CollisionBox m_box;
    // Address of the first of two adjacent children (positive, then negative); bit 0 is set
    // when the pair lives in the tree's node pool.
    uintptr_t m_children = 0;
    uint32_t* m_indices = nullptr;
    uint32_t m_count = 0;
};

class SourceTree
{
public:
    SourceTree() = default;
    ~SourceTree() { Release(); }
    SourceTree(const SourceTree&) = delete;
    SourceTree& operator=(const SourceTree&) = delete;

    bool Build(TreeBuilder* builder);
    const SourceTreeNode& GetRoot() const { return m_root; }
    uint32_t GetNodeCount() const { return m_totalNodes; }
    const uint32_t* GetIndices() const { return m_indices.get(); }

private:
    void Release();

    SourceTreeNode m_root;
    std::unique_ptr<uint32_t[]> m_indices;
    std::unique_ptr<SourceTreeNode[]> m_pool;
    uint32_t m_totalNodes = 0;
};

// A child-or-triangle word: bit 0 set means triangle (word >> 1); clear means the address of
// a node of the same array.
using NodeWord = uintptr_t;
inline bool IsTriangleWord(NodeWord word)
{
    return word & 1;
}
inline uint32_t WordTriangle(NodeWord word)
{
    return uint32_t(word >> 1);
}
inline NodeWord TriangleWord(uint32_t triangle)
{
    return (NodeWord(triangle) << 1) | 1;
}
template <class Node> const Node* WordNode(NodeWord word)
{
    return reinterpret_cast<const Node*>(word);
}

// A box in twelve bytes: centre = integer centre x centre coefficient, extents = integer
// extents x extents coefficient, per axis.
struct QuantizedBox
{
    int16_t m_centre[3] = {0, 0, 0};
    uint16_t m_extents[3] = {0, 0, 0};
};

// Leaf kinds hold the triangle of a leaf, or the address of the positive child of an
// internal node (the negative child is the next node of the array).
template <class Box> struct LeafNode
{
    static constexpr bool kLeafless = false;
    Box m_box;
    NodeWord m_data = 0;
};

// Leafless kinds have no leaf nodes: a child that is a single triangle is a triangle word.
template <class Box> struct LeaflessNode
{
    static constexpr bool kLeafless = true;
    Box m_box;
    NodeWord m_positive = 0;
    NodeWord m_negative = 0;
};

using LeafTreeNode = LeafNode<CollisionBox>;
using LeaflessTreeNode = LeaflessNode<CollisionBox>;
using QuantizedLeafTreeNode = LeafNode<QuantizedBox>;
using QuantizedLeaflessTreeNode = LeaflessNode<QuantizedBox>;

// Called with a node (of the tree's own node type); returning false stops the descent below it.
using WalkCallback = bool (*)(const void* node, void* userData);

class FlatTree
{
public:
    virtual ~FlatTree() = default;
    virtual bool Build(const SourceTree& tree) = 0;
    // Recomputes the boxes from moved vertices; only LeaflessTree supports it.
    virtual bool Refit(const MeshAccessor* accessor) { return false; }
    virtual bool Walk(WalkCallback callback, void* userData) const = 0;
    virtual uint32_t GetUsedBytes() const = 0;

    uint32_t GetNodeCount() const { return m_nodeCount; }

protected:
    uint32_t m_nodeCount = 0;
};

template <class Node> class FlatTreeOf : public FlatTree
{
public:
    using NodeType = Node;
    bool Walk(WalkCallback callback, void* userData) const override;
    uint32_t GetUsedBytes() const override;
    const Node* GetNodes() const { return m_nodes.get(); }

protected:
    std::unique_ptr<Node[]> m_nodes;
};

class LeafTree final : public FlatTreeOf<LeafTreeNode>
{
public:
    bool Build(const SourceTree& tree) override;
};

class LeaflessTree final : public FlatTreeOf<LeaflessTreeNode>
{
public:
    bool Build(const SourceTree& tree) override;
    bool Refit(const MeshAccessor* accessor) override;
};

template <class Node> class QuantizedFlatTree : public FlatTreeOf<Node>
{
public:
    bool Build(const SourceTree& tree) override;
    const glm::vec3& GetCentreCoefficients() const { return m_centreCoefficients; }
    const glm::vec3& GetExtentsCoefficients() const { return m_extentsCoefficients; }

protected:
    glm::vec3 m_centreCoefficients{0.0f};
    glm::vec3 m_extentsCoefficients{0.0f};
};

class QuantizedLeafTree final : public QuantizedFlatTree<QuantizedLeafTreeNode>
{
};

class QuantizedLeaflessTree final : public QuantizedFlatTree<QuantizedLeaflessTreeNode>
{
};

// Dequantization coefficients of a quantized tree (zero and unused for float trees).
struct Dequantizer
{
    glm::vec3 centre{0.0f};
    glm::vec3 extents{0.0f};
};

inline void GetBox(const CollisionBox& box, const Dequantizer&, glm::vec3& centre, glm::vec3& extents)
{
    centre = box.centre;
    extents = box.extents;
}
inline void GetBox(const QuantizedBox& box, const Dequantizer& q, glm::vec3& centre, glm::vec3& extents)
{
    centre = glm::vec3(float(box.m_centre[0]) * q.centre.x, float(box.m_centre[1]) * q.centre.y,
                       float(box.m_centre[2]) * q.centre.z);
    extents = glm::vec3(float(box.m_extents[0]) * q.extents.x, float(box.m_extents[1]) * q.extents.y,
                        float(box.m_extents[2]) * q.extents.z);
}
// A node's box as centre and extents (dequantized for the quantized kinds).
template <class Node>
void GetNodeBox(const Node& node, const Dequantizer& q, glm::vec3& centre, glm::vec3& extents)
{
    GetBox(node.m_box, q, centre, extents);
}
} // namespace SB::Collision
