// PointTraceManager: seven point traces of one project, one per annotation colour from red to
// violet. A trace follows one object through the frames of a time series with at most one
// position per frame; between two stored frames its position is interpolated linearly, before
// the first and after the last it is held. Every frame the stored points are drawn (joined by a
// line when the project has several frames) with the trace's position at the current frame.
//
// Units: in memory positions are in project space (voxel coordinates times the voxel size, the
// store key "voxelSize", (1, 1, 1) when absent); the store keeps voxel units.
//
// Store records, each "<experiment>::<name>": "tracking::<trace name>" holds one trace record:
// int32 name length, the name's bytes, int32 point count, then per point uint32 frame and three
// float32 (ascending frames). "traces::..." records (project space) are the older form, migrated
// and deleted by InjectDB. Only the seven names "Red" to "Violet" name traces: records, CSV lines
// and JSON members with any other name are refused wherever they enter (logged and skipped at
// load, the import refused as a whole).
//
// Files, in the project's coordinate frame: CSV "series,frame,x,y,z" then one line per point
// (trace name, unsigned frame, "%f" coordinates); JSON {"traceList": {name: [{"frame", "x", "y",
// "z"}]}} in the styled writer's form. The CSV import also takes a series given by its number
// (0 Red .. 6 Violet); every other line must be five fields with a frame from 0 and three finite
// numbers, else the file is refused naming the line. Positions in the files are the stored voxel
// coordinates converted into the frame from the volume centre (ToCustomFrame(p, 0, 0)), and the
// imports convert back, so an export read back stores the same points on any voxel size. Imports
// read and check the whole file, then replace the experiment's stored traces in one write batch;
// the traces in memory change at the next InjectDB. Exports report a file that was not written.
//
// Writes are skipped while "demoMode" is on; traces are not shared with other users.
// Owned by its project, or made for one file operation; frame-loop thread only, no locks.
#pragma once

#include "sbframework/sbfilesystem/sbserialisation.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "projectfileio/dbaccessor.h"

class BaseProject;
class GeometryRenderer;
namespace ProjectIO
{
class CoordinateFrame;
}

class PointTraceManager
{
public:
    static constexpr int kTraceCount = 7;

    struct Trace
    {
        using PointMap = std::map<uint32_t, glm::vec3>;
        std::string name;
        PointMap pointMap;
    };

    struct NearestPoint
    {
        uint32_t frame = 0xFFFFFFFFu;
        int32_t trace = kTraceCount;
        glm::vec3 position{0.0f};
    };

    // Seven empty traces named "Red" to "Violet".
    PointTraceManager();

    // Attaches the store, migrates the older records and lays the stored traces over the ones
    // in memory (traces without a record keep their points).
    void InjectDB(ProjectIO::DBAccessor db);

    bool GetShowPoints() const { return showPoints; }
    void SetShowPoints(bool show) { showPoints = show; }
    float GetDefaultPointRadius() const { return defaultPointRadius; }
    std::vector<Trace>& GetTraces() { return traces; }

    // Trace indices are 0 to 6; any other (negative ones included) is ignored. Both save the
    // trace (unless "demoMode").
    void InsertPoint(int trace, uint32_t frame, const glm::vec3& position);
    void ErasePoint(int trace, uint32_t frame);
    // Empties every trace in memory; the store keeps them.
    void ClearAllTrace();
    // The position at frame f: (true, p) for a stored or held point, (false, p) for an
    // interpolated one, (false, 0) for an empty trace or a bad index.
    std::pair<bool, glm::vec3> GetPositionAtFrame(int trace, uint32_t f) const;
    // The last point strictly before f; the first point for a frame before every point; nothing
    // at the first point's frame.
    std::pair<bool, glm::vec3> GetPositionLowerBoundAtFrame(int trace, uint32_t f) const;
    // The first point after f.
    std::pair<bool, glm::vec3> GetPositionUpperBoundAtFrame(int trace, uint32_t f) const;
    // The nearest stored point (earlier trace, then earlier frame, on ties); frame 0xFFFFFFFF,
    // trace 7 without points.
    NearestPoint GetNearestPoint(const glm::vec3& p) const;

    void Update(GeometryRenderer* renderer, BaseProject* project);

    bool DumpCSV(const std::string& path, const ProjectIO::CoordinateFrame& frame) const;
    bool DumpJSON(const std::string& path, const ProjectIO::CoordinateFrame& frame) const;
    bool IngestCSV(const std::string& path, const ProjectIO::CoordinateFrame& frame);
    bool IngestJSON(const std::string& path, const ProjectIO::CoordinateFrame& frame);

    static glm::ivec3 GetColorByID(int id);
    // "Red" to "Violet", "Eraser" for 7, "Error" otherwise.
    static const char* GetColorNameByID(int id);
    // 0 to 7 for the names above, -1 otherwise.
    static int GetIDNameByColor(const std::string& name);

private:
    void SaveTrace(int trace);
    glm::vec3 VoxelSize() const;
    // Replaces the experiment's "tracking::" records with these traces in one batch.
    bool ReplaceStoredTraces(const std::vector<Trace>& stored, const std::string& path);

    bool showPoints = true;
    std::vector<Trace> traces;
    float defaultPointRadius = 0.001f;
    ProjectIO::DBAccessor db;
};

// name, then the point map (int32 count, then uint32 frame and three floats per point).
template <>
struct SB::Serialiser<PointTraceManager::Trace> : SB::RecordSerialiser<SB::Serialiser<PointTraceManager::Trace>, PointTraceManager::Trace>
{
    static constexpr size_t kMinSize = 8;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.name, x.pointMap);
    }
};
