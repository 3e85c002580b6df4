/*
 * Keeps the coloured markers a reviewer places on meshes, listed per mesh record, and draws those
 * of the mesh under review. Markers added by AddPoint gather in a pending group until EndAction
 * files the group for undo; AddPoint, RemovePoint and UndoLastAction only raise a dirty flag, and
 * Update later writes the whole review to the project store as one JSON text. LoadReview reads
 * that text back and matches its entries to mesh records by name, so the records must exist before
 * it runs. Marker ids tie lists, undo groups and removals together; they are not stored and are
 * numbered afresh at each load.
 */
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <json/json.h>

#include "configsettings/configmanager.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "geometryrenderer/geometryrenderer.h"
#include "logging.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sphinxvoicecontroller/grammarrule.h"

namespace
{
// The document's top member has the same text but is spelled out separately in ToJSON, LoadReview
// and FromJSON. Changing this key leaves reviews already stored under it unread.
constexpr const char* kReviewKey = "meshReview";

// Indexed by a marker's colour id, and ids are what the store keeps: reordering the entries
// recolours every saved review.
const glm::ivec3 kColors[] = {{240, 0, 15}, {255, 127, 0}, {255, 240, 15}, {0, 240, 15},
                              {0, 255, 255}, {0, 0, 255},  {139, 0, 139}, {250, 250, 250}};

// The words are part of the stored format: FromJSON turns "Good" into 1, "Bad" into 2 and anything
// else into 0, so a change here must be matched there.
const char* GradeName(int grade)
{
    switch (grade)
    {
    case 1: return "Good";
    case 2: return "Bad";
    default: return "Unreviewed";
    }
}

void AppendString(std::string& out, const std::string& text)
{
    out += '"';
    // Read as unsigned char so that UTF-8 bytes from 0x80 up are not negative; they fail the test
    // for control characters below and are copied unchanged.
    for (unsigned char c : text)
    {
        switch (c)
        {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20)
            {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x", unsigned(c));
                out += escaped;
            }
            else
                out += char(c);
        }
    }
    out += '"';
}

// 17 significant digits; %g drops trailing zeros and the point, and switches to exponent
// notation below 1e-4 and from 1e17. Values that are no number have no JSON form: null.
void AppendReal(std::string& out, double value)
{
    if (!std::isfinite(value))
    {
        out += "null";
        return;
    }
    char text[40];
    std::snprintf(text, sizeof(text), "%.17g", value);
    // snprintf follows the C locale, which may write 1,5 for 1.5. JSON needs the point, and %g
    // prints no thousands separators, so any comma here is the decimal one.
    for (char* c = text; *c; ++c)
        if (*c == ',')
            *c = '.';
    out += text;
}

// Writes the value without any whitespace, calling itself for array elements and object members,
// so the recursion goes as deep as the document is nested.
void AppendValue(std::string& out, const Json::Value& value)
{
    switch (value.type())
    {
    case Json::nullValue: out += "null"; break;
    case Json::intValue: out += std::to_string(value.asLargestInt()); break;
    case Json::uintValue: out += std::to_string(value.asLargestUInt()); break;
    case Json::realValue: AppendReal(out, value.asDouble()); break;
    case Json::stringValue: AppendString(out, value.asString()); break;
    case Json::booleanValue: out += value.asBool() ? "true" : "false"; break;
    case Json::arrayValue:
    {
        out += '[';
        for (Json::ArrayIndex i = 0; i < value.size(); ++i)
        {
            if (i)
                out += ',';
            AppendValue(out, value[i]);
        }
        out += ']';
        break;
    }
    case Json::objectValue:
    {
        std::vector<std::string> names = value.getMemberNames();
        // A fixed bytewise order makes equal objects give equal text.
        std::sort(names.begin(), names.end());
        out += '{';
        bool first = true;
        for (const std::string& name : names)
        {
            if (!first)
                out += ',';
            first = false;
            AppendString(out, name);
            out += ':';
            AppendValue(out, value[name]);
        }
        out += '}';
        break;
    }
    }
}
} // namespace

MeshReviewPointManager::MeshReviewPointManager()
    : m_grammarRule(std::make_shared<VoiceCmd::GrammarRule>(VoiceCmd::GrammarRule::SEQUENCE, false)),
      m_db(std::make_shared<ProjectIO::DBAccessor>())
{
    for (int id = 0; id < 7; ++id)
    {
        m_countMap[id] = 0;
        m_colorShown[id] = true;
    }
}

MeshReviewPointManager::~MeshReviewPointManager() = default;

// A null argument is replaced by a fresh accessor, because StoreReview and LoadReview dereference
// m_db without testing it.
void MeshReviewPointManager::InjectDB(std::shared_ptr<ProjectIO::DBAccessor> db)
{
    m_db = db ? std::move(db) : std::make_shared<ProjectIO::DBAccessor>();
}

MeshSet* MeshReviewPointManager::ReviewSet(BaseProject* project)
{
    VoxelProject* voxels = BaseProject::ToVoxelProject(project);
    return voxels ? voxels->GetMeshSetPtr().get() : nullptr;
}

// Without a project or mesh manager the result is empty; FromJSON then matches no entry and adds
// no marker.
MeshReviewPointManager::Records MeshReviewPointManager::RecordsOf(VoxelProject* project)
{
    const MeshManager* meshes = project ? project->GetMeshManager() : nullptr;
    return meshes ? meshes->GetMeshRecords() : Records();
}

// Ids outside 0 to 7 give black, including the 9 that GetNearestPoint returns when it finds
// nothing.
glm::ivec3 MeshReviewPointManager::GetColorByID(int id)
{
    return id >= 0 && id < 8 ? kColors[id] : glm::ivec3(0);
}

// Returns a copy, empty for an unknown mesh, so the caller's list stays intact while markers are
// removed. UndoLastAction depends on this.
std::vector<MeshReviewPointManager::ReviewPoint> MeshReviewPointManager::GetPoints(
    const std::shared_ptr<MeshRecord>& mesh) const
{
    const auto found = m_points.find(mesh);
    return found == m_points.end() ? std::vector<ReviewPoint>() : found->second;
}

// The marker goes both to its mesh's list and to the pending group, under the same id; undo later
// finds it in the list by that id.
void MeshReviewPointManager::AddPoint(glm::vec3 position, glm::vec3 direction, int color,
                                      const std::shared_ptr<MeshRecord>& mesh)
{
    const ReviewPoint point{position, direction, color, m_nextPointId};
    m_points[mesh].push_back(point);
    m_nextPointId += 1;
    IncrementColorCount(position, color);
    m_isDirty = true;
    m_pendingAction.push_back(point);
}

void MeshReviewPointManager::AddPoint(glm::vec3 position, int color, const std::shared_ptr<MeshRecord>& mesh)
{
    AddPoint(position, glm::vec3(0.0f), color, mesh);
}

void MeshReviewPointManager::IncrementColorCount(glm::vec3, int color)
{
    m_countMap[color] += 1;
}

// Files the pending group under the id of the mesh's newest marker. A stroke that added ids 4, 5
// and 6 is stored as m_actions[6] = {4, 5, 6}. Call it at the end of each stroke, or the next
// stroke joins the same group.
void MeshReviewPointManager::EndAction(const std::shared_ptr<MeshRecord>& mesh)
{
    if (m_pendingAction.empty())
        return;
    const auto found = m_points.find(mesh);
    // Without a marker on the mesh there is no key to undo the group by: it is dropped.
    if (found != m_points.end() && !found->second.empty())
        m_actions[found->second.back().id] = m_pendingAction;
    m_pendingAction.clear();
}

// Looks up the group by the id of the last marker still on the mesh. With the stroke 4, 5, 6 on
// top, id 6 finds the group and all three go; the marker before them is then last and leads to its
// own group. If no group has that id, no marker is removed.
void MeshReviewPointManager::UndoLastAction(const std::shared_ptr<MeshRecord>& mesh, BaseProject* project)
{
    const std::vector<ReviewPoint> points = GetPoints(mesh);
    if (points.empty())
        return;
    m_isDirty = true;
    const auto action = m_actions.find(points.back().id);
    if (action == m_actions.end())
        return;
    const std::list<ReviewPoint> markers = action->second;
    for (const ReviewPoint& q : markers)
    {
        // RemovePoint searches the project's reviewed mesh, and the next call searches the mesh
        // passed in. When both are the same mesh the second search finds no such id and does
        // nothing.
        RemovePoint(q, project);
        RemovePointFromMesh(q, mesh);
    }
    // points is the copy made before the removals, so its last id is still the group's key.
    m_actions[points.back().id].clear();
}

void MeshReviewPointManager::RemovePoint(const ReviewPoint& q, BaseProject* project)
{
    // Colour 9 marks a failed search in GetNearestPoint, so its result can be passed here untested
    // and a miss removes nothing.
    if (q.color < 0 || q.color > 8 || !project)
        return;
    const MeshSet* set = ReviewSet(project);
    const std::shared_ptr<MeshRecord> reviewed = set ? set->GetReviewedMesh() : nullptr;
    const auto found = m_points.find(reviewed);
    if (!reviewed || found == m_points.end())
        return;
    auto& list = found->second;
    const auto marker = std::find_if(list.begin(), list.end(), [&](const ReviewPoint& p) { return p.id == q.id; });
    if (marker == list.end())
        return;
    list.erase(marker);
    m_isDirty = true;
}

// Leaves the dirty flag alone; UndoLastAction has raised it before calling.
void MeshReviewPointManager::RemovePointFromMesh(const ReviewPoint& q, const std::shared_ptr<MeshRecord>& mesh)
{
    const auto found = m_points.find(mesh);
    if (found == m_points.end())
        return;
    auto& list = found->second;
    const auto marker = std::find_if(list.begin(), list.end(), [&](const ReviewPoint& p) { return p.id == q.id; });
    if (marker != list.end())
        list.erase(marker);
}

// Compares with the stored positions, which Update multiplies by the model matrix for drawing, so
// position must be in the mesh's own space, not the world's. The caller must apply its own reach
// limit, as even a distant marker is returned. Equal distances keep the earlier marker, and
// direction stays zero in the result.
MeshReviewPointManager::ReviewPoint MeshReviewPointManager::GetNearestPoint(glm::vec3 position,
                                                                            BaseProject* project) const
{
    ReviewPoint result{glm::vec3(0.0f), glm::vec3(0.0f), 9, -1};
    if (!project)
        return result;
    const MeshSet* set = ReviewSet(project);
    const auto found = m_points.find(set ? set->GetReviewedMesh() : nullptr);
    if (!set || found == m_points.end())
        return result;
    float best = 1e12f;
    for (const ReviewPoint& p : found->second)
    {
        const float d = glm::distance(p.position, position);
        if (d < best)
        {
            best = d;
            result.position = p.position;
            result.color = p.color;
            result.id = p.id;
        }
    }
    return result;
}

void MeshReviewPointManager::Update(GeometryRenderer* renderer, void*, BaseProject* project)
{
    MeshSet* set = ReviewSet(project);
    if (!m_isShown || !set || !set->GetMeshReviewMode())
        return;
    const glm::mat4 model = set->GetModelMatrix();
    if (const std::shared_ptr<MeshRecord> reviewed = set->GetReviewedMesh())
    {
        // The lookup creates an empty list for a mesh without markers, which gives that mesh an
        // entry, and with it its grade, in the next stored review.
        const std::vector<ReviewPoint>& points = m_points[reviewed];
        if (!points.empty() && renderer)
        {
            const float size = ConfigManager::GetFloatVariable("radiusMultiplier") * m_pointRadius;
            for (const ReviewPoint& p : points)
                if (m_colorShown[p.color])
                    renderer->AddVertex(glm::vec3(model * glm::vec4(p.position, 1.0f)), size,
                                        glm::ivec4(GetColorByID(p.color), 255));
            renderer->EndPoints();
        }
    }
    // Storing once per frame covers any number of edits. The early return above also skips this
    // step, so changes made while markers are hidden or review mode is off wait here until both
    // are on.
    if (m_isDirty)
    {
        StoreReview();
        m_isDirty = false;
    }
}

void MeshReviewPointManager::EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event)
{
    // The second word is read below, so shorter commands must be turned away first.
    if (event.kind != 4 || event.words.size() < 2)
        return;
    const auto found = CountingPointManager::s_colorIdsByVoiceWord.find(event.words[1]);
    if (found == CountingPointManager::s_colorIdsByVoiceWord.end())
        return;
    bool& shown = m_colorShown[found->second];
    shown = !shown;
}

bool MeshReviewPointManager::StoreReview()
{
    return m_db->Put(m_db->FullKey(kReviewKey).c_str(), ProjectIO::EncodeSerialisedString(ToCompactText(ToJSON())));
}

Json::Value MeshReviewPointManager::ToJSON() const
{
    // Stays null when no mesh has an entry and is written as null, not as []; FromJSON treats that
    // as nothing to load. The marker list below behaves the same way.
    Json::Value entries;
    for (const auto& [mesh, markers] : m_points)
    {
        if (!mesh)
            continue;
        Json::Value entry(Json::objectValue);
        entry["label"] = mesh->name;
        entry["reviewTime"] = double(mesh->reviewTime);
        Json::Value list;
        for (const ReviewPoint& p : markers)
        {
            Json::Value marker(Json::objectValue);
            marker["color"] = p.color;
            marker["x"] = double(p.position.x);
            marker["y"] = double(p.position.y);
            marker["z"] = double(p.position.z);
            // A zero vector stands for "no direction" and is left out; FromJSON takes a missing
            // direction_x as the same zero vector.
            if (p.direction != glm::vec3(0.0f))
            {
                marker["direction_x"] = double(p.direction.x);
                marker["direction_y"] = double(p.direction.y);
                marker["direction_z"] = double(p.direction.z);
            }
            list.append(marker);
        }
        entry["pointMarkers"] = list;
        entry["grade"] = GradeName(mesh->grade);
        entries.append(entry);
    }
    Json::Value root(Json::objectValue);
    root["meshReview"] = entries;
    return root;
}

std::string MeshReviewPointManager::ToCompactText(const Json::Value& value)
{
    std::string text;
    AppendValue(text, value);
    return text + "\n";
}

bool MeshReviewPointManager::LoadReview(VoxelProject* project)
{
    return LoadReview(RecordsOf(project));
}

bool MeshReviewPointManager::LoadReview(const Records& records)
{
    Json::Value document;
    // Tested before anything is cleared, so a missing or unusable document leaves the current
    // markers and undo groups in place.
    if (!m_db->Get<Json::Value>(m_db->FullKey(kReviewKey).c_str(), document) || !document.isObject() ||
        !document.isMember("meshReview"))
        return false;
    // A second load replaces what the first brought instead of adding the markers again.
    m_points.clear();
    m_actions.clear();
    m_pendingAction.clear();
    // AddPoint raises the dirty flag for loaded markers too, so the next Update that gets as far
    // as storing writes the review back.
    const bool loaded = FromJSON(document, records);
    // Loaded markers are no stroke of this session: the next stroke's undo leaves them alone.
    m_pendingAction.clear();
    return loaded;
}

bool MeshReviewPointManager::FromJSON(const Json::Value& document, VoxelProject* project)
{
    return FromJSON(document, RecordsOf(project));
}

bool MeshReviewPointManager::FromJSON(const Json::Value& document, const Records& records)
{
    // Ids restart at 0, so m_points and m_actions should be empty by now, as LoadReview ensures.
    // Otherwise ids would repeat and undo could pick a marker from before the load.
    m_nextPointId = 0;
    for (int id = 0; id <= 8; ++id)
        m_countMap[id] = 0;
    if (!document.isObject())
        return true;
    const Json::Value& entries = document["meshReview"];
    if (entries.empty() || !entries.isArray())
        return true;
    // JsonCpp throws when a field cannot be converted, such as text where a number belongs.
    // Reading stops there: markers and grades taken so far stay, later entries are not read, and
    // the result is still true.
    try
    {
        for (const Json::Value& e : entries)
        {
            if (!e.isObject() || !e["label"].isString())
                continue;
            // Entries naming no known mesh are skipped. ToJSON writes only what m_points holds, so
            // load after the records are complete, or the next store omits those entries.
            const auto found = records.find(e["label"].asString());
            if (found == records.end() || !found->second)
                continue;
            const std::shared_ptr<MeshRecord>& mesh = found->second;
            // A mesh graded without markers keeps its entry, so that the next save keeps its grade.
            m_points.try_emplace(mesh);
            const Json::Value& grade = e["grade"];
            mesh->grade = grade.isString() && grade.asString() == "Good" ? 1
                          : grade.isString() && grade.asString() == "Bad" ? 2
                                                                           : 0;
            const Json::Value& markers = e["pointMarkers"];
            if (markers.isArray())
                for (const Json::Value& m : markers)
                {
                    if (!m.isObject())
                        continue;
                    // A missing colour or coordinate reads as 0 and does not throw.
                    const int color = m["color"].asInt();
                    const glm::vec3 position(m["x"].asFloat(), m["y"].asFloat(), m["z"].asFloat());
                    if (m.isMember("direction_x"))
                        AddPoint(position,
                                 glm::vec3(m["direction_x"].asFloat(), m["direction_y"].asFloat(),
                                           m["direction_z"].asFloat()),
                                 color, mesh);
                    else
                        AddPoint(position, color, mesh);
                    m_countMap[color] += 1;
                }
            mesh->reviewTime = e["reviewTime"].asFloat();
        }
    }
    catch (const std::exception& error)
    {
        Print(PRINT_ERROR, "Mesh review partly loaded: %s", error.what());
    }
    return true;
}
