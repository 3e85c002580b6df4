// RayCaster::Analyse: the material figures of one measured place. The surfaces (median-filtered
// depths, meshes, mean normal, thickness) are worked out at once on the calling thread; the
// voxels between them are read at full resolution in slabs and counted by a task of the shared
// thread pool, whose figures Update takes over when it has ended (WaitForAnalysis waits for it).
#include "projects/raycaster/raycaster.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core.h"
#include "foundation/voxels/projectregionreader.h"
#include "logging.h"
#include "misc/checkedsize.h"
#include "projectfileio/datatypes.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbscene/collision/collisionmesh.h"
#include "taskmanager/taskmanager.h"

// The voxel count of one analysis, shared by the pool task that fills it and the ray caster.
struct RayCaster::AnalysisJob
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool failed = false;
    // Set by the ray caster when it no longer wants the figures (a reset, a new detection).
    std::atomic<bool> ended{false};
    std::string error;
    // Inputs.
    ProjectIO::Project project;
    int level = 0;
    glm::vec3 origin{0.0f}, size{0.0f}, dims{0.0f}, voxelSize{1.0f}, normal{0.0f};
    // A tiny shift of every query's origin (see Analyse).
    glm::vec3 nudge{0.0f};
    float thickness = 0.0f;
    SB::CollisionMesh sampleMesh, boxMesh;
    // Results.
    double siteGraySum = 0.0, coreGraySum = 0.0;
    uint64_t solid = 0, empty = 0;
};

namespace
{
// The scan lines every voxel count of the process has gone through (RayCaster::GetScanLinesCounted).
std::atomic<uint64_t> g_scanLinesCounted{0};

// The gray level of channel 0 of the voxel at x in a scan line, in the voxel type's own units.
double GrayLevel(const uint8_t* line, int x, ProjectIO::DataType type, size_t bytesPerVoxel)
{
    const uint8_t* v = line + size_t(x) * bytesPerVoxel;
    switch (type)
    {
    case ProjectIO::UINT8: return double(v[0]);
    case ProjectIO::UINT16:
    {
        uint16_t s;
        std::memcpy(&s, v, 2);
        return double(s);
    }
    case ProjectIO::UINT32:
    {
        uint32_t s;
        std::memcpy(&s, v, 4);
        return double(s);
    }
    case ProjectIO::FLOAT:
    {
        float s;
        std::memcpy(&s, v, 4);
        return std::isfinite(s) ? double(s) : 0.0;
    }
    default:
    {
        // Half floats.
        uint16_t h;
        std::memcpy(&h, v, 2);
        const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
        const double sign = (h & 0x8000) ? -1.0 : 1.0;
        if (exponent == 0)
            return sign * std::ldexp(double(mantissa), -24);
        if (exponent == 31)
            return 0.0;
        return sign * std::ldexp(double(mantissa + 1024), exponent - 25);
    }
    }
}

// Inside a closed mesh: the ray along direction hits it and crosses it an odd number of times.
bool Inside(const SB::CollisionMesh& mesh, const glm::vec3& q, const glm::vec3& direction, float& distance)
{
    int count = 0;
    distance = 0.0f;
    return mesh.IntersectRayCount(q, direction, distance, count) && count > 0 && (count % 2) == 1;
}

// The slab-wise count of a job (pool thread).
void CountVoxels(RayCaster::AnalysisJob& job)
{
    const ProjectIO::DataType type = job.project.GetDataType();
    const glm::ivec3 whole(job.size);
    if (whole.x <= 0 || whole.y <= 0 || whole.z <= 0)
        return;
    const Raster::DataType rasterType = ProjectIO::DataTypeAndChannelToRasterType(type, job.project.GetChannelCount());
    const uint64_t plane =
        SB::SaturatingProduct({uint64_t(whole.x), uint64_t(whole.y), uint64_t(Raster::GetBytesPerVoxel(rasterType))});
    // Slabs of at most 64 MiB (at least one plane).
    const int slab = int(std::clamp<uint64_t>((uint64_t(64) << 20) / std::max<uint64_t>(plane, 1), 1, uint64_t(whole.z)));
    const float low = 0.125f * job.thickness, high = 0.875f * job.thickness;
    for (int z0 = 0; z0 < whole.z && !job.ended; z0 += slab)
    {
        const int depth = std::min(slab, whole.z - z0);
        const Raster region =
            ReadProjectRegion(job.project, 0, job.level, job.origin + glm::vec3(0.0f, 0.0f, float(z0)),
                              glm::vec3(job.size.x, job.size.y, float(depth)), true);
        if (!region.Valid())
        {
            job.failed = true;
            job.error = "the region of the site could not be read";
            return;
        }
        const size_t bpv = region.GetBytesPerVoxel();
        for (int z = 0; z < depth; ++z)
            for (int y = 0; y < whole.y; ++y)
            {
                if (job.ended)
                    return;
                g_scanLinesCounted.fetch_add(1, std::memory_order_relaxed);
                const uint8_t* line = region.GetScanLinePtr(y, z);
                for (int x = 0; x < whole.x; ++x)
                {
                    const double g = GrayLevel(line, x, type, bpv);
                    const glm::vec3 q =
                        (job.origin + glm::vec3(float(x), float(y), float(z0 + z)) - job.dims / 2.0f) * job.voxelSize +
                        job.nudge;
                    float d = 0.0f;
                    if (Inside(job.sampleMesh, q, job.normal, d))
                    {
                        job.siteGraySum += g;
                        if (low <= d && d <= high)
                        {
                            if (g != 0.0)
                            {
                                job.coreGraySum += g;
                                ++job.solid;
                            }
                            else
                                ++job.empty;
                        }
                    }
                    else if (Inside(job.boxMesh, q, job.normal, d))
                        job.siteGraySum += g;
                }
            }
    }
}

std::vector<float> Flatten(const std::vector<glm::vec3>& points)
{
    std::vector<float> flat;
    flat.reserve(points.size() * 3);
    for (const glm::vec3& p : points)
        flat.insert(flat.end(), {p.x, p.y, p.z});
    return flat;
}
} // namespace

float RayCaster::AreaScale(const std::string& unit)
{
    if (unit == "nm")
        return 1e-18f;
    if (unit == "\xCE\xBC" "m")
        return 1e-12f;
    if (unit == "mm")
        return 1e-6f;
    if (unit == "cm")
        return 1e-4f;
    return 1.0f;
}

void RayCaster::Analyse()
{
    Analyse(m_core ? m_core->GetCurrentProject() : nullptr);
}

void RayCaster::Analyse(VoxelProject* project)
{
    const size_t rays = m_rayResults.size();
    const int w = int(std::sqrt(double(m_rayProfiles.size())));
    const size_t n = size_t(w) * size_t(w);
    if (w <= 0 || rays < n || m_planeCoords.size() < n)
    {
        Print(PRINT_ERROR, "RayCaster: the analysis needs %zu ray results and plane coordinates, it has %zu and %zu", n,
              rays, m_planeCoords.size());
        return;
    }
    const glm::mat4& m = m_rayTransform;

    // 1. Median filter over 23 x 23 rays.
    std::vector<glm::vec3> filtered(n);
    std::vector<float> fronts, backs;
    for (int k = 0; k < w; ++k)
        for (int j = 0; j < w; ++j)
        {
            fronts.clear();
            backs.clear();
            for (int kk = std::max(0, k - 11); kk <= std::min(w - 1, k + 11); ++kk)
                for (int jj = std::max(0, j - 11); jj <= std::min(w - 1, j + 11); ++jj)
                {
                    const glm::vec3& r = m_rayResults[size_t(kk) * w + size_t(jj)];
                    fronts.push_back(r.x);
                    backs.push_back(r.y);
                }
            std::sort(fronts.begin(), fronts.end());
            std::sort(backs.begin(), backs.end());
            const size_t c = fronts.size() / 2;
            filtered[size_t(k) * w + size_t(j)] = glm::vec3(fronts[c], backs[c], 0.0f);
        }
    for (size_t p = 0; p < n; ++p)
        m_rayResults[p] = filtered[p];

    // 2. Surface points.
    std::vector<glm::vec3> front(n), back(n);
    for (size_t p = 0; p < n; ++p)
    {
        const glm::vec2 uv = m_planeCoords[p];
        front[p] = glm::vec3(m * glm::vec4(uv.x, m_rayResults[p].x, uv.y, 1.0f));
        back[p] = glm::vec3(m * glm::vec4(uv.x, m_rayResults[p].y, uv.y, 1.0f));
    }
    // 3. Grid triangles.
    std::vector<uint32_t> grid;
    for (int j = 0; j < w; ++j)
        for (int k = 0; k + 1 < w; ++k)
        {
            const uint32_t p = uint32_t(k * w + j);
            if (j < w - 1)
                grid.insert(grid.end(), {p, p + 1, p + uint32_t(w)});
            if (j > 0)
                grid.insert(grid.end(), {p, p + uint32_t(w), p + uint32_t(w) - 1});
        }
    // 4. Mean normal of the front surface.
    glm::vec3 sum(0.0f);
    for (size_t t = 0; t + 2 < grid.size(); t += 3)
        sum += glm::normalize(glm::cross(front[grid[t + 1]] - front[grid[t]], front[grid[t + 2]] - front[grid[t]]));
    m_meanNormal = sum / glm::length(sum);

    // 5. The closed sample mesh: both surfaces and four walls along the grid's border.
    auto job = std::make_shared<AnalysisJob>();
    {
        std::vector<glm::vec3> points = front;
        points.insert(points.end(), back.begin(), back.end());
        std::vector<uint32_t> triangles = grid;
        const uint32_t nn = uint32_t(n), ww = uint32_t(w);
        for (uint32_t i : grid)
            triangles.push_back(i + nn);
        for (int j : {0, w - 1})
            for (int k = 0; k < w; ++k)
            {
                const uint32_t p = uint32_t(k * w + j);
                if (k < w - 1)
                    triangles.insert(triangles.end(), {p, p + nn, p + nn + ww});
                if (k > 0)
                    triangles.insert(triangles.end(), {p + nn, p, p - ww});
            }
        for (int k : {0, w - 1})
            for (int j = 0; j < w; ++j)
            {
                const uint32_t p = uint32_t(k * w + j);
                if (j < w - 1)
                    triangles.insert(triangles.end(), {p, p + nn, p + nn + 1});
                if (j > 0)
                    triangles.insert(triangles.end(), {p + nn, p, p - 1});
            }
        std::vector<float> flat = Flatten(points);
        job->sampleMesh.Build(flat, triangles);
    }

    // The ray queries start a little off their points: rays through the meshes' vertices or
    // edges (the front points lie right above the back points of a flat sample, and voxel
    // centres on the grid lines) would otherwise miss or count one crossing twice. The shift is
    // a thousandth of a voxel along the box's x and z axes in unequal parts, so that it follows
    // no edge of the grid; for the front points it points into the grid.
    const glm::vec3 axisU = glm::normalize(glm::vec3(m[0])), axisV = glm::normalize(glm::vec3(m[2]));
    ProjectIO::Project file = project ? project->GetProjectFile() : ProjectIO::Project(nullptr);
    const glm::vec3 vs = project ? file.GetVoxelSize() : glm::vec3(1.0f);
    const float epsilon = 1e-3f * std::min({vs.x, vs.y, vs.z});
    auto inward = [&](size_t p) {
        const glm::vec2 uv = m_planeCoords[p];
        const float su = uv.x > 0.0f ? -1.0f : 1.0f, sv = uv.y > 0.0f ? -1.0f : 1.0f;
        const glm::vec3 shift = epsilon * (0.7f * su * axisU + 0.3f * sv * axisV);
        return std::isfinite(shift.x + shift.y + shift.z) ? shift : glm::vec3(0.0f);
    };

    // 6. Thickness along the mean normal to the back surface.
    {
        SB::CollisionMesh backMesh;
        std::vector<float> flat = Flatten(back);
        std::vector<uint32_t> triangles = grid;
        backMesh.Build(flat, triangles);
        double total = 0.0;
        int hits = 0;
        float largest = 0.0f;
        for (size_t p = 0; p < n; ++p)
        {
            float d = 0.0f;
            if (backMesh.IntersectRay(front[p] + inward(p), m_meanNormal, d))
            {
                total += d;
                m_rayResults[p].y = d;
                largest = std::max(largest, d);
                ++hits;
            }
            else
                m_rayResults[p].z = -1.0f;
        }
        m_averageThickness = float(total / double(hits));
        for (size_t p = 0; p < n; ++p)
            if (m_rayResults[p].z >= 0.0f && m_rayResults[p].y > 0.0f)
                m_rayResults[p].z = m_rayResults[p].y / largest;
    }

    // 7. The bounding box of the sample.
    glm::vec3 lo(1e12f), hi(-1e24f);
    for (size_t p = 0; p < n; ++p)
    {
        const glm::vec3 end = front[p] + m_rayResults[p].y * m_meanNormal;
        lo = glm::min(lo, glm::min(front[p], end));
        hi = glm::max(hi, glm::max(front[p], end));
    }

    // 9. The slab box between the distance thresholds.
    const float yN = 1.0f - 2.0f * m_distanceThresholds.x, yF = 1.0f - 2.0f * m_distanceThresholds.y;
    glm::vec3 c[8];
    for (int i = 0; i < 8; ++i)
    {
        const float x = (i & 1) ? 1.0f : -1.0f, z = (i & 2) ? 1.0f : -1.0f, y = i < 4 ? yN : yF;
        c[i] = glm::vec3(m * glm::vec4(x, y, z, 1.0f));
    }
    {
        std::vector<float> flat = Flatten(std::vector<glm::vec3>(c, c + 8));
        std::vector<uint32_t> triangles = {0, 1, 2, 3, 2, 1, 4, 5, 6, 7, 6, 5, 0, 1, 4, 5, 4, 1,
                                           2, 3, 6, 7, 6, 3, 0, 2, 4, 6, 4, 2, 1, 3, 5, 7, 5, 3};
        job->boxMesh.Build(flat, triangles);
    }

    // 10. The cross-sectional area in square metres.
    const std::string unit = project ? file.GetVoxelUnit() : std::string();
    m_area = float(double(glm::length(c[0] - c[2])) * double(glm::length(c[0] - c[1])) * double(AreaScale(unit)));

    // 8, 11, 12. The voxels, on the pool.
    m_siteGraySum = m_coreGraySum = m_coreVoxelCount = 0.0;
    m_averageGray = std::nan("");
    m_porosity = std::nanf("");
    if (!project || !project->IsOpen())
    {
        Print(PRINT_WARNING, "RayCaster: the voxels of the site are not counted: there is no open project");
        return;
    }
    job->project = file;
    job->level = file.GetPyramidHeight();
    job->voxelSize = file.GetVoxelSize();
    job->dims = project->GetStackSize() / job->voxelSize;
    job->origin = lo / job->voxelSize + job->dims / 2.0f;
    job->size = hi / job->voxelSize + job->dims / 2.0f - job->origin;
    job->normal = m_meanNormal;
    job->nudge = epsilon * (0.7f * axisU + 0.3f * axisV);
    if (!std::isfinite(job->nudge.x + job->nudge.y + job->nudge.z))
        job->nudge = glm::vec3(0.0f);
    job->thickness = m_averageThickness;
    if (!std::isfinite(job->origin.x + job->origin.y + job->origin.z + job->size.x + job->size.y + job->size.z))
    {
        Print(PRINT_WARNING, "RayCaster: the voxels of the site are not counted: the sample has no extent");
        return;
    }
    m_analysis = job;
    TaskManager::GetInstance()->AddTask(new Task([job] {
        try
        {
            CountVoxels(*job);
        }
        catch (const std::exception& e)
        {
            job->failed = true;
            job->error = e.what();
        }
        std::lock_guard<std::mutex> lock(job->mutex);
        job->done = true;
        job->finished.notify_all();
    }));
}

bool RayCaster::IsAnalysing() const
{
    return m_analysis != nullptr;
}

void RayCaster::TakeAnalysis(bool wait)
{
    if (!m_analysis)
        return;
    std::shared_ptr<AnalysisJob> job = m_analysis;
    {
        std::unique_lock<std::mutex> lock(job->mutex);
        if (wait)
            job->finished.wait(lock, [&] { return job->done; });
        if (!job->done)
            return;
    }
    m_analysis.reset();
    if (job->failed)
    {
        Print(PRINT_ERROR, "RayCaster: the analysis of the site failed: %s", job->error.c_str());
        return;
    }
    m_siteGraySum = job->siteGraySum;
    m_coreGraySum = job->coreGraySum;
    m_coreVoxelCount = double(job->solid + job->empty);
    m_averageGray = job->coreGraySum / double(float(job->solid + job->empty));
    m_porosity = float(job->empty) / float(job->solid + job->empty);
}

void RayCaster::EndAnalysis()
{
    if (!m_analysis)
        return;
    m_analysis->ended = true;
    m_analysis.reset();
}

uint64_t RayCaster::GetScanLinesCounted()
{
    return g_scanLinesCounted.load(std::memory_order_relaxed);
}

void RayCaster::WaitForAnalysis()
{
    TakeAnalysis(true);
}

bool RayCaster::HasValidFigures() const
{
    return !m_analysis && std::isfinite(m_averageThickness) && std::isfinite(m_averageGray) &&
           std::isfinite(m_porosity) && std::isfinite(m_area) && m_area > 0.0f;
}
