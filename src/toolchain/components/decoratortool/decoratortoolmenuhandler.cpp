/*
 * Builds the tool's menu page and translates its events into calls on the logic, the scene and the
 * current project's manager. A type choice is only noted as a request for the logic's next Update,
 * while colour choices and clearing take effect at once. The stored colour index is the last
 * choice shown on the page, eraser included, whereas the scene remembers the last drawing colour;
 * the difference is what lets the page return from the eraser to that colour.
 */
#include "toolchain/components/decoratortool/decoratortoolmenuhandler.h"

#include "core.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "toolchain/components/decoratortool/decoratortoollogic.h"
#include "toolchain/components/decoratortool/decoratortoolscene.h"
#include "toolchain/tool.h"

namespace
{
const char* const kColorRadio = "decorator_color_radio_button";
const char* const kModeRadio = "decorator_mode_radio_button";
constexpr int kEraser = DecoratorToolScene::kEraserIndex;
} // namespace

DecoratorToolLogic* DecoratorToolMenuHandler::Logic() const
{
    return GetOwner() ? GetOwner()->GetComponent<DecoratorToolLogic>() : nullptr;
}

DecoratorToolScene* DecoratorToolMenuHandler::Scene() const { return dynamic_cast<DecoratorToolScene*>(GetScene()); }

void DecoratorToolMenuHandler::Select(const char* radio, int index) const
{
    // Does nothing when no page is loaded, the name is not found or the element is not a radio
    // button, so callers can select without checks.
    if (auto* button = m_root ? dynamic_cast<SB::RadioButton*>(m_root->GetElement(radio)) : nullptr)
        button->SetSelectedIndex(index);
}

std::unique_ptr<SB::GUIElement> DecoratorToolMenuHandler::LoadMenu()
{
    GUILoader* loader = GUILoader::GetInstance();
    std::unique_ptr<SB::GUIElement> root = loader->LoadDOC("DecoratorToolMenu.xml");
    // Taken before ownership passes to the caller. The pointer is usable only as long as the
    // caller keeps the page alive, and loading again replaces it.
    m_root = root.get();
    if (!m_root)
        return root;
    if (auto* radio = dynamic_cast<SB::RadioButton*>(m_root->GetElement(kColorRadio)))
        radio->SetItems(4, 2, m_colorIndex, GetPaletteNames(), GetPaletteColors());
    if (auto* radio = dynamic_cast<SB::RadioButton*>(m_root->GetElement(kModeRadio)))
    {
        const DecoratorToolLogic* logic = Logic();
        radio->SetItems(1, 2, logic && logic->GetChosenType() ? 1 : 0, {"ARROW", "BOX"},
                        loader->GetColorVariable("AccentSolid"));
    }
    return root;
}

void DecoratorToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    const std::string& name = event.name;
    if (name == "select_decorator_mode")
    {
        DecoratorToolLogic* logic = Logic();
        const std::optional<int> index = ParseEventNumber(event.argument, name);
        if (!logic || !index)
            return;
        // The old type has to be read before it is overwritten. Choosing BOX while ARROW is set
        // raises a request; choosing ARROW again raises none, as Update would otherwise flip to
        // the wrong type.
        const bool before = logic->GetChosenType();
        logic->SetChosenType(*index > 0);
        logic->SetTypeChangeRequested(logic->GetChosenType() != before);
    }
    else if (name == "select_decorator_color")
    {
        const std::optional<int> index = ParseEventNumber(event.argument, name);
        // Repeating the current colour must stop here: a second event for index 7 would toggle
        // erase mode off again while the page still shows the eraser.
        if (!index || *index == m_colorIndex)
            return;
        if (DecoratorToolScene* scene = Scene())
            scene->SetColorIndex(*index);
        // Old and new index differ at this point, so at most one of them is the eraser. Going from
        // 2 to 7 or from 7 to 3 toggles erase mode once; going from 2 to 3 does not.
        if (m_colorIndex == kEraser || *index == kEraser)
            if (DecoratorToolLogic* logic = Logic())
                logic->ToggleEraseFromMenu();
        // Stored last, because the test above needs the previous index.
        m_colorIndex = *index;
    }
    else if (name == "arrows_clear" || name == "boxes_clear")
    {
        Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
        VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
        DecoratorToolManager* manager = project ? project->GetDecoratorToolManager() : nullptr;
        if (!manager)
            return;
        if (name == "arrows_clear")
            manager->ClearArrows();
        else
            manager->ClearBoxes();
    }
    else if (name == "wrist_selection_action")
    {
        if (DecoratorToolLogic* logic = Logic())
            logic->Reset();
        // Reset does not reach the scene, whose preview flags would keep the abandoned shape on
        // display.
        if (DecoratorToolScene* scene = Scene())
            scene->ClearPreviews();
        Select(kModeRadio, 0);
    }
}

void DecoratorToolMenuHandler::SetRadioButtonsForState(int state)
{
    if (state < DecoratorToolLogic::ArrowWaiting || state > DecoratorToolLogic::EraseFromBox)
        return;
    if (DecoratorToolLogic::IsEraseState(state))
        m_colorIndex = kEraser;
    else if (const DecoratorToolScene* scene = Scene())
        m_colorIndex = scene->GetColorIndex();
    Select(kColorRadio, m_colorIndex);
    const bool box = state == DecoratorToolLogic::BoxWaiting || state == DecoratorToolLogic::BoxPlacing ||
                     state == DecoratorToolLogic::EraseFromBox;
    Select(kModeRadio, box ? 1 : 0);
}
