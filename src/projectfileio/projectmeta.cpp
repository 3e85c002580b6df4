// The members of ProjectMeta that work on the metadata store alone.
#include "projectfileio/projectmeta.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>

#include <json/json.h>

#include "foundation/meshset/meshrecords.h"
#include "foundation/voxels/rasterserialisation.h"
#include "logging.h"
#include "projectfileio/tracestore.h"
#include "sbframework/sbassert.h"

using ProjectIO::DBAccessor;

namespace
{
// Experiment names join keys as "<name>::<key>"; a name that is empty or holds ':' would make
// the key groups of two experiments overlap.
bool ValidExperimentName(const std::string& name)
{
    // A single colon is refused too. With "a" and "a::b" both allowed, the prefix "a::" would also
    // match the keys of "a::b", so deleting or copying "a" would reach into the other experiment.
    return !name.empty() && name.find(':') == std::string::npos;
}

// Little-endian readers over a value's bytes that refuse to run past its end.
class ByteReader
{
public:
    explicit ByteReader(const std::string& bytes) : m_bytes(bytes) {}
    bool Int(int32_t& value) { return Raw(&value, 4); }
    bool Float(float& value) { return Raw(&value, 4); }
    bool Skip(size_t count)
    {
        // Subtracting is sound because m_position never passes the size. Adding count to
        // m_position instead could wrap around for a huge count and let it through.
        if (count > m_bytes.size() - m_position)
            return false;
        m_position += count;
        return true;
    }
    size_t Left() const { return m_bytes.size() - m_position; }

private:
    // A read that does not fit changes neither the output nor the position, so callers can chain
    // reads with || and stop at the first failure.
    bool Raw(void* out, size_t size)
    {
        if (size > Left())
            return false;
        // Copied byte by byte because a value can start at any offset, for instance after a name
        // of odd length, where reading through a cast pointer would be misaligned.
        std::memcpy(out, m_bytes.data() + m_position, size);
        m_position += size;
        return true;
    }
    // A reference, not a copy: the string must outlive the reader and keep its contents while it
    // is read.
    const std::string& m_bytes;
    size_t m_position = 0;
};

// Counts the records under a full key prefix by walking them. Records with an empty value are
// passed over, and the count stops at INT_MAX instead of overflowing.
int CountNonEmpty(const DBAccessor& db, const std::string& fullPrefix)
{
    int count = 0;
    for (ProjectIO::DBIterator it(db, fullPrefix); it.Valid(); it.Next())
        if (!it.IsValueEmpty() && count < INT_MAX)
            ++count;
    return count;
}

// Packs components in the range 0 to 255, not 0 to 1, into 0xRRGGBB: (255, 128, 0) gives 0xFF8000.
// UnpackColor is the inverse for whole components.
int PackColor(const glm::vec3& rgb)
{
    auto component = [](float c) {
        // Written as a negated comparison so that NaN, for which every comparison is false, ends
        // up as 0 along with the negative values.
        if (!(c > 0.0f))
            return 0;
        // Clamped before rounding, so 300 becomes 255 and cannot spill into the neighbouring
        // component's bits; 127.5 becomes 128.
        return int(std::lround(std::min(c, 255.0f)));
    };
    return component(rgb.r) << 16 | component(rgb.g) << 8 | component(rgb.b);
}

glm::vec3 UnpackColor(int color)
{
    // Bits above the lowest 24 are dropped. The result keeps the 0 to 255 scale that
    // "meshColors::" records use.
    return glm::vec3(float((color >> 16) & 0xFF), float((color >> 8) & 0xFF), float(color & 0xFF));
}

// The two corners of a "roiMeta::" record (id, corner, corner; corners in voxel units).
bool ReadRoiCorners(const std::string& bytes, glm::vec3& a, glm::vec3& b)
{
    // At least 28 bytes are needed: 4 for the id and 12 for each corner. The id is read only to
    // step past it, and bytes after the corners are ignored. On failure the corners may be partly
    // filled, so callers must not use them.
    ByteReader reader(bytes);
    int32_t id = 0;
    if (!reader.Int(id))
        return false;
    for (int i = 0; i < 3; ++i)
        if (!reader.Float(a[i]))
            return false;
    for (int i = 0; i < 3; ++i)
        if (!reader.Float(b[i]))
            return false;
    return true;
}
} // namespace

bool ProjectMeta::ExperimentExists(const std::string& experiment) const
{
    // Only the presence of the entry counts, not its value. The entry's key starts with a colon,
    // which no valid experiment name does, so it lies outside the key group of every valid
    // experiment.
    std::string value;
    return m_db.Get(("::dirs::" + experiment).c_str(), value);
}

bool ProjectMeta::SelectExperiment(const std::string& experiment)
{
    // The test comes before any change, so an unknown name leaves both the current experiment and
    // "currentExp" alone.
    bool directoryExists = ExperimentExists(experiment);
    VXASSERT(directoryExists, "Specified dbAccessor directory does not exist");
    if (!directoryExists)
        return false;
    // FullKey and the calls that take a key without an experiment name work on the current
    // experiment, so the other members must get past this point before they build a key.
    m_db.SetCurrentExperiment(experiment);
    m_db.Put<std::string>("currentExp", experiment);
    return true;
}

// Selects the experiment, empties its key group, then removes its entry and goes back to
// "default". The name is checked first because it becomes a key prefix for the deletion.
void ProjectMeta::DeleteExperiment(const std::string& experiment)
{
    if (!ValidExperimentName(experiment))
    {
        Print(PRINT_ERROR, "Experiment name \"%s\" is not valid.", experiment.c_str());
        return;
    }
    if (!SelectExperiment(experiment))
        return;
    {
        // Not while the experiment's trace is being replaced, or a replaced one removed.
        const ProjectIO::TraceStore::Hold hold(m_db, experiment);
        // The trailing "::" belongs to the prefix: without it, deleting "exp1" would also take the
        // records of "exp10".
        m_db.DeleteWithFullPrefix(experiment + "::");
    }
    // "default" always exists: deleting it empties it.
    if (experiment == "default")
        return;
    // This entry lies outside the group deleted above and needs its own deletion. Going second, it
    // keeps the experiment listed until its records have been dealt with.
    m_db.DeleteFullKey(("::dirs::" + experiment).c_str());
    // The selection above made the deleted experiment current, so both the accessor and the stored
    // "currentExp" have to be moved off it.
    m_db.SetCurrentExperiment("default");
    m_db.Put<std::string>("currentExp", "default");
}

void ProjectMeta::AddExperiment(const std::string& experiment)
{
    if (!ValidExperimentName(experiment))
    {
        Print(PRINT_ERROR, "Experiment name \"%s\" is not valid.", experiment.c_str());
        return;
    }
    // Adding an experiment that exists is a silent no-op. The new one is not selected; that takes
    // SetExperiment or a member that selects.
    if (!ExperimentExists(experiment))
        m_db.Put<std::string>(("::dirs::" + experiment).c_str(), experiment);
}

void ProjectMeta::SetExperiment(const std::string& experiment)
{
    // The result is dropped: for an unknown name the current experiment simply stays as it was.
    SelectExperiment(experiment);
}

// Works with full keys on both sides, so unlike most members here it leaves the current experiment
// unchanged. The destination has to exist already, which AddExperiment sees to.
bool ProjectMeta::CopyAnnotations(const std::string& prefix, const std::string& source, const std::string& destination)
{
    if (!ValidExperimentName(source) || !ValidExperimentName(destination))
    {
        Print(PRINT_ERROR, "Experiment names \"%s\" and \"%s\" are not valid.", source.c_str(), destination.c_str());
        return false;
    }
    bool directoryExists = ExperimentExists(source) && ExperimentExists(destination);
    VXASSERT(directoryExists, "Specified dbAccessor directory does not exist");
    if (!directoryExists)
        return false;
    // Neither experiment's trace is replaced, nor a replaced one removed, meanwhile (whose records
    // would be copied, or deleted where the copy goes); the gates in the order of the names.
    const auto& [first, second] = std::minmax(source, destination);
    // Copying "b" to "a" and "a" to "b" both take the gate of "a" first, so two opposite copies
    // cannot each hold one gate while waiting for the other.
    const ProjectIO::TraceStore::Hold firstHold(m_db, first);
    // When source and destination are the same, an empty Hold stands in, so that one gate is not
    // asked for twice.
    const ProjectIO::TraceStore::Hold secondHold = first == second ? ProjectIO::TraceStore::Hold()
                                                                   : ProjectIO::TraceStore::Hold(m_db, second);
    // One batch: the destination's group is replaced by the source's, or left as it was.
    return m_db.ReplaceWithPrefixCopy(source + "::" + prefix, destination + "::" + prefix);
}

bool ProjectMeta::CopyExperiment(const std::string& source, const std::string& destination)
{
    // With an empty prefix the group is "<name>::", that is everything the experiment holds.
    // Records that only the destination had are gone afterwards.
    return CopyAnnotations("", source, destination);
}

std::string ProjectMeta::GetCurrentExperiment()
{
    return m_db.GetCurrentExperiment();
}

std::vector<glm::vec4> ProjectMeta::GetCutplanes(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return {};
    return m_db.Get<std::vector<glm::vec4>>(m_db.FullKey("cutPlaneList").c_str(), {});
}

void ProjectMeta::SetCoordinateFrame(const ProjectIO::CoordinateFrame& frame)
{
    // Kept in memory only; nothing is written to the metadata store here.
    m_coordinateFrame = frame;
}

int ProjectMeta::GetNumberOfCounts(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return 0;
    return CountNonEmpty(m_db, m_db.FullKey("countingPoints::"));
}

void ProjectMeta::DeleteCounts(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return;
    // DeleteWithPrefix takes the key without the experiment's name and relies on the selection
    // above, whereas CountNonEmpty needs the full key.
    m_db.DeleteWithPrefix("countingPoints::");
    // The counter is a record of its own outside the "countingPoints::" group, so it has to be
    // reset separately.
    m_db.PutInt("countUniqueID", 0);
}

int ProjectMeta::GetNumberOfOnionSeries(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return 0;
    return CountNonEmpty(m_db, m_db.FullKey("multiTracking::"));
}

void ProjectMeta::DeleteOnionSeries(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return;
    m_db.DeleteWithPrefix("multiTracking::");
}

// Returns the number of points summed over the traces, not the number of trace records. Empty
// records are skipped silently, damaged ones are logged and skipped, and the rest still count.
int ProjectMeta::GetNumberOfTraces(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return 0;
    // Trace record: int32 name length, the name, int32 point count, 16 bytes per point.
    int64_t total = 0;
    std::vector<std::pair<std::string, std::string>> records;
    m_db.GetAllRawWithPrefix(m_db.FullKey("tracking::"), records);
    for (const auto& [key, bytes] : records)
    {
        if (bytes.empty())
            continue;
        ByteReader reader(bytes);
        int32_t nameLength = 0, count = 0;
        // The order matters: the length is checked for a negative value before the cast to size_t,
        // and the count is read only after the name is skipped. A record named "ab" with 3 points
        // has 4 + 2 + 4 + 48 bytes; 48 are left after the count, and 48 / 16 = 3 accepts it.
        // Dividing avoids the overflow that count * 16 could have.
        if (!reader.Int(nameLength) || nameLength < 0 || !reader.Skip(size_t(nameLength)) || !reader.Int(count) ||
            count < 0 || size_t(count) > reader.Left() / 16)
        {
            Print(PRINT_ERROR, "Trace record %s is damaged.", key.c_str());
            continue;
        }
        total += count;
    }
    // The sum is kept in 64 bits and capped here, since many records together can exceed an int.
    return int(std::min<int64_t>(total, INT_MAX));
}

void ProjectMeta::DeleteTraces(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return;
    m_db.DeleteWithPrefix("tracking::");
}

int ProjectMeta::GetNumberOfMeasurements(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return 0;
    // Adds two stored counters instead of walking the records, so code that adds or removes
    // measurements must keep the counters in step.
    return m_db.GetInt("numberOfAngles", 0) + m_db.GetInt("numberOfMeasurements", 0);
}

void ProjectMeta::DeleteMeasurements(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return;
    m_db.DeleteWithPrefix("distanceMeasurements::");
    m_db.DeleteWithPrefix("measurementsLabelPos::");
    m_db.DeleteWithPrefix("angleMeasurements::");
    // Without these resets GetNumberOfMeasurements would go on reporting the deleted measurements.
    m_db.PutInt("numberOfMeasurements", 0);
    m_db.PutInt("numberOfAngles", 0);
}

int ProjectMeta::GetNumberOfSkeletonNodes(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return 0;
    // The prefix is asked from TraceStore rather than spelled out here, because a trace is
    // replaced by generations and the store knows where its records are.
    return CountNonEmpty(m_db, ProjectIO::TraceStore::RecordPrefix(m_db, ProjectIO::TraceStore::kVertexRecords));
}

void ProjectMeta::DeleteSkeletons(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return;
    // An empty generation replaces the trace whole; the section mapping goes after it.
    ProjectIO::TraceStore::Replacement replacement(m_db, "Trace deletion");
    // The mapping is deleted only once the commit has succeeded; if Begin or Commit fails, it
    // stays.
    if (replacement.Begin() && replacement.Commit())
        m_db.DeleteWithPrefix(ProjectIO::TraceStore::kSectionRecords);
}

std::map<std::string, std::pair<int, int>> ProjectMeta::GetMeshNamesAndSizes(const std::string& experiment)
{
    std::map<std::string, std::pair<int, int>> sizes;
    if (!SelectExperiment(experiment))
        return sizes;
    // "meshMeta::" + name: int32 vertex count, int32 triangle count.
    std::vector<std::pair<std::string, std::string>> records;
    m_db.GetAllRawWithPrefix(m_db.FullKey("meshMeta::"), records);
    for (const auto& [key, bytes] : records)
    {
        ByteReader reader(bytes);
        int32_t vertices = 0, triangles = 0;
        // The record must be exactly 8 bytes, two int32 values. An empty one is left out without a
        // report, any other size is logged and left out.
        if (bytes.size() != 8 || !reader.Int(vertices) || !reader.Int(triangles))
        {
            if (!bytes.empty())
                Print(PRINT_ERROR, "Mesh record %s is damaged.", key.c_str());
            continue;
        }
        sizes[MeshKeys::NameOfKey(key)] = {vertices, triangles};
    }
    return sizes;
}

void ProjectMeta::DeleteMeshByName(const std::string& experiment, const std::string& mesh)
{
    if (!SelectExperiment(experiment))
        return;
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    // An empty optional stands for a deletion. The mesh is not looked up first, so its remaining
    // records are removed even if some kinds are absent.
    for (const char* prefix : MeshKeys::kPerMeshPrefixes)
        changes.emplace_back(m_db.FullKey(prefix + mesh), std::nullopt);
    m_db.WriteBatch(changes);
}

// Moves every per-mesh record from the old name to the new one in a single batch, so the mesh's
// data, colour and other records change name together.
void ProjectMeta::RenameMesh(const std::string& experiment, const std::string& oldName, const std::string& newName)
{
    if (!SelectExperiment(experiment))
        return;
    // Equal names have to stop here: the batch below would write a key and then delete that same
    // key, losing the mesh.
    if (!MeshKeys::IsValidName(newName) || oldName == newName)
    {
        Print(PRINT_ERROR, "Mesh name \"%s\" is not valid.", newName.c_str());
        return;
    }
    std::string value;
    // Either record is enough to make the name taken, because a mesh may have just one of the two.
    if (m_db.Get(m_db.FullKey("meshes::" + newName).c_str(), value) ||
        m_db.Get(m_db.FullKey("meshMeta::" + newName).c_str(), value))
    {
        // Renaming over another mesh would lose it.
        Print(PRINT_ERROR, "A mesh named \"%s\" already exists.", newName.c_str());
        return;
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    for (const char* prefix : MeshKeys::kPerMeshPrefixes)
    {
        std::string oldKey = m_db.FullKey(prefix + oldName);
        // A mesh need not have every kind of record; the absent ones are skipped. The value is
        // carried over as raw bytes, without decoding.
        if (!m_db.Get(oldKey.c_str(), value))
            continue;
        changes.emplace_back(m_db.FullKey(prefix + newName), value);
        changes.emplace_back(oldKey, std::nullopt);
    }
    // Nothing was collected when no record exists under the old name, and the call then ends
    // without a write.
    if (!changes.empty())
        m_db.WriteBatch(changes);
}

void ProjectMeta::DeleteAllMeshes(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return;
    for (const char* prefix : MeshKeys::kPerMeshPrefixes)
        m_db.DeleteWithPrefix(prefix);
}

bool ProjectMeta::SetMeshColor(const std::string& experiment, const std::string& mesh, const int& color)
{
    if (!SelectExperiment(experiment))
        return false;
    std::string value;
    // A colour is stored only for a mesh that has data or a size record; otherwise GetMeshColors
    // would list a name with no mesh behind it.
    if (!m_db.Get(m_db.FullKey("meshes::" + mesh).c_str(), value) &&
        !m_db.Get(m_db.FullKey("meshMeta::" + mesh).c_str(), value))
        return false;
    // Stored as three floats: 0x0080FF becomes (0, 128, 255).
    return m_db.Put<glm::vec3>(m_db.FullKey("meshColors::" + mesh).c_str(), UnpackColor(color));
}

bool ProjectMeta::RandomizeMeshColors(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return false;
    std::vector<std::string> meshes;
    for (const char* prefix : {"meshes::", "meshMeta::"})
        for (ProjectIO::DBIterator it(m_db, m_db.FullKey(prefix)); it.Valid(); it.Next())
            meshes.push_back(MeshKeys::NameOfKey(it.GetKey()));
    // A mesh with both kinds of record was collected twice. Sorting puts equal names side by side,
    // which std::unique needs to drop the repeats, so each mesh gets one colour and one write.
    std::sort(meshes.begin(), meshes.end());
    meshes.erase(std::unique(meshes.begin(), meshes.end()), meshes.end());
    // Seeded afresh on each call, so the colours are not repeatable between runs.
    std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> component(0, 255);
    bool stored = true;
    for (const std::string& mesh : meshes)
    {
        glm::vec3 rgb(float(component(random)), float(component(random)), float(component(random)));
        // Put stands before "&& stored" so that it still runs after an earlier failure; the other
        // way round, one failed write would leave the remaining meshes uncoloured.
        stored = m_db.Put<glm::vec3>(m_db.FullKey("meshColors::" + mesh).c_str(), rgb) && stored;
    }
    return stored;
}

std::map<std::string, int> ProjectMeta::GetMeshColors(const std::string& experiment)
{
    std::map<std::string, int> colors;
    if (!SelectExperiment(experiment))
        return colors;
    std::vector<std::pair<std::string, std::string>> records;
    m_db.GetAllRawWithPrefix(m_db.FullKey("meshColors::"), records);
    for (const auto& [key, bytes] : records)
    {
        ByteReader reader(bytes);
        glm::vec3 rgb;
        // Three floats make 12 bytes; a record of any other size is left out of the map without a
        // report.
        if (bytes.size() != 12 || !reader.Float(rgb.r) || !reader.Float(rgb.g) || !reader.Float(rgb.b))
            continue;
        colors[MeshKeys::NameOfKey(key)] = PackColor(rgb);
    }
    return colors;
}

std::vector<std::string> ProjectMeta::GetTags(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return {};
    return m_db.Get<std::vector<std::string>>(m_db.FullKey("meshTags").c_str(), {});
}

namespace
{
// Adds item to the string list under fullKey. False when it was there already (alreadyResult
// is returned then) or the list could not be stored.
bool AddToList(DBAccessor& db, const std::string& fullKey, const std::string& item, bool alreadyResult)
{
    std::vector<std::string> list = db.Get<std::vector<std::string>>(fullKey.c_str(), {});
    // Nothing is written for a repeat. CreateTag passes false and so reports a repeat as failure;
    // AddTagToMesh passes true, since the mesh then has the tag as asked.
    if (std::find(list.begin(), list.end(), item) != list.end())
        return alreadyResult;
    list.push_back(item);
    return db.Put<std::vector<std::string>>(fullKey.c_str(), list);
}

// Removes item from the string list under fullKey; false when it was not there.
bool RemoveFromList(DBAccessor& db, const std::string& fullKey, const std::string& item)
{
    std::vector<std::string> list = db.Get<std::vector<std::string>>(fullKey.c_str(), {});
    // std::remove moves the kept items forward and returns their new end, so every equal item goes
    // at once. An unchanged end means there was no match, and the list is not rewritten.
    auto end = std::remove(list.begin(), list.end(), item);
    if (end == list.end())
        return false;
    list.erase(end, list.end());
    return db.Put<std::vector<std::string>>(fullKey.c_str(), list);
}
} // namespace

bool ProjectMeta::CreateTag(const std::string& experiment, const std::string& tag)
{
    if (!SelectExperiment(experiment) || tag.empty())
        return false;
    return AddToList(m_db, m_db.FullKey("meshTags"), tag, false);
}

bool ProjectMeta::DeleteTag(const std::string& experiment, const std::string& tag)
{
    if (!SelectExperiment(experiment))
        return false;
    // Only the experiment's own list changes; the lists under "meshSpecificTags::" are separate
    // records and keep the tag.
    return RemoveFromList(m_db, m_db.FullKey("meshTags"), tag);
}

bool ProjectMeta::AddTagToMesh(const std::string& experiment, const std::string& mesh, const std::string& tag)
{
    if (!SelectExperiment(experiment) || tag.empty())
        return false;
    // Neither the mesh nor the tag is looked up: the tag need not be in the experiment's
    // "meshTags" list.
    return AddToList(m_db, m_db.FullKey("meshSpecificTags::" + mesh), tag, true);
}

bool ProjectMeta::RemoveTagFromMesh(const std::string& experiment, const std::string& mesh, const std::string& tag)
{
    if (!SelectExperiment(experiment))
        return false;
    return RemoveFromList(m_db, m_db.FullKey("meshSpecificTags::" + mesh), tag);
}

std::vector<std::string> ProjectMeta::GetMeshTags(const std::string& experiment, const std::string& mesh)
{
    if (!SelectExperiment(experiment))
        return {};
    return m_db.Get<std::vector<std::string>>(m_db.FullKey("meshSpecificTags::" + mesh).c_str(), {});
}

void ProjectMeta::SetTagOpacity(const std::string& experiment, const std::string& tag, float opacity)
{
    if (!SelectExperiment(experiment))
        return;
    m_db.Put<float>(m_db.FullKey("tagOpacities::" + tag).c_str(), opacity);
}

// Expects an object whose "meshReview" member is an array of objects with a "grade". Grades
// "Good", "", "Bad" and 3 give 2, as only the two exact strings count.
int ProjectMeta::GetNumberOfReviewedMeshes(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return 0;
    Json::Value document = m_db.Get<Json::Value>(m_db.FullKey("meshReview").c_str(), Json::Value());
    // Checked before the lookup by name, which JsonCpp does not allow on a value such as an array
    // or a string.
    if (!document.isObject())
        return 0;
    const Json::Value& entries = document["meshReview"];
    if (!entries.isArray())
        return 0;
    int reviewed = 0;
    for (const Json::Value& entry : entries)
    {
        // The two branches yield a temporary Json::Value, which the const reference keeps alive
        // for the rest of the loop body. An entry that is not an object gives null and fails the
        // string test.
        const Json::Value& grade = entry.isObject() ? entry["grade"] : Json::Value();
        if (grade.isString() && (grade.asString() == "Good" || grade.asString() == "Bad"))
            ++reviewed;
    }
    return reviewed;
}

void ProjectMeta::DeleteMeshReview(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return;
    m_db.Delete("meshReview");
}

bool ProjectMeta::SetDVIDFields(const std::string& experiment, const std::string& server, const std::string& uuid,
                                const std::string& dataTypeName)
{
    if (!SelectExperiment(experiment))
        return false;
    // WriteBatch takes the bytes to be stored, so the strings are encoded here into the form that
    // GetString reads back in the getters. One batch keeps the three fields from different sources
    // from being mixed.
    return m_db.WriteBatch({{m_db.FullKey("dvid_server"), ProjectIO::EncodeSerialisedString(server)},
                            {m_db.FullKey("dvid_uuid"), ProjectIO::EncodeSerialisedString(uuid)},
                            {m_db.FullKey("dvid_datatypename"), ProjectIO::EncodeSerialisedString(dataTypeName)}});
}

std::string ProjectMeta::GetDVIDServer(const std::string& experiment)
{
    return SelectExperiment(experiment) ? m_db.GetString("dvid_server", "") : std::string();
}

std::string ProjectMeta::GetDVIDUUID(const std::string& experiment)
{
    return SelectExperiment(experiment) ? m_db.GetString("dvid_uuid", "") : std::string();
}

std::string ProjectMeta::GetDVIDDataTypeName(const std::string& experiment)
{
    return SelectExperiment(experiment) ? m_db.GetString("dvid_datatypename", "") : std::string();
}

bool ProjectMeta::CreateLabel(const std::string& experiment, const std::string& label)
{
    if (!SelectExperiment(experiment))
        return false;
    // The space after "labels::" is part of the key: label "soma" is kept under "labels:: soma".
    // DeleteLabel must build the same key, and the prefix used by GetLabels matches it.
    return m_db.Put<std::string>(m_db.FullKey("labels:: " + label).c_str(), label);
}

bool ProjectMeta::DeleteLabel(const std::string& experiment, const std::string& label)
{
    if (!SelectExperiment(experiment))
        return false;
    return m_db.Delete(("labels:: " + label).c_str());
}

std::vector<std::string> ProjectMeta::GetLabels(const std::string& experiment)
{
    std::vector<std::string> labels;
    if (!SelectExperiment(experiment))
        return labels;
    std::vector<std::pair<std::string, std::string>> entries;
    m_db.GetAllWithPrefix<std::string>(m_db.FullKey("labels::"), entries);
    // The value holds the label itself, so the names need not be cut out of the keys.
    for (auto& entry : entries)
        labels.push_back(std::move(entry.second));
    return labels;
}

void ProjectMeta::SetCitation(const std::string& citation)
{
    // The key is used without FullKey or a selection: the citation is one value for the whole
    // project, shared by its experiments.
    m_db.Put<std::string>("citation", citation);
}

std::string ProjectMeta::GetCitation()
{
    return m_db.GetStringValue("citation", "");
}

int ProjectMeta::GetNumberOfMVDPoints(const std::string& experiment)
{
    return SelectExperiment(experiment) ? m_db.GetInt("mvdCount", 0) : 0;
}

void ProjectMeta::DeleteMultivariateData(const std::string& experiment)
{
    if (!SelectExperiment(experiment))
        return;
    m_db.DeleteWithPrefix("multivariateData::");
    m_db.Delete("mvdName");
    // The point count is a separate record that GetNumberOfMVDPoints reads directly, so it has to
    // go along with the data.
    m_db.Delete("mvdCount");
}

glm::vec3 ProjectMeta::GetMinROIPoint(const std::string& experiment, int roiId)
{
    glm::vec3 a, b;
    if (!ReadRoiRecord(experiment, roiId, a, b))
        return glm::vec3(0.0f);
    // The corners may be stored in any order, so the minimum is taken per axis. Corners (10, 2, 5)
    // and (4, 8, 5) with voxel size (0.5, 0.5, 2) give (4, 2, 5), scaled to (2, 1, 10);
    // GetMaxROIPoint gives (5, 4, 10). Without a stored voxel size the result stays in voxels.
    return glm::min(a, b) * m_db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
}

glm::vec3 ProjectMeta::GetMaxROIPoint(const std::string& experiment, int roiId)
{
    glm::vec3 a, b;
    // A missing or short record gives the origin, which a caller cannot tell from a region whose
    // corner really lies there.
    if (!ReadRoiRecord(experiment, roiId, a, b))
        return glm::vec3(0.0f);
    return glm::max(a, b) * m_db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
}

bool ProjectMeta::ReadRoiRecord(const std::string& experiment, int roiId, glm::vec3& a, glm::vec3& b)
{
    if (!SelectExperiment(experiment))
        return false;
    std::string bytes;
    return m_db.Get(m_db.FullKey("roiMeta::" + std::to_string(roiId)).c_str(), bytes) && ReadRoiCorners(bytes, a, b);
}

void ProjectMeta::SetAcquisitionCoordinate(const glm::vec3& coordinate)
{
    m_db.Put<glm::vec3>("acquisitionCoordinate", coordinate);
}

glm::vec3 ProjectMeta::GetAcquisitionCoordinate()
{
    return m_db.Get<glm::vec3>("acquisitionCoordinate", glm::vec3(0.0f));
}

std::string ProjectMeta::GetProjectName()
{
    return m_db.GetStringValue("projectName", m_projectName);
}

void ProjectMeta::SetLiveAcquisitionDirectory(const std::string& directory)
{
    m_db.Put<std::string>("liveDirectory", directory);
}

std::string ProjectMeta::GetLiveAcquisitionDirectory()
{
    return m_db.GetStringValue("liveDirectory", "");
}

void ProjectMeta::SetLiveFilesPerImage(int count)
{
    m_db.Put<int32_t>("liveFilesPerImage", count);
}

int ProjectMeta::GetLiveFilesPerImage()
{
    return m_db.Get<int32_t>("liveFilesPerImage", 0);
}

std::string ProjectMeta::GetBlockHash()
{
    return m_db.GetStringValue("blockHash", "");
}

void ProjectMeta::SetBlockHash(const std::string& hash)
{
    m_db.Put<std::string>("blockHash", hash);
}

float ProjectMeta::GetSampleWeight()
{
    return m_db.Get<float>("sampleWeight", 0.0f);
}

void ProjectMeta::SetSampleWeight(float weight)
{
    m_db.Put<float>("sampleWeight", weight);
}

uint64_t ProjectMeta::GetTotalGrayLevelEstimate(int channel)
{
    // Channels count from 0 but the keys from 1, so channel 0 reads "estimatedGrayLevelCh1".
    // Widening to 64 bits before adding keeps the largest int from overflowing. An absent estimate
    // gives 0.
    return m_db.Get<uint64_t>(("estimatedGrayLevelCh" + std::to_string(int64_t(channel) + 1)).c_str(), uint64_t(0));
}
