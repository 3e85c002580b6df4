// Decorations of a project (arrows and boxes) and their binary encoding, and the box and dashed
// line drawing that decorations and other parts of the system (bounding boxes) use.
#pragma once

#include "sbframework/sbfilesystem/sbserialisation.h"

#include <glm/glm.hpp>

#include <cstdint>

class GeometryRenderer;
class UserGeometrySync;

// Draws the twelve edges of the axis box min..max into renderer, each corner first transformed
// by transform unless it is exactly the identity. A positive dashLength draws every edge as
// dashes of that length with gaps as long; otherwise one strip c0 c1 c2 c3 c0 c4 c5 c6 c7 c4 and
// the strips c1c5, c2c6, c3c7 (c0 = min, c1 = +x, c2 = +x+y, c3 = +y, c4..c7 the same at max z).
// Each strip is closed first in sync (which records it for the other users, or nothing for a
// recorder without a core) and then in the renderer. Vertices have the width as size.
void DrawBox(GeometryRenderer* renderer, UserGeometrySync& sync, const glm::vec3& min, const glm::vec3& max,
             const glm::mat4& transform, float dashLength, float width, const glm::ivec4& colour);
// Dashes from..to: two-vertex strips of length dashLength with gaps as long, the last cut at to.
// An edge that would need more than kMaxDashes dashes is drawn solid (one strip), and a
// zero-length one as a single dash at from.
void DrawDashedLine(GeometryRenderer* renderer, UserGeometrySync& sync, const glm::vec3& from, const glm::vec3& to,
                    float dashLength, float width, const glm::ivec4& colour);
constexpr int kMaxDashes = 4096;

class DecoratorToolManager
{
public:
    struct Arrow
    {
        glm::vec4 a{0.0f};                // thin tip, in the project's physical space
        glm::vec4 b{0.0f};                // end of the shaft
        glm::vec2 threshold_along{0.0f};  // selectable range of the projection parameter
        glm::ivec4 color{0};              // RGBA 0-255
        glm::ivec4 alternativeColor{0};   // RGBA while selected
        float length = 0.0f;
        float aRadius = 0.0f;
        float bRadius = 0.0f;
        bool isSelected = false;          // never stored
        int32_t id = 0;
    };

    struct Box
    {
        glm::vec4 min{0.0f};
        glm::vec4 max{0.0f};
        glm::ivec4 color{0};
        glm::ivec4 alternativeColor{0};
        float edgeRadius = 0.0f;
        bool isSelected = false; // never stored
        int32_t id = 0;
    };
};

// a, b, threshold_along, color, alternativeColor, length, aRadius, bRadius, id (88 bytes).
template <>
struct SB::Serialiser<DecoratorToolManager::Arrow> : SB::RecordSerialiser<SB::Serialiser<DecoratorToolManager::Arrow>, DecoratorToolManager::Arrow>
{
    static constexpr size_t kMinSize = 88;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.a, x.b, x.threshold_along, x.color, x.alternativeColor, x.length, x.aRadius, x.bRadius, x.id);
    }
};

// min, max, color, alternativeColor, edgeRadius, id (72 bytes).
template <>
struct SB::Serialiser<DecoratorToolManager::Box> : SB::RecordSerialiser<SB::Serialiser<DecoratorToolManager::Box>, DecoratorToolManager::Box>
{
    static constexpr size_t kMinSize = 72;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.min, x.max, x.color, x.alternativeColor, x.edgeRadius, x.id);
    }
};
