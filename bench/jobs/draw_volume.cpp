// Volume drawing job of bench/volumedrawing_vs_vtk.py, in a process of its own:
//
//   lumetra-draw-job VOLUME SIDE BLOCK WIDTH HEIGHT FRAMES MODE RESOURCES...
//
// VOLUME holds SIDE^3 16-bit voxels (x fastest, then y, then z). They become a project of
// blocks of BLOCK^3 voxels in a temporary folder: one block (BLOCK = SIDE, pyramid height 0),
// or the finest level of SIDE/BLOCK blocks a side with the coarser levels made by averaging
// 2 x 2 x 2 voxels. The octree driver streams it until the view is drawn from the finest blocks
// (all resident); then FRAMES frames are drawn with MODE "composite" (the catalogue's render 0)
// or "mip" (render 1), each with its default settings (composite: opacity 0.25, stride 1
// voxel, a white ramp over the whole 16-bit range; maximum: opacity 1), linear interpolation,
// into a WIDTH x HEIGHT target, unfoveated, each frame finished with glFinish, after two
// frames that are not timed. The volume is one world unit wide at the origin; Camera() gives
// the view, which volumedrawing_vs_vtk.py gives VTK as well. RESOURCES are resource folders
// (the source tree's resources, the build's generated and authored resources). Prints
//   "frames F median_ms M min_ms N lit_fraction L blocks B times T1,T2,..."
// (B: blocks drawn per frame) and exits 0, or prints the reason and exits 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    if (argc < 9)
        return Fail("usage: lumetra-draw-job VOLUME SIDE BLOCK WIDTH HEIGHT FRAMES MODE RESOURCES...");
    const int side = std::atoi(argv[2]), blockSide = std::atoi(argv[3]);
    const int width = std::atoi(argv[4]), height = std::atoi(argv[5]);
    const int frames = std::atoi(argv[6]);
    const std::string mode = argv[7];
    if (side < 8 || side > 1024 || width < 1 || height < 1 || width > 8192 || height > 8192 || frames < 1)
        return Fail("bad sizes");
    int levels = 0;
    while ((blockSide << levels) < side)
        ++levels;
    if (blockSide < 8 || (blockSide << levels) != side || levels > 3)
        return Fail("BLOCK must be SIDE divided by 1, 2, 4 or 8");
    if (mode != "composite" && mode != "mip")
        return Fail("MODE is composite or mip");
    for (int i = 8; i < argc; ++i)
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
            created.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(blockSide), 1, levels);
            // Level by level from the finest: each block is its box of the level's volume.
            Raster level = volume;
            int firstNode = 0;
            for (int l = 0, count = 1; l < levels; ++l, count *= 8)
                firstNode += count;
            for (int l = levels; l >= 0; --l)
            {
                const int perSide = 1 << l;
                for (int index = 0; index < perSide * perSide * perSide; ++index)
                {
                    // The node of the block at (bx, by, bz): the child bits of each level, the
                    // coarsest first (bit 0 x, bit 1 y, bit 2 z).
                    int node = 0, bx = 0, by = 0, bz = 0, rest = index;
                    for (int d = 0; d < l; ++d)
                    {
                        const int child = rest & 7;
                        rest >>= 3;
                        node = node * 8 + 1 + child;
                        bx = bx * 2 + (child & 1);
                        by = by * 2 + (child >> 1 & 1);
                        bz = bz * 2 + (child >> 2 & 1);
                    }
                    Raster block = Raster::ConstructEmpty(Raster::R16, glm::ivec3(blockSide));
                    for (int z = 0; z < blockSide; ++z)
                        for (int y = 0; y < blockSide; ++y)
                            std::memcpy(block.GetScanLinePtr(y, z),
                                        level.GetScanLinePtr(by * blockSide + y, bz * blockSide + z) +
                                            size_t(bx) * blockSide * 2,
                                        size_t(blockSide) * 2);
                    if (!created.AddBlock(block, 0, node, MemoryReservation(), false))
                        return Fail("a block was not written");
                }
                if (l == 0)
                    break;
                // The next coarser level: the mean of every 2 x 2 x 2 voxels.
                const int n = blockSide << (l - 1);
                Raster coarser = Raster::ConstructEmpty(Raster::R16, glm::ivec3(n));
                for (int z = 0; z < n; ++z)
                    for (int y = 0; y < n; ++y)
                    {
                        uint16_t* out = reinterpret_cast<uint16_t*>(coarser.GetScanLinePtr(y, z));
                        for (int x = 0; x < n; ++x)
                        {
                            uint32_t sum = 0;
                            for (int c = 0; c < 8; ++c)
                                sum += reinterpret_cast<const uint16_t*>(
                                    level.GetScanLinePtr(2 * y + (c >> 1 & 1), 2 * z + (c >> 2)))[2 * x + (c & 1)];
                            out[x] = uint16_t((sum + 4) / 8);
                        }
                    }
                level = coarser;
            }
            created.FinilizeConversion();
        }
        ProjectIO::Project project = ProjectIO::OpenProject(folder / "volume");
        if (project.GetStatus() != ProjectIO::PS_VALID)
            return Fail("the project does not open");

        ConfigManager::SetBoolVariable("interpolateVoxels", true);
        ConfigManager::SetFloatVariable("voxelDistortionCoeff", 1.0f);
        // The finest level is shown whatever the distance; blocks stay resident (2 GiB).
        ConfigManager::SetFloatVariable("blockStop", 1.0e6f);
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        DefaultTransformation placement;
        const float half = float(side) * 0.5f;
        placement.SetBoundingBox(ITransformation::BoundingBox{glm::vec3(-half), glm::vec3(half)});
        placement.SetScale(1.0f / float(side));
        RenderSchemes schemes;
        schemes.ActivateRender(mode == "mip" ? 1 : 0, true);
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
        SB::FBO target;
        if (target.Init(width, height, true, false, true, false) != 0)
            return Fail("no target");
        auto drawFrame = [&]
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
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        // Streams until every finest block is resident and the view is drawn from them.
        int finestCount = 1;
        for (int l = 0; l < levels; ++l)
            finestCount *= 8;
        const int firstFinest = (finestCount * 8 - 1) / 7 - finestCount;
        auto finestShown = [&]
        {
            const std::vector<OctreeDriver::Block>& shown = driver.GetDisplayList();
            return int(shown.size()) == finestCount &&
                   std::all_of(shown.begin(), shown.end(), [&](const OctreeDriver::Block& b)
                               { return b.node >= firstFinest && driver.GetBlockTexture(b.node).texture.IsLoaded(); });
        };
        for (int i = 0; i < 400 && !finestShown(); ++i)
        {
            driver.Update(0.0f);
            project.Wait();
            if (driver.GetResidentCount() > 0)
                drawFrame();
        }
        if (!finestShown())
            return Fail("the finest blocks were not all resident and shown");

        std::vector<double> times;
        std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
        for (int i = 0; i < frames + 2; ++i)
        {
            const double ms = drawFrame();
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
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        const double median = n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
        std::string list;
        for (double t : times)
            list += (list.empty() ? "" : ",") + std::to_string(t);
        std::printf("frames %d median_ms %.1f min_ms %.1f lit_fraction %.3f blocks %d times %s\n", int(n), median,
                    sorted.front(), double(lit) / double(size_t(width) * size_t(height)),
                    int(driver.GetDisplayList().size()), list.c_str());
        project.Close();
    }
    SB::UnloadGLFunctions();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
