// RoomManager: the virtual presentation room. The presentation subsystem builds the room, its
// scene and its text board; so far there is no room: GetNode reports that and returns null.
// The lines of the text board are kept: the application pushes them every frame, and the
// board's drawing (with the room) shows the lines of the last frame.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/voxels/raster.h"

class Core;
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
    // The local room switch (room on; true at first) and the switch that keeps only the floor
    // and the screens while the room is off (false at first). Plain stores until the room exists.
    void SetRoomVisibleState(bool visible) { m_roomVisible = visible; }
    bool GetRoomVisibilityState() const { return m_roomVisible; }
    void KeepFloorAndTV(bool keep) { m_keepFloorAndTV = keep; }
    bool GetKeepTVandFloor() const { return m_keepFloorAndTV; }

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

private:
    Core* m_core = nullptr;
    bool m_roomVisible = true;
    bool m_keepFloorAndTV = false;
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
};
