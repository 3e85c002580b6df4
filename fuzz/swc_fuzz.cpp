// SWC files imported into a project's metadata store, as the user's import reaches them: the
// first byte picks the reader (bit 0: 0 the SWC import, 1 the Vaa3D SWC import) and, for the SWC
// import, the coordinate frame (bit 2: origin at the corner, bit 3: physical units); the rest is
// the file. The project's voxel size is (0.5, 0.5, 2): powers of two, so that the conversions
// between frames are exact at the bound of the coordinates read (the tests round-trip uneven sizes).
//
// An import that is refused leaves the store without a trace. After one that succeeds the
// manager loads the store (as the next project load does) and holds the file's vertices and
// edges as the file gives them; its SWC export is written and imported again, and gives the same
// vertices with the edges of one tree per component (what the file held beyond trees is left
// out), and its HOC export read by the HOC import the same vertices: a file the system writes is
// a file it reads.
//
// What the import takes is checked against a reading of the harness's own (its own line ends,
// column splitting and number reading, nothing of the importer's): a file whose every vertex line
// is plainly seven numbers must import, and one that imports must hold the ids, edges, types and
// kept radii that reading finds.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "foundation/swcmanager/swcmanager.h"
#include "fuzzstore.h"
#include "fuzzsupport.h"
#include "projectfileio/coordinateframe.h"

namespace
{
void Check(bool promise, const char* what)
{
    if (!promise)
    {
        std::fprintf(stderr, "swc: %s\n", what);
        std::abort();
    }
}

// The lines of the file as the imports read them: ended by LF with any CRs right before it, or
// by a CR alone, a UTF-8 byte-order mark before the first one skipped.
std::vector<std::string> FileLines(std::string text)
{
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size())
    {
        const size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        lines.push_back(text.substr(at, end - at));
        const size_t crs = std::min(text.find_first_not_of('\r', end), text.size());
        at = crs < text.size() && text[crs] == '\n' ? crs + 1 : end + 1;
    }
    return lines;
}

// The harness's own reading of an SWC line. Words: the pieces between blanks and tabs.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : line + ' ')
    {
        if (c == ' ' || c == '\t')
        {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        }
        else
            word += c;
    }
    return words;
}

std::string WithoutSpace(const std::string& word)
{
    const char* space = " \t\r\n\v\f";
    const size_t first = word.find_first_not_of(space);
    if (first == std::string::npos)
        return std::string();
    return word.substr(first, word.find_last_not_of(space) - first + 1);
}

// A whole word as an integer: a sign, then decimal digits, white space around allowed.
std::optional<int64_t> Integer(const std::string& word)
{
    const std::string w = WithoutSpace(word);
    size_t at = (!w.empty() && (w[0] == '+' || w[0] == '-')) ? 1 : 0;
    if (at == w.size())
        return std::nullopt;
    __int128 value = 0;
    for (size_t i = at; i < w.size(); ++i)
    {
        if (w[i] < '0' || w[i] > '9')
            return std::nullopt;
        value = value * 10 + (w[i] - '0');
        if (value > (__int128(1) << 64))
            return std::nullopt;
    }
    if (w[0] == '-')
        value = -value;
    if (value < INT64_MIN || value > INT64_MAX)
        return std::nullopt;
    return int64_t(value);
}

// The leading decimal number of a word as atoi reads it, within 32 bits (Vaa3D's type column).
int32_t LeadingInteger(const std::string& word)
{
    size_t at = 0;
    while (at < word.size() && std::strchr(" \t\r\n\v\f", word[at]) && word[at])
        ++at;
    const bool negative = at < word.size() && word[at] == '-';
    if (at < word.size() && (word[at] == '+' || word[at] == '-'))
        ++at;
    int64_t value = 0;
    for (; at < word.size() && word[at] >= '0' && word[at] <= '9'; ++at)
        value = std::min<int64_t>(value * 10 + (word[at] - '0'), int64_t(1) << 40);
    value = negative ? -value : value;
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// A word that is plainly a number: a sign, digits with a point among or after them, an exponent
// of up to two digits. Its value to single precision.
std::optional<float> PlainNumber(const std::string& w)
{
    size_t at = (!w.empty() && (w[0] == '+' || w[0] == '-')) ? 1 : 0;
    size_t digits = 0, points = 0;
    for (; at < w.size() && ((w[at] >= '0' && w[at] <= '9') || w[at] == '.'); ++at)
        (w[at] == '.' ? points : digits) += 1;
    if (digits == 0 || digits > 9 || points > 1)
        return std::nullopt;
    if (at < w.size() && (w[at] == 'e' || w[at] == 'E'))
    {
        ++at;
        at += at < w.size() && (w[at] == '+' || w[at] == '-');
        size_t exponent = 0;
        for (; at < w.size() && w[at] >= '0' && w[at] <= '9'; ++at)
            ++exponent;
        if (exponent == 0 || exponent > 2)
            return std::nullopt;
    }
    if (at != w.size())
        return std::nullopt;
    const std::string text = w[0] == '+' ? w.substr(1) : w;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return float(value);
}

// What the harness reads a vertex line as.
struct Row
{
    int64_t id = 0, parent = 0;
    int32_t type = 0;
    float radius = 0.0f;
    // Plainly seven numbers of modest size (each within +-1e6, the radius not below 0 or a small
    // negative one), ids and parents of a few digits: such a line must import.
    bool plain = false;
};

// A vertex line as the harness reads it; nothing when its id, parent or (for the SWC import)
// type is no whole number or it has fewer than seven words: the import must refuse such a line.
std::optional<Row> ReadRow(const std::string& line, bool vaa3d)
{
    const std::vector<std::string> w = Words(line);
    if (w.size() < 7)
        return std::nullopt;
    const std::optional<int64_t> id = Integer(w[0]), parent = Integer(w[6]);
    const std::optional<int64_t> type = Integer(w[1]);
    if (!id || !parent || (!vaa3d && (!type || *type < INT32_MIN || *type > INT32_MAX)))
        return std::nullopt;
    Row row;
    row.id = *id;
    row.parent = *parent;
    row.type = vaa3d ? (type && *type >= INT32_MIN && *type <= INT32_MAX ? int32_t(*type) : LeadingInteger(w[1]))
                     : int32_t(*type);
    row.plain = *id >= 0 && *id < 1000000000 && *parent >= -1000000000 && *parent < 1000000000;
    for (int k = 2; k <= 5; ++k)
    {
        const std::optional<float> value = PlainNumber(w[k]);
        row.plain = row.plain && value && std::fabs(*value) <= 1e6f;
        if (k == 5)
            row.radius = value ? *value : 0.0f;
    }
    return row;
}

size_t StoredVertices(const ProjectIO::DBAccessor& store)
{
    std::vector<std::pair<std::string, std::string>> records;
    store.GetAllRawWithPrefix(store.FullKey("swcVertices::"), records);
    return records.size();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const glm::vec3 voxelSize(0.5f, 0.5f, 2.0f);
    ProjectIO::DBAccessor store = Fuzz::AnnotationStore(voxelSize);
    const ProjectIO::CoordinateFrame frame = Fuzz::SelectedFrame(data[0], voxelSize, glm::vec3(64.0f, 48.0f, 16.0f));
    const std::string path = Fuzz::WriteInput("input.swc", data + 1, size - 1);

    SWCManager swc;
    swc.InjectDB(store);
    const bool imported = (data[0] & 1) ? swc.IngestSWCFromVaa3D(path, glm::vec3(64.0f, 48.0f, 16.0f), "fuzz")
                                        : swc.IngestSWCs({path}, "fuzz", frame);
    // The harness's reading of the file.
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool vaa3d = data[0] & 1;
    bool mustImport = true, anyRow = false;
    std::vector<std::optional<Row>> rows;
    bool header = true;
    for (const std::string& line : FileLines(text))
    {
        if (vaa3d)
        {
            // Vaa3D's files: '#' lines first, then every line a vertex line.
            if (header && !line.empty() && line[0] == '#')
                continue;
            header = false;
        }
        else
        {
            // Blank lines and comments anywhere; an "# OFFSET" line with plain numbers before
            // the first vertex line, or any after it, leaves the file importable.
            const size_t first = line.find_first_not_of(" \t\v\f");
            if (first == std::string::npos)
                continue;
            if (line[first] == '#')
            {
                if (line.compare(first, 8, "# OFFSET") == 0 && rows.empty())
                {
                    const std::vector<std::string> w = Words(line);
                    for (size_t k = 2; k <= 4; ++k)
                    {
                        const std::optional<float> value = k < w.size() ? PlainNumber(w[k]) : std::nullopt;
                        mustImport = mustImport && value && std::fabs(*value) <= 1e6f;
                    }
                }
                continue;
            }
        }
        rows.push_back(ReadRow(line, vaa3d));
        mustImport = mustImport && rows.back() && rows.back()->plain;
        anyRow = true;
    }
    mustImport = mustImport && anyRow;

    if (!imported)
    {
        Check(!mustImport, "a file of plain vertex lines was refused");
        Check(StoredVertices(store) == 0, "a refused import stored vertices");
        return 0;
    }
    SWCManager loaded;
    loaded.InjectDB(store);
    const size_t vertices = loaded.GetVertexCount();
    const size_t edges = loaded.GetEdgeCount();
    Check(vertices > 0, "an import that succeeded stored no vertex");
    // What was taken is the file as it stands: one vertex per id of the vertex lines (a later
    // line with an id replaces the earlier), one edge per (parent, id) pair of a line whose parent
    // is not -1, whether or not the parent is there and whether or not it closes a loop; the
    // numbers are finite in graph units, a negative radius kept as 0. The edges the manager draws
    // and walks are those whose ends are both there.
    std::map<int64_t, Row> ids;
    std::set<std::pair<int64_t, int64_t>> pairs;
    for (const std::optional<Row>& row : rows)
    {
        Check(row.has_value(), "a line that is not seven numbers was imported");
        ids[row->id] = *row;
        if (row->parent != -1)
            pairs.insert({row->parent, row->id});
    }
    Check(vertices == ids.size(), "the vertices are not one per id of the file");
    Check(edges == pairs.size(), "the edges are not one per parent and id of the file");
    const SWCP::Graph graph = loaded.GetGraph();
    size_t drawable = 0;
    for (const SWCP::Vertex& v : graph.vertices)
    {
        Check(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.radius) &&
                  v.radius >= 0.0f,
              "a vertex holds a number that is not finite, or a negative radius");
        const auto row = ids.find(v.id);
        Check(row != ids.end(), "a vertex that is no id of the file");
        Check(v.type == row->second.type, "a vertex's type is not the file's");
        Check(!(row->second.radius < 0.0f) || v.radius == 0.0f, "a negative radius was not kept as 0");
    }
    for (const SWCP::Edge& e : graph.edges)
        drawable += ids.count(e.idParent) && ids.count(e.idChild);
    Check(loaded.GetDrawableEdgeCount() == drawable, "an edge to a vertex that is not there is drawn");

    Fuzz::Remove("export");
    const boost::filesystem::path folder = (Fuzz::Scratch() / "export").string();
    boost::filesystem::create_directories(folder);
    Check(loaded.DumpSWC(folder / "out.swc", frame, "fuzz"), "the SWC export was not written");
    std::vector<boost::filesystem::path> files;
    for (size_t k = 0;; ++k)
    {
        char name[32];
        std::snprintf(name, sizeof name, "out%05zu.swc", k);
        if (!boost::filesystem::exists(folder / name))
            break;
        files.push_back(folder / name);
    }
    Check(loaded.DumpHOC(folder / "out.hoc", frame, "fuzz"), "the HOC export was not written");

    SWCManager again;
    again.InjectDB(store);
    Check(again.IngestSWCs(files, "fuzz", frame), "the system's own SWC export does not import");
    again.InjectDB(store);
    const size_t treeEdges = vertices - size_t(loaded.GetComponentCount());
    Check(again.GetVertexCount() == vertices && again.GetEdgeCount() == treeEdges &&
              again.GetDrawableEdgeCount() == treeEdges,
          "the SWC export read back is not the same vertices in trees");
    Check(again.IngestHOCs({(folder / "out.hoc").string()}, "fuzz", frame), "the system's own HOC export does not import");
    again.InjectDB(store);
    Check(again.GetVertexCount() == vertices, "the HOC export read back holds another number of vertices");
    return 0;
}
