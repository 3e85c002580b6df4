// RoomManager: the virtual presentation room. The presentation subsystem builds the room, its
// scene and its text board; so far there is no room: GetNode reports that and returns null.
// The lines of the text board are kept: the application pushes them every frame, and the
// board's drawing (with the room) shows the lines of the last frame.
#pragma once

#include <string>
#include <vector>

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

    // Adds one line of marked-up text to the text board for this frame (printf-style: outside
    // text goes in as a "%s" argument, never as the format).
    void PushTextline(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The lines pushed since the last ClearTextlines, in order.
    const std::vector<std::string>& GetTextlines() const { return m_textLines; }
    // Starts the next frame's lines.
    void ClearTextlines() { m_textLines.clear(); }

    // The room's screens and its progress bar come with the room. Until then the room has no
    // progress bar, and refreshing the screens' content after a capture logs once that there
    // are none.
    bool HasProgressBar() const { return false; }
    void CloseProgressBar() {}
    void UpdateDisplayContent();

private:
    Core* m_core = nullptr;
    std::vector<std::string> m_textLines;
    bool m_reportedNoScreens = false;
};
