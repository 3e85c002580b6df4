/*
 * Translates touches, presses and releases of the pad into a selected button and the callbacks
 * registered for it. Update maps the finger position through Direction and reports changes of
 * selection, while the press and release handlers open the menu and end in Activation. They share
 * m_selected, which opening, lifting the finger and activation set back to None, so that the next
 * touched frame reports a fresh enter. Visibility is not stored here but asked of the virtual
 * display; without one the menu counts as hidden.
 */
#include "toolchain/components/radialmenucomponent.h"

#include <cmath>

#include "configsettings/configmanager.h"
#include "core.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbgui/sbguielement.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/tool.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
constexpr const char* kIconMaterial = "Radial Icon Material";
constexpr const char* kStyleKey = "easierTouchpadControls";
constexpr int kButtonCount = 5;

// The tree the component uses when the machine holds no radial menu: five buttons, each with
// one child that carries the icon.
std::unique_ptr<SB::GUIElement> PlainRadialMenu()
{
    // The order must match the Button values 0 to 4, because Highlight and SetIcon find a button
    // by its position among the root's children, not by its name.
    static const char* const names[kButtonCount] = {"radial_up", "radial_down", "radial_left", "radial_right",
                                                    "radial_center"};
    auto root = std::make_unique<SB::GUIElement>();
    root->SetName("RadialMenu");
    for (const char* name : names)
    {
        auto button = std::make_unique<SB::GUIElement>();
        button->SetName(name);
        auto icon = std::make_unique<SB::GUIElement>();
        icon->SetName(std::string(name) + "_icon");
        button->AddChild(std::move(icon));
        root->AddChild(std::move(button));
    }
    return root;
}

bool Easier() { return ConfigManager::GetBoolVariable(kStyleKey); }
} // namespace

RadialMenuComponent::RadialMenuComponent(Tool* owner) : ToolComponent(owner)
{
    Core* core = owner ? owner->GetCore() : nullptr;
    const MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    // A menu machine is found only through an owner, so owner is not null where its hand is read.
    const SB::GUIElement* source = menus ? menus->GetRadialMenu(owner->GetHand()) : nullptr;
    m_menu = source ? source->Clone() : PlainRadialMenu();
}

int RadialMenuComponent::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

int RadialMenuComponent::GetButtonIndex(const std::string& suffix)
{
    static const char* const suffixes[kButtonCount] = {"_up", "_down", "_left", "_right", "_center"};
    for (int i = 0; i < kButtonCount; ++i)
        if (suffix == suffixes[i])
            return i;
    return None;
}

std::string RadialMenuComponent::GetLabel(int button) const
{
    const auto found = m_labels.find(button);
    return found == m_labels.end() ? std::string() : found->second;
}

void RadialMenuComponent::SetCallback(int button, int kind, std::function<void()> callback)
{
    // The kind indexes a fixed array of four maps, so a value outside 0 to 3 must not get past
    // here. An empty callback may be stored: Call skips it.
    if (kind < 0 || kind >= kCallbackKinds)
        return;
    m_callbacks[kind][button] = std::move(callback);
}

void RadialMenuComponent::Call(int kind, int button)
{
    // Looks up with find so that a button without a callback, such as None, adds no empty entry to
    // the map.
    const auto found = m_callbacks[kind].find(button);
    if (found != m_callbacks[kind].end() && found->second)
        found->second();
}

// Example: (0.1, 0.2) is about 0.22 from the middle, so it gives Center in the classic style; in
// the easier style with Left selected it goes on to the comparison and gives Up. At (0.5, 0.5) Up
// and Right tie, and Right wins as the later entry.
int RadialMenuComponent::Direction(const glm::vec2& pad, bool easier, int selected)
{
    if (std::sqrt(pad.x * pad.x + pad.y * pad.y) < kDeadZone && (!easier || selected == Center || selected == None))
        return Center;
    // Later entries win ties: up, down, right, left.
    const struct
    {
        int button;
        float value;
    } candidates[] = {{Up, pad.y}, {Down, -pad.y}, {Right, pad.x}, {Left, -pad.x}};
    int best = candidates[0].button;
    float bestValue = candidates[0].value;
    for (const auto& candidate : candidates)
        if (candidate.value >= bestValue)
        {
            best = candidate.button;
            bestValue = candidate.value;
        }
    return best;
}

void RadialMenuComponent::Highlight(int d)
{
    if (!m_menu)
        return;
    const glm::vec4 accent = GUILoader::GetInstance()->GetColorVariable("AccentSolid");
    const glm::vec4 grey(kUnselectedGrey, kUnselectedGrey, kUnselectedGrey, 1.0f);
    // Counts the children by position; a d that matches none of them leaves the whole menu grey.
    int index = 0;
    for (const std::unique_ptr<SB::GUIElement>& child : m_menu->GetChildren())
        child->GetProxy().SetColor(index++ == d ? accent : grey);
}

void RadialMenuComponent::Hand(bool rightHand)
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
        menus->SetRadialMenu(m_menu.get(), rightHand);
}

void RadialMenuComponent::Activate(bool rightHand) { Hand(rightHand); }

void RadialMenuComponent::SetIcon(int button, std::shared_ptr<SB::Texture> icon)
{
    int index = 0;
    for (const std::unique_ptr<SB::GUIElement>& child : m_menu->GetChildren())
    {
        if (index++ != button)
            continue;
        // Without GL there is no program to build: the icon is not shown.
        if (!SB::GLFunctionsLoaded())
            break;
        SB::Shader* program =
            SB::ShaderManager::Instance()->GetShader("SpriteTexturedUndoGamma.fs", "SpriteTexturedUndoGamma.vs", "");
        const std::shared_ptr<SB::Material> material =
            SB::MaterialManager::Instance()->CreateMaterial(kIconMaterial, program);
        if (!material)
            break;
        const std::shared_ptr<SB::MaterialInstance> instance = material->CreateInstance(kIconMaterial);
        instance->m_textures.push_back(icon);
        // The icon goes on the button's children, not on the button itself, whose own proxy
        // carries the colour set by Highlight.
        for (const std::unique_ptr<SB::GUIElement>& part : child->GetChildren())
            part->GetProxy().SetMaterial(instance);
        break;
    }
    // Reached even when no icon could be set, so the machine gets the menu in that case too.
    Hand(GetOwner() && GetOwner()->GetHand());
}

int RadialMenuComponent::ViewOf(const SB::VR::IControllerPtr& controller)
{
    return controller && controller->IsRight() ? 5 : 4;
}

bool RadialMenuComponent::Shown(int view) const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    const VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
    return display && display->IsViewVisible(view);
}

void RadialMenuComponent::SetShown(int view, bool on)
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr)
        display->SetViewVisible(view, on);
}

void RadialMenuComponent::BlockSwipe()
{
    if (SwipeControlComponent* swipe = GetOwner() ? GetOwner()->GetSwipeControl() : nullptr)
        swipe->BlockSwipe();
}

bool RadialMenuComponent::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    const int view = ViewOf(controller);
    const bool easier = Easier();
    if (button == SB::VR::BUTTON_THUMB)
    {
        // The flag tells a second press from the one that opened the menu. The first press shows
        // the menu and leaves the flag false, so its release does nothing; the next press sets it,
        // and that release activates.
        if (easier && Shown(view))
            m_padPressedWhileShown = true;
        else
        {
            SetShown(view, true);
            // The old selection is left before it is cleared; with None stored, the next touched
            // frame enters the button under the finger even if it is the same one.
            Call(KindLeave, m_selected);
            m_selected = None;
            BlockSwipe();
        }
        return false;
    }
    if (button == SB::VR::BUTTON_TRIGGER && easier)
    {
        if (!Shown(view))
            return false;
        // Arms the release, so that a trigger already down when the menu opened does not activate
        // anything.
        m_triggerPressedWhileShown = true;
        return true;
    }
    return false;
}

// The callback runs first because it needs m_selected, which is then cleared. No leave callback
// follows for the activated button, so a tool that starts something on enter must also stop it on
// activate. With nothing selected, the pulse and the hiding still take place.
void RadialMenuComponent::Activation(const SB::VR::IControllerPtr& controller, int view)
{
    if (controller)
        controller->TriggerHapticPulse(kActivationPulse, 0);
    Call(KindActivate, m_selected);
    Highlight(Center);
    m_selected = None;
    SetShown(view, false);
}

bool RadialMenuComponent::OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    const int view = ViewOf(controller);
    const bool easier = Easier();
    if (button == SB::VR::BUTTON_TRIGGER)
    {
        if (easier && Shown(view) && m_triggerPressedWhileShown)
        {
            Activation(controller, view);
            m_triggerPressedWhileShown = false;
            return true;
        }
        return false;
    }
    if (button == SB::VR::BUTTON_THUMB)
    {
        if (easier)
        {
            if (Shown(view) && m_padPressedWhileShown)
            {
                Activation(controller, view);
                // Disarms a trigger that is still held, so that its later release cannot activate
                // a menu opened again in the meantime.
                m_triggerPressedWhileShown = false;
            }
        }
        else
            Activation(controller, view);
        m_padPressedWhileShown = false;
        return true;
    }
    return false;
}

// Lifting the finger drops the selection but leaves the menu shown. In the easier style a trigger
// click after that finds nothing selected and just closes the menu.
bool RadialMenuComponent::OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    if (button == SB::VR::BUTTON_THUMB && Shown(ViewOf(controller)))
    {
        Highlight(Center);
        Hand(controller && controller->IsRight());
        Call(KindLeave, m_selected);
        m_selected = None;
    }
    return false;
}

void RadialMenuComponent::Update(float)
{
    Tool* tool = GetOwner();
    const SB::VR::IControllerPtr controller = tool ? tool->GetController() : nullptr;
    if (!controller)
        return;
    const int view = ViewOf(controller);
    const std::vector<int>& buttons = controller->GetButtons();
    // The size is tested first because a controller may report fewer buttons than the thumb's
    // index needs.
    const bool touched = buttons.size() > size_t(SB::VR::BUTTON_THUMB) &&
                         (buttons[SB::VR::BUTTON_THUMB] & SB::VR::kButtonTouched) != 0;
    const bool shown = Shown(view);
    const bool easier = Easier();
    if (shown && touched)
    {
        const std::vector<glm::vec2>& axes = controller->GetAxes();
        const int d = Direction(axes.empty() ? glm::vec2(0.0f) : axes[0], easier, m_selected);
        if (d != m_selected)
        {
            // Leave comes before enter, so a tool can stop the old action before it starts the new
            // one. m_selected is already updated when the enter callback runs, so GetSelected
            // gives the new button there.
            Call(KindLeave, m_selected);
            Highlight(d);
            Hand(controller->IsRight());
            m_selected = d;
            Call(KindEnter, d);
        }
        // Runs in every touched frame while the menu is shown, including the one that entered the
        // button.
        Call(KindHold, m_selected);
    }
    Core* core = tool->GetCore();
    if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr; client && client->IsActiveState())
    {
        if (controller->IsRight())
            client->UpdateAreRightRadialMenusOpen(shown);
        else
            client->UpdateAreLeftRadialMenusOpen(shown);
    }
    // The easier menu stays open after the press, so the block is renewed in each frame that shows
    // it.
    if (easier && shown)
        BlockSwipe();
}
