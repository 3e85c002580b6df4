// Cut-plane colours: the default list, cycling a deleted plane's colour to the end, and the list
// stored in a project's metadata store (a LevelDB store in a temporary folder).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testutil.h"
#include "foundation/cutplanemanager/cutplanemanager.h"
#include "projectfileio/dbaccessor.h"

TEST(CutPlaneManager, DefaultsAndCycling)
{
    struct Case
    {
        const char* name;
        std::vector<int> cycled;
        int index;
        glm::vec4 expected;
    };
    const std::vector<Case> cases{
        {"default 0", {}, 0, {255, 51, 51, 255}},
        {"default 1", {}, 1, {0, 102, 0, 255}},
        {"default 9", {}, 9, {127, 0, 255, 255}},
        {"cycle 0: 1 moves to 0", {0}, 0, {0, 102, 0, 255}},
        {"cycle 0: 0 goes last", {0}, 9, {255, 51, 51, 255}},
        {"cycle 4 keeps 3", {4}, 3, {255, 0, 255, 255}},
        {"cycle 4: 5 moves to 4", {4}, 4, {0, 255, 0, 255}},
        {"cycle 10 changes nothing", {10}, 9, {127, 0, 255, 255}},
        {"cycle -1 changes nothing", {-1}, 0, {255, 51, 51, 255}},
        {"index -1 reads the default of 9", {}, -1, {127, 0, 255, 255}},
        {"index 12 reads the default of 2", {}, 12, {255, 153, 51, 255}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CutPlaneManager manager(nullptr);
        for (int i : c.cycled)
            manager.CycleColor(i);
        EXPECT_EQ(manager.GetColor(c.index), c.expected);
        EXPECT_EQ(manager.GetColors().size(), 10u);
    }
    CutPlaneManager manager(nullptr);
    EXPECT_EQ(manager.GetDisplayFlags(), std::make_pair(true, true));
    manager.SetDisplayFlags({false, true});
    EXPECT_EQ(manager.GetDisplayFlags(), std::make_pair(false, true));
}

// A store without the key keeps the defaults; a stored list replaces them whatever its length
// (colours past its end read as the defaults); an empty list or one of absurd length is ignored.
TEST(CutPlaneManager, LoadsTheStoredList)
{
    TestUtil::TempDir dir;
    ProjectIO::DBAccessor db;
    ASSERT_TRUE(db.Open((dir.Path() / "store").string(), true, false));
    const std::string key = db.FullKey("cutPlanesColorList");

    CutPlaneManager manager(nullptr);
    manager.LoadColorList(db);
    EXPECT_EQ(manager.GetColors(), CutPlaneManager::DefaultColors());

    std::vector<glm::vec4> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(glm::vec4(float(i), 1.0f, 2.0f, 255.0f));
    ASSERT_TRUE(db.Put<std::vector<glm::vec4>>(key.c_str(), ten));
    manager.LoadColorList(db);
    EXPECT_EQ(manager.GetColors(), ten);

    const std::vector<glm::vec4> three(3, glm::vec4(9.0f));
    ASSERT_TRUE(db.Put<std::vector<glm::vec4>>(key.c_str(), three));
    CutPlaneManager shorter(nullptr);
    shorter.LoadColorList(db);
    EXPECT_EQ(shorter.GetColor(2), glm::vec4(9.0f));
    EXPECT_EQ(shorter.GetColor(3), glm::vec4(255, 0, 255, 255));
    shorter.CycleColor(5);
    EXPECT_EQ(shorter.GetColors().size(), 3u);

    ASSERT_TRUE(db.Put<std::vector<glm::vec4>>(key.c_str(), {}));
    manager.LoadColorList(db);
    EXPECT_EQ(manager.GetColors(), ten);

    TestUtil::LogCapture log;
    ASSERT_TRUE(db.Put<std::vector<glm::vec4>>(key.c_str(),
                                               std::vector<glm::vec4>(CutPlaneManager::kMaxStoredColors + 1)));
    manager.LoadColorList(db);
    EXPECT_EQ(manager.GetColors(), ten);
    EXPECT_TRUE(log.Contains("not loaded")) << log.Text();
}
