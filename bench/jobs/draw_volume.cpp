// Volume drawing job of bench/volumedrawing_vs_vtk.py, in a process of its own:
//
//   lumetra-draw-job VOLUME SIDE WIDTH HEIGHT FRAMES RESOURCES...
//
// VOLUME holds SIDE^3 16-bit voxels (x fastest, then y, then z). They become a project of one
// block (pyramid height 0) in a temporary folder, which the octree driver streams until the
// block is resident; then FRAMES frames are drawn with the composite render (the catalogue's
// render 0, its default settings: opacity 0.25, stride 1 voxel, linear interpolation, a white
// ramp over the whole 16-bit range) into a WIDTH x HEIGHT target, unfoveated, each frame
// finished with glFinish, after two frames that are not timed. The volume is one world unit
// wide at the origin; Camera() gives the view, which volumedrawing_vs_vtk.py gives VTK as well.
// RESOURCES are resource folders (the source tree's resources, the build's generated and
// authored resources). Prints
//   "frames F ms_per_frame M min_ms N lit_fraction L"
// and exits 0, or prints the reason and exits 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "configsettings/configmanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "logging.h"
#include "projectfileio/project.h"
#include "projects/defaulttransformation.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
namespace bfs = boost::filesystem;
using Clock = std::chrono::steady_clock;

int Fail(const char* reason)
{
    std::printf("%s\n", reason);
    return 1;
}

// The job's temporary folder, removed with everything in it.
struct TemporaryFolder
{
    TemporaryFolder() : path(bfs::temp_directory_path() / bfs::unique_path("lumetra-draw-%%%%-%%%%"))
    {
        bfs::create_directories(path);
    }
    ~TemporaryFolder()
    {
        boost::system::error_code ignored;
        bfs::remove_all(path, ignored);
    }
    bfs::path path;
};

// The view both renderers use: from (0, -2.2, 0.3) towards the volume's centre at the origin,
// z up, 30 degrees of vertical field of view.
SB::Camera Camera(int width, int height)
{
    SB::Camera camera;
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetClipPlanes(0.1f, 10.0f);
    camera.SetPerspective(30.0f, float(width) / float(height));
    camera.SetPosition(glm::vec3(0.0f, -2.2f, 0.3f));
    camera.LookAt(glm::vec3(0.0f));
    camera.UpdateProjectionMatrix();
    camera.SetPixelsPerRadian(float(height) / glm::radians(30.0f));
    return camera;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 7)
        return Fail("usage: lumetra-draw-job VOLUME SIDE WIDTH HEIGHT FRAMES RESOURCES...");
    const int side = std::atoi(argv[2]), width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    const int frames = std::atoi(argv[5]);
    if (side < 8 || side > 1024 || width < 1 || height < 1 || width > 8192 || height > 8192 || frames < 1)
        return Fail("bad sizes");
    for (int i = 6; i < argc; ++i)
        SB::FileSystem::AddResourcesSearchPath(argv[i]);

    Raster volume = Raster::ConstructEmpty(Raster::R16, glm::ivec3(side));
    {
        std::ifstream in(argv[1], std::ios::binary);
        in.read(reinterpret_cast<char*>(volume.GetData()), std::streamsize(volume.GetDataSize()));
        if (!in || size_t(in.gcount()) != volume.GetDataSize())
            return Fail("the volume file is shorter than SIDE^3 16-bit voxels");
    }

    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    if (!glfwInit())
        return Fail("no GLFW");
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_COMPAT_PROFILE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "Lumetra volume drawing job", nullptr, nullptr);
    if (!window)
        return Fail("no OpenGL 4.5 compatibility context (run under xvfb-run)");
    glfwMakeContextCurrent(window);
    if (!SB::LoadGLFunctions())
        return Fail("GL functions missing");

    {
        const TemporaryFolder temporary;
        const bfs::path& folder = temporary.path;
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
        if (!RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml"))
            return Fail("the render catalogue does not load");

        {
            ProjectIO::Project created = ProjectIO::CreateProject(folder, "volume");
            created.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(side), 1, 0);
            if (!created.AddBlock(volume, 0, 0, MemoryReservation(), false))
                return Fail("the block was not written");
            created.FinilizeConversion();
        }
        ProjectIO::Project project = ProjectIO::OpenProject(folder / "volume");
        if (project.GetStatus() != ProjectIO::PS_VALID)
            return Fail("the project does not open");

        ConfigManager::SetBoolVariable("interpolateVoxels", true);
        ConfigManager::SetFloatVariable("voxelDistortionCoeff", 1.0f);
        DefaultTransformation placement;
        const float half = float(side) * 0.5f;
        placement.SetBoundingBox(ITransformation::BoundingBox{glm::vec3(-half), glm::vec3(half)});
        placement.SetScale(1.0f / float(side));
        RenderSchemes schemes;
        schemes.ActivateRender(0, true);
        DenseVoxelRenderer renderer;
        renderer.Init(100, 100);
        glm::mat4 colors(0.0f);
        colors[0] = glm::vec4(1.0f);
        renderer.SetColorMatrix(colors);
        OctreeDriver driver;
        driver.Init(project, &placement, &schemes, &renderer, nullptr, false);
        SB::Camera camera = Camera(width, height);
        driver.SetEyePosition(camera.GetPosition());
        driver.SetUseEyePosition(true);
        driver.SetCullingCamera(camera);
        for (int i = 0; i < 100 && driver.GetResidentCount() < 1; ++i)
        {
            driver.Update(0.0f);
            project.Wait();
        }
        if (driver.GetResidentCount() < 1)
            return Fail("the block did not become resident");

        SB::FBO target;
        if (target.Init(width, height, true, false, true, false) != 0)
            return Fail("no target");
        std::vector<double> times;
        std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
        for (int i = 0; i < frames + 2; ++i)
        {
            target.Bind();
            glViewport(0, 0, width, height);
            glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            glDepthMask(GL_TRUE);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glFinish();
            const auto start = Clock::now();
            driver.Draw(int(target.GetDepthTexture()->m_id), false, &camera);
            glFinish();
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (i >= 2)
                times.push_back(ms);
        }
        target.BindRead();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        size_t lit = 0;
        for (size_t p = 0; p < pixels.size(); p += 4)
            lit += pixels[p] > 8;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        double sum = 0.0;
        for (double t : times)
            sum += t;
        std::printf("frames %d ms_per_frame %.1f min_ms %.1f lit_fraction %.3f\n", int(times.size()),
                    sum / double(times.size()), *std::min_element(times.begin(), times.end()),
                    double(lit) / double(size_t(width) * size_t(height)));
        project.Close();
    }
    SB::UnloadGLFunctions();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
