// CountingPointManager: the counting points of an open project (coloured markers a user places
// on the objects of a volume to count them by class), with a count per colour, the temporary
// points of the automatic counter and of proofreading, and the calls that drive a proofreading
// session (CountProofreader).
//
// Units. In memory positions are in the project's physical space (voxel coordinates times the
// voxel size, the raw store key "voxelSize", (1, 1, 1) when absent, read again at every
// conversion); the store keeps voxel coordinates.
//
// Store keys, each "<experiment>::<name>":
//   "countingPoints::%d"  one ColorPoint (20 bytes: three float32, colour, unique id), voxels
//   "countUniqueID"       4 raw bytes: the next unique id
//   "lastTempPoints"      int32 count and three float32 per point, physical space
//   "points::..."         an earlier form in physical space, migrated and deleted by InjectDB
//   "proofSession"        the finished proofreading session (CountProofreader)
// Writes of points and of the id counter are skipped while the setting "demoMode" is on or the
// multi-user client is connected or recording ("store allowed"); the points then travel through
// the shared world state. The file operations (IngestCSV and the rest) always write.
//
// Ownership: every project made with a core owns one (BaseProject::GetCountingPointManager); the
// project file layer makes short-lived ones for imports and exports.
//
// Threads: everything runs on the frame-loop thread except InsertTempPoints,
// SetDrawTempPoints and SetDrawLastTempPoints, which the automatic counter calls from its own
// thread. m_mutex guards the temporary list, the last discarded list and their two draw flags;
// it is held only for the access itself, never across another call. The counter's list is
// clamped before the lock is taken and appended in one step under it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "sbframework/sbeventmanager.h"
#include "sbframework/sbfilesystem/sbserialisation.h"
#include "sphinxvoicecontroller/voicecommandevent.h"

class BaseProject;
class Core;
class VoxelProject;
class GeometryRenderer;
class RoomManager;
namespace boost::filesystem
{
class path;
}
namespace ProjectIO
{
class CoordinateFrame;
class DBAccessor;
} // namespace ProjectIO
namespace StateSync
{
class WorldState;
}
namespace VoiceCmd
{
class GrammarRule;
}

class CountingPointManager : public SB::EventReceiver<VoiceCmd::VoiceCommandEvent>
{
public:
    struct ColorPoint
    {
        glm::vec3 position{0.0f}; // in the project's physical space
        int32_t color = 0;        // colour id
        int32_t uniqueID = 0;     // names the point's store key
    };

    // An axis box that grows by Extend. The empty box has min 1e12 and max -1e24 on every axis.
    struct BoundingBox
    {
        glm::vec3 min{1e12f};
        glm::vec3 max{-1e24f};
        // Grows the box to hold point; true when any component lay outside it before (below min
        // or above max; the boundary is inside).
        bool Extend(const glm::vec3& point);
        // Whether point lies outside, tested on a copy.
        bool IsOutside(const glm::vec3& point) const
        {
            BoundingBox copy = *this;
            return copy.Extend(point);
        }
    };

    // "Red".."Eraser" and "red".."eraser" onto 0..7 (exact, case-sensitive keys).
    static const std::map<std::string, int> s_colorIdsByName;
    static const std::map<std::string, int> s_colorIdsByVoiceWord;
    // Ids 0 to 6 in the count and visibility maps at construction.
    static constexpr int kInitialColors = 7;
    // Accepting temporary points shares the list only while it holds fewer points than this.
    static constexpr size_t kSyncLimit = 3000;

    // Sets the setting "autoCountChn" to 0 and saves the configuration.
    CountingPointManager();
    ~CountingPointManager() override;
    CountingPointManager(const CountingPointManager&) = delete;
    CountingPointManager& operator=(const CountingPointManager&) = delete;

    // Stores the core and registers for voice commands with its event manager.
    // The core whose voice commands, project and client the manager uses (it leaves the event
    // manager of the previous one); null detaches the manager from every core.
    void InjectCore(Core* core);
    // Attaches the store (a default accessor, attached to none, for null) and loads the points,
    // migrating "points::" records, the id counter and the last discarded list.
    void InjectDB(std::shared_ptr<ProjectIO::DBAccessor> db);

    std::map<int, int> GetCountMap() const { return m_countMap; }
    std::vector<ColorPoint> GetCountPointList() const { return m_points; }
    int GetTotalCount() const { return m_totalCount; }
    int GetNextUniqueID() const { return m_nextUniqueID; }
    float GetDefaultPointRadius() const { return m_defaultPointRadius; }
    // 1 while a proofreading session runs; any other value is idle (0 at construction).
    int GetState() const { return m_state; }
    void SetState(int state) { m_state = state; }
    void SetAutoCountColor(int color) { m_autoCountColor = color; }
    int GetAutoCountColor() const { return m_autoCountColor; }
    bool GetShowCount() const { return m_showCount; }
    void SetShowCount(bool show) { m_showCount = show; }
    bool GetShowOutsideROI() const { return m_showOutsideROI; }
    void SetShowOutsideROI(bool show) { m_showOutsideROI = show; }
    bool GetShowLastProofOutput() const { return m_showLastProofOutput; }
    void SetShowLastProofOutput(bool show) { m_showLastProofOutput = show; }
    // Under the mutex (the automatic counter's thread sets it).
    bool GetDrawTempPoints() const;
    void SetDrawTempPoints(bool draw);
    bool GetDrawLastTempPoints() const;
    // on, the last discarded list not empty and the setting "showLastCountResult" all together.
    void SetDrawLastTempPoints(bool on);
    // The counting tool's menus of the two hands read these and reset them.
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }
    // Whether points of a colour are drawn; an id without entry reads false and gains one.
    bool IsColorShown(int color);
    std::vector<glm::vec3> GetTempPoints() const;
    std::vector<glm::vec3> GetLastTempPoints() const;
    float GetResultsTimer() const { return m_resultsTimer; }

    // RGB 0-255 of a colour id; (0, 0, 0) for an id outside 0..7.
    static glm::ivec3 GetColorByID(int id);
    // "Red".."Eraser"; "Error" for any other id.
    static const char* GetColorNameByID(int id);
    static bool ColorPointCompare(const ColorPoint& a, const ColorPoint& b) { return a.color < b.color; }
    // The automatic counter's kernel: the setting "autoCountKernel" (physical units) in
    // multiples of the xy diagonal of one voxel, and back (the setter saves the configuration).
    float GetKernelSize() const;
    void SetKernelSize(int kernel);

    // Adds a point of colour at position (physical space) with the next unique id.
    void InsertPoint(glm::vec3 position, int color);
    // Removes the point with the argument's unique id and counts it off its stored colour.
    // Nothing at all for a colour id above 8.
    void ErasePoint(const ColorPoint& point);
    // Shares the points and the colour counts with the other users.
    void SyncCountingPoints();
    // The first nearest point, closer than 1e12; {(0, 0, 0), colour 9, id -1} when none.
    ColorPoint GetNearestPoint(glm::vec3 position) const;

    // Proofreading: records an addition with the bound project's proofreader and keeps the point.
    void AddTempPoint(glm::vec3 position);
    // The automatic counter's hand-off (any thread): every point clamped into bounds, appended
    // under the mutex.
    void InsertTempPoints(const std::vector<glm::vec3>& points, const std::pair<glm::vec3, glm::vec3>& bounds);
    // accept: the temporary points become counting points of the automatic counter's colour;
    // otherwise they become the last discarded list (stored under "lastTempPoints").
    void ClearTempPoints(bool accept);
    // Brings the discarded list back as the temporary list unless keepCurrentList; drops the
    // discarded list and its stored copy either way.
    void ChooseTempPointsList(bool keepCurrentList);

    // Toggles the visibility of the colour named by the second word of a kind-4 command.
    void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override;
    // Per frame: the proofreading results, the shared points and the drawing (see the .cpp).
    void Update(float dt, GeometryRenderer* renderer, RoomManager* room, BaseProject* project);
    // Takes the points, the colour counts and the unique-id counter of a world state that
    // received state (the per-frame adoption, also used without a core).
    void AdoptSharedState(const StateSync::WorldState& world);

    // Proofreading sessions of the core's current project.
    void SetupProofreading();
    void StartProofreading();
    void ResumeProofreading();
    void StopProofreading();
    void EraseProofPoint(glm::vec3 position, int uniqueID);
    void MoveProofPoint(glm::vec3 from, glm::vec3 to);
    // (id, position) of the nearest temporary point (id -2) or counting point; (-2, (0, 0, 0))
    // when nothing lies closer than 1e12. A temporary point wins a tie.
    std::pair<int, glm::vec3> GetNearestProofPoint(glm::vec3 position) const;

    // The mask of the points (countingpointmask.cpp): the points strictly inside the project's
    // region-of-interest box are burnt into a new zeroed 16-bit mask of the project's dense
    // voxel renderer by the compute program "Inject.cs" (one dispatch), over a grid of
    // block-size voxels laid on the box; the mask is put in use and stored as the region's mask.
    // With no point inside, the zeroed mask is stored. Frame-loop thread, GL context current;
    // nothing happens (logged) without a project, its renderer, its mask volume or the program.
    void CreateMaskRasterWithPoints(VoxelProject* project);
    // The work grid for n points: axis 0, 1, 2 in turn takes the remaining count when it is at
    // most 512 (the later axes then 1), else 512 with the remaining count divided by 512 and
    // rounded up.
    static glm::ivec3 MaskWorkGrid(uint64_t n);
    // The work groups of four per axis that cover a grid: (x + 3) / 4 and so on.
    static glm::uvec3 MaskWorkGroups(glm::ivec3 grid);
    // The matrix that maps mask voxel coordinates 0..blockSize onto the box min..max.
    static glm::mat4 MaskRegionMatrix(glm::vec3 min, glm::vec3 max, glm::ivec3 blockSize);

    // Counting-point files (countingpointfiles.cpp). Imports parse the whole file first and
    // then replace the experiment's points in one batch; a line of another number of fields, a
    // number that is not finite or an unknown colour gives false (logged with the file and line)
    // with the store unchanged. Positions in the files are the stored voxel coordinates in the
    // frame from the volume centre, so an export read back is the same on any voxel size.
    // DumpJSON writes {"countingList": [{"color", "count"}...], "countingPoints": [{"color", "x",
    // "y", "z"}...]}; once a proofreading session has finished, a "/** ... **/" comment with its
    // statistics comes first, and the file is then not strict JSON (IngestJSON and other readers
    // that take comments read it; a strict reader takes the document after the comment's "**/"
    // line).
    bool DumpCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
    bool DumpJSON(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
    bool IngestCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
    bool IngestCSVFromVaa3D(const boost::filesystem::path& path, glm::vec3 volumeSize);
    bool IngestJSON(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
    // Point lists (as an Imaris file's spot sets come): the points of list k become counting
    // points of colour k (0 Red .. 6 Violet), positions in the frame as the files give them.
    // False (logged, store unchanged) for more than seven lists or a coordinate that is not finite.
    bool IngestLists(const std::vector<std::vector<glm::vec3>>& lists, const ProjectIO::CoordinateFrame& frame);

private:
    // "demoMode" off and the multi-user client neither connected nor recording.
    bool IsStoreAllowed() const;
    glm::vec3 VoxelSize() const;
    // Writes point (physical space) under "countingPoints::%d" in voxel coordinates.
    void StorePoint(const ColorPoint& point);
    void StoreNextUniqueID();
    void ClearStoredSessionOfCurrentProject();
    // Replaces the experiment's stored points by points (voxel coordinates, ids 0..n-1), in one
    // batch, with the counter n, and deletes the stored session.
    bool ReplaceStoredPoints(const std::vector<ColorPoint>& points);
    // The statistics block of the stored session (empty when none was finished).
    std::string StatisticsBlock(bool json) const;

    int32_t m_totalCount = 0;
    int32_t m_nextUniqueID = 0;
    mutable std::mutex m_mutex;
    std::vector<ColorPoint> m_points;
    std::vector<glm::vec3> m_tempPoints;     // guarded by m_mutex
    std::vector<glm::vec3> m_lastTempPoints; // guarded by m_mutex
    std::map<int, int> m_countMap;
    std::map<int, bool> m_colorShown;
    bool m_showCount = true;
    bool m_showOutsideROI = false;
    bool m_drawTempPoints = false;     // guarded by m_mutex
    bool m_drawLastTempPoints = false; // guarded by m_mutex
    bool m_showLastProofOutput = false;
    std::pair<bool, bool> m_areMenusDirty{false, false};
    std::shared_ptr<VoiceCmd::GrammarRule> m_grammarRule;
    float m_defaultPointRadius = 0.005f;
    std::shared_ptr<ProjectIO::DBAccessor> m_db;
    Core* m_core = nullptr;
    int32_t m_autoCountColor = 0;
    int32_t m_state = 0;
    float m_resultsTimer = 31.0f;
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
