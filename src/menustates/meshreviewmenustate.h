// MeshReviewMenuState: the list of a project's surface meshes while the user grades them one by
// one (mesh-review mode of the project's MeshSet). Each row shows a mesh's name and review status
// ("Unreviewed", "Good", "Bad"); choosing a row makes that mesh the one under review; the two
// column headers sort the list by name or by status (a second press flips the direction); a
// progress label counts the reviewed meshes; the return button leaves review mode.
//
// Pages: "MeshReviewMenu.xml" (the list "ScrollList", "ProgressLabel", the headers "TextName"
// and "TextType" with the actions "sort_name" and "sort_type", and a return button sending
// "meshReview_return") and "MeshReviewButtonTemplate.xml" (one row: "Button", "ButtonLabel",
// "ButtonStatusLabel" and the icon "icon1").
//
// Opening: push it on the menu-state machine like any menu,
//     machine->PushState<MeshReviewMenuState>();
// (the machine builds it, attaches its page and reports the menu). The volume action menu does
// so while the mesh set is in review mode, and the mesh review tool after switching review
// mode on. The rows are built lazily at the next Update of the top state, and again whenever
// "meshReview_update" (sent by the mesh review tool when a grade changes), a sort or a new
// choice marks the list dirty. The list holds the meshes the project had when the menu was built.
//
// Threads: the frame-loop thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "menustates/menustate.h"
#include "sbframework/sbbasicevents.h"

class MeshRecord;
class MeshSet;

class MeshReviewMenuState : public MenuState, public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    // Rows lie this many points apart.
    static constexpr float kRowPitchPoints = 60.0f;
    // A name measuring at most this many pixels is shown whole; a longer one is cut to at most
    // kCutWidth pixels and gets "…".
    static constexpr int kMaxNameWidth = 540;
    static constexpr int kCutWidth = 509;

    explicit MeshReviewMenuState(MenuStateMachine* machine);
    ~MeshReviewMenuState() override;

    void Build() override;
    void Update(float elapsedSeconds, SB::Camera* camera) override;
    // Closes this menu and the one below it (the menu that opened it).
    void OnMenuButton() override;
    bool IsMenuOpen() const override { return true; }

    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;

    // The status text of a grade ("Unreviewed" 0, "Good" 1, "Bad" 2; other values "Unreviewed").
    static const char* StatusText(int32_t grade);
    // The label of a name measured by measure (pixels): whole when at most kMaxNameWidth, else
    // whole characters dropped from the end until it measures at most kCutWidth, then "…".
    static std::string ShortenName(const std::string& name, const std::function<int(const std::string&)>& measure);
    // Sorts (name, status text) pairs: column 0 by the upper-cased names, column 1 by the status
    // texts, byte-wise; direction 0 ascending, 1 descending.
    static void SortRows(std::vector<std::pair<std::string, std::string>>& rows, int column, int direction);

    bool IsListDirty() const { return m_listDirty; }
    int32_t GetSortColumn() const { return m_sortColumn; }
    int32_t GetSortDirection() const { return m_sortDirection; }

private:
    void RebuildRows();

    bool m_listDirty = false;
    int32_t m_fontId = 0;
    int32_t m_sortDirection = 0;
    int32_t m_sortColumn = 0;
    std::shared_ptr<MeshSet> m_meshSet;
    std::map<std::string, std::shared_ptr<MeshRecord>> m_meshRecords;
    std::unique_ptr<SB::GUIElement> m_buttonTemplate;
    std::map<std::string, std::function<void(const SB::BasicEvents::GUIAction&)>> m_handlers;
};
