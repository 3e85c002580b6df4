// Meshing regions: the containing node, child boxes, neighbours (against a geometric search over
// the node boxes), seams and the block-relative region with its watertight flags.
#include <gtest/gtest.h>

#include <map>

#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "foundation/voxels/marchingcubes/meshingregion.h"

namespace
{
NormalisedBox Box(float lo, float hi)
{
    return {glm::vec3(lo), glm::vec3(hi)};
}

// The box of every node of the levels 0 to depth, by applying child boxes level by level.
std::map<int, NormalisedBox> NodeBoxes(int depth)
{
    std::map<int, NormalisedBox> boxes{{0, Box(0.0f, 1.0f)}};
    int first = 0, count = 1;
    for (int level = 0; level < depth; ++level)
    {
        for (int n = first; n < first + count; ++n)
            for (int k = 0; k < 8; ++k)
                boxes[8 * n + 1 + k] = GetChildBox(boxes[n], k);
        first += count;
        count *= 8;
    }
    return boxes;
}
} // namespace

TEST(MeshingRegion, ContainingNode)
{
    // Straddling the middle in x: only the root holds it.
    ContainingNode c = FindContainingNode({glm::vec3(0.4f, 0.1f, 0.1f), glm::vec3(0.6f, 0.2f, 0.2f)}, 5);
    EXPECT_EQ(c.node, 0);
    EXPECT_EQ(c.level, 0);
    c = FindContainingNode(Box(0.1f, 0.2f), 3);
    EXPECT_EQ(c.node, 9);
    EXPECT_EQ(c.level, 2);
    EXPECT_EQ(c.box.min, glm::vec3(0.0f));
    EXPECT_EQ(c.box.max, glm::vec3(0.25f));
    c = FindContainingNode(Box(0.6f, 0.7f), 1);
    EXPECT_EQ(c.node, 8);
    EXPECT_EQ(c.level, 1);
    EXPECT_EQ(FindContainingNode(Box(0.1f, 0.2f), 0).node, 0);
    EXPECT_EQ(FindContainingNode(Box(0.1f, 0.2f), -3).node, 0);
}

TEST(MeshingRegion, ChildBoxes)
{
    const NormalisedBox c = GetChildBox(Box(0.0f, 1.0f), 5); // upper x, lower y, upper z
    EXPECT_EQ(c.min, glm::vec3(0.5f, 0.0f, 0.5f));
    EXPECT_EQ(c.max, glm::vec3(1.0f, 0.5f, 1.0f));
    TestUtil::LogCapture log;
    const NormalisedBox same = GetChildBox(Box(0.0f, 1.0f), 8);
    EXPECT_EQ(same.max, glm::vec3(1.0f));
    EXPECT_TRUE(log.Contains("foundation/voxels/marchingcubes/marchingcubes")) << log.Text();
}

TEST(MeshingRegion, NeighboursMatchTheNodeBoxes)
{
    EXPECT_EQ(GetNeighbourNode(1, 0), 2);
    EXPECT_EQ(GetNeighbourNode(2, 0), -1);
    EXPECT_EQ(GetNeighbourNode(10, 0), 17);
    EXPECT_EQ(GetNeighbourNode(0, 0), -1);
    EXPECT_EQ(GetNeighbourNode(1, 7), -1);
    EXPECT_EQ(GetNeighbourNode(1, -1), -1);
    // Every node of levels 1 to 3 in every direction: the node whose box is the node's box moved
    // by its own size along the direction's axes, or -1 when that leaves the volume.
    const std::map<int, NormalisedBox> boxes = NodeBoxes(3);
    const int bits[7] = {1, 2, 4, 3, 5, 6, 7};
    int (*const named[7])(int) = {NeighbourPX,   NeighbourPY,   NeighbourPZ,    NeighbourPXPY,
                                  NeighbourPXPZ, NeighbourPYPZ, NeighbourPXPYPZ};
    for (const auto& [node, box] : boxes)
    {
        if (node == 0)
            continue;
        const glm::vec3 size = box.max - box.min;
        for (int d = 0; d < 7; ++d)
        {
            const glm::vec3 shift(bits[d] & 1 ? size.x : 0.0f, bits[d] & 2 ? size.y : 0.0f, bits[d] & 4 ? size.z : 0.0f);
            int expected = -1;
            for (const auto& [other, otherBox] : boxes)
                if (otherBox.max - otherBox.min == size && otherBox.min == box.min + shift)
                    expected = other;
            EXPECT_EQ(GetNeighbourNode(node, d), expected) << "node " << node << " direction " << d;
            EXPECT_EQ(named[d](node), expected);
        }
    }
}

TEST(MeshingRegion, SeamTable)
{
    const glm::ivec3 b(16, 12, 8);
    const SeamRegion expected[7] = {
        {{1, 12, 8}, {16, 0, 0}}, {{16, 1, 8}, {0, 12, 0}}, {{16, 12, 1}, {0, 0, 8}}, {{1, 1, 8}, {16, 12, 0}},
        {{1, 12, 1}, {16, 0, 8}}, {{16, 1, 1}, {0, 12, 8}}, {{1, 1, 1}, {16, 12, 8}},
    };
    for (int d = 0; d < 7; ++d)
    {
        const SeamRegion s = GetSeamRegion(b, d);
        EXPECT_EQ(s.size, expected[d].size) << d;
        EXPECT_EQ(s.place, expected[d].place) << d;
    }
    EXPECT_EQ(GetSeamRegion(b, 7).size, glm::ivec3(0));
}

TEST(MeshingRegion, BlockRoiAndWatertightFlags)
{
    const NormalisedBox roi{glm::vec3(0.1f, 0.3f, 0.0f), glm::vec3(0.4f, 0.6f, 0.2f)};
    const NormalisedBox block{glm::vec3(0.0f, 0.25f, 0.0f), glm::vec3(0.25f, 0.5f, 0.25f)};
    WatertightFlags flags;
    flags.fill(true);
    ConfigManager::SetBoolVariable("watertight", false);
    NormalisedBox r = GetBlockRoi(roi, block, 0.25f, flags);
    for (bool f : flags)
        EXPECT_FALSE(f);
    EXPECT_NEAR(r.min.x, 0.4f, 1e-6f);
    EXPECT_NEAR(r.min.y, 0.2f, 1e-6f);
    EXPECT_NEAR(r.min.z, 0.0f, 1e-6f);
    EXPECT_EQ(r.max.x, 1.0f); // clamped
    EXPECT_EQ(r.max.y, 1.0f);
    EXPECT_NEAR(r.max.z, 0.8f, 1e-6f);
    ConfigManager::SetBoolVariable("watertight", true);
    r = GetBlockRoi(roi, block, 0.25f, flags);
    const WatertightFlags expected = {true, true, true, false, false, true};
    EXPECT_EQ(flags, expected);
    ConfigManager::SetBoolVariable("watertight", false);
}
