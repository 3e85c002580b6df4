// Decorations of a project (arrows and boxes) and their binary encoding, and the box and dashed
// line drawing that decorations and other parts of the system (bounding boxes) use.
//
// DecoratorToolManager keeps the arrows and boxes that users place in a project. Every project
// made with a core owns one (BaseProject::GetDecoratorToolManager); opening the project file
// hands it the metadata store (InjectDB), which loads the records; the decorator tool adds,
// selects and deletes; Update adopts the lists other users shared and draws them.
//
// Units: in memory the points are in the project's physical space (voxel coordinates times the
// raw store key "voxelSize", (1, 1, 1) when absent); the store keeps voxel coordinates. Radii do
// not depend on the project's scale: Update multiplies them by it.
//
// Store keys, each "<experiment>::<name>": "arrowDecorations::%d" (one 88-byte arrow record,
// points in voxels, w = 1, length measured in voxels), "boxDecorations::%d" (one 72-byte box
// record, corners in voxels), "m_arrow_count", "m_box_count", "m_next_arrow_id",
// "m_next_box_id" (4 raw bytes each), and the legacy "arrows::..." and "boxes::..." records
// (physical space), migrated and deleted by InjectDB. While the setting "demoMode" is on or the
// multi-user client is connected or recording the store is frozen: no write and no delete, while
// the lists still change and are still shared.
//
// Shared world state: the arrows are item 9, the boxes item 10 (an int32 count, then records in
// the stored formats, physical space). Update adopts a received list when it differs from the
// local one in any stored field of any record, or in length.
//
// Threads: the frame-loop thread; no locks.
#pragma once

#include "sbframework/sbfilesystem/sbserialisation.h"

#include <glm/glm.hpp>

#include <cstdint>
#include <memory>
#include <vector>

class BaseProject;
class Core;
class GeometryRenderer;
class UserGeometrySync;
namespace ProjectIO
{
class DBAccessor;
}
namespace StateSync
{
class WorldState;
}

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

    using ArrowList = std::vector<Arrow>;
    using BoxList = std::vector<Box>;

    DecoratorToolManager();
    ~DecoratorToolManager();
    DecoratorToolManager(const DecoratorToolManager&) = delete;
    DecoratorToolManager& operator=(const DecoratorToolManager&) = delete;

    void InjectCore(Core* core) { m_core = core; }
    // Attaches the store (a default accessor, attached to none, for null), reads the counters,
    // migrates legacy records and loads the arrows and boxes. Loading neither stores nor shares.
    void InjectDB(std::shared_ptr<ProjectIO::DBAccessor> db);

    // Adds an arrow from a (thin tip) to b; radius becomes the shaft thickness.
    void PushArrow(const glm::vec4& a, const glm::vec4& b, float radius, const glm::ivec4& color);
    // Adds the box spanned by two opposite corners given in any order.
    void PushBox(const glm::vec4& p, const glm::vec4& q, float edgeRadius, const glm::ivec4& color);
    // Select every arrow or box the point hits; a set flag stays set until the next Update.
    void SelectArrow(const glm::vec4& point);
    void SelectBox(const glm::vec4& point);
    void UnselectAll();
    void DeleteSelectedArrows();
    void DeleteSelectedBoxes();
    // Remove all records of one kind and reset its counters (ids start again at 0).
    void ClearArrows();
    void ClearBoxes();
    ArrowList GetArrowContainer() const { return m_arrows; }
    BoxList GetBoxContainer() const { return m_boxes; }
    bool GetIsShowingDecorations() const { return m_isShowingDecorations; }
    void SetIsShowingDecorations(bool show) { m_isShowingDecorations = show; }
    int GetArrowCount() const { return m_arrow_count; }
    int GetBoxCount() const { return m_box_count; }
    int GetNextArrowId() const { return m_next_arrow_id; }
    int GetNextBoxId() const { return m_next_box_id; }
    // Per frame: adopts shared lists when the core's world state changed, draws when shown
    // (scaled by the project's placement), then clears every selection.
    void Update(GeometryRenderer* renderer, BaseProject* project, float dt);
    // Takes the arrow and box lists of a world state that differ from the local ones.
    void AdoptSharedDecorations(const StateSync::WorldState& world);
    // Store the counters (unless frozen) and share the list.
    void CommitArrows();
    void CommitBoxes();

    // Whether every stored field of two records is equal.
    static bool SameStoredFields(const Arrow& x, const Arrow& y);
    static bool SameStoredFields(const Box& x, const Box& y);

private:
    bool IsStoreFrozen() const;
    glm::vec3 VoxelSize() const;

    Core* m_core = nullptr;
    std::shared_ptr<ProjectIO::DBAccessor> m_db;
    ArrowList m_arrows;
    BoxList m_boxes;
    int32_t m_arrow_count = 0;
    int32_t m_box_count = 0;
    int32_t m_next_arrow_id = 0;
    int32_t m_next_box_id = 0;
    bool m_isShowingDecorations = true;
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
