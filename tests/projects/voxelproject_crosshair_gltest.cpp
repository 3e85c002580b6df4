// The crosshair of a voxel project, drawn by the project's update, read back from the
// application's off-screen picture and compared with numpy's projection of the cross's three
// segments. (A file of its own: its tests run in a process of their own, with the programs of
// one application's context.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "crosshair/crosshair.h"
#include "foundation/voxels/raster.h"
#include "geometryrenderer/geometryrenderer.h"
#include "presentations/roommanager.h"
#include "projects/convertedvolumes.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbvrworldtransform.h"
#include "taskmanager/taskmanager.h"
#include "vxapplication.h"

namespace fs = std::filesystem;

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);
} // namespace

namespace
{
// An application with graphics drawing into its off-screen target.
class CrosshairGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        app = std::make_unique<vxApplication>();
        app->SetupFileSystem();
        ConfigManager::SetBoolVariable("MSAA", false);
        ConfigManager::SetBoolVariable("useMSAA", false);
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        ConfigManager::SetBoolVariable("showBoundingBox", false);
        app->SetDPI(96, 96);
        app->SetHasGlfw(true);
        ASSERT_EQ(app->Init(), 0);
        app->SetScreenViewportSize(SB::ScreenBufferSizes{kSize, kSize, kSize, kSize});
    }
    void TearDown() override
    {
        app.reset();
        TestUtil::GLTest::TearDown();
    }

    static constexpr int kSize = 128;
    std::unique_ptr<vxApplication> app;
};

// Checks the picture (sys.argv[1]) of the crosshair against its projection: the camera
// sys.argv[3] units in front of the cross's centre along +z, looking down z with y up, a
// vertical field of view of sys.argv[2] degrees. The x and y segments (0.05 long) show as a
// horizontal and a vertical bar crossing at the picture's centre; the z segment points at the
// camera and shows as a dot there. Dark red pixels (the cross's colour) lie only on the bars, and
// the bars are drawn along their whole length.
const char* kCheckCross = R"(
import sys, numpy as np
from PIL import Image
a = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(float)
h, w = a.shape[:2]
fov, d = float(sys.argv[2]), float(sys.argv[3])
f = (h / 2) / np.tan(np.radians(fov) / 2)        # pixels per unit at unit distance
def project(p):                                  # camera at (0, 0, d) looking down -z
    x, y, z = p
    depth = d - z
    return np.array([w / 2 + f * x / depth, h / 2 - f * y / depth])
ends = {'x': (project((0.025, 0, 0)), project((-0.025, 0, 0))),
        'y': (project((0, 0.025, 0)), project((0, -0.025, 0)))}
r, g, b = a[..., 0], a[..., 1], a[..., 2]
red = (r > 40) & (r > 2.5 * g) & (r > 2.5 * b)
ys, xs = np.nonzero(red)
centre = np.stack([xs + 0.5, ys + 0.5], axis=1)
band = max(f * 0.003 / d, 1.5) + 1.0
def distance(points, p, q):
    t = np.clip(((points - p) @ (q - p)) / ((q - p) @ (q - p)), 0, 1)
    return np.linalg.norm(points - (p + t[:, None] * (q - p)), axis=1)
near = np.minimum(distance(centre, *ends['x']), distance(centre, *ends['y']))
inside = (near <= band).mean() if len(near) else 0.0
coverage = []
for p, q in ends.values():
    samples = p + np.linspace(0.05, 0.95, 40)[:, None] * (q - p)
    hit = [np.any(np.linalg.norm(centre - s, axis=1) <= band) for s in samples]
    coverage.append(np.mean(hit))
colour = a[red].mean(axis=0) if red.any() else np.zeros(3)
print('red pixels %d, on the bars %.3f, coverage x %.2f y %.2f, ends %s, colour %s' %
      (red.sum(), inside, coverage[0], coverage[1], {k: np.round(v, 1).tolist() for k, v in ends.items()},
       np.round(colour).tolist()))
assert red.sum() > 100, 'no cross'
assert inside > 0.97, 'red away from the bars'
assert min(coverage) > 0.95, 'a bar is not drawn whole'
assert colour[1] < 0.25 * colour[0] and colour[2] < 0.25 * colour[0], 'not dark red'
)";
} // namespace

// The enabled crosshair of a project of zero voxels (the volume shows nothing) at its centre
// voxel, seen from 0.5 units with a vertical view of 10 degrees: bars 0.05 long cover
// 2 x 36.6 pixels of the 128 x 128 picture. Disabled, the project's update draws nothing.
TEST_F(CrosshairGL, TheProjectsUpdateDrawsTheCrossWhereItsProjectionIs)
{
    TestUtil::TempDir dir;
    const std::string tiff = (dir / "zeros.tif").string();
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import sys, numpy as np, tifffile\n"
                                  "tifffile.imwrite(sys.argv[1], np.zeros((8, 16, 16), np.uint16))\n",
                                  {tiff}, &output),
              0)
        << output;
    const std::string path = ConvertedVolumes::Convert(tiff, dir, "zeros");
    Core& core = *app->GetCore();
    auto owned = std::make_unique<VoxelProject>(&core, false);
    owned->Init();
    ASSERT_TRUE(owned->OpenProjectFile(path.c_str(), false, true));
    VoxelProject* project = owned.get();
    core.SetProject(owned.release());
    // Above the room's floor (z = 0), which lies behind the cross as the camera looks down.
    project->GetTransformation()->SetPosition(glm::vec3(0.0f, 0.0f, 1.2f));
    project->LoadFirstFrame();

    const glm::vec3 voxel(8.0f, 8.0f, 4.0f);
    const glm::vec3 centre = project->GetTransformation()->VoxelToWorld(voxel);
    constexpr float kDistance = 0.5f;
    constexpr float kFieldOfView = 10.0f;
    SB::Camera* camera = core.GetCamera();
    camera->SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
    camera->SetPosition(centre + glm::vec3(0.0f, 0.0f, kDistance));
    camera->SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
    SB::VRWorldTransform* world = core.GetVRWorldTransform();
    world->SetRotation(0.0f);
    world->SetTranslation(centre + glm::vec3(0.0f, 0.0f, kDistance));
    world->SetEyePosition(glm::vec3(0.0f));
    world->SetHeadPosition(glm::vec3(0.0f));

    const auto picture = [&](const std::string& name)
    {
        Raster drawn;
        for (int i = 0; i < 20; ++i)
        {
            core.GetGeometryRenderer()->Clear(false);
            project->Update(0.0f);
            project->GetProjectFile().Wait();
            drawn = app->OffScreenRender(glm::ivec2(kSize), false, kFieldOfView);
            if (i > 0 && !project->IsBusy())
                break;
        }
        EXPECT_TRUE(drawn.Valid());
        // As RGBA rows bottom first, written top row first.
        std::vector<uint8_t> rgba(size_t(kSize) * kSize * 4, 255);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                for (int c = 0; c < 3; ++c)
                    rgba[(size_t(y) * kSize + size_t(x)) * 4 + size_t(c)] = drawn.GetScanLinePtr(y, 0)[x * 3 + c];
        const fs::path png = TestUtil::PictureFolder(dir, "crosshair") / name;
        EXPECT_TRUE(TestUtil::SavePicture(png, rgba, kSize, kSize));
        return png;
    };

    project->GetCrosshair()->SetEnabled(true);
    project->GetCrosshair()->SetPosition(voxel);
    const fs::path shown = picture("enabled.png");
    std::string check;
    EXPECT_EQ(TestUtil::RunPython(kCheckCross, {shown.string(), std::to_string(kFieldOfView), std::to_string(kDistance)},
                                  &check),
              0)
        << check << "\npicture " << shown;
    std::printf("%s", check.c_str());

    project->GetCrosshair()->SetEnabled(false);
    const fs::path hidden = picture("disabled.png");
    EXPECT_EQ(TestUtil::RunPython("import sys, numpy as np\n"
                                  "from PIL import Image\n"
                                  "a = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(float)\n"
                                  "r, g, b = a[..., 0], a[..., 1], a[..., 2]\n"
                                  "red = (r > 40) & (r > 2.5 * g) & (r > 2.5 * b)\n"
                                  "assert red.sum() == 0, red.sum()\n",
                                  {hidden.string()}, &check),
              0)
        << check << "\npicture " << hidden;
}
