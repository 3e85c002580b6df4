// OnionTrackingManager: tracked point series of one project (onion tracking). In a time series the
// user follows objects from frame to frame by placing one point per frame for each object: any
// number of series, each with a colour, at most one position per frame and one grabbable handle
// in the manager's own object scene. Every frame it draws, per series, the point of the current
// frame (dimmed when it is held from an earlier or later frame), a short fading segment from the
// previous point, optionally the trail of earlier points and the series number, and it moves a
// held handle's point with the user's hand.
//
// Units: in memory positions are in project space (voxel coordinates times "voxelSize"); the
// store keeps voxel units.
//
// Store records, each "<experiment>::<name>": "multiTracking::<id>" holds one series record: int32
// red, green, blue, int32 count, then per point int32 frame and three float32 (ascending frames).
// "onion_series::..." records are the older form (project space), migrated and deleted at load.
// A record whose key does not end in a number is logged and skipped. Writes are skipped while
// "demoMode" is on or the multi-user client is connected or recording.
//
// Shared state: the series map (int32 count, then per series int32 id and the series record, in
// ascending ids) is item 25, and its SHA-256 (64 lowercase hex digits) the fixed block's
// MultiTrackingHash; a map that differs from the one last shared or applied is taken over at the
// next update unless a handle is being dragged. New series take the next free id of the local
// user's own range of ids while a session runs (user slot u: u x 1000000 + 1 upwards), so that two
// users creating series at once never pick the same id; alone, the largest id in use plus one.
//
// CSV: "SERIES,COLOR,FRAME,X,Y,Z" then one line per point (series id, colour name, frame,
// "%f" coordinates in the project's coordinate frame). The import reads CR LF and LF, skips the
// header and blank lines, and refuses (false, store unchanged) a line that has not six fields or
// whose id, frame or coordinates are not numbers; it replaces the experiment's stored series in
// one write batch.
//
// Owned by its project; frame-loop thread only, no locks.
#pragma once

#include "sbframework/sbfilesystem/sbserialisation.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <glm/glm.hpp>

#include "projectfileio/dbaccessor.h"

class BaseProject;
class Core;
class GeometryRenderer;
class InteractiveObject;
class InteractivePoint;
class LabelTextureFactory;
class ObjectScene;
namespace SB
{
class Texture;
}
namespace ProjectIO
{
class CoordinateFrame;
}

// Onion colour ids: 0 "Red" to 6 "Violet", 7 "Eraser", 8 "Unknown" (also every failed lookup).
int GetOnionColorByName(const std::string& name);
int GetOnionColorByValue(const glm::ivec3& color);
// The name of ids 0 to 8, else "".
std::string GetOnionColorName(int id);
// The RGB of ids 0 to 6, else (0, 0, 0).
glm::ivec3 GetOnionColorValue(int id);
float GetOnionPointRadius();

class OnionTrackingManager
{
public:
    // One tracked object: at most one position per frame, a colour and a grabbable handle.
    struct OnionPointSeries
    {
        OnionPointSeries() = default;
        // A series of one point (frame to position) in colour, grabbed with the handle, whose
        // point radius becomes 0 (a null handle stays null); the handle is not dirty.
        OnionPointSeries(int frame, glm::vec3 position, glm::ivec3 color,
                         std::shared_ptr<InteractivePoint> grabHandle);

        std::map<int, glm::vec3> m_framePositions;    // frame index to position
        std::shared_ptr<InteractivePoint> m_grabHandle; // shared by copies; not stored
        glm::ivec3 m_color{0};                        // 0-255 per channel
        bool m_isGrabHandleDirty = false;             // not stored
    };
    using MultiTrackingPoints = std::map<int, OnionPointSeries>;

    // Ids of one user's range while a session runs.
    static constexpr int kIdsPerUser = 1000000;

    OnionTrackingManager();
    ~OnionTrackingManager();
    OnionTrackingManager(const OnionTrackingManager&) = delete;
    OnionTrackingManager& operator=(const OnionTrackingManager&) = delete;

    void InjectCore(Core* core) { m_core = core; }
    // Attaches the store, migrates the older records and loads the series (replacing those in
    // memory); nothing is shared.
    void InjectDB(ProjectIO::DBAccessor db);

    const std::shared_ptr<ObjectScene>& GetObjectScene() const { return m_objectScene; }
    bool GetShowPoints() const { return m_showPoints; }
    void SetShowPoints(bool show) { m_showPoints = show; }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(const std::pair<bool, bool>& dirty) { m_areMenusDirty = dirty; }
    void SetIsDragging(bool dragging, bool first) { m_isDragging[first ? 0 : 1] = dragging; }
    void SetHighlightedPoint(std::shared_ptr<InteractiveObject> point) { m_highlightedPoint = std::move(point); }
    const MultiTrackingPoints& GetSeries() const { return m_series; }
    const std::string& GetSeriesHash() const { return m_seriesHash; }

    // Series are addressed by their handle (the same object, not an equal position).
    void CreatePointSeries(int frame, const glm::vec3& position, const glm::ivec3& color);
    void ChangeSeriesColor(const glm::ivec3& color, const std::shared_ptr<InteractiveObject>& handle);
    void DeleteSeries(const std::shared_ptr<InteractiveObject>& handle);
    void RemovePointFromSeries(int frame, const std::shared_ptr<InteractiveObject>& handle);
    // Shares the series map and its hash.
    void UpdateWorldState();
    void Update(BaseProject* project, GeometryRenderer* renderer, LabelTextureFactory* labels);

    bool DumpCSV(const std::string& path, const ProjectIO::CoordinateFrame& frame) const;
    bool IngestCSV(const std::string& path, const ProjectIO::CoordinateFrame& frame);

    // The series map's bytes as shared and hashed.
    static std::string SerialiseSeries(const MultiTrackingPoints& series);

private:
    bool IsStoreFrozen() const;
    glm::vec3 VoxelSize() const;
    void SaveSeries(int id, const OnionPointSeries& series);
    int NextSeriesId() const;
    MultiTrackingPoints::iterator FindByHandle(const std::shared_ptr<InteractiveObject>& handle);
    void ApplySharedSeries(int frame);

    ProjectIO::DBAccessor m_db;
    std::shared_ptr<ObjectScene> m_objectScene;
    MultiTrackingPoints m_series;
    std::map<int, std::shared_ptr<SB::Texture>> m_labelTextures;
    std::shared_ptr<InteractiveObject> m_highlightedPoint;
    bool m_showPoints = true;
    int m_lastFrame = -1;
    std::pair<bool, bool> m_areMenusDirty{false, false};
    std::array<bool, 2> m_isDragging{false, false};
    std::string m_seriesHash;
    Core* m_core = nullptr;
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
