// Tool: one instance of a hand-held tool, assembled from components (ToolComponent). The tool
// factory builds four instances of every tool of "Toolchain.xml" (the right and left hand of
// the local user, and the same pair through which other users' tools are drawn), each with its
// own components, so that drawing another user's tool never touches the local tool's state.
//
// Components live in a vector indexed by their class's storage key (toolcomponent.h): a lookup
// is a bounds check and an index, no map and no cast of unknown type. Entries for keys the tool
// lacks are empty; the vector grows on demand and never shrinks. A second vector holds the same
// components in input order (RebuildInputOrder), which DispatchInput walks.
//
// The toolchain writes the hand, the controller that currently holds the tool and the display
// pending flag; components set the label state (which variant of the trigger and dial labels the
// controller shows) and the mode flag (a point-placing mode is on). The weak reference to the toolchain keeps nothing alive.
//
// Ownership: held through std::shared_ptr by the factory's tables (and the toolchain while the
// tool is in use); the tool owns its components. Threads: the frame-loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sbframework/sbvr/trackeddevice.h"
#include "toolchain/toolcomponent.h"

class Core;
class Toolchain;
class DefaultToolScene;
class DefaultToolDevices;
class DefaultToolObjectMover;
class LinePointerComponent;
class RadialMenuComponent;
class SwipeControlComponent;
class ToolMenuHandler;

class Tool
{
public:
    // Empty vectors and handles, the name copied, empty texts, order 0, label state 0, left hand,
    // display pending.
    Tool(Core* core, std::string name);
    ~Tool();
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    // --- Set by the factory ------------------------------------------------------------------

    void SetDisplayInfo(std::string icon, std::string displayName, std::string description);
    // Copies the icon, display name and description out.
    void GetDisplayInfo(std::string& icon, std::string& displayName, std::string& description) const;
    // The three texts in the order icon, display name, description.
    std::vector<std::string> GetDisplayInfoList() const;
    void SetOrder(int32_t order) { m_order = order; }
    int32_t GetOrder() const { return m_order; }
    void SetVoiceCommand(std::string command) { m_voiceCommand = std::move(command); }
    const std::string& GetVoiceCommand() const { return m_voiceCommand; }
    void SetToolchain(std::weak_ptr<Toolchain> toolchain) { m_toolchain = std::move(toolchain); }
    // The owning toolchain while it exists; empty otherwise.
    std::shared_ptr<Toolchain> GetToolchain() const { return m_toolchain.lock(); }

    // --- Components ----------------------------------------------------------------------------

    // Creates a T owned by this tool and stores it under T's storage key (T::GetComponentTypeId,
    // which scene and menu-handler classes inherit from their base), replacing and releasing a
    // component already stored there. The input order is left as it is: the factory rebuilds it
    // once all components exist.
    template <class T>
    T* AddComponent()
    {
        const int key = T::GetComponentTypeId();
        if (static_cast<size_t>(key) >= m_components.size())
            m_components.resize(static_cast<size_t>(key) + 1);
        T* component = new T(this);
        m_components[static_cast<size_t>(key)] = std::shared_ptr<ToolComponent>(component);
        return component;
    }
    // The component stored under key; null when there is none (the vector never grows here).
    ToolComponent* GetComponentAt(int key) const;
    // The component stored under T's storage key, as a T; null when there is none. T is the
    // class that owns the key (DefaultToolScene for every scene).
    template <class T>
    T* GetComponent() const
    {
        return static_cast<T*>(GetComponentAt(T::GetComponentTypeId()));
    }
    DefaultToolScene* GetScene() const;
    SwipeControlComponent* GetSwipeControl() const;
    // The typed getters of the shared components; null when the tool has none.
    DefaultToolDevices* GetDevices() const;
    DefaultToolObjectMover* GetObjectMover() const;
    LinePointerComponent* GetLinePointer() const;
    RadialMenuComponent* GetRadialMenuComponent() const;
    ToolMenuHandler* GetMenuHandler() const;
    const std::vector<std::shared_ptr<ToolComponent>>& GetComponents() const { return m_components; }

    // Refills the input order: every component in key order, then a stable sort that puts
    // Always components first (equal among themselves) and the others by descending priority
    // (signed; equal priorities keep their key order).
    void RebuildInputOrder();
    const std::vector<std::shared_ptr<ToolComponent>>& GetInputOrder() const { return m_inputOrder; }
    // Offers one event to the components in input order: each Always component is called and
    // ORs its answer into the result; a Queue component is called only while no component has
    // used the event, and its answer becomes the result; the walk ends at the first Queue
    // component after the event was used. Returns whether any called component used it; false
    // for a tool without components. The handler is called with a shared handle to each
    // component; an empty handler calls nothing and returns false.
    bool DispatchInput(std::function<bool(std::shared_ptr<ToolComponent>)> handler);

    // Creates the scene's display once: nothing while display pending is clear, or without a
    // scene, or when the scene hides its display (the flag stays set); otherwise the scene gets
    // the core's material factory and CreateDisplay(hand), and the flag is cleared.
    void PrepareScene();
    bool IsDisplayPending() const { return m_displayPending; }
    void SetDisplayPending(bool pending) { m_displayPending = pending; }

    // --- Fields read and written by the toolchain, the components and the scenes ----------

    Core* GetCore() const { return m_core; }
    const std::string& GetName() const { return m_name; }
    // True for the right hand.
    bool GetHand() const { return m_hand; }
    void SetHand(bool right) { m_hand = right; }
    // The controller that holds the tool (or through which another user's tool is drawn).
    const SB::VR::IControllerPtr& GetController() const { return m_controller; }
    void SetController(SB::VR::IControllerPtr controller) { m_controller = std::move(controller); }
    int32_t GetLabelState() const { return m_labelState; }
    void SetLabelState(int32_t state) { m_labelState = state; }
    // Set while the tool's logic is in a point-placing mode (the transformation tool's point-set
    // registration), in which its trigger places points instead of grabbing; false after
    // construction.
    bool GetModeFlag() const { return m_modeFlag; }
    void SetModeFlag(bool on) { m_modeFlag = on; }

private:
    std::vector<std::shared_ptr<ToolComponent>> m_components;
    std::vector<std::shared_ptr<ToolComponent>> m_inputOrder;
    SB::VR::IControllerPtr m_controller;
    std::weak_ptr<Toolchain> m_toolchain;
    Core* m_core;
    std::string m_name;
    std::string m_icon;
    std::string m_displayName;
    std::string m_description;
    std::string m_voiceCommand;
    int32_t m_order = 0;
    int32_t m_labelState = 0;
    bool m_hand = false;
    bool m_displayPending = true;
    bool m_modeFlag = false;
};
