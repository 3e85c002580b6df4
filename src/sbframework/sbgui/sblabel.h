// SB::Label: the GUI element that shows one text (GUI XML class "Label"). It has no quad of its
// own: it is laid out like any element and, when drawn, queues its text to the text engine
// with its colour, font style and alignment, anchored at the element's left and bottom edges
// (in points from the screen's top-left corner). Without RIGHT or HCENTER the text starts at
// the anchor (RIGHT ends it there, HCENTER centres it); without TOP or VCENTER the first
// baseline lies on the anchor's height.
//
// The glyphs are only queued: whoever draws a GUI tree calls TextEngine::Flush after it. A
// label draws no children, ignores the recurse flag and makes no clip test of its own (a
// scroll window's scissor clips its glyphs when they are flushed). A label whose font was never
// set (-1) draws with style 0.
#pragma once

#include <string>

#include "sbframework/sbgui/sbguielement.h"

namespace SB
{
class Label : public GUIElement
{
public:
    Label() = default;

    void Draw(const glm::mat4& viewProjection, bool recurse) override;
    std::unique_ptr<GUIElement> CloneSelf() const override;

    // The text (markup allowed) and its text-engine style id.
    void SetText(const std::string& text, int fontId)
    {
        m_text = text;
        m_fontId = fontId;
    }
    void SetText(const std::string& text) { m_text = text; }
    const std::string& GetText() const { return m_text; }
    void SetFontId(int fontId) { m_fontId = fontId; }
    int GetFontId() const { return m_fontId; }
    // R, G, B, A 0..255; only the low 8 bits of each reach the glyphs.
    void SetColor(const glm::ivec4& colour) { m_colour = colour; }
    const glm::ivec4& GetColor() const { return m_colour; }
    // TextAlign flags (TOP 1, BOTTOM 2, VCENTER 4, LEFT 8, RIGHT 16, HCENTER 32).
    void SetAlignment(int flags) { m_alignment = flags; }
    int GetAlignment() const { return m_alignment; }
    // Where the text is anchored: the screen corner in points (from the top-left of the screen).
    glm::vec2 GetAnchor() const;

protected:
    Label(const Label& other) = default;

private:
    std::string m_text;
    int m_fontId = -1;
    glm::ivec4 m_colour{255, 255, 255, 255};
    int m_alignment = 0;
};
} // namespace SB
