// CountProofreader: checks a finished count by sampling. A box of the volume is divided into a
// grid of regions that each hold at most 100 counting points; a session visits every stride-th
// region from a random start, the user corrects the count inside each visited region (additions
// are false negatives, deletions false positives), the time spent per region is measured, and
// the total count of the box is estimated from the corrected counts of the visited regions with
// a 95 % margin.
//
// Every project made with a core owns one (BaseProject::GetCountProofreader); the counting point
// manager drives the session and writes the finished one under "<experiment>::proofSession".
//
// Stored session (little-endian): the eight int32 (regionsProofed, totalRegions, additions,
// deletions, currentRegion, stride, originalCount, finalCount), the fifteen float32
// (predictedCount, proofreadTime, percentProofed, mean, standardDeviation, margin, regionSize,
// boxMin, boxMax), then the visited regions (int32 count, int32 each), the region origins
// (int32 count, three float32 each), the region times (int32 count, (int32, float32) pairs in
// ascending key order) and the region counts (likewise with int32 values).
//
// Positions, the box and region sizes are in the project's physical space. Threads: the
// frame-loop thread; the random start uses the process-wide rand().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "sbframework/sbfilesystem/sbserialisation.h"

class BaseProject;
class GeometryRenderer;
class RoomManager;
namespace ProjectIO
{
class DBAccessor;
}

class CountProofreader
{
public:
    // At most this many points in one region.
    static constexpr int kMaxPointsPerRegion = 100;
    // A grid is refined at most this many times beyond its first size per axis; points that
    // coincide in more than kMaxPointsPerRegion copies can never be split, so the last grid is
    // then kept as it is.
    static constexpr int kMaxRefinements = 16;
    // The z value of a two-sided 95 % confidence interval, used whatever the number of regions.
    static constexpr float kConfidenceZ = 1.96f;

    struct ProofSession
    {
        int32_t regionsProofed = 0;
        int32_t totalRegions = 0;
        int32_t additions = 0;
        int32_t deletions = 0;
        int32_t currentRegion = 0;
        int32_t stride = 0;
        int32_t originalCount = 0;
        int32_t finalCount = 0;
        float predictedCount = 0.0f;
        float proofreadTime = 0.0f;
        float percentProofed = 0.0f;
        float mean = 0.0f;
        float standardDeviation = 0.0f;
        float margin = 0.0f;
        glm::vec3 regionSize{0.0f};
        glm::vec3 boxMin{0.0f};
        glm::vec3 boxMax{0.0f};
        std::vector<int32_t> visitedRegions;
        std::vector<glm::vec3> regionOrigins;
        std::map<int32_t, float> regionTimes;
        std::map<int32_t, int32_t> regionCounts;
    };

    struct Statistics
    {
        float mean = 0.0f;
        float standardDeviation = 0.0f;
        float margin = 0.0f;
    };

    // Seeds rand() with the current time.
    CountProofreader();

    // Stores the store (a default accessor for null) and reads "proofSession" (an empty
    // session when absent or malformed).
    void InjectDB(std::shared_ptr<ProjectIO::DBAccessor> db);
    // Empties the regions, the stride table, the visited list, the per-region counts and times,
    // and zeroes the deletions, additions, regions proofed and original count.
    void Reset();
    // The session box (minimum and maximum corner), set before Setup.
    void SetBox(const glm::vec3& boxMin, const glm::vec3& boxMax);
    // Builds the region grid over the box for these points (physical space).
    void Setup(const std::vector<glm::vec3>& points);
    // The first region: 0 for stride 1, else rand() % (stride - 1).
    void StartSession();
    // Moves by the stride; false (nothing changes) past the last region.
    bool NextRegion();
    void PreviousRegion();
    // add: a point added in the current region (true) or an addition withdrawn (false).
    void RecordAddition(bool add);
    // remove: a point removed in the current region (true) or a removal withdrawn (false).
    void RecordDeletion(bool remove);
    // Mean, population deviation and margin of the corrected counts of the sampled regions
    // (those with time spent, and the current one); zeros without a sample.
    Statistics ComputeStatistics() const;
    // Keeps the results in the stored session and clears the live one.
    void FinishSession();
    // The live session from the stored one.
    void ResumeSession();
    ProofSession GetSession() const { return m_session; }
    // Forgets the stored session and deletes "proofSession" from the store.
    void ClearStoredSession();
    // The current region's box, widened by a tenth of a region on every side while the setting
    // "showProofRegionOvelap" is on; an empty box ((0, 0, 0) twice) without regions.
    std::pair<glm::vec3, glm::vec3> GetRegionBox() const;
    bool HasRegions() const { return !m_regionOrigins.empty(); }
    int GetStride() const { return m_stride; }
    // Strides below 1 are taken as 1.
    void SetStride(int stride) { m_stride = stride < 1 ? 1 : stride; }
    // The largest stride of the table; 2 when it is empty.
    int GetMaxStride() const;
    // The share of the box a session with that stride visits, in percent: 100 with fewer than
    // two strides in the table, 0 for a stride the table does not hold.
    float GetStridePercentage(int stride) const;
    // Pushes the stored session's results to the room's text display.
    void PrintResults(RoomManager* room) const;
    // Per frame while proofreading: region time, live statistics, the region's wire box and the
    // region restriction of the volume rendering.
    void Update(float dt, GeometryRenderer* renderer, RoomManager* room, BaseProject* project);

    // Live session, for the counting tool's display and the tests.
    int GetCurrentRegion() const { return m_currentRegion; }
    int GetTotalRegions() const { return m_totalRegions; }
    int GetRegionsProofed() const { return m_regionsProofed; }
    float GetPercentProofed() const { return m_percentProofed; }
    glm::vec3 GetRegionSize() const { return m_regionSize; }
    const std::vector<glm::vec3>& GetRegionOrigins() const { return m_regionOrigins; }
    const std::vector<int>& GetVisitedRegions() const { return m_visitedRegions; }
    const std::map<int, int>& GetRegionCounts() const { return m_regionCounts; }
    const std::map<int, float>& GetStridePercentages() const { return m_stridePercentages; }
    int GetAdditions() const { return m_additions; }
    int GetDeletions() const { return m_deletions; }
    int GetOriginalCount() const { return m_originalCount; }

private:
    // Fills the grid with n regions per axis (n² when one axis is thin); false when a region
    // holds more than kMaxPointsPerRegion points, unless keepAnyway.
    bool TryGrid(int n, const std::vector<glm::vec3>& points, bool keepAnyway);
    float RegionVolume() const { return m_regionSize.x * m_regionSize.y * m_regionSize.z; }
    float BoxVolume() const;

    glm::vec3 m_boxMin{0.0f};
    glm::vec3 m_boxMax{0.0f};
    std::vector<glm::vec3> m_regionOrigins;
    std::vector<int> m_visitedRegions;
    std::map<int, float> m_regionTimes;
    std::map<int, int> m_regionCounts;
    std::map<int, float> m_stridePercentages;
    int32_t m_originalCount = 0;
    glm::vec3 m_regionSize{0.0f};
    int32_t m_deletions = 0;
    int32_t m_additions = 0;
    int32_t m_totalRegions = 0;
    int32_t m_regionsProofed = 0;
    int32_t m_currentRegion = 0;
    int32_t m_stride = 1;
    float m_percentProofed = 0.0f;
    std::shared_ptr<ProjectIO::DBAccessor> m_db;
    ProofSession m_session;
};

template <>
struct SB::Serialiser<CountProofreader::ProofSession>
    : SB::RecordSerialiser<SB::Serialiser<CountProofreader::ProofSession>, CountProofreader::ProofSession>
{
    // Eight int32, fifteen float32 and four empty lists.
    static constexpr size_t kMinSize = 8 * 4 + 15 * 4 + 4 * 4;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.regionsProofed, x.totalRegions, x.additions, x.deletions, x.currentRegion, x.stride, x.originalCount,
          x.finalCount, x.predictedCount, x.proofreadTime, x.percentProofed, x.mean, x.standardDeviation, x.margin,
          x.regionSize, x.boxMin, x.boxMax, x.visitedRegions, x.regionOrigins, x.regionTimes, x.regionCounts);
    }
};
