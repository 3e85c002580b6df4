/*
 * Builds bounding box trees over small generated meshes and checks their structure, boxes and node
 * counts. A builder splits the triangles of a mesh into a SourceTree, which is then flattened into
 * one of four kinds: with or without leaf nodes, with float or quantized boxes. CheckTree walks a
 * flat tree from the root and tests each box against the mesh itself, so it needs no expected
 * data. Two references, PlainBuilder and a stepping loop for box extents, recompute engine results
 * the slow way for bit-exact comparison. Builders point into the mesh they are given, which must
 * outlive them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>

#include "sbframework/sbscene/collision/collisionmodel.h"
#include "sbframework/sbscene/collision/collisionfixtures.h"

using namespace SB::Collision;
using namespace CollisionFixtures;

namespace
{
// Two triangles of the same shape, one at x in [0, 1], the other at x in [4, 5].
Mesh TwoTriangles()
{
    // Triangles are numbered in the order they are added, so 0 is the one at small x and 1 the one
    // at large x; the tests below rely on that.
    Mesh m;
    m.AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    m.AddTriangle({4, 0, 0}, {5, 0, 0}, {4, 1, 0});
    return m;
}

// A builder over the mesh with the engine's split rules.
TriangleTreeBuilder EngineBuilder(const Built& b, uint32_t splitLimit)
{
    TriangleTreeBuilder builder;
    // A limit of 1 splits down to single triangles, which the flat trees require.
    builder.m_splitLimit = splitLimit;
    builder.m_rules = SplitMaxVariance | SplitAtMean;
    builder.m_primitiveCount = b.mesh.TriangleCount();
    // The builder keeps a pointer into b, so b has to stay alive and in place while the builder is
    // used.
    builder.m_accessor = &b.accessor;
    return builder;
}

// A builder that reads every triangle's corners from the mesh at each call, as the tree's rules
// describe them, with none of TriangleTreeBuilder's shortcuts: the reference the engine's
// builder must match exactly.
class PlainBuilder : public TreeBuilder
{
public:
    explicit PlainBuilder(const Mesh& mesh) : m_mesh(mesh) {}
    glm::vec3 Corner(uint32_t t, int k) const
    {
        // Both arrays are flat, with three entries per triangle and three floats per vertex:
        // corner 1 of triangle 2 is index entry 7. Widening t first keeps the product from
        // wrapping at 32 bits.
        const uint32_t v = m_mesh.indices[size_t(t) * 3 + size_t(k)];
        return {m_mesh.vertices[v * 3], m_mesh.vertices[v * 3 + 1], m_mesh.vertices[v * 3 + 2]};
    }
    bool ComputeBox(const uint32_t* indices, uint32_t count, CollisionBox& box) const override
    {
        // The bounds start inside out, so the first corner sets both ends.
        glm::vec3 lo(FLT_MAX), hi(-FLT_MAX);
        for (uint32_t i = 0; i < count; ++i)
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a)
                {
                    lo[a] = std::min(lo[a], Corner(indices[i], k)[a]);
                    hi[a] = std::max(hi[a], Corner(indices[i], k)[a]);
                }
        box = MakeBox(lo, hi);
        return true;
    }
    float GetSplitValue(const uint32_t* indices, uint32_t count, const CollisionBox& box, int axis) const override
    {
        // Without SplitAtMean the plane goes through the middle of the node's box.
        if (!(m_rules & SplitAtMean))
            return box.centre[axis];
        // Results are compared bit for bit with the engine's builder, so the grouping counts: the
        // three corners are added to each other first and then to the running sum. Adding them one
        // at a time could round differently and send a triangle to the other side.
        float sum = 0.0f;
        for (uint32_t i = 0; i < count; ++i)
            sum += Corner(indices[i], 0)[axis] + Corner(indices[i], 1)[axis] + Corner(indices[i], 2)[axis];
        return sum / (float(count) * 3.0f);
    }
    float GetPrimitiveValue(uint32_t t, int axis) const override
    {
        // Multiplying by this constant and dividing by 3 can differ in the last bit, which would
        // be enough to break the exact match.
        return (Corner(t, 0)[axis] + Corner(t, 1)[axis] + Corner(t, 2)[axis]) * 0.33333334f;
    }
    glm::vec3& GetPrimitiveCentre(uint32_t t, glm::vec3& centre) const override
    {
        // Goes through GetPrimitiveValue so that the centre and the per-axis value cannot differ
        // by rounding.
        for (int axis = 0; axis < 3; ++axis)
            centre[axis] = GetPrimitiveValue(t, axis);
        return centre;
    }

private:
    // A reference and not a copy: the mesh must outlive the builder.
    const Mesh& m_mesh;
};

// Tests a point against a box of centre c and half widths e. A point on a face counts as inside,
// and there is no tolerance: with c = 2.5 and e = 2.5, p = 5 passes and the next float above it
// fails.
bool Contains(const glm::vec3& c, const glm::vec3& e, const glm::vec3& p)
{
    for (int a = 0; a < 3; ++a)
        if (c[a] + e[a] < p[a] || c[a] - e[a] > p[a])
            return false;
    return true;
}

// Checks a flat tree: parents before children, every triangle exactly once, every node box
// (dequantized for the quantized kinds) holding every vertex below it; returns the node count.
template <class Tree> uint32_t CheckTree(const Tree& tree, const Mesh& mesh, const Dequantizer& q = {})
{
    using Node = typename Tree::NodeType;
    const Node* nodes = tree.GetNodes();
    // Counts visits per triangle, so one missing and one stored twice both show. The checked at()
    // throws on a triangle number outside the mesh instead of writing past the vector.
    std::vector<int> seen(mesh.TriangleCount(), 0);
    uint32_t visited = 0;
    // A std::function is used because the lambda has to call itself. Each call gathers the
    // triangles below its node in mine, checks them against the node's box and then hands them up
    // through below.
    std::function<void(const Node*, std::vector<uint32_t>&)> visit =
        [&](const Node* node, std::vector<uint32_t>& below)
    {
        ++visited;
        std::vector<uint32_t> mine;
        auto word = [&](NodeWord w)
        {
            if (IsTriangleWord(w))
            {
                mine.push_back(WordTriangle(w));
                ++seen.at(WordTriangle(w));
            }
            else
            {
                // Children lie behind their parent in the array, so a pass from the last node to
                // the first meets every child before its parent.
                EXPECT_GT(WordNode<Node>(w), node);
                visit(WordNode<Node>(w), mine);
            }
        };
        // A leafless node carries two words, and each is either a triangle or a child node. In the
        // other kind one word serves for both: a triangle in a leaf, otherwise the address of a
        // pair of children.
        if constexpr (Node::kLeafless)
        {
            word(node->m_positive);
            word(node->m_negative);
        }
        else if (IsTriangleWord(node->m_data))
            word(node->m_data);
        else
        {
            // The two children are neighbours, the positive one first, so one address is enough to
            // reach both.
            const Node* p = WordNode<Node>(node->m_data);
            EXPECT_GT(p, node);
            visit(p, mine);
            visit(p + 1, mine);
        }
        glm::vec3 c, e;
        GetNodeBox(*node, q, c, e);
        // Every vertex is checked at each level above it, not just in its leaf, so a box that is
        // too small anywhere on the path is found.
        for (uint32_t t : mine)
            for (int k = 0; k < 3; ++k)
                EXPECT_TRUE(Contains(c, e, mesh.Vertex(t, k)))
                    << "node " << (node - nodes) << " triangle " << t;
        below.insert(below.end(), mine.begin(), mine.end());
    };
    std::vector<uint32_t> all;
    visit(nodes, all);
    for (int count : seen)
        EXPECT_EQ(count, 1);
    // Equality means that the array holds no node the root cannot reach.
    EXPECT_EQ(visited, tree.GetNodeCount());
    return visited;
}

// Picks the concrete tree type from the model's two flags. The casts are unchecked, so the flags
// must describe the tree that was really built.
uint32_t CheckModelTree(const Built& b)
{
    const FlatTree* tree = b.model.GetTree();
    if (b.model.HasLeafless())
    {
        if (b.model.IsQuantized())
        {
            // Quantized boxes are integers that mean nothing without the tree's coefficients; the
            // float kinds use the default Dequantizer.
            auto* t = static_cast<const QuantizedLeaflessTree*>(tree);
            return CheckTree(*t, b.mesh, {t->GetCentreCoefficients(), t->GetExtentsCoefficients()});
        }
        return CheckTree(*static_cast<const LeaflessTree*>(tree), b.mesh);
    }
    if (b.model.IsQuantized())
    {
        auto* t = static_cast<const QuantizedLeafTree*>(tree);
        return CheckTree(*t, b.mesh, {t->GetCentreCoefficients(), t->GetExtentsCoefficients()});
    }
    return CheckTree(*static_cast<const LeafTree*>(tree), b.mesh);
}

// Every dequantized node box holds the float box of the same slot (quantized trees are
// flattened exactly like their float kind). Returns how many extents were clamped at 65535.
template <class QTree, class FTree> int ExpectQuantizedHoldsFloat(const SourceTree& source)
{
    FTree floats;
    QTree quantized;
    // EXPECT is used here because the ASSERT macros only compile in functions that return void,
    // and this one returns a count.
    EXPECT_TRUE(floats.Build(source));
    EXPECT_TRUE(quantized.Build(source));
    EXPECT_EQ(floats.GetNodeCount(), quantized.GetNodeCount());
    const Dequantizer q{quantized.GetCentreCoefficients(), quantized.GetExtentsCoefficients()};
    int clamped = 0;
    for (uint32_t i = 0; i < floats.GetNodeCount(); ++i)
    {
        const CollisionBox& f = floats.GetNodes()[i].m_box;
        glm::vec3 c, e;
        GetNodeBox(quantized.GetNodes()[i], q, c, e);
        for (int a = 0; a < 3; ++a)
        {
            clamped += quantized.GetNodes()[i].m_box.m_extents[a] == 65535;
            // Compared without tolerance: rounding may only widen a box, since a box even slightly
            // too small could miss a contact.
            EXPECT_GE(c[a] + e[a], f.centre[a] + f.extents[a]) << "node " << i << " axis " << a;
            EXPECT_LE(c[a] - e[a], f.centre[a] - f.extents[a]) << "node " << i << " axis " << a;
        }
    }
    return clamped;
}
} // namespace

TEST(SourceTree, TwoTrianglesSplitOnXWithTheLargerXPositive)
{
    Built b(TwoTriangles());
    // The x sums of the triangles are 1 and 13, so the mean is 14 / 6, about 2.33. The centres at
    // 0.33 and 4.33 fall on either side of it. In y and z the centres are equal, so x is the axis
    // with the variance.
    TriangleTreeBuilder builder = EngineBuilder(b, 1);
    SourceTree source;
    ASSERT_TRUE(source.Build(&builder));
    EXPECT_EQ(source.GetNodeCount(), 3u);
    EXPECT_EQ(builder.m_invalidSplits, 0u);
    ASSERT_FALSE(source.GetRoot().IsLeaf());
    EXPECT_EQ(source.GetRoot().GetPositive()->m_indices[0], 1u);
    EXPECT_EQ(source.GetRoot().GetNegative()->m_indices[0], 0u);
    // The root spans x from 0 to 5, hence centre and extent 2.5.
    EXPECT_FLOAT_EQ(source.GetRoot().m_box.centre.x, 2.5f);
    EXPECT_FLOAT_EQ(source.GetRoot().m_box.extents.x, 2.5f);

    LeafTree leaf;
    ASSERT_TRUE(leaf.Build(source));
    ASSERT_EQ(leaf.GetNodeCount(), 3u);
    const LeafTreeNode* n = leaf.GetNodes();
    // An inner node stores the plain address of its first child, while a leaf stores a triangle
    // word; IsTriangleWord tells them apart.
    EXPECT_EQ(n[0].m_data, reinterpret_cast<NodeWord>(&n[1]));
    EXPECT_EQ(n[1].m_data, TriangleWord(1));
    EXPECT_EQ(n[2].m_data, TriangleWord(0));
    EXPECT_EQ(leaf.GetUsedBytes(), 3 * sizeof(LeafTreeNode));

    // Leaves are folded into their parent as triangle words, so two triangles need only the root,
    // and no box is stored for a single triangle.
    LeaflessTree leafless;
    ASSERT_TRUE(leafless.Build(source));
    ASSERT_EQ(leafless.GetNodeCount(), 1u);
    EXPECT_EQ(leafless.GetNodes()[0].m_positive, TriangleWord(1));
    EXPECT_EQ(leafless.GetNodes()[0].m_negative, TriangleWord(0));
}

TEST(SourceTree, IdenticalTrianglesAreHalvedAndStillComplete)
{
    // All centres coincide, so no plane can separate the triangles and each split falls back to
    // halving by count. Seven triangles need 6 splits, all counted as invalid, and give 7 leaves +
    // 6 inner nodes = 13.
    Mesh m;
    for (int i = 0; i < 7; ++i)
        m.AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    Built b(std::move(m));
    TriangleTreeBuilder builder = EngineBuilder(b, 1);
    SourceTree source;
    ASSERT_TRUE(source.Build(&builder));
    EXPECT_EQ(builder.m_invalidSplits, 6u);
    EXPECT_EQ(source.GetNodeCount(), 13u);
    for (const TreeKind& kind : kTreeKinds)
    {
        ASSERT_TRUE(b.Build(kind.leafless, kind.quantized)) << kind.name;
        CheckModelTree(b);
    }
}

// A box's extent is the smallest float from half the width up for which centre +- extent holds
// both ends in float arithmetic: the same as stepping up one float at a time, also where the
// centre is far from 0 and the width tiny (thousands of steps), and for boxes of no width.
TEST(CollisionBoxes, MakeBoxTakesTheSmallestHoldingExtent)
{
    // The slow reference. Half the width may be too small because the centre and the sums are
    // rounded, so the extent grows float by float until both ends are inside. For a box of no
    // width the loop never runs.
    const auto stepped = [](float lo, float hi)
    {
        const float c = (hi + lo) * 0.5f;
        float e = (hi - lo) * 0.5f;
        while (c + e < hi || c - e > lo)
            e = std::nextafter(e, FLT_MAX);
        return e;
    };
    std::vector<std::pair<float, float>> boxes = {{0.0f, 1.0f},      {-3.0f, -3.0f},  {1000.0f, 1000.001f},
                                                  {-1e6f, -999999.9f}, {1e-30f, 2e-30f}, {-5.0f, 7.0f}};
    // A fixed start value gives the same boxes on every run. The unsigned product wraps by
    // definition, and the shift leaves 24 bits, which a float holds exactly, so next() lies in [0,
    // 1).
    uint32_t state = 7;
    const auto next = [&state] { return float((state = state * 1664525u + 1013904223u) >> 8) / float(1u << 24); };
    for (int i = 0; i < 20000; ++i)
    {
        const float lo = (next() - 0.5f) * 2000.0f;
        // Widths are scaled down by up to 2^29. The smallest vanish when added to a large lo,
        // which yields further boxes of no width.
        boxes.push_back({lo, lo + std::ldexp(next(), -int(next() * 30.0f))});
    }
    for (const auto& [lo, hi] : boxes)
    {
        const CollisionBox box = MakeBox(glm::vec3(lo), glm::vec3(hi));
        // The bits are compared, so being one float off or having the wrong sign of zero fails.
        EXPECT_EQ(std::bit_cast<uint32_t>(box.extents.x), std::bit_cast<uint32_t>(stepped(lo, hi)))
            << lo << " " << hi;
    }
}

TEST(FlatTree, NodeCountsOfAllFourKinds)
{
    for (uint32_t n : {2u, 3u, 5u, 17u, 64u, 333u})
    {
        for (const TreeKind& kind : kTreeKinds)
        {
            Built b(RandomSoup(n, n, 10.0f, 1.0f, glm::vec3(0.0f)));
            ASSERT_TRUE(b.Build(kind.leafless, kind.quantized)) << kind.name;
            // A full binary tree over n triangles has n leaves and n - 1 inner nodes: for n = 5
            // that is 9 nodes with leaves and 4 without.
            const uint32_t expected = kind.leafless ? n - 1 : 2 * n - 1;
            EXPECT_EQ(b.model.GetTree()->GetNodeCount(), expected) << kind.name << " n=" << n;
            EXPECT_EQ(CheckModelTree(b), expected) << kind.name;
            EXPECT_EQ(b.model.GetUsedBytes(), b.model.GetTree()->GetUsedBytes());
        }
    }
    // Three centre and three extent values of two bytes each, with no padding.
    EXPECT_EQ(sizeof(QuantizedBox), 12u);
}

TEST(FlatTree, EverySplitRuleBuildsACompleteTree)
{
    // The rules may produce quite different shapes; all that is asked is that each tree is
    // complete and its boxes hold.
    const uint32_t rules[] = {SplitLargestExtent,
                              SplitMaxVariance,
                              SplitBestExtent,
                              SplitBalanced,
                              SplitHalves,
                              SplitLargestExtent | SplitAtMean,
                              SplitBestExtent | SplitAtMean,
                              SplitBalanced | SplitAtMean};
    Mesh soup = RandomSoup(11, 200, 20.0f, 2.0f, glm::vec3(3, -4, 5));
    for (uint32_t rule : rules)
    {
        for (const TreeKind& kind : kTreeKinds)
        {
            // A new Built with its own copy of the mesh for each combination, so nothing carries
            // over from the build before.
            Built b(soup);
            ASSERT_TRUE(b.Build(kind.leafless, kind.quantized, rule)) << rule;
            CheckModelTree(b);
        }
    }
}

// The engine's builder (corner sums and bounds read once, its own partition and variance)
// gives the very tree the plain builder gives: the same triangles in every node, in the same
// order, and bit-equal boxes, for every split rule; and so the same quantised flat tree.
TEST(SourceTree, TheEngineBuilderMatchesThePlainOneExactly)
{
    const uint32_t rules[] = {SplitMaxVariance | SplitAtMean, SplitMaxVariance, SplitLargestExtent | SplitAtMean,
                              SplitBestExtent, SplitBalanced | SplitAtMean, SplitHalves};
    const Mesh soup = RandomSoup(23, 500, 30.0f, 3.0f, glm::vec3(-7, 2, 11));
    for (const uint32_t rule : rules)
    {
        Built b(soup);
        TriangleTreeBuilder engine = EngineBuilder(b, 1);
        // Replaces the rules EngineBuilder has set. Both builders must get the same rules, limit
        // and count, or the trees differ for reasons that have nothing to do with the arithmetic.
        engine.m_rules = rule;
        PlainBuilder plain(b.mesh);
        plain.m_splitLimit = 1;
        plain.m_rules = rule;
        plain.m_primitiveCount = b.mesh.TriangleCount();
        SourceTree a, c;
        ASSERT_TRUE(a.Build(&engine)) << rule;
        ASSERT_TRUE(c.Build(&plain)) << rule;
        ASSERT_EQ(a.GetNodeCount(), c.GetNodeCount()) << rule;
        // Descends both trees in step. An ASSERT in here leaves only the current call, so the rest
        // of the trees is still compared.
        std::function<void(const SourceTreeNode&, const SourceTreeNode&)> same = [&](const SourceTreeNode& x,
                                                                                      const SourceTreeNode& y)
        {
            // Must come first and stop on failure: std::equal below reads x.m_count entries from
            // y's list without knowing its length.
            ASSERT_EQ(x.m_count, y.m_count) << rule;
            EXPECT_TRUE(std::equal(x.m_indices, x.m_indices + x.m_count, y.m_indices)) << rule;
            EXPECT_EQ(std::memcmp(&x.m_box, &y.m_box, sizeof(CollisionBox)), 0) << rule;
            ASSERT_EQ(x.IsLeaf(), y.IsLeaf()) << rule;
            if (!x.IsLeaf())
            {
                same(*x.GetPositive(), *y.GetPositive());
                same(*x.GetNegative(), *y.GetNegative());
            }
        };
        same(a.GetRoot(), c.GetRoot());
        QuantizedLeaflessTree qa, qc;
        ASSERT_TRUE(qa.Build(a) && qc.Build(c)) << rule;
        ASSERT_EQ(qa.GetNodeCount(), qc.GetNodeCount());
        // Only the boxes are compared, since child words can hold addresses, which differ between
        // two separately allocated trees.
        for (uint32_t i = 0; i < qa.GetNodeCount(); ++i)
            EXPECT_EQ(std::memcmp(&qa.GetNodes()[i].m_box, &qc.GetNodes()[i].m_box, sizeof(QuantizedBox)), 0)
                << rule << " node " << i;
    }
}

TEST(FlatTree, SplitLimitAboveOneLeavesAnIncompleteTreeThatDoesNotFlatten)
{
    Built b(RandomSoup(5, 40, 10.0f, 1.0f, glm::vec3(0.0f)));
    // With a limit of 2, a node of two triangles is not split further, so leaves with more than
    // one triangle remain.
    TriangleTreeBuilder builder = EngineBuilder(b, 2);
    SourceTree source;
    ASSERT_TRUE(source.Build(&builder)); // children allocated pair by pair
    // A complete tree over 40 triangles would have 2 x 40 - 1 = 79 nodes.
    EXPECT_LT(source.GetNodeCount(), 79u);
    LeafTree leaf;
    QuantizedLeaflessTree quantized;
    // A word in a flat node names a single triangle, so a leaf holding two cannot be expressed and
    // Build returns false.
    EXPECT_FALSE(leaf.Build(source));
    EXPECT_FALSE(quantized.Build(source));
    // Building again into the same object must work without a reset in between.
    ASSERT_TRUE(source.Build(&builder)); // a second build releases the first one's pairs
}

TEST(Quantization, DequantizedBoxesHoldTheirFloatBoxes)
{
    // Random meshes at and away from the origin, including flat ones (a zero extent on z
    // everywhere) and very flat ones far out, where a coarse extents step would have to be
    // clamped.
    struct Case
    {
        uint32_t seed, count;
        float spread, size;
        glm::vec3 offset;
        bool flat;
    } cases[] = {
        {1, 300, 10.0f, 1.0f, {0, 0, 0}, false},          {2, 300, 10.0f, 1.0f, {50, -20, 7}, false},
        {3, 500, 1.0f, 0.01f, {1000, 1000, 1000}, false}, {4, 300, 10.0f, 1.0f, {0, 0, 0}, true},
        {5, 300, 10.0f, 1.0f, {0, 0, 5.3f}, true},        {6, 300, 10.0f, 1.0f, {-40, 25, -1234.5f}, true},
        {7, 200, 0.001f, 0.0001f, {3, 3, 3}, false},      {8, 300, 1e4f, 10.0f, {1e5f, 0, -1e5f}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.seed);
        Built b(RandomSoup(c.seed, c.count, c.spread, c.size, c.offset, c.flat));
        TriangleTreeBuilder builder = EngineBuilder(b, 1);
        SourceTree source;
        ASSERT_TRUE(source.Build(&builder));
        // The inner parentheses are needed because the macro would otherwise split its arguments
        // at the comma between the template arguments. The 0 says that no extent was clamped to
        // the top of its range.
        EXPECT_EQ((ExpectQuantizedHoldsFloat<QuantizedLeafTree, LeafTree>(source)), 0);
        EXPECT_EQ((ExpectQuantizedHoldsFloat<QuantizedLeaflessTree, LeaflessTree>(source)), 0);
        for (const TreeKind& kind : kTreeKinds)
        {
            ASSERT_TRUE(b.Build(kind.leafless, kind.quantized));
            CheckModelTree(b);
        }
    }
}

TEST(Quantization, FlatMeshAtTheOriginPlaneHasZeroZ)
{
    // With every z at 0 the largest centre and extent on that axis are 0 as well, which leaves
    // nothing to scale by. Coefficients and integers must then be plain zeros, so that z
    // dequantizes to 0 and not to NaN.
    Built b(RandomSoup(9, 50, 10.0f, 1.0f, glm::vec3(0.0f), true));
    ASSERT_TRUE(b.Build());
    auto* tree = static_cast<const QuantizedLeaflessTree*>(b.model.GetTree());
    EXPECT_EQ(tree->GetCentreCoefficients().z, 0.0f);
    EXPECT_EQ(tree->GetExtentsCoefficients().z, 0.0f);
    for (uint32_t i = 0; i < tree->GetNodeCount(); ++i)
    {
        EXPECT_EQ(tree->GetNodes()[i].m_box.m_centre[2], 0);
        EXPECT_EQ(tree->GetNodes()[i].m_box.m_extents[2], 0);
    }
}

TEST(Quantization, LargestCentreMapsToTheEndOfTheRange)
{
    // Leaf centres at x = +1000 and -1000, the largest on that axis. In exact arithmetic
    // 1000 x 32767 / 1000 is 32767; in single precision the factor rounds below 32.767 and
    // truncation gives 32766. What holds either way: symmetric integers at the end of the
    // range, within one step of the float centre.
    Mesh m;
    m.AddTriangle({999, 0, 0}, {1001, 0, 0}, {1000, 1, 0});
    m.AddTriangle({-1001, 0, 0}, {-999, 0, 0}, {-1000, 1, 0});
    Built b(std::move(m));
    ASSERT_TRUE(b.Build(false, true));
    auto* tree = static_cast<const QuantizedLeafTree*>(b.model.GetTree());
    ASSERT_EQ(tree->GetNodeCount(), 3u);
    // Node 0 is the root, centred at 0. Its positive child, at the larger x, comes first in the
    // pair, so node 1 is the triangle at +1000 and node 2 the one at -1000.
    const int16_t positive = tree->GetNodes()[1].m_box.m_centre[0];
    const int16_t negative = tree->GetNodes()[2].m_box.m_centre[0];
    EXPECT_GE(positive, 32766);
    EXPECT_LE(positive, 32767);
    EXPECT_EQ(negative, -positive);
    const float coefficient = tree->GetCentreCoefficients().x;
    EXPECT_NEAR(coefficient, 1000.0f / 32767.0f, 1e-7f);
    // One step is about 0.0305, so 32766 steps give roughly 999.97, still within a step of 1000.
    EXPECT_LE(std::fabs(positive * coefficient - 1000.0f), coefficient);
}

TEST(FlatTree, RefitFollowsMovedVerticesInTheLeaflessTreeOnly)
{
    for (const TreeKind& kind : kTreeKinds)
    {
        Built b(RandomSoup(21, 60, 10.0f, 1.0f, glm::vec3(0.0f)));
        ASSERT_TRUE(b.Build(kind.leafless, kind.quantized));
        // The identity changes only when a refit succeeds, so code that remembers it can tell that
        // the boxes are no longer the same.
        const uint64_t identity = b.model.GetIdentity();
        // The vertices change in place, in the storage the model reads from, so Refit sees them
        // without a new build. Only x moves, being stretched and shifted.
        for (size_t i = 0; i < b.mesh.vertices.size(); i += 3)
            b.mesh.vertices[i] = b.mesh.vertices[i] * 2.0f + 30.0f;
        const bool refits = kind.leafless && !kind.quantized;
        EXPECT_EQ(b.model.Refit(), refits) << kind.name;
        EXPECT_EQ(b.model.GetIdentity() != identity, refits);
        // The other kinds refuse to refit and keep the boxes of the old positions, so checking
        // them against the moved mesh would be meaningless.
        if (refits)
            CheckModelTree(b);
    }
    // A model that was never built refuses the refit and reports no memory in use.
    CollisionModel empty;
    EXPECT_FALSE(empty.Refit());
    EXPECT_EQ(empty.GetUsedBytes(), 0u);
}

TEST(FlatTree, WalkVisitsInternalNodesAndStopsWhereTheCallbackSaysSo)
{
    for (const TreeKind& kind : kTreeKinds)
    {
        Built b(RandomSoup(31, 25, 10.0f, 1.0f, glm::vec3(0.0f)));
        ASSERT_TRUE(b.Build(kind.leafless, kind.quantized));
        const FlatTree* tree = b.model.GetTree();
        // A missing callback is refused with false instead of being called.
        EXPECT_FALSE(tree->Walk(nullptr, nullptr));
        uint32_t visits = 0;
        // A lambda without captures converts to a plain function pointer, so the counter has to
        // travel through the user pointer.
        auto count = [](const void*, void* user)
        {
            ++*static_cast<uint32_t*>(user);
            return true;
        };
        EXPECT_TRUE(tree->Walk(count, &visits));
        // For 25 triangles the leafless tree has 24 nodes and the other 49: leaves are visited too
        // wherever the tree stores them.
        EXPECT_EQ(visits, kind.leafless ? 24u : 49u) << kind.name;
        visits = 0;
        // Returning false keeps the walk from going below the node, here the root, so one visit
        // remains. It is not an error, and Walk still returns true.
        auto rootOnly = [](const void*, void* user)
        {
            ++*static_cast<uint32_t*>(user);
            return false;
        };
        EXPECT_TRUE(tree->Walk(rootOnly, &visits));
        EXPECT_EQ(visits, 1u);
    }
}
