// VirtualDisplay: the 2-D GUI pages inside the VR scene. It owns eight off-screen frame buffers,
// one per view, into which the VR menus are drawn, and shows each view's image on a curved strip
// of a vertical cylinder: three large screens in front of the user (0 the main screen, 1 a lower
// strip, 2 the screen of the dedicated mode), the wrist menu on the first controller (3) and four
// small panels on the controllers (4 to 7; 6 and 7 show a fixed radial-menu picture). It turns
// controller rays into pointer events for the GUI, draws the pointer cursors into the frame
// buffers and carries the grab handle by which the user moves the big screens. On the desktop
// (mode 1) view 0 is the surface of the desktop GUI, drawn over the whole window.
//
// Surfaces: each view is a piece of the cylinder around the local Y axis of the view's model
// matrix, lying towards local -Z at its radius, given by (radius, half-height, half-angle). A
// point at angle theta = atan2(x, -z) and height y has the normalised position
// (theta / half-angle, y / half-height), both in [-1, 1]; the frame buffer's x and y run across
// them as normalised device coordinates (left to right, bottom to top).
//
// Pointer channels: view 0 sends with mask 1, view 1 with 2, view 2 with 28, view 3 with 32.
//
// Core makes two displays with the same Init arguments; the first follows the application's
// headset state, the second is put in VR mode right after Init. Without a GL context (a core made
// for tests) the display keeps all its state and sizes but makes no GL objects and draws nothing.
// Frame-loop thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include <glm/glm.hpp>

#include "sbframework/sbbasicevents.h"
#include "sbframework/sbgui/sbguielement.h"
#include "sbframework/sbvr/trackeddevice.h"

class Core;
class InteractivePoint;
namespace SB
{
class Camera;
class FBO;
class IMaterialFactory;
class QuadMesh;
class RenderQueue;
class SceneNode;
class Shader;
class Texture;
} // namespace SB

// The hit of a pointer ray on a 2-D surface in VR.
struct MenuViewIntersection
{
    // Ray parameter of the hit along the pointing direction; negative for a miss.
    float distance = 0.0f;
    // Hit position on the surface, both components in [-1, 1].
    glm::vec2 normalizedPosition{0.0f};
    // The view hit (0 to 7 on a virtual display).
    int view = 0;
    // The hand: 0 the first controller, 1 the second; -1 an unknown controller.
    int id = 0;
};

class VirtualDisplay
{
public:
    static constexpr int kViewCount = 8;
    static constexpr int kHandCount = 2;
    // The result of IntersectCylinder for a miss: minus the largest finite float.
    static const float kMiss;
    // A clock in milliseconds (the fade); SB::GetTimeMilliseconds unless replaced.
    using Clock = std::function<uint64_t()>;

    VirtualDisplay();
    virtual ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // The core, the material factory of the handle model, the grid's columns and rows, the main
    // screen's (radius, half-height) and half-angle, and the desktop DPI. Mode becomes 1.
    void Init(Core* core, SB::IMaterialFactory* materials, int columns, int rows, glm::vec2 size, float angle,
              glm::ivec2 dpi);
    // Advances a running transition (2 per second, so 0.5 s end to end) and recomputes the model
    // matrices of views 0 to 2.
    void Update(float dt);
    // Draws the visible views (with drawScreens the three big screens and, in VR, the handle).
    void Draw(SB::Camera* camera, bool drawScreens);

    // Draws into a view's frame buffer: Bind clears it and sets the viewport and the text
    // engine's size and DPI; UnBind flushes the text and binds the frame buffer bound before.
    void Bind(int view);
    void UnBind();
    // The view's frame buffer; null for views 6 and 7, views outside 0 to 7 and without GL.
    SB::FBO* GetFrameBuffer(int view) const;
    // Identity with element [0][0] = height / width of the view's frame buffer.
    glm::mat4 GetProjectionMatrix(int view) const;
    // The layout context of the view's frame buffer. In mode 1, asking for view 0 first resizes
    // it to the window's frame-buffer size given by SetScreenSize.
    SB::GUIScreen GetSurface(int view);

    // The controller's ray against the wrist menu only, or with allViews against views 1, 2, 0
    // (while the transition value is below 0.5) and 3. An unknown controller is reported and
    // gives id -1 without touching any cursor.
    MenuViewIntersection GetIntersection(SB::VR::IControllerPtr controller, bool allViews);
    // The ray (origin, direction) of a hand against views 1, 2, 0 (t < 0.5) and 3, of those that
    // IsViewVisible accepts: the nearest positive hit wins; a total miss keeps view 1 with a
    // negative distance. Each tested view stores the hand's position on it and hides the hand's
    // cursor there on a miss; when the wrist menu wins the cursors of hand 1 on views 0 to 2 are
    // hidden.
    MenuViewIntersection GetIntersection(glm::vec3 origin, glm::vec3 direction, int hand);

    // Pointer events through the core's event manager with the view's mask. Events of an id
    // other than 0 and 1, or of a view outside 0 to 7, are dropped.
    void CursorDown(const MenuViewIntersection& hit);
    void CursorMove(const MenuViewIntersection& hit);
    void CursorUp(const MenuViewIntersection& hit);
    // Draws the cursors of the hands shown on the view into the bound frame buffer (VR only).
    void DrawCursor(int view);
    void HideCursor(int hand);
    // Releases every pressed button of the hand and forgets its last view.
    void ReleaseCursor(int hand);
    // The hand's last view, -1 for none.
    int GetPrevIntersection(int hand) const;
    // The channel mask of a view's pointer events: 0 -> 1, 1 -> 2, 2 -> 28, 3 -> 32, others 0.
    static uint8_t GetMask(int view);

    // 1 desktop, 0 VR. Only a change acts: 1 restores the desktop DPI, 0 re-creates the frame
    // buffers and sets the DPI to 72.
    void SetMode(int mode);
    int GetMode() const { return m_mode; }
    // Not hidden and drawn in the current state (the conditions of each view); false outside
    // 0 to 7.
    bool IsViewVisible(int view) const;
    void SetViewVisible(int view, bool on);
    // The wrist menu, or a panel on a present controller, is visible.
    bool HasHandleMenu() const;
    void SetControllers(SB::VR::IControllerPtr first, SB::VR::IControllerPtr second);
    // The handle object's enabled flag.
    void SetEnabled(bool on);

    // Stores the handle, gives it the hit radius 0.1 and disables it until the next placement.
    void SetHandleObject(std::shared_ptr<InteractivePoint> handle);
    const std::shared_ptr<InteractivePoint>& GetHandleObject() const { return m_handle; }
    // Moves the handle (and so the screens) and cancels a pending placement.
    void SetHandleObjectTransform(const glm::mat4& transform);
    glm::mat4 GetHandleObjectTransfrom() const;
    // The next Draw with screens places the screens in front of the viewer.
    void ResetPosition() { m_pendingReset = true; }

    void StartTransitionToDedicatedMode() { m_transitionState = 2; }
    void StartTransitionToNormalMode() { m_transitionState = 3; }
    // 0 normal, 1 dedicated, 2 going to dedicated, 3 going to normal.
    int GetTransitionState() const { return m_transitionState; }
    float GetTransitionValue() const { return m_t; }
    // The screens fade in from transparent over the next 500 ms.
    void TrigerFadeOut();
    // The fade factor now: 0 right after TrigerFadeOut, rising by 0.002 per millisecond to 1 at
    // 500 ms (1 before the first TrigerFadeOut).
    float GetFade() const;

    // Scales the wrist menu's width (its aspect 3.5 s, half-angle 0.667 s, frame buffer
    // (3.5 s x 50) x 50).
    void ChangeWristMenuWidthHeight(float scale);
    void SetScreenSize(const SB::ScreenBufferSizes& sizes) { m_screenSizes = sizes; }
    glm::ivec2 GetDPI() const { return m_dpi; }
    glm::ivec2 GetDesktopDPI() const { return m_desktopDPI; }
    // The main screen's (radius, half-height).
    glm::vec2 GetSize() const { return m_size; }

    // The intersection of a ray with a view surface (see the header comment): the ray
    // parameter of the far root of the ray with the cylinder, when that point lies within the
    // half-height and half-angle (normalizedPosition then receives it), else kMiss.
    static float IntersectCylinder(float halfAngle, float radius, float halfHeight, const glm::mat4& model,
                                   const glm::vec3& origin, const glm::vec3& direction, glm::vec2* normalizedPosition);

    // State of the views, for the application and tests.
    // The frame-buffer size the view has (0 x 0 for views 6 and 7).
    glm::ivec2 GetFrameBufferSize(int view) const;
    // The view's (radius, half-height, half-angle).
    glm::vec3 GetViewSurface(int view) const;
    float GetViewAspect(int view) const;
    // The view's model matrix now (controllers at their current poses).
    glm::mat4 GetViewModelMatrix(int view) const;
    // The world transform of the big screens.
    const glm::mat4& GetAnchor() const { return m_anchor; }
    const glm::mat4& GetHandleOffset() const { return m_handleOffset; }
    bool IsCursorHidden(int view, int hand) const;
    bool IsCursorPressed(int view, int hand) const;
    glm::vec2 GetCursorPosition(int view, int hand) const;
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    SB::SceneNode* GetHandleModel() const { return m_handleModel.get(); }

private:
    void CreateFrameBuffers();
    // Sizes (and with GL makes or resizes) one view's frame buffer.
    void SizeFrameBuffer(int view, int width, int height);
    void UpdateViewTransforms();
    // 0 the first controller, 1 the second, -1 (reported) any other.
    int GetControllerIndex(const SB::VR::IControllerPtr& controller) const;
    // The controller's pose in the scene.
    glm::mat4 ControllerWorldMatrix(const SB::VR::IControllerPtr& controller) const;
    // Tests one view for a hand, storing the hand's cursor state on it.
    MenuViewIntersection TestView(int view, const glm::vec3& origin, const glm::vec3& direction, int hand);
    // Releases every pressed button of the hand (with the mask of its view).
    void ReleaseButtons(int hand);
    void SendButton(int view, int hand, bool pressed);
    uint64_t Now() const;
    // Draws the grid for one view with the current program.
    void DrawView(SB::Shader* shader, const glm::mat4& viewProjection, int view, const glm::vec4& colour,
                  SB::Texture* texture, SB::FBO* frameBuffer);
    void MakeGrid(int columns, int rows);
    void LoadResources();

    Core* m_core = nullptr;
    SB::IMaterialFactory* m_materials = nullptr;
    glm::vec2 m_size{0.0f};
    float m_angle = 0.0f;
    glm::ivec2 m_desktopDPI{72};
    glm::ivec2 m_dpi{72};
    int m_mode = 1;

    // The grid shared by all views.
    uint32_t m_vertexBuffer = 0;
    uint32_t m_indexBuffer = 0;
    int m_indexCount = 0;
    SB::Shader* m_curvedShader = nullptr;
    SB::Shader* m_screenSpaceShader = nullptr;
    SB::Shader* m_spriteShader = nullptr;
    int32_t m_sizeLocation = -1;
    int32_t m_angleLocation = -1;

    std::array<std::unique_ptr<SB::FBO>, kViewCount> m_frameBuffers;
    std::array<glm::ivec2, kViewCount> m_frameBufferSizes{};
    std::array<bool, kViewCount> m_hidden{};
    std::array<float, kViewCount> m_aspect{};
    // Per view and hand.
    std::array<std::array<glm::vec2, kHandCount>, kViewCount> m_cursorPositions{};
    std::array<std::array<bool, kHandCount>, kViewCount> m_cursorHidden{};
    std::array<std::array<bool, kHandCount>, kViewCount> m_pressed{};
    std::array<int, kHandCount> m_lastView{-1, -1};

    SB::VR::IControllerPtr m_firstController;
    SB::VR::IControllerPtr m_secondController;

    std::shared_ptr<InteractivePoint> m_handle;
    std::unique_ptr<SB::SceneNode> m_handleModel;
    SB::SceneNode* m_glow = nullptr;
    std::unique_ptr<SB::RenderQueue> m_renderQueue;
    glm::mat4 m_anchor{1.0f};
    glm::mat4 m_handleOffset{1.0f};
    glm::mat4 m_inverseHandleOffset{1.0f};
    bool m_pendingReset = true;

    std::array<glm::mat4, 3> m_screenMatrices{glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f)};
    glm::mat4 m_wristMatrix{1.0f};
    glm::mat4 m_panelMatrix{1.0f};
    glm::mat4 m_firstControllerMatrix{1.0f};

    int m_transitionState = 0;
    float m_t = 0.0f;
    uint64_t m_fadeStart = 0;

    glm::vec2 m_wristSurface{0.08f, 0.02f};
    float m_wristAngle = 0.667f;
    float m_wristScale = 1.0f;
    SB::ScreenBufferSizes m_screenSizes;

    std::shared_ptr<SB::Texture> m_cursorTexture;
    std::shared_ptr<SB::Texture> m_radialMenuTexture;
    std::unique_ptr<SB::QuadMesh> m_sprite;

    int32_t m_savedFrameBuffer = 0;
    std::array<int32_t, 4> m_savedViewport{};
    glm::ivec2 m_savedTextViewport{0};
    glm::ivec2 m_savedTextDPI{0};
    Clock m_clock;
};
