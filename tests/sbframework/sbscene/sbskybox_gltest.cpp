// The sky of the render queue on a real context: a cube map made by our texture tool from
// faces of one colour each (written by Pillow) shows each face in its direction; the pictures
// are compared with a numpy ray cast through the unit cube from the viewer's place in the sky
// (1/40 of the camera's position). Also the green-screen clear, the sky switches and the GL
// state the draw leaves.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

constexpr int kSize = 32;
constexpr int kSky = 41;      // a cube of six colours
constexpr int kOtherSky = 42; // the same cube, another file
// Face colours in the order +x, -x, +y, -y, +z, -z.
const uint8_t kFaces[6][3] = {{255, 0, 0}, {0, 255, 255}, {0, 255, 0}, {255, 0, 255}, {0, 0, 255}, {255, 255, 0}};

// The colour of the face a ray leaves the cube through, per pixel, for a camera described by
// its position, direction, up vector and vertical field of view; pixels whose ray passes
// within a hair of a cube edge are not compared. Prints the number of compared pixels that
// differ, the number compared, then where the first differences are.
const char* kReference = R"(
import sys
import numpy as np
from PIL import Image

drawn = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)
eye, direction, up = (np.array([float(v) for v in a.split(',')]) for a in sys.argv[2:5])
fov = float(sys.argv[5])
faces = np.array([[int(v) for v in face.split(',')] for face in sys.argv[6:12]])
size = drawn.shape[0]

back = -direction / np.linalg.norm(direction)
side = np.cross(up, back); side /= np.linalg.norm(side)
top = np.cross(back, side)
tangent = np.tan(np.radians(fov) / 2)
centres = (np.arange(size) + 0.5) / size * 2 - 1
x = centres[None, :] * tangent
y = centres[::-1, None] * tangent  # picture rows run top down
rays = x[..., None] * side + y[..., None] * top - back
origin = 0.025 * eye
with np.errstate(divide='ignore'):
    t = (np.sign(rays) - origin) / rays  # distance to the face plane each axis is heading for
t[~np.isfinite(t)] = np.inf
order = np.sort(t, axis=2)
axis = np.argmin(t, axis=2)
positive = np.take_along_axis(rays, axis[..., None], 2)[..., 0] > 0
reference = faces[2 * axis + np.where(positive, 0, 1)]
clear = (order[..., 1] - order[..., 0]) > 0.03 * order[..., 0]
Image.fromarray(reference.astype(np.uint8), 'RGB').save(sys.argv[1].replace('.png', '-reference.png'))
wrong = np.argwhere(clear & (drawn != reference).any(axis=2))
print(len(wrong), int(clear.sum()), [tuple(w) for w in wrong[:5]])
)";

class Sky : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        ConfigManager::LoadConfig();
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
        const std::filesystem::path textures = TestUtil::ResourceScratch() / "Textures";
        std::filesystem::create_directories(textures);
        MakeSky(textures / ("skybox_" + std::to_string(kSky) + ".pvr"));
        MakeSky(textures / ("skybox_" + std::to_string(kOtherSky) + ".pvr"));
    }

    // Six faces of one colour each, written by Pillow and made into a cube map by our tool.
    static void MakeSky(const std::filesystem::path& out)
    {
        TestUtil::TempDir dir;
        std::vector<std::string> arguments{dir.Str()};
        for (const auto& face : kFaces)
            arguments.push_back(std::to_string(face[0]) + "," + std::to_string(face[1]) + "," + std::to_string(face[2]));
        std::string output;
        ASSERT_EQ(TestUtil::RunPython("import sys\nfrom PIL import Image\n"
                                      "for i, colour in enumerate(sys.argv[2:]):\n"
                                      "    rgb = tuple(int(v) for v in colour.split(','))\n"
                                      "    Image.new('RGB', (8, 8), rgb).save('%s/face%d.png' % (sys.argv[1], i))\n",
                                      arguments, &output),
                  0)
            << output;
        std::string command = std::string(LUMETRA_BINARY_DIR) + "/tools/lumetra-pvr --cube " +
                              TestUtil::ShellQuote(out.string());
        for (int i = 0; i < 6; ++i)
            command += " " + TestUtil::ShellQuote((dir / ("face" + std::to_string(i) + ".png")).string());
        ASSERT_EQ(TestUtil::RunCommand(command + " 2>&1", &output), 0) << output;
    }

    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(m_target.Init(kSize, kSize, false, false, true, false), 0);
        m_target.Bind();
        glViewport(0, 0, kSize, kSize);
        glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ConfigManager::SetFloatVariable("skyboxBrightness", 1.0f);
    }
    void TearDown() override
    {
        m_target.Unbind();
        glEnable(GL_FRAMEBUFFER_SRGB);
        TestUtil::GLTest::TearDown();
    }

    static SB::Camera Looking(const glm::vec3& eye, const glm::vec3& direction, const glm::vec3& up, float fov)
    {
        SB::Camera camera;
        camera.SetPerspective(fov, 1.0f);
        camera.SetClipPlanes(0.01f, 100.0f);
        camera.SetUp(up);
        camera.SetPosition(eye);
        camera.SetDirection(direction);
        camera.UpdateProjectionMatrix();
        return camera;
    }

    static std::vector<uint8_t> Centre() { return TestUtil::ReadPixelsRGBA(kSize / 2, kSize / 2, 1, 1); }

    static std::string Text(const glm::vec3& v)
    {
        return std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z);
    }

    // Saves the picture and returns the reference's verdict: "<wrong> <compared> [...]".
    std::string Compare(const std::string& name, const glm::vec3& eye, const glm::vec3& direction, const glm::vec3& up,
                        float fov)
    {
        const std::filesystem::path png = m_dir / (name + ".png");
        EXPECT_TRUE(TestUtil::SavePicture(png, TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize), kSize, kSize));
        std::vector<std::string> arguments{png.string(), Text(eye), Text(direction), Text(up), std::to_string(fov)};
        for (const auto& face : kFaces)
            arguments.push_back(std::to_string(face[0]) + "," + std::to_string(face[1]) + "," + std::to_string(face[2]));
        std::string output;
        EXPECT_EQ(TestUtil::RunPython(kReference, arguments, &output), 0) << output;
        return output;
    }

    SB::FBO m_target;
    TestUtil::TempDir m_dir;
};

std::vector<uint8_t> Opaque(const uint8_t (&rgb)[3]) { return {rgb[0], rgb[1], rgb[2], 255}; }
} // namespace

TEST_F(Sky, EachDirectionShowsItsFace)
{
    SB::RenderQueue queue;
    queue.InitSkybox(true, kSky);
    ASSERT_NE(queue.GetSkyboxTexture(), nullptr);
    EXPECT_TRUE(queue.GetSkyboxTexture()->m_cube);
    GLint bytes = 0;
    glBindBuffer(GL_ARRAY_BUFFER, queue.GetSkyboxVertexBuffer());
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(bytes, 432);

    const struct
    {
        glm::vec3 direction, up;
    } views[] = {{{1, 0, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}},
                 {{0, -1, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}}};
    for (int face = 0; face < 6; ++face)
    {
        glClear(GL_COLOR_BUFFER_BIT);
        queue.DrawSkybox(Looking(glm::vec3(0.0f), views[face].direction, views[face].up, 60.0f), kSky);
        EXPECT_EQ(Centre(), Opaque(kFaces[face])) << "face " << face;
    }
}

TEST_F(Sky, PicturesMatchARayCastThroughTheCube)
{
    SB::RenderQueue queue;
    queue.InitSkybox(true, kSky);
    struct View
    {
        const char* name;
        glm::vec3 eye, direction, up;
        float fov;
    } views[] = {
        // From the centre, a wide view along +x shows the +x face framed by the four next to it.
        {"centre", {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 120.0f},
        // 20 units along +x the viewer stands half way to the +x face in the sky (20 / 40):
        // that face now fills the same view.
        {"moved", {20, 0, 0}, {1, 0, 0}, {0, 0, 1}, 120.0f},
        {"oblique", {-30, 10, 5}, {1, 0.3f, 0.4f}, {0, 0, 1}, 100.0f},
        {"down", {4, -8, 12}, {0.2f, 0.1f, -1}, {0, 0, 1}, 90.0f},
    };
    for (const View& view : views)
    {
        glClear(GL_COLOR_BUFFER_BIT);
        queue.DrawSkybox(Looking(view.eye, view.direction, view.up, view.fov), kSky);
        const std::string verdict = Compare(view.name, view.eye, view.direction, view.up, view.fov);
        EXPECT_EQ(verdict.substr(0, 2), "0 ") << view.name << ": " << verdict;
        EXPECT_GT(std::atoi(verdict.c_str() + 2), kSize * kSize * 8 / 10) << view.name << ": " << verdict;
    }
    // Moved, the whole view is the +x face.
    queue.DrawSkybox(Looking({20, 0, 0}, {1, 0, 0}, {0, 0, 1}, 120.0f), kSky);
    for (int corner : {0, kSize - 1})
        EXPECT_EQ(TestUtil::ReadPixelsRGBA(corner, corner, 1, 1), Opaque(kFaces[0]));

    // The view matrix of the sky keeps 1/40 of the camera's translation.
    const glm::mat4 view = Looking({40, 0, 0}, {0, 1, 0}, {0, 0, 1}, 60.0f).GetViewMatrix();
    const glm::vec4 skyOrigin = SB::RenderQueue::SkyboxViewMatrix(view) * glm::vec4(1, 0, 0, 1);
    EXPECT_NEAR(glm::length(glm::vec3(skyOrigin)), 0.0f, 1e-6f) << "the sky's (1, 0, 0) sits at the eye";
}

TEST_F(Sky, BrightnessScalesTheSky)
{
    SB::RenderQueue queue;
    queue.InitSkybox(true, kSky);
    ConfigManager::SetFloatVariable("skyboxBrightness", 0.5f);
    queue.DrawSkybox(Looking(glm::vec3(0.0f), {1, 0, 0}, {0, 0, 1}, 60.0f), kSky);
    const std::vector<uint8_t> centre = Centre();
    EXPECT_NEAR(centre[0], 128, 1);
    EXPECT_EQ(centre[1], 0);
    EXPECT_EQ(centre[3], 255);
}

TEST_F(Sky, GreenScreenClearsToTheSettingsColour)
{
    SB::RenderQueue queue;
    queue.InitSkybox(true, kSky);
    const SB::Camera camera = Looking(glm::vec3(0.0f), {1, 0, 0}, {0, 0, 1}, 60.0f);
    for (uint32_t argb : {0xFF00FF00u, 0x0000FF00u})
    {
        ConfigManager::SetIntVariable("greenScreenColorARGB", static_cast<int>(argb));
        glClear(GL_COLOR_BUFFER_BIT);
        queue.DrawSkybox(camera, -2);
        float rgba[4] = {-1, -1, -1, -1};
        glReadPixels(3, 5, 1, 1, GL_RGBA, GL_FLOAT, rgba);
        EXPECT_EQ(std::vector<float>(rgba, rgba + 4), (std::vector<float>{0, 1, 0, 1})) << std::hex << argb;
        EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
    }

    // Into an sRGB target the colour is stored as given, not encoded: 0x80 stays 128.
    SB::FBO srgb;
    ASSERT_EQ(srgb.Init(4, 4, false, false, true, true), 0);
    srgb.Bind();
    glViewport(0, 0, 4, 4);
    glEnable(GL_FRAMEBUFFER_SRGB);
    ConfigManager::SetIntVariable("greenScreenColorARGB", static_cast<int>(0xFF804020u));
    queue.DrawSkybox(camera, -2);
    EXPECT_EQ(TestUtil::ReadPixelsRGBA(1, 1, 1, 1), (std::vector<uint8_t>{0x80, 0x40, 0x20, 255}));
    EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
    srgb.Unbind();
    m_target.Bind();
    ConfigManager::SetIntVariable("greenScreenColorARGB", static_cast<int>(0xFF00FF00u));
}

TEST_F(Sky, SwitchingSkiesKeepsTheLoadedCube)
{
    SB::RenderQueue queue;
    EXPECT_EQ(queue.GetSkyboxTexture(), nullptr);
    queue.InitSkybox(true, kSky);
    const SB::Texture* sky = queue.GetSkyboxTexture().get();
    const SB::Camera camera = Looking(glm::vec3(0.0f), {1, 0, 0}, {0, 0, 1}, 60.0f);

    // No sky: the view keeps its clear colour, the cube stays loaded.
    queue.DrawSkybox(camera, -1);
    EXPECT_EQ(queue.GetSkyboxId(), -1);
    EXPECT_EQ(Centre(), (std::vector<uint8_t>{128, 128, 128, 255}));
    queue.DrawSkybox(camera, -2);
    EXPECT_EQ(queue.GetSkyboxTexture().get(), sky);
    queue.DrawSkybox(camera, kSky);
    EXPECT_EQ(queue.GetSkyboxTexture().get(), sky) << "switching back costs nothing";
    EXPECT_EQ(Centre(), Opaque(kFaces[0]));

    queue.DrawSkybox(camera, kOtherSky);
    EXPECT_EQ(queue.GetSkyboxId(), kOtherSky);
    EXPECT_NE(queue.GetSkyboxTexture().get(), sky);
}

TEST_F(Sky, TheDrawLeavesDepthWritesOnAndNoArrayBuffer)
{
    SB::RenderQueue queue;
    queue.InitSkybox(true, kSky);
    GLuint other = 0;
    glGenBuffers(1, &other);
    glBindBuffer(GL_ARRAY_BUFFER, other);
    glActiveTexture(GL_TEXTURE3);
    glDepthMask(GL_FALSE);
    queue.DrawSkybox(Looking(glm::vec3(0.0f), {0, 0, 1}, {0, 1, 0}, 60.0f), kSky);
    EXPECT_EQ(Centre(), Opaque(kFaces[4])) << "drawn with the cube on unit 0 whatever unit was active";
    GLboolean depthWrites = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    EXPECT_EQ(depthWrites, GL_TRUE);
    GLint buffer = -1, unit = -1, enabled = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(buffer, 0);
    EXPECT_EQ(unit, GL_TEXTURE0);
    EXPECT_EQ(enabled, 1) << "attribute array 0 stays enabled";
    glDisableVertexAttribArray(0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glDeleteBuffers(1, &other);
}

TEST_F(Sky, NothingToDrawWithIsHarmless)
{
    const SB::Camera camera = Looking(glm::vec3(0.0f), {1, 0, 0}, {0, 0, 1}, 60.0f);
    {
        // Before the program and the cube exist: the sky file is loaded, nothing is drawn.
        SB::RenderQueue queue;
        queue.DrawSkybox(camera, kSky);
        EXPECT_EQ(queue.GetSkyboxId(), kSky);
        EXPECT_NE(queue.GetSkyboxTexture(), nullptr);
        EXPECT_EQ(Centre(), (std::vector<uint8_t>{128, 128, 128, 255}));
    }
    // A sky file that does not exist: reported by the texture manager; the sky is black.
    SB::RenderQueue queue;
    TestUtil::LogCapture log;
    queue.InitSkybox(true, 99);
    EXPECT_TRUE(log.Contains("skybox_99.pvr")) << log.Text();
    queue.DrawSkybox(camera, 99);
    EXPECT_EQ(Centre(), (std::vector<uint8_t>{0, 0, 0, 255}));
}
