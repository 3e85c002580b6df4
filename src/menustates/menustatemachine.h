// MenuStateMachine: the stack of VR menus. The state on top is shown on the main virtual display
// and receives input; the states below it are paused; closing a state reveals the one below.
// Besides the stack the machine keeps the tool bar and tool menu pages and the two radial-menu
// pages (slot 0 the left hand's, drawn on view 4; slot 1 the right hand's, view 5), lays the
// pages out on the display's views each frame and draws them, and tells the multi-user session
// which menu is on top.
//
// Core makes one machine right after the two virtual displays and sets it up in this order:
// MenuStateMachine(main display), SetSecondDisplay, Init(core); vxApplication::Init then hands
// it the tool chain (SetToolchain) and pushes the root state; SetScreenBufferSizes follows every
// window size change.
//
// GUI channels (bit masks of the core's event manager): 1 menu-state pages, 2 tool-bar buttons,
// 4 the tool menu page, 8 the right hand's tool menu content, 16 the left hand's, 32 the wrist
// menu. The machine itself listens on 2 | 4.
//
// Ownership: the machine owns its states. A popped state is detached at once but deleted by the
// next Update, so a state may pop itself from inside its own handler; CloseAll deletes at once.
// The root state at the bottom is never popped.
//
// Threads: the frame-loop thread only (input arrives there through the window-event poll).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "menustates/menustate.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"

class Core;
class InputManager;
class ToolFactory;
class Tool;
class Toolchain;
class VirtualDisplay;
class WristMenuHandler;
namespace SB
{
class Camera;
class EventManager;
class GUIElement;
namespace VR
{
class IController;
}
} // namespace SB

class MenuStateMachine : public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    // GUI channels (see the top of this file).
    static constexpr uint8_t kStateChannel = 1;
    static constexpr uint8_t kToolbarChannel = 2;
    static constexpr uint8_t kToolMenuChannel = 4;
    static constexpr uint8_t kRightToolContentChannel = 8;
    static constexpr uint8_t kLeftToolContentChannel = 16;
    static constexpr uint8_t kWristChannel = 32;
    // Input codes of the controllers' menu buttons and the action bit they are bound with.
    static constexpr int32_t kMenuButtonCodes[2] = {36, 37};
    static constexpr int32_t kMenuButtonAction = 2;
    // Views of the main display: the top page, tool bar, tool menu, wrist menu, left and right
    // radial menus.
    static constexpr int kViewCount = 8;

    // display: the main virtual display, which shows the menus (may be null in tests). Loads the
    // two radial-menu pages from "RadialMenu.xml".
    explicit MenuStateMachine(VirtualDisplay* display);
    // Deletes the states still on the stack (bottom first, each detached and given OnExit) and
    // the states waiting for deletion.
    ~MenuStateMachine() override;
    MenuStateMachine(const MenuStateMachine&) = delete;
    MenuStateMachine& operator=(const MenuStateMachine&) = delete;

    // ---- Set-up ----------------------------------------------------------------------------
    // Core's second display (the other users' menus).
    // Creates the two controllers ("left", hand 0, radial surface 0; "right", hand 1, radial
    // surface 1) through which the other users' hands are shown on that display.
    void SetSecondDisplay(VirtualDisplay* display);
    // Keeps the core, its input manager and event manager; binds the menu buttons and listens
    // for the tool-bar and tool-menu actions.
    void Init(Core* core);
    // Keeps the tool chain and builds the tool bar and tool menu from its tool factory on the
    // core's event manager (nothing is built for a null tool chain).
    void SetToolchain(std::shared_ptr<Toolchain> toolchain);
    // Stores the sizes and copies them into the main display.
    void SetScreenBufferSizes(const SB::ScreenBufferSizes& sizes);

    // ---- Stack -----------------------------------------------------------------------------
    // Creates the state, pauses the current top, pushes and builds the new one, attaches its
    // page with channel 1 and reports the menu state.
    template <typename T>
    T* PushState()
    {
        auto owned = std::make_unique<T>(this);
        T* state = owned.get();
        PushBuilt(std::move(owned));
        return state;
    }
    // Closes the top state and resumes the one below; refused (logged) on the root state.
    void PopState();
    // Empties the stack, deleting every state at once; nothing is reported.
    void CloseAll();
    // The top of the stack; null when it is empty.
    MenuState* GetCurrentState() const { return m_states.empty() ? nullptr : m_states.back(); }
    size_t GetStateCount() const { return m_states.size(); }
    bool IsRootOnly() const { return m_states.size() == 1; }
    bool IsThirdLevel() const { return m_states.size() == 3; }
    bool IsFourthLevel() const { return m_states.size() == 4; }
    // IsMenuOpen of the top state; false on an empty stack.
    bool AreMenusOpen() const { return !m_states.empty() && m_states.back()->IsMenuOpen(); }

    // ---- Input and reporting ---------------------------------------------------------------
    // The menu-button callback: OnMenuButton of the top state, unless the tutorial's step says
    // "NoMenuButton".
    void PressMenuButton();
    // Tells the multi-user session which menu is on top.
    void ReportMenuState();
    // The tool-bar and tool-menu actions.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;

    // ---- Per frame -------------------------------------------------------------------------
    void Update(float elapsedSeconds, SB::Camera* camera);
    void PreDrawGUI();
    void DrawGUI(SB::Camera* target);
    void NonGUIDraw(int pass);

    // ---- Radial menus ----------------------------------------------------------------------
    // The left hand's page (slot 0) when left is set, else the right hand's (slot 1).
    SB::GUIElement* GetRadialMenu(bool left) const { return m_radialMenus[left ? 0 : 1]; }
    // Stores the page into slot 1 (right hand, view 5) when right is set, else into slot 0. The
    // machine does not own pages stored here; it owns the two it loaded.
    void SetRadialMenu(SB::GUIElement* page, bool right) { m_radialMenus[right ? 1 : 0] = page; }

    // ---- Wrist menu -------------------------------------------------------------------------
    // Rebuilds the wrist page: the old page goes (at the next Update); for 2 to 4 channels and
    // no attached project, view 3 is shown, sized channelCount x 0.25, and "WristMenu.xml" is
    // loaded with one box and label per channel ("CheckboxList_1" and the boxes from
    // channelCount on removed), attached on the wrist channel and handed to the wrist handler;
    // otherwise view 3 is hidden and the handler has no page. SetWristMenu(0) only removes it.
    void SetWristMenu(int channelCount, bool hasAttachedProject = false);
    // After a project is opened or a card restored: SetWristMenu for the core's attached state,
    // then the menus of the tools "SWCTool", "transformTool", "RoiTool" and "MeshCorrectorTool"
    // of both hands are reset and both hands' tools are shown again.
    void SetWristMenuMode(int channelCount);
    SB::GUIElement* GetWristMenu() const { return m_wristMenu.get(); }
    // The receiver of the wrist page's actions (made by Init; null before).
    WristMenuHandler* GetWristMenuHandler() const { return m_wristMenuHandler.get(); }
    // The volume action menu's generated sliders are rebuilt when it is the top state (after
    // shared render settings arrived or an automatic window or threshold); otherwise nothing.
    void RebuildVolumeMenuSliders();

    // ---- Tool bar and tool menu ------------------------------------------------------------
    // Buttons per tool-bar row.
    static constexpr int kToolsPerRow = 11;
    // Loads the tool bar ("Toolbar.xml", attached with channel 2) and the tool menu
    // ("Toolmenu.xml", channel 4) and fills "ToolList" with one button per tool of the factory
    // (every tool but "ToolSelector", in the tools' order), in rows of 11. A button is named after
    // the tool's display name, sends "toolbuttom_action" with the tool's name, shows the display
    // name in "ToolButtomLabel" and draws the tool's icon (a material "AutoGenerated Material" on
    // the "SpriteTextured" programs, when there is a GL context). Also makes the mirrored tool bar
    // and tool menu, which show another user's tools.
    void BuildToolbar(SB::EventManager* eventManager, ToolFactory& factory);
    // Paints one tool-bar button for the hands' tool names and the restricted display names:
    // the hand markers, the colour ("AccentBrightSolid" for a tool in a hand, else
    // "AccentDarkerSolid" when restricted, else "AccentSolid"), its children's enabled state.
    static void PaintToolButton(SB::GUIElement* button, const std::string& rightTool, const std::string& leftTool,
                                const std::vector<std::string>& restricted);
    // Has the tool chain recompute its unavailable tools and greys their buttons; clears the
    // dirty flag.
    void RefreshToolList();
    // White buttons, grey (0.25) for the restricted display names.
    void RefreshToolList(const std::vector<std::string>& restricted);
    // The next Update refreshes the tool list (tool availability changed).
    void SetToolListDirty(bool dirty) { m_toolListDirty = dirty; }
    bool IsToolListDirty() const { return m_toolListDirty; }
    SB::GUIElement* GetToolList() const { return m_toolList; }
    SB::GUIElement* GetToolbar() const { return m_toolbar.get(); }
    SB::GUIElement* GetToolMenu() const { return m_toolMenu.get(); }
    // Queues an element detached from a page for deletion by the next Update.
    void DeleteGUILater(std::unique_ptr<SB::GUIElement> element);
    size_t GetPendingDeleteGUICount() const { return m_pendingDeleteGui.size(); }

    Core* GetCore() const { return m_core; }
    InputManager* GetInputManager() const { return m_inputManager; }
    SB::EventManager* GetEventManager() const { return m_eventManager; }
    VirtualDisplay* GetVirtualDisplay() const { return m_virtualDisplay; }
    VirtualDisplay* GetSecondVirtualDisplay() const { return m_secondDisplay; }
    const std::shared_ptr<Toolchain>& GetToolchain() const { return m_toolchain; }
    const SB::ScreenBufferSizes& GetScreenBufferSizes() const { return m_screenBufferSizes; }
    size_t GetPendingDeleteCount() const { return m_pendingDelete.size(); }

    // --- The tools of the hands ---------------------------------------------------------------

    // Gives a hand (0 left, 1 right) the named tool of the toolchain's factory and shows it in
    // the tool menu: that hand's radial view is hidden, the menu handler of the tool the hand
    // held is muted, the toolchain makes the tool active, the hand's name and icon elements show
    // it, and the hand's content element shows the tool's menu page (its actions sent on channel
    // 8 for the right hand, 16 for the left; the handler hears that mask, plus 32 or 1 when it
    // asks for them) or, for a tool without a menu handler, its description. The old content is
    // deleted at the next Update, so this may be called from one of its own actions. An unknown
    // name, or no toolchain, changes nothing and is logged.
    void SetActiveTool(int hand, const std::string& name);
    // Mutes the menu handler of the tool active on that hand (it stays registered).
    void DeactivateToolMenu(bool right);

    // ---- Mirrored menus (another user's menus, on the second display) ----------------------
    // The narration menu state to mirror: the owner's user slot x 256 + the menu type (1 main,
    // 2 configuration, 3 volume action, 4 colour switch, 5 transfer function, 6 help; any other
    // closes the mirror). The mirror is a passive copy of that menu: it is not on the stack,
    // takes no input and changes no voice grammar. The same user and type again rebuild nothing;
    // another user forgets the mirrored tool names.
    void SetNarrationMenuState(uint16_t state);
    uint16_t GetNarrationMenuState() const { return m_narrationMenuState; }
    // Per frame, after PreDrawGUI: places the second display at the presenter's menu, draws the
    // presenter's laser rays, follows the presenter's tools and renders the mirror's pages into
    // the second display's views 0 (menu), 1 (tool bar) and 2 (tool menu).
    void PreDrawMirror();
    // Shows the mirrored user's tool of one hand (its name and icon) in the mirrored tool menu.
    void ShowMirroredTool(bool right);
    // Per frame, after DrawGUI: draws the mirror, then (while connected or paused) the radial
    // menus of every other user in the session at that user's hands.
    void DrawOtherUsersMenus(SB::Camera* target);
    MenuState* GetMirrorState() const { return m_mirrorState.get(); }
    bool IsMirrorOpen() const { return m_mirrorOpen; }
    bool IsMirrorDrawn() const { return m_mirrorDrawn; }
    int32_t GetMirroredUserId() const { return m_mirroredUserId; }
    const std::string& GetMirroredToolName(bool right) const { return right ? m_mirrorRightTool : m_mirrorLeftTool; }
    SB::GUIElement* GetMirrorToolbar() const { return m_mirrorToolbar.get(); }
    SB::GUIElement* GetMirrorToolMenu() const { return m_mirrorToolMenu.get(); }
    // The controllers that pose the other users' hands on the second display (0 left, 1 right).
    const std::shared_ptr<SB::VR::IController>& GetDisplayController(bool right) const
    {
        return m_displayControllers[right ? 1 : 0];
    }

private:
    void PushBuilt(std::unique_ptr<MenuState> state);
    // Detaches the state's page, removes its input callbacks and its receivers.
    void Unhook(MenuState* state);
    // The page shown on a view of the main display (null for none).
    SB::GUIElement* GetViewPage(int view) const;
    // Lays the page out for a view of the main display.
    void LayoutPage(SB::GUIElement* page, int view, float dt);
    // Binds a view of the main display, draws the page (and the cursor) and unbinds.
    void DrawPage(SB::GUIElement* page, int view, bool cursor);
    // Whether the local user is the one whose menus the others see (connected state).
    bool IsPresenter() const;
    // Shows a tool's name and icon in a name and an icon element of a tool menu.
    static void ShowToolHeader(SB::GUIElement* nameElement, SB::GUIElement* iconElement, const std::string& icon,
                               const std::string& displayName);
    // Removes every child of a content element, queued for deletion by the next Update.
    void ClearContentLater(SB::GUIElement* content);
    // A new state of a mirrored menu type (null for a type without a menu).
    std::unique_ptr<MenuState> MakeMirrorState(int type);
    // Lays a page out for a view of the second display and draws it there.
    void DrawMirrorPage(SB::GUIElement* page, int view);

    std::vector<MenuState*> m_states; // back = top; owned
    std::vector<MenuState*> m_pendingDelete;
    InputManager* m_inputManager = nullptr;
    SB::EventManager* m_eventManager = nullptr;
    VirtualDisplay* m_virtualDisplay;
    VirtualDisplay* m_secondDisplay = nullptr;
    SB::ScreenBufferSizes m_screenBufferSizes{};
    bool m_topHadGui = false;
    Core* m_core = nullptr;
    std::unique_ptr<SB::GUIElement> m_toolbar;
    std::unique_ptr<SB::GUIElement> m_toolMenu;
    // The tool whose menu page each hand's content element of the tool menu holds (0 left,
    // 1 right; null when it holds none): only compared, never followed.
    const Tool* m_toolMenuPageTool[2] = {nullptr, nullptr};
    std::unique_ptr<SB::GUIElement> m_wristMenu;
    std::unique_ptr<WristMenuHandler> m_wristMenuHandler;
    std::unique_ptr<SB::GUIElement> m_loadedRadialMenus[2];
    SB::GUIElement* m_radialMenus[2] = {nullptr, nullptr};
    std::shared_ptr<Toolchain> m_toolchain;
    std::vector<std::unique_ptr<SB::GUIElement>> m_pendingDeleteGui;
    SB::GUIElement* m_toolList = nullptr; // in m_toolbar
    std::function<void(SB::GUIElement*)> m_paintToolButton;
    bool m_toolListDirty = false;
    std::function<void(SB::GUIElement*)> m_paintMirrorToolButton;
    uint16_t m_narrationMenuState = 0;
    // The mirror of another user's menus.
    bool m_mirrorOpen = false;
    bool m_mirrorDrawn = false;
    int32_t m_mirroredUserId = 0;
    std::string m_mirrorRightTool;
    std::string m_mirrorLeftTool;
    std::unique_ptr<MenuState> m_mirrorState;
    int m_unmirroredType = 0; // the last type received that has no mirror in this build
    std::unique_ptr<SB::GUIElement> m_mirrorToolbar;
    std::unique_ptr<SB::GUIElement> m_mirrorToolMenu;
    std::shared_ptr<SB::VR::IController> m_displayControllers[2];
};
