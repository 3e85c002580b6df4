/*
 * Shows the projects and folders of the volume library as a list or a grid, with an alphabet bar
 * for jumping to a letter, and opens one project or a pair for comparison. Build loads the pages
 * and registers for events; actions then run through the handler map, and those that change what
 * is listed set m_listDirty. Update does the rebuild, so the rows are not replaced while an action
 * is being handled. Thumbnail text is decoded in tasks and returns through ApplyThumbnail, which
 * uses m_listGeneration to drop results meant for older rows.
 */
#include "menustates/mainmenustate.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <limits>

#include <boost/filesystem/operations.hpp>
#include <stb/stb_image.h>

#include "cards/cardmanager.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "logging.h"
#include "menustates/configmenustate.h"
#include "menustates/helpmenustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/openprojectmenustate.h"
#include "misc/base64.h"
#include "misc/nativefiledialog.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbsourcename.h"
#include "taskmanager/taskmanager.h"
#include "screensaver/screensaver.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "virtualdisplay/virtualdisplay.h"

using SB::BasicEvents::GUIAction;

namespace
{
constexpr int kGrammarState = 1;
constexpr int kLabelFont = 1;
constexpr const char* kGridSetting = "useProjectGridView";

// The error_code overload keeps boost from throwing on a path it cannot query; such a path counts
// as no regular file, and its project is left out of the list.
bool IsRegularFile(const std::string& path)
{
    boost::system::error_code error;
    return boost::filesystem::is_regular_file(path, error) && !error;
}

// Works byte by byte. The cast to unsigned char is needed because toupper is undefined for the
// negative values a plain char can hold.
std::string Upper(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Does nothing when the root is null, the name is not found or the element is no label, so callers
// need not test the page first. SetVisible and SetColour tolerate a null root or a missing element
// in the same way.
void SetLabel(SB::GUIElement* root, const char* name, const std::string& text)
{
    if (auto* label = dynamic_cast<SB::Label*>(root ? root->GetElement(name) : nullptr))
        label->SetText(text);
}

void SetVisible(SB::GUIElement* root, const char* name, bool visible)
{
    if (SB::GUIElement* element = root ? root->GetElement(name) : nullptr)
        element->SetVisible(visible);
}

void SetColour(SB::GUIElement* root, const char* name, const char* variable)
{
    if (SB::GUIElement* element = root ? root->GetElement(name) : nullptr)
        element->GetProxy().SetColor(GUILoader::GetInstance()->GetColorVariable(variable));
}

// The first texture of an element's material; null without a material or a texture.
std::shared_ptr<SB::Texture> FirstTexture(const SB::GUIElement* element)
{
    // The conditional yields a temporary shared pointer whose life this reference extends, so the
    // material is held until the function returns.
    const std::shared_ptr<SB::MaterialInstance>& material =
        element ? element->GetProxy().GetMaterial() : std::shared_ptr<SB::MaterialInstance>();
    return material && !material->m_textures.empty() ? material->m_textures[0] : nullptr;
}

// Makes texture the first texture of the element's material (nothing without a material).
void SetFirstTexture(SB::GUIElement* element, std::shared_ptr<SB::Texture> texture)
{
    const std::shared_ptr<SB::MaterialInstance>& material =
        element ? element->GetProxy().GetMaterial() : std::shared_ptr<SB::MaterialInstance>();
    if (!material)
        return;
    // Slot 0 must exist before it is assigned, so a material without textures gets one first.
    if (material->m_textures.empty())
        material->m_textures.resize(1);
    material->m_textures[0] = std::move(texture);
}

// Replaces an element's layout constraints by the given ones.
void Place(SB::GUIElement* element, std::initializer_list<SB::LayoutConstraint> constraints)
{
    if (!element)
        return;
    // Clearing first drops the template's own constraints, so only the given set decides the
    // position and size.
    element->ClearLayoutConstraints();
    for (const SB::LayoutConstraint& constraint : constraints)
        element->AddLayoutConstraint(constraint.kind, constraint.unit, constraint.value);
}

SB::LayoutConstraint Pt(int32_t kind, float value) { return {kind, SB::LayoutConstraint::PT, value}; }
SB::LayoutConstraint Abs(int32_t kind, float value) { return {kind, SB::LayoutConstraint::ABS, value}; }
SB::LayoutConstraint Rel(int32_t kind, float value) { return {kind, SB::LayoutConstraint::REL, value}; }

// The picture a list item shows until its thumbnail arrives (none without a GL context).
std::shared_ptr<SB::Texture> DefaultPicture(bool folder, bool synced)
{
    // Without loaded GL functions no texture can be made; the caller then skips setting a picture.
    // The synced flag matters only for folders.
    if (!SB::GLFunctionsLoaded())
        return nullptr;
    const char* name = !folder ? "defaultProjectThumbnail.pvr" : synced ? "folderClosedSynced.pvr" : "folderClosed.pvr";
    return SB::TextureManager::GetInstance()->GetTexture(name, true);
}
} // namespace

// m_self holds a pointer to this menu, and thumbnail tasks keep weak references to it. When the
// menu is destroyed the holder goes too, so a late task finds nothing to lock. A lock keeps only
// the holder alive, not the menu, so the locked step and the destruction must not run at the same
// time.
MainMenuState::MainMenuState(MenuStateMachine* machine)
    : MenuState(machine), m_self(std::make_shared<MainMenuState*>(this))
{
}

MainMenuState::~MainMenuState()
{
    // Both receiver types were registered separately in Build and have to be removed separately.
    if (SB::EventManager* events = MenuState::GetEventManager())
    {
        events->RemoveReceiver<GUIAction>(this);
        events->RemoveReceiver<SB::BasicEvents::GUIHover>(this);
    }
}

bool MainMenuState::GridView() const { return ConfigManager::GetBoolVariable(kGridSetting); }

void MainMenuState::Build()
{
    m_gui = GUILoader::GetInstance()->LoadDOC("MainMenu.xml");
    SB::EventManager* events = IsMirror() ? nullptr : MenuState::GetEventManager();
    if (events)
    {
        events->AddReceiver<GUIAction>(this, 0xFF);
        events->AddReceiver<SB::BasicEvents::GUIHover>(this, 0xFF);
    }
    // Only marks the list; the first Update fills it, after it has measured the surface width the
    // grid needs.
    m_listDirty = true;
    m_currentFolder.clear();
    m_buttonTemplate = GUILoader::GetInstance()->LoadDOC("MainMenuButtonTemplate.xml");
    m_alphabetTemplate = GUILoader::GetInstance()->LoadDOC("AlphabetButtonTemplate.xml");
    SetVisible(m_gui.get(), "ConfirmButton", false);
    SetVisible(m_gui.get(), "FirstProjectButton", false);
    SetVisible(m_gui.get(), "SecondProjectButton", false);
    BuildFilters();
    m_sortDescending = 0;
    // The check box must start in the stored state, since icon_view flips the setting rather than
    // reading the box.
    if (auto* box = dynamic_cast<SB::CheckBox*>(m_gui ? m_gui->GetElement("ButtonIconCheckBox") : nullptr))
        box->SetChecked(GridView());
    // A mirror pushes no grammar rule. m_grammarPushed records that a push really happened, so
    // that OnExit pops exactly what was pushed here.
    if (Core* core = IsMirror() ? nullptr : GetCore())
        if (VoiceCmd::VoiceCommandManager* voice = core->GetVoiceCommandManager())
        {
            voice->PushGrammarRule(kGrammarState);
            m_grammarPushed = true;
        }
    RegisterHandlers();
}

void MainMenuState::RegisterHandlers()
{
    m_handlers.clear();
    // Takes a callable and runs it with this menu, unless the screen saver is in exhibit mode;
    // then the settings and help pages stay closed. Without a core or a screen saver the page
    // opens.
    const auto openOnTop = [this](auto tag) {
        const Core* core = GetCore();
        const ScreenSaver* screenSaver = core ? core->GetScreenSaver() : nullptr;
        if (screenSaver && screenSaver->GetIsExhibitMode())
            return;
        tag(this);
    };
    m_handlers["mm_config"] = [openOnTop](const GUIAction&) {
        openOnTop([](MainMenuState* menu) { menu->m_machine->PushState<ConfigMenuState>(); });
    };
    m_handlers["mm_help"] = [openOnTop](const GUIAction&) {
        openOnTop([](MainMenuState* menu) { menu->m_machine->PushState<HelpMenuState>(); });
    };
    m_handlers["dense_voxel_action"] = [this](const GUIAction& a) { SelectProject(a.argument); };
    m_handlers["folder_action"] = [this](const GUIAction& a) { OpenFolder(a.argument); };
    m_handlers["previous_dir"] = [this](const GUIAction&) { GoToParentFolder(); };
    m_handlers["bad_dense_voxel_path"] = [this](const GUIAction& a) { RelocateProject(a.argument); };
    // Only the flag flips here. The rows are rebuilt in the next Update, because the rebuild
    // deletes every row.
    m_handlers["sort_name"] = [this](const GUIAction&) {
        m_sortDescending = m_sortDescending ? 0 : 1;
        m_listDirty = true;
    };
    // The setting is saved at once, so the chosen view outlives this menu.
    m_handlers["icon_view"] = [this](const GUIAction&) {
        ConfigManager::SetBoolVariable(kGridSetting, !GridView());
        ConfigManager::SaveConfig();
        m_listDirty = true;
    };
    m_handlers["select_multiple"] = [this](const GUIAction&) { ToggleCompareMode(); };
    // The two fill flags are set as a pair, so that exactly one slot is next. SelectForComparison
    // reads them and passes the turn on after each choice.
    m_handlers["first_project"] = [this](const GUIAction&) {
        m_fillFirstNext = true;
        m_fillSecondNext = false;
    };
    m_handlers["second_project"] = [this](const GUIAction&) {
        m_fillFirstNext = false;
        m_fillSecondNext = true;
    };
    m_handlers["confirm_selection"] = [this](const GUIAction&) { OpenComparison(); };
    m_handlers["letter"] = [this](const GUIAction& a) { ScrollToLetter(a.argument); };
}

void MainMenuState::BuildFilters()
{
    // Each lookup starts from the result of the one before, so a missing level anywhere gives a
    // null container and the function returns.
    SB::GUIElement* background = m_gui ? m_gui->GetElement("Background") : nullptr;
    SB::GUIElement* sorting = background ? background->GetElement("SortingButtons") : nullptr;
    SB::GUIElement* container = sorting ? sorting->GetElement("filterContainer") : nullptr;
    std::unique_ptr<SB::GUIElement> filters = GUILoader::GetInstance()->LoadDOC("FilterCheckBoxTemplate.xml");
    if (!container || !filters)
        return;
    container->DeleteChildren();
    // Events are attached while filters still owns the element; after the move into the container
    // the pointer is null.
    if (SB::EventManager* events = MenuState::GetEventManager())
        filters->AttachEvents(events, MenuStateMachine::kStateChannel);
    container->AddChild(std::move(filters));
}

void MainMenuState::OnExit()
{
    // Popping without a matching push would remove a rule belonging to another menu. Clearing the
    // flag also makes a second call harmless.
    if (!m_grammarPushed)
        return;
    m_grammarPushed = false;
    if (Core* core = GetCore())
        if (VoiceCmd::VoiceCommandManager* voice = core->GetVoiceCommandManager())
            voice->PopGrammarRule();
}

void MainMenuState::OnMenuButton() { m_machine->PopState(); }

void MainMenuState::Update(float, SB::Camera*)
{
    // Only the grid depends on the surface width: it sets the number of columns and the pitch. The
    // check comes before the rebuild so that GridLayout works with the new width in the same
    // Update.
    if (GridView())
        if (VirtualDisplay* display = m_machine->GetVirtualDisplay())
        {
            const SB::GUIScreen surface = display->GetSurface(0);
            const float width = static_cast<float>(surface.width) * surface.pointsPerPixelX;
            // NaN compares as equal: no rebuild.
            if (width < m_surfaceWidthPt || width > m_surfaceWidthPt)
            {
                m_surfaceWidthPt = width;
                m_listDirty = true;
            }
        }
    // The flag collects any number of changes into one rebuild. The highlight comes afterwards
    // because it reads the letter offsets that the rebuild fills.
    if (m_listDirty)
    {
        BuildProjectList();
        m_listDirty = false;
    }
    UpdateLetterHighlight();
}

void MainMenuState::EventReceiver_OnEvent(const GUIAction& action)
{
    const auto found = m_handlers.find(action.name);
    if (found == m_handlers.end())
    {
        Print(PRINT_WARNING, "Unknown event: %s", action.name.c_str());
        SB::ReportLocation(SB_SOURCE_NAME, 1008);
        return;
    }
    // A handler may pop this state; the map lives until the next Update deletes it.
    found->second(action);
}

void MainMenuState::EventReceiver_OnEvent(const SB::BasicEvents::GUIHover& hover)
{
    // In list view the captions are permanently part of the rows, so hovering changes nothing
    // there. In the grid the hover argument names the element whose caption is shown or hidden.
    if (!GridView() || hover.argument.empty() || !m_gui)
        return;
    SB::GUIElement* element = m_gui->GetElement(hover.argument);
    // An element without a "Gray" part has no caption backing, so it is left alone.
    if (!element || !element->GetElement("Gray"))
        return;
    SetVisible(element, "ButtonLabel", hover.entered);
    SetVisible(element, "Gray", hover.entered);
}

// Folders come before projects in both directions; only the names inside each group turn round.
// Names compare without regard to case, so "brain" precedes "Cell" when ascending. Descending
// swaps the operands instead of negating the result: equal names must give false both ways, or
// std::sort would have no valid ordering.
bool MainMenuState::CompareItems(const ProjectListItem& a, const ProjectListItem& b, bool descending)
{
    const bool aFolder = a.kind == ProjectListItem::Folder || a.kind == ProjectListItem::SyncedFolder;
    const bool bFolder = b.kind == ProjectListItem::Folder || b.kind == ProjectListItem::SyncedFolder;
    if (aFolder != bFolder)
        return aFolder;
    const std::string ua = Upper(a.name), ub = Upper(b.name);
    return descending ? ub < ua : ua < ub;
}

// Gives the alphabet key under which a name is filed: "brain" goes to "B", "7 days" to "#".
// Another first character becomes its own key, so "_x" goes to "_". An empty name gives an empty
// key, which BuildProjectList does not record.
std::string MainMenuState::IndexKey(const std::string& name)
{
    if (name.empty())
        return std::string();
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if (std::isdigit(first))
        return "#";
    return std::string(1, static_cast<char>(std::toupper(first)));
}

// Four fifths of the width are usable, with one column for each full 200 points. A width of 1600
// gives 1280 usable points and 1280 / 200 = 6.4, so 6 columns. The pitch then shares out what the
// cells leave over: five pitches plus one cell make 1280 again.
void MainMenuState::GridLayout(float surfaceWidthPoints, int& columns, float& pitch)
{
    const float usable = surfaceWidthPoints - 0.2f * surfaceWidthPoints;
    // A width that is not finite falls back to one column. The result is also capped at 1000
    // before the cast, because converting an oversized float to int is undefined.
    const float n = std::isfinite(usable) ? std::floor(usable * 0.005f) : 1.0f;
    columns = n >= 1.0f ? static_cast<int>(std::min(n, 1000.0f)) : 1;
    // One column has no gap to share out.
    pitch = columns > 1 ? (usable - float(columns) * kGridCellPoints) / float(columns - 1) + kGridCellPoints
                        : kGridCellPoints;
}

// Reads the names back from the rows themselves, so the result has the displayed order and
// contains only items that really got a row.
std::vector<std::string> MainMenuState::GetListedNames() const
{
    std::vector<std::string> names;
    SB::GUIElement* list = m_gui ? m_gui->GetElement("ScrollList") : nullptr;
    if (!list)
        return names;
    // Each row's first child is its button, named after the item.
    for (const auto& row : list->GetChildren())
        if (!row->GetChildren().empty())
            names.push_back(row->GetChildren().front()->GetName());
    return names;
}

// Rebuilds every row from the library in four stages: gather the folders and entries of the
// current folder, sort them, clone and place one row for each, then set the scroll length and the
// alphabet bar. Without a list element or a library the existing rows stay.
void MainMenuState::BuildProjectList()
{
    auto* list = dynamic_cast<SB::ScrollWindow*>(m_gui ? m_gui->GetElement("ScrollList") : nullptr);
    Core* core = GetCore();
    VolumeLibrary* library = core ? core->GetVolumeLibrary() : nullptr;
    if (!list || !library)
        return;
    list->DeleteChildren();
    // From here on, results of thumbnail tasks started for the previous rows no longer match and
    // are dropped, even if a new row has the same name.
    ++m_listGeneration;

    std::vector<std::string> keywords;
    {
        // Splits the setting at commas without trimming: "a, b" gives "a" and " b". The last piece
        // is added before the loop ends, so text without a comma gives one keyword.
        const std::string text = ConfigManager::GetStringVariable("exhibitModeKeywords");
        size_t start = 0;
        for (size_t comma = text.find(','); ; comma = text.find(',', start))
        {
            keywords.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    const ScreenSaver* screenSaver = core->GetScreenSaver();
    const bool exhibit = screenSaver && screenSaver->GetIsExhibitMode();
    m_letterOffsets.clear();

    std::vector<ProjectListItem> items;
    for (int synced = 0; synced < 2; ++synced)
        for (const std::string& folder : library->GetFolders(synced != 0))
        {
            // Only direct children are listed. With "a" as the current folder, "a/b" appears but
            // "a/b/c" does not; at the top level the current folder is empty, and so is the parent
            // of "a".
            const boost::filesystem::path path(folder);
            if (path.parent_path() != m_currentFolder)
                continue;
            ProjectListItem item;
            item.kind = synced ? ProjectListItem::SyncedFolder : ProjectListItem::Folder;
            item.name = path.filename().string();
            item.path = folder;
            items.push_back(item);
        }
    const std::string folderText = m_currentFolder.string();
    for (const VolumeLibrary::LibraryEntry& entry : library->GetLibraryEntries())
    {
        // In exhibit mode an entry needs at least one keyword somewhere in its notes. Folders are
        // not filtered.
        if (exhibit && std::none_of(keywords.begin(), keywords.end(), [&](const std::string& keyword) {
                return entry.notes.find(keyword) != std::string::npos;
            }))
            continue;
        // Entries are matched as text, so the display path must be spelled exactly like the
        // current folder.
        if (entry.displayPath != folderText)
            continue;
        ProjectListItem item;
        item.kind = entry.type == VolumeLibrary::LibraryEntry::SPARSE ? ProjectListItem::Sparse : ProjectListItem::Dense;
        item.name = entry.name;
        item.path = entry.path;
        item.isSigned = entry.isSigned == VolumeLibrary::LibraryEntry::SIGNED;
        items.push_back(item);
    }
    // At the top level there is no parent to return to.
    SetVisible(m_gui.get(), "BackButton", !m_currentFolder.empty());
    const bool descending = m_sortDescending != 0;
    // std::sort is not stable, so names that differ only in case may appear in either order.
    std::sort(items.begin(), items.end(),
              [descending](const ProjectListItem& a, const ProjectListItem& b) { return CompareItems(a, b, descending); });

    const bool grid = GridView();
    float y = 0.0f, d = kRowPitchPoints, c = 0.0f, x = 0.0f;
    int columns = 1;
    if (grid)
    {
        // The pitch serves both directions in the grid: c separates the columns and d the lines.
        // The first line starts 50 points down.
        GridLayout(m_surfaceWidthPt, columns, c);
        d = c;
        y = 50.0f;
    }
    const std::string hiddenSample =
        SB::FileSystem::GetAbsolutePath("MouseLight.vxg", SB::Location::ProgramData).string();
    // Counts only the rows really added. A skipped item must not use up a grid cell, or it would
    // leave a hole.
    int k = 1;
    for (const ProjectListItem& item : items)
    {
        const bool folder = item.kind == ProjectListItem::Folder || item.kind == ProjectListItem::SyncedFolder;
        if (item.path == hiddenSample || (!folder && !IsRegularFile(item.path)))
            continue;
        if (!m_buttonTemplate)
            break;
        std::unique_ptr<SB::GUIElement> row = m_buttonTemplate->Clone();
        // Every button's picture gets a material instance of its own (a clone shares the
        // template's), so that each shows its own texture.
        SB::GUIElement* picture = row->GetElement("thumbnail");
        if (const std::shared_ptr<SB::MaterialInstance> shared = picture ? picture->GetProxy().GetMaterial() : nullptr)
        {
            std::shared_ptr<SB::Material> own =
                SB::MaterialManager::Instance()->CreateMaterial("AutoGenerated Material", shared->GetShader());
            picture->GetProxy().SetMaterial(own->CreateInstance("AutoGenerated Material"));
        }
        if (std::shared_ptr<SB::Texture> fallback =
                DefaultPicture(folder, item.kind == ProjectListItem::SyncedFolder))
        {
            SetFirstTexture(picture, fallback);
            if (m_firstProject.empty())
                SetFirstTexture(m_gui->GetElement("FirstProjectIcon"), fallback);
            if (m_secondProject.empty())
                SetFirstTexture(m_gui->GetElement("SecondProjectIcon"), fallback);
        }
        if (!folder)
        {
            // Remembers the position of the first project under each key. The items are already
            // sorted, so later ones with the same key must not overwrite it. Folders are left out,
            // so the letters lead to projects only.
            const std::string key = IndexKey(item.name);
            if (!key.empty() && !m_letterOffsets.count(key))
                m_letterOffsets[key] = y;
        }
        auto* button = dynamic_cast<SB::InteractiveElement*>(row->GetElement("Button"));
        // Projects keep the action the template gives the button; folders need their own so that
        // the press reaches OpenFolder.
        if (folder && button)
            button->SetAction("folder_action");
        if (!folder)
        {
            const std::string thumbnail = library->GetEntry(item.name).thumbnail;
            if (!thumbnail.empty())
            {
                std::weak_ptr<MainMenuState*> self = m_self;
                // The task takes copies of everything it needs. It must not capture this, since
                // the menu may be gone or rebuilt before the task ends.
                const uint64_t generation = m_listGeneration;
                const std::string name = item.name;
                TaskManager::GetInstance()->AddTask(new Task([thumbnail, self, generation, name](std::function<void()>& done) {
                    std::string bytes = Base64Decode(thumbnail);
                    // Base64 decoding happens in the task, but the menu is touched only in this
                    // follow-up step. That step makes GL calls, so it has to run where the GL
                    // context is current.
                    done = [self, generation, name, bytes = std::move(bytes)] {
                        if (std::shared_ptr<MainMenuState*> menu = self.lock())
                            (*menu)->ApplyThumbnail(generation, name, bytes);
                    };
                }));
            }
        }
        SetVisible(row.get(), "lock", item.isSigned);
        row->ClearLayoutConstraints();
        row->AddLayoutConstraint(SB::LayoutConstraint::LEFT, SB::LayoutConstraint::ABS, 0.0f);
        row->AddLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::PT, y);
        row->AddLayoutConstraint(SB::LayoutConstraint::RIGHT, SB::LayoutConstraint::ABS, 0.0f);
        if (button)
        {
            // The name is what ApplyThumbnail, ClearHighlight and SelectForComparison search for;
            // the argument is what the action handlers receive. Both have to be the item's name.
            button->SetName(item.name);
            button->SetArgument(item.name);
        }
        SetVisible(row.get(), "Number", false);
        if (!grid)
        {
            if (auto* label = dynamic_cast<SB::Label*>(row->GetElement("ButtonLabel")))
                label->SetText(item.name, kLabelFont);
            y += d;
        }
        else
        {
            // Even in the grid each item has a row element of its own that spans the full width.
            // Items on one line share the same top, and only the button inside is shifted to its
            // column by x.
            if (button)
            {
                button->ClearLayoutConstraints();
                button->AddLayoutConstraint(SB::LayoutConstraint::WIDTH, SB::LayoutConstraint::PT, 171.0f);
                button->AddLayoutConstraint(SB::LayoutConstraint::HEIGHT, SB::LayoutConstraint::PT, 171.0f);
                button->AddLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::PT, 0.0f);
                button->AddLayoutConstraint(SB::LayoutConstraint::LEFT, SB::LayoutConstraint::PT, x);
            }
            TextEngine* text = TextEngine::GetInstance();
            const int regular = text->GetFontId("Regular");
            if (SB::GUIElement* thumbnail = row->GetElement("thumbnail"))
            {
                thumbnail->SetLayoutConstraint(SB::LayoutConstraint::WIDTH, SB::LayoutConstraint::PT, 171.0f);
                thumbnail->SetLayoutConstraint(SB::LayoutConstraint::HEIGHT, SB::LayoutConstraint::PT, 171.0f);
                thumbnail->SetLayoutConstraint(SB::LayoutConstraint::LEFT, SB::LayoutConstraint::PT, 2.0f);
            }
            using C = SB::LayoutConstraint;
            Place(row->GetElement("thumbnailContainer"),
                  {Pt(C::WIDTH, 175.0f), Pt(C::HEIGHT, 175.0f), Pt(C::LEFT, 0.0f), Abs(C::BOTTOM, 0.0f)});
            // The caption hangs below the picture (shown while a pointer is over it).
            if (auto* label = dynamic_cast<SB::Label*>(row->GetElement("ButtonLabel")))
            {
                Place(label, {Pt(C::LEFT, 5.0f), Abs(C::WIDTH, 0.0f), Pt(C::BOTTOM, -20.0f), Abs(C::HEIGHT, 0.0f)});
                label->SetText(item.name, regular);
                label->SetVisible(false);
            }
            // The caption's backing: as wide as the name, at least as wide as the picture.
            const float nameWidth = static_cast<float>(text->MeasureText(item.name, glm::ivec4(255), regular).x);
            SB::GUIElement* gray = row->GetElement("Gray");
            Place(gray, {Pt(C::WIDTH, std::max(nameWidth, 175.0f)), Pt(C::HEIGHT, 25.0f), Pt(C::LEFT, 0.0f),
                         Pt(C::BOTTOM, -25.0f)});
            if (gray)
                gray->SetVisible(false);
            if (SB::GUIElement* lock = row->GetElement("lock"))
            {
                // Read and copied before Place clears the lock's constraints, because these
                // pointers refer to the ones about to be removed. The defaults stand in for any
                // the template does not set.
                const SB::LayoutConstraint* top = lock->FindLayoutConstraint(C::TOP);
                const SB::LayoutConstraint* width = lock->FindLayoutConstraint(C::WIDTH);
                const SB::LayoutConstraint* height = lock->FindLayoutConstraint(C::HEIGHT);
                const SB::LayoutConstraint placed[3] = {top ? *top : Pt(C::TOP, 10.0f), width ? *width : Pt(C::WIDTH, 20.0f),
                                                        height ? *height : Pt(C::HEIGHT, 20.0f)};
                Place(lock, {Pt(C::LEFT, 2.0f), placed[0], placed[1], placed[2]});
            }
            Place(row->GetElement("Number"), {Pt(C::WIDTH, 50.0f), Pt(C::HEIGHT, 15.0f), Rel(C::LEFT, 5.0f), Rel(C::TOP, 2.0f)});
            x += c;
            // With three columns, items 1 to 3 sit at x = 0, c and 2c; after the third, x returns
            // to 0 and y moves down one line.
            if (k % columns == 0)
            {
                x = 0.0f;
                y += d;
            }
        }
        // The rows are new, so the marks of both chosen projects have to be put on again. In the
        // grid the "Gray" part keeps its colour, since there it backs the caption.
        if (m_compareMode && (item.name == m_firstProject || item.name == m_secondProject))
        {
            SetColour(row.get(), "thumbnailContainer", "Accent");
            SetVisible(row.get(), "Number", true);
            SetNumber(row.get(), item.name == m_firstProject ? "1" : "2");
            if (!grid)
                SetColour(row.get(), "Gray", "Accent");
        }
        list->AddChild(std::move(row));
        ++k;
    }
    if (!grid)
    {
        // By now y is the bottom of the last row: three rows give three pitches, and no rows give
        // 0.
        list->SetInternalLength(y);
        list->SetSnapLength(kRowPitchPoints);
    }
    else
    {
        float t = 0.0f;
        if (VirtualDisplay* display = m_machine->GetVirtualDisplay())
        {
            const SB::GUIScreen surface = display->GetSurface(0);
            t = std::trunc((0.8f * float(surface.height) - 25.0f) * surface.pointsPerPixelY);
        }
        // Half of t, a height derived from the display, is taken off the content's extent. A short
        // list could go below zero, hence the lower bound; without a display t is 0.
        list->SetInternalLength(std::max(0.0f, y + d - 0.5f * t));
        list->SetSnapLength(1.1754944e-38f);
    }
    // The rows did not exist when the page was loaded, so events are attached after they have been
    // added.
    if (SB::EventManager* events = MenuState::GetEventManager())
        m_gui->AttachEvents(events, MenuStateMachine::kStateChannel);
    BuildAlphabet();
}

void MainMenuState::BuildAlphabet()
{
    SB::GUIElement* content = m_gui ? m_gui->GetElement("Content") : nullptr;
    if (!content || !m_alphabetTemplate)
        return;
    // The old keys are still children of the content element, which owns them. They have to be
    // removed while the pointers are valid, before the vector is cleared.
    for (SB::GUIElement* old : m_alphabetButtons)
        content->RemoveChild(old);
    m_alphabetButtons.clear();
    const auto add = [&](const std::string& key, float left, float top) {
        std::unique_ptr<SB::GUIElement> root = m_alphabetTemplate->Clone();
        root->SetName(key);
        if (auto* label = dynamic_cast<SB::Label*>(root->GetElement("ButtonLabel")))
            label->SetText("<c#444444ff>" + key + "</c>");
        if (auto* button = dynamic_cast<SB::InteractiveElement*>(root->GetElement("Button")))
        {
            button->SetArgument(key);
            button->SetLayoutConstraint(SB::LayoutConstraint::LEFT, SB::LayoutConstraint::REL, left);
            button->SetLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::REL, top);
        }
        // Only a plain pointer is kept for recolouring and later removal, and it must be taken
        // before the move hands over ownership.
        m_alphabetButtons.push_back(root.get());
        content->AddChild(std::move(root));
    };
    add(kTopKey, 2.0f, 1.4081633f);
    add("#", 6.0f, 1.4081633f);
    // Each pair of letters shares a line: A and B at a top of about 8.55, C and D at about 15.69.
    // With r at 0 the formula gives the 1.408 used for the first line, so all fourteen lines are
    // evenly spaced.
    float r = 35.0f;
    for (int i = 0; i < 26; ++i)
    {
        add(std::string(1, char('A' + i)), i % 2 == 0 ? 2.0f : 6.0f, r * 0.20408164f + 0.40816328f + 1.0f);
        if (i % 2 == 1)
            r += 35.0f;
    }
    if (SB::EventManager* events = MenuState::GetEventManager())
        content->AttachEvents(events, MenuStateMachine::kStateChannel);
    // BuildProjectList cleared the offsets, so the top key is entered again on each rebuild.
    m_letterOffsets[kTopKey] = 0.0f;
}

// Converts points to the scroll window's units, two of which span the surface height. At 1000
// pixels and 0.5 points per pixel, one point is 2 pixels of 0.002 units each, so the factor is
// 0.004.
float MainMenuState::ScrollUnitsPerPoint() const
{
    VirtualDisplay* display = m_machine->GetVirtualDisplay();
    if (!display)
        return 0.0f;
    const SB::GUIScreen surface = display->GetSurface(0);
    // Written as a negated comparison so that NaN is rejected along with zero and negative values.
    // A result of 0 tells callers that no conversion is possible.
    if (surface.height <= 0 || !(surface.pointsPerPixelY > 0.0f))
        return 0.0f;
    return (2.0f / float(surface.height)) / surface.pointsPerPixelY;
}

// Uses the key's own offset if a project is filed under it. For a letter without projects it looks
// for a neighbour; for "#" or the top key without an entry the target stays 0.
void MainMenuState::ScrollToLetter(const std::string& key)
{
    float target = 0.0f;
    if (const auto found = m_letterOffsets.find(key); found != m_letterOffsets.end())
        target = found->second;
    else if (key != kTopKey && key != "#" && !key.empty())
    {
        bool chosen = false;
        // The map runs in key order, so the first key beyond the wanted one is the nearest: with
        // projects under A and C, pressing B goes to C's offset.
        for (const auto& [other, offset] : m_letterOffsets)
            if (!other.empty() && static_cast<signed char>(other[0]) > static_cast<signed char>(key[0]))
            {
                target = offset;
                chosen = true;
                break;
            }
        // Nothing lies beyond the wanted letter, so the furthest recorded offset is used.
        if (!chosen)
            for (const auto& [other, offset] : m_letterOffsets)
                target = std::max(target, offset);
    }
    if (auto* list = dynamic_cast<SB::ScrollWindow*>(m_gui ? m_gui->GetElement("ScrollList") : nullptr))
        list->SetScrollPosition(target * ScrollUnitsPerPoint());
}

void MainMenuState::UpdateLetterHighlight()
{
    auto* list = dynamic_cast<SB::ScrollWindow*>(m_gui ? m_gui->GetElement("ScrollList") : nullptr);
    const float unit = ScrollUnitsPerPoint();
    if (!list || m_letterOffsets.empty())
        return;
    // Turns the scroll position back into points, the unit of the stored offsets. Without a usable
    // factor the list counts as being at the top, which also avoids dividing by zero.
    const float s = unit > 0.0f ? list->GetScrollPosition() / unit : 0.0f;
    std::string current;
    for (auto it = m_letterOffsets.begin(); it != m_letterOffsets.end(); ++it)
    {
        const auto next = std::next(it);
        if (next == m_letterOffsets.end())
            break;
        // Looks for two neighbouring keys whose offsets enclose the position. With A at 0 and C at
        // 170, position 100 belongs to A. In descending order the offsets fall as the keys rise,
        // so the bounds swap and the second key of the pair is the one whose section has begun.
        // One point of tolerance lets a key count as reached after rounding.
        if (m_sortDescending == 0 ? (it->second - 1.0f <= s && s <= next->second - 1.0f)
                                  : (next->second - 1.0f <= s && s <= it->second - 1.0f))
        {
            current = m_sortDescending == 0 ? it->first : next->first;
            break;
        }
    }
    // No pair encloses the position, so the last key in map order is taken; the map is not empty
    // at this point.
    if (current.empty())
        current = m_letterOffsets.rbegin()->first;
    m_highlightedKey = current;
    // The colour is part of the label's text, so every key is written again: the current one
    // white, the others grey.
    for (SB::GUIElement* key : m_alphabetButtons)
        SetLabel(key, "ButtonLabel",
                 (key->GetName() == current ? "<c#ffffffff>" : "<c#444444ff>") + key->GetName() + "</c>");
}

// The result tells the caller whether to open the project itself. Outside a session it is true and
// nothing is sent; connected, the project is announced and the result is false; recording, it is
// announced and the result is true. A null attached name means a single project.
bool MainMenuState::AnnounceToSession(Core* core, const std::string& name, const std::string* attached)
{
    MultiplayerClient* client = core->GetMultiplayerClient();
    const int state = client ? client->GetState() : 0;
    if (state != MultiplayerClient::STATE_CONNECTED && state != MultiplayerClient::STATE_RECORDING)
        return true;
    if (CardManager* cards = core->GetCardManager())
        cards->SetIsRestoringSharedCard(true);
    client->UpdateOpenedProject(name);
    if (attached)
        client->UpdateAttachedProject(*attached);
    // Connected, the session's project opening opens it; recording, it opens here too.
    return state == MultiplayerClient::STATE_RECORDING;
}

// Decodes an image file held in memory into four bytes per pixel, rows from top to bottom. The
// outputs are reset first, so after a failure the size is 0 by 0 and the buffer is empty.
bool MainMenuState::DecodeThumbnail(const std::string& bytes, int& width, int& height, std::vector<uint8_t>& rgba)
{
    rgba.clear();
    width = height = 0;
    // stb takes the length as an int, so larger data has to be refused before the cast.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return false;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    int w = 0, h = 0, components = 0;
    // Reads only the header, so an image with oversized dimensions is turned down before memory
    // for its pixels is allocated.
    if (!stbi_info_from_memory(data, size, &w, &h, &components) || w <= 0 || h <= 0 || w > kMaxThumbnailSide ||
        h > kMaxThumbnailSide)
        return false;
    // The last argument forces four channels whatever the file holds, which the size below relies
    // on: 256 by 128 pixels take 131072 bytes.
    stbi_uc* pixels = stbi_load_from_memory(data, size, &w, &h, &components, 4);
    if (!pixels)
        return false;
    rgba.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4u);
    stbi_image_free(pixels);
    width = w;
    height = h;
    return true;
}

// Needs a current GL context and a buffer of width * height * 4 bytes, as DecodeThumbnail delivers
// it.
std::shared_ptr<SB::Texture> MainMenuState::UploadThumbnail(int width, int height, const std::vector<uint8_t>& rgba)
{
    std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
    texture->Bind(0);
    // The sRGB format makes the GPU convert the colours to linear values when sampling.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // Only level 0 is uploaded. GL's default minifying filter expects mipmaps and would leave the
    // texture incomplete, so a filter without them must be set.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    texture->Unbind();
    texture->m_width = width;
    texture->m_height = height;
    return texture;
}

// Last step of a thumbnail task. The row is searched by name and only if the generation still
// matches; otherwise the result is counted as dropped.
void MainMenuState::ApplyThumbnail(uint64_t generation, const std::string& name, const std::string& bytes)
{
    SB::GUIElement* list = m_gui ? m_gui->GetElement("ScrollList") : nullptr;
    SB::GUIElement* button = generation == m_listGeneration && list ? list->GetElement(name) : nullptr;
    SB::GUIElement* thumbnail = button ? button->GetElement("thumbnail") : nullptr;
    if (!thumbnail)
    {
        ++m_droppedThumbnails;
        return;
    }
    // Counts results that found their row, including those that then fail to decode.
    ++m_appliedThumbnails;
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    if (!DecodeThumbnail(bytes, width, height, rgba))
    {
        Print(PRINT_WARNING, "MainMenuState: the thumbnail of \"%s\" does not decode (or is larger than %d pixels a "
                             "side); the default picture stays",
              name.c_str(), kMaxThumbnailSide);
        return;
    }
    const std::shared_ptr<SB::MaterialInstance>& material = thumbnail->GetProxy().GetMaterial();
    if (!SB::GLFunctionsLoaded() || !material)
        return;
    std::shared_ptr<SB::Texture> texture = UploadThumbnail(width, height, rgba);
    if (material->m_textures.empty())
        material->m_textures.resize(1);
    // The material instance was created for this row alone in BuildProjectList, so the other rows
    // keep their pictures.
    material->m_textures[0] = std::move(texture);
}

// Opens a library entry in the current project, or, when attached is set, in a new second project
// beside it. Does nothing without a library, or when there is no current voxel project to open
// into.
void MainMenuState::OpenEntry(const std::string& name, bool attached)
{
    Core* core = GetCore();
    VolumeLibrary* library = core ? core->GetVolumeLibrary() : nullptr;
    if (!library)
        return;
    const VolumeLibrary::LibraryEntry entry = library->GetEntry(name);
    VoxelProject* first = BaseProject::ToVoxelProject(core->GetProject());
    VoxelProject* project = first;
    if (attached)
    {
        // The new project is set up as not current but bound, and is handed to the core before its
        // file is opened.
        project = new VoxelProject(core, true);
        project->Init();
        project->SetIsCurrent(false);
        project->SetIsBound(true);
        core->SetAttachedProject(project);
        project->ResetFrameHz();
    }
    if (!project)
        return;
    project->SetProjectName(name);
    if (!project->OpenProjectFile(entry.path.c_str(), attached, true))
        Print(PRINT_ERROR, "MainMenuState: the project \"%s\" did not open", name.c_str());
    project->ShareProjectSettings();
    // The channel count always comes from the current project, even while the attached one is
    // being opened.
    m_machine->SetWristMenuMode(first ? first->GetChannelCount() : 0);
    project->LoadFirstFrame();
    project->FadeBoundingBox();
}

void MainMenuState::SelectProject(const std::string& name)
{
    // In compare mode a press only fills a slot; nothing opens until the choice is confirmed.
    if (m_compareMode)
    {
        SelectForComparison(name);
        return;
    }
    Core* core = GetCore();
    VolumeLibrary* library = core ? core->GetVolumeLibrary() : nullptr;
    if (!library || !library->HasEntry(name))
        return;
    // When connected to a session, the function ends here and the session opens the project.
    if (!AnnounceToSession(core, name, nullptr))
        return;
    MenuStateMachine* machine = m_machine;
    // The page for the open project goes up first; the entry is opened only if the machine then
    // reports its third level.
    machine->PushState<OpenProjectMenuState>();
    if (machine->IsThirdLevel())
        OpenEntry(name, false);
}

void MainMenuState::SetNumber(SB::GUIElement* button, const std::string& number) const
{
    auto* label = dynamic_cast<SB::Label*>(button ? button->GetElement("Number") : nullptr);
    if (!label)
        return;
    // The grid's numbers stand over the picture in the large heading font.
    if (GridView())
        label->SetText(number, TextEngine::GetInstance()->GetFontId("Heading2"));
    else
        label->SetText(number);
}

// Takes the marks off a row that loses its slot. An empty name or a row outside the folder now
// shown is skipped, so callers may pass whatever the slot holds.
void MainMenuState::ClearHighlight(const std::string& name)
{
    SB::GUIElement* element = name.empty() || !m_gui ? nullptr : m_gui->GetElement(name);
    if (!element)
        return;
    SetColour(element, "thumbnailContainer", "TransparentGray");
    SetColour(element, "Gray", "TransparentGray");
    SetVisible(element, "Number", false);
}

// Exchanges the two slots. The names and slot pictures always change places; the numbers on the
// rows do so only if both rows are listed at the moment.
void MainMenuState::SwapSelections()
{
    SB::GUIElement* first = m_gui ? m_gui->GetElement(m_firstProject) : nullptr;
    SB::GUIElement* second = m_gui ? m_gui->GetElement(m_secondProject) : nullptr;
    auto* firstNumber = dynamic_cast<SB::Label*>(first ? first->GetElement("Number") : nullptr);
    auto* secondNumber = dynamic_cast<SB::Label*>(second ? second->GetElement("Number") : nullptr);
    if (firstNumber && secondNumber)
    {
        const std::string text = firstNumber->GetText();
        firstNumber->SetText(secondNumber->GetText());
        secondNumber->SetText(text);
    }
    std::swap(m_firstProject, m_secondProject);
    SB::GUIElement* firstIcon = m_gui ? m_gui->GetElement("FirstProjectIcon") : nullptr;
    SB::GUIElement* secondIcon = m_gui ? m_gui->GetElement("SecondProjectIcon") : nullptr;
    // Held in a local, because the next line overwrites the first icon's texture.
    std::shared_ptr<SB::Texture> firstTexture = FirstTexture(firstIcon);
    SetFirstTexture(firstIcon, FirstTexture(secondIcon));
    SetFirstTexture(secondIcon, std::move(firstTexture));
}

// Puts a pressed project into one of the two slots, which take turns. Pressing A, B, C, D in that
// order gives A and B, then C and B, then C and D. An empty first slot is filled first, whichever
// slot is marked as next.
void MainMenuState::SelectForComparison(const std::string& name)
{
    const auto element = [this](const std::string& n) { return n.empty() || !m_gui ? nullptr : m_gui->GetElement(n); };
    bool placed = false;
    if (m_firstProject.empty() || m_fillFirstNext)
    {
        // The same project may not fill both slots. If the first slot is next and the press names
        // the second project, the two swap instead: A and B become B and A.
        if (name != m_secondProject)
        {
            ClearHighlight(m_firstProject);
            m_firstProject = name;
            m_fillFirstNext = false;
            m_fillSecondNext = true;
            placed = true;
        }
        else if (m_fillFirstNext && element(m_firstProject))
        {
            SwapSelections();
            m_fillFirstNext = false;
            m_fillSecondNext = true;
            placed = true;
        }
    }
    // The placed flag stops one press from filling both slots, since the block above has just made
    // the second slot next.
    if (!placed && (m_secondProject.empty() || m_fillSecondNext))
    {
        if (name != m_firstProject)
        {
            // Must come before the assignment, while the slot still names the row to be unmarked.
            ClearHighlight(m_secondProject);
            m_secondProject = name;
            m_fillSecondNext = false;
            m_fillFirstNext = true;
        }
        else if (m_fillSecondNext && element(m_secondProject))
        {
            SwapSelections();
            m_fillSecondNext = false;
            m_fillFirstNext = true;
        }
    }
    SB::GUIElement* e = element(name);
    // The press may have changed nothing, so only a row that now holds a slot gets marked.
    if (!e || (e->GetName() != m_firstProject && e->GetName() != m_secondProject))
        return;
    SetColour(e, "thumbnailContainer", "Accent");
    SetVisible(e, "Number", true);
    const bool first = e->GetName() == m_firstProject;
    SetNumber(e, first ? "1" : "2");
    // The slot's button shows the project's picture.
    SetFirstTexture(m_gui->GetElement(first ? "FirstProjectIcon" : "SecondProjectIcon"),
                    FirstTexture(e->GetElement("thumbnail")));
    SetColour(e, "Gray", GridView() ? "TransparentGray" : "Accent");
}

// The slots keep their projects when the mode is switched off. The rebuild removes the marks from
// the rows and restores them when the mode is switched on again.
void MainMenuState::ToggleCompareMode()
{
    m_compareMode = !m_compareMode;
    m_listDirty = true;
    SetVisible(m_gui.get(), "ConfirmButton", m_compareMode);
    SetVisible(m_gui.get(), "FirstProjectButton", m_compareMode);
    SetVisible(m_gui.get(), "SecondProjectButton", m_compareMode);
}

void MainMenuState::OpenComparison()
{
    // Both slots have to be filled before anything is announced or opened.
    if (m_firstProject.empty() || m_secondProject.empty())
        return;
    Core* core = GetCore();
    if (!core)
        return;
    if (!AnnounceToSession(core, m_firstProject, &m_secondProject))
        return;
    // The names are copied: the pushes below may not touch this state's members afterwards.
    const std::string first = m_firstProject, second = m_secondProject;
    MenuStateMachine* machine = m_machine;
    machine->PushState<OpenProjectMenuState>();
    if (!machine->IsThirdLevel())
        return;
    // The order matters: opening the second project reads the channel count of the current one,
    // which has to be the first project by then.
    OpenEntry(first, false);
    OpenEntry(second, true);
}

void MainMenuState::ShowCurrentFolder() { SetLabel(m_gui.get(), "CurrentDirLabel", m_currentFolder.string()); }

// Appends one level, so "a" and the folder "b" give "a/b". The new content appears with the next
// Update.
void MainMenuState::OpenFolder(const std::string& name)
{
    m_currentFolder /= name;
    ShowCurrentFolder();
    m_listDirty = true;
}

void MainMenuState::GoToParentFolder()
{
    // At the top level the path is empty and there is nothing to remove.
    if (m_currentFolder.empty())
        return;
    m_currentFolder = m_currentFolder.parent_path();
    ShowCurrentFolder();
    m_listDirty = true;
}

// Lets the user choose a new file for an existing library entry. The other fields of the entry are
// kept, because a copy of it is changed and stored again.
void MainMenuState::RelocateProject(const std::string& name)
{
    Core* core = GetCore();
    VolumeLibrary* library = core ? core->GetVolumeLibrary() : nullptr;
    if (!library || !library->HasEntry(name))
        return;
    VolumeLibrary::LibraryEntry entry = library->GetEntry(name);
    boost::system::error_code error;
    // A native file dialog can change the working directory of the process, which would break
    // relative paths elsewhere, so it is saved here.
    const boost::filesystem::path workingDirectory = boost::filesystem::current_path(error);
    NativeFileDialog dialog;
    dialog.Show("Project file (*.json)|*.json|", false);
    // Restored before the result is examined, so a cancelled dialog is covered too. If the
    // directory could not be read, there is nothing to restore.
    if (!error)
        boost::filesystem::current_path(workingDirectory, error);
    // An empty path means that no file was chosen; the entry stays as it was.
    if (dialog.GetPath().empty())
        return;
    entry.path = dialog.GetPath();
    library->PutEntry(entry, "", true);
    Print(PRINT_INFO, "MainMenuState: the library entry \"%s\" was given a new project file", name.c_str());
    m_listDirty = true;
}
