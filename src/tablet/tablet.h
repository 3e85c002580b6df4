// Tablet: the hand-held panel of headset mode. A model ("models/Tablet/Tablet.bdae") whose node
// "Screen" shows the GUI page "TabletMenu.xml", drawn into a 780 x 520 frame buffer, with three
// tabs: Histogram (the volume's histogram, the mean intensity per channel, the porosity),
// Colocalization (two channels and the share of each that colocalises) and Whiteboard (a drawing
// surface shared with the other users of a session). The user carries it by an invisible grab
// box in the object scene and points at the screen with a controller ray; the pointer tool hands
// the hits to the cursor operations, which send pointer events on GUI channel 64.
//
// The screen plane is the grab box's y = 0 face (box frame: x right, z up, y away from the
// viewer), inset 0.0225 along x and 0.01 along z (both times the box's scale); the page and the
// whiteboard map onto it as GetIntersection and WhiteboardPixel describe.
//
// Whiteboard: while a hand holds the pointer on the Whiteboard tab, each move paints a segment
// from the previous point into the RGBA8 texture of the page element "Whiteboard" with the
// compute program "Whiteboard.cs". Connected to a session, segments and clears go out as shared
// state instead and every instance paints what comes back through the world state. While the tab
// is open the picture is read back every frame and shown on the room's display.
//
// WhiteboardStroke is the whiteboard segment that users share through the world state, with its
// binary encoding.
//
// Frame-loop thread only (GL, events and the shared state are read there). Without a GL context
// the page is laid out and handles events and actions, but nothing is drawn or painted.
#pragma once

#include <array>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "foundation/voxels/raster.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbfilesystem/sbserialisation.h"
#include "virtualdisplay/virtualdisplay.h"

class Core;
class InteractiveBox;
namespace SB
{
class FBO;
class GUIElement;
class QuadMesh;
class RenderQueue;
class SceneNode;
class Shader;
class Texture;
namespace VR
{
class IController;
}
} // namespace SB

// One line segment of the shared whiteboard, in texture pixels.
struct WhiteboardStroke
{
    glm::ivec2 point1{0};
    glm::ivec2 point2{0};
    glm::ivec4 color{0}; // red, green, blue, alpha, each 0 to 255
    float radius = 0.0f; // pen radius
};

// Eight int32 (the two points, the colour), then the radius: 36 bytes.
template <>
struct SB::Serialiser<WhiteboardStroke> : SB::RecordSerialiser<SB::Serialiser<WhiteboardStroke>, WhiteboardStroke>
{
    static constexpr size_t kMinSize = 36;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.point1, x.point2, x.color, x.radius);
    }
};

class Tablet : public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    static constexpr const char* kPageFile = "TabletMenu.xml";
    static constexpr const char* kModelFile = "models/Tablet/Tablet.bdae";
    static constexpr const char* kWhiteboardShader = "Whiteboard.cs";
    // The GUI channel of the tablet's pointer events.
    static constexpr uint8_t kPointerChannel = 64;
    // The view the tablet's hits carry.
    static constexpr int kView = 9;
    // The grab box, in metres (x width, y thickness, z height).
    static constexpr glm::vec3 kBoxSize{0.46f, 0.03f, 0.32f};
    // The screen's inset in the box: along x and along z (times the box's scale).
    static constexpr float kScreenInsetX = 0.0225f;
    static constexpr float kScreenInsetZ = 0.01f;
    // Pixels at the top of the screen taken by the tab bar, above the whiteboard.
    static constexpr int kTabBarPixels = 75;
    // The share of the screen's width that the whiteboard's texture spans, centred.
    static constexpr double kWhiteboardWidthShare = 0.945;
    // No previous stroke point.
    static constexpr glm::ivec2 kNoPoint{INT_MAX, INT_MAX};

    // The tabs, their contents and their labels, in this order: Histogram, Colocalization,
    // Whiteboard.
    static constexpr std::array<const char*, 3> kTabNames = {"Histogram", "Colocalization", "Whiteboard"};

    // hand: kept for the core's creation arguments; the tablet serves both hands.
    Tablet(Core* core, int hand);
    ~Tablet() override;
    Tablet(const Tablet&) = delete;
    Tablet& operator=(const Tablet&) = delete;

    // Loads the model and the page, makes the screen frame buffer (size in pixels), the grab box
    // (added to the core's object scene), the cursor sprite and the whiteboard; selects the
    // Histogram tab.
    void Init(glm::ivec2 size, glm::ivec2 dpi);
    // Lays the page out, follows the visible flag with the grab box; on the Whiteboard tab, the
    // shared strokes and clears (in a session) and the read-back to the room display.
    void Update(float dt);
    // Renders the page and the cursors into the screen frame buffer and puts it on the model's
    // "Screen" node (only while visible).
    void DrawScreen();
    // Draws the model with the core's camera (only while visible).
    void Draw();

    glm::ivec2 GetSize() const { return m_size; }
    glm::ivec2 GetDPI() const { return m_dpi; }
    // Whether the tablet is shown (false until a menu shows it).
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    // Places the tablet: the grab box's transformation.
    void SetTransformation(const glm::mat4& transformation);

    // The hit of the controller's pointer ray on the screen; a record of zeros when it misses.
    MenuViewIntersection GetIntersection(const std::shared_ptr<SB::VR::IController>& controller) const;
    // The same for a ray in the scene (origin, direction) against a box with rotation axes
    // (normalised here), corner position and uniform scale; id 0 for the right hand, else 1.
    static MenuViewIntersection IntersectScreen(const glm::vec3& origin, const glm::vec3& direction,
                                                const glm::mat4& boxRotation, const glm::vec3& boxPosition, float scale,
                                                bool rightHand);

    // Pointer events of hand i.id on the page. Records of other hands than 0 and 1 are dropped.
    void CursorDown(const MenuViewIntersection& i);
    void CursorMove(const MenuViewIntersection& i);
    void CursorUp(const MenuViewIntersection& i);

    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;

    // Measurements from the volume renderer.
    void SetHistogram(const std::vector<glm::vec4>& bins, const glm::mat4& colorMatrix);
    void SetAverageIntensities(const glm::vec4& means, const glm::mat4& colorMatrix);
    void SetPorosity(float porosity);
    void SetColocalizationResults(const glm::vec2& fractions);

    // The texts of the measurements.
    static std::string AverageIntensityText(float mean, const glm::vec4& colour);
    static std::string PorosityText(float porosity);
    // which: 1 or 2 (the first or the second channel).
    static std::string ColocalizationText(int which, float fraction);
    // A channel argument: decimal digits only, 0 <= channel < channelCount; false otherwise.
    static bool ParseChannel(const std::string& argument, int channelCount, int& channel);
    // The whiteboard pixel under a normalised screen position, for a texture of that size on a
    // screen of that height in pixels. The tab bar lies at negative y.
    static glm::ivec2 WhiteboardPixel(const glm::vec2& normalized, const glm::ivec2& textureSize, int screenHeight);

    // Paints one segment into the whiteboard texture / clears the texture (no session logic).
    void PaintStroke(const WhiteboardStroke& stroke);
    void ClearWhiteboard();
    // The pen colour for the session state (0..255 per component).
    glm::ivec4 PenColor() const;

    const std::string& GetCurrentTab() const { return m_currentTab; }
    SB::GUIElement* GetPage() const { return m_page.get(); }
    SB::SceneNode* GetModel() const { return m_model.get(); }
    SB::FBO* GetFrameBuffer() const { return m_frameBuffer.get(); }
    const std::shared_ptr<InteractiveBox>& GetGrabBox() const { return m_grabBox; }
    // The last pointer position of a hand on the page, (-1, -1) after a cursor was drawn.
    glm::vec2 GetPointerPosition(int hand) const { return m_pointerPositions[hand & 1]; }
    int GetDrawingHand() const { return m_drawingHand; }
    const glm::ivec2& GetPreviousStrokePoint() const { return m_previousStrokePoint; }
    // The whiteboard texture (null when the page has none) and its size.
    const std::shared_ptr<SB::Texture>& GetWhiteboardTexture() const { return m_whiteboardTexture; }
    glm::ivec2 GetWhiteboardSize() const { return m_whiteboardSize; }
    // The last read-back of the whiteboard (rows as the texture stores them).
    const Raster& GetWhiteboardRaster() const { return m_whiteboardRaster; }

private:
    void ResetTabs();
    void SelectTab(const std::string& name);
    void DrawCursors();
    void SetLabelText(const char* element, const std::string& text);
    void ShowRoomDefault();
    void SelectColocChannel(int index, const std::string& argument);
    void SetupWhiteboard();
    // Binds the texture as image 0 with the program and the uniforms; false when there is none.
    bool BindWhiteboard(const WhiteboardStroke& stroke, int clear);
    void StrokeStep(const MenuViewIntersection& i);
    void UpdateWhiteboard();

    Core* m_core;
    int m_hand;
    glm::ivec2 m_size{0};
    glm::ivec2 m_dpi{0};
    bool m_visible = false;
    std::unique_ptr<SB::FBO> m_frameBuffer;
    std::unique_ptr<SB::SceneNode> m_model;
    std::unique_ptr<SB::RenderQueue> m_renderQueue;
    std::unique_ptr<SB::GUIElement> m_page;
    std::array<glm::vec2, 2> m_pointerPositions{glm::vec2(0.0f), glm::vec2(0.0f)};
    SB::Shader* m_spriteShader = nullptr;
    std::shared_ptr<SB::QuadMesh> m_sprite;
    std::shared_ptr<SB::Texture> m_cursorTexture;
    std::shared_ptr<InteractiveBox> m_grabBox;
    std::string m_currentTab;

    // Whiteboard.
    std::shared_ptr<SB::Texture> m_whiteboardTexture;
    glm::ivec2 m_whiteboardSize{0};
    SB::Shader* m_whiteboardShader = nullptr;
    int m_drawingHand = -1;
    glm::ivec2 m_previousStrokePoint = kNoPoint;
    Raster m_whiteboardRaster;
};
