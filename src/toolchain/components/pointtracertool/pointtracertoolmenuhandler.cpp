/*
 * Builds the colour page and carries choices between it and the scene. A click arrives in OnEvent
 * and goes to the scene's SetColor, which calls back SelectColor to tick the option; changes made
 * elsewhere, such as the erase toggle, reach the page the same way.
 */
#include "toolchain/components/pointtracertool/pointtracertoolmenuhandler.h"

#include "logging.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "toolchain/components/guiargument.h"
#include "toolchain/components/pointtracertool/pointtracertoolscene.h"
#include "toolchain/components/toolmenufiles.h"

namespace
{
// LoadMenu and SelectColor both look the element up by this name, so it must match the page's.
const char* const kColorRadio = "tracer_color_radio_button";
} // namespace

PointTracerToolMenuHandler::~PointTracerToolMenuHandler() = default;

std::unique_ptr<SB::GUIElement> PointTracerToolMenuHandler::LoadMenu()
{
    std::unique_ptr<SB::GUIElement> page = GUILoader::GetInstance()->LoadDOC(ToolMenuFiles::kPointTracer);
    // A borrowed pointer: the caller owns the page, and SelectColor may use m_root only while that
    // page lives. After a failed load it is null and SelectColor does nothing.
    m_root = page.get();
    if (!m_root)
    {
        Print(PRINT_ERROR, "The point tracer's menu \"%s\" did not load", ToolMenuFiles::kPointTracer);
        return page;
    }
    const auto* scene = dynamic_cast<PointTracerToolScene*>(GetScene());
    // The page opens with the scene's current colour ticked, or the first option when there is no
    // such scene.
    if (auto* radio = dynamic_cast<SB::RadioButton*>(m_root->GetElement(kColorRadio)))
        radio->SetItems(4, 2, scene ? scene->GetColorId() : 0, GetPaletteNames(), GetPaletteColors());
    return page;
}

void PointTracerToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    int color = 0;
    // Only 0 to 7 pass. An argument of 8 is ignored here, although the scene's modulo would have
    // read it as colour 0.
    if (event.name != "select_tracer_color" || !ParseGuiInt(event.argument, color) || color < 0 ||
        color > PointTracerToolScene::kEraser)
        return;
    if (auto* scene = dynamic_cast<PointTracerToolScene*>(GetScene()))
        scene->SetColor(color);
}

void PointTracerToolMenuHandler::SelectColor(int color)
{
    if (auto* radio = m_root ? dynamic_cast<SB::RadioButton*>(m_root->GetElement(kColorRadio)) : nullptr)
        radio->SetSelectedIndex(color);
}
