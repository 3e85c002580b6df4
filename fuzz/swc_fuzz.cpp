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
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "foundation/swcmanager/swcmanager.h"
#include "fuzzstore.h"
#include "fuzzsupport.h"
#include "misc/textnumbers.h"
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

// The lines of the file as the imports read them: ended by LF, CR LF or a CR alone, a UTF-8
// byte-order mark before the first one skipped.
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
        at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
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
    if (!imported)
    {
        Check(StoredVertices(store) == 0, "a refused import stored vertices");
        return 0;
    }
    SWCManager loaded;
    loaded.InjectDB(store);
    const size_t vertices = loaded.GetVertexCount();
    const size_t edges = loaded.GetEdgeCount();
    Check(vertices > 0, "an import that succeeded stored no vertex");
    // What was taken is the file as it stands: one vertex per id of the data lines (a later line
    // with an id replaces the earlier), one edge per (parent, id) pair of a line whose parent is
    // not -1, whether or not the parent is there and whether or not it closes a loop; the numbers
    // are finite in graph units. The edges the manager draws and walks are those whose ends are
    // both there.
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const uint8_t kind = data[0];
    std::set<int64_t> ids;
    std::set<std::pair<int64_t, int64_t>> pairs;
    bool header = true;
    for (const std::string& line : FileLines(text))
    {
        if (header && !line.empty() && line[0] == '#')
            continue;
        header = false;
        const size_t first = line.find_first_not_of(" \t\r\n\v\f");
        // The SWC import skips blank and comment lines among the data; the Vaa3D import takes
        // every line. Both split a line at runs of blanks and tabs.
        if ((kind & 1) == 0 && (first == std::string::npos || line[first] == '#'))
            continue;
        const std::vector<std::string> pieces = TextNumbers::SplitWords(line);
        int64_t id = 0, parent = 0;
        Check(pieces.size() >= 7 && TextNumbers::ParseInt64(pieces[0], id) && TextNumbers::ParseInt64(pieces[6], parent),
              "an imported line has no id or parent");
        ids.insert(id);
        if (parent != -1)
            pairs.insert({parent, id});
    }
    Check(vertices == ids.size(), "the vertices are not one per id of the file");
    Check(edges == pairs.size(), "the edges are not one per parent and id of the file");
    const SWCP::Graph graph = loaded.GetGraph();
    size_t drawable = 0;
    for (const SWCP::Vertex& v : graph.vertices)
        Check(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.radius) &&
                  v.radius >= 0.0f,
              "a vertex holds a number that is not finite, or a negative radius");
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
