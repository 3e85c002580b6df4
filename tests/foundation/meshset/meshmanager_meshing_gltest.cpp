// Meshing the phantom project (a bright sphere of radius 14 voxels at (40, 26, 30), a dimmer
// rod and a noisy background, tests/foundation/voxels/phantom_fixtures.py) with the mask
// program under Mesa, judged by open3d (mesh_oracle.py) and by the sphere's own geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cctype>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/voxels/densevoxelrenderer/volumetexture.h"
#include "foundation/voxels/phantomfixture.h"
#include "labviewfacade.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/conversiontestutil.h"
#include "sbframework/sbshader/sbshadermanager.h"

namespace
{
const glm::vec3 kCentre(40.0f, 26.0f, 30.0f);
constexpr float kRadius = 14.0f;
constexpr double kPi = 3.14159265358979;

// Positions (3 floats per vertex) and triangles of a mesh's CPU arrays.
struct Geometry
{
    std::vector<float> positions;
    std::vector<int64_t> triangles;
};

Geometry GeometryOf(const SurfaceMesh& mesh)
{
    Geometry g;
    const uint32_t* words = mesh.GetVertexArray();
    if (!words)
        return g;
    const int wpv = mesh.GetWordsPerVertex();
    for (int v = 0; v < mesh.GetVertexCount(); ++v)
        for (int c = 0; c < 3; ++c)
        {
            float f;
            std::memcpy(&f, words + size_t(v) * size_t(wpv) + size_t(c), 4);
            g.positions.push_back(f);
        }
    for (int i = 0; i < mesh.GetIndexCount(); ++i)
        g.triangles.push_back(mesh.GetIndices16() ? int64_t(mesh.GetIndices16()[i]) : int64_t(mesh.GetIndices32()[i]));
    return g;
}

// What mesh_oracle.py's open3d check finds about the geometry.
std::map<std::string, double> Open3d(const Geometry& g, const TestUtil::TempDir& dir)
{
    const std::string prefix = (dir / "mesh").string();
    TestUtil::WriteBytes(prefix + ".vertices", g.positions.data(), g.positions.size() * 4);
    TestUtil::WriteBytes(prefix + ".triangles", g.triangles.data(), g.triangles.size() * 8);
    std::string output;
    EXPECT_EQ(ConversionTest::RunScript("tests/foundation/voxels/marchingcubes/mesh_oracle.py", {"open3d", prefix},
                                        &output),
              0)
        << output;
    std::map<std::string, double> found;
    std::istringstream lines(output);
    std::string key;
    double value = 0.0;
    while (lines >> key >> value)
        found[key] = value;
    return found;
}

class PhantomMeshing : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        ConfigManager::SetBoolVariable("positiveMask", false);
        ConfigManager::SetBoolVariable("watertight", false);
        m_project = ProjectIO::OpenProject(PhantomFixture::Get().folder);
        ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
        m_shader = SB::ShaderManager::Instance()->GetComputeShader("Mask.cs");
        ASSERT_TRUE(m_shader && m_shader->IsUsable());
        // The sphere (50000 / 65535 = 0.76) passes, the rod (0.46) and the background do not.
        SetThreshold(0.6f, 1.0f);
        ASSERT_TRUE(m_mask.Upload(Raster::ConstructEmpty(Raster::R16, glm::ivec3(8))));
        m_set = std::make_shared<MeshSet>();
    }
    void TearDown() override
    {
        m_manager.reset();
        m_set.reset();
        m_project.Close();
        TestUtil::GLTest::TearDown();
    }
    void SetThreshold(float low, float high)
    {
        SB::UseProgram(m_shader->GetProgramID());
        glUniform2f(m_shader->GetUniform("u_nativeThreshold").location, low, high);
    }
    // Runs the manager's frames until the run has ended (at most two minutes).
    void Run(const glm::vec3& roiMin, const glm::vec3& roiMax, int depth, const std::vector<uint16_t>& values = {})
    {
        m_manager->SetMeshingRoi(roiMin, roiMax);
        m_manager->SetMeshingDepth(depth);
        m_manager->CreateMeshesFromRaster(m_set, m_project, &m_mask, m_shader, values, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (m_manager->HasPendingTasks() && std::chrono::steady_clock::now() < deadline)
        {
            m_manager->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(m_manager->HasPendingTasks());
    }

    ProjectIO::Project m_project;
    SB::Shader* m_shader = nullptr;
    VolumeTexture m_mask;
    std::shared_ptr<MeshSet> m_set;
    std::unique_ptr<MeshManager> m_manager = std::make_unique<MeshManager>();
};

// Whether name is project + "_" + a time "dddd-dd-dd_dd-dd-dd" + suffix.
bool IsRunName(const std::string& name, const std::string& project, const std::string& suffix)
{
    const std::string form = "dddd-dd-dd_dd-dd-dd";
    if (name.size() != project.size() + 1 + form.size() + suffix.size() || name.rfind(project + "_", 0) != 0 ||
        name.substr(name.size() - suffix.size()) != suffix)
        return false;
    for (size_t i = 0; i < form.size(); ++i)
    {
        const char c = name[project.size() + 1 + i];
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != form[i])
            return false;
    }
    return true;
}

int Count(const std::string& text, const std::string& piece)
{
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}
} // namespace

// Depth 1 of the two-level phantom: the eight full-resolution blocks, the sphere crossing all
// of them; one closed mesh of genus 0 that lies within a voxel of the sphere, named after the
// project and the time, in colour 1 of the table (FF00B6).
TEST_F(PhantomMeshing, TheSphereMeshesIntoOneClosedMeshWithinAVoxel)
{
    TestUtil::LogCapture log;
    Run(glm::vec3(0.0f), glm::vec3(1.0f), 1);
    const std::string text = log.Text();
    EXPECT_EQ(Count(text, "has been pushed to queue."), 8) << text;
    EXPECT_EQ(Count(text, "has been loaded."), 8) << text;
    EXPECT_EQ(Count(text, "A new mesh is pushed to video memory."), 1) << text;
    EXPECT_EQ(Count(text, "All new meshes loaded."), 1) << text;
    const auto meshes = m_set->GetSurfaceMeshes();
    ASSERT_EQ(meshes.size(), 1u) << text;
    const std::shared_ptr<SurfaceMesh> mesh = meshes[0];
    EXPECT_TRUE(IsRunName(mesh->GetName(), "phantom", "_1.obj")) << mesh->GetName();
    EXPECT_TRUE(mesh->IsUnsaved());
    EXPECT_EQ(m_set->GetPreviewCount(), 1u);
    EXPECT_EQ(m_manager->GetMeshColor(mesh), glm::vec3(255.0f, 0.0f, 182.0f));

    const Geometry g = GeometryOf(*mesh);
    ASSERT_FALSE(g.triangles.empty());
    float nearest = 1e9f, farthest = 0.0f;
    for (size_t v = 0; v < g.positions.size(); v += 3)
    {
        const float r = glm::length(glm::vec3(g.positions[v], g.positions[v + 1], g.positions[v + 2]) - kCentre);
        nearest = std::min(nearest, r);
        farthest = std::max(farthest, r);
    }
    EXPECT_GT(nearest, kRadius - 1.0f);
    EXPECT_LT(farthest, kRadius + 1.0f);
    const auto [bbMin, bbMax] = mesh->GetBoundingBox();
    EXPECT_LT(glm::length(bbMin - (kCentre - kRadius)), 1.5f);
    EXPECT_LT(glm::length(bbMax - (kCentre + kRadius)), 1.5f);

    TestUtil::TempDir dir;
    std::map<std::string, double> o3d = Open3d(g, dir);
    EXPECT_EQ(o3d["watertight"], 1);
    EXPECT_EQ(o3d["edge_manifold"], 1);
    EXPECT_EQ(o3d["orientable"], 1);
    EXPECT_EQ(o3d["euler"], 2);
    // 4/3 pi 14^3 = 11494 and 4 pi 14^2 = 2463; the staircase of unsmoothed binary cubes adds
    // area, and cutting the corners of the voxels takes a little volume.
    const double volume = 4.0 / 3.0 * kPi * kRadius * kRadius * kRadius;
    const double area = 4.0 * kPi * kRadius * kRadius;
    EXPECT_NEAR(std::abs(o3d["volume"]), volume, 0.04 * volume);
    EXPECT_NEAR(o3d["area"], area, 0.12 * area);
}

// Depth 0: the root block alone at its own (half) resolution, scaled back by 2.
TEST_F(PhantomMeshing, DepthZeroMeshesTheEnclosingNodeAsOneBlock)
{
    TestUtil::LogCapture log;
    Run(glm::vec3(0.0f), glm::vec3(1.0f), 0);
    const std::string text = log.Text();
    EXPECT_EQ(Count(text, "has been pushed to queue."), 1) << text;
    EXPECT_TRUE(log.Contains("Raster 0 has been pushed to queue.")) << text;
    const auto meshes = m_set->GetSurfaceMeshes();
    ASSERT_EQ(meshes.size(), 1u) << text;
    const Geometry g = GeometryOf(*meshes[0]);
    float nearest = 1e9f, farthest = 0.0f;
    for (size_t v = 0; v < g.positions.size(); v += 3)
    {
        const float r = glm::length(glm::vec3(g.positions[v], g.positions[v + 1], g.positions[v + 2]) - kCentre);
        nearest = std::min(nearest, r);
        farthest = std::max(farthest, r);
    }
    // Coarse voxels are two units wide.
    EXPECT_GT(nearest, kRadius - 2.0f);
    EXPECT_LT(farthest, kRadius + 2.0f);
    TestUtil::TempDir dir;
    std::map<std::string, double> o3d = Open3d(g, dir);
    EXPECT_EQ(o3d["watertight"], 1);
    EXPECT_EQ(o3d["euler"], 2);

    // A depth beyond the pyramid is cut to its height: the eight blocks of level 1.
    log.Clear();
    m_set = std::make_shared<MeshSet>();
    Run(glm::vec3(0.0f), glm::vec3(1.0f), 5);
    EXPECT_EQ(Count(log.Text(), "has been pushed to queue."), 8) << log.Text();
    EXPECT_EQ(m_set->GetSurfaceMeshes().size(), 1u);
}

// A region that cuts the sphere through its centre plane x = 40 (0.625 of 64 voxels): with
// "watertight" the cut face closes the half sphere; without it the half sphere stays open.
TEST_F(PhantomMeshing, WatertightClosesTheSurfaceAtTheRegionsFace)
{
    for (const bool watertight : {true, false})
    {
        SCOPED_TRACE(watertight ? "watertight" : "open");
        ConfigManager::SetBoolVariable("watertight", watertight);
        m_set = std::make_shared<MeshSet>();
        Run(glm::vec3(0.0f), glm::vec3(0.625f, 1.0f, 1.0f), 1);
        const auto meshes = m_set->GetSurfaceMeshes();
        ASSERT_EQ(meshes.size(), 1u);
        const Geometry g = GeometryOf(*meshes[0]);
        float maxX = -1e9f;
        for (size_t v = 0; v < g.positions.size(); v += 3)
            maxX = std::max(maxX, g.positions[v]);
        // Voxel x has its centre at x + 0.5. Watertight: voxel 40 lies on the bound and is
        // outside, the surface closes halfway between the centres 39.5 and 40.5; open: the last
        // cubes end at the centres of voxel 40.
        EXPECT_NEAR(maxX, watertight ? 40.0f : 40.5f, 0.01f);
        TestUtil::TempDir dir;
        std::map<std::string, double> o3d = Open3d(g, dir);
        EXPECT_EQ(o3d["watertight"], watertight ? 1 : 0);
        if (watertight)
        {
            EXPECT_EQ(o3d["euler"], 2);
            const double half = 2.0 / 3.0 * kPi * kRadius * kRadius * kRadius;
            EXPECT_NEAR(std::abs(o3d["volume"]), half, 0.06 * half);
        }
    }
}

// Nothing passes the threshold: the run ends idle with "No mesh was found." and no mesh.
TEST_F(PhantomMeshing, AnEmptyRegionLogsNoMeshWasFound)
{
    TestUtil::LogCapture log;
    SetThreshold(0.99f, 1.0f);
    Run(glm::vec3(0.0f), glm::vec3(1.0f), 1);
    EXPECT_EQ(Count(log.Text(), "No mesh was found."), 1) << log.Text();
    EXPECT_TRUE(m_set->GetSurfaceMeshes().empty());
    EXPECT_TRUE(m_set->GetMeshQueue().empty());
    EXPECT_EQ(m_manager->GetPendingTasks(), 0);

    // "positiveMask" with no mask ids starts nothing; the manager stays idle.
    ConfigManager::SetBoolVariable("positiveMask", true);
    log.Clear();
    m_manager->CreateMeshesFromRaster(m_set, m_project, &m_mask, m_shader, {}, 0);
    EXPECT_FALSE(m_manager->HasPendingTasks());
    EXPECT_FALSE(log.Contains("pushed to queue")) << log.Text();
}

namespace
{
// A 32^3 16-bit project of one block (pyramid height 0) converted from a TIFF that tifffile
// writes: label 3 in the ball of radius 5 at (10, 10, 10), label 7 in the ball of radius 6 at
// (21, 20, 20), 0 elsewhere.
std::string TwoBlobs(const TestUtil::TempDir& dir)
{
    const std::string tiff = (dir / "blobs.tif").string();
    const char* script = R"(
import sys, numpy as np, tifffile
z, y, x = np.indices((32, 32, 32)) + 0.5
v = np.zeros((32, 32, 32), np.uint16)
v[(x - 10) ** 2 + (y - 10) ** 2 + (z - 10) ** 2 <= 25] = 3
v[(x - 21) ** 2 + (y - 20) ** 2 + (z - 20) ** 2 <= 36] = 7
tifffile.imwrite(sys.argv[1], v, photometric="minisblack")
)";
    std::string output;
    EXPECT_EQ(TestUtil::RunPython(script, {tiff}, &output), 0) << output;
    {
        ProjectIO::Project created = ProjectIO::CreateProject(dir.Str(), "blobs");
        created.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(32), 0, 0);
        created.FinilizeConversion();
    }
    ProjectIO::Project project = ProjectIO::OpenProject((dir.Path() / "blobs").string());
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    ConversionDriver driver;
    driver.SetInput(OpenTIFF(tiff));
    driver.SetOutput(project);
    driver.AddTimepoint();
    project.Close();
    return (dir.Path() / "blobs").string();
}

// The centre of a mesh's box.
glm::vec3 Centre(const SurfaceMesh& mesh)
{
    const auto [min, max] = mesh.GetBoundingBox();
    return (min + max) * 0.5f;
}
} // namespace

// Without a mask program the run classifies on the CPU: the voxels of the channel that are not
// 0. Mask ids 3 and 7 with "positiveMask" give one mesh per id, in the table's colours 3
// (9A4D42) and 7 (FFACFD); connected components give one mesh per blob, numbered from 0.
TEST_F(PhantomMeshing, LabelsAndComponentsGiveOneMeshEach)
{
    TestUtil::TempDir dir;
    ProjectIO::Project blobs = ProjectIO::OpenProject(TwoBlobs(dir));
    ASSERT_EQ(blobs.GetStatus(), ProjectIO::PS_VALID);
    struct Case
    {
        std::string name;
        bool mask, components;
        std::vector<uint16_t> values;
        std::vector<std::string> suffixes;
        std::vector<glm::vec3> colours;
    };
    const Case cases[] = {
        {"per value", true, false, {3, 7, 3}, {"_3.obj", "_7.obj"}, {{154, 77, 66}, {255, 172, 253}}},
        {"components", false, true, {}, {"_0.obj", "_1.obj"}, {{255, 255, 255}, {255, 0, 182}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_set = std::make_shared<MeshSet>();
        // A new manager resets the meshing settings: they are set after it.
        m_manager = std::make_unique<MeshManager>();
        ConfigManager::SetBoolVariable("positiveMask", c.mask);
        ConfigManager::SetBoolVariable("mcConnectedComponents", c.components);
        m_manager->SetMeshingRoi(glm::vec3(0.0f), glm::vec3(1.0f));
        m_manager->CreateMeshesFromRaster(m_set, blobs, nullptr, nullptr, c.values, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (m_manager->HasPendingTasks() && std::chrono::steady_clock::now() < deadline)
        {
            m_manager->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(m_manager->HasPendingTasks());
        auto meshes = m_set->GetSurfaceMeshes();
        ASSERT_EQ(meshes.size(), c.suffixes.size());
        // Hand-offs arrive in any order: the smaller blob (label 3, at (10, 10, 10)) first.
        std::sort(meshes.begin(), meshes.end(),
                  [](const auto& a, const auto& b) { return Centre(*a).x < Centre(*b).x; });
        const glm::vec3 centres[] = {{10, 10, 10}, {21, 20, 20}};
        std::vector<std::string> suffixes;
        for (size_t i = 0; i < meshes.size(); ++i)
        {
            EXPECT_LT(glm::length(Centre(*meshes[i]) - centres[i]), 0.6f) << meshes[i]->GetName();
            const std::string name = meshes[i]->GetName();
            suffixes.push_back(name.substr(name.rfind('_')));
            EXPECT_TRUE(IsRunName(name, "blobs", suffixes.back())) << name;
            EXPECT_EQ(m_manager->GetMeshColor(meshes[i]),
                      c.colours[std::find(c.suffixes.begin(), c.suffixes.end(), suffixes.back()) - c.suffixes.begin()])
                << name;
        }
        std::sort(suffixes.begin(), suffixes.end());
        EXPECT_EQ(suffixes, c.suffixes);
    }
    ConfigManager::SetBoolVariable("mcConnectedComponents", false);
    blobs.Close();
}
