// Mask growth through the application: the ROI tool in the right hand of the scripted headset,
// its menu's Dilate mode chosen and the trigger held, while the application draws its frames.
// The drawing lets the masks grow only for a user in the headset; every three frames the mask
// grows by one step inside the render's threshold window, which is what scipy's
// binary_dilation (face neighbours) adds with the window as its mask.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/fakeheadsets.h"
#include "common/gltestfixture.h"
#include "common/masktestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/voxels/raster.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "presentations/roommanager.h"
#include "projects/convertedvolumes.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbvr/ivr.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"
#include "toolchain/components/roitoollogic.h"
#include "toolchain/components/roitoolmenuhandler.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "vrselector/vrselector.h"
#include "vxapplication.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// The seed mask grown by scipy: the volume (x*7 + y*13 + z*31 + (x*y) % 97, 16 bits, as
// volume_fixtures.py writes it) on the mask grid, the window (low, high) of value / 65535, the
// seed box of id 3, and the number of growth steps. Writes the grown mask (uint16) and prints
// its voxel count, that of the seed and that of the growth without a window.
const char* kGrow = R"(
import sys, numpy as np
from scipy import ndimage
X, Y, Z = (int(v) for v in sys.argv[1:4])
low, high = float(sys.argv[4]), float(sys.argv[5])
x0, y0, z0, x1, y1, z1 = (int(v) for v in sys.argv[6:12])
steps = int(sys.argv[12])
z, y, x = np.meshgrid(np.arange(Z), np.arange(Y), np.arange(X), indexing='ij')
data = ((x * 7 + y * 13 + z * 31 + (x * y) % 97) & 0xFFFF) / 65535.0
assert min(np.abs(data - low).min(), np.abs(data - high).min()) > 1e-6, 'a value lies on the window edge'
seed = np.zeros((Z, Y, X), bool)
seed[z0:z1, y0:y1, x0:x1] = True
grown = ndimage.binary_dilation(seed, iterations=steps, mask=(data >= low) & (data <= high)) | seed
np.where(grown, 3, 0).astype('<u2').tofile(sys.argv[13])
free = ndimage.binary_dilation(seed, iterations=steps)
print(int(grown.sum()), int(seed.sum()), int(free.sum()))
)";

using TestUtil::FloatText;

class MaskDilationGL : public TestUtil::GLTest
{
protected:
    static constexpr unsigned kTrigger = 4;

    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        app = std::make_unique<vxApplication>();
        app->SetupFileSystem();
        ConfigManager::SetBoolVariable("MSAA", false);
        ConfigManager::SetBoolVariable("useMSAA", false);
        ConfigManager::SetIntVariable("skyboxID", -1);
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetFloatVariable("controllerSmoothing", 1.0f);
        app->SetDPI(96, 96);
        app->SetHasGlfw(true);
        ASSERT_EQ(app->Init(), 0);
        app->SetScreenViewportSize(SB::ScreenBufferSizes{64, 64, 64, 64});
        core = app->GetCore();
        core->GetRoom()->SetRoomVisibleState(false);
        core->GetWorldState()->SetBlockValue(StateSync::StateBlock::kIsRoomOn, uint8_t(0));
    }
    void TearDown() override
    {
        if (app)
        {
            core->GetVRSelector()->TrySetState(0);
            core->CloseProjects();
            TaskManager::GetInstance()->WaitForAll();
            app.reset();
        }
        TestUtil::GLTest::TearDown();
    }
    // The headset with controllers of the scripted runtime: the right one in slot 2.
    bool EnterHeadset()
    {
        TestUtil::FakeOpenVR& runtime = headsets.OpenVR();
        runtime.AddDevice(1, SB::VR::OpenVR::Class_Controller, "left", "vive");
        runtime.AddDevice(2, SB::VR::OpenVR::Class_Controller, "right", "vive");
        runtime.leftRole = 1;
        runtime.rightRole = 2;
        VRSelector* selector = core->GetVRSelector();
        if (!selector->TrySetState(3))
            return false;
        runtime.QueueEvent(SB::VR::OpenVR::Event_TrackedDeviceUpdated, 0);
        app->Update(0.0f);
        return app->GetToolchain()->GetRightController() != nullptr;
    }
    VoxelProject* OpenProject()
    {
        const auto store = [](ProjectIO::Project& file) {
            const float size[3] = {0.3f, 0.7f, 1.9f};
            ProjectIO::DBAccessor db = file.GetDBAccessor();
            EXPECT_TRUE(db.Put("voxelSize", std::string(reinterpret_cast<const char*>(size), sizeof size)));
        };
        const std::string path =
            ConvertedVolumes::Convert(ConvertedVolumes::Tiff(glm::ivec3(16, 16, 8), 1), m_dir, "grow", 1, store);
        auto* project = new VoxelProject(core, false);
        project->Init();
        core->SetProject(project);
        EXPECT_TRUE(project->OpenProjectFile(path.c_str(), false, true)) << path;
        return project;
    }
    // One frame of the application: its update (the device's events reach the tools), then its
    // drawing.
    void Frame()
    {
        app->Update(1.0f / 90.0f);
        app->DrawAll();
    }
    void Trigger(bool pressed)
    {
        const uint64_t bit = uint64_t(1) << SB::VR::OpenVR::ButtonId_Axis1;
        SB::VR::OpenVR::ControllerState& state = headsets.OpenVR().devices[2].state;
        state.buttonPressed = pressed ? (state.buttonPressed | bit) : (state.buttonPressed & ~bit);
        state.buttonTouched = state.buttonPressed;
        Toolchain& tools = *app->GetToolchain();
        if (pressed)
            tools.OnButtonPress(tools.GetRightController(), tools.GetLeftController(), int(kTrigger));
        else
            tools.OnButtonUnpress(tools.GetRightController(), tools.GetLeftController(), int(kTrigger));
    }

    TestUtil::FakeHeadsets headsets{false, false};
    std::unique_ptr<vxApplication> app;
    Core* core = nullptr;
    TestUtil::TempDir m_dir;
};
} // namespace

// Growth steps of a seed box inside the render's window (its lower bound cuts some
// neighbours off) in the headset: scipy's result exactly. On the desktop the same trigger grows
// nothing.
TEST_F(MaskDilationGL, TheDilateModeGrowsTheMaskInsideTheWindowInTheHeadset)
{
    headsets.SetPresent(true, false);
    ASSERT_TRUE(EnterHeadset());
    VoxelProject* project = OpenProject();
    ASSERT_NE(project, nullptr);
    ToolFactory& factory = app->GetToolchain()->GetToolFactory();
    std::shared_ptr<Tool> tool = factory.GetRightTool("RoiTool");
    ASSERT_NE(tool, nullptr);
    app->GetToolchain()->SetRightTool(tool);
    RoiToolLogic* logic = tool->GetComponent<RoiToolLogic>();
    auto* menu = dynamic_cast<RoiToolMenuHandler*>(tool->GetMenuHandler());
    ASSERT_NE(logic, nullptr);
    ASSERT_NE(menu, nullptr);
    std::unique_ptr<SB::GUIElement> page = menu->LoadMenu();
    ROIManager* roi = project->GetROIManager();
    const std::shared_ptr<DenseVoxelRenderer> renderer = project->GetDVR().lock();
    ASSERT_NE(renderer, nullptr);

    // The blocks on the card, a region over the whole volume saved (locked).
    project->LoadFrame(0, false);
    for (int i = 0; i < 200 && !project->GetOctree()->GetBlockTexture(0).texture.IsLoaded(); ++i)
    {
        TaskManager::GetInstance()->WaitForAll();
        Frame();
    }
    ASSERT_TRUE(project->GetOctree()->GetBlockTexture(0).texture.IsLoaded());
    const ITransformation::BoundingBox box = project->GetTransformation()->GetBoundingBox();
    roi->SetRoiBB(box.min - glm::vec3(2.0f), box.max + glm::vec3(2.0f), true);
    roi->SetIsRoiDrawn(true);
    logic->SaveRoi(false);
    ASSERT_TRUE(roi->GetLocked());
    ASSERT_GE(roi->GetSelectedRoiID(), 1);
    Frame();

    // The render's lower threshold at 300.5 of 65535, kept as the render keeps it.
    RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    RenderSchemes::Render::Vec2Parameter* threshold = render->FindVec2Parameter("Threshold");
    ASSERT_NE(threshold, nullptr);
    const float lowest = 300.5f / 65535.0f;
    TestUtil::SetLowerWindowValue(*threshold, lowest);
    const glm::vec2 window = glm::clamp(render->GetNativeThreshold(0, false), glm::vec2(0.0f), glm::vec2(1.0f));
    ASSERT_NEAR(window.x, lowest, 1e-6f);

    // The seed: id 3 over x 6..8, y 6..8, z 3..4 of the mask, which has the volume's grid.
    renderer->SetMaskActive(true);
    Frame(); // the mask takes the volume's grid
    glm::ivec3 size;
    TestUtil::ReadMaskVolume(*renderer, size);
    ASSERT_EQ(size, glm::ivec3(16, 16, 8));
    const int seedBox[6] = {6, 6, 3, 9, 9, 5};
    renderer->ResetMask(false);
    Raster& raster = *renderer->GetMaskRaster();
    for (int z = seedBox[2]; z < seedBox[5]; ++z)
        for (int y = seedBox[1]; y < seedBox[4]; ++y)
            for (int x = seedBox[0]; x < seedBox[3]; ++x)
                reinterpret_cast<uint16_t*>(raster.GetScanLinePtr(y, z))[x] = 3;
    renderer->ResetMask(true);
    project->SetMaskID(3);
    ConfigManager::SetBoolVariable("dilateCurrentMask", false);
    ConfigManager::SetIntVariable("dilateDirLock", 3); // "None": every direction

    SB::BasicEvents::GUIAction choose;
    choose.name = "select_mask_mode";
    choose.argument = "4";
    menu->OnEvent(choose);
    ASSERT_EQ(roi->GetMaskEditMode(), RoiToolLogic::Dilate);
    EXPECT_EQ(renderer->GetMaskCounts().size(), 65536u) << "the mode counts the mask voxels";
    if (renderer->GetMaskCounts().size() == 65536u)
    {
        EXPECT_EQ(renderer->GetMaskCounts()[3], 18u);
    }

    // Each eye's pass advances the growth by a third of a step: six frames are two steps per eye.
    const int eyes = core->GetVRSelector()->GetVR()->GetEyeCount();
    ASSERT_GE(eyes, 1);
    Trigger(true);
    EXPECT_NE(renderer->GetDilationState(), 0);
    for (int frame = 0; frame < 6; ++frame)
        Frame();
    EXPECT_EQ(renderer->GetDilationState(), 1) << "still growing while the trigger is held";
    Trigger(false);
    EXPECT_EQ(renderer->GetDilationState(), 0);

    const std::vector<uint16_t> grown = TestUtil::ReadMaskVolume(*renderer, size);
    TestUtil::TempDir dir;
    const std::string expected = (dir / "grown.u16").string();
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(kGrow,
                                  {"16", "16", "8", FloatText(window.x), FloatText(window.y), "6", "6", "3", "9", "9", "5", std::to_string(2 * eyes),
                                   expected},
                                  &output),
              0)
        << output;
    const std::vector<unsigned char> want = TestUtil::ReadBytes(expected);
    ASSERT_EQ(want.size(), grown.size() * 2);
    size_t differences = 0, marked = 0;
    for (size_t i = 0; i < grown.size(); ++i)
    {
        differences += grown[i] != uint16_t(want[2 * i] | (want[2 * i + 1] << 8));
        marked += grown[i] != 0;
    }
    int scipyCount = 0, seedCount = 0, freeCount = 0;
    std::sscanf(output.c_str(), "%d %d %d", &scipyCount, &seedCount, &freeCount);
    EXPECT_EQ(differences, 0u) << "scipy grew to " << scipyCount << " voxels, the tool to " << marked;
    EXPECT_GT(scipyCount, seedCount + 20) << "the window lets the mask grow";
    EXPECT_LT(scipyCount, freeCount) << "the window holds some neighbours back";

    // Out of the headset a growth started stops at the next frame and adds nothing.
    Trigger(true);
    EXPECT_NE(renderer->GetDilationState(), 0);
    core->GetVRSelector()->TrySetState(0);
    for (int frame = 0; frame < 6; ++frame)
        Frame();
    EXPECT_EQ(renderer->GetDilationState(), 0);
    EXPECT_EQ(TestUtil::ReadMaskVolume(*renderer, size), grown);
    page.reset();
}
