// The transfer-function editor on a voxel project with a GL context: page switching, the hue
// table, colour anchors (append, renumbering after a removal), the colour table sent to the
// shaders (read back with glGetUniformfv), opacity anchors pressed and dragged on the histogram,
// who is told of edits, the colour picker reading the display's pixel, and the presets file
// (checked with Python's json module, tab indentation, key order, paging, malformed entries).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <epoxy/gl.h>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/idlemultiplayerclient.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/stateplayer.h"
#include "common/testutil.h"
#include "core.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "statesync/worldstate.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "foundation/voxels/renderschemes/transferfunction.h"
#include "menustates/menustatemachine.h"
#include "menustates/rootmenustate.h"
#include "menustates/transferfunctionmenustate.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbslider.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

namespace fs = std::filesystem;
using ColorAnchor = TransferFunction::ColorAnchor;
using OpacityAnchor = TransferFunction::OpacityAnchor;

// Counts the transfer-function sends.
class CountingClient : public TestUtil::IdleMultiplayerClient
{
public:
    // Reports whatever the test put into state, so a connection can be pretended without a
    // network.
    int GetState() const override { return state; }
    // The anchors are ignored; only the number of calls matters to the tests.
    void UpdateTransferFunctionColors(const std::vector<std::pair<float, glm::vec3>>&) override { ++colorSends; }
    void UpdateTransferFunctionOpacity(const std::vector<std::pair<float, float>>&) override { ++opacitySends; }
    int state = 0;
    // The counters are not reset between checks, so tests compare them with a value taken just
    // before the step.
    int colorSends = 0;
    int opacitySends = 0;
};

// Each test gets its own core, holding a counting client, a narration player with a settable
// state, and a voxel project. Tests set anchors on tf, open the menu, feed it actions with Send or
// Histogram, and then read back the function, the GUI elements or the presets file.
class TransferFunctionMenuGL : public TestUtil::GLTest
{
protected:
    // Runs once for the suite. The managers are singletons, so their base paths hold for every
    // test and must be set before the first core loads textures or shaders.
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
    }
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the core and the project exist
        // only within its lifetime.
        TestUtil::GLTest::SetUp();
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        auto owned = std::make_unique<CountingClient>();
        // The raw pointer is taken before the move, because the core owns the client afterwards.
        // The narration player is handled the same way.
        client = owned.get();
        core->SetMultiplayerClient(std::move(owned));
        auto player = std::make_unique<TestUtil::StatePlayer>();
        narration = player.get();
        core->SetNarrationPlayer(std::move(player));
        // The core owns the project it is given.
        project = new VoxelProject(core.get(), false);
        project->Init();
        core->SetProject(project);
        // Belongs to the project, so it must not be used once the core has been given another
        // project or none.
        tf = project->GetRenderSchemes()->GetTransferFunction();
        menus = core->GetMenuStateMachine();
        // The root state lies below the editor, so an open editor means a stack of two.
        menus->PushState<RootMenuState>();
    }
    void TearDown() override
    {
        // The menus are closed while the core and the project still exist, as closing the editor
        // works on the transfer function.
        menus->CloseAll();
        core.reset();
        std::error_code error;
        // The file would otherwise carry over into the next test. The overload with an error code
        // does not throw, and a missing file is no problem.
        fs::remove(UserFile(), error);
        TestUtil::GLTest::TearDown();
    }
    // The user's presets file, which the menu reads on opening. A test that wants its own contents
    // has to write them before Open.
    static fs::path UserFile()
    {
        return SB::FileSystem::GetAbsolutePath("transferFunctionPresets.json", SB::Location::ProgramData).string();
    }
    // Pushes a new editor and points menu at it, so element pointers from an earlier editor must
    // not be reused.
    TransferFunctionMenuState* Open()
    {
        menu = menus->PushState<TransferFunctionMenuState>();
        // There is no GUI without a project. Otherwise one layout is forced here, since Histogram
        // and the cursor checks need real centres and half sizes.
        if (menu->GetGUI())
            menu->GetGUI()->Layout(SB::GUIScreen{1.0f, 1.0f, 256, 256, 1.0f, 1.0f}, 0.0f, true);
        return menu;
    }
    // Hands the action directly to the menu without going through the event manager. x and y
    // travel as value and value2; pressed means the pointer is still held, and the default of
    // false makes a finished click.
    void Send(const std::string& name, const std::string& argument = "", float x = 0, float y = 0, bool pressed = false)
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.argument = argument;
        action.value = x;
        action.value2 = y;
        action.inProgress = pressed;
        menu->EventReceiver_OnEvent(action);
    }
    // A press or release on the histogram at (u, v) of its own 0..1 square.
    void Histogram(float u, float v, bool pressed)
    {
        SB::GUIElement* view = Element("TransferFunctionHistogram");
        const glm::vec2 c = view->GetCentre(), h = view->GetHalfSize();
        // Goes from the element's square to menu coordinates: the left edge is c.x - h.x and the
        // full width 2 * h.x. With centre 0.1 and half size 0.4, u = 0.25 gives -0.1. Values above
        // 1 are allowed and land outside the element.
        Send("dragHistogram", "", c.x - h.x + 2 * h.x * u, c.y - h.y + 2 * h.y * v, pressed);
    }
    // Needs an open menu that has a GUI.
    SB::GUIElement* Element(const std::string& name) { return menu->GetGUI()->GetElement(name); }
    SB::MultiSlider* Bar() { return dynamic_cast<SB::MultiSlider*>(Element("ColorSlider")); }
    // The names on the current page only, in the order of the window's children.
    std::vector<std::string> PresetButtons()
    {
        std::vector<std::string> names;
        for (const auto& child : Element("PresetWindow")->GetChildren())
            names.push_back(child->GetName());
        return names;
    }
    void WriteUserFile(const std::string& text)
    {
        fs::create_directories(UserFile().parent_path());
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the menu reads it. Binary mode keeps the bytes as given.
        std::ofstream(UserFile(), std::ios::binary) << text;
    }
    std::string ReadUserFile()
    {
        // A missing file yields an empty string rather than a failure.
        std::ifstream in(UserFile(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<Core> core;
    // This and the pointers below are borrowed from objects the core owns, directly or through the
    // project or the menus.
    CountingClient* client = nullptr;
    TestUtil::StatePlayer* narration = nullptr;
    VoxelProject* project = nullptr;
    TransferFunction* tf = nullptr;
    MenuStateMachine* menus = nullptr;
    // Set by Open; after the state is popped it must not be used until Open has run again.
    TransferFunctionMenuState* menu = nullptr;
};

TEST_F(TransferFunctionMenuGL, HueSectorsGiveTheColourOfTheHue)
{
    // The colours of fully saturated, full-value hues (as colorsys.hsv_to_rgb(h / 360, 1, 1)).
    struct Case
    {
        float hue;
        glm::vec3 colour;
    };
    // Covers the start of each 60 degree sector and points inside some of them. Inside a sector
    // one component runs linearly: hue 30 has green 30 / 60 = 0.5, hue 90 has red (120 - 90) / 60
    // = 0.5, and hue 359 has blue (360 - 359) / 60 = 0.0167.
    for (const Case& c : {Case{0, {1, 0, 0}}, Case{30, {1, 0.5f, 0}}, Case{60, {1, 1, 0}}, Case{120, {0, 1, 0}},
                          Case{180, {0, 1, 1}}, Case{240, {0, 0, 1}}, Case{300, {1, 0, 1}},
                          Case{359, {1, 0, 0.0166667f}}, Case{90, {0.5f, 1, 0}}, Case{270, {0.5f, 0, 1}}})
    {
        SCOPED_TRACE(c.hue);
        const glm::vec3 got = TransferFunctionMenuState::HueColor(c.hue);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], c.colour[i], 1e-5) << i;
    }
}

TEST_F(TransferFunctionMenuGL, PagesSwitchAndDisableWhatIsHidden)
{
    // Set before Open, because the menu creates one handle per colour anchor when it opens.
    tf->SetAnchors({{0.0f, {1, 0, 0}}, {0.5f, {0, 1, 0}}}, {{0.0f, 0.0f}, {1.0f, 1.0f}});
    Open();
    ASSERT_NE(menu->GetGUI(), nullptr);
    EXPECT_EQ(menu->GetType(), 5);
    EXPECT_TRUE(Element("TransferFunctionMenu")->IsVisible());
    EXPECT_FALSE(Element("TransferFunctionColorMenu")->IsVisible());
    EXPECT_FALSE(Element("TransferFunctionPresetMenu")->IsVisible());
    EXPECT_FALSE(Element("PresetOptions")->IsVisible());
    ASSERT_EQ(menu->GetColorHandleCount(), 2);
    // Handles are named after the index of their anchor, and the button inside passes that index
    // on as its argument.
    auto* button1 = dynamic_cast<SB::InteractiveElement*>(Bar()->GetElement("1")->GetElement("SliderButton"));
    ASSERT_NE(button1, nullptr);
    EXPECT_EQ(button1->GetAction(), "openEditColorMenu");
    EXPECT_EQ(button1->GetArgument(), "1");
    EXPECT_TRUE(button1->IsEnabled());
    EXPECT_EQ(Bar()->GetElement("1")->GetElement("SliderValue"), nullptr);

    Send("openColorMenu");
    EXPECT_FALSE(Element("TransferFunctionMenu")->IsVisible());
    EXPECT_TRUE(Element("TransferFunctionColorMenu")->IsVisible());
    // Hiding the page is not enough: the handle's button must also be disabled until the main page
    // returns.
    EXPECT_FALSE(button1->IsEnabled());
    EXPECT_TRUE(Element("AddButton")->IsVisible());
    // The colour page serves both adding and editing. Opened for adding, it shows the add button
    // and hides the elements for editing.
    for (const char* edit : {"EditColorPreview", "EditColorLabels", "EditSliderButtons"})
        EXPECT_FALSE(Element(edit)->IsVisible()) << edit;
    // The picker opens at red with the cursor in the top-right corner.
    EXPECT_EQ(menu->GetPickedColor(), glm::vec3(1, 0, 0));
    SB::GUIElement* picker = Element("ColorPicker");
    // The cursor is held 0.02 inside the corner on both axes.
    EXPECT_EQ(Element("ColorPickerCursor")->GetCentre(), picker->GetCentre() + picker->GetHalfSize() - glm::vec2(0.02f));
    EXPECT_FLOAT_EQ(dynamic_cast<SB::Slider*>(Element("HueSlider"))->GetValue(), 0.0f);

    Send("closeMenu");
    EXPECT_TRUE(Element("TransferFunctionMenu")->IsVisible());
    EXPECT_TRUE(button1->IsEnabled());
    Send("openEditColorMenu", "1");
    EXPECT_EQ(menu->GetSelectedColor(), 1);
    EXPECT_FALSE(Element("AddButton")->IsVisible());
    EXPECT_TRUE(Element("EditColorPreview")->IsVisible());
    // The preview takes the colour of the handle being edited. Both sides come from proxies, so
    // any conversion applies to both.
    EXPECT_EQ(Element("EditColorPreview")->GetProxy().GetColor(),
              Bar()->GetElement("1")->GetElement("SliderButtonBackground")->GetProxy().GetColor());
    // Exit on another page returns to the main page; on the main page it closes the menu.
    Send("transferFunction_exit");
    EXPECT_TRUE(Element("TransferFunctionMenu")->IsVisible());
    Send("openPresetMenu");
    EXPECT_TRUE(Element("TransferFunctionPresetMenu")->IsVisible());
    EXPECT_FALSE(Element("TransferFunctionMenu")->IsVisible());
    Send("transferFunction_exit");
    EXPECT_TRUE(Element("TransferFunctionMenu")->IsVisible());
    // Still the root and the editor: leaving the preset page did not pop the menu.
    EXPECT_EQ(menus->GetStateCount(), 2u);
    Send("transferFunction_exit");
    EXPECT_TRUE(menus->IsRootOnly());
    // The frame after closing must run without the editor.
    menus->Update(0.0f, nullptr);
}

TEST_F(TransferFunctionMenuGL, ColourAnchorsAppendAndRenumber)
{
    tf->SetAnchors({{0.0f, {1, 0, 0}}, {0.3f, {0, 1, 0}}, {0.6f, {0, 0, 1}}}, {});
    Open();
    ASSERT_EQ(menu->GetColorHandleCount(), 3);
    // A picked colour (as shown) is stored linear: each component to the power 2.2.
    Send("openColorMenu");
    // The hue slider sends its position in degrees as the value; 60 is yellow at full saturation.
    Send("slide_hue", "", 60.0f);
    Send("addColor");
    ASSERT_EQ(tf->GetColors().size(), 4u);
    // A new anchor goes to the end of the list at position 1, whatever the positions of the
    // others.
    EXPECT_FLOAT_EQ(tf->GetColors()[3].first, 1.0f);
    const glm::vec3 shown = menu->GetPickedColor();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(tf->GetColors()[3].second[i], std::pow(shown[i], 2.2f), 1e-6);
    ASSERT_EQ(menu->GetColorHandleCount(), 4);
    SB::GUIElement* added = Bar()->GetElement("3");
    ASSERT_NE(added, nullptr);
    EXPECT_FLOAT_EQ(Bar()->GetValue(3), 1.0f);
    // Adding a colour also returns to the main page.
    EXPECT_TRUE(Element("TransferFunctionMenu")->IsVisible());

    // Removing anchor 1 of 4 renames handles 2 and 3 to 1 and 2.
    SB::GUIElement* third = Bar()->GetElement("2");
    // The pointers are taken before the removal so that the checks below can tell renamed handles
    // from newly created ones.
    SB::GUIElement* fourth = Bar()->GetElement("3");
    Send("openEditColorMenu", "1");
    Send("removeColor");
    EXPECT_EQ(menu->GetColorHandleCount(), 3);
    EXPECT_EQ(tf->GetColors().size(), 3u);
    EXPECT_EQ(Bar()->GetElement("1"), third);
    EXPECT_EQ(Bar()->GetElement("2"), fourth);
    EXPECT_EQ(Bar()->GetElement("3"), nullptr);
    // The argument has to be renumbered along with the name, or a click on the handle would edit
    // the wrong anchor.
    EXPECT_EQ(dynamic_cast<SB::InteractiveElement*>(third->GetElement("SliderButton"))->GetArgument(), "1");
    EXPECT_EQ(dynamic_cast<SB::InteractiveElement*>(fourth->GetElement("SliderButton"))->GetArgument(), "2");
    EXPECT_EQ(Bar()->GetHandleCount(), 3);
    // The removed handle is parked at first and released by the next Update.
    EXPECT_EQ(menu->GetRemovalCount(), 1u);
    menu->Update(0.0f, nullptr);
    EXPECT_EQ(menu->GetRemovalCount(), 0u);

    // Moving a handle moves its anchor; a bad argument moves nothing.
    Send("colorSliderChange", "2", 0.8f, 0, true);
    // Index 2 is now the anchor that was added at 1.0, after the renumbering.
    EXPECT_FLOAT_EQ(tf->GetColors()[2].first, 0.8f);
    Send("colorSliderChange", "two", 0.1f, 0, false);
    EXPECT_FLOAT_EQ(tf->GetColors()[2].first, 0.8f);
    // A non-numeric anchor argument selects anchor 0.
    Send("openEditColorMenu", "x");
    // Unlike the slider, which ignores a bad argument, opening the edit page falls back to the
    // first anchor.
    EXPECT_EQ(menu->GetSelectedColor(), 0);
}

TEST_F(TransferFunctionMenuGL, ColourTableFromTheLookupAndIntoTheShaders)
{
    // Red at 0 to blue at 1, opacity rising from 0 to 1.
    tf->SetAnchors({{0.0f, {1, 0, 0}}, {1.0f, {0, 0, 1}}}, {{0.0f, 0.0f}, {1.0f, 1.0f}});
    Open();
    const std::vector<glm::vec4>& table = menu->GetColorTable();
    ASSERT_EQ(table.size(), 256u);
    // Entry i holds the function at i / 255 (quantised to bytes).
    for (int i : {0, 1, 64, 127, 200, 254})
    {
        SCOPED_TRACE(i);
        const float t = float(i) / 255.0f;
        // For i = 64, t is about 0.251, so red is near 0.749 and blue and alpha are near 0.251.
        // One and a half byte steps allow for the quantisation.
        EXPECT_NEAR(table[size_t(i)].r, 1.0f - t, 1.5f / 255.0f);
        EXPECT_NEAR(table[size_t(i)].g, 0.0f, 1e-6);
        EXPECT_NEAR(table[size_t(i)].b, t, 1.5f / 255.0f);
        EXPECT_NEAR(table[size_t(i)].a, t, 1.5f / 255.0f);
    }
    // The last entry repeats the one before it, which is why 255 is missing from the loop above.
    EXPECT_EQ(table[255], table[254]);

    // The uniforms of both programs hold the table; the histogram's the anchors too.
    for (const char* name : {"TransferFunctionHistogram", "ColorSlider"})
    {
        SCOPED_TRACE(name);
        // The program is reached through the element's own material, so the check covers the
        // shader that really draws it.
        SB::Shader* shader = Element(name)->GetProxy().GetMaterial()->GetShader();
        ASSERT_NE(shader, nullptr);
        const GLuint program = shader->GetProgramID();
        for (int i : {0, 100, 254, 255})
        {
            const std::string uniform = "u_colors[" + std::to_string(i) + "]";
            const GLint location = glGetUniformLocation(program, uniform.c_str());
            // OpenGL returns -1 for a name that is not an active uniform, and reading from that
            // location would give nothing to compare.
            ASSERT_NE(location, -1) << uniform;
            // Starts at a value the table cannot hold, so a read that wrote nothing would be
            // noticed.
            glm::vec4 read(-1.0f);
            glGetUniformfv(program, location, &read.x);
            // Exact equality is right here, as floats are uploaded and read back without
            // conversion.
            EXPECT_EQ(read, table[size_t(i)]) << uniform;
        }
    }
    const GLuint histogram = Element("TransferFunctionHistogram")->GetProxy().GetMaterial()->GetShader()->GetProgramID();
    GLint count = -1;
    // With an unknown name the location is -1, the call fails and count keeps its -1, so the check
    // below catches that too.
    glGetUniformiv(histogram, glGetUniformLocation(histogram, "u_numOpacityAnchors"), &count);
    EXPECT_EQ(count, 2);
    glm::vec2 second(-1.0f);
    glGetUniformfv(histogram, glGetUniformLocation(histogram, "u_opacityAnchors[1]"), &second.x);
    EXPECT_EQ(second, glm::vec2(1.0f, 1.0f));
    glm::vec4 bin(-1.0f);
    glGetUniformfv(histogram, glGetUniformLocation(histogram, "u_histogram[0]"), &bin.x);
    EXPECT_EQ(bin, glm::vec4(0.0f)); // no histogram computed: one zero entry

    // Without colour anchors the entries are white with the curve's alpha.
    Send("clearPreset");
    tf->SetAnchors({}, {{0.0f, 0.5f}});
    // Rebuilds the table from the anchors just set; false means that no one else is told.
    menu->UpdateShaders(false);
    const glm::vec4 white = menu->GetColorTable()[10];
    EXPECT_EQ(glm::vec3(white), glm::vec3(1, 1, 1));
    // 0.5 falls between the bytes 127 and 128, so the result may be off by part of a step.
    EXPECT_NEAR(white.a, 0.5f, 1.0f / 255.0f);
}

TEST_F(TransferFunctionMenuGL, OpacityAnchorsArePressedDraggedAndRemoved)
{
    tf->SetAnchors({}, {});
    Open();
    // Pressing on an empty histogram adds an anchor at the point; dragging moves it; the release
    // tells the others once.
    client->state = MultiplayerClient::STATE_CONNECTED;
    // Counted after Open, so anything sent while opening does not matter.
    const int before = client->opacitySends;
    Histogram(0.25f, 0.5f, true);
    ASSERT_EQ(tf->GetOpacities().size(), 1u);
    EXPECT_FLOAT_EQ(tf->GetOpacities()[0].first, 0.25f);
    EXPECT_FLOAT_EQ(tf->GetOpacities()[0].second, 0.5f);
    // The function is locked from the press until the release, which keeps other changes out
    // during the drag.
    EXPECT_TRUE(tf->IsLocked());
    // About 0.058 from the anchor and still pressed, so the same anchor moves and no second one
    // appears.
    Histogram(0.28f, 0.55f, true);
    EXPECT_NEAR(tf->GetOpacities()[0].first, 0.28f, 1e-5);
    // Moves during the drag are not sent; only the release is.
    EXPECT_EQ(client->opacitySends, before);
    EXPECT_FALSE(Element("TransferFunctionTitle")->IsVisible()); // the drag focus
    Histogram(0.30f, 0.60f, false);
    EXPECT_EQ(client->opacitySends, before + 1);
    EXPECT_FALSE(tf->IsLocked());
    EXPECT_TRUE(Element("TransferFunctionTitle")->IsVisible());
    EXPECT_TRUE(Element("TransferFunctionMenu")->IsVisible());
    EXPECT_FALSE(Element("TransferFunctionColorMenu")->IsVisible());

    // Distances measured from an anchor at (0.5, 0.5): below 0.1 grabs, 0.1 exactly adds.
    struct Case
    {
        const char* name;
        glm::vec2 press;
        size_t anchors;
    };
    // The distance is Euclidean: 0.05 on both axes gives 0.0707, below the limit. In floats 0.6 -
    // 0.5 comes out slightly above 0.1, which puts the second case on the adding side.
    for (const Case& c : {Case{"0.099 away grabs", {0.599f, 0.5f}, 1}, Case{"0.1 away adds", {0.5f, 0.6f}, 2},
                          Case{"diagonal 0.0707 grabs", {0.55f, 0.55f}, 1}})
    {
        SCOPED_TRACE(c.name);
        tf->SetAnchors({}, {{0.5f, 0.5f}});
        // At the histogram's own coordinates, so that 0.1 stays 0.1 (as near as floats get).
        menu->DragOpacityAnchor(c.press, true);
        EXPECT_EQ(tf->GetOpacities().size(), c.anchors);
        // Ends the drag, so that the next case starts with a fresh press.
        menu->DragOpacityAnchor(c.press, false);
    }
    // A pointer past the right edge is clamped: the anchor sits at 1.0.
    tf->SetAnchors({}, {{0.95f, 0.5f}});
    // The press is 0.01 from the anchor and grabs it; the next call drags it beyond the edge.
    Histogram(0.96f, 0.5f, true);
    Histogram(1.4f, 0.5f, true);
    Histogram(1.4f, 0.5f, false);
    EXPECT_FLOAT_EQ(tf->GetOpacities()[0].first, 1.0f);

    // Remove mode: a press and release far from every anchor changes nothing; on an anchor it
    // removes it, hides the label and ends the mode.
    tf->SetAnchors({}, {{0.2f, 0.2f}, {0.8f, 0.8f}});
    Send("removeOpacityAnchor");
    EXPECT_TRUE(menu->IsRemoveOpacityMode());
    EXPECT_TRUE(Element("RemoveOpacityAnchorLabel")->IsVisible());
    // The middle is about 0.42 from both anchors. In normal mode this press would add an anchor,
    // but in remove mode it must not.
    Histogram(0.5f, 0.5f, true);
    Histogram(0.5f, 0.5f, false);
    EXPECT_EQ(tf->GetOpacities().size(), 2u);
    EXPECT_TRUE(menu->IsRemoveOpacityMode());
    // 0.01 from the second anchor, so that one is removed and the one at 0.2 stays.
    Histogram(0.81f, 0.8f, true);
    Histogram(0.81f, 0.8f, false);
    ASSERT_EQ(tf->GetOpacities().size(), 1u);
    EXPECT_FLOAT_EQ(tf->GetOpacities()[0].first, 0.2f);
    EXPECT_FALSE(menu->IsRemoveOpacityMode());
    EXPECT_FALSE(Element("RemoveOpacityAnchorLabel")->IsVisible());
    // Without anchors remove mode cannot be entered.
    tf->SetAnchors({}, {});
    Send("removeOpacityAnchor");
    EXPECT_FALSE(menu->IsRemoveOpacityMode());
}

TEST_F(TransferFunctionMenuGL, AnEditReRecordsTheKeyFrameUnderTheTimeCursor)
{
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    auto track = std::dynamic_pointer_cast<WorldStateTrack>(keyFrames->GetKeyFrameTrack(1));
    ASSERT_NE(track, nullptr);
    StateSync::WorldState* world = core->GetWorldState();
    // The skybox ID serves as a marker: 5 is the scene the key frame was taken with, 7 the changed
    // one.
    world->SetBlockValue<int32_t>(StateSync::StateBlock::kSkyboxID, 5);
    track->AddKeyFrame(0, 1000, false);
    // The pair is start and hold of the key frame under the time cursor, which the test has not
    // moved.
    ASSERT_EQ(keyFrames->GetKeyFrameTime(1), glm::ivec2(0, 1000));
    Open();
    // The scene changed since the key frame was taken; an edit takes the scene into it again.
    world->SetBlockValue<int32_t>(StateSync::StateBlock::kSkyboxID, 7);
    // Changing the scene alone leaves the key frame as it was; it takes an edit to record it
    // again.
    EXPECT_EQ(track->GetStateAt(0).GetBlockValue<int32_t>(StateSync::StateBlock::kSkyboxID), 5);
    tf->SetAnchors({}, {{0.5f, 0.5f}});
    // A release without a press before it, 0.02 from the anchor, counts as a finished edit.
    menu->DragOpacityAnchor(glm::vec2(0.52f, 0.5f), false);
    EXPECT_EQ(track->GetStateAt(0).GetBlockValue<int32_t>(StateSync::StateBlock::kSkyboxID), 7);
    // The key frame is replaced in place: same start, same hold and no additional entry.
    EXPECT_EQ(track->GetKeyFrameTimes(), (std::map<int, int>{{0, 1000}}));
}

TEST_F(TransferFunctionMenuGL, WhoIsToldOfAnEdit)
{
    tf->SetAnchors({{0.0f, {1, 1, 1}}}, {});
    Open();
    struct Case
    {
        const char* name;
        int client;
        int narration;
        bool notify;
        bool sent;
    };
    // An edit is sent when the client is connected, notice is asked for and no narration is
    // playing or paused. While a narration is being recorded it is sent even without a connection
    // or a notice, as the fourth row shows.
    const Case cases[] = {
        {"connected", MultiplayerClient::STATE_CONNECTED, TestUtil::StatePlayer::STATE_IDLE, true, true},
        {"connected, no notice", MultiplayerClient::STATE_CONNECTED, TestUtil::StatePlayer::STATE_IDLE, false, false},
        {"alone", MultiplayerClient::STATE_INACTIVE, TestUtil::StatePlayer::STATE_IDLE, true, false},
        {"recording a narration", MultiplayerClient::STATE_INACTIVE, TestUtil::StatePlayer::STATE_RECORDING, false, true},
        {"connected while a narration plays", MultiplayerClient::STATE_CONNECTED, TestUtil::StatePlayer::STATE_PLAYING,
         true, false},
        {"connected, narration paused", MultiplayerClient::STATE_CONNECTED, TestUtil::StatePlayer::STATE_PAUSED, true,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        client->state = c.client;
        narration->state = c.narration;
        // Differences are compared, since the counters run on over all rows.
        const int colours = client->colorSends;
        const int opacities = client->opacitySends;
        menu->UpdateShaders(c.notify);
        EXPECT_EQ(client->colorSends - colours, c.sent ? 1 : 0);
        EXPECT_EQ(client->opacitySends - opacities, c.sent ? 1 : 0);
    }
    // Back to idle before the tear-down closes the menu.
    narration->state = TestUtil::StatePlayer::STATE_IDLE;
}

TEST_F(TransferFunctionMenuGL, TheColourBarShowsTheFunctionFromLeftToRight)
{
    // Red at 0 to blue at 1: at a fraction f across the bar the colour is (1 - f, 0, f).
    tf->SetAnchors({{0.0f, {1, 0, 0}}, {1.0f, {0, 0, 1}}}, {{0.0f, 1.0f}});
    // A single opacity anchor of 1 makes the whole table opaque.
    Open();
    VirtualDisplay* display = core->GetVirtualDisplay();
    SB::FBO* buffer = display->GetFrameBuffer(0);
    ASSERT_NE(buffer, nullptr);
    int width = 0, height = 0;
    buffer->GetSize(width, height);
    ASSERT_GT(width, 16);
    ASSERT_GT(height, 16);
    const float aspect = float(width) / float(height);
    // Open laid the menu out for a square of 256 pixels. The buffer has its own size and aspect,
    // so the layout is repeated for it.
    menu->GetGUI()->Layout(SB::GUIScreen{1.0f, aspect, width, height, 1.0f, 1.0f}, 0.0f, true);
    menu->UpdateShaders(false);
    buffer->Bind();
    glViewport(0, 0, width, height);
    // Without depth test and blending, the pixels hold exactly what the bar's shader writes.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    SB::GUIElement* bar = Element("ColorSlider");
    // The bar alone (its handles are not part of the colour).
    bar->Draw(glm::ortho(-aspect, aspect, -1.0f, 1.0f), false);
    // Must happen while the buffer is still bound.
    const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, width, height);
    buffer->Unbind();
    TestUtil::TempDir dir;
    EXPECT_TRUE(TestUtil::SavePicture(TestUtil::PictureFolder(dir) / "colourbar.png", pixels, width, height));

    const SB::GUIRect rect = bar->GetRect();
    const float rowY = (rect.top + rect.bottom) / 2.0f;
    // Maps -1..1 to 0..height: with a height of 200, rowY = 0.5 gives row 150. OpenGL returns the
    // bottom row first and y points up, so nothing is flipped.
    const int py = int((rowY + 1.0f) / 2.0f * float(height));
    ASSERT_GE(py, 0);
    ASSERT_LT(py, height);
    int checked = 0;
    for (float f : {0.05f, 0.25f, 0.5f, 0.75f, 0.95f})
    {
        SCOPED_TRACE(f);
        const float x = rect.left + (rect.right - rect.left) * f;
        // x runs from -aspect to aspect, so it is divided by the aspect first. In a 400 by 200
        // buffer x = 1 becomes 0.5 and then column 300.
        const int px = int((x / aspect + 1.0f) / 2.0f * float(width));
        ASSERT_GE(px, 0);
        ASSERT_LT(px, width);
        const uint8_t* p = &pixels[(size_t(py) * size_t(width) + size_t(px)) * 4];
        // A table entry (1/256 of the bar), a pixel and the byte rounding of slack.
        const float slack = 3.0f;
        // At f = 0.25 red should be about 191 and blue about 64.
        EXPECT_NEAR(p[0], 255.0f * (1.0f - f), slack);
        EXPECT_NEAR(p[1], 0.0f, 2.0f);
        EXPECT_NEAR(p[2], 255.0f * f, slack);
        ++checked;
    }
    EXPECT_EQ(checked, 5);
}

TEST_F(TransferFunctionMenuGL, ThePickerReadsThePixelShownUnderTheCursor)
{
    Open();
    VirtualDisplay* display = core->GetVirtualDisplay();
    SB::FBO* buffer = display->GetFrameBuffer(0);
    ASSERT_NE(buffer, nullptr);
    const SB::GUIScreen surface = display->GetSurface(0);
    ASSERT_GT(surface.width, 1);
    ASSERT_GT(surface.height, 1);
    // Left half one colour, right half another; the bottom-right quarter a third.
    buffer->Bind();
    // The scissor also limits glClear, so it is off for the first clear, which must fill the whole
    // buffer. The later clears paint over parts of it, so their order matters.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // Subtracting the half instead of using it twice covers the last column when the width is odd.
    glScissor(surface.width / 2, 0, surface.width - surface.width / 2, surface.height);
    glClearColor(1.0f, 0.0f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The scissor box starts at the bottom-left corner, so this is the lower half of the right
    // side.
    glScissor(surface.width / 2, 0, surface.width - surface.width / 2, surface.height / 2);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Left on, it would clip whatever is drawn or cleared next.
    glDisable(GL_SCISSOR_TEST);
    buffer->Unbind();

    const glm::vec2 half = menu->GetGUI()->GetHalfSize();
    ASSERT_GT(half.x, 0.0f);
    struct Case
    {
        const char* name;
        glm::vec2 uv; // 0..1 across the menu, from its bottom-left corner
        glm::vec3 colour;
    };
    for (const Case& c : {Case{"left", {0.2f, 0.7f}, {0.25f, 0.5f, 0.75f}}, Case{"top right", {0.8f, 0.8f}, {1, 0, 0.5f}},
                          Case{"bottom right", {0.8f, 0.2f}, {0, 1, 0}}})
    {
        SCOPED_TRACE(c.name);
        // PickColor takes menu coordinates with the origin in the centre: u = 0.2 becomes -0.6
        // times the half width, and u = 0.8 becomes +0.6 times it.
        menu->PickColor(glm::vec2(-half.x + 2 * half.x * c.uv.x, -half.y + 2 * half.y * c.uv.y));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(menu->GetPickedColor()[i], c.colour[i], 1.0f / 255.0f) << i;
        // The expected colour goes through a proxy of its own, since the element's proxy may store
        // a converted value.
        EXPECT_EQ(Element("ColorPreview")->GetProxy().GetColor(),
                  [&] {
                      SB::RenderProxy proxy;
                      proxy.SetColor(glm::vec4(menu->GetPickedColor(), 1.0f));
                      return proxy.GetColor();
                  }());
    }
}

TEST_F(TransferFunctionMenuGL, PresetsAreCopiedListedPagedAndApplied)
{
    // A file left over from elsewhere would hide whether the menu makes the copy itself.
    ASSERT_FALSE(fs::exists(UserFile()));
    Open();
    // The first opening copies the shipped presets into the user's file.
    ASSERT_TRUE(fs::is_regular_file(UserFile()));
    const std::vector<std::string> shipped = menu->GetPresetNames();
    ASSERT_GE(shipped.size(), 1u);
    // A page holds at most six presets.
    EXPECT_LE(PresetButtons().size(), 6u);
    EXPECT_EQ(PresetButtons().front(), shipped.front());
    auto* first = dynamic_cast<SB::InteractiveElement*>(Element("PresetWindow")->GetChildren()[0].get());
    EXPECT_EQ(first->GetAction(), "applyPreset");
    EXPECT_EQ(first->GetArgument(), shipped.front());
    EXPECT_EQ(dynamic_cast<SB::Label*>(first->GetElement("ButtonLabel"))->GetText(), shipped.front());

    Send("openPresetMenu");
    Send("applyPreset", shipped.front());
    EXPECT_EQ(menu->GetPresetName(), shipped.front());
    EXPECT_TRUE(Element("PresetOptions")->IsVisible());
    EXPECT_TRUE(Element("TransferFunctionMenu")->IsVisible());
    EXPECT_FALSE(tf->GetColors().empty());
    // The handles are rebuilt to match the colour anchors of the preset.
    EXPECT_EQ(menu->GetColorHandleCount(), int(tf->GetColors().size()));

    // An unknown name empties the function; clearing hides the options.
    Send("applyPreset", "No such preset");
    EXPECT_TRUE(tf->GetColors().empty());
    EXPECT_TRUE(tf->GetOpacities().empty());
    Send("clearPreset");
    EXPECT_EQ(menu->GetPresetName(), "");
    EXPECT_FALSE(Element("PresetOptions")->IsVisible());
}

TEST_F(TransferFunctionMenuGL, PagingWithNoneSixAndSevenPresets)
{
    struct Case
    {
        int presets;
        std::vector<size_t> pages; // buttons on each page reached by "nextPresetPage"
    };
    // Six presets must not produce an empty second page, and an empty list still counts as one
    // page with no buttons.
    for (const Case& c : {Case{0, {0}}, Case{6, {6}}, Case{7, {6, 1}}, Case{13, {6, 6, 1}}})
    {
        SCOPED_TRACE(c.presets);
        std::string text = "{";
        // Two digits in each name, p00 to p12, keep the sorted order equal to the numeric order.
        for (int i = 0; i < c.presets; ++i)
            text += std::string(i ? "," : "") + "\"p" + std::to_string(i / 10) + std::to_string(i % 10) +
                    "\": {\"colors\": [], \"opacity\": []}";
        text += "}";
        WriteUserFile(text);
        Open();
        std::vector<size_t> seen = {PresetButtons().size()};
        // Four steps are more than the longest case needs. On the last page the action leaves the
        // page number alone, which ends the loop.
        for (int step = 0; step < 4; ++step)
        {
            const int page = menu->GetPresetPage();
            Send("nextPresetPage");
            if (menu->GetPresetPage() == page)
                break;
            seen.push_back(PresetButtons().size());
        }
        EXPECT_EQ(seen, c.pages);
        if (c.presets == 7)
        {
            // The loop has stopped on the second page, which holds just the seventh preset.
            EXPECT_EQ(PresetButtons(), std::vector<std::string>{"p06"});
            const SB::LayoutConstraint* top = Element("p06")->FindLayoutConstraint(SB::LayoutConstraint::TOP);
            ASSERT_NE(top, nullptr);
            // The offset depends on the place on the page, not in the whole list, so the seventh
            // preset starts at the top again.
            EXPECT_FLOAT_EQ(top->value, 0.0f);
            Send("previousPresetPage");
            EXPECT_EQ(menu->GetPresetPage(), 0);
            // The sixth button of the first page lies five steps of 0.17 down, at 0.85.
            EXPECT_FLOAT_EQ(Element("p05")->FindLayoutConstraint(SB::LayoutConstraint::TOP)->value, 5 * 0.17f);
        }
        // Two steps back lead from the third page to the first in the longest case; in the others
        // at least one of them must stop at page 0.
        Send("previousPresetPage");
        Send("previousPresetPage");
        EXPECT_EQ(menu->GetPresetPage(), 0);
        // Closes the editor and runs a frame, so the next case opens a new one that reads the new
        // file.
        menus->PopState();
        menus->Update(0.0f, nullptr);
    }
}

TEST_F(TransferFunctionMenuGL, PresetFileOrderStringsAndMalformedEntries)
{
    // Strings count as numbers by their leading part, so " 1" is 1 and "0.5xyz" is 0.5. In beta,
    // colour entry 1 has no colour, entry 2 has two components and entry 3 is not an object, which
    // leaves entries 0 and 4. Of the opacities, a boolean step and the value "x" drop out, which
    // leaves two.
    WriteUserFile(R"({
        "beta": {"colors": [{"step": "0.25", "color": [" 1", "0.5xyz", 0]},
                            {"step": 0.5},
                            {"step": 0.75, "color": [0, 1]},
                            "not an entry",
                            {"step": 1, "color": [0, 0, 1]}],
                 "opacity": [{"step": 0, "value": 0}, {"step": true, "value": 1}, {"step": 1, "value": "x"},
                             {"step": 1, "value": 1}]},
        "Alpha": {"colors": {"step": 0}},
        "alp": 7,
        "a": {"opacity": [{"step": 0.5, "value": 0.5}]}
    })");
    // Created before the editor opens, so that messages from reading the file are captured as
    // well.
    TestUtil::LogCapture log;
    Open();
    // Byte order: upper case before lower case, a name before its longer relatives.
    EXPECT_EQ(PresetButtons(), (std::vector<std::string>{"Alpha", "a", "alp", "beta"}));
    Send("applyPreset", "beta");
    const std::vector<ColorAnchor> colours = tf->GetColors();
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_FLOAT_EQ(colours[0].first, 0.25f);
    EXPECT_EQ(colours[0].second, glm::vec3(1.0f, 0.5f, 0.0f));
    EXPECT_EQ(colours[1].second, glm::vec3(0.0f, 0.0f, 1.0f));
    ASSERT_EQ(tf->GetOpacities().size(), 2u);
    // The number in the message is the entry's index in the file, counted from 0.
    EXPECT_TRUE(log.Contains("colour entry 1 is skipped")) << log.Text();
    EXPECT_TRUE(log.Contains("opacity entry 1 is skipped")) << log.Text();
    // Not objects or lists: no anchors, no stop.
    Send("applyPreset", "alp");
    EXPECT_TRUE(tf->GetOpacities().empty());
    Send("applyPreset", "Alpha");
    // Here the colours are an object instead of a list.
    EXPECT_TRUE(tf->GetColors().empty());
    Send("applyPreset", "a");
    // A preset without a colour list still delivers its opacities.
    EXPECT_EQ(tf->GetOpacities().size(), 1u);
    // Reset on a preset only the user has empties the function.
    Send("applyDefaultPreset");
    EXPECT_TRUE(tf->GetOpacities().empty());
}

TEST_F(TransferFunctionMenuGL, SavedPresetsAreTabIndentedInKeyOrderAndRoundTrip)
{
    WriteUserFile("{}");
    // 1/3 and 1/7 have no exact binary form, so digits lost in writing would show up.
    const std::vector<ColorAnchor> colours = {{0.1f, {0.3f, 0.6f, 0.9f}}, {0.7f, {1.0f / 3.0f, 0.2f, 0.0f}}};
    const std::vector<OpacityAnchor> opacities = {{0.0f, 0.0f}, {0.45f, 0.7f}, {1.0f, 1.0f / 7.0f}};
    tf->SetAnchors(colours, opacities);
    Open();
    Send("applyPreset", "Mine"); // not in the file: empties the function, names the preset
    // Applying the unknown name has just emptied the function, so the anchors are set again before
    // saving.
    tf->SetAnchors(colours, opacities);
    Send("savePreset");
    const std::string text = ReadUserFile();
    // Python's json module reads it; the preset holds the anchors as written.
    const char* check = R"(
import json, sys
doc = json.load(open(sys.argv[1], encoding='utf-8'))
p = doc['Mine']
assert list(doc) == ['Mine'], list(doc)
assert list(p) == ['colors', 'opacity'], list(p)
assert all(list(e) == ['color', 'step'] for e in p['colors']), p['colors']
assert all(list(e) == ['step', 'value'] for e in p['opacity']), p['opacity']
print(len(p['colors']), len(p['opacity']), repr(p['colors'][1]['color'][0]), repr(p['opacity'][2]['value']))
)";
    std::string output;
    // A failed assert in the script ends Python with a non-zero code, so the layout checks above
    // count as well.
    ASSERT_EQ(TestUtil::RunPython(check, {UserFile().string()}, &output), 0) << output << text;
    // The f32 values widened to double: 1/3 and 1/7 as floats.
    EXPECT_EQ(output, "2 3 0.3333333432674408 0.1428571492433548\n") << text;
    std::string tool;
    EXPECT_EQ(TestUtil::RunCommand("/usr/bin/python3 -m json.tool " + TestUtil::ShellQuote(UserFile().string()) +
                                       " > /dev/null 2>&1",
                                   &tool),
              0);
    // One tab per level at the start of the lines; no spaces used for indentation.
    EXPECT_NE(text.find("\n\t\"Mine\""), std::string::npos) << text;
    EXPECT_NE(text.find("\n\t\t\"colors\""), std::string::npos) << text;
    // A line break followed by a space would mean indentation by spaces.
    EXPECT_EQ(text.find("\n "), std::string::npos) << text;

    // Applying again gives the same anchors.
    tf->SetAnchors({}, {});
    Send("applyPreset", "Mine");
    // Exact equality: the text holds enough digits for each float to come back unchanged.
    EXPECT_EQ(tf->GetColors(), colours);
    EXPECT_EQ(tf->GetOpacities(), opacities);
    // A new menu reads the saved file again.
    menus->PopState();
    menus->Update(0.0f, nullptr);
    tf->SetAnchors({}, {});
    Open();
    // The saved presets outlast the menu, but the name of the applied one does not.
    EXPECT_EQ(menu->GetPresetName(), "");
    EXPECT_FALSE(Element("PresetOptions")->IsVisible());
    Send("applyPreset", "Mine");
    EXPECT_EQ(tf->GetOpacities(), opacities);
}

TEST_F(TransferFunctionMenuGL, AFileThatIsNotJsonIsSetAsideAndListsNothing)
{
    // Cut off after the colon, so the text cannot be parsed.
    WriteUserFile("{ \"broken\": ");
    TestUtil::LogCapture log;
    Open();
    EXPECT_TRUE(PresetButtons().empty());
    EXPECT_TRUE(log.Contains("are not JSON")) << log.Text();
    // The unreadable file is kept under another name, so its contents are not lost.
    EXPECT_TRUE(fs::exists(UserFile().string() + ".corrupt"));
    std::error_code error;
    // TearDown removes only the presets file itself, so the renamed one is deleted here.
    fs::remove(UserFile().string() + ".corrupt", error);
}

TEST_F(TransferFunctionMenuGL, ALockedFunctionKeepsItsDragAgainstPresets)
{
    tf->SetAnchors({}, {});
    Open();
    // Pressed and not released, so the drag and its lock stay active.
    Histogram(0.4f, 0.4f, true);
    ASSERT_TRUE(tf->IsLocked());
    Send("applyPreset", "Grayscale");
    // The anchor being dragged is still the only one; the preset was not applied.
    EXPECT_EQ(tf->GetOpacities().size(), 1u);
    // Closing in the middle of the drag unlocks the function and shows the views again.
    menus->PressMenuButton();
    menus->Update(0.0f, nullptr);
    EXPECT_FALSE(tf->IsLocked());
}

TEST_F(TransferFunctionMenuGL, WithoutAProjectTheMenuIsEmpty)
{
    // Done before Open, so the editor starts without a transfer function. The fixture's project
    // and tf must not be used from here on.
    core->SetProject(nullptr);
    Open();
    EXPECT_EQ(menu->GetGUI(), nullptr);
    // Actions must be harmless without a GUI, and the menu button must still close the editor.
    Send("openColorMenu");
    menus->PressMenuButton();
    EXPECT_TRUE(menus->IsRootOnly());
    menus->Update(0.0f, nullptr);
}

// An edit with the time cursor inside a key frame's hold (not at its start) records that key
// frame again, keeping its start and its hold; the key frames around it keep their own scene.
TEST_F(TransferFunctionMenuGL, AnEditInsideAKeyFramesHoldKeepsItsStartAndHold)
{
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    auto track = std::dynamic_pointer_cast<WorldStateTrack>(keyFrames->GetKeyFrameTrack(1));
    ASSERT_NE(track, nullptr);
    StateSync::WorldState* world = core->GetWorldState();
    world->SetBlockValue<int32_t>(StateSync::StateBlock::kSkyboxID, 5);
    // Start and hold of three key frames; the middle one covers 1000 to 3000.
    const std::map<int, int> times = {{0, 500}, {1000, 2000}, {4000, 0}};
    for (const auto& [start, hold] : times)
        track->AddKeyFrame(start, hold, false);
    // 2200 lies inside the middle hold, 1200 after its start, so recording at the cursor's own
    // time would create a fourth key frame.
    keyFrames->SetTime(2200, false);
    ASSERT_EQ(keyFrames->GetKeyFrameTime(1), glm::ivec2(1000, 2000));
    Open();
    world->SetBlockValue<int32_t>(StateSync::StateBlock::kSkyboxID, 7);
    tf->SetAnchors({}, {{0.5f, 0.5f}});
    menu->DragOpacityAnchor(glm::vec2(0.52f, 0.5f), false);
    // No key frame was added, moved or shortened.
    EXPECT_EQ(track->GetKeyFrameTimes(), times);
    // Only the key frame at 1000 took the changed scene; its neighbours keep the 5 they were
    // recorded with.
    for (const auto& [start, hold] : times)
        EXPECT_EQ(track->GetStateAt(start).GetBlockValue<int32_t>(StateSync::StateBlock::kSkyboxID),
                  start == 1000 ? 7 : 5)
            << "the key frame at " << start;
}
} // namespace
