// The core object: what it creates with and without graphics and in which order, the order in
// which it lets go, the input manager's registration, the project binding and the font
// description.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core.h"
#include "presentations/podium.h"
#include "common/coreorder.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "datalibraries/volumelibrary.h"
#include "menustates/menustatemachine.h"
#include "narration/narrationplayer.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "virtualdisplay/virtualdisplay.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "keyframes/keyframemanager.h"
#include "preview/slidespreview.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbtextengine/textengine.h"
#include "tablet/tablet.h"
#include "inputmanager/inputmanager.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbvrworldtransform.h"

namespace
{
using namespace SB::BasicEvents;

// A project of another kind: no voxel project behind it.
class OtherProject : public BaseProject
{
public:
    explicit OtherProject(int* destroyed) : m_destroyed(destroyed) {}
    ~OtherProject() override { ++*m_destroyed; }
    Type GetType() const override { return TYPE_NONE; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}

private:
    int* m_destroyed;
};

class SomeVoxelProject : public VoxelProject
{
public:
    // attached: made as an attached project (GetIsAttached).
    explicit SomeVoxelProject(int* destroyed, bool attached = false) : m_destroyed(destroyed)
    {
        m_isAttached = attached;
    }
    ~SomeVoxelProject() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

class CountingClient : public MultiplayerClient
{
public:
    explicit CountingClient(int* destroyed) : m_destroyed(destroyed) {}
    ~CountingClient() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

TEST(Core, WithoutGraphicsNothingIsCreated)
{
    for (const Core* core : {new Core(), new Core(glm::ivec2(96, 96), false)})
    {
        EXPECT_EQ(core->GetEventManager(), nullptr);
        EXPECT_EQ(core->GetInputManager(), nullptr);
        EXPECT_EQ(core->GetVRWorldTransform(), nullptr);
        EXPECT_EQ(core->GetCamera(), nullptr);
        EXPECT_EQ(core->GetMaterialFactory(), nullptr);
        EXPECT_EQ(core->GetMultiplayerClient(), nullptr);
        EXPECT_EQ(core->GetGeometryRenderer(), nullptr);
        EXPECT_EQ(core->GetUserGeometrySync(), nullptr);
        EXPECT_EQ(core->GetNarrationPlayer(), nullptr);
        EXPECT_EQ(core->GetWorldState(), nullptr);
        EXPECT_EQ(core->GetProject(), nullptr);
        EXPECT_EQ(core->GetCurrentProject(), nullptr);
        delete core;
    }
}

TEST(Core, WithGraphicsTheInputManagerListensToKeysButtonsAndTheWheel)
{
    Core core(glm::ivec2(96, 96), true);
    ASSERT_NE(core.GetEventManager(), nullptr);
    ASSERT_NE(core.GetInputManager(), nullptr);
    ASSERT_NE(core.GetVRWorldTransform(), nullptr);
    ASSERT_NE(core.GetCamera(), nullptr);
    EXPECT_EQ(core.GetMaterialFactory(), nullptr) << "no GL context: no materials to build";
    EXPECT_EQ(core.GetVRWorldTransform()->GetTranslation(), glm::vec3(0.0f));

    struct Counter
    {
        int calls = 0;
        void Fire() { ++calls; }
    } key, button, wheel;
    InputManager* input = core.GetInputManager();
    input->AddCallback(8, new InputCallback<Counter>(InputManager::Press, &key, &Counter::Fire));
    input->AddCallback(2, new InputCallback<Counter>(InputManager::Release, &button, &Counter::Fire));
    input->AddCallback(InputManager::kScrollCode,
                       new InputCallback<Counter>(InputManager::ScrollDown, &wheel, &Counter::Fire));
    // Registered with every channel: a send on any channel reaches it.
    core.GetEventManager()->SendEvent(OnKeyEvent{8, 69, 1}, 0x40);
    core.GetEventManager()->SendEvent(OnMouseButtonEvent{2, 2}, 0x01);
    core.GetEventManager()->SendEvent(OnScrollEvent{-1.0f, true, 0}, 0x80);
    EXPECT_EQ(key.calls, 1);
    EXPECT_EQ(button.calls, 1);
    EXPECT_EQ(wheel.calls, 1);
}

TEST(Core, BindsOneProjectAtATimeAndOwnsIt)
{
    int destroyed = 0;
    {
        Core core(glm::ivec2(96, 96), true);
        auto* first = new SomeVoxelProject(&destroyed);
        core.SetProject(first);
        EXPECT_EQ(core.GetProject(), first);
        EXPECT_EQ(core.GetCurrentProject(), first);
        core.SetProject(first); // the same project again is kept, not deleted
        EXPECT_EQ(destroyed, 0);

        // A project of another kind is bound, but there is no voxel project to work on.
        auto* other = new OtherProject(&destroyed);
        core.SetProject(other);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(core.GetProject(), other);
        EXPECT_EQ(core.GetCurrentProject(), nullptr);

        core.CloseProjects();
        EXPECT_EQ(destroyed, 2);
        EXPECT_EQ(core.GetProject(), nullptr);

        core.SetProject(new SomeVoxelProject(&destroyed));
        core.SetMultiplayerClient(std::make_unique<CountingClient>(&destroyed));
        core.SetMultiplayerClient(std::make_unique<CountingClient>(&destroyed));
        EXPECT_EQ(destroyed, 3);
    }
    // The bound project and the client go with the core.
    EXPECT_EQ(destroyed, 5);
}
class IdlePlayer : public NarrationPlayer
{
public:
    int GetState() const override { return STATE_IDLE; }
};

TEST(Core, WithoutGraphicsOnlyTheLibrariesAndTheCardManagerExist)
{
    for (bool defaultForm : {true, false})
    {
        SCOPED_TRACE(defaultForm ? "Core()" : "Core(size, false)");
        TestUtil::ManagerTraceRecorder trace;
        {
            std::unique_ptr<Core> core = defaultForm ? std::make_unique<Core>() : std::make_unique<Core>(glm::ivec2(96, 96), false);
            EXPECT_EQ(trace.events, TestUtil::Created(TestUtil::kAlwaysCreated));
            EXPECT_NE(core->GetVolumeLibrary(), nullptr);
            EXPECT_NE(core->GetCardManager(), nullptr);
            EXPECT_EQ(core->GetVirtualDisplay(), nullptr);
            EXPECT_EQ(core->GetMenuStateMachine(), nullptr);
            EXPECT_EQ(core->GetHUD(), nullptr);
            EXPECT_EQ(core->GetDrawingManager(), nullptr);
            EXPECT_EQ(core->GetPreview(), nullptr);
            trace.events.clear();
        }
        EXPECT_EQ(trace.events, TestUtil::Deleted(TestUtil::kDeletionOrder, TestUtil::kAlwaysCreated));
    }
}

TEST(Core, WithGraphicsCreatesAndDeletesTheManagersInTheirOrders)
{
    // No GL context here: the managers that need one (materials, label textures, HUD) are left
    // out; the GL test of the application checks the whole list.
    std::vector<std::string> created = TestUtil::kCreationOrder;
    std::erase_if(created, [](const std::string& name) { return TestUtil::NeedsGL(name); });
    TestUtil::ManagerTraceRecorder trace;
    int destroyed = 0;
    {
        Core core(glm::ivec2(120, 90), true);
        EXPECT_EQ(trace.events, TestUtil::Created(created));
        trace.events.clear();

        // The displays know their layout and handles; the machine has both displays.
        ASSERT_NE(core.GetVirtualDisplay(), nullptr);
        EXPECT_EQ(core.GetVirtualDisplay()->GetDPI(), glm::ivec2(120, 90));
        EXPECT_TRUE(core.GetVirtualDisplay()->GetMode());
        EXPECT_FALSE(core.GetMenuStateMachine()->GetSecondVirtualDisplay()->GetMode());
        EXPECT_NE(core.GetMenuStateMachine()->GetSecondVirtualDisplay(), core.GetVirtualDisplay());
        // The scene holds the two displays' handles, the tablet's grab box and the key frames'
        // rotation pivot, then the podium's twenty buttons, its three handles and its play and
        // microphone touch points.
        ASSERT_EQ(core.GetObjectScene()->GetObjects().size(), 4u + 20u + 5u);
        EXPECT_EQ(core.GetObjectScene()->GetObjects().back(), core.GetPodium()->GetMicrophoneTouchPoint());
        EXPECT_EQ(core.GetObjectScene()->GetObjects()[0], core.GetVirtualDisplay()->GetHandleObject());
        EXPECT_EQ(core.GetObjectScene()->GetObjects()[2], core.GetTablet()->GetGrabBox());
        EXPECT_EQ(core.GetObjectScene()->GetObjects()[3], core.GetKeyFrameManager()->GetPivotPoint());

        // The installed managers and both projects are deleted in their places of the order.
        core.SetMultiplayerClient(std::make_unique<CountingClient>(&destroyed));
        core.SetNarrationPlayer(std::make_unique<IdlePlayer>());
        core.SetProject(new SomeVoxelProject(&destroyed));
        core.SetAttachedProject(new SomeVoxelProject(&destroyed));
    }
    std::vector<std::string> present = created;
    present.insert(present.end(), {"MultiplayerClient", "NarrationPlayer", "BaseProject (bound)", "VoxelProject (attached)"});
    EXPECT_EQ(trace.events, TestUtil::Deleted(TestUtil::kDeletionOrder, present));
    EXPECT_EQ(destroyed, 3);
}

TEST(Core, ProjectBindingOwnsTheBoundAndTheAttachedProject)
{
    int destroyed = 0;
    Core core;
    auto* bound = new SomeVoxelProject(&destroyed);
    auto* attached = new SomeVoxelProject(&destroyed, true);
    // As an attached project is opened: bound to the main one, not current.
    attached->SetIsCurrent(false);
    core.SetProject(bound);
    core.SetAttachedProject(attached);
    EXPECT_TRUE(core.HasAttachedProject());
    EXPECT_EQ(core.GetAttachedProject(), attached);
    EXPECT_EQ(core.GetCurrentProject(), bound);

    // The same attached project again is kept; another one replaces (and deletes) it.
    core.SetAttachedProject(attached);
    EXPECT_EQ(destroyed, 0);
    auto* second = new SomeVoxelProject(&destroyed);
    core.SetAttachedProject(second);
    EXPECT_EQ(destroyed, 1);

    // A new bound project drops both old projects.
    auto* next = new SomeVoxelProject(&destroyed);
    core.SetProject(next);
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(core.GetProject(), next);
    EXPECT_EQ(core.GetAttachedProject(), nullptr);
    EXPECT_FALSE(core.HasAttachedProject());

    // Binding the bound project again keeps it and drops only the attached one.
    core.SetAttachedProject(new SomeVoxelProject(&destroyed));
    core.SetProject(next);
    EXPECT_EQ(destroyed, 4);
    EXPECT_EQ(core.GetProject(), next);

    // The attached project bound as the main one is not deleted by the binding.
    auto* promoted = new SomeVoxelProject(&destroyed);
    core.SetAttachedProject(promoted);
    core.SetProject(promoted);
    EXPECT_EQ(destroyed, 5);
    EXPECT_EQ(core.GetProject(), promoted);
    EXPECT_EQ(core.GetAttachedProject(), nullptr);

    core.CloseProjects();
    EXPECT_EQ(destroyed, 6);
    EXPECT_EQ(core.GetProject(), nullptr);
    EXPECT_EQ(core.GetCurrentProject(), nullptr);
}

// Which project is current, which is the previous one and whether the attached project follows
// the current one, from the kind of bound project and the attached project's flags.
TEST(Core, ProjectSelectionFollowsTheAttachedProjectsFlags)
{
    enum Bound
    {
        NO_BOUND,
        VOXEL_BOUND,
        OTHER_BOUND // a bound project without a voxel project
    };
    enum Which
    {
        NONE,
        BOUND,
        ATTACHED
    };
    struct Case
    {
        const char* what;
        Bound bound;
        bool hasAttached, attachedCurrent, attachedBound;
        Which current, previous;
        bool hasBoundProject;
    };
    const Case cases[] = {
        {"no project", NO_BOUND, false, false, false, NONE, NONE, false},
        {"only a bound project", VOXEL_BOUND, false, false, false, BOUND, BOUND, false},
        {"only a bound project of another kind", OTHER_BOUND, false, false, false, NONE, NONE, false},
        {"attached, bound, not current", VOXEL_BOUND, true, false, true, BOUND, ATTACHED, true},
        {"attached, not bound, not current", VOXEL_BOUND, true, false, false, BOUND, ATTACHED, false},
        {"attached and current: the current project is itself attached", VOXEL_BOUND, true, true, true, ATTACHED,
         BOUND, false},
        {"attached and current, not bound", VOXEL_BOUND, true, true, false, ATTACHED, BOUND, false},
        {"only an attached project, current", NO_BOUND, true, true, true, ATTACHED, NONE, false},
        {"only an attached project, not current", NO_BOUND, true, false, true, NONE, ATTACHED, false},
        {"attached beside a project of another kind", OTHER_BOUND, true, false, true, NONE, ATTACHED, false},
    };
    for (const Case& c : cases)
    {
        int destroyed = 0;
        Core core;
        BaseProject* bound = nullptr;
        if (c.bound == VOXEL_BOUND)
            bound = new SomeVoxelProject(&destroyed);
        else if (c.bound == OTHER_BOUND)
            bound = new OtherProject(&destroyed);
        core.SetProject(bound);
        SomeVoxelProject* attached = nullptr;
        if (c.hasAttached)
        {
            attached = new SomeVoxelProject(&destroyed, true);
            attached->SetIsCurrent(c.attachedCurrent);
            attached->SetIsBound(c.attachedBound);
            core.SetAttachedProject(attached);
        }
        const auto project = [&](Which which) -> VoxelProject* {
            if (which == BOUND)
                return BaseProject::ToVoxelProject(bound);
            return which == ATTACHED ? attached : nullptr;
        };
        EXPECT_EQ(core.GetCurrentProject(), project(c.current)) << c.what;
        EXPECT_EQ(core.GetPreviousProject(), project(c.previous)) << c.what;
        EXPECT_EQ(core.HasBoundProject(), c.hasBoundProject) << c.what;
    }
}

// Resetting the selection makes the bound project current again, binds the attached one to it
// and clears both move-mesh-only flags; missing projects are skipped.
TEST(Core, ResetProjectSelectionMakesTheBoundProjectCurrent)
{
    int destroyed = 0;
    {
        Core core;
        auto* bound = new SomeVoxelProject(&destroyed);
        auto* attached = new SomeVoxelProject(&destroyed, true);
        bound->SetIsCurrent(false);
        bound->SetMoveMeshOnly(true);
        attached->SetIsCurrent(true);
        attached->SetIsBound(false);
        attached->SetMoveMeshOnly(true);
        core.SetProject(bound);
        core.SetAttachedProject(attached);
        ASSERT_EQ(core.GetCurrentProject(), attached);
        EXPECT_FALSE(core.HasBoundProject());

        core.ResetProjectSelection();
        EXPECT_TRUE(bound->GetIsCurrent());
        EXPECT_FALSE(bound->GetMoveMeshOnly());
        EXPECT_FALSE(attached->GetIsCurrent());
        EXPECT_TRUE(attached->GetIsBound());
        EXPECT_FALSE(attached->GetMoveMeshOnly());
        EXPECT_EQ(core.GetCurrentProject(), bound);
        EXPECT_EQ(core.GetPreviousProject(), attached);
        EXPECT_TRUE(core.HasBoundProject());
    }
    {
        // A bound project of another kind only loses its move-mesh-only flag.
        Core core;
        auto* other = new OtherProject(&destroyed);
        other->SetMoveMeshOnly(true);
        core.SetProject(other);
        core.ResetProjectSelection();
        EXPECT_FALSE(other->GetMoveMeshOnly());
        EXPECT_EQ(core.GetCurrentProject(), nullptr);
    }
    {
        Core core;
        core.ResetProjectSelection();
        EXPECT_EQ(core.GetCurrentProject(), nullptr);
    }
    EXPECT_EQ(destroyed, 3);
}

TEST(Core, InjectedValuesAndThePreviewPointer)
{
    Core core(glm::ivec2(96, 96), true);
    int window = 0;
    core.InjectHWND(&window);
    core.SetVRamSizeGLint(0x9049);
    core.SetBuildNumber(1234);
    EXPECT_EQ(core.GetHWND(), &window);
    EXPECT_EQ(core.GetVRamSizeGLint(), 0x9049);
    EXPECT_EQ(core.GetBuildNumber(), 1234);
    ASSERT_NE(core.GetPreview(), nullptr);
    EXPECT_EQ(core.GetPreview()->GetCore(), &core);

    // Replacing the preview leaves the old one to its owner; Core deletes the one it holds.
    std::unique_ptr<Preview> own(core.GetPreview());
    core.SetPreview(new SlidesPreview());
    EXPECT_NE(core.GetPreview(), own.get());

    // Push-to-talk follows the U key through the input manager.
    VoiceCmd::VoiceCommandManager* voice = core.GetVoiceCommandManager();
    voice->RegisterInput(core.GetInputManager());
    core.GetEventManager()->SendEvent(OnKeyEvent{VoiceCmd::VoiceCommandManager::kPushToTalkCode, 85, 1}, 1);
    EXPECT_TRUE(voice->GetIsPushToTalkHeld());
    core.GetEventManager()->SendEvent(OnKeyEvent{VoiceCmd::VoiceCommandManager::kPushToTalkCode, 85, 2}, 1);
    EXPECT_FALSE(voice->GetIsPushToTalkHeld());
}

struct FontCase
{
    const char* what;
    const char* xml;
    bool parses;
    std::vector<TypefaceFiles> typefaces;
    std::vector<FontDescription::Style> styles;
};

TEST(Core, FontDescriptionKeepsTypefaceOrderAndEmptySlots)
{
    const FontCase cases[] = {
        {"a typeface without an italic face keeps its place with an empty slot",
         R"(<typefaces>
              <typeface name="Sans"><styleNone value="a.ttf"/><styleBold value="b.ttf"/>
                <styleBoldItalic value="d.ttf"/></typeface>
              <typeface name="Symbols"><styleNone value="s.ttf"/></typeface>
            </typefaces>
            <styles>
              <style name="Regular"><height value="14"/><stroke value="1"/><shadow value="2"/></style>
              <style name="Bare"/>
            </styles>)",
         true,
         {{"fonts/a.ttf", "fonts/b.ttf", "", "fonts/d.ttf"}, {"fonts/s.ttf", "", "", ""}},
         {{"Regular", 14, 1, 2}, {"Bare", 0, 0, 0}}},
        {"no styles element", R"(<typefaces><typeface><styleItalic value="i.ttf"/></typeface></typefaces>)", true,
         {{"", "", "fonts/i.ttf", ""}}, {}},
        {"no typefaces element", R"(<styles><style name="Regular"/></styles>)", false, {}, {}},
        {"not XML", "<typefaces><typeface>", false, {}, {}},
        {"empty", "", false, {}, {}},
    };
    for (const FontCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        FontDescription description;
        description.typefaces.push_back({"stale", "", "", ""});
        EXPECT_EQ(Core::ParseFontDescription(c.xml, description), c.parses);
        EXPECT_EQ(description.typefaces, c.typefaces);
        ASSERT_EQ(description.styles.size(), c.styles.size());
        for (size_t i = 0; i < c.styles.size(); ++i)
        {
            EXPECT_EQ(description.styles[i].name, c.styles[i].name);
            EXPECT_EQ(description.styles[i].height, c.styles[i].height);
            EXPECT_EQ(description.styles[i].stroke, c.styles[i].stroke);
            EXPECT_EQ(description.styles[i].shadow, c.styles[i].shadow);
        }
    }
}

TEST(Core, TheShippedFontDescriptionNamesFilesThatExist)
{
    TestUtil::UseSourceResources();
    // The GUI pages' folder, as the application sets it (the tablet loads its page).
    GUILoader::GetInstance()->SetSchemePath("Menus/");
    TestUtil::LogCapture log;
    Core core(glm::ivec2(96, 96), true);
    EXPECT_TRUE(log.Contains("I: Reading Font File: fonts/fonts.xml\n")) << log.Text();
    EXPECT_FALSE(log.Contains("E: ")) << log.Text();
    EXPECT_GE(TextEngine::GetInstance()->GetStyleCount(), 1);
    EXPECT_EQ(TextEngine::GetInstance()->GetFontId("Regular"), 0);
}
} // namespace
