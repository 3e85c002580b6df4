// MeshReviewToolScene: the mesh review tool's controller, with a small screen on its display that
// names the action ("Count") and the review colour, or reads "ERASER MODE" for colour 7. It owns
// the review colour index, which the logic reads and the menu page sets: the colour is the index's
// remainder by 8 (the annotation palette, "Red" ... "Violet", then "Eraser"). A negative index is
// refused (logged, nothing changes): its remainder would name no colour.
//
// Ownership: a component of its tool; the display belongs to the scene. Threads: the frame-loop
// thread that owns the GL context.
#pragma once

#include <string>
#include <vector>

#include "toolchain/components/controllerdisplay.h"
#include "toolchain/components/defaulttoolscene.h"

class MeshReviewToolScene : public DefaultToolScene
{
public:
    explicit MeshReviewToolScene(Tool* owner);

    void Initialize(const pugi::xml_node& element) override;
    // With a current project, redraws the display every frame.
    void Update(float dt) override;
    void CreateDisplay(bool rightHand) override;
    // The base's draw of the controller, then the display node with the display's picture.
    void Render(SB::RenderQueue& queue, SB::Camera* camera) override;
    // Keeps the "arrow" and "trackpad" nodes in their rest orientation, then the base's draw.
    void DrawDisplayContent(ControllerModel& model, SB::RenderQueue& queue, SB::VR::IControllerPtr controller) override;

    // False (logged, nothing changes) for a negative index.
    bool SetReviewColor(int index);
    int GetReviewColorIndex() const { return m_reviewColor; }
    // The index's remainder by 8.
    int GetReviewColor() const { return m_reviewColor % 8; }
    int GetActionIndex() const { return m_actionIndex; }
    // The two lines of the display, as marked-up text.
    std::vector<std::string> DisplayLines() const;
    ControllerDisplay& GetControllerDisplay() { return m_display; }

private:
    void RenderDisplay();

    int m_reviewColor = 0;
    int m_actionIndex = 0;
    ControllerDisplay m_display;
    SB::SceneNode* m_trackpadNode = nullptr;
    SB::SceneNode* m_arrowNode = nullptr;
    SB::SceneNode* m_displayNode = nullptr;
};
