/*
 * Sorts triangle numbers into a binary tree of boxes and then copies that tree into contiguous
 * node arrays. All source nodes share one index array: each holds a slice, and a split reorders
 * that slice in place, so the children's slices adjoin inside the parent's. The flat builders take
 * only trees with one triangle per leaf and place every parent before its children, an order that
 * Refit depends on. Quantized trees are first flattened into a temporary float array, whose links
 * are then redirected into the final one.
 */
#include "sbframework/sbscene/collision/aabbtree.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

namespace SB::Collision
{
// The minimum must not exceed the maximum on any axis, because the search below relies on bit
// patterns rising with the value, which is true only from 0 up.
CollisionBox MakeBox(const glm::vec3& minimum, const glm::vec3& maximum)
{
    CollisionBox box;
    box.centre = (maximum + minimum) * 0.5f;
    box.extents = (maximum - minimum) * 0.5f;
    for (int axis = 0; axis < 3; ++axis)
    {
        // The smallest float from the extent up for which the box holds both ends, as stepping
        // up one float at a time finds it. Whether it holds is monotone in the extent, and the
        // floats from 0 up are the bit patterns from 0 up: a few steps, then a bisection over
        // the patterns, from one that does not hold to one that does.
        float& e = box.extents[axis];
        const float c = box.centre[axis], lo = minimum[axis], hi = maximum[axis];
        // Written as a negation so that a NaN centre counts as holding: both comparisons are then
        // false and the search ends at once.
        const auto holds = [&](uint32_t bits)
        {
            const float x = std::bit_cast<float>(bits);
            return !(c + x < hi || c - x > lo);
        };
        uint32_t low = std::bit_cast<uint32_t>(e);
        // Most boxes hold at once or within a few floats.
        int steps = 0;
        while (steps < 4 && !holds(low))
        {
            ++low;
            ++steps;
        }
        if (holds(low))
        {
            e = std::bit_cast<float>(low);
            continue;
        }
        uint32_t high = std::bit_cast<uint32_t>(FLT_MAX);
        const float guess = std::max(hi - c, c - lo);
        // As low is at most four patterns above e, a guess above e puts near past low, which keeps
        // low below high for the bisection.
        if (guess > e && guess < FLT_MAX)
        {
            // A few floats above the difference of the ends usually hold already.
            const uint32_t near = std::bit_cast<uint32_t>(guess) + 4u;
            if (holds(near))
                high = near;
        }
        // Invariant: low does not hold, and high either holds or is FLT_MAX, which is taken
        // untested when nothing smaller holds. The loop ends with the two adjacent, so high is the
        // smallest that holds.
        while (high - low > 1)
        {
            const uint32_t middle = low + (high - low) / 2;
            (holds(middle) ? high : low) = middle;
        }
        e = std::bit_cast<float>(high);
    }
    return box;
}

// ---------------------------------------------------------------------------------------
// Builders

float TreeBuilder::GetSplitValue(const uint32_t*, uint32_t, const CollisionBox& box, int axis) const
{
    return box.centre[axis];
}

// With the limit at 1, every slice of two or more triangles may be split, which is what gives one
// triangle per leaf.
bool TreeBuilder::CanSubdivide(const uint32_t*, uint32_t count, const CollisionBox&) const
{
    return count > m_splitLimit;
}

void TriangleTreeBuilder::Prepare() const
{
    // The cache is keyed by accessor address and triangle count only. Vertices that move behind
    // the same accessor are not read again by this builder.
    if (m_prepared == m_accessor && m_summaries.size() == m_primitiveCount)
        return;
    m_summaries.resize(m_primitiveCount);
    for (uint32_t t = 0; t < m_primitiveCount; ++t)
    {
        const TriangleVertices tri = m_accessor->Fetch(t);
        Summary& s = m_summaries[t];
        for (int axis = 0; axis < 3; ++axis)
        {
            const float a = tri.vertex[0][axis], b = tri.vertex[1][axis], c = tri.vertex[2][axis];
            s.sum[axis] = a + b + c;
            s.minimum[axis] = std::min(std::min(a, b), c);
            s.maximum[axis] = std::max(std::max(a, b), c);
        }
    }
    m_prepared = m_accessor;
}

bool TriangleTreeBuilder::ComputeBox(const uint32_t* indices, uint32_t count, CollisionBox& box) const
{
    if (!indices || !count)
        return false;
    Prepare();
    // Starting from an inverted box lets the first triangle set both ends without a special case.
    glm::vec3 minimum(FLT_MAX), maximum(-FLT_MAX);
    for (uint32_t i = 0; i < count; ++i)
    {
        const Summary& s = m_summaries[indices[i]];
        minimum = glm::min(minimum, s.minimum);
        maximum = glm::max(maximum, s.maximum);
    }
    box = MakeBox(minimum, maximum);
    return true;
}

float TriangleTreeBuilder::GetSplitValue(const uint32_t* indices, uint32_t count, const CollisionBox& box,
                                         int axis) const
{
    if (!(m_rules & SplitAtMean))
        return TreeBuilder::GetSplitValue(indices, count, box, axis);
    Prepare();
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; ++i)
        sum += m_summaries[indices[i]].sum[axis];
    // Each summary adds three corners, hence the division by three times the count. Corner sums 3
    // and 9 give 12 / 6 = 2; the centroids are 1 and 3, so only the second triangle lands on the
    // positive side.
    return sum / (float(count) * 3.0f);
}

bool TriangleTreeBuilder::Partition(uint32_t* indices, uint32_t count, int axis, float splitValue,
                                    uint32_t& positive) const
{
    Prepare();
    positive = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        // The product must stay the same expression as in GetPrimitiveValue, or rounding could put
        // a triangle on a different side than the generic loop in Split does. A centroid equal to
        // the split value stays negative.
        if (m_summaries[indices[i]].sum[axis] * 0.33333334f > splitValue)
        {
            std::swap(indices[i], indices[positive]);
            ++positive;
        }
    }
    return true;
}

// Needs at least two entries, since the last step divides by count - 1; Subdivide turns smaller
// slices away before it asks.
bool TriangleTreeBuilder::CentreVariance(const uint32_t* indices, uint32_t count, glm::vec3& variance) const
{
    Prepare();
    glm::vec3 mean(0.0f);
    for (uint32_t i = 0; i < count; ++i)
        mean += m_summaries[indices[i]].sum * 0.33333334f;
    mean *= 1.0f / float(count);
    variance = glm::vec3(0.0f);
    for (uint32_t i = 0; i < count; ++i)
    {
        const glm::vec3 d = m_summaries[indices[i]].sum * 0.33333334f - mean;
        variance += d * d;
    }
    variance *= 1.0f / float(count - 1);
    return true;
}

float TriangleTreeBuilder::GetPrimitiveValue(uint32_t primitive, int axis) const
{
    Prepare();
    return m_summaries[primitive].sum[axis] * 0.33333334f;
}

glm::vec3& TriangleTreeBuilder::GetPrimitiveCentre(uint32_t primitive, glm::vec3& centre) const
{
    Prepare();
    for (int axis = 0; axis < 3; ++axis)
        centre[axis] = m_summaries[primitive].sum[axis] * 0.33333334f;
    return centre;
}

// ---------------------------------------------------------------------------------------
// Source tree

void SourceTreeNode::ReleaseChildren()
{
    // An untagged link owns its pair, and delete[] runs the children's destructors, which release
    // their own children in turn. A tagged link points into the pool and is only forgotten.
    if (m_children && !(m_children & 1))
        delete[] reinterpret_cast<SourceTreeNode*>(m_children);
    m_children = 0;
}

uint32_t SourceTreeNode::Split(int axis, TreeBuilder& builder)
{
    const float splitValue = builder.GetSplitValue(m_indices, m_count, m_box, axis);
    uint32_t positive = 0;
    if (builder.Partition(m_indices, m_count, axis, splitValue, positive))
        return positive;
    // Entries before positive are above the split value, and those from positive up to i are not.
    // With values 1, 5, 2, 7 and a split at 3, the 5 swaps with the 1 and the 7 with that same 1,
    // giving 5, 7, 2, 1 and a result of 2. The order within each side is not kept.
    for (uint32_t i = 0; i < m_count; ++i)
    {
        if (builder.GetPrimitiveValue(m_indices[i], axis) > splitValue)
        {
            std::swap(m_indices[i], m_indices[positive]);
            ++positive;
        }
    }
    return positive;
}

namespace
{
// Strict comparisons make ties go to the lower axis, so a cube is split on x.
int LargerAxis(const glm::vec3& v)
{
    int axis = v.y > v.x ? 1 : 0;
    if (v.z > v[axis])
        axis = 2;
    return axis;
}
} // namespace

bool SourceTreeNode::Subdivide(TreeBuilder& builder)
{
    if (m_count <= 1 || !builder.CanSubdivide(m_indices, m_count, m_box))
        return false;

    const uint32_t count = m_count;
    auto valid = [count](uint32_t p) { return p != 0 && p != count; };
    uint32_t positive = 0;
    const uint32_t rules = builder.m_rules;
    // The flags are tried in this order and the first one set decides. SplitAtMean is not a choice
    // of axis: it acts only through GetSplitValue, and alone it leaves the node a leaf.
    if (rules & SplitLargestExtent)
        positive = Split(LargerAxis(m_box.extents), builder);
    else if (rules & SplitMaxVariance)
    {
        glm::vec3 variance(0.0f);
        // The builder may compute the variance in one sweep; otherwise the same two passes run
        // here through one virtual call per triangle and pass.
        if (!builder.CentreVariance(m_indices, count, variance))
        {
            glm::vec3 mean(0.0f), centre;
            for (uint32_t i = 0; i < count; ++i)
                mean += builder.GetPrimitiveCentre(m_indices[i], centre);
            mean *= 1.0f / float(count);
            for (uint32_t i = 0; i < count; ++i)
            {
                glm::vec3 d = builder.GetPrimitiveCentre(m_indices[i], centre) - mean;
                variance += d * d;
            }
            variance *= 1.0f / float(count - 1);
        }
        positive = Split(LargerAxis(variance), builder);
    }
    else if (rules & SplitBalanced)
    {
        // Scores each axis by the squared distance of its positive share from one half. Of 10
        // triangles, positive counts of 2, 5 and 9 score 0.09, 0 and 0.16, so y wins.
        glm::vec3 ratio;
        for (int axis = 0; axis < 3; ++axis)
        {
            float r = float(Split(axis, builder)) / float(count) - 0.5f;
            ratio[axis] = r * r;
        }
        int axis = ratio.x > ratio.y ? 1 : 0;
        if (ratio.z < ratio[axis])
            axis = 2;
        // Each trial above reordered the slice, and it now stands as the z trial left it. The
        // chosen axis has to be split again so that the order matches the count.
        positive = Split(axis, builder);
    }
    else if (rules & SplitBestExtent)
    {
        // Sorts the axes by falling extent; equal extents keep the order x, y, z.
        int order[3] = {0, 1, 2};
        const glm::vec3& e = m_box.extents;
        for (int pass = 0; pass < 3; ++pass)
        {
            for (int j = 0; j < 2; ++j)
            {
                if (e[order[j + 1]] > e[order[j]])
                    std::swap(order[j], order[j + 1]);
            }
        }
        for (int axis : order)
        {
            // An axis that puts all triangles on one side leaves the slice order as it was. If all
            // three fail, positive stays 0 or count and the check below deals with it.
            positive = Split(axis, builder);
            if (valid(positive))
                break;
        }
    }
    else if (rules & SplitHalves)
        positive = count / 2;
    else
        return false;

    // An empty side would give a child without triangles. With a larger limit the node simply
    // stays a leaf, but a limit of 1 promises one triangle per leaf, so triangles that share a
    // centroid are cut by position instead: 5 become 2 and 3.
    if (!valid(positive))
    {
        if (builder.m_splitLimit != 1)
            return false;
        ++builder.m_invalidSplits;
        positive = count / 2;
    }

    SourceTreeNode* pair;
    if (builder.m_pool)
    {
        // The node count starts at 1 for the root, which lives outside the pool, so subtracting 1
        // gives the next free pool slot. With three triangles the count goes 1, 3, 5 and the pairs
        // start at slots 0 and 2.
        pair = builder.m_pool + (builder.m_nodeCount - 1);
        // Node addresses are aligned, so bit 0 is free to mark a pair that must not be deleted on
        // its own.
        m_children = reinterpret_cast<uintptr_t>(pair) | 1;
    }
    else
    {
        pair = new SourceTreeNode[2];
        m_children = reinterpret_cast<uintptr_t>(pair);
    }
    builder.m_nodeCount += 2;
    pair[0].m_indices = m_indices;
    pair[0].m_count = positive;
    pair[1].m_indices = m_indices + positive;
    pair[1].m_count = count - positive;
    return true;
}

void SourceTreeNode::BuildHierarchy(TreeBuilder& builder)
{
    // Depth first, positive child before negative, with an explicit stack so that an
    // unbalanced mesh cannot exhaust the call stack.
    std::vector<SourceTreeNode*> pending{this};
    while (!pending.empty())
    {
        SourceTreeNode* node = pending.back();
        pending.pop_back();
        // The box has to come before the split, which reads its extents and centre.
        builder.ComputeBox(node->m_indices, node->m_count, node->m_box);
        if (node->Subdivide(builder))
        {
            SourceTreeNode* pair = const_cast<SourceTreeNode*>(node->GetPositive());
            // The negative child goes on the stack first so that the positive one, with its whole
            // subtree, is handled before it.
            pending.push_back(pair + 1);
            pending.push_back(pair);
        }
    }
}

void SourceTree::Release()
{
    m_root.ReleaseChildren();
    m_root.m_indices = nullptr;
    m_root.m_count = 0;
    m_indices.reset();
    // The destructors of pool nodes meet only tagged links, so freeing the array releases each
    // node once.
    m_pool.reset();
    m_totalNodes = 0;
}

bool SourceTree::Build(TreeBuilder* builder)
{
    // A refusal here or at the size check below keeps the tree of an earlier build; past Release
    // that tree is gone, even if an allocation then fails.
    if (!builder || !builder->m_primitiveCount)
        return false;
    const uint32_t n = builder->m_primitiveCount;
    if (n > 0x7FFFFFFFu) // the node count 2n - 1 must fit 32 bits
        return false;
    Release();
    builder->m_nodeCount = 1;
    builder->m_invalidSplits = 0;
    builder->m_pool = nullptr;

    m_indices.reset(new (std::nothrow) uint32_t[n]);
    if (!m_indices)
        return false;
    for (uint32_t i = 0; i < n; ++i)
        m_indices[i] = i;
    m_root.m_indices = m_indices.get();
    m_root.m_count = n;

    // Only a limit of 1 can fix the node count in advance: n leaves need n - 1 internal nodes, 2n
    // - 1 in all.
    if (builder->m_splitLimit == 1)
    {
        m_pool.reset(new (std::nothrow) SourceTreeNode[2 * size_t(n) - 1]);
        if (!m_pool)
        {
            Release();
            return false;
        }
        builder->m_pool = m_pool.get();
    }
    m_root.BuildHierarchy(*builder);
    // The pool belongs to this tree, so the builder must not carry its address into another build.
    builder->m_pool = nullptr;
    m_totalNodes = builder->m_nodeCount;
    return true;
}

// ---------------------------------------------------------------------------------------
// Flat trees

namespace
{
bool IsComplete(const SourceTree& tree)
{
    // A binary tree with L leaves has 2L - 1 nodes, so this equality means one triangle per leaf.
    // Four triangles in 7 nodes pass (8 = 8); with one leaf of two there are 5 nodes and the test
    // fails (8 against 6). An empty tree fails as well.
    return uint64_t(tree.GetRoot().m_count) * 2 == uint64_t(tree.GetNodeCount()) + 1;
}

void FlattenLeafTree(LeafTreeNode* nodes, uint32_t slot, uint32_t& next, const SourceTreeNode& source)
{
    nodes[slot].m_box = source.m_box;
    if (source.IsLeaf())
    {
        nodes[slot].m_data = TriangleWord(source.m_indices[0]);
        return;
    }
    // Both child slots are claimed before either subtree is written. This keeps the siblings
    // adjacent, as a single link serves both, and puts them behind their parent.
    const uint32_t positive = next;
    next += 2;
    nodes[slot].m_data = reinterpret_cast<NodeWord>(&nodes[positive]);
    FlattenLeafTree(nodes, positive, next, *source.GetPositive());
    FlattenLeafTree(nodes, positive + 1, next, *source.GetNegative());
}

// The source node must be internal, since a leaf has no children to read. FlatNodeCount yields 0
// for a single triangle, and the builders stop there.
void FlattenLeaflessTree(LeaflessTreeNode* nodes, uint32_t slot, uint32_t& next, const SourceTreeNode& source)
{
    nodes[slot].m_box = source.m_box;
    auto child = [&](const SourceTreeNode& c) -> NodeWord
    {
        if (c.IsLeaf())
            return TriangleWord(c.m_indices[0]);
        // The slot is taken before the recursion, so a child's index is always above its parent's.
        const uint32_t childSlot = next++;
        FlattenLeaflessTree(nodes, childSlot, next, c);
        return reinterpret_cast<NodeWord>(&nodes[childSlot]);
    };
    nodes[slot].m_positive = child(*source.GetPositive());
    nodes[slot].m_negative = child(*source.GetNegative());
}

template <class Node> void Flatten(Node* nodes, const SourceTree& tree)
{
    uint32_t next = 1;
    if constexpr (Node::kLeafless)
        FlattenLeaflessTree(nodes, 0, next, tree.GetRoot());
    else
        FlattenLeafTree(nodes, 0, next, tree.GetRoot());
}

template <class Node> uint32_t FlatNodeCount(const SourceTree& tree)
{
    // Without leaf nodes only the internal ones remain, one fewer than the triangles.
    return Node::kLeafless ? tree.GetRoot().m_count - 1 : tree.GetNodeCount();
}

template <class Node>
bool BuildFloatTree(const SourceTree& tree, std::unique_ptr<Node[]>& nodes, uint32_t& nodeCount)
{
    if (!IsComplete(tree))
        return false;
    const uint32_t count = FlatNodeCount<Node>(tree);
    if (!count)
        return false;
    // An array of the right size is reused and fully overwritten. A failed allocation leaves the
    // tree empty, since the old nodes are already released.
    if (!nodes || count != nodeCount)
    {
        nodes.reset(new (std::nothrow) Node[count]);
        nodeCount = nodes ? count : 0;
        if (!nodes)
            return false;
    }
    Flatten(nodes.get(), tree);
    return true;
}

template <class Node> void WalkNode(const Node* node, WalkCallback callback, void* userData)
{
    if (!callback(node, userData))
        return;
    // Triangles of a leafless tree have no node, so the callback never sees them directly; it has
    // to read the node's own child words.
    if constexpr (Node::kLeafless)
    {
        if (!IsTriangleWord(node->m_positive))
            WalkNode(WordNode<Node>(node->m_positive), callback, userData);
        if (!IsTriangleWord(node->m_negative))
            WalkNode(WordNode<Node>(node->m_negative), callback, userData);
    }
    else if (!IsTriangleWord(node->m_data))
    {
        const Node* positive = WordNode<Node>(node->m_data);
        WalkNode(positive, callback, userData);
        WalkNode(positive + 1, callback, userData);
    }
}

// Smallest integer extent from start up that makes the dequantized interval hold
// [minimum, maximum] when evaluated in float, as stepping up one unit at a time would find
// it; 65535 when none does. The test is monotone in the extent: the search starts from the
// extent the interval's half width asks for (factor: 1 / coefficient) and steps to the smallest
// one that holds.
uint16_t EnlargeExtent(float centre, uint32_t start, float coefficient, float factor, float minimum, float maximum)
{
    auto holds = [&](uint32_t q)
    {
        const float e = float(q) * coefficient;
        return !(centre + e < maximum || centre - e > minimum);
    };
    if (holds(start))
        return uint16_t(start);
    // holds(start) is false: the answer lies in (start, 65535], or is 65535 when nothing holds.
    const double half = std::max(double(maximum) - double(centre), double(centre) - double(minimum));
    // With a zero coefficient no extent changes the interval, so the guess goes straight to the
    // top. Otherwise, for centre 10, coefficient 0.5 and ends 8.9 and 11.2, half is 1.2 and the
    // guess ceil(1.2 * 2) = 3, which holds as 8.5 to 11.5.
    const double guess = coefficient > 0.0f ? std::ceil(half * double(factor)) : 65535.0;
    uint32_t q = uint32_t(std::clamp(guess, double(start) + 1.0, 65535.0));
    while (q < 65535 && !holds(q))
        ++q;
    if (q == 65535 && !holds(q))
        return 65535;
    // The guess may overshoot through rounding, so step back while the next smaller extent still
    // holds. It never reaches start, which is known to fail.
    while (q - 1 > start && holds(q - 1))
        --q;
    return uint16_t(q);
}

template <class FloatNode, class QuantNode>
void Quantize(const FloatNode* source, uint32_t count, QuantNode* target, glm::vec3& centreCoefficients,
              glm::vec3& extentsCoefficients)
{
    glm::vec3 maxCentre(-FLT_MAX), maxExtents(-FLT_MAX);
    for (uint32_t i = 0; i < count; ++i)
    {
        maxCentre = glm::max(maxCentre, glm::abs(source[i].m_box.centre));
        maxExtents = glm::max(maxExtents, glm::abs(source[i].m_box.extents));
    }
    glm::vec3 centreFactor, extentsFactor;
    for (int axis = 0; axis < 3; ++axis)
    {
        // The truncated centre is off by up to one centre step; the extents step must stay
        // fine enough for an extent below 65535 to cover that. Without this, an axis whose
        // boxes are all flat (a plane away from the origin) would get no extents at all and
        // boxes that miss their own triangles.
        const float extentsBasis = std::max(maxExtents[axis], maxCentre[axis] * (1.0f / 16384.0f));
        // For a plane at 1000 with flat boxes the basis is about 0.061. One centre step is about
        // 0.031, while 65535 extent steps reach about 0.12, enough to cover the truncation.
        centreFactor[axis] = maxCentre[axis] != 0.0f ? 32767.0f / maxCentre[axis] : 0.0f;
        // Extents are scaled to 32767 although they are stored unsigned, which leaves the upper
        // half of the range for EnlargeExtent. An axis with a zero basis gets zero factors instead
        // of a division by zero.
        extentsFactor[axis] = extentsBasis != 0.0f ? 32767.0f / extentsBasis : 0.0f;
        centreCoefficients[axis] = centreFactor[axis] != 0.0f ? 1.0f / centreFactor[axis] : 0.0f;
        extentsCoefficients[axis] = extentsFactor[axis] != 0.0f ? 1.0f / extentsFactor[axis] : 0.0f;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        const CollisionBox& box = source[i].m_box;
        QuantizedBox& q = target[i].m_box;
        for (int axis = 0; axis < 3; ++axis)
        {
            const float c =
                std::clamp(std::trunc(box.centre[axis] * centreFactor[axis]), -32767.0f, 32767.0f);
            const float e = std::clamp(std::trunc(box.extents[axis] * extentsFactor[axis]), 0.0f, 65535.0f);
            q.m_centre[axis] = int16_t(c);
            // The centre is passed as GetBox will rebuild it, not as it was, so the enlarged
            // extent also makes up for the part of the centre lost to truncation.
            q.m_extents[axis] =
                EnlargeExtent(c * centreCoefficients[axis], uint32_t(e), extentsCoefficients[axis], extentsFactor[axis],
                              box.centre[axis] - box.extents[axis], box.centre[axis] + box.extents[axis]);
        }
        auto word = [&](NodeWord w) -> NodeWord
        {
            if (IsTriangleWord(w))
                return w;
            // A link is turned into an index in the source array and then into an address in the
            // target. Copying it would leave it pointing into the temporary float nodes.
            return reinterpret_cast<NodeWord>(&target[WordNode<FloatNode>(w) - source]);
        };
        if constexpr (QuantNode::kLeafless)
        {
            target[i].m_positive = word(source[i].m_positive);
            target[i].m_negative = word(source[i].m_negative);
        }
        else
            target[i].m_data = word(source[i].m_data);
    }
}
} // namespace

template <class Node> bool FlatTreeOf<Node>::Walk(WalkCallback callback, void* userData) const
{
    if (!callback)
        return false;
    // An empty tree counts as walked: the result is true and the callback is not called.
    if (m_nodes && m_nodeCount)
        WalkNode(m_nodes.get(), callback, userData);
    return true;
}

template <class Node> uint32_t FlatTreeOf<Node>::GetUsedBytes() const
{
    // Multiplied in 64 bits and capped, so a huge tree reports the largest 32-bit value instead of
    // a wrapped one.
    const uint64_t bytes = uint64_t(m_nodeCount) * sizeof(Node);
    return bytes > UINT32_MAX ? UINT32_MAX : uint32_t(bytes);
}

bool LeafTree::Build(const SourceTree& tree)
{
    return BuildFloatTree(tree, m_nodes, m_nodeCount);
}

bool LeaflessTree::Build(const SourceTree& tree)
{
    return BuildFloatTree(tree, m_nodes, m_nodeCount);
}

bool LeaflessTree::Refit(const MeshAccessor* accessor)
{
    // Only boxes are recomputed; the links stay, so the accessor must still supply every triangle
    // number the tree was built with.
    if (!accessor || !m_nodes)
        return false;
    LeaflessTreeNode* nodes = m_nodes.get();
    auto childBounds = [&](NodeWord w, glm::vec3& minimum, glm::vec3& maximum)
    {
        if (IsTriangleWord(w))
        {
            TriangleVertices tri = accessor->Fetch(WordTriangle(w));
            minimum = maximum = LoadPoint(tri.vertex[0]);
            for (int k = 1; k < 3; ++k)
            {
                minimum = glm::min(minimum, LoadPoint(tri.vertex[k]));
                maximum = glm::max(maximum, LoadPoint(tri.vertex[k]));
            }
        }
        else
        {
            const CollisionBox& box = WordNode<LeaflessTreeNode>(w)->m_box;
            minimum = box.GetMin();
            maximum = box.GetMax();
        }
    };
    // Runs from the last node to the first because children lie at higher indices than their
    // parent. Each child box is therefore already new when the parent reads it.
    for (uint32_t i = m_nodeCount; i-- > 0;)
    {
        glm::vec3 minA, maxA, minB, maxB;
        childBounds(nodes[i].m_positive, minA, maxA);
        childBounds(nodes[i].m_negative, minB, maxB);
        nodes[i].m_box = MakeBox(glm::min(minA, minB), glm::max(maxA, maxB));
    }
    return true;
}

template <class Node> bool QuantizedFlatTree<Node>::Build(const SourceTree& tree)
{
    using FloatNode = std::conditional_t<Node::kLeafless, LeaflessTreeNode, LeafTreeNode>;
    if (!IsComplete(tree))
        return false;
    const uint32_t count = FlatNodeCount<Node>(tree);
    if (!count)
        return false;
    std::unique_ptr<FloatNode[]> floatNodes(new (std::nothrow) FloatNode[count]);
    if (!floatNodes)
        return false;
    Flatten(floatNodes.get(), tree);
    // The new nodes are built beside the old ones, and the coefficients change only after both
    // allocations succeed, so a failed build leaves the earlier tree usable with its matching
    // coefficients.
    std::unique_ptr<Node[]> nodes(new (std::nothrow) Node[count]);
    if (!nodes)
        return false;
    Quantize(floatNodes.get(), count, nodes.get(), m_centreCoefficients, m_extentsCoefficients);
    this->m_nodes = std::move(nodes);
    this->m_nodeCount = count;
    return true;
}

// The member templates are defined in this source file, so each node type used elsewhere needs its
// instantiation here; a new node kind has to be added to this list.
template class FlatTreeOf<LeafTreeNode>;
template class FlatTreeOf<LeaflessTreeNode>;
template class FlatTreeOf<QuantizedLeafTreeNode>;
template class FlatTreeOf<QuantizedLeaflessTreeNode>;
template class QuantizedFlatTree<QuantizedLeafTreeNode>;
template class QuantizedFlatTree<QuantizedLeaflessTreeNode>;
} // namespace SB::Collision
