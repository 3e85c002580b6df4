/*
 * Turns the tables of a finished ray cast into profiles, surface depths and drawn geometry, and
 * places the box of the cast made on launch. SetCastResults stores the averaged profiles and only
 * marks the analysis as pending; Update, called once per frame, runs DetectSurfaces on them, which
 * fills m_rayResults and hands over to Analyse. A change of the distance thresholds sets the same
 * mark, so the held profiles are searched again without a new cast. Update takes over an ended
 * voxel count before anything else, because both Reset and a new detection end the count under
 * way. m_hasResult decides whether the box and the rays are drawn.
 */
#include "projects/raycaster/raycaster.h"

#include <algorithm>
#include <cmath>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "logging.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbglloader.h"

RayCaster::RayCaster(Core* core)
    : m_core(core), m_profileTexture(kProfileTextureSize, glm::vec4(0.0f)), m_meanProfile(256, 0.0f),
      m_rayProfiles(1, std::vector<float>(256, 0.0f))
{
    // Without loaded GL functions the name stays 0, which BindRayColorMap takes as its sign to do
    // nothing.
    if (SB::GLFunctionsLoaded())
        glGenTextures(1, &m_colorMapTexture);
}

// The colour-map texture name stays: the context may be gone when a project is destroyed. A
// count under way stops at its next scan line (a project closed during a count does not leave
// it running to its end).
RayCaster::~RayCaster()
{
    EndAnalysis();
}

void RayCaster::SetDistanceThresholds(const glm::vec2& thresholds)
{
    m_distanceThresholds = thresholds;
    m_analysisPending = true;
}

bool RayCaster::IsRayColorMapActive() const
{
    return m_hasResult && m_colorMaps && m_colorMaps->Valid() && m_colorMapMode != kNoColorMap;
}

glm::vec3 RayCaster::GetBoxExtents() const
{
    return glm::vec3(2.0f * glm::length(glm::vec3(m_rayTransform[0])),
                     2.0f * glm::length(glm::vec3(m_rayTransform[1])),
                     2.0f * glm::length(glm::vec3(m_rayTransform[2])));
}

void RayCaster::ComputePlaneResolution(const glm::vec3& voxelSize)
{
    const glm::vec3 c0(m_rayTransform[0]);
    const glm::vec3 across = 2.0f * c0 / voxelSize;
    // A half-axis of (50, 0, 0) with voxels of size 1 is 100 voxels across and gives 80 rays per
    // side. An infinite quotient ends at kMaxPlaneResolution, while a NaN, such as 0 / 0 in one
    // component, ends at 1.
    float d = std::round(0.8f * std::sqrt(across.x * across.x + across.y * across.y + across.z * across.z));
    // A box without extent, or a voxel size of 0, gives no number: the smallest grid.
    if (!std::isfinite(d) || d < 1.0f)
        d = std::isinf(d) ? float(kMaxPlaneResolution) : 1.0f;
    d = std::min(d, float(kMaxPlaneResolution));
    m_planeResolution = glm::vec2(d, d);
}

void RayCaster::SetCastResults(const std::vector<std::vector<float>>& sums,
                               const std::vector<std::vector<float>>& seconds,
                               const std::vector<std::vector<float>>& weights)
{
    (void)seconds;
    // Empty tables return without a log line and leave the earlier result in force.
    if (sums.empty() || sums[0].empty())
        return;
    // Ray 0 sets the sample count for the whole cast. The tables are checked before the first
    // member is written, so a refused cast leaves the held result whole.
    const size_t n = sums[0].size();
    // Every ray needs its samples in all the tables.
    for (size_t i = 0; i < sums.size(); ++i)
        if (sums[i].size() != n || i >= weights.size() || weights[i].size() != n)
        {
            Print(PRINT_ERROR,
                  "RayCaster: cast results refused: ray %zu has %zu sums and %zu weights, ray 0 has %zu", i,
                  sums[i].size(), i < weights.size() ? weights[i].size() : size_t(0), n);
            return;
        }
    m_samplesPerRay = int(n);
    // The copied sums are turned into averages in place below. A sample 0 without weight has no
    // predecessor to repeat and keeps its raw sum.
    m_rayProfiles = sums;
    m_meanProfile.assign(n, 0.0f);
    std::vector<float> totalWeight(n, 0.0f);
    for (size_t i = 0; i < sums.size(); ++i)
        for (size_t s = 0; s < n; ++s)
        {
            const float w = weights[i][s];
            totalWeight[s] += w;
            // Raw sums are added here, not the averages of the rays, so a ray counts in the mean
            // profile in proportion to its weight.
            m_meanProfile[s] += sums[i][s];
            // Sums 6, 0, 9 with weights 2, 0, 3 become 3, 3, 3: the middle sample is a gap and
            // repeats its neighbour. A negative weight gives 0.
            if (w != 0.0f)
                m_rayProfiles[i][s] = w > 0.0f ? sums[i][s] / w : 0.0f;
            else if (s > 0)
                m_rayProfiles[i][s] = m_rayProfiles[i][s - 1]; // a gap repeats the previous sample
        }
    m_profileTexture.assign(kProfileTextureSize, glm::vec4(0.0f));
    float largest = 0.0f;
    for (size_t s = 0; s < n; ++s)
    {
        const float mean = totalWeight[s] > 0.0f ? m_meanProfile[s] / totalWeight[s] : 0.0f;
        m_meanProfile[s] = mean;
        // Sample indices are scaled by 255 / n. With 512 samples, 2 and 3 both round to entry 1,
        // and the later one is kept.
        const int entry = std::min(255, int(std::round(float(s) * (255.0f / float(n)))));
        m_profileTexture[size_t(entry)] = glm::vec4(mean);
        largest = std::max(largest, mean);
    }
    // A profile without a positive mean stays as it is, since there is no peak to divide by.
    if (largest > 0.0f)
        for (glm::vec4& entry : m_profileTexture)
            entry *= 1.0f / largest;
    m_hasResult = true;
    m_resultBox = m_rayTransform;
    // Detection waits for the next Update, which also supplies the current project.
    m_analysisPending = true;

    // The grid is taken to be square, with j running fastest to match the ray order. Four rays
    // give grid = 2 and the coordinates -0.5 and 0.5 on both axes.
    const int grid = int(std::sqrt(double(sums.size())));
    m_planeCoords.clear();
    m_planeCoords.reserve(size_t(grid) * size_t(grid));
    for (int k = 0; k < grid; ++k)
        for (int j = 0; j < grid; ++j)
            m_planeCoords.emplace_back((float(j) + 0.5f) * 2.0f / float(grid) - 1.0f,
                                       (float(k) + 0.5f) * 2.0f / float(grid) - 1.0f);
}

void RayCaster::BindRayColorMap()
{
    // The upload below describes its data as four unsigned bytes per pixel, so a stack of another
    // type must not reach it.
    if (!m_colorMaps || !m_colorMaps->Valid() || m_colorMapTexture == 0 ||
        m_colorMaps->GetDataType() != Raster::RGBA8)
        return;
    const glm::ivec3 size = m_colorMaps->GetSize();
    // kNoColorMap gets no special treatment here: with a stack of three slices it fails this check
    // and logs an error. IsRayColorMapActive is the test to make first.
    if (m_colorMapMode < 0 || m_colorMapMode >= size.z)
    {
        Print(PRINT_ERROR, "RayCaster: colour map %d does not exist; the stack has %d", m_colorMapMode,
              size.z);
        return;
    }
    // RGBA8 rows need no padding: slice m_colorMapMode starts at its first scan line.
    const uint8_t* data = m_colorMaps->GetScanLinePtr(0, m_colorMapMode);
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, m_colorMapTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
    // Only mipmap level 0 is uploaded. GL's default minification filter expects the other levels
    // too and would leave the texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glActiveTexture(GL_TEXTURE0);
}

void RayCaster::Reset()
{
    m_profileTexture.assign(kProfileTextureSize, glm::vec4(0.0f));
    // The profiles and ray results stay in memory; clearing this flag is what keeps Update from
    // drawing them.
    m_hasResult = false;
    m_analysisPending = false;
    m_rayTransform = glm::mat4(0.0f);
    // A count left running would hand its figures to whatever is analysed next.
    EndAnalysis();
}

void RayCaster::DetectSurfaces()
{
    DetectSurfaces(m_core ? m_core->GetCurrentProject() : nullptr);
}

void RayCaster::DetectSurfaces(VoxelProject* project)
{
    const int n = m_samplesPerRay;
    const float nearFraction = m_distanceThresholds.x, farFraction = m_distanceThresholds.y;
    m_rayResults.clear();
    // Cleared ahead of the early return below, so a detection that cannot run is not tried again
    // on each frame.
    m_analysisPending = false;
    m_averageThickness = 0.0f;
    m_porosity = 0.0f;
    m_largestSpan = 0.0f;
    // The figures of this detection only: an earlier count is ended, and what it or an earlier
    // analysis measured (the voxels, the area) is not left for a site of this cast when the
    // analysis does not run or counts nothing.
    EndAnalysis();
    m_siteGraySum = m_coreGraySum = m_coreVoxelCount = 0.0;
    // NaN stands for "not measured"; a 0 here could be read as a real gray level.
    m_averageGray = std::nan("");
    m_area = 0.0f;
    if (n <= 0 || m_meanProfile.size() != size_t(n))
        return;
    // With 256 samples, thresholds of 0.2 and 0.8 give samples 51 and 204. The clamp keeps
    // fractions outside 0..1 within the profile.
    const int a = std::clamp(int(std::round(float(n - 1) * nearFraction)), 0, n - 1);
    const int b = std::clamp(int(std::round(float(n - 1) * farFraction)), 0, n - 1);
    const std::vector<float>& p = m_meanProfile;

    // front is the reference level for the entry side: the mean at the near threshold or, if that
    // is not positive, the first positive mean strictly between the thresholds. With none it stays
    // 0, and then any positive sample of a ray passes the test below.
    float front = 0.0f, back = 0.0f;
    if (p[size_t(a)] > 0.0f)
        front = p[size_t(a)];
    else
        for (int j = a + 1; j <= b - 1; ++j)
            if (p[size_t(j)] > 0.0f)
            {
                front = p[size_t(j)];
                break;
            }
    // The same for the exit side, searching backwards from the far threshold.
    if (p[size_t(b)] > 0.0f)
        back = p[size_t(b)];
    else
        for (int j = b - 1; j >= a + 1; --j)
            if (p[size_t(j)] > 0.0f)
            {
                back = p[size_t(j)];
                break;
            }

    for (const std::vector<float>& q : m_rayProfiles)
    {
        if (q.size() != size_t(n))
            continue;
        // One pass scans the whole ray from both ends; the thresholds only set the two levels.
        // With front = back = 100, the profile 0, 5, 50, 80, 20, 0 gives t = 2 and r = 4, the
        // outermost samples above 10.
        int t = -1, r = -1;
        for (int j = 0; j < n && (t < 0 || r < 0); ++j)
        {
            const int k = n - 1 - j;
            if (t < 0 && q[size_t(j)] > 0.1f * front)
                t = j;
            if (r < 0 && q[size_t(k)] > 0.1f * back)
                r = k;
        }
        // The two levels can differ, so the surfaces may come out crossed, or the back may not be
        // found at all. Such a ray collapses to the midpoint between the thresholds and has no
        // thickness.
        if (t > r)
            t = r = (a + b) / 2;
        const float frontDepth =
            t < 0 ? 1.0f + 1.0f / float(n) : 1.0f - (2.0f / float(n)) * (float(t) + 0.5f);
        // Depths are those of sample centres: with n = 4, t = 1 gives 0.25 and r = 3 gives -0.75,
        // a span of 1. If neither surface was found, both formulas give 1 + 1 / n and the span is
        // 0.
        const float backDepth = 1.0f - (2.0f * float(r) / float(n) + 1.0f / float(n));
        m_rayResults.emplace_back(frontDepth, backDepth, 0.0f);
        const float span = frontDepth - backDepth;
        if (span != 0.0f)
            m_largestSpan = std::max(m_largestSpan, span);
    }
    // With no span on any ray the analysis is left out, and the figures keep the cleared values
    // set above.
    if (m_largestSpan != 0.0f)
        Analyse(project);
}

namespace
{
// The mean scale of a placement's linear part: voxel-space sizes drawn into a world-space
// renderer keep their look.
float MeanScale(const glm::mat4& m)
{
    // The determinant is the volume scale, so its cube root is the geometric mean of the axis
    // scales: 2, 4 and 1 give 8 and thus 2. A flat or non-finite placement falls back to 1.
    const float det = std::fabs(glm::determinant(glm::mat3(m)));
    return std::isfinite(det) && det > 0.0f ? std::cbrt(det) : 1.0f;
}
} // namespace

void DrawBoxOutline(GeometryRenderer& renderer, const glm::mat4& box, float width)
{
    auto corner = [&](int x, int y, int z) {
        const glm::vec3 p(box * glm::vec4(float(x), float(y), float(z), 1.0f));
        renderer.AddVertex(p, width, glm::ivec4(x > 0 ? 255 : 0, y > 0 ? 255 : 0, z > 0 ? 255 : 0, 255));
    };
    for (int z : {-1, 1})
    {
        corner(-1, -1, z);
        corner(+1, -1, z);
        corner(+1, +1, z);
        corner(-1, +1, z);
        // The first corner is repeated because a line strip does not close itself.
        corner(-1, -1, z);
        renderer.EndLineStrip();
    }
    for (auto [x, y] : {std::pair{-1, -1}, {+1, -1}, {+1, +1}, {-1, +1}})
    {
        corner(x, y, -1);
        corner(x, y, +1);
        renderer.EndLineStrip();
    }
}

bool RayCaster::DrawingTarget(GeometryRenderer*& renderer, glm::mat4& voxelToWorld)
{
    renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
    VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!renderer || !transformation)
    {
        if (!m_reportedNoRenderer)
        {
            m_reportedNoRenderer = true;
            // A project whose transformation is null is reported with the same words as a missing
            // project.
            Print(PRINT_WARNING, "RayCaster: the ray box and the rays are not drawn: %s",
                  renderer ? "there is no current project" : "there is no geometry renderer");
        }
        return false;
    }
    voxelToWorld = transformation->GetCorrectedTransform();
    return true;
}

void RayCaster::DrawRayBox(const glm::mat4& box)
{
    GeometryRenderer* renderer = nullptr;
    glm::mat4 voxelToWorld(1.0f);
    if (DrawingTarget(renderer, voxelToWorld))
        DrawRayBox(*renderer, voxelToWorld, box);
}

void RayCaster::DrawRays()
{
    GeometryRenderer* renderer = nullptr;
    glm::mat4 voxelToWorld(1.0f);
    if (DrawingTarget(renderer, voxelToWorld))
        DrawRays(*renderer, voxelToWorld);
}

void RayCaster::DrawRayBox(GeometryRenderer& renderer, const glm::mat4& voxelToWorld, const glm::mat4& box) const
{
    const glm::mat4 x = voxelToWorld * box;
    DrawBoxOutline(renderer, x, 0.003f * MeanScale(voxelToWorld));

    const glm::ivec4 grey(127, 127, 127, 127);
    // A box without a y axis has no entry direction: the cones collapse onto their corners.
    const glm::vec3 axis(x[1]);
    const float axisLength = glm::length(axis);
    const glm::vec3 d = axisLength > 0.0f && std::isfinite(axisLength) ? axis / axisLength : glm::vec3(0.0f);
    for (auto [u, v] : {std::pair{1, 1}, {-1, 1}, {1, -1}, {-1, -1}})
    {
        const glm::vec3 k(x * glm::vec4(float(u), 1.0f, float(v), 1.0f));
        // Each cone starts thin on the entry face and widens outwards along +y, so its tip points
        // into the box in the direction of the rays.
        renderer.AddVertex(k, 0.0006f, grey);
        renderer.AddVertex(k + 0.05f * d, 0.006f, grey);
        renderer.EndCylinderStrip();
    }
    // Converts a fraction of the ray into a box coordinate: 0 is the entry face at +1, 0.25 is 0.5
    // and 1 is the exit face at -1.
    const float yNear = 1.0f - 2.0f * m_distanceThresholds.x;
    const float yFar = 1.0f - 2.0f * m_distanceThresholds.y;
    for (float y : {yNear, yFar})
        for (auto [u, v] : {std::pair{-1, 1}, {-1, -1}, {1, -1}, {1, 1}})
            renderer.AddVertex(glm::vec3(x * glm::vec4(float(u), y, float(v), 1.0f)), 0.006f, grey);
    renderer.EndSWCSpheres();
}

void RayCaster::DrawRays(GeometryRenderer& renderer, const glm::mat4& voxelToWorld) const
{
    const glm::mat4 m = voxelToWorld * m_rayTransform;
    // The w of 0 keeps the translation out of a direction. The vector is not normalised again, so
    // lengths along it take on the scale of the placement.
    const glm::vec3 normal(voxelToWorld * glm::vec4(m_meanNormal, 0.0f));
    const float size = 0.005f * MeanScale(voxelToWorld);
    // Results and plane coordinates come from different steps: only rays with both are drawn.
    const size_t rays = std::min({m_rayProfiles.size(), m_rayResults.size(), m_planeCoords.size()});
    for (size_t i = 0; i < rays; ++i)
    {
        const glm::vec3 r = m_rayResults[i];
        // Written as a negated comparison so that a NaN is skipped along with the negative values.
        if (!(r.z >= 0.0f))
            continue;
        const glm::vec2 uv = m_planeCoords[i];
        // The depth goes into the y slot, since rays run along the box's y axis; the plane
        // coordinates fill x and z.
        const glm::vec3 front(m * glm::vec4(uv.x, r.x, uv.y, 1.0f));
        const glm::vec3 end = front + r.y * normal;
        // The colour runs from (63, 0, 0) at 0 to (255, 255, 127) at 1.
        const glm::ivec4 colour(int(63.0f + 192.0f * r.z), int(255.0f * r.z), int(127.0f * r.z), 255);
        renderer.AddVertex(front, size, colour);
        renderer.AddVertex(end, size, colour);
        renderer.EndLineStrip();
    }
}

void RayCaster::Update(float /*dt*/)
{
    TakeAnalysis(false);
    VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    if (m_hasResult)
    {
        if (!project || IsExporting())
            Reset();
        else
        {
            DrawRayBox(m_rayTransform);
            // Runs before DrawRays so that the rays drawn in this frame come from the new
            // detection, which also clears the mark.
            if (m_analysisPending)
                DetectSurfaces();
            if (m_showRays)
                DrawRays();
        }
    }
    if (IsExporting())
        ExportCSV(project);
    if (!m_launchCastDone)
    {
        // While the project is not ready, the return below leaves m_launchCastDone false, so the
        // next frame tries again; the saved sites are not drawn in that frame either. With the
        // variable off, the step is done at once.
        if (ConfigManager::GetBoolVariable("rayCastOnLaunch"))
        {
            // A project opened is not current yet in its first frames: the cast waits for one.
            if (!project || !project->GetTransformation() || !project->GetOctree())
                return;
            // The transform has to be in place before the cast is requested, because the octree
            // driver reads it from here.
            m_rayTransform = LaunchTransform(*project);
            m_siteActive = true;
            project->GetOctree()->RequestRayCast(true);
            m_displayFlags[0] = m_displayFlags[1] = true;
        }
        m_launchCastDone = true;
    }
    // The saved sites' boxes and their labels.
    if (m_sites.empty() && m_siteInfoLabels.empty() && m_siteNumberLabels.empty())
        return;
    GeometryRenderer* renderer = nullptr;
    glm::mat4 voxelToWorld(1.0f);
    if (!DrawingTarget(renderer, voxelToWorld))
        return;
    const float scale = MeanScale(voxelToWorld);
    for (const auto& [number, site] : m_sites)
        DrawBoxOutline(*renderer, voxelToWorld * site.boxTransform, 0.003f * scale);
    DrawLabels(*renderer, voxelToWorld, scale);
}

glm::mat4 RayCaster::LaunchTransform(BaseProject& project)
{
    // The transformation is dereferenced unchecked; the caller must make sure it exists, as Update
    // does.
    const ITransformation& t = *project.GetTransformation();
    const ITransformation::BoundingBox box = t.GetBoundingBox();
    const glm::vec3 lo = box.min, hi = box.max;
    const float s = t.GetScale();
    const glm::vec3 w = t.GetVoxelScale();
    const glm::mat4 r = t.GetRotation();
    const glm::mat4 inverse = t.GetInverseCorrectedTransform();
    // Half the z extent (the top face for a box centred on the origin), not the mid-point.
    const glm::vec3 c((lo.x + hi.x) / 2.0f, (lo.y + hi.y) / 2.0f, (hi.z - lo.z) / 2.0f);
    const float hx = w.x * 0.5f * s * (hi.x - lo.x);
    const float hy = w.y * 0.5f * s * (hi.y - lo.y);
    const float hz = w.z * 0.5f * s * (hi.z - lo.z);
    // The smaller half-extent serves both cross axes, so the box has a square cross-section that
    // fits the shorter side.
    const float h = std::min(hx, hy);
    // Box y goes to +z, box z to -y.
    glm::mat4 q(1.0f);
    // glm indexes columns: q[i] is where axis i ends up. Filling these in as rows would turn the
    // box the other way.
    q[0] = glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);
    q[1] = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
    q[2] = glm::vec4(0.0f, -1.0f, 0.0f, 0.0f);
    glm::mat4 b = q * inverse * r;
    // Replaces whatever translation the product carried, so that the box hangs from c alone.
    b[3] = glm::vec4(c, 1.0f);
    glm::mat4 scale(1.0f);
    scale[0][0] = h;
    // hz belongs on y because the box's y axis is the one laid along the volume's z.
    scale[1][1] = hz;
    scale[2][2] = h;
    glm::mat4 down(1.0f);
    // Applied first, in box units: the entry face moves from y = 1 to 0, and thus onto c, and the
    // exit face to -2. For a volume from z = -50 to 50, with unit scales and no rotation, c.z and
    // hz are both 50, so the rays run from 50 down to -50.
    down[3] = glm::vec4(0.0f, -1.0f, 0.0f, 1.0f);
    return b * scale * down;
}
