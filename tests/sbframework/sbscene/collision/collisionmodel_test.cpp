/*
 * Checks what CollisionModel::Build produces and what it refuses. The options choose between four
 * flat tree classes, recognised here by dynamic_cast, and a lone triangle gets no tree at all. A
 * refused build must leave the earlier trees in place, while a successful one replaces them and
 * changes the model's identity. Built, from the fixtures, ties a mesh, an accessor and a model
 * together, so a test can edit the mesh or the accessor and build again.
 */
#include <gtest/gtest.h>

#include "common/testutil.h"
#include "sbframework/sbscene/collision/collisionfixtures.h"
#include "sbframework/sbscene/collision/collisionmodel.h"

using namespace SB::Collision;
using namespace CollisionFixtures;

TEST(CollisionModel, DefaultOptionsBuildAQuantizedLeaflessTreeAndDropTheSourceTree)
{
    ModelBuildOptions defaults;
    EXPECT_EQ(defaults.m_splitLimit, 1u);
    EXPECT_EQ(defaults.m_rules, 34u);
    EXPECT_TRUE(defaults.m_leafless);
    EXPECT_TRUE(defaults.m_quantized);
    EXPECT_FALSE(defaults.m_keepSourceTree);

    Built b(RandomSoup(1, 40, 10.0f, 1.0f, glm::vec3(0.0f)));
    ASSERT_TRUE(b.Build());
    EXPECT_EQ(b.model.GetFlags(), uint32_t(ModelQuantized | ModelLeafless));
    ASSERT_NE(dynamic_cast<const QuantizedLeaflessTree*>(b.model.GetTree()), nullptr);
    // A leafless tree has one node fewer than triangles: 40 triangles give 39 nodes.
    EXPECT_EQ(b.model.GetTree()->GetNodeCount(), 39u);
    EXPECT_EQ(b.model.GetSourceTree(), nullptr);
    // With the source tree dropped, the flat nodes are all that is counted.
    EXPECT_EQ(b.model.GetUsedBytes(), 39 * sizeof(QuantizedLeaflessTreeNode));
}

TEST(CollisionModel, KindsFollowTheTwoOptions)
{
    for (const TreeKind& kind : kTreeKinds)
    {
        Built b(RandomSoup(2, 10, 10.0f, 1.0f, glm::vec3(0.0f)));
        ASSERT_TRUE(b.Build(kind.leafless, kind.quantized));
        EXPECT_EQ(b.model.HasLeafless(), kind.leafless);
        EXPECT_EQ(b.model.IsQuantized(), kind.quantized);
        const FlatTree* tree = b.model.GetTree();
        // Picks the one class expected for this pair of options; the cast gives null for a tree of
        // another class.
        const bool matches =
            kind.leafless ? (kind.quantized ? dynamic_cast<const QuantizedLeaflessTree*>(tree) != nullptr
                                            : dynamic_cast<const LeaflessTree*>(tree) != nullptr)
                          : (kind.quantized ? dynamic_cast<const QuantizedLeafTree*>(tree) != nullptr
                                            : dynamic_cast<const LeafTree*>(tree) != nullptr);
        EXPECT_TRUE(matches) << kind.name;
    }
}

TEST(CollisionModel, OneTriangleNeedsNoTree)
{
    Mesh m;
    m.AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    Built b(std::move(m));
    ASSERT_TRUE(b.Build());
    // The single-triangle flag stands alone, although the default options ask for a leafless
    // quantized tree.
    EXPECT_EQ(b.model.GetFlags(), uint32_t(ModelSingleTriangle));
    EXPECT_EQ(b.model.GetTree(), nullptr);
    EXPECT_EQ(b.model.GetSourceTree(), nullptr);
    EXPECT_EQ(b.model.GetUsedBytes(), 0u);
}

TEST(CollisionModel, RefusesMissingMeshesAndOtherSplitLimits)
{
    CollisionModel model;
    ModelBuildOptions options;
    EXPECT_FALSE(model.Build(options)); // no accessor
    EXPECT_EQ(model.GetAccessor(), nullptr);

    Built b(RandomSoup(3, 10, 10.0f, 1.0f, glm::vec3(0.0f)));
    // Each case copies the valid accessor and spoils one field, so a refusal can have no other
    // cause.
    MeshAccessor noVertices = b.accessor;
    noVertices.m_vertexCount = 0;
    options.m_accessor = &noVertices;
    EXPECT_FALSE(model.Build(options));
    MeshAccessor noTriangles = b.accessor;
    noTriangles.m_triangleCount = 0;
    options.m_accessor = &noTriangles;
    EXPECT_FALSE(model.Build(options));
    MeshAccessor nullArray = b.accessor;
    nullArray.m_vertices = nullptr;
    options.m_accessor = &nullArray;
    EXPECT_FALSE(model.Build(options));

    // A failed build leaves the previous trees as they were.
    ASSERT_TRUE(b.Build());
    // The pointer is kept for comparison: the same address afterwards shows that the refused build
    // did not replace the tree.
    const FlatTree* tree = b.model.GetTree();
    // Starts from fresh options because m_accessor still points to the spoiled copy. With the
    // valid accessor restored, the split limit of 2 is the one thing left to refuse.
    options = ModelBuildOptions();
    options.m_accessor = &b.accessor;
    options.m_splitLimit = 2;
    EXPECT_FALSE(b.model.Build(options));
    EXPECT_EQ(b.model.GetTree(), tree);
}

TEST(CollisionModel, RefusesIndicesPastTheVerticesAndKeepsThePreviousTrees)
{
    TestUtil::LogCapture log;
    Built b(RandomSoup(4, 10, 10.0f, 1.0f, glm::vec3(0.0f)));
    ASSERT_TRUE(b.Build());
    const FlatTree* tree = b.model.GetTree();
    // Index 17 is the last corner of triangle 17 / 3 = 5. Ten separate triangles have 30 vertices,
    // numbered 0 to 29, so 30 is the first invalid value.
    b.mesh.indices[17] = b.mesh.VertexCount(); // one past the end
    EXPECT_FALSE(b.Build());
    EXPECT_TRUE(log.Contains("Collision mesh refused: triangle 5 uses vertex 30 of 30"));
    EXPECT_EQ(b.model.GetTree(), tree);
}

TEST(CollisionModel, KeptSourceTreeLivesUntilTheNextBuild)
{
    Built b(RandomSoup(5, 30, 10.0f, 1.0f, glm::vec3(0.0f)));
    ModelBuildOptions options;
    options.m_accessor = &b.accessor;
    options.m_keepSourceTree = true;
    ASSERT_TRUE(b.model.Build(options));
    ASSERT_NE(b.model.GetSourceTree(), nullptr);
    // The source tree keeps its leaves: 30 triangles give 30 leaves and 29 inner nodes, 59 in all.
    EXPECT_EQ(b.model.GetSourceTree()->GetNodeCount(), 59u);
    const uint64_t identity = b.model.GetIdentity();
    // This build uses the default options, which do not keep the source tree, so the one from the
    // previous build must be gone.
    ASSERT_TRUE(b.Build());
    EXPECT_EQ(b.model.GetSourceTree(), nullptr);
    // A new identity per build lets caches that remember it notice that the trees have changed.
    EXPECT_NE(b.model.GetIdentity(), identity);
}
