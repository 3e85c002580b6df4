/*
 * Turns image files or pushed voxel frames into time points of one project. Update works out the
 * next set of files from the project's own frame count, repeats earlier time points itself on the
 * calling thread, and leaves the real conversion to a pool task queued by AddTimepoint.
 * AddDataFrame skips the directory: it copies the caller's voxels first, then queues a task of its
 * own. Tasks hold the State by shared pointer, so they can outlive the builder, and report back
 * through its atomics. The octree driver pointer is read and cleared on the frame-loop thread,
 * which is why it needs no lock.
 */
#include "foundation/voxels/liveprojectbuilder.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/readerfilters.h"
#include "labviewfacade.h"
#include "logging.h"
#include "projectfileio/blockfile.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/projectimplstandard.h"
#include "taskmanager/taskmanager.h"

namespace
{
// Bounds both the files of a set and the channels of a pushed frame; it matches Combine4, the
// widest join in OpenImage.
constexpr int kMaxFilesPerImage = 4;

bool IsTiffName(const std::string& name)
{
    std::string lower = name;
    // The unsigned char parameter matters: tolower is undefined for negative values, and bytes of
    // non-ASCII names can be negative as plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const std::string extension = boost::filesystem::path(lower).extension().string();
    return extension == ".tif" || extension == ".tiff";
}

// The TIFF files of directory by creation time (the modification time where the file system
// keeps none); files of one time, which coarse clocks give files written in a burst, by name.
std::vector<std::string> ListImages(const std::string& directory)
{
    std::vector<std::pair<int64_t, std::string>> keyed;
    // With an error code the iterator does not throw: a directory that cannot be opened gives an
    // empty list, and a failed step ends the listing.
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        if (!IsTiffName(name))
            continue;
        // The word struct is needed because statx is also the name of the function called below.
        struct statx info;
        // A file whose times cannot be read keeps the largest key and so sorts after all dated
        // files.
        int64_t time = std::numeric_limits<int64_t>::max();
        if (statx(AT_FDCWD, it->path().c_str(), 0, STATX_BTIME | STATX_MTIME, &info) == 0)
        {
            // stx_mask tells which fields were really filled in; asking for the birth time does
            // not mean that the file system has one.
            const struct statx_timestamp& t = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
            time = int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
        }
        keyed.emplace_back(time, name);
    }
    // Pairs compare by time first and by name second, which gives the tie rule without a
    // comparator.
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> names;
    for (auto& [time, name] : keyed)
        names.push_back(std::move(name));
    return names;
}

// The source of one image: the files' readers, joined into channels in file order.
DataProvider OpenImage(const std::vector<std::string>& files)
{
    std::vector<DataProvider> readers;
    for (const std::string& file : files)
        readers.push_back(OpenTIFF(file));
    switch (readers.size())
    {
    case 2:
        return Combine2(readers[0], readers[1]);
    case 3:
        return Combine3(readers[0], readers[1], readers[2]);
    case 4:
        return Combine4(readers[0], readers[1], readers[2], readers[3]);
    // One file needs no joining and is passed through; no files give an empty provider, which the
    // caller's Valid() test catches.
    default:
        return readers.empty() ? DataProvider() : readers[0];
    }
}
} // namespace

struct LiveProjectBuilder::State
{
    ProjectIO::Project project;
    // Frame-loop thread only; cleared when the last builder goes.
    OctreeDriver* driver = nullptr;
    std::string directory;
    int filesPerImage = 0;
    // Set on the frame-loop thread before a task is queued and cleared by the task as its last
    // step.
    std::atomic<bool> busy{false};
    // True while the project still has no block size; the first image that can be read then sets
    // its geometry.
    std::atomic<bool> newProject{false};
    std::atomic<int> droppedFrames{0};
    std::atomic<float> lastFrameSeconds{-1.0f};
    // Frame-loop thread only: the builders sharing the state.
    int builders = 1;
    // Frame-loop thread only: each file's size at the last Update, and refusals already logged.
    std::map<std::string, uintmax_t> sizes;
    bool refusalLogged = false;
};

LiveProjectBuilder::LiveProjectBuilder(ProjectIO::Project project, OctreeDriver* driver)
    : m_state(std::make_shared<State>())
{
    State& state = *m_state;
    state.project = project;
    state.driver = driver;
    state.directory = project.GetLiveAcquisitionDirectory();
    state.filesPerImage = project.GetLiveFilesPerImage();
    // A block size of zero on every axis marks a project that was never initialised.
    if (project.GetBlockSize() == glm::ivec3(0))
        state.newProject = true;
}

LiveProjectBuilder::LiveProjectBuilder(const LiveProjectBuilder& other) : m_state(other.m_state)
{
    ++m_state->builders;
}

// The count stays as it is: the source loses its pointer, and Release does nothing for a builder
// without a state.
LiveProjectBuilder::LiveProjectBuilder(LiveProjectBuilder&& other) noexcept : m_state(std::move(other.m_state)) {}

LiveProjectBuilder& LiveProjectBuilder::operator=(const LiveProjectBuilder& other)
{
    // Builders that already share a state are left alone, which also covers self-assignment;
    // releasing first could drop the count to 0 and clear the driver.
    if (m_state != other.m_state)
    {
        Release();
        m_state = other.m_state;
        ++m_state->builders;
    }
    return *this;
}

LiveProjectBuilder& LiveProjectBuilder::operator=(LiveProjectBuilder&& other) noexcept
{
    if (this != &other)
    {
        // Also right when both share one state: the count falls from 2 to 1, the driver stays, and
        // this builder takes over the other's place.
        Release();
        m_state = std::move(other.m_state);
    }
    return *this;
}

LiveProjectBuilder::~LiveProjectBuilder()
{
    Release();
}

void LiveProjectBuilder::Release()
{
    // The last builder: the driver is not ours to reach any more; queued work keeps the state.
    if (m_state && --m_state->builders == 0)
        m_state->driver = nullptr;
    m_state.reset();
}

int LiveProjectBuilder::GetDroppedFramesCount() const
{
    return m_state->droppedFrames.load();
}

float LiveProjectBuilder::GetLastFrameSeconds() const
{
    return m_state->lastFrameSeconds.load();
}

bool LiveProjectBuilder::IsBusy() const
{
    return m_state->busy.load();
}

std::string LiveProjectBuilder::GetLiveDirectory() const
{
    return m_state->directory;
}

void LiveProjectBuilder::Update()
{
    State& state = *m_state;
    // Returning here leaves state.sizes untouched, so the next scan compares with the last scan
    // that ran, not with this call.
    if (state.busy.load() || state.directory.empty())
        return;
    const int n = state.filesPerImage;
    if (n < 1 || n > kMaxFilesPerImage)
    {
        if (!state.refusalLogged)
            Print(PRINT_ERROR, "Live project: %d files per image refused; 1 to %d files (channels) make an image", n,
                  kMaxFilesPerImage);
        state.refusalLogged = true;
        return;
    }

    const std::vector<std::string> names = ListImages(state.directory);

    // A file is complete once its size held since the last Update.
    std::map<std::string, uintmax_t> sizes;
    for (const std::string& name : names)
    {
        // A file that vanishes between the listing and this call gets no entry and so counts as
        // incomplete.
        boost::system::error_code error;
        const uintmax_t size = boost::filesystem::file_size(boost::filesystem::path(state.directory) / name, error);
        if (!error)
            sizes[name] = size;
    }
    // Needs a size from both this scan and the previous one, so a newly seen file waits at least
    // one more Update. An empty file is never complete.
    const auto complete = [&](const std::string& name)
    {
        const auto now = sizes.find(name);
        const auto before = state.sizes.find(name);
        return now != sizes.end() && before != state.sizes.end() && now->second > 0 && now->second == before->second;
    };

    const int count = int(names.size());
    const int done = state.project.GetFrameCount();
    // Starts at the first file not yet covered by a time point. With n = 2, 7 files and 1 time
    // point done, t starts at 2. The 64-bit index keeps the product from overflowing.
    for (int64_t t = int64_t(n) * done; t < count; t += n)
    {
        // The bound is the start of the newest full set: for 7 files and n = 2 it is 7 - 1 - 2 =
        // 4, so t = 2 is repeated, t = 4 is converted and the seventh file waits for its partner.
        // The first set is exempt because it has nothing before it to repeat.
        if (t > 0 && t < int64_t(count) - count % n - n)
        {
            // At least one more complete set follows: this one is skipped.
            AddDummyTimepoint(int(t / n));
            continue;
        }
        if (count >= t + n)
        {
            std::vector<std::string> files;
            bool ready = true;
            for (int64_t i = t; i < t + n; ++i)
            {
                ready = ready && complete(names[size_t(i)]);
                files.push_back((boost::filesystem::path(state.directory) / names[size_t(i)]).string());
            }
            if (ready)
                AddTimepoint(files);
        }
        // One set at most is converted in a scan. If it is not ready, the repeats made above
        // remain and a later Update starts from the new frame count.
        break;
    }
    // Replaced only after the comparisons above, which need the old sizes; files that have gone
    // drop out of the map here.
    state.sizes = std::move(sizes);
}

void LiveProjectBuilder::AddTimepoint(const std::vector<std::string>& files)
{
    // Set before queueing, so an Update that comes before the task starts already sees it.
    m_state->busy = true;
    // The task captures this pointer and not the builder, which may be destroyed before the task
    // runs.
    std::shared_ptr<State> state = m_state;
    TaskManager::GetInstance()->AddPriorityTask(new Task(
        [state, files]()
        {
            try
            {
                DataProvider source = OpenImage(files);
                // An invalid source is given size 0, so one test covers both a failed open and an
                // empty image.
                const glm::ivec3 size = source.Valid() ? source.GetSize() : glm::ivec3(0);
                if (glm::any(glm::lessThan(size, glm::ivec3(1))))
                    Print(PRINT_ERROR, "Live project: the image of %s could not be read", files[0].c_str());
                else
                {
                    if (state->newProject.load())
                    {
                        glm::ivec3 block = size;
                        int halvings = 0;
                        // The factors are widened before multiplying, since the voxel count of a
                        // large image overflows 32 bits.
                        while (uint64_t(block.x) * uint64_t(block.y) * uint64_t(block.z) >
                               uint64_t(ConversionDriver::GetMaxBlockSize()))
                        {
                            // Rounding up keeps every axis at 1 or more. Two halvings take 1000 x
                            // 1000 x 50 to 500 x 500 x 25 and then 250 x 250 x 13.
                            block = (block + 1) / 2;
                            ++halvings;
                        }
                        // Rounds each axis up to a multiple of 4: 250 x 250 x 13 becomes 252 x 252
                        // x 16.
                        block = (block + 3) / 4 * 4;
                        state->project.Init(source.GetDataType(), source.GetChannelsCount(), block, 0, halvings);
                        // Cleared only after Init returns, so an unreadable image or an exception
                        // leaves the geometry to a later image.
                        state->newProject = false;
                    }
                    ConversionDriver conversion;
                    conversion.SetInput(source);
                    conversion.SetOutput(state->project);
                    conversion.AddTimepoint();
                    if (conversion.HasStopped())
                        Print(PRINT_ERROR, "Live project: the image of %s was not added: %s", files[0].c_str(),
                              conversion.GetStopReason().c_str());
                    else
                        state->lastFrameSeconds = conversion.GetElapsedTime();
                }
            }
            catch (const std::exception& e)
            {
                Print(PRINT_ERROR, "Live project: the image of %s was not added: %s", files[0].c_str(), e.what());
            }
            // Reached after success, refusal and a caught standard exception alike; while the flag
            // stays set, Update starts nothing.
            state->busy = false;
        }));
}

void LiveProjectBuilder::AddDummyTimepoint(int timepoint)
{
    State& state = *m_state;
    // The index, header and file lock used below belong to this implementation, so any other kind
    // of project is refused.
    auto* impl = dynamic_cast<ProjectIO::ProjectImplStandard*>(state.project.GetImpl().get());
    if (!impl || timepoint < 1)
    {
        Print(PRINT_ERROR, "Live project: time point %d cannot repeat the one before it", timepoint);
        return;
    }
    const int treeK = state.project.GetTreeK();
    const int height = state.project.GetPyramidHeight();
    {
        // Held over the index and header changes together, so other holders of the lock never see
        // the entries half copied.
        std::lock_guard<std::mutex> lock(impl->FileLock());
        ProjectIO::Index& index = impl->GetIndex();
        // Room for the new time point must exist before its entries are set; on failure the frame
        // count is left unchanged.
        if (!index.Reserve(treeK, timepoint + 1, height))
        {
            Print(PRINT_ERROR, "Live project: the index has no room for time point %d", timepoint);
            return;
        }
        const uint64_t nodes = index.GetNodesPerFrame();
        for (uint64_t i = 0; i < nodes; ++i)
        {
            // Entries lie frame after frame. With 73 nodes per frame, time point 5 copies entries
            // 292 to 364 into 365 to 437. If time point 4 was itself a repeat, both lead to the
            // same blocks.
            const uint64_t from = uint64_t(timepoint - 1) * nodes + i;
            const uint64_t to = uint64_t(timepoint) * nodes + i;
            const ProjectIO::IndexEntry entry = index.Get(from);
            if (entry.offset == 0)
                Print(PRINT_ERROR,
                      "Out of order block processing: tried to get offset of block at path %d, but it was zero.",
                      int(i));
            index.Set(to, entry);
            Print(PRINT_INFO, "Offset for block %d set to %llu.", int(to), (unsigned long long)entry.offset);
        }
        // The maximum keeps the count from shrinking when the time point already lies within it.
        impl->Header().frames = std::max(impl->Header().frames, timepoint + 1);
        if (!impl->WriteMainHeader())
            Print(PRINT_ERROR, "Live project: the frame count of %s could not be written",
                  state.project.GetPathToVxgFile().c_str());
    }
    ++state.droppedFrames;
}

void LiveProjectBuilder::AddDataFrame(const DataFrame& frame, bool* consumed)
{
    if (consumed)
        *consumed = false;
    // The output flag is already false here, so the refusal below needs no further step to report
    // itself.
    State& state = *m_state;
    const int projectChannels = int(state.project.GetChannelCount());
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(state.project.GetDataType(), projectChannels);
    const int m = int(frame.channels.size());
    bool valid = frame.data && int(type) >= 0 && m >= 1 && m <= kMaxFilesPerImage &&
                 glm::all(glm::greaterThan(frame.dataSize, glm::ivec3(0))) && frame.timepointIndex >= 0;
    // Each target becomes a byte offset into the block's rows, so all of them are checked before
    // anything is copied.
    for (int target : frame.channels)
        valid = valid && target >= 0 && target < projectChannels;
    Raster block = valid ? Raster::ConstructEmpty(type, frame.dataSize) : Raster();
    if (!block.Valid())
    {
        Print(PRINT_ERROR, "Live project: a pushed frame of %d x %d x %d voxels and %d channels was refused",
              frame.dataSize.x, frame.dataSize.y, frame.dataSize.z, m);
        return;
    }
    const size_t voxelBytes = block.GetBytesPerVoxel();
    // For a 16-bit project of 3 channels a voxel takes 6 bytes and c is 2; a frame of 2 channels
    // then has 4-byte voxels, and a row 5 voxels wide takes 20 bytes.
    const size_t c = voxelBytes / size_t(projectChannels); // the component size
    const size_t frameVoxel = size_t(m) * c;
    const size_t rowBytes = size_t(frame.dataSize.x) * frameVoxel;
    // True only when the frame has all project channels in project order; the voxel layouts then
    // agree and whole rows can be copied.
    bool identity = m == projectChannels;
    for (int i = 0; i < m && identity; ++i)
        identity = frame.channels[size_t(i)] == i;
    // Moves on by one packed row in the step of the y loop, which also runs after the continue
    // below.
    const uint8_t* source = frame.data;
    for (int z = 0; z < frame.dataSize.z; ++z)
        for (int y = 0; y < frame.dataSize.y; ++y, source += rowBytes)
        {
            uint8_t* row = block.GetScanLinePtr(y, z);
            // Rows are copied one by one: the block's rows are padded to 4 bytes, the frame's are not.
            if (identity)
            {
                std::memcpy(row, source, rowBytes);
                continue;
            }
            for (int x = 0; x < frame.dataSize.x; ++x)
                for (int i = 0; i < m; ++i)
                    std::memcpy(row + size_t(x) * voxelBytes + size_t(frame.channels[size_t(i)]) * c,
                                source + size_t(x) * frameVoxel + size_t(i) * c, c);
        }
    // The voxels now lie in the block, so the caller may reuse its buffer before the conversion
    // has run.
    if (consumed)
        *consumed = true;

    state.busy = true;
    std::shared_ptr<State> shared = m_state;
    // Copied out because the task runs later, when the caller's frame may be gone.
    const glm::mat4 transformation = frame.transformation;
    const int timepoint = frame.timepointIndex;
    TaskManager::GetInstance()->AddPriorityTask(new Task(
        [shared, block, transformation, timepoint](std::function<void()>& callback)
        {
            try
            {
                ConversionDriver conversion;
                conversion.SetOutput(shared->project);
                conversion.AddImageFragment(block, transformation, timepoint);
                if (conversion.HasStopped())
                    Print(PRINT_ERROR, "Live project: a pushed frame was not added: %s",
                          conversion.GetStopReason().c_str());
                else
                    shared->lastFrameSeconds = conversion.GetElapsedTime();
            }
            catch (const std::exception& e)
            {
                Print(PRINT_ERROR, "Live project: a pushed frame was not added: %s", e.what());
            }
            shared->busy = false;
            // The task itself never touches the driver. The callback tests the pointer on the
            // thread that clears it, so a builder destroyed in the meantime simply makes this do
            // nothing.
            callback = [shared]
            {
                if (shared->driver)
                    shared->driver->ResetTextureCache();
            };
        }));
}
