// DecoratorToolScene: the decorator tool's scene. Each frame with a project open it draws, into
// the project's front geometry renderer, what the logic (DecoratorToolLogic) has under way: the
// arrow from its tip to the pointer (a dashed guide line, a cone head and a shaft), the dashed
// box from its first corner to the pointer, a small sphere at the pointer while the tool waits
// for a first click, or a red cross while it erases. It holds the decoration colour (seven
// colours and a translucent copy with alpha 100; index 7, the eraser, is ignored) and the
// decoration thickness: the detent of face 1 of a two-face touchpad dial, radius (detent + 1) x
// 0.0004 world units (0.0004 to 0.02, detent 25 at the start). The dial engages 0.3 s after the
// finger lands on the touchpad (and then keeps the touchpad from also swiping) until it leaves;
// it turns only while a project is open. The previews stay local (they are drawn into the
// project's front renderer, whose vertices the shared user geometry does not carry).
//
// Threads: the frame-loop thread only.
#pragma once

#include <array>

#include <glm/glm.hpp>

#include "toolchain/components/dialtoolscene.h"

class DecoratorToolScene : public DialToolScene
{
public:
    static constexpr int kThicknessSteps = 50;
    static constexpr int kThicknessStartStep = 25;
    static constexpr float kRadiusPerStep = 0.0004f;
    // The centre of detent 25 of 50: 160.22124 / 50.
    static constexpr float kThicknessStartAngle = 160.22124f / 50.0f;
    static constexpr float kStartRadius = (kThicknessStartStep + 1) * kRadiusPerStep;
    static constexpr int kEraserIndex = 7;
    static constexpr int kTranslucentAlpha = 100;
    // The decoration colours by index (RGBA 0-255).
    static constexpr std::array<glm::ivec4, 7> kColors = {
        glm::ivec4(240, 0, 15, 255),  glm::ivec4(255, 127, 0, 255), glm::ivec4(255, 240, 15, 255),
        glm::ivec4(0, 240, 15, 255),  glm::ivec4(0, 255, 255, 255), glm::ivec4(0, 0, 255, 255),
        glm::ivec4(139, 0, 139, 255)};

    explicit DecoratorToolScene(Tool* owner);

    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;

    // --- Used by the logic -------------------------------------------------------------------
    // First point = p; the arrow (or box) preview on, the other off.
    void SetArrowPreview(const glm::vec4& p);
    void SetBoxPreview(const glm::vec4& p);
    void ClearPreviews() { m_arrowPreview = m_boxPreview = false; }
    void SetErasing(bool erasing) { m_erasing = erasing; }
    void SetShowPointerMarker(bool show) { m_pointerMarker = show; }
    void SetProjectScale(float scale) { m_projectScale = scale; }
    void SetPointerPosition(const glm::vec4& p) { m_pointerPosition = p; }
    glm::ivec4 GetColor() const { return m_color; }
    glm::ivec4 GetTranslucentColor() const { return m_translucentColor; }
    // The thickness chosen on the dial, in world units.
    float GetDecorationRadius() const { return RadiusOfStep(m_dial.index[1]); }
    static float RadiusOfStep(int step) { return float(step + 1) * kRadiusPerStep; }

    // --- Used by the menu handler ------------------------------------------------------------
    // 0-6 choose a colour; 7 (the eraser) is ignored; any other index is stored alone.
    void SetColorIndex(int index);
    int GetColorIndex() const { return m_colorIndex; }

    bool HasArrowPreview() const { return m_arrowPreview; }
    bool HasBoxPreview() const { return m_boxPreview; }
    bool IsErasing() const { return m_erasing; }
    bool ShowsPointerMarker() const { return m_pointerMarker; }
    const glm::vec4& GetFirstPoint() const { return m_firstPoint; }

private:
    void SetUpDial();
    void DrawPreview();

    bool m_arrowPreview = false;
    bool m_boxPreview = false;
    bool m_pointerMarker = false;
    bool m_erasing = false;
    float m_projectScale = 1.0f;
    int m_colorIndex = 0;
    glm::vec4 m_pointerPosition{0.0f, 0.0f, 0.0f, 1.0f};
    glm::vec4 m_firstPoint{0.0f, 0.0f, 0.0f, 1.0f};
    glm::ivec4 m_color = kColors[0];
    glm::ivec4 m_translucentColor{240, 0, 15, kTranslucentAlpha};
};
