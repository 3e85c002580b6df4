// RayCaster: measures a sheet-like sample inside a project's volume along a grid of parallel
// rays through a box the user places (one per project).
//
// Box space. A cast is described by the ray transform M, which maps the cube [-1, 1]^3 of the
// box to the project's voxel space: column 0 is the box's x half-axis, column 1 its y half-axis,
// column 2 its z half-axis, column 3 its centre. Rays run along the box's y axis: ray (u, v)
// enters at box point (u, +1, v) and leaves at (u, -1, v); sample 0 lies at the entry. A depth
// along a ray is given as the box's y coordinate (+1 the entry face, -1 the exit face).
//
// Ray grid. The plane resolution is (n, n), 1 <= n <= 256; ray i = k * n + j (row k along the
// box's z, column j along its x) has the plane coordinates u = (j + 0.5) * 2 / n - 1,
// v = (k + 0.5) * 2 / n - 1.
//
// The GPU sampling is the octree driver's ray-cast pass: the driver reads the ray transform
// and the plane resolution from here (after ComputePlaneResolution with the voxel size of the
// level it draws), sums the voxels of every ray and sample, and hands the three tables back
// through SetCastResults. Update then finds per ray where the sample begins and ends
// (DetectSurfaces).
//
// Sites (raycastersites.cpp): a measured place is saved under the next site number (shown from
// 1) with its figures and box, labelled in the scene with its thickness and basis weight, and
// every saved site is exported on request: one UTF-8 CSV file per request (RFC 4180: comma
// separated, fields with commas, quotes or line breaks quoted) beside a 1024 x 1024 PNG capture
// in which each site carries its number, both in "RayCaster" below the Documents location (made
// when missing), named after the project (reduced to one safe file-name component) and the
// time. Figures that are not numbers are written as "invalid".
//
// Drawing. The box and the rays are placed in voxel space and drawn into the core's geometry
// renderer, which draws in the world: every point goes through the current project's
// corrected transform (voxel space to world) and voxel-space sizes are scaled by its mean
// scale. Without a renderer or a current project nothing is drawn, reported once.
//
// Analysis (raycasteranalysis.cpp): the detected surfaces give the mean normal and the thickness
// at once; the voxels between them are read at full resolution in slabs and counted by a task
// of the shared thread pool (never one large raster on the frame thread), and Update takes the
// figures over when the task has ended. Gray levels are channel 0 of the voxel in its own type
// (8-bit, 16-bit, 32-bit, float or half float). Figures that are not numbers (no ray hit the
// back surface, an empty core) are marked invalid (HasValidFigures).
//
// Threads: the frame-loop thread, which holds the GL context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "foundation/voxels/raster.h"

#include <atomic>
#include <map>

namespace SB
{
class Texture;
}

class Core;
class BaseProject;
class GeometryRenderer;
class VoxelProject;

// The outline of the box B (the cube [-1, 1]^3 through B) as line strips of the given width:
// the rings z = -1 and z = +1, then the four edges between them. Corner (x, y, z) is coloured
// (255 where a coordinate is +1, else 0, per channel), so the box's axes read off the colours.
void DrawBoxOutline(GeometryRenderer& renderer, const glm::mat4& box, float width);

class RayCaster
{
public:
    static constexpr int kProfileTextureSize = 256;
    static constexpr int kMaxPlaneResolution = 256;
    // The colour-map mode that shows no colour map.
    static constexpr int kNoColorMap = 3;

    // core may be null (then Update finds no current project). Generates the colour-map
    // texture name when a GL context is current.
    explicit RayCaster(Core* core);
    ~RayCaster();
    RayCaster(const RayCaster&) = delete;
    RayCaster& operator=(const RayCaster&) = delete;

    bool HasCastResult() const { return m_hasResult; }
    void SetFlags(bool first, bool second) { m_displayFlags[0] = first, m_displayFlags[1] = second; }
    // The two hands' menus-dirty flags (first: the menu of the tool whose hand flag is set).
    std::pair<bool, bool> GetFlags() const { return {m_displayFlags[0], m_displayFlags[1]}; }
    void SetRayTransform(const glm::mat4& transform) { m_rayTransform = transform; }
    glm::mat4 GetRayTransform() const { return m_rayTransform; }
    glm::vec2 GetPlaneResolution() const { return m_planeResolution; }
    // The part of each ray searched for the sample, as fractions of the ray from the entry
    // face (near, far); the detection runs again on the held profiles.
    void SetDistanceThresholds(const glm::vec2& thresholds);
    glm::vec2 GetDistanceThresholds() const { return m_distanceThresholds; }
    void SetSiteActive(bool active) { m_siteActive = active; }
    bool IsSiteActive() const { return m_siteActive; }
    // Requests one export of the saved sites (a CSV file now, the picture with the next capture).
    void RequestExport();
    bool IsExporting() const { return m_exporting->load(); }
    void SetShowRays(bool show) { m_showRays = show; }
    bool IsShowingRays() const { return m_showRays; }
    void SetColorMapMode(int mode) { m_colorMapMode = mode; }
    int GetColorMapMode() const { return m_colorMapMode; }
    // A result is held, a colour-map stack is set and a colour map is selected.
    bool IsRayColorMapActive() const;
    // The mean profile of the last cast resampled to 256 entries, normalised to 0..1.
    std::vector<glm::vec4> GetProfileTexture() const { return m_profileTexture; }
    // The box's full size along its three axes in voxel space.
    glm::vec3 GetBoxExtents() const;

    // Fits the grid to about 0.8 rays per voxel of the given size (voxel-space units) across
    // the box's x extent: n = roundf(0.8 |2 c0 / v|) clamped to 1..256, c0 the box's x half-axis.
    void ComputePlaneResolution(const glm::vec3& voxelSize);
    // The GPU's tables, one vector of samples per ray (in ray order): summed intensities,
    // second values (not used) and weights. Ignored without rays or samples.
    void SetCastResults(const std::vector<std::vector<float>>& sums,
                        const std::vector<std::vector<float>>& seconds,
                        const std::vector<std::vector<float>>& weights);
    // Binds the selected colour map of the stack on texture unit 5 (unit 0 active afterwards).
    void BindRayColorMap();
    // Forgets the cast: no result, the ray transform all zeros, an empty profile texture, and the
    // voxel count under way (ended; its figures are never taken). The figures, the sites and
    // their labels stay.
    void Reset();
    // Finds the front and back of the sample on every ray of the held profiles, then analyses
    // them with the current project (or the given one). The figures start afresh: nothing of an
    // earlier analysis (its voxel count included) is left in them.
    void DetectSurfaces();
    void DetectSurfaces(VoxelProject* project);
    // Per-frame step (dt unused): keeps or drops the result, runs the pending detection and
    // the cast on launch.
    void Update(float dt);

    // The launch cast's box for a project: its entry face through the top of the volume's
    // bounding box, rays running down its z axis through the whole volume.
    static glm::mat4 LaunchTransform(BaseProject& project);

    // What the detection and the cast left (for the tools and the tests).
    int GetSamplesPerRay() const { return m_samplesPerRay; }
    const std::vector<float>& GetMeanProfile() const { return m_meanProfile; }
    const std::vector<std::vector<float>>& GetRayProfiles() const { return m_rayProfiles; }
    // Per ray (front depth, back depth, normalised thickness or -1).
    const std::vector<glm::vec3>& GetRayResults() const { return m_rayResults; }
    const std::vector<glm::vec2>& GetPlaneCoords() const { return m_planeCoords; }
    bool IsAnalysisPending() const { return m_analysisPending; }
    bool IsLaunchCastDone() const { return m_launchCastDone; }
    // The largest front-minus-back depth of the last detection (0 when no ray had one).
    float GetLargestDepthSpan() const { return m_largestSpan; }
    float GetAverageThickness() const { return m_averageThickness; }
    float GetPorosity() const { return m_porosity; }
    glm::vec3 GetMeanNormal() const { return m_meanNormal; }
    double GetAverageGray() const { return m_averageGray; }
    double GetCoreGraySum() const { return m_coreGraySum; }
    double GetCoreVoxelCount() const { return m_coreVoxelCount; }
    double GetSiteGraySum() const { return m_siteGraySum; }
    float GetArea() const { return m_area; }

    // The analysis of the detected surfaces (run by DetectSurfaces with the current project):
    // median filter of the depths over 23 x 23 rays, mean normal, thickness along it, and the
    // count of the voxels of the site, started on the pool. Without an open project the
    // voxels are not counted (logged).
    void Analyse();
    void Analyse(VoxelProject* project);
    // A voxel count runs; WaitForAnalysis waits for it and takes its figures over.
    bool IsAnalysing() const;
    void WaitForAnalysis();
    // The scan lines that the voxel counts of the process have gone through so far (a count
    // that has been ended goes through no more of them).
    static uint64_t GetScanLinesCounted();
    // Every figure of the last analysis is a number and its count has ended.
    bool HasValidFigures() const;
    // Square metres per squared voxel-space unit for a voxel unit ("nm", "μm" as CE BC 6D, "mm",
    // "cm"; 1 for any other, taken as metres).
    static float AreaScale(const std::string& unit);

    struct AnalysisJob;

    // ---- Sites (raycastersites.cpp) --------------------------------------------------------------
    struct Site
    {
        float thickness = 0.0f;
        float averageGray = 0.0f;
        float porosity = 0.0f;
        double siteGraySum = 0.0;
        float area = 0.0f;
        double coreVoxelCount = 0.0;
        double coreGraySum = 0.0;
        glm::mat4 boxTransform{1.0f};
    };
    struct Label
    {
        glm::ivec2 pixelSize{0};
        std::shared_ptr<SB::Texture> texture;
        glm::mat4 boxTransform{1.0f};
    };
    // Stores the figures of the last analysis as the next site, then Reset; true when a site was
    // stored. Nothing without an active site; nothing while the voxels of the site are still
    // being counted (logged; the site stays active, for a save once the count has ended); and
    // nothing when a reset has cleared the cast's box since the cast (logged; the site is no
    // longer active): a site is never stored with a box that is all zeros; and nothing while
    // the cast of the site's box has no result yet (logged; the site stays active): a site is
    // never stored with the figures of an earlier cast. A result whose surfaces have not been
    // detected yet is analysed first.
    // Destruction ends a voxel count under way.
    bool SaveActiveSite();
    // Renders the two labels of the site just saved (thickness and basis weight; its number)
    // with the core's text engine and label factory, placed by box. Nothing without them.
    void AddSiteLabels(const glm::mat4& box);
    void ClearSites();
    void ClearSiteLabels();
    // Writes the CSV of the request (once) and asks the capture manager for the picture; with the
    // current project, or the given one.
    void ExportCSV();
    void ExportCSV(VoxelProject* project);
    // The labels as billboards into the renderer, voxel space placed by voxelToWorld: the number
    // labels while exporting, else the result labels.
    void DrawLabels(GeometryRenderer& renderer, const glm::mat4& voxelToWorld, float scale) const;
    const std::map<int, Site>& GetSites() const { return m_sites; }
    const std::vector<Label>& GetSiteInfoLabels() const { return m_siteInfoLabels; }
    const std::vector<Label>& GetSiteNumberLabels() const { return m_siteNumberLabels; }
    // The files of the last export, "" before any.
    const std::string& GetLastExportBase() const { return m_lastExportBase; }
    // The project name as one file-name component: letters, digits, '-', '_' and '.' kept
    // (and bytes of non-ASCII UTF-8 letters), everything else '_', no leading dot; "project"
    // when nothing is left.
    static std::string SafeFileNameComponent(const std::string& name);
    // One CSV field, quoted when it holds a comma, a quote or a line break (quotes doubled).
    static std::string CsvField(const std::string& text);

    // The box (the tool's preview or the held cast) and the measured rays, drawn into the core's
    // geometry renderer through the current project's placement.
    void DrawRayBox(const glm::mat4& box);
    void DrawRays();
    // The same into a given renderer, voxel space placed by voxelToWorld. The box: its outline
    // (width 0.003), four grey entry cones along its y axis and eight grey spheres marking the
    // near and far thresholds. The rays: one line per ray whose normalised thickness is not
    // negative, from its front surface along the mean normal by its thickness, dark red for
    // thin and light yellow for thick.
    void DrawRayBox(GeometryRenderer& renderer, const glm::mat4& voxelToWorld, const glm::mat4& box) const;
    void DrawRays(GeometryRenderer& renderer, const glm::mat4& voxelToWorld) const;

private:
    // The core's renderer and the current project's placement; false (reported once) without.
    bool DrawingTarget(GeometryRenderer*& renderer, glm::mat4& voxelToWorld);

    Core* m_core = nullptr;
    bool m_displayFlags[2] = {false, false};
    glm::vec2 m_distanceThresholds{0.0f, 1.0f};
    std::vector<glm::vec4> m_profileTexture;
    std::vector<float> m_meanProfile;
    std::vector<std::vector<float>> m_rayProfiles;
    std::vector<glm::vec3> m_rayResults;
    std::vector<glm::vec2> m_planeCoords;
    std::shared_ptr<Raster> m_colorMaps;
    bool m_siteActive = false;
    // Shared with the picture task of an export, which clears it (it may end after the ray
    // caster is gone).
    std::shared_ptr<std::atomic<bool>> m_exporting = std::make_shared<std::atomic<bool>>(false);
    bool m_exportWritten = false;
    std::string m_lastExportBase;
    std::map<int, Site> m_sites;
    std::vector<Label> m_siteInfoLabels, m_siteNumberLabels;
    int m_nextSiteNumber = 0;
    bool m_showRays = true;
    float m_averageThickness = 0.0f;
    double m_averageGray = 0.0;
    double m_coreGraySum = 0.0;
    double m_coreVoxelCount = 0.0;
    float m_porosity = 0.0f;
    double m_siteGraySum = 0.0;
    float m_area = 0.0f;
    bool m_hasResult = false;
    bool m_analysisPending = false;
    bool m_launchCastDone = false;
    glm::vec3 m_meanNormal{0.0f};
    glm::mat4 m_rayTransform{0.0f};
    // The box of the cast whose result is held (SetCastResults): a site is saved only with a
    // result of its own box.
    glm::mat4 m_resultBox{0.0f};
    glm::vec2 m_planeResolution{3.0f, 3.0f};
    int m_samplesPerRay = 256;
    uint32_t m_colorMapTexture = 0;
    int m_colorMapMode = 0;
    float m_largestSpan = 0.0f;
    bool m_reportedNoRenderer = false;
    // The voxel count under way; null when none.
    std::shared_ptr<AnalysisJob> m_analysis;
    // Takes the figures of an ended count (waiting for it with wait).
    void TakeAnalysis(bool wait);
    // Ends the voxel count under way, if any: the pool task stops at its next scan line and its
    // figures are never taken.
    void EndAnalysis();
};
