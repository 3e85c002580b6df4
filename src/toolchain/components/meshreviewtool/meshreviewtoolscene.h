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

#include "toolchain/components/displaytoolscene.h"

class MeshReviewToolScene : public DisplayToolScene
{
public:
    explicit MeshReviewToolScene(Tool* owner);

    void Initialize(const pugi::xml_node& element) override;
    // With a current project, redraws the display every frame.
    void Update(float dt) override;

    // False (logged, nothing changes) for a negative index.
    bool SetReviewColor(int index);
    int GetReviewColorIndex() const { return m_reviewColor; }
    // The index's remainder by 8.
    int GetReviewColor() const { return m_reviewColor % 8; }
    int GetActionIndex() const { return m_actionIndex; }
    // The two lines of the display, as marked-up text.
    std::vector<std::string> DisplayLines() const;

private:
    void RenderDisplay();

    int m_reviewColor = 0;
    int m_actionIndex = 0;
};
