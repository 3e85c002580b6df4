// CountingToolScene: the counting tool's scene. It owns the tool's current colour (an index
// whose remainder by 8 is the colour id: 0 "Red" ... 6 "Violet", 7 "Eraser") and the previous
// one, and draws the controller's small display: "ERASER MODE" for index 7, otherwise the
// colour's name and how many points of that colour the current project holds. The tool's logic
// and menu page read and set the colour here.
//
// Colour indices below 0 are refused by SetColor (logged, nothing changes): a negative
// remainder would name no colour, and it must never reach a counting-point manager. Indices of 8
// and more are kept and read by their remainder (9 is "Orange").
//
// Ownership: a component of its tool; the display belongs to the scene. Threads: the frame-loop
// thread that owns the GL context.
#pragma once

#include <string>

#include "toolchain/components/displaytoolscene.h"

class CountingToolScene : public DisplayToolScene
{
public:
    static constexpr int kEraser = 7;

    explicit CountingToolScene(Tool* owner);
    ~CountingToolScene() override;

    void Initialize(const pugi::xml_node& element) override;
    // With a current project, redraws the display every frame.
    void Update(float dt) override;

    // The colour id: the current index's remainder by 8.
    int GetColor() const { return m_current % 8; }
    // "Red" ... "Violet", "Eraser".
    std::string GetColorName() const;
    // The previous index takes the current one and the current index the argument; returns the
    // old index. A negative index is refused: nothing changes and the current index is returned.
    int SetColor(int index);
    // The current index takes the previous one (which is kept).
    void RestorePreviousColor() { m_current = m_previous; }
    int GetColorIndex() const { return m_current; }

    // Draws the display picture (what Update does with a project); public for the tests.
    void RenderDisplayTexture();

private:
    int m_current = 0;
    int m_previous = 0;
};
