// RoomManager: the virtual presentation room. The presentation subsystem builds the room, its
// scene and its text board; so far there is no room: GetNode reports that and returns null.
// The lines of the text board are kept: the application pushes them every frame, and the
// board's drawing (with the room) shows the lines of the last frame.
//
// Seats and the walking area, which the teleport reads: the table mode (0 off, 1 conference,
// 2 round table, 3 interview) and the chair count are plain stores, and UpdateChairLayout (the
// last step of the room's per-frame update) turns them into seat transforms in the room's
// frame (z up), at most kMaxChairs:
//   1 conference   ceil(n / 2) seats Rz(-pi/2) at (i - 2, -1, 0), then floor(n / 2) seats
//                  Rz(+pi/2) at (i - 2, +1, 0), i from 0 in each row;
//   2 round table  n seats at (1.3 sin a, -1.3 cos a, 0) turned Rz(a - pi/2), a = i x pi/4;
//   3 interview    Rz(-pi/2) at (0, -1, 0) and Rz(+pi/2) at (0, +1, 0);
// any other mode leaves the seats as they are. Every seat turns the chair's local +x away from
// the table. The walking area is the box between the room model's nodes "WalkingDummyMin" and
// "WalkingDummyMax"; it is (0, 0, 0) to (0, 0, 0) until the room (or whoever places the room)
// sets it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "foundation/voxels/raster.h"

class Core;
class ITransformation;
namespace SB
{
class SceneNode;
}

class RoomManager
{
public:
    RoomManager() = default;
    RoomManager(const RoomManager&) = delete;
    RoomManager& operator=(const RoomManager&) = delete;

    void Init(Core* core) { m_core = core; }
    // The room's scene node; null (logged) while rooms are not available.
    SB::SceneNode* GetNode();

    // Adds one line of marked-up text to the text board for this frame (printf-style: outside
    // text goes in as a "%s" argument, never as the format).
    void PushTextline(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The lines pushed since the last ClearTextlines, in order.
    const std::vector<std::string>& GetTextlines() const { return m_textLines; }
    // Starts the next frame's lines.
    void ClearTextlines() { m_textLines.clear(); }

    // The room's progress bar (long transfers such as the sharing upload). Its state is kept
    // here and handed to the host's callbacks, which show it.
    void OpenProgressBar(const std::string& caption);
    void UpdateProgressBar(float fraction);
    void CloseProgressBar();
    bool IsProgressBarOpen() const { return m_progressOpen; }
    const std::string& GetProgressCaption() const { return m_progressCaption; }
    float GetProgressFraction() const { return m_progressFraction; }
    // open (true) or close (false) with the caption.
    void SetProgressBarCallback(std::function<void(bool, const std::string&)> callback) { m_progressCallback = std::move(callback); }
    void SetUpdateProgressBarCallback(std::function<void(float)> callback) { m_updateCallback = std::move(callback); }
    // Whether the room shows a progress bar (HasProgressBar is how a capture's end asks).
    bool HasProgressBar() const { return m_progressOpen; }
    // The room's screens come with the room; until then refreshing their content after a
    // capture logs once that there are none.
    void UpdateDisplayContent();

    // The picture of the room's display screens (a 2-D raster; grey, RGB or RGBA): the screens
    // are switched on (display state 1); keep: the raster is also kept as the screens' content
    // (GetDisplayRaster). The screens themselves are drawn with the room.
    void DisplayRaster(const Raster& raster, bool keep);
    // Clears the picture of the room's display screens. The screens come with the room; until
    // then this logs once that there are none.
    void ClearFrameBuffer();
    // 0 switches every display screen off.
    void SetDisplayState(int state) { m_displayState = state; }
    int GetDisplayState() const { return m_displayState; }
    const Raster& GetDisplayRaster() const { return m_displayRaster; }

    // --- Seats and the walking area ---------------------------------------------------------

    static constexpr int kMaxChairs = 10;
    void SetTableSeating(uint8_t mode) { m_tableMode = mode; }
    int GetTableMode() const { return m_tableMode; }
    void SetChairCount(int count) { m_chairCount = count; }
    int GetChairCount() const { return m_chairCount; }
    // Rebuilds the seat transforms from the table mode and the chair count (see above; a count
    // below 0 counts as 0, one above kMaxChairs as kMaxChairs).
    void UpdateChairLayout();
    // A copy of the current seat transforms (the position in the fourth column).
    std::vector<glm::mat4> GetChairTransforms() const { return m_chairTransforms; }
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
    Core* m_core = nullptr;
    std::vector<std::string> m_textLines;
    bool m_reportedNoScreens = false;
    bool m_reportedNoDisplayBuffer = false;
    bool m_progressOpen = false;
    std::string m_progressCaption;
    float m_progressFraction = 0.0f;
    std::function<void(bool, const std::string&)> m_progressCallback;
    std::function<void(float)> m_updateCallback;

    int m_displayState = 0;
    Raster m_displayRaster;

    int m_tableMode = 0;
    int m_chairCount = 0;
    std::vector<glm::mat4> m_chairTransforms;
    std::vector<glm::mat4> m_highlightedChairs;
    bool m_highlightedChairShown = false;
    glm::mat4 m_selectedChair{1.0f};
    bool m_selectedChairValid = false;
    glm::vec3 m_walkingAreaMin{0.0f};
    glm::vec3 m_walkingAreaMax{0.0f};
};
