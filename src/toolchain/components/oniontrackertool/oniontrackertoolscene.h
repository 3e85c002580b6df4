// OnionTrackerToolScene: the onion tracker's scene. It keeps the key frame tool's touchpad dial
// and display (KeyFrameToolScene's touch handling and display lookup) with 8 wrapping detents:
// each detent loads the frame frame-skip frames on (a clockwise stroke, which lowers the detent,
// or 0 to 7) or back (the index rises, or 7 to 0); frames outside the volume are ignored by the
// project, so the dial stops at the ends. It holds the current colour (0 "Red" ... 6 "Violet",
// 7 "Eraser"), the colour before the eraser and the frame skip, draws the pointer cursor (a red
// cross in erase mode; else a point in the colour, a larger sphere in colour-series mode) and
// shows "Frame" (from 1) and "Frame Skip" on the controller's display.
//
// The cursor is drawn once per frame with the dial's update, not in every eye's render, so that
// the other users receive it once.
//
// Threads: the frame-loop thread that owns the GL context.
#pragma once

#include <string>

#include "toolchain/components/keyframetool/keyframetoolscene.h"

class OnionTrackerToolScene : public KeyFrameToolScene
{
public:
    static constexpr int kOnionDetents = 8;
    static constexpr int kEraser = 7;
    static constexpr float kCrossHalfLength = 0.01f;
    static constexpr float kCrossSize = 0.001f;

    explicit OnionTrackerToolScene(Tool* owner);
    ~OnionTrackerToolScene() override;

    // The key frame scene's dial, set to 8 detents; frame skip 1, colour 0.
    void Initialize(const pugi::xml_node& element) override;
    // The dial's frame step, the cursor and the display.
    void Update(float dt) override;
    bool HidesDisplay() override { return false; }

    int GetColorId() const { return ((m_color % 8) + 8) % 8; }
    int GetPreviousColor() const { return m_previousColor; }
    // Remembers the old colour as the previous one unless it was the eraser.
    void SetColor(int color);
    int GetFrameSkip() const { return m_frameSkip; }
    void SetFrameSkip(int skip) { m_frameSkip = skip; }

    // The display's text for a frame (from 0) and a frame skip.
    static std::string FormatDisplay(int frame, int skip);

private:
    void DrawCursor();

    int m_color = 0;
    int m_previousColor = 0;
    int m_frameSkip = 1;
};
