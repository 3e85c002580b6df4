/*
 * Shows the meshes with their grades and turns presses on rows and headers into a new mesh under
 * review or a new sort order. Build copies the mesh records and fills a table of handlers keyed by
 * action name, in which EventReceiver_OnEvent looks up what arrives. The handlers never touch the
 * rows: those that change the list set m_listDirty, and the next Update builds all rows anew from
 * m_meshRecords. This delay keeps RebuildRows from deleting a row while the press on its button is
 * still being handled.
 */
#include "menustates/meshreviewmenustate.h"

#include <algorithm>
#include <locale>

#include "core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "logging.h"
#include "menustates/menustatemachine.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbgui/sbguielement.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
// Indexed by grade, so the order must match the grades 0, 1 and 2. The same texts are the sort
// keys of the status column.
constexpr const char* kStatusTexts[3] = {"Unreviewed", "Good", "Bad"};
constexpr int kRowFont = 1;
constexpr int kHeaderFont = 3;
// UTF-8 bytes of the ellipsis and of the up and down triangles, written as escapes so that they do
// not depend on the encoding of the source.
constexpr const char* kEllipsis = "\xE2\x80\xA6";
constexpr const char* kAscending = "\xE2\x96\xB2";
constexpr const char* kDescending = "\xE2\x96\xBC";
} // namespace

MeshReviewMenuState::MeshReviewMenuState(MenuStateMachine* machine)
    : MenuState(machine), m_fontId(TextEngine::GetInstance()->GetFontId("Large"))
{
}

MeshReviewMenuState::~MeshReviewMenuState()
{
    // Build registered this object with the event manager, so it is taken off before the handlers
    // and the data they use are released.
    if (SB::EventManager* events = MenuState::GetEventManager())
        events->RemoveReceiver<SB::BasicEvents::GUIAction>(this);
    m_buttonTemplate.reset();
    m_handlers.clear();
    m_meshRecords.clear();
    m_meshSet.reset();
}

const char* MeshReviewMenuState::StatusText(int32_t grade)
{
    return grade >= 0 && grade < 3 ? kStatusTexts[grade] : kStatusTexts[0];
}

std::string MeshReviewMenuState::ShortenName(const std::string& name,
                                             const std::function<int(const std::string&)>& measure)
{
    if (measure(name) <= kMaxNameWidth)
        return name;
    // The two limits differ so that the ellipsis has room: a name 530 wide stays whole, while one
    // 541 wide is cut to at most 509 before the ellipsis is added.
    std::string cut = name;
    // Each pass drops one character and measures the remainder again. An empty string ends the
    // loop even if measure never falls to the limit; the label is then the ellipsis alone.
    while (!cut.empty() && measure(cut) > kCutWidth)
    {
        // Whole characters only: continuation bytes go with their lead byte.
        size_t end = cut.size() - 1;
        // With the bytes 61 C3 A9 ("aé") end starts on A9, a continuation byte, steps back to C3,
        // and the resize leaves "a". The test end > 0 stops malformed text that has no lead byte.
        while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80)
            --end;
        cut.resize(end);
    }
    return cut + kEllipsis;
}

void MeshReviewMenuState::SortRows(std::vector<std::pair<std::string, std::string>>& rows, int column, int direction)
{
    // A default-constructed std::locale is a copy of the current global locale, so upper-casing
    // follows it, one byte at a time.
    const std::locale locale;
    auto upper = [&](const std::string& text)
    {
        std::string out = text;
        for (char& c : out)
            c = std::toupper(c, locale);
        return out;
    };
    // The status column compares the texts, not the grades, so ascending gives Bad, Good,
    // Unreviewed. std::sort promises no order among rows with equal keys.
    auto less = [&](const std::pair<std::string, std::string>& a, const std::pair<std::string, std::string>& b)
    { return column == 0 ? upper(a.first) < upper(b.first) : a.second < b.second; };
    // Descending swaps the arguments instead of negating less: a negated less would be true for
    // equal keys, which breaks the strict weak ordering std::sort requires.
    if (direction == 0)
        std::sort(rows.begin(), rows.end(), less);
    else
        std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return less(b, a); });
}

void MeshReviewMenuState::Build()
{
    m_gui = GUILoader::GetInstance()->LoadDOC("MeshReviewMenu.xml");
    SB::EventManager* events = MenuState::GetEventManager();
    if (events)
        events->AddReceiver<SB::BasicEvents::GUIAction>(this, 255);
    Core* core = GetCore();
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    // On a fresh menu without a project m_listDirty stays false and the handler table empty, so
    // Update leaves the page as loaded and actions end in the warning of EventReceiver_OnEvent.
    if (!project)
        return;
    // Shared ownership keeps the mesh set alive as long as this menu holds it, whatever becomes of
    // the project.
    m_meshSet = project->GetMeshSetPtr();
    // The map is a copy but its records are shared pointers: a grade changed inside a record shows
    // at the next rebuild, a mesh added later does not.
    if (MeshManager* meshes = project->GetMeshManager())
        m_meshRecords = meshes->GetMeshRecords();
    m_listDirty = true;
    m_buttonTemplate = GUILoader::GetInstance()->LoadDOC("MeshReviewButtonTemplate.xml");
    m_sortColumn = 0;
    m_sortDirection = 0;

    m_handlers.clear();
    m_handlers["meshReview_update"] = [this](const SB::BasicEvents::GUIAction&) { m_listDirty = true; };
    m_handlers["mesh_action"] = [this](const SB::BasicEvents::GUIAction& action)
    {
        Core* owner = GetCore();
        BaseProject* main = owner ? owner->GetProject() : nullptr;
        MeshManager* manager = main ? main->GetMeshManager() : nullptr;
        if (!manager)
            return;
        // The name is looked up in the manager's present records, not in the copy made by Build,
        // so a mesh that has gone since is ignored.
        const auto records = manager->GetMeshRecords();
        const auto found = records.find(action.argument);
        if (found == records.end() || !m_meshSet)
            return;
        m_meshSet->SetReviewedMesh(found->second);
        m_listDirty = true;
    };
    m_handlers["sort_name"] = [this](const SB::BasicEvents::GUIAction&)
    {
        // Coming from the other column starts ascending; a repeated press flips the direction,
        // since 1 - 0 is 1 and 1 - 1 is 0.
        if (m_sortColumn != 0)
            m_sortColumn = 0, m_sortDirection = 0;
        else
            m_sortDirection = 1 - m_sortDirection;
        m_listDirty = true;
    };
    m_handlers["sort_type"] = [this](const SB::BasicEvents::GUIAction&)
    {
        // From name descending (0, 1) the first press gives column 1, direction 0, and the second
        // gives column 1, direction 1.
        if (m_sortColumn == 1)
            m_sortDirection = 1 - m_sortDirection;
        else
            m_sortColumn = 1, m_sortDirection = 0;
        m_listDirty = true;
    };
    m_handlers["meshReview_return"] = [this](const SB::BasicEvents::GUIAction&)
    {
        // Review mode is left before the pop, because popping may end the life of this menu and of
        // m_meshSet with it.
        if (m_meshSet)
            m_meshSet->SetMeshReviewMode(false);
        m_machine->PopState();
    };
}

void MeshReviewMenuState::Update(float elapsedSeconds, SB::Camera* camera)
{
    MenuState::Update(elapsedSeconds, camera);
    if (!m_listDirty)
        return;
    // However many actions arrived since the last frame, they cost one rebuild. The flag is
    // cleared even when RebuildRows finds no list, so nothing is tried again until another action
    // sets it.
    RebuildRows();
    m_listDirty = false;
}

void MeshReviewMenuState::RebuildRows()
{
    auto* list = m_gui ? dynamic_cast<SB::ScrollWindow*>(m_gui->GetElement("ScrollList")) : nullptr;
    if (!list)
        return;
    // The rows below are all new, so the old ones must go first or they would remain among them.
    list->DeleteChildren();

    std::vector<std::pair<std::string, std::string>> rows;
    size_t reviewed = 0;
    for (const auto& [name, record] : m_meshRecords)
    {
        // A null record counts as grade 0: its row reads "Unreviewed" and it does not add to the
        // progress.
        const int32_t grade = record ? record->grade : 0;
        rows.emplace_back(name, StatusText(grade));
        if (grade != 0)
            ++reviewed;
    }
    if (auto* progress = dynamic_cast<SB::Label*>(m_gui->GetElement("ProgressLabel")))
        progress->SetText("Progress Reviewed: " + std::to_string(reviewed) + " / " + std::to_string(rows.size()));
    SortRows(rows, m_sortColumn, m_sortDirection);

    // Every row gets its own icon material on the template icon's program (only with GL: without
    // a context there is no program to draw with).
    SB::Shader* iconShader = nullptr;
    // The template's icon is used just to find the shader. If the template, its icon or the
    // material is missing, iconShader stays null and the clones keep the icon they came with.
    if (SB::GUIElement* icon = m_buttonTemplate ? m_buttonTemplate->GetElement("icon1") : nullptr)
        if (const auto& material = icon->GetProxy().GetMaterial())
            iconShader = material->GetShader();
    const std::shared_ptr<MeshRecord> underReview = m_meshSet ? m_meshSet->GetReviewedMesh() : nullptr;
    TextEngine* text = TextEngine::GetInstance();
    const auto measure = [&](const std::string& s) { return text->MeasureText(s, glm::ivec4(255), m_fontId).x; };

    // Without a template the loop ends at once; the progress label and the headers are still
    // brought up to date.
    for (size_t i = 0; i < rows.size() && m_buttonTemplate; ++i)
    {
        const auto& [name, status] = rows[i];
        std::unique_ptr<SB::GUIElement> row = m_buttonTemplate->Clone();
        if (SB::GUIElement* icon = row->GetElement("icon1"); icon && iconShader && SB::GLFunctionsLoaded())
            if (const auto material = SB::MaterialManager::Instance()->CreateMaterial("AutoGenerated Material", iconShader))
            {
                const auto instance = material->CreateInstance("AutoGenerated Material");
                instance->m_textures.push_back(SB::TextureManager::GetInstance()->GetTexture("someMeshIcon.pvr", false));
                icon->GetProxy().SetMaterial(instance);
            }
        // The clone brings the template's constraints along; they are dropped so that the ones
        // below decide its place. Row 3, for example, starts at 60 * 3 = 180 points.
        row->ClearLayoutConstraints();
        row->AddLayoutConstraint(SB::LayoutConstraint::LEFT, SB::LayoutConstraint::ABS, 0.0f);
        row->AddLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::PT, kRowPitchPoints * float(i));
        row->AddLayoutConstraint(SB::LayoutConstraint::RIGHT, SB::LayoutConstraint::ABS, 0.0f);
        row->AddLayoutConstraint(SB::LayoutConstraint::HEIGHT, SB::LayoutConstraint::ABS, 0.15f);
        if (auto* label = dynamic_cast<SB::Label*>(row->GetElement("ButtonLabel")))
            label->SetText(ShortenName(name, measure), kRowFont);
        if (auto* label = dynamic_cast<SB::Label*>(row->GetElement("ButtonStatusLabel")))
            label->SetText(status, kRowFont);
        if (SB::GUIElement* button = row->GetElement("Button"))
        {
            if (auto* interactive = dynamic_cast<SB::InteractiveElement*>(button))
            {
                interactive->SetAction("mesh_action");
                // The full name and not the shortened label, because the "mesh_action" handler
                // uses it as the key into the records.
                interactive->SetArgument(name);
            }
            // The highlight needs no removal when the choice moves on, since the next rebuild
            // starts from fresh clones.
            if (underReview && underReview->name == name)
                button->GetProxy().SetColor(GUILoader::GetInstance()->GetColorVariable("Accent"));
        }
        list->AddChild(std::move(row));
    }

    // The sorted column alone gets an arrow and full white; the other is dimmed. This runs at each
    // rebuild, so a change of column also clears the old arrow.
    const auto header = [&](const char* elementName, const char* title, int column)
    {
        auto* label = dynamic_cast<SB::Label*>(m_gui->GetElement(elementName));
        if (!label)
            return;
        std::string textValue = std::string("<b>") + title + "</b> ";
        if (m_sortColumn == column)
            textValue += m_sortDirection == 0 ? kAscending : kDescending;
        label->SetText(textValue, kHeaderFont);
        label->SetColor(m_sortColumn == column ? glm::ivec4(255, 255, 255, 255) : glm::ivec4(150, 150, 150, 200));
    };
    header("TextName", "Name", 0);
    header("TextType", "Status", 1);
    // The scroll length must follow the row count: 10 rows make 600 points.
    list->SetInternalLength(kRowPitchPoints * float(rows.size()));
    list->SetSnapLength(kRowPitchPoints);
    // The cloned rows did not exist when the page was last attached, so the page is attached
    // again, after the last AddChild.
    if (SB::EventManager* events = MenuState::GetEventManager())
        m_gui->AttachEvents(events, MenuStateMachine::kStateChannel);
}

void MeshReviewMenuState::OnMenuButton()
{
    // This menu and the one that opened it; the root stays (a menu pushed right above the root
    // closes alone).
    m_machine->PopState();
    if (!m_machine->IsRootOnly())
        m_machine->PopState();
}

void MeshReviewMenuState::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    // find and not operator[], which would insert an empty std::function for an unknown name;
    // calling that throws std::bad_function_call.
    const auto found = m_handlers.find(action.name);
    if (found == m_handlers.end())
    {
        Print(PRINT_WARNING, "Unknown event: %s", action.name.c_str());
        SB::ReportLocation(SB_SOURCE_NAME, 331);
        return;
    }
    found->second(action);
}
