// Measurement files: CSV (distance measurements) and JSON (distance and angle measurements) in
// the project's coordinate frame.
//
// CSV: the header "x1,y1,z1,...,xn,yn,zn", then one line per distance measurement with the x, y
// and z of each anchor ("%f"), lines ended by "\n". The import reads CR LF as LF and skips blank
// lines; every other line must hold one anchor or more, three finite numbers within +-2^40 each,
// else the file is refused naming the line (a line of one anchor is stored as a measurement
// without a length).
//
// JSON: {"measurements": [{"anchors": [{"x", "y", "z"}, ...], "length"}], "angles":
// [{"position", "ref1", "ref2": {"x", "y", "z"}, "angle"}]}; the import reads the anchors and the
// three points and recomputes lengths and angles. The whole document is checked (an object; the
// two members, when present, arrays of objects; coordinates numbers) before anything is stored.
//
// Positions in both files are the stored voxel coordinates converted into the frame from the
// volume centre (ToCustomFrame(p, 0, 0)); both imports convert back (FromCustomFrame(p, 0, 0)),
// so an export read back stores the same measurements on any voxel size.
//
// Both imports replace the experiment's stored records in one write batch and leave the manager's
// lists and the label handles as the next load makes them.
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include "logging.h"
#include "misc/jsonparse.h"
#include "misc/textnumbers.h"
#include "projectfileio/coordinateframe.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace
{
constexpr const char* kSource = "foundation/measuringtoolmanager/measuringtoolmanager";
constexpr float kDegrees = 57.295784f;

using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

std::string RawInt(int32_t value)
{
    // The bytes are copied in machine order. A small count contains zero bytes, so the string is
    // built with an explicit length; built as a C string it would end at the first zero.
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    return std::string(bytes, 4);
}

// Deletions of every key under each full prefix.
bool DeleteAll(const ProjectIO::DBAccessor& db, const std::vector<std::string>& prefixes, Changes& changes)
{
    // Nothing is deleted here: the keys are only noted for the caller's batch. After a false
    // return changes may already hold some deletions, so the caller has to drop it.
    for (const std::string& prefix : prefixes)
    {
        std::vector<std::pair<std::string, std::string>> old;
        if (!db.GetAllRawWithPrefix(prefix, old))
            return false;
        for (const auto& entry : old)
            changes.emplace_back(entry.first, std::nullopt);
    }
    return true;
}

std::string Number(double value)
{
    // A value that began as a float takes at most 47 characters, so the buffer holds it whole.
    // Decimals past the sixth do not reach the file.
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

bool WriteFile(const std::string& path, const std::string& text, const char* what)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (!file.Valid() || !file.WriteString(text))
    {
        Print(PRINT_ERROR, "Measurements not exported: %s %s cannot be written", what, path.c_str());
        return false;
    }
    return true;
}

// Gives the angle at position between the directions to a and b, in degrees. With position (0, 0,
// 0), a (2, 0, 0) and b (0, 3, 0) the unit vectors have the dot product 0, whose arc cosine is
// 1.5708 radians, or 90 degrees. Swapping a and b changes nothing.
float AngleOf(const glm::vec3& position, const glm::vec3& a, const glm::vec3& b)
{
    const glm::vec3 u = glm::normalize(a - position);
    const glm::vec3 w = glm::normalize(b - position);
    return std::acos(glm::dot(u, w)) * kDegrees;
}

Json::Value Point(const glm::vec3& p)
{
    Json::Value point(Json::objectValue);
    point["x"] = double(p.x);
    point["y"] = double(p.y);
    point["z"] = double(p.z);
    return point;
}

// Whether value is an object whose "x", "y" and "z" are numbers where present.
bool IsPoint(const Json::Value& value)
{
    // The order of the tests matters: isMember may only be asked of an object, and asDouble cannot
    // convert a string. A missing axis passes, because ReadPoint takes it as 0; an axis that is
    // present but null is refused.
    if (!value.isObject())
        return false;
    for (const char* axis : {"x", "y", "z"})
        if (value.isMember(axis) && !(value[axis].isNumeric() && TextNumbers::IsCoordinate(value[axis].asDouble())))
            return false;
    return true;
}

// Fills absent axes with 0, so {"x": 4} gives (4, 0, 0) and a null value, which is what looking up
// a missing member yields, gives the origin. Other kinds of value have to be kept out by IsPoint
// beforehand.
glm::vec3 ReadPoint(const Json::Value& value)
{
    return glm::vec3(value.get("x", 0.0).asFloat(), value.get("y", 0.0).asFloat(), value.get("z", 0.0).asFloat());
}

// The reason the document cannot be imported, or empty when it can.
std::string CheckDocument(const Json::Value& root)
{
    // Returns at the first problem found, counting measurements, anchors and angles from 1 in the
    // message. IngestJSON relies on this pass: it converts the points afterwards without testing
    // them again. The "length" and "angle" members are not looked at, since the import does not
    // use them.
    if (!root.isObject())
        return "the document is not an object";
    if (root.isMember("measurements"))
    {
        const Json::Value& list = root["measurements"];
        if (!list.isArray())
            return "\"measurements\" is not an array";
        for (Json::ArrayIndex i = 0; i < list.size(); ++i)
        {
            if (!list[i].isObject())
                return "measurement " + std::to_string(i + 1) + " is not an object";
            // A measurement without anchors is accepted. The import still counts it and gives it a
            // number, but stores no anchor record for it.
            if (!list[i].isMember("anchors"))
                continue;
            const Json::Value& anchors = list[i]["anchors"];
            if (!anchors.isArray())
                return "the anchors of measurement " + std::to_string(i + 1) + " are not an array";
            for (Json::ArrayIndex j = 0; j < anchors.size(); ++j)
                if (!IsPoint(anchors[j]))
                    return "anchor " + std::to_string(j + 1) + " of measurement " + std::to_string(i + 1) +
                           " is not a point of numbers within +-2^40";
        }
    }
    if (root.isMember("angles"))
    {
        const Json::Value& list = root["angles"];
        if (!list.isArray())
            return "\"angles\" is not an array";
        for (Json::ArrayIndex i = 0; i < list.size(); ++i)
        {
            if (!list[i].isObject())
                return "angle " + std::to_string(i + 1) + " is not an object";
            // A point that is left out is accepted and later read as the origin; only one that is
            // present in the wrong form is refused.
            for (const char* name : {"position", "ref1", "ref2"})
                if (list[i].isMember(name) && !IsPoint(list[i][name]))
                    return "\"" + std::string(name) + "\" of angle " + std::to_string(i + 1) +
                           " is not a point of numbers";
        }
    }
    return std::string();
}
} // namespace

bool MeasuringToolManager::DumpCSV(const std::string& path, const ProjectIO::CoordinateFrame& frame)
{
    std::string text = "x1,y1,z1,...,xn,yn,zn\n";
    const glm::vec3 vs = VoxelSize();
    for (const Measurement& measurement : m_measurements)
    {
        // The comma is added only once the line holds something, so no line starts with one. A
        // measurement without anchors gives a blank line, which the import skips.
        std::string line;
        for (const Anchor& anchor : measurement)
        {
            const glm::vec3 p = frame.ToCustomFrame(ProjectIO::PhysicalToVoxels(anchor.position, vs), 0, 0);
            for (int axis = 0; axis < 3; ++axis)
            {
                if (!line.empty())
                    line += ",";
                line += Number(double(p[axis]));
            }
        }
        text += line + "\n";
    }
    return WriteFile(path, text, "CSV file");
}

bool MeasuringToolManager::DumpJSON(const std::string& path, const ProjectIO::CoordinateFrame& frame)
{
    Json::Value root(Json::objectValue);
    Json::Value& measurements = root["measurements"] = Json::Value(Json::arrayValue);
    const glm::vec3 vs = VoxelSize();
    // Anchors are held in memory in physical units, while the frame works on voxel coordinates, so
    // the voxel size is taken out first.
    const auto toFrame = [&](const glm::vec3& p) {
        return frame.ToCustomFrame(ProjectIO::PhysicalToVoxels(p, vs), 0, 0);
    };
    for (const Measurement& measurement : m_measurements)
    {
        Json::Value entry(Json::objectValue);
        Json::Value& anchors = entry["anchors"] = Json::Value(Json::arrayValue);
        // The length is summed from the converted points rather than taken from the anchors, so it
        // agrees with the coordinates beside it in the file. Points (0, 0, 0), (3, 4, 0) and (3,
        // 4, 2) give 5 + 2 = 7; a single anchor gives 0.
        float length = 0.0f;
        glm::vec3 previous(0.0f);
        for (size_t j = 0; j < measurement.size(); ++j)
        {
            const glm::vec3 p = toFrame(measurement[j].position);
            if (j > 0)
                length += glm::distance(previous, p);
            previous = p;
            anchors.append(Point(p));
        }
        entry["length"] = double(length);
        // append stores a copy, so entry must be complete, with its anchors and length, before
        // this call.
        measurements.append(entry);
    }
    Json::Value& angles = root["angles"] = Json::Value(Json::arrayValue);
    for (const AngleAnchor& angle : m_angles)
    {
        const glm::vec3 position = toFrame(angle.position);
        const glm::vec3 ref1 = toFrame(angle.ref1);
        const glm::vec3 ref2 = toFrame(angle.ref2);
        Json::Value entry(Json::objectValue);
        entry["position"] = Point(position);
        entry["ref1"] = Point(ref1);
        entry["ref2"] = Point(ref2);
        // Computed from the converted points for the same reason as the length above, not copied
        // from the stored angle.
        entry["angle"] = double(AngleOf(position, ref1, ref2));
        angles.append(entry);
    }
    return WriteFile(path, root.toStyledString(), "JSON file");
}

// Works in three stages: the whole file is parsed into local lists, then one batch replaces the
// stored records, and only then are the lists in memory changed. Each failure returns before the
// next stage, so a bad line near the end of the file leaves both the store and the scene as they
// were. Angle measurements are not touched.
bool MeasuringToolManager::IngestCSV(const std::string& path, const ProjectIO::CoordinateFrame& frame)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid())
    {
        Print(PRINT_WARNING, "Path provided to MeasuringToolManager::IngestCSV could not be used to open file.");
        PrintFunc("File:%s\nline:%d\n", kSource, 598);
        return false;
    }
    const std::string text = file.ReadAllText();
    const glm::vec3 vs = VoxelSize();
    std::vector<Measurement> measurements;
    // Runs parallel to measurements, index for index: the same anchors in voxel coordinates for
    // the store, while measurements holds them in physical units for the scene.
    std::vector<std::vector<glm::vec3>> stored; // per measurement, its anchors in stored units
    for (const auto& [lineNumber, line] : TextNumbers::Lines(text))
    {
        if (lineNumber == 1 || TextNumbers::Trimmed(line).empty())
            continue; // the header; blank lines make no measurement
        const std::vector<std::string> fields = TextNumbers::SplitFields(line, ',');
        std::vector<float> values(fields.size());
        for (size_t v = 0; v < fields.size(); ++v)
            if (!TextNumbers::ParseCoordinate(fields[v], values[v]))
            {
                Print(PRINT_ERROR,
                      "Measurements not imported from %s: value %zu of line %zu (\"%s\") is not a finite number "
                      "within +-2^40; the stored measurements are unchanged",
                      path.c_str(), v + 1, lineNumber, std::string(TextNumbers::Trimmed(fields[v])).c_str());
                return false;
            }
        // A line of one anchor is a measurement too (stored, without a length to list).
        if (values.size() % 3 != 0)
        {
            Print(PRINT_ERROR,
                  "Measurements not imported from %s: line %zu holds %zu values; a measurement is one "
                  "anchor or more of three numbers (x, y, z) each; the stored measurements are unchanged",
                  path.c_str(), lineNumber, values.size());
            return false;
        }
        Measurement measurement;
        std::vector<glm::vec3> voxels;
        // The size is a multiple of three here, so the loop uses up the line: 6 values give v = 0
        // and v = 3, which makes two anchors.
        for (size_t v = 0; v + 2 < values.size(); v += 3)
        {
            voxels.push_back(frame.FromCustomFrame(glm::vec3(values[v], values[v + 1], values[v + 2]), 0, 0));
            Anchor anchor;
            anchor.position = voxels.back() * vs;
            if (!measurement.empty())
            {
                // Lengths build up along the line in physical units: anchors at (0, 0, 0), (3, 4,
                // 0) and (3, 4, 2) get segments 5 and 2 and totals 5 and 7 from the second anchor
                // on.
                anchor.segmentLength = glm::distance(measurement.back().position, anchor.position);
                anchor.totalLength = measurement.back().totalLength + anchor.segmentLength;
            }
            measurement.push_back(anchor);
        }
        measurements.push_back(std::move(measurement));
        stored.push_back(std::move(voxels));
    }

    Changes changes;
    // The deletions go in ahead of the new records because both can name the same key, such as
    // "distanceMeasurements::1::1". The label positions go too, as they belong to the measurements
    // being replaced.
    if (!DeleteAll(m_db, {m_db.FullKey("distanceMeasurements::"), m_db.FullKey("measurementsLabelPos::")}, changes))
    {
        Print(PRINT_ERROR, "Measurements not imported from %s: the stored measurements cannot be listed", path.c_str());
        return false;
    }
    for (size_t n = 0; n < measurements.size(); ++n)
        for (size_t j = 0; j < measurements[n].size(); ++j)
        {
            // The record keeps the physical lengths but takes the voxel position. Both numbers in
            // the key count from 1, so the second anchor of the first measurement is
            // "distanceMeasurements::1::2".
            Anchor record = measurements[n][j];
            record.position = stored[n][j];
            changes.emplace_back(m_db.FullKey("distanceMeasurements::" + std::to_string(n + 1) + "::" +
                                              std::to_string(j + 1)),
                                 ProjectIO::StoreDetail::Encode(record));
        }
    // A file with just the header comes this far as well: it stores the count 0 and leaves no
    // distance measurements.
    changes.emplace_back(m_db.FullKey("numberOfMeasurements"), RawInt(int32_t(measurements.size())));
    if (!m_db.WriteBatch(changes))
    {
        Print(PRINT_ERROR, "Measurements not imported from %s: the metadata store refused them", path.c_str());
        return false;
    }
    // Memory is changed only now that the store has accepted the batch, so a refused write leaves
    // the scene matching the store.
    RemoveLabelHandles();
    ClearHits();
    m_measurements = std::move(measurements);
    return true;
}

bool MeasuringToolManager::IngestJSON(const std::string& path, const ProjectIO::CoordinateFrame& frame)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    std::string text = file.Valid() ? file.ReadAllText() : std::string();
    // The text is cut at the first zero byte, so padding behind the document does not reach the
    // parser. Without a zero byte find returns npos and substr keeps everything.
    text = text.substr(0, text.find('\0'));
    Json::Value root;
    // This text is for a file that did not open: the parser is not called then, and no other
    // reason would be set.
    std::string reason = "the file cannot be read";
    if (!file.Valid() || !SB::ParseJSON(text, root, &reason))
    {
        Print(PRINT_ERROR, "Error parsing json file\n");
        PrintFunc("File:%s\nline:%d\n", kSource, 539);
        Print(PRINT_ERROR, "Measurements not imported from %s: %s; the stored measurements are unchanged", path.c_str(),
              reason.c_str());
        return false;
    }
    // Checked before the batch is begun, so a refused document has not caused a single change.
    if (const std::string why = CheckDocument(root); !why.empty())
    {
        Print(PRINT_ERROR, "Measurements not imported from %s: %s; the stored measurements are unchanged", path.c_str(),
              why.c_str());
        return false;
    }

    Changes changes;
    if (!DeleteAll(m_db,
                   {m_db.FullKey("distanceMeasurements::"), m_db.FullKey("measurementsLabelPos::"),
                    m_db.FullKey("angleMeasurements::")},
                   changes))
    {
        Print(PRINT_ERROR, "Measurements not imported from %s: the stored measurements cannot be listed", path.c_str());
        return false;
    }
    // A missing list is null here, not an array, so the loop does not run and the count becomes 0.
    // The old records are deleted all the same: the document {} clears both distance and angle
    // measurements.
    const Json::Value& measurements = root["measurements"];
    int m = 0;
    for (Json::ArrayIndex i = 0; measurements.isArray() && i < measurements.size(); ++i)
    {
        // Counted before the anchors are read, so that the number in the keys follows the place in
        // the file even when an entry has no anchors.
        ++m;
        const Json::Value& anchors = measurements[i]["anchors"];
        Anchor previous;
        for (Json::ArrayIndex j = 0; anchors.isArray() && j < anchors.size(); ++j)
        {
            Anchor anchor;
            anchor.position = frame.FromCustomFrame(ReadPoint(anchors[j]), 0, 0);
            if (j > 0)
            {
                anchor.segmentLength = glm::distance(previous.position, anchor.position);
                anchor.totalLength = previous.totalLength + anchor.segmentLength;
            }
            // Kept as a copy because anchor ends with this pass, while the next one needs its
            // position and running total.
            previous = anchor;
            changes.emplace_back(
                m_db.FullKey("distanceMeasurements::" + std::to_string(m) + "::" + std::to_string(j + 1)),
                ProjectIO::StoreDetail::Encode(anchor));
        }
    }
    changes.emplace_back(m_db.FullKey("numberOfMeasurements"), RawInt(m));
    const Json::Value& angles = root["angles"];
    int a = 0;
    for (Json::ArrayIndex i = 0; angles.isArray() && i < angles.size(); ++i)
    {
        AngleAnchor angle;
        angle.position = frame.FromCustomFrame(ReadPoint(angles[i]["position"]), 0, 0);
        angle.ref1 = frame.FromCustomFrame(ReadPoint(angles[i]["ref1"]), 0, 0);
        angle.ref2 = frame.FromCustomFrame(ReadPoint(angles[i]["ref2"]), 0, 0);
        // The angle is worked out again from the three points; an "angle" in the file is ignored.
        // The order of the two references does not affect the result.
        angle.angle = AngleOf(angle.position, angle.ref2, angle.ref1);
        ++a;
        changes.emplace_back(m_db.FullKey("angleMeasurements::" + std::to_string(a)),
                             ProjectIO::StoreDetail::Encode(angle));
    }
    changes.emplace_back(m_db.FullKey("numberOfAngles"), RawInt(a));
    // Deletions, records and both counts go in together, so the counts cannot be stored without
    // the records they describe.
    if (!m_db.WriteBatch(changes))
    {
        Print(PRINT_ERROR, "Measurements not imported from %s: the metadata store refused them", path.c_str());
        return false;
    }
    return true;
}
