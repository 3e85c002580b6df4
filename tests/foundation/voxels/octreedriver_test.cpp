// The octree driver's parts that need no GL: child boxes, binding refusals, the cut-plane list
// and voxel values read through the tree.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/octreetestutil.h"
#include "projectfileio/octreebuilder.h"

namespace
{
using OctreeTest::FakeProjectImpl;

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using Box = OctreeDriver::Box;

ProjectIO::Project MakeProject(int k, int height, glm::ivec3 blockSize, int frames = 1,
                               std::shared_ptr<FakeProjectImpl>* impl = nullptr)
{
    auto fake = std::make_shared<FakeProjectImpl>(k, height, blockSize, frames);
    if (impl)
        *impl = fake;
    return ProjectIO::Project(fake);
}

TEST(OctreeDriverBoxes, ChildBoxesHalveTheParent)
{
    OctreeDriver driver; // an octree until bound
    const Box parent{glm::vec3(-8, 0, 2), glm::vec3(8, 4, 10)};
    struct Case
    {
        int child;
        glm::vec3 min, max;
    };
    const Case octree[] = {
        {0, {-8, 0, 2}, {0, 2, 6}}, {1, {0, 0, 2}, {8, 2, 6}},  {2, {-8, 2, 2}, {0, 4, 6}},
        {3, {0, 2, 2}, {8, 4, 6}},  {4, {-8, 0, 6}, {0, 2, 10}}, {5, {0, 0, 6}, {8, 2, 10}},
        {6, {-8, 2, 6}, {0, 4, 10}}, {7, {0, 2, 6}, {8, 4, 10}},
    };
    for (const Case& c : octree)
    {
        const Box box = driver.GetChildBox(parent, c.child);
        EXPECT_EQ(box.min, c.min) << c.child;
        EXPECT_EQ(box.max, c.max) << c.child;
    }

    OctreeDriver quadtree;
    quadtree.Init(MakeProject(4, 2, glm::ivec3(8, 8, 1)), nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(quadtree.IsBound());
    EXPECT_EQ(quadtree.GetNodeCount(), 21);
    const Case quads[] = {
        {0, {-8, 0, 2}, {0, 2, 10}}, {1, {0, 0, 2}, {8, 2, 10}}, {2, {-8, 2, 2}, {0, 4, 10}}, {3, {0, 2, 2}, {8, 4, 10}}};
    for (const Case& c : quads)
    {
        const Box box = quadtree.GetChildBox(parent, c.child);
        EXPECT_EQ(box.min, c.min) << c.child;
        EXPECT_EQ(box.max, c.max) << c.child;
    }

    // Children that do not exist give an all-zero box and a report naming the place.
    TestUtil::LogCapture log;
    for (auto [tree, child] : {std::pair<OctreeDriver*, int>{&driver, 8}, {&driver, -1}, {&quadtree, 4}})
    {
        const Box box = tree->GetChildBox(parent, child);
        EXPECT_EQ(box.min, glm::vec3(0.0f));
        EXPECT_EQ(box.max, glm::vec3(0.0f));
    }
    EXPECT_TRUE(log.Contains("line:727")) << log.Text();
    EXPECT_TRUE(log.Contains("line:705")) << log.Text();
}

// Projects whose geometry makes no tree leave the driver unbound; its Update then asks for
// nothing.
TEST(OctreeDriverBinding, UnusableProjectsLeaveTheDriverUnbound)
{
    struct Case
    {
        const char* what;
        int k, height;
        glm::ivec3 blockSize;
    };
    const Case cases[] = {
        {"three children per node", 3, 2, glm::ivec3(8)},
        {"no block size", 8, 2, glm::ivec3(0)},
        {"negative height", 8, -1, glm::ivec3(8)},
        {"a tree too large to track", 8, 9, glm::ivec3(8)},
        {"blocks of the placeholder's size", 8, 1, glm::ivec3(4)},
    };
    for (const Case& c : cases)
    {
        TestUtil::LogCapture log;
        std::shared_ptr<FakeProjectImpl> impl;
        OctreeDriver driver;
        driver.Init(MakeProject(c.k, c.height, c.blockSize, 1, &impl), nullptr, nullptr, nullptr, nullptr, false);
        EXPECT_FALSE(driver.IsBound()) << c.what;
        EXPECT_TRUE(log.Contains("can not be streamed")) << c.what;
        driver.Update(0.0f);
        EXPECT_EQ(impl->TotalRequests(), 0) << c.what;
        glm::vec3 position(0.0f);
        EXPECT_EQ(driver.GetVoxelValue(0, 0, position), 0) << c.what;
    }
}

TEST(OctreeDriverPlanes, TheListKeepsTenEntries)
{
    OctreeDriver driver;
    const glm::vec4 a(1, 0, 0, 1), b(0, 1, 0, 2), c(0, 0, 1, 3);
    EXPECT_EQ(driver.GetPlaneList(), std::vector<glm::vec4>(10, glm::vec4(0.0f)));

    // Setting at index 4 with one plane makes five; planes 1 to 3 stay zero.
    driver.SetCutPlane(a, false);
    driver.SetCurrentPlaneIndex(4);
    driver.SetCutPlane(b, false);
    EXPECT_EQ(driver.GetPlaneCount(), 5);
    std::vector<glm::vec4> planes = driver.GetPlaneList();
    ASSERT_EQ(planes.size(), 10u);
    EXPECT_EQ(planes[0], a);
    EXPECT_EQ(planes[1], glm::vec4(0.0f));
    EXPECT_EQ(planes[4], b);

    // Next wraps from 9 to 0; Previous stays at 0.
    driver.SetCurrentPlaneIndex(9);
    driver.NextPlane();
    EXPECT_EQ(driver.GetCurrentPlaneIndex(), 0);
    driver.PreviousPlane();
    EXPECT_EQ(driver.GetCurrentPlaneIndex(), 0);

    // An index outside the list is refused (logged); the current index stays where it was.
    for (int index : {12, 10, -1})
    {
        TestUtil::LogCapture log;
        driver.SetCurrentPlaneIndex(3);
        driver.SetCurrentPlaneIndex(index);
        EXPECT_EQ(driver.GetCurrentPlaneIndex(), 3) << index;
        EXPECT_TRUE(log.Contains("cut plane index " + std::to_string(index) + " ignored")) << log.Text();
    }
    driver.SetCurrentPlaneIndex(0);
    EXPECT_EQ(driver.GetPlaneList(), planes);
    EXPECT_EQ(driver.GetPlaneCount(), 5);

    // Removing index 2 of three planes moves plane 3 down and leaves the count 2, current 2.
    driver.ClearPlanes(false);
    for (int i = 0; i < 3; ++i)
    {
        driver.SetCurrentPlaneIndex(i);
        driver.SetCutPlane(glm::vec4(float(i + 1)), false);
    }
    driver.RemovePlane(2);
    planes = driver.GetPlaneList();
    EXPECT_EQ(driver.GetPlaneCount(), 2);
    EXPECT_EQ(driver.GetCurrentPlaneIndex(), 2);
    EXPECT_EQ(planes[1], glm::vec4(2.0f));
    EXPECT_EQ(planes[2], glm::vec4(0.0f));
    driver.RemovePlane(0);
    driver.RemovePlane(0);
    driver.RemovePlane(0); // with no plane left the count stays 0
    EXPECT_EQ(driver.GetPlaneCount(), 0);
    driver.RemovePlane(10);
    driver.RemovePlane(-1);
    EXPECT_EQ(driver.GetPlaneList(), std::vector<glm::vec4>(10, glm::vec4(0.0f)));
}

// Voxel values through the tree: the finest block holding a position (physical units centred on
// the volume) is found by an independent cell-to-node mapping.
TEST(OctreeDriverVoxels, ValuesAtPositionsAndOutside)
{
    std::shared_ptr<FakeProjectImpl> impl;
    OctreeDriver driver;
    driver.Init(MakeProject(8, 2, glm::ivec3(8, 8, 4), 2, &impl), nullptr, nullptr, nullptr, nullptr, false);
    impl->immediate = true;
    const glm::vec3 half(16.0f, 16.0f, 8.0f); // 4 blocks of 8 x 8 x 4
    struct Case
    {
        glm::ivec3 voxel;
        int frame;
    };
    const Case cases[] = {{{0, 0, 0}, 0}, {{31, 31, 15}, 0}, {{5, 17, 9}, 1}, {{8, 7, 4}, 0}, {{23, 0, 12}, 1}};
    for (const Case& c : cases)
    {
        glm::vec3 position = glm::vec3(c.voxel) - half + 0.5f;
        const int node = int(ProjectIO::NodeOfCell(c.voxel / glm::ivec3(8, 8, 4), 2));
        const glm::ivec3 inside = c.voxel % glm::ivec3(8, 8, 4);
        EXPECT_EQ(driver.GetVoxelValue(c.frame, 0, position),
                  OctreeTest::Voxel(c.frame, node, inside.x, inside.y, inside.z))
            << c.voxel.x << " " << c.voxel.y << " " << c.voxel.z;
        EXPECT_EQ(glm::ivec3(glm::floor(position)), inside) << "the position is left in block coordinates";
    }

    TestUtil::LogCapture log;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (glm::vec3 position : {glm::vec3(-16.5f, 0, 0), glm::vec3(16.0f, 0, 0), glm::vec3(0, 0, 8.0f),
                               glm::vec3(0, -100, 0), glm::vec3(nan, 0, 0)})
        EXPECT_EQ(driver.GetVoxelValue(0, 0, position), 0);
    // Channels the project does not have.
    for (int channel : {-1, 1, 4})
    {
        glm::vec3 position(0.5f);
        EXPECT_EQ(driver.GetVoxelValue(0, channel, position), 0);
    }
    EXPECT_TRUE(log.Contains("channel 1 does not exist")) << log.Text();

    // A block the project does not have answers 0 at once instead of waiting for it.
    const int lackingNode = int(ProjectIO::NodeOfCell(glm::ivec3(2, 3, 3), 2));
    impl->lacking.insert(lackingNode);
    glm::vec3 position = glm::vec3(20.0f, 30.0f, 14.0f) - half;
    EXPECT_EQ(driver.GetVoxelValue(0, 0, position), 0);
}

TEST(OctreeDriverVoxels, QuadtreesKeepTheirDepth)
{
    std::shared_ptr<FakeProjectImpl> impl;
    OctreeDriver driver;
    driver.Init(MakeProject(4, 2, glm::ivec3(8, 8, 2), 1, &impl), nullptr, nullptr, nullptr, nullptr, false);
    impl->immediate = true;
    // 32 x 32 x 2 voxels; the finest node of cell (cx, cy) is 5 + the digits x + 2y by 4^b.
    for (glm::ivec3 voxel : {glm::ivec3(0, 0, 0), glm::ivec3(30, 9, 1), glm::ivec3(12, 27, 0)})
    {
        const glm::ivec2 cell(voxel.x / 8, voxel.y / 8);
        int path = 0;
        for (int b = 0; b < 2; ++b)
            path += (((cell.x >> b) & 1) | (((cell.y >> b) & 1) << 1)) << (2 * b);
        glm::vec3 position = glm::vec3(voxel) - glm::vec3(16.0f, 16.0f, 1.0f) + 0.5f;
        EXPECT_EQ(driver.GetVoxelValue(0, 0, position),
                  OctreeTest::Voxel(0, 5 + path, voxel.x % 8, voxel.y % 8, voxel.z))
            << voxel.x << " " << voxel.y;
    }
    glm::vec3 below(0.5f, 0.5f, -1.5f);
    EXPECT_EQ(driver.GetVoxelValue(0, 0, below), 0);
}
} // namespace
