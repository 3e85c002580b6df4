// CutPlaneManager: the colours of a project's cut planes.
//
// Cut plane i is drawn and listed in colour i of an ordered list of ten RGBA colours (each
// component a float from 0 to 255). When a plane is deleted the planes after it move down one
// index and keep their colours (CycleColor moves the deleted plane's colour to the end). A pair
// of flags tells the cut-plane menus of the two display modes to rebuild their lists.
//
// Stored form: under the metadata store's current experiment and "cutPlanesColorList" ("%s::%s"),
// an int32 count followed by that many vec4 (four little-endian float32 each). LoadColorList
// reads it; VoxelProject::SaveCutPlanesColorList writes the colours of indices 0 to 9.
//
// Every project owns one (BaseProject::GetCutPlaneManager). Threads: the frame-loop thread.
#pragma once

#include <utility>
#include <vector>

#include <glm/vec4.hpp>

class Core;
namespace ProjectIO
{
class DBAccessor;
}

class CutPlaneManager
{
public:
    static constexpr int kColorCount = 10;

    // core may be null.
    explicit CutPlaneManager(Core* core);

    // (right-hand menu must rebuild its list, left-hand menu must); (true, true) at first.
    std::pair<bool, bool> GetDisplayFlags() const { return m_displayFlags; }
    void SetDisplayFlags(std::pair<bool, bool> flags) { m_displayFlags = flags; }

    // The colour of cut plane index. An index outside the list gives the default colour of
    // that index modulo ten (a stored list may be shorter than ten).
    glm::vec4 GetColor(int index) const;
    // Replaces the list by the stored one when the store holds a non-empty one; otherwise the
    // list stays. A stored list is taken whatever its length, up to kMaxStoredColors entries
    // (a longer one is refused with a log line).
    void LoadColorList(const ProjectIO::DBAccessor& db);
    // Moves colour index to the end of the list; nothing for an index outside the list.
    void CycleColor(int index);
    const std::vector<glm::vec4>& GetColors() const { return m_colors; }

    static constexpr size_t kMaxStoredColors = 1024;
    static const std::vector<glm::vec4>& DefaultColors();

private:
    Core* m_core;
    std::pair<bool, bool> m_displayFlags{true, true};
    std::vector<glm::vec4> m_colors;
};
