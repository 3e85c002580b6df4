/*
 * Connects the controllers to the tools they hold: it routes button events, runs the per-frame
 * updates and draws the tools of the local and the remote users. Two maps keyed by controller hold
 * each hand's active and previous tool. SetHandTool writes them and then re-enters SetControllers,
 * which hands the device list to the active tools and prunes entries of controllers that are no
 * longer a hand. Switches that start here are requested by name from the menu state machine and
 * not written to the maps directly. Init must run once a shared_ptr owns the object.
 */
#include "toolchain/toolchain.h"

#include <cmath>

#include "configsettings/configmanager.h"
#include "core.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"
#include "toolchain/components/defaulttooldevices.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/transformationtool/transformationtool.h"
#include "toolchain/controllerlabels.h"
#include "toolchain/tool.h"
#include "usagereporter/usagereporter.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrselector/vrselector.h"
#include "wristwatch/wristwatch.h"

namespace
{
// The string is static because the name getters return references, which must stay valid after the
// call.
const std::string& EmptyName()
{
    static const std::string empty;
    return empty;
}

std::string DisplayName(const Tool& tool)
{
    std::string icon, name, description;
    tool.GetDisplayInfo(icon, name, description);
    return name;
}

// The comparison has no tolerance, so a real pose that is merely close to the identity still
// counts as a hand in use. A NaN compares unequal, so a matrix containing one is not an identity
// and is left for IsFinite to catch.
bool IsExactIdentity(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (m[c][r] != (c == r ? 1.0f : 0.0f))
                return false;
    return true;
}

bool IsFinite(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return false;
    return true;
}

// Entry slot of a per-user list; empty when the list is shorter.
const std::string& Entry(const std::vector<std::string>& list, int slot)
{
    if (slot < 0 || static_cast<size_t>(slot) >= list.size())
        return EmptyName();
    return list[static_cast<size_t>(slot)];
}
} // namespace

// The fake controller carries no hand of the local user; DrawRemoteTools gives it the pose of each
// remote hand in turn.
Toolchain::Toolchain(Core* core)
    : m_fakeController(std::make_shared<SB::VR::VRController>(kProxyControllerName, -1)), m_toolFactory(core),
      m_core(core), m_labels(std::make_unique<ControllerLabels>())
{
}

Toolchain::~Toolchain() = default;

void Toolchain::Init()
{
    // shared_from_this needs an existing shared_ptr owner, so this cannot be done in the
    // constructor.
    std::shared_ptr<Toolchain> self = shared_from_this();
    m_toolFactory.LoadTools(self);
    m_labels->LoadConstants();
    // These are the instances DrawRemoteTools fetches with the same GetTool call, so they have a
    // controller before the first remote hand is drawn.
    for (bool right : {true, false})
        if (const std::shared_ptr<Tool> tool = m_toolFactory.GetTool(kActiveDefaultTool, right))
            tool->SetController(m_fakeController);
}

// --- Events ------------------------------------------------------------------------------------

template <typename Handler>
void Toolchain::Dispatch(const SB::VR::IControllerPtr& controller, Handler handler)
{
    // Counted before the checks, so events without a controller or without an active tool are
    // included.
    ++m_buttonEvents;
    if (!controller)
        return;
    // The tool is held by a copy: a component may switch the hand's tool while it runs.
    const std::shared_ptr<Tool> tool = GetActiveTool(controller);
    if (tool)
        tool->DispatchInput(handler);
}

void Toolchain::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button)
{
    const unsigned id = static_cast<unsigned>(button);
    // The lambda captures the handles by value, so both controllers stay alive even if a
    // component's reaction replaces the stored ones.
    Dispatch(controller, [controller, other, id](std::shared_ptr<ToolComponent> c)
             { return c->OnButtonPress(controller, other, id); });
}

void Toolchain::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button)
{
    const unsigned id = static_cast<unsigned>(button);
    Dispatch(controller, [controller, other, id](std::shared_ptr<ToolComponent> c)
             { return c->OnButtonRelease(controller, other, id); });
    // The swap comes after the dispatch, so the tool in hand sees its grip release before it is
    // replaced. It does not depend on whether a component used the event.
    if (controller && button == SB::VR::BUTTON_GRIP && !ConfigManager::GetBoolVariable("demoMode"))
        GripSwap(controller);
}

void Toolchain::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button)
{
    const unsigned id = static_cast<unsigned>(button);
    Dispatch(controller, [controller, other, id](std::shared_ptr<ToolComponent> c)
             { return c->OnTouch(controller, other, id); });
}

void Toolchain::OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button)
{
    const unsigned id = static_cast<unsigned>(button);
    Dispatch(controller, [controller, other, id](std::shared_ptr<ToolComponent> c)
             { return c->OnUntouch(controller, other, id); });
}

// Asks for the hand's previous tool to become active. With A active and B previous, B is
// requested; once SetHandTool carries that out, A is the previous tool, so the next grip release
// goes back to A.
void Toolchain::GripSwap(const SB::VR::IControllerPtr& controller)
{
    // Pruning first removes entries of controllers that are no longer a hand, so a stale
    // controller finds no previous tool and the swap ends here.
    Prune();
    const std::shared_ptr<Tool> previous = GetPreviousTool(controller);
    if (!previous)
        return;
    StopIntroSequenceWhenLeaving(GetActiveTool(controller));
    // The name is copied: the switch rewrites the maps that hold the tool.
    const std::string name = previous->GetName();
    // Hands are numbered 0 for left and 1 for right, as in SetControllers and ResetTools.
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->SetActiveTool(controller->IsRight() ? 1 : 0, name);
    controller->TriggerHapticPulse(kSwapPulse, 0);
}

// --- Controllers and tools ---------------------------------------------------------------------

void Toolchain::SetControllers(const SB::VR::TrackedDeviceList& devices, SB::VR::IControllerPtr left,
                               SB::VR::IControllerPtr right)
{
    // SetHandTool passes m_controllers itself, in which case there is nothing to copy.
    if (&devices != &m_controllers)
        m_controllers = devices;
    m_left = std::move(left);
    m_right = std::move(right);
    if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
        display->SetControllers(m_right, m_left);
    // Copies: the nested calls below may replace the stored controllers.
    const SB::VR::IControllerPtr leftNow = m_left;
    // The order of the two requests matters, because each switch in SetHandTool moves the active
    // tool to previous. An empty hand first gets the previous default, then the active default,
    // and ends with both map entries filled. The nested SetControllers call finds this hand's tool
    // already stored, so it does not repeat the requests; it may fill the right hand first, and
    // then the test below finds a tool there.
    if (leftNow && !GetActiveTool(leftNow))
    {
        SetActiveToolThroughMenus(0, kPreviousDefaultTool);
        SetActiveToolThroughMenus(0, kActiveDefaultTool);
    }
    const SB::VR::IControllerPtr rightNow = m_right;
    if (rightNow && !GetActiveTool(rightNow))
    {
        SetActiveToolThroughMenus(1, kPreviousDefaultTool);
        SetActiveToolThroughMenus(1, kActiveDefaultTool);
    }
    // Handedness follows the slot a controller is passed in, so controllers that trade places are
    // relabelled here. GripSwap relies on this flag to choose the hand.
    if (m_right)
        m_right->SetIsRight(true);
    if (m_left)
        m_left->SetIsRight(false);
    // Only active tools receive the devices. A tool that comes into the hand later gets them
    // through the SetControllers call at the end of SetHandTool.
    for (const SB::VR::IControllerPtr& hand : {m_left, m_right})
    {
        if (!hand)
            continue;
        if (const std::shared_ptr<Tool> tool = GetActiveTool(hand))
            if (DefaultToolDevices* devicesComponent = tool->GetDevices())
                devicesComponent->SetDevices(m_controllers, m_left, m_right);
    }
    Prune();
}

void Toolchain::SetActiveToolThroughMenus(int hand, const char* name)
{
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->SetActiveTool(hand, name);
}

void Toolchain::SetLeftTool(std::shared_ptr<Tool> tool) { SetHandTool(std::move(tool), false); }

void Toolchain::SetRightTool(std::shared_ptr<Tool> tool) { SetHandTool(std::move(tool), true); }

// Makes the tool active on one hand and turns the current one into the previous. Nothing happens
// without a controller on that hand or without a tool.
void Toolchain::SetHandTool(std::shared_ptr<Tool> tool, bool right)
{
    const SB::VR::IControllerPtr controller = right ? m_right : m_left;
    if (!controller || !tool)
        return;
    const std::shared_ptr<Tool> current = GetActiveTool(controller);
    // Setting the same tool again must not reach the maps: it would become its own previous tool,
    // and a grip swap would lead nowhere.
    if (current == tool)
        return;
    StopIntroSequenceWhenLeaving(current);
    tool->SetController(controller);
    tool->SetHand(right);
    // For the first tool of a hand current is null, and so is the stored previous tool; GripSwap
    // then does nothing.
    m_previousTools[controller] = current;
    m_activeTools[controller] = tool;
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
    {
        // The client takes the left name first and the right name second, so the unchanged hand's
        // name is looked up and passed along.
        if (right)
            client->UpdateToolNames(GetLeftToolName(), tool->GetName());
        else
            client->UpdateToolNames(tool->GetName(), GetRightToolName());
    }
    // Both map entries must be written before this call. Otherwise SetControllers could find the
    // hand empty and request the default tools again.
    SetControllers(m_controllers, m_left, m_right);
}

void Toolchain::StopIntroSequenceWhenLeaving(const std::shared_ptr<Tool>& tool)
{
    // The test uses the display name, not the name under which the factory finds the tool, so a
    // changed display text changes which tool matches.
    if (!tool || DisplayName(*tool) != kKeyFrameToolDisplayName)
        return;
    if (KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr)
        keyFrames->SetPlayIntroSequence(false);
}

// Drops entries whose controller is neither hand and points the remaining tools back at the
// controller they are filed under. A null key equals a missing hand and is kept, which is why the
// key is checked before SetController.
void Toolchain::PruneMap(ToolMap& map, const SB::VR::IControllerPtr& left, const SB::VR::IControllerPtr& right)
{
    for (auto it = map.begin(); it != map.end();)
    {
        if (it->first != left && it->first != right)
        {
            // erase returns the next entry, so the loop advances by itself only for entries that
            // stay.
            it = map.erase(it);
            continue;
        }
        if (it->first && it->second && it->second->GetController() != it->first)
            it->second->SetController(it->first);
        ++it;
    }
}

void Toolchain::Prune()
{
    // The active map comes last, so a tool filed under different controllers in the two maps ends
    // up with the one on which it is active.
    PruneMap(m_previousTools, m_left, m_right);
    PruneMap(m_activeTools, m_left, m_right);
}

std::shared_ptr<Tool> Toolchain::GetActiveTool(SB::VR::IControllerPtr controller) const
{
    const auto found = m_activeTools.find(controller);
    return found == m_activeTools.end() ? nullptr : found->second;
}

std::shared_ptr<Tool> Toolchain::GetPreviousTool(SB::VR::IControllerPtr controller) const
{
    const auto found = m_previousTools.find(controller);
    return found == m_previousTools.end() ? nullptr : found->second;
}

// The reference points into the tool, or to the shared empty string when there is no controller or
// tool. Copy it if the tool may be released while it is in use.
const std::string& Toolchain::GetRightToolName() const
{
    if (!m_right)
        return EmptyName();
    const auto found = m_activeTools.find(m_right);
    return found != m_activeTools.end() && found->second ? found->second->GetName() : EmptyName();
}

const std::string& Toolchain::GetLeftToolName() const
{
    if (!m_left)
        return EmptyName();
    const auto found = m_activeTools.find(m_left);
    return found != m_activeTools.end() && found->second ? found->second->GetName() : EmptyName();
}

// Requests the defaults in the order SetControllers uses, so that the active default ends up in
// the hand with the previous default behind it. If the previous default is already active, the
// first switch changes nothing and the second still leaves that pair.
void Toolchain::ResetTools()
{
    ++m_resets;
    if (m_left)
    {
        SetActiveToolThroughMenus(0, kPreviousDefaultTool);
        SetActiveToolThroughMenus(0, kActiveDefaultTool);
    }
    if (m_right)
    {
        SetActiveToolThroughMenus(1, kPreviousDefaultTool);
        SetActiveToolThroughMenus(1, kActiveDefaultTool);
    }
}

// Marks both hands' instances, so the next PrepareScene of each creates its display again if the
// scene shows one.
void Toolchain::InvalidateToolDisplays()
{
    for (const ToolOrderEntry& entry : m_toolFactory.GetToolOrder())
    {
        if (const std::shared_ptr<Tool> tool = m_toolFactory.GetRightTool(entry.name))
            tool->SetDisplayPending(true);
        if (const std::shared_ptr<Tool> tool = m_toolFactory.GetLeftTool(entry.name))
            tool->SetDisplayPending(true);
    }
}

// Rebuilds the list of unavailable tools from the right-hand instances alone, and sets their
// pending flag: clear when the selector calls for the virtual display, set otherwise, also without
// a selector.
void Toolchain::RefreshToolList()
{
    m_unavailableTools.clear();
    const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    const bool headsetView = selector && selector->ShouldUseVirtualDisplay();
    for (const ToolOrderEntry& entry : m_toolFactory.GetToolOrder())
    {
        const std::shared_ptr<Tool> tool = m_toolFactory.GetRightTool(entry.name);
        if (!tool)
            continue;
        tool->SetDisplayPending(!headsetView);
        for (const std::shared_ptr<ToolComponent>& component : tool->GetComponents())
            if (component && component->IsUnavailable())
            {
                m_unavailableTools.push_back(DisplayName(*tool));
                // One unavailable component is enough; stopping here keeps a tool from being
                // listed twice.
                break;
            }
    }
}

// --- Per frame ---------------------------------------------------------------------------------

glm::mat4 Toolchain::HandMatrix(const SB::VR::IControllerPtr& controller) const
{
    return HandMatrixInScene(m_core, controller);
}

// Builds one key for the pair of tools in hand: "transformTool" on the right and nothing on the
// left give "transformToolR_NoToolL".
std::string Toolchain::GetUsageKey() const
{
    const std::string& right = GetRightToolName();
    const std::string& left = GetLeftToolName();
    return (right.empty() ? std::string("NoTool") : right) + "R_" + (left.empty() ? std::string("NoTool") : left) +
           "L";
}

void Toolchain::Update(float dt)
{
    // A hand without a controller keeps the identity, which DrawRemoteTools reads as a hand not in
    // use.
    glm::mat4 rightHand(1.0f), leftHand(1.0f);
    for (bool right : {true, false})
    {
        const SB::VR::IControllerPtr controller = right ? m_right : m_left;
        if (!controller)
            continue;
        (right ? rightHand : leftHand) = HandMatrix(controller);
        const std::shared_ptr<Tool> tool = GetActiveTool(controller);
        if (!tool)
            continue;
        // A copy of the table: a component may switch tools from its Update.
        const std::vector<std::shared_ptr<ToolComponent>> components = tool->GetComponents();
        for (const std::shared_ptr<ToolComponent>& component : components)
            if (component)
                component->Update(dt);
        // Labels follow the component updates, so a label state set in this frame shows at once.
        // If a component switched tools, the labels still belong to the tool held at the start of
        // the pass.
        m_labels->DrawLabels(controller, tool.get());
    }
    if (m_usageReporter)
        m_usageReporter->UpdateLogTime(GetUsageKey(), dt);
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    const bool active = client && client->IsActiveState();
    if (active)
        client->UpdateHandleTransforms(leftHand, rightHand);
    // This stands before the early return, so the queue's time advances without an active session
    // too.
    m_renderQueue.UpdateTime();
    if (!active)
        return;
    const StateSync::WorldState* state = m_core->GetWorldState();
    std::vector<std::string> leftNames, rightNames;
    if (state)
    {
        state->GetItemFile().ReadState(StateSync::Item::ToolNames, leftNames);
        state->GetItemFile().ReadState(StateSync::Item::SecondToolNames, rightNames);
    }
    const int uid = client->GetUserId();
    // Sends the names again while the shared state lacks either of them for this user. Entry
    // treats a short list like a blank name: user 2 with a list of two entries reads as empty and
    // triggers the update. A user id of -1 sends nothing.
    if (uid != -1 && (Entry(rightNames, uid).empty() || Entry(leftNames, uid).empty()))
        client->UpdateToolNames(GetLeftToolName(), GetRightToolName());
}

void Toolchain::UpdateWristwatch()
{
    Wristwatch* watch = m_core ? m_core->GetWristwatch() : nullptr;
    // Without a left controller the watch keeps its last transform.
    if (!watch || !m_left)
        return;
    watch->SetTransform(HandMatrix(m_left));
}

void Toolchain::Draw(SB::Camera* camera)
{
    // Clearing comes before the conditions below, so tools queued for the last frame vanish even
    // when none are drawn now.
    m_renderQueue.Clear();
    const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
    const int narrationState = narration ? narration->GetState() : 0;
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    const bool capturing = keyFrames && keyFrames->GetIsCapturing();
    // Local tools are left out only while narration plays and key frames are being captured;
    // playback alone still draws them.
    if (!(narrationState == NarrationPlayer::STATE_PLAYING && capturing))
    {
        for (const SB::VR::IControllerPtr& controller : {m_right, m_left})
        {
            if (!controller)
                continue;
            const std::shared_ptr<Tool> tool = GetActiveTool(controller);
            DefaultToolScene* scene = tool ? tool->GetScene() : nullptr;
            if (scene && !scene->HidesDisplay())
                scene->Render(m_renderQueue, camera);
        }
    }
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    const int clientState = client ? client->GetState() : 0;
    // A paused narration counts as replay too, so the recorded hands stay visible, although only
    // playing affects the local tools above.
    const bool replay = narrationState == NarrationPlayer::STATE_PLAYING || narrationState == NarrationPlayer::STATE_PAUSED;
    if (clientState == MultiplayerClient::STATE_CONNECTED || clientState == MultiplayerClient::STATE_PAUSED || replay)
        DrawRemoteTools(camera, replay);
}

// Draws other users' hands, and in a replay slot 0, by posing the one fake controller for each
// hand and rendering that hand's tool with it.
void Toolchain::DrawRemoteTools(SB::Camera* camera, bool replay)
{
    const StateSync::WorldState* state = m_core->GetWorldState();
    const SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    if (!state || !world || !m_fakeController)
        return;
    std::vector<std::string> names[2];
    state->GetItemFile().ReadState(StateSync::Item::ToolNames, names[0]);
    state->GetItemFile().ReadState(StateSync::Item::SecondToolNames, names[1]);
    const int uid = client ? client->GetUserId() : -1;
    const uint32_t slots = client ? client->GetClientSlots() : 0u;
    const glm::vec3 head = world->GetWorldHeadPosition();
    for (int slot = 0; slot < StateSync::WorldState::kUserSlots; ++slot)
    {
        // With uid 0 and slots binary 101, slot 2 is drawn and slot 0, the local user, is not. In
        // a replay slot 0 is drawn whatever the uid and the slot bits are.
        const bool drawn = (replay && slot == 0) || (slot != uid && ((slots >> slot) & 1u) != 0);
        if (!drawn)
            continue;
        for (int hand = 0; hand < 2; ++hand)
        {
            const glm::mat4 m = state->GetHandleTransform(slot, hand);
            // A hand not in use holds the identity; a damaged matrix is not drawn.
            if (IsExactIdentity(m) || !IsFinite(m))
                continue;
            m_fakeController->SetPosition(world->WorldToLocal(glm::vec3(m[3])));
            // Position and orientation go to the controller separately, so the translation is
            // cleared here; otherwise the offset already passed to SetPosition would also enter
            // the transform.
            glm::mat4 orientation = m;
            orientation[3] = glm::vec4(0.0f, 0.0f, 0.0f, m[3][3]);
            m_fakeController->SetTransform(world->ApplyInverseToMatrix(orientation));
            m_fakeController->SetIsRight(hand == 1);
            const glm::mat4 otherHead = state->GetHeadTransform(slot);
            const glm::vec3 toLocal = head - glm::vec3(otherHead[3]);
            // Hides the hand when the local head is on the positive z side of the other head and
            // also close to it. With that head at the origin and its z axis at (0, 0, 1), a local
            // head at (0, 0, 0.2) gives a dot product of 0.2 and the distance decides; at (0, 0,
            // -0.2) the hand is drawn. Slot 0 of a replay is exempt.
            if (!(replay && slot == 0) && glm::dot(toLocal, glm::vec3(otherHead[2])) > 0.0f &&
                glm::length(toLocal) < kRemoteHandHideDistance)
                continue;
            const std::string& name = Entry(names[hand], slot);
            if (name.empty())
                continue;
            const std::shared_ptr<Tool> tool = m_toolFactory.GetTool(name, hand == 1);
            if (!tool)
                continue;
            // Two users holding the same tool in the same hand get the same instance from this
            // lookup, so controller and hand are set again before each render.
            tool->SetController(m_fakeController);
            DefaultToolScene* scene = tool->GetScene();
            if (scene && !scene->HidesDisplay())
            {
                tool->SetHand(hand == 1);
                scene->Render(m_renderQueue, camera);
            }
            // The other user's transform tool shows its gizmo in that user's colour.
            if (name == kActiveDefaultTool)
                if (TransformationTool* transform = tool->GetComponent<TransformationTool>())
                    transform->DrawGizmo(slot);
        }
    }
}
