// MeasuringToolManager: the distance and angle measurements of one project.
//
// A distance measurement is a polyline of anchors whose length is summed segment by segment; an
// angle measurement is the angle at a vertex between two reference points. The manager keeps both
// lists, stores them in the project's metadata store, hands them to the shared scene state, answers
// the measuring tool's questions (which anchor a controller touches), performs its edits, owns the
// draggable label handles of the distance measurements, draws everything once per frame into the
// project's front geometry renderer (with the scale bar) and reads and writes measurement files.
//
// Spaces: in memory every position is in project space (voxel coordinates times the voxel size,
// origin at the volume's corner); the store keeps positions divided component-wise by the
// project-wide key "voxelSize" (three floats, (1, 1, 1) when absent); label handles sit in the
// world (the controllers' space) and remember their label's place in project space.
//
// Store keys, each "<experiment>::<name>", numbers 1-based:
//   "numberOfMeasurements"            int32 (4 raw bytes)
//   "distanceMeasurements::%d::%d"    anchor record (measurement n, anchor j), 20 bytes: x, y, z
//                                     (divided by the voxel size), segmentLength, totalLength
//   "measurementsLabelPos::%d"        three floats, the label of measurement n (divided)
//   "numberOfAngles"                  int32
//   "angleMeasurements::%d"           angle record, 40 bytes: position, ref1, ref2 (divided),
//                                     then the angle of the divided points
//   "measurements::N::J", "angles::N" older forms (positions not divided), migrated at load.
// Additions are stored only while "demoMode" is off and the multi-user client is neither
// connected nor recording; undo and clear test "demoMode" alone; the file imports test neither.
// Every lookup of a numbered key uses the store handle's current experiment.
//
// Shared state: item 14 (int32 count, then ten floats per angle) and item 15 (int32 count, then
// per measurement an int32 anchor count and five floats per anchor), project space.
//
// Hits: what a controller touches is kept as indices into the lists (AnchorHit); both hands'
// hits are emptied whenever the lists change, and the accessors check them against the lists, so
// a stale hit is never followed.
//
// Files: CSV ("x1,y1,z1,...,xn,yn,zn" header, one line of anchor coordinates per distance
// measurement) and JSON ({"measurements": [{"anchors": [{x, y, z}], "length"}], "angles":
// [{"position", "ref1", "ref2", "angle"}]}), both in the project's coordinate frame. Imports read
// and check the whole file before they replace the experiment's stored measurements, in one write
// batch; exports report a file that could not be written.
//
// Owned by its project (BaseProject) or made for one file operation on the caller's thread;
// frame-loop thread only, no locks.
#pragma once

#include "sbframework/sbfilesystem/sbserialisation.h"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "projectfileio/dbaccessor.h"

class BaseProject;
class Core;
class GeometryRenderer;
class InteractivePointDualTransformation;
class ITransformation;
class LabelTextureFactory;
namespace ProjectIO
{
class CoordinateFrame;
}

class MeasuringToolManager
{
public:
    // One point of a distance measurement.
    struct Anchor
    {
        glm::vec3 position{0.0f};
        float segmentLength = 0.0f; // length of the segment ending here (0 for the first anchor)
        float totalLength = 0.0f;   // running sum of segmentLength up to this anchor
    };

    // One angle measurement.
    struct AngleAnchor
    {
        glm::vec3 position{0.0f}; // the vertex
        glm::vec3 ref1{0.0f};
        glm::vec3 ref2{0.0f};
        float angle = 0.0f; // degrees
    };

    using Measurement = std::vector<Anchor>;

    // What one hand's controller touches: kind 0 nothing, 1 anchor `anchor` of distance
    // measurement `measurement`, 2 point `point` (1 position, 2 ref1, 3 ref2) of angle `angle`.
    struct AnchorHit
    {
        int kind = 0;
        int measurement = -1;
        int anchor = -1;
        int angle = -1;
        int point = 0;
    };

    // Label offset in the world: 0.012 below (along the world's negative z axis).
    static constexpr glm::vec4 kLabelOffset{0.0f, 0.0f, -0.012f, 0.0f};
    // A controller touches an anchor closer than this (world units).
    static constexpr float kTouchDistance = 0.01f;

    MeasuringToolManager();
    // Removes the label handles from the object scene.
    ~MeasuringToolManager();
    MeasuringToolManager(const MeasuringToolManager&) = delete;
    MeasuringToolManager& operator=(const MeasuringToolManager&) = delete;

    void InjectCore(Core* core) { m_core = core; }
    // Attaches the store and loads both lists (migrating the older keys); with a core, one label
    // handle per loaded distance measurement.
    void InjectDB(ProjectIO::DBAccessor db);

    // ---- Edits ----------------------------------------------------------------------------
    // Appends a distance measurement: positions in project space, one segment length per
    // position (the first 0). A list shorter than the positions counts the missing ones as 0.
    void AddMeasurement(const std::vector<glm::vec3>& positions, const std::vector<float>& segmentLengths);
    // Appends the angle at vertex between ref1 and ref2 (project space).
    void AddAngle(const glm::vec3& ref1, const glm::vec3& vertex, const glm::vec3& ref2);
    // The angle at vertex between the directions to a and b, in degrees (single precision; not
    // a number for coincident points).
    static float ComputeAngle(const glm::vec3& a, const glm::vec3& vertex, const glm::vec3& b);
    void UndoMeasurement();
    void UndoAngle();
    void ClearMeasurements();
    void ClearAngles();
    // Deletes the measurement or angle that hand (0 or 1) touches.
    void DeleteMeasurement(int hand);
    // Stores both lists again with gapless numbers (when storing is allowed) and shares them.
    void RewriteStoredMeasurements();
    // Updates and returns hand's hit: the nearest anchor or angle point closer than 0.01 to the
    // world point q, positions mapped with the project's transformation.
    AnchorHit GetNearestAnchor(const glm::vec3& q, BaseProject* project, int hand);
    void ClearHoveredAnchor(int hand);
    AnchorHit GetHoveredAnchor(int hand) const;
    // The record a hit names, for the tool to edit in place while a point is dragged; null when
    // the hit is empty or no longer names a record of the lists.
    Anchor* GetHitAnchor(const AnchorHit& hit);
    // The distance measurement a kind-1 hit belongs to, for recomputing its lengths after a drag.
    Measurement* GetHitMeasurement(const AnchorHit& hit);
    AngleAnchor* GetHitAngle(const AnchorHit& hit);
    bool GetIsAnyAnchorHovered() const { return m_isAnyAnchorHovered; }

    // ---- Label handles --------------------------------------------------------------------
    // Makes the handle of the newest distance measurement 0.012 (world) below the project-space
    // point p; nothing while the multi-user client is active or when the newest measurement has
    // one already.
    void AddLabelHandle(const glm::vec3& p);
    // Removes every handle from the object scene and empties the list.
    void RemoveLabelHandles();
    const std::vector<std::shared_ptr<InteractivePointDualTransformation>>& GetLabelHandles() const
    {
        return m_labelHandles;
    }

    // ---- Per frame ------------------------------------------------------------------------
    // Follows the shared state, reloads the store after a session or a replay, then draws.
    void Update(GeometryRenderer* renderer, BaseProject* project, LabelTextureFactory* labels);
    void DrawScaleBar(GeometryRenderer* renderer, BaseProject* project, LabelTextureFactory* labels);
    // Places the scale bar beside a volume of that extent: at (-2, -2, -2) - extent, length 0.4
    // times the middle extent component, truncated to an integer.
    void PlaceScaleBar(const glm::vec3& extent);
    glm::vec3& GetScaleBarPosition() { return m_scaleBarPosition; }
    void SetScaleBarPosition(const glm::vec3& position) { m_scaleBarPosition = position; }
    float GetScaleBarLength() const { return m_scaleBarLength; }
    bool GetIsScaleBarHovered() const { return m_isScaleBarHovered; }
    void SetIsScaleBarHovered(bool hovered) { m_isScaleBarHovered = hovered; }
    // The label texts: "%.2f" and the degree sign; "%.2f %s" with the unit.
    static std::string AngleLabelText(float angle);
    static std::string LengthLabelText(float length, const std::string& unit);

    // ---- Files ------------------------------------------------------------------------------
    // Exports write the lists in the frame's coordinates; false when the file was not written.
    bool DumpCSV(const std::string& path, const ProjectIO::CoordinateFrame& frame);
    bool DumpJSON(const std::string& path, const ProjectIO::CoordinateFrame& frame);
    // Imports replace the experiment's stored measurements (CSV: the distance measurements and
    // their labels; JSON: those and the angles); false, with the store unchanged, when the file
    // cannot be read or is malformed.
    bool IngestCSV(const std::string& path, const ProjectIO::CoordinateFrame& frame);
    bool IngestJSON(const std::string& path, const ProjectIO::CoordinateFrame& frame);

    // ---- Accessors ----------------------------------------------------------------------------
    const std::vector<Measurement>& GetMeasurements() const { return m_measurements; }
    const std::vector<AngleAnchor>& GetAngles() const { return m_angles; }
    bool GetShowMeasurements() const { return m_showMeasurements; }
    void SetShowMeasurements(bool show) { m_showMeasurements = show; }
    bool GetIsAngleMode() const { return m_isAngleMode; }
    void SetIsAngleMode(bool angleMode) { m_isAngleMode = angleMode; }
    std::pair<bool, bool> GetMenuRefreshFlags() const { return {m_menuRefresh[0], m_menuRefresh[1]}; }
    void SetMenuRefreshFlags(bool first, bool second) { m_menuRefresh = {first, second}; }
    void SetFollowSharedState(bool follow) { m_followSharedState = follow; }
    bool GetFollowSharedState() const { return m_followSharedState; }

private:
    bool IsStoringAllowed() const;
    bool IsDemoMode() const;
    glm::vec3 VoxelSize() const;
    // The transformation of the core's current project; null without one.
    const ITransformation* CurrentTransformation() const;
    void ClearHits();
    // Stores one anchor record (position divided by the voxel size) under the numbered key.
    void PutAnchor(int measurement, int anchor, const Anchor& stored);
    // Creates, registers and lists a handle with the given id, world position and label place.
    void MakeLabelHandle(int id, const glm::vec3& world, const glm::vec3& label, const glm::vec3& voxelSize);
    void RemoveHandleFromScene(const std::shared_ptr<InteractivePointDualTransformation>& handle);
    void FollowSharedState();
    void DrawLabel(GeometryRenderer* renderer, LabelTextureFactory* labels, const glm::vec3& at,
                   const std::string& text, const glm::ivec2& size, int font);

    Core* m_core = nullptr;
    std::vector<Measurement> m_measurements;
    std::vector<AngleAnchor> m_angles;
    glm::vec3 m_scaleBarPosition{0.0f};
    float m_scaleBarLength = 0.0f;
    bool m_isScaleBarHovered = false;
    bool m_showMeasurements = true;
    ProjectIO::DBAccessor m_db;
    bool m_isAngleMode = false;
    std::array<AnchorHit, 2> m_hovered{};
    bool m_isAnyAnchorHovered = false;
    bool m_wasConnected = false;
    bool m_wasNarrating = false;
    bool m_followSharedState = true;
    std::array<bool, 2> m_menuRefresh{false, false};
    std::vector<std::shared_ptr<InteractivePointDualTransformation>> m_labelHandles;
    glm::mat4 m_lastTransform{1.0f};
};

// Five floats.
template <>
struct SB::Serialiser<MeasuringToolManager::Anchor> : SB::RecordSerialiser<SB::Serialiser<MeasuringToolManager::Anchor>, MeasuringToolManager::Anchor>
{
    static constexpr size_t kMinSize = 20;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.position, x.segmentLength, x.totalLength);
    }
};

// Ten floats.
template <>
struct SB::Serialiser<MeasuringToolManager::AngleAnchor> : SB::RecordSerialiser<SB::Serialiser<MeasuringToolManager::AngleAnchor>, MeasuringToolManager::AngleAnchor>
{
    static constexpr size_t kMinSize = 40;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.position, x.ref1, x.ref2, x.angle);
    }
};
