// The ray caster's analysis on a slab phantom (slab_fixtures.py, tifffile) converted into a
// project: a flat sample between the box depths +-0.484375 gives unchanged depths after the
// median filter, the mean normal -y, thickness 15.5 on every ray, the "μm" area scaling, and the
// gray sums of the voxels between the surfaces, counted on the pool in the voxel's own type; a
// reset that ends the count it leaves behind; and the cast a project makes by itself when it
// opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <glm/gtc/quaternion.hpp>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/poolblocker.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "capture/capturemanager.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/voxels/octreedriver.h"
#include "projectfileio/conversiontestutil.h"
#include "projects/convertedvolumes.h"
#include "projects/itransformation.h"
#include "projects/raycaster/raycaster.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "taskmanager/taskmanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

constexpr int kRays = 8;    // per side
constexpr int kSamples = 64; // per ray
constexpr int kPictureSideForTest = 1024;

// Every ray sees the sample from sample 16 to 47.
void CastSlab(RayCaster& caster)
{
    std::vector<std::vector<float>> sums(kRays * kRays, std::vector<float>(kSamples, 0.0f));
    std::vector<std::vector<float>> weights(kRays * kRays, std::vector<float>(kSamples, 1.0f));
    for (auto& ray : sums)
        for (int s = 16; s <= 47; ++s)
            ray[size_t(s)] = 100.0f;
    caster.SetCastResults(sums, sums, weights);
}

glm::mat4 SlabBox()
{
    glm::mat4 m(0.0f);
    m[0] = glm::vec4(10.0f, 0.0f, 0.0f, 0.0f);
    m[1] = glm::vec4(0.0f, 16.0f, 0.0f, 0.0f);
    m[2] = glm::vec4(0.0f, 0.0f, 10.0f, 0.0f);
    m[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    return m;
}

class RayCasterAnalysisGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
    }
    void TearDown() override
    {
        project.reset();
        TestUtil::GLTest::TearDown();
    }

    VoxelProject& OpenSlab(const std::string& dtype, int value, const std::string& unit,
                           const std::string& name = "")
    {
        const std::string tiff = (m_dir / ("slab-" + dtype + ".tif")).string();
        std::string output;
        EXPECT_EQ(ConversionTest::RunScript("tests/projects/slab_fixtures.py", {tiff, dtype, std::to_string(value)},
                                            &output),
                  0)
            << output;
        const std::string path =
            ConvertedVolumes::Convert(tiff, m_dir, name.empty() ? "slab" + dtype : name, 1, [&](ProjectIO::Project& p) {
                p.SetVoxelUnit(unit);
                p.SetSampleWeight(2.5f);
            });
        project = std::make_unique<VoxelProject>(nullptr, false);
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(path.c_str(), false, false)) << path;
        EXPECT_EQ(project->GetStackSize(), glm::vec3(32.0f));
        return *project;
    }

    // The figures expected of the phantom (value where a voxel is set): the region is voxels
    // (7 + x, 8 + y, 7 + z) for x, z < 17 and y < 15, voxel-space position (x - 8.75, y - 7.75,
    // z - 8.75); the core is the rows 2 <= y <= 13 (from 12.5 % to 87.5 % of the thickness 15.5
    // above the back surface at -7.75). Voxels with x = 0 or z = 0 lie on the sample's side walls,
    // where inside or outside is not decided: they bound the counts from both sides.
    struct Expected
    {
        double siteSum = 0.0;
        int solidMin = 0, solidMax = 0, emptyMin = 0, emptyMax = 0;
    };
    static Expected Phantom(int value)
    {
        Expected e;
        for (int x = 0; x < 17; ++x)
            for (int y = 0; y < 15; ++y)
                for (int z = 0; z < 17; ++z)
                {
                    const int vx = 7 + x, vy = 8 + y, vz = 7 + z;
                    const bool set = (vx + 2 * vy + 3 * vz) % 7 != 0;
                    e.siteSum += set ? value : 0;
                    if (y < 2 || y > 13)
                        continue;
                    const bool wall = x == 0 || z == 0;
                    (set ? e.solidMax : e.emptyMax) += 1;
                    if (!wall)
                        (set ? e.solidMin : e.emptyMin) += 1;
                }
        return e;
    }

    TestUtil::TempDir m_dir;
    std::unique_ptr<VoxelProject> project;
};
} // namespace

TEST_F(RayCasterAnalysisGL, SlabPhantomEightBit)
{
    VoxelProject& p = OpenSlab("uint8", 200, "\xCE\xBCm");
    RayCaster caster(nullptr);
    caster.SetRayTransform(SlabBox());
    CastSlab(caster);
    caster.DetectSurfaces(&p);
    ASSERT_TRUE(caster.IsAnalysing());
    caster.WaitForAnalysis();
    ASSERT_FALSE(caster.IsAnalysing());

    const std::vector<glm::vec3>& results = caster.GetRayResults();
    ASSERT_EQ(results.size(), size_t(kRays * kRays));
    for (const glm::vec3& r : results)
    {
        EXPECT_FLOAT_EQ(r.x, 0.484375f); // front depth unchanged by the median filter
        EXPECT_NEAR(r.y, 15.5f, 1e-4f);  // thickness along the normal
        EXPECT_FLOAT_EQ(r.z, 1.0f);
    }
    const glm::vec3 normal = caster.GetMeanNormal();
    EXPECT_NEAR(normal.x, 0.0f, 1e-6f);
    EXPECT_NEAR(normal.y, -1.0f, 1e-6f);
    EXPECT_NEAR(normal.z, 0.0f, 1e-6f);
    EXPECT_NEAR(caster.GetAverageThickness(), 15.5f, 1e-4f);
    // 20 x 20 voxel units of "μm" (CE BC 6D): 4e-10 square metres.
    EXPECT_FLOAT_EQ(caster.GetArea(), 4e-10f);

    const Expected e = Phantom(200);
    EXPECT_EQ(caster.GetSiteGraySum(), e.siteSum);
    // Every solid core voxel holds 200; the average is over the whole core, pores included.
    const double solid = caster.GetCoreGraySum() / 200.0;
    const double core = caster.GetCoreVoxelCount();
    EXPECT_EQ(solid, std::floor(solid));
    EXPECT_NEAR(caster.GetAverageGray(), 200.0 * solid / core, 1e-3);
    EXPECT_GE(solid, e.solidMin);
    EXPECT_LE(solid, e.solidMax);
    EXPECT_GE(core - solid, e.emptyMin);
    EXPECT_LE(core - solid, e.emptyMax);
    EXPECT_NEAR(caster.GetPorosity(), float((core - solid) / core), 1e-6f);
    EXPECT_NEAR(caster.GetPorosity(), 1.0 / 7.0, 0.02);
    EXPECT_TRUE(caster.HasValidFigures());
}

TEST_F(RayCasterAnalysisGL, SixteenBitGrayLevelsAndOtherUnits)
{
    VoxelProject& p = OpenSlab("uint16", 40000, "\xC2\xB5m"); // the micro sign is not recognised
    RayCaster caster(nullptr);
    caster.SetRayTransform(SlabBox());
    CastSlab(caster);
    caster.DetectSurfaces(&p);
    caster.WaitForAnalysis();
    EXPECT_NEAR(caster.GetAverageGray(), 40000.0 * (1.0 - caster.GetPorosity()), 0.1);
    EXPECT_EQ(std::fmod(caster.GetCoreGraySum(), 40000.0), 0.0);
    EXPECT_GT(caster.GetCoreGraySum(), 255.0 * caster.GetCoreVoxelCount()); // not bytes
    EXPECT_EQ(caster.GetSiteGraySum(), Phantom(40000).siteSum);
    EXPECT_FLOAT_EQ(caster.GetArea(), 400.0f); // unscaled
    EXPECT_FLOAT_EQ(RayCaster::AreaScale("nm"), 1e-18f);
    EXPECT_FLOAT_EQ(RayCaster::AreaScale("mm"), 1e-6f);
    EXPECT_FLOAT_EQ(RayCaster::AreaScale("cm"), 1e-4f);
}

TEST_F(RayCasterAnalysisGL, WithoutAProjectOnlyTheSurfacesAreMeasured)
{
    RayCaster caster(nullptr);
    caster.SetRayTransform(SlabBox());
    CastSlab(caster);
    TestUtil::LogCapture log;
    caster.DetectSurfaces(nullptr);
    EXPECT_FALSE(caster.IsAnalysing());
    EXPECT_NEAR(caster.GetAverageThickness(), 15.5f, 1e-4f);
    EXPECT_TRUE(std::isnan(caster.GetAverageGray()));
    EXPECT_FALSE(caster.HasValidFigures());
    EXPECT_TRUE(log.Contains("voxels of the site are not counted")) << log.Text();
}

TEST_F(RayCasterAnalysisGL, OneRayHasNoNormal)
{
    RayCaster caster(nullptr);
    caster.SetRayTransform(SlabBox());
    std::vector<std::vector<float>> sums(1, std::vector<float>(kSamples, 0.0f)), weights = sums;
    for (int s = 16; s <= 47; ++s)
        sums[0][size_t(s)] = 100.0f, weights[0][size_t(s)] = 1.0f;
    caster.SetCastResults(sums, sums, weights);
    caster.DetectSurfaces(nullptr);
    const glm::vec3 normal = caster.GetMeanNormal();
    EXPECT_TRUE(std::isnan(normal.x) && std::isnan(normal.y) && std::isnan(normal.z));
    EXPECT_FALSE(caster.HasValidFigures());
}

// A ray caster that goes (its project closed) while its voxel count waits on a busy pool ends the
// count: once the pool is free the count goes through no scan line, where one that is kept goes
// through the whole site. {destroyed before the pool is released}
TEST_F(RayCasterAnalysisGL, DestructionEndsTheCountUnderWay)
{
    VoxelProject& p = OpenSlab("uint8", 200, "\xCE\xBCm");
    for (const bool destroyed : {false, true})
    {
        SCOPED_TRACE(destroyed ? "destroyed during the count" : "kept");
        auto caster = std::make_unique<RayCaster>(nullptr);
        uint64_t before = 0;
        {
            TestUtil::PoolBlocker blocker;
            caster->SetRayTransform(SlabBox());
            caster->SetSiteActive(true);
            CastSlab(*caster);
            caster->DetectSurfaces(&p);
            ASSERT_TRUE(caster->IsAnalysing());
            before = RayCaster::GetScanLinesCounted();
            if (destroyed)
                caster.reset();
        }
        if (destroyed)
        {
            EXPECT_EQ(RayCaster::GetScanLinesCounted(), before) << "the count ran on after its caster went";
        }
        else
        {
            caster->WaitForAnalysis();
            EXPECT_GT(RayCaster::GetScanLinesCounted(), before + 100);
        }
    }
}

// "Reset Ray Caster" while the first site's voxels are counted (the count held queued behind a
// busy pool), then a second cast whose analysis counts no voxels of its own: no open project, or
// no sample detected at all. The reset ends the count it leaves behind, so the second site's
// figures are its own (nothing counted), not the first site's, whether the first count ends
// before the second cast or after it. {the second cast finds the sample, the pool is released
// before the second cast}
TEST_F(RayCasterAnalysisGL, AResetEndsTheCountItLeavesBehind)
{
    VoxelProject& p = OpenSlab("uint8", 200, "\xCE\xBCm");
    struct Case
    {
        bool sampleFound;
        bool releasedFirst;
    };
    for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}})
    {
        SCOPED_TRACE(std::string(c.sampleFound ? "without an open project" : "nothing detected") +
                     (c.releasedFirst ? ", the first count released before the second cast" : ""));
        RayCaster caster(nullptr);
        {
            TestUtil::PoolBlocker blocker;
            caster.SetRayTransform(SlabBox());
            caster.SetSiteActive(true);
            CastSlab(caster);
            caster.DetectSurfaces(&p);
            ASSERT_TRUE(caster.IsAnalysing());
            // What the tool's "Reset Ray Caster" does.
            caster.Reset();
            caster.SetSiteActive(false);
            EXPECT_FALSE(caster.IsAnalysing()) << "the reset ends the count";
            if (c.releasedFirst)
                blocker.Release();

            caster.SetRayTransform(SlabBox());
            caster.SetSiteActive(true);
            if (c.sampleFound)
            {
                CastSlab(caster);
                caster.DetectSurfaces(nullptr);
            }
            else
            {
                const std::vector<std::vector<float>> dark(kRays * kRays, std::vector<float>(kSamples, 0.0f));
                const std::vector<std::vector<float>> weights(dark.size(), std::vector<float>(kSamples, 1.0f));
                caster.SetCastResults(dark, dark, weights);
                caster.DetectSurfaces(&p);
            }
            EXPECT_FALSE(caster.IsAnalysing());
        }
        caster.WaitForAnalysis();
        EXPECT_EQ(caster.GetSiteGraySum(), 0.0) << "the first site's gray sum";
        EXPECT_EQ(caster.GetCoreVoxelCount(), 0.0);
        EXPECT_TRUE(std::isnan(caster.GetAverageGray())) << caster.GetAverageGray();
        EXPECT_FALSE(caster.GetPorosity() > 0.0f) << caster.GetPorosity();
        EXPECT_FALSE(caster.HasValidFigures());
        caster.SaveActiveSite();
        ASSERT_EQ(caster.GetSites().size(), 1u);
        const RayCaster::Site& site = caster.GetSites().begin()->second;
        EXPECT_EQ(site.siteGraySum, 0.0);
        EXPECT_EQ(site.coreVoxelCount, 0.0);
        EXPECT_TRUE(std::isnan(site.averageGray));
        EXPECT_FALSE(site.porosity > 0.0f) << site.porosity;
    }

    // A site saved with its figures, then a cast in which nothing is detected (no analysis): the
    // second site carries none of the first site's figures.
    RayCaster caster(nullptr);
    caster.SetRayTransform(SlabBox());
    caster.SetSiteActive(true);
    CastSlab(caster);
    caster.DetectSurfaces(&p);
    caster.WaitForAnalysis();
    ASSERT_TRUE(caster.HasValidFigures());
    ASSERT_TRUE(caster.SaveActiveSite());
    caster.SetRayTransform(SlabBox());
    caster.SetSiteActive(true);
    const std::vector<std::vector<float>> dark(kRays * kRays, std::vector<float>(kSamples, 0.0f));
    caster.SetCastResults(dark, dark, std::vector<std::vector<float>>(dark.size(), std::vector<float>(kSamples, 1.0f)));
    caster.DetectSurfaces(&p);
    ASSERT_TRUE(caster.SaveActiveSite());
    ASSERT_EQ(caster.GetSites().size(), 2u);
    const RayCaster::Site& first = caster.GetSites().begin()->second;
    const RayCaster::Site& second = caster.GetSites().rbegin()->second;
    EXPECT_EQ(first.siteGraySum, Phantom(200).siteSum);
    EXPECT_EQ(second.siteGraySum, 0.0);
    EXPECT_EQ(second.coreGraySum, 0.0);
    EXPECT_EQ(second.coreVoxelCount, 0.0);
    EXPECT_EQ(second.area, 0.0f);
    EXPECT_TRUE(std::isnan(second.averageGray));
}

TEST(RayCasterSites, SafeNamesAndCsvFields)
{
    EXPECT_EQ(RayCaster::SafeFileNameComponent("../../etc/passwd"), "_.._etc_passwd");
    EXPECT_EQ(RayCaster::SafeFileNameComponent(".."), "project");
    EXPECT_EQ(RayCaster::SafeFileNameComponent(""), "project");
    EXPECT_EQ(RayCaster::SafeFileNameComponent("a b\\c:d"), "a_b_c_d");
    EXPECT_EQ(RayCaster::SafeFileNameComponent("Gewebe \xC3\xA4"), "Gewebe_\xC3\xA4");
    EXPECT_EQ(RayCaster::CsvField("plain"), "plain");
    EXPECT_EQ(RayCaster::CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(RayCaster::CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(RayCaster::CsvField("two\nlines"), "\"two\nlines\"");
}

TEST(RayCasterSites, SavingNeedsAnActiveSite)
{
    RayCaster caster(nullptr);
    const std::vector<float> one(4, 1.0f);
    caster.SaveActiveSite();
    EXPECT_TRUE(caster.GetSites().empty());
    caster.SetSiteActive(true);
    caster.SetRayTransform(SlabBox());
    caster.SetCastResults({one}, {one}, {one});
    caster.SaveActiveSite();
    ASSERT_EQ(caster.GetSites().size(), 1u);
    EXPECT_EQ(caster.GetSites().begin()->first, 0);
    EXPECT_EQ(caster.GetSites().begin()->second.boxTransform, SlabBox());
    EXPECT_FALSE(caster.IsSiteActive());
    EXPECT_EQ(caster.GetRayTransform(), glm::mat4(0.0f)) << "saving resets the cast";
    caster.SaveActiveSite();
    EXPECT_EQ(caster.GetSites().size(), 1u);
    // Each further site of its own cast (a save never stores the box its reset cleared).
    caster.SetRayTransform(SlabBox());
    caster.SetSiteActive(true);
    caster.SetCastResults({one}, {one}, {one});
    caster.SaveActiveSite();
    EXPECT_EQ(caster.GetSites().rbegin()->first, 1);
    caster.ClearSites();
    caster.SetRayTransform(SlabBox());
    caster.SetSiteActive(true);
    caster.SetCastResults({one}, {one}, {one});
    caster.SaveActiveSite();
    EXPECT_EQ(caster.GetSites().begin()->first, 0);
}

// An export of two sites of a project whose name holds a comma and quotes: one CSV in
// Documents/RayCaster (made for it) that Python's csv module reads back, then the captured
// picture as a 1024 x 1024 PNG that pngcheck accepts.
TEST_F(RayCasterAnalysisGL, ExportWritesOneCsvAndThePicture)
{
    VoxelProject& p = OpenSlab("uint8", 200, "\xCE\xBCm", "slab, \"one\"");
    Core core(glm::ivec2(96, 96), true); // with graphics: the capture manager
    RayCaster caster(&core);
    for (int site = 0; site < 2; ++site)
    {
        caster.SetRayTransform(SlabBox());
        CastSlab(caster);
        caster.DetectSurfaces(&p);
        caster.WaitForAnalysis();
        caster.SetSiteActive(true);
        caster.SaveActiveSite();
    }
    ASSERT_EQ(caster.GetSites().size(), 2u);
    const std::filesystem::path folder =
        SB::FileSystem::GetAbsolutePath("RayCaster", SB::Location::Documents).string();
    std::filesystem::remove_all(folder);
    caster.RequestExport();
    EXPECT_TRUE(caster.IsExporting());
    caster.ExportCSV(&p);
    caster.ExportCSV(&p); // the same request writes no second file
    const std::string base = caster.GetLastExportBase();
    ASSERT_EQ(base.rfind("slab___one_2", 0), 0u) << base; // then the time stamp
    const std::string csv = (folder / (base + ".csv")).string();
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++files;
    EXPECT_EQ(files, 1);
    std::string output;
    const std::string script = R"(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8")))
print(len(rows), len(rows[0]), len(rows[1]))
print(rows[0][2]); print(rows[0][3]); print(rows[1][0]); print(rows[1][1]); print(rows[2][1])
print(rows[1][11], rows[1][3])
)";
    ASSERT_EQ(TestUtil::RunPython(script, {csv}, &output), 0) << output;
    EXPECT_EQ(output, "3 13 13\nBasis Weight (g/m\xC2\xB2)\nAverage Thickness (\xCE\xBCm)\nslab, \"one\"\n1\n2\n2.5 15.5\n");

    // The picture comes with the next capture.
    EXPECT_TRUE(core.GetCaptureManager()->GetIsThumbnailCapture());
    Raster frame = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(kPictureSideForTest, kPictureSideForTest, 1));
    frame.GetData()[0] = 255;
    EXPECT_TRUE(core.GetCaptureManager()->PushCapturedFrame(frame));
    TaskManager::GetInstance()->WaitForAll();
    EXPECT_FALSE(caster.IsExporting());
    EXPECT_FALSE(core.GetCaptureManager()->GetIsThumbnailCapture());
    const std::string png = (folder / (base + ".png")).string();
    ASSERT_EQ(TestUtil::RunCommand("pngcheck " + TestUtil::ShellQuote(png) + " 2>&1", &output), 0) << output;
    EXPECT_NE(output.find("(1024x1024,"), std::string::npos) << output;
}

TEST_F(RayCasterAnalysisGL, AnExportWithoutSitesHasItsHeaderOnly)
{
    VoxelProject& p = OpenSlab("uint8", 200, "");
    RayCaster caster(nullptr);
    caster.RequestExport();
    caster.ExportCSV(&p);
    EXPECT_FALSE(caster.IsExporting()) << "without a capture manager the export ends at once";
    const std::filesystem::path csv =
        std::filesystem::path(SB::FileSystem::GetAbsolutePath("RayCaster", SB::Location::Documents).string()) /
        (caster.GetLastExportBase() + ".csv");
    const std::vector<unsigned char> bytes = TestUtil::ReadBytes(csv);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text, "Filename,Site Number,Basis Weight (g/unknown unit),Average Thickness (Unknown Unit),Average "
                    "Porosity,Volumetric Density (g/unknown unit),,Average Gray Level,Gray Level Sum,Cross-Sectional "
                    "Area (Unknown Unit),Site Gray Level / Cross-Sectional Area,Sample Weight (g),Sample Gray Level "
                    "Sum\r\n");
}

// With "rayCastOnLaunch" the first frame of the current project casts once by itself: a box
// standing on the volume's top face, its rays running straight down (voxel space) through the
// whole height, as wide as the narrower side (a volume of 24 x 16 x 8 voxels); the cast is asked
// of the octree and the site is active; later frames cast nothing more. The project is turned
// and scaled in the room, which the box does not follow: it is made in the volume's own space.
// By hand, for the box (lo, hi): half-axes (w, 0, 0), (0, 0, d), (0, -w, 0) with w half the
// narrower side and d half the height, centre ((lo.x + hi.x) / 2, (lo.y + hi.y) / 2,
// (hi.z - lo.z) / 2 - d).
TEST_F(RayCasterAnalysisGL, TheLaunchCastStandsOnTheTopFace)
{
    ConfigManager::SetBoolVariable("forceIsotropicity", false);
    const std::string path = ConvertedVolumes::Convert(ConvertedVolumes::Tiff(glm::ivec3(24, 16, 8), 1), m_dir, "launch");
    Core core(glm::ivec2(96, 96), true);
    auto* current = new VoxelProject(&core, false);
    current->Init();
    ASSERT_TRUE(current->OpenProjectFile(path.c_str(), false, false));
    core.SetProject(current);
    ITransformation* placement = current->GetTransformation();
    placement->SetScale(0.05f);
    placement->SetRotation(glm::mat4_cast(glm::angleAxis(0.5f, glm::normalize(glm::vec3(0.3f, 0.2f, 1.0f)))));
    RayCaster* caster = current->GetRayCaster();
    ASSERT_NE(caster, nullptr);
    ASSERT_FALSE(caster->IsLaunchCastDone());

    ConfigManager::SetBoolVariable("rayCastOnLaunch", true);
    current->Update(0.016f);
    ConfigManager::SetBoolVariable("rayCastOnLaunch", false);
    EXPECT_TRUE(caster->IsLaunchCastDone());
    EXPECT_TRUE(caster->IsSiteActive());
    EXPECT_TRUE(current->GetOctree()->IsRayCastRequested());
    const ITransformation::BoundingBox box = placement->GetBoundingBox();
    const glm::vec3 extent = box.max - box.min;
    ASSERT_LT(extent.y, extent.x) << "y is the narrower side";
    const float w = 0.5f * std::min(extent.x, extent.y), d = 0.5f * extent.z;
    const glm::mat4 expected(glm::vec4(w, 0.0f, 0.0f, 0.0f), glm::vec4(0.0f, 0.0f, d, 0.0f),
                             glm::vec4(0.0f, -w, 0.0f, 0.0f),
                             glm::vec4(0.5f * (box.min.x + box.max.x), 0.5f * (box.min.y + box.max.y), 0.5f * extent.z - d,
                                       1.0f));
    const glm::mat4 launched = caster->GetRayTransform();
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            EXPECT_NEAR(launched[column][row], expected[column][row], 1e-4f) << "column " << column << " row " << row;
    // The entry face's middle is the top face's middle (the volume is centred on the origin).
    ASSERT_LT(glm::length(box.min + box.max), 1e-4f);
    const glm::vec3 entry(launched * glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
    EXPECT_LT(glm::distance(entry, glm::vec3(0.0f, 0.0f, box.max.z)), 1e-4f);

    current->GetOctree()->RequestRayCast(false);
    ConfigManager::SetBoolVariable("rayCastOnLaunch", true);
    current->Update(0.016f);
    ConfigManager::SetBoolVariable("rayCastOnLaunch", false);
    EXPECT_FALSE(current->GetOctree()->IsRayCastRequested()) << "once per project";
    core.CloseProjects();
}
