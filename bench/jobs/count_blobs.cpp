// Automatic-counting job of bench/counting_vs_skimage.py, in a process of its own:
//
//   lumetra-count-job PROJECT RUNS POINTS RESOURCES...
//
// Opens PROJECT (a ".vxg" block file) as a voxel project of an engine core without a window,
// streams its first time point to the GPU until every block of the finest level is resident
// (the counter takes each tile from the deepest resident block), then counts it RUNS times,
// each run as a user starts it: an asynchronous count (one GPU job per tile on the frame loop,
// the climbs on workers), the project updated until the progress reaches 1. The settings are the
// engine's defaults for counting ("autoCountKernel" 3, channel 0, full resolution). RESOURCES
// are resource folders (the source tree's resources, the build's generated and authored ones).
// Prints
//   "threshold T blocks R of N"
//   "run I seconds S points P"        (one line per run: from the request to progress 1)
// writes the last run's points to POINTS (one "x y z" line each, in voxels of the finest level,
// x fastest in the source) and exits 0, or prints the reason and exits 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/voxels/autoannotation/autocounting/autocounterdisfield.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projectfileio/project.h"
#include "projects/voxelproject/voxelproject.h"
#include "projects/voxelproject/voxelproject_analysis.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "taskmanager/taskmanager.h"

namespace
{
namespace bfs = boost::filesystem;
using Clock = std::chrono::steady_clock;

int Fail(const char* reason)
{
    std::printf("%s\n", reason);
    return 1;
}

// The job's engine home (LUMETRA_HOME), so that no user's settings change the figures; removed
// with everything in it.
struct TemporaryHome
{
    TemporaryHome() : path(bfs::temp_directory_path() / bfs::unique_path("lumetra-count-%%%%-%%%%"))
    {
        bfs::create_directories(path);
        setenv("LUMETRA_HOME", path.c_str(), 1);
    }
    ~TemporaryHome()
    {
        boost::system::error_code ignored;
        bfs::remove_all(path, ignored);
    }
    bfs::path path;
};

// The breadth-first numbers [first, first + count) of the nodes of level in a tree of arity k.
void LevelNodes(int level, int k, int& first, int& count)
{
    first = 0;
    count = 1;
    for (int l = 0; l < level; ++l)
    {
        first += count;
        count *= k;
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
        return Fail("usage: lumetra-count-job PROJECT RUNS POINTS RESOURCES...");
    const int runs = std::atoi(argv[2]);
    if (runs < 1 || runs > 100)
        return Fail("RUNS is 1 to 100");
    const TemporaryHome home;
    for (int i = 4; i < argc; ++i)
        SB::FileSystem::AddResourcesSearchPath(argv[i]);

    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    if (!glfwInit())
        return Fail("no GLFW");
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_COMPAT_PROFILE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "Lumetra counting job", nullptr, nullptr);
    if (!window)
        return Fail("no OpenGL 4.5 compatibility context (run under xvfb-run)");
    glfwMakeContextCurrent(window);
    if (!SB::LoadGLFunctions())
        return Fail("GL functions missing");

    int status = 0;
    {
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
        if (!RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml"))
            return Fail("the render catalogue does not load");
        // Every block of the finest level resident whatever the distance (2 GiB of textures).
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0e6f);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        ConfigManager::SetFloatVariable("autoCountKernel", 3.0f);
        ConfigManager::SetIntVariable("autoCountChn", 0);
        ConfigManager::SetBoolVariable("autoCountUseLowRes", false);
        ConfigManager::SetBoolVariable("showLastCountResult", true);

        auto core = std::make_unique<Core>(glm::ivec2(96, 96), false);
        auto project = std::make_unique<VoxelProject>(core.get(), false);
        project->Init();
        if (!project->OpenProjectFile(argv[1], false, false))
            return Fail("the project does not open");
        project->LoadFirstFrame();
        ProjectIO::Project file = project->GetProjectFile();
        const int height = file.GetPyramidHeight();
        const int k = file.GetTreeK() == 8 ? 8 : 4;
        int first = 0, count = 0;
        LevelNodes(height, k, first, count);
        auto residentFinest = [&]
        {
            int resident = 0, present = 0;
            for (int node = first; node < first + count; ++node)
                if (file.DoesBlockExist(0, node))
                {
                    ++present;
                    resident += project->GetOctree()->GetBlockTexture(node).texture.IsLoaded();
                }
            return std::make_pair(resident, present);
        };
        const auto loadDeadline = Clock::now() + std::chrono::minutes(5);
        while ((project->IsBusy() || residentFinest().first < residentFinest().second) && Clock::now() < loadDeadline)
        {
            project->Update(0.016f);
            file.Wait();
        }
        const auto [resident, present] = residentFinest();
        RenderSchemes::Render* render = project->GetRenderSchemes() ? project->GetRenderSchemes()->GetCurrentRender()
                                                                      : nullptr;
        const float threshold =
            render ? ProjectAnalysis::AutoCountThreshold(*render, 0, project->GetChannelCount()) : -1.0f;
        std::printf("threshold %.6f blocks %d of %d\n", threshold, resident, present);
        std::fflush(stdout);

        const glm::vec3 dimensions = file.GetProjectDimensions();
        const glm::vec3 voxelSize = file.GetVoxelSize();
        std::vector<glm::vec3> points;
        for (int run = 1; run <= runs && status == 0; ++run)
        {
            project->ResetAutoCounter();
            const auto start = Clock::now();
            if (!project->TiledConvolution(true))
            {
                status = Fail("the count did not start");
                break;
            }
            const std::shared_ptr<AutoCounterDisField> counter = project->GetAutoCounter();
            const auto deadline = start + std::chrono::minutes(10);
            while (counter->GetProgress() < 1.0f && Clock::now() < deadline)
            {
                project->Update(0.016f);
                std::this_thread::yield();
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (counter->GetProgress() < 1.0f)
            {
                status = Fail("the count did not reach progress 1 within 10 minutes");
                break;
            }
            points = project->GetCountingPointManager()->GetTempPoints();
            std::printf("run %d seconds %.4f points %zu\n", run, seconds, points.size());
            std::fflush(stdout);
        }
        std::ofstream out(argv[3]);
        for (const glm::vec3& p : points)
        {
            const glm::vec3 voxel = (p + dimensions / 2.0f) / voxelSize;
            out << voxel.x << " " << voxel.y << " " << voxel.z << "\n";
        }
        project.reset();
        TaskManager::GetInstance()->WaitForAll();
        core.reset();
    }
    SB::UnloadGLFunctions();
    glfwDestroyWindow(window);
    glfwTerminate();
    return status;
}
