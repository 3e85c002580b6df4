// The flat-menu pointer: the choice between the tablet and the display (ties), the menu
// buttons, a trigger on nothing, the touch-pad scrolling (0.16 per frame at y 0.8, one
// horizontal step per return to the middle, a pressed pad never scrolls) on the real event
// manager, the pointer line with and without the tool's line component, and a click aimed with
// the controller at the display or at the tablet held before it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "menustates/menustatemachine.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbvr/ivr.h"
#include "sbframework/sbvr/vivevr/openvrapi.h"
#include "tablet/tablet.h"
#include "toolchain/components/defaulttoolmenuaction.h"
#include "toolchain/components/headsetcore.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "tutorial/tutorial.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "sbframework/sbvrworldtransform.h"

namespace
{
namespace OpenVR = SB::VR::OpenVR;
using Target = DefaultToolMenuAction::Target;

TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

MenuViewIntersection Hit(float distance, int view = 1, int id = 1)
{
    MenuViewIntersection hit;
    hit.distance = distance;
    hit.view = view;
    hit.id = id;
    return hit;
}

class ScrollReceiver final : public SB::EventReceiver<SB::BasicEvents::OnScrollEvent>
{
public:
    void EventReceiver_OnEvent(const SB::BasicEvents::OnScrollEvent& e) override { events.push_back(e); }
    std::vector<SB::BasicEvents::OnScrollEvent> events;
};

class OpenMenu final : public MenuState
{
public:
    using MenuState::MenuState;
    void Build() override {}
    bool IsMenuOpen() const override { return true; }
    // The menu button closes the menu, as the menus with a back step do.
    void OnMenuButton() override { GetMachine()->PopState(); }
};

class MenuActionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vr.EnterOpenVR("HTC", "vive"));
        core = vr.core.get();
        tool = std::make_unique<Tool>(core, "t");
        tool->SetHand(true);
        tool->SetController(vr.toolchain->GetRightController());
        action = tool->AddComponent<DefaultToolMenuAction>();
        // Display view 1 sends on channel 2.
        core->GetEventManager()->AddReceiver<SB::BasicEvents::OnScrollEvent>(&scrolls, 2);
    }
    void TearDown() override
    {
        core->GetEventManager()->RemoveReceiver<SB::BasicEvents::OnScrollEvent>(&scrolls);
        tool.reset();
    }
    // The pad at (x, y) in the given state (1 touched, 3 pressed and touched), then one frame
    // on the hit.
    void Frame(float x, float y, int pad = 1, float distance = 1.0f)
    {
        OpenVR::ControllerState& state = vr.RightState();
        state.axis[0] = {x, y};
        const uint64_t bit = 1ull << OpenVR::ButtonId_Axis0;
        state.buttonTouched = pad & 1 ? bit : 0;
        state.buttonPressed = pad & 2 ? bit : 0;
        action->ActOnTarget(Hit(distance));
    }
    std::vector<float> Amounts()
    {
        std::vector<float> out;
        for (const auto& e : scrolls.events)
        {
            EXPECT_TRUE(e.fromWheel);
            EXPECT_EQ(e.index, 1);
            out.push_back(e.delta);
        }
        scrolls.events.clear();
        return out;
    }

    TestUtil::HeadsetCore vr;
    Core* core = nullptr;
    std::unique_ptr<Tool> tool;
    DefaultToolMenuAction* action = nullptr;
    ScrollReceiver scrolls;
};
} // namespace

TEST(MenuActionTarget, TabletOrDisplay)
{
    struct Case
    {
        float tablet, display;
        Target buttons, update;
    };
    const Case cases[] = {
        {1.2f, 1.2f, Target::Display, Target::None}, // ties: the display for buttons, neither per frame
        {1.0f, 2.0f, Target::Tablet, Target::Tablet},   {2.0f, 1.0f, Target::Display, Target::Display},
        {-1.0f, 0.5f, Target::Display, Target::Display}, {0.5f, -1.0f, Target::Tablet, Target::Tablet},
        {0.0f, 0.0f, Target::None, Target::None},        {0.7f, 0.0f, Target::Tablet, Target::Tablet},
        {0.0f, 0.7f, Target::Display, Target::Display},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.tablet) + " " + std::to_string(c.display));
        EXPECT_EQ(DefaultToolMenuAction::ChooseTarget(Hit(c.tablet), Hit(c.display), true), c.buttons);
        EXPECT_EQ(DefaultToolMenuAction::ChooseTarget(Hit(c.tablet), Hit(c.display), false), c.update);
    }
}

// Thumb resting out at (0.3, 0.8): one scroll of 0.16 per frame. A fresh component gives no
// horizontal step before the thumb was near the middle; afterwards one step of 0.9 per return.
TEST_F(MenuActionTest, TheTouchPadScrolls)
{
    for (int i = 0; i < 3; ++i)
        Frame(0.3f, 0.8f);
    const std::vector<float> vertical = Amounts();
    ASSERT_EQ(vertical.size(), 3u);
    for (float amount : vertical)
        EXPECT_NEAR(amount, 0.16f, 1e-6f);

    EXPECT_FALSE(action->IsHorizontalStepArmed());
    Frame(0.9f, 0.1f);
    EXPECT_TRUE(Amounts().empty()) << "not armed yet";
    Frame(0.1f, 0.1f);
    EXPECT_TRUE(action->IsHorizontalStepArmed());
    for (int i = 0; i < 3; ++i)
        Frame(0.9f, 0.1f);
    EXPECT_EQ(Amounts(), std::vector<float>{0.9f});
    Frame(-0.05f, 0.15f);
    Frame(-0.7f, 0.0f);
    EXPECT_EQ(Amounts(), std::vector<float>{-0.7f});
}

TEST_F(MenuActionTest, NoScrollWhenPressedOrMissing)
{
    Frame(0.0f, 0.0f);
    Frame(0.3f, 0.8f, 3);
    Frame(0.9f, 0.0f, 3);
    EXPECT_TRUE(Amounts().empty()) << "a pressed pad";
    Frame(0.3f, 0.8f, 1, 0.0f);
    Frame(0.9f, 0.0f, 1, -1.0f);
    EXPECT_TRUE(Amounts().empty()) << "nothing hit";
    EXPECT_TRUE(action->IsHorizontalStepArmed()) << "a miss keeps the step armed";
}

// Button 0 press is taken without effect, button 1 press is not; both releases step back in
// the menus (the state at the bottom, the root, stays); a trigger on nothing is not taken.
TEST_F(MenuActionTest, MenuButtonsAndATriggerOnNothing)
{
    const SB::VR::IControllerPtr controller = tool->GetController();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    const size_t below = menus->GetStateCount();
    if (below == 0)
        menus->PushState<OpenMenu>(); // the root
    const size_t root = menus->GetStateCount();
    menus->PushState<OpenMenu>();
    menus->PushState<OpenMenu>();
    EXPECT_TRUE(action->OnButtonPress(controller, nullptr, 0));
    EXPECT_FALSE(action->OnButtonPress(controller, nullptr, 1));
    EXPECT_EQ(menus->GetStateCount(), root + 2);
    EXPECT_TRUE(action->OnButtonRelease(controller, nullptr, 1));
    EXPECT_EQ(menus->GetStateCount(), root + 1);
    EXPECT_TRUE(action->OnButtonRelease(controller, nullptr, 0));
    EXPECT_EQ(menus->GetStateCount(), root);
    EXPECT_FALSE(action->OnButtonPress(controller, nullptr, 2));
    EXPECT_FALSE(action->OnButtonRelease(controller, nullptr, 2));
    EXPECT_FALSE(action->OnButtonPress(controller, nullptr, 4));
    EXPECT_FALSE(action->OnButtonRelease(controller, nullptr, 4));
}

// The pointer line goes through the tool's line component; a tool without one draws none and
// does not fail.
TEST_F(MenuActionTest, ThePointerLineNeedsTheLineComponent)
{
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    ASSERT_NE(renderer, nullptr);
    renderer->Clear(false);
    Frame(0.0f, 0.0f, 0, 1.5f);
    EXPECT_TRUE(renderer->GetVertices().empty());
    tool->AddComponent<LinePointerComponent>();
    Frame(0.0f, 0.0f, 0, 1.5f);
    EXPECT_EQ(renderer->GetVertices().size(), 2u);
    renderer->Clear(false);
    Frame(0.0f, 0.0f, 0, 0.0f);
    EXPECT_TRUE(renderer->GetVertices().empty()) << "no hit, no line";
}

// The tutorial's trigger step: a hint line from the trigger's place on the controller to a point
// 5 cm towards the viewer, 7 cm to the side and 5 cm up (the viewer straight along +x: the side
// is +y).
TEST_F(MenuActionTest, TheTutorialHintPointsAtTheTrigger)
{
    auto hand = std::make_shared<SB::VR::VRController>("hand", 1, true);
    const glm::vec3 p(0.2f, 0.3f, 1.0f);
    hand->SetPosition(p);
    tool->SetController(hand);
    core->GetVRWorldTransform()->SetHeadPosition(p + glm::vec3(2.0f, 0.0f, 0.0f));
    Tutorial* tutorial = Tutorial::GetInstance();
    tutorial->Init(core);
    tutorial->Start();
    tutorial->Update(7.0f); // past the welcome step
    ASSERT_TRUE(tutorial->GetStepVariable("TriggerButton"));
    ASSERT_FALSE(tutorial->GetStepVariable("GripButton"));
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    renderer->Clear(false);
    action->ActOnTarget(MenuViewIntersection{});
    const auto& vertices = renderer->GetVertices();
    ASSERT_GE(vertices.size(), 2u);
    const glm::vec3 anchor = p + glm::vec3(0.0f, -0.045f, 0.05f);
    const glm::vec3 label = anchor + glm::vec3(0.05f, 0.07f, 0.05f);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(vertices[0].position[i], anchor[i], 1e-6f);
        EXPECT_NEAR(vertices[1].position[i], label[i], 1e-6f);
    }
    EXPECT_EQ(vertices[0].color[0], 80);
    tutorial->ReleaseCore(core);
}

namespace
{
// The pointer events of the display's views and the tablet, tagged by the surface whose channel
// carried them.
class SurfaceLog : public SB::EventReceiver<SB::BasicEvents::OnPointerMoveEvent>,
                   public SB::EventReceiver<SB::BasicEvents::OnPointerButtonEvent>
{
public:
    SurfaceLog(std::string tag, std::vector<std::string>* log) : m_tag(std::move(tag)), m_log(log) {}
    void EventReceiver_OnEvent(const SB::BasicEvents::OnPointerMoveEvent& e) override
    {
        m_log->push_back(m_tag + " move " + std::to_string(e.index));
    }
    void EventReceiver_OnEvent(const SB::BasicEvents::OnPointerButtonEvent& e) override
    {
        m_log->push_back(m_tag + (e.pressed ? " down " : " up ") + std::to_string(e.index));
    }

private:
    std::string m_tag;
    std::vector<std::string>* m_log;
};

// The right controller of the scripted runtime posed so that its pointer ray leaves from its tip
// towards target (the scene's z up, the world transform at rest).
void Aim(TestUtil::HeadsetCore& vr, const glm::vec3& from, const glm::vec3& target)
{
    const std::shared_ptr<SB::VR::IVR> device = vr.selector->GetVR();
    const SB::VR::IControllerPtr controller = vr.toolchain->GetRightController();
    for (int pass = 0; pass < 3; ++pass) // the tip moves with the aim: aim again from it
    {
        const glm::vec3 tip = pass == 0 ? from : controller->GetPosition();
        const glm::vec3 back = -glm::normalize(target - tip);
        const glm::vec3 x = glm::normalize(glm::cross(glm::vec3(0.0f, 0.0f, 1.0f), back));
        const glm::mat4 look(glm::vec4(x, 0.0f), glm::vec4(glm::cross(back, x), 0.0f), glm::vec4(back, 0.0f),
                             glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        // The controller points 0.523 rad below its pose's -z: the pose is lifted by as much.
        glm::mat4 scene = glm::rotate(look, 0.523f, glm::vec3(1.0f, 0.0f, 0.0f));
        scene[3] = glm::vec4(from, 1.0f);
        const glm::mat4 tracking = glm::inverse(SB::VR::YUpToZUp) * scene;
        OpenVR::Matrix34& m = vr.headsets.OpenVR().devices[2].pose.deviceToAbsoluteTracking;
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 3; ++row)
                m.m[row][column] = tracking[column][row];
        device->Update(0.0f);
    }
}
} // namespace

// A click on a menu as the user makes it: the ray of the tool's controller, found by hit-testing
// the display and the tablet, moves the cursor of the surface it meets first every frame; the
// trigger's press and release go there as a click, the release with a 2 ms pulse on the
// controller. With the tablet held in front of the screen the tablet takes the cursor and the
// click (the screen's cursor hidden); aimed at nothing, the trigger is not taken and nothing
// pulses.
TEST_F(MenuActionTest, ATriggerClickGoesToTheSurfaceTheRayMeets)
{
    VirtualDisplay* screen = core->GetVirtualDisplay();
    Tablet* tablet = core->GetTablet();
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(tablet, nullptr);
    std::vector<std::string> log;
    std::vector<std::unique_ptr<SurfaceLog>> receivers;
    SB::EventManager* events = core->GetEventManager();
    const std::pair<const char*, uint8_t> channels[] = {
        {"v0", 1}, {"v1", 2}, {"v2", 4}, {"v3", 32}, {"tablet", Tablet::kPointerChannel}};
    for (const auto& [tag, mask] : channels)
    {
        receivers.push_back(std::make_unique<SurfaceLog>(tag, &log));
        events->AddReceiver<SB::BasicEvents::OnPointerMoveEvent>(receivers.back().get(), mask);
        events->AddReceiver<SB::BasicEvents::OnPointerButtonEvent>(receivers.back().get(), mask);
    }
    const SB::VR::IControllerPtr controller = tool->GetController();
    auto pulses = [&] {
        vr.selector->GetVR()->Update(0.0f); // the controller plays what it holds
        std::vector<std::pair<uint32_t, unsigned short>> out;
        for (const TestUtil::FakeOpenVR::Pulse& p : vr.headsets.OpenVR().pulses)
            out.emplace_back(p.device, p.microseconds);
        vr.headsets.OpenVR().pulses.clear();
        return out;
    };
    auto click = [&](bool pressTaken, bool releaseTaken) {
        EXPECT_EQ(action->OnButtonPress(controller, nullptr, 4), pressTaken);
        EXPECT_EQ(action->OnButtonRelease(controller, nullptr, 4), releaseTaken);
    };

    // A point of the main screen (0.3 rad and 0.2 up from its middle), from the axis of its curve.
    const glm::vec3 surface = screen->GetViewSurface(0);
    const glm::vec3 middle = glm::vec3(screen->GetViewModelMatrix(0) *
                                       glm::vec4(surface.x * std::sin(0.3f), 0.2f, -surface.x * std::cos(0.3f), 1.0f));
    const glm::vec3 from = glm::vec3(screen->GetViewModelMatrix(0) * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    Aim(vr, from, middle);
    // The screens catch the pointer while the VR menus are open.
    MenuStateMachine* menus = core->GetMenuStateMachine();
    if (menus->GetStateCount() == 0)
        menus->PushState<OpenMenu>(); // the root
    menus->PushState<OpenMenu>();
    ASSERT_TRUE(menus->AreMenusOpen());
    ASSERT_TRUE(screen->IsViewVisible(0));
    MenuViewIntersection seen = screen->GetIntersection(controller, true);
    ASSERT_EQ(seen.view, 0);
    ASSERT_GT(seen.distance, 0.0f);
    pulses();
    log.clear();
    action->Update(0.016f);
    EXPECT_EQ(log, std::vector<std::string>{"v0 move 0"}) << "the cursor follows the ray";
    log.clear();
    click(true, true);
    EXPECT_EQ(log, (std::vector<std::string>{"v0 down 0", "v0 up 0"}));
    EXPECT_EQ(pulses(), (std::vector<std::pair<uint32_t, unsigned short>>{{2u, 2000}})) << "2 ms on the right hand";

    // The tablet held across the ray, half-way to the screen, its screen facing the controller.
    const glm::vec3 tip = controller->GetPosition();
    const glm::vec3 d = glm::normalize(middle - tip);
    const glm::vec3 across = glm::normalize(glm::cross(d, glm::vec3(0.0f, 0.0f, 1.0f)));
    const glm::vec3 up = glm::cross(across, d);
    glm::mat4 box(glm::vec4(across, 0.0f), glm::vec4(d, 0.0f), glm::vec4(up, 0.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    const glm::vec3 screenMiddle(0.23f, 0.0f, 0.16f); // the tablet's screen in the box (x, z)
    box[3] = glm::vec4(tip + 0.5f * glm::length(middle - tip) * d - glm::mat3(box) * screenMiddle, 1.0f);
    tablet->SetTransformation(box);
    tablet->SetVisible(true);
    ASSERT_GT(tablet->GetIntersection(controller).distance, 0.0f);
    ASSERT_LT(tablet->GetIntersection(controller).distance, screen->GetIntersection(controller, true).distance);
    log.clear();
    action->Update(0.016f);
    EXPECT_EQ(log, std::vector<std::string>{"tablet move 0"});
    for (int view = 0; view < 3; ++view)
        EXPECT_TRUE(screen->IsCursorHidden(view, 0)) << "the screens' cursor is hidden, view " << view;
    log.clear();
    click(true, true);
    EXPECT_EQ(log, (std::vector<std::string>{"tablet down 0", "tablet up 0"}));
    EXPECT_EQ(pulses(), (std::vector<std::pair<uint32_t, unsigned short>>{{2u, 2000}}));
    tablet->SetVisible(false);

    // Aimed at the sky: no cursor, a trigger that is not taken, no pulse.
    Aim(vr, from, from + glm::vec3(0.0f, 0.0f, 5.0f));
    log.clear();
    action->Update(0.016f);
    click(false, false);
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_TRUE(pulses().empty());
    menus->PopState();
    for (const auto& receiver : receivers)
    {
        events->RemoveReceiver<SB::BasicEvents::OnPointerMoveEvent>(receiver.get());
        events->RemoveReceiver<SB::BasicEvents::OnPointerButtonEvent>(receiver.get());
    }
}
