// The label constants read from a test's own "ControllerConstants.xml": the three sections in
// their order whatever the file's, device and component groups (the component wins), states
// (missing or empty read as "0"), values that are not finite refused, a damaged file reported
// with the parser's status and offset; and the keys the drawing forms per headset family, hand
// and label state.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/engineenvironment.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "toolchain/controllerlabels.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

class LabelConstantsTest : public ::testing::Test
{
protected:
    void TearDown() override { std::filesystem::remove(File()); }
    static std::filesystem::path File() { return TestUtil::ResourceScratch() / ControllerLabels::kFileName; }
    void Load(const std::string& text)
    {
        std::ofstream(File(), std::ios::binary) << text;
        labels.LoadConstants();
    }
    // The test's file stands in for the shipped one while the test runs.
    TestUtil::ScratchResourcesFirst scratchFirst;
    ControllerLabels labels;
};
} // namespace

TEST_F(LabelConstantsTest, SectionsGroupsAndStates)
{
    TestUtil::LogCapture log;
    // Strings first in the file: the colours are still read before them.
    Load(R"(<?xml version="1.0"?>
<constants>
  <strings>
    <tool name="t">
      <string name="_trigger_str" value="zero"/>
      <string name="_trigger_str" state="" value="empty state"/>
      <string name="_trigger_str" state="1" value="one"/>
      <string name="_dial_str" state="-1" value="minus one"/>
    </tool>
    <tool name="u"><string name="_menu_str" value="other tool"/></tool>
  </strings>
  <offsets>
    <component name="oculus_l"><vec4 name="_trigger_offset" value="9 9 9 9"/></component>
    <device name="oculus_l">
      <vec4 name="_trigger_offset" value="1 2 3 4"/>
      <vec4 name="_grip_offset" value="0.5 -0.25"/>
      <vec4 name="_menu_offset" value="1 nan 3 4"/>
      <vec4 name="_dial_offset" value="1 2 inf 4"/>
    </device>
  </offsets>
  <colors><vec4 name="font_color" value="255 128 0 255"/></colors>
  <constants><colors><vec4 name="font_color" value="1 1 1 1"/></colors></constants>
</constants>
<constants><colors><vec4 name="bg_color" value="1 1 1 1"/></colors></constants>)");
    EXPECT_EQ(labels.GetVec4("font_color"), glm::vec4(255, 128, 0, 255));
    EXPECT_EQ(labels.GetVec4("bg_color"), glm::vec4(0.0f)) << "only the first constants element";
    EXPECT_EQ(labels.GetVec4("oculus_l_trigger_offset"), glm::vec4(9.0f)) << "the component wins";
    EXPECT_EQ(labels.GetVec4("oculus_l_grip_offset"), glm::vec4(0.5f, -0.25f, 0.0f, 0.0f)) << "missing numbers are 0";
    EXPECT_FALSE(labels.HasText("t_trigger_str"));
    EXPECT_EQ(labels.GetText("t_trigger_str0"), "empty state") << "an empty state is 0 and the later one wins";
    EXPECT_EQ(labels.GetText("t_trigger_str1"), "one");
    EXPECT_EQ(labels.GetText("t_dial_str-1"), "minus one");
    EXPECT_EQ(labels.GetText("u_menu_str0"), "other tool");
    EXPECT_GT(labels.GetTextSize("t_trigger_str1").x, 0);
    // Values that are not finite are refused by name.
    EXPECT_EQ(labels.GetVec4("oculus_l_menu_offset"), glm::vec4(0.0f));
    EXPECT_EQ(labels.GetVec4("oculus_l_dial_offset"), glm::vec4(0.0f));
    EXPECT_NE(log.Text().find("oculus_l_menu_offset"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("oculus_l_dial_offset"), std::string::npos) << log.Text();
}

// A file cut short: what was read before the fault is used, and the fault is reported with the
// parser's status and the byte where it stopped.
TEST_F(LabelConstantsTest, ADamagedFileIsReportedWithItsOffset)
{
    TestUtil::LogCapture log;
    const std::string text =
        R"(<constants><colors><vec4 name="font_color" value="1 2 3 4"/><vec4 name="bg_color" value="5 6 7 8"/></colors><offsets><device name="vive"><vec4 name="_menu_offset" value="1 1 1 0"/>)";
    Load(text);
    EXPECT_EQ(labels.GetVec4("font_color"), glm::vec4(1, 2, 3, 4));
    EXPECT_EQ(labels.GetVec4("vive_menu_offset"), glm::vec4(1, 1, 1, 0));
    const std::string marker = "ControllerConstants.xml: XML error at byte ";
    const size_t at = log.Text().find(marker);
    ASSERT_NE(at, std::string::npos) << log.Text();
    // The parser stops in the unclosed elements at the end, past the last complete element.
    const long offset = std::stol(log.Text().substr(at + marker.size()));
    EXPECT_GT(offset, long(text.find("_menu_offset")));
    EXPECT_LE(offset, long(text.size()));
    EXPECT_NE(log.Text().find("(status "), std::string::npos);
}

TEST_F(LabelConstantsTest, AMissingFileChangesNothing)
{
    TestUtil::LogCapture log;
    labels.LoadConstants();
    // The shipped file is found (the scratch folder holds none); its colours are there.
    EXPECT_NE(labels.GetVec4("font_color"), glm::vec4(0.0f));
}

TEST(LabelKeys, FamiliesHandsAndStates)
{
    struct Case
    {
        int hmd;
        bool right;
        const char* suffix;
        bool leader;
        const char* key;
    };
    const Case cases[] = {
        {1, false, "_trigger", false, "oculus_l_trigger_offset"}, {1, true, "_trigger", false, "oculus_r_trigger_offset"},
        {0, false, "_trigger", false, "vive_trigger_offset"},     {0, true, "_trigger", false, "vive_trigger_offset"},
        {2, true, "_grip", true, "win_r_grip_ref_offset"},        {3, true, "_menu", false, "vive_menu_offset"},
        {-7, false, "_dial", true, "vive_dial_ref_offset"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ControllerLabels::OffsetKey(ControllerLabels::FamilyPrefix(c.hmd), c.right, c.suffix, c.leader), c.key);
    EXPECT_EQ(ControllerLabels::OffsetKey("radialMenu", true, "_up", false), "radialMenu_up_offset");
    EXPECT_EQ(ControllerLabels::TextKey("CutplaneTool", "_trigger", -1), "CutplaneTool_trigger_str-1");
    EXPECT_EQ(ControllerLabels::TextKey("CutplaneTool", "_dial", 12), "CutplaneTool_dial_str12");
}
