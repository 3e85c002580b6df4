// MultivariateDataToolLogic: the radial menu of the multivariate data tool. Pressing the
// touchpad (button 3, which opens the radial menu) refreshes its upper entry: "Hide Scatter
// Plot" while the project's last visualisation shows its plot, "Show Scatter Plot" while it
// does not, a blank entry without multivariate data. The press is never used up.
//
// Threads: the frame-loop thread only.
#pragma once

#include <memory>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}

class MultivariateDataToolLogic : public ToolComponent
{
public:
    static int GetComponentTypeId();
    explicit MultivariateDataToolLogic(Tool* owner) : ToolComponent(owner) {}

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    // True when a voxel project without multivariate data is bound.
    bool IsUnavailable() override;

private:
    void RefreshPlotEntry();

    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_blankIcon;
};
