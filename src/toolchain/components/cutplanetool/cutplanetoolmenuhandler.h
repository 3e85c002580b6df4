// CutPlaneToolMenuHandler: the cut plane tool's menu page ("CutPlaneToolMenu.xml") with two
// tabs: Settings (slab clipping, slab width, the head-attached slab, the raw data patch and its
// size, snapping to the data axes) and Cuts (one row of "CutPlaneItemTemplate.xml" per non-empty
// plane slot of the project, at the slot's own row, with its number and colour). Clicking a row
// selects its slot; holding the trigger on a row's delete button deletes the cut once the held
// time passes 1.0 (a held trigger counts double, so about half a second).
//
// Settings per hand ("R" for a right-hand tool, "L" for a left-hand one): "useSlabClipping",
// "slabWidth", "showPatch", "slicePatchSize"; shared: "snapToAxis", "showAllPlanes". Each write
// is saved.
//
// Both hands can carry the tool; a change on one page asks the other page to rebuild through the
// cut-plane manager's pair of list flags (first: the right hand's page, second: the left's). The
// flags are read and written on the same manager, the bound project's.
//
// Slot arguments are decimal texts; one that is not a whole decimal number in 0..9 is ignored
// with a log line.
//
// Ownership: a component of its tool; the page belongs to whoever LoadMenu handed it to, so the
// handler keeps only a pointer. Threads: the frame-loop thread.
#pragma once

#include <memory>
#include <string>

#include "toolchain/components/toolmenuhandler.h"

class BaseProject;
class CutPlane;
class VoxelProject;

class CutPlaneToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr float kHoldLimit = 1.0f;
    static constexpr float kRowPitch = 90.0f;

    explicit CutPlaneToolMenuHandler(Tool* owner);
    ~CutPlaneToolMenuHandler() override;

    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    void OnEvent(const SB::BasicEvents::GUIPress& event) override;
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Update(float dt) override;

    // Called by the tool logic; nothing before the menu is loaded.
    void SetSlabWidth(float width);
    void SetSlabClippingCheckbox(bool checked);
    void SetPatchCheckbox(bool checked);
    // Marks this page stale and, with a project, asks both pages to rebuild.
    void MarkListsStale(bool stale);
    // Asks the other hand's page to rebuild (the flags are overwritten, not combined).
    void MarkOtherHandListStale();

    void ResetTabs();
    void RebuildMenu();
    void CancelDelete(int index);

    int GetActiveTab() const { return m_activeTab; }
    int GetDeleteIndex() const { return m_deleteIndex; }
    float GetHoldTime() const { return m_holdTime; }
    bool IsListStale() const { return m_listStale; }
    // The page LoadMenu made last (null before).
    SB::GUIElement* GetPage() const { return m_root; }

private:
    BaseProject* Bound() const;
    VoxelProject* BoundVoxels() const;
    CutPlane* Logic() const;
    SB::GUIElement* Find(const char* name) const;
    std::string HandSetting(const char* base) const;
    void ShowTab(int tab);
    void SetValueText(const char* name, float value);
    void SetChecked(const char* name, bool checked);
    void SetProgress(int index, float percent);
    void DeleteSlot(int slot);

    SB::GUIElement* m_root = nullptr;
    std::unique_ptr<SB::GUIElement> m_itemTemplate;
    bool m_listStale = false;
    bool m_clearedWithoutProject = false;
    float m_holdTime = 0.0f;
    int m_deleteIndex = -1;
    int m_deleteController = 0;
    int m_activeTab = 0;
};
