// Block streaming of a converted volume, in one run (BM_OctreeStreaming):
// - a 1024 x 1024 x 768 16-bit volume (1.5 GiB of smooth, partly compressible voxels, made by
//   a synthetic reader) is converted into a project in a temporary folder (removed at exit);
//   the project has pyramid height 2 and blocks of 256 x 256 x 192 voxels (24 MiB);
// - cold block reads of every block of the project (opened afresh, so its block cache is
//   empty; the file is in the page cache), in raw voxel bytes per second: queued through
//   GetBlock and waited for, synchronous through GetBlockSynchronous keeping the blocks in the
//   cache as the queued reads do, and synchronous dropping every block at once (the fastest of
//   three interleaved runs each, after an untimed pass);
// - streaming: from opening the project to the frame at which every block the view needs is
//   resident on the GPU, for a fixed view (the volume one world unit wide, the head two units
//   in front of it, a desktop camera of 1080 pixels for 60 degrees), with the default settings
//   (2 GiB of video memory stood in for, as on Mesa); the number of blocks uploaded and the
//   blocks streamed per second;
// - peak resident memory of the process during the streaming (VmHWM after resetting it).
// The GL context is a hidden GLFW window (make bench runs under xvfb-run without a display).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <boost/filesystem/operations.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <unistd.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "configsettings/configmanager.h"
#include "foundation/voxels/densevoxelrenderer/volumetexture.h"
#include "foundation/voxels/ireader.h"
#include "foundation/voxels/octreedriver.h"
#include "logging.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/project.h"
#include "projects/defaulttransformation.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbglloader.h"

namespace
{
namespace bfs = boost::filesystem;
using Clock = std::chrono::steady_clock;

const glm::ivec3 kVolume(1024, 1024, 768);

// Smooth 16-bit voxels with some structure, cheap to make.
class SyntheticVolume : public IReader
{
public:
    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int /*frame*/) override
    {
        Raster r = Raster::ConstructEmpty(Raster::R16, size);
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                uint16_t* row = reinterpret_cast<uint16_t*>(r.GetScanLinePtr(y, z));
                const int gy = offset.y + y, gz = offset.z + z;
                for (int x = 0; x < size.x; ++x)
                {
                    const int gx = offset.x + x;
                    row[x] = uint16_t(200 + ((gx * 3 + gy * 5 + gz * 7) >> 3 & 1023) + ((gx >> 5) * (gy >> 5) & 255) +
                                      ((gx * gy + gz) & 7));
                }
            }
        return r;
    }
    glm::ivec3 GetSize() const override { return kVolume; }
    int GetFrameCount() const override { return 1; }
    ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
    bool HasSupportOfArbitraryReads() const override { return true; }
};

struct Window
{
    GLFWwindow* window = nullptr;
    Window()
    {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        if (!glfwInit())
            return;
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_COMPAT_PROFILE);
        window = glfwCreateWindow(64, 64, "Lumetra octree benchmark", nullptr, nullptr);
        if (!window)
            return;
        glfwMakeContextCurrent(window);
        if (!SB::LoadGLFunctions())
        {
            glfwDestroyWindow(window);
            window = nullptr;
        }
    }
    ~Window()
    {
        if (window)
        {
            SB::UnloadGLFunctions();
            glfwDestroyWindow(window);
        }
        glfwTerminate();
    }
};

// One hidden window (and GL context) for every benchmark of the program: a second GLFW
// initialisation after glfwTerminate does not give a context here.
Window& SharedWindow()
{
    static Window window;
    return window;
}

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The process's peak resident memory in KiB since the last ResetPeakRss.
long PeakRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

void ResetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void SetDefaults()
{
    ConfigManager::SetIntVariable("maxLevel", 0);
    ConfigManager::SetFloatVariable("blockStop", 1.0f);
    ConfigManager::SetIntVariable("videoMemoryMB", 2048);
    ConfigManager::SetBoolVariable("interpolateVoxels", true);
    ConfigManager::SetBoolVariable("showSubBoundBoxs", false);
}

void BM_OctreeStreaming(benchmark::State& state)
{
    // The conversion's progress lines would bury the figures.
    const LoggingFuncType logging = LoggingFunc;
    LoggingFunc = nullptr;
    SetDefaults();
    Window& window = SharedWindow();
    if (!window.window)
    {
        state.SkipWithError("no OpenGL 4.5 compatibility context (run under xvfb-run)");
        return;
    }
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/lumetra-octree-bench-XXXXXX";
    if (!::mkdtemp(pattern.data()))
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    const bfs::path root(pattern);
    const uint64_t volumeBytes = uint64_t(kVolume.x) * kVolume.y * kVolume.z * 2;

    for (auto _ : state)
    {
        // Conversion.
        const Clock::time_point convertStart = Clock::now();
        {
            ConversionDriver conversion;
            conversion.SetInput(DataProvider(std::make_shared<SyntheticVolume>()));
            conversion.SetOutput(ProjectIO::CreateProject(root, "volume"));
            conversion.Start();
        }
        const double convertSeconds = Seconds(convertStart, Clock::now());

        // Cold block reads of every block, each pass on the project opened afresh (an empty
        // block cache): queued through GetBlock, synchronous with the blocks kept in the cache
        // as the queued reads keep them, and synchronous with every block dropped at once (so
        // that each decodes into the memory the one before used). Handing out new memory is
        // what the reads into the cache spend most on, and how long it takes depends on what
        // the pass before gave back: an untimed pass that fills the cache goes first, queued and
        // kept passes take turns three times (each after one that freed a full cache), and the
        // fastest run of each kind counts.
        enum Pass
        {
            WarmUp, // synchronous, kept
            Queued,
            Kept,
            Dropped
        };
        double best[4] = {1e30, 1e30, 1e30, 1e30};
        uint64_t readBytes = 0;
        int nodes = 0, height = 0;
        glm::ivec3 blockSize(0);
        for (Pass pass : {WarmUp, Queued, Kept, Queued, Kept, Queued, Kept, Dropped, Dropped})
        {
            ProjectIO::Project project = ProjectIO::OpenProject(root / "volume");
            if (project.GetStatus() != ProjectIO::PS_VALID)
                break;
            height = project.GetPyramidHeight();
            blockSize = project.GetBlockSize();
            nodes = 0;
            for (int level = 0, count = 1; level <= height; ++level, count *= 8)
                nodes += count;
            readBytes = uint64_t(nodes) * uint64_t(blockSize.x) * blockSize.y * blockSize.z * 2;
            const Clock::time_point start = Clock::now();
            for (int node = 0; node < nodes; ++node)
            {
                if (pass == Queued)
                    project.GetBlock(0, node, true);
                else
                {
                    Raster block = project.GetBlockSynchronous(0, node, MemoryReservation(), pass != Dropped);
                    benchmark::DoNotOptimize(block.GetData());
                }
            }
            project.Wait();
            best[pass] = std::min(best[pass], Seconds(start, Clock::now()));
            project.Close();
        }
        const double queuedSeconds = best[Queued], syncSeconds = best[Kept], droppedSeconds = best[Dropped];
        if (readBytes == 0)
        {
            state.SkipWithError("the converted project does not open");
            break;
        }

        // Streaming for a fixed view, from opening the project.
        ResetPeakRss();
        // The volume one world unit wide (its largest side) at (0, 0, 1.2).
        DefaultTransformation placement;
        const glm::vec3 extent = glm::vec3(blockSize) * float(1 << height);
        placement.SetBoundingBox(ITransformation::BoundingBox{-extent * 0.5f, extent * 0.5f});
        placement.SetPosition(glm::vec3(0.0f, 0.0f, 1.2f));
        placement.SetScale(1.0f / std::max({extent.x, extent.y, extent.z}));
        const glm::vec3 head(0.0f, -2.0f, 1.2f);
        SB::Camera camera;
        camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera.SetClipPlanes(0.07f, 100.0f);
        camera.SetPosition(head);
        camera.LookAt(glm::vec3(0.0f, 0.0f, 1.2f));
        camera.UpdateViewMatrix();

        const Clock::time_point openStart = Clock::now();
        ProjectIO::Project project = ProjectIO::OpenProject(root / "volume");
        auto driver = std::make_unique<OctreeDriver>();
        driver->Init(project, &placement, nullptr, nullptr, nullptr, false);
        driver->SetCullingCamera(camera);
        driver->SetPixelsPerRadian(1080.0f / (3.14159265f / 3.0f));
        driver->SetEyePosition(head);
        driver->SetUseEyePosition(true);
        driver->SetSortEye(glm::vec3(glm::inverse(placement.GetCorrectedTransform()) * glm::vec4(head, 1.0f)));
        uint64_t uploads = 0;
        int frames = 0;
        Clock::time_point lastUpload = openStart;
        bool complete = false;
        for (; frames < 100000 && !complete; ++frames)
        {
            driver->Update(0.0f);
            if (driver->GetUploadsThisFrame() > 0)
            {
                uploads += driver->GetUploadsThisFrame();
                glFinish();
                lastUpload = Clock::now();
            }
            complete = driver->GetNotReadyCount() == 0 && driver->GetUploadsThisFrame() == 0 && uploads > 1;
            if (!complete)
                std::this_thread::sleep_for(std::chrono::milliseconds(2)); // a frame's other work
        }
        const double streamSeconds = Seconds(openStart, lastUpload);
        int finest = 0;
        for (int node = nodes - (1 << (3 * height)); node < nodes; ++node)
            finest += driver->GetBlockTexture(node).texture.IsLoaded();
        const long peakRss = PeakRssKiB();
        const uint64_t resident = driver->GetResidentCount();
        driver.reset();
        project.Close();

        state.SetIterationTime(convertSeconds + queuedSeconds + syncSeconds + streamSeconds);
        state.counters["convert_s"] = convertSeconds;
        state.counters["convert_MiBps"] = double(volumeBytes) / convertSeconds / 1048576.0;
        state.counters["read_queued_MiBps"] = double(readBytes) / queuedSeconds / 1048576.0;
        state.counters["read_sync_MiBps"] = double(readBytes) / syncSeconds / 1048576.0;
        state.counters["read_sync_dropped_MiBps"] = double(readBytes) / droppedSeconds / 1048576.0;
        state.counters["resident_s"] = streamSeconds;
        state.counters["blocks_uploaded"] = double(uploads);
        state.counters["blocks_per_s"] = double(uploads) / streamSeconds;
        state.counters["peak_rss_MiB"] = double(peakRss) / 1024.0;
        std::printf("octree streaming: %.2f GiB converted in %.1f s (%.0f MiB/s); %d blocks of %dx%dx%d, "
                    "height %d\n",
                    double(volumeBytes) / 1073741824.0, convertSeconds, double(volumeBytes) / convertSeconds / 1048576.0,
                    nodes, blockSize.x, blockSize.y, blockSize.z, height);
        std::printf("  cold reads of all blocks into the cache: queued %.0f MiB/s, synchronous %.0f MiB/s "
                    "(queued/sync %.0f%%); synchronous, each block dropped: %.0f MiB/s\n",
                    double(readBytes) / queuedSeconds / 1048576.0, double(readBytes) / syncSeconds / 1048576.0,
                    100.0 * syncSeconds / queuedSeconds, double(readBytes) / droppedSeconds / 1048576.0);
        std::printf("  open to resident: %.2f s, %d frames, %llu blocks uploaded (%d of %d finest), %.1f blocks/s, "
                    "%llu resident; peak RSS %.0f MiB\n",
                    streamSeconds, frames, (unsigned long long)uploads, finest, 1 << (3 * height),
                    double(uploads) / streamSeconds, (unsigned long long)resident, double(peakRss) / 1024.0);
        // The same blocks read synchronously at the rate measured above.
        const double blockBytes = double(readBytes) / double(nodes);
        const double syncReadSeconds = double(uploads) * blockBytes / (double(readBytes) / syncSeconds);
        std::printf("  goals: queued reads %.0f%% of synchronous (goal: at least 85%%); open to resident %.2f s = "
                    "%.2f x the %.2f s of reading those %llu blocks synchronously (goal: at most 1.5 x)\n",
                    100.0 * syncSeconds / queuedSeconds, streamSeconds, streamSeconds / syncReadSeconds,
                    syncReadSeconds, (unsigned long long)uploads);
        state.counters["resident_vs_sync_read"] = streamSeconds / syncReadSeconds;
        if (!complete)
            state.SkipWithError("the view's blocks did not all become resident");
    }
    boost::system::error_code error;
    bfs::remove_all(root, error);
    LoggingFunc = logging;
}
} // namespace

BENCHMARK(BM_OctreeStreaming)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

namespace
{
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Upload of a resident block (one 256 x 256 x 192 16-bit block of the streaming benchmark,
// 24 MiB, in memory) into a volume texture: into the storage the texture already has (a block
// replacing one of another frame, or taking an evicted block's texture) and into new storage
// (the texture's first block), each finished with glFinish; beside a plain memcpy of the same
// bytes into memory written before. Medians of 9 uploads into new storage and of 15 of the
// others, the uploads and copies taking turns.
void BM_VolumeUpload(benchmark::State& state)
{
    Window& window = SharedWindow();
    if (!window.window)
    {
        state.SkipWithError("no OpenGL 4.5 compatibility context (run under xvfb-run)");
        return;
    }
    ConfigManager::SetBoolVariable("interpolateVoxels", true);
    const glm::ivec3 size(256, 256, 192);
    Raster block = Raster::ConstructEmpty(Raster::R16, size);
    std::memcpy(block.GetData(), SyntheticVolume().ReadBlock(glm::ivec3(0), size, 0).GetData(), block.GetDataSize());
    const double mib = double(block.GetDataSize()) / 1048576.0;
    std::vector<uint8_t> copy(block.GetDataSize(), 1);
    for (auto _ : state)
    {
        std::vector<double> reused, fresh, memcpyRates;
        std::vector<VolumeTexture> textures(9);
        for (VolumeTexture& texture : textures)
        {
            texture.Create();
            glFinish();
            const Clock::time_point start = Clock::now();
            texture.Upload(block);
            glFinish();
            fresh.push_back(mib / Seconds(start, Clock::now()));
        }
        for (int run = 0; run < 15; ++run)
        {
            Clock::time_point start = Clock::now();
            textures[size_t(run) % textures.size()].Upload(block);
            glFinish();
            reused.push_back(mib / Seconds(start, Clock::now()));
            start = Clock::now();
            std::memcpy(copy.data(), block.GetData(), copy.size());
            benchmark::DoNotOptimize(copy.data());
            memcpyRates.push_back(mib / Seconds(start, Clock::now()));
        }
        const double reusedRate = Median(reused), freshRate = Median(fresh), memcpyRate = Median(memcpyRates);
        state.SetIterationTime(mib / reusedRate);
        state.counters["upload_MiBps"] = reusedRate;
        state.counters["upload_new_storage_MiBps"] = freshRate;
        state.counters["memcpy_MiBps"] = memcpyRate;
        std::printf("volume texture upload of a resident 256x256x192 16-bit block (%.0f MiB): %.0f MiB/s into its "
                    "storage (goal: at least 1024 MiB/s), memcpy of the same bytes %.0f MiB/s; into new storage "
                    "%.0f MiB/s\n",
                    mib, reusedRate, memcpyRate, freshRate);
    }
}
} // namespace

BENCHMARK(BM_VolumeUpload)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
