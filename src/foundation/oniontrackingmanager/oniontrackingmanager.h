// Onion tracking point series and their binary encoding.
#pragma once

#include "sbframework/sbfilesystem/sbserialisation.h"

#include <glm/glm.hpp>

#include <map>
#include <memory>

class InteractivePoint;

class OnionTrackingManager
{
public:
    // One tracked object: at most one position per frame, a colour and a grabbable handle.
    struct OnionPointSeries
    {
        std::map<int, glm::vec3> m_framePositions;    // frame index to position
        std::shared_ptr<InteractivePoint> m_grabHandle; // shared by copies; not stored
        glm::ivec3 m_color{0};                        // 0-255 per channel
        bool m_isGrabHandleDirty = false;             // not stored
    };
};

// m_color, then m_framePositions.
template <>
struct SB::Serialiser<OnionTrackingManager::OnionPointSeries> : SB::RecordSerialiser<SB::Serialiser<OnionTrackingManager::OnionPointSeries>, OnionTrackingManager::OnionPointSeries>
{
    static constexpr size_t kMinSize = 16;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.m_color, x.m_framePositions);
    }
};
