// A GL test fixture for the hand-held tools, as a user holds them: a core with a window, the
// scripted OpenVR runtime with a headset and two controllers (left in slot 1, right in slot 2)
// entered through the VR selector, the toolchain with the tools of "Toolchain.xml", and a
// temporary project converted from a tiny TIFF volume with an uneven voxel size. The test poses
// the controllers, puts the thumb on the touchpad, presses, releases, touches and untouches
// buttons, runs frames and reads back the haptic pulses the runtime received.
//
// Events go to the toolchain exactly as the device reports them (Toolchain::OnButtonPress and
// the other three), after the runtime's button bits were set, so a component that reads the
// controller's button states during the event sees the button as the user holds it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "menustates/menustatemachine.h"
#include "projectfileio/dbaccessor.h"
#include "projects/convertedvolumes.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtextengine/texttestutil.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbvr/ivr.h"
#include "taskmanager/taskmanager.h"
#include "toolchain/components/headsetcore.h"
#include "toolchain/tool.h"
#include "toolchain/toolcomponent.h"
#include "toolchain/toolchain.h"

namespace TestUtil
{
class ToolRig : public GLTest
{
public:
    // Button ids of the toolchain.
    static constexpr unsigned kMenu = 0, kGrip = 2, kTouchpad = 3, kTrigger = 4;
    static constexpr bool kRight = true, kLeft = false;

protected:
    static void SetUpTestSuite()
    {
        UseGeneratedResources();
        UseAuthoredResources();
    }
    void SetUp() override
    {
        GLTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(LoadShippedRenderSchemes());
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        ConfigManager::SetBoolVariable("demoMode", false);
        headset = std::make_unique<HeadsetCore>();
        core = headset->core.get();
        toolchain = headset->toolchain;
        core->GetMenuStateMachine()->SetToolchain(toolchain);
        toolchain->Init();
        ASSERT_TRUE(headset->EnterOpenVR("HTC", "vive"));
        Runtime().pulses.clear();
    }
    void TearDown() override
    {
        if (headset)
        {
            core->CloseProjects();
            core->GetMenuStateMachine()->SetToolchain(nullptr);
            toolchain.reset();
            headset.reset();
        }
        TaskManager::GetInstance()->WaitForAll();
        GLTest::TearDown();
    }

public:
    // The shipped fonts and styles in the text engine, with its program, as start-up sets them:
    // for tests that read back what a tool drew as text.
    void UseTextEngine()
    {
        if (!TextTest::ShippedFontsLoaded())
        {
            TextTest::LoadShippedFonts();
            TextTest::ShippedFontsLoaded() = true;
        }
        // The text program under the shipped shader folder; the manager's folder is put back.
        SB::ShaderManager* shaders = SB::ShaderManager::Instance();
        const std::string folder = shaders->GetBasePath();
        shaders->SetBasePath("shaders/");
        SB::Shader* shader = shaders->GetShader("textShader.fs", "textShader.vs", "");
        shaders->SetBasePath(folder);
        ASSERT_NE(shader, nullptr);
        ASSERT_TRUE(shader->IsUsable());
        TextEngine::GetInstance()->SetShader(shader);
    }

    // The rig runs without the application's shader folder, so the renderers' programs did not
    // build. While one of these lives every cached program is built from the shipped folder
    // (a renderer takes them with its LoadShaders); when it goes they are built back as they were
    // (the manager caches programs by file name, failures too).
    struct ShippedPrograms
    {
        SB::ShaderManager* shaders = SB::ShaderManager::Instance();
        const std::string folder = shaders->GetBasePath();
        ShippedPrograms()
        {
            shaders->SetBasePath("shaders/");
            shaders->RebuildPrograms();
        }
        ~ShippedPrograms()
        {
            shaders->SetBasePath(folder);
            shaders->RebuildPrograms();
        }
        ShippedPrograms(const ShippedPrograms&) = delete;
        ShippedPrograms& operator=(const ShippedPrograms&) = delete;
    };

    FakeOpenVR& Runtime() { return headset->headsets.OpenVR(); }
    SB::VR::IControllerPtr Controller(bool right) const
    {
        return right ? toolchain->GetRightController() : toolchain->GetLeftController();
    }
    static uint32_t Slot(bool right) { return right ? 2u : 1u; }
    SB::VR::OpenVR::ControllerState& State(bool right) { return Runtime().devices[Slot(right)].state; }

    // Makes the tool of that name (from "Toolchain.xml") the hand's active tool.
    std::shared_ptr<Tool> Equip(const std::string& name, bool right)
    {
        ToolFactory& factory = toolchain->GetToolFactory();
        std::shared_ptr<Tool> tool = right ? factory.GetRightTool(name) : factory.GetLeftTool(name);
        EXPECT_NE(tool, nullptr) << name;
        if (!tool)
            return tool;
        if (right)
            toolchain->SetRightTool(tool);
        else
            toolchain->SetLeftTool(tool);
        EXPECT_EQ(toolchain->GetActiveTool(Controller(right)), tool) << name;
        return tool;
    }

    // Poses the controller in the scene (z up): its stored position and rotation after the next
    // device update, which this runs.
    void Place(bool right, const glm::vec3& position, const glm::mat4& rotation = glm::mat4(1.0f))
    {
        glm::mat4 scene = rotation;
        scene[3] = glm::vec4(position, 1.0f);
        const glm::mat4 tracking = glm::inverse(SB::VR::YUpToZUp) * scene;
        SB::VR::OpenVR::Matrix34& m = Runtime().devices[Slot(right)].pose.deviceToAbsoluteTracking;
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 3; ++row)
                m.m[row][column] = tracking[column][row];
        headset->selector->GetVR()->Update(0.0f);
    }
    // Moves the controller (unrotated) so that the pointer point of the tools, 0.05 in front of
    // its tip (ToolComponent::GetPointerPosition), lies at point in the scene.
    void PlaceTip(bool right, const glm::vec3& point)
    {
        Place(right, glm::vec3(0.0f));
        const glm::vec3 offset = Tip(right);
        Place(right, point - offset);
    }
    // The pointer point of the hand's active tool, in the scene.
    glm::vec3 Tip(bool right) const
    {
        const std::shared_ptr<Tool> tool = toolchain->GetActiveTool(Controller(right));
        if (!tool || tool->GetComponents().empty())
            return glm::vec3(0.0f);
        return tool->GetComponents().front()->GetPointerPosition(Controller(right));
    }

    // The thumb on the touchpad (first axis), and the trigger's pull (second axis).
    void Thumb(bool right, float x, float y) { State(right).axis[0] = {x, y}; }

    void Press(bool right, unsigned button)
    {
        SetBits(right, button, true, true);
        toolchain->OnButtonPress(Controller(right), Controller(!right), static_cast<int>(button));
    }
    void Release(bool right, unsigned button)
    {
        SetBits(right, button, false, true);
        toolchain->OnButtonUnpress(Controller(right), Controller(!right), static_cast<int>(button));
    }
    void Touch(bool right, unsigned button)
    {
        SetBits(right, button, false, true);
        toolchain->OnButtonTouch(Controller(right), Controller(!right), static_cast<int>(button));
    }
    void Untouch(bool right, unsigned button)
    {
        SetBits(right, button, false, false);
        toolchain->OnButtonUntouch(Controller(right), Controller(!right), static_cast<int>(button));
    }
    // Holds (or lets go of) a button on the controller without an event: what a component that
    // polls the button states reads, as when a menu countdown watches the trigger.
    void Hold(bool right, unsigned button, bool pressed) { SetBits(right, button, pressed, pressed); }
    // A press and its release.
    void Click(bool right, unsigned button)
    {
        Press(right, button);
        Release(right, button);
    }

    // One frame of dt seconds: the device (poses, haptics), then the toolchain's update.
    void Frame(float dt = 1.0f / 90.0f)
    {
        headset->selector->GetVR()->Update(dt);
        toolchain->Update(dt);
    }

    // The pulses the runtime received for the hand since the last call (the device plays what
    // the controllers hold first).
    std::vector<FakeOpenVR::Pulse> Pulses(bool right)
    {
        headset->selector->GetVR()->Update(0.0f);
        std::vector<FakeOpenVR::Pulse> mine, rest;
        for (const FakeOpenVR::Pulse& pulse : Runtime().pulses)
            (pulse.device == Slot(right) ? mine : rest).push_back(pulse);
        Runtime().pulses = rest;
        return mine;
    }

    // Opens a project converted from a 16 x 16 x 8 one-channel TIFF, with the voxel size, and
    // makes it the core's project; edit, when given, writes more into its store first (label
    // texts, say). Its folder lives as long as the fixture.
    VoxelProject* OpenProject(const glm::vec3& voxelSize = glm::vec3(0.3f, 0.7f, 1.9f),
                              const std::function<void(ProjectIO::DBAccessor&)>& edit = nullptr)
    {
        const auto store = [&](ProjectIO::Project& project)
        {
            ProjectIO::DBAccessor db = project.GetDBAccessor();
            const float size[3] = {voxelSize.x, voxelSize.y, voxelSize.z};
            EXPECT_TRUE(db.Put("voxelSize", std::string(reinterpret_cast<const char*>(size), sizeof size)));
            if (edit)
                edit(db);
        };
        m_projectPath = ConvertedVolumes::Convert(ConvertedVolumes::Tiff(glm::ivec3(16, 16, 8), 1), m_projectDir,
                                                  "rig" + std::to_string(m_projects++), 1, store);
        return ReopenProject();
    }
    // Closes the project and opens the same file again (what was stored is what comes back).
    VoxelProject* ReopenProject()
    {
        core->CloseProjects();
        TaskManager::GetInstance()->WaitForAll();
        auto* project = new VoxelProject(core, false);
        project->Init();
        core->SetProject(project);
        EXPECT_TRUE(project->OpenProjectFile(m_projectPath.c_str(), false, true)) << m_projectPath;
        return project;
    }
    const std::string& ProjectPath() const { return m_projectPath; }
    // A time series of frames copies of the OpenProject volume (voxel size 0.3 x 0.7 x 1.9) made
    // the core's project, stopped (a series starts playing when it opens) on its first frame,
    // which is loaded.
    VoxelProject* OpenTimeSeries(int frames)
    {
        const auto store = [](ProjectIO::Project& file) {
            const float size[3] = {0.3f, 0.7f, 1.9f};
            ProjectIO::DBAccessor db = file.GetDBAccessor();
            EXPECT_TRUE(db.Put("voxelSize", std::string(reinterpret_cast<const char*>(size), sizeof size)));
        };
        m_projectPath = ConvertedVolumes::Convert(ConvertedVolumes::Tiff(glm::ivec3(16, 16, 8), 1), m_projectDir,
                                                  "series" + std::to_string(m_projects++), frames, store);
        VoxelProject* series = ReopenProject();
        EXPECT_EQ(series->GetFrameCount(), frames);
        series->SetPlayState(false, false);
        if (series->GetCurrentFrameId() < 0)
            series->LoadFrame(0, false);
        SettleFrame(series);
        return series;
    }
    // Runs the project's updates until the frame it shows is loaded (it is busy until then).
    static void SettleFrame(VoxelProject* series)
    {
        ProjectIO::Project file = series->GetProjectFile();
        for (int i = 0; i < 60 && series->IsBusy(); ++i)
        {
            series->Update(0.016f);
            file.Wait();
        }
        EXPECT_FALSE(series->IsBusy());
    }
    // A fresh project (OpenProject) with the named tool in the right hand: project and tool.
    void OpenAndEquip(const std::string& toolName)
    {
        project = OpenProject();
        ASSERT_NE(project, nullptr);
        tool = Equip(toolName, kRight);
        ASSERT_NE(tool, nullptr);
    }

    std::unique_ptr<HeadsetCore> headset;
    Core* core = nullptr;
    std::shared_ptr<Toolchain> toolchain;
    // What OpenAndEquip made.
    VoxelProject* project = nullptr;
    std::shared_ptr<Tool> tool;

private:
    void SetBits(bool right, unsigned button, bool pressed, bool touched)
    {
        static constexpr uint32_t kBits[] = {SB::VR::OpenVR::ButtonId_ApplicationMenu, 0, SB::VR::OpenVR::ButtonId_Grip,
                                             SB::VR::OpenVR::ButtonId_Axis0, SB::VR::OpenVR::ButtonId_Axis1};
        if (button >= 5 || kBits[button] == 0)
            return;
        const uint64_t mask = uint64_t(1) << kBits[button];
        SB::VR::OpenVR::ControllerState& state = State(right);
        state.buttonPressed = pressed ? (state.buttonPressed | mask) : (state.buttonPressed & ~mask);
        state.buttonTouched = touched ? (state.buttonTouched | mask) : (state.buttonTouched & ~mask);
    }

    TempDir m_projectDir;
    std::string m_projectPath;
    int m_projects = 0;
};
} // namespace TestUtil
