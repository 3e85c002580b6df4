/*
 * Connects two radio buttons on a menu page with the DrawingManager. LoadMenu fills them from the
 * manager, OnEvent writes the user's choices to it, and Update brings brush changes made elsewhere
 * back to the page. m_brushShown remembers the mode last shown, so the page is touched only on a
 * difference.
 */
#include "toolchain/components/drawingtool/drawingtoolmenuhandler.h"

#include "core.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "toolchain/tool.h"

namespace
{
const char* const kColorRadio = "count_color_radio_button";
const char* const kBrushRadio = "brush_radio_button";
const glm::vec4 kBrushColour(0.298f, 0.616f, 0.741f, 1.0f);
} // namespace

DrawingManager* DrawingToolMenuHandler::Manager() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetDrawingManager() : nullptr;
}

std::unique_ptr<SB::GUIElement> DrawingToolMenuHandler::LoadMenu()
{
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC("DrawingToolMenu.xml");
    // Returning root moves the ownership but not the element, so this address stays right for the
    // caller's page.
    m_root = root.get();
    const DrawingManager* manager = Manager();
    if (!m_root || !manager)
        return root;
    // The cast gives null for an element of another type, which is then left unfilled.
    if (auto* radio = dynamic_cast<SB::RadioButton*>(m_root->GetElement(kColorRadio)))
        radio->SetItems(4, 2, manager->GetColorIndex(), GetPaletteNames(), GetPaletteColors());
    if (auto* radio = dynamic_cast<SB::RadioButton*>(m_root->GetElement(kBrushRadio)))
        radio->SetItems(1, 2, manager->GetBrushMode(), {"Plane", "Cube"}, kBrushColour);
    m_brushShown = manager->GetBrushMode();
    return root;
}

void DrawingToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    const std::string& name = event.name;
    // Foreign events leave before their argument is parsed, so they cannot cause a log entry about
    // a bad number.
    if (name != "select_count_color" && name != "select_brush_type")
        return;
    DrawingManager* manager = Manager();
    const std::optional<int> index = ParseEventNumber(event.argument, name);
    if (!manager || !index)
        return;
    if (name == "select_count_color")
    {
        manager->SetColorIndex(*index);
    }
    else
    {
        manager->SetBrushMode(*index);
        // Keeps Update from setting the button again for a choice made on the page itself.
        m_brushShown = *index;
    }
}

void DrawingToolMenuHandler::Update(float)
{
    const DrawingManager* manager = Manager();
    if (!m_root || !manager || manager->GetBrushMode() == m_brushShown)
        return;
    m_brushShown = manager->GetBrushMode();
    if (auto* radio = dynamic_cast<SB::RadioButton*>(m_root->GetElement(kBrushRadio)))
        radio->SetSelectedIndex(m_brushShown);
}
