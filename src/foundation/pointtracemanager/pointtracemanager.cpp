/*
 * Keeps one trace per trace colour, a map from frame to position, and edits, looks up, draws,
 * exports and imports these points. Positions are in project space in memory and in voxel units in
 * the store, so loading multiplies by the voxel size and saving divides by it. InjectDB has to run
 * before edits, because InsertPoint and ErasePoint write the changed trace through the accessor it
 * sets. Exports read memory, while both imports check the whole file first and then replace the
 * stored records in one batch, leaving the traces in memory as they are.
 */
#include "foundation/pointtracemanager/pointtracemanager.h"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include <json/json.h>

#include "configsettings/configmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "logging.h"
#include "misc/jsonparse.h"
#include "misc/textnumbers.h"
#include "projectfileio/coordinateframe.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace
{
// The position in the list is the id. "Eraser" (7) has a name but no entry in kColors and is no
// trace, so ids must pass ValidIndex before they index colours or traces.
constexpr std::array<const char*, 8> kNames = {"Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet", "Eraser"};
constexpr std::array<glm::ivec3, 7> kColors = {glm::ivec3(240, 0, 15),  glm::ivec3(255, 127, 0),
                                               glm::ivec3(255, 240, 15), glm::ivec3(0, 240, 15),
                                               glm::ivec3(0, 255, 255), glm::ivec3(0, 0, 255),
                                               glm::ivec3(139, 0, 139)};

bool ValidIndex(int trace)
{
    // The cast lets one comparison reject both ends: -1 becomes 4294967295, which is far above the
    // count.
    return unsigned(trace) < unsigned(PointTraceManager::kTraceCount);
}

// The trace index of a name, or -1 for anything but the seven trace names.
int TraceIndexOf(const std::string& name)
{
    // The name lookup also knows "Eraser" and returns 7 for it; the range check turns that into
    // -1, so no record or import can address a slot beyond the traces.
    const int id = PointTraceManager::GetIDNameByColor(name);
    return ValidIndex(id) ? id : -1;
}

std::string Line(const char* name, uint32_t frame, const glm::vec3& p)
{
    // Room enough for the longest line: a float prints with "%f" in at most 47 characters, so
    // three of them, a ten-digit frame, a six-letter name, four commas and the newline come to
    // 162.
    char text[256];
    std::snprintf(text, sizeof text, "%s,%u,%f,%f,%f\n", name, frame, double(p.x), double(p.y), double(p.z));
    return text;
}

bool WriteFile(const std::string& path, const std::string& text, const char* what)
{
    // Gives false both when the file cannot be opened and when the text cannot be written. The log
    // line is written here, so callers just pass the result on.
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (!file.Valid() || !file.WriteString(text))
    {
        Print(PRINT_ERROR, "Point traces not exported: %s %s cannot be written", what, path.c_str());
        return false;
    }
    return true;
}
} // namespace

PointTraceManager::PointTraceManager()
{
    // Every trace has its slot from the start, at the index equal to its colour id. The other
    // methods index the vector after checking the id alone, so its size must stay kTraceCount.
    traces.resize(kTraceCount);
    for (int i = 0; i < kTraceCount; ++i)
        traces[size_t(i)].name = GetColorNameByID(i);
}

glm::ivec3 PointTraceManager::GetColorByID(int id)
{
    // An id that is no trace gives black instead of reading past the table.
    return ValidIndex(id) ? kColors[size_t(id)] : glm::ivec3(0);
}

const char* PointTraceManager::GetColorNameByID(int id)
{
    return unsigned(id) < kNames.size() ? kNames[size_t(id)] : "Error";
}

int PointTraceManager::GetIDNameByColor(const std::string& name)
{
    // Goes from name to id, with an exact, case-sensitive match: "Green" gives 3, "green" gives
    // -1.
    for (size_t i = 0; i < kNames.size(); ++i)
        if (name == kNames[i])
            return int(i);
    return -1;
}

glm::vec3 PointTraceManager::VoxelSize() const
{
    // Without a stored "voxelSize" the factor is 1, so project space and voxel units coincide.
    return db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
}

// Rewrites the whole record of one trace, even when a single point changed. The index is not
// checked here; callers do that first.
void PointTraceManager::SaveTrace(int trace)
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return;
    // Works on a copy, because the division must not touch the positions in memory. With a voxel
    // size of 0.5, an x of 3.0 in memory is stored as 6.0.
    Trace stored = traces[size_t(trace)];
    const glm::vec3 vs = VoxelSize();
    for (auto& entry : stored.pointMap)
        entry.second /= vs;
    db.Put<Trace>(db.FullKey(std::string("tracking::") + GetColorNameByID(trace)).c_str(), stored);
}

void PointTraceManager::InjectDB(ProjectIO::DBAccessor store)
{
    db = std::move(store);
    // The older records are converted before the current ones are read, so that migrated traces
    // are picked up by the same call.
    const glm::vec3 vs = VoxelSize();
    std::vector<std::pair<std::string, Trace>> legacy;
    db.GetAllWithPrefix<Trace>(db.FullKey("traces::"), legacy);
    for (auto& [key, trace] : legacy)
    {
        if (TraceIndexOf(trace.name) < 0)
        {
            Print(PRINT_WARNING, "Point traces: the older record %s names no trace (\"%s\"); it is not kept", key.c_str(),
                  trace.name.c_str());
            continue;
        }
        // Older records hold project-space positions; dividing gives the voxel units that the load
        // below multiplies back. A current record of the same name is overwritten.
        for (auto& entry : trace.pointMap)
            entry.second /= vs;
        db.Put<Trace>(db.FullKey("tracking::" + trace.name).c_str(), trace);
    }
    if (!legacy.empty())
        db.DeleteWithPrefix("traces::");

    std::vector<std::pair<std::string, Trace>> records;
    db.GetAllWithPrefix<Trace>(db.FullKey("tracking::"), records);
    for (auto& [key, trace] : records)
    {
        // The name inside the record chooses the slot, not the key it was found under.
        const int i = TraceIndexOf(trace.name);
        if (i < 0)
        {
            Print(PRINT_WARNING, "Point traces: the record %s names no trace (\"%s\"); it is skipped", key.c_str(),
                  trace.name.c_str());
            continue;
        }
        for (auto& entry : trace.pointMap)
            entry.second *= vs;
        traces[size_t(i)].name = trace.name;
        traces[size_t(i)].pointMap = std::move(trace.pointMap);
    }
}

void PointTraceManager::InsertPoint(int trace, uint32_t frame, const glm::vec3& position)
{
    if (!ValidIndex(trace))
        return;
    // A point already at this frame is replaced, which keeps one position per frame.
    traces[size_t(trace)].pointMap[frame] = position;
    SaveTrace(trace);
}

void PointTraceManager::ErasePoint(int trace, uint32_t frame)
{
    if (!ValidIndex(trace))
        return;
    traces[size_t(trace)].pointMap.erase(frame);
    SaveTrace(trace);
}

// Empties memory only and keeps the slots and their names. A stored record stays until its trace
// is next saved or an import replaces it.
void PointTraceManager::ClearAllTrace()
{
    for (Trace& trace : traces)
        trace.pointMap.clear();
}

// The flag is true when the position is that of a real point: the one at the frame, the first one
// before the trace starts, or the last one after it ends. It is false for an interpolated
// position, and also for a bad index or an empty trace, where the position is zero.
std::pair<bool, glm::vec3> PointTraceManager::GetPositionAtFrame(int trace, uint32_t f) const
{
    if (!ValidIndex(trace) || traces[size_t(trace)].pointMap.empty())
        return {false, glm::vec3(0.0f)};
    const Trace::PointMap& points = traces[size_t(trace)].pointMap;
    const auto u = points.upper_bound(f);
    if (u == points.begin())
        return {true, u->second};
    const auto l = std::prev(u);
    // Between two points the position is linear in the frame: with points at 10 and 20, frame 15
    // gives t = 0.5, the midpoint. Frame 10 itself skips this and returns its own point.
    if (u != points.end() && f != l->first)
    {
        const float t = float(f - l->first) / float(u->first - l->first);
        return {false, l->second + (u->second - l->second) * t};
    }
    return {true, l->second};
}

// Finds the nearest point strictly before the frame. With points at 10 and 20, frames 15 and 20
// both give the point of 10, and frame 10 gives none. A frame ahead of the whole trace, such as 5,
// gives the first point.
std::pair<bool, glm::vec3> PointTraceManager::GetPositionLowerBoundAtFrame(int trace, uint32_t f) const
{
    if (!ValidIndex(trace) || traces[size_t(trace)].pointMap.empty())
        return {false, glm::vec3(0.0f)};
    const Trace::PointMap& points = traces[size_t(trace)].pointMap;
    const auto u = points.upper_bound(f);
    if (u == points.begin())
        return {true, u->second};
    const auto l = std::prev(u);
    if (l->first != f)
        return {true, l->second};
    if (l != points.begin())
        return {true, std::prev(l)->second};
    return {false, glm::vec3(0.0f)};
}

std::pair<bool, glm::vec3> PointTraceManager::GetPositionUpperBoundAtFrame(int trace, uint32_t f) const
{
    if (!ValidIndex(trace))
        return {false, glm::vec3(0.0f)};
    const Trace::PointMap& points = traces[size_t(trace)].pointMap;
    // Strictly later than the frame: with points at 10 and 20, frame 10 gives the point of 20 and
    // frame 20 gives none. An empty trace needs no test of its own, since the search then returns
    // the end.
    const auto u = points.upper_bound(f);
    if (u == points.end())
        return {false, glm::vec3(0.0f)};
    return {true, u->second};
}

PointTraceManager::NearestPoint PointTraceManager::GetNearestPoint(const glm::vec3& p) const
{
    NearestPoint result;
    // Also the search limit: if no point is nearer than this, the default NearestPoint is
    // returned. The strict comparison below lets the first of equally near points win, that is the
    // lower trace, then the earlier frame.
    float best = 1e12f;
    for (int i = 0; i < kTraceCount; ++i)
        for (const auto& [frame, position] : traces[size_t(i)].pointMap)
        {
            const float d = glm::distance(p, position);
            if (d < best)
            {
                best = d;
                result = NearestPoint{frame, i, position};
            }
        }
    return result;
}

void PointTraceManager::Update(GeometryRenderer* renderer, BaseProject* project)
{
    if (!showPoints || !renderer)
        return;
    const float r = ConfigManager::GetFloatVariable("radiusMultiplier");
    uint32_t f = 0xFFFFFFFFu;
    // For a project that is not a voxel project the count stays -1, so the traces are drawn as
    // loose points and the frame value is not used.
    int n = -1;
    if (const VoxelProject* voxels = BaseProject::ToVoxelProject(project))
    {
        f = uint32_t(voxels->GetCurrentFrameId());
        n = voxels->GetFrameCount();
    }
    for (int i = 0; i < kTraceCount; ++i)
    {
        const Trace& trace = traces[size_t(i)];
        if (trace.pointMap.empty())
            continue;
        const glm::ivec3 c = GetColorByID(i);
        for (const auto& entry : trace.pointMap)
            renderer->AddVertex(entry.second, r * defaultPointRadius, glm::ivec4(c, 255));
        // With fewer than two frames there is no path to join up and no current position to mark.
        if (n < 2)
        {
            renderer->EndPoints();
            continue;
        }
        renderer->EndLineStripWithPoints();
        // Empty traces were skipped above, so a false flag here can only mean an interpolated
        // position. A real point gets a marker of three times the radius, fully opaque; an
        // interpolated one has normal size and alpha 120.
        const auto [held, position] = GetPositionAtFrame(i, f);
        if (held)
            renderer->AddVertex(position, defaultPointRadius * 3.0f * r, glm::ivec4(c, 255));
        else
            renderer->AddVertex(position, defaultPointRadius * r, glm::ivec4(c, 120));
        renderer->EndPoints();
    }
}

// ---- Files ------------------------------------------------------------------------------------

bool PointTraceManager::DumpCSV(const std::string& path, const ProjectIO::CoordinateFrame& frame) const
{
    std::string text = "series,frame,x,y,z\n";
    const glm::vec3 vs = VoxelSize();
    // Positions go from project space to voxels and then to the caller's frame, the reverse of
    // what the import undoes. A trace without points leaves no line.
    for (const Trace& trace : traces)
        for (const auto& [f, position] : trace.pointMap)
            text += Line(trace.name.c_str(), f, frame.ToCustomFrame(ProjectIO::PhysicalToVoxels(position, vs), 0, 0));
    return WriteFile(path, text, "CSV file");
}

bool PointTraceManager::DumpJSON(const std::string& path, const ProjectIO::CoordinateFrame& frame) const
{
    Json::Value root(Json::objectValue);
    Json::Value& list = root["traceList"] = Json::Value(Json::objectValue);
    const glm::vec3 vs = VoxelSize();
    for (const Trace& trace : traces)
    {
        // An empty trace still gets its empty array, so reading the file back keeps a record for
        // it. The reference stays tied to the tree, so appending below fills the root value
        // directly.
        Json::Value& points = list[trace.name] = Json::Value(Json::arrayValue);
        for (const auto& [f, position] : trace.pointMap)
        {
            const glm::vec3 p = frame.ToCustomFrame(ProjectIO::PhysicalToVoxels(position, vs), 0, 0);
            Json::Value point(Json::objectValue);
            point["frame"] = Json::UInt(f);
            point["x"] = double(p.x);
            point["y"] = double(p.y);
            point["z"] = double(p.z);
            points.append(point);
        }
    }
    return WriteFile(path, root.toStyledString(), "JSON file");
}

// Makes the given traces, already in voxel units, the whole stored set: a trace that is not in the
// list loses its record. Failure to list or to write gives false.
bool PointTraceManager::ReplaceStoredTraces(const std::vector<Trace>& stored, const std::string& path)
{
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    std::vector<std::pair<std::string, std::string>> old;
    if (!db.GetAllRawWithPrefix(db.FullKey("tracking::"), old))
    {
        Print(PRINT_ERROR, "Point traces not imported from %s: the stored traces cannot be listed", path.c_str());
        return false;
    }
    // An entry without a value removes its key. These come ahead of the new records, so a key in
    // both groups has its new value last.
    for (const auto& entry : old)
        changes.emplace_back(entry.first, std::nullopt);
    for (const Trace& trace : stored)
        changes.emplace_back(db.FullKey("tracking::" + trace.name), ProjectIO::StoreDetail::Encode(trace));
    if (!db.WriteBatch(changes))
    {
        Print(PRINT_ERROR, "Point traces not imported from %s: the metadata store refused them", path.c_str());
        return false;
    }
    return true;
}

bool PointTraceManager::IngestCSV(const std::string& path, const ProjectIO::CoordinateFrame& frame)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid())
    {
        Print(PRINT_ERROR, "Point traces not imported: %s cannot be opened", path.c_str());
        return false;
    }
    const std::string text = file.ReadAllText();
    // All traces are present from the start, so one that the file does not mention is stored
    // empty.
    std::vector<Trace> collected(kTraceCount);
    for (int i = 0; i < kTraceCount; ++i)
        collected[size_t(i)].name = GetColorNameByID(i);
    // Logs the reason and returns false, so that each check can report and leave in one statement.
    // Nothing has been written at that point.
    const auto refuse = [&](size_t line, const std::string& why) {
        Print(PRINT_ERROR, "Point traces not imported from %s: line %zu %s; the stored traces are unchanged",
              path.c_str(), line, why.c_str());
        return false;
    };
    for (const auto& [lineNumber, line] : TextNumbers::Lines(text))
    {
        if (lineNumber == 1 || TextNumbers::Trimmed(line).empty())
            continue; // the header; blank lines carry nothing
        const std::vector<std::string> fields = TextNumbers::SplitFields(line, ',');
        if (fields.size() != 5)
            return refuse(lineNumber, "has " + std::to_string(fields.size()) + " fields, not the five of series,frame,x,y,z");
        // The series: one of the seven trace names, or its number 0..6.
        const std::string series(TextNumbers::Trimmed(fields[0]));
        // The name is tried first, then the number: "Green" and "3" choose the same trace, while
        // "Eraser" and "7" are refused.
        int i = TraceIndexOf(series);
        int32_t number = -1;
        if (i < 0 && TextNumbers::ParseInt32(series, number) && ValidIndex(number))
            i = number;
        if (i < 0)
            return refuse(lineNumber, "names the series \"" + series + "\", which is none of the seven trace names "
                                      "(Red..Violet) or their numbers 0..6");
        // Parsed in 64 bits so that the range can be checked before narrowing: 4294967296 is
        // refused and does not wrap round to frame 0.
        int64_t f = 0;
        glm::vec3 p(0.0f);
        if (!TextNumbers::ParseInt64(fields[1], f) || f < 0 || f > int64_t(std::numeric_limits<uint32_t>::max()))
            return refuse(lineNumber, "holds the frame \"" + fields[1] + "\", which is not a whole number from 0");
        if (!TextNumbers::ParseCoordinate(fields[2], p.x) || !TextNumbers::ParseCoordinate(fields[3], p.y) ||
            !TextNumbers::ParseCoordinate(fields[4], p.z))
            return refuse(lineNumber, "holds a coordinate that is not a finite number within +-2^40");
        // The conversion yields voxel units, which is what the store holds, so no voxel size is
        // applied. If a series repeats a frame, the later line wins.
        collected[size_t(i)].pointMap[uint32_t(f)] = frame.FromCustomFrame(p, 0, 0);
    }
    return ReplaceStoredTraces(collected, path);
}

bool PointTraceManager::IngestJSON(const std::string& path, const ProjectIO::CoordinateFrame& frame)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    Json::Value root;
    std::string reason = "the file cannot be read";
    // The preset reason serves for a file that did not open; a parse failure can put its own text
    // there.
    if (!file.Valid() || !SB::ParseJSON(file.ReadAllText(), root, &reason))
    {
        Print(PRINT_ERROR, "Error parsing json file\n");
        PrintFunc("File:%s\nline:%d\n", "foundation/pointtracemanager/pointtracemanager", 325);
        Print(PRINT_ERROR, "Point traces not imported from %s: %s; the stored traces are unchanged", path.c_str(),
              reason.c_str());
        return false;
    }
    // Holds just the traces the file names, unlike the CSV import, so the record of a trace it
    // leaves out is removed.
    std::vector<Trace> collected;
    // Catches the checks' own exceptions as well as those jsoncpp throws, for example when the
    // root is an array and is asked for a named member.
    try
    {
        const Json::Value& list = root["traceList"];
        // A missing "traceList" passes as a list without members, and the import then leaves no
        // stored traces.
        if (!list.isNull() && !list.isObject())
            throw std::runtime_error("\"traceList\" is not an object");
        for (const std::string& name : list.getMemberNames())
        {
            if (TraceIndexOf(name) < 0)
                throw std::runtime_error("\"" + name + "\" is not one of the seven trace names");
            Trace trace;
            trace.name = name;
            const Json::Value& points = list[name];
            if (!points.isArray())
                throw std::runtime_error("the points of \"" + name + "\" are not an array");
            for (const Json::Value& point : points)
            {
                if (!point.isObject())
                    throw std::runtime_error("a point of \"" + name + "\" is not an object");
                glm::vec3 p(0.0f);
                for (int axis = 0; axis < 3; ++axis)
                {
                    const Json::Value& value = point[axis == 0 ? "x" : axis == 1 ? "y" : "z"];
                    // The range is tested on the double, before the value is narrowed to float. A
                    // missing axis reads as null, which is not numeric, and is refused here too.
                    if (!value.isNumeric() || !TextNumbers::IsCoordinate(value.asDouble()))
                        throw std::runtime_error("a point of \"" + name + "\" has a coordinate that is missing or "
                                                 "not a finite number within +-2^40");
                    p[axis] = value.asFloat();
                }
                // Tested before asUInt, which throws for values it cannot convert. A missing,
                // negative or fractional frame ends the import.
                if (!point["frame"].isUInt())
                    throw std::runtime_error("a point of \"" + name + "\" has no frame that is a whole number from 0");
                trace.pointMap[point["frame"].asUInt()] = frame.FromCustomFrame(p, 0, 0);
            }
            collected.push_back(std::move(trace));
        }
    }
    catch (const std::exception& e)
    {
        Print(PRINT_ERROR, "Point traces not imported from %s: %s; the stored traces are unchanged", path.c_str(),
              e.what());
        return false;
    }
    // Reached only after every trace has passed, so a bad point late in the file cannot leave half
    // an import behind.
    return ReplaceStoredTraces(collected, path);
}
