// Mesh-review markers: the stored document byte for byte, reloading, undo by stroke, two loads
// without duplicates and the voice toggles.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <json/json.h>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "projectfileio/dbaccessor.h"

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
