#include "menustates/menustatemachine.h"

#include "menustates/densevoxelactionmenustate.h"
#include "menustates/wristmenuhandler.h"

#include <algorithm>

#include "core.h"
#include "inputmanager/inputmanager.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbtextengine/textengine.h"
#include "statesync/worldstate.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "toolchain/components/toolmenuhandler.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolfactory/toolfactory.h"
#include "tutorial/tutorial.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
constexpr const char* kSource = "menustates/menustatemachine";

MultiplayerClient* ClientOf(const Core* core) { return core ? core->GetMultiplayerClient() : nullptr; }

int ClientState(const Core* core)
{
    const MultiplayerClient* client = ClientOf(core);
    return client ? client->GetState() : MultiplayerClient::STATE_INACTIVE;
}

uint32_t AreMenusOpenMask(const Core* core)
{
    const StateSync::WorldState* world = core ? core->GetWorldState() : nullptr;
    return world ? world->GetAreMenusOpen() : 0;
}
} // namespace

MenuStateMachine::MenuStateMachine(VirtualDisplay* display) : m_virtualDisplay(display)
{
    for (int slot = 0; slot < 2; ++slot)
    {
        m_loadedRadialMenus[slot] = GUILoader::GetInstance()->LoadDOC("RadialMenu.xml");
        m_radialMenus[slot] = m_loadedRadialMenus[slot].get();
    }
}

MenuStateMachine::~MenuStateMachine()
{
    for (MenuState* state : m_states)
    {
        Unhook(state);
        state->OnExit();
    }
    for (MenuState* state : m_states)
        delete state;
    m_states.clear();
    for (auto it = m_pendingDelete.rbegin(); it != m_pendingDelete.rend(); ++it)
        delete *it;
    m_pendingDelete.clear();
    if (m_inputManager)
        m_inputManager->RemoveCallbacks(this);
}

void MenuStateMachine::Init(Core* core)
{
    m_core = core;
    m_inputManager = core ? core->GetInputManager() : nullptr;
    m_eventManager = core ? core->GetEventManager() : nullptr;
    if (m_inputManager)
        for (int32_t code : kMenuButtonCodes)
            m_inputManager->AddCallback(code, new FunctionInputCallback(kMenuButtonAction, this,
                                                                        [this] { PressMenuButton(); }));
    if (m_eventManager)
        m_eventManager->AddReceiver<SB::BasicEvents::GUIAction>(this, kToolbarChannel | kToolMenuChannel);
    m_wristMenuHandler = std::make_unique<WristMenuHandler>(core);
}

void MenuStateMachine::SetToolchain(std::shared_ptr<Toolchain> toolchain) { m_toolchain = std::move(toolchain); }

void MenuStateMachine::SetScreenBufferSizes(const SB::ScreenBufferSizes& sizes)
{
    m_screenBufferSizes = sizes;
    if (m_virtualDisplay)
        m_virtualDisplay->SetScreenSize(sizes);
}

void MenuStateMachine::PushBuilt(std::unique_ptr<MenuState> owned)
{
    if (!m_states.empty())
        m_states.back()->Deactivate();
    MenuState* state = owned.release();
    m_states.push_back(state);
    state->Build();
    if (state->GetGUI() && m_eventManager)
        state->GetGUI()->AttachEvents(m_eventManager, kStateChannel);
    ReportMenuState();
}

void MenuStateMachine::Unhook(MenuState* state)
{
    if (state->GetGUI())
        state->GetGUI()->DetachEvents();
    if (m_inputManager)
        m_inputManager->RemoveCallbacks(static_cast<const MenuState*>(state));
    if (m_eventManager)
        m_eventManager->RemoveReceiverEverywhere(static_cast<const SB::EventReceiverFlag*>(state));
}

void MenuStateMachine::PopState()
{
    if (m_states.size() < 2)
    {
        // The root state stays: callers pop while menus are open and stop at it.
        Print(PRINT_WARNING, "MenuStateMachine::PopState: the stack holds %zu state(s); the root state is not popped",
              m_states.size());
        SB::ReportLocation(kSource, __LINE__);
        return;
    }
    MenuState* state = m_states.back();
    Unhook(state);
    state->OnExit();
    m_pendingDelete.push_back(state);
    m_states.pop_back();
    m_states.back()->Activate();
    ReportMenuState();
}

void MenuStateMachine::CloseAll()
{
    while (!m_states.empty())
    {
        MenuState* state = m_states.back();
        Unhook(state);
        state->OnExit();
        m_states.pop_back();
        delete state;
    }
}

bool MenuStateMachine::IsPresenter() const
{
    const MultiplayerClient* client = ClientOf(m_core);
    const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (!client || !world)
        return false;
    return static_cast<uint16_t>(client->GetUserId()) == world->GetNarrationMenuOwner();
}

void MenuStateMachine::ReportMenuState()
{
    MultiplayerClient* client = ClientOf(m_core);
    if (!client || m_states.empty())
        return;
    const MenuState* top = m_states.back();
    switch (client->GetState())
    {
    case MultiplayerClient::STATE_RECORDING:
        client->UpdateNarrationMenuState(top->GetType());
        client->UpdateAreMenusOpen(0, top->IsMenuOpen());
        break;
    case MultiplayerClient::STATE_CONNECTED:
        if (IsPresenter())
            client->UpdateNarrationMenuState(
                static_cast<uint16_t>((static_cast<uint16_t>(client->GetUserId()) << 8) | top->GetType()));
        break;
    default:
        break;
    }
}

void MenuStateMachine::PressMenuButton()
{
    if (m_states.empty())
        return;
    const Tutorial* tutorial = Tutorial::GetInstance();
    if (tutorial->IsActive() && tutorial->GetStepVariable("NoMenuButton"))
        return;
    m_states.back()->OnMenuButton();
    const int state = ClientState(m_core);
    if ((state == MultiplayerClient::STATE_CONNECTED || state == MultiplayerClient::STATE_RECORDING) &&
        !m_states.empty())
        ClientOf(m_core)->UpdateAreMenusOpen(AreMenusOpenMask(m_core), m_states.back()->IsMenuOpen());
}

void MenuStateMachine::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    if (action.name == "minmax")
    {
        SB::GUIElement* label = m_toolMenu ? m_toolMenu->GetElement("MinimizeMaximize") : nullptr;
        if (!m_virtualDisplay)
            return;
        const int transition = m_virtualDisplay->GetTransitionState();
        const char* text = nullptr;
        if (transition == 1)
        {
            m_virtualDisplay->StartTransitionToNormalMode();
            text = "<c#4C97BDFF>Minimize Menu</c>";
        }
        else if (transition == 0)
        {
            m_virtualDisplay->StartTransitionToDedicatedMode();
            text = "<c#4C97BDFF>Maximize Menu</c>";
        }
        if (auto* textLabel = dynamic_cast<SB::Label*>(label); textLabel && text)
            textLabel->SetText(text);
    }
}

void MenuStateMachine::BuildToolbar(SB::EventManager* eventManager, ToolFactory& factory)
{
    GUILoader* loader = GUILoader::GetInstance();
    m_toolList = nullptr;
    if (m_toolbar)
        m_toolbar->DetachEvents();
    m_toolbar = loader->LoadDOC("Toolbar.xml");
    if (m_toolbar && eventManager)
        m_toolbar->AttachEvents(eventManager, kToolbarChannel);
    if (m_toolMenu)
        m_toolMenu->DetachEvents();
    m_toolMenu = loader->LoadDOC("Toolmenu.xml");
    if (m_toolMenu && eventManager)
        m_toolMenu->AttachEvents(eventManager, kToolMenuChannel);
    if (!m_toolbar)
        return;
    std::unique_ptr<SB::GUIElement> buttonTemplate = m_toolbar->RemoveElement("ToolButtomTemplate");
    m_toolList = m_toolbar->GetElement("ToolList");
    if (!buttonTemplate || !m_toolList)
    {
        Print(PRINT_ERROR, "MenuStateMachine::BuildToolbar: Toolbar.xml lacks %s",
              buttonTemplate ? "\"ToolList\"" : "\"ToolButtomTemplate\"");
        SB::ReportLocation(kSource, __LINE__);
        return;
    }
    buttonTemplate->DetachEvents();
    m_toolList->DeleteChildren();
    const std::vector<SB::LayoutConstraint>& constraints = buttonTemplate->GetLayoutConstraints();
    if (constraints.size() < 4)
    {
        Print(PRINT_ERROR, "MenuStateMachine::BuildToolbar: the tool button has %zu layout constraints, 4 are needed",
              constraints.size());
        SB::ReportLocation(kSource, __LINE__);
        return;
    }
    const float pitch = constraints.front().value + constraints.back().value;
    int k = 0;
    for (const ToolOrderEntry& entry : factory.GetToolOrder())
    {
        const std::shared_ptr<Tool> tool = factory.GetRightTool(entry.name);
        if (!tool)
            continue;
        std::string icon, displayName, description;
        tool->GetDisplayInfo(icon, displayName, description);
        std::unique_ptr<SB::GUIElement> button = buttonTemplate->Clone();
        // The third constraint places the row, the fourth the column.
        std::vector<SB::LayoutConstraint> placed = button->GetLayoutConstraints();
        placed[2].value = static_cast<float>(k / kToolsPerRow) * pitch * 1.2f;
        placed[3].value = static_cast<float>(k % kToolsPerRow) * pitch;
        button->ClearLayoutConstraints();
        for (const SB::LayoutConstraint& constraint : placed)
            button->AddLayoutConstraint(constraint.kind, constraint.unit, constraint.value);
        if (auto* label = dynamic_cast<SB::Label*>(button->GetElement("ToolButtomLabel")))
            label->SetText(displayName);
        button->SetName(displayName);
        if (auto* interactive = dynamic_cast<SB::InteractiveElement*>(button.get()))
        {
            interactive->SetAction("toolbuttom_action");
            interactive->SetArgument(entry.name);
        }
        m_toolList->AddChild(std::move(button));
        ++k;
    }
    RefreshToolList({});
    if (m_eventManager)
        m_toolList->AttachEvents(m_eventManager, kToolbarChannel);
}

void MenuStateMachine::PaintToolButton(SB::GUIElement* button, const std::string& rightTool, const std::string& leftTool,
                                       const std::vector<std::string>& restricted)
{
    if (!button)
        return;
    const auto* interactive = dynamic_cast<const SB::InteractiveElement*>(button);
    const std::string& argument = interactive ? interactive->GetArgument() : std::string();
    if (SB::GUIElement* right = button->GetElement("RightToolLabel"))
        right->SetVisible(argument == rightTool);
    if (SB::GUIElement* left = button->GetElement("LeftToolLabel"))
        left->SetVisible(argument == leftTool);
    const bool isRestricted = std::find(restricted.begin(), restricted.end(), button->GetName()) != restricted.end();
    const char* colour = isRestricted ? "AccentDarkerSolid" : "AccentSolid";
    for (const auto& child : button->GetChildren())
        child->SetEnabled(button->IsVisible());
    if (SB::GUIElement* top = button->GetElement("RestrictedToolLabelTop"))
        top->SetVisible(false);
    if (SB::GUIElement* bottom = button->GetElement("RestrictedToolLabelBottom"))
        bottom->SetVisible(false);
    if (argument == rightTool || argument == leftTool)
        colour = "AccentBrightSolid";
    button->GetProxy().SetColor(GUILoader::GetInstance()->GetColorVariable(colour));
}

void MenuStateMachine::RefreshToolList(const std::vector<std::string>& restricted)
{
    if (!m_toolList)
        return;
    for (const auto& button : m_toolList->GetChildren())
    {
        const bool isRestricted =
            std::find(restricted.begin(), restricted.end(), button->GetName()) != restricted.end();
        button->GetProxy().SetColor(isRestricted ? glm::vec4(0.25f, 0.25f, 0.25f, 1.0f) : glm::vec4(1.0f));
    }
}

void MenuStateMachine::SetWristMenu(int channelCount, bool hasAttachedProject)
{
    if (m_wristMenu)
    {
        m_wristMenu->DetachEvents();
        DeleteGUILater(std::move(m_wristMenu));
    }
    if (channelCount >= 2 && channelCount <= 4 && !hasAttachedProject)
    {
        if (m_virtualDisplay)
        {
            m_virtualDisplay->SetViewVisible(3, true);
            m_virtualDisplay->ChangeWristMenuWidthHeight(static_cast<float>(channelCount) * 0.25f);
        }
        m_wristMenu = GUILoader::GetInstance()->LoadDOC("WristMenu.xml");
        if (m_wristMenu)
        {
            m_wristMenu->RemoveElement("CheckboxList_1");
            for (int n = channelCount; n <= 3; ++n)
            {
                m_wristMenu->RemoveElement("Checkbox" + std::to_string(n));
                m_wristMenu->RemoveElement("Label" + std::to_string(n));
            }
            if (m_eventManager)
                m_wristMenu->AttachEvents(m_eventManager, kWristChannel);
        }
        if (m_wristMenuHandler)
            m_wristMenuHandler->SetPage(m_wristMenu.get());
        return;
    }
    if (m_virtualDisplay)
        m_virtualDisplay->SetViewVisible(3, false);
    if (m_wristMenuHandler)
        m_wristMenuHandler->SetPage(nullptr);
}

void MenuStateMachine::SetWristMenuMode(int channelCount)
{
    SetWristMenu(channelCount, m_core && m_core->GetAttachedProject());
    if (!m_toolchain)
        return;
    ToolFactory& factory = m_toolchain->GetToolFactory();
    for (const char* name : {"SWCTool", "transformTool", "RoiTool", "MeshCorrectorTool"})
        for (const std::shared_ptr<Tool>& tool : {factory.FindRightTool(name), factory.FindLeftTool(name)})
            if (ToolMenuHandler* handler = tool ? tool->GetMenuHandler() : nullptr)
                handler->ResetMenu();
    const std::string right = m_toolchain->GetRightToolName();
    if (!right.empty())
        SetActiveTool(1, right);
    const std::string left = m_toolchain->GetLeftToolName();
    if (!left.empty())
        SetActiveTool(0, left);
}

void MenuStateMachine::RebuildVolumeMenuSliders()
{
    if (auto* menu = dynamic_cast<DenseVoxelActionMenuState*>(GetCurrentState()))
        menu->BuildRenderSliders();
}

SB::GUIElement* MenuStateMachine::GetViewPage(int view) const
{
    switch (view)
    {
    case 0:
        return m_states.empty() ? nullptr : m_states.back()->GetGUI();
    case 1:
        return m_toolbar.get();
    case 2:
        return m_toolMenu.get();
    case 3:
        return m_wristMenu.get();
    case 4:
        return m_radialMenus[0];
    case 5:
        return m_radialMenus[1];
    default:
        return nullptr;
    }
}

void MenuStateMachine::LayoutPage(SB::GUIElement* page, int view, float dt)
{
    if (!page || !m_virtualDisplay)
        return;
    page->Layout(m_virtualDisplay->GetSurface(view), dt, true);
}

void MenuStateMachine::DrawPage(SB::GUIElement* page, int view, bool cursor)
{
    if (!page || !m_virtualDisplay || !SB::GLFunctionsLoaded())
        return;
    m_virtualDisplay->Bind(view);
    page->Draw(m_virtualDisplay->GetProjectionMatrix(view), true);
    TextEngine::GetInstance()->Flush();
    if (cursor)
        m_virtualDisplay->DrawCursor(view);
    m_virtualDisplay->UnBind();
}

void MenuStateMachine::DeleteGUILater(std::unique_ptr<SB::GUIElement> element)
{
    if (element)
        m_pendingDeleteGui.push_back(std::move(element));
}

void MenuStateMachine::Update(float elapsedSeconds, SB::Camera* camera)
{
    if (m_states.empty())
        return;
    m_states.back()->Update(elapsedSeconds, camera);
    if (m_states.empty())
        return;
    if (m_virtualDisplay)
    {
        for (int view = 0; view < kViewCount; ++view)
            if (m_virtualDisplay->IsViewVisible(view))
                LayoutPage(GetViewPage(view), view, elapsedSeconds);
        m_virtualDisplay->SetEnabled(m_states.back()->GetGUI() != nullptr);
    }
    for (auto it = m_pendingDelete.rbegin(); it != m_pendingDelete.rend(); ++it)
        delete *it;
    m_pendingDelete.clear();
    m_pendingDeleteGui.clear();

    MultiplayerClient* client = ClientOf(m_core);
    if (client && client->GetState() == MultiplayerClient::STATE_CONNECTED && client->GetUserId() >= 0 &&
        client->GetUserId() < 32)
    {
        const uint32_t mask = AreMenusOpenMask(m_core);
        const bool open = m_states.back()->IsMenuOpen();
        if ((((mask >> client->GetUserId()) & 1u) != 0) != open)
            client->UpdateAreMenusOpen(mask, open);
    }
}

void MenuStateMachine::PreDrawGUI()
{
    if (m_states.empty() || !m_virtualDisplay)
        return;
    SB::GUIElement* top = m_states.back()->GetGUI();
    if (top)
    {
        if (!m_topHadGui)
            m_virtualDisplay->TrigerFadeOut();
        for (int view = 0; view < 3; ++view)
            if (m_virtualDisplay->IsViewVisible(view))
                DrawPage(GetViewPage(view), view, true);
    }
    m_topHadGui = top != nullptr;
    if (m_virtualDisplay->IsViewVisible(3))
        DrawPage(m_wristMenu.get(), 3, true);
    for (int view = 4; view < 6; ++view)
        if (m_virtualDisplay->IsViewVisible(view))
            DrawPage(GetViewPage(view), view, false);
    m_states.back()->PreDrawGUI();
    if (m_states.empty())
        return;
    const int state = ClientState(m_core);
    if (m_states.back()->IsMenuOpen() &&
        (state == MultiplayerClient::STATE_RECORDING || (state == MultiplayerClient::STATE_CONNECTED && IsPresenter())))
        ClientOf(m_core)->UpdateNarrationMenuTransform(m_virtualDisplay->GetHandleObjectTransfrom());
}

void MenuStateMachine::DrawGUI(SB::Camera* target)
{
    if (m_states.empty())
        return;
    if (m_virtualDisplay)
    {
        if (m_states.back()->GetGUI())
            m_virtualDisplay->Draw(target, true);
        else if (m_virtualDisplay->HasHandleMenu())
            m_virtualDisplay->Draw(target, false);
    }
    m_states.back()->DrawGUI(target);
}

void MenuStateMachine::NonGUIDraw(int pass)
{
    // The root (index 0) is never asked.
    for (size_t i = m_states.size(); i > 1; --i)
        if (m_states[i - 1]->HasNonGUIDraw())
        {
            m_states[i - 1]->NonGUIDraw(pass);
            return;
        }
}

void MenuStateMachine::SetActiveTool(int hand, const std::string& name)
{
    if (!m_toolchain)
    {
        Print(PRINT_WARNING, "MenuStateMachine: no toolchain to give the tool %s", name.c_str());
        return;
    }
    const bool right = hand == 1;
    ToolFactory& factory = m_toolchain->GetToolFactory();
    const std::shared_ptr<Tool> tool = right ? factory.GetRightTool(name) : factory.GetLeftTool(name);
    if (!tool)
    {
        Print(PRINT_WARNING, "MenuStateMachine: there is no tool named %s", name.c_str());
        return;
    }
    const SB::VR::IControllerPtr controller =
        right ? m_toolchain->GetRightController() : m_toolchain->GetLeftController();
    if (const std::shared_ptr<Tool> previous = m_toolchain->GetActiveTool(controller))
        if (previous != tool)
            if (ToolMenuHandler* handler = previous->GetMenuHandler())
                handler->Mute();
    // The handlers belong to the toolchain's tools, which may outlive this machine: they are
    // registered on the core's event manager (the machine's), which is destroyed last.
    if (ToolMenuHandler* handler = tool->GetMenuHandler())
        handler->Show(m_eventManager, right);
    if (right)
        m_toolchain->SetRightTool(tool);
    else
        m_toolchain->SetLeftTool(tool);
}

