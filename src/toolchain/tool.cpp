/*
 * Keeps a tool's components in a table indexed by key and offers input events to them in a
 * separately stored order. RebuildInputOrder derives that order from the table and DispatchInput
 * reads only the derived list, so a component added or replaced later changes nothing for events
 * until the order is rebuilt. The typed getters go through GetComponentAt, which answers null for
 * a key outside the table. PrepareScene creates the scene's display when the pending flag asks for
 * it.
 */
#include "toolchain/tool.h"

#include <algorithm>

#include "core.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/defaulttooldevices.h"
#include "toolchain/components/defaulttoolmenuaction.h"
#include "toolchain/components/defaulttoolobjectmover.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/components/toolmenuhandler.h"

Tool::Tool(Core* core, std::string name) : m_core(core), m_name(std::move(name)) {}

Tool::~Tool() = default;

void Tool::SetDisplayInfo(std::string icon, std::string displayName, std::string description)
{
    m_icon = std::move(icon);
    m_displayName = std::move(displayName);
    m_description = std::move(description);
}

void Tool::GetDisplayInfo(std::string& icon, std::string& displayName, std::string& description) const
{
    icon = m_icon;
    displayName = m_displayName;
    description = m_description;
}

std::vector<std::string> Tool::GetDisplayInfoList() const
{
    return {m_icon, m_displayName, m_description};
}

ToolComponent* Tool::GetComponentAt(int key) const
{
    // A key inside the range can still give null: storing a component under key 7 grows the table
    // to eight entries, and the unused ones stay empty.
    if (key < 0 || static_cast<size_t>(key) >= m_components.size())
        return nullptr;
    return m_components[static_cast<size_t>(key)].get();
}

DefaultToolScene* Tool::GetScene() const
{
    return GetComponent<DefaultToolScene>();
}

SwipeControlComponent* Tool::GetSwipeControl() const
{
    return GetComponent<SwipeControlComponent>();
}

DefaultToolDevices* Tool::GetDevices() const { return GetComponent<DefaultToolDevices>(); }

DefaultToolObjectMover* Tool::GetObjectMover() const { return GetComponent<DefaultToolObjectMover>(); }

LinePointerComponent* Tool::GetLinePointer() const { return GetComponent<LinePointerComponent>(); }

RadialMenuComponent* Tool::GetRadialMenuComponent() const { return GetComponent<RadialMenuComponent>(); }

ToolMenuHandler* Tool::GetMenuHandler() const { return GetComponent<ToolMenuHandler>(); }

void Tool::RebuildInputOrder()
{
    m_inputOrder.clear();
    for (const std::shared_ptr<ToolComponent>& component : m_components)
        if (component)
            m_inputOrder.push_back(component);
    std::stable_sort(m_inputOrder.begin(), m_inputOrder.end(),
                     [](const std::shared_ptr<ToolComponent>& a, const std::shared_ptr<ToolComponent>& b)
                     {
                         // Queue 5, Always 1 and Queue 9 sort to Always 1, Queue 9, Queue 5. Two
                         // Always components compare false both ways whatever their priorities, so
                         // the stable sort keeps their key order.
                         const bool alwaysA = a->GetInputMode() == ToolComponent::Always;
                         const bool alwaysB = b->GetInputMode() == ToolComponent::Always;
                         if (alwaysA || alwaysB)
                             return alwaysA && !alwaysB;
                         return a->GetPriority() > b->GetPriority();
                     });
}

bool Tool::DispatchInput(std::function<bool(std::shared_ptr<ToolComponent>)> handler)
{
    if (!handler)
        return false;
    bool handled = false;
    // A handler may change the tool's components (a tool switch from inside an event): walk a
    // copy of the order, which keeps every component alive until the walk ends.
    const std::vector<std::shared_ptr<ToolComponent>> order = m_inputOrder;
    for (const std::shared_ptr<ToolComponent>& component : order)
    {
        if (component->GetInputMode() == ToolComponent::Always)
        {
            // The handler stands left of the || so that it runs even when the event is already
            // used; the other way round, short-circuiting would skip the remaining Always
            // components.
            handled = handler(component) || handled;
            continue;
        }
        if (handled)
            return true;
        handled = handler(component);
    }
    return handled;
}

void Tool::PrepareScene()
{
    if (!m_displayPending)
        return;
    DefaultToolScene* scene = GetScene();
    if (!scene || scene->HidesDisplay())
        return;
    // The factory is handed over before CreateDisplay; without a core the scene gets null.
    scene->SetMaterialFactory(m_core ? m_core->GetMaterialFactory() : nullptr);
    scene->CreateDisplay(m_hand);
    m_displayPending = false;
}
