// MultivariateDataToolMenuHandler: the multivariate data tool's wrist page
// ("MultivariateDataToolMenu.xml"): the visualisation's name and one row per data variable
// ("MultivariateDataItemTemplate.xml"), sorted by name, numbered "i/N", with four check boxes
// that put the variable on the plot's x, y or z axis or make it the colour (colour only with
// more than three variables). Checking a box moves that axis to the row's variable; unchecking
// is undone (an axis keeps a variable). Both hands' pages follow the axis index through the
// visualisation's refresh flags (first: the page of the tool whose hand flag is true).
//
// Only the project's first visualisation is edited here. Threads: the frame-loop thread only.
#pragma once

#include <memory>
#include <string>

#include "toolchain/components/toolmenuhandler.h"

namespace MVD
{
class Visualization;
}
namespace SB
{
class MaterialInstance;
}

class MultivariateDataToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr float kRowPitch = 175.0f;
    static constexpr int kMinimumColourVariables = 4;

    using ToolMenuHandler::ToolMenuHandler;

    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    void Update(float dt) override;

    SB::GUIElement* GetPage() const { return m_root; }

private:
    // The row of a variable; null when there is none.
    SB::GUIElement* FindItem(const std::string& name) const;
    // Sets every row's boxes from the axis index.
    void SyncCheckBoxes();
    // The look of a colour box that cannot be used (too few variables): the box's texture drawn
    // grey ("InactiveCheckBox" material); null without a graphics context or its program.
    static std::shared_ptr<SB::MaterialInstance> InactiveLook();

    // The page's root (owned by the GUI tree it was handed to) and the visualisation it shows.
    SB::GUIElement* m_root = nullptr;
    std::shared_ptr<MVD::Visualization> m_visualization;
};
