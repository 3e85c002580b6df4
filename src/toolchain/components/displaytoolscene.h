// DisplayToolScene: a tool scene with a ControllerDisplay on its controller: the model's
// "display" node (kept hidden but for the display's own draw) shows the display's picture after
// the controller is drawn, and the "arrow" and "trackpad" nodes stay in their rest orientation.
// The tool's scene fills the picture (GetControllerDisplay) in its own Update.
//
// Threads: the frame-loop thread that owns the GL context.
#pragma once

#include "toolchain/components/controllerdisplay.h"
#include "toolchain/components/defaulttoolscene.h"

class DisplayToolScene : public DefaultToolScene
{
public:
    explicit DisplayToolScene(Tool* owner) : DefaultToolScene(owner) {}

    // The base's model, then its "trackpad", "arrow" and "display" nodes.
    void CreateDisplay(bool rightHand) override;
    // The base's draw of the controller, then the display node with the display's picture.
    void Render(SB::RenderQueue& queue, SB::Camera* camera) override;
    // Keeps the "arrow" and "trackpad" nodes in their rest orientation, then the base's draw.
    void DrawDisplayContent(ControllerModel& model, SB::RenderQueue& queue, SB::VR::IControllerPtr controller) override;

    ControllerDisplay& GetControllerDisplay() { return m_display; }
    SB::SceneNode* GetDisplayNode() const { return m_displayNode; }

protected:
    ControllerDisplay m_display;

private:
    SB::SceneNode* m_trackpadNode = nullptr;
    SB::SceneNode* m_arrowNode = nullptr;
    SB::SceneNode* m_displayNode = nullptr;
};
