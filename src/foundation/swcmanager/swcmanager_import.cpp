// SWCManager: the trace imports (SWC files, Vaa3D SWC, NEURON HOC, a graph value, MouseLight
// neuron JSON, voltage series). Every file is parsed whole before anything is stored, and the
// stored records change in one write batch, so a file that cannot be read or parsed leaves the
// stored trace as it was. What an SWC file holds beyond a tree (an id given again, a parent that
// is not in the file, a loop) is imported as the file holds it and reported once per file; the
// trace manager copes with such records where it reads them (InjectDB).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>

#include <json/json.h>

#include "configsettings/configmanager.h"
#include "foundation/swcmanager/hocreader.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/swcmanager/swcmanagerdetail.h"
#include "logging.h"
#include "misc/jsonparse.h"
#include "misc/textnumbers.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace
{
using Batch = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A parse failure: why, and the line it names (0: the line being read).
struct ParseError
{
    std::string message;
    size_t line = 0;
};

// The columns of an SWC line: the words between runs of blanks and tabs, so that columns
// aligned with several blanks, a line that starts with blanks and a blank before the line end
// read as the plain form does.
std::vector<std::string> Columns(const std::string& line)
{
    return TextNumbers::SplitWords(line);
}

// The lines of an SWC file, read once from its start: ended by LF, CR LF or a CR alone (files
// of old Mac programs), each counted as one line end; a UTF-8 byte-order mark before the first
// line is not part of it.
class SWCLines
{
public:
    explicit SWCLines(std::istream& in) : m_in(in) {}

    // The next line and its number from 1; false at the end of the file.
    bool Next(std::string& line, size_t& number)
    {
        if (m_at >= m_pieces.size() && !Fill())
            return false;
        line = std::move(m_pieces[m_at++]);
        number = ++m_number;
        return true;
    }
    // Whether anything at all was read (a file of no bytes holds no line).
    bool AnyBytes() const { return m_anyBytes; }
    bool Failed() const { return m_in.bad(); }

private:
    // The lines of the next piece up to a LF: the piece split at its CRs, a CR that ends it (the
    // CR of a CR LF, or the last CR of the file) ending its last line.
    bool Fill()
    {
        m_pieces.clear();
        m_at = 0;
        std::string piece;
        if (!std::getline(m_in, piece))
            return false;
        m_anyBytes = true;
        if (m_first)
        {
            m_first = false;
            if (piece.compare(0, 3, "\xEF\xBB\xBF") == 0)
                piece.erase(0, 3);
        }
        size_t from = 0;
        for (size_t cr; (cr = piece.find('\r', from)) != std::string::npos; from = cr + 1)
            m_pieces.push_back(piece.substr(from, cr - from));
        if (from < piece.size() || m_pieces.empty())
            m_pieces.push_back(piece.substr(from));
        return true;
    }

    std::istream& m_in;
    std::vector<std::string> m_pieces;
    size_t m_at = 0;
    size_t m_number = 0;
    bool m_first = true;
    bool m_anyBytes = false;
};

// "PATH line N: WHAT", or "PATH: WHAT" for what concerns no line (line 0).
std::string Describe(const boost::filesystem::path& path, size_t line, const std::string& what)
{
    return path.string() + (line ? " line " + std::to_string(line) : std::string()) + ": " + what;
}

// The leading decimal number of a piece the way atoll reads it: 0 when there is none.
int64_t LenientInt64(const std::string& piece)
{
    int64_t value = 0;
    return SWCDetail::ParseInt64(piece, value) ? value : 0;
}

int64_t StrictInt64(const std::string& piece, const char* column)
{
    int64_t value = 0;
    if (!TextNumbers::ParseInt64(piece, value))
        throw ParseError{std::string("the ") + column + " \"" + SWCDetail::OneLine(piece) + "\" is not a number"};
    return value;
}

int32_t StrictInt32(const std::string& piece, const char* column)
{
    int32_t value = 0;
    if (!TextNumbers::ParseInt32(piece, value))
        throw ParseError{std::string("the ") + column + " \"" + SWCDetail::OneLine(piece) +
                         "\" is not a 32-bit number"};
    return value;
}

float StrictFloat(const std::string& piece, const char* column)
{
    float value = 0.0f;
    if (!TextNumbers::ParseFloat(piece, value))
        throw ParseError{std::string("the ") + column + " \"" + SWCDetail::OneLine(piece) +
                         "\" is not a number in range"};
    return value;
}

const std::string& Piece(const std::vector<std::string>& pieces, size_t i, const char* column)
{
    if (i >= pieces.size())
        throw ParseError{std::string("the ") + column + " column is missing"};
    return pieces[i];
}

constexpr float kMaxMagnitude = TextNumbers::kMaxCoordinate;

float Coordinate(const std::string& piece, const char* column)
{
    const float value = StrictFloat(piece, column);
    if (std::fabs(value) > kMaxMagnitude)
        throw ParseError{std::string("the ") + column + " " + SWCDetail::OneLine(piece) + " is beyond +-2^40"};
    return value;
}

float Radius(const std::string& piece)
{
    const float value = StrictFloat(piece, "radius");
    if (value < 0.0f || value > kMaxMagnitude)
        throw ParseError{"the radius " + SWCDetail::OneLine(piece) + " is not between 0 and 2^40"};
    return value;
}

// One vertex line of an SWC file, as read.
struct SWCLine
{
    int64_t id = 0;
    int64_t parent = -1;
    int32_t type = 0;
    glm::vec3 p{0.0f};
    float radius = 0.0f;
    size_t line = 0;
};

// The seven columns of a vertex line: id type x y z radius parent. lenientType: the type is
// read as atoi does (Vaa3D's files), otherwise it must be a number.
SWCLine ReadColumns(const std::vector<std::string>& pieces, size_t lineNumber, bool lenientType)
{
    SWCLine l;
    l.line = lineNumber;
    l.id = StrictInt64(Piece(pieces, 0, "id"), "id");
    l.type = lenientType ? int32_t(std::clamp<int64_t>(LenientInt64(Piece(pieces, 1, "type")),
                                                       std::numeric_limits<int32_t>::min(),
                                                       std::numeric_limits<int32_t>::max()))
                         : StrictInt32(Piece(pieces, 1, "type"), "type");
    l.p.x = Coordinate(Piece(pieces, 2, "x"), "x");
    l.p.y = Coordinate(Piece(pieces, 3, "y"), "y");
    l.p.z = Coordinate(Piece(pieces, 4, "z"), "z");
    l.radius = Radius(Piece(pieces, 5, "radius"));
    l.parent = StrictInt64(Piece(pieces, 6, "parent"), "parent");
    return l;
}

// Ids are not negative (-1 is the parent of a root).
void CheckIds(const std::vector<SWCLine>& lines)
{
    for (const SWCLine& l : lines)
        if (l.id < 0)
            throw ParseError{"the id " + std::to_string(l.id) + " is negative", l.line};
}

// What a file holds beyond a tree, all of it imported as it stands: ids given again (the later
// line's vertex record replaces the earlier one), parents that are no id of the file (the edge
// is stored all the same) and edges that close a loop (a parent chain that comes back, a vertex
// its own parent, a vertex given again under another parent). Counts with the first line of each.
struct Irregular
{
    size_t repeated = 0, repeatedLine = 0;
    size_t absentParents = 0, absentLine = 0;
    size_t loops = 0, loopLine = 0;
};

Irregular Survey(const std::vector<SWCLine>& lines)
{
    Irregular found;
    const auto note = [](size_t& count, size_t& first, size_t line) {
        if (count++ == 0)
            first = line;
    };
    std::set<int64_t> ids;
    for (const SWCLine& l : lines)
        if (!ids.insert(l.id).second)
            note(found.repeated, found.repeatedLine, l.line);
    SWCDetail::LoopCounter joined;
    std::set<std::pair<int64_t, int64_t>> edges; // a line given twice is one stored edge
    for (const SWCLine& l : lines)
    {
        if (l.parent == -1)
            continue;
        if (!ids.count(l.parent))
            note(found.absentParents, found.absentLine, l.line);
        else if (edges.insert({l.parent, l.id}).second && joined.Add(l.parent, l.id))
            note(found.loops, found.loopLine, l.line);
    }
    return found;
}

// One line for a file that is not a plain tree, with what was done about it.
void ReportIrregular(const char* what, const boost::filesystem::path& path, const Irregular& found)
{
    std::string text;
    const auto add = [&](size_t count, size_t line, const char* one, const char* many, const char* done) {
        if (!count)
            return;
        text += (text.empty() ? "" : "; ") + std::to_string(count) + " " + (count == 1 ? one : many) +
                " (first on line " + std::to_string(line) + ")" + done;
    };
    add(found.repeated, found.repeatedLine, "id given again", "ids given again",
        ": the later line's vertex replaces the earlier");
    add(found.absentParents, found.absentLine, "parent that is no id of the file",
        "parents that are no ids of the file", ": the edge is stored all the same");
    add(found.loops, found.loopLine, "edge that closes a loop", "edges that close loops", "");
    if (!text.empty())
        Print(PRINT_WARNING, "%s: %s is imported as it stands: %s", what, path.string().c_str(), text.c_str());
}

int64_t Shifted(int64_t id, int64_t shift)
{
    int64_t out = 0;
    if (__builtin_add_overflow(id, shift, &out))
        throw ParseError{"the id " + std::to_string(id) + " shifted after the earlier files does not fit 64 bits"};
    return out;
}
} // namespace

namespace
{
// Records of one import, gathered before anything is stored: one per key, a later record
// with the key of an earlier one taking its place.
struct Records
{
    std::vector<SWCP::Vertex> vertices; // stored units
    std::vector<SWCP::Edge> edges;
    std::vector<SWCManager::SectionMapping> sections;
    std::map<int64_t, size_t> vertexAt;
    std::set<std::pair<int64_t, int64_t>> edgeKeys;

    void AddVertex(const SWCP::Vertex& v)
    {
        const auto [at, added] = vertexAt.emplace(v.id, vertices.size());
        if (added)
            vertices.push_back(v);
        else
            vertices[at->second] = v;
    }
    void AddEdge(const SWCP::Edge& e)
    {
        if (edgeKeys.insert({e.idParent, e.idChild}).second)
            edges.push_back(e);
    }
};

// Puts every record into a batch, after deleting the stored vertices and edges when replacing.
bool WriteRecords(ProjectIO::DBAccessor& db, const Records& records, bool replace, const char* what)
{
    Batch batch;
    if (replace)
        for (const char* prefix : {"edge::", "swcVertices::"})
        {
            std::vector<std::pair<std::string, std::string>> old;
            if (!db.GetAllRawWithPrefix(db.FullKey(prefix), old))
            {
                Print(PRINT_ERROR, "%s: the stored trace could not be read; nothing was changed", what);
                return false;
            }
            for (auto& [key, value] : old)
                batch.emplace_back(std::move(key), std::nullopt);
        }
    for (const SWCP::Vertex& v : records.vertices)
        batch.emplace_back(db.FullKey(SWCDetail::VertexName(v.id)), SWCDetail::PackVertex(v));
    for (const SWCP::Edge& e : records.edges)
        batch.emplace_back(db.FullKey(SWCDetail::EdgeName(e.idParent, e.idChild)), SWCDetail::PackEdge(e));
    for (const SWCManager::SectionMapping& m : records.sections)
        batch.emplace_back(db.FullKey("sectionMapping::" + std::to_string(m.vertexId) + "-" + std::to_string(m.section)),
                           ProjectIO::StoreDetail::Encode(m));
    if (!db.WriteBatch(batch))
    {
        Print(PRINT_ERROR, "%s: the project store refused the records; nothing was changed", what);
        return false;
    }
    Print(PRINT_INFO, "%s: %zu vertices and %zu edges stored", what, records.vertices.size(), records.edges.size());
    return true;
}

bool Attached(const ProjectIO::DBAccessor& db, const char* what)
{
    if (db.IsOpen())
        return true;
    Print(PRINT_ERROR, "%s: no project store is attached", what);
    return false;
}

// The proofreading file of the project belongs to the trace it was made for.
void DeleteProofreadFile(const std::string& projectName)
{
    SB::FileSystem::Delete(SWCManager::ProofreadFileName(projectName), SB::Location::LocalAppData);
}
} // namespace

bool SWCManager::IngestSWCs(const std::vector<boost::filesystem::path>& paths, const std::string& projectName,
                            const ProjectIO::CoordinateFrame& frame)
{
    static const char* kWhat = "SWC import";
    if (!Attached(m_db, kWhat))
        return false;
    if (paths.empty())
    {
        Print(PRINT_ERROR, "%s: no file given", kWhat);
        return false;
    }
    Records records;
    std::vector<std::pair<boost::filesystem::path, Irregular>> irregular;
    // The ids of each later file follow the largest id before it (files numbered from 1 keep
    // their numbers after the earlier files' numbers).
    std::optional<int64_t> largest;
    for (const boost::filesystem::path& path : paths)
    {
        std::ifstream in(path.string(), std::ios::binary);
        if (!in)
        {
            Print(PRINT_ERROR, "%s: cannot open %s; the stored trace is unchanged", kWhat, path.string().c_str());
            return false;
        }
        glm::vec3 offset(0.0f);
        std::vector<SWCLine> lines;
        size_t lineNumber = 0;
        try
        {
            SWCLines reader(in);
            std::string line;
            bool header = true;
            while (reader.Next(line, lineNumber))
            {
                if (header && !line.empty() && line[0] == '#')
                {
                    if (line.compare(0, 8, "# OFFSET") == 0)
                    {
                        const std::vector<std::string> pieces = Columns(line);
                        offset = glm::vec3(Coordinate(Piece(pieces, 2, "offset x"), "offset x"),
                                           Coordinate(Piece(pieces, 3, "offset y"), "offset y"),
                                           Coordinate(Piece(pieces, 4, "offset z"), "offset z"));
                    }
                    continue;
                }
                header = false;
                const size_t first = line.find_first_not_of(" \t\r\n\v\f");
                if (first == std::string::npos)
                    continue;
                if (line[first] == '#')
                    continue; // a comment among the data
                lines.push_back(ReadColumns(Columns(line), lineNumber, false));
            }
            if (reader.Failed())
                throw ParseError{"the file could not be read to its end"};
            if (!reader.AnyBytes())
                throw ParseError{"the file is empty"};
            if (lines.empty())
                throw ParseError{"the file holds no vertex line"};
            CheckIds(lines);
            int64_t shift = 0;
            if (largest)
            {
                const int64_t smallest =
                    std::min_element(lines.begin(), lines.end(), [](auto& a, auto& b) { return a.id < b.id; })->id;
                int64_t gap = 0;
                if (__builtin_sub_overflow(*largest, smallest, &gap) || __builtin_add_overflow(gap, 1, &shift))
                    throw ParseError{"the ids do not fit 64 bits after the earlier files' ids"};
            }
            for (const SWCLine& l : lines)
            {
                SWCP::Vertex v;
                v.id = Shifted(l.id, shift);
                const glm::vec3 p = frame.FromCustomFrame(l.p + offset, 0, 0);
                v.x = double(p.x);
                v.y = double(p.y);
                v.z = double(p.z);
                v.radius = frame.FromCustomFrame(l.radius, 0);
                v.type = l.type;
                v.visited = false;
                if (l.parent != -1)
                    records.AddEdge({Shifted(l.parent, shift), v.id});
                records.AddVertex(v);
                largest = largest ? std::max(*largest, v.id) : v.id;
            }
            irregular.emplace_back(path, Survey(lines));
        }
        catch (const ParseError& e)
        {
            Print(PRINT_ERROR, "%s: %s; the stored trace is unchanged", kWhat,
                  Describe(path, e.line ? e.line : lineNumber, e.message).c_str());
            return false;
        }
    }
    if (!WriteRecords(m_db, records, true, kWhat))
        return false;
    for (const auto& [path, found] : irregular)
        ReportIrregular(kWhat, path, found);
    DeleteProofreadFile(projectName);
    return true;
}

bool SWCManager::IngestSWCFromVaa3D(const boost::filesystem::path& path, const glm::vec3& volumeSize,
                                    const std::string& projectName)
{
    static const char* kWhat = "Vaa3D SWC import";
    if (!Attached(m_db, kWhat))
        return false;
    std::ifstream in(path.string(), std::ios::binary);
    if (!in)
    {
        Print(PRINT_ERROR, "%s: cannot open %s; the stored trace is unchanged", kWhat, path.string().c_str());
        return false;
    }
    const glm::vec3 voxelSize = m_db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
    const float mean = SWCDetail::MeanVoxelSize(voxelSize);
    Records records;
    std::vector<SWCLine> lines;
    size_t lineNumber = 0;
    try
    {
        SWCLines reader(in);
        std::string line;
        bool header = true;
        bool any = false;
        while (reader.Next(line, lineNumber))
        {
            if (header && !line.empty() && line[0] == '#')
                continue;
            header = false;
            any = true;
            lines.push_back(ReadColumns(Columns(line), lineNumber, true));
        }
        if (reader.Failed())
            throw ParseError{"the file could not be read to its end"};
        if (!reader.AnyBytes())
            throw ParseError{"the file is empty"};
        if (!any)
            throw ParseError{"the file holds no data line"};
        CheckIds(lines);
        for (const SWCLine& l : lines)
        {
            SWCP::Vertex v;
            v.id = l.id;
            v.type = l.type;
            v.x = double(l.p.x / voxelSize.x - volumeSize.x * 0.5f);
            v.y = double(volumeSize.y * 0.5f - l.p.y / voxelSize.y);
            v.z = double(l.p.z / voxelSize.z - volumeSize.z * 0.5f);
            v.radius = l.radius / mean;
            v.visited = false;
            if (l.parent != -1)
                records.AddEdge({l.parent, v.id});
            records.AddVertex(v);
        }
    }
    catch (const ParseError& e)
    {
        Print(PRINT_ERROR, "%s: %s; the stored trace is unchanged", kWhat,
              Describe(path, e.line ? e.line : lineNumber, e.message).c_str());
        return false;
    }
    if (!WriteRecords(m_db, records, true, kWhat))
        return false;
    ReportIrregular(kWhat, path, Survey(lines));
    DeleteProofreadFile(projectName);
    return true;
}

bool SWCManager::IngestSWCGraph(const SWCP::Graph& graph, const ProjectIO::CoordinateFrame& frame)
{
    static const char* kWhat = "Trace graph import";
    if (!Attached(m_db, kWhat))
        return false;
    Records records;
    for (const SWCP::Vertex& in : graph.vertices)
    {
        SWCP::Vertex v = in;
        const glm::vec3 p = frame.FromCustomFrame(glm::vec3(float(in.x), float(in.y), float(in.z)), 0, 0);
        v.x = double(p.x);
        v.y = double(p.y);
        v.z = double(p.z);
        v.radius = frame.FromCustomFrame(in.radius, 0);
        v.visited = false;
        records.AddVertex(v);
    }
    for (const SWCP::Edge& e : graph.edges)
        records.AddEdge(e);
    return WriteRecords(m_db, records, false, kWhat);
}

bool SWCManager::IngestHOCs(const std::vector<std::string>& paths, const std::string& /*projectName*/,
                            const ProjectIO::CoordinateFrame& frame)
{
    static const char* kWhat = "HOC import";
    if (!Attached(m_db, kWhat))
        return false;
    if (paths.empty())
    {
        Print(PRINT_ERROR, "%s: no file given", kWhat);
        return false;
    }
    // Read into a graph of its own: the manager's graph and its index stay as they are.
    SWCP::Graph read;
    HOCReader reader(&read);
    std::vector<boost::filesystem::path> files(paths.begin(), paths.end());
    if (!reader.Read(files))
        return false;
    Records records;
    for (const SWCP::Vertex& in : read.vertices)
    {
        SWCP::Vertex v = in;
        const glm::vec3 p = frame.FromCustomFrame(glm::vec3(float(in.x), float(in.y), float(in.z)), 0, 0);
        v.x = double(p.x);
        v.y = double(p.y);
        v.z = double(p.z);
        v.radius = frame.FromCustomFrame(in.radius, 0);
        records.AddVertex(v);
    }
    for (const SWCP::Edge& e : read.edges)
        records.AddEdge(e);
    for (const auto& [vertex, section] : reader.GetSectionMapping())
        records.sections.push_back({vertex, section});
    return WriteRecords(m_db, records, true, kWhat);
}

bool SWCManager::ImportDragAndDroppedMouseLightJSON(const std::string& path)
{
    static const char* kWhat = "Neuron JSON import";
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        Print(PRINT_ERROR, "%s: cannot open %s", kWhat, path.c_str());
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    Json::Value root;
    std::string errors;
    if (!SB::ParseJSON(text.str(), root, &errors))
    {
        Print(PRINT_ERROR, "%s: %s is not JSON: %s", kWhat, path.c_str(), SWCDetail::OneLine(errors).c_str());
        return false;
    }

    std::vector<SWCP::Vertex> vertices;
    std::vector<SWCP::Edge> edges;
    std::set<int64_t> taken;
    const auto number = [&](const Json::Value& sample, const char* key) -> const Json::Value& {
        const Json::Value& value = sample[key];
        if (!value.isNumeric())
            throw ParseError{std::string("the sample member \"") + key + "\" is missing or not a number"};
        return value;
    };
    const auto asInt64 = [&](const Json::Value& sample, const char* key) {
        const Json::Value& value = number(sample, key);
        if (!value.isInt64())
            throw ParseError{std::string("the sample member \"") + key + "\" is not a 64-bit integer"};
        return int64_t(value.asInt64());
    };
    const auto asFloat = [&](const Json::Value& sample, const char* key) { return number(sample, key).asFloat(); };
    try
    {
        if (!root.isObject())
            throw ParseError{"the document is not an object"};
        const Json::Value& neurons = root["neurons"];
        if (!neurons.isNull() && !neurons.isArray())
            throw ParseError{"\"neurons\" is not an array"};
        int64_t count = 0;
        int64_t sum = 0;
        for (const Json::Value& neuron : neurons)
        {
            if (!neuron.isObject())
                throw ParseError{"a neuron is not an object"};
            std::vector<std::string> names = neuron.getMemberNames();
            std::sort(names.begin(), names.end());
            for (const std::string& name : names)
            {
                const Json::Value& member = neuron[name];
                if (name == "axon" || name == "dendrite")
                {
                    if (!member.isArray())
                        throw ParseError{"\"" + name + "\" is not an array"};
                    for (const Json::Value& sample : member)
                    {
                        if (!sample.isObject())
                            throw ParseError{"a sample of \"" + name + "\" is not an object"};
                        SWCP::Vertex v;
                        v.id = Shifted(asInt64(sample, "sampleNumber"), sum);
                        const int64_t type = asInt64(sample, "structureIdentifier");
                        if (type < std::numeric_limits<int32_t>::min() || type > std::numeric_limits<int32_t>::max())
                            throw ParseError{"a structure identifier does not fit 32 bits"};
                        v.type = int32_t(type);
                        v.x = double(asFloat(sample, "x") - 5900.0f);
                        v.y = double(asFloat(sample, "y") - 4000.0f);
                        v.z = double(asFloat(sample, "z") - 6800.0f);
                        v.radius = name == "axon" ? 10.0f : 14.0f;
                        const int64_t parent = asInt64(sample, "parentNumber");
                        if (!taken.insert(v.id).second)
                            throw ParseError{"the sample id " + std::to_string(v.id) + " occurs twice"};
                        if (parent != -1)
                            edges.push_back({Shifted(parent, sum), v.id});
                        vertices.push_back(v);
                        ++count;
                    }
                    sum += count;
                }
                else if (name == "soma")
                {
                    if (!member.isObject())
                        throw ParseError{"\"soma\" is not an object"};
                    SWCP::Vertex v;
                    // The soma takes the running number unless a sample has it already.
                    v.id = sum;
                    if (taken.count(v.id))
                        v.id = Shifted(*taken.rbegin(), 1);
                    taken.insert(v.id);
                    v.type = 1;
                    v.x = double(asFloat(member, "x") - 5900.0f);
                    v.y = double(asFloat(member, "y") - 4000.0f);
                    v.z = double(asFloat(member, "z") - 6800.0f);
                    v.radius = 22.0f;
                    vertices.push_back(v);
                    ++count;
                    ++sum;
                }
            }
        }
    }
    catch (const ParseError& e)
    {
        Print(PRINT_ERROR, "%s: %s: %s; the trace is unchanged", kWhat, path.c_str(), e.message.c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_graph.vertices = std::move(vertices);
    m_graph.edges = std::move(edges);
    RebuildIndex();
    ComputeComponentsLocked();
    return true;
}

void SWCManager::ImportVoltageData()
{
    const std::string folder = ConfigManager::GetStringVariable("voltageFolder");
    if (folder.empty())
    {
        Print(PRINT_WARNING, "Voltage import: the setting voltageFolder names no folder");
        return;
    }
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error))
            files.push_back(it->path());
    if (error)
    {
        Print(PRINT_ERROR, "Voltage import: the folder %s cannot be listed: %s", folder.c_str(),
              error.message().c_str());
        return;
    }
    std::sort(files.begin(), files.end());
    float low = std::numeric_limits<float>::max();
    float high = std::numeric_limits<float>::lowest();
    std::vector<std::map<int32_t, float>> series;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        series = m_voltages;
    }
    for (const std::filesystem::path& file : files)
    {
        int32_t key = 0;
        if (!SWCDetail::ParseInt32(file.stem().string(), key))
        {
            Print(PRINT_WARNING, "Voltage import: %s is not named by a vertex id; skipped", file.string().c_str());
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        std::vector<float> values;
        std::string line;
        bool good = static_cast<bool>(in);
        while (good && std::getline(in, line))
        {
            float v = 0.0f;
            good = SWCDetail::ParseFloat(line, v);
            values.push_back(v);
        }
        if (!good)
        {
            Print(PRINT_WARNING, "Voltage import: %s line %zu is not a number; the file is skipped",
                  file.string().c_str(), values.size());
            continue;
        }
        for (size_t j = 0; j < values.size(); ++j)
        {
            high = std::max(high, values[j]);
            low = std::min(low, values[j]);
            if (series.size() < j + 1)
                series.emplace_back();
            series[j][key] = values[j];
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_voltages = std::move(series);
    m_voltageMin = low;
    m_voltageMax = high;
    m_voltageLoaded = true;
}

bool SWCManager::GetVoltageLoaded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_voltageLoaded;
}

std::vector<std::map<int32_t, float>> SWCManager::GetVoltages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_voltages;
}

glm::vec2 SWCManager::GetVoltageRange() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return glm::vec2(m_voltageMin, m_voltageMax);
}
