// A mesh made from a volume clips where the volume does: the phantom project (a bright sphere of
// radius 14 voxels at (40, 26, 30) in a noisy 64^3 volume, tests/foundation/voxels/
// phantom_fixtures.py) with voxel size (1, 1, 3) is meshed by the mesh manager, then drawn by the
// octree driver (maximum intensity) and by the mesh set under the same camera and the same cut
// plane. The pixels the sphere covers in each picture are compared with numpy's projection of the
// sphere's voxels whose centres the plane keeps: equal but for a pixel at the border.
//
// The camera looks down z from far away (as the volume drawing tests do), two pixels per voxel, x
// to the right and y up.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "common/engineenvironment.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/densevoxelrenderer/volumetexture.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/octreetestutil.h"
#include "foundation/voxels/phantomfixture.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projects/defaulttransformation.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

constexpr int kScreen = 128;
constexpr int kSide = 64;
constexpr float kCameraDistance = 6.5f;
constexpr float kWorldSize = 1.0f / 128.0f;
constexpr int kMaximum = 1;
// The volume's box in project space: 64 x 64 x 192 units, centred.
const glm::vec3 kExtent(64.0f, 64.0f, 192.0f);

// Pixels (bottom row first) numpy says the sphere covers: the voxels of value 50000 whose centre
// (x + 0.5 - 32, y + 0.5 - 32, 3 (z + 0.5) - 96) the plane keeps (a x + b y + c z + d >= 0),
// projected along z, two pixels per voxel.
std::vector<uint8_t> Reference(const std::string& tiff, const glm::vec4& plane, std::string& error)
{
    const char* script = R"(
import sys, numpy as np, tifffile
volume = tifffile.imread(sys.argv[1])
a, b, c, d = (float(v) for v in sys.argv[2].split(','))
z, y, x = np.indices(volume.shape) + 0.5
kept = a * (x - 32) + b * (y - 32) + c * (3 * z - 96) + d >= 0
covered = ((volume == 50000) & kept).any(axis=0)
picture = covered.repeat(2, axis=0).repeat(2, axis=1)
print(''.join('1' if v else '0' for v in picture.ravel()))
)";
    std::ostringstream p;
    p << plane.x << "," << plane.y << "," << plane.z << "," << plane.w;
    std::string output;
    if (TestUtil::RunPython(script, {tiff, p.str()}, &output) != 0)
    {
        error = output;
        return {};
    }
    std::vector<uint8_t> result;
    for (char ch : output)
        if (ch == '0' || ch == '1')
            result.push_back(uint8_t(ch - '0'));
    return result;
}

// Pixels that differ from the reference although the reference is the same all around them
// (its 3 x 3 neighbourhood): mismatches away from the border.
int MismatchesAwayFromTheBorder(const std::vector<uint8_t>& covered, const std::vector<uint8_t>& reference)
{
    int count = 0;
    for (int y = 0; y < kScreen; ++y)
        for (int x = 0; x < kScreen; ++x)
        {
            const size_t i = size_t(y * kScreen + x);
            if (covered[i] == reference[i])
                continue;
            bool uniform = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                {
                    const int nx = std::clamp(x + dx, 0, kScreen - 1), ny = std::clamp(y + dy, 0, kScreen - 1);
                    uniform = uniform && reference[size_t(ny * kScreen + nx)] == reference[i];
                }
            count += uniform;
        }
    return count;
}

std::vector<uint8_t> Picture(const std::vector<uint8_t>& mask)
{
    std::vector<uint8_t> rgba;
    for (uint8_t v : mask)
        rgba.insert(rgba.end(), {uint8_t(v * 255), uint8_t(v * 255), uint8_t(v * 255), 255});
    return rgba;
}

class MeshClipGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0f);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        ConfigManager::SetBoolVariable("interpolateVoxels", false);
        ConfigManager::SetFloatVariable("voxelDistortionCoeff", 1.0f);
        ConfigManager::SetBoolVariable("distanceFade", false);
        ConfigManager::SetBoolVariable("positiveMask", false);
        ConfigManager::SetBoolVariable("watertight", false);
        ConfigManager::SetFloatVariable("surfaceCutOffset", 0.0f);
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
        ASSERT_EQ(m_screen.Init(kScreen, kScreen, true, false, true, false), 0);

        const float halfAngle = std::atan(0.5f * kWorldSize / kCameraDistance);
        m_camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        m_camera.SetClipPlanes(0.1f, 20.0f);
        m_camera.SetPerspective(glm::degrees(2.0f * halfAngle), 1.0f);
        m_camera.SetPosition(glm::vec3(0.0f, 0.0f, kCameraDistance));
        m_camera.LookAt(glm::vec3(0.0f));
        m_camera.UpdateProjectionMatrix();
        m_camera.SetPixelsPerRadian(float(kScreen) / (2.0f * halfAngle));

        m_project = ProjectIO::OpenProject(PhantomFixture::Get().folder);
        ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
        m_project.SetVoxelSize(glm::vec3(1.0f, 1.0f, 3.0f));
        ASSERT_EQ(m_project.GetProjectDimensions(), kExtent);
        m_placement.SetBoundingBox({-kExtent * 0.5f, kExtent * 0.5f});
        m_placement.SetScale(kWorldSize / kSide);
    }
    void TearDown() override
    {
        m_set.reset();
        m_manager.reset();
        m_core.reset();
        m_driver.reset();
        m_renderer.reset();
        m_schemes.reset();
        m_project.Close();
        if (m_debug)
        {
            EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        }
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }

    // The sphere meshed at full resolution from the project's voxels above the mask program's
    // threshold (the sphere's 0.76 passes, the rod's 0.46 does not).
    void MakeMesh()
    {
        SB::Shader* shader = SB::ShaderManager::Instance()->GetComputeShader("Mask.cs");
        ASSERT_TRUE(shader && shader->IsUsable());
        SB::UseProgram(shader->GetProgramID());
        glUniform2f(shader->GetUniform("u_nativeThreshold").location, 0.6f, 1.0f);
        VolumeTexture mask;
        ASSERT_TRUE(mask.Upload(Raster::ConstructEmpty(Raster::R16, glm::ivec3(8))));
        m_core = std::make_unique<Core>();
        m_set = std::make_shared<MeshSet>(m_core.get(), false);
        m_set->SetNormalization(glm::translate(glm::mat4(1.0f), -kExtent * 0.5f));
        m_manager = std::make_unique<MeshManager>();
        m_manager->SetMeshingRoi(glm::vec3(0.0f), glm::vec3(1.0f));
        m_manager->SetMeshingDepth(1);
        m_manager->CreateMeshesFromRaster(m_set, m_project, &mask, shader, {}, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (m_manager->HasPendingTasks() && std::chrono::steady_clock::now() < deadline)
        {
            m_manager->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(m_set->GetSurfaceMeshes().size(), 1u);
        m_set->GetSurfaceMeshes()[0]->SetColor(glm::vec3(255.0f));
    }

    // The volume streamed by a driver with the maximum intensity render, one channel white.
    void OpenVolume()
    {
        m_schemes = std::make_unique<RenderSchemes>();
        m_schemes->ActivateRender(kMaximum, true);
        m_renderer = std::make_unique<DenseVoxelRenderer>();
        m_renderer->Init(100, 100);
        glm::mat4 colors(0.0f);
        colors[0] = glm::vec4(1.0f);
        m_renderer->SetColorMatrix(colors);
        m_driver = std::make_unique<OctreeDriver>();
        m_driver->Init(m_project, &m_placement, m_schemes.get(), m_renderer.get(), nullptr, false);
        ASSERT_TRUE(m_driver->IsBound());
        m_driver->SetEyePosition(m_camera.GetPosition());
        m_driver->SetUseEyePosition(true);
        m_driver->SetCullingCamera(m_camera);
        m_driver->SetPixelsPerRadian(m_camera.GetPixelsPerRadian());
        bool complete = false;
        for (int i = 0; i < 40 && !complete; ++i)
        {
            m_driver->Update(0.0f);
            complete = i > 0 && m_driver->GetNotReadyCount() == 0 && m_driver->GetUploadsThisFrame() == 0;
            m_project.Wait();
        }
        ASSERT_TRUE(complete);
    }

    // The sphere's pixels in the volume's picture: brighter than the rod (30000 of 65535 draws
    // near 117) and the background (at most 2000).
    std::vector<uint8_t> DrawVolume(std::vector<uint8_t>& rgba)
    {
        m_screen.Bind();
        glViewport(0, 0, kScreen, kScreen);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClearDepth(1.0);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_driver->Draw(int(m_screen.GetDepthTexture()->m_id), false, &m_camera);
        m_screen.Bind();
        rgba = TestUtil::ReadPixelsRGBA(0, 0, kScreen, kScreen);
        m_screen.Unbind();
        std::vector<uint8_t> covered;
        for (size_t i = 0; i < rgba.size(); i += 4)
            covered.push_back(rgba[i] > 160);
        return covered;
    }

    // The mesh's pixels: the mesh pass into a cleared target under the same view, the set's
    // space placed in the world as the volume's project space is.
    std::vector<uint8_t> DrawMesh(std::vector<uint8_t>& rgba)
    {
        SB::Camera camera;
        camera.SetMatrices(m_camera.GetViewMatrix() * m_placement.GetTransform(), m_camera.GetProjectionMatrix());
        m_screen.Bind();
        glViewport(0, 0, kScreen, kScreen);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClearDepth(1.0);
        glDepthMask(GL_TRUE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_set->OnNonUIRender(camera);
        rgba = TestUtil::ReadPixelsRGBA(0, 0, kScreen, kScreen);
        m_screen.Unbind();
        glDisable(GL_DEPTH_TEST);
        std::vector<uint8_t> covered;
        for (size_t i = 0; i < rgba.size(); i += 4)
            covered.push_back(rgba[i + 3] != 0);
        return covered;
    }

    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
    TestUtil::TempDir m_pictures;
    SB::FBO m_screen;
    SB::Camera m_camera;
    std::unique_ptr<Core> m_core;
    ProjectIO::Project m_project;
    DefaultTransformation m_placement;
    std::unique_ptr<RenderSchemes> m_schemes;
    std::unique_ptr<DenseVoxelRenderer> m_renderer;
    std::unique_ptr<OctreeDriver> m_driver;
    std::unique_ptr<MeshManager> m_manager;
    std::shared_ptr<MeshSet> m_set;
};
} // namespace

TEST_F(MeshClipGL, TheMeshAndTheVolumeClipAtOnePlaceWithVoxelSize113)
{
    MakeMesh();
    OpenVolume();
    struct Case
    {
        std::string name;
        glm::vec4 plane;
    };
    // Through the sphere's centre plane x = 40 (x = 8 in project space), keeping the right half;
    // and across z at 37.25 voxels (3 x 37.25 - 96 = 15.75 units), keeping the cap above it,
    // which stretched z moves: unstretched, the sphere would not reach the plane.
    const Case cases[] = {{"right-half", {1.0f, 0.0f, 0.0f, -8.25f}}, {"cap", {0.0f, 0.0f, 1.0f, -15.75f}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::vector<uint8_t> reference = Reference(PhantomFixture::Get().tiff, c.plane, error);
        ASSERT_EQ(reference.size(), size_t(kScreen * kScreen)) << error;

        m_driver->SetCutPlane(c.plane, false);
        m_set->SetCutPlane(c.plane, 0);
        m_set->SetCutPlaneCount(1);
        std::vector<uint8_t> volumeRgba, meshRgba;
        const std::vector<uint8_t> volume = DrawVolume(volumeRgba);
        const std::vector<uint8_t> mesh = DrawMesh(meshRgba);
        m_driver->ClearPlanes(true);

        const std::filesystem::path folder = TestUtil::PictureFolder(m_pictures, c.name);
        EXPECT_TRUE(TestUtil::SavePicture(folder / "volume.png", volumeRgba, kScreen, kScreen));
        EXPECT_TRUE(TestUtil::SavePicture(folder / "mesh.png", meshRgba, kScreen, kScreen));
        EXPECT_TRUE(TestUtil::SavePicture(folder / "reference.png", Picture(reference), kScreen, kScreen));

        int covered = 0;
        for (uint8_t v : reference)
            covered += v;
        // Half the disc of radius 14 voxels (2 pixels each): about 1230 pixels; the cap's disc
        // of radius 12 about 1800.
        EXPECT_GT(covered, 1000);
        EXPECT_EQ(MismatchesAwayFromTheBorder(volume, reference), 0) << "pictures in " << folder;
        EXPECT_EQ(MismatchesAwayFromTheBorder(mesh, reference), 0) << "pictures in " << folder;
    }
}
