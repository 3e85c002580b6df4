/*
 * Holds a project's coloured counting points, with their editing, proofreading and drawing.
 * InjectDB loads them from the store, which keeps voxel coordinates, while m_points holds physical
 * positions; StorePoint converts the other way. Edits change m_points, m_countMap and m_totalCount
 * together, and IsStoreAllowed decides whether the points are also written. Candidate points wait
 * in temporary lists guarded by m_mutex until ClearTempPoints turns them into points or sets them
 * aside. Proofreading runs from SetupProofreading through StartProofreading or ResumeProofreading
 * to StopProofreading, with m_state at 1 in between, and Update adopts shared state and draws.
 */
#include "foundation/countingpointmanager/countingpointmanager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "geometryrenderer/geometryrenderer.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbeventmanager.h"
#include "sphinxvoicecontroller/grammarrule.h"
#include "statesync/worldstate.h"

namespace
{
// The index is the colour id. The order must agree with kColors and with the two id maps below,
// and the getters that use these arrays test against the length of eight.
const char* const kColorNames[] = {"Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet", "Eraser"};
const glm::ivec3 kColors[] = {{240, 0, 15}, {255, 127, 0}, {255, 240, 15}, {0, 240, 15},
                              {0, 255, 255}, {0, 0, 255},  {139, 0, 139}, {0, 0, 0}};

// Gives the key without the project's part: id 12 becomes "countingPoints::12". StorePoint passes
// it through FullKey for Put, while the erasing methods hand it to Delete as it is.
std::string PointKeyName(int uniqueID)
{
    return "countingPoints::" + std::to_string(uniqueID);
}

// The ordered corners of a project's data box; false without a transformation.
bool ProjectBounds(const BaseProject* project, glm::vec3& low, glm::vec3& high)
{
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return false;
    const ITransformation::BoundingBox box = transformation->GetBoundingBox();
    // The box may come with swapped corners, so each axis is ordered on its own: (5, 0, 0) and (1,
    // 2, 3) give low (1, 0, 0) and high (5, 2, 3). On false the outputs are not written, which is
    // why callers set them to zero first.
    low = glm::min(box.min, box.max);
    high = glm::max(box.min, box.max);
    return true;
}
} // namespace

// ParseColor in the file imports uses this table both for the names and, through its size, for the
// highest number it accepts.
const std::map<std::string, int> CountingPointManager::s_colorIdsByName{
    {"Red", 0}, {"Orange", 1}, {"Yellow", 2}, {"Green", 3}, {"Cyan", 4}, {"Blue", 5}, {"Violet", 6}, {"Eraser", 7}};
// The same ids under lower-case words, which is the spelling compared with the words of a voice
// event.
const std::map<std::string, int> CountingPointManager::s_colorIdsByVoiceWord{
    {"red", 0}, {"orange", 1}, {"yellow", 2}, {"green", 3}, {"cyan", 4}, {"blue", 5}, {"violet", 6}, {"eraser", 7}};

// Grows the box to hold the point and tells whether it had to grow. The test must come before the
// growth, as afterwards no point would lie outside: a box reaching x = 10 given x = 12 returns
// true and then reaches 12.
bool CountingPointManager::BoundingBox::Extend(const glm::vec3& point)
{
    const bool outside = glm::any(glm::lessThan(point, min)) || glm::any(glm::greaterThan(point, max));
    min = glm::min(min, point);
    max = glm::max(max, point);
    return outside;
}

// m_db starts as a default accessor and InjectDB never sets it to null, so the other methods use
// it without a check.
CountingPointManager::CountingPointManager()
    : m_grammarRule(std::make_shared<VoiceCmd::GrammarRule>(VoiceCmd::GrammarRule::SEQUENCE, false)),
      m_db(std::make_shared<ProjectIO::DBAccessor>())
{
    for (int id = 0; id < kInitialColors; ++id)
    {
        // The entries make each initial colour present with count 0 and visible. The visibility
        // entry matters most: IsColorShown reads an id without one as hidden.
        m_countMap[id] = 0;
        m_colorShown[id] = true;
    }
    ConfigManager::SetIntVariable("autoCountChn", 0);
    ConfigManager::SaveConfig();
}

CountingPointManager::~CountingPointManager() = default;

// The receiver is detached from the old core before m_core changes, since afterwards its event
// manager could no longer be reached. Passing null therefore just detaches.
void CountingPointManager::InjectCore(Core* core)
{
    if (SB::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
        events->DetachReceiver<VoiceCmd::VoiceCommandEvent>(this);
    m_core = core;
    if (SB::EventManager* events = core ? core->GetEventManager() : nullptr)
        events->AddReceiver<VoiceCmd::VoiceCommandEvent>(this, 255);
}

// ---- Store ------------------------------------------------------------------------------------

bool CountingPointManager::IsStoreAllowed() const
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return false;
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    return !(client && client->IsActiveState());
}

glm::vec3 CountingPointManager::VoxelSize() const
{
    // A store without a voxel size counts as (1, 1, 1), which makes physical and voxel positions
    // equal and keeps the divisions by it defined.
    return m_db->Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
}

void CountingPointManager::StorePoint(const ColorPoint& point)
{
    // Works on a copy because the caller's point must stay physical. With a voxel size of (0.5,
    // 0.5, 2), the position (10, 4, 6) is stored as (20, 8, 3), and InjectDB multiplies it back.
    ColorPoint stored = point;
    stored.position /= VoxelSize();
    m_db->Put<ColorPoint>(m_db->FullKey(PointKeyName(point.uniqueID)).c_str(), stored);
}

void CountingPointManager::StoreNextUniqueID()
{
    m_db->PutInt("countUniqueID", m_nextUniqueID);
}

// InsertPoint and ErasePoint call this, so that a saved session does not outlive a change to the
// points it was counted on.
void CountingPointManager::ClearStoredSessionOfCurrentProject()
{
    VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    if (CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr)
        proofreader->ClearStoredSession();
}

// Replaces the state in memory with the contents of the given store; null gives an empty default
// accessor. The voxel size must be read after m_db is replaced, as it belongs to the new store.
void CountingPointManager::InjectDB(std::shared_ptr<ProjectIO::DBAccessor> db)
{
    m_db = db ? std::move(db) : std::make_shared<ProjectIO::DBAccessor>();
    m_points.clear();
    m_countMap.clear();
    m_totalCount = 0;
    const glm::vec3 voxelSize = VoxelSize();

    // The earlier form kept physical positions under "points::".
    std::vector<std::pair<std::string, ColorPoint>> legacy;
    m_db->GetAllWithPrefix<ColorPoint>(m_db->FullKey("points::"), legacy);
    for (auto& [key, point] : legacy)
    {
        point.position /= voxelSize;
        // The converted points are not added to m_points here: the query for "countingPoints::"
        // below finds them with the rest, and adding them twice would double the counts.
        m_db->Put<ColorPoint>(m_db->FullKey(PointKeyName(point.uniqueID)).c_str(), point);
    }
    // The old entries go only after all of them have been written under the new keys. If loading
    // stops in between, the next load converts the same entries to the same keys again.
    if (!legacy.empty())
        m_db->DeleteWithPrefix("points::");

    std::vector<std::pair<std::string, ColorPoint>> stored;
    m_db->GetAllWithPrefix<ColorPoint>(m_db->FullKey("countingPoints::"), stored);
    for (auto& [key, point] : stored)
    {
        point.position *= voxelSize;
        m_points.push_back(point);
        m_countMap[point.color] += 1;
    }
    m_totalCount = int32_t(m_points.size());

    // The next id lies above every stored one; a store without a counter starts after its
    // points, an empty one at 0 (-1 is the "no point" answer of GetNearestPoint). The stored
    // points keep their ids.
    int32_t afterStored = 0;
    // With stored ids 0, 1 and 7 and a counter of 3, the next id is 8, so no existing key is
    // overwritten. The largest int32 is left out because adding 1 to it would overflow.
    for (const ColorPoint& point : m_points)
        if (point.uniqueID < std::numeric_limits<int32_t>::max())
            afterStored = std::max(afterStored, point.uniqueID + 1);
    m_nextUniqueID = std::max(m_db->GetInt("countUniqueID", -1), afterStored);

    std::vector<glm::vec3> last;
    m_db->Get<std::vector<glm::vec3>>(m_db->FullKey("lastTempPoints").c_str(), last);
    // The list is read from the store before the lock is taken, so other threads wait only for the
    // move.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastTempPoints = std::move(last);
}

// ---- Settings and tables ----------------------------------------------------------------------

bool CountingPointManager::GetDrawTempPoints() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_drawTempPoints;
}

void CountingPointManager::SetDrawTempPoints(bool draw)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_drawTempPoints = draw;
}

bool CountingPointManager::GetDrawLastTempPoints() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_drawLastTempPoints;
}

// A request to draw is granted only when there is a last list and the setting allows it; otherwise
// the flag becomes false without a message. The setting is read before the lock to keep the locked
// part short.
void CountingPointManager::SetDrawLastTempPoints(bool on)
{
    const bool setting = ConfigManager::GetBoolVariable("showLastCountResult");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_drawLastTempPoints = on && !m_lastTempPoints.empty() && setting;
}

// Returns a copy made under the lock, so the caller can walk through it while another thread adds
// points.
std::vector<glm::vec3> CountingPointManager::GetTempPoints() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tempPoints;
}

std::vector<glm::vec3> CountingPointManager::GetLastTempPoints() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastTempPoints;
}

bool CountingPointManager::IsColorShown(int color)
{
    return m_colorShown[color]; // an absent id gains a false entry
}

glm::ivec3 CountingPointManager::GetColorByID(int id)
{
    // Ids outside the table give black, which is also the colour of Eraser, so the result alone
    // does not tell the two apart.
    return id >= 0 && id < 8 ? kColors[id] : glm::ivec3(0);
}

const char* CountingPointManager::GetColorNameByID(int id)
{
    return id >= 0 && id < 8 ? kColorNames[id] : "Error";
}

// The setting is a physical length, and dividing by the diagonal of a voxel in x and y gives
// voxels. With a voxel of 3 x 4 the diagonal is 5: SetKernelSize(6) saves 30, and this returns 6
// again. The z size plays no part.
float CountingPointManager::GetKernelSize() const
{
    const glm::vec3 v = VoxelSize();
    return ConfigManager::GetFloatVariable("autoCountKernel") / std::sqrt(v.x * v.x + v.y * v.y);
}

void CountingPointManager::SetKernelSize(int kernel)
{
    const glm::vec3 v = VoxelSize();
    ConfigManager::SetFloatVariable("autoCountKernel", std::sqrt(v.x * v.x + v.y * v.y) * float(kernel));
    ConfigManager::SaveConfig();
}

// ---- Editing ----------------------------------------------------------------------------------

void CountingPointManager::InsertPoint(glm::vec3 position, int color)
{
    const int32_t uid = m_nextUniqueID;
    m_nextUniqueID += 1;
    const ColorPoint point{position, color, uid};
    m_points.push_back(point);
    m_countMap[color] += 1;
    m_totalCount += 1;
    if (IsStoreAllowed())
    {
        StorePoint(point);
        StoreNextUniqueID();
    }
    // Runs whether or not the store was written: during an active multiplayer session the store is
    // skipped and this is how the others learn of the point.
    SyncCountingPoints();
    ClearStoredSessionOfCurrentProject();
    m_areMenusDirty = {true, true};
}

void CountingPointManager::ErasePoint(const ColorPoint& point)
{
    // The cast turns negative ids into very large ones, so one comparison refuses both ends. The
    // "no point" answer of GetNearestPoint carries colour 9 and ends here, so it can be passed in
    // without a check.
    if (uint32_t(point.color) > 8u)
        return;
    // The id alone identifies the point; position and colour of the argument are not compared.
    const auto found = std::find_if(m_points.begin(), m_points.end(),
                                    [&](const ColorPoint& p) { return p.uniqueID == point.uniqueID; });
    if (found != m_points.end())
    {
        // Counted off the colour the point was stored with, whatever colour the caller passed.
        const int storedColor = found->color;
        m_points.erase(found);
        m_totalCount -= 1;
        m_countMap[storedColor] -= 1;
        if (IsStoreAllowed())
            m_db->Delete(PointKeyName(point.uniqueID).c_str());
    }
    SyncCountingPoints();
    ClearStoredSessionOfCurrentProject();
    m_areMenusDirty = {true, true};
}

void CountingPointManager::SyncCountingPoints()
{
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!client)
        return;
    // The complete list and map are sent each time, not the change. The cost grows with the number
    // of points, which is why ClearTempPoints leaves the call out for large counts.
    client->UpdateCountingPoints(m_points);
    client->UpdateCountingPointColorMap(m_countMap);
}

// Looks at every point, hidden colours included. On equal distances the earlier point wins.
// Without a point nearer than 1e12 the result has colour 9 and id -1, which callers must test
// before using the position.
CountingPointManager::ColorPoint CountingPointManager::GetNearestPoint(glm::vec3 position) const
{
    float best = 1e12f;
    ColorPoint result{glm::vec3(0.0f), 9, -1};
    for (const ColorPoint& point : m_points)
    {
        const float d = glm::distance(point.position, position);
        if (d < best)
        {
            best = d;
            result = point;
        }
    }
    return result;
}

// ---- Temporary points -------------------------------------------------------------------------

void CountingPointManager::AddTempPoint(glm::vec3 position)
{
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    // The addition is recorded in the session here, when the user places the point, and not when
    // ClearTempPoints later accepts it. EraseProofPoint takes it back if the point is removed
    // again.
    if (CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr)
        proofreader->RecordAddition(true);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tempPoints.push_back(position);
}

// Appends to the current list and does not replace it. Points outside the bounds are moved to the
// edge, not dropped: with bounds from 0 to 100, x = 103 becomes 100. The first corner must be the
// lower one on every axis.
void CountingPointManager::InsertTempPoints(const std::vector<glm::vec3>& points,
                                            const std::pair<glm::vec3, glm::vec3>& bounds)
{
    // Built outside the lock, handed over in one step.
    std::vector<glm::vec3> clamped;
    clamped.reserve(points.size());
    for (const glm::vec3& p : points)
        clamped.push_back(glm::min(glm::max(p, bounds.first), bounds.second));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tempPoints.insert(m_tempPoints.end(), clamped.begin(), clamped.end());
}

// Empties the temporary list. With accept, its points become counting points in m_autoCountColor;
// without it, they are kept as the last list, which ChooseTempPointsList can bring back.
void CountingPointManager::ClearTempPoints(bool accept)
{
    std::vector<glm::vec3> temp;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The swap takes the points and empties the list in one locked step. A point that another
        // thread adds afterwards stays for the next call instead of being lost.
        temp.swap(m_tempPoints);
        m_drawTempPoints = false;
    }
    if (accept)
    {
        // The permission is asked once for the whole list, and the id counter is written once
        // after the loop, when m_nextUniqueID lies above all new ids.
        const bool store = IsStoreAllowed();
        for (const glm::vec3& t : temp)
        {
            const ColorPoint point{t, m_autoCountColor, m_nextUniqueID};
            m_nextUniqueID += 1;
            m_points.push_back(point);
            m_countMap[m_autoCountColor] += 1;
            m_totalCount += 1;
            if (store)
                StorePoint(point);
        }
        if (store && !temp.empty())
            StoreNextUniqueID();
        if (m_points.size() < kSyncLimit)
            SyncCountingPoints();
    }
    else
    {
        // The list must be stored before the move below empties it. It replaces the earlier last
        // list, even when it is empty itself. These positions are stored as they are, without the
        // voxel division, and InjectDB reads them back the same way.
        m_db->Put<std::vector<glm::vec3>>(m_db->FullKey("lastTempPoints").c_str(), temp);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastTempPoints = std::move(temp);
    }
}

// Settles the choice between the current and the last list. With keepCurrentList the last one is
// dropped; without it, it takes the place of the current one. Either way its stored copy goes too,
// so the next InjectDB does not load it again.
void CountingPointManager::ChooseTempPointsList(bool keepCurrentList)
{
    m_db->Delete("lastTempPoints");
    std::lock_guard<std::mutex> lock(m_mutex);
    // The copy must be made before the last list is cleared below.
    if (!keepCurrentList)
        m_tempPoints = m_lastTempPoints;
    m_drawLastTempPoints = false;
    m_lastTempPoints.clear();
}

// ---- Voice ------------------------------------------------------------------------------------

void CountingPointManager::EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event)
{
    // The size test protects words[1], which carries the colour word; words outside the table are
    // ignored.
    if (event.kind != 4 || event.words.size() < 2)
        return;
    const auto found = s_colorIdsByVoiceWord.find(event.words[1]);
    if (found == s_colorIdsByVoiceWord.end())
        return;
    // A reference to the map entry, so the flip changes the stored flag: saying the same colour
    // twice restores it. A colour without an entry starts as hidden and becomes shown.
    bool& shown = m_colorShown[found->second];
    shown = !shown;
}

// ---- Proofreading -----------------------------------------------------------------------------

void CountingPointManager::SetupProofreading()
{
    VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr;
    if (!proofreader)
    {
        Print(PRINT_WARNING, "Proofreading not set up: no current project");
        return;
    }
    proofreader->Reset();
    glm::vec3 low(0.0f), high(0.0f);
    const ROIManager* roi = project->GetROIManager();
    if (roi && roi->GetIsRoiDrawn())
    {
        low = roi->GetMin();
        high = roi->GetMax();
    }
    else
        ProjectBounds(project, low, high);
    proofreader->SetBox(low, high);
    BoundingBox box;
    // Extending by both corners gives the right box even if the region's corners are not in
    // ascending order.
    box.Extend(low);
    box.Extend(high);
    std::vector<glm::vec3> inside;
    for (const ColorPoint& point : m_points)
        if (IsColorShown(point.color) && !box.IsOutside(point.position))
            inside.push_back(point.position);
    proofreader->Setup(inside);
}

void CountingPointManager::StartProofreading()
{
    // While m_state is 1, Update compares points with the proofreader's current region and does
    // not print results.
    m_state = 1;
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    if (CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr)
        proofreader->StartSession();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_drawTempPoints = true;
}

// Differs from StartProofreading only in the call to the proofreader, which continues its session
// instead of beginning one.
void CountingPointManager::ResumeProofreading()
{
    m_state = 1;
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    if (CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr)
        proofreader->ResumeSession();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_drawTempPoints = true;
}

void CountingPointManager::StopProofreading()
{
    // The points added during proofreading are turned into counting points first, so they have ids
    // and are in m_points before the session is finished. The call also stops the drawing of the
    // temporary list.
    ClearTempPoints(true);
    m_state = 0;
    VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    if (CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr)
    {
        proofreader->FinishSession();
        // The session is fetched after FinishSession, so the stored copy is the finished one.
        // StatisticsBlock reads it from this key for the exports.
        const CountProofreader::ProofSession session = proofreader->GetSession();
        if (IsStoreAllowed())
            m_db->Put<CountProofreader::ProofSession>(m_db->FullKey("proofSession").c_str(), session);
    }
    m_areMenusDirty = {true, true};

    if (project)
    {
        // Puts the view back: a drawn region of interest is shown again; without one, the octree
        // gets the whole data box as its bounds and the region is switched off in the renderers.
        ROIManager* roi = project->GetROIManager();
        if (roi && roi->GetIsRoiDrawn())
            roi->SetShowRoi(true);
        else
        {
            glm::vec3 low(0.0f), high(0.0f);
            if (ProjectBounds(project, low, high))
                if (OctreeDriver* octree = project->GetOctree())
                    octree->SetROIBounds(low, high);
            if (RenderSchemes* schemes = project->GetRenderSchemes())
                if (RenderSchemes::Render* render = schemes->GetCurrentRender())
                    render->EnableOption("ROI", false, false);
            // The project hands out a weak reference, so a renderer that no longer exists is
            // passed over.
            if (const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock())
                dvr->SetROITransform(glm::vec3(0.0f), glm::vec3(0.0f), true);
        }
    }
    // Restarts the timer, so Update prints the results until the added dt values reach 30.
    m_resultsTimer = 0.0f;
}

// Removes a temporary point if one lies at the position, otherwise the counting point with the
// given id. The two are recorded differently: the first takes back an earlier addition, the second
// counts as a deletion, that is, a false positive in the statistics.
void CountingPointManager::EraseProofPoint(glm::vec3 position, int uniqueID)
{
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The comparison is exact, so the position must be the one that GetNearestProofPoint
        // returned, not a rounded or recomputed one.
        const auto temp = std::find(m_tempPoints.begin(), m_tempPoints.end(), position);
        if (temp != m_tempPoints.end())
        {
            m_tempPoints.erase(temp);
            // This call is made while m_mutex is held. The mutex is not recursive, so the
            // proofreader must not call back into a method that locks it.
            if (proofreader)
                proofreader->RecordAddition(false);
            return;
        }
    }
    if (proofreader)
        proofreader->RecordDeletion(true);
    const auto found =
        std::find_if(m_points.begin(), m_points.end(), [&](const ColorPoint& p) { return p.uniqueID == uniqueID; });
    if (found == m_points.end())
        return;
    // The colour is read before erase, which invalidates the iterator, as in ErasePoint.
    const int color = found->color;
    m_points.erase(found);
    m_totalCount -= 1;
    m_countMap[color] -= 1;
    if (IsStoreAllowed())
        m_db->Delete(PointKeyName(uniqueID).c_str());
}

// Changes the temporary list alone. If no temporary point lies exactly at the old position,
// nothing is removed and the new one is still added. The moved point goes to the end of the list,
// and the session's counters do not change.
void CountingPointManager::MoveProofPoint(glm::vec3 from, glm::vec3 to)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = std::find(m_tempPoints.begin(), m_tempPoints.end(), from);
    if (found != m_tempPoints.end())
        m_tempPoints.erase(found);
    m_tempPoints.push_back(to);
}

// Searches temporary and counting points together. The id is -2 for a temporary point and the
// point's own id otherwise; without any points the answer is -2 at the origin. Temporary points
// are searched first and the comparison is strict, so they win on equal distance.
std::pair<int, glm::vec3> CountingPointManager::GetNearestProofPoint(glm::vec3 position) const
{
    float best = 1e12f;
    std::pair<int, glm::vec3> result{-2, glm::vec3(0.0f)};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const glm::vec3& t : m_tempPoints)
        {
            const float d = glm::distance(t, position);
            if (d < best)
            {
                best = d;
                result = {-2, t};
            }
        }
    }
    for (const ColorPoint& point : m_points)
    {
        const float d = glm::distance(point.position, position);
        if (d < best)
        {
            best = d;
            result = {point.uniqueID, point.position};
        }
    }
    return result;
}

// ---- Per frame --------------------------------------------------------------------------------

void CountingPointManager::AdoptSharedState(const StateSync::WorldState& world)
{
    const StateSync::WorldState::ItemFile& items = world.GetItemFile();
    const StateSync::WorldState::ItemRange range = items.GetRange(StateSync::Item::CountingPoints);
    if (range.end > range.start)
    {
        std::vector<ColorPoint> points;
        items.ReadState(StateSync::Item::CountingPoints, points);
        m_points = std::move(points);
    }
    std::map<int, int> counts;
    items.ReadState(StateSync::Item::CountingPointColorMap, counts);
    m_countMap = std::move(counts);
    m_totalCount = int32_t(m_points.size());

    // Both sides settle on the higher counter, so an id is not used twice. With 12 here, a shared
    // 15 is adopted, while a shared 9 makes this client send its 12.
    const int32_t shared = world.GetBlockValue<int32_t>(StateSync::StateBlock::kCountingPointUniqueID);
    if (shared > m_nextUniqueID)
        m_nextUniqueID = shared;
    else if (shared < m_nextUniqueID)
        if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
            client->UpdateCountingPointUniqueID(m_nextUniqueID);
}

void CountingPointManager::Update(float dt, GeometryRenderer* renderer, RoomManager* room, BaseProject* project)
{
    if (m_resultsTimer < 30.0f)
        m_resultsTimer += dt;
    CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr;
    if (m_state != 1 && (m_resultsTimer < 30.0f || m_showLastProofOutput) && proofreader)
        proofreader->PrintResults(room);
    // Nothing below runs while the count is hidden, neither the drawing nor the adoption of shared
    // state.
    if (!m_showCount)
        return;

    if (const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr; world && world->m_changed)
        AdoptSharedState(*world);

    if (!renderer)
        return;
    const float size = ConfigManager::GetFloatVariable("radiusMultiplier") * m_defaultPointRadius;
    const ROIManager* roi = project ? project->GetROIManager() : nullptr;
    BoundingBox roiBox;
    if (roi)
    {
        roiBox.Extend(roi->GetMin());
        roiBox.Extend(roi->GetMax());
    }
    // Without a region of interest this is false and roiBox, which then stays unfilled, is not
    // consulted.
    const bool clipToRoi = roi && roi->GetShowRoi() && !m_showOutsideROI;
    BoundingBox regionBox;
    if (m_state == 1 && proofreader)
    {
        const std::pair<glm::vec3, glm::vec3> region = proofreader->GetRegionBox();
        regionBox.Extend(region.first);
        regionBox.Extend(region.second);
    }
    const bool showAll = ConfigManager::GetBoolVariable("showAllProofPoints");

    if (!m_points.empty())
    {
        for (const ColorPoint& point : m_points)
        {
            // Can be true only during proofreading, so at other times points are drawn with full
            // opacity and regionBox does not matter.
            const bool outsideRegion = m_state == 1 && regionBox.IsOutside(point.position);
            if (clipToRoi && roiBox.IsOutside(point.position))
                continue;
            if (!IsColorShown(point.color))
                continue;
            // While proofreading, points outside the current region are left out, or drawn faintly
            // with alpha 25 instead of 255 when showAllProofPoints is set.
            if (m_state == 0 || !outsideRegion || showAll)
                renderer->AddVertex(point.position, size, glm::ivec4(GetColorByID(point.color), outsideRegion ? 25 : 255));
        }
        renderer->EndPoints();
    }

    // The temporary list is read under the lock that the automatic counter hands it over with.
    std::vector<glm::vec3> temp;
    std::vector<glm::vec3> last;
    bool drawLast = false;
    {
        // Copies what is to be drawn and releases the lock before drawing, so a thread handing
        // over points does not wait for the renderer. A list that is not drawn is not copied.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_drawTempPoints)
            temp = m_tempPoints;
        drawLast = m_drawLastTempPoints;
        if (drawLast)
            last = m_lastTempPoints;
    }
    if (!temp.empty())
    {
        for (const glm::vec3& t : temp)
        {
            const bool outsideRegion = m_state == 1 && regionBox.IsOutside(t);
            if (clipToRoi && roiBox.IsOutside(t))
                continue;
            // During proofreading temporary points appear in the colour they will get when
            // accepted, and follow the same region rule as the others. At other times they are
            // magenta, to stand apart from counted points.
            if (m_state == 1)
            {
                if (!outsideRegion || showAll)
                    renderer->AddVertex(t, size, glm::ivec4(GetColorByID(m_autoCountColor), outsideRegion ? 25 : 255));
            }
            else
                renderer->AddVertex(t, size, glm::ivec4(255, 0, 255, 255));
        }
        renderer->EndPoints();
    }
    if (drawLast)
    {
        // The last list is drawn in cyan and is not clipped to the region of interest.
        for (const glm::vec3& p : last)
            renderer->AddVertex(p, size, glm::ivec4(0, 255, 255, 255));
        renderer->EndPoints();
    }
}
