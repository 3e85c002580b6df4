// Counting points of a project and their binary encoding.
#pragma once

#include "sbframework/sbfilesystem/sbserialisation.h"

#include <glm/glm.hpp>

#include <cstdint>
#include <utility>

// So far the point record and the state that the region-of-interest manager reads and sets:
// the proofreading state and the counting menus' refresh flags; the counting-points subsystem
// builds the rest of the manager.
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

private:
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
