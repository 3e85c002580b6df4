// Measurement files: CSV (distance measurements) and JSON (distance and angle measurements) in
// the project's coordinate frame.
//
// CSV: the header "x1,y1,z1,...,xn,yn,zn", then one line per distance measurement with the x, y
// and z of each anchor ("%f"), lines ended by "\n". The import reads CR LF as LF, skips blank
// lines, reads each value as atof does and drops an incomplete last group of one or two values;
// the positions are converted from the frame, as the export converted them to it, so an export
// read back gives the same measurements.
//
// JSON: {"measurements": [{"anchors": [{"x", "y", "z"}, ...], "length"}], "angles":
// [{"position", "ref1", "ref2": {"x", "y", "z"}, "angle"}]}; the import reads the anchors and the
// three points and recomputes lengths and angles. The whole document is checked (an object; the
// two members, when present, arrays of objects; coordinates numbers) before anything is stored.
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
#include "projectfileio/coordinateframe.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace
{
constexpr const char* kSource = "foundation/measuringtoolmanager/measuringtoolmanager";
constexpr float kDegrees = 57.295784f;

using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

std::string RawInt(int32_t value)
{
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    return std::string(bytes, 4);
}

// Deletions of every key under each full prefix.
bool DeleteAll(const ProjectIO::DBAccessor& db, const std::vector<std::string>& prefixes, Changes& changes)
{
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
    if (!value.isObject())
        return false;
    for (const char* axis : {"x", "y", "z"})
        if (value.isMember(axis) && !value[axis].isNumeric())
            return false;
    return true;
}

glm::vec3 ReadPoint(const Json::Value& value)
{
    return glm::vec3(value.get("x", 0.0).asFloat(), value.get("y", 0.0).asFloat(), value.get("z", 0.0).asFloat());
}

// The reason the document cannot be imported, or empty when it can.
std::string CheckDocument(const Json::Value& root)
{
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
            if (!list[i].isMember("anchors"))
                continue;
            const Json::Value& anchors = list[i]["anchors"];
            if (!anchors.isArray())
                return "the anchors of measurement " + std::to_string(i + 1) + " are not an array";
            for (Json::ArrayIndex j = 0; j < anchors.size(); ++j)
                if (!IsPoint(anchors[j]))
                    return "anchor " + std::to_string(j + 1) + " of measurement " + std::to_string(i + 1) +
                           " is not a point of numbers";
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
    for (const Measurement& measurement : m_measurements)
    {
        std::string line;
        for (const Anchor& anchor : measurement)
        {
            const glm::vec3 p = frame.ToCustomFrame(anchor.position, 0, 1);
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
    for (const Measurement& measurement : m_measurements)
    {
        Json::Value entry(Json::objectValue);
        Json::Value& anchors = entry["anchors"] = Json::Value(Json::arrayValue);
        float length = 0.0f;
        glm::vec3 previous(0.0f);
        for (size_t j = 0; j < measurement.size(); ++j)
        {
            const glm::vec3 p = frame.ToCustomFrame(measurement[j].position, 0, 1);
            if (j > 0)
                length += glm::distance(previous, p);
            previous = p;
            anchors.append(Point(p));
        }
        entry["length"] = double(length);
        measurements.append(entry);
    }
    Json::Value& angles = root["angles"] = Json::Value(Json::arrayValue);
    for (const AngleAnchor& angle : m_angles)
    {
        const glm::vec3 position = frame.ToCustomFrame(angle.position, 0, 1);
        const glm::vec3 ref1 = frame.ToCustomFrame(angle.ref1, 0, 1);
        const glm::vec3 ref2 = frame.ToCustomFrame(angle.ref2, 0, 1);
        Json::Value entry(Json::objectValue);
        entry["position"] = Point(position);
        entry["ref1"] = Point(ref1);
        entry["ref2"] = Point(ref2);
        entry["angle"] = double(AngleOf(position, ref1, ref2));
        angles.append(entry);
    }
    return WriteFile(path, root.toStyledString(), "JSON file");
}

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
    std::vector<Measurement> measurements;
    size_t start = text.find('\n');
    // The first line is the header.
    while (start != std::string::npos)
    {
        ++start;
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end;
        const size_t first = line.find_first_not_of(" \t\r\n\v\f");
        if (first == std::string::npos)
            continue; // blank lines make no measurement
        line = line.substr(first, line.find_last_not_of(" \t\r\n\v\f") - first + 1);
        std::vector<float> values;
        size_t field = 0;
        while (true)
        {
            const size_t comma = line.find(',', field);
            const std::string piece = line.substr(field, comma == std::string::npos ? std::string::npos : comma - field);
            values.push_back(float(std::atof(piece.c_str())));
            if (comma == std::string::npos)
                break;
            field = comma + 1;
        }
        Measurement measurement;
        for (size_t v = 0; v + 2 < values.size(); v += 3)
        {
            Anchor anchor;
            anchor.position = frame.FromCustomFrame(glm::vec3(values[v], values[v + 1], values[v + 2]), 0, 1);
            if (!measurement.empty())
            {
                anchor.segmentLength = glm::distance(measurement.back().position, anchor.position);
                anchor.totalLength = measurement.back().totalLength + anchor.segmentLength;
            }
            measurement.push_back(anchor);
        }
        measurements.push_back(std::move(measurement));
    }

    Changes changes;
    if (!DeleteAll(m_db, {m_db.FullKey("distanceMeasurements::"), m_db.FullKey("measurementsLabelPos::")}, changes))
    {
        Print(PRINT_ERROR, "Measurements not imported from %s: the stored measurements cannot be listed", path.c_str());
        return false;
    }
    const glm::vec3 vs = VoxelSize();
    for (size_t n = 0; n < measurements.size(); ++n)
        for (size_t j = 0; j < measurements[n].size(); ++j)
        {
            Anchor stored = measurements[n][j];
            stored.position /= vs;
            changes.emplace_back(m_db.FullKey("distanceMeasurements::" + std::to_string(n + 1) + "::" +
                                              std::to_string(j + 1)),
                                 ProjectIO::StoreDetail::Encode(stored));
        }
    changes.emplace_back(m_db.FullKey("numberOfMeasurements"), RawInt(int32_t(measurements.size())));
    if (!m_db.WriteBatch(changes))
    {
        Print(PRINT_ERROR, "Measurements not imported from %s: the metadata store refused them", path.c_str());
        return false;
    }
    RemoveLabelHandles();
    ClearHits();
    m_measurements = std::move(measurements);
    return true;
}

bool MeasuringToolManager::IngestJSON(const std::string& path, const ProjectIO::CoordinateFrame& frame)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    std::string text = file.Valid() ? file.ReadAllText() : std::string();
    text = text.substr(0, text.find('\0'));
    Json::Value root;
    std::string reason = "the file cannot be read";
    if (!file.Valid() || !SB::ParseJSON(text, root, &reason))
    {
        Print(PRINT_ERROR, "Error parsing json file\n");
        PrintFunc("File:%s\nline:%d\n", kSource, 539);
        Print(PRINT_ERROR, "Measurements not imported from %s: %s; the stored measurements are unchanged", path.c_str(),
              reason.c_str());
        return false;
    }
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
    const Json::Value& measurements = root["measurements"];
    int m = 0;
    for (Json::ArrayIndex i = 0; measurements.isArray() && i < measurements.size(); ++i)
    {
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
        angle.angle = AngleOf(angle.position, angle.ref2, angle.ref1);
        ++a;
        changes.emplace_back(m_db.FullKey("angleMeasurements::" + std::to_string(a)),
                             ProjectIO::StoreDetail::Encode(angle));
    }
    changes.emplace_back(m_db.FullKey("numberOfAngles"), RawInt(a));
    if (!m_db.WriteBatch(changes))
    {
        Print(PRINT_ERROR, "Measurements not imported from %s: the metadata store refused them", path.c_str());
        return false;
    }
    return true;
}
