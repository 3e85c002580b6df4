// Counting-point files: the system's CSV ("color,x,y,z") and JSON exports and imports and the
// marker CSV of the Vaa3D viewer (import only).
//
// CSV: an optional statistics block (lines beginning "/###", "#" or "###"), the header line
// "color,x,y,z", then one line per point: colour name, x, y, z ("%f", six decimals), in the
// project's custom coordinate frame. JSON: {"countingList": [{"color", "count"} per entry of the
// colour count map], "countingPoints": [{"color", "x", "y", "z"} per point]}, written with the
// styled writer after the statistics block in comment form. Vaa3D markers: lines of at least
// four comma-separated fields (x, y, z first), "#" lines are comments; x and y measured from the
// volume's corner with y pointing down.
//
// Positions: the files hold the stored voxel coordinates converted into the frame from the volume
// centre (ToCustomFrame(p, 0, 0)); the imports convert back (FromCustomFrame(p, 0, 0)), so an
// export read back stores the same points on any voxel size.
//
// Imports read the whole file, parse every line, and only then replace the experiment's stored
// points (ids from 0, the id counter after them, the stored proofreading session deleted) in one
// write batch. A CSV line that is not blank, a comment or the header must be four fields: a
// colour (a name "Red".."Eraser", or its number 0..7) and three finite numbers; the first line
// is a point too when it reads as one. Anything else, or a JSON document of the wrong shape,
// gives false with the file and line, and leaves the store as it was. The points in memory are
// not touched: they come from the store at the next InjectDB.
#include "foundation/countingpointmanager/countingpointmanager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <json/json.h>

#include "foundation/countingpointmanager/countproofreader.h"
#include "logging.h"
#include "misc/jsonparse.h"
#include "misc/textnumbers.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace
{
constexpr const char* kSource = "foundation/countingpointmanager/countingpointmanager";

// The format attribute lets the compiler check the arguments against the format string: parameter
// 1 is the format and checking starts at parameter 2.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // Longer text is cut, not refused. A CSV point line always fits: "%f" prints a float in at
    // most 47 characters (sign, 39 digits, point, six decimals), so three numbers, a colour name
    // and the separators stay far below 512.
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the whole text would have had, not what it stored. A result of
    // 600 must therefore be lowered to 511, the last byte holding the terminator, or the string
    // would read past the buffer. A negative result is an encoding error and gives an empty
    // string.
    return n < 0 ? std::string() : std::string(buffer, std::min(size_t(n), sizeof(buffer) - 1));
}

bool StartsWith(const std::string& text, const char* prefix)
{
    // With start position 0, rfind can match at index 0 and nowhere else, so a long line is not
    // searched to its end.
    return text.rfind(prefix, 0) == 0;
}

// A colour field: a name of the table, or the whole number of one of its colours (0 Red .. 7
// Eraser); nothing else.
std::optional<int> ParseColor(const std::string& field)
{
    // The name is looked up exactly as spelled after trimming: "Red" gives 0, while "red" is not
    // in the table and then fails the digit test below.
    const std::string name(TextNumbers::Trimmed(field));
    const auto found = CountingPointManager::s_colorIdsByName.find(name);
    if (found != CountingPointManager::s_colorIdsByName.end())
        return found->second;
    int32_t id = 0;
    // The leading digit test turns away signed text such as "+3" or "-1" before it is parsed. The
    // cast is needed because isdigit is undefined for negative char values. The upper limit
    // follows the size of the name table, so "7" is accepted and "8" is not.
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])) && TextNumbers::ParseInt32(name, id) &&
        id >= 0 && id < int(CountingPointManager::s_colorIdsByName.size()))
        return id;
    return std::nullopt;
}

bool ReadWholeFile(const boost::filesystem::path& path, std::string& text)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid())
    {
        Print(PRINT_ERROR, "Counting points not imported: %s cannot be opened", path.string().c_str());
        return false;
    }
    text = file.ReadAllText();
    return true;
}

void ReportBadLine(const boost::filesystem::path& path, size_t line, const std::string& why)
{
    Print(PRINT_ERROR, "Counting points not imported from %s: line %zu %s; the stored points are unchanged",
          path.string().c_str(), line, why.c_str());
}
} // namespace

// Builds the text from the session in the store, which StopProofreading puts there, and not from
// the running proofreader. It is empty when that session has no proofreading time; the negated
// comparison also catches NaN. Both exports put the result in front of their data.
std::string CountingPointManager::StatisticsBlock(bool json) const
{
    CountProofreader::ProofSession s;
    m_db->Get<CountProofreader::ProofSession>(m_db->FullKey("proofSession").c_str(), s);
    if (!(s.proofreadTime > 0.0f))
        return std::string();
    // Each line must begin with a mark that the matching import passes over: IngestCSV skips lines
    // beginning with "#" or "/###", and in JSON the whole block is one comment in front of the
    // document.
    const char* p = json ? "*" : "#";
    std::string text = json ? "/**\n* Proofreading Statistics\n" : "/###\n# Proofreading Statistics\n";
    text += Format("%s %d of %d Regions Proofed\n", p, s.regionsProofed, s.totalRegions);
    text += Format("%s Percent of Volume Proofed: %f\n", p, double(s.percentProofed));
    text += Format("%s False Positives (Deletions): %d\n", p, s.deletions);
    text += Format("%s False Negatives (Additions): %d\n", p, s.additions);
    text += Format("%s Sample Mean: %f\n", p, double(s.mean));
    text += Format("%s Sample Standard Deviation: %f\n", p, double(s.standardDeviation));
    // This prints twice the margin, while the prediction line below prints the margin times the
    // number of regions. With a margin of 1.5 and 20 regions, the error reads 3.0 and the
    // prediction reads +/- 30.
    text += Format("%s Sampling Error: %f\n", p, double(2.0f * s.margin));
    text += Format("%s Original Count: %d\n", p, s.originalCount);
    text += Format("%s Final Count: %d\n", p, s.finalCount);
    text += Format("%s %f +/- %f points predicted at a 95 percent confidence level\n", p, double(s.predictedCount),
                   double(float(s.totalRegions) * s.margin));
    text += Format("%s Proofread Time (s): %f\n", p, double(s.proofreadTime));
    text += json ? "**/\n" : "###\n";
    return text;
}

// Exports the points in memory, in the order of m_points. After the first failed write the loop
// ends and the result is false; what was already written to the file is not removed.
bool CountingPointManager::DumpCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (!file.Valid())
    {
        Print(PRINT_ERROR, "Counting points not exported: %s cannot be written", path.string().c_str());
        return false;
    }
    const glm::vec3 voxelSize = VoxelSize();
    bool written = file.WriteString(StatisticsBlock(false)) && file.WriteString("color,x,y,z\n");
    for (const ColorPoint& point : m_points)
    {
        if (!written)
            break;
        // Points in memory are physical positions, so they are divided back into voxels before the
        // frame conversion. The frame works on voxel coordinates, as it does in the imports.
        const glm::vec3 p = frame.ToCustomFrame(ProjectIO::PhysicalToVoxels(point.position, voxelSize), 0, 0);
        written = file.WriteString(
            Format("%s,%f,%f,%f\n", GetColorNameByID(point.color), double(p.x), double(p.y), double(p.z)));
    }
    if (!written)
        Print(PRINT_ERROR, "Counting points not exported: writing %s failed", path.string().c_str());
    return written;
}

// The whole document is built in memory before the file is opened for writing, so an existing file
// is not touched until the new text is complete.
bool CountingPointManager::DumpJSON(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    Json::Value root(Json::objectValue);
    // The assignment returns a reference to the member inside root, so the appends below fill the
    // document itself and not a copy.
    Json::Value& list = root["countingList"] = Json::Value(Json::arrayValue);
    // Colours whose count has dropped to 0 still have an entry in the map and are listed too.
    for (const auto& [color, count] : m_countMap)
    {
        Json::Value entry(Json::objectValue);
        entry["color"] = GetColorNameByID(color);
        entry["count"] = count;
        list.append(entry);
    }
    Json::Value& points = root["countingPoints"] = Json::Value(Json::arrayValue);
    const glm::vec3 voxelSize = VoxelSize();
    for (const ColorPoint& point : m_points)
    {
        const glm::vec3 p = frame.ToCustomFrame(ProjectIO::PhysicalToVoxels(point.position, voxelSize), 0, 0);
        Json::Value entry(Json::objectValue);
        entry["color"] = GetColorNameByID(point.color);
        entry["x"] = double(p.x);
        entry["y"] = double(p.y);
        entry["z"] = double(p.z);
        points.append(entry);
    }
    const std::string text = StatisticsBlock(true) + root.toStyledString();
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (!file.Valid() || !file.WriteString(text))
    {
        Print(PRINT_ERROR, "Counting points not exported: %s cannot be written", path.string().c_str());
        return false;
    }
    return true;
}

// The common last step of the four imports. It expects voxel coordinates, unlike m_points, and ids
// that run from 0 to size - 1, because the id counter is set to the number of points. An empty
// list is valid and removes all stored points.
bool CountingPointManager::ReplaceStoredPoints(const std::vector<ColorPoint>& points)
{
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    std::vector<std::pair<std::string, std::string>> old;
    const std::string prefix = m_db->FullKey("countingPoints::");
    if (!m_db->GetAllRawWithPrefix(prefix, old))
    {
        Print(PRINT_ERROR, "Counting points not imported: the stored points cannot be listed");
        return false;
    }
    // Deletions go into the batch before the new points because both use the same keys. With five
    // old points and three new ones, keys 0 to 2 are deleted and written again, while 3 and 4 stay
    // deleted. The reverse order would delete the new points.
    for (const auto& entry : old)
        changes.emplace_back(entry.first, std::nullopt);
    std::map<int, int> counts;
    for (const ColorPoint& point : points)
    {
        // Each point is serialised into a memory file first, so that its raw bytes can join the
        // batch instead of being written on their own.
        SB::FileHandle file(new SB::MemoryFileAppenable(), "");
        SB::Write(file, point);
        changes.emplace_back(prefix + std::to_string(point.uniqueID), std::string(file.GetPointerConst(), file.GetSize()));
        counts[point.color] += 1;
    }
    const int32_t next = int32_t(points.size());
    std::string nextBytes(4, '\0');
    // The counter is laid out as four bytes, lowest first: 300 becomes 0x2C, 0x01, 0x00, 0x00.
    // InjectDB reads this key back through GetInt.
    for (int i = 0; i < 4; ++i)
        nextBytes[size_t(i)] = char((uint32_t(next) >> (8 * i)) & 0xFF);
    changes.emplace_back(m_db->FullKey("countUniqueID"), nextBytes);
    // The stored session describes the points being replaced. If it stayed, StatisticsBlock would
    // print its figures above the new points.
    changes.emplace_back(m_db->FullKey("proofSession"), std::nullopt);
    if (!m_db->WriteBatch(changes))
    {
        Print(PRINT_ERROR, "Counting points not imported: the store refused the new points");
        return false;
    }
    // Reached only after the batch has succeeded, so a refused write leaves the counts as they
    // were. The counts change here, while m_points and m_nextUniqueID wait for InjectDB. Colours
    // without a point have no entry in the new map.
    m_countMap = std::move(counts);
    m_totalCount = next;
    return true;
}

// Collects the points in a local list and returns at the first bad line, before
// ReplaceStoredPoints has been called. A file without any point line is valid and empties the
// store.
bool CountingPointManager::IngestCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    std::string text;
    if (!ReadWholeFile(path, text))
        return false;
    std::vector<ColorPoint> points;
    for (const auto& [lineNumber, line] : TextNumbers::Lines(text))
    {
        const std::string trimmed(TextNumbers::Trimmed(line));
        if (trimmed.empty() || StartsWith(trimmed, "#") || StartsWith(trimmed, "/###") ||
            StartsWith(trimmed, "color,x,y,z"))
            continue;
        const std::vector<std::string> fields = TextNumbers::SplitFields(line, ',');
        glm::vec3 p(0.0f);
        // The size test comes first here and in the next statement, since a line with fewer fields
        // has no fields[1] to fields[3] to read.
        const std::optional<int> color = fields.size() == 4 ? ParseColor(fields[0]) : std::nullopt;
        const bool numbers = fields.size() == 4 && TextNumbers::ParseCoordinate(fields[1], p.x) &&
                             TextNumbers::ParseCoordinate(fields[2], p.y) && TextNumbers::ParseCoordinate(fields[3], p.z);
        if (color && numbers)
        {
            // The size is read before the point is added, so the first point gets id 0 and the ids
            // have no gaps, whatever lines were skipped.
            points.push_back({frame.FromCustomFrame(p, 0, 0), *color, int32_t(points.size())});
            continue;
        }
        // The first line is the header, whatever it says, unless it reads as a point.
        if (lineNumber == 1)
            continue;
        // The branches run in the order of the checks, so the last one is reached only when the
        // field count and the colour were good. "Red,1,2" is reported as having 3 fields.
        if (fields.size() != 4)
            ReportBadLine(path, lineNumber,
                          "has " + std::to_string(fields.size()) + " fields, not the four of color,x,y,z");
        else if (!color)
            ReportBadLine(path, lineNumber,
                          "names the colour \"" + fields[0] + "\", which is none of Red..Eraser or 0..7");
        else
            ReportBadLine(path, lineNumber, "holds a coordinate that is not a finite number within +-2^40");
        return false;
    }
    return ReplaceStoredPoints(points);
}

// Takes no frame: the result is already in voxels from the volume centre, so volumeSize must be in
// voxels too. Unlike IngestCSV it has no exemption for the first line, so a header without "#"
// makes the import fail.
bool CountingPointManager::IngestCSVFromVaa3D(const boost::filesystem::path& path, glm::vec3 volumeSize)
{
    std::string text;
    if (!ReadWholeFile(path, text))
        return false;
    std::vector<ColorPoint> points;
    for (const auto& [lineNumber, line] : TextNumbers::Lines(text))
    {
        const std::vector<std::string> fields = TextNumbers::SplitFields(line, ',');
        if (StartsWith(line, "#") || TextNumbers::Trimmed(line).empty())
            continue;
        float x = 0.0f, y = 0.0f, z = 0.0f;
        if (fields.size() < 4)
        {
            ReportBadLine(path, lineNumber, "has " + std::to_string(fields.size()) + " fields; a marker has four or more");
            return false;
        }
        if (!TextNumbers::ParseCoordinate(fields[0], x) || !TextNumbers::ParseCoordinate(fields[1], y) ||
            !TextNumbers::ParseCoordinate(fields[2], z))
        {
            ReportBadLine(path, lineNumber, "holds a coordinate that is not a finite number within +-2^40");
            return false;
        }
        // Moves the origin from the corner to the centre and turns y upwards. In a volume of 100 x
        // 80 x 40, the marker (10, 20, 5) becomes (10 - 50, 40 - 20, 5 - 20) = (-40, 20, -15).
        const glm::vec3 p(x - volumeSize.x * 0.5f, volumeSize.y * 0.5f - y, z - volumeSize.z * 0.5f);
        // Every marker becomes Red (0). The fourth field must be present, but it and the later
        // ones are not read.
        points.push_back({p, 0, int32_t(points.size())});
    }
    return ReplaceStoredPoints(points);
}

bool CountingPointManager::IngestJSON(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    std::string text;
    if (!ReadWholeFile(path, text))
        return false;
    Json::Value root;
    std::string errors;
    if (!SB::ParseJSON(text, root, &errors))
    {
        Print(PRINT_ERROR, "Error parsing json file");
        PrintFunc("File:%s\nline:%d\n", kSource, __LINE__);
        Print(PRINT_ERROR, "Counting points not imported from %s: %s", path.string().c_str(), errors.c_str());
        return false;
    }
    std::vector<ColorPoint> points;
    // JsonCpp accessors throw when a value cannot be converted, for example asString on a list.
    // The catch below turns that into a message and false, like the explicit checks.
    try
    {
        if (!root.isObject())
        {
            Print(PRINT_ERROR, "Counting points not imported from %s: the document is not an object",
                  path.string().c_str());
            return false;
        }
        // "countingList" is not read: ReplaceStoredPoints counts the colours again from the points
        // themselves.
        const Json::Value& list = root["countingPoints"];
        // A missing member, null, [] and {} all count as empty. Such a document is accepted and
        // replaces the stored points with none.
        if (!list.empty())
        {
            // An object is accepted as well as an array; the loop then runs over its member values
            // and ignores their keys.
            if (!list.isArray() && !list.isObject())
            {
                Print(PRINT_ERROR, "Counting points not imported from %s: \"countingPoints\" is not a list",
                      path.string().c_str());
                return false;
            }
            Print(PRINT_INFO, "loading: countingPoints");
            for (const Json::Value& e : list)
            {
                const size_t index = points.size();
                if (!e.isObject())
                {
                    Print(PRINT_ERROR, "Counting points not imported from %s: point %zu is not an object",
                          path.string().c_str(), index);
                    return false;
                }
                // asString also turns a JSON integer into text, so the colour may be "Yellow", "2"
                // or 2. A missing colour gives an empty string, which ParseColor refuses.
                const std::string name = e["color"].asString();
                const std::optional<int> color = ParseColor(name);
                if (!color)
                {
                    Print(PRINT_ERROR,
                          "Counting points not imported from %s: point %zu names the colour \"%s\", which is not "
                          "one of Red..Eraser",
                          path.string().c_str(), index, name.c_str());
                    return false;
                }
                glm::vec3 p(0.0f);
                for (int axis = 0; axis < 3; ++axis)
                {
                    const char* name = axis == 0 ? "x" : axis == 1 ? "y" : "z";
                    const Json::Value& value = e[name];
                    // The type is tested first because asDouble throws on a string that holds no
                    // number type. A coordinate in quotes, such as "1.5", is therefore refused
                    // with this message.
                    if (!value.isNumeric() || !TextNumbers::IsCoordinate(value.asDouble()))
                    {
                        Print(PRINT_ERROR,
                              "Counting points not imported from %s: \"%s\" of point %zu is missing or not a "
                              "finite number within +-2^40; the stored points are unchanged",
                              path.string().c_str(), name, index);
                        return false;
                    }
                    // The range was checked on the double, so narrowing to float cannot overflow
                    // here.
                    p[axis] = value.asFloat();
                }
                points.push_back({frame.FromCustomFrame(p, 0, 0), *color, int32_t(index)});
            }
        }
    }
    catch (const std::exception& e)
    {
        Print(PRINT_ERROR, "Counting points not imported from %s: %s; the stored points are unchanged",
              path.string().c_str(), e.what());
        return false;
    }
    return ReplaceStoredPoints(points);
}

// The position of a list is its colour: lists[2] holds the Yellow points. Fewer than seven lists,
// or empty ones, leave those colours without points, and no lists at all empties the store.
bool CountingPointManager::IngestLists(const std::vector<std::vector<glm::vec3>>& lists,
                                       const ProjectIO::CoordinateFrame& frame)
{
    constexpr size_t kColors = 7; // Red .. Violet; Eraser marks no point
    if (lists.size() > kColors)
    {
        Print(PRINT_ERROR, "Counting points not imported: %zu point lists given, one per colour Red..Violet (at most "
                           "%zu) is taken; the stored points are unchanged",
              lists.size(), kColors);
        return false;
    }
    std::vector<ColorPoint> points;
    for (size_t k = 0; k < lists.size(); ++k)
        for (size_t i = 0; i < lists[k].size(); ++i)
        {
            const glm::vec3& p = lists[k][i];
            if (!TextNumbers::IsCoordinate(p.x) || !TextNumbers::IsCoordinate(p.y) || !TextNumbers::IsCoordinate(p.z))
            {
                Print(PRINT_ERROR, "Counting points not imported: point %zu of list %zu has a coordinate that is not "
                                   "a finite number within +-2^40; the stored points are unchanged",
                      i, k);
                return false;
            }
            // Ids run on across the lists, as they must be unique over all colours. With three
            // points in the first list and two in the second, Red gets ids 0 to 2 and Orange 3 and
            // 4.
            points.push_back({frame.FromCustomFrame(p, 0, 0), int(k), int32_t(points.size())});
        }
    return ReplaceStoredPoints(points);
}
