#include "toolchain/components/multiplayertool/multiplayertoolmenuhandler.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/audioscene.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "menustates/menustate.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbgui/sbslider.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"
#include "toolchain/components/guiargument.h"
#include "toolchain/tool.h"

namespace
{
const char* const kEmotions[] = {"neutral", "happy", "sad", "angry", "party"};
constexpr int kEmotionCount = 5;

glm::vec4 Colour(const char* name) { return GUILoader::GetInstance()->GetColorVariable(name); }

template <typename T>
T* Find(SB::GUIElement* root, const std::string& name)
{
    return root ? dynamic_cast<T*>(root->GetElement(name)) : nullptr;
}

std::string GainText(float gain)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1fx", double(gain));
    return text;
}

bool Finite(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return false;
    return true;
}

// The horizontal direction a head or eye matrix looks along (its -Z axis), normalised; false when
// it looks straight up or down.
bool Heading(const glm::mat4& m, glm::vec2& direction)
{
    const glm::vec2 d(-m[2].x, -m[2].y);
    const float length = std::hypot(d.x, d.y);
    if (!(length > 1e-6f) || !std::isfinite(length))
        return false;
    direction = d / length;
    return true;
}
} // namespace

MultiplayerToolMenuHandler::MultiplayerToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

MultiplayerToolMenuHandler::~MultiplayerToolMenuHandler() = default;

bool MultiplayerToolMenuHandler::RightHand() const { return GetOwner() && GetOwner()->GetHand(); }

int MultiplayerToolMenuHandler::EmotionId(const std::string& name)
{
    for (int i = 0; i < kEmotionCount; ++i)
        if (name == kEmotions[i])
            return i;
    return 0;
}

std::unique_ptr<SB::GUIElement> MultiplayerToolMenuHandler::LoadMenu()
{
    // The row template is read with the first page (the tools are made before the menus' folder
    // is known).
    if (!m_rowTemplate)
        m_rowTemplate = GUILoader::GetInstance()->LoadDOC("MultiplayerUserItemTemplate.xml");
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC("MultiplayerToolMenu.xml");
    m_root = root.get();
    if (!root)
        return root;
    RefreshUsersList();
    RefreshEmotionButtons();
    RefreshMuteButton();
    return root;
}

void MultiplayerToolMenuHandler::MarkOtherPage()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    if (!client)
        return;
    std::pair<bool, bool> dirty = client->GetAreMenusDirty();
    (RightHand() ? dirty.second : dirty.first) = true;
    client->SetAreMenusDirty(dirty);
}

void MultiplayerToolMenuHandler::RemoveRows(SB::GUIElement* list)
{
    if (!list)
        return;
    std::vector<const SB::GUIElement*> rows;
    for (const auto& child : list->GetChildren())
        if (child->GetName() == "item_root")
            rows.push_back(child.get());
    for (const SB::GUIElement* row : rows)
        if (std::unique_ptr<SB::GUIElement> removed = list->RemoveChild(row))
            removed->DetachEvents();
}

void MultiplayerToolMenuHandler::AttachPage()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (m_root && core && core->GetEventManager())
        m_root->AttachEvents(core->GetEventManager(), RightHand() ? kRightHandChannel : kLeftHandChannel);
}

void MultiplayerToolMenuHandler::RefreshUsersList()
{
    if (!m_root)
        return;
    for (const char* name : {"enable_mirror_mode_checkbox", "enable_mirror_mode_label"})
        if (SB::GUIElement* element = m_root->GetElement(name))
            element->SetVisible(false);
    auto* list = Find<SB::ScrollWindow>(m_root, "user_volumes_scrollwindow");
    if (!list)
    {
        MarkOtherPage();
        return;
    }
    RemoveRows(list);

    Core* core = GetOwner()->GetCore();
    const StateSync::WorldState* world = core ? core->GetWorldState() : nullptr;
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    AudioScene* audio = core ? core->GetAudioScene() : nullptr;
    const std::vector<std::string> names = world ? world->GetUserNames() : std::vector<std::string>();
    const uint16_t teacherState = world ? world->GetBlockValue<uint16_t>(StateSync::StateBlock::kNarrationMenuState) : 0;
    const bool teacherPresent = teacherState != 0;
    const int teacher = teacherState >> 8;
    const int ownId = client ? client->GetUserId() : -1;
    const uint32_t slots = client ? client->GetClientSlots() : 0;
    const int state = client ? client->GetState() : MultiplayerClient::STATE_INACTIVE;

    int rows = 0;
    if (state == MultiplayerClient::STATE_CONNECTED && m_rowTemplate)
        for (int j = 0; j < kUserSlots; ++j)
        {
            if (j == ownId || !(slots & (uint32_t(1) << j)))
                continue;
            std::unique_ptr<SB::GUIElement> row = m_rowTemplate->Clone();
            row->SetName("item_root");
            const std::string slot = std::to_string(j);
            // Names come from the other users: a list too short leaves the name empty.
            const std::string name = size_t(j) < names.size() ? names[size_t(j)] : std::string();
            if (auto* label = Find<SB::Label>(row.get(), "username"))
                label->SetText(name);
            if (name.empty() && client)
                client->SetAreMenusDirty({true, true});
            if (SB::GUIElement* colour = row->GetElement("user_color"))
            {
                const uint32_t c = world ? world->GetUserColor(j) : 0;
                colour->GetProxy().SetColor(glm::vec4(float((c >> 16) & 255u) / 255.0f, float((c >> 8) & 255u) / 255.0f,
                                                      float(c & 255u) / 255.0f, 1.0f));
            }
            const float gain = audio ? audio->GetUserGain(j) : 1.0f;
            if (auto* slider = Find<SB::Slider>(row.get(), "user_volume_slider"))
            {
                slider->SetArgument(slot);
                slider->SetValue(gain);
            }
            if (auto* value = Find<SB::Label>(row.get(), "user_volume_value"))
            {
                value->SetText(GainText(gain));
                value->SetName("user_volume_value_" + slot);
            }
            if (auto* teleport = Find<SB::InteractiveElement>(row.get(), "multiplayer_teleport_button"))
                teleport->SetArgument(slot);
            if (SB::GUIElement* mute = row->GetElement("mute_icon"))
            {
                mute->SetName("mute_icon_" + slot);
                mute->SetVisible(gain == 0.0f);
            }
            if (SB::GUIElement* leader = row->GetElement("leader_icon"))
                leader->SetVisible(teacherPresent && j == teacher);
            row->SetLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::PT, float(rows) * kRowPitch);
            list->AddChild(std::move(row));
            ++rows;
        }
    list->SetInternalLength(float(rows) * kRowPitch);

    auto enable = [&](const char* name, bool on, const char* onColour) {
        if (SB::GUIElement* button = m_root->GetElement(name))
        {
            button->SetEnabled(on);
            button->GetProxy().SetColor(Colour(on ? onColour : "InactiveGray"));
        }
    };
    enable("set_teacher_button", !teacherPresent, "AccentDarker");
    enable("reset_teacher_button", teacherPresent && ownId == teacher, "RedButton");
    enable("disconnect_server_button", state == MultiplayerClient::STATE_CONNECTED, "RedButton");
    AttachPage();
}

void MultiplayerToolMenuHandler::RefreshEmotionButtons()
{
    if (!m_root)
        return;
    const int chosen = ConfigManager::GetIntVariable("avatarEmotion");
    for (int i = 0; i < kEmotionCount; ++i)
    {
        if (SB::GUIElement* button = m_root->GetElement(std::string(kEmotions[i]) + "_button"))
            button->GetProxy().SetColor(Colour(i == chosen ? "AccentDark" : "AccentDarker"));
        if (SB::GUIElement* face = m_root->GetElement(std::string(kEmotions[i]) + "_face"))
            face->GetProxy().SetColor(Colour(i == chosen ? "OffWhite" : "InactiveLightGray"));
    }
}

void MultiplayerToolMenuHandler::RefreshMuteButton()
{
    if (!m_root)
        return;
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    const bool muted = client && client->GetIsMuted();
    if (SB::GUIElement* button = m_root->GetElement("mute_button"))
        button->GetProxy().SetColor(Colour(muted ? "RedButtonSolid" : "RedButton"));
    if (SB::GUIElement* icon = m_root->GetElement("mute_icon"))
        icon->GetProxy().SetColor(Colour(muted ? "OffWhite" : "InactiveLightGray"));
}

void MultiplayerToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core)
        return;
    MultiplayerClient* client = core->GetMultiplayerClient();
    if (event.name == "user_volume")
    {
        int slot = -1;
        if (!ParseGuiInt(event.argument, slot) || slot < 0 || slot >= kUserSlots || !std::isfinite(event.value))
            return;
        if (AudioScene* audio = core->GetAudioScene())
            audio->SetUserGain(slot, event.value);
        if (auto* value = Find<SB::Label>(m_root, "user_volume_value_" + event.argument))
            value->SetText(GainText(event.value));
        if (SB::GUIElement* mute = m_root ? m_root->GetElement("mute_icon_" + event.argument) : nullptr)
            mute->SetVisible(event.value == 0.0f);
        if (!event.inProgress)
            MarkOtherPage();
    }
    else if (event.name == "disconnect_multiplayer")
    {
        if (!client || client->GetState() == MultiplayerClient::STATE_INACTIVE)
            return;
        client->Disconnect();
        client->Deinit();
        RemoveRows(Find<SB::ScrollWindow>(m_root, "user_volumes_scrollwindow"));
        AttachPage();
    }
    else if (event.name == "teleport_to")
    {
        int slot = -1;
        if (ParseGuiInt(event.argument, slot))
            TeleportToUser(slot);
    }
    else if (event.name == "emotion")
    {
        const int id = EmotionId(event.argument);
        ConfigManager::SetIntVariable("avatarEmotion", id);
        ConfigManager::SaveConfig();
        RefreshEmotionButtons();
        if (client)
            client->UpdateAvatarEmotion(uint8_t(id));
        MarkOtherPage();
    }
    else if (event.name == "mute")
    {
        if (!client)
            return;
        client->SetIsMuted(!client->GetIsMuted());
        RefreshMuteButton();
        MarkOtherPage();
    }
    else if (event.name == "set_teacher")
    {
        if (!client)
            return;
        MenuStateMachine* menus = core->GetMenuStateMachine();
        const MenuState* top = menus ? menus->GetCurrentState() : nullptr;
        const int type = top ? top->GetType() : 0;
        client->UpdateNarrationMenuState(uint16_t((client->GetUserId() & 255) * 256 + type));
    }
    else if (event.name == "reset_teacher")
    {
        if (client)
            client->UpdateNarrationMenuState(0);
    }
}

void MultiplayerToolMenuHandler::TeleportToUser(int slot)
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core)
        return;
    if (MenuStateMachine* menus = core->GetMenuStateMachine())
        menus->PressMenuButton();
    MultiplayerClient* client = core->GetMultiplayerClient();
    const StateSync::WorldState* world = core->GetWorldState();
    SB::VRWorldTransform* transform = core->GetVRWorldTransform();
    if (!client || client->GetState() != MultiplayerClient::STATE_CONNECTED || !world || !transform || slot < 0 ||
        slot >= kUserSlots)
        return;
    const glm::mat4 head = world->GetHeadTransform(slot);
    glm::vec2 remote, local;
    if (!Finite(head) || !Heading(head, remote) || !Heading(transform->GetEyeMatrix(), local))
        return;
    // The turn about z that brings the local eye's heading onto the remote one.
    const float angle = std::atan2(local.x * remote.y - local.y * remote.x, glm::dot(local, remote));
    transform->SetRotation(angle);
    const glm::vec3 target(head[3]);
    const glm::vec3 eye = transform->GetWorldHeadPosition();
    transform->SetTranslation(transform->GetTranslation() + target - eye);
    transform->StopTransitions();
}

void MultiplayerToolMenuHandler::Update(float dt)
{
    (void)dt;
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    const StateSync::WorldState* world = core ? core->GetWorldState() : nullptr;
    if (!client || !m_root)
        return;
    const uint32_t slots = client->GetClientSlots();
    const int state = client->GetState();
    const uint16_t teacher = world ? world->GetBlockValue<uint16_t>(StateSync::StateBlock::kNarrationMenuState) : 0;
    if (slots != m_lastSlots || state != m_lastState || teacher != m_lastTeacher)
    {
        m_lastSlots = slots;
        m_lastState = state;
        m_lastTeacher = teacher;
        RefreshUsersList();
    }
    else
    {
        std::pair<bool, bool> dirty = client->GetAreMenusDirty();
        bool& mine = RightHand() ? dirty.first : dirty.second;
        if (mine)
        {
            RefreshUsersList();
            RefreshEmotionButtons();
            RefreshMuteButton();
            // This hand's flag is cleared; the other hand's stays as the rebuild left it.
            dirty = client->GetAreMenusDirty();
            (RightHand() ? dirty.first : dirty.second) = false;
            client->SetAreMenusDirty(dirty);
        }
    }
    if (auto* mirror = Find<SB::CheckBox>(m_root, "enable_mirror_mode_checkbox"))
        mirror->SetChecked(world && world->GetBlockValue<bool>(StateSync::StateBlock::kIsMirrorModeEnabled));
}
