// MainMenuState: the main menu (menu type 1), the project browser of the volume library. It
// lists the folders and projects of the current library folder (folders first, then projects by
// name, ignoring case, ascending or descending), lets the user walk the folders, jump to a letter,
// open one project (pushing the open-project state, three states deep: root, main menu, open
// project) or pick two projects into the compare slots and open them side by side, and opens
// the help menu. Page "MainMenu.xml"; rows "MainMenuButtonTemplate.xml"; alphabet keys
// "AlphabetButtonTemplate.xml"; filters "FilterCheckBoxTemplate.xml". While it is on the stack
// the voice grammar state 1 is active.
//
// Threads: the frame-loop thread only.
#pragma once

#include <boost/filesystem/path.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "menustates/menustate.h"
#include "sbframework/sbbasicevents.h"

namespace SB
{
class Texture;
}

class MainMenuState : public MenuState,
                      public SB::EventReceiver<SB::BasicEvents::GUIAction>,
                      public SB::EventReceiver<SB::BasicEvents::GUIHover>
{
public:
    // One row of the list.
    struct ProjectListItem
    {
        enum Kind : int32_t
        {
            Dense = 1,
            Sparse = 2,
            Folder = 3,
            SyncedFolder = 4,
        };
        Kind kind = Dense;
        std::string name;
        std::string path;
        bool isSigned = false;
    };

    // Rows of the list view lie this many points apart; grid cells are at least this wide.
    static constexpr float kRowPitchPoints = 85.0f;
    static constexpr float kGridCellPoints = 200.0f;
    // The key of the top of the list in the letter index (an upwards arrow).
    static constexpr const char* kTopKey = "\xE2\x86\x91";

    explicit MainMenuState(MenuStateMachine* machine);
    ~MainMenuState() override;

    void Build() override;
    // Pops the voice grammar state pushed by Build.
    void OnExit() override;
    // Rebuilds the list when it is dirty (and in grid view when the surface width changed), then
    // marks the letter group in view.
    void Update(float elapsedSeconds, SB::Camera* camera) override;
    void OnMenuButton() override;
    bool IsMenuOpen() const override { return true; }
    uint8_t GetType() const override { return 1; }

    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    // Grid view: the caption of the hovered thumbnail.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIHover& hover) override;

    // Whether a goes before b in the list.
    static bool CompareItems(const ProjectListItem& a, const ProjectListItem& b, bool descending);
    // The key of a project name in the letter index: "#" for a leading digit, else the upper-cased
    // first character.
    static std::string IndexKey(const std::string& name);
    // Decodes an entry's thumbnail image (PNG, JPEG, ...) into 8-bit RGBA rows, top row first.
    // False for data that does not decode, and for an image whose sides exceed kMaxThumbnailSide
    // (checked from its header before anything is decoded).
    static bool DecodeThumbnail(const std::string& bytes, int& width, int& height, std::vector<uint8_t>& rgba);
    static constexpr int kMaxThumbnailSide = 2048;
    // A texture of decoded thumbnail pixels (sRGB with alpha, linear filtering); needs GL.
    static std::shared_ptr<SB::Texture> UploadThumbnail(int width, int height, const std::vector<uint8_t>& rgba);
    // Grid layout of a surface w points wide: the number of columns (at least 1) and the column
    // pitch in points (the cell width alone with one column).
    static void GridLayout(float surfaceWidthPoints, int& columns, float& pitch);

    // ---- What the menu shows (for the host and tests) ----
    const boost::filesystem::path& GetCurrentFolder() const { return m_currentFolder; }
    bool GetSortDescending() const { return m_sortDescending != 0; }
    bool IsListDirty() const { return m_listDirty; }
    bool GetCompareMode() const { return m_compareMode; }
    bool GetFillFirstNext() const { return m_fillFirstNext; }
    bool GetFillSecondNext() const { return m_fillSecondNext; }
    const std::string& GetFirstProject() const { return m_firstProject; }
    const std::string& GetSecondProject() const { return m_secondProject; }
    const std::map<std::string, float>& GetLetterOffsets() const { return m_letterOffsets; }
    // The names of the rows in list order (after the last rebuild).
    std::vector<std::string> GetListedNames() const;
    // The key whose letter group is in view (after the last Update).
    const std::string& GetHighlightedKey() const { return m_highlightedKey; }
    // Thumbnail completions that reached a button of the current list, and those that found
    // the list rebuilt (or the menu gone) and were dropped.
    int GetAppliedThumbnails() const { return m_appliedThumbnails; }
    int GetDroppedThumbnails() const { return m_droppedThumbnails; }

private:
    void RegisterHandlers();
    void BuildFilters();
    void BuildProjectList();
    void BuildAlphabet();
    void SelectProject(const std::string& name);
    void SelectForComparison(const std::string& name);
    // The compare-slot number of a project button ("1" or "2").
    void SetNumber(SB::GUIElement* button, const std::string& number) const;
    void ClearHighlight(const std::string& name);
    void SwapSelections();
    void ToggleCompareMode();
    void OpenComparison();
    void OpenFolder(const std::string& name);
    void GoToParentFolder();
    void RelocateProject(const std::string& name);
    void ScrollToLetter(const std::string& key);
    void UpdateLetterHighlight();
    void ShowCurrentFolder();
    // The scroll window's units per point.
    float ScrollUnitsPerPoint() const;
    // Opens the pushed open-project state's project from the library entry (three deep only).
    void OpenEntry(const std::string& name, bool attached);
    bool GridView() const;
    // Tells a connected or recording session which project (and attached project) to open;
    // whether it is to be opened here as well (always outside a session).
    static bool AnnounceToSession(Core* core, const std::string& name, const std::string* attached);
    // The main-thread completion of a thumbnail task of list generation `generation`.
    void ApplyThumbnail(uint64_t generation, const std::string& name, const std::string& bytes);

    boost::filesystem::path m_currentFolder;
    int32_t m_sortDescending = 0;
    bool m_listDirty = false;
    bool m_compareMode = false;
    bool m_fillFirstNext = false;
    bool m_fillSecondNext = false;
    std::map<std::string, float> m_letterOffsets;
    float m_surfaceWidthPt = 0.0f;
    std::unique_ptr<SB::GUIElement> m_buttonTemplate;
    std::unique_ptr<SB::GUIElement> m_alphabetTemplate;
    std::string m_firstProject;
    std::string m_secondProject;
    std::map<std::string, std::function<void(const SB::BasicEvents::GUIAction&)>> m_handlers;
    std::vector<SB::GUIElement*> m_alphabetButtons; // in "Content", from the last rebuild
    std::string m_highlightedKey;
    bool m_grammarPushed = false;
    // Every rebuild starts a new generation; a thumbnail completion of an older one is dropped.
    uint64_t m_listGeneration = 0;
    // Lives as long as the menu: completions hold it weakly and do nothing once it is gone.
    std::shared_ptr<MainMenuState*> m_self;
    int m_appliedThumbnails = 0;
    int m_droppedThumbnails = 0;
};
