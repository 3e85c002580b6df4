// The mesh set and the mesh manager without GL: opacity and colour rules, highlights, pending
// and preview bookkeeping, drawing order, bounds, cut planes with picking, review, and a project
// store loaded and saved through the manager's tasks.
#include <cstring>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/roimanager/roimanager.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "multiplayer/multiplayerclient.h"
#include "projectfileio/dbaccessor.h"
#include "projects/voxelproject/voxelproject.h"
#include "statesync/worldstate.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// An axis-aligned box mesh from min to max (12 triangles), 4 words per vertex.
std::shared_ptr<SurfaceMesh> BoxMesh(const std::string& name, const glm::vec3& min, const glm::vec3& max)
{
    auto mesh = std::make_shared<SurfaceMesh>(name);
    std::vector<float> words;
    for (int i = 0; i < 8; ++i)
    {
        const glm::vec3 p((i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 4) ? max.z : min.z);
        words.insert(words.end(), {p.x, p.y, p.z, 0.0f});
    }
    mesh->SetVertexData(words, 4);
    std::vector<uint16_t> idx = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    mesh->SetIndices16(idx);
    mesh->SetBoundingBox(min, max);
    mesh->BuildCollisionModel(false);
    return mesh;
}

// A core with one bound voxel project whose manager reads the store in dir.
struct ProjectFixture : ::testing::Test
{
    TestUtil::TempDir dir;
    std::shared_ptr<ProjectIO::DBAccessor> db = std::make_shared<ProjectIO::DBAccessor>();
    Core core;
    VoxelProject* project = nullptr; // owned by the core
    std::shared_ptr<MeshSet> set;

    void SetUp() override
    {
        ASSERT_TRUE(db->Open((dir / "meta").string(), true, false));
        project = new VoxelProject(&core, false);
        core.SetProject(project);
        Manager().InjectDB(db);
        set = std::make_shared<MeshSet>(&core, false);
        project->SetMeshSetPtr(set);
    }
    void TearDown() override
    {
        project->SetMeshSetPtr(nullptr);
        set.reset();
    }
    MeshManager& Manager() { return *project->GetMeshManager(); }
    // Runs the manager's completions until pred holds (bounded).
    template <typename P>
    bool PumpUntil(P pred)
    {
        for (int i = 0; i < 2000 && !pred(); ++i)
        {
            Manager().WaitForTasks();
            Manager().Update();
        }
        return pred();
    }
};
} // namespace

TEST_F(ProjectFixture, OpacityRules)
{
    Manager().SetTagOpacity("A", 0.2f, false);
    Manager().SetTagOpacity("B", 0.9f, false);
    auto mesh = BoxMesh("m", {0, 0, 0}, {1, 1, 1});
    struct Case
    {
        std::vector<std::string> tags;
        bool highest;
        float global;
        float expected;
    } cases[] = {
        {{}, true, 0.5f, 0.5f},          {{"A", "B"}, true, 0.5f, 0.9f},  {{"A", "B"}, false, 0.5f, 0.2f},
        {{"A", "C"}, true, 0.5f, 1.0f},  {{"B", "C"}, false, 0.5f, 0.5f}, {{}, true, 3.0f, 1.0f},
        {{"A"}, true, 0.1f, 0.2f},       {{"B"}, false, 1.0f, 0.9f},
    };
    for (const Case& c : cases)
    {
        ConfigManager::SetBoolVariable("useHighestMeshTagOpacity", c.highest);
        Manager().SetGlobalOpacity(c.global);
        mesh->SetTagNames(c.tags);
        EXPECT_FLOAT_EQ(Manager().ComputeMeshOpacity(mesh), c.expected) << c.tags.size() << " " << c.highest;
    }
    // The tag without an entry ("C") stays out of the map that is shared.
    EXPECT_EQ(Manager().GetTagOpacities().count("C"), 0u);
    ConfigManager::SetBoolVariable("useHighestMeshTagOpacity", true);
}

TEST_F(ProjectFixture, ColoursAndHighlights)
{
    auto built = BoxMesh("built", {0, 0, 0}, {1, 1, 1});
    auto unknown = BoxMesh("unknown", {0, 0, 0}, {1, 1, 1});
    Manager().QueueMeshSave(set, "built", built, 3);
    ASSERT_TRUE(PumpUntil([&] { return set->GetSurfaceMeshes().size() == 1; }));
    EXPECT_EQ(Manager().GetMeshColor(built), glm::vec3(154, 77, 66));
    EXPECT_EQ(Manager().GetNewMeshColors().count("built"), 1u);
    EXPECT_EQ(Manager().GetMeshColor(unknown), glm::vec3(204, 204, 204));
    EXPECT_EQ(built->GetColor(), glm::vec3(154, 77, 66));
    EXPECT_EQ(set->GetPreviewCount(), 1u);

    // The selected mesh keeps its highlight when a hand that pointed at it moves away.
    Manager().SetHandMesh(unknown, true);
    EXPECT_TRUE(unknown->IsHighlighted());
    Manager().SetSelectedMesh(unknown);
    Manager().SetHandMesh(nullptr, true);
    EXPECT_TRUE(unknown->IsHighlighted());
    Manager().SetHandMesh(built, false);
    Manager().Update(); // empties both hand slots
    EXPECT_FALSE(built->IsHighlighted());
    EXPECT_TRUE(unknown->IsHighlighted());
    Manager().SetSelectedMesh(nullptr);
    EXPECT_FALSE(unknown->IsHighlighted());
}

TEST_F(ProjectFixture, PendingAndPreviewBookkeeping)
{
    set->AddPendingMesh("a", {{0, 0, 0}, {1, 1, 1}});
    set->AddPendingName("a");
    set->AddPendingName("b");
    EXPECT_EQ(set->GetMeshQueue().size(), 3u);
    EXPECT_TRUE(set->HasMeshes());
    set->FinishPendingMesh("a", false);
    EXPECT_EQ(set->GetMeshQueue(), std::vector<std::string>{"b"});
    EXPECT_EQ(set->GetMeshesByName().count("a"), 1u); // the box stays
    set->FinishPendingMesh("b", false);

    for (const char* name : {"p1", "p2", "p3"})
    {
        set->AddMesh(BoxMesh(name, {0, 0, 0}, {1, 1, 1}));
        set->FinishPendingMesh(name, true);
    }
    EXPECT_EQ(set->GetPreviewCount(), 3u);
    set->CommitPreviewMesh();
    set->CommitPreviewMesh();
    EXPECT_EQ(set->GetPreviewCount(), 1u);
    set->RemovePreviewMeshes();
    ASSERT_EQ(set->GetSurfaceMeshes().size(), 2u);
    EXPECT_EQ(set->GetSurfaceMeshes()[1]->GetName(), "p2");
    EXPECT_EQ(set->GetMeshByName("p3"), nullptr);
    EXPECT_FALSE(Manager().HasPendingTasks());
    set->RemoveMesh("p1");
    set->RemoveMesh("nothing");
    set->RemoveMesh("");
    ASSERT_EQ(set->GetSurfaceMeshes().size(), 1u);
}

TEST_F(ProjectFixture, DrawingOrderAndBounds)
{
    EXPECT_EQ(set->GetBoundingBox().min, glm::vec3(0.0f));
    EXPECT_EQ(set->GetBoundingBox().max, glm::vec3(0.0f));
    // name, centre x, opacity
    const std::vector<std::tuple<std::string, float, float>> meshes = {
        {"near-opaque", 2, 1.0f}, {"far-glass", 50, 0.5f}, {"far-opaque", 40, 1.0f}, {"near-glass", 5, 0.3f}};
    for (const auto& [name, x, opacity] : meshes)
    {
        set->AddMesh(BoxMesh(name, {x - 1, -1, -1}, {x + 1, 1, 1}));
        set->GetSurfaceMeshes().back()->SetOpacity(opacity);
    }
    set->Update(nullptr, glm::vec3(0.0f), 0.016f);
    std::vector<std::string> order;
    for (const auto& m : set->GetSurfaceMeshes())
        order.push_back(m->GetName());
    EXPECT_EQ(order, (std::vector<std::string>{"far-opaque", "near-opaque", "far-glass", "near-glass"}));
    // A mesh far from the origin: the box still holds the origin, and the mesh's corners.
    const MeshSet::BoundingBox box = set->GetBoundingBox();
    EXPECT_EQ(box.min.x, std::min(0.0f, box.min.x));
    EXPECT_GE(box.max.x, 51.0f);
    EXPECT_LE(box.min.y, -1.0f);
}

TEST_F(ProjectFixture, PickingBehindACutPlaneReturnsTheFartherMesh)
{
    // Two boxes on the ray along +x from x = -10: a nearer one at x 0..2, a farther one at 6..8.
    set->AddMesh(BoxMesh("near", {0, -1, -1}, {2, 1, 1}));
    set->AddMesh(BoxMesh("far", {6, -1, -1}, {8, 1, 1}));
    set->SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(1, 1, 3))); // a non-uniform set transform
    auto [t, hit] = set->Raycast({-10, 0, 0}, {1, 0, 0});
    ASSERT_EQ(hit, set->GetMeshByName("near"));
    EXPECT_FLOAT_EQ(t, 10.0f);
    // Keep x >= 4 (project space): the near box is behind the plane.
    set->SetCutPlane({1, 0, 0, -4}, 0);
    std::tie(t, hit) = set->Raycast({-10, 0, 0}, {1, 0, 0});
    EXPECT_EQ(hit, set->GetMeshByName("near")) << "no plane is active yet";
    set->SetCutPlaneCount(1);
    std::tie(t, hit) = set->Raycast({-10, 0, 0}, {1, 0, 0});
    ASSERT_EQ(hit, set->GetMeshByName("far"));
    EXPECT_FLOAT_EQ(t, 16.0f);
    // A plane slanted in project space keeps its slant in set space: x + z >= 3 in project
    // space is x + 3 z' >= 3 in set space (z = 3 z'), whose unit normal is (1, 0, 3) / sqrt(10).
    set->SetCutPlane({1, 0, 1, -3}, 1);
    const auto [normal, point] = set->GetCutPlane(1);
    EXPECT_NEAR(normal.x, 1 / std::sqrt(10.0f), 1e-6);
    EXPECT_NEAR(normal.z, 3 / std::sqrt(10.0f), 1e-6);
    EXPECT_NEAR(glm::dot(glm::vec3(point), glm::vec3(1, 0, 3)), 3.0f, 1e-5);
    // Invisible and fully transparent meshes are not picked.
    set->GetMeshByName("far")->SetOpacity(0.0f);
    std::tie(t, hit) = set->Raycast({-10, 0, 0}, {1, 0, 0});
    EXPECT_EQ(hit, nullptr);
    EXPECT_EQ(t, 3.4028235e38f);
}

TEST_F(ProjectFixture, ReviewWalk)
{
    ASSERT_TRUE(db->Put<std::vector<std::string>>(db->FullKey("meshTags").c_str(), {"a", "b", "c"}));
    Manager().InjectDB(db);
    const auto records = Manager().GetMeshRecords();
    set->SetReviewedMesh(records.at("a"));
    EXPECT_TRUE(set->ReviewNextMesh());
    EXPECT_EQ(set->GetReviewedMesh(), records.at("b"));
    set->SetReviewGrade(1);
    EXPECT_EQ(records.at("b")->grade, 1);
    for (const auto& [name, record] : records)
        record->grade = 2;
    EXPECT_FALSE(set->ReviewNextMesh());
    EXPECT_EQ(set->GetReviewedMesh(), records.at("b"));

    // In review mode only meshes carrying the record are picked, and time accumulates.
    records.at("c")->grade = 0;
    set->SetMeshReviewMode(true);
    EXPECT_EQ(set->GetReviewedMesh(), records.at("c"));
    auto tagged = BoxMesh("tagged", {0, -1, -1}, {2, 1, 1});
    set->AddMesh(tagged);
    tagged->SetOpacity(1.0f);
    EXPECT_EQ(set->Raycast({-10, 0, 0}, {1, 0, 0}).second, nullptr);
    tagged->SetTags({records.at("c")});
    EXPECT_EQ(set->Raycast({-10, 0, 0}, {1, 0, 0}).second, tagged);
    set->Update(nullptr, glm::vec3(0.0f), 0.5f);
    EXPECT_FLOAT_EQ(records.at("c")->reviewTime, 0.5f);
}

TEST_F(ProjectFixture, HiddenRoiLeavesEveryMeshVisible)
{
    auto a = BoxMesh("a", {0, 0, 0}, {1, 1, 1});
    auto b = BoxMesh("b", {10, 10, 10}, {11, 11, 11});
    set->AddMesh(a);
    set->AddMesh(b);
    ROIManager* roi = project->GetROIManager();
    ASSERT_NE(roi, nullptr);
    roi->SetRoiBB({9, 9, 9}, {12, 12, 12});
    roi->SetShowRoi(false);
    set->ApplyRoiVisibility();
    EXPECT_TRUE(a->IsVisible());
    EXPECT_TRUE(b->IsVisible());
    roi->SetShowRoi(true);
    set->ApplyRoiVisibility();
    EXPECT_FALSE(a->IsVisible());
    EXPECT_TRUE(b->IsVisible());
}

namespace
{
void StoreBox(ProjectIO::DBAccessor& db, const std::string& name, float x)
{
    SurfaceMesh mesh(0, name, 0);
    std::vector<uint32_t> idx = {0, 1, 2};
    mesh.SetIndices32(idx);
    mesh.AllocateVertices(3);
    ASSERT_TRUE(mesh.BuildAndStore(db, {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}}, {}, {}, {}));
}
} // namespace

TEST_F(ProjectFixture, OpeningWithAndWithoutBoxes)
{
    for (bool boxes : {true, false})
    {
        SCOPED_TRACE(boxes);
        db->DeleteWithPrefix("mesh");
        StoreBox(*db, "one.obj", 0);
        StoreBox(*db, "two.obj", 5);
        if (!boxes)
        {
            db->DeleteWithPrefix("meshBoundingBoxes::");
            db->DeleteWithPrefix("meshMeta::");
        }
        db->Put<glm::vec3>(db->FullKey("meshColors::one.obj").c_str(), glm::vec3(1, 2, 3));
        set = std::make_shared<MeshSet>(&core, false);
        project->SetMeshSetPtr(set);
        Manager().LoadMeshSetTransform(*set);
        EXPECT_EQ(set->GetMeshQueue().size(), 2u);
        EXPECT_EQ(set->GetMeshesByName().size(), boxes ? 2u : 0u);
        Manager().LoadMeshes(set, "default");
        ASSERT_TRUE(PumpUntil([&] { return set->GetSurfaceMeshes().size() == 2; }));
        EXPECT_TRUE(set->GetMeshQueue().empty());
        EXPECT_EQ(set->GetMeshByName("one.obj")->GetColor(), glm::vec3(1, 2, 3));
        // A stored mesh without a stored colour loads in light grey.
        EXPECT_EQ(set->GetMeshByName("two.obj")->GetColor(), glm::vec3(220, 220, 220));
        EXPECT_EQ(set->GetPreviewCount(), 0u);
        // The size and box keys of an older project are written back.
        MeshMeta meta;
        EXPECT_TRUE(MeshRecords::GetMeta(*db, "two.obj", meta));
        EXPECT_EQ(meta.triangleCount, 1);
        std::string bytes;
        EXPECT_TRUE(db->Get(db->FullKey("meshBoundingBoxes::two.obj").c_str(), bytes));
    }
}

TEST_F(ProjectFixture, SavingNewMeshesLogsOnce)
{
    auto first = BoxMesh("first.obj", {0, 0, 0}, {1, 1, 1});
    auto second = BoxMesh("second.obj", {2, 0, 0}, {3, 1, 1});
    Manager().AddPendingTasks(2); // as a meshing run counts its meshes
    Manager().QueueMeshSave(set, "first.obj", first, 1);
    Manager().QueueMeshSave(set, "second.obj", second, 3);
    ASSERT_TRUE(PumpUntil([&] { return set->GetSurfaceMeshes().size() == 2; }));
    EXPECT_FALSE(Manager().HasPendingTasks());
    TestUtil::LogCapture log;
    Manager().QueueSaveMeshSet(set);
    ASSERT_TRUE(PumpUntil([&] { return set->GetPreviewCount() == 0; }));
    EXPECT_FALSE(Manager().HasPendingTasks());
    const std::string text = log.Text();
    const size_t at = text.find("New meshes have been saved.");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("New meshes have been saved.", at + 1), std::string::npos);
    EXPECT_EQ(db->Get<glm::vec3>(db->FullKey("meshColors::second.obj").c_str(), glm::vec3(0)), glm::vec3(154, 77, 66));
    EXPECT_EQ(MeshRecords::GetGeometry(*db, "first.obj").bytesPerIndex, 2);
    EXPECT_FALSE(first->IsUnsaved());
    EXPECT_TRUE(Manager().GetNewMeshColors().empty());
    // A second save finds nothing new and ends silently.
    log.Clear();
    Manager().QueueSaveMeshSet(set);
    ASSERT_TRUE(PumpUntil([&] { return !Manager().HasPendingTasks(); }));
    EXPECT_FALSE(log.Contains("New meshes have been saved."));

    // Deleting removes the seven keys.
    Manager().DeleteMeshRecords("first.obj");
    EXPECT_EQ(MeshRecords::GetGeometry(*db, "first.obj").bytesPerIndex, -1);
    std::string bytes;
    EXPECT_FALSE(db->Get(db->FullKey("meshColors::first.obj").c_str(), bytes));
}

// The shared opacities are read whenever something wrote the core's world state, without a
// session: a world-state key-frame track that blends the global opacity between two key frames
// gives the meshes the blended value; a frame in which nothing wrote the state leaves them.
// A bound project with one mesh in its set, outside any session, and the core's world-state
// key-frame track.
struct SharedMeshOpacity : ::testing::Test
{
    Core core{glm::ivec2(96, 96), true};
    VoxelProject* project = new VoxelProject(&core, false); // owned by the core
    std::shared_ptr<MeshSet> set = std::make_shared<MeshSet>(&core, false);
    std::shared_ptr<SurfaceMesh> mesh = BoxMesh("m", {0, 0, 0}, {1, 1, 1});
    KeyFrameManager* keyFrames = core.GetKeyFrameManager();
    std::shared_ptr<WorldStateTrack> track;

    void SetUp() override
    {
        core.SetProject(project);
        project->SetMeshSetPtr(set);
        set->AddMesh(mesh);
        ASSERT_EQ(core.GetMultiplayerClient()->GetState(), MultiplayerClient::STATE_INACTIVE);
        track = std::dynamic_pointer_cast<WorldStateTrack>(keyFrames->GetKeyFrameTrack(1));
        ASSERT_NE(track, nullptr);
    }
};

TEST_F(SharedMeshOpacity, AKeyFrameTrackBlendsTheMeshesThroughTheWorldState)
{
    namespace Block = StateSync::StateBlock;
    MeshManager& manager = *project->GetMeshManager();
    StateSync::WorldState* world = core.GetWorldState();
    world->SetBlockValue(Block::kSurfaceGlobalOpacity, 0.2f);
    track->AddKeyFrame(0, 0, false);
    world->SetBlockValue(Block::kSurfaceGlobalOpacity, 0.8f);
    track->AddKeyFrame(2000, 0, false);
    const float blended = track->GetStateAt(1000).GetBlockValue<float>(Block::kSurfaceGlobalOpacity);
    ASSERT_GT(blended, 0.2f);
    ASSERT_LT(blended, 0.8f);

    world->m_changed = false;
    keyFrames->SetTime(1000, true);
    ASSERT_TRUE(world->m_changed);
    manager.Update();
    EXPECT_FLOAT_EQ(manager.GetGlobalOpacity(), blended);
    EXPECT_FLOAT_EQ(mesh->GetOpacity(), blended);

    // The application clears the flag at the end of the frame: a value written without it is
    // not taken.
    world->m_changed = false;
    world->SetBlockValue(Block::kSurfaceGlobalOpacity, 0.3f);
    manager.Update();
    EXPECT_FLOAT_EQ(mesh->GetOpacity(), blended);
}

// A state that never carried the global opacity (a key frame captured after a project opened
// alone, a narration recorded before anyone moved the "All Surfaces" slider) leaves the meshes as
// the project shows them when it drives the scene.
TEST_F(SharedMeshOpacity, AStateThatNeverCarriedTheOpacityLeavesTheMeshesShown)
{
    track->AddKeyFrame(0, 0, false);
    core.GetWorldState()->m_changed = false;
    keyFrames->SetTime(0, true);
    ASSERT_TRUE(core.GetWorldState()->m_changed);
    project->GetMeshManager()->Update();
    EXPECT_FLOAT_EQ(project->GetMeshManager()->GetGlobalOpacity(), 1.0f);
    EXPECT_FLOAT_EQ(mesh->GetOpacity(), 1.0f);
}

