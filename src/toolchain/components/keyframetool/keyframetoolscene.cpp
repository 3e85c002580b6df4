/*
 * Turns thumb strokes on the touchpad into steps of the animation's current time and shows the
 * result on the controller. The touch events only open and close the dial's touch; the work is
 * done in Update, which turns the dial, compares its index with the one seen a frame earlier,
 * hands the new time to the key frame manager and redraws the display. Initialize has to run
 * first, because Update reads the index as one of twelve wrapping detents.
 */
#include "toolchain/components/keyframetool/keyframetoolscene.h"

#include <cstdio>
#include <map>

#include "core.h"
#include "keyframes/keyframemanager.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/keyframetool/keyframetoollogic.h"
#include "toolchain/components/keyframetool/keyframetoolmenuhandler.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/tool.h"

namespace
{
// The world-state track: the user's key frames.
constexpr int kUserTrack = 1;

// Null when the tool, its core or the manager is absent, so callers test one result instead of the
// whole chain.
KeyFrameManager* ManagerOf(const Tool* tool)
{
    Core* core = tool ? tool->GetCore() : nullptr;
    return core ? core->GetKeyFrameManager() : nullptr;
}
} // namespace

KeyFrameToolScene::KeyFrameToolScene(Tool* owner) : DefaultToolScene(owner) {}
KeyFrameToolScene::~KeyFrameToolScene() = default;

bool KeyFrameToolScene::OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    DefaultToolScene::OnTouch(controller, other, button);
    if (button == kTouchpad)
        m_dial.BeginTouch(controller.get());
    return true;
}

bool KeyFrameToolScene::OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    DefaultToolScene::OnUntouch(controller, other, button);
    if (button == kTouchpad)
        m_dial.EndTouch();
    return true;
}

void KeyFrameToolScene::Initialize(const pugi::xml_node& element)
{
    DefaultToolScene::Initialize(element);
    m_dial = TouchpadDial(1);
    m_dial.steps[0] = kDetents;
    m_dial.wrap = true;
    m_dial.inertia[0] = false;
    m_dial.activeFace = 0;
    m_dial.targetFace = 0;
    // Taking over the fresh dial's index keeps the first Update from seeing a difference and
    // stepping the time.
    m_lastIndex = m_dial.index[0];
}

// Only the direction counts, not the distance: with 12 detents, 5 to 3 gives 1 just as 5 to 4
// does. The wraps need their own tests because 0 to 11 looks like a rise and 11 to 0 like a fall.
// At least three detents are needed, since with two every change joins the end detents.
int KeyFrameToolScene::DialStep(int previous, int current, int detents)
{
    const int last = detents - 1;
    const bool wrappedBack = previous == 0 && current == last;
    const bool wrappedForward = current == 0 && previous == last;
    if ((current < previous && !wrappedForward) || wrappedBack)
        return 1;
    if (current > previous || wrappedForward)
        return -1;
    return 0;
}

void KeyFrameToolScene::BlockSwipe() const
{
    if (SwipeControlComponent* swipe = GetOwner() ? GetOwner()->GetSwipeControl() : nullptr)
        swipe->BlockSwipe();
}

void KeyFrameToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    Tool* owner = GetOwner();
    m_dial.Update(owner ? owner->GetController().get() : nullptr, dt);
    const int previous = m_lastIndex;
    m_lastIndex = m_dial.index[0];
    // At most one step per frame: index 0 to 11 gives 100 ms, 11 to 0 gives -100 ms, an unchanged
    // index 0.
    const int step = kStepMs * DialStep(previous, m_lastIndex, kDetents);
    if (step != 0)
        BlockSwipe();
    // A manager can only be found through a non-null owner, so the block uses owner unchecked.
    if (KeyFrameManager* manager = ManagerOf(owner))
    {
        const int time = manager->GetTime() + step;
        const KeyFrameToolLogic* logic = owner->GetComponent<KeyFrameToolLogic>();
        // Moving key frames follows the dial every frame, also while it rests.
        if (logic && logic->GetMoveKeyFrame())
            manager->SetTimeAndMoveKeyFrame(kUserTrack, time);
        else if (step != 0)
            manager->SetTime(time, true);
        // Refreshed after the manager was given the new time; a menu handler of another type fails
        // the cast and is skipped.
        if (step != 0)
            if (auto* menu = dynamic_cast<KeyFrameToolMenuHandler*>(owner->GetMenuHandler()))
                menu->RefreshTimeline();
    }
    // Comes last so that the display shows the time set in this same frame.
    DrawInfo();
}

std::string KeyFrameToolScene::FormatInfo(int timeMs, const std::string& frameLabel)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", double(timeMs) * 0.001);
    return std::string("<b><c#60c060ff>Time (s):  </c></b>") + seconds + "\n<b><c#6060c0ff>Frame:  </c></b>" +
           frameLabel;
}

std::string KeyFrameToolScene::FormatFrameLabel() const
{
    KeyFrameManager* manager = ManagerOf(GetOwner());
    if (!manager)
        return "None";
    // x is the key frame's start; the pair (-1, -1) means there is none.
    const glm::ivec2 current = manager->GetKeyFrameTime(kUserTrack);
    if (current == glm::ivec2(-1, -1))
        return "None";
    const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(kUserTrack);
    if (!track)
        return "None";
    int number = 0;
    // The number is found by counting entries up to the matching start: for starts 0, 1500 and
    // 4000 and a current.x of 1500 the label is " #2 ".
    for (const auto& [start, hold] : track->GetKeyFrameTimes())
    {
        ++number;
        if (start == current.x)
            return " #" + std::to_string(number) + " ";
    }
    return "None";
}

void KeyFrameToolScene::DrawInfo()
{
    if (!m_display.Begin())
        return;
    const KeyFrameManager* manager = ManagerOf(GetOwner());
    m_display.Text(FormatInfo(manager ? manager->GetTime() : 0, FormatFrameLabel()), "Regular",
                   glm::vec2(10.0f, 30.0f), glm::ivec4(255));
    m_display.End();
}

void KeyFrameToolScene::CreateDisplay(bool rightHand)
{
    DefaultToolScene::CreateDisplay(rightHand);
    // The node belongs to the model, so it is looked up again after each base call; it stays null
    // if the model lacks it.
    m_displayNode = GetModel().root ? GetModel().root->FindNode("display") : nullptr;
    if (m_displayNode)
        m_displayNode->m_visible = false;
}

void KeyFrameToolScene::Render(SB::RenderQueue& queue, SB::Camera* camera)
{
    DefaultToolScene::Render(queue, camera);
    m_display.Draw(m_displayNode, camera);
}
