// RoomManager: the virtual presentation room in which projects are shown. It owns four model
// trees: the room ("models/room/room_0_windows.bdae": walls, windows, floor and the three display
// screens "TV", "TV001", "TV002"), the conference table, the round table and the office chair,
// which is drawn once per seat with instancing.
//
// Which parts of the room show:
// - GetNode gives the room tree to draw this frame, or null: null when the floor-and-screens
//   switch is off and the room is off or the sky is the green screen (-2). While the key-frame
//   manager captures, a room that is switched on is always drawn.
// - HideWindows swaps the plain walls ("wall_px001") and the windowed walls ("wall_px002"); with
//   both hidden (the floor-and-screens view) it changes nothing. KeepFloorAndTV shows, while the
//   room is off or the sky is the green screen, only the root's children "Box001", "Box002",
//   "Box003", "Plane014" and "Plane007" (floor and screens).
// - Sky identifiers: 0 "Nebulae", 1 "Sunny", 2 "Sunset", -1 "None", -2 "Green Screen". The shared
//   sky identifier carries the floor-and-screens switch as 8: the identifier XOR 8 when it is on;
//   it reads as value / 8 != 0 and the identifier as value % 8 (truncated division: -9 is
//   identifier -1 with the switch on, 10 identifier 2 with it on).
//
// Shared mode: while the multi-user client is connected (state 2) or a narration plays (2) or
// pauses (3), the room's on switch, the sky, the brightness and its automatic mode, the table mode
// and the chair count come from the shared world state instead of the local switches and
// settings. Table mode and chair count from the shared state are clamped as the configuration
// menu keeps them (conference at most 10 seats, round table at most 8, interview 2, off 0).
//
// Brightness (Update, every frame): with "useAutoRoomBrightness" on, the room fades from 1.0 to
// 0.4 over 3 seconds when a project opens and back over 3 seconds when it closes; a fade that
// reverses midway goes on from the level reached. With it off the room takes "roomBrightness"
// (tinting the tree only when the value changes). The three screens are never tinted.
//
// Seats (UpdateChairLayout, the last step of Update), in the room's frame (z up), n = chair count
// bounded to 0..kMaxChairs:
//   1 conference   ceil(n / 2) seats Rz(-pi/2) at (i - 2, -1, 0), then floor(n / 2) seats
//                  Rz(+pi/2) at (i - 2, +1, 0), i from 0 in each row;
//   2 round table  n seats at (1.3 sin a, -1.3 cos a, 0) turned Rz(a - pi/2), a = i x pi/4;
//   3 interview    Rz(-pi/2) at (0, -1, 0) and Rz(+pi/2) at (0, +1, 0);
// any other mode leaves the seats and the furniture's visibility as they are. Every seat turns
// the chair's local +x away from the table. The chair tree is drawn in one instanced draw per
// mesh (RenderNodes); highlighted seats are drawn first in the highlight colour through
// everything.
//
// Screens: in display state 0 every Update draws this frame's text lines into the 640 x 420
// display frame buffer; DisplayRaster puts a picture there instead (display state 1). Pictures
// other than grey (R8), RGB8 and RGBA8 are converted to RGB8 first, so nothing reads past a
// picture's bytes. The three screens show the frame buffer's texture.
//
// Progress bar: three host callbacks (open with the caption, update with whole percent, close);
// without the matching callback a call does nothing. Only finite fractions below 1 are
// forwarded (negative ones neither: a capture without progress passes -1).
//
// Threads: everything runs on the main-loop thread, which owns the GL context; no locks. Without
// GL functions nothing is loaded or drawn, and the room works as plain state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "foundation/voxels/raster.h"
#include "presentations/screenpicture.h"

class Core;
class ITransformation;
namespace SB
{
class FBO;
class RenderQueue;
class SceneNode;
class Shader;
} // namespace SB

class RoomManager
{
public:
    static constexpr int kMaxChairs = 10;
    static constexpr int kDisplayWidth = 640;
    static constexpr int kDisplayHeight = 420;

    RoomManager();
    ~RoomManager();
    RoomManager(const RoomManager&) = delete;
    RoomManager& operator=(const RoomManager&) = delete;

    // Keeps the core; with GL functions also loads the four models (SetModels), the highlight
    // program and the display frame buffer. Runs on the thread that owns the GL context.
    void Init(Core* core);
    // Prepares the room from the four trees Init loads (any may be null; the room takes them
    // over): scales the roots (room 1.0, conference table 0.8, round table 1.1), hides the
    // furniture, reserves kMaxChairs white instances in every chair node, finds the screens and
    // the walking area and applies the walls for the sky setting. Tools and tests give their own
    // trees here.
    void SetModels(SB::SceneNode* room, SB::SceneNode* conferenceTable, SB::SceneNode* roundTable,
                   SB::SceneNode* chair);

    // Per frame: brightness, the text page of the screens, then the seats.
    void Update(float seconds);

    // --- Room model and visibility ----------------------------------------------------------

    // The room tree to draw this frame, or null (see the top of this file).
    SB::SceneNode* GetNode();
    void SetRoomVisibleState(bool visible);
    bool GetRoomVisibilityState() const { return m_roomVisible; }
    void KeepFloorAndTV(bool keep);
    bool GetKeepTVandFloor() const { return m_keepFloorAndTV; }
    void HideWindows(bool hide);
    // Tints every node of the room but the screens with the grey level.
    void SetBrightness(float level);
    float GetBrightness() const { return m_brightness; }
    // 0 bright, 1 dimming, 2 dim, 3 brightening, 4 manual.
    int GetBrightnessState() const { return m_brightnessState; }
    // True while the room follows the shared world state (see the top of this file).
    bool IsSharedMode() const;
    // The shared sky value's two parts: the identifier and the floor-and-screens switch.
    static int SharedSkyboxIdentifier(int value) { return value % 8; }
    static bool SharedSkyboxKeepsFloorAndTV(int value) { return value / 8 != 0; }

    // --- Text lines -------------------------------------------------------------------------

    // Adds one line of marked-up text to the screens' page for this frame (printf-style: outside
    // text goes in as a "%s" argument, never as the format). At most 1023 characters are kept.
    void PushTextline(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The lines pushed since the last ClearTextlines (or Update), in order.
    const std::vector<std::string>& GetTextlines() const { return m_textLines; }
    // The page's text: each line after a line break (so the page begins with an empty line).
    std::string GetPageText() const;
    // Starts the next frame's lines.
    void ClearTextlines() { m_textLines.clear(); }

    // --- Progress bar -----------------------------------------------------------------------

    void OpenProgressBar(const std::string& caption);
    void UpdateProgressBar(float fraction);
    void CloseProgressBar();
    bool HasProgressBar() const { return m_progressOpen; }
    bool IsProgressBarOpen() const { return m_progressOpen; }
    const std::string& GetProgressCaption() const { return m_progressCaption; }
    // The last fraction forwarded.
    float GetProgressFraction() const { return m_progressFraction; }
    void SetProgressBarCallback(std::function<void(const std::string&)> open) { m_openCallback = std::move(open); }
    void SetUpdateProgressBarCallback(std::function<void(int)> update) { m_updateCallback = std::move(update); }
    void SetCloseProgressBarCallback(std::function<void()> close) { m_closeCallback = std::move(close); }

    // --- Screens ----------------------------------------------------------------------------

    // Draws this frame's text lines into the display frame buffer (display state 0's page).
    void UpdateDisplayContent();
    // Shows a one-plane picture on the screens (display state 1); keep: it is also kept as the
    // slide (GetDisplayRaster) that DisplaySlideRaster shows again.
    void DisplayRaster(const Raster& raster, bool keep = false);
    void DisplaySlideRaster();
    // A frame of an off-screen capture: shown on the screens, the display state unchanged; a
    // finite progress in [0, 1) goes to the progress bar.
    void DisplayOffscreenCapture(const Raster& raster, float progress = -1.0f);
    void ClearFrameBuffer();
    // 0 text page (the screens not fully lit), 1 raster.
    void SetDisplayState(int state);
    int GetDisplayState() const { return m_displayState; }
    // The kept slide.
    const Raster& GetDisplayRaster() const { return m_keptSlide; }
    SB::FBO* GetDisplayFrameBuffer() const { return m_displayFrameBuffer.get(); }
    const std::vector<SB::SceneNode*>& GetScreens() const { return m_screens; }

    // --- Seats and the walking area ---------------------------------------------------------

    void SetTableSeating(uint8_t mode) { m_tableMode = mode; }
    int GetTableMode() const { return m_tableMode; }
    void SetChairCount(int count) { m_chairCount = count; }
    int GetChairCount() const { return m_chairCount; }
    // The largest chair count the configuration menu allows in a table mode.
    static int MaxChairsOfMode(int mode);
    // Rebuilds the seat transforms from the table mode and the chair count (see above).
    void UpdateChairLayout();
    // A copy of the current seat transforms (the position in the fourth column).
    std::vector<glm::mat4> GetChairTransforms() const { return m_chairTransforms; }
    SB::SceneNode* GetTable() const { return m_conferenceTable.get(); }
    SB::SceneNode* GetRoundTable() const { return m_roundTable.get(); }
    SB::SceneNode* GetChair() const { return m_chair.get(); }
    // Draws the seats (highlighted ones first) with the core's camera.
    void RenderNodes(SB::RenderQueue& queue);
    // on: the seat joins the highlighted seats (a seat already among them is not added again);
    // off: no seat is highlighted. The drawing of every frame switches the highlight off again.
    void SetHighlightedChair(bool on, const glm::mat4& seat);
    bool GetIsHighlightedChairShown() const { return m_highlightedChairShown; }
    const std::vector<glm::mat4>& GetHighlightedChairs() const { return m_highlightedChairs; }
    // The seat the local user took.
    void SetSelectedChairTransform(const glm::mat4& seat);
    const glm::mat4& GetSelectedChairTransform() const { return m_selectedChair; }
    bool IsSelectedChairValid() const { return m_selectedChairValid; }
    // Anchors a project's placement one unit in front of the selected seat, facing the table:
    // the transformation's user coordinate frame becomes the seat moved along its -x axis,
    // turned by Rz(+pi/2). Nothing without a selected seat or a transformation; no effect on a
    // transformation without a user coordinate frame.
    void MoveTransformToFrontOfChair(ITransformation* transformation);
    const glm::vec3& GetMinWalkingArea() const { return m_walkingAreaMin; }
    const glm::vec3& GetMaxWalkingArea() const { return m_walkingAreaMax; }
    // The corners of the walking area, as the room model's walking nodes give them.
    void SetWalkingArea(const glm::vec3& min, const glm::vec3& max)
    {
        m_walkingAreaMin = min;
        m_walkingAreaMax = max;
    }

private:
    // The values that follow the shared state in shared mode.
    bool RoomOn() const;
    int SkyboxValue() const;
    void RunBrightness(bool projectOpen);
    void SetLevel(float level);
    void Turn();
    void DrawChairInstances(SB::SceneNode& node, SB::RenderQueue& queue, const std::vector<glm::mat4>& transforms,
                            bool highlight);
    void ShowOnScreens(const Raster& raster);
    void SetScreensFullyLit(bool lit);
    void GiveScreensTheDisplay();

    Core* m_core = nullptr;
    SB::Shader* m_highlightShader = nullptr;
    std::unique_ptr<SB::SceneNode> m_room;
    std::unique_ptr<SB::SceneNode> m_conferenceTable;
    std::unique_ptr<SB::SceneNode> m_roundTable;
    std::unique_ptr<SB::SceneNode> m_chair;
    std::vector<SB::SceneNode*> m_screens;
    std::vector<glm::mat4> m_chairTransforms;
    std::vector<glm::mat4> m_highlightedChairs;
    glm::mat4 m_selectedChair{1.0f};
    glm::vec4 m_clearColor{0.0f, 0.0f, 0.0f, 1.0f};
    glm::vec3 m_walkingAreaMin{0.0f};
    glm::vec3 m_walkingAreaMax{0.0f};
    bool m_roomVisible = true;
    bool m_keepFloorAndTV = false;
    bool m_brightnessWasManual = false;
    bool m_highlightedChairShown = false;
    bool m_selectedChairValid = false;
    int m_tableMode = 0;
    int m_chairCount = 0;
    int m_displayFont = 0;
    int m_displayWidth = kDisplayWidth;
    int m_displayHeight = kDisplayHeight;
    Raster m_keptSlide;
    float m_brightnessTimer = 0.0f;
    float m_brightness = 1.0f;
    std::vector<std::string> m_textLines;
    std::unique_ptr<SB::FBO> m_displayFrameBuffer;
    int m_brightnessState = 0;
    int m_displayState = 0;
    std::function<void(const std::string&)> m_openCallback;
    std::function<void(int)> m_updateCallback;
    std::function<void()> m_closeCallback;
    bool m_progressOpen = false;
    std::string m_progressCaption;
    float m_progressFraction = 0.0f;
};
