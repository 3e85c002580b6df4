#include "projectfileio/conversiondriver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <glm/common.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <glm/vector_relational.hpp>

#include "errorcapture.h"
#include "foundation/voxels/hdf5reader.h"
#include "foundation/voxels/tiffreader.h"
#include "logging.h"
#include "misc/systeminfo.h"
#include "profiler/profiler.h"
#include "projectfileio/octreebuilder.h"
#include "projectfileio/projectimplstandard.h"
#include "sbframework/sbassert.h"
#include "taskmanager/taskmanager.h"

using namespace ProjectIO;

namespace
{
constexpr size_t kMaxBlockVoxels = 0x4000000;
// The percentage a run shows until its last block is on disk.
constexpr float kBeforeEnd = 99.9f;
// The share of the percentage that the reading of the input's voxels fills (the blocks written
// fill all of it): a volume of one or a few blocks, whose first block is written only once its
// every plane is read, still shows its progress while it is read.
constexpr float kReadShare = 90.0f;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int HardwareThreads()
{
    return std::max(1, int(std::thread::hardware_concurrency()));
}

// The raster type a reader delivers; -1 when its type and channel count make none.
Raster::DataType InputRasterType(DataProvider& input)
{
    return DataTypeAndChannelToRasterType(input.GetDataType(), input.GetChannelsCount());
}

// Readers whose reads may run on several threads at once: the TIFF reader gives every read a
// file handle of its own. Others are read from the converting thread only.
bool ServesConcurrentReads(DataProvider& input)
{
    return dynamic_cast<TIFFReader*>(input.GetReader().get()) != nullptr;
}

bool IsUsableInput(DataProvider& input)
{
    return input.Valid() && int(InputRasterType(input)) >= 0 &&
           glm::all(glm::greaterThan(input.GetSize(), glm::ivec3(0))) && input.GetFrameCount() >= 1;
}

// A project that holds blocks and can take more.
bool IsWritableProject(const Project& project)
{
    const ProjectStatus status = project.GetStatus();
    return (status == PS_VALID || status == PS_CONVERTING || status == PS_CONVERSION_DONE) &&
           glm::all(glm::greaterThan(project.GetBlockSize(), glm::ivec3(0)));
}

// The plan of an existing project: its block size and pyramid height over its whole extent.
BlockPlan ProjectPlan(const Project& project)
{
    BlockPlan plan;
    plan.blockSize = project.GetBlockSize();
    plan.pyramidHeight = project.GetPyramidHeight();
    plan.volumeSize = plan.blockSize * (1 << std::clamp(plan.pyramidHeight, 0, 20));
    return plan;
}

ProjectImplStandard* StandardImpl(const Project& project)
{
    return dynamic_cast<ProjectImplStandard*>(project.GetImpl().get());
}

// Sets the frame count in the project's header and writes it (block-file projects).
void WriteFrameCount(const Project& project, int frames)
{
    ProjectImplStandard* impl = StandardImpl(project);
    if (!impl)
        return;
    std::lock_guard<std::mutex> lock(impl->FileLock());
    if (impl->Header().frames >= frames)
        return;
    impl->Header().frames = frames;
    if (!impl->WriteMainHeader())
        Print(PRINT_ERROR, "Conversion: the frame count of %s could not be written.",
              project.GetPathToVxgFile().c_str());
}

// Makes room in the index for every block of the frame before its blocks are written, so that
// blocks of the frame that are never written read as empty, not as outside the index.
bool ReserveFrame(const Project& project, int frame, int pyramidHeight)
{
    ProjectImplStandard* impl = StandardImpl(project);
    if (!impl)
        return true;
    std::lock_guard<std::mutex> lock(impl->FileLock());
    const uint64_t last = uint64_t(frame + 1) * impl->GetIndex().GetNodesPerFrame() - 1;
    return impl->GetIndex().Contains(last) || impl->GetIndex().Reserve(8, frame + 1, pyramidHeight);
}

// The blocks a stopped run wrote are given up: a new project stays unfinished (it opens as
// interrupted), an existing one goes back to its last complete state.
void AbandonWrites(const Project& project)
{
    if (ProjectImplStandard* impl = StandardImpl(project))
        impl->AbandonWrites();
}

// Holds a project's cache limit at a run's memory budget (the reserver that back-pressures the
// run's blocks), and gives the limit it had back at the end of the run, so that a project in view
// keeps its cache.
class RunCacheLimit
{
public:
    RunCacheLimit(Project project, uint64_t budget)
        : m_project(std::move(project)), m_previous(m_project.GetMaxCacheSize())
    {
        m_project.SetMaxCacheSize(budget);
        m_project.UpdateCacheSize();
    }
    ~RunCacheLimit()
    {
        m_project.SetMaxCacheSize(m_previous);
        m_project.UpdateCacheSize();
    }
    RunCacheLimit(const RunCacheLimit&) = delete;
    RunCacheLimit& operator=(const RunCacheLimit&) = delete;

private:
    Project m_project;
    uint64_t m_previous;
};

// An own copy of the voxels: blocks from the cache or from a pending write are shared.
Raster DeepCopy(const Raster& raster)
{
    Raster copy = Raster::ConstructEmpty(raster.GetDataType(), raster.GetSize());
    std::memcpy(copy.GetData(), raster.GetData(), std::min(copy.GetDataSize(), raster.GetDataSize()));
    return copy;
}
} // namespace

// ---- state ----------------------------------------------------------------------------------

namespace
{
// Wakes the callers that wait for the end of a run: told when a run ends and when it stops.
// Shared with the failures of the runs, which may be told of a stop from any thread.
struct EndSignal
{
    std::mutex mutex;
    std::condition_variable condition;

    void Notify()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
        }
        condition.notify_all();
    }
};
} // namespace

struct ConversionDriver::State
{
    mutable std::mutex mutex; // input and output
    DataProvider input;
    Project output;

    std::mutex runMutex; // one run at a time
    std::unique_ptr<TaskManager> pool;

    std::atomic<float> percentage{0.0f};
    std::atomic<int64_t> startMs{NowMs()};
    std::atomic<uint64_t> blocksDone{0};
    uint64_t blocksTotal = 1;
    std::atomic<int> failedReads{0};
    std::atomic<uint64_t> voxelsRead{0};
    uint64_t voxelsTotal = 1; // of every frame the run reads
    // Set when the current or last run stopped before its end (and why); such a run never
    // reads 100.
    const std::shared_ptr<EndSignal> ended = std::make_shared<EndSignal>();
    std::shared_ptr<ConversionFailure> failure = NewFailure();
    mutable std::mutex failureMutex; // the pointer above: each run starts with a new one

    std::shared_ptr<ConversionFailure> NewFailure() const
    {
        return std::make_shared<ConversionFailure>([signal = ended] { signal->Notify(); });
    }
    // Whether the current or last run has ended or stopped.
    bool Ended() const { return percentage.load() >= 100.0f || Failure()->IsSet(); }

    void Snapshot(DataProvider& in, Project& out) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        in = input;
        out = output;
    }

    void SetProgress(float value)
    {
        // Never backwards within a run.
        float current = percentage.load();
        while (value > current && !percentage.compare_exchange_weak(current, value))
        {
        }
    }
    void BlockWritten()
    {
        const uint64_t done = blocksDone.fetch_add(1) + 1;
        SetProgress(std::min(kBeforeEnd, float(double(done) * 100.0 / double(blocksTotal))));
    }
    std::shared_ptr<ConversionFailure> Failure() const
    {
        std::lock_guard<std::mutex> lock(failureMutex);
        return failure;
    }
    void ResetFailure()
    {
        std::lock_guard<std::mutex> lock(failureMutex);
        failure = NewFailure();
    }
    // A run begins: copies of the input and output (unless taken already), percentage 0, no
    // failure and (unless Start, which leaves it to StartAsynchronous) the start time.
    void BeginRun(DataProvider& in, Project& out, bool recordStart, bool taken = false)
    {
        if (!taken)
            Snapshot(in, out);
        if (recordStart)
            startMs = NowMs();
        percentage = 0.0f;
        failedReads = 0;
        ResetFailure();
    }
    void CountBlocks(uint64_t totalBlocks, uint64_t totalVoxels = 0)
    {
        blocksDone = 0;
        blocksTotal = std::max<uint64_t>(totalBlocks, 1);
        voxelsRead = 0;
        voxelsTotal = std::max<uint64_t>(totalVoxels, 1);
        failedReads = 0;
    }
    void VoxelsRead(uint64_t voxels)
    {
        const uint64_t read = voxelsRead.fetch_add(voxels) + voxels;
        SetProgress(std::min(kReadShare, float(double(read) * kReadShare / double(voxelsTotal))));
    }
    // A run ends: 100, unless it stopped, which leaves the percentage where the run got to.
    void EndRun()
    {
        const int failed = failedReads.load();
        if (failed > 0)
            Print(PRINT_ERROR, "Conversion: %d %s of the input failed.", failed, failed == 1 ? "read" : "reads");
        if (!Failure()->IsSet())
            percentage = 100.0f;
    }
    // A run refused before it began (its input or output unusable): the percentage says it is
    // over, and the reason is kept, so that callers who poll for 100 or ask HasStopped learn it
    // did nothing.
    void Refuse(const std::string& reason)
    {
        Failure()->Set(reason);
        percentage = 100.0f;
    }
    // Refuses a run whose blocks need more memory than the output's reserver allows (the run's
    // reservations would wait for ever for room); false, with the failure set, then.
    // The address space left to the process (an address-space limit) bounds the budget too.
    bool BudgetHolds(Project& out, uint64_t blocks)
    {
        const uint64_t limit = std::min<uint64_t>(out.GetReserver().GetLimit(), GetSystemMemoryStatus().availVirtual);
        if (limit >= blocks)
            return true;
        char reason[256];
        std::snprintf(reason, sizeof reason,
                      "its blocks need %llu bytes of memory at once, more than the %llu bytes of its memory "
                      "budget (what the available memory allows)",
                      (unsigned long long)blocks, (unsigned long long)limit);
        Failure()->Set(reason);
        return false;
    }

    // The workers that downsample and build the levels, one per hardware thread: the converting
    // thread mostly waits for them.
    TaskManager& Pool()
    {
        if (!pool)
        {
            // A pool leaves one hardware thread to its caller unless it is told of one more. Made
            // at its size at once: resized, it would start its workers twice, and the profiler
            // would know the ids of the first ones only.
            pool = std::make_unique<TaskManager>(unsigned(HardwareThreads()) + 1);
            const std::vector<unsigned> ids = pool->GetThreadIds();
            Profiler::GetInstance().RegisterThreadPool("ConversionDriver", std::vector<int>(ids.begin(), ids.end()));
        }
        return *pool;
    }

    // All the memory a run over the current input holds at most, or only that of its blocks (the
    // limit of the reserver they are charged to; the rest is working memory the run bounds
    // itself). With overlap, plane reads over a volume of many slabs read the next slab while
    // the last one is written; without, the least a run can do with.
    size_t MinimalNeededRAM(bool blocksOnly = false, bool overlap = true) const;
    // The block budget of a run: the one with overlap where the memory allows it, else the least
    // one (which BudgetHolds then checks); the project's cache limit is held at it by limit.
    uint64_t ChooseBudget(Project& out, std::optional<RunCacheLimit>& limit) const;
    // Converts one frame; false when the run stopped (the failure says why).
    bool ConvertFrame(DataProvider input, int inputFrame, Project output, int outputFrame,
                      const BlockPlan& plan, Raster::DataType type);
    void Start();
    // A run over the input and output taken when it was asked for (StartAsynchronous), so that
    // a SetInput or SetOutput made meanwhile is for the next run.
    void Start(DataProvider in, Project out);
    void AddTimepoint();
    void AddImageFragment(const Raster& fragment, const glm::mat4& transformation, int frame);
};

// The asynchronous worker belongs to the handles: the last handle to go joins it. The worker
// itself holds only the state.
struct ConversionDriver::Owner
{
    std::shared_ptr<State> state = std::make_shared<State>();
    std::mutex threadMutex;
    std::thread worker;

    ~Owner()
    {
        if (worker.joinable())
            worker.join();
    }
};

uint64_t ConversionDriver::State::ChooseBudget(Project& out, std::optional<RunCacheLimit>& limit) const
{
    const uint64_t wanted = MinimalNeededRAM(true, true), least = MinimalNeededRAM(true, false);
    limit.emplace(out, wanted);
    if (wanted <= least || std::min<uint64_t>(out.GetReserver().GetLimit(), GetSystemMemoryStatus().availVirtual) >= wanted)
        return wanted;
    limit.reset();
    limit.emplace(out, least);
    return least;
}

size_t ConversionDriver::State::MinimalNeededRAM(bool blocksOnly, bool overlap) const
{
    DataProvider in;
    Project out;
    Snapshot(in, out);
    if (!IsUsableInput(in))
        return 0;
    const bool byPlane = !in.HasSupportOfArbitraryReads();
    // The plan the next run uses: an existing project's own, else the input's.
    BlockPlan plan = ComputeBlockPlan(in.GetSize(), kMaxBlockVoxels);
    if (IsWritableProject(out))
    {
        plan = ProjectPlan(out);
        plan.volumeSize = glm::min(plan.volumeSize, in.GetSize());
    }
    const Raster::DataType type = InputRasterType(in);
    const uint64_t blocks = ConversionBlockMemory(plan, type, byPlane, HardwareThreads(), overlap);
    return size_t(blocksOnly ? blocks : blocks + ConversionWorkingMemory(plan, type, byPlane, HardwareThreads()));
}

bool ConversionDriver::State::ConvertFrame(DataProvider input, int inputFrame, Project output,
                                           int outputFrame, const BlockPlan& plan, Raster::DataType type)
{
    const std::shared_ptr<ConversionFailure> stop = Failure();
    if (Raster::ComputeDataSize(type, plan.blockSize) == 0)
    {
        stop->Set("blocks of " + std::to_string(plan.blockSize.x) + " x " + std::to_string(plan.blockSize.y) + " x " +
                  std::to_string(plan.blockSize.z) + " voxels cannot be made");
        return false;
    }
    ConversionMemory memory(output.GetReserver());
    auto builder = std::make_shared<OctreeLevelBuilder>(
        plan, type,
        [this, output, outputFrame, stop](Raster block, int64_t node) mutable
        {
            if (!output.AddBlock(std::move(block), outputFrame, int(node), MemoryReservation(), false))
                stop->Set("block " + std::to_string(node) + " of frame " + std::to_string(outputFrame) +
                          " could not be written to the project");
            BlockWritten();
        },
        &memory);
    TaskManager& workers = Pool();
    LeafFeed feed{input, inputFrame, plan, type, &workers, &memory, &failedReads};
    feed.failure = stop.get();
    feed.voxelsRead = [this](uint64_t voxels) { VoxelsRead(voxels); };
    if (ServesConcurrentReads(input))
        feed.readThreads = HardwareThreads();
    // An exception on this thread (a read that throws, memory that runs out) stops the run as
    // one on the pool does.
    try
    {
        if (input.HasSupportOfArbitraryReads())
            FeedLeavesByBox(feed, builder);
        else
            FeedLeavesByPlane(feed, builder);
    }
    catch (const std::exception& e)
    {
        stop->Set(("converting frame " + std::to_string(inputFrame)).c_str(), e);
    }
    // The builder and the memory account live on this stack: every task must be done.
    workers.WaitForAll();
    return !stop->IsSet();
}

void ConversionDriver::State::Start()
{
    DataProvider in;
    Project out;
    Snapshot(in, out);
    Start(std::move(in), std::move(out));
}

void ConversionDriver::State::Start(DataProvider in, Project out)
{
    std::lock_guard<std::mutex> run(runMutex);
    BeginRun(in, out, false, true);

    const bool inputOk = IsUsableInput(in);
    VXASSERT(inputOk, "The conversion input is missing or has no voxels.");
    const bool fresh = out.GetStatus() == PS_INVALID && !out.GetPathToVxgFile().empty();
    VXASSERT(fresh, "The conversion output must be a newly created project.");
    if (!inputOk || !fresh)
    {
        Refuse(!inputOk ? "the conversion input is missing or has no voxels"
                        : "the conversion output must be a newly created project");
        return;
    }
    const Raster::DataType type = InputRasterType(in);
    const int frames = in.GetFrameCount();
    const BlockPlan plan = ComputeBlockPlan(in.GetSize(), kMaxBlockVoxels);
    const bool indexable = plan.Valid() && plan.NodesPerFrame() * uint64_t(frames) <= (uint64_t(1) << 30);
    if (!indexable)
    {
        const glm::ivec3 size = in.GetSize();
        Failure()->Set("a volume of " + std::to_string(size.x) + " x " + std::to_string(size.y) + " x " +
                       std::to_string(size.z) + " voxels and " + std::to_string(frames) +
                       " frames is too large for a project index");
        EndRun();
        return;
    }
    CountBlocks(plan.StoredNodes() * uint64_t(frames), uint64_t(plan.volumeSize.x) * uint64_t(plan.volumeSize.y) *
                                                         uint64_t(plan.volumeSize.z) * uint64_t(frames));

    {
        std::optional<RunCacheLimit> limit;
        const uint64_t blocks = ChooseBudget(out, limit);
        if (BudgetHolds(out, blocks))
        {
            out.Init(in.GetDataType(), in.GetChannelsCount(), plan.blockSize, frames, plan.pyramidHeight);
            if (out.GetStatus() == PS_CONVERTING)
            {
                try
                {
                    out.SetVoxelSize(in.GetVoxelDimensions());
                    // The unit the source states; an empty one (a size in voxels) is stored as
                    // such, so that the project never shows a unit the source did not give.
                    std::string unit = in.GetVoxelUnit();
                    if (HDF5Reader* hdf5 = in.GetNativeHDF5Reader(); unit.empty() && hdf5)
                        unit = hdf5->GetUnits();
                    out.SetVoxelUnit(unit);
                    // A source that shifted or narrowed its values says so in the project.
                    if (const std::string mapping = in.GetValueMapping(); !mapping.empty())
                    {
                        out.SetValueMapping(mapping);
                        Print(PRINT_INFO, "Conversion: the voxel values are the source's %s", mapping.c_str());
                    }
                    out.SetProjectCreationTime();
                    for (int frame = 0; frame < frames; ++frame)
                        if (!ConvertFrame(in, frame, out, frame, plan, type))
                            break;
                }
                catch (const std::exception& e)
                {
                    Failure()->Set("the conversion", e);
                }
                // A stopped run leaves the project unfinished: it reads as interrupted.
                if (Failure()->IsSet())
                    AbandonWrites(out);
                else
                {
                    out.FinilizeConversion();
                    if (out.GetStatus() != PS_CONVERSION_DONE)
                        Failure()->Set("the index of " + out.GetPathToVxgFile().string() + " could not be written");
                }
            }
            else
                Failure()->Set("the project " + out.GetPathToVxgFile().string() + " could not be initialised");
        }
    }
    EndRun();
}

void ConversionDriver::State::AddTimepoint()
{
    std::lock_guard<std::mutex> run(runMutex);
    DataProvider in;
    Project out;
    BeginRun(in, out, true);

    const bool inputOk = IsUsableInput(in);
    VXASSERT(inputOk, "The conversion input is missing or has no voxels.");
    const bool writable = IsWritableProject(out);
    VXASSERT(writable, "A time point can only be added to a project that holds blocks.");
    const bool sameType = inputOk && writable && in.GetDataType() == out.GetDataType() &&
                          in.GetChannelsCount() == out.GetChannelCount();
    VXASSERT(!inputOk || !writable || sameType,
             "The input's data type or channels differ from the project's.");
    if (!sameType)
    {
        Refuse(!inputOk    ? "the conversion input is missing or has no voxels"
               : !writable ? "a time point can only be added to a project that holds blocks"
                           : "the input's data type or channels differ from the project's");
        return;
    }
    BlockPlan plan = ProjectPlan(out);
    if (glm::any(glm::greaterThan(in.GetSize(), plan.volumeSize)))
        Print(PRINT_WARNING,
              "Conversion: the input (%d, %d, %d) is cut to the project's extent (%d, %d, %d).",
              in.GetSize().x, in.GetSize().y, in.GetSize().z, plan.volumeSize.x, plan.volumeSize.y,
              plan.volumeSize.z);
    plan.volumeSize = glm::min(plan.volumeSize, in.GetSize());
    const int frame = out.GetFrameCount();
    CountBlocks(plan.StoredNodes(),
                uint64_t(plan.volumeSize.x) * uint64_t(plan.volumeSize.y) * uint64_t(plan.volumeSize.z));

    {
        std::optional<RunCacheLimit> limit;
        const uint64_t blocks = ChooseBudget(out, limit);
        if (BudgetHolds(out, blocks))
        {
            if (!ReserveFrame(out, frame, plan.pyramidHeight))
                Failure()->Set("the index of " + out.GetPathToVxgFile().string() + " has no room for frame " +
                               std::to_string(frame));
            else if (ConvertFrame(in, 0, out, frame, plan, InputRasterType(in)))
            {
                out.Wait();
                WriteFrameCount(out, frame + 1);
            }
            else
                // A frame that stopped halfway is given up: the project keeps its frames.
                AbandonWrites(out);
        }
    }
    EndRun();
}

void ConversionDriver::State::AddImageFragment(const Raster& fragment, const glm::mat4& transformation,
                                               int frame)
{
    std::lock_guard<std::mutex> run(runMutex);
    DataProvider in;
    Project out;
    BeginRun(in, out, true);

    const bool writable = IsWritableProject(out);
    VXASSERT(writable, "A fragment can only be added to a project that holds blocks.");
    const Raster::DataType type =
        writable ? DataTypeAndChannelToRasterType(out.GetDataType(), out.GetChannelCount()) : Raster::R8;
    const bool fragmentOk = fragment.Valid() && fragment.GetDataType() == type && frame >= 0;
    VXASSERT(!writable || fragmentOk,
             "The fragment is empty, of another type than the project, or for no frame.");
    const float determinant = glm::determinant(transformation);
    const bool invertible = std::isfinite(determinant) && determinant != 0.0f;
    VXASSERT(invertible, "The fragment's transformation cannot be inverted.");
    if (!writable || !fragmentOk || !invertible)
    {
        Refuse(!writable     ? "a fragment can only be added to a project that holds blocks"
               : !fragmentOk ? "the fragment is empty, of another type than the project, or for no frame"
                             : "the fragment's transformation cannot be inverted");
        return;
    }

    const BlockPlan plan = ProjectPlan(out);
    const glm::ivec3 bs = plan.blockSize;
    const int height = plan.pyramidHeight;
    const glm::ivec3 fragmentSize = fragment.GetSize();
    const glm::mat4 inverse = glm::inverse(transformation);
    const size_t bpv = fragment.GetBytesPerVoxel();

    // The finest-level voxels the placed fragment can reach.
    glm::vec3 low(std::numeric_limits<float>::max()), high(std::numeric_limits<float>::lowest());
    for (int i = 0; i < 8; ++i)
    {
        const glm::vec4 corner =
            transformation * glm::vec4(glm::vec3(Raster::GetMask(i) * fragmentSize), 1.0f);
        low = glm::min(low, glm::vec3(corner));
        high = glm::max(high, glm::vec3(corner));
    }
    const glm::ivec3 vmin = glm::clamp(glm::ivec3(glm::floor(low)), glm::ivec3(0), plan.volumeSize);
    const glm::ivec3 vmax = glm::clamp(glm::ivec3(glm::ceil(high)), glm::ivec3(0), plan.volumeSize);
    if (!glm::all(glm::lessThan(vmin, vmax)))
    {
        percentage = 100.0f;
        return;
    }
    const glm::ivec3 cellLow = vmin / bs, cellHigh = (vmax - 1) / bs;
    const int frames = out.GetFrameCount();
    const uint64_t leafCount = uint64_t(cellHigh.x - cellLow.x + 1) * uint64_t(cellHigh.y - cellLow.y + 1) *
                               uint64_t(cellHigh.z - cellLow.z + 1);
    CountBlocks(leafCount * 8 / 7 + uint64_t(height) + 1);

    if (!ReserveFrame(out, frame, height))
    {
        Failure()->Set("the index of " + out.GetPathToVxgFile().string() + " has no room for frame " + std::to_string(frame));
        EndRun();
        return;
    }
    // A write that fails throws: the run stops, and its blocks are given up (Contained).
    // The block of node as stored (zeros for a frame not written yet), as an own copy.
    auto current = [&](int64_t node)
    {
        Raster block;
        if (frame < frames)
            block = out.GetBlockSynchronous(frame, int(node), MemoryReservation(), false);
        if (!block.Valid() || block.GetDataType() != type || block.GetSize() != bs)
            return Raster::ConstructEmpty(type, bs);
        return DeepCopy(block);
    };

    std::map<int64_t, Raster> level; // the blocks just written at the level being built
    for (int z = cellLow.z; z <= cellHigh.z; ++z)
        for (int y = cellLow.y; y <= cellHigh.y; ++y)
            for (int x = cellLow.x; x <= cellHigh.x; ++x)
            {
                const glm::ivec3 cell(x, y, z);
                const int64_t node = NodeOfCell(cell, height);
                Raster block = current(node);
                const glm::ivec3 from = glm::max(vmin, cell * bs), to = glm::min(vmax, (cell + 1) * bs);
                bool changed = false;
                for (int vz = from.z; vz < to.z; ++vz)
                    for (int vy = from.y; vy < to.y; ++vy)
                    {
                        uint8_t* row = block.GetScanLinePtr(vy - cell.y * bs.y, vz - cell.z * bs.z);
                        for (int vx = from.x; vx < to.x; ++vx)
                        {
                            const glm::vec4 p = inverse * glm::vec4(vx + 0.5f, vy + 0.5f, vz + 0.5f, 1.0f);
                            const glm::ivec3 q(glm::floor(glm::vec3(p)));
                            if (!glm::all(glm::greaterThanEqual(q, glm::ivec3(0))) ||
                                !glm::all(glm::lessThan(q, fragmentSize)))
                                continue;
                            std::memcpy(row + size_t(vx - cell.x * bs.x) * bpv,
                                        fragment.GetScanLinePtr(q.y, q.z) + size_t(q.x) * bpv, bpv);
                            changed = true;
                        }
                    }
                if (!changed)
                    continue;
                if (!out.AddBlock(block, frame, int(node), MemoryReservation(), false))
                    throw std::runtime_error("block " + std::to_string(node) + " could not be written");
                BlockWritten();
                level.emplace(node, std::move(block));
            }

    // Rebuild every parent above a changed block from its eight children, level by level.
    for (int depth = height - 1; depth >= 0 && !level.empty(); --depth)
    {
        std::set<int64_t> parents;
        for (const auto& entry : level)
            parents.insert((entry.first - 1) / 8);
        std::map<int64_t, Raster> built;
        for (int64_t parent : parents)
        {
            Raster block = Raster::ConstructEmpty(type, bs);
            for (int i = 0; i < 8; ++i)
            {
                const int64_t child = 8 * parent + 1 + i;
                auto it = level.find(child);
                const Raster childBlock = it != level.end() ? it->second : current(child);
                block.Place(DownSampleBlock(childBlock), Raster::GetMask(i) * (bs / 2));
            }
            if (!out.AddBlock(block, frame, int(parent), MemoryReservation(), false))
                throw std::runtime_error("block " + std::to_string(parent) + " could not be written");
            BlockWritten();
            built.emplace(parent, std::move(block));
        }
        level = std::move(built);
    }
    out.Wait();
    if (frame >= frames)
        WriteFrameCount(out, frame + 1);
    EndRun();
}

// ---- handle ---------------------------------------------------------------------------------

ConversionDriver::ConversionDriver() : m_owner(std::make_shared<Owner>()) {}

ConversionDriver::ConversionDriver(const ConversionDriver& other) = default;

ConversionDriver& ConversionDriver::operator=(const ConversionDriver& other) = default;

ConversionDriver::~ConversionDriver() = default;

void ConversionDriver::SetInput(DataProvider input)
{
    std::lock_guard<std::mutex> lock(m_owner->state->mutex);
    m_owner->state->input = std::move(input);
}

void ConversionDriver::SetOutput(ProjectIO::Project output)
{
    std::lock_guard<std::mutex> lock(m_owner->state->mutex);
    m_owner->state->output = std::move(output);
}

namespace
{
// Runs a run of the state; an exception that leaves it (memory that ran out, a block that could
// not be written) stops the run, never the caller, and the blocks it wrote are given up.
template <typename State, typename Run> void Contained(State& state, const char* what, Run&& run)
{
    try
    {
        run();
        return;
    }
    catch (const std::exception& e)
    {
        state.Failure()->Set(what, e);
    }
    DataProvider in;
    Project out;
    state.Snapshot(in, out);
    try
    {
        AbandonWrites(out);
    }
    catch (const std::exception& e)
    {
        Print(PRINT_ERROR, "Conversion: the blocks of the stopped run could not be given up: %s", e.what());
    }
}
} // namespace

void ConversionDriver::Start()
{
    State& state = *m_owner->state;
    Contained(state, "the conversion", [&] { state.Start(); });
    state.ended->Notify();
}

void ConversionDriver::StartAsynchronous()
{
    std::lock_guard<std::mutex> lock(m_owner->threadMutex);
    std::shared_ptr<State> state = m_owner->state;
    state->startMs = NowMs();
    if (m_owner->worker.joinable())
        m_owner->worker.join();
    // Reset before returning, so that a caller polling for 100 never sees the last run's end.
    state->percentage = 0.0f;
    state->failedReads = 0;
    state->ResetFailure();
    DataProvider in;
    Project out;
    state->Snapshot(in, out);
    // The run's lines go to the capture of the caller's thread, as those of a task it queued.
    std::shared_ptr<ErrorCapture::Sink> follows = ErrorCapture::Follow();
    m_owner->worker = std::thread([state, in, out, follows]() mutable {
        // Nothing may leave the thread: a run that fails (out of memory, also for its capture)
        // stops, and says so. The run has logged all it does when the following ends.
        {
            std::optional<ErrorCapture::Following> following;
            Contained(*state, "the conversion",
                      [&]
                      {
                          following.emplace(std::move(follows));
                          state->Start(std::move(in), std::move(out));
                      });
        }
        state->ended->Notify();
    });
}

void ConversionDriver::AddTimepoint()
{
    State& state = *m_owner->state;
    Contained(state, "adding a time point", [&] { state.AddTimepoint(); });
    state.ended->Notify();
}

void ConversionDriver::AddImageFragment(const Raster& fragment, const glm::mat4& transformation, int frame)
{
    State& state = *m_owner->state;
    Contained(state, "adding a fragment", [&] { state.AddImageFragment(fragment, transformation, frame); });
    state.ended->Notify();
}

float ConversionDriver::GetPercentage() const
{
    return m_owner->state->percentage.load();
}

bool ConversionDriver::WaitForEnd(std::chrono::milliseconds timeout) const
{
    const State& state = *m_owner->state;
    std::unique_lock<std::mutex> lock(state.ended->mutex);
    return state.ended->condition.wait_for(lock, timeout, [&] { return state.Ended(); });
}

bool ConversionDriver::HasStopped() const
{
    return m_owner->state->Failure()->IsSet();
}

std::string ConversionDriver::GetStopReason() const
{
    return m_owner->state->Failure()->Reason();
}

void ConversionDriver::Stop(const std::string& reason)
{
    if (m_owner->state->percentage.load() < 100.0f)
        m_owner->state->Failure()->Set(reason);
}

int ConversionDriver::GetFailedReads() const
{
    return m_owner->state->failedReads.load();
}

float ConversionDriver::GetElapsedTime() const
{
    return float(double(NowMs() - m_owner->state->startMs.load()) * 0.001);
}

float ConversionDriver::GetRemainingTime() const
{
    const float elapsed = GetElapsedTime();
    const float remaining = elapsed / (GetPercentage() * 0.01f + 0.000001f) - elapsed;
    return std::max(remaining, 0.0f);
}

size_t ConversionDriver::GetMinimalNeededRAM() const
{
    return m_owner->state->MinimalNeededRAM();
}

size_t ConversionDriver::GetFreeRAM() const
{
    return size_t(GetSystemMemoryStatus().availPhys);
}

size_t ConversionDriver::GetRAMLimit() const
{
    DataProvider in;
    Project out;
    m_owner->state->Snapshot(in, out);
    return in.Valid() ? size_t(out.GetCacheSize()) : 0;
}

void ConversionDriver::SetRAMLimit(size_t bytes)
{
    DataProvider in;
    Project out;
    m_owner->state->Snapshot(in, out);
    if (!in.Valid())
        return;
    out.SetMaxCacheSize(bytes);
    out.UpdateCacheSize();
}

size_t ConversionDriver::GetMaxBlockSize()
{
    return kMaxBlockVoxels;
}
