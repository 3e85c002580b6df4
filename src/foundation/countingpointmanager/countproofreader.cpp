/*
 * Splits a box into a grid of regions, aiming at a limited number of points in each, and leads a
 * user through every m_stride-th region while it tallies corrections and time. Setup builds the
 * grid, StartSession picks the first region, NextRegion and PreviousRegion move, and Update adds
 * the frame time, prints the live figures and limits the volume rendering to the current region.
 * ComputeStatistics extrapolates from the regions worked on to the whole box. FinishSession copies
 * the live state into m_session and clears most of it, and ResumeSession copies it back. Setup
 * does not clear the visited regions or the stride table, so a Reset belongs before it.
 */
#include "foundation/countingpointmanager/countproofreader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "configsettings/configmanager.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "geometryrenderer/geometryrenderer.h"
#include "logging.h"
#include "presentations/roommanager.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"

namespace
{
constexpr const char* kSessionKey = "proofSession";

// Whether a region that starts at origin and is size long reaches the box's end on one axis. A
// hundredth of a thousandth of the region is allowed for the rounding of n x (extent / n).
bool ReachesEnd(float origin, float size, float boxMax)
{
    // Without the tolerance a sum that rounds to just under boxMax would add one more step on this
    // axis and shift all later origins. With an extent of 10 and three regions the size is about
    // 3.33333, so an end at 9.99999 still passes, as the limit is about 9.99997.
    return origin + size >= boxMax - 1e-5f * std::fabs(size);
}
} // namespace

CountProofreader::CountProofreader() : m_db(std::make_shared<ProjectIO::DBAccessor>())
{
    // Seeds the process-wide generator that StartSession draws the first region from.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

void CountProofreader::InjectDB(std::shared_ptr<ProjectIO::DBAccessor> db)
{
    m_db = db ? std::move(db) : std::make_shared<ProjectIO::DBAccessor>();
    // The record is emptied before the read, so no session of a previously attached store stays
    // behind when the read delivers nothing.
    m_session = ProofSession();
    m_db->Get<ProofSession>(m_db->FullKey(kSessionKey).c_str(), m_session);
}

// Clears the grid's lists and the tallies. The box, region size, region total, current region,
// stride, percentage and m_session keep their values.
void CountProofreader::Reset()
{
    m_regionOrigins.clear();
    m_stridePercentages.clear();
    m_visitedRegions.clear();
    m_regionCounts.clear();
    m_regionTimes.clear();
    m_deletions = 0;
    m_additions = 0;
    m_regionsProofed = 0;
    m_originalCount = 0;
}

void CountProofreader::SetBox(const glm::vec3& boxMin, const glm::vec3& boxMax)
{
    m_boxMin = boxMin;
    m_boxMax = boxMax;
}

float CountProofreader::BoxVolume() const
{
    const glm::vec3 e = glm::abs(m_boxMin - m_boxMax);
    return e.x * e.y * e.z;
}

// Builds the grid with n divisions per axis and counts the points of each region. True means that
// no region exceeds the limit. Without keepAnyway it stops at the first overfull region and leaves
// the lists partly filled, so they are usable only after a true result or a call with keepAnyway.
// Origins are stepped upwards from m_boxMin, which therefore has to be the lower corner.
bool CountProofreader::TryGrid(int n, const std::vector<glm::vec3>& points, bool keepAnyway)
{
    m_regionOrigins.clear();
    m_regionCounts.clear();
    m_regionOrigins.push_back(m_boxMin);
    const glm::vec3 e = glm::abs(m_boxMin - m_boxMax);
    m_regionSize = e / float(n);
    bool planar = true;
    // An axis at most a third as long as both others is not divided, which gives n * n regions
    // instead of n * n * n. A box of 10 x 90 x 60 with n = 3 gets regions of 10 x 30 x 20, nine in
    // total.
    if (3.0f * e.x <= e.y && 3.0f * e.x <= e.z)
        m_regionSize.x = e.x;
    else if (3.0f * e.y <= e.x && 3.0f * e.y <= e.z)
        m_regionSize.y = e.y;
    else if (3.0f * e.z <= e.x && 3.0f * e.z <= e.y)
        m_regionSize.z = e.z;
    else
        planar = false;
    m_totalRegions = planar ? n * n : n * n * n;

    bool fits = true;
    for (int i = 0; i < m_totalRegions; ++i)
    {
        // Taken by value, because the push_back further down may reallocate the vector.
        const glm::vec3 o = m_regionOrigins.back();
        const glm::vec3 end = o + m_regionSize;
        int count = 0;
        // Both bounds are inclusive, so a point on a shared face counts in each region that
        // touches it, and the region counts can add up to more than the number of points.
        for (const glm::vec3& p : points)
            if (glm::all(glm::lessThanEqual(o, p)) && glm::all(glm::lessThanEqual(p, end)))
                ++count;
        if (count > kMaxPointsPerRegion)
        {
            fits = false;
            if (!keepAnyway)
                return false;
        }
        m_regionCounts[i] = count;
        // The last region gets no successor, which keeps the number of origins equal to
        // m_totalRegions.
        if (i < m_totalRegions - 1)
        {
            // The origin moves along x first, then y, then z. A box from 0 to 10 with n = 2 gives
            // (0,0,0), (5,0,0), (0,5,0), (5,5,0), (0,0,5) and so on.
            glm::vec3 next = o;
            if (ReachesEnd(o.x, m_regionSize.x, m_boxMax.x))
            {
                next.x = m_boxMin.x;
                if (ReachesEnd(o.y, m_regionSize.y, m_boxMax.y))
                {
                    next.y = m_boxMin.y;
                    next.z += m_regionSize.z;
                }
                else
                    next.y += m_regionSize.y;
            }
            else
                next.x += m_regionSize.x;
            m_regionOrigins.push_back(next);
        }
    }
    return fits;
}

void CountProofreader::Setup(const std::vector<glm::vec3>& points)
{
    const int count = int(points.size());
    m_originalCount = count;
    const float volume = BoxVolume();
    // Few enough points need no grid: one region covers the whole box and the only stride, 1,
    // covers 100 percent.
    if (count <= kMaxPointsPerRegion)
    {
        m_regionOrigins.assign(1, m_boxMin);
        m_regionSize = glm::abs(m_boxMin - m_boxMax);
        m_totalRegions = 1;
        m_regionCounts[0] = count;
        m_regionTimes[0] = 0.0f;
        m_stridePercentages[1] = 100.0f;
        return;
    }
    // The division is an integer one and gives at least 1 here, so n is never 0. With 30 times the
    // limit the cube root is about 3.1 and the search starts at n = 4, or 64 regions. A flat box
    // gets only 16 from the same n and can need more rounds.
    const int first = int(std::ceil(std::cbrt(double(count / kMaxPointsPerRegion))));
    int n = first;
    while (!TryGrid(n, points, false))
    {
        if (n >= first + kMaxRefinements)
        {
            // The refused attempt stopped early, so the same grid is built once more with
            // keepAnyway to complete its origins and counts.
            TryGrid(n, points, true);
            Print(PRINT_WARNING,
                  "Proofreading grid kept at %d regions per axis: a region still holds more than %d points "
                  "(points that coincide cannot be split)",
                  n, kMaxPointsPerRegion);
            break;
        }
        ++n;
    }
    // A time of zero marks a region not yet worked on, which ComputeStatistics leaves out unless
    // it is the current one.
    for (int i = 0; i < m_totalRegions; ++i)
        m_regionTimes[i] = 0.0f;
    const float regionVolume = RegionVolume();
    m_percentProofed = float(m_regionsProofed) * 100.0f * regionVolume / volume;
    // The share of the box that a stride visits when it starts at region 0. With 27 equal regions
    // and a stride of 4 that is ceil(27 / 4) = 7 regions, or about 25.9 percent. Strides run up to
    // the region total minus 2.
    for (int s = 1; s < m_totalRegions - 1; ++s)
        m_stridePercentages[s] = std::ceil(float(m_totalRegions) / float(s)) * 100.0f * regionVolume / volume;
}

void CountProofreader::StartSession()
{
    // A stride of 1 would make the modulo divide by zero, so it starts at region 0. A stride of 4
    // starts at 0, 1 or 2. The region counts as proofed as soon as it is entered.
    m_currentRegion = m_stride <= 1 ? 0 : std::rand() % (m_stride - 1);
    m_visitedRegions.push_back(m_currentRegion);
    m_regionsProofed = 1;
    m_percentProofed = RegionVolume() * 100.0f / std::fabs(BoxVolume());
}

bool CountProofreader::NextRegion()
{
    const int next = m_currentRegion + m_stride;
    // At the end of the grid nothing changes and the caller gets false. With 27 regions, stride 4
    // and start 1 the last region is 25, since 29 lies beyond the list.
    if (next >= int(m_regionOrigins.size()))
        return false;
    m_currentRegion = next;
    // A region reached again after PreviousRegion is not counted a second time, which keeps
    // m_regionsProofed equal to the number of distinct regions visited.
    if (std::find(m_visitedRegions.begin(), m_visitedRegions.end(), next) != m_visitedRegions.end())
        return true;
    m_visitedRegions.push_back(next);
    m_regionsProofed += 1;
    m_percentProofed = RegionVolume() * (float(m_regionsProofed) * 100.0f) / std::fabs(BoxVolume());
    return true;
}

void CountProofreader::PreviousRegion()
{
    // Stays on the current region when the step would go below 0. The visited list and the proofed
    // count are unaffected.
    if (m_currentRegion - m_stride >= 0)
        m_currentRegion -= m_stride;
}

// Passing false takes an earlier addition back. The change is booked on the current region, so it
// has to be recorded before moving on.
void CountProofreader::RecordAddition(bool add)
{
    const int d = add ? 1 : -1;
    m_additions += d;
    m_regionCounts[m_currentRegion] += d;
}

void CountProofreader::RecordDeletion(bool remove)
{
    const int d = remove ? 1 : -1;
    m_deletions += d;
    // The sign is opposite to that of m_deletions: a removed point lowers the region's count, and
    // taking the removal back raises it again.
    m_regionCounts[m_currentRegion] -= d;
}

// Each region with recorded time, and the current one, gives one sample: its corrected count.
// Counts of 4, 6 and 8 give a mean of 6 and a deviation of sqrt(8 / 3), about 1.63, as the squares
// are divided by the number of samples and not by one less.
CountProofreader::Statistics CountProofreader::ComputeStatistics() const
{
    std::vector<double> samples;
    for (const auto& [region, time] : m_regionTimes)
    {
        if (!(time > 0.0f) && region != m_currentRegion)
            continue;
        const auto found = m_regionCounts.find(region);
        samples.push_back(found == m_regionCounts.end() ? 0.0 : double(found->second));
    }
    Statistics s;
    if (samples.empty())
        return s;
    double sum = 0.0;
    for (double v : samples)
        sum += v;
    const double mean = sum / double(samples.size());
    double squares = 0.0;
    for (double v : samples)
        squares += (v - mean) * (v - mean);
    const double deviation = std::sqrt(squares / double(samples.size()));
    s.mean = float(mean);
    s.standardDeviation = float(deviation);
    // Two regions are the minimum because the correction divides by the total minus 1. With 3 of
    // 27 regions proofed and a deviation of 1.63 the correction is sqrt(24 / 26), about 0.96, and
    // the margin about 0.91 times kConfidenceZ. Once all regions are proofed the correction, and
    // so the margin, is 0.
    if (m_totalRegions >= 2 && m_regionsProofed > 0)
    {
        // The finite-population correction, in single precision.
        const float correction =
            std::sqrt(std::max(0.0f, float(m_totalRegions - m_regionsProofed) / float(m_totalRegions - 1)));
        s.margin = float(double(correction) * deviation / std::sqrt(double(m_regionsProofed)) * double(kConfidenceZ));
    }
    return s;
}

// The statistics are computed and the live state copied before Reset empties it. The record is
// only filled in memory here, not written to the store.
void CountProofreader::FinishSession()
{
    const Statistics s = ComputeStatistics();
    m_session.regionsProofed = m_regionsProofed;
    m_session.additions = m_additions;
    m_session.deletions = m_deletions;
    m_session.totalRegions = m_totalRegions;
    m_session.currentRegion = m_currentRegion;
    m_session.stride = m_stride;
    m_session.originalCount = m_originalCount;
    m_session.percentProofed = m_percentProofed;
    m_session.regionSize = m_regionSize;
    m_session.boxMin = m_boxMin;
    m_session.boxMax = m_boxMax;
    // The mean per region scaled to the whole grid: a mean of 6 over 27 regions predicts 162
    // points.
    m_session.predictedCount = float(m_totalRegions) * s.mean;
    float time = 0.0f;
    for (const auto& entry : m_regionTimes)
        time += entry.second;
    m_session.proofreadTime = time;
    m_session.mean = s.mean;
    m_session.standardDeviation = s.standardDeviation;
    m_session.margin = s.margin;
    m_session.finalCount = m_originalCount + m_additions - m_deletions;
    m_session.regionOrigins = m_regionOrigins;
    m_session.visitedRegions.assign(m_visitedRegions.begin(), m_visitedRegions.end());
    m_session.regionTimes.clear();
    m_session.regionTimes.insert(m_regionTimes.begin(), m_regionTimes.end());
    m_session.regionCounts.clear();
    m_session.regionCounts.insert(m_regionCounts.begin(), m_regionCounts.end());
    Reset();
}

void CountProofreader::ResumeSession()
{
    // The maps are refilled with insert, which keeps an existing entry, so leftovers of another
    // session would win over the stored values.
    Reset();
    m_totalRegions = m_session.totalRegions;
    m_regionsProofed = m_session.regionsProofed;
    m_additions = m_session.additions;
    m_deletions = m_session.deletions;
    m_percentProofed = m_session.percentProofed;
    m_currentRegion = m_session.currentRegion;
    // A stride of 0 would keep NextRegion on the same region for good, so the smallest value taken
    // over is 1.
    m_stride = std::max(1, int(m_session.stride));
    m_originalCount = m_session.originalCount;
    m_boxMin = m_session.boxMin;
    m_boxMax = m_session.boxMax;
    m_regionSize = m_session.regionSize;
    m_regionOrigins = m_session.regionOrigins;
    m_visitedRegions.assign(m_session.visitedRegions.begin(), m_session.visitedRegions.end());
    m_regionTimes.insert(m_session.regionTimes.begin(), m_session.regionTimes.end());
    m_regionCounts.insert(m_session.regionCounts.begin(), m_session.regionCounts.end());
}

void CountProofreader::ClearStoredSession()
{
    m_session = ProofSession();
    m_db->Delete(kSessionKey);
}

std::pair<glm::vec3, glm::vec3> CountProofreader::GetRegionBox() const
{
    // There are no origins before Setup or after FinishSession, and the result is then an empty
    // box at zero.
    if (m_currentRegion < 0 || size_t(m_currentRegion) >= m_regionOrigins.size())
        return {glm::vec3(0.0f), glm::vec3(0.0f)};
    const glm::vec3 o = m_regionOrigins[size_t(m_currentRegion)];
    // The overlap widens the box by a tenth of the region on each side: a region from 20 to 30 is
    // returned as 19 to 31. The counts keep using the exact region.
    if (ConfigManager::GetBoolVariable("showProofRegionOvelap"))
        return {o - 0.1f * m_regionSize, o + m_regionSize + 0.1f * m_regionSize};
    return {o, o + m_regionSize};
}

int CountProofreader::GetMaxStride() const
{
    // The table is ordered by stride, so its last key is the largest. It is empty after Reset, and
    // ResumeSession does not rebuild it, so the fallback 2 applies then.
    return m_stridePercentages.empty() ? 2 : m_stridePercentages.rbegin()->first;
}

float CountProofreader::GetStridePercentage(int stride) const
{
    // Fewer than two entries mean a single region or no table, and both read as full coverage. In
    // a larger table an unknown stride gives 0.
    if (m_stridePercentages.size() < 2)
        return 100.0f;
    const auto found = m_stridePercentages.find(stride);
    return found == m_stridePercentages.end() ? 0.0f : found->second;
}

// Prints the record in m_session and not the live tallies, so a session's figures appear here only
// after FinishSession. The margin is kept per region and is multiplied by the region total for the
// corrected count.
void CountProofreader::PrintResults(RoomManager* room) const
{
    if (!room)
        return;
    const ProofSession& s = m_session;
    room->PushTextline("<c#20a0d0ff>Proofread Session Results:</c>");
    room->PushTextline("<c#20a0d0ff>Original Count: %d</c>", s.originalCount);
    room->PushTextline("<c#20a0d0ff>Final Count: %d</c>", s.finalCount);
    room->PushTextline("<c#20a0d0ff>Total Count Predicted: %f points</c>", double(s.predictedCount));
    room->PushTextline("<c#20a0d0ff>False Negatives (Additions): %d</c>", s.additions);
    room->PushTextline("<c#20a0d0ff>False Positives (Deletions): %d</c>", s.deletions);
    room->PushTextline("<c#20a0d0ff>%d of %d Regions Proofed</c>", s.regionsProofed, s.totalRegions);
    room->PushTextline("<c#20a0d0ff>Average Region Count: %f</c>", double(s.mean));
    room->PushTextline("<c#20a0d0ff>Average Region Variance: +/- %f</c>", double(s.standardDeviation));
    room->PushTextline("<c#20a0d0ff>Total Count After Correction: %f +/- %f</c>", double(s.predictedCount),
                       double(float(s.totalRegions) * s.margin));
    room->PushTextline("<c#20a0d0ff>Total Time to Proof: %f seconds</c>", double(s.proofreadTime));
    room->PushTextline("<c#606060ff>Statistics can be exported with counting points</c>");
    room->PushTextline("<c#606060ff>from the annotations menu.</c>");
}

void CountProofreader::Update(float dt, GeometryRenderer* renderer, RoomManager* room, BaseProject* project)
{
    // The time is added before the statistics are computed, so they include the current frame.
    m_regionTimes[m_currentRegion] += dt;
    const Statistics s = ComputeStatistics();
    if (room)
    {
        const double predicted = double(float(m_totalRegions) * s.mean);
        room->PushTextline("<c#20a0d0ff>Original Count: %d</c>", m_originalCount);
        room->PushTextline("<c#20a0d0ff>Final Count: %d</c>", m_originalCount + m_additions - m_deletions);
        room->PushTextline("<c#20a0d0ff>Total Count Predicted: %f points</c>", predicted);
        room->PushTextline("<c#20a0d0ff>False Negatives (Additions): %d</c>", m_additions);
        room->PushTextline("<c#20a0d0ff>False Positives (Deletions): %d</c>", m_deletions);
        room->PushTextline("<c#20a0d0ff>Average Region Count: %f</c>", double(s.mean));
        room->PushTextline("<c#20a0d0ff>Average Region Variance: +/- %f</c>", double(s.standardDeviation));
        room->PushTextline("<c#20a0d0ff>Total Count After Correction: %f +/- %f</c>", predicted,
                           double(float(m_totalRegions) * s.margin));
        room->PushTextline("<c#20a0d0ff>Current Subregion Time: %f seconds</c>",
                           double(m_regionTimes[m_currentRegion]));
    }
    // The text above is printed even without a valid region. The outline and the rendering limits
    // below need an origin to work from.
    if (!HasRegions() || m_currentRegion < 0 || size_t(m_currentRegion) >= m_regionOrigins.size())
        return;

    if (renderer)
    {
        const glm::vec3 o = m_regionOrigins[size_t(m_currentRegion)];
        const glm::vec3 size = m_regionSize;
        auto c = [&](int i, int j, int k) { return o + glm::vec3(float(i) * size.x, float(j) * size.y, float(k) * size.z); };
        // Each edge is closed as its own strip, otherwise the renderer would join it to the next
        // one.
        auto edge = [&](const glm::vec3& a, const glm::vec3& b, const glm::ivec4& colour) {
            renderer->AddVertex(a, 0.0001f, colour);
            renderer->AddVertex(b, 0.0001f, colour);
            renderer->EndLineStrip();
        };
        const glm::ivec4 green(0, 255, 0, 255), red(255, 0, 0, 255);
        // The outline follows the exact region, without the optional overlap. The four edges at
        // the low z end and the two z edges at low y are green, the other six red, so the
        // orientation can be told apart.
        edge(c(0, 0, 0), c(1, 0, 0), green);
        edge(c(0, 0, 0), c(0, 1, 0), green);
        edge(c(1, 0, 0), c(1, 1, 0), green);
        edge(c(0, 1, 0), c(1, 1, 0), green);
        edge(c(0, 0, 0), c(0, 0, 1), green);
        edge(c(1, 0, 0), c(1, 0, 1), green);
        edge(c(0, 1, 0), c(0, 1, 1), red);
        edge(c(1, 1, 0), c(1, 1, 1), red);
        edge(c(0, 0, 1), c(1, 0, 1), red);
        edge(c(0, 0, 1), c(0, 1, 1), red);
        edge(c(1, 0, 1), c(1, 1, 1), red);
        edge(c(0, 1, 1), c(1, 1, 1), red);
    }

    // The volume rendering shows only the current region while the session runs.
    const CountingPointManager* counting = project ? project->GetCountingPointManager() : nullptr;
    VoxelProject* voxels = BaseProject::ToVoxelProject(project);
    // Drawing the outline needs no running session, but the rendering limits are changed only in
    // state 1 and for a voxel project.
    if (!counting || counting->GetState() != 1 || !voxels)
        return;
    const std::pair<glm::vec3, glm::vec3> box = GetRegionBox();
    if (OctreeDriver* octree = voxels->GetOctree())
        octree->SetROIBounds(box.first, box.second);
    if (RenderSchemes* schemes = voxels->GetRenderSchemes())
        if (RenderSchemes::Render* render = schemes->GetCurrentRender())
            render->EnableOption("ROI", true, false);
    const ITransformation* transformation = voxels->GetTransformation();
    if (const std::shared_ptr<DenseVoxelRenderer> dvr = voxels->GetDVR().lock(); dvr && transformation)
    {
        const ITransformation::BoundingBox bounds = transformation->GetBoundingBox();
        const glm::vec3 extent = bounds.max - bounds.min;
        // The dense renderer takes the box as fractions of the volume's bounds: with bounds from 0
        // to 200 a region from 50 to 100 becomes 0.25 to 0.5. The octree above gets the same box
        // unscaled.
        dvr->SetROITransform((box.first - bounds.min) / extent, (box.second - bounds.min) / extent, false);
    }
}
