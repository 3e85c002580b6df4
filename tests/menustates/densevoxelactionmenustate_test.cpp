// The volume action menu without GL, over a small render catalogue written for the test: the
// generated rows (only parameters the shader uses, their tops, labels and steps), the
// two-handle swap, the render text sent once per release (compact, read with Python's json),
// the per-channel steps and the -19 / -999 relay with the wrist menu, the option boxes' places,
// the time-series controls, closing in a session, covering by another menu, unknown actions and
// arguments that are not numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "common/engineenvironment.h"
#include "common/idlemultiplayerclient.h"
#include "common/rendercatalogue.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "menustates/configmenustate.h"
#include "menustates/densevoxelactionmenustate.h"
#include "menustates/transferfunctionmenustate.h"
#include "menustates/helpmenustate.h"
#include "menustates/mainmenustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/openprojectmenustate.h"
#include "menustates/rootmenustate.h"
#include "misc/jsonparse.h"
#include "narration/narrationplayer.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbslider.h"
#include "sbframework/sbscene/sbrenderproxy.h"
#include "sphinxvoicecontroller/voicecommandevent.h"
#include "tablet/tablet.h"

namespace
{
// This initializer runs before main, so the environment is registered before any test starts.
// Google Test takes ownership of the pointer and deletes it, so nothing here may delete it. The
// cast is needed because the registration call returns the base type.
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

using Render = RenderSchemes::Render;
using Menu = DenseVoxelActionMenuState;
using Names = std::vector<std::string>;

// Four renders; render 0 has the parameters and options the menu reads.
const char* const kScheme = R"(<schemes>
  <render name="Volume" fshader="F" vshader="V">
    <parameter type="float" name="Intensity" uniform="u_intensity" logScale="1" min="-19" max="3" default="1"/>
    <parameter type="float" name="Stride" uniform="u_stride" min="1" max="10" default="2"/>
    <parameter type="float" name="Gamma" uniform="u_gamma" min="0" max="4" default="1"/>
    <parameter type="float" name="Contrast" uniform="u_contrast" min="0" max="4" default="1"/>
    <parameter type="float" name="Intensity  Ch. 4" uniform="u_intensity_alpha" logScale="1" min="-19" max="3" default="1"/>
    <parameter type="vec2" name="Window" uniform="u_window" min="0 0" max="1 1" default="0.25 0.5"/>
    <parameter type="vec3" name="Intensity" uniform="u_intensity_rgb" logScale="1" min="-19 -19 -19" max="3 3 3" default="1 1 1"/>
    <parameter type="vec4" name="Contrast" uniform="u_contrast_rgba" min="0 0 0 0" max="4 4 4 4" default="1 1 1 1"/>
    <parameter type="vec4" name="RGBA Window Low" uniform="u_window_low" min="0 0 0 0" max="1 1 1 1" default="0 0 0 0"/>
    <parameter type="vec4" name="RGBA Window High" uniform="u_window_high" min="0 0 0 0" max="1 1 1 1" default="1 1 1 1"/>
    <option name="COLORMAP" text="Colour map" icon="a.pvr" defines="CM"/>
    <option name="DIFF" text="Difference" icon="b.pvr" defines="DF"/>
    <option name="ROI" text="Region" icon="c.pvr" defines="RO"/>
  </render>
  <render name="Surface" fshader="F" vshader="V"/>
  <render name="Third" fshader="F" vshader="V"/>
  <render name="Slice" fshader="F" vshader="V"/>
</schemes>)";

// Stands in for a live session and turns outgoing updates into text of the form "what=value", kept
// in one list. A single list preserves the order between different kinds of call, which the
// closing test compares from start to end.
class SessionClient : public TestUtil::IdleMultiplayerClient
{
public:
    int GetState() const override { return state; }
    void UpdateShaderUniforms(const std::string& json) override { Add("uniforms", json); }
    void UpdateAttachedShaderUniforms(const std::string& json) override { Add("attached uniforms", json); }
    void UpdateShaderVariant(int v) override { Add("variant", std::to_string(v)); }
    void UpdateAttachedShaderVariant(int v) override { Add("attached variant", std::to_string(v)); }
    // Just the first id is recorded, so a reset to -1 is seen through x and the other three
    // components go unchecked.
    void UpdateColorMatrix(const glm::ivec4& ids) override { Add("colours", std::to_string(ids.x)); }
    void UpdateAttachedColorMatrix(const glm::ivec4& ids) override { Add("attached colours", std::to_string(ids.x)); }
    void UpdateColorPalette(int p) override { Add("palette", std::to_string(p)); }
    void UpdateAttachedColorPalette(int p) override { Add("attached palette", std::to_string(p)); }
    void UpdateNewColorPalette(const std::string& p) override { Add("new palette", p); }
    void UpdateNewAttachedColorPalette(const std::string& p) override { Add("new attached palette", p); }
    void UpdateOpenedProject(const std::string& p) override { Add("opened", p); }
    void UpdateAttachedProject(const std::string& p) override { Add("attached", p); }
    void UpdateShaderRenderID(int r) override { Add("render", std::to_string(r)); }
    void UpdateAttachedShaderRenderID(int r) override { Add("attached render", std::to_string(r)); }
    // The time-series updates are swallowed on purpose: they leave no entry in the list, so
    // playback traffic cannot disturb the exact comparison of calls made when the menu closes.
    void UpdateTimepointID(int) override {}
    void UpdateAttachedTimepointID(int) override {}
    void UpdateIsMoviePlaying(bool) override {}
    void UpdateIsAttachedMoviePlaying(bool) override {}
    void UpdateFrameHz(uint8_t) override {}
    void UpdateAttachedFrameHz(uint8_t) override {}
    void Add(const std::string& what, const std::string& value) { calls.push_back(what + "=" + value); }
    // Returns the values of one kind of call in the order they were made. Searching backwards from
    // position 0 matches at the start of the entry alone, so "uniforms" does not pick up "attached
    // uniforms=...". For "render=1" the prefix has 7 characters and the result is "1".
    Names Calls(const std::string& what) const
    {
        Names out;
        for (const std::string& call : calls)
            if (call.rfind(what + "=", 0) == 0)
                out.push_back(call.substr(what.size() + 1));
        return out;
    }
    // Tests write this directly to move the client into a connected or recording session; the menu
    // reads it through GetState.
    int state = 0;
    Names calls;
};

// Lets a test pretend that a narration is running by setting the state, with no narration data. It
// starts idle, so edits are shared with the session unless a test changes it.
class PlayingNarration : public NarrationPlayer
{
public:
    int GetState() const override { return state; }
    int state = STATE_IDLE;
};

// Builds a core with three menu states on the stack (root, main, open project). The volume menu is
// not opened here, so a test can prepare the session or the render first. With it open the depth
// is 4, which is the number the closing tests count down from.
class VolumeMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        // The catalogue is put in place before the core exists, and TearDown removes the two in
        // the opposite order, so the core lives entirely within the catalogue's lifetime.
        catalogue = std::make_unique<TestUtil::ScopedRenderCatalogue>(kScheme);
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        auto owned = std::make_unique<SessionClient>();
        // The raw pointer has to be taken before the move, because afterwards the unique_ptr is
        // empty. The core owns the object from then on, and the narration player below is handled
        // in the same way.
        client = owned.get();
        core->SetMultiplayerClient(std::move(owned));
        auto player = std::make_unique<PlayingNarration>();
        narration = player.get();
        core->SetNarrationPlayer(std::move(player));
        menus = core->GetMenuStateMachine();
        menus->PushState<RootMenuState>();
        menus->PushState<MainMenuState>();
        menus->PushState<OpenProjectMenuState>();
        project = core->GetCurrentProject();
        // A fatal failure in SetUp makes Google Test skip the test body but still run TearDown, so
        // test bodies can use project and render without checking them for null.
        ASSERT_NE(project, nullptr);
        render = project->GetRenderSchemes()->GetCurrentRender();
        ASSERT_NE(render, nullptr);
        // The status flag marks a parameter as used by the shader. No shader is compiled here, so
        // it is set by hand, and before Open, because the rows are generated from it. Gamma and
        // the global Contrast are not marked, which lets the row test show that such parameters
        // get no row.
        for (const char* used : {"Intensity", "Stride"})
            render->FindFloatParameter(used)->status = true;
        render->FindVec2Parameter("Window")->status = true;
    }
    void TearDown() override
    {
        // The core goes first; from here on the client, narration, menus, project, render and menu
        // pointers of the fixture must not be used.
        core.reset();
        catalogue.reset();
    }
    // Has to run before Panel or LabelText, since both go through the menu pointer, which is null
    // until now.
    Menu* Open()
    {
        menu = menus->PushState<Menu>();
        return menu;
    }
    // Sends one action as the page or the wrist menu would. The defaults describe a slider still
    // being dragged on the page's channel, so a test of a release must pass inProgress as false.
    // The second value carries the other handle of a two-handle slider, or the -999 mark of the
    // wrist menu. The tests check the effect straight after the call, so they rely on the event
    // being handled before SendEvent returns.
    void Send(const std::string& name, const std::string& argument = "", float value = 0.0f, float value2 = 0.0f,
              bool inProgress = true, bool checked = false, uint8_t channel = MenuStateMachine::kStateChannel)
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.argument = argument;
        action.value = value;
        action.value2 = value2;
        action.inProgress = inProgress;
        action.checked = checked;
        core->GetEventManager()->SendEvent(action, channel);
    }
    SB::GUIElement* Panel() { return menu->GetGUI()->GetElement("RootAutoGeneratedSliders"); }
    std::string LabelText(const std::string& key)
    {
        const auto found = menu->GetValueLabels().find(key);
        auto* label = found == menu->GetValueLabels().end() ? nullptr : dynamic_cast<SB::Label*>(found->second);
        return label ? label->GetText() : "<none>";
    }
    // Gives the first TOP constraint of the row. Without one it returns NaN, which fails every
    // EXPECT_NEAR, so a row with no top cannot pass by accident.
    static float TopOf(const SB::GUIElement& row)
    {
        for (const SB::LayoutConstraint& c : row.GetLayoutConstraints())
            if (c.kind == SB::LayoutConstraint::TOP)
                return c.value;
        return NAN;
    }

    // Declared ahead of the core because members are destroyed in reverse order; the core
    // therefore goes first even where TearDown has not reset the two.
    std::unique_ptr<TestUtil::ScopedRenderCatalogue> catalogue;
    std::unique_ptr<Core> core;
    // This and the pointers below are borrowed, not owned, and they are valid just as long as the
    // core and the menu states behind them.
    SessionClient* client = nullptr;
    PlayingNarration* narration = nullptr;
    MenuStateMachine* menus = nullptr;
    VoxelProject* project = nullptr;
    Render* render = nullptr;
    Menu* menu = nullptr;
};

// Records what one kind of action reaches on a channel.
class Listener : public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    // The mask selects the channels to listen on. Registration lasts for the lifetime of the
    // object, so a listener must be destroyed before the event manager. A local in a test body
    // meets this, since the core is released later, in TearDown.
    Listener(SB::EventManager* events, uint8_t mask) : m_events(events)
    {
        events->AddReceiver<SB::BasicEvents::GUIAction>(this, mask);
    }
    ~Listener() override { m_events->RemoveReceiver<SB::BasicEvents::GUIAction>(this); }
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override { heard.push_back(action); }
    // Copies the matching actions in the order they arrived. The copies stay valid after heard is
    // cleared, so a test can keep the results of one phase while it starts the next.
    std::vector<SB::BasicEvents::GUIAction> Named(const std::string& name) const
    {
        std::vector<SB::BasicEvents::GUIAction> out;
        for (const auto& a : heard)
            if (a.name == name)
                out.push_back(a);
        return out;
    }
    std::vector<SB::BasicEvents::GUIAction> heard;

private:
    SB::EventManager* m_events;
};
} // namespace

// ---- Helpers -------------------------------------------------------------------------------------

TEST(VolumeMenuHelpers, LabelsShowGreyLevelsFor8And16BitsAndThreeDecimalsOtherwise)
{
    // Type 0 scales by 255 and type 1 by 65535, then rounds to a whole number: 0.25 x 255 = 63.75
    // gives 64, and 0.5 x 65535 = 32767.5 gives 32768. The other types listed show the plain value
    // with three decimals and a trailing blank that belongs to the text.
    struct Case
    {
        float value;
        int type;
        const char* text;
    } cases[] = {
        {0.25f, 0, "64"},   {0.5f, 0, "128"},   {1.0f, 0, "255"},      {0.0f, 0, "0"},
        {0.5f, 1, "32768"}, {1.0f, 1, "65535"}, {0.25f, 4, "0.250 "},  {0.5f, 4, "0.500 "},
        {0.25f, 3, "0.250 "}, {0.1234f, 2, "0.123 "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Menu::FormatLevel(c.value, c.type), c.text) << c.value << " type " << c.type;
    EXPECT_EQ(Menu::FullScale(0), 255.0f);
    EXPECT_EQ(Menu::FullScale(1), 65535.0f);
    EXPECT_EQ(Menu::FormatValue(1.0f), "1.000 ");
}

// One step of a handle moves the value the shader gets by one grey level (1/255 for 8 bits,
// 1/65535 for 16 bits) of a log-scaled, normalised parameter; checked by applying the step.
TEST(VolumeMenuHelpers, OneStepOfAHandleIsOneGreyLevel)
{
    Render::Vec2Parameter p;
    p.logScale = true;
    p.unit = true;
    p.min = glm::vec2(0.0f);
    // With limits 0 and ln 2 the exponentials run from 1 to 2, a span of exactly 1. Normalising
    // therefore only subtracts 1, which keeps the expected values below easy to work out.
    p.max = glm::vec2(std::log(2.0f));
    // Shown values 0.3 and 0.6: exp(value) = 1 + shown.
    p.value = glm::vec2(std::log(1.3f), std::log(1.6f));
    for (float scale : {255.0f, 65535.0f})
    {
        SCOPED_TRACE(scale);
        // The four steps are low handle up, low handle down, high handle up, high handle down. Up
        // and down differ because the stored value is a logarithm: at 0.3 with 255 levels, up is
        // ln(1 + 1/(255 x 1.3)), about 0.003012, and down is about 0.003021.
        const glm::vec4 steps = Menu::DoubleSliderSteps(p, scale);
        const double level = 1.0 / scale;
        Render::Vec2Parameter up = p, down = p;
        up.value = p.value + glm::vec2(steps[0], steps[2]);
        down.value = p.value - glm::vec2(steps[1], steps[3]);
        // The tolerance is one hundredth of a grey level, so it shrinks with the scale and the
        // 16-bit case is tested as strictly as the 8-bit one.
        EXPECT_NEAR(up.GetValue().x, 0.3 + level, level * 0.01);
        EXPECT_NEAR(up.GetValue().y, 0.6 + level, level * 0.01);
        EXPECT_NEAR(down.GetValue().x, 0.3 - level, level * 0.01);
        EXPECT_NEAR(down.GetValue().y, 0.6 - level, level * 0.01);
    }
}

// Option boxes: "DIFF" gets none but still counts in the width; a divider after an option takes
// 0.4 of a box.
TEST(VolumeMenuHelpers, OptionBoxesSkipDiffAndDividersShiftTheNextBox)
{
    auto option = [](const char* name, const char* divider = "") {
        Render::Option o;
        o.name = name;
        o.addDivider = divider;
        return o;
    };
    float surface = 0.0f;
    auto places = Menu::PlaceOptions({option("COLORMAP"), option("DIFF"), option("ROI")}, &surface);
    // Three options plus the Surface box share 100, so a box is 25 wide and the first centre is
    // 12.5. DIFF counts in that division but takes up no place, so ROI follows directly at 37.5
    // and Surface at 62.5.
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0].name, "COLORMAP");
    EXPECT_FLOAT_EQ(places[0].box, 12.5f);
    EXPECT_EQ(places[1].name, "ROI");
    EXPECT_FLOAT_EQ(places[1].box, 37.5f);
    EXPECT_FLOAT_EQ(surface, 62.5f);

    places = Menu::PlaceOptions({option("A", "True"), option("B"), option("C"), option("D")}, &surface);
    ASSERT_EQ(places.size(), 4u);
    EXPECT_TRUE(places[0].divider);
    // Four options and Surface make boxes of 20. A ends at 20 and its divider takes 0.4 x 20 = 8,
    // so the line stands in the middle of that gap at 24 and B is centred at 28 + 10 = 38. The
    // divider does not make the boxes narrower.
    EXPECT_NEAR(places[0].dividerLeft, 24.000002f, 1e-5f);
    EXPECT_FLOAT_EQ(places[0].box, 10.0f);
    EXPECT_FLOAT_EQ(places[1].box, 38.0f);
    EXPECT_FALSE(places[1].divider);
    // "true" is not "True": no divider.
    places = Menu::PlaceOptions({option("A", "true")}, nullptr);
    // The call above also passes null for the surface position, so that output is optional for
    // callers that do not need it.
    EXPECT_FALSE(places[0].divider);
}

// ---- Rows ----------------------------------------------------------------------------------------

TEST_F(VolumeMenuTest, RowsOnlyForParametersTheShaderUsesInDeclarationOrder)
{
    Open();
    ASSERT_NE(menu->GetGUI(), nullptr);
    SB::GUIElement* panel = Panel();
    ASSERT_NE(panel, nullptr);
    // The count must be fatal, because the loop below indexes the three rows directly.
    ASSERT_EQ(panel->GetChildren().size(), 3u) << "Intensity, Stride, Window; not Gamma";
    // The first row starts at 0.04 and the following ones are 0.12 lower each: 0.04, 0.16, 0.28.
    // Skipped parameters leave no gap, so Window takes the third place although Gamma and others
    // are declared before it.
    const float tops[3] = {0.04f, 0.16f, 0.28f};
    const char* names[3] = {"Intensity", "Stride", "Window"};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(TopOf(*panel->GetChildren()[size_t(i)]), tops[i], 1e-6f) << names[i];
        EXPECT_NE(panel->GetChildren()[size_t(i)]->GetElement(names[i]), nullptr) << names[i];
    }
    EXPECT_EQ(panel->GetElement("Gamma"), nullptr);
    // The shown values: exp(0) for Intensity, the stored 2 for Stride, grey levels for Window.
    EXPECT_EQ(LabelText("Intensity"), "1.000 ");
    // Intensity is on a log scale, so its default of 1 is stored as 0 and shown as exp(0) = 1. The
    // window is shown at the 8-bit scale here: its defaults 0.25 and 0.5 become 64 and 128.
    EXPECT_EQ(LabelText("Stride"), "2.000 ");
    EXPECT_EQ(LabelText("WindowMin"), "64");
    EXPECT_EQ(LabelText("WindowMax"), "128");
    // The Window row shows only the automatic window button, its slider at 260 points.
    SB::GUIElement* window = panel->GetChildren()[2].get();
    EXPECT_TRUE(window->GetElement("AutoWindowButton")->IsVisible());
    EXPECT_FALSE(window->GetElement("AutoThresholdButton")->IsVisible());
    const SB::LayoutConstraint* left = window->GetElement("Window")->FindLayoutConstraint(SB::LayoutConstraint::LEFT);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->unit, SB::LayoutConstraint::PT);
    EXPECT_FLOAT_EQ(left->value, 260.0f);
}

TEST_F(VolumeMenuTest, ReleasingATwoHandleSliderStoresTheHandlesInOrder)
{
    Open();
    // The handles have crossed: the first value, 0.8, is larger than the second. The smaller one
    // must end up as the window's minimum whichever handle it came from, and the labels must
    // follow the sorted pair.
    Send("double_slider_action", "Window", 0.8f, 0.2f, false);
    EXPECT_EQ(render->FindVec2Parameter("Window")->value, glm::vec2(0.2f, 0.8f));
    EXPECT_EQ(LabelText("WindowMin"), "51");  // 0.2 x 255 = 51
    EXPECT_EQ(LabelText("WindowMax"), "204"); // 0.8 x 255 = 204
}

// The render text goes out once per release, compact, with the value of the last in-progress
// action; Python's json reads it, and read back it gives the same render values.
TEST_F(VolumeMenuTest, TheRenderIsSentOnceOnReleaseAsCompactJson)
{
    Open();
    Send("slider_action", "Stride", 5.0f, 0.0f, true);
    Send("slider_action", "Stride", 5.5f, 0.0f, true);
    EXPECT_TRUE(client->Calls("uniforms").empty()) << "nothing while dragging";
    // The release carries a third value, 6, which tells two things apart: the text sent to the
    // session holds 5.5 from the last drag step, while the local parameter ends at 6.
    Send("slider_action", "Stride", 6.0f, 0.0f, false);
    const Names sent = client->Calls("uniforms");
    ASSERT_EQ(sent.size(), 1u);
    const std::string& text = sent[0];
    // The first whitespace character, if there is one, has to be a blank, since vector values such
    // as "0.25 0.5" contain them. The loops that follow check the remaining characters.
    EXPECT_EQ(text.find_first_of(" \n\t\r"), text.find(' ') == std::string::npos ? std::string::npos : text.find(' '));
    for (char c : text)
        if (c == '\n' || c == '\t' || c == '\r')
            ADD_FAILURE() << "whitespace in " << text;
    // No blank outside the strings (vector components are separated by blanks inside them).
    bool inString = false;
    // Tracks whether the position is inside a string by flipping at quotes; a quote after a
    // backslash belongs to the string's content and does not end it.
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '"' && (i == 0 || text[i - 1] != '\\'))
            inString = !inString;
        if (!inString && text[i] == ' ')
            ADD_FAILURE() << "blank outside a string at " << i << " of " << text;
    }
    std::string output;
    // The keys are the uniform names, not the display names. Stride arrives as a number and the
    // window as one string with a blank between its components. The test values are exact in
    // binary, so Python prints them without rounding digits.
    ASSERT_EQ(TestUtil::RunPython("import json,sys\nv=json.loads(sys.argv[1])\nprint(v['u_stride'], v['u_window'])\n",
                                  {text}, &output),
              0)
        << output;
    EXPECT_EQ(output, "5.5 0.25 0.5\n");
    EXPECT_FLOAT_EQ(render->FindFloatParameter("Stride")->value, 6.0f);

    Json::Value value;
    ASSERT_TRUE(SB::ParseJSON(text, value, nullptr));
    Render copy = *render;
    // Changed on the copy first, so that a Deserialize that did nothing would leave 1 and fail the
    // check for 5.5.
    copy.FindFloatParameter("Stride")->value = 1.0f;
    copy.Deserialize(value);
    EXPECT_FLOAT_EQ(copy.FindFloatParameter("Stride")->value, 5.5f);
    EXPECT_EQ(copy.FindVec2Parameter("Window")->value, render->FindVec2Parameter("Window")->value);

    narration->state = NarrationPlayer::STATE_PLAYING;
    Send("slider_action", "Stride", 4.0f, 0.0f, false);
    // The count stays at the one text from before, so the release added none. The edit itself
    // still reaches the local render, as the next check shows.
    EXPECT_EQ(client->Calls("uniforms").size(), 1u) << "nothing while a narration plays";
    EXPECT_FLOAT_EQ(render->FindFloatParameter("Stride")->value, 4.0f);
}

// ---- Channels ------------------------------------------------------------------------------------

TEST_F(VolumeMenuTest, PerChannelSlidersWriteTheirChannelsComponent)
{
    Open();
    project->SetChannelControlState(VoxelProject::ChannelControlState(2));
    Send("slider_action", "Contrast", 2.5f, 0.0f, false);
    // The control state counts channels from 1 and the vector from 0, so state 2 writes component
    // 1 and the other three keep their default of 1.
    EXPECT_EQ(render->FindVec4Parameter("Contrast")->value, glm::vec4(1.0f, 2.5f, 1.0f, 1.0f));
    EXPECT_FLOAT_EQ(render->FindFloatParameter("Contrast")->value, 1.0f) << "the global contrast stays";

    project->SetChannelControlState(VoxelProject::ChannelControlState(3));
    Send("double_slider_action", "Window", 0.7f, 0.3f, false);
    // Per channel, the window is split over two vectors, one for the low ends and one for the high
    // ends. State 3 selects component 2 in both. The handles are crossed here as well, so sorting
    // has to happen before the split.
    EXPECT_FLOAT_EQ(render->FindVec4Parameter("RGBA Window Low")->value[2], 0.3f);
    EXPECT_FLOAT_EQ(render->FindVec4Parameter("RGBA Window High")->value[2], 0.7f);
    EXPECT_EQ(render->FindVec2Parameter("Window")->value, glm::vec2(0.25f, 0.5f)) << "the global window stays";

    // "Stride" has no per-channel form: the global parameter takes it.
    Send("slider_action", "Stride", 7.0f, 0.0f, false);
    EXPECT_FLOAT_EQ(render->FindFloatParameter("Stride")->value, 7.0f);
    // Channel 4's intensity is a parameter of its own.
    project->SetChannelControlState(VoxelProject::ChannelControlState(4));
    Send("slider_action", "Intensity", -2.0f, 0.0f, false);
    // The per-channel intensity vector has three components, so the fourth channel needs this
    // separate float. It is looked up by its full name, which contains two blanks before "Ch.".
    EXPECT_FLOAT_EQ(render->FindFloatParameter("Intensity  Ch. 4")->value, -2.0f);
    EXPECT_FLOAT_EQ(render->FindFloatParameter("Intensity")->value, 0.0f);
}

// Unchecking a channel on the page switches its intensity to -19 and tells the wrist menu (the
// value -19, then "ToggleChn" with -999); the wrist menu's answer, marked -999, sets the box
// and toggles nothing again.
TEST_F(VolumeMenuTest, ChannelSwitchRelaysToTheWristWithoutASecondToggle)
{
    Open();
    // Created after the menu has opened, so it records nothing that opening may have sent.
    Listener wrist(core->GetEventManager(), MenuStateMachine::kWristChannel);
    // A value different from the stored default of 0, so the check of the remembered intensity
    // below cannot pass on an untouched entry.
    render->FindVec3Parameter("Intensity")->value[1] = 0.5f;
    // The argument counts channels from 0, unlike the channel control state, which counts from 1;
    // "1" is the second channel.
    Send("checkbox_channel_select", "1", 0.0f, 0.0f, false, false);
    EXPECT_FLOAT_EQ(render->FindVec3Parameter("Intensity")->value[1], RenderSchemes::kIntensityOff);
    auto sliders = wrist.Named("wrist_slider_action");
    auto toggles = wrist.Named("ToggleChn");
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_FLOAT_EQ(toggles[0].value, -999.0f);
    EXPECT_FALSE(toggles[0].checked);
    EXPECT_EQ(toggles[0].argument, "1");
    ASSERT_GE(sliders.size(), 1u);
    EXPECT_FLOAT_EQ(sliders[0].value, -19.0f);
    EXPECT_EQ(sliders[0].argument, "1");

    // The remembered intensity of the channel is the one before it went off.
    EXPECT_FLOAT_EQ(render->GetSliderValues()[1], 0.5f);

    // The wrist menu's answer, marked -999, toggles nothing: the remembered value is not
    // overwritten by a second switch-off, and no second "ToggleChn" goes out. The menu's own
    // "wrist_slider_action" (it hears the wrist channel too) writes the sent -19.
    wrist.heard.clear();
    // A probe value: if the marked answer caused another switch-off, -3 would replace 0.5 as the
    // remembered intensity and the next check would fail.
    render->FindVec3Parameter("Intensity")->value[1] = -3.0f;
    // In this direction the -999 mark travels in the second value, whereas the relayed "ToggleChn"
    // carries it in the first.
    Send("checkbox_channel_select", "1", 0.0f, -999.0f, false, false, MenuStateMachine::kWristChannel);
    EXPECT_FLOAT_EQ(render->GetSliderValues()[1], 0.5f) << "not switched off a second time";
    EXPECT_FLOAT_EQ(render->FindVec3Parameter("Intensity")->value[1], RenderSchemes::kIntensityOff);
    EXPECT_TRUE(wrist.Named("ToggleChn").empty());
    ASSERT_EQ(wrist.Named("wrist_slider_action").size(), 1u);
    EXPECT_FLOAT_EQ(wrist.Named("wrist_slider_action")[0].value, -19.0f);

    // Switching it on again from the page restores the remembered value.
    Send("checkbox_channel_select", "1", 0.0f, 0.0f, false, true);
    EXPECT_FLOAT_EQ(render->FindVec3Parameter("Intensity")->value[1], 0.5f);

    // The menu has no "ToggleChn" handler: its own relay is an unknown event.
    TestUtil::LogCapture log;
    Send("ToggleChn", "1", -999.0f);
    EXPECT_TRUE(log.Contains("Unknown event: ToggleChn")) << log.Text();
}

TEST_F(VolumeMenuTest, ChannelAndPresetArgumentsThatAreNotNumbersInRangeAreIgnored)
{
    Open();
    const glm::vec3 before = render->FindVec3Parameter("Intensity")->value;
    // Valid channel arguments run from 0 to 3 and the whole text must be the number: a trailing
    // letter, a leading blank and an empty text are refused, as is a number too large for an int.
    for (const char* bad : {"", "x", "4", "-1", "1x", " 1", "99999999999999999999"})
    {
        SCOPED_TRACE(bad);
        // A fresh capture for each argument keeps a message logged for an earlier one from
        // satisfying the check for a later one.
        TestUtil::LogCapture log;
        Send("checkbox_channel_select", bad);
        Send("wrist_slider_action", bad, 1.0f);
        EXPECT_TRUE(log.Contains("ignored")) << log.Text();
    }
    EXPECT_EQ(render->FindVec3Parameter("Intensity")->value, before);
    for (const char* bad : {"0", "4", "two", ""})
    {
        SCOPED_TRACE(bad);
        TestUtil::LogCapture log;
        Send("shader_preset", bad);
        EXPECT_TRUE(log.Contains("ignored")) << log.Text();
        // A refused preset must not trigger a rebuild either; this also shows that the flag is
        // clear before the valid preset below sets it.
        EXPECT_FALSE(menu->NeedsRebuild());
    }
    Send("shader_preset", "2");
    // The page numbers presets from 1 and the project stores them from 0, so "2" becomes 1.
    EXPECT_EQ(project->GetShaderPreset(), 1);
    EXPECT_TRUE(menu->NeedsRebuild());
}

TEST_F(VolumeMenuTest, WristSliderSetsTheChannelIntensityAndSharesTheRender)
{
    Open();
    Send("wrist_slider_action", "2", 1.5f, 0.0f, true, false, MenuStateMachine::kWristChannel);
    EXPECT_FLOAT_EQ(render->FindVec3Parameter("Intensity")->value[2], 1.5f);
    Send("wrist_slider_action", "3", -4.0f, 0.0f, true, false, MenuStateMachine::kWristChannel);
    EXPECT_FLOAT_EQ(render->FindFloatParameter("Intensity  Ch. 4")->value, -4.0f);
    // Both actions were marked as still in progress, yet each sent the render. Wrist sliders share
    // every step, unlike the page's sliders, which wait for the release.
    EXPECT_EQ(client->Calls("uniforms").size(), 2u);
    EXPECT_TRUE(menu->NeedsRebuild());
}

// ---- Option boxes --------------------------------------------------------------------------------

TEST_F(VolumeMenuTest, OptionBoxesAndTheSurfaceBoxSitWhereTheirShareOfTheRowPutsThem)
{
    Open();
    SB::GUIElement* panel = menu->GetGUI()->GetElement("CheckBoxPanel");
    ASSERT_NE(panel, nullptr);
    Names names;
    std::vector<float> places;
    for (const auto& box : panel->GetChildren())
    {
        names.push_back(box->GetName());
        // The horizontal position is read as the last constraint of the box, so this relies on the
        // menu adding it after any others the box has.
        places.push_back(box->GetLayoutConstraints().back().value);
    }
    EXPECT_EQ(names, (Names{"COLORMAP", "ROI", "Surface"}));
    ASSERT_EQ(places.size(), 3u);
    EXPECT_FLOAT_EQ(places[0], 12.5f);
    EXPECT_FLOAT_EQ(places[1], 37.5f);
    EXPECT_FLOAT_EQ(places[2], 62.5f);
    auto* surface = dynamic_cast<SB::InteractiveElement*>(panel->GetElement("Surface"));
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->GetArgument(), "SURFACE");
    EXPECT_EQ(surface->GetAction(), "checkbox_action");
    // The template left the page.
    EXPECT_EQ(menu->GetGUI()->GetElement("CheckBoxTemplate"), nullptr);
    // The Surface box switches to render 1, and tells the other users.
    Send("checkbox_action", "SURFACE", 0.0f, 0.0f, false, true);
    EXPECT_EQ(project->GetRenderSchemes()->GetCurrentRenderID(), 1);
    EXPECT_EQ(client->Calls("render"), (Names{"1"}));
    EXPECT_TRUE(menu->NeedsRebuild());
}

// ---- Time series ---------------------------------------------------------------------------------

TEST_F(VolumeMenuTest, FrameSliderLabelFollowsTheTruncatedValueWhileHeld)
{
    Open();
    // 7.9 separates truncation from rounding: the label must say 7, not 8.
    Send("slider_action_frame", "", 7.9f, 0.0f, true);
    auto* label = dynamic_cast<SB::Label*>(menu->GetGUI()->GetElement("Framelabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetText(), "<b>Frame:</b> 7 ");
    EXPECT_TRUE(menu->IsFrameSliderHeld());
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(label->GetText(), "<b>Frame:</b> 7 ") << "Update leaves a held slider's label";
    Send("slider_action_frame", "", 7.9f, 0.0f, false);
    EXPECT_FALSE(menu->IsFrameSliderHeld());
}

TEST_F(VolumeMenuTest, RateSliderEndsHalfAStepBelowTheLastRate)
{
    Open();
    auto* rate = dynamic_cast<SB::Slider*>(menu->GetGUI()->GetElement("FrameHzSlider"));
    ASSERT_NE(rate, nullptr);
    const int end = project->GetFrameHzIndexEnd();
    EXPECT_FLOAT_EQ(rate->GetMin(), 0.0f);
    // The end index is one past the last rate and the slider value is truncated. With 5 rates the
    // slider would end at 4.5, which gives index 4; a maximum of 5 would let the handle select an
    // entry that does not exist.
    EXPECT_FLOAT_EQ(rate->GetMax(), float(end) - 0.5f);
    Send("frameHzSlider", "", float(end) - 0.5f);
    EXPECT_EQ(project->GetFrameHzIndex(), end - 1);
    Send("frameHzSlider", "", 0.99f);
    EXPECT_EQ(project->GetFrameHzIndex(), 0);
    // The loop box shows the non-looping state.
    auto* loop = dynamic_cast<SB::CheckBox*>(menu->GetGUI()->GetElement("LoopCheckBox"));
    ASSERT_NE(loop, nullptr);
    const bool looping = project->IsLooping();
    EXPECT_EQ(loop->IsChecked(), !looping);
    // The box is checked again without an Update in between, so the handler itself has to refresh
    // it.
    Send("volaction_loop");
    EXPECT_EQ(project->IsLooping(), !looping);
    EXPECT_EQ(loop->IsChecked(), looping);
}

// ---- Closing, covering, unknown actions ----------------------------------------------------------

TEST_F(VolumeMenuTest, ClosingInASessionSendsTheTwelveResetsAndLeavesTheMenusOpen)
{
    Open();
    client->state = MultiplayerClient::STATE_CONNECTED;
    // Clears whatever opening the project and the menu recorded, so that the list below contains
    // the close alone.
    client->calls.clear();
    Send("volaction_close");
    // Compares content and order together. The project and attached-project texts are a single
    // newline, the uniforms and new palettes are empty, and the numeric ids are -1.
    EXPECT_EQ(client->calls,
              (Names{"opened=\n", "attached=\n", "uniforms=", "attached uniforms=", "variant=-1", "attached variant=-1",
                     "colours=-1", "attached colours=-1", "palette=-1", "new palette=", "attached palette=-1",
                     "new attached palette="}));
    EXPECT_EQ(menus->GetStateCount(), 4u);
    EXPECT_EQ(menus->GetCurrentState(), menu);

    // Recording, the resets go out and both this menu and the project state close.
    client->state = MultiplayerClient::STATE_RECORDING;
    client->calls.clear();
    Send("volaction_close");
    EXPECT_EQ(client->calls.size(), 12u);
    // The two states left are root and main, so the project state was popped along with the menu.
    EXPECT_EQ(menus->GetStateCount(), 2u);
    menus->Update(0.0f, nullptr);
}

TEST_F(VolumeMenuTest, WithoutASessionClosingPopsTheMenuAndTheProjectState)
{
    Open();
    Send("volaction_close");
    EXPECT_TRUE(client->calls.empty() || client->Calls("opened").empty());
    EXPECT_EQ(menus->GetStateCount(), 2u);
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(core->GetCurrentProject(), nullptr) << "the project state's end closed the project";
}

// Covered by another menu the state hears only the wrist channel, and still applies it; shown
// again it hears every channel and rebuilds at the next Update.
TEST_F(VolumeMenuTest, CoveredTheMenuListensOnTheWristChannelOnly)
{
    Open();
    menus->PushState<HelpMenuState>();
    Send("slider_action", "Stride", 9.0f, 0.0f, false);
    // Pins the starting value, so the 1.25 checked further down must come from the wrist action.
    EXPECT_FLOAT_EQ(render->FindVec3Parameter("Intensity")->value[0], 0.0f);
    EXPECT_FLOAT_EQ(render->FindFloatParameter("Stride")->value, 2.0f) << "the page channel is not heard";
    Send("wrist_slider_action", "0", 1.25f, 0.0f, true, false, MenuStateMachine::kWristChannel);
    EXPECT_FLOAT_EQ(render->FindVec3Parameter("Intensity")->value[0], 1.25f);
    menus->PopState();
    EXPECT_TRUE(menu->NeedsRebuild());
    Send("slider_action", "Stride", 9.0f, 0.0f, false);
    EXPECT_FLOAT_EQ(render->FindFloatParameter("Stride")->value, 9.0f);
    // The rebuild waits for this Update and clears the flag; popping the covering menu just
    // requests it.
    menus->Update(0.0f, nullptr);
    EXPECT_FALSE(menu->NeedsRebuild());
}

TEST_F(VolumeMenuTest, AnUnknownActionIsOneWarningWithTheFileAndLine)
{
    Open();
    TestUtil::LogCapture log;
    Send("no_such_action");
    // Counts the message where other tests only look for it, so a second warning for the same
    // action would fail.
    EXPECT_EQ(log.Count("Unknown event: no_such_action"), 1u) << log.Text();
    // The place named in the warning is compared as literal text, so any change to what the menu
    // reports there has to be made here too.
    EXPECT_TRUE(log.Contains("File:menustates/densevoxelactionmenustate\nline:1261\n")) << log.Text();
    EXPECT_EQ(menu->GetType(), 3);
    EXPECT_TRUE(menu->IsMenuOpen());
}

// The menu button of the open-project state opens this menu; its own menu button closes it.
TEST_F(VolumeMenuTest, TheMenuButtonOpensAndClosesTheMenu)
{
    // Open is not used here, so the fixture's menu pointer stays null and the test works with the
    // state it finds on top of the stack.
    menus->PressMenuButton();
    auto* opened = dynamic_cast<Menu*>(menus->GetCurrentState());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->GetProject(), project);
    EXPECT_TRUE(opened->HasHandler("volaction_save"));
    EXPECT_TRUE(opened->HasHandler("second_project_settings"));
    menus->PressMenuButton();
    // Three states remain, so the menu button closes this menu but keeps the project open, unlike
    // the close action, which leaves two.
    EXPECT_EQ(menus->GetStateCount(), 3u);
}

// A voice command of kind 3 closes the top menu, also while this menu is covered, and is passed
// on to the other listeners; other kinds do nothing here.
TEST_F(VolumeMenuTest, VoiceKindThreeClosesTheTopMenuAndIsPassedOn)
{
    class VoiceListener : public SB::EventReceiver<VoiceCmd::VoiceCommandEvent>
    {
    public:
        void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override { kinds.push_back(event.kind); }
        std::vector<int> kinds;
    } other;
    Open();
    core->GetEventManager()->AddReceiver<VoiceCmd::VoiceCommandEvent>(&other, 255);
    VoiceCmd::VoiceCommandEvent event;
    event.kind = 2;
    core->GetEventManager()->SendEvent(event, 255);
    EXPECT_EQ(menus->GetStateCount(), 4u);
    menus->PushState<HelpMenuState>();
    event.kind = 3;
    // Drops the kind 2 event this listener also heard, so that what follows counts the deliveries
    // of kind 3 alone.
    other.kinds.clear();
    core->GetEventManager()->SendEvent(event, 255);
    // The stack went from 5 to 4, a single pop: the event that the menu passes on must not make it
    // close a second state.
    EXPECT_EQ(menus->GetStateCount(), 4u) << "the help menu on top closed";
    EXPECT_EQ(menus->GetCurrentState(), menu);
    // The listener heard it from the original send and once more from the menu's relay.
    EXPECT_EQ(other.kinds, (std::vector<int>{3, 3}));
    // The listener is a local and the event manager outlives the test body, so it has to be
    // unregistered before it goes out of scope.
    core->GetEventManager()->RemoveReceiver<VoiceCmd::VoiceCommandEvent>(&other);
}

TEST_F(VolumeMenuTest, SavingMarksTheSaveIconAndAnEditMarksItUnsaved)
{
    Open();
    SB::GUIElement* icon = menu->GetGUI()->GetElement("Save icon");
    ASSERT_NE(icon, nullptr);
    // Sends the expected colour through a proxy of its own, so any conversion made when a colour
    // is set applies to both sides of the comparison.
    auto kept = [](const std::string& variable) {
        SB::RenderProxy proxy;
        proxy.SetColor(GUILoader::GetInstance()->GetColorVariable(variable));
        return proxy.GetColor();
    };
    Send("slider_action", "Stride", 3.0f, 0.0f, false);
    EXPECT_EQ(icon->GetProxy().GetColor(), kept("Accent"));
    Send("volaction_save");
    EXPECT_EQ(icon->GetProxy().GetColor(), kept("AccentDark"));
}

TEST_F(VolumeMenuTest, TheTabletButtonShowsAndHidesTheTablet)
{
    Open();
    Tablet* tablet = core->GetTablet();
    ASSERT_NE(tablet, nullptr);
    Send("volaction_show_tablet", "", 0.0f, 0.0f, false, true);
    EXPECT_TRUE(tablet->IsVisible());
    EXPECT_TRUE(menu->NeedsRebuild());
    // The button's text changes during the rebuild, not in the action handler, so an Update is
    // needed before the label is read.
    menus->Update(0.0f, nullptr);
    auto* on = dynamic_cast<SB::Label*>(menu->GetGUI()->GetElement("TabletOnText"));
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->GetText(), "<b><c#e89c38ff>ON</c></b>");
    Send("volaction_show_tablet", "", 0.0f, 0.0f, false, false);
    EXPECT_FALSE(tablet->IsVisible());
    menus->Update(0.0f, nullptr);
    // The label pointer from before the second rebuild is used again, so the test depends on a
    // rebuild updating this element in place and not replacing it.
    EXPECT_EQ(on->GetText(), "<c#555555FF>ON</c>");
}

namespace
{
// The buttons that open other menus open them over this one: the configuration menu and the
// transfer-function editor (after the palette switched to it).
TEST_F(VolumeMenuTest, ConfigurationAndTransferFunctionMenusOpenOnTop)
{
    Open();
    const size_t depth = menus->GetStateCount();
    Send("volaction_config");
    EXPECT_NE(dynamic_cast<ConfigMenuState*>(menus->GetCurrentState()), nullptr);
    EXPECT_EQ(menus->GetStateCount(), depth + 1);
    // The configuration menu has to go first, because while covered the volume menu does not hear
    // the page's channel and would miss the next action.
    menus->PopState();
    menus->Update(0.0f, nullptr);
    ASSERT_EQ(menus->GetCurrentState(), menu);

    Send("volaction_transferFunction");
    EXPECT_NE(dynamic_cast<TransferFunctionMenuState*>(menus->GetCurrentState()), nullptr);
    EXPECT_EQ(project->GetRenderSchemes()->GetCurrentPaletteID(), RenderSchemes::k_transferFunctionPaletteID);
}
} // namespace
