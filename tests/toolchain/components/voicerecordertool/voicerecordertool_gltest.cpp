// The voice recorder tool on the tool fixture: the radial entry follows the recorder's state
// (Record / Stop), the level meter's bars and the recording dot at the controller, the menu's
// buttons, state text and list (an empty folder: length -30 points), a stop that refreshes
// both hands' lists, and a recording of a known signal read back by ffprobe.
#include "toolchain/components/voicerecordertool/voicerecordertoollogic.h"
#include "toolchain/components/voicerecordertool/voicerecordertoolmenuhandler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/audiorecorder.h"
#include "common/testutil.h"
#include "common/toolrig.h"
#include "geometryrenderer/geometryrenderer.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "toolchain/components/narratortool/levelmeter.h"
#include "toolchain/components/radialmenucomponent.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class VoiceRecorder : public TestUtil::ToolRig
{
protected:
    void SetUp() override
    {
        ToolRig::SetUp();
        if (HasFatalFailure())
            return;
        tool = Equip("VoiceRecorderTool", kRight);
        ASSERT_NE(tool, nullptr);
        logic = tool->GetComponent<VoiceRecorderToolLogic>();
        menu = dynamic_cast<VoiceRecorderToolMenuHandler*>(tool->GetMenuHandler());
        ASSERT_NE(logic, nullptr);
        ASSERT_NE(menu, nullptr);
        recorder = core->GetAudioRecorder();
        ASSERT_NE(recorder, nullptr);
        page = menu->LoadMenu();
        ASSERT_NE(page, nullptr) << "VoiceRecorderToolMenu.xml";
    }
    void TearDown() override
    {
        if (recorder && recorder->GetIsRecording())
            recorder->StopRecording();
        page.reset();
        ToolRig::TearDown();
    }
    void Action(const std::string& name)
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        menu->OnEvent(action);
    }
    std::string Text(const char* label)
    {
        auto* element = dynamic_cast<SB::Label*>(page->GetElement(label));
        return element ? element->GetText() : "<missing>";
    }
    bool Enabled(const char* name)
    {
        auto* button = dynamic_cast<SB::InteractiveElement*>(page->GetElement(name));
        return button && button->IsEnabled();
    }
    SB::ScrollWindow* List() { return dynamic_cast<SB::ScrollWindow*>(page->GetElement("recordings_scrollwindow")); }
    // Pushes seconds of a 300 Hz tone in the audio scene's chunks of 1354 samples.
    void PushTone(double seconds)
    {
        std::vector<short> chunk(1354);
        for (int64_t pushed = 0; double(pushed) < seconds * 12000.0; pushed += 1354)
        {
            for (size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = short(6000.0 * std::sin(2.0 * M_PI * 300.0 * double(pushed + int64_t(i)) / 12000.0));
            recorder->PushAudioBuffer(chunk.data(), 2708);
        }
    }

    VoiceRecorderToolLogic* logic = nullptr;
    VoiceRecorderToolMenuHandler* menu = nullptr;
    AudioRecorder* recorder = nullptr;
    std::unique_ptr<SB::GUIElement> page;
};

// Idle: "Record" on entry 1, the capture button on and stop off, "IDLE", an empty list of
// length -30. Recording: "Stop", the buttons swapped, "RECORDING".
TEST_F(VoiceRecorder, EntryButtonsAndStateFollowTheRecorder)
{
    RadialMenuComponent* radial = tool->GetRadialMenuComponent();
    Frame();
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Down), "Record");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Center), "Cancel");
    EXPECT_EQ(Text("state_description"), "<b><c#FFFFFF88>IDLE</c></b>");
    EXPECT_TRUE(Enabled("recording_capture_button"));
    EXPECT_FALSE(Enabled("recording_stop_button"));
    ASSERT_NE(List(), nullptr);
    EXPECT_TRUE(List()->GetChildren().empty());
    EXPECT_FLOAT_EQ(List()->GetInternalLength(), -30.0f);

    logic->Record();
    ASSERT_TRUE(recorder->GetIsRecording());
    Frame();
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Down), "Stop");
    EXPECT_EQ(Text("state_description"), "<b><c#FFFFFF88>RECORDING</c></b>");
    EXPECT_FALSE(Enabled("recording_capture_button"));
    EXPECT_TRUE(Enabled("recording_stop_button"));
    logic->Stop();
    EXPECT_FALSE(recorder->GetIsRecording());
    EXPECT_EQ(recorder->GetAreMenusDirty(), std::make_pair(true, true));
    logic->Stop(); // idle: nothing
    EXPECT_FALSE(recorder->GetIsRecording());
}

// Bar lengths: a silent microphone counts as level 1, a loud one saturates at 0.1.
TEST(VoiceRecorderMeter, BarLengths)
{
    struct Case
    {
        int level;
        float weight;
        float length;
    };
    for (const Case c : {Case{0, 0.00005f, 0.00105f}, Case{1, 0.00005f, 0.00105f}, Case{1000, 0.00005f, 0.051f},
                         Case{1000, 0.000005f, 0.006f}, Case{32767, 0.00005f, 0.1f}, Case{5000, 0.00003f, 0.1f}})
        EXPECT_NEAR(LevelMeter::BarLength(c.level, c.weight), c.length, 1e-6f)
            << c.level << " " << c.weight;
}

// The meter draws five two-vertex bars 0.025 apart across the pointer, orange to violet, the
// middle one longest.
TEST(VoiceRecorderMeter, FiveBarsAcrossThePointer)
{
    GeometryRenderer renderer(0);
    const glm::vec3 p(1.0f, 2.0f, 3.0f), x(1.0f, 0.0f, 0.0f), f(0.0f, 1.0f, 0.0f);
    LevelMeter::Draw(renderer, p, x, f, 1000, glm::ivec4(255, 128, 0, 255),
                                           glm::ivec4(100, 0, 200, 255));
    const std::vector<GeometryRenderer::Vertex>& v = renderer.GetVertices();
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(renderer.GetGlowLineIndices().size(), 10u) << "one segment per bar";
    const float lengths[5] = {0.006f, 0.031f, 0.051f, 0.041f, 0.011f};
    for (int i = 0; i < 5; ++i)
    {
        const GeometryRenderer::Vertex& base = v[size_t(2 * i)];
        const GeometryRenderer::Vertex& tip = v[size_t(2 * i + 1)];
        EXPECT_NEAR(base.position.x, 1.0f + 0.025f * float(i - 2), 1e-6f) << i;
        EXPECT_NEAR(tip.position.y - base.position.y, lengths[i], 1e-6f) << i;
        EXPECT_EQ(int(base.color[0]), 255);
        EXPECT_EQ(int(base.color[1]), 128);
        EXPECT_EQ(int(tip.color[0]), 100);
        EXPECT_EQ(int(tip.color[2]), 200);
        EXPECT_FLOAT_EQ(base.size, 0.01f);
    }
}

// A recording of a known signal is an MP3 whose duration ffprobe reads within 0.2 s of the time
// recorded; the stop from the menu lists it on this hand's page and marks the other hand's.
TEST_F(VoiceRecorder, RecordingIsAnMp3OfTheRecordedLength)
{
    Action("recording_capture");
    ASSERT_TRUE(recorder->GetIsRecording());
    const std::string file = recorder->GetCurrentFile();
    PushTone(3.0);
    Action("recording_stop");
    EXPECT_FALSE(recorder->GetIsRecording());
    EXPECT_EQ(recorder->GetAreMenusDirty(), std::make_pair(true, true));
    Frame();
    EXPECT_EQ(recorder->GetAreMenusDirty(), std::make_pair(false, true)) << "the right hand took its flag";
    // One row per file of the recorder's folder (a folder of the same second may hold an earlier
    // test's recording too), the new one among them, without folder marks.
    const std::vector<std::string> files = recorder->GetRecordedFiles();
    ASSERT_FALSE(files.empty());
    ASSERT_EQ(List()->GetChildren().size(), files.size());
    int found = 0;
    for (const auto& row : List()->GetChildren())
    {
        auto* label = dynamic_cast<SB::Label*>(row->GetElement("ButtonLabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_FALSE(label->GetText().empty());
        found += file.size() >= label->GetText().size() &&
                         file.compare(file.size() - label->GetText().size(), std::string::npos, label->GetText()) == 0
                     ? 1
                     : 0;
        EXPECT_EQ(row->GetElement("ButtonIconOpen"), nullptr);
        EXPECT_EQ(row->GetElement("ButtonIconClosed"), nullptr);
    }
    EXPECT_EQ(found, 1) << file;
    EXPECT_FLOAT_EQ(List()->GetInternalLength(), 85.0f * float(files.size()) - 30.0f);

    std::string output;
    ASSERT_EQ(TestUtil::RunCommand("ffprobe -v error -show_entries format=format_name,duration -of "
                                   "default=noprint_wrappers=1 " +
                                       TestUtil::ShellQuote(file) + " 2>&1",
                                   &output),
              0)
        << output;
    EXPECT_NE(output.find("format_name=mp3"), std::string::npos) << output;
    const size_t at = output.find("duration=");
    ASSERT_NE(at, std::string::npos) << output;
    const double recorded = std::ceil(3.0 * 12000.0 / 1354.0) * 1354.0 / 12000.0; // whole chunks
    EXPECT_NEAR(std::atof(output.c_str() + at + 9), recorded, 0.2) << output;
}
} // namespace
