// The cut plane tool's raw data patch on a converted phantom: a bright ball written by numpy and
// tifffile into a TIFF with an uneven voxel size (0.5 x 1.0 x 1.5, round in the voxels' real
// size). Dragging the tool with the patch on and snapping to the data axes puts a square beside
// the controller that shows the voxels of the cut; the picture is read back from the patch's
// frame buffer, written to a PNG, and numpy compares its disc with its own slice of the same
// voxels, sampled at the points of the square the slice renderer received. The caller's frame
// buffers stay bound across the patch.
#include "common/toolrig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/picturetestutil.h"
#include "configsettings/configmanager.h"
#include "foundation/voxels/dataslicerenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "projects/convertedvolumes.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbglloader.h"
#include "toolchain/components/cutplanetool/cutplane.h"
#include "toolchain/components/cutplanetool/cutplanetoolscene.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using TestUtil::ToolRig;

// The phantom: 48 x 24 x 16 voxels (x, y, z) of 0.5 x 1.0 x 1.5, a ball of radius 5 in those
// units around voxel (24, 12, 8), bright (50000) in a dim background (200).
constexpr int kNx = 48, kNy = 24, kNz = 16;
const char* const kPhantomWriter = R"(
import sys, numpy as np, tifffile
z, y, x = np.mgrid[0:16, 0:24, 0:48]
ball = ((x - 24) * 0.5) ** 2 + ((y - 12) * 1.0) ** 2 + ((z - 8) * 1.5) ** 2 <= 25.0
tifffile.imwrite(sys.argv[1], np.where(ball, 50000, 200).astype(np.uint16))
)";

// Compares the patch picture with numpy's sampling of the voxels. Arguments: the TIFF, the PNG,
// then the voxel index at pixel (0, 0) of the bottom row and the index steps per pixel to the
// right and per row upwards (nine numbers). The picture's disc is its pixels brighter than half
// way between its darkest and brightest; the reference disc is the ball's voxels nearest to each
// pixel's point. Prints both centres (pixels from the left and from the top), both radii (from
// the areas) and the share of pixels on which the two agree.
const char* const kPatchCompare = R"(
import sys, numpy as np, tifffile
from PIL import Image
volume = tifffile.imread(sys.argv[1])
picture = np.asarray(Image.open(sys.argv[2]).convert('RGB')).astype(np.float64)
a, b, c = (np.array([float(v) for v in sys.argv[3 + 3 * k:6 + 3 * k]]) for k in range(3))
h, w = picture.shape[:2]
luma = picture.max(axis=2)
lo, hi = luma.min(), luma.max()
shown = luma > (lo + hi) / 2 if hi - lo > 40 else np.zeros_like(luma, dtype=bool)
rows, cols = np.mgrid[0:h, 0:w]
up = (h - 1) - rows  # rows counted from the bottom, as the frame buffer holds them
index = a[None, None, :] + cols[..., None] * b[None, None, :] + up[..., None] * c[None, None, :]
nearest = np.rint(index).astype(np.int64)
dims = np.array([volume.shape[2], volume.shape[1], volume.shape[0]])
inside = np.all((nearest >= 0) & (nearest < dims), axis=2)
clamped = np.clip(nearest, 0, dims - 1)
values = volume[clamped[..., 2], clamped[..., 1], clamped[..., 0]]
expected = inside & (values > 25100)
def disc(mask):
    if not mask.any():
        return (-1.0, -1.0, 0.0)
    ys, xs = np.nonzero(mask)
    return (xs.mean(), ys.mean(), np.sqrt(mask.sum() / np.pi))
got, want = disc(shown), disc(expected)
agree = (shown == expected).mean()
print(' '.join('%.3f' % v for v in got + want + (agree, hi - lo)))
)";

class CutPlanePatch : public ToolRig
{
protected:
    void SetUp() override
    {
        ToolRig::SetUp();
        if (HasFatalFailure())
            return;
        ConfigManager::SetBoolVariable("useSlabClippingR", false);
        ConfigManager::SetBoolVariable("showPatchR", true);
        ConfigManager::SetFloatVariable("slicePatchSizeR", 0.1f);
        tool = Equip("CutplaneTool", kRight);
        ASSERT_NE(tool, nullptr);
        logic = tool->GetComponent<CutPlane>();
        scene = dynamic_cast<CutPlaneToolScene*>(tool->GetScene());
        ASSERT_NE(logic, nullptr);
        ASSERT_NE(scene, nullptr);
    }
    void TearDown() override
    {
        ConfigManager::SetBoolVariable("showPatchR", false);
        ConfigManager::SetBoolVariable("snapToAxis", false);
        if (core)
            core->CloseProjects();
        project = nullptr;
        tool.reset();
        ToolRig::TearDown();
    }
    // Converts and opens the phantom with its voxel size, its blocks on the card.
    void OpenPhantom()
    {
        const auto tiff = m_dir / "ball.tif";
        std::string output;
        ASSERT_EQ(TestUtil::RunPython(kPhantomWriter, {tiff.string()}, &output), 0) << output;
        m_tiff = tiff.string();
        const std::string path = ConvertedVolumes::Convert(
            m_tiff, m_dir, "ball", 1,
            [](ProjectIO::Project& p)
            {
                const float size[3] = {0.5f, 1.0f, 1.5f};
                EXPECT_TRUE(p.GetDBAccessor().Put(
                    "voxelSize", std::string(reinterpret_cast<const char*>(size), sizeof size)));
            });
        core->CloseProjects();
        project = new VoxelProject(core, false);
        project->Init();
        core->SetProject(project);
        ASSERT_TRUE(project->OpenProjectFile(path.c_str(), false, true)) << path;
        OctreeDriver* octree = project->GetOctree();
        ASSERT_NE(octree, nullptr);
        for (int i = 0; i < 40; ++i)
        {
            octree->Update(0.0f);
            project->GetProjectFile().Wait();
        }
    }
    // Voxel space (the box centred on the origin) to voxel indices (voxel centres on integers).
    glm::vec3 Index(const glm::vec3& world) const
    {
        const ITransformation* t = project->GetTransformation();
        const ITransformation::BoundingBox box = t->GetBoundingBox();
        const glm::vec3 v = t->WorldToVoxel(world);
        return (v - box.min) / (box.max - box.min) * glm::vec3(kNx, kNy, kNz) - 0.5f;
    }
    glm::vec3 World(const glm::vec3& index) const
    {
        const ITransformation* t = project->GetTransformation();
        const ITransformation::BoundingBox box = t->GetBoundingBox();
        return t->VoxelToWorld(box.min + (index + 0.5f) / glm::vec3(kNx, kNy, kNz) * (box.max - box.min));
    }
    // Holds the trigger with the controller turned by rotation and moved so that the patch's
    // centre (the tool's cut position) is at target; one frame at the final pose.
    void DragPatchTo(const glm::vec3& target, const glm::mat4& rotation)
    {
        Press(kRight, kTrigger);
        glm::vec3 at(0.0f);
        for (int i = 0; i < 4; ++i)
        {
            Place(kRight, at, rotation);
            Frame();
            at += target - logic->GetPosition();
        }
        Place(kRight, at, rotation);
        project->ResetDataSliceRenderer();
        Frame();
        ASSERT_LT(glm::distance(logic->GetPosition(), target), 1e-5f)
            << "the patch centre is where it was put";
    }
    // The patch picture as RGBA8 rows from the bottom.
    std::vector<uint8_t> ReadPatch() const
    {
        std::vector<uint8_t> pixels(size_t(CutPlaneToolScene::kPatchPixels) *
                                    CutPlaneToolScene::kPatchPixels * 4);
        SB::FBO* patch = scene->GetPatchFrameBuffer();
        if (!patch)
            return {};
        GLint read = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        patch->BindRead();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, CutPlaneToolScene::kPatchPixels, CutPlaneToolScene::kPatchPixels, GL_RGBA,
                     GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
        return pixels;
    }

    // Drags the patch through the ball (see the test below), reads its picture back and compares.
    void ShowDiscAtTheCut(const char* name, bool snap, const glm::mat4& rotation)
    {
        ConfigManager::SetBoolVariable("snapToAxis", snap); // the menu refills the flag from it
        logic->SetSnapToAxis(snap);
        ConfigManager::SetFloatVariable("slicePatchSizeR", 0.1f);

        // The patch about two thirds of the box wide (its side is measured on the square the slice
        // renderer gets, and the size setting scaled to match).
        const glm::vec3 centre = World(glm::vec3(24.0f, 12.0f, 8.0f));
        const float width =
            glm::distance(World(glm::vec3(0.0f, 12.0f, 8.0f)), World(glm::vec3(kNx, 12.0f, 8.0f)));
        DragPatchTo(centre, rotation);
        ASSERT_FALSE(HasFatalFailure());
        DataSliceRenderer* slices = project->GetDataSliceRenderer();
        ASSERT_EQ(slices->GetVertices().size(), 3u) << "one square a frame";
        const auto corner = [&](int k)
        {
            const DataSliceRenderer::SliceVertex& v = slices->GetVertices()[size_t(k)];
            return glm::vec3(v.x, v.y, v.z);
        };
        const float side = glm::distance(corner(0), corner(1));
        ASSERT_GT(side, 0.0f);
        ConfigManager::SetFloatVariable("slicePatchSizeR", 0.1f * (0.65f * width) / side);

        // The patch centre a little off the ball's centre within the cut, along the square's edges.
        const glm::vec3 across = glm::normalize(corner(1) - corner(0)),
                        down = glm::normalize(corner(2) - corner(0));
        const glm::vec3 target = centre + 0.1f * 0.65f * width * across - 0.07f * 0.65f * width * down;
        DragPatchTo(target, rotation);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(slices->GetVertices().size(), 3u);
        ASSERT_EQ(slices->GetCommittedCount(), 3);
        ASSERT_EQ(slices->GetVertexTextures().size(), 3u);
        for (const DataSliceRenderer::SliceTexture& texture : slices->GetVertexTextures())
            EXPECT_EQ(texture.texture, scene->GetPatchFrameBuffer()->GetColorTexture())
                << "the square shows the picture";
        EXPECT_NEAR(glm::distance(corner(0), corner(1)), 0.65f * width, 1e-3f * width);
        EXPECT_NEAR(glm::dot(corner(1) - corner(0), corner(2) - corner(0)), 0.0f, 1e-4f * width * width)
            << "a square";

        // The voxel index at each pixel centre: pixel (i, j) (j from the bottom) lies at
        // V1 + (i + 1/2) / 512 (V2 - V1) + (j + 1/2) / 512 (V3 - V1) on the square.
        const float n = float(CutPlaneToolScene::kPatchPixels);
        const glm::vec3 o =
            Index(corner(0) + (0.5f / n) * (corner(1) - corner(0)) + (0.5f / n) * (corner(2) - corner(0)));
        const glm::vec3 di = Index(corner(0) + (1.0f / n) * (corner(1) - corner(0))) - Index(corner(0));
        const glm::vec3 dj = Index(corner(0) + (1.0f / n) * (corner(2) - corner(0))) - Index(corner(0));
        if (snap)
        {
            // The square lies in the voxels' y = 12 slice, the ball's centre slice.
            EXPECT_NEAR(o.y, 12.0f, 1e-3f);
            EXPECT_NEAR(di.y, 0.0f, 1e-5f);
            EXPECT_NEAR(dj.y, 0.0f, 1e-5f);
        }
        else
        {
            EXPECT_GT(std::abs(di.y) + std::abs(dj.y), 1e-3f) << "the square follows the tilted controller";
        }

        const std::vector<uint8_t> pixels = ReadPatch();
        ASSERT_FALSE(pixels.empty());
        const auto png =
            TestUtil::PictureFolder(m_dir, "cutplanepatch") / (std::string("ball-patch-") + name + ".png");
        ASSERT_TRUE(TestUtil::SavePicture(png, pixels, CutPlaneToolScene::kPatchPixels,
                                          CutPlaneToolScene::kPatchPixels));
        std::vector<std::string> args = {m_tiff, png.string()};
        for (const glm::vec3& v : {o, di, dj})
            for (int k = 0; k < 3; ++k)
                args.push_back(std::to_string(v[k]));
        std::string output;
        ASSERT_EQ(TestUtil::RunPython(kPatchCompare, args, &output), 0) << output;
        float gx = 0, gy = 0, gr = 0, wx = 0, wy = 0, wr = 0, agree = 0, contrast = 0;
        ASSERT_EQ(std::sscanf(output.c_str(), "%f %f %f %f %f %f %f %f", &gx, &gy, &gr, &wx, &wy, &wr, &agree,
                              &contrast),
                  8)
            << output;
        SCOPED_TRACE(output);
        ASSERT_GT(contrast, 40.0f) << "the picture shows the ball";
        // The patch centre was put 0.1 of its side along its rows and 0.07 down from the ball's
        // centre: the reference disc sits that far the other way.
        EXPECT_NEAR(wx, 0.4f * n, 3.0f);
        EXPECT_NEAR(wy, 0.43f * n, 3.0f);
        EXPECT_NEAR(gx, wx, 2.0f);
        EXPECT_NEAR(gy, wy, 2.0f);
        EXPECT_NEAR(gr, wr, 2.0f);
        EXPECT_GT(agree, 0.98f);
        Release(kRight, kTrigger);
    }

    TestUtil::TempDir m_dir;
    std::string m_tiff;
    CutPlane* logic = nullptr;
    CutPlaneToolScene* scene = nullptr;
};

// The patch through the ball's centre shows the disc numpy finds in its own sampling of the
// voxels at the square's points, placed off the patch's centre by the offset the patch was given,
// within 2 pixels in centre and radius: snapped to the data axes with the controller turned 20
// degrees off them (the square then lies in the voxels' centre slice, y = 12), and following the
// controller tilted off every axis.
TEST_F(CutPlanePatch, ShowsTheDiscOfTheVoxelsAtTheCut)
{
    OpenPhantom();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(scene->GetPatchFrameBuffer(), nullptr) << "the patch frame buffer is made when the tool starts";
    const glm::mat4 turned = glm::rotate(glm::mat4(1.0f), 0.35f, glm::vec3(0.0f, 0.0f, 1.0f));
    const glm::mat4 tilted = glm::rotate(turned, 0.5f, glm::vec3(1.0f, 0.0f, 0.0f));
    const struct
    {
        const char* name;
        bool snap;
        glm::mat4 rotation;
    } cases[] = {{"snapped", true, turned}, {"tilted", false, tilted}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShowDiscAtTheCut(c.name, c.snap, c.rotation);
        if (HasFatalFailure())
            return;
    }
}

// The draw and read frame buffers bound before the patch are bound after it, also when they
// differ, and a patch the volume can not be drawn for (no finite size) changes nothing.
TEST_F(CutPlanePatch, KeepsTheCallersFramebuffers)
{
    OpenPhantom();
    ASSERT_FALSE(HasFatalFailure());
    SB::FBO drawTarget, readTarget;
    ASSERT_EQ(drawTarget.Init(32, 32, false, true, true, false), 0);
    ASSERT_EQ(readTarget.Init(32, 32, false, true, true, false), 0);
    const auto bound = []
    {
        GLint draw = 0, read = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        return std::pair<GLint, GLint>(draw, read);
    };
    drawTarget.Bind();
    const std::pair<GLint, GLint> one = bound();
    ASSERT_NE(one.first, 0);
    const float s = 0.6f * float(kNx);
    scene->RenderDataPatch(glm::vec3(0.0f), glm::mat4(1.0f), s);
    EXPECT_EQ(bound(), one);
    DataSliceRenderer* slices = project->GetDataSliceRenderer();
    EXPECT_EQ(slices->GetCommittedCount(), 3) << "the square with its picture";

    drawTarget.BindDraw();
    readTarget.BindRead();
    const std::pair<GLint, GLint> two = bound();
    ASSERT_NE(two.first, two.second);
    scene->RenderDataPatch(glm::vec3(1.0f, 0.0f, 0.0f), glm::mat4(1.0f), s);
    EXPECT_EQ(bound(), two);
    EXPECT_EQ(slices->GetCommittedCount(), 6);

    project->ResetDataSliceRenderer();
    const float nan = std::nanf("");
    for (float size : {0.0f, -1.0f, nan, INFINITY})
        scene->RenderDataPatch(glm::vec3(0.0f), glm::mat4(1.0f), size);
    for (float x : {nan, INFINITY})
        scene->RenderDataPatch(glm::vec3(x, 0.0f, 0.0f), glm::mat4(1.0f), s);
    for (float r : {0.0f, nan, INFINITY})
        scene->RenderDataPatch(glm::vec3(0.0f), glm::mat4(r), s);
    glm::mat4 flat(1.0f);
    flat[2] = flat[0]; // the patch's third axis along its first: no square
    scene->RenderDataPatch(glm::vec3(0.0f), flat, s);
    EXPECT_EQ(bound(), two);
    EXPECT_TRUE(slices->GetVertices().empty()) << "no square without a patch to draw";

    // Dragging with the patch on, as the tool does every frame. A frame that redraws the
    // controller's display leaves framebuffer 0 bound, so one runs before the caller binds.
    Place(kRight, World(glm::vec3(24.0f, 12.0f, 8.0f)));
    Frame();
    drawTarget.BindDraw();
    readTarget.BindRead();
    Press(kRight, kTrigger);
    Frame();
    EXPECT_EQ(bound(), two) << "the frame's patch leaves the caller's frame buffers bound";
    EXPECT_EQ(slices->GetCommittedCount(), 3);
    Release(kRight, kTrigger);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A patch size that is not a number (a hand-edited settings file) shows no patch and leaves the
// cut where the controller puts it, a finite plane.
TEST_F(CutPlanePatch, ASizeThatIsNotANumberShowsNoPatch)
{
    OpenPhantom();
    ASSERT_FALSE(HasFatalFailure());
    const glm::vec3 centre = World(glm::vec3(24.0f, 12.0f, 8.0f));
    for (float size : {std::nanf(""), INFINITY, -INFINITY})
    {
        SCOPED_TRACE(size);
        ConfigManager::SetFloatVariable("slicePatchSizeR", size);
        project->ResetDataSliceRenderer();
        Press(kRight, kTrigger);
        Place(kRight, centre);
        Frame();
        Release(kRight, kTrigger);
        EXPECT_TRUE(project->GetDataSliceRenderer()->GetVertices().empty());
        const glm::vec3 at = logic->GetPosition();
        EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z));
        OctreeDriver* octree = project->GetOctree();
        const glm::vec4 plane = octree->GetPlaneList()[size_t(octree->GetCurrentPlaneIndex())];
        EXPECT_NE(plane, glm::vec4(0.0f)) << "the cut is placed";
        for (int k = 0; k < 4; ++k)
            EXPECT_TRUE(std::isfinite(plane[k])) << k;
    }
}
} // namespace
