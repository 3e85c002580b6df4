// DrawingManager: free-hand drawing strokes, and the binary encoding of their nodes. The
// annotation subsystem builds the strokes and their drawing; so far the manager keeps its owner.
#pragma once

#include "sbframework/sbfilesystem/sbserialisation.h"

#include <glm/glm.hpp>

#include <cstdint>

class Core;

class DrawingManager
{
public:
    DrawingManager() = default;
    explicit DrawingManager(Core* core) : m_core(core) {}
    DrawingManager(const DrawingManager&) = delete;
    DrawingManager& operator=(const DrawingManager&) = delete;

    // One sampled point of a stroke, or an erase or clear event.
    struct DrawingNode
    {
        glm::vec3 position{0.0f};  // project voxel coordinates
        glm::vec3 direction{0.0f}; // brush orientation
        glm::vec3 color{0.0f};     // 0-255 per channel
        float size = 0.0f;         // brush width, or the erase radius
        uint16_t strokeId = 0;
        int32_t type = 0;      // 0 nothing, 1 point, 2 erase, 3 clear
        int32_t brushMode = 0; // brush shape selector
    };

private:
    Core* m_core = nullptr;
};

// Ten floats, one uint16, two int32 (50 bytes, packed).
template <>
struct SB::Serialiser<DrawingManager::DrawingNode> : SB::RecordSerialiser<SB::Serialiser<DrawingManager::DrawingNode>, DrawingManager::DrawingNode>
{
    static constexpr size_t kMinSize = 50;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.position, x.direction, x.color, x.size, x.strokeId, x.type, x.brushMode);
    }
};
