/*
 * Keeps a process-wide registry of open projects and implements the copyable handle through which
 * callers use them. Creating a project checks the name, clears the old directory, makes the files
 * and records the implementation; opening one resolves the path to a block file or Imaris file and
 * asks the registry first, so handles on one file share one implementation. The registry stores
 * weak pointers and is guarded by a single mutex, which must be held around each lookup or change.
 * Handle members mostly forward to the shared implementation and return a neutral value when the
 * handle is empty. Project-wide metadata goes through the database accessor, and block hashing and
 * shader copying are built here on top of those calls.
 */
#include "projectfileio/project.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "logging.h"
#include "misc/sha256.h"
#include "projectfileio/projectimplimaris.h"
#include "projectfileio/projectimplmouselight.h"
#include "projectfileio/projectimplstandard.h"
#include "projectfileio/projectpath.h"
#include "sbframework/sbassert.h"

namespace fs = boost::filesystem;

namespace ProjectIO
{
namespace
{
// How long CreateBlockHash waits for the first block.
constexpr auto kBlockHashWait = std::chrono::seconds(60);

// Projects open in this process, by the canonical path of their block file. The entries do not
// keep the projects alive.
std::mutex& RegistryMutex()
{
    // A function-local static is constructed on first use, and safely when several threads arrive
    // at once, so the lock works even for a caller that runs during static initialisation.
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, std::weak_ptr<ProjectImplInterface>>& Registry()
{
    // Read and change this map only with RegistryMutex held. A strong pointer here would keep a
    // closed project alive, and a block-file project completes its files only when it is
    // destroyed.
    static std::map<std::string, std::weak_ptr<ProjectImplInterface>> registry;
    return registry;
}

// Brings different spellings of one path to one key: relative parts and symbolic links are
// resolved, so "/data/x/../p/p.vxg" and "/data/p/p.vxg" meet when x is a plain directory. The weak
// form also accepts a path whose last parts do not exist yet. If resolving fails, the path is used
// as given. Every lookup and insertion must go through this function or one project could be
// opened twice.
std::string RegistryKey(const fs::path& blockFile)
{
    boost::system::error_code error;
    fs::path canonical = fs::weakly_canonical(blockFile, error);
    return (error ? blockFile : canonical).string();
}

// Called with the registry locked.
ProjectImplInterfacePtr FindLive(const std::string& key)
{
    // Each lookup first sweeps out the entries of destroyed projects, which keeps the map from
    // growing with every project ever opened. erase returns the next iterator, so the loop
    // advances on both branches.
    auto& registry = Registry();
    for (auto it = registry.begin(); it != registry.end();)
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    auto it = registry.find(key);
    // The result can still be null although the sweep kept the entry, because the last handle may
    // go away on another thread in between; callers must treat null as not open.
    return it == registry.end() ? nullptr : it->second.lock();
}

// True when a project inside directory is open: in this process, or its metadata store by
// another process.
bool HoldsOpenProject(const fs::path& directory)
{
    // The closing slash confines the match to this directory: without it "/data/a" would also
    // match the projects inside "/data/ab".
    const std::string prefix = RegistryKey(directory) + "/";
    {
        // The lock covers only the walk over the registry and is released before the directory is
        // scanned.
        std::lock_guard<std::mutex> lock(RegistryMutex());
        for (const auto& [key, project] : Registry())
            if (key.compare(0, prefix.size(), prefix) == 0 && !project.expired())
                return true;
    }
    boost::system::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        // Selects entries such as ".brain_meta": a leading dot, at least one character of name,
        // then "_meta". The size test comes first, so the position size() - 5 cannot wrap around
        // for short names.
        if (name.size() > 6 && name[0] == '.' && name.compare(name.size() - 5, 5, "_meta") == 0 &&
            IsStoreInUse(it->path().string()))
            return true;
    }
    return false;
}

// The implementation receives its own shared pointer as a separate step because none exists yet
// while its constructor runs. Standard implementations in this code are made here so that neither
// step is forgotten.
std::shared_ptr<ProjectImplStandard> MakeStandard()
{
    auto impl = std::make_shared<ProjectImplStandard>();
    impl->SetPointer(impl);
    impl->InitMemoryReservation();
    return impl;
}

// Project names are plain file names: they never lead out of the directory given.
bool IsPlainName(const std::string& name)
{
    // CreateProject erases what it finds at directory / name, so "..", "." or a name with a slash
    // could direct the removal at another directory. A null character is refused because system
    // calls end the path there: "a", null, "b" would act on "a".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}
} // namespace

// ---- free functions ---------------------------------------------------------------------------

Project CreateProject(const fs::path& directory, std::string name)
{
    // Every assertion below is followed by a test of the same condition, so the function returns
    // an unopened project even where execution continues past the assertion. The checks run before
    // anything is erased or created.
    const fs::path target = directory / name;
    bool plain = IsPlainName(name);
    VXASSERT(plain, "Can not create %s", target.string().c_str());
    if (!plain)
        return Project();

    boost::system::error_code error;
    if (fs::exists(target, error))
    {
        // An open project is turned into a "busy" error code, so the assertion below reports it in
        // the same way as a removal that failed, and nothing is deleted.
        if (HoldsOpenProject(target))
            error = boost::system::errc::make_error_code(boost::system::errc::device_or_resource_busy);
        else
            fs::remove_all(target, error);
        VXASSERT(!error,
                 "Couldn't overwrite project, it may be opened by other instance. Failed with error: %s",
                 error.message().c_str());
        if (error)
            return Project();
        // The target is looked up again after the removal, so new files are not mixed with remains
        // of the old project.
        bool erased = !fs::exists(target, error);
        VXASSERT(erased, "Can not erase %s", target.string().c_str());
        if (!erased)
            return Project();
    }
    fs::create_directories(target, error);
    VXASSERT(!error, "Can not create %s", target.string().c_str());
    if (error)
        return Project();

    std::shared_ptr<ProjectImplStandard> impl = MakeStandard();
    impl->CreateFiles(target, name);
    std::lock_guard<std::mutex> lock(RegistryMutex());
    // Recorded after CreateFiles, since the key is taken from the block file path that the
    // implementation reports. From here on OpenProject shares this implementation and
    // AwaitsFirstImage can find it.
    Registry()[RegistryKey(impl->GetPathToVxgFile())] = impl;
    return Project(impl);
}

// Only looks at projects already live in this process and never opens one. MouseLight
// descriptions, Imaris files and paths that do not resolve give false at once.
bool AwaitsFirstImage(const fs::path& path)
{
    fs::path directory;
    std::string name;
    bool imaris = false;
    if (path.extension() == ".json" || !ResolveProjectPath(path, directory, name, &imaris) || imaris)
        return false;
    // Declared outside the locked scope: should this become the last owner, the project is
    // destroyed at the end of the function, with the registry unlocked.
    ProjectImplInterfacePtr impl;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        impl = FindLive(RegistryKey(directory / (name + ".vxg")));
    }
    // Casting a null pointer gives null, so this one test covers both a project that is not live
    // and one of another kind.
    const auto* standard = dynamic_cast<const ProjectImplStandard*>(impl.get());
    return standard && standard->IsAwaitingInit();
}

// open runs with the registry mutex held, and that mutex is not recursive: open must not call
// OpenShared, CreateProject or AwaitsFirstImage, or the thread would block on itself. While it
// runs, other opens wait, including those of unrelated files. If open throws, nothing is recorded
// and the lock is released.
ProjectImplInterfacePtr OpenShared(const fs::path& file, const std::function<ProjectImplInterfacePtr()>& open)
{
    const std::string key = RegistryKey(file);
    // Held while opening, so that two threads opening one project share it.
    std::lock_guard<std::mutex> lock(RegistryMutex());
    ProjectImplInterfacePtr impl = FindLive(key);
    if (!impl)
    {
        impl = open();
        // If open returned null, the entry counts as expired and the next lookup sweeps it out, so
        // the file can be tried again.
        Registry()[key] = impl;
    }
    return impl;
}

Project OpenProject(const fs::path& path)
{
    if (path.extension() == ".json")
        return OpenMouselight(path);
    Print(PRINT_INFO, "WasProjectFileOpened: %s", WasProjectFileOpened(path) ? "Yes" : "No");
    fs::path directory;
    std::string name;
    bool imaris = false;
    if (!ResolveProjectPath(path, directory, name, &imaris))
    {
        Print(PRINT_ERROR, "%s is not a project this build can open.", path.string().c_str());
        return Project();
    }
    ProjectImplInterfacePtr impl;
    // The key is the resolved data file rather than the path the caller passed, so any path that
    // resolves to the same project finds the same entry. The lambdas may capture the locals by
    // reference because OpenShared calls them before it returns.
    if (imaris)
        impl = OpenShared(directory / (name + ".ims"),
                          [&]
                          {
                              std::shared_ptr<ProjectImplImaris> opened = ProjectImplImaris::Create();
                              opened->OpenFile(directory, name);
                              return ProjectImplInterfacePtr(opened);
                          });
    else
        impl = OpenShared(directory / (name + ".vxg"),
                          [&]
                          {
                              std::shared_ptr<ProjectImplStandard> opened = MakeStandard();
                              opened->OpenFiles(directory, name);
                              return ProjectImplInterfacePtr(opened);
                          });
    Print(PRINT_INFO, "WasProjectFileOpened: %s", WasProjectFileOpened(path) ? "Yes" : "No");
    return Project(impl);
}

// ---- the handle -------------------------------------------------------------------------------

Project::Project() : m_impl(MakeStandard()) {}

// A null impl is accepted and makes an empty handle, the same state that Close leaves.
Project::Project(ProjectImplInterfacePtr impl) : m_impl(std::move(impl)) {}

Project Project::CreateImaris() { return Project(ProjectImplImaris::Create()); }

Project Project::CreateMouselight() { return Project(ProjectImplMouselight::Create()); }

void Project::SetLiveAcquisitionDirectory(const std::string& directory)
{
    if (m_impl)
        m_impl->SetLiveAcquisitionDirectory(directory);
}

std::string Project::GetLiveAcquisitionDirectory()
{
    return m_impl ? m_impl->GetLiveAcquisitionDirectory() : std::string();
}

void Project::SetLiveFilesPerImage(int count)
{
    if (m_impl)
        m_impl->SetLiveFilesPerImage(count);
}

int Project::GetLiveFilesPerImage()
{
    return m_impl ? m_impl->GetLiveFilesPerImage() : 0;
}

void Project::Init(DataType type, Channels channels, glm::ivec3 blockSize, int frames, int pyramidHeight)
{
    if (m_impl)
        m_impl->Init(type, channels, blockSize, frames, pyramidHeight);
}

void Project::FinilizeConversion()
{
    if (m_impl)
        m_impl->FinalizeConversion();
}

void Project::Wait()
{
    if (m_impl)
        m_impl->Wait();
}

// Terminate acts on the shared implementation, so copies of this handle are left with one whose
// queues are stopped; only this handle becomes empty. A second call finds no implementation and
// does nothing.
void Project::Close()
{
    if (m_impl)
        m_impl->Terminate();
    m_impl.reset();
}

ProjectStatus Project::GetStatus() const
{
    return m_impl ? m_impl->GetStatus() : PS_INVALID;
}

std::string Project::GetDamage() const
{
    const auto* standard = dynamic_cast<const ProjectImplStandard*>(m_impl.get());
    return standard ? standard->GetDamage() : std::string();
}

// The raster and the reservation are moved on to the implementation. On an empty handle the call
// returns false and both end with the parameters, so the caller cannot retry with the objects it
// moved in.
bool Project::AddBlock(Raster raster, int frame, int node, MemoryReservation reservation, bool keepInCache)
{
    return m_impl && m_impl->AddBlock(std::move(raster), frame, node, std::move(reservation), keepInCache);
}

Raster Project::GetBlock(int frame, int node, bool load)
{
    return m_impl ? m_impl->GetBlock(frame, node, load) : Raster();
}

Raster Project::GetBlock(int frame, int node, bool load, std::function<bool()> wanted)
{
    return m_impl ? m_impl->GetBlock(frame, node, load, std::move(wanted)) : Raster();
}

Raster Project::GetBlockSynchronous(int frame, int node, MemoryReservation reservation, bool keepInCache)
{
    return m_impl ? m_impl->GetBlockSynchronous(frame, node, std::move(reservation), keepInCache) : Raster();
}

// An empty handle still answers with one entry per box, so three boxes give three false values and
// the caller can index the result by box; target is left untouched.
std::vector<bool> Project::CopyBlockBoxes(int frame, const std::vector<BlockBox>& boxes, Raster& target)
{
    return m_impl ? m_impl->CopyBlockBoxes(frame, boxes, target) : std::vector<bool>(boxes.size(), false);
}

bool Project::DoesBlockExist(int frame, int node)
{
    return m_impl && m_impl->DoesBlockExist(frame, node);
}

MemoryReserver Project::GetReserver()
{
    return m_impl ? m_impl->GetReserver() : MemoryReserver();
}

uint64_t Project::GetCacheSize()
{
    return m_impl ? m_impl->GetCacheSize() : 0;
}

void Project::SetMinCacheSize(uint64_t bytes)
{
    if (m_impl)
        m_impl->SetMinCacheSize(bytes);
}

void Project::SetMaxCacheSize(uint64_t bytes)
{
    if (m_impl)
        m_impl->SetMaxCacheSize(bytes);
}

uint64_t Project::GetMaxCacheSize() const
{
    return m_impl ? m_impl->GetMaxCacheSize() : 0;
}

void Project::UpdateCacheSize()
{
    if (m_impl)
        m_impl->UpdateCacheSize();
}

void Project::FreeBlock()
{
    if (m_impl)
        m_impl->FreeBlock();
}

int Project::GetFrameCount() const
{
    return m_impl ? m_impl->GetFrameCount() : 0;
}

int Project::GetPyramidHeight() const
{
    return m_impl ? m_impl->GetPyramidHeight() : 0;
}

int Project::GetTreeK() const
{
    return m_impl ? m_impl->GetTreeK() : 0;
}

Channels Project::GetChannelCount() const
{
    return m_impl ? m_impl->GetChannelCount() : Channels(0);
}

DataType Project::GetDataType() const
{
    return m_impl ? m_impl->GetDataType() : DataType(0);
}

glm::ivec3 Project::GetBlockSize() const
{
    return m_impl ? m_impl->GetBlockSize() : glm::ivec3(0);
}

// The fallback is 1 on each axis rather than 0, so scaling or dividing by the voxel size of an
// empty handle stays defined.
glm::vec3 Project::GetVoxelSize()
{
    return m_impl ? m_impl->GetVoxelSize() : glm::vec3(1.0f);
}

// This is the extent of the whole block pyramid, which can exceed the source volume because block
// sizes are rounded up. On one axis, pyramid height 3, block size 64 and voxel size 0.5 give 8 x
// 64 x 0.5 = 256.
glm::vec3 Project::GetProjectDimensions()
{
    return m_impl ? m_impl->GetProjectDimensions(m_impl->GetVoxelSize()) : glm::vec3(0.0f);
}

fs::path Project::GetPathToVxgFile() const
{
    return m_impl ? m_impl->GetPathToVxgFile() : fs::path();
}

std::string Project::GetProjectName()
{
    return m_impl ? m_impl->GetProjectName() : std::string();
}

std::string Project::GetProjectHash() const
{
    return m_impl ? m_impl->GetProjectHash() : std::string();
}

glm::mat4 Project::GetSWCTransform() const
{
    return m_impl ? m_impl->GetSWCTransform() : glm::mat4(1.0f);
}

// ---- project-wide metadata --------------------------------------------------------------------

DBAccessor Project::GetDBAccessor()
{
    // The metadata members below call this without testing m_impl themselves; on an empty handle
    // they work on a default-constructed accessor.
    return m_impl ? m_impl->GetDBAccessor() : DBAccessor();
}

void Project::SetVoxelSize(glm::vec3 voxelSize)
{
    GetDBAccessor().Put<glm::vec3>("voxelSize", voxelSize);
}

void Project::SetVoxelUnit(const std::string& unit)
{
    GetDBAccessor().Put<std::string>("voxelUnit", unit);
}

std::string Project::GetVoxelUnit()
{
    // Only the exact two bytes B5 6D are translated, to CE BC 6D, which is the Greek mu in UTF-8
    // followed by "m". Any other unit is returned as stored, and the stored value is not
    // rewritten. The escape \xB5 ends before "m" only because "m" is not a hexadecimal digit.
    const std::string unit = GetDBAccessor().GetStringValue("voxelUnit", "??");
    // The micro sign in Latin-1, as older files store it.
    return unit == "\xB5m" ? std::string("\xCE\xBCm") : unit;
}

void Project::SetValueMapping(const std::string& mapping)
{
    GetDBAccessor().Put<std::string>("valueMapping", mapping);
}

std::string Project::GetValueMapping()
{
    return GetDBAccessor().GetStringValue("valueMapping", "");
}

void Project::SetProjectCreationTime()
{
    DBAccessor db = GetDBAccessor();
    StoreCreationTime(db);
}

std::string Project::GetProjectCreationTime()
{
    return GetDBAccessor().GetStringValue("creationTimestamp", "");
}

void Project::SetCitation(const std::string& citation)
{
    if (m_impl)
        m_impl->SetCitation(citation);
}

std::string Project::GetCitation()
{
    return m_impl ? m_impl->GetCitation() : std::string();
}

void Project::SetSampleWeight(float weight)
{
    if (m_impl)
        m_impl->SetSampleWeight(weight);
}

float Project::GetSampleWeight()
{
    return m_impl ? m_impl->GetSampleWeight() : 0.0f;
}

uint64_t Project::GetTotalGrayLevelEstimate(int channel)
{
    return m_impl ? m_impl->GetTotalGrayLevelEstimate(channel) : 0;
}

void Project::SetAcquisitionCoordinate(const glm::vec3& coordinate)
{
    if (m_impl)
        m_impl->SetAcquisitionCoordinate(coordinate);
}

glm::vec3 Project::GetAcquisitionCoordinate()
{
    return m_impl ? m_impl->GetAcquisitionCoordinate() : glm::vec3(0.0f);
}

// Blocks the calling thread while it polls for node 0 of frame 0, the single coarsest block that
// spans the whole volume. The hash therefore identifies the downsampled overview, not every
// full-resolution voxel. Each way out other than success leaves the stored hash as it was.
void Project::CreateBlockHash()
{
    if (!m_impl || GetBlockSize() == glm::ivec3(0))
        return;
    // The steady clock keeps the wait at its intended length when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + kBlockHashWait;
    for (;;)
    {
        // Read again in each round, so the wait ends early when the project stops being readable.
        // A project still converting is accepted.
        const ProjectStatus status = GetStatus();
        if (status != PS_VALID && status != PS_CONVERTING)
        {
            Print(PRINT_ERROR, "The block hash can not be made: the project is not readable.");
            return;
        }
        Raster block = GetBlock(0, 0, true);
        if (block.Valid())
        {
            m_impl->SetBlockHash(sha256(block.GetData(), block.GetDataSize()));
            return;
        }
        // A block whose read failed (its record lost with a damaged part of the file) is not
        // read again: waiting for it would only wait out the deadline.
        if (!DoesBlockExist(0, 0))
        {
            Print(PRINT_ERROR, "The block hash can not be made: the first block cannot be read.");
            return;
        }
        // Tested after the read attempt, so at least one attempt is made however late the thread
        // runs.
        if (std::chrono::steady_clock::now() > deadline)
        {
            Print(PRINT_ERROR, "The block hash can not be made: the first block was not read.");
            return;
        }
        // Yields the processor between attempts; 60 seconds at 2 milliseconds or more per round
        // bounds the loop to about 30,000 rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string Project::GetBlockHash()
{
    return m_impl ? m_impl->GetBlockHash() : std::string();
}

std::string Project::GetCurrentExperiment()
{
    return m_impl ? m_impl->GetCurrentExperiment() : std::string();
}

void Project::SetCoordinateFrame(const CoordinateFrame& frame)
{
    if (m_impl)
        m_impl->SetCoordinateFrame(frame);
}

// Gathers every change first and hands them over in one batch, so the target is not touched before
// the source has been read. If either store is not open, nothing changes.
void Project::CopyShaderSettingsFromProject(Project& other)
{
    DBAccessor source = other.GetDBAccessor();
    DBAccessor target = GetDBAccessor();
    if (!source.IsOpen() || !target.IsOpen())
        return;
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    std::string value;
    // Added only when the source has the key; otherwise the target keeps its own renderer. The
    // palette below differs: a source without one still overwrites the target's with 0.
    if (source.Get(source.FullKey("activeRenderer").c_str(), value))
        changes.emplace_back(target.FullKey("activeRenderer"), value);
    const int palette = source.GetInt("palette", 0);
    // The value is stored as the four raw bytes of the int in the machine's byte order, so 3
    // becomes 03 00 00 00 on a little-endian machine.
    changes.emplace_back(target.FullKey("palette"), std::string(reinterpret_cast<const char*>(&palette), 4));
    // The "renders" group replaces the target's.
    std::vector<std::pair<std::string, std::string>> existing, renders;
    const std::string targetPrefix = target.FullKey("renders");
    const std::string sourcePrefix = source.FullKey("renders");
    target.GetAllRawWithPrefix(targetPrefix, existing);
    source.GetAllRawWithPrefix(sourcePrefix, renders);
    // An entry without a value removes its key. Removals are listed before the copies because a
    // key present in both projects appears twice, and with the batch applied in order the copied
    // value must come last. Copying a project onto itself then leaves its group unchanged.
    for (auto& [key, bytes] : existing)
        changes.emplace_back(key, std::nullopt);
    for (auto& [key, bytes] : renders)
        changes.emplace_back(targetPrefix + key.substr(sourcePrefix.size()), bytes);
    target.WriteBatch(changes);
}
} // namespace ProjectIO
