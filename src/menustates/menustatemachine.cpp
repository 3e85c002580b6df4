/*
 * Runs a stack of menus whose top state is updated and drawn, and keeps the tool bar, tool menu,
 * wrist menu and radial menus shown beside it. In a frame, Update lays out the visible pages and
 * frees what was retired, PreDrawGUI draws the pages into the views of the virtual display, and
 * DrawGUI draws the display itself. Choosing a tool ends in SetActiveTool, which changes the
 * toolchain's tool and the hand's part of the tool menu. A second set of pages mirrors another
 * user's menu on the second display. Init must come before SetToolchain, because the tool buttons
 * attach to the event manager that Init stores.
 */
#include "menustates/menustatemachine.h"

#include "menustates/densevoxelactionmenustate.h"
#include "menustates/wristmenuhandler.h"
#include "sbframework/sbsourcename.h"

#include <algorithm>

#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "menustates/colorswitchmenustate.h"
#include "menustates/configmenustate.h"
#include "menustates/densevoxelactionmenustate.h"
#include "menustates/helpmenustate.h"
#include "menustates/transferfunctionmenustate.h"
#include "menustates/mainmenustate.h"
#include "inputmanager/inputmanager.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "sbframework/sbvrworldtransform.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "statesync/worldstate.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/toolmenuhandler.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolfactory/toolfactory.h"
#include "tutorial/tutorial.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{

MultiplayerClient* ClientOf(const Core* core) { return core ? core->GetMultiplayerClient() : nullptr; }

int ClientState(const Core* core)
{
    const MultiplayerClient* client = ClientOf(core);
    return client ? client->GetState() : MultiplayerClient::STATE_INACTIVE;
}

// Without a core or a world state the mask is 0, which reads as no user having a menu open.
uint32_t AreMenusOpenMask(const Core* core)
{
    const StateSync::WorldState* world = core ? core->GetWorldState() : nullptr;
    return world ? world->GetAreMenusOpen() : 0;
}

// The user id of the local client; -1 without a client.
int LocalUserId(const Core* core)
{
    const MultiplayerClient* client = ClientOf(core);
    return client ? client->GetUserId() : -1;
}

// The entry of a per-user list; empty for an id outside it.
const std::string& UserEntry(const std::vector<std::string>& names, int32_t user)
{
    static const std::string empty;
    // The sign and range are tested before the cast, so an id of -1 cannot turn into a huge index.
    // The static string gives the returned reference something lasting to refer to.
    return user >= 0 && static_cast<size_t>(user) < names.size() ? names[static_cast<size_t>(user)] : empty;
}

// The argument of a tool-bar button (its tool's name); empty for any other element.
std::string ButtonArgument(const SB::GUIElement* button)
{
    const auto* interactive = dynamic_cast<const SB::InteractiveElement*>(button);
    return interactive ? interactive->GetArgument() : std::string();
}

// The icon texture of a tool; none without a GL context (the icons are GL textures).
std::shared_ptr<SB::Texture> ToolIcon(const std::string& icon)
{
    if (icon.empty() || !SB::GLFunctionsLoaded())
        return nullptr;
    return SB::TextureManager::GetInstance()->GetTexture(icon, true);
}
} // namespace

MenuStateMachine::MenuStateMachine(VirtualDisplay* display) : m_virtualDisplay(display)
{
    for (int slot = 0; slot < 2; ++slot)
    {
        // The loaded pages stay owned by m_loadedRadialMenus; m_radialMenus holds plain pointers
        // to them, which GetViewPage hands out as view 4 for slot 0 and view 5 for slot 1.
        m_loadedRadialMenus[slot] = GUILoader::GetInstance()->LoadDOC("RadialMenu.xml");
        m_radialMenus[slot] = m_loadedRadialMenus[slot].get();
    }
}

MenuStateMachine::~MenuStateMachine()
{
    // Two passes: all states are unhooked and told to exit while the others still exist, and the
    // deletion starts after that, so an OnExit that looks at another state finds it alive.
    for (MenuState* state : m_states)
    {
        Unhook(state);
        state->OnExit();
    }
    for (MenuState* state : m_states)
        delete state;
    m_states.clear();
    // These states had their OnExit in PopState and were waiting for the next Update, so they are
    // just deleted here, the last popped first.
    for (auto it = m_pendingDelete.rbegin(); it != m_pendingDelete.rend(); ++it)
        delete *it;
    m_pendingDelete.clear();
    // The menu-button callbacks from Init capture this machine's pointer, so they have to go
    // before the machine does.
    if (m_inputManager)
        m_inputManager->RemoveCallbacks(this);
}

void MenuStateMachine::Init(Core* core)
{
    m_core = core;
    m_inputManager = core ? core->GetInputManager() : nullptr;
    m_eventManager = core ? core->GetEventManager() : nullptr;
    // The owner of these bindings is the machine and not a state, so activating or deactivating a
    // state leaves them alone and the button works whichever menu is on top.
    if (m_inputManager)
        for (int32_t code : kMenuButtonCodes)
            m_inputManager->AddCallback(code, new FunctionInputCallback(kMenuButtonAction, this,
                                                                        [this] { PressMenuButton(); }));
    // The mask joins the channels on which BuildToolbar attaches the tool bar and the tool menu,
    // so the actions of both pages reach EventReceiver_OnEvent.
    if (m_eventManager)
        m_eventManager->AddReceiver<SB::BasicEvents::GUIAction>(this, kToolbarChannel | kToolMenuChannel);
    m_wristMenuHandler = std::make_unique<WristMenuHandler>(core);
}

void MenuStateMachine::SetSecondDisplay(VirtualDisplay* display)
{
    m_secondDisplay = display;
    // DrawOtherUsersMenus poses these two controllers from the shared hand transforms of one user
    // after another. Index 0 is the left hand and 1 the right, the same order as the handles in
    // the world state.
    m_displayControllers[0] = std::make_shared<SB::VR::VRController>("left", 0, false);
    m_displayControllers[1] = std::make_shared<SB::VR::VRController>("right", 1, true);
}

void MenuStateMachine::SetToolchain(std::shared_ptr<Toolchain> toolchain)
{
    m_toolchain = std::move(toolchain);
    // A null toolchain is stored too, but the tool bar built earlier then stays as it is.
    if (m_toolchain)
        BuildToolbar(GetEventManager(), m_toolchain->GetToolFactory());
}

void MenuStateMachine::SetScreenBufferSizes(const SB::ScreenBufferSizes& sizes)
{
    m_screenBufferSizes = sizes;
    if (m_virtualDisplay)
        m_virtualDisplay->SetScreenSize(sizes);
}

// Takes ownership of the state and makes it the top. The old top is paused first, so it no longer
// reacts once the new one registers its receivers. The new state is on the stack before Build
// runs, so code called from Build already finds it there. The page is attached after Build,
// because Build is what creates it.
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

// Cuts the three ways by which input reaches a state: its page, its input callbacks and its event
// receivers. PopState needs this because a popped state lives on until the next Update and must
// not react meanwhile. The casts matter: callbacks are filed under the MenuState pointer and
// receivers under the virtual base, whose address can differ.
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
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return;
    }
    MenuState* state = m_states.back();
    Unhook(state);
    state->OnExit();
    // Deletion waits for Update, since the pop may have been asked for by the state itself, and
    // freeing it here would destroy an object whose method is still running.
    m_pendingDelete.push_back(state);
    m_states.pop_back();
    // The stack held at least two states on entry, so there is one left to resume.
    m_states.back()->Activate();
    ReportMenuState();
}

void MenuStateMachine::CloseAll()
{
    // Unlike PopState, this takes the root as well, resumes none of the states underneath and
    // deletes at once, so a pointer to a state is dead as soon as the call returns.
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
    // The id is narrowed to 16 bits before the comparison, so an id of -1 is compared as 65535.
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
        // A recording gets the bare type, so the high byte, which SetNarrationMenuState reads as
        // the user id, is 0.
        client->UpdateNarrationMenuState(top->GetType());
        client->UpdateAreMenusOpen(0, top->IsMenuOpen());
        break;
    case MultiplayerClient::STATE_CONNECTED:
        // When connected, just the presenter reports its menu. The word holds the user id in the
        // high byte and the menu type in the low byte: user 3 with the help menu, type 6, gives 3
        // * 256 + 6 = 774.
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
    // A tutorial step can switch the button off through its NoMenuButton variable; the press is
    // then dropped before the state sees it.
    const Tutorial* tutorial = Tutorial::GetInstance();
    if (tutorial->IsActive() && tutorial->GetStepVariable("NoMenuButton"))
        return;
    m_states.back()->OnMenuButton();
    // OnMenuButton may have pushed, popped or closed menus, so the stack is tested again and the
    // open flag comes from whatever is on top now. A missing client answers STATE_INACTIVE and
    // fails the test, so ClientOf is not null in the call.
    const int state = ClientState(m_core);
    if ((state == MultiplayerClient::STATE_CONNECTED || state == MultiplayerClient::STATE_RECORDING) &&
        !m_states.empty())
        ClientOf(m_core)->UpdateAreMenusOpen(AreMenusOpenMask(m_core), m_states.back()->IsMenuOpen());
}

void MenuStateMachine::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    // BuildToolbar gives the tool buttons this action, with the tool's factory name as the
    // argument, so the argument can go straight to SetActiveTool.
    if (action.name == "toolbuttom_action")
    {
        // Pointer 0 belongs to the right controller: it picks the right hand's tool.
        SetActiveTool(action.index == 0 ? 1 : 0, action.argument);
        return;
    }
    if (action.name == "minmax")
    {
        SB::GUIElement* label = m_toolMenu ? m_toolMenu->GetElement("MinimizeMaximize") : nullptr;
        if (!m_virtualDisplay)
            return;
        // State 1 starts the way back to normal mode and state 0 the way to dedicated mode. In any
        // other state the press starts nothing and text stays null, so the label keeps its
        // wording. The new wording names what the next press will do.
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
    // This pointer leads into the tool bar that is about to be replaced, so it is cleared first.
    // If the new page fails to load it stays null, and Update and RefreshToolList then skip the
    // list.
    m_toolList = nullptr;
    if (m_toolbar)
        m_toolbar->DetachEvents();
    m_toolbar = loader->LoadDOC("Toolbar.xml");
    if (m_toolbar && eventManager)
        m_toolbar->AttachEvents(eventManager, kToolbarChannel);
    if (m_toolMenu)
        m_toolMenu->DetachEvents();
    m_toolMenu = loader->LoadDOC("Toolmenu.xml");
    // The newly loaded tool menu holds no tool's page yet, and ShowMirroredTool relies on this
    // record to tell whether there is one to copy.
    m_toolMenuPageTool[0] = m_toolMenuPageTool[1] = nullptr;
    if (m_toolMenu && eventManager)
        m_toolMenu->AttachEvents(eventManager, kToolMenuChannel);
    // The mirror's copy of the tool menu is never attached: it takes no input.
    m_mirrorToolMenu = loader->LoadDOC("Toolmenu.xml");
    m_mirrorToolbar.reset();
    if (!m_toolbar)
        return;
    // The template leaves the page and is owned by this method: it is cloned for the buttons and
    // freed on return, so it does not appear in the tool bar itself.
    std::unique_ptr<SB::GUIElement> buttonTemplate = m_toolbar->RemoveElement("ToolButtomTemplate");
    m_toolList = m_toolbar->GetElement("ToolList");
    if (!buttonTemplate || !m_toolList)
    {
        Print(PRINT_ERROR, "MenuStateMachine::BuildToolbar: Toolbar.xml lacks %s",
              buttonTemplate ? "\"ToolList\"" : "\"ToolButtomTemplate\"");
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return;
    }
    buttonTemplate->DetachEvents();
    m_toolList->DeleteChildren();
    const std::vector<SB::LayoutConstraint>& constraints = buttonTemplate->GetLayoutConstraints();
    if (constraints.size() < 4)
    {
        Print(PRINT_ERROR, "MenuStateMachine::BuildToolbar: the tool button has %zu layout constraints, 4 are needed",
              constraints.size());
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return;
    }
    // Every button draws its tool's icon through an instance of one material on the sprite
    // programs; without a GL context the buttons keep the template's proxy.
    std::shared_ptr<SB::Material> iconMaterial;
    if (SB::GLFunctionsLoaded())
    {
        SB::Shader* shader = SB::ShaderManager::Instance()->GetShader("SpriteTextured.fs", "SpriteTextured.vs", "");
        if (shader && shader->IsUsable())
            iconMaterial = SB::MaterialManager::Instance()->CreateMaterial("AutoGenerated Material", shader);
        else
        {
            Print(PRINT_ERROR, "MenuStateMachine::BuildToolbar: the \"SpriteTextured\" programs could not be built; "
                               "the tool buttons show no icons");
            SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        }
    }
    // The step between buttons is the sum of the template's first and last constraint values, so
    // changing either one in Toolbar.xml moves the whole grid. With 0.2 and 0.05, for example, the
    // columns lie 0.25 apart and the rows 0.25 * 1.2 = 0.3.
    const float pitch = constraints.front().value + constraints.back().value;
    // Counts the buttons placed, not the entries read, so an entry without a right-hand tool
    // leaves no gap. If a row held five tools, k = 7 would land in row 1, column 2, both counted
    // from 0.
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
        // The edited copy is written back whole and in the same order, because the placement above
        // goes by the position of a constraint in the list and not by its kind.
        button->ClearLayoutConstraints();
        for (const SB::LayoutConstraint& constraint : placed)
            button->AddLayoutConstraint(constraint.kind, constraint.unit, constraint.value);
        if (iconMaterial)
        {
            // The icon texture is kept in the material instance, so each button needs an instance
            // of its own; a shared one would give the buttons the same icons.
            std::shared_ptr<SB::MaterialInstance> instance = iconMaterial->CreateInstance(displayName);
            if (std::shared_ptr<SB::Texture> texture = ToolIcon(icon))
                instance->m_textures.push_back(std::move(texture));
            button->GetProxy().SetMaterial(std::move(instance));
        }
        if (auto* label = dynamic_cast<SB::Label*>(button->GetElement("ToolButtomLabel")))
            label->SetText(displayName);
        // The button's name is the tool's display name, while its argument below is the factory
        // name. The lists of restricted tools are matched against the name, and the tools held by
        // the hands against the argument, so the two must not be swapped.
        button->SetName(displayName);
        if (auto* interactive = dynamic_cast<SB::InteractiveElement*>(button.get()))
        {
            interactive->SetAction("toolbuttom_action");
            interactive->SetArgument(entry.name);
        }
        m_toolList->AddChild(std::move(button));
        ++k;
    }
    RefreshToolList();
    // The mirror's copy shows another user's tools and is never attached.
    m_mirrorToolbar = m_toolbar->Clone();
    m_mirrorToolbar->DetachEvents();
    // The buttons joined the list after the tool bar had been attached, so the list is attached
    // again to let them send their actions.
    if (m_eventManager)
        m_toolList->AttachEvents(m_eventManager, kToolbarChannel);
    // The painters are kept as functions: Update runs this one over the local buttons each frame,
    // and PreDrawMirror runs the other when a mirrored tool changes. They are set at the end of a
    // build that got this far, which is why their callers test them first.
    m_paintToolButton = [this](SB::GUIElement* button)
    {
        if (!m_toolchain)
            return;
        PaintToolButton(button, m_toolchain->GetRightToolName(), m_toolchain->GetLeftToolName(),
                        m_toolchain->GetToolList());
    };
    m_paintMirrorToolButton = [this](SB::GUIElement* button)
    {
        const std::vector<std::string> restricted = m_toolchain ? m_toolchain->GetToolList() : std::vector<std::string>();
        PaintToolButton(button, m_mirrorRightTool, m_mirrorLeftTool, restricted);
    };
}

void MenuStateMachine::PaintToolButton(SB::GUIElement* button, const std::string& rightTool, const std::string& leftTool,
                                       const std::vector<std::string>& restricted)
{
    if (!button)
        return;
    const std::string argument = ButtonArgument(button);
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
    // Tested after the restricted colour is chosen, so a tool held in either hand is drawn bright
    // even when it is restricted.
    if (argument == rightTool || argument == leftTool)
        colour = "AccentBrightSolid";
    button->GetProxy().SetColor(GUILoader::GetInstance()->GetColorVariable(colour));
}

void MenuStateMachine::RefreshToolList()
{
    // Cleared before the toolchain is tested; otherwise Update would try again every frame while
    // there is no toolchain.
    m_toolListDirty = false;
    if (!m_toolchain)
        return;
    m_toolchain->RefreshToolList();
    RefreshToolList(m_toolchain->GetToolList());
}

void MenuStateMachine::RefreshToolList(const std::vector<std::string>& restricted)
{
    m_toolListDirty = false;
    if (!m_toolList)
        return;
    for (const auto& button : m_toolList->GetChildren())
    {
        // Dark grey marks a restricted tool and white any other. With a toolchain set, the painter
        // in Update gives the same buttons their accent colours, so this tint lasts until the next
        // painting.
        const bool isRestricted =
            std::find(restricted.begin(), restricted.end(), button->GetName()) != restricted.end();
        button->GetProxy().SetColor(isRestricted ? glm::vec4(0.25f, 0.25f, 0.25f, 1.0f) : glm::vec4(1.0f));
    }
}

// Replaces the wrist page for a new channel count. Two to four channels without an attached
// project get a page in view 3; any other case hides that view and leaves the handler without a
// page.
void MenuStateMachine::SetWristMenu(int channelCount, bool hasAttachedProject)
{
    if (m_wristMenu)
    {
        m_wristMenu->DetachEvents();
        // The wrist handler still has a pointer to the old page until SetPage below, so the page
        // is retired to the next Update and not destroyed here.
        DeleteGUILater(std::move(m_wristMenu));
    }
    if (channelCount >= 2 && channelCount <= 4 && !hasAttachedProject)
    {
        if (m_virtualDisplay)
        {
            m_virtualDisplay->SetViewVisible(3, true);
            // The width grows by 0.25 for each channel: two channels give 0.5 and four give 1.0.
            m_virtualDisplay->ChangeWristMenuWidthHeight(static_cast<float>(channelCount) * 0.25f);
        }
        m_wristMenu = GUILoader::GetInstance()->LoadDOC("WristMenu.xml");
        if (m_wristMenu)
        {
            m_wristMenu->RemoveElement("CheckboxList_1");
            // Removes the boxes and labels of the channels that do not exist. With two channels
            // those numbered 2 and 3 go; with four the loop does not run.
            for (int n = channelCount; n <= 3; ++n)
            {
                m_wristMenu->RemoveElement("Checkbox" + std::to_string(n));
                m_wristMenu->RemoveElement("Label" + std::to_string(n));
            }
            if (m_eventManager)
                m_wristMenu->AttachEvents(m_eventManager, kWristChannel);
        }
        // The handler is told even when the page failed to load: it then gets null and does not
        // keep the pointer to the retired page.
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
    // The tools exist once for each hand, so both are reset; a name the factory does not know, or
    // a tool without a menu handler, is passed over.
    for (const char* name : {"SWCTool", "transformTool", "RoiTool", "MeshCorrectorTool"})
        for (const std::shared_ptr<Tool>& tool : {factory.FindRightTool(name), factory.FindLeftTool(name)})
            if (ToolMenuHandler* handler = tool ? tool->GetMenuHandler() : nullptr)
                handler->ResetMenu();
    // Giving a hand the tool it already holds makes SetActiveTool load the tool's page again after
    // the reset. The name is a copy, so it does not change while the tool is being set. An empty
    // name means there is no tool to set again.
    const std::string right = m_toolchain->GetRightToolName();
    if (!right.empty())
        SetActiveTool(1, right);
    const std::string left = m_toolchain->GetLeftToolName();
    if (!left.empty())
        SetActiveTool(0, left);
}

void MenuStateMachine::RebuildVolumeMenuSliders()
{
    // The sliders are rebuilt when the current state is the volume action menu; for another type,
    // or no state, the cast gives null and nothing happens.
    if (auto* menu = dynamic_cast<DenseVoxelActionMenuState*>(GetCurrentState()))
        menu->BuildRenderSliders();
}

// Maps a view number to the page shown in it. Null is a normal answer, which LayoutPage and
// DrawPage skip. The page of view 0 changes with the top of the stack, so the callers ask again at
// each use and do not keep the pointer.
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
    // The page's text is flushed while the view is still bound, so that it lands in this view, and
    // before the cursor is drawn, so that the cursor lies over it.
    TextEngine::GetInstance()->Flush();
    if (cursor)
        m_virtualDisplay->DrawCursor(view);
    m_virtualDisplay->UnBind();
}

// Takes ownership and keeps the element alive until the next Update, so an element can be removed
// while one of its own events is still being handled. Null is ignored.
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
    // The state's own Update may have emptied the stack, so the top is tested again before it is
    // used.
    if (m_states.empty())
        return;
    if (m_virtualDisplay)
    {
        // Layout follows the state's Update, so a menu pushed during that call is already laid out
        // when PreDrawGUI draws it.
        for (int view = 0; view < kViewCount; ++view)
            if (m_virtualDisplay->IsViewVisible(view))
                LayoutPage(GetViewPage(view), view, elapsedSeconds);
        m_virtualDisplay->SetEnabled(m_states.back()->GetGUI() != nullptr);
    }
    // The top state's Update has returned by now, so a state that popped itself there is no longer
    // running and can be freed.
    for (auto it = m_pendingDelete.rbegin(); it != m_pendingDelete.rend(); ++it)
        delete *it;
    m_pendingDelete.clear();
    if (m_toolList && m_paintToolButton)
        for (const auto& button : m_toolList->GetChildren())
            m_paintToolButton(button.get());
    m_pendingDeleteGui.clear();
    if (m_toolListDirty)
        RefreshToolList();

    // The open flags of all users share one 32-bit mask, hence the id range 0 to 31. An update is
    // sent when this user's bit differs from the local menu: for user 3 and mask 8 the bit is set,
    // so a closed menu sends and an open one does not. While connected, ReportMenuState does not
    // send this flag, so pushes and pops are noticed here.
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
        // m_topHadGui is the answer of the previous call, so the fade starts in the frame where a
        // page appears after none was shown, and not when one menu replaces another.
        if (!m_topHadGui)
            m_virtualDisplay->TrigerFadeOut();
        for (int view = 0; view < 3; ++view)
            if (m_virtualDisplay->IsViewVisible(view))
                DrawPage(GetViewPage(view), view, true);
    }
    m_topHadGui = top != nullptr;
    // The wrist view and the two radial views do not depend on the top state having a page, so
    // they stay in use while no menu is shown. The radial views are drawn without a cursor.
    if (m_virtualDisplay->IsViewVisible(3))
        DrawPage(m_wristMenu.get(), 3, true);
    for (int view = 4; view < 6; ++view)
        if (m_virtualDisplay->IsViewVisible(view))
            DrawPage(GetViewPage(view), view, false);
    m_states.back()->PreDrawGUI();
    // The hook just called belongs to a state and may have closed the menus.
    if (m_states.empty())
        return;
    // While its menu is open, the presenter, or a recording, sends the placement of the display.
    // The mirroring side takes its placement from the world state's narration menu transform in
    // PreDrawMirror.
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
        // Without a page the display is still drawn if it has a handle menu, with the same false
        // argument that DrawOtherUsersMenus uses for the radial menus of other users.
        if (m_states.back()->GetGUI())
            m_virtualDisplay->Draw(target, true);
        else if (m_virtualDisplay->HasHandleMenu())
            m_virtualDisplay->Draw(target, false);
    }
    m_states.back()->DrawGUI(target);
}

// The uppermost state that wants to draw does so, even when states above it do not, and the search
// ends there. With four states of which 1 and 2 want to draw, 2 draws and 1 is not asked. Counting
// i down to 2 and using i - 1 keeps the unsigned index from wrapping.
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

void MenuStateMachine::ShowToolHeader(SB::GUIElement* nameElement, SB::GUIElement* iconElement, const std::string& icon,
                                      const std::string& displayName)
{
    if (auto* label = dynamic_cast<SB::Label*>(nameElement))
        label->SetText(displayName);
    if (!iconElement)
        return;
    if (const std::shared_ptr<SB::MaterialInstance>& material = iconElement->GetProxy().GetMaterial())
    {
        // The instance is changed in place. The old texture is dropped first, so a tool without an
        // icon does not go on showing the previous tool's.
        material->m_textures.clear();
        if (std::shared_ptr<SB::Texture> texture = ToolIcon(icon))
            material->m_textures.push_back(std::move(texture));
    }
    iconElement->GetProxy().SetColor(GUILoader::GetInstance()->GetColorVariable("AccentSolid"));
}

void MenuStateMachine::ClearContentLater(SB::GUIElement* content)
{
    if (!content)
        return;
    // RemoveChild hands back the child with its ownership, so the list gets shorter at each turn
    // and the loop ends. The children themselves live until the next Update.
    while (!content->GetChildren().empty())
        DeleteGUILater(content->RemoveChild(content->GetChildren().back().get()));
}

// Mutes the menu of the tool the hand holds at this moment, so it has to run before the toolchain
// is given the new tool; afterwards it would mute the newcomer.
void MenuStateMachine::DeactivateToolMenu(bool right)
{
    if (!m_toolchain)
        return;
    const SB::VR::IControllerPtr controller =
        right ? m_toolchain->GetRightController() : m_toolchain->GetLeftController();
    if (const std::shared_ptr<Tool> tool = m_toolchain->GetActiveTool(controller))
        if (ToolMenuHandler* handler = tool->GetMenuHandler())
            handler->Mute();
}

// Gives a hand a tool and rebuilds that hand's half of the tool menu. Hand 1 is the right one and
// any other value the left. The toolchain and the name are checked before anything changes, so an
// unknown name leaves the current tool and its page as they were.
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
    // Hidden before the tool changes, so the radial view of the previous tool does not stay on
    // show.
    if (m_virtualDisplay)
        m_virtualDisplay->SetViewVisible(right ? 5 : 4, false);
    DeactivateToolMenu(right);
    if (right)
        m_toolchain->SetRightTool(tool);
    else
        m_toolchain->SetLeftTool(tool);

    std::string icon, displayName, description;
    tool->GetDisplayInfo(icon, displayName, description);
    // Without a tool menu these three are null; the tool itself is still set, and the steps below
    // that fill the page are passed over.
    SB::GUIElement* nameElement = m_toolMenu ? m_toolMenu->GetElement(right ? "ToolNameRight" : "ToolNameLeft") : nullptr;
    SB::GUIElement* iconElement = m_toolMenu ? m_toolMenu->GetElement(right ? "ToolIconRight" : "ToolIconLeft") : nullptr;
    SB::GUIElement* content =
        m_toolMenu ? m_toolMenu->GetElement(right ? "UserContentRight" : "UserContentLeft") : nullptr;
    ShowToolHeader(nameElement, iconElement, icon, displayName);
    if (name == "RoiTool" || name == "CountingTool" || name == "MeshCorrectorTool")
        if (RadialMenuComponent* radial = tool->GetRadialMenuComponent())
            radial->Activate(right);
    if (content)
    {
        // The old content lives until the next Update, so it is detached now to stop it from
        // sending actions for a tool that is no longer held.
        content->DetachEvents();
        ClearContentLater(content);
    }
    // Cleared before the new page is loaded and set again once that page is in place, so the
    // record does not name a tool whose page has gone.
    m_toolMenuPageTool[right ? 1 : 0] = nullptr;
    // The handlers belong to the toolchain's tools, which may outlive this machine: they are
    // registered on the core's event manager (the machine's), which is destroyed last.
    if (ToolMenuHandler* handler = tool->GetMenuHandler())
    {
        std::unique_ptr<SB::GUIElement> page = handler->LoadMenu();
        if (page && m_eventManager)
            page->AttachEvents(m_eventManager, right ? kRightToolContentChannel : kLeftToolContentChannel);
        if (page && content)
        {
            content->AddChild(std::move(page));
            m_toolMenuPageTool[right ? 1 : 0] = tool.get();
        }
        handler->Show(m_eventManager, right);
    }
    else if (content)
    {
        // A tool without a menu handler shows its description here. The page record stays null, as
        // this label is not a page that a handler made.
        auto label = std::make_unique<SB::Label>();
        label->SetName("");
        label->SetAlignment(10);
        label->SetText(description, TextEngine::GetInstance()->GetFontId("Large"));
        label->AddLayoutConstraint(SB::LayoutConstraint::LEFT, SB::LayoutConstraint::ABS, 0.1f);
        label->AddLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::ABS, 0.15f);
        label->AddLayoutConstraint(SB::LayoutConstraint::WIDTH, SB::LayoutConstraint::ABS, 0.0f);
        label->AddLayoutConstraint(SB::LayoutConstraint::HEIGHT, SB::LayoutConstraint::ABS, 0.0f);
        content->AddChild(std::move(label));
    }
    // The new content is laid out at once, with no time passing, so it has its place even if it is
    // drawn before the next Update.
    if (m_virtualDisplay && m_toolMenu)
        LayoutPage(m_toolMenu.get(), 2, 0.0f);
}

// ---- Mirrored menus ------------------------------------------------------------------------------

std::unique_ptr<MenuState> MenuStateMachine::MakeMirrorState(int type)
{
    // The numbers are the ones GetType answers. A type added here must also pass the range test of
    // 1 to 6 in SetNarrationMenuState, which comes before this call.
    switch (type)
    {
    case 1:
        return std::make_unique<MainMenuState>(this);
    case 2:
        return std::make_unique<ConfigMenuState>(this);
    case 3:
        return std::make_unique<DenseVoxelActionMenuState>(this);
    case 4:
        return std::make_unique<ColorSwitchMenuState>(this);
    case 5:
        return std::make_unique<TransferFunctionMenuState>(this);
    case 6:
        return std::make_unique<HelpMenuState>(this);
    default:
        Print(PRINT_INFO, "MenuStateMachine: menu type %d has no mirror in this build", type);
        return nullptr;
    }
}

void MenuStateMachine::SetNarrationMenuState(uint16_t state)
{
    m_narrationMenuState = state;
    // Takes apart the word that ReportMenuState packs: 1282 is 5 * 256 + 2, so user 5 has the
    // configuration menu open.
    const int32_t user = state >> 8;
    const int type = state & 0xFF;
    // Forgetting the tool names when the user changes or the mirror opens anew makes PreDrawMirror
    // see both tools as changed and load their pages again.
    if (user != m_mirroredUserId || (type != 0 && !m_mirrorOpen))
    {
        m_mirrorRightTool.clear();
        m_mirrorLeftTool.clear();
        m_mirroredUserId = user;
    }
    m_mirrorOpen = type != 0;
    // The same menu type keeps its page, so repeating the word costs nothing, and neither does a
    // change of user with the same menu.
    if (m_mirrorState && m_mirrorState->GetType() == type)
        return;
    // A menu type this build cannot mirror is tried (and logged) once, not every frame.
    if (!m_mirrorState && type == m_unmirroredType)
        return;
    m_unmirroredType = 0;
    m_mirrorState.reset();
    if (type < 1 || type > 6)
    {
        // Types above 6 close the mirror like 0.
        m_mirrorOpen = false;
        return;
    }
    std::unique_ptr<MenuState> mirror = MakeMirrorState(type);
    if (!mirror)
    {
        m_unmirroredType = type;
        return;
    }
    // A passive copy: it registers no receivers, changes no voice grammar and, deactivated,
    // takes no actions and no input. A state that registered something in its Build all the
    // same is unhooked here, and a grammar state it pushed is taken back: the presenter's menu
    // must never act on the local menus.
    VoiceCmd::VoiceCommandManager* voice = m_core ? m_core->GetVoiceCommandManager() : nullptr;
    // Measured before Build, as the depth to come back to.
    const size_t grammarDepth = voice ? voice->GetRuleStack().size() : 0;
    mirror->SetMirror(true);
    mirror->Build();
    // Takes back what Build pushed: with two rules before and four after, two are popped. The loop
    // also ends when a pop does not shorten the stack, so it cannot run forever.
    while (voice && voice->GetRuleStack().size() > grammarDepth)
    {
        const size_t before = voice->GetRuleStack().size();
        voice->PopGrammarRule();
        if (voice->GetRuleStack().size() >= before)
            break;
    }
    if (m_eventManager)
        m_eventManager->RemoveReceiverEverywhere(static_cast<const SB::EventReceiverFlag*>(mirror.get()));
    if (m_inputManager)
        m_inputManager->RemoveCallbacks(static_cast<const MenuState*>(mirror.get()));
    if (mirror->GetGUI() && m_eventManager)
        mirror->GetGUI()->AttachEvents(m_eventManager, kStateChannel);
    // MenuState::Deactivate detaches the page attached just above and sets the disabled flag that
    // the state's receivers share. The mirror is not activated afterwards.
    mirror->Deactivate();
    m_mirrorState = std::move(mirror);
}

void MenuStateMachine::ShowMirroredTool(bool right)
{
    const std::string& name = right ? m_mirrorRightTool : m_mirrorLeftTool;
    if (name.empty() || !m_toolchain || !m_mirrorToolMenu)
        return;
    // The tool comes from the local factory, but it is used for its name, icon and page alone;
    // neither local hand is given it.
    ToolFactory& factory = m_toolchain->GetToolFactory();
    const std::shared_ptr<Tool> tool = right ? factory.GetRightTool(name) : factory.GetLeftTool(name);
    if (!tool)
    {
        Print(PRINT_INFO, "MenuStateMachine: the mirrored user holds the tool %s, which this build does not have",
              name.c_str());
        return;
    }
    std::string icon, displayName, description;
    tool->GetDisplayInfo(icon, displayName, description);
    ShowToolHeader(m_mirrorToolMenu->GetElement(right ? "ToolNameRight" : "ToolNameLeft"),
                   m_mirrorToolMenu->GetElement(right ? "ToolIconRight" : "ToolIconLeft"), icon, displayName);
    SB::GUIElement* content = m_mirrorToolMenu->GetElement(right ? "UserContentRight" : "UserContentLeft");
    // Emptied before the handler is looked at, so a tool without a menu leaves the pane blank and
    // not filled with the previous tool's page.
    ClearContentLater(content);
    ToolMenuHandler* handler = tool->GetMenuHandler();
    if (!content || !handler)
        return;
    // The tool's menu page, passive like the rest of the mirror (no receiver, no layout here). A
    // handler keeps a pointer to the page it loaded last and changes that page: while this
    // machine's own tool menu shows the same tool's page, loading a page for the mirror would take
    // the handler away from the local menu (and leave it on a page the mirror deletes at its next
    // change), so the mirror shows a copy of the local page. A tool whose page is not on show
    // here has its handler make one for the mirror (it makes its own again when the tool is
    // chosen here), unless the hand holds it all the same: then its handler keeps what it has.
    SB::GUIElement* localContent =
        m_toolMenu ? m_toolMenu->GetElement(right ? "UserContentRight" : "UserContentLeft") : nullptr;
    // The record alone is not enough: the pane must also hold a child, because the copy below is
    // taken from the first one.
    const bool shownHere =
        m_toolMenuPageTool[right ? 1 : 0] == tool.get() && localContent && !localContent->GetChildren().empty();
    const SB::VR::IControllerPtr controller =
        right ? m_toolchain->GetRightController() : m_toolchain->GetLeftController();
    const bool heldHere = controller && m_toolchain->GetActiveTool(controller) == tool;
    std::unique_ptr<SB::GUIElement> page;
    if (shownHere)
    {
        page = localContent->GetChildren().front()->Clone();
        // The copy's buttons keep the local page's event manager; they send nothing.
        page->DetachEvents();
    }
    else if (!heldHere)
    {
        page = handler->GetMenuGUI();
    }
    // There is no page when this hand holds the tool but its page is not on show; the pane then
    // stays empty.
    if (page)
        content->AddChild(std::move(page));
}

void MenuStateMachine::DrawMirrorPage(SB::GUIElement* page, int view)
{
    if (!page || !m_secondDisplay)
        return;
    // Layout needs the display's surface but no GL context, so it comes before that test. The time
    // step is a fixed 0.1, as no elapsed time is passed down to here.
    page->Layout(m_secondDisplay->GetSurface(view), 0.1f, true);
    if (!SB::GLFunctionsLoaded())
        return;
    m_secondDisplay->Bind(view);
    page->Draw(m_secondDisplay->GetProjectionMatrix(view), true);
    TextEngine::GetInstance()->Flush();
    m_secondDisplay->DrawCursor(view);
    m_secondDisplay->UnBind();
}

// Brings the mirror up to date and draws its pages into the second display: first the placement
// and the pointing lines, then the tools of the mirrored user, then the three pages. The tools
// come before the pages, so a changed tool shows in the same frame.
void MenuStateMachine::PreDrawMirror()
{
    if (!m_mirrorState || !m_mirrorOpen)
    {
        // Closing the mirror resets the flag, so the next opening again begins with a hidden
        // frame. When it is open but no state could be made, the flag is set.
        m_mirrorDrawn = m_mirrorOpen;
        return;
    }
    // The presenter's own menu comes back through the shared state and is not mirrored to the
    // presenter.
    if (m_mirroredUserId == LocalUserId(m_core))
        return;
    const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (m_secondDisplay)
    {
        if (m_mirrorDrawn)
        {
            if (world)
                m_secondDisplay->SetHandleObjectTransform(
                    world->GetBlockValue<glm::mat4>(StateSync::StateBlock::kNarrationMenuTransform));
            GeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
            // The colour's parts are scaled from 1 to 255 and cut to whole numbers, so 0.5 becomes
            // 127.
            const glm::vec4 accent = GUILoader::GetInstance()->GetColorVariable("Accent") * 255.0f;
            const glm::ivec4 colour(static_cast<int>(accent.r), static_cast<int>(accent.g), static_cast<int>(accent.b),
                                    static_cast<int>(accent.a));
            // Controller index 0 is the right hand (the world state's second handle), 1 the left.
            for (int i = 0; i < 2 && world && renderer; ++i)
            {
                const glm::mat4 hand = world->GetHandleTransform(m_mirroredUserId, i == 0 ? 1 : 0);
                // The third column of the hand's matrix is its z axis and the hand points along
                // negative z; the fourth column is its position.
                const glm::vec3 forward = -glm::vec3(hand[2]);
                const glm::vec3 origin(hand[3]);
                const float t = m_secondDisplay->GetIntersection(origin, forward, i).distance;
                // Written as a negation so that a distance that is not a number is skipped along
                // with zero and negative ones.
                if (!(t > 0.0f))
                    continue;
                // The line starts 0.05 in front of the hand and ends where the ray meets the
                // display.
                renderer->AddVertex(origin + 0.05f * forward, 0.002f, colour);
                renderer->AddVertex(origin + t * forward, 0.002f, colour);
                renderer->EndLineStrip();
            }
        }
        else
        {
            // Hidden until the presenter's placement is known.
            m_secondDisplay->SetHandleObjectTransform(glm::mat4(1.0f) * 0.001f);
        }
    }
    bool changed = false;
    // The right hands' names are the shared second list, the left hands' the first.
    for (const bool right : {true, false})
    {
        if (!world)
            break;
        std::vector<std::string> names;
        world->GetItemFile().ReadState(right ? StateSync::Item::SecondToolNames : StateSync::Item::ToolNames, names);
        const std::string& name = UserEntry(names, m_mirroredUserId);
        std::string& shown = right ? m_mirrorRightTool : m_mirrorLeftTool;
        // An empty name leaves the tool shown last in place. An unchanged name is skipped because
        // ShowMirroredTool rebuilds the page, which would otherwise happen every frame.
        if (name.empty() || name == shown)
            continue;
        // Stored first, because ShowMirroredTool reads the name from this member. As it is stored
        // even for a tool that is not known here, the message about such a tool is not repeated
        // each frame.
        shown = name;
        ShowMirroredTool(right);
        changed = true;
    }
    // Which button is marked depends on the two names, so the mirrored tool bar is repainted after
    // a change and not each frame like the local one.
    if (changed && m_mirrorToolbar && m_paintMirrorToolButton)
        if (SB::GUIElement* list = m_mirrorToolbar->GetElement("ToolList"))
            for (const auto& button : list->GetChildren())
                m_paintMirrorToolButton(button.get());
    m_mirrorDrawn = true;
    if (!m_mirrorState->GetGUI())
    {
        // What the menu shows is missing (for example no project): build it again next frame.
        const int type = m_mirrorState->GetType();
        // The state has to go first: SetNarrationMenuState returns at once while a mirror of the
        // same type exists. The type is therefore read before the reset.
        m_mirrorState.reset();
        SetNarrationMenuState(static_cast<uint16_t>((m_mirroredUserId << 8) | type));
        return;
    }
    DrawMirrorPage(m_mirrorState->GetGUI(), 0);
    DrawMirrorPage(m_mirrorToolbar.get(), 1);
    DrawMirrorPage(m_mirrorToolMenu.get(), 2);
}

void MenuStateMachine::DrawOtherUsersMenus(SB::Camera* target)
{
    if (!m_secondDisplay)
        return;
    const int local = LocalUserId(m_core);
    if (m_mirroredUserId != local && m_mirrorOpen)
        m_secondDisplay->Draw(target, true);
    const MultiplayerClient* client = ClientOf(m_core);
    const int state = client ? client->GetState() : MultiplayerClient::STATE_INACTIVE;
    // Past this test the client exists, and so does the core it came from, which is why m_core is
    // used below without a check.
    if (state != MultiplayerClient::STATE_CONNECTED && state != MultiplayerClient::STATE_PAUSED)
        return;
    const StateSync::WorldState* world = m_core->GetWorldState();
    const SB::VRWorldTransform* room = m_core->GetVRWorldTransform();
    if (!world || !room || !m_displayControllers[0] || !m_displayControllers[1])
        return;
    const uint32_t slots = client->GetClientSlots();
    const uint32_t leftOpen = world->GetBlockValue<uint32_t>(StateSync::StateBlock::kAreLeftRadialMenusOpen);
    const uint32_t rightOpen = world->GetBlockValue<uint32_t>(StateSync::StateBlock::kAreRightRadialMenusOpen);
    // User 0 is left out, and the ids end at 31 because a user is one bit of the 32-bit masks.
    // With slots 10, binary 1010, users 1 and 3 are present; if 1 is the local user, just 3 is
    // drawn.
    for (int user = 1; user < 32; ++user)
    {
        if (user == local || ((slots >> user) & 1u) == 0)
            continue;
        for (int hand = 0; hand < 2; ++hand)
        {
            // Handle 0 is the left hand, 1 the right.
            const glm::mat4 m = world->GetHandleTransform(user, hand);
            SB::VR::IController& controller = *m_displayControllers[hand];
            // The shared pose is taken back through this machine's room transform, both the
            // position and the whole matrix, before the controller gets it.
            controller.SetPosition(room->WorldToLocal(glm::vec3(m[3])));
            controller.SetTransform(room->ApplyInverseToMatrix(m));
        }
        // Views 6 and 7 stand for the left and right radial menus here. They are set again for
        // each user, since one display serves them all and would otherwise keep the previous
        // user's answer.
        m_secondDisplay->SetViewVisible(6, ((leftOpen >> user) & 1u) != 0);
        m_secondDisplay->SetViewVisible(7, ((rightOpen >> user) & 1u) != 0);
        // The right controller is passed first, although the array holds the left one at index 0.
        m_secondDisplay->SetControllers(m_displayControllers[1], m_displayControllers[0]);
        // Drawn inside the loop, because the next user overwrites the poses of the same two
        // controllers.
        m_secondDisplay->Draw(target, false);
    }
}
