// The volume action menu over a converted two-channel project drawn with the shipped render
// catalogue: the channel block (buttons of missing channels greyed, the channels' colours on
// their stripes), the wrist page for the project's channels, and the picture the application
// renders off screen: raising "Intensity" with the slider brightens it, switching channel 2 off
// takes that channel's colour out of it (both measured with numpy on the saved pictures); a
// variant another user shares shows in the open menu.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "cards/cardmanager.h"
#include "cards/cardrecord.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "menustates/densevoxelactionmenustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/wristmenuhandler.h"
#include "presentations/roommanager.h"
#include "projects/convertedvolumes.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbscene/sbrenderproxy.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"
#include "vxapplication.h"

namespace fs = std::filesystem;

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// Side of the square picture in pixels. The viewport, the off-screen render and the saved PNG
// share it, so one picture takes 64 * 64 * 4 = 16384 bytes.
constexpr int kPicture = 64;

// Every test runs in its own fixture object with a freshly initialised application, so channel
// colours, render options and pushed menu states do not carry over. The usual path through the
// helpers is Open to bind a project, PushState for the menu, Send to act as one of its widgets,
// and then Picture with MeanColour where the result has to be measured.
class VolumeMenuGL : public TestUtil::GLTest
{
protected:
    // Runs once before the first test of the suite, so the resource set-up is in place before any
    // SetUp creates an application.
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
    }
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the application lives entirely
        // inside what the base provides.
        TestUtil::GLTest::SetUp();
        app = std::make_unique<vxApplication>();
        app->SetupFileSystem();
        // The settings are written after SetupFileSystem and before Init, so that Init already
        // runs with them. They pin the drawing options, which keeps the measured pictures
        // independent of the machine's own configuration.
        ConfigManager::SetBoolVariable("MSAA", false);
        ConfigManager::SetBoolVariable("useMSAA", false);
        ConfigManager::SetBoolVariable("FXAA", false);
        ConfigManager::SetIntVariable("skyboxID", -1);
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 2000.0f);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        ConfigManager::SetBoolVariable("forceIsotropicity", false);
        ConfigManager::SetBoolVariable("showBoundingBox", false);
        ConfigManager::SetBoolVariable("distanceFade", false);
        app->SetDPI(96, 96);
        app->SetHasGlfw(true);
        // A fatal failure here ends SetUp, and googletest then skips the test body but still calls
        // TearDown. The body therefore never sees the null core.
        ASSERT_EQ(app->Init(), 0);
        app->SetScreenViewportSize(SB::ScreenBufferSizes{kPicture, kPicture, kPicture, kPicture});
        // Borrowed from the application: the pointer is valid only until TearDown resets app.
        core = app->GetCore();
        // The room is switched off both in its manager and in the shared world state, so the two
        // agree. Room surfaces in the picture would add to the colour means that are meant to
        // measure the volume.
        core->GetRoom()->SetRoomVisibleState(false);
        core->GetWorldState()->SetBlockValue(StateSync::StateBlock::kIsRoomOn, uint8_t(0));
        GUILoader::GetInstance()->SetSchemePath("Menus/");
    }
    void TearDown() override
    {
        // The application has to go before the base fixture is torn down, because its destructor
        // may still need what the base set up.
        app.reset();
        TestUtil::GLTest::TearDown();
    }

    // A converted project of that many channels: channel 1 fills the left half of the volume,
    // the last channel the right half, both bright.
    std::string Converted(int channels, const std::string& name)
    {
        // The name serves both the TIFF and the converted project, so two conversions within one
        // test need different names. Failures are reported with EXPECT, since the ASSERT macros
        // return without a value and cannot be used in a function that returns a string.
        const std::string tiff = (dir / (name + ".tif")).string();
        std::string output;
        // The array is ordered z, channel, y, x, so the volume is 24 x 16 x 8 voxels and the split
        // at x = 12 halves its width. With two channels, index 0 gets the left half and index 1
        // the right. With three, the middle channel stays zero. With one, both assignments hit
        // index 0 and the whole volume is filled.
        EXPECT_EQ(TestUtil::RunPython("import sys, numpy as np, tifffile\n"
                                      "c = int(sys.argv[2])\n"
                                      "v = np.zeros((8, c, 16, 24), np.uint16)\n"
                                      "v[:, 0, :, :12] = 50000\n"
                                      "v[:, c - 1, :, 12:] = 50000\n"
                                      "tifffile.imwrite(sys.argv[1], v, imagej=True, metadata={'axes': 'ZCYX'})\n",
                                      {tiff, std::to_string(channels)}, &output),
                  0)
            << output;
        return ConvertedVolumes::Convert(tiff, dir, name, 1);
    }
    // The converted project bound to the core, one unit wide at the origin, seen from two units
    // along -y.
    VoxelProject& Open(int channels)
    {
        // The project path always uses the name "menu" in the test's own folder, so this is meant
        // to be called once per test.
        const std::string path = Converted(channels, "menu");
        auto owned = std::make_unique<VoxelProject>(core, false);
        owned->Init();
        EXPECT_TRUE(owned->OpenProjectFile(path.c_str(), false, true));
        // The plain pointer is taken before release() hands the project to the core. From then on
        // the core holds it, and the returned reference must not be used after the project is
        // replaced or the application is gone.
        VoxelProject* p = owned.get();
        core->SetProject(owned.release());
        // The 24 voxels along x become one unit; the same factor makes the volume 16/24 = 0.67
        // deep along y and 8/24 = 0.33 high along z.
        p->GetTransformation()->SetScale(1.0f / 24.0f);
        p->GetTransformation()->SetPosition(glm::vec3(0.0f));
        p->LoadFirstFrame();
        SB::Camera* camera = core->GetCamera();
        // Looking along +y with z up puts x across the picture, so the two filled halves lie side
        // by side instead of one hiding the other. The world transform gets the same eye point as
        // the camera.
        const glm::vec3 eye(0.0f, -2.0f, 0.0f);
        camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera->SetPosition(eye);
        camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
        core->GetVRWorldTransform()->SetTranslation(eye);
        return *p;
    }
    // Pictures until the volume has streamed in, then the picture (RGB rows, bottom first),
    // saved as a PNG under name.
    fs::path Picture(VoxelProject& p, const std::string& name)
    {
        // Each pass draws, lets the project react, waits for its file and only then asks whether
        // anything is outstanding. The first pass never counts, because a volume that has just
        // been opened may report nothing missing before its blocks are requested. The limit of 60
        // passes turns streaming that never settles into a failed expectation instead of an
        // endless loop.
        bool streamed = false;
        for (int i = 0; i < 60 && !streamed; ++i)
        {
            app->OffScreenRender(glm::ivec2(kPicture), true, 40.0f);
            p.Update(0.0f);
            p.GetProjectFile().Wait();
            streamed = i > 0 && !p.IsBusy() && p.GetOctree()->GetNotReadyCount() == 0 &&
                       p.GetOctree()->GetUploadsThisFrame() == 0;
        }
        EXPECT_TRUE(streamed);
        // Taken after the loop, so the measured picture is drawn when no block is missing and no
        // upload is pending.
        const Raster picture = app->OffScreenRender(glm::ivec2(kPicture), true, 40.0f);
        EXPECT_TRUE(picture.Valid());
        // Starts zeroed, so an invalid picture is still saved, as black, after its expectation has
        // failed.
        std::vector<uint8_t> rgba(size_t(kPicture) * kPicture * 4);
        for (int y = 0; y < kPicture && picture.Valid(); ++y)
            for (int x = 0; x < kPicture; ++x)
            {
                // Source rows are fetched one at a time through GetScanLinePtr, so no assumption
                // is made about padding between them. The target is packed: pixel x = 3, y = 2
                // starts at byte (2 * 64 + 3) * 4 = 524.
                const uint8_t* source = picture.GetScanLinePtr(y, 0) + x * 4;
                uint8_t* target = &rgba[(size_t(y) * kPicture + x) * 4];
                for (int c = 0; c < 3; ++c)
                    target[c] = source[c];
                // Alpha is forced opaque, so the saved file keeps the rendered colours whatever
                // alpha the renderer left.
                target[3] = 255;
            }
        const fs::path png = TestUtil::PictureFolder(pictures) / (name + ".png");
        EXPECT_TRUE(TestUtil::SavePicture(png, rgba, kPicture, kPicture));
        return png;
    }
    // The mean of each colour channel of a PNG, read with Pillow and numpy.
    std::vector<double> MeanColour(const fs::path& png)
    {
        std::string output;
        EXPECT_EQ(TestUtil::RunPython("import sys, numpy as np\nfrom PIL import Image\n"
                                      "a = np.asarray(Image.open(sys.argv[1]).convert('RGB'), dtype=np.float64)\n"
                                      "print(' '.join('%.6f' % v for v in a.reshape(-1, 3).mean(axis=0)))\n",
                                      {png.string()}, &output),
                  0)
            << output;
        // If the script prints nothing, the extractions leave the -1 values untouched. No real
        // mean can be negative, so a failed measurement stands out from a black picture, whose
        // means are 0.
        std::vector<double> mean(3, -1.0);
        std::istringstream(output) >> mean[0] >> mean[1] >> mean[2];
        return mean;
    }
    // Sends the action a menu widget would send, without needing a pointer or controller. The
    // tests read the effect directly after the call with no Update in between, so they depend on
    // the event being handled inside SendEvent.
    void Send(const std::string& name, const std::string& argument, float value, bool checked = false)
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.argument = argument;
        action.value = value;
        action.checked = checked;
        action.inProgress = false;
        core->GetEventManager()->SendEvent(action, MenuStateMachine::kStateChannel);
    }

    // Declared before the application, so the folders are destroyed after it and files it holds
    // open are not removed under it.
    TestUtil::TempDir dir, pictures;
    std::unique_ptr<vxApplication> app;
    Core* core = nullptr;
};
} // namespace

// Checks the menu's structure without drawing a picture: first the wrist page, then the channel
// block as it opens, and finally the block after one channel has been chosen.
TEST_F(VolumeMenuGL, TwoChannelsGiveTheChannelBlockAndAWristPage)
{
    VoxelProject& p = Open(2);
    ASSERT_EQ(p.GetChannelCount(), 2);
    MenuStateMachine* menus = core->GetMenuStateMachine();
    // Wrist boxes are numbered from 0, unlike the channel block's "Channel1CheckBox". Two channels
    // therefore give Checkbox0 and Checkbox1, and Checkbox2 must be absent.
    menus->SetWristMenuMode(p.GetChannelCount());
    SB::GUIElement* wrist = menus->GetWristMenu();
    ASSERT_NE(wrist, nullptr);
    EXPECT_NE(wrist->GetElement("Checkbox1"), nullptr);
    EXPECT_EQ(wrist->GetElement("Checkbox2"), nullptr);

    auto* menu = menus->PushState<DenseVoxelActionMenuState>();
    ASSERT_NE(menu->GetGUI(), nullptr);
    SB::GUIElement* buttons = menu->GetGUI()->GetElement("ChannelButtonsAnchor");
    ASSERT_NE(buttons, nullptr);
    // One "Global" button followed by four channel buttons; the count stays at five however few
    // channels the project has.
    ASSERT_EQ(buttons->GetChildren().size(), 5u);
    // Colours are kept linear: the expected ones go through a proxy too.
    auto kept = [](const glm::vec4& colour) {
        // Passing the expected colour through a proxy applies the same conversion as the menu's
        // own colours went through, so the comparisons can be exact.
        SB::RenderProxy proxy;
        proxy.SetColor(colour);
        return proxy.GetColor();
    };
    const glm::vec4 grey = kept(GUILoader::GetInstance()->GetColorVariable("InactiveGray"));
    // Index 0 is the global button and index i is channel i. With two channels, 0 to 2 are enabled
    // and not grey, while 3 and 4 are disabled and grey.
    for (size_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        SB::GUIElement* button = buttons->GetChildren()[i].get();
        auto* interactive = dynamic_cast<SB::InteractiveElement*>(button);
        ASSERT_NE(interactive, nullptr);
        EXPECT_EQ(interactive->IsEnabled(), i <= 2);
        // Comparing two truth values tests both directions: a missing channel must be grey, and a
        // present one must not be.
        EXPECT_EQ(button->GetProxy().GetColor() == grey, i > 2);
        if (i >= 1)
        {
            auto* box = dynamic_cast<SB::CheckBox*>(button->GetElement("Channel" + std::to_string(i) + "CheckBox"));
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->IsChecked(), i <= 2) << "the project's channels are on, the others unchecked";
        }
        // Only present channels have a colour to compare. Button i belongs to the zero-based
        // project channel i - 1.
        if (i == 1 || i == 2)
        {
            EXPECT_EQ(button->GetElement(button->GetName() + "Stripe")->GetProxy().GetColor(),
                      kept(glm::vec4(p.GetColorForChannel(int(i) - 1), 1.0f)));
        }
    }
    auto* global = dynamic_cast<SB::Label*>(buttons->GetChildren()[0]->GetElement("ChannelLabel"));
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->GetText(), "<b><c#e89c38ff>Global</c></b>");
    // Only "Stride" and "Opacity" stay global rows; the channel block follows them.
    SB::GUIElement* panel = menu->GetGUI()->GetElement("RootAutoGeneratedSliders");
    ASSERT_NE(panel, nullptr);
    std::vector<std::string> rows;
    for (const auto& row : panel->GetChildren())
        rows.push_back(row->GetName());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), "ChannelControls");
    EXPECT_EQ(panel->GetElement("Intensity") != nullptr, true) << "the intensity row is in the channel block";
    // The lookup from the whole panel would also succeed for a global row; searching under
    // "ChannelSliders" shows that the row belongs to the channel block.
    EXPECT_NE(menu->GetGUI()->GetElement("ChannelSliders")->GetElement("Intensity"), nullptr);

    // Choosing channel 1 shows component 0 of the per-channel parameters, "Ch. 1" highlighted.
    SB::BasicEvents::GUIAction choose;
    choose.name = "channel_select";
    choose.argument = "Channel1Button";
    core->GetEventManager()->SendEvent(choose, MenuStateMachine::kStateChannel);
    EXPECT_EQ(int(p.GetChannelControlState()), 1);
    menus->Update(0.0f, nullptr);
    // The buttons are looked up again after the update instead of reusing the earlier pointer,
    // since the choice may have rebuilt the block.
    buttons = menu->GetGUI()->GetElement("ChannelButtonsAnchor");
    auto* first = dynamic_cast<SB::Label*>(buttons->GetChildren()[1]->GetElement("ChannelLabel"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetText(), "<b><c#e89c38ff>Ch. 1</c></b>");
}

// Compares three pictures of the same view: dim, bright, and bright with channel 2 off. Between
// them only the intensity or the channel switch changes, so a difference in the means comes from
// the menu action.
TEST_F(VolumeMenuGL, TheIntensitySliderBrightensThePictureAndChannelTwoOffRemovesItsColour)
{
    VoxelProject& p = Open(2);
    ASSERT_EQ(p.GetChannelCount(), 2);
    // Pure red and pure blue put each channel in its own component of the mean: index 0 measures
    // channel 1 and index 2 measures channel 2.
    p.SetColorIdForChannel(0, VoxelProject::RED);
    p.SetColorIdForChannel(1, VoxelProject::BLUE);
    RenderSchemes::Render* render = p.GetRenderSchemes()->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    RenderSchemes::Render::FloatParameter* intensity = render->FindFloatParameter("Intensity");
    ASSERT_NE(intensity, nullptr);
    EXPECT_FLOAT_EQ(intensity->min, -19.0f) << "the shipped minimum is the off value";
    MenuStateMachine* menus = core->GetMenuStateMachine();
    menus->PushState<DenseVoxelActionMenuState>();

    // A dim start, so that raising the intensity does not saturate.
    Send("slider_action", "Intensity", std::log(0.3f));
    const std::vector<double> dim = MeanColour(Picture(p, "dim"));
    Send("slider_action", "Intensity", std::log(1.5f));
    EXPECT_FLOAT_EQ(intensity->value, std::log(1.5f));
    const std::vector<double> bright = MeanColour(Picture(p, "bright"));
    EXPECT_GT(bright[0] + bright[1] + bright[2], (dim[0] + dim[1] + dim[2]) * 1.5)
        << dim[0] << " " << dim[1] << " " << dim[2] << " -> " << bright[0] << " " << bright[1] << " " << bright[2];
    // These floors, on a scale of 0 to 255, are fatal because the ratios below are relative to the
    // bright picture and would mean little if a channel hardly showed in it.
    ASSERT_GT(bright[2], 2.0) << "channel 2 shows blue";
    ASSERT_GT(bright[0], 2.0) << "channel 1 shows red";

    // The argument is the zero-based channel index, so "1" with checked false switches channel 2
    // off.
    Send("checkbox_channel_select", "1", 0.0f, false);
    // The same parameter name is looked up as a vector here, holding one intensity per channel;
    // component 1 is channel 2.
    EXPECT_FLOAT_EQ(render->FindVec3Parameter("Intensity")->value[1], RenderSchemes::kIntensityOff);
    const std::vector<double> off = MeanColour(Picture(p, "channel-2-off"));
    // The limits are relative: with a blue mean of 20 before, less than 1 may remain, while red
    // has to keep more than half of its value.
    EXPECT_LT(off[2], bright[2] * 0.05) << "blue is gone";
    EXPECT_GT(off[0], bright[0] * 0.5) << "red stays";
}

// An ordinary option returns to the volume render, the colour map stays in the current one,
// and the cut-face option survives every switch while its own box sets it.
TEST_F(VolumeMenuGL, OptionBoxesSwitchRendersAndKeepTheCutFaces)
{
    VoxelProject& p = Open(1);
    RenderSchemes* schemes = p.GetRenderSchemes();
    schemes->ActivateRender(0, true);
    // The cut faces are switched on directly in the render before the menu opens, so the GRAD step
    // below has something to preserve.
    schemes->GetCurrentRender()->EnableOption("CUT_PLANE", true, true);
    ASSERT_TRUE(schemes->GetCurrentRender()->IsOptionEnabled("CUT_PLANE"));
    core->GetMenuStateMachine()->PushState<DenseVoxelActionMenuState>();

    Send("checkbox_action", "GRAD", 0.0f, true);
    EXPECT_EQ(schemes->GetCurrentRenderID(), 0);
    EXPECT_TRUE(schemes->GetCurrentRender()->IsOptionEnabled("GRAD"));
    EXPECT_TRUE(schemes->GetCurrentRender()->IsOptionEnabled("CUT_PLANE")) << "kept";

    // Moves to the second render without going through the menu, so the next two actions show
    // which options leave it and which do not.
    schemes->ActivateRender(1, false);
    Send("checkbox_action", "COLORMAP", 0.0f, true);
    EXPECT_EQ(schemes->GetCurrentRenderID(), 1) << "the colour map stays in the current render";
    EXPECT_TRUE(schemes->GetCurrentRender()->IsOptionEnabled("COLORMAP"));
    // Unchecking counts as well: the return to render 0 follows from which option was touched, not
    // from its new state.
    Send("checkbox_action", "GRAD", 0.0f, false);
    EXPECT_EQ(schemes->GetCurrentRenderID(), 0) << "an ordinary option returns to the volume render";

    // Set explicitly, so that the switch-off below starts from an enabled option whatever the
    // render changes above left behind.
    schemes->GetCurrentRender()->EnableOption("CUT_PLANE", true, false);
    Send("checkbox_action", "CUT_PLANE", 0.0f, false);
    EXPECT_FALSE(schemes->GetCurrentRender()->IsOptionEnabled("CUT_PLANE")) << "its own box switches it off";
    Send("checkbox_action", "CUT_PLANE", 0.0f, true);
    EXPECT_TRUE(schemes->GetCurrentRender()->IsOptionEnabled("CUT_PLANE")) << "and on";
}

// With the colour map on, the palette list holds one item per palette of the table, in its
// order, the current one checked; choosing a palette checks only it, unchecks the
// transfer-function box and makes it current; the transfer-function box takes the
// transfer-function palette and unchecks every item.
TEST_F(VolumeMenuGL, PaletteListPaletteChoiceAndTheTransferFunctionPalette)
{
    VoxelProject& p = Open(1);
    RenderSchemes* schemes = p.GetRenderSchemes();
    schemes->ActivateRender(0, true);
    schemes->GetCurrentRender()->EnableOption("COLORMAP", true, true);
    ASSERT_TRUE(schemes->GetCurrentRender()->IsOptionEnabled("COLORMAP"));
    const auto& palettes = RenderSchemes::GetPalettes();
    // The choice below takes the second entry, so a shorter table has to stop the test here.
    ASSERT_GE(palettes.size(), 2u);
    auto* menu = core->GetMenuStateMachine()->PushState<DenseVoxelActionMenuState>();
    ASSERT_NE(menu, nullptr);
    SB::GUIElement* list = menu->GetGUI()->GetElement("LUTList");
    ASSERT_NE(list, nullptr);
    // A null element or one that is not a check box counts as unchecked. The transfer-function box
    // is later expected to be checked, which also proves that it exists.
    const auto checked = [](SB::GUIElement* e) {
        auto* box = dynamic_cast<SB::CheckBox*>(e);
        return box && box->IsChecked();
    };
    // An item without an argument yields a marker instead of a null access, so it shows up as a
    // mismatch in the list comparison.
    const auto argument = [](SB::GUIElement* e) {
        auto* interactive = dynamic_cast<SB::InteractiveElement*>(e);
        return interactive ? interactive->GetArgument() : std::string("<none>");
    };
    std::vector<std::string> names, expected;
    for (const auto& [name, texture] : palettes)
        expected.push_back(name);
    for (const auto& item : list->GetChildren())
    {
        names.push_back(argument(item.get()));
        EXPECT_EQ(checked(item.get()), argument(item.get()) == schemes->GetCurrentPaletteID()) << names.back();
    }
    // Comparing the whole vectors covers count, names and order in one step.
    EXPECT_EQ(names, expected);

    // The second entry is used so that the choice does not simply repeat the first palette of the
    // table.
    const std::string chosen = expected[1];
    Send("palette", chosen, 0.0f, true);
    EXPECT_EQ(schemes->GetCurrentPaletteID(), chosen);
    for (const auto& item : list->GetChildren())
        EXPECT_EQ(checked(item.get()), argument(item.get()) == chosen) << argument(item.get());
    EXPECT_FALSE(checked(menu->GetGUI()->GetElement("TFCheckBox")));

    Send("volaction_transferFunction", "", 0.0f, true);
    EXPECT_EQ(schemes->GetCurrentPaletteID(), RenderSchemes::k_transferFunctionPaletteID);
    EXPECT_TRUE(checked(menu->GetGUI()->GetElement("TFCheckBox")));
    for (const auto& item : list->GetChildren())
        EXPECT_FALSE(checked(item.get())) << argument(item.get());
}

// A card restore of a three-channel project rebuilds the wrist page for its channels.
TEST_F(VolumeMenuGL, ACardRestoreBuildsTheWristPageForTheProjectsChannels)
{
    // The card names its project only by "Three", so the library entry must carry the same name
    // and be stored before the restore for the path to be found.
    VolumeLibrary::LibraryEntry entry;
    entry.name = "Three";
    entry.path = Converted(3, "three");
    entry.dataType = "16-Bit";
    core->GetVolumeLibrary()->PutEntry(entry, "", false);
    MenuStateMachine* menus = core->GetMenuStateMachine();
    // Puts a different wrist page in place first, so the boxes found at the end have to come from
    // the restore.
    menus->SetWristMenu(0);
    CardRecord card;
    card.m_projectName = "Three";
    card.m_hasPose = false;
    core->GetCardManager()->RestoreState(card);
    // One application frame runs between the restore and the checks, giving work left to the frame
    // update its turn before the project is read.
    app->Update(0.0f);
    ASSERT_NE(core->GetProject(), nullptr);
    const VoxelProject* restored = BaseProject::ToVoxelProject(core->GetProject());
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetChannelCount(), 3);
    SB::GUIElement* wrist = menus->GetWristMenu();
    ASSERT_NE(wrist, nullptr);
    // Three channels give Checkbox0 to Checkbox2; n = 3 checks that no box is left over.
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(wrist->GetElement("Checkbox" + std::to_string(n)) != nullptr, n < 3) << n;
    // The state machine and the handler must refer to the same page object, otherwise one of them
    // would still be working with the replaced page.
    EXPECT_EQ(menus->GetWristMenuHandler()->GetPage(), wrist);
}

// Another user switches on the colour map (a shared variant of the same render): the project's
// next frame takes the variant and the open volume menu shows it at once, its colour-map box
// checked and the palette panel with its list shown.
TEST_F(VolumeMenuGL, ASharedVariantShowsInTheOpenVolumeMenu)
{
    VoxelProject& p = Open(1);
    RenderSchemes* schemes = p.GetRenderSchemes();
    schemes->ActivateRender(0, true);
    RenderSchemes::Render* render = schemes->GetCurrentRender();
    render->EnableOption("COLORMAP", false, true);
    ASSERT_FALSE(render->IsOptionEnabled("COLORMAP"));
    // The shared state carries a variant as an index, so the index is searched for instead of
    // being written down. Requiring exactly one option excludes variants that combine the colour
    // map with others; -1 remains if none matches.
    int colourMap = -1;
    for (size_t i = 0; i < render->GetVariants().size(); ++i)
        if (render->GetVariants()[i].options.size() == 1 && render->GetVariants()[i].options.count("COLORMAP"))
            colourMap = int(i);
    ASSERT_GE(colourMap, 0) << "the volume render has a variant with the colour map alone";
    auto* menu = core->GetMenuStateMachine()->PushState<DenseVoxelActionMenuState>();
    ASSERT_NE(menu->GetGUI(), nullptr);
    // Looks the box up anew on each call, because a variant change may rebuild the panel and leave
    // an earlier pointer dangling. A missing panel gives null, which the assertions catch.
    const auto colourMapBox = [&] {
        SB::GUIElement* panel = menu->GetGUI()->GetElement("CheckBoxPanel");
        return dynamic_cast<SB::CheckBox*>(panel ? panel->GetElement("COLORMAP") : nullptr);
    };
    ASSERT_NE(colourMapBox(), nullptr);
    EXPECT_FALSE(colourMapBox()->IsChecked());
    SB::GUIElement* palettes = menu->GetGUI()->GetElement("LUTPanel");
    ASSERT_NE(palettes, nullptr);
    EXPECT_FALSE(palettes->IsVisible());

    // After the project's first frame (which publishes its own look into the scene's state, as no
    // session runs) the other user's variant arrives.
    p.Update(0.0f);
    StateSync::WorldState* world = core->GetWorldState();
    // Render and variant are both written before the change flag is raised, so the next project
    // update finds a matching pair. The render stays 0, the one already active, and only the
    // variant differs.
    world->SetBlockValue(StateSync::StateBlock::kShaderRenderID, int32_t(0));
    world->SetBlockValue(StateSync::StateBlock::kShaderVariant, int32_t(colourMap));
    world->m_changed = true;
    p.Update(0.0f);
    // Fatal, because the menu checks below say nothing unless the project has really taken the
    // variant.
    ASSERT_EQ(render->GetActiveVariant(), colourMap);
    ASSERT_NE(colourMapBox(), nullptr);
    EXPECT_TRUE(colourMapBox()->IsChecked());
    EXPECT_TRUE(palettes->IsVisible());
    SB::GUIElement* list = menu->GetGUI()->GetElement("LUTList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetChildren().size(), RenderSchemes::GetPalettes().size());
}
