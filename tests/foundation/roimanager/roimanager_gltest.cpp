// The region-of-interest manager of a voxel project opened in a core: the box's handles and the
// corner and edge drags inside the project's data box, the box published once on request, and a
// mask saved from the GPU on the manager's pool: the stored value, decoded with python3-plyvel
// and numpy, equals the uploaded mask.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/idlemultiplayerclient.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/conversiontestutil.h"
#include "projectfileio/dbaccessor.h"
#include "projects/convertedvolumes.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

struct SentBox
{
    glm::vec3 first, second;
    bool locked, overlap;
};

class RoiClient : public TestUtil::IdleMultiplayerClient
{
public:
    void UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlap) override
    {
        boxes.push_back({box.first, box.second, locked, overlap});
    }
    std::vector<SentBox> boxes;
};

// The shared box and its flags as another user's client left them in the world state.
void ShareBox(StateSync::WorldState& world, glm::vec3 first, glm::vec3 second, bool locked = false)
{
    world.SetBlockValue(StateSync::StateBlock::kROI, first);
    world.SetBlockValue(StateSync::StateBlock::kROI + sizeof(glm::vec3), second);
    world.SetBlockValue(StateSync::StateBlock::kRoiLocked, locked);
    world.m_changed = true;
}

// A new item file whose mask-stroke item holds exactly these bytes (the items before it empty);
// offsets past the end of the file when claimedEnd says so.
void ShareStrokeBytes(StateSync::WorldState& world, const std::string& bytes, uint64_t claimedEnd = 0)
{
    StateSync::WorldState::ItemFile& items = world.m_items;
    items.m_file = SB::FileHandle(new SB::MemoryFileAppenable(), "");
    items.m_file.Write(bytes.data(), bytes.size());
    const uint64_t end = claimedEnd ? claimedEnd : bytes.size();
    for (int i = 0; i < StateSync::WorldState::ITEM_COUNT; ++i)
        items.m_offsets[size_t(i)] = i <= StateSync::Item::MaskStrokes ? 0 : end;
    world.m_changed = true;
}

// The bytes of the mask-stroke item.
uint64_t StrokeItemSize(const StateSync::WorldState& world)
{
    const StateSync::WorldState::ItemRange range = world.GetItemFile().GetRange(StateSync::Item::MaskStrokes);
    return range.end - range.start;
}

class ROIManagerGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        auto recording = std::make_unique<RoiClient>();
        client = recording.get();
        core->SetMultiplayerClient(std::move(recording));
        path = ConvertedVolumes::Convert(ConvertedVolumes::Tiff(glm::ivec3(24, 20, 12), 1), dir, "roi");
        project = new VoxelProject(core.get(), false);
        project->Init();
        core->SetProject(project);
        ASSERT_TRUE(project->OpenProjectFile(path.c_str(), false, true));
        roi = project->GetROIManager();
        ASSERT_NE(roi, nullptr);
        // Opening a shared project publishes its box with the manager's next update; the tests
        // start after it.
        EXPECT_TRUE(roi->GetPerformRoi());
        roi->Update(nullptr, project);
        EXPECT_EQ(client->boxes.size(), 1u);
        client->boxes.clear();
        const ITransformation::BoundingBox b = project->GetTransformation()->GetBoundingBox();
        low = b.min;
        high = b.max;
    }
    void TearDown() override
    {
        core->CloseProjects();
        TaskManager::GetInstance()->WaitForAll();
        core.reset();
        TestUtil::GLTest::TearDown();
    }

    TestUtil::TempDir dir;
    std::string path;
    std::unique_ptr<Core> core;
    RoiClient* client = nullptr;
    VoxelProject* project = nullptr;
    ROIManager* roi = nullptr;
    glm::vec3 low{0.0f}, high{0.0f};
};

void ExpectVec(const glm::vec3& actual, const glm::vec3& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f);
    EXPECT_NEAR(actual.y, expected.y, 1e-4f);
    EXPECT_NEAR(actual.z, expected.z, 1e-4f);
}
} // namespace

TEST_F(ROIManagerGL, HandlesAndDrags)
{
    ASSERT_TRUE(glm::all(glm::greaterThan(high - low, glm::vec3(8.0f)))) << "the data box is too small for the table";
    const glm::vec3 o = low;

    // Handles of the shown box o + (0, 0, 0)..(2, 4, 6).
    roi->SetRoiBB(o, o + glm::vec3(2, 4, 6));
    roi->Update(nullptr, project);
    ASSERT_EQ(roi->GetRoiCorners().size(), 8u);
    ASSERT_EQ(roi->GetRoiEdges().size(), 12u);
    ExpectVec(roi->GetRoiCorners()[5], o + glm::vec3(2, 0, 6));
    ExpectVec(roi->GetRoiEdges()[3].first, o + glm::vec3(2, 4, 6));
    ExpectVec(roi->GetRoiEdges()[3].second, o + glm::vec3(2, 4, 0));

    // Corners outside the data box are pulled onto its faces.
    roi->SetRoiBB(low - glm::vec3(5.0f), high + glm::vec3(1.0f, -1.0f, 3.0f));
    ExpectVec(roi->GetMin(), low);
    ExpectVec(roi->GetMax(), glm::vec3(high.x, high.y - 1.0f, high.z));
    // A box wholly beyond the +x face ends flat on it.
    roi->SetRoiBB(glm::vec3(high.x + 1, low.y, low.z), glm::vec3(high.x + 4, low.y + 2, low.z + 2));
    EXPECT_FLOAT_EQ(roi->GetROIDimensions().x, 0.0f);
    EXPECT_FALSE(roi->IsRoiValid()); // shown and flat

    // Corner 0 of o + (0, 0, 0)..(2, 2, 2) dragged to o + (3, 1, 1): the box o + (2, 1, 1)..(3, 2, 2)
    // with corner 4 highlighted.
    roi->SetRoiBB(o, o + glm::vec3(2.0f));
    roi->Update(nullptr, project);
    roi->HighlightCorner(0);
    roi->DragCorner(o + glm::vec3(3, 1, 1));
    ExpectVec(roi->GetMin(), o + glm::vec3(2, 1, 1));
    ExpectVec(roi->GetMax(), o + glm::vec3(3, 2, 2));
    EXPECT_EQ(roi->GetHighlightedCornerIndex(), 4);
    // A corner dragged out of the data box stops on its face.
    roi->Update(nullptr, project);
    roi->HighlightCorner(7);
    roi->DragCorner(high + glm::vec3(5.0f));
    ExpectVec(roi->GetMax(), high);

    // Edge (0, 1) of o + (0, 0, 0)..(2, 2, 2) (handle at o + (0, 0, 1)) dragged to o + (1, 1, 5):
    // moved by (1, 1, 4).
    roi->SetRoiBB(o, o + glm::vec3(2.0f));
    roi->Update(nullptr, project);
    roi->HighlightEdge(0);
    roi->DragEdge(o + glm::vec3(1, 1, 5));
    ExpectVec(roi->GetMin(), o + glm::vec3(1, 1, 4));
    ExpectVec(roi->GetMax(), o + glm::vec3(3, 3, 6));
    // Dragged past the far z face: the box stops there, keeping its size.
    roi->SetRoiBB(o, o + glm::vec3(2.0f));
    roi->Update(nullptr, project);
    roi->HighlightEdge(0);
    roi->DragEdge(glm::vec3(o.x + 1, o.y + 1, high.z - 0.5f));
    ExpectVec(roi->GetMin(), glm::vec3(o.x + 1, o.y + 1, high.z - 2));
    ExpectVec(roi->GetMax(), glm::vec3(o.x + 3, o.y + 3, high.z));

    // Hidden: no handles; the whole volume for meshing.
    roi->SetShowRoi(false);
    roi->Update(nullptr, project);
    EXPECT_TRUE(roi->GetRoiCorners().empty());
    const ROIManager::aabbf whole = roi->GetNormalizedRoiForMarchingCubes();
    ExpectVec(whole.first, glm::vec3(0.0f));
    ExpectVec(whole.second, glm::vec3(1.0f));
}

TEST_F(ROIManagerGL, PublishesOnceOnRequest)
{
    roi->SetRoiBB(low, low + glm::vec3(2, 3, 4));
    client->boxes.clear();
    roi->Update(nullptr, project);
    EXPECT_TRUE(client->boxes.empty());
    roi->SetPerformRoi(true);
    roi->Update(nullptr, project);
    roi->Update(nullptr, project);
    ASSERT_EQ(client->boxes.size(), 1u);
    ExpectVec(client->boxes[0].first, low);
    ExpectVec(client->boxes[0].second, low + glm::vec3(2, 3, 4));
    EXPECT_FALSE(client->boxes[0].locked);
    EXPECT_FALSE(client->boxes[0].overlap);
    EXPECT_FALSE(roi->GetPerformRoi());

    // Saving a record shares the box locked; the record lands in the store.
    roi->SaveRoiMeta();
    ASSERT_EQ(client->boxes.size(), 2u);
    EXPECT_TRUE(client->boxes[1].locked);
    EXPECT_EQ(roi->GetSelectedRoiID(), 1);
    EXPECT_EQ(roi->GetROIDataSize(1, 1), uint64_t(2 * 3 * 4 * 2)); // 16-bit voxels of a unit voxel size
}

TEST_F(ROIManagerGL, MaskSavedFromTheGpu)
{
    roi->SetRoiBB(low, low + glm::vec3(4.0f));
    roi->SaveRoiMeta();
    ASSERT_EQ(roi->GetSelectedRoiID(), 1);
    const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    ASSERT_NE(dvr, nullptr);
    ASSERT_TRUE(glm::all(glm::greaterThan(dvr->GetVolumeSize(), glm::ivec3(0))));

    // Upload a pattern, then scribble over the CPU copy: the save must read the GPU.
    dvr->ResetMask(false);
    Raster& raster = *dvr->GetMaskRaster();
    const glm::ivec3 size = raster.GetSize();
    auto pattern = [](int x, int y, int z) { return uint16_t((x * 7 + y * 13 + z * 29) % 5 == 0 ? 1 + (x + y) % 3 : 0); };
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                reinterpret_cast<uint16_t*>(raster.GetScanLinePtr(y, z))[x] = pattern(x, y, z);
    dvr->ResetMask(true);
    dvr->SetMaskActive(true);
    std::memset(raster.GetData(), 0xff, raster.GetDataSize());

    roi->SetAreMenusDirty(false, false);
    roi->SaveRoiMask(true);
    EXPECT_TRUE(roi->GetHasRunningTasks());
    EXPECT_EQ(roi->GetAreMenusDirty(), std::make_pair(false, false));
    // The completion runs in an update once the store write is done.
    for (int i = 0; i < 20000 && roi->GetHasRunningTasks(); ++i)
    {
        roi->Update(nullptr, project);
        std::this_thread::yield();
    }
    ASSERT_FALSE(roi->GetHasRunningTasks());
    EXPECT_EQ(roi->GetAreMenusDirty(), std::make_pair(true, true));
    // The renderer's raster holds the read-back.
    size_t differences = 0;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                differences += reinterpret_cast<const uint16_t*>(raster.GetScanLinePtr(y, z))[x] != pattern(x, y, z);
    EXPECT_EQ(differences, 0u);

    // The stored value, read by plyvel once the project has closed its store.
    const std::string store = (dir.Path() / "roi" / ".roi_meta").string();
    core->CloseProjects();
    project = nullptr;
    const std::string script = R"(
import struct, sys
import numpy as np
import plyvel
db = plyvel.DB(sys.argv[1])
value = db.get(b"default::roiMask::1")
kind, x, y, z = struct.unpack_from("<4i", value)
assert kind == 1, kind
mask = np.frombuffer(value, np.uint16, offset=16)
row = (x * 2 + 3) // 4 * 2  # voxels per row, rows padded to 4 bytes
assert mask.size == row * y * z, (mask.size, x, y, z)
mask = mask.reshape(z, y, row)[:, :, :x]
zz, yy, xx = np.meshgrid(np.arange(z), np.arange(y), np.arange(x), indexing="ij")
expected = np.where((xx * 7 + yy * 13 + zz * 29) % 5 == 0, 1 + (xx + yy) % 3, 0)
assert (mask == expected).all(), int((mask != expected).sum())
print("ok", x, y, z, int(np.count_nonzero(mask)))
)";
    std::string output;
    EXPECT_EQ(TestUtil::RunPython(script, {store}, &output), 0) << output;
    EXPECT_EQ(output.substr(0, 2), "ok") << output;
}

TEST_F(ROIManagerGL, MaskWithoutUseIsDeleted)
{
    roi->SetRoiBB(low, low + glm::vec3(4.0f));
    roi->SaveRoiMeta();
    ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
    ASSERT_TRUE(db.Put(db.FullKey("roiMask::1").c_str(), std::string(20, '\0')));
    const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    ASSERT_NE(dvr, nullptr);
    dvr->SetMaskActive(false);
    roi->SaveRoiMask();
    std::string bytes;
    EXPECT_FALSE(db.Get(db.FullKey("roiMask::1").c_str(), bytes));
    EXPECT_FALSE(roi->GetHasRunningTasks());
}

// An older 8-bit mask is widened on selection, stored back as 16 bits, and its record stays.
TEST_F(ROIManagerGL, EightBitMaskIsWidenedOnSelection)
{
    roi->SetRoiBB(low, low + glm::vec3(4.0f));
    roi->SaveRoiMeta();
    ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
    std::string stored;
    const int32_t header[4] = {0, 4, 3, 2}; // R8, 4 x 3 x 2
    stored.append(reinterpret_cast<const char*>(header), sizeof(header));
    stored.append(24, '\x07');
    ASSERT_TRUE(db.Put(db.FullKey("roiMask::1").c_str(), stored));

    roi->SelectRoiByID(1);
    EXPECT_EQ(roi->GetSelectedRoiID(), 1);
    ASSERT_EQ(roi->GetRoiList().size(), 1u);
    EXPECT_EQ(roi->GetRoiList()[0].id, 1);
    std::string widened;
    ASSERT_TRUE(db.Get(db.FullKey("roiMask::1").c_str(), widened));
    ASSERT_GE(widened.size(), 16u + 4 * 3 * 2 * 2);
    int32_t type = -1;
    std::memcpy(&type, widened.data(), 4);
    EXPECT_EQ(type, 1);
    uint16_t first = 0;
    std::memcpy(&first, widened.data() + 16, 2);
    EXPECT_EQ(first, 7);
    const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    ASSERT_NE(dvr, nullptr);
    EXPECT_TRUE(dvr->IsMaskActive());
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(dvr->GetMaskRaster()->GetScanLinePtr(2, 1))[3], 7);
    EXPECT_TRUE(roi->GetLocked());
}

// The box other users share: taken over when it differs, only its lock when it is the same; an
// empty box hides it and drops the selection; strokes are taken and the item emptied, hostile
// ones are ignored.
TEST_F(ROIManagerGL, FollowsTheSharedBox)
{
    // The core's own world state, made with its graphics.
    ASSERT_NE(core->GetWorldState(), nullptr);
    StateSync::WorldState& world = *core->GetWorldState();
    const glm::vec3 a = low + glm::vec3(1.0f), b = low + glm::vec3(3, 4, 5);

    ShareBox(world, a, b);
    roi->Update(nullptr, project);
    ExpectVec(roi->GetMin(), a);
    ExpectVec(roi->GetMax(), b);
    EXPECT_TRUE(roi->GetShowRoi());
    EXPECT_TRUE(roi->GetIsRoiDrawn());
    EXPECT_FALSE(roi->GetLocked());

    // The same box, locked: only the lock changes.
    roi->SaveRoiMeta();
    roi->SetLocked(false);
    ShareBox(world, roi->GetMin(), roi->GetMax(), true);
    roi->Update(nullptr, project);
    EXPECT_TRUE(roi->GetLocked());
    EXPECT_EQ(roi->GetSelectedRoiID(), 1);

    // Another user unlocks a different box: the selection goes and the box is hidden.
    ShareBox(world, low, low + glm::vec3(2.0f));
    roi->Update(nullptr, project);
    EXPECT_EQ(roi->GetSelectedRoiID(), 0);
    ExpectVec(roi->GetMax(), low + glm::vec3(2.0f));

    // The empty box: hidden, not drawn.
    ShareBox(world, glm::vec3(0.0f), glm::vec3(0.0f));
    roi->Update(nullptr, project);
    EXPECT_FALSE(roi->GetShowRoi());
    EXPECT_FALSE(roi->GetIsRoiDrawn());

    // One well-formed stroke (int32 count 1, then 84 bytes) is taken and the item emptied to a
    // count of 0; hostile items are left as they are.
    std::string stroke(4 + 84, '\0');
    const int32_t one = 1;
    std::memcpy(stroke.data(), &one, 4);
    ShareStrokeBytes(world, stroke);
    roi->Update(nullptr, project);
    EXPECT_EQ(StrokeItemSize(world), 4u);
    const int32_t many = 1 << 30;
    std::string hostile = stroke;
    std::memcpy(hostile.data(), &many, 4);
    ShareStrokeBytes(world, hostile);
    roi->Update(nullptr, project);
    EXPECT_EQ(StrokeItemSize(world), hostile.size());
    ShareStrokeBytes(world, stroke.substr(0, 3));
    roi->Update(nullptr, project);
    EXPECT_EQ(StrokeItemSize(world), 3u);
    ShareStrokeBytes(world, stroke, 1u << 20); // offsets past the end of the file
    roi->Update(nullptr, project);
    EXPECT_EQ(world.m_items.m_offsets[size_t(StateSync::Item::MaskStrokes) + 1], 1u << 20);

    // Corners that are not numbers are ignored.
    const glm::vec3 kept = roi->GetMax();
    ShareBox(world, glm::vec3(NAN), glm::vec3(1.0f));
    roi->Update(nullptr, project);
    ExpectVec(roi->GetMax(), kept);
}
