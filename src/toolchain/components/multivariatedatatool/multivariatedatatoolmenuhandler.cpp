/*
 * Builds a page of variable rows with axis check boxes and keeps it in step with the axis index of
 * the visualisation, which is the one source of truth. LoadMenu must run first, as it sets the
 * root and the visualisation that the other methods test for. OnEvent turns a click into a new
 * axis index, corrects the boxes it knows to be affected and raises refresh flags; Update reads
 * the flag of its own hand and lets SyncCheckBoxes set the boxes of every row again. Rows are
 * found by variable name, which serves as both element name and event argument.
 */
#include "toolchain/components/multivariatedatatool/multivariatedatatoolmenuhandler.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core.h"
#include "foundation/multivariatedata/mvdloader.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "projectfileio/projecthelpers.h"
#include "logging.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "toolchain/tool.h"

namespace
{
constexpr std::array<const char*, 4> kAxisWords = {"x", "y", "z", "color"};

SB::CheckBox* Box(SB::GUIElement* item, const std::string& axis)
{
    // The axis word forms the element name, as in "color_checkbox". A null row, a missing element
    // or one of another type gives null, so callers simply skip the box.
    return item ? dynamic_cast<SB::CheckBox*>(item->GetElement(axis + "_checkbox")) : nullptr;
}

// The name of the variable at a component of the axis index; empty for none.
std::string NameAt(const MVD::DataSet& data, int column)
{
    // The sign is tested before the cast to size_t, which would turn -1 into a huge index.
    if (column < 0 || size_t(column) >= data.columns.size() || !data.columns[size_t(column)])
        return std::string();
    return data.columns[size_t(column)]->GetName();
}
} // namespace

std::unique_ptr<SB::GUIElement> MultivariateDataToolMenuHandler::LoadMenu()
{
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC("MultivariateDataToolMenu.xml");
    // This raw pointer is valid only while the receiver of the returned page keeps it alive. It is
    // set before the early returns, so a page without data has a root but no visualisation, and
    // OnEvent and Update then do nothing.
    m_root = root.get();
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* project = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    if (!root || !project || project->GetMultivariateData().empty())
        return root;
    m_visualization = project->GetMultivariateData().front();
    const MVD::DataSet& data = m_visualization->GetDataSet();
    if (auto* title = dynamic_cast<SB::Label*>(root->GetElement("title")))
        title->SetText("<b>" + data.GetName() + "</b>");
    const size_t count = data.columns.size();
    // Axis indices count in the unsorted data.columns, not in the sorted rows, so they must not be
    // used as row numbers.
    const glm::ivec4 axes = m_visualization->GetAxisIndex();
    // One material instance is made per load and shared by the colour boxes of all rows; with four
    // or more variables none is needed.
    const std::shared_ptr<SB::MaterialInstance> inactive =
        count < size_t(kMinimumColourVariables) ? InactiveLook() : nullptr;
    std::vector<std::shared_ptr<MVD::Column>> sorted = data.columns;
    // Null columns must go before the sort, whose comparison dereferences each entry. The sort
    // works on a copy, so the data set keeps its order, and columns of equal name stay in that
    // order.
    sorted.erase(std::remove(sorted.begin(), sorted.end(), nullptr), sorted.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a->GetName() < b->GetName(); });
    auto* list = dynamic_cast<SB::ScrollWindow*>(root->GetElement("variables_scrollwindow"));
    if (!list)
        return root;
    float y = 0.0f;
    size_t position = 1;
    for (const std::shared_ptr<MVD::Column>& variable : sorted)
    {
        std::unique_ptr<SB::GUIElement> item = GUILoader::GetInstance()->LoadDOC("MultivariateDataItemTemplate.xml");
        if (!item)
            break;
        const std::string name = variable->GetName();
        if (auto* label = dynamic_cast<SB::Label*>(item->GetElement("var_name")))
            label->SetText(name);
        if (auto* label = dynamic_cast<SB::Label*>(item->GetElement("var_number")))
            label->SetText(std::to_string(position) + "/" + std::to_string(count));
        for (int k = 0; k < 4; ++k)
            if (SB::CheckBox* box = Box(item.get(), kAxisWords[size_t(k)]))
            {
                // The name comes back as event.argument, by which OnEvent finds both the row and
                // the column.
                box->SetArgument(name);
                // The column pointers are compared here, not the names, so of two columns with the
                // same name only the one on the axis is marked.
                const bool onAxis = axes[k] >= 0 && size_t(axes[k]) < count && data.columns[size_t(axes[k])] == variable;
                box->SetChecked(onAxis && (k < 3 || count >= size_t(kMinimumColourVariables)));
                // Too few variables for a colour axis: the box is drawn grey and takes no click.
                if (k == 3 && count < size_t(kMinimumColourVariables))
                {
                    if (inactive)
                        box->GetProxy().SetMaterial(inactive);
                    box->SetEnabled(false);
                }
            }
        if (SB::GUIElement* itemRoot = item->GetElement("item_root"))
        {
            itemRoot->SetLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::PT, y);
            itemRoot->SetName(name);
        }
        // FindItem and SyncCheckBoxes compare this name. It is set after the template's own
        // elements have been looked up.
        item->SetName(name);
        list->AddChild(std::move(item));
        y += kRowPitch;
        ++position;
    }
    // y now stands one pitch below the last row's top: three rows lie at 0, 175 and 350 and give a
    // length of 525. If the template fails to load, the length covers just the rows added so far.
    list->SetInternalLength(y);
    list->SetSnapLength(kRowPitch);
    return root;
}

std::shared_ptr<SB::MaterialInstance> MultivariateDataToolMenuHandler::InactiveLook()
{
    if (!SB::GLFunctionsLoaded())
        return nullptr;
    SB::Shader* program = SB::ShaderManager::Instance()->GetShader("InactiveCheckBox.fs", "HighLightCheckBox.vs", "");
    if (!program || !program->IsUsable())
    {
        Print(PRINT_WARNING, "Multivariate data menu: the inactive check box program is not usable; the colour box "
                             "keeps its look");
        return nullptr;
    }
    const std::shared_ptr<SB::Material> material =
        SB::MaterialManager::Instance()->CreateMaterial("InactiveCheckBox", program);
    if (!material)
        return nullptr;
    std::shared_ptr<SB::MaterialInstance> instance = material->CreateInstance("InactiveCheckBox");
    instance->m_textures.push_back(SB::TextureManager::GetInstance()->GetTexture("CheckBox_box.pvr", false));
    return instance;
}

void MultivariateDataToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    // Splitting "var_color" gives "var" and "color"; names with another prefix or without an axis
    // part are ignored.
    const std::vector<std::string> tokens = SplitString(event.name, "_", 1);
    if (tokens.size() < 2 || tokens[0] != "var" || !m_visualization || !m_root)
        return;
    const std::string& axis = tokens[1];
    SB::GUIElement* item = FindItem(event.argument);
    // Remembers whether the row already held another axis. This must be read before the boxes of
    // the row are rewritten below.
    std::string otherAxis;
    for (const char* word : kAxisWords)
        if (word != axis)
            if (SB::CheckBox* box = Box(item, word); box && box->IsChecked())
            {
                otherAxis = word;
                break;
            }
    if (!event.checked)
    {
        // The click has already cleared the box, so it is set again; the axis index and the
        // refresh flags stay untouched.
        if (SB::CheckBox* box = Box(item, axis))
            box->SetChecked(true);
        return;
    }
    // Any word other than y, z and color falls to component 0, the x axis.
    const int component = axis == "y" ? 1 : axis == "z" ? 2 : axis == "color" ? 3 : 0;
    for (const char* word : kAxisWords)
        if (SB::CheckBox* box = Box(item, word))
            box->SetChecked(word == axis);
    const MVD::DataSet& data = m_visualization->GetDataSet();
    bool ownRefresh = false;
    for (size_t p = 0; p < data.columns.size(); ++p)
    {
        if (!data.columns[p] || data.columns[p]->GetName() != event.argument)
            continue;
        // The variable that held the axis until now must be read before SetAxisIndex replaces it.
        // For example, moving x from "a" to "b" clears the x box in the row of "a".
        const std::string previous = NameAt(data, m_visualization->GetAxisIndex()[component]);
        if (!previous.empty() && previous != event.argument)
            if (SB::CheckBox* box = Box(FindItem(previous), axis))
                box->SetChecked(false);
        m_visualization->SetAxisIndex(int(p), component);
        // The row's other mark was cleared above without asking the axis index about that axis, so
        // this page too must be set again from the index.
        ownRefresh = !otherAxis.empty();
        break;
    }
    m_visualization->UpdateAxes();
    // The other hand's page is flagged in every case. A right-hand click on a row with no other
    // axis gives {false, true}, the same click on the left {true, false}.
    const bool right = GetOwner() && GetOwner()->GetHand();
    m_visualization->SetAreMenusDirty(right ? std::pair<bool, bool>{ownRefresh, true}
                                            : std::pair<bool, bool>{true, ownRefresh});
}

SB::GUIElement* MultivariateDataToolMenuHandler::FindItem(const std::string& name) const
{
    // Among the rows only: a variable may share its name with another element of the page.
    SB::GUIElement* list = m_root ? m_root->GetElement("variables_scrollwindow") : nullptr;
    if (!list)
        return nullptr;
    // With equal names the first row wins.
    for (const auto& item : list->GetChildren())
        if (item->GetName() == name)
            return item.get();
    return nullptr;
}

void MultivariateDataToolMenuHandler::Update(float)
{
    if (!m_visualization || !m_root)
        return;
    const auto [first, second] = m_visualization->GetAreMenusDirty();
    // Reads the same half of the pair that OnEvent writes for this hand: first when GetHand is
    // true, otherwise second.
    if (!(GetOwner() && GetOwner()->GetHand() ? first : second))
        return;
    SyncCheckBoxes();
}

void MultivariateDataToolMenuHandler::SyncCheckBoxes()
{
    SB::GUIElement* list = m_root->GetElement("variables_scrollwindow");
    if (!list)
        return;
    const MVD::DataSet& data = m_visualization->GetDataSet();
    const glm::ivec4 axes = m_visualization->GetAxisIndex();
    const bool colour = data.columns.size() >= size_t(kMinimumColourVariables);
    list->ForEachChild([&](SB::GUIElement* item) {
        // Each box is set outright, checked or not, so the result depends only on the axis index
        // and not on earlier clicks, and a repeated run changes nothing.
        for (int k = 0; k < 4; ++k)
            if (SB::CheckBox* box = Box(item, kAxisWords[size_t(k)]))
                box->SetChecked((k < 3 || colour) && item->GetName() == NameAt(data, axes[k]));
    });
}
