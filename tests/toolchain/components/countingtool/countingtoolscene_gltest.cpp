// The counting tool's controller display under Mesa, drawn by the scene's own frame update:
// "ERASER MODE" for colour index 7, read back, written as a PNG and its ink compared with
// Pillow's box for the same font file and size; the colour and count lines otherwise (a colour
// without points counts 0).
#include "toolchain/components/countingtool/countingtoolscene.h"

#include <gtest/gtest.h>

#include "common/displaytestutil.h"
#include "common/toolrig.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "sbframework/sbtextengine/texttestutil.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class CountingDisplay : public TestUtil::ToolRig
{
protected:
    void SetUp() override
    {
        ToolRig::SetUp();
        if (HasFatalFailure())
            return;
        UseTextEngine();
        OpenAndEquip("CountingTool");
        if (HasFatalFailure())
            return;
        scene = dynamic_cast<CountingToolScene*>(tool->GetScene());
        ASSERT_NE(scene, nullptr);
        ASSERT_TRUE(scene->GetControllerDisplay().Init()) << "the display is made on first use; here at once";
    }
    TestUtil::InkBoxes Measure(const std::string& name, const std::string& text, int y)
    {
        return TestUtil::MeasureDisplayText(TestUtil::PictureFolder(dir), name, scene->GetControllerDisplay().ReadPixels(),
                                            ControllerDisplay::kWidth, ControllerDisplay::kHeight, text,
                                            TextTest::FontFile(TextTest::kRegular), 14, 10, y);
    }

    TestUtil::TempDir dir;
    CountingToolScene* scene = nullptr;
};

TEST_F(CountingDisplay, EraserModeMatchesPillowsBox)
{
    scene->SetColor(7);
    Frame();
    const TestUtil::InkBoxes boxes = Measure("counting-eraser", "ERASER MODE", 30);
    ASSERT_GE(boxes.ink[0], 0) << "nothing drawn: " << boxes.output;
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(boxes.ink[i], boxes.pillow[i], 2) << "side " << i << ": " << boxes.output;
}

// The picture with every row outside [top, bottom) (counted from the top) cleared to black.
std::vector<uint8_t> Rows(std::vector<uint8_t> picture, int top, int bottom)
{
    for (int y = 0; y < ControllerDisplay::kHeight; ++y)
    {
        const int fromTop = ControllerDisplay::kHeight - 1 - y; // rows are stored bottom first
        if (fromTop >= top && fromTop < bottom)
            continue;
        for (int x = 0; x < ControllerDisplay::kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                picture[(size_t(y) * ControllerDisplay::kWidth + size_t(x)) * 4 + size_t(c)] = 0;
    }
    return picture;
}

TEST_F(CountingDisplay, TheColourAndItsCount)
{
    struct Row
    {
        const char* name;
        int points;        // green points in the project
        const char* count; // the count line
    };
    CountingPointManager& manager = *core->GetCurrentProject()->GetCountingPointManager();
    scene->SetColor(3);
    int inserted = 0;
    for (const Row row : {Row{"none", 0, "Count: 0"}, Row{"ten", 10, "Count: 10"}})
    {
        for (; inserted < row.points; ++inserted)
            manager.InsertPoint(glm::vec3(float(inserted)), 3);
        manager.InsertPoint(glm::vec3(-1.0f), 4); // another colour does not count
        Frame();
        const std::vector<uint8_t> picture = scene->GetControllerDisplay().ReadPixels();
        // The colour line's baseline is 30 from the top, the count line's 60.
        const TestUtil::InkBoxes colour = TestUtil::MeasureDisplayText(
            TestUtil::PictureFolder(dir), std::string("counting-colour-") + row.name, Rows(picture, 0, 45),
            ControllerDisplay::kWidth, ControllerDisplay::kHeight, "Color: Green",
            TextTest::FontFile(TextTest::kRegular), 14, 10, 30);
        const TestUtil::InkBoxes count = TestUtil::MeasureDisplayText(
            TestUtil::PictureFolder(dir), std::string("counting-count-") + row.name, Rows(picture, 45, 75),
            ControllerDisplay::kWidth, ControllerDisplay::kHeight, row.count, TextTest::FontFile(TextTest::kRegular),
            14, 10, 60);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(colour.ink[i], colour.pillow[i], 2) << row.name << " colour side " << i << ": " << colour.output;
            EXPECT_NEAR(count.ink[i], count.pillow[i], 2) << row.name << " count side " << i << ": " << count.output;
        }
    }
}
} // namespace
