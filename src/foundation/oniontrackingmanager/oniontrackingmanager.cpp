/*
 * Keeps numbered series of coloured points, one position per frame, and edits, stores, shares,
 * draws and exchanges them as CSV. m_series is the working copy, and a grab handle identifies a
 * series to the editing methods. Edits change m_series, then go through SaveSeries to the metadata
 * store and through UpdateWorldState to the other users; Update brings in their changes through
 * ApplySharedSeries before drawing. Positions in m_series are scaled by the voxel size, while
 * stored records are not. InjectDB must run before anything that reads or writes the store.
 */
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "configsettings/configmanager.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "logging.h"
#include "misc/sha256.h"
#include "multiplayer/multiplayerclient.h"
#include "projectfileio/coordinateframe.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbtextengine/textengine.h"
#include "statesync/worldstate.h"

namespace
{
// The position in this table is the colour's id. The first seven ids have a value in kColorValues,
// in the same order; Eraser and Unknown have none, so GetOnionColorValue gives black for them.
constexpr std::array<const char*, 9> kColorNames = {"Red",  "Orange", "Yellow", "Green",  "Cyan",
                                                    "Blue", "Violet", "Eraser", "Unknown"};
constexpr std::array<glm::ivec3, 7> kColorValues = {glm::ivec3(240, 0, 15),  glm::ivec3(255, 127, 0),
                                                    glm::ivec3(255, 240, 15), glm::ivec3(0, 240, 15),
                                                    glm::ivec3(0, 255, 255), glm::ivec3(0, 0, 255),
                                                    glm::ivec3(139, 0, 139)};
// The index of "Unknown" in kColorNames, which must move with that entry.
constexpr int kUnknown = 8;

// A decimal int at the start of text as the standard string-to-int conversion reads it (white
// space and a sign first, trailing text ignored); nothing when there are no digits or the value
// does not fit.
std::optional<int> LeadingInt(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol leaves errno alone on success, so an old ERANGE would otherwise reject a good number.
    // The comparison with the int limits matters where long is wider than int. "12abc" gives 12,
    // "abc" nothing.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return int(value);
}

// viaDouble parses at double precision and then rounds to float, which can differ in the last bit
// from parsing as float directly.
std::optional<float> LeadingFloat(const std::string& text, bool viaDouble)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // With strtod a text such as 1e39 is a valid double, so the isfinite test on the float catches
    // it; with strtof errno already does. The same test refuses "inf" and "nan".
    const double value = viaDouble ? std::strtod(begin, &end) : double(std::strtof(begin, &end));
    // A value beyond the float range (or no number at all) is refused.
    if (end == begin || errno == ERANGE || !std::isfinite(float(value)))
        return std::nullopt;
    return float(value);
}

std::string KeySuffix(const std::string& key)
{
    // "a::multiTracking::12" gives "12"; a key without a colon is returned whole.
    const size_t colon = key.rfind(':');
    return colon == std::string::npos ? key : key.substr(colon + 1);
}

// The point of the greatest frame not above f, or the first point.
glm::vec3 AtOrBefore(const std::map<int, glm::vec3>& points, int f)
{
    // The map must not be empty, since begin() is dereferenced. With points at frames 3 and 7,
    // frame 5 gives the point of 3, frame 7 its own and frame 1 the point of 3.
    auto it = points.upper_bound(f);
    if (it == points.begin())
        return it->second;
    return std::prev(it)->second;
}
} // namespace

int GetOnionColorByName(const std::string& name)
{
    for (size_t i = 0; i < kColorNames.size(); ++i)
        if (name == kColorNames[i])
            return int(i);
    return kUnknown;
}

int GetOnionColorByValue(const glm::ivec3& color)
{
    for (size_t i = 0; i < kColorValues.size(); ++i)
        if (color == kColorValues[i])
            return int(i);
    return kUnknown;
}

std::string GetOnionColorName(int id)
{
    // The cast turns a negative id into a very large number, so one comparison covers both ends of
    // the range.
    return unsigned(id) < kColorNames.size() ? kColorNames[size_t(id)] : "";
}

glm::ivec3 GetOnionColorValue(int id)
{
    return unsigned(id) < kColorValues.size() ? kColorValues[size_t(id)] : glm::ivec3(0);
}

float GetOnionPointRadius()
{
    return 0.003f;
}

OnionTrackingManager::OnionTrackingManager() : m_objectScene(std::make_shared<ObjectScene>()) {}

OnionTrackingManager::~OnionTrackingManager() = default;

// In demo mode and during an active session SaveSeries and DeleteSeries leave the store alone;
// edits then live in m_series and in what UpdateWorldState publishes.
bool OnionTrackingManager::IsStoreFrozen() const
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return true;
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    return client && client->IsActiveState();
}

glm::vec3 OnionTrackingManager::VoxelSize() const
{
    // A project without the key gets a size of 1, which leaves positions unscaled. SaveSeries
    // divides by the result, so no component may be 0.
    return m_db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
}

void OnionTrackingManager::SaveSeries(int id, const OnionPointSeries& series)
{
    if (IsStoreFrozen())
        return;
    const glm::vec3 vs = VoxelSize();
    // The scaling is done on a copy, so the series in memory keeps its scaled positions. With a
    // voxel size of 0.25, a coordinate of 0.5 is stored as 2, and InjectDB multiplies it back to
    // 0.5.
    OnionPointSeries stored = series;
    for (auto& entry : stored.m_framePositions)
        entry.second *= glm::vec3(1.0f) / vs;
    m_db.Put<OnionPointSeries>(m_db.FullKey("multiTracking::" + std::to_string(id)).c_str(), stored);
}

std::string OnionTrackingManager::SerialiseSeries(const MultiTrackingPoints& series)
{
    return ProjectIO::StoreDetail::Encode(series);
}

int OnionTrackingManager::NextSeriesId() const
{
    // The user id is asked for only in an active session; without one, or with an id outside the
    // user slots, the next number is the greatest plus one. Gaps are not filled: 1, 2 and 5 give
    // 6.
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    const int user = client && client->IsActiveState() ? client->GetUserId() : -1;
    if (user < 0 || user >= StateSync::WorldState::kUserSlots)
        return m_series.empty() ? 1 : m_series.rbegin()->first + 1;
    // In a session: the next id of the user's own range.
    const int low = user * kIdsPerUser + 1;
    const int high = (user + 1) * kIdsPerUser - 1;
    // The entry before upper_bound(high) has the greatest number not above high. If it lies below
    // low it belongs to another user's range, and this user has no series yet.
    auto it = m_series.upper_bound(high);
    if (it == m_series.begin() || std::prev(it)->first < low)
        return low;
    return std::prev(it)->first + 1;
}

OnionTrackingManager::MultiTrackingPoints::iterator
OnionTrackingManager::FindByHandle(const std::shared_ptr<InteractiveObject>& handle)
{
    // The test for a null handle keeps a null argument from matching a series that has no handle
    // yet.
    return std::find_if(m_series.begin(), m_series.end(), [&](const auto& entry) {
        return handle && entry.second.m_grabHandle.get() == handle.get();
    });
}

void OnionTrackingManager::InjectDB(ProjectIO::DBAccessor db)
{
    // The store handle comes first, because VoxelSize and FullKey below read from it.
    m_db = std::move(db);
    m_series.clear();
    const glm::vec3 vs = VoxelSize();

    // Older records are converted before the current ones are listed, so the listing below picks
    // them up too. Their positions carry the voxel size, hence the division before they are
    // written under the new prefix.
    std::vector<std::pair<std::string, OnionPointSeries>> legacy;
    m_db.GetAllWithPrefix<OnionPointSeries>(m_db.FullKey("onion_series::"), legacy);
    for (auto& [key, series] : legacy)
    {
        const std::string suffix = KeySuffix(key);
        if (!LeadingInt(suffix))
        {
            Print(PRINT_WARNING, "Onion series: the older record %s does not end in a series number; it is not kept",
                  key.c_str());
            continue;
        }
        for (auto& entry : series.m_framePositions)
            entry.second *= glm::vec3(1.0f) / vs;
        m_db.Put<OnionPointSeries>(m_db.FullKey("multiTracking::" + suffix).c_str(), series);
    }
    // Deletion waits until the convertible records have been written. It also removes the ones
    // skipped above, so the conversion does not run again at the next opening.
    if (!legacy.empty())
        m_db.DeleteWithPrefix("onion_series::");

    std::vector<std::pair<std::string, OnionPointSeries>> records;
    m_db.GetAllWithPrefix<OnionPointSeries>(m_db.FullKey("multiTracking::"), records);
    for (auto& [key, series] : records)
    {
        const std::optional<int> id = LeadingInt(KeySuffix(key));
        if (!id)
        {
            Print(PRINT_WARNING, "Onion series: the record %s does not end in a series number; it is skipped",
                  key.c_str());
            continue;
        }
        auto handle = std::make_shared<InteractivePoint>();
        handle->SetRadius(0.0f);
        m_objectScene->AddObject(handle);
        series.m_grabHandle = handle;
        for (auto& entry : series.m_framePositions)
            entry.second *= vs;
        // The current frame is not known here, so the flag leaves placing the handle to the next
        // Update.
        series.m_isGrabHandleDirty = true;
        m_series[*id] = std::move(series);
    }
}

void OnionTrackingManager::CreatePointSeries(int frame, const glm::vec3& position, const glm::ivec3& color)
{
    const int id = NextSeriesId();
    // Assigning to a number already in use would replace another series, so creation stops here
    // instead.
    if (m_series.count(id))
    {
        Print(PRINT_ERROR, "Onion series not created: no series number is left for this user");
        return;
    }
    auto handle = std::make_shared<InteractivePoint>();
    // The handle is placed before the series is built, which is why the constructor can mark it as
    // not dirty.
    handle->SetRotationAndPosition(position, glm::mat4(1.0f));
    m_objectScene->AddObject(handle);
    // The assignment yields the element inside the map, so the entry is created first and then
    // saved from there.
    SaveSeries(id, m_series[id] = OnionPointSeries(frame, position, color, handle));
    UpdateWorldState();
}

OnionTrackingManager::OnionPointSeries::OnionPointSeries(int frame, glm::vec3 position, glm::ivec3 color,
                                                         std::shared_ptr<InteractivePoint> grabHandle)
    : m_framePositions{{frame, position}}, m_color(color)
{
    if (grabHandle)
        grabHandle->SetRadius(0.0f);
    m_grabHandle = std::move(grabHandle);
    m_isGrabHandleDirty = false;
}

// A handle that belongs to no series changes nothing, and nothing is saved or published.
void OnionTrackingManager::ChangeSeriesColor(const glm::ivec3& color, const std::shared_ptr<InteractiveObject>& handle)
{
    const auto it = FindByHandle(handle);
    if (it == m_series.end())
        return;
    it->second.m_color = color;
    SaveSeries(it->first, it->second);
    UpdateWorldState();
}

void OnionTrackingManager::DeleteSeries(const std::shared_ptr<InteractiveObject>& handle)
{
    const auto it = FindByHandle(handle);
    if (it == m_series.end())
        return;
    // With a frozen store the record stays, and the series is removed from memory and from the
    // shared state only.
    if (!IsStoreFrozen())
        m_db.Delete(("multiTracking::" + std::to_string(it->first)).c_str());
    // Others may still hold the handle through their own shared pointer, so it is switched off
    // before the series lets go of it.
    if (it->second.m_grabHandle)
        it->second.m_grabHandle->m_enabled = false;
    m_series.erase(it);
    UpdateWorldState();
}

void OnionTrackingManager::RemovePointFromSeries(int frame, const std::shared_ptr<InteractiveObject>& handle)
{
    // The search also requires a point at this frame, so a frame without one leaves the series
    // untouched and nothing is published.
    const auto it = std::find_if(m_series.begin(), m_series.end(), [&](const auto& entry) {
        return handle && entry.second.m_grabHandle.get() == handle.get() && entry.second.m_framePositions.count(frame);
    });
    if (it == m_series.end())
        return;
    it->second.m_framePositions.erase(frame);
    SaveSeries(it->first, it->second);
    // A series must keep at least one point, so removing the last one removes the series.
    // DeleteSeries publishes by itself, hence the else.
    if (it->second.m_framePositions.empty())
        DeleteSeries(handle);
    else
        UpdateWorldState();
}

void OnionTrackingManager::UpdateWorldState()
{
    const std::string bytes = SerialiseSeries(m_series);
    // The hash covers the encoded form of the whole map. Remembering it lets ApplySharedSeries
    // recognise this user's own series when they come back and leave the handles alone.
    m_seriesHash = sha256(bytes);
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
    {
        client->UpdateMultiTrackingHash(m_seriesHash);
        client->UpdateMultiTrackingSeries(m_series);
    }
}

void OnionTrackingManager::ApplySharedSeries(int frame)
{
    const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    // Applying the shared series replaces the handles, so it must not happen during a drag: the
    // one being held would vanish from the scene.
    if (!world || !world->m_changed || m_isDragging[0] || m_isDragging[1])
        return;
    const char* block = world->GetBlock();
    if (!block)
        return;
    const char* text = block + StateSync::StateBlock::kMultiTrackingHash;
    // The hash sits in a field of fixed size that may be filled to the last byte without a
    // terminator, so the length is bounded.
    const std::string hash(text, strnlen(text, StateSync::StateBlock::kMultiTrackingHashSize));
    if (hash == m_seriesHash)
        return;
    // The old handles leave the scene while m_series still refers to them; after the clear they
    // could no longer be found from here.
    for (const auto& entry : m_series)
        if (entry.second.m_grabHandle)
            m_objectScene->RemoveObject(entry.second.m_grabHandle);
    m_series.clear();
    // The item is read within its own bytes: a count it cannot hold reads nothing.
    world->GetItemFile().ReadState(StateSync::Item::MultiTrackingSeries, m_series);
    // The hash is the one received, not one computed from the series just read, so the next call
    // with the same block returns early.
    m_seriesHash = hash;
    for (auto it = m_series.begin(); it != m_series.end();)
    {
        if (it->second.m_framePositions.empty())
        {
            it = m_series.erase(it); // a series has at least one point
            continue;
        }
        auto handle = std::make_shared<InteractivePoint>();
        // Placing the handle now, with the same rule Update uses for the drawn point, lets the
        // dirty flag stay off.
        handle->SetRotationAndPosition(AtOrBefore(it->second.m_framePositions, frame), glm::mat4(1.0f));
        it->second.m_grabHandle = handle;
        it->second.m_isGrabHandleDirty = false;
        m_objectScene->AddObject(handle);
        ++it;
    }
}

void OnionTrackingManager::Update(BaseProject* project, GeometryRenderer* renderer, LabelTextureFactory* labels)
{
    const float r = ConfigManager::GetFloatVariable("radiusMultiplier");
    VoxelProject* voxels = BaseProject::ToVoxelProject(project);
    if (!voxels)
        return;
    // Hidden points must not be grabbed either. This return leaves m_lastFrame as it was, so
    // handles are moved when the points are shown again on a different frame.
    if (!m_showPoints)
    {
        for (auto& entry : m_series)
            if (entry.second.m_grabHandle)
                entry.second.m_grabHandle->m_enabled = false;
        return;
    }
    const int f = voxels->GetCurrentFrameId();
    // Shared series come in before the loop, because applying them replaces the map that the loop
    // walks.
    ApplySharedSeries(f);
    m_objectScene->RemoveUnreferencedObjects();
    const ITransformation* transformation = project->GetTransformation();
    const glm::vec3 a =
        transformation ? glm::vec3(transformation->GetInverseCorrectedTransform()[2]) : glm::vec3(0.0f, 0.0f, 1.0f);
    const bool numbers = ConfigManager::GetBoolVariable("showOnionSeriesNumbers");
    const int font = numbers ? TextEngine::GetInstance()->GetFontId("Large") : 0;

    for (auto& [id, series] : m_series)
    {
        std::map<int, glm::vec3>& points = series.m_framePositions;
        if (points.empty())
            continue;
        if (!series.m_grabHandle)
        {
            auto handle = std::make_shared<InteractivePoint>();
            m_objectScene->AddObject(handle);
            series.m_grabHandle = handle;
            series.m_isGrabHandleDirty = true;
        }
        InteractivePoint& handle = *series.m_grabHandle;
        if (series.m_isGrabHandleDirty)
        {
            const auto at = points.lower_bound(f);
            handle.SetRotationAndPosition(at != points.end() ? at->second : points.rbegin()->second, glm::mat4(1.0f));
            series.m_isGrabHandleDirty = false;
        }
        // Dragging sets the point of the current frame, creating one if the frame had none. With
        // points at 3 and 7, a drag on frame 5 adds a third. The series is saved on each update
        // while it is held, but not published from here.
        if (handle.m_grabbed)
        {
            points[f] = handle.m_position;
            SaveSeries(id, series);
        }
        handle.m_enabled = true;
        // These lookups follow the drag step so that a point just added is found. cur is the point
        // at f, else the nearest earlier one, else the first; hasPrevious means a point strictly
        // before f.
        const auto here = points.find(f);
        const auto after = points.lower_bound(f);
        const bool hasPrevious = after != points.begin();
        const glm::vec3 cur = here != points.end() ? here->second : hasPrevious ? std::prev(after)->second : points.begin()->second;
        // The handle follows the frame only after the drag step has recorded its position. For a
        // held handle cur is that very position, so it stays in the hand while frames advance.
        if (f != m_lastFrame)
            handle.SetRotationAndPosition(cur, glm::mat4(1.0f));
        // Without a renderer the handles are still kept up to date; only the drawing is left out.
        if (!renderer)
            continue;
        const glm::ivec3 c = series.m_color;
        if (hasPrevious)
        {
            // The line fades in from the previous point, with alpha 0, to the current one, with
            // alpha 40. On a frame without its own point both ends coincide.
            renderer->AddVertex(std::prev(after)->second, r * 0.0006f, glm::ivec4(c, 0));
            renderer->AddVertex(cur, r * 0.0006f, glm::ivec4(c, 40));
            renderer->EndLineStrip();
        }
        if (m_highlightedPoint && m_highlightedPoint.get() == series.m_grabHandle.get())
            renderer->AddVertex(cur, r * 0.003f * 1.15f, glm::ivec4(255, 60, 0, 255));
        // A fifth of the colour marks a position carried over from another frame: orange (255,
        // 127, 0) becomes (51, 25, 0).
        const glm::ivec4 colour = here != points.end() ? glm::ivec4(c, 255) : glm::ivec4(c / 5, 255);
        renderer->AddVertex(cur, r * 0.003f, colour);
        renderer->EndPoints();
        if (numbers)
        {
            // The text depends on the number alone, so a label texture is made once per series
            // number and reused on later frames.
            auto& texture = m_labelTextures[id];
            if (!texture && labels)
                texture = labels->GetLabelTexture(std::to_string(id), glm::vec4(255.0f), glm::vec4(0, 0, 0, 255), font,
                                                  glm::ivec2(50, 35));
            renderer->AddVertex(cur + 0.015f * a, 0.00025f, glm::ivec4(0, 0, 0, 255));
            renderer->SetTexture(texture, glm::ivec2(50, 35), glm::ivec2(25, 17));
            renderer->EndBillboards();
        }
    }
    if (renderer)
        renderer->EndPoints();
    // Set after the loop, so that all series see the same frame change.
    m_lastFrame = f;

    if (!renderer || !ConfigManager::GetBoolVariable("showOnionTrails"))
        return;
    for (const auto& [id, series] : m_series)
    {
        // The trail holds the points strictly before f, from newest to oldest: the reversed lower
        // bound starts at the entry just before it. With points at 1, 3 and 7, frame 7 draws 3 and
        // then 1.
        const auto end = series.m_framePositions.lower_bound(f);
        if (end == series.m_framePositions.begin())
            continue;
        const glm::ivec4 colour(series.m_color, 100);
        for (auto it = std::make_reverse_iterator(end); it != series.m_framePositions.rend(); ++it)
            renderer->AddVertex(it->second, 0.00025f, colour);
        renderer->EndLineStrip();
    }
}

bool OnionTrackingManager::DumpCSV(const std::string& path, const ProjectIO::CoordinateFrame& frame) const
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    // An empty set still yields a file with the heading. After the first failed write no further
    // line is attempted, and the result is false.
    bool written = file.Valid() && file.WriteString("SERIES,COLOR,FRAME,X,Y,Z\n");
    for (const auto& [id, series] : m_series)
        for (const auto& [f, position] : series.m_framePositions)
        {
            if (!written)
                break;
            const glm::vec3 p = frame.ToCustomFrame(position, 0, 1);
            // The longest line fits: three floats of at most 47 characters, two ints of 11, a
            // colour name of 7, six separators and the terminator make 177 bytes.
            char line[256];
            // A colour outside the palette is written as "Unknown", which IngestCSV reads back as
            // black.
            std::snprintf(line, sizeof line, "%d,%s,%d,%f,%f,%f\n", id,
                          GetOnionColorName(GetOnionColorByValue(series.m_color)).c_str(), f, double(p.x), double(p.y),
                          double(p.z));
            written = file.WriteString(line);
        }
    if (!written)
        Print(PRINT_ERROR, "Onion series not exported: %s cannot be written", path.c_str());
    return written;
}

bool OnionTrackingManager::IngestCSV(const std::string& path, const ProjectIO::CoordinateFrame& frame)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid())
    {
        Print(PRINT_WARNING, "Onion series not imported: %s cannot be opened", path.c_str());
        return false;
    }
    const std::string text = file.ReadAllText();
    // Rows are gathered here first, so a bad line further down can end the import before the store
    // has been touched.
    MultiTrackingPoints collected;
    size_t start = 0;
    while (start <= text.size())
    {
        // Either character ends a line, so "\r\n" produces an extra empty line that is skipped
        // below. A last line without an ending is still read, and start then moves past the size
        // to stop the loop.
        const size_t end = text.find_first_of("\r\n", start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() + 1 : end + 1;
        if (line.rfind("SERIES", 0) == 0 || line.find_first_not_of(" \t\v\f") == std::string::npos)
            continue;
        std::vector<std::string> fields;
        size_t from = 0;
        // Empty fields are kept, so a row with five commas has six fields, and an empty number
        // among them is refused below rather than shifting the others.
        while (true)
        {
            const size_t comma = line.find(',', from);
            fields.push_back(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
        const std::optional<int> id = fields.size() == 6 ? LeadingInt(fields[0]) : std::nullopt;
        const std::optional<int> f = fields.size() == 6 ? LeadingInt(fields[2]) : std::nullopt;
        const std::optional<float> x = fields.size() == 6 ? LeadingFloat(fields[3], false) : std::nullopt;
        const std::optional<float> y = fields.size() == 6 ? LeadingFloat(fields[4], false) : std::nullopt;
        const std::optional<float> z = fields.size() == 6 ? LeadingFloat(fields[5], true) : std::nullopt;
        if (!id || !f || !x || !y || !z)
        {
            Print(PRINT_ERROR,
                  "Onion series not imported from %s: \"%s\" is not \"SERIES,COLOR,FRAME,X,Y,Z\" with numbers (%zu "
                  "fields); the stored series are unchanged",
                  path.c_str(), line.substr(0, 80).c_str(), fields.size());
            return false;
        }
        auto [entry, created] = collected.try_emplace(*id);
        // The first row of a series sets its colour; the colour in later rows is not looked at.
        if (created)
            entry->second.m_color = GetOnionColorValue(GetOnionColorByName(fields[1]));
        // If a series names a frame twice, the later row wins. Unlike in SaveSeries there is no
        // division by the voxel size: the converted position is stored as it is.
        entry->second.m_framePositions[*f] = frame.FromCustomFrame(glm::vec3(*x, *y, *z), 0, 0);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    std::vector<std::pair<std::string, std::string>> old;
    // Without this list, series missing from the file would stay in the store beside the imported
    // ones, so a failed listing ends the import.
    if (!m_db.GetAllRawWithPrefix(m_db.FullKey("multiTracking::"), old))
    {
        Print(PRINT_ERROR, "Onion series not imported from %s: the stored series cannot be listed", path.c_str());
        return false;
    }
    // Entries without a value remove the old records. They come before the new ones, so a number
    // present in both has its removal ahead of its new value. A file with no data rows leaves only
    // removals.
    for (const auto& entry : old)
        changes.emplace_back(entry.first, std::nullopt);
    for (const auto& [id, series] : collected)
        changes.emplace_back(m_db.FullKey("multiTracking::" + std::to_string(id)), ProjectIO::StoreDetail::Encode(series));
    // Removals and new records go to the store in one batch. m_series is not touched; the imported
    // series appear there once InjectDB reads the store again.
    if (!m_db.WriteBatch(changes))
    {
        Print(PRINT_ERROR, "Onion series not imported from %s: the metadata store refused them", path.c_str());
        return false;
    }
    return true;
}
