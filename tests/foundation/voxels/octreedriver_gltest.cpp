// Block selection and streaming of the octree driver on a GL context: a project whose reads the
// test runs (and may run on another thread) shows which blocks are asked for, uploaded and
// evicted; a real project file, read back from the textures and compared with an independent
// reader of the file, shows that the streamed voxels are the project's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/octreetestutil.h"
#include "geometryrenderer/geometryrenderer.h"
#include "misc/sha256.h"
#include "projectfileio/octreebuilder.h"
#include "projectfileio/project.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbvrworldtransform.h"
#include "tablet/tablet.h"

namespace
{
using OctreeTest::FakeProjectImpl;
using OctreeTest::LevelOf;
using Box = OctreeDriver::Box;

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class OctreeDriverGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0f);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        ConfigManager::SetBoolVariable("showSubBoundBoxs", false);
        ConfigManager::SetBoolVariable("interpolateVoxels", true);
    }
    void TearDown() override
    {
        driver.reset(); // its textures go while the context is current
        EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }

    // A driver bound to a fake project of arity k and height h, the volume centred on the
    // origin of the world (voxel space = world space).
    void Make(int k, int height, glm::ivec3 blockSize, int frames = 1, Core* core = nullptr)
    {
        impl = std::make_shared<FakeProjectImpl>(k, height, blockSize, frames);
        placement.SetBoundingBox(OctreeTest::CentredBox(height, blockSize, k));
        driver = std::make_unique<OctreeDriver>();
        driver->Init(ProjectIO::Project(impl), &placement, nullptr, nullptr, core, false);
        ASSERT_TRUE(driver->IsBound());
        driver->SetPixelsPerRadian(1000.0f);
    }
    // The head at eye looking at target, as the drawing hands the camera over.
    void LookFrom(const glm::vec3& eye, const glm::vec3& target)
    {
        SB::Camera camera;
        camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera.SetClipPlanes(0.01f, 10000.0f);
        camera.SetPosition(eye);
        camera.LookAt(target);
        camera.UpdateViewMatrix();
        driver->SetCullingCamera(camera);
        driver->SetEyePosition(eye);
        driver->SetUseEyePosition(true);
        driver->SetSortEye(eye);
    }
    // The invariant of the resident set: a node is resident exactly when its texture holds a
    // block, and the heap holds exactly the resident nodes.
    void CheckResidency()
    {
        uint64_t loaded = 0;
        for (int node = 0; node < driver->GetNodeCount(); ++node)
            loaded += driver->GetBlockTexture(node).texture.IsLoaded();
        EXPECT_EQ(loaded, driver->GetResidentCount());
        EXPECT_EQ(driver->GetResidentHeapSize(), driver->GetResidentCount());
        EXPECT_GE(driver->GetNotReadyCount(), 0);
    }
    // One frame: the driver's Update, then the project's queued reads.
    void Step()
    {
        driver->Update(0.0f);
        CheckResidency();
        impl->CompleteReads();
    }
    // Frames until one uploads nothing, asks for nothing and has everything ready; the number
    // of frames, or -1 when that did not happen within the limit.
    int Settle(int limit = 40)
    {
        for (int i = 0; i < limit; ++i)
        {
            driver->Update(0.0f);
            CheckResidency();
            if (driver->GetUploadsThisFrame() == 0 && driver->GetNotReadyCount() == 0 && !impl->HasQueuedReads())
                return i;
            impl->CompleteReads();
        }
        return -1;
    }
    // Updates, with no block read, until the driver keeps count spare textures (at most eight
    // more updates): an update makes storage ahead for a few milliseconds only (at least one
    // texture when any is wanted), so a loaded machine may take several to reach the count.
    void UpdateForSpares(size_t count)
    {
        driver->Update(0.0f);
        for (int i = 0; i < 8 && driver->GetSpareTextures().size() < count; ++i)
            driver->Update(0.0f);
    }
    std::set<int> ResidentNodes() const
    {
        std::set<int> nodes;
        for (int node = 0; node < driver->GetNodeCount(); ++node)
            if (driver->GetBlockTexture(node).texture.IsLoaded())
                nodes.insert(node);
        return nodes;
    }
    // The display cut as the drawing collects it: a node is replaced by its children when the
    // selection refined it and every child it has is loaded or missing (not all missing).
    std::vector<int> Cut(int node = 0) const
    {
        const int k = driver->GetTreeK(), first = node * k + 1;
        bool usable = true, allMissing = true;
        for (int c = first; c < first + k && c < driver->GetNodeCount(); ++c)
        {
            usable &= driver->GetBlockTexture(c).texture.IsLoaded() || driver->IsMissing(c);
            allMissing &= driver->IsMissing(c);
        }
        if (first < driver->GetNodeCount() && !driver->IsLeaf(node) && usable && !allMissing)
        {
            std::vector<int> cut;
            for (int c = first; c < first + k; ++c)
            {
                const std::vector<int> below = Cut(c);
                cut.insert(cut.end(), below.begin(), below.end());
            }
            return cut;
        }
        if (driver->IsMissing(node))
            return {};
        return {node};
    }
    int DeepestResidentLevel() const
    {
        int deepest = -1;
        for (int node : ResidentNodes())
            deepest = std::max(deepest, LevelOf(node, driver->GetTreeK()));
        return deepest;
    }

    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
    std::shared_ptr<FakeProjectImpl> impl;
    DefaultTransformation placement;
    std::unique_ptr<OctreeDriver> driver;
};

TEST_F(OctreeDriverGL, HeightZeroShowsTheRootAlone)
{
    Make(8, 0, glm::ivec3(8));
    LookFrom(glm::vec3(0, -20, 0), glm::vec3(0.0f));
    driver->Update(0.0f);
    EXPECT_EQ(driver->GetNotReadyCount(), 1);
    EXPECT_EQ(impl->Requests(0), 1);
    impl->CompleteReads();
    EXPECT_GE(Settle(), 0);
    EXPECT_EQ(ResidentNodes(), std::set<int>{0});
    EXPECT_EQ(Cut(), std::vector<int>{0});
    EXPECT_EQ(impl->TotalRequests(), 1);
    EXPECT_EQ(driver->GetBlockTexture(0).texture.GetSize(), glm::ivec3(8));
}

// Before the drawing has handed over a camera no box is in view: the cut is the root alone.
TEST_F(OctreeDriverGL, WithoutACameraTheCutIsTheRoot)
{
    Make(8, 2, glm::ivec3(8));
    driver->SetEyePosition(glm::vec3(0, -20, 0));
    driver->SetUseEyePosition(true);
    EXPECT_GE(Settle(), 0);
    EXPECT_EQ(ResidentNodes(), std::set<int>{0});
    EXPECT_EQ(impl->RequestedNodes(), std::set<int>{0});
    EXPECT_FALSE(driver->NeedsRefinement(driver->GetRootBox()));
    EXPECT_TRUE(driver->IsLeaf(0));
    // Nothing is still to come, yet the cut followed no view: no complete view.
    EXPECT_EQ(driver->GetNotReadyCount(), 0);
    EXPECT_FALSE(driver->CutFollowsAView());

    // Once a camera is there, the view refines.
    LookFrom(glm::vec3(0, -40, 0), glm::vec3(0.0f));
    EXPECT_GE(Settle(), 0);
    EXPECT_TRUE(driver->CutFollowsAView());
    EXPECT_EQ(DeepestResidentLevel(), 2);
}

// Uploads of blocks that have children are told apart from those of the finest level: the
// Update that brings the last finest blocks of a view has none of them and nothing still to
// come, and the next one uploads nothing.
TEST_F(OctreeDriverGL, UploadsOfBlocksWithChildrenAreCounted)
{
    Make(8, 2, glm::ivec3(8)); // nodes 0 to 8 have children, 9 to 72 are the finest level
    LookFrom(glm::vec3(0, -40, 0), glm::vec3(0.0f));
    int complete = -1;
    for (int frame = 0; frame < 40 && complete < 0; ++frame)
    {
        const std::set<int> before = ResidentNodes();
        driver->Update(0.0f);
        uint64_t uploaded = 0, withChildren = 0;
        for (int node : ResidentNodes())
            if (!before.count(node))
            {
                ++uploaded;
                withChildren += node <= 8;
            }
        EXPECT_EQ(driver->GetUploadsThisFrame(), uploaded) << frame;
        EXPECT_EQ(driver->GetParentUploadsThisFrame(), withChildren) << frame;
        if (driver->GetNotReadyCount() == 0 && driver->GetParentUploadsThisFrame() == 0 && uploaded > 0)
            complete = frame;
        impl->CompleteReads();
    }
    ASSERT_GE(complete, 0);
    EXPECT_EQ(DeepestResidentLevel(), 2);
    const std::set<int> shown = ResidentNodes();
    driver->Update(0.0f);
    EXPECT_EQ(driver->GetUploadsThisFrame(), 0u);
    EXPECT_EQ(driver->GetNotReadyCount(), 0);
    EXPECT_EQ(ResidentNodes(), shown) << "nothing more was asked for";
}

TEST_F(OctreeDriverGL, LevelCaps)
{
    struct Case
    {
        int maxLevel;
        int deepest;
    };
    for (const Case c : {Case{1, 0}, Case{3, 2}, Case{0, 3}, Case{-2, 3}})
    {
        ConfigManager::SetIntVariable("maxLevel", c.maxLevel);
        Make(8, 3, glm::ivec3(8));
        LookFrom(glm::vec3(0, -100, 0), glm::vec3(0.0f));
        EXPECT_GE(Settle(), 0) << c.maxLevel;
        EXPECT_EQ(DeepestResidentLevel(), c.deepest) << c.maxLevel;
        int deepestAsked = 0;
        for (int node : impl->RequestedNodes())
            deepestAsked = std::max(deepestAsked, LevelOf(node, 8));
        EXPECT_EQ(deepestAsked, c.deepest) << c.maxLevel;
        driver.reset();
    }
}

// With the eye inside a block its density is 0, so it is refined down to the finest level,
// while blocks far from the eye stay coarse.
TEST_F(OctreeDriverGL, TheEyeInsideABlockRefinesIt)
{
    Make(8, 2, glm::ivec3(8));
    driver->SetPixelsPerRadian(10.0f);
    const glm::vec3 eye(-12.0f, -12.0f, -12.0f);
    LookFrom(eye, glm::vec3(16.0f));
    EXPECT_GE(Settle(), 0);
    const Box root = driver->GetRootBox();
    const Box near = driver->GetChildBox(root, 0);
    const Box far = driver->GetChildBox(root, 7);
    EXPECT_EQ(driver->VoxelDensity(root), 0.0f);
    EXPECT_EQ(driver->VoxelDensity(near), 0.0f);
    EXPECT_TRUE(driver->NeedsRefinement(near));
    EXPECT_GT(driver->VoxelDensity(far), 10.0f);
    EXPECT_FALSE(driver->NeedsRefinement(far));

    // The finest block around the eye ([-16, -8] on each axis: cell (0, 0, 0)) is shown.
    const int eyeNode = int(ProjectIO::NodeOfCell(glm::ivec3(0), 2));
    const std::vector<int> cut = Cut();
    EXPECT_TRUE(driver->GetBlockTexture(eyeNode).texture.IsLoaded());
    EXPECT_NE(std::find(cut.begin(), cut.end(), eyeNode), cut.end());
    // Node 8 (child 7) is shown itself; its children are never asked for.
    EXPECT_TRUE(driver->IsLeaf(8));
    EXPECT_NE(std::find(cut.begin(), cut.end(), 8), cut.end());
    for (int child = 8 * 8 + 1; child <= 8 * 8 + 8; ++child)
        EXPECT_EQ(impl->Requests(child), 0) << child;
}

// A box wholly behind a cut plane is not refined; a first plane of (0, 0, 0, 0) ends the plane
// checks, whatever follows it.
TEST_F(OctreeDriverGL, CutPlanesStopRefinement)
{
    const glm::vec4 cutsAll(1.0f, 0.0f, 0.0f, -1000.0f); // keeps x >= 1000
    const glm::vec4 keepsRight(1.0f, 0.0f, 0.0f, -1.0f); // keeps x >= 1
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, glm::vec4>> planes;
        bool root, left, right;
    };
    const Case cases[] = {
        {"no plane", {}, true, true, true},
        {"a plane cutting everything", {{0, cutsAll}}, false, false, false},
        {"a zero first plane", {{1, cutsAll}}, true, true, true},
        {"a plane cutting the left half", {{0, keepsRight}}, true, false, true},
    };
    for (const Case& c : cases)
    {
        Make(8, 1, glm::ivec3(8));
        LookFrom(glm::vec3(0, -30, 0), glm::vec3(0.0f));
        for (const auto& [index, plane] : c.planes)
        {
            driver->SetCurrentPlaneIndex(index);
            driver->SetCutPlane(plane, false);
        }
        driver->Update(0.0f);
        const Box root = driver->GetRootBox();
        EXPECT_EQ(driver->NeedsRefinement(root), c.root) << c.what;
        EXPECT_EQ(driver->NeedsRefinement(driver->GetChildBox(root, 0)), c.left) << c.what;
        EXPECT_EQ(driver->NeedsRefinement(driver->GetChildBox(root, 1)), c.right) << c.what;
        // The root's children are asked for exactly when it is refined.
        EXPECT_EQ(impl->Requests(1) == 1, c.root) << c.what;
        driver.reset();
    }
}

// With a region of interest only blocks that overlap it are refined; the next Update without
// one refines the others again.
TEST_F(OctreeDriverGL, TheRegionOfInterestKeepsTheRestCoarseForOneFrame)
{
    Make(8, 2, glm::ivec3(8));
    LookFrom(glm::vec3(0, -40, 0), glm::vec3(0.0f));
    for (int i = 0; i < 10; ++i)
    {
        driver->SetROIBounds(glm::vec3(-16.0f), glm::vec3(-10.0f));
        Step();
    }
    // The root and its first child overlap the box: the children of node 1 (9 to 16) come;
    // no child of the other level-1 nodes is asked for.
    std::set<int> expected;
    for (int node = 0; node <= 16; ++node)
        expected.insert(node);
    EXPECT_EQ(impl->RequestedNodes(), expected);
    EXPECT_EQ(ResidentNodes(), expected);
    EXPECT_TRUE(driver->IsLeaf(2));

    driver->Update(0.0f);
    EXPECT_FALSE(driver->IsLeaf(2));
    EXPECT_EQ(impl->Requests(17), 1);
    EXPECT_EQ(impl->Requests(72), 1);
}

// Switching to a frame with the same blocks uploads every shown block once more, and the old
// frame's textures stay shown until then.
TEST_F(OctreeDriverGL, AFrameSwitchUploadsOnceWhileTheOldBlocksShow)
{
    Make(8, 1, glm::ivec3(8), 2);
    LookFrom(glm::vec3(0, -30, 0), glm::vec3(0.0f));
    EXPECT_GE(Settle(), 0);
    ASSERT_EQ(driver->GetResidentCount(), 9u);

    driver->SetFrame(1);
    driver->Update(0.0f);
    EXPECT_EQ(driver->GetUploadsThisFrame(), 0u);
    EXPECT_EQ(driver->GetNotReadyCount(), 9) << "the root of frame 1 and, shown by it, its children";
    for (int node = 0; node < 9; ++node)
    {
        EXPECT_TRUE(driver->GetBlockTexture(node).texture.IsLoaded()) << node;
        EXPECT_EQ(driver->GetBlockTexture(node).texture.GetFormat(), 0) << node;
    }
    impl->CompleteReads();
    driver->Update(0.0f); // the root of frame 1; its children are asked for
    impl->CompleteReads();
    driver->Update(0.0f);
    impl->CompleteReads();
    EXPECT_GE(Settle(), 0);
    for (int node = 0; node < 9; ++node)
    {
        EXPECT_EQ(driver->GetBlockTexture(node).texture.GetFormat(), 1) << node;
        EXPECT_EQ(impl->Requests(node), 2) << "once per frame: " << node;
    }
    EXPECT_EQ(driver->GetResidentCount(), 9u);
    // Read back one texture: it holds frame 1's voxels.
    std::vector<uint8_t> voxels(8 * 8 * 8);
    glGetTextureImage(driver->GetBlockTexture(5).texture.GetTextureID(), 0, GL_RED, GL_UNSIGNED_BYTE,
                      GLsizei(voxels.size()), voxels.data());
    EXPECT_EQ(voxels[1 + 8 * 2 + 64 * 3], OctreeTest::Voxel(1, 5, 1, 2, 3));
}

// Every root that arrives (the first, and each frame's when the user steps through time) asks
// for a histogram while the tablet, which shows it, is visible; the mask counts follow every
// new root either way.
TEST_F(OctreeDriverGL, ANewRootAsksForTheTabletsHistogram)
{
    Core core(glm::ivec2(96, 96), true);
    Tablet* tablet = core.GetTablet();
    ASSERT_NE(tablet, nullptr);
    for (const bool visible : {true, false})
    {
        SCOPED_TRACE(visible ? "tablet shown" : "tablet hidden");
        tablet->SetVisible(visible);
        Make(8, 1, glm::ivec3(8), 3, &core);
        LookFrom(glm::vec3(0, -30, 0), glm::vec3(0.0f));
        EXPECT_GE(Settle(), 0);
        EXPECT_EQ(driver->IsHistogramRequested(), visible);
        EXPECT_TRUE(driver->IsMaskCountRequested());
        for (int frame : {1, 2})
        {
            SCOPED_TRACE(frame);
            driver->CancelHistogram();
            driver->RequestMaskCount(false);
            driver->SetFrame(frame);
            driver->Update(0.0f); // the root of the frame is asked for; the old one shows
            EXPECT_FALSE(driver->IsHistogramRequested());
            impl->CompleteReads();
            driver->Update(0.0f); // and arrives
            EXPECT_EQ(driver->GetBlockTexture(0).texture.GetFormat(), frame);
            EXPECT_EQ(driver->IsHistogramRequested(), visible);
            EXPECT_TRUE(driver->IsMaskCountRequested());
            EXPECT_EQ(driver->GetHistogramKind(), 0);
            EXPECT_GE(Settle(), 0);
        }
    }
}

// A budget below what the resident blocks use evicts the least recently used nodes first; the
// root, stamped last by every selection, stays; blocks the budget holds back stop counting as
// not ready after a while.
TEST_F(OctreeDriverGL, ASmallBudgetEvictsTheLeastRecentlyUsedAndKeepsTheRoot)
{
    ConfigManager::SetIntVariable("videoMemoryMB", 4); // 16 blocks of 64^3 bytes
    Make(8, 1, glm::ivec3(64));
    LookFrom(glm::vec3(0, -200, 0), glm::vec3(0.0f));
    EXPECT_GE(Settle(), 0);
    ASSERT_EQ(driver->GetResidentCount(), 9u);
    EXPECT_EQ(driver->GetBudgetBytes(), (uint64_t(4) << 20) * 80 / 100);

    ConfigManager::SetIntVariable("videoMemoryMB", 1);
    driver->Update(0.0f);
    CheckResidency();
    // No free memory: the budget is 80% of the 9 blocks in use; two go, nodes 1 and 2, the
    // first stamped by the selection (children before their parent, in child order).
    EXPECT_EQ(driver->GetBudgetBytes(), 9 * driver->GetBytesPerBlock() * 80 / 100);
    EXPECT_EQ(ResidentNodes(), (std::set<int>{0, 3, 4, 5, 6, 7, 8}));

    ConfigManager::SetIntVariable("videoMemoryMB", 0);
    for (int i = 0; i < 12; ++i)
    {
        const std::set<int> before = ResidentNodes();
        driver->Update(0.0f);
        CheckResidency();
        impl->CompleteReads();
        const std::set<int> after = ResidentNodes();
        ASSERT_TRUE(after.count(0)) << "the root stays";
        uint64_t newestEvicted = 0, oldestKept = UINT64_MAX;
        for (int node : before)
            if (!after.count(node))
                newestEvicted = std::max(newestEvicted, driver->GetLastUsed(node));
        for (int node : after)
            oldestKept = std::min(oldestKept, driver->GetLastUsed(node));
        EXPECT_LT(newestEvicted, oldestKept) << "frame " << i;
    }
    EXPECT_EQ(ResidentNodes(), std::set<int>{0});
    EXPECT_EQ(driver->GetNotReadyCount(), 0) << "blocks held back by the budget no longer hold the frame";
}

// While blocks are being read, the driver makes their storage ahead (new storage costs the
// graphics driver several times the copy of a block into it); the blocks that arrive take it,
// and each shows its own voxels.
TEST_F(OctreeDriverGL, StorageMadeAheadTakesTheBlocksThatArrive)
{
    Make(8, 1, glm::ivec3(16, 12, 8));
    LookFrom(glm::vec3(0, -30, 0), glm::vec3(0.0f));
    UpdateForSpares(8); // nothing read yet: the root and its eight children are wanted
    const std::vector<VolumeTexture>& spares = driver->GetSpareTextures();
    ASSERT_EQ(spares.size(), 8u) << "as many as are kept";
    std::set<uint32_t> made;
    for (const VolumeTexture& spare : spares)
    {
        EXPECT_EQ(spare.GetSize(), glm::ivec3(16, 12, 8));
        EXPECT_EQ(spare.GetDataType(), Raster::R8);
        made.insert(spare.GetTextureID());
    }
    ASSERT_EQ(made.size(), 8u);
    EXPECT_EQ(driver->GetResidentCount(), 0u);
    impl->CompleteReads();
    EXPECT_GE(Settle(), 0);
    ASSERT_EQ(driver->GetResidentCount(), 9u);
    EXPECT_TRUE(spares.empty()) << "nothing more is wanted";

    int intoMade = 0;
    std::vector<uint8_t> voxels(16 * 12 * 8);
    for (int node = 0; node < 9; ++node)
    {
        const VolumeTexture& texture = driver->GetBlockTexture(node).texture;
        ASSERT_EQ(texture.GetSize(), glm::ivec3(16, 12, 8)) << node;
        intoMade += int(made.count(texture.GetTextureID()));
        glGetTextureImage(texture.GetTextureID(), 0, GL_RED, GL_UNSIGNED_BYTE, GLsizei(voxels.size()), voxels.data());
        int wrong = 0;
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 16; ++x)
                    wrong += voxels[size_t((z * 12 + y) * 16 + x)] != OctreeTest::Voxel(0, node, x, y, z);
        EXPECT_EQ(wrong, 0) << "node " << node;
    }
    EXPECT_EQ(intoMade, 8) << "every storage made ahead holds a block";
}

// Storage made ahead counts against the budget as resident blocks do and leaves the eight
// blocks' worth of free memory alone.
TEST_F(OctreeDriverGL, StorageMadeAheadStaysWithinTheBudget)
{
    // Video memory of 64^3-byte blocks, and the storage the first Update makes: 8 stay free.
    for (auto [megabytes, expected] : {std::pair{4, 8u}, {3, 4u}, {2, 0u}})
    {
        ConfigManager::SetIntVariable("videoMemoryMB", megabytes);
        Make(8, 1, glm::ivec3(64));
        LookFrom(glm::vec3(0, -200, 0), glm::vec3(0.0f));
        UpdateForSpares(expected);
        EXPECT_EQ(driver->GetSpareTextures().size(), expected) << megabytes << " MiB";
        // With 2 MiB the budget evicts, and an evicted block's texture is kept as a spare beside it.
        for (int i = 0; i < 12 && megabytes > 2; ++i)
        {
            impl->CompleteReads();
            driver->Update(0.0f);
            CheckResidency();
            const uint64_t spare = driver->GetSpareTextures().size();
            if (spare > 0)
            {
                EXPECT_LE((driver->GetResidentCount() + spare) * driver->GetBytesPerBlock(), driver->GetBudgetBytes())
                    << megabytes << " MiB, frame " << i;
            }
        }
        driver.reset();
    }
}

// Replacing the block of another frame takes no further video memory: a frame switch with the
// budget used up still replaces every shown block.
TEST_F(OctreeDriverGL, AFullBudgetStillLetsAFrameSwitchReplaceBlocks)
{
    ConfigManager::SetIntVariable("videoMemoryMB", 4); // 16 blocks; less than 8 free once 9 are in
    Make(8, 1, glm::ivec3(64), 2);
    LookFrom(glm::vec3(0, -200, 0), glm::vec3(0.0f));
    EXPECT_GE(Settle(), 0);
    ASSERT_EQ(driver->GetResidentCount(), 9u);
    ASSERT_LT(int64_t(driver->GetAvailableVideoMemoryKB()) * 1024, 8 * int64_t(driver->GetBytesPerBlock()));

    driver->SetFrame(1);
    EXPECT_GE(Settle(), 0);
    for (int node = 0; node < 9; ++node)
        EXPECT_EQ(driver->GetBlockTexture(node).texture.GetFormat(), 1) << node;
    EXPECT_EQ(driver->GetResidentCount(), 9u);
}

TEST_F(OctreeDriverGL, MissingBlocksAreNeverAskedForAgain)
{
    Make(8, 1, glm::ivec3(8), 2);
    impl->lacking = {3, 6};
    LookFrom(glm::vec3(0, -30, 0), glm::vec3(0.0f));
    EXPECT_GE(Settle(), 0);
    for (int i = 0; i < 10; ++i)
        Step();
    EXPECT_EQ(impl->Asked(3), 2) << "read once, then found missing";
    EXPECT_TRUE(driver->IsMissing(3));
    EXPECT_TRUE(driver->IsMissing(6));
    EXPECT_EQ(ResidentNodes(), (std::set<int>{0, 1, 2, 4, 5, 7, 8}));
    EXPECT_EQ(driver->GetNotReadyCount(), 0);

    // Missing is a property of a frame: another frame asks again.
    driver->SetFrame(1);
    EXPECT_FALSE(driver->IsMissing(3));
    EXPECT_GE(Settle(), 0);
    EXPECT_EQ(impl->Asked(3), 3);
    EXPECT_TRUE(driver->IsMissing(3));
    EXPECT_EQ(driver->GetNotReadyCount(), 0);

    // A parent whose children are all missing stays in the cut and asks for nothing more.
    Make(8, 1, glm::ivec3(8));
    impl->lacking = {1, 2, 3, 4, 5, 6, 7, 8};
    LookFrom(glm::vec3(0, -30, 0), glm::vec3(0.0f));
    EXPECT_GE(Settle(), 0);
    EXPECT_TRUE(driver->IsLeaf(0) || driver->GetResidentCount() == 1u);
    EXPECT_EQ(ResidentNodes(), std::set<int>{0});
    EXPECT_EQ(driver->GetNotReadyCount(), 0);
}

TEST_F(OctreeDriverGL, RebindingAndResettingKeepTheResidentSetConsistent)
{
    Make(8, 1, glm::ivec3(8));
    LookFrom(glm::vec3(0, -30, 0), glm::vec3(0.0f));
    EXPECT_GE(Settle(), 0);
    ASSERT_EQ(driver->GetResidentCount(), 9u);

    driver->Init(ProjectIO::Project(impl), &placement, nullptr, nullptr, nullptr, false);
    driver->SetPixelsPerRadian(1000.0f);
    CheckResidency();
    EXPECT_EQ(driver->GetResidentCount(), 0u);
    EXPECT_EQ(driver->GetResidentHeapSize(), 0u);
    EXPECT_GE(Settle(), 0);
    EXPECT_EQ(driver->GetResidentCount(), 9u);

    driver->ResetTextureCache();
    CheckResidency();
    EXPECT_EQ(driver->GetResidentCount(), 0u);
    EXPECT_GE(Settle(), 0);
    EXPECT_EQ(driver->GetResidentCount(), 9u);
}

// Load predicates run on the reading thread against the latest view: blocks no longer wanted
// are not read, and nothing the reading thread does changes the frame's counters.
TEST_F(OctreeDriverGL, PredicatesOnTheReadThreadSkipBlocksNoLongerWanted)
{
    Make(8, 2, glm::ivec3(8));
    const glm::vec3 eye(0, -40, 0);
    LookFrom(eye, glm::vec3(0.0f));
    driver->Update(0.0f); // asks for the root and, while it is shown, for its children
    EXPECT_EQ(driver->GetNotReadyCount(), 9);
    LookFrom(eye, eye - glm::vec3(0, 10, 0)); // turned away: the root is no longer refined
    driver->Update(0.0f);
    EXPECT_EQ(driver->GetNotReadyCount(), 1) << "the root alone is wanted";
    std::thread reader([this] { impl->CompleteReads(); });
    reader.join();
    EXPECT_EQ(impl->Skipped(), 8);
    EXPECT_EQ(driver->GetNotReadyCount(), 1);
    driver->Update(0.0f);
    EXPECT_EQ(driver->GetNotReadyCount(), 0);
    EXPECT_EQ(ResidentNodes(), std::set<int>{0});

    // Reads and predicates on a thread of their own while the view swings back and forth.
    std::atomic<bool> stop{false};
    std::thread loop(
        [this, &stop]
        {
            while (!stop.load())
            {
                impl->CompleteReads();
                std::this_thread::yield();
            }
        });
    for (int i = 0; i < 60; ++i)
    {
        LookFrom(eye, i % 6 < 3 ? glm::vec3(0.0f) : eye - glm::vec3(0, 10, 0));
        driver->Update(0.0f);
        CheckResidency();
    }
    stop = true;
    loop.join();
    LookFrom(eye, glm::vec3(0.0f));
    EXPECT_GE(Settle(), 0);
    EXPECT_EQ(DeepestResidentLevel(), 2);
}

// ---- A real project file ----------------------------------------------------------------------

constexpr int kSide = 16;
constexpr int kHeight = 2;

// The voxel at (x, y, z) of level `level` (level kHeight is full resolution).
uint16_t RealVoxel(int x, int y, int z, int level)
{
    return uint16_t((x * 7 + y * 13 + z * 31 + (x * y) % 97 + level * 1000) & 0xFFFF);
}

void WriteRealProject(const boost::filesystem::path& root)
{
    ProjectIO::Project project = ProjectIO::CreateProject(root, "real");
    project.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(kSide), 1, kHeight);
    for (int64_t node = 0; node < 73; ++node)
    {
        int level = 0;
        const glm::ivec3 cell = ProjectIO::CellOfNode(node, level);
        Raster block = Raster::ConstructEmpty(Raster::R16, glm::ivec3(kSide));
        for (int z = 0; z < kSide; ++z)
            for (int y = 0; y < kSide; ++y)
            {
                uint16_t* row = reinterpret_cast<uint16_t*>(block.GetScanLinePtr(y, z));
                for (int x = 0; x < kSide; ++x)
                    row[x] = RealVoxel(cell.x * kSide + x, cell.y * kSide + y, cell.z * kSide + z, level);
            }
        ASSERT_TRUE(project.AddBlock(block, 0, int(node), MemoryReservation(), false));
    }
    project.FinilizeConversion();
}

// The SHA-256 of every block's voxels as an independent reader of the block file sees them
// (struct, lz4.block and hashlib on the documented layout).
std::map<int, std::string> BlockDigestsFromFile(const boost::filesystem::path& vxg)
{
    const char* script = R"(
import sys, struct, hashlib, lz4.block
data = open(sys.argv[1], 'rb').read()
t = len(data) - 160
io, ib = struct.unpack_from('<QQ', data, t + 8)
npf, = struct.unpack_from('<I', data, t + 84)
count, = struct.unpack_from('<Q', data, io + 8)
for i in range(min(count, npf)):
    offset, digest = struct.unpack_from('<QQ', data, io + 16 + 16 * i)
    rm, frame, node, raw, stored, zero, rdig = struct.unpack_from('<IiiIiIQ', data, offset)
    payload = data[offset + 32:offset + 32 + (stored if stored > 0 else raw)]
    block = lz4.block.decompress(payload, uncompressed_size=raw) if stored > 0 else payload
    print(node, hashlib.sha256(block).hexdigest())
)";
    std::string output;
    EXPECT_EQ(TestUtil::RunPython(script, {vxg.string()}, &output), 0) << output;
    std::map<int, std::string> digests;
    std::istringstream lines(output);
    int node = 0;
    std::string digest;
    while (lines >> node >> digest)
        digests[node] = digest;
    return digests;
}

// Streaming a real project: with the video-memory stand-in blocks below the root load, and the
// shown blocks hold exactly the voxels the file holds.
TEST_F(OctreeDriverGL, ARealProjectStreamsTheFilesVoxels)
{
    TestUtil::TempDir dir;
    WriteRealProject(dir.Path().string());
    const boost::filesystem::path vxg = boost::filesystem::path(dir.Str()) / "real" / "real.vxg";
    ProjectIO::Project project = ProjectIO::OpenProject(boost::filesystem::path(dir.Str()) / "real");
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);

    // The volume (64 voxels a side) is 0.64 wide in the world, at (0, 0, 1.2); the head is
    // half a unit in front of it, as the VR world transform reports it.
    Core core(glm::ivec2(96, 96), true);
    ASSERT_EQ(core.GetVRamSizeGLint(), 0);
    core.GetVRWorldTransform()->SetHeadPosition(glm::vec3(0.0f, -0.5f, 1.2f));
    placement.SetBoundingBox(OctreeTest::CentredBox(kHeight, glm::ivec3(kSide)));
    placement.SetPosition(glm::vec3(0.0f, 0.0f, 1.2f));
    placement.SetScale(0.01f);
    driver = std::make_unique<OctreeDriver>();
    driver->Init(project, &placement, nullptr, nullptr, &core, false);
    driver->SetPixelsPerRadian(1000.0f);
    SB::Camera camera;
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetClipPlanes(0.07f, 100.0f);
    camera.SetPosition(glm::vec3(0.0f, -0.5f, 1.2f));
    camera.LookAt(glm::vec3(0.0f, 0.0f, 1.2f));
    camera.UpdateViewMatrix();
    driver->SetCullingCamera(camera);
    driver->SetSortEye(glm::vec3(0.0f, -50.0f, 0.0f));

    bool complete = false;
    for (int i = 0; i < 40 && !complete; ++i)
    {
        driver->Update(0.0f);
        CheckResidency();
        complete = i > 0 && driver->GetNotReadyCount() == 0 && driver->GetUploadsThisFrame() == 0;
        project.Wait();
    }
    ASSERT_TRUE(complete);
    EXPECT_EQ(driver->GetResidentCount(), 73u) << "every level is needed this close";
    EXPECT_EQ(int64_t(driver->GetAvailableVideoMemoryKB()),
              int64_t(2048) * 1024 - int64_t(driver->GetResidentCount() * driver->GetBytesPerBlock() / 1024));

    const std::map<int, std::string> digests = BlockDigestsFromFile(vxg);
    ASSERT_EQ(digests.size(), 73u);
    int shown = 0;
    std::vector<uint8_t> voxels(size_t(kSide) * kSide * kSide * 2);
    for (int node : Cut())
    {
        const VolumeTexture& texture = driver->GetBlockTexture(node).texture;
        ASSERT_TRUE(texture.IsLoaded()) << node;
        glGetTextureImage(texture.GetTextureID(), 0, GL_RED, GL_UNSIGNED_SHORT, GLsizei(voxels.size()),
                          voxels.data());
        EXPECT_EQ(sha256(voxels.data(), voxels.size()), digests.at(node)) << node;
        ++shown;
    }
    EXPECT_EQ(shown, 64) << "the cut is the finest level";

    // Voxel values at positions (voxel units centred on the volume, voxel size 1).
    for (glm::ivec3 voxel : {glm::ivec3(0, 0, 0), glm::ivec3(63, 63, 63), glm::ivec3(5, 40, 17), glm::ivec3(32, 31, 30)})
    {
        glm::vec3 position = glm::vec3(voxel) - 32.0f + 0.5f;
        EXPECT_EQ(driver->GetVoxelValue(0, 0, position), RealVoxel(voxel.x, voxel.y, voxel.z, kHeight))
            << voxel.x << " " << voxel.y << " " << voxel.z;
    }
    for (glm::vec3 position : {glm::vec3(-32.5f, 0, 0), glm::vec3(0, 32.0f, 0), glm::vec3(0, 0, 1000.0f)})
        EXPECT_EQ(driver->GetVoxelValue(0, 0, position), 0);
    driver.reset();
}

// A free-video-memory query that the driver refuses falls back to the setting, once.
TEST_F(OctreeDriverGL, ARefusedVendorQueryFallsBackToTheSetting)
{
    Make(8, 1, glm::ivec3(8));
    Core core(glm::ivec2(96, 96), true);
    core.SetVRamSizeGLint(0x9049); // NVX: absent on Mesa
    driver->Init(ProjectIO::Project(impl), &placement, nullptr, nullptr, &core, false);
    driver->SetPixelsPerRadian(1000.0f);
    LookFrom(glm::vec3(0, -30, 0), glm::vec3(0.0f));
    TestUtil::LogCapture log;
    EXPECT_GE(Settle(), 0);
    m_debug->Clear(); // the refused query
    EXPECT_EQ(driver->GetResidentCount(), 9u);
    const std::string text = log.Text();
    const std::string warning = "did not answer the free video memory query 0x9049";
    EXPECT_NE(text.find(warning), std::string::npos) << text;
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << "reported once";
    EXPECT_EQ(int64_t(driver->GetAvailableVideoMemoryKB()), int64_t(2048) * 1024 - 9 * 512 / 1024);
    driver.reset();
}
// With "showSubBoundBoxs" on, every block of the shown cut gets its outline in the core's
// geometry renderer, placed in the world: two rings and four pillars (18 vertices, 12 edges)
// per block, green for blocks with children, yellow for the finest level. Off, nothing is added.
TEST_F(OctreeDriverGL, BlockOutlinesFollowTheShownCut)
{
    struct Case
    {
        glm::vec3 position;
        float scale;
        int missing; // a node the project lacks (-1: none)
    };
    for (const Case c : {Case{glm::vec3(0.0f), 1.0f, -1}, Case{glm::vec3(5.0f, -3.0f, 2.0f), 2.0f, 3}})
    {
        SCOPED_TRACE(c.scale);
        Make(8, 2, glm::ivec3(8));
        if (c.missing >= 0)
            impl->lacking.insert(c.missing);
        placement.SetPosition(c.position);
        placement.SetScale(c.scale);
        Core core(glm::ivec2(96, 96), true);
        GeometryRenderer& renderer = *core.GetGeometryRenderer();
        driver->Init(ProjectIO::Project(impl), &placement, nullptr, nullptr, &core, false);
        driver->SetPixelsPerRadian(1000.0f);
        LookFrom(c.position + glm::vec3(-3.0f, -40.0f, 5.0f) * c.scale, c.position);
        ASSERT_GE(Settle(), 0);
        EXPECT_TRUE(renderer.GetVertices().empty());

        ConfigManager::SetBoolVariable("showSubBoundBoxs", true);
        driver->Update(0.0f);
        ConfigManager::SetBoolVariable("showSubBoundBoxs", false);
        const std::vector<int> cut = Cut();
        ASSERT_GT(cut.size(), 1u) << "the view refines";
        if (c.missing >= 0)
        {
            EXPECT_TRUE(driver->IsMissing(c.missing));
        }

        // The box of every node, from the root down.
        std::vector<Box> boxes(size_t(driver->GetNodeCount()));
        boxes[0] = driver->GetRootBox();
        for (int node = 1; node < driver->GetNodeCount(); ++node)
            boxes[size_t(node)] = driver->GetChildBox(boxes[size_t((node - 1) / 8)], (node - 1) % 8);

        const glm::mat4 world = placement.GetCorrectedTransform();
        const std::vector<GeometryRenderer::Vertex>& vertices = renderer.GetVertices();
        ASSERT_EQ(vertices.size(), 18 * cut.size());
        EXPECT_EQ(renderer.GetGlowLineIndices().size(), 24 * cut.size());
        EXPECT_TRUE(renderer.GetGlowPointIndices().empty());
        EXPECT_EQ(renderer.GetBatchStart(), int32_t(vertices.size()));
        std::set<int> outlined;
        for (size_t block = 0; block < cut.size(); ++block)
        {
            const GeometryRenderer::Vertex* v = &vertices[18 * block];
            // Which node: the one whose box maps to the first and the opposite corner.
            int node = -1;
            for (int candidate : cut)
            {
                const Box& b = boxes[size_t(candidate)];
                const glm::vec3 lo(world * glm::vec4(b.min, 1.0f)), hi(world * glm::vec4(b.max, 1.0f));
                if (glm::length(v[0].position - lo) < 1e-3f && glm::length(v[7].position - hi) < 1e-3f)
                    node = candidate;
            }
            ASSERT_GE(node, 0) << "block " << block;
            outlined.insert(node);
            const Box& b = boxes[size_t(node)];
            const glm::vec3 lo = b.min, hi = b.max;
            const glm::vec3 expected[18] = {
                {lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z}, {lo.x, lo.y, lo.z},
                {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}, {lo.x, lo.y, hi.z},
                {lo.x, lo.y, lo.z}, {lo.x, lo.y, hi.z}, {hi.x, lo.y, lo.z}, {hi.x, lo.y, hi.z},
                {hi.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, lo.z}, {lo.x, hi.y, hi.z}};
            const bool finest = node * 8 + 1 >= driver->GetNodeCount();
            for (int i = 0; i < 18; ++i)
            {
                const glm::vec3 want(world * glm::vec4(expected[i], 1.0f));
                EXPECT_LT(glm::length(v[i].position - want), 1e-3f) << node << " vertex " << i;
                EXPECT_FLOAT_EQ(v[i].size, 0.0005f * c.scale) << node;
                EXPECT_EQ(v[i].color[0], finest ? 10 : 1) << node;
                EXPECT_EQ(v[i].color[1], 10) << node;
                EXPECT_EQ(v[i].color[2], 1) << node;
                EXPECT_EQ(v[i].color[3], 255) << node;
            }
            // Rings of four edges, then four two-vertex pillars: 12 distinct edges.
            const std::vector<uint32_t>& lines = renderer.GetGlowLineIndices();
            const uint32_t base = uint32_t(18 * block);
            const uint32_t pairs[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {5, 6}, {6, 7}, {7, 8}, {8, 9},
                                           {10, 11}, {12, 13}, {14, 15}, {16, 17}};
            for (int e = 0; e < 12; ++e)
            {
                EXPECT_EQ(lines[24 * block + 2 * size_t(e)], base + pairs[e][0]);
                EXPECT_EQ(lines[24 * block + 2 * size_t(e) + 1], base + pairs[e][1]);
            }
        }
        EXPECT_EQ(outlined, std::set<int>(cut.begin(), cut.end()));
        if (c.missing >= 0)
        {
            EXPECT_EQ(outlined.count(c.missing), 0u) << "a missing block has no outline";
        }

        renderer.Clear(false);
        driver->Update(0.0f);
        EXPECT_TRUE(renderer.GetVertices().empty()) << "the setting is off again";
        driver.reset();
    }
}

} // namespace
