// The ROI manager's box, stored records, undo pairs and data sizes. Masks and the mask tasks are
// in roimasks.cpp, the per-frame update, handles and sharing in roihandles.cpp.
#include "foundation/roimanager/roimanager.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "foundation/meshset/meshset.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "projectfileio/datatypes.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "taskmanager/taskmanager.h"

// A stored ROI record: int32 id, then the first and the second corner (28 bytes).
template <>
struct SB::Serialiser<ROIManager::RoiMeta> : SB::RecordSerialiser<SB::Serialiser<ROIManager::RoiMeta>, ROIManager::RoiMeta>
{
    // 4 bytes of id plus two corners of three 4-byte floats: 4 + 12 + 12 = 28.
    static constexpr size_t kMinSize = 28;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        // The order of these arguments is the layout of the stored record, so changing it makes
        // existing project files read wrongly.
        f(x.id, x.bb.first, x.bb.second);
    }
};

namespace
{
bool DemoMode()
{
    return ConfigManager::GetBoolVariable("demoMode");
}

// The voxel size the store keeps for the project ((1, 1, 1) when absent).
glm::vec3 StoredVoxelSize(const ProjectIO::DBAccessor& db)
{
    return db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
}

// A double as an unsigned 64-bit count: 0 for what is not a positive number, the largest count
// for what does not fit.
uint64_t ToCount(double value)
{
    // Written as a negated comparison so that a NaN, for which every comparison is false, ends up
    // here as well.
    if (!(value > 0.0))
        return 0;
    // As a double this literal rounds to 2^64, so any smaller double fits the cast below. Casting
    // a value outside the range would be undefined behaviour.
    if (value >= 18446744073709551615.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(value);
}

// Used by SaveRoiMeta to recognise the box that ResetROI sets when there is no region.
bool IsZero(const glm::vec3& a, const glm::vec3& b)
{
    return a == glm::vec3(0.0f) && b == glm::vec3(0.0f);
}
} // namespace

ROIManager::ROIManager(Core* core, bool attached)
    : m_core(core), m_taskManager(std::make_unique<TaskManager>()), m_attached(attached)
{
}

// The stop flag goes up before the workers are stopped, so work that polls it can end early. The
// task manager is destroyed here in the body, while the other members are still alive, so nothing
// it holds can outlive the state it refers to.
ROIManager::~ROIManager()
{
    m_stopping.store(true, std::memory_order_release);
    if (m_taskManager)
        m_taskManager->StopWorkers();
    m_taskManager.reset();
}

// ---- The project ------------------------------------------------------------------------------

VoxelProject* ROIManager::GetProject() const
{
    // An attached manager works on the core's attached project, the others on the main one. The
    // result is null without a core, and callers check for it.
    if (!m_core)
        return nullptr;
    return m_attached ? m_core->GetAttachedProject() : BaseProject::ToVoxelProject(m_core->GetProject());
}

// Returns false and leaves box untouched when there is no project or no transformation, so callers
// must test the result before they use the box.
bool ROIManager::DataBox(const VoxelProject* project, aabbf& box)
{
    if (!project || !project->GetTransformation())
        return false;
    const ITransformation::BoundingBox b = project->GetTransformation()->GetBoundingBox();
    box = aabbf{b.min, b.max};
    return true;
}

// Maps p to 0 to 1 across the data box: in data from 0 to 200, 50 becomes 0.25. The box needs a
// size other than zero on each axis, as it is the divisor.
glm::vec3 ROIManager::Normalise(const glm::vec3& p, const aabbf& box)
{
    return (p - box.first) / (box.second - box.first);
}

// Compares with both corners, so the data box may have them in either order. With corners 100 and
// 0, a value of 130 is above both and becomes 100, and 40 stays as it is.
glm::vec3 ROIManager::ClampToData(glm::vec3 p, const aabbf& dataBox)
{
    for (int i = 0; i < 3; ++i)
    {
        const float c1 = dataBox.first[i], c2 = dataBox.second[i];
        if (p[i] > c1 && p[i] > c2)
            p[i] = std::max(c1, c2);
        else if (p[i] < c1 && p[i] < c2)
            p[i] = std::min(c1, c2);
    }
    return p;
}

// Clamps to the project's own data box; without one the point comes back unchanged.
glm::vec3 ROIManager::ClampToData(glm::vec3 p) const
{
    aabbf box;
    return DataBox(GetProject(), box) ? ClampToData(p, box) : p;
}

// Called whenever the box changes. It acts only while the counting manager's state is 0; in any
// other state both the proofreader and the menus are left alone.
void ROIManager::ResetCountProofreading()
{
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    CountingPointManager* counting = project ? project->GetCountingPointManager() : nullptr;
    if (!counting || counting->GetState() != 0)
        return;
    if (CountProofreader* proofreader = project->GetCountProofreader())
        proofreader->Reset();
    counting->SetAreMenusDirty({true, true});
}

// ---- Store ------------------------------------------------------------------------------------

void ROIManager::InjectDB(ProjectIO::DBAccessor db)
{
    // Kept for the later saves and erasures, which write through the same accessor.
    m_db = db;
    std::vector<std::pair<std::string, RoiMeta>> records;
    m_db.GetAllWithPrefix<RoiMeta>(m_db.FullKey("roiMeta::"), records);

    // The list mirrors the store's records: a project file opened again starts from them alone.
    m_roiList.clear();
    m_roiCount = 0;
    const glm::vec3 voxelSize = StoredVoxelSize(m_db);
    // Both start at 0, so an empty store gives 1 as the first region id and -1 as the first
    // overlap id. With stored ids 3, 7 and -2 the next ones are 8 and -3; the gaps below 7 are not
    // filled.
    int32_t smallest = 0, largest = 0;
    for (auto& [key, record] : records)
    {
        ++m_roiCount;
        smallest = std::min(smallest, record.id);
        largest = std::max(largest, record.id);
        // The store holds voxel units, the list in memory holds scaled positions. SaveRoiMeta
        // divides by the same voxel size on the way out.
        record.bb.first *= voxelSize;
        record.bb.second *= voxelSize;
        m_roiList.push_back(record);
    }
    SortRoiList();
    // Ids at the ends of the int range have no successor: such a store allocates nothing new on
    // that side (SaveRoiMeta refuses).
    m_nextRoiID = largest < INT32_MAX ? largest + 1 : INT32_MAX;
    m_nextOverlapRoiID = smallest > INT32_MIN ? smallest - 1 : INT32_MIN;
}

// Ids -1, 3, -2, 1 come out as 1, 3, -1, -2: regions first, then overlap regions, each in the
// order they were created.
void ROIManager::SortRoiList()
{
    // Positive ids ascending, then the others from -1 downwards (0 counts as negative).
    std::sort(m_roiList.begin(), m_roiList.end(),
              [](const RoiMeta& a, const RoiMeta& b)
              {
                  if (a.id > 0 && b.id > 0)
                      return a.id < b.id;
                  if (a.id > 0)
                      return true;
                  if (b.id > 0)
                      return false;
                  return a.id > b.id;
              });
}

// Stores the current box as a new region and selects it. Positive ids are plain regions and
// negative ones overlap regions, a sign that SelectRoiByID uses later to switch the overlap mask.
void ROIManager::SaveRoiMeta(bool overlap)
{
    // A zero box means there is no region, so there is nothing to save and no id is used up.
    if (IsZero(m_boxMin, m_boxMax))
        return;
    const int32_t id = overlap ? m_nextOverlapRoiID : m_nextRoiID;
    // The id can be taken only when a counter has stopped at the end of the int range. Refusing
    // here keeps two regions from sharing an id and a record.
    if (std::any_of(m_roiList.begin(), m_roiList.end(), [id](const RoiMeta& r) { return r.id == id; }))
    {
        Print(PRINT_ERROR, "Region of interest not saved: no free %s id is left after %d",
              overlap ? "overlap" : "region", id);
        return;
    }
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateROI({m_boxMin, m_boxMax}, true, overlap);
    if (overlap)
    {
        // The counters stop at the limits instead of stepping past them, as signed overflow is
        // undefined. The next save then meets the taken id and is refused above.
        if (m_nextOverlapRoiID > INT32_MIN)
            --m_nextOverlapRoiID;
    }
    else if (m_nextRoiID < INT32_MAX)
        ++m_nextRoiID;
    m_selectedRoiID = id;
    // The list changes before the store is written, so a failed write leaves the region usable in
    // this session and is only logged.
    m_roiList.push_back(RoiMeta{id, aabbf{m_boxMin, m_boxMax}});
    SortRoiList();
    ++m_roiCount;

    const std::string number = std::to_string(id);
    bool stored = true;
    if (!DemoMode())
    {
        // With a voxel size of 0.5 a corner at 10 is stored as 20, and InjectDB multiplies it back
        // to 10.
        const glm::vec3 voxelSize = StoredVoxelSize(m_db);
        const RoiMeta record{id, aabbf{m_boxMin / voxelSize, m_boxMax / voxelSize}};
        stored = m_db.Put<RoiMeta>(m_db.FullKey("roiMeta::" + number).c_str(), record);
    }
    // The corners in data space are written in demo mode too.
    stored = m_db.Put<glm::vec3>(m_db.FullKey("roiMin::" + number).c_str(), m_boxMin) && stored;
    // The write stands to the left of && so that it runs even after an earlier one has failed.
    stored = m_db.Put<glm::vec3>(m_db.FullKey("roiMax::" + number).c_str(), m_boxMax) && stored;
    if (!stored)
        Print(PRINT_ERROR, "Region of interest %d: the metadata store did not take its record", id);
}

// Takes a region out of the list; an unknown id does nothing. With keepRecord its roiMeta record
// is spared, so the next InjectDB lists the region again. The id counters are not wound back.
void ROIManager::EraseROI(int id, bool keepRecord)
{
    const auto found = std::find_if(m_roiList.begin(), m_roiList.end(), [id](const RoiMeta& r) { return r.id == id; });
    if (found == m_roiList.end())
        return;
    m_roiList.erase(found);
    --m_roiCount;
    // In demo mode the region goes from memory only, and the store is left alone.
    if (DemoMode())
        return;
    if (!keepRecord)
        m_db.Delete(("roiMeta::" + std::to_string(id)).c_str());
    m_db.Delete(("roiMask::" + std::to_string(id)).c_str());
}

// ---- The current box --------------------------------------------------------------------------

void ROIManager::SetRoiBB(glm::vec3 a, glm::vec3 b, bool show)
{
    // The corners are put in order first, so callers may pass any two opposite ones. A box wholly
    // outside the data collapses onto its border. Box and extent must be set before SetShowRoi,
    // which passes the corners to the renderer.
    m_boxMin = ClampToData(glm::min(a, b));
    m_boxMax = ClampToData(glm::max(a, b));
    UpdateExtent();
    SetShowRoi(show);
    ResetCountProofreading();
}

// A hidden box counts as valid. A shown one needs an extent of at least 2 on each axis, so 10 x 10
// x 1.5 fails.
bool ROIManager::IsRoiValid() const
{
    return !m_showRoi || glm::all(glm::greaterThanEqual(m_boxExtent, glm::vec3(2.0f)));
}

void ROIManager::SetShowRoi(bool show)
{
    // The flag is set first and stays set when there is no renderer to inform.
    m_showRoi = show;
    VoxelProject* project = nullptr;
    if (m_core)
        project = m_attached ? m_core->GetAttachedProject() : m_core->GetCurrentProject();
    const std::shared_ptr<DenseVoxelRenderer> renderer = project ? project->GetDVR().lock() : nullptr;
    if (!renderer)
        return;
    RenderSchemes* schemes = project->GetRenderSchemes();
    RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    if (show)
    {
        if (render)
            render->EnableOption("ROI", true, false);
        project->GetOctree()->SetROIBounds(m_boxMin, m_boxMax);
        aabbf box;
        if (DataBox(project, box))
            renderer->SetROITransform(Normalise(m_boxMin, box), Normalise(m_boxMax, box), false);
    }
    else
    {
        // The option stays on while a mask is in use.
        if (render)
            render->EnableOption("ROI", renderer->IsMaskActive(), false);
        renderer->SetROITransform(glm::vec3(0.0f), glm::vec3(0.0f), true);
    }
}

// Reads the request and clears it in one go, so a selection made by SelectRoiByID is answered
// once.
bool ROIManager::ResetNeedRunCountShader()
{
    const bool need = m_needRunCountShader;
    m_needRunCountShader = false;
    return need;
}

// Makes a stored region the current, locked box and loads its mask. Any id that is not in the
// list, normally 0, clears the selection instead.
void ROIManager::SelectRoiByID(int id)
{
    m_selectedRoiID = id;
    VoxelProject* project = GetProject();
    const std::shared_ptr<DenseVoxelRenderer> renderer = project ? project->GetDVR().lock() : nullptr;
    // Limits the search to the smaller of list size and count. A negative count is raised to 0
    // first, as it would turn into a huge number when cast to size_t.
    const size_t searched = std::min(m_roiList.size(), size_t(std::max(m_roiCount, 0)));
    const auto end = m_roiList.begin() + std::ptrdiff_t(searched);
    const auto found = std::find_if(m_roiList.begin(), end, [id](const RoiMeta& r) { return r.id == id; });
    if (found == end)
    {
        m_isRoiDrawn = false;
        m_locked = false;
        // Clears box and mask before the histogram and colocalisation are computed again, so that
        // these no longer see the old region.
        ResetROI();
        if (project)
        {
            project->CreateHistogram();
            project->CalculateColoc();
        }
        if (renderer)
            renderer->SetOverlapMask(false);
        return;
    }

    // A copy, so the calls below do not depend on the list entry staying where it is.
    const aabbf box = found->bb;
    SetRoiBB(box.first, box.second, true);
    m_isRoiDrawn = true;
    m_locked = true;
    // Leaves the sending to the next Update, which publishes the box and then clears the flag.
    m_performRoi = true;
    if (project && project->GetMeshSetPtr())
        project->GetMeshSetPtr()->ApplyRoiVisibility();
    if (renderer)
        LoadMask(id, box, project);
    m_needRunCountShader = true;
    if (renderer)
    {
        // Overlap regions are the ones with negative ids, as SaveRoiMeta hands them out. These
        // calls follow LoadMask, so the renderer gets the mask id as it stands after loading.
        renderer->SetOverlapMask(id < 0);
        renderer->SetMaskID(m_maskID);
        renderer->ClearProbeResult();
        renderer->ResetEditTexture(false);
    }
    // The pairs recorded so far belong to edits made before this selection and must not be undone
    // on the newly loaded mask.
    ClearUndoIdPairs();
    if (project)
    {
        project->CreateHistogram();
        project->CalculateColoc();
    }
}

// Drops the box and the current mask. The other users are told at once, and m_performRoi makes the
// next Update refresh mesh visibility and the key frame too.
void ROIManager::ResetROI()
{
    SetRoiBB(glm::vec3(0.0f), glm::vec3(0.0f), false);
    m_performRoi = true;
    ResetCurrentMask();
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateROI({glm::vec3(0.0f), glm::vec3(0.0f)}, false, false);
}

// Returns the region as fractions of the data box. With the box hidden or no data box, the whole
// range from 0 to 1 is returned, so the full volume is covered.
ROIManager::aabbf ROIManager::GetNormalizedRoiForMarchingCubes() const
{
    aabbf box;
    if (!m_showRoi || !DataBox(GetProject(), box))
        return aabbf{glm::vec3(0.0f), glm::vec3(1.0f)};
    return aabbf{Normalise(glm::min(m_boxMin, m_boxMax), box), Normalise(glm::max(m_boxMin, m_boxMax), box)};
}

uint64_t ROIManager::GetROIDataSize(int id, int channels) const
{
    glm::vec3 extent(0.0f);
    if (id != 0)
    {
        const auto found =
            std::find_if(m_roiList.begin(), m_roiList.end(), [id](const RoiMeta& r) { return r.id == id; });
        if (found != m_roiList.end())
            extent = glm::abs(found->bb.second - found->bb.first);
    }
    else
        extent = m_boxExtent;
    if (channels == 0)
        return 0;
    const VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    if (!project || !project->IsOpen())
        return 0;
    ProjectIO::Project file = project->GetProjectFile();
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(file.GetDataType(), channels);
    const uint64_t bytesPerVoxel = Raster::GetBytesPerVoxel(type);
    // The box's volume over one voxel's is its voxel count (to the nearest whole voxel): a
    // count taken before that division would lose whole voxels to the fraction of the box's
    // volume, all of them where voxels are smaller than one unit.
    const glm::dvec3 voxelSize(file.GetVoxelSize());
    const double voxelVolume = voxelSize.x * voxelSize.y * voxelSize.z;
    // Guards the division below; the negated form also turns away a NaN.
    if (!(voxelVolume > 0.0))
        return 0;
    const double voxels =
        std::round(double(extent.x) * double(extent.y) * double(extent.z) / voxelVolume);
    const double frames = double(std::max(file.GetFrameCount(), 0));
    // Multiplied as doubles, because a product of integers could wrap around. ToCount then caps
    // what does not fit.
    return ToCount(double(bytesPerVoxel) * voxels * frames);
}

// Picks the largest decimal unit whose threshold is exceeded: 2500000 is above 1e6 and is shown as
// 2.50 with the megabyte unit. The comparisons are strict, so exactly 1000 is still given in
// bytes.
std::string ROIManager::ConvertROIDataSizeToString(uint64_t bytes)
{
    double x = double(bytes);
    const char* unit = " B";
    if (x > 1e12)
    {
        unit = " TB";
        x *= 1e-12;
    }
    else if (x > 1e9)
    {
        unit = " GB";
        x *= 1e-9;
    }
    else if (x > 1e6)
    {
        unit = " MB";
        x *= 1e-6;
    }
    else if (x > 1000.0)
    {
        unit = " KB";
        x *= 0.001;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", x, unit);
    return text;
}

void ROIManager::UpdateKeyFrame()
{
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (!keyFrames)
        return;
    const glm::ivec2 time = keyFrames->GetKeyFrameTime(1);
    // A time of -1 in both parts is taken as no key frame, and nothing is added.
    if (time.x == -1 && time.y == -1)
        return;
    if (const std::shared_ptr<ITrack> track = keyFrames->GetKeyFrameTrack(1))
        track->AddKeyFrame(time.x, time.y, false);
}

// ---- Mask editing state -----------------------------------------------------------------------

void ROIManager::PushUndoIdPair(glm::uvec2 pair)
{
    // Skips pairs that would undo nothing: a first id of 0, two equal ids, or a repeat of the
    // newest pair. Pushing (3, 4) twice in a row stores it once.
    if (pair.x == 0 || pair.x == pair.y || (!m_undoIdPairs.empty() && m_undoIdPairs.back() == pair))
        return;
    m_undoIdPairs.push_back(pair);
}

glm::uvec2 ROIManager::PopUndoIdPair()
{
    // (0, 0) signals an empty stack. It cannot be mistaken for a stored pair, since PushUndoIdPair
    // refuses a first id of 0.
    if (m_undoIdPairs.empty())
        return glm::uvec2(0u);
    const glm::uvec2 pair = m_undoIdPairs.back();
    m_undoIdPairs.pop_back();
    return pair;
}

void ROIManager::SetColocChannels(int index, int channel)
{
    // The index goes straight into a two-element array, so anything outside it is refused and
    // logged.
    if (index < 0 || index > 1)
    {
        Print(PRINT_WARNING, "Colocalisation channel slot %d refused: the slots are 0 and 1", index);
        return;
    }
    m_colocChannels[index] = channel;
}

bool ROIManager::GetHasRunningTasks() const
{
    // The same mutex guards the reads here and the changes in ChangeRunningTasks, so the count may
    // be used from several threads.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runningTasks != 0;
}

// Each increase needs a matching decrease, on failure as well, or GetHasRunningTasks keeps
// reporting work.
void ROIManager::ChangeRunningTasks(int delta)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runningTasks += delta;
}
