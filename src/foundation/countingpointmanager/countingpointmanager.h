// Counting points of a project and their binary encoding.
#pragma once

#include "sbframework/sbfilesystem/sbserialisation.h"

#include <glm/glm.hpp>

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "configsettings/configmanager.h"

// So far the point record, the state that the region-of-interest manager reads and sets (the
// proofreading state and the counting menus' refresh flags) and the temporary points that
// automatic counting hands over with their drawing flags; the counting-points subsystem builds
// the rest of the manager.
class CountingPointManager
{
public:
    struct ColorPoint
    {
        glm::vec3 position{0.0f}; // in the project's physical space
        int32_t color = 0;        // colour id
        int32_t uniqueID = 0;     // names the point's store key
    };

    // 1 while a proofreading session runs; any other value is idle (0 at construction).
    int GetState() const { return m_state; }
    void SetState(int state) { m_state = state; }
    // The counting tool's menus of the two hands read these and reset them.
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }

    // ---- Temporary points of automatic counting (any thread; guarded by the manager's mutex) ----
    // Appends the points, each clamped into the box [boxMin, boxMax] component by component.
    void InsertTempPoints(const std::vector<glm::vec3>& points, const glm::vec3& boxMin, const glm::vec3& boxMax)
    {
        std::lock_guard<std::mutex> lock(m_tempMutex);
        for (const glm::vec3& p : points)
            m_tempPoints.push_back(glm::clamp(p, glm::min(boxMin, boxMax), glm::max(boxMin, boxMax)));
    }
    std::vector<glm::vec3> GetTempPoints() const
    {
        std::lock_guard<std::mutex> lock(m_tempMutex);
        return m_tempPoints;
    }
    void SetDrawTempPoints(bool draw)
    {
        std::lock_guard<std::mutex> lock(m_tempMutex);
        m_drawTempPoints = draw;
    }
    bool GetDrawTempPoints() const
    {
        std::lock_guard<std::mutex> lock(m_tempMutex);
        return m_drawTempPoints;
    }
    // Raises the draw-last-result flag only for true, with temporary points and the setting
    // "showLastCountResult" on.
    void SetDrawLastTempPoints(bool draw)
    {
        std::lock_guard<std::mutex> lock(m_tempMutex);
        if (draw && !m_tempPoints.empty() && ConfigManager::GetBoolVariable("showLastCountResult"))
            m_drawLastTempPoints = true;
    }
    bool GetDrawLastTempPoints() const
    {
        std::lock_guard<std::mutex> lock(m_tempMutex);
        return m_drawLastTempPoints;
    }

private:
    mutable std::mutex m_tempMutex;
    std::vector<glm::vec3> m_tempPoints;
    bool m_drawTempPoints = false;
    bool m_drawLastTempPoints = false;
    std::pair<bool, bool> m_areMenusDirty{false, false};
    int32_t m_state = 0;
};

// position, color, uniqueID.
template <>
struct SB::Serialiser<CountingPointManager::ColorPoint> : SB::RecordSerialiser<SB::Serialiser<CountingPointManager::ColorPoint>, CountingPointManager::ColorPoint>
{
    static constexpr size_t kMinSize = 20;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.position, x.color, x.uniqueID);
    }
};
