// Mesh-review markers: the stored document byte for byte, reloading, undo by stroke, two loads
// without duplicates and the voice toggles.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <json/json.h>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"
#include "core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/voxelproject/voxelproject.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sbeventmanager.h"
#include "sphinxvoicecontroller/voicecommandevent.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

std::shared_ptr<MeshRecord> Record(const std::string& name, int grade = 0, float time = 0.0f)
{
    auto r = std::make_shared<MeshRecord>();
    r->name = name;
    r->grade = grade;
    r->reviewTime = time;
    return r;
}
} // namespace

// The example document exactly; a zero direction is left out and reloads as zero; "good" in
// lower case loads as unreviewed; a second load replaces instead of adding.
TEST(MeshReview, DocumentAndReload)
{
    auto a = Record("A", 2, 2.5f);
    MeshReviewPointManager m;
    m.AddPoint({1, 2, 3}, {0, 0, 1}, 0, a);
    EXPECT_EQ(MeshReviewPointManager::ToCompactText(m.ToJSON()),
              "{\"meshReview\":[{\"grade\":\"Bad\",\"label\":\"A\",\"pointMarkers\":[{\"color\":0,\"direction_x\":0,"
              "\"direction_y\":0,\"direction_z\":1,\"x\":1,\"y\":2,\"z\":3}],\"reviewTime\":2.5}]}\n");
    EXPECT_EQ(MeshReviewPointManager::ToCompactText(MeshReviewPointManager().ToJSON()), "{\"meshReview\":null}\n");

    TestUtil::TempDir dir;
    auto db = std::make_shared<ProjectIO::DBAccessor>();
    ASSERT_TRUE(db->Open(dir.Str(), true, false));
    const std::string text = "{\"meshReview\":[{\"grade\":\"good\",\"label\":\"B\",\"pointMarkers\":[{\"color\":3,"
                             "\"x\":0.5,\"y\":1e-05,\"z\":3}],\"reviewTime\":4},{\"label\":\"gone\"}]}\n";
    db->Put(db->FullKey("meshReview").c_str(), ProjectIO::EncodeSerialisedString(text));
    auto b = Record("B", 1);
    const MeshReviewPointManager::Records records{{"B", b}};
    MeshReviewPointManager loaded;
    loaded.InjectDB(db);
    ASSERT_TRUE(loaded.LoadReview(records));
    ASSERT_TRUE(loaded.LoadReview(records));
    ASSERT_EQ(loaded.GetPoints(b).size(), 1u);
    EXPECT_EQ(loaded.GetPoints(b)[0].direction, glm::vec3(0.0f));
    EXPECT_EQ(b->grade, 0);
    EXPECT_EQ(b->reviewTime, 4.0f);
    EXPECT_EQ(loaded.GetPendingCount(), 0u);
    // The text written back is the text read (numbers as the writer prints them).
    EXPECT_EQ(MeshReviewPointManager::ToCompactText(loaded.ToJSON()),
              "{\"meshReview\":[{\"grade\":\"Unreviewed\",\"label\":\"B\",\"pointMarkers\":[{\"color\":3,"
              "\"x\":0.5,\"y\":9.9999997473787516e-06,\"z\":3}],\"reviewTime\":4}]}\n");
    MeshReviewPointManager empty;
    empty.InjectDB(std::make_shared<ProjectIO::DBAccessor>());
    EXPECT_FALSE(empty.LoadReview(records));
}

// A stroke of three markers is undone as one; a second undo removes the stroke before; an
// action ended on a mesh without markers is dropped.
TEST(MeshReview, UndoByStroke)
{
    auto a = Record("A");
    MeshReviewPointManager m;
    m.AddPoint({0, 0, 0}, 1, a);
    m.EndAction(a);
    for (int i = 1; i <= 3; ++i)
        m.AddPoint({float(i), 0, 0}, 2, a);
    m.EndAction(a);
    m.UndoLastAction(a, nullptr);
    ASSERT_EQ(m.GetPoints(a).size(), 1u);
    EXPECT_EQ(m.GetPoints(a)[0].id, 0);
    m.UndoLastAction(a, nullptr);
    EXPECT_TRUE(m.GetPoints(a).empty());

    auto none = Record("none");
    m.AddPoint({0, 0, 0}, 1, a);
    m.EndAction(none);
    EXPECT_EQ(m.GetPendingCount(), 0u);
}

// Through a voxel project: nothing is drawn or saved out of review mode, even when dirty; in
// review mode the markers of the reviewed mesh are drawn through the set's model matrix and
// the review is saved once; another manager loads it back through the project's mesh records.
TEST(MeshReview, SavedInReviewModeAndLoadedThroughTheProject)
{
    TestUtil::TempDir dir;
    auto db = std::make_shared<ProjectIO::DBAccessor>();
    ASSERT_TRUE(db->Open(dir.Str(), true, false));
    ASSERT_TRUE(db->Put<std::vector<std::string>>(db->FullKey("meshTags").c_str(), {"A", "B"}));
    Core core;
    // Bound to the core (which owns it), so that the set's review mode finds its records.
    auto* bound = new VoxelProject(&core, false);
    core.SetProject(bound);
    VoxelProject& project = *bound;
    ASSERT_NE(project.GetMeshManager(), nullptr);
    project.GetMeshManager()->InjectDB(db);
    // The project's meshes, moved by (10, 0, 0).
    auto set = std::make_shared<MeshSet>(&core, false);
    set->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0)));
    project.SetMeshSetPtr(set);
    const auto records = project.GetMeshManager()->GetMeshRecords();
    const std::shared_ptr<MeshRecord> reviewed = records.at("A");
    reviewed->grade = 1;
    set->SetReviewedMesh(reviewed);

    MeshReviewPointManager m;
    m.InjectDB(db);
    m.AddPoint({1, 2, 3}, 3, reviewed);
    GeometryRenderer r(0);
    m.Update(&r, nullptr, &project);
    EXPECT_TRUE(r.GetVertices().empty());
    std::string bytes;
    EXPECT_FALSE(db->Get(db->FullKey("meshReview").c_str(), bytes));

    // Review mode starts on an unreviewed record (B); the user turns to A.
    set->SetMeshReviewMode(true);
    ASSERT_TRUE(set->GetMeshReviewMode());
    set->SetReviewedMesh(reviewed);
    m.Update(&r, nullptr, &project);
    ASSERT_EQ(r.GetVertices().size(), 1u);
    EXPECT_EQ(r.GetVertices()[0].position, glm::vec3(11, 2, 3));
    EXPECT_EQ(r.GetVertices()[0].color[1], 240);
    ASSERT_TRUE(db->Get(db->FullKey("meshReview").c_str(), bytes));
    EXPECT_EQ(bytes.substr(4), "{\"meshReview\":[{\"grade\":\"Good\",\"label\":\"A\",\"pointMarkers\":[{\"color\":3,"
                               "\"x\":1,\"y\":2,\"z\":3}],\"reviewTime\":0}]}\n");
    EXPECT_FALSE(m.GetIsDirty());

    MeshReviewPointManager::ReviewPoint nearest = m.GetNearestPoint({1, 2, 4}, &project);
    EXPECT_EQ(nearest.id, 0);
    m.RemovePoint(nearest, &project);
    EXPECT_TRUE(m.GetPoints(reviewed).empty());
    const MeshReviewPointManager::ReviewPoint none = m.GetNearestPoint({1, 2, 4}, &project);
    EXPECT_EQ(none.color, 9);
    EXPECT_EQ(none.id, -1);

    reviewed->grade = 0;
    MeshReviewPointManager other;
    other.InjectDB(db);
    ASSERT_TRUE(other.LoadReview(&project));
    ASSERT_EQ(other.GetPoints(records.at("A")).size(), 1u);
    EXPECT_EQ(records.at("A")->grade, 1);
}

// A project's manager hears the voice commands of its core's event manager: a command of kind 4
// whose second word is "green" hides the green markers of the mesh under review and the same
// command shows them again; other colours stay drawn.
TEST(MeshReview, TheProjectsManagerHearsTheCoresVoiceCommands)
{
    TestUtil::TempDir dir;
    auto db = std::make_shared<ProjectIO::DBAccessor>();
    ASSERT_TRUE(db->Open(dir.Str(), true, false));
    ASSERT_TRUE(db->Put<std::vector<std::string>>(db->FullKey("meshTags").c_str(), {"A"}));
    Core core(glm::ivec2(96, 96), true);
    auto* bound = new VoxelProject(&core, false); // owned by the core
    core.SetProject(bound);
    bound->GetMeshManager()->InjectDB(db);
    auto set = std::make_shared<MeshSet>(&core, false);
    bound->SetMeshSetPtr(set);
    set->SetMeshReviewMode(true);
    const std::shared_ptr<MeshRecord> reviewed = bound->GetMeshManager()->GetMeshRecords().at("A");
    set->SetReviewedMesh(reviewed);

    MeshReviewPointManager* m = bound->GetMeshReviewPointManager();
    ASSERT_NE(m, nullptr);
    m->InjectDB(db);
    m->AddPoint({1, 2, 3}, 3, reviewed); // green
    m->AddPoint({4, 5, 6}, 0, reviewed); // red
    const auto drawn = [&]
    {
        GeometryRenderer r(0);
        m->Update(&r, nullptr, bound);
        std::vector<glm::vec3> positions;
        for (const auto& vertex : r.GetVertices())
            positions.push_back(vertex.position);
        return positions;
    };
    ASSERT_EQ(drawn().size(), 2u);
    SB::EventManager* events = core.GetEventManager();
    ASSERT_NE(events, nullptr);
    events->SendEvent(VoiceCmd::VoiceCommandEvent{4, {"show", "green"}}, 255);
    EXPECT_EQ(drawn(), std::vector<glm::vec3>{glm::vec3(4, 5, 6)});
    events->SendEvent(VoiceCmd::VoiceCommandEvent{4, {"show", "green"}}, 255);
    EXPECT_EQ(drawn().size(), 2u);
}
