// The neuron-trace files: SWC, CSV, positions and adjacency exports, HOC writer and reader, the
// imports (SWC, Vaa3D SWC, HOC, graph value, neuron JSON, voltages). SWC files are read back by
// NEURON's Import3d SWC reader and HOC files are run by NEURON itself (python3-neuron).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "common/childprocess.h"
#include "common/commalocale.h"
#include "common/engineenvironment.h"
#include "common/memorylimit.h"
#include "common/neuronimport.h"
#include "common/testutil.h"
#include "errorcapture.h"
#include "foundation/swcmanager/hocreader.h"
#include "foundation/swcmanager/hocwriter.h"
#include "foundation/swcmanager/swcmanager.h"
#include "projectfileio/metastore.h"
#include "projectfileio/projectmeta.h"
#include "projectfileio/tracestore.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "swctestutil.h"

using SWCTest::Store;
using SWCTest::StringSetting;

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using List = std::vector<int64_t>;
namespace fs = std::filesystem;

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

boost::filesystem::path P(const fs::path& path)
{
    return boost::filesystem::path(path.string());
}

void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The data lines of an SWC or CSV file (those not starting with "#", not empty).
std::vector<std::string> DataLines(const fs::path& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadText(path));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

// A stored graph: vertices (id, x, y, z, radius, type) and edges (parent, child).
struct G
{
    struct V
    {
        int64_t id;
        double x, y, z;
        float r;
        int32_t type;
    };
    std::vector<V> vertices;
    std::vector<std::pair<int64_t, int64_t>> edges;
};

void Fill(Store& store, const G& g)
{
    for (const G::V& v : g.vertices)
        store.Vertex(v.id, {v.x, v.y, v.z}, v.r, v.type);
    for (const auto& [p, c] : g.edges)
        store.Edge(p, c);
}

// NEURON's Import3d SWC reader on a file: one line per point "id pid type x y z d".
std::string Import3d(const fs::path& file)
{
    return TestUtil::NeuronImport3d(file);
}

// NEURON running a HOC file: per section "name n3d parent" and its points "x y z d".
std::string RunHoc(const fs::path& file)
{
    const std::string script = R"PY(
import sys
from neuron import h
h.load_file(sys.argv[1])
for sec in h.allsec():
    parent = sec.parentseg()
    print(sec.name(), int(h.n3d(sec=sec)), parent.sec.name() + "(%g)" % parent.x if parent else "-")
    for i in range(int(h.n3d(sec=sec))):
        print("  %g %g %g %g" % (h.x3d(i, sec=sec), h.y3d(i, sec=sec), h.z3d(i, sec=sec), h.diam3d(i, sec=sec)))
lists = [n for n in sorted(dir(h)) if n in ("Soma", "Axon", "Dendrite", "ApicalDendrite", "Unknown", "Undefined")]
for n in lists:
    print(n, [s.name() for s in getattr(h, n)])
)PY";
    std::string output;
    EXPECT_EQ(TestUtil::RunPython(script, {file.string()}, &output), 0) << output;
    // Without the values the interpreter echoes while it loads the file (tab-indented).
    std::istringstream in(output);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.empty() || line[0] != '\t')
            kept += line + "\n";
    return kept;
}

// The points ("x y z radius type", sorted) and the joins (pairs of points, sorted) of a graph.
std::string Geometry(const SWCManager& swc)
{
    const SWCP::Graph g = swc.GetGraph();
    std::map<int64_t, std::string> point;
    std::vector<std::string> points, joins;
    for (const SWCP::Vertex& v : g.vertices)
    {
        std::ostringstream text;
        text << v.x << " " << v.y << " " << v.z << " " << v.radius << " " << v.type;
        point[v.id] = text.str();
        points.push_back(text.str());
    }
    for (const SWCP::Edge& e : g.edges)
    {
        std::string a = point[e.idParent], b = point[e.idChild];
        if (b < a)
            std::swap(a, b);
        joins.push_back("(" + a + ")-(" + b + ")");
    }
    std::sort(points.begin(), points.end());
    std::sort(joins.begin(), joins.end());
    std::string out;
    for (const std::string& p : points)
        out += p + "\n";
    for (const std::string& j : joins)
        out += j + "\n";
    return out;
}

List Ids(const SWCManager& swc)
{
    List ids;
    for (const SWCP::Vertex& v : swc.GetGraph().vertices)
        ids.push_back(v.id);
    return ids;
}

const G kChain = {{{10, 0, 0, 0, 1, 3}, {11, 1, 0, 0, 1, 3}, {12, 2, 0, 0, 1, 3}}, {{10, 11}, {11, 12}}};
const G kBranch = {{{1, 0, 0, 0, 2, 1}, {2, 1, 0, 0, 1, 3}, {3, 2, 1, 0, 0.5f, 3}, {4, 2, -1, 0, 0.5f, 3}},
                   {{1, 2}, {2, 3}, {2, 4}}};
const G kCycle = {{{1, 0, 0, 0, 1, 3}, {2, 1, 0, 0, 1, 3}, {3, 0, 1, 0, 1, 3}}, {{1, 2}, {2, 3}, {3, 1}}};
const G kTwo = {{{1, 0, 0, 0, 1, 3}, {2, 1, 0, 0, 1, 3}, {5, 5, 5, 5, 1, 2}, {6, 6, 5, 5, 1, 2}, {7, 7, 5, 5, 1, 2}},
                {{1, 2}, {5, 6}, {6, 7}}};
} // namespace

// Per-component SWC and CSV files, numbered from 1 in depth-first order with parent numbers;
// checked by hand and read back by NEURON's Import3d SWC reader.
TEST(SWCFilesTest, SWCAndCSVExports)
{
    struct Case
    {
        const char* name;
        G graph;
        std::vector<std::vector<std::string>> swc; // data lines per file
        std::vector<std::string> import3d;          // what Import3d reads from each file
    };
    const Case cases[] = {
        {"chain", kChain, {{"1 3 0 0 0 1 -1", "2 3 1 0 0 1 1", "3 3 2 0 0 1 2"}}, {"1 -1 3 0 0 0 2\n2 1 3 1 0 0 2\n3 2 3 2 0 0 2\n"}},
        {"branch",
         kBranch,
         {{"1 1 0 0 0 2 -1", "2 3 1 0 0 1 1", "3 3 2 1 0 0.5 2", "4 3 2 -1 0 0.5 2"}},
         {"1 -1 1 0 0 0 4\n2 1 3 1 0 0 2\n3 2 3 2 1 0 1\n4 2 3 2 -1 0 1\n"}},
        {"cycle: every vertex once, the closing edge dropped",
         kCycle,
         {{"1 3 0 0 0 1 -1", "2 3 1 0 0 1 1", "3 3 0 1 0 1 2"}},
         {"1 -1 3 0 0 0 2\n2 1 3 1 0 0 2\n3 2 3 0 1 0 2\n"}},
        {"two components",
         kTwo,
         {{"1 3 0 0 0 1 -1", "2 3 1 0 0 1 1"}, {"1 2 5 5 5 1 -1", "2 2 6 5 5 1 1", "3 2 7 5 5 1 2"}},
         {"1 -1 3 0 0 0 2\n2 1 3 1 0 0 2\n", "1 -1 2 5 5 5 2\n2 1 2 6 5 5 2\n3 2 2 7 5 5 2\n"}},
    };
    StringSetting types("swcTypes", "1:Soma;3:Dendrite");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Store store;
        Fill(store, c.graph);
        SWCManager swc;
        swc.InjectDB(store.db);
        TestUtil::TempDir out;
        ASSERT_TRUE(swc.DumpSWC(P(out / "t.swc"), ProjectIO::CoordinateFrame(), "Cells"));
        ASSERT_TRUE(swc.DumpCSV(P(out / "t.csv"), ProjectIO::CoordinateFrame()));
        for (size_t k = 0; k < c.swc.size(); ++k)
        {
            char name[32];
            std::snprintf(name, sizeof name, "t%05zu.swc", k);
            EXPECT_EQ(DataLines(out / name), c.swc[k]);
            EXPECT_EQ(Import3d(out / name), c.import3d[k]);
            // The CSV file holds the same rows, comma-separated, under a header.
            const fs::path csv = out / (k == 0 ? std::string("t.csv") : "t (" + std::to_string(k) + ").csv");
            std::vector<std::string> rows = c.swc[k];
            for (std::string& row : rows)
                std::replace(row.begin(), row.end(), ' ', ',');
            rows.insert(rows.begin(), "id,type,x,y,z,radius,parent_id");
            EXPECT_EQ(DataLines(csv), rows);
        }
        EXPECT_FALSE(fs::exists(out / (std::string("t") + (c.swc.size() == 1 ? "00001" : "00002") + ".swc")));
    }

    // The header: meta lines, the project, the type table; a line break in a name stays in its line.
    Store store;
    Fill(store, kChain);
    SWCManager swc;
    swc.InjectDB(store.db);
    TestUtil::TempDir out;
    ASSERT_TRUE(swc.DumpSWC(P(out / "results.trace"), ProjectIO::CoordinateFrame(), "Cells\n1 3 0 0 0 1 -1"));
    const std::string text = ReadText(out / "results00000.swc");
    EXPECT_NE(text.find("#|\n#|  Exported from Voxaria:\n#|\n#|    Project = Cells 1 3 0 0 0 1 -1\n"
                        "#|    Export Timestamp = "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("#|\n#|  Type mapping:\n#| \n#|    1 = Soma\n#|    3 = Dendrite\n#|\n\n1 3 0 0 0 1 -1\n"),
              std::string::npos)
        << text;
}

// Positions and adjacency lists keep the graph's ids plus one; 0.1 in single precision prints
// as 0.100000001490116 in SWC files and 0.1000 in the positions file; a point not joined to
// anything is written as a tree of its own; failures are reported.
TEST(SWCFilesTest, ListExportsAndEdges)
{
    Store store;
    Fill(store, kChain);
    SWCManager swc;
    swc.InjectDB(store.db);
    TestUtil::TempDir out;
    ASSERT_TRUE(swc.DumpPositionsCSV(P(out / "p.csv"), ProjectIO::CoordinateFrame()));
    EXPECT_EQ(ReadText(out / "p.csv"), "ID, X, Y, Z, Radius, Type\n11, 0.0000, 0.0000, 0.0000, 1.0000, 3\n"
                                       "12, 1.0000, 0.0000, 0.0000, 1.0000, 3\n13, 2.0000, 0.0000, 0.0000, 1.0000, 3\n");
    ASSERT_TRUE(swc.DumpAdjListCSV(P(out / "a.csv")));
    EXPECT_EQ(ReadText(out / "a.csv"), "Node ID, Adjacent Node IDs\n11, 12\n12, 11, 13\n13, 12\n");

    const int64_t loose = swc.InsertPoint({0.1f, 0, 0}, 1, 5);
    ASSERT_TRUE(swc.DumpSWC(P(out / "t.swc"), ProjectIO::CoordinateFrame(), "p"));
    EXPECT_EQ(DataLines(out / "t00001.swc"), (std::vector<std::string>{"1 5 0.100000001490116 0 0 1 -1"}));
    ASSERT_TRUE(swc.DumpPositionsCSV(P(out / "p.csv"), ProjectIO::CoordinateFrame()));
    EXPECT_NE(ReadText(out / "p.csv").find("14, 0.1000, 0.0000"), std::string::npos);
    EXPECT_EQ(loose, 13);

    TestUtil::LogCapture log;
    EXPECT_FALSE(swc.DumpCSV(P(out / "missing" / "c.csv"), ProjectIO::CoordinateFrame()));
    EXPECT_TRUE(log.Contains("Error cannot open file: " + (out / "missing" / "c.csv").string())) << log.Text();
    EXPECT_FALSE(swc.DumpSWC(P(out / "missing" / "c.swc"), ProjectIO::CoordinateFrame(), "p"));
    EXPECT_FALSE(swc.DumpHOC(P(out / "missing" / "c.hoc"), ProjectIO::CoordinateFrame(), "p"));
    EXPECT_FALSE(swc.DumpPositionsCSV(P(out / "missing" / "p.csv"), ProjectIO::CoordinateFrame()));
    // A full device: the write fails after the open and the export says so.
    if (fs::exists("/dev/full"))
    {
        EXPECT_FALSE(swc.DumpAdjListCSV("/dev/full"));
        EXPECT_FALSE(swc.DumpHOC("/dev/full", ProjectIO::CoordinateFrame(), "p"));
    }

    // An empty graph: every export succeeds; no SWC or CSV file (there is no component), the
    // list files with their header rows alone, and a HOC program that NEURON runs, with no
    // section.
    Store empty;
    SWCManager none;
    none.InjectDB(empty.db);
    TestUtil::TempDir nothing;
    EXPECT_TRUE(none.DumpSWC(P(nothing / "e.swc"), ProjectIO::CoordinateFrame(), "p"));
    EXPECT_TRUE(none.DumpCSV(P(nothing / "e.csv"), ProjectIO::CoordinateFrame()));
    EXPECT_TRUE(none.DumpHOC(P(nothing / "e.hoc"), ProjectIO::CoordinateFrame(), "p"));
    EXPECT_TRUE(none.DumpPositionsCSV(P(nothing / "p.csv"), ProjectIO::CoordinateFrame()));
    EXPECT_TRUE(none.DumpAdjListCSV(P(nothing / "a.csv")));
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(nothing.Path()))
        written.insert(entry.path().filename().string());
    EXPECT_EQ(written, (std::set<std::string>{"a.csv", "e.hoc", "p.csv"}));
    EXPECT_EQ(ReadText(nothing / "p.csv"), "ID, X, Y, Z, Radius, Type\n");
    EXPECT_EQ(ReadText(nothing / "a.csv"), "Node ID, Adjacent Node IDs\n");
    std::string output;
    EXPECT_EQ(TestUtil::RunPython("import sys\nfrom neuron import h\n"
                                  "sys.exit(0 if h.load_file(sys.argv[1]) == 1 and not list(h.allsec()) else 1)\n",
                                  {(nothing / "e.hoc").string()}, &output),
              0)
        << output << ReadText(nothing / "e.hoc");
}

// The HOC text without its time stamp line.
std::string WithoutTimestamp(const std::string& text)
{
    const size_t at = text.find("//    Export Timestamp = ");
    return at == std::string::npos ? text : text.substr(0, at) + text.substr(text.find('\n', at) + 1);
}

// HOC files: the writer's sections run in NEURON with the expected points, diameters and
// connections: a section that continues from another starts at the point it is joined to, so the
// segment from there is NEURON's too. Written, read back and written again, the file is the same
// but for its time stamp.
TEST(SWCFilesTest, HOCExportRunsInNeuron)
{
    struct Case
    {
        const char* name;
        G graph;
        std::string neuron;
    };
    const Case cases[] = {
        {"chain", kChain, "sections[0] 3 -\n  2 0 0 2\n  1 0 0 2\n  0 0 0 2\nDendrite ['sections[0]']\n"},
        {"branch: the run from the free end whose neighbour has its type ends at the branch point; the "
         "branches start there, the larger id first",
         kBranch,
         "sections[0] 2 -\n  2 -1 0 1\n  1 0 0 2\n"
         "sections[1] 2 sections[0](1)\n  1 0 0 2\n  2 1 0 1\n"
         "sections[2] 2 sections[0](1)\n  1 0 0 2\n  0 0 0 4\n"
         "Dendrite ['sections[0]', 'sections[1]']\nSoma ['sections[2]']\n"},
        {"a type change starts a section at the last point of the run before it",
         {{{1, 0, 0, 0, 1, 1}, {2, 1, 0, 0, 1, 1}, {3, 2, 0, 0, 1, 3}, {4, 3, 0, 0, 1, 3}}, {{1, 2}, {2, 3}, {3, 4}}},
         "sections[0] 2 -\n  3 0 0 2\n  2 0 0 2\nsections[1] 3 sections[0](1)\n  2 0 0 2\n  1 0 0 2\n  0 0 0 2\n"
         "Dendrite ['sections[0]']\nSoma ['sections[1]']\n"},
        {"a point placed on its parent across a type change: the new section repeats the parent's "
         "point, then the point itself at the same place",
         {{{1, 5, 0, 0, 2, 1}, {2, 5, 0, 0, 1, 3}, {3, 10, 2, 0, 0.5f, 3}}, {{1, 2}, {2, 3}}},
         "sections[0] 2 -\n  10 2 0 1\n  5 0 0 2\nsections[1] 2 sections[0](1)\n  5 0 0 2\n  5 0 0 4\n"
         "Dendrite ['sections[0]']\nSoma ['sections[1]']\n"},
        {"cycle: broken once, every vertex once", kCycle,
         "sections[0] 3 -\n  0 1 0 2\n  1 0 0 2\n  0 0 0 2\nDendrite ['sections[0]']\n"},
        {"two components",
         kTwo,
         "sections[0] 3 -\n  7 5 5 2\n  6 5 5 2\n  5 5 5 2\n"
         "sections[1] 2 -\n  1 0 0 2\n  0 0 0 2\nAxon ['sections[0]']\nDendrite ['sections[1]']\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Store store;
        Fill(store, c.graph);
        SWCManager swc;
        swc.InjectDB(store.db);
        TestUtil::TempDir out;
        ASSERT_TRUE(swc.DumpHOC(P(out / "t.hoc"), ProjectIO::CoordinateFrame(), "Cells"));
        EXPECT_EQ(RunHoc(out / "t.hoc"), c.neuron);

        // Read back: the same points and joins (a cycle loses the join the walk did not take), and
        // written again, the same file.
        Store again;
        SWCManager reader;
        reader.InjectDB(again.db);
        ASSERT_TRUE(reader.IngestHOCs({(out / "t.hoc").string()}, "Cells", ProjectIO::CoordinateFrame()));
        reader.InjectDB(again.db);
        EXPECT_EQ(reader.GetVertexCount(), c.graph.vertices.size());
        if (c.graph.edges.size() < c.graph.vertices.size())
        {
            EXPECT_EQ(Geometry(reader), Geometry(swc));
        }
        EXPECT_EQ(reader.GetEdgeCount(), std::min(c.graph.edges.size(), c.graph.vertices.size() - 1));
        ASSERT_TRUE(reader.DumpHOC(P(out / "u.hoc"), ProjectIO::CoordinateFrame(), "Cells"));
        EXPECT_EQ(WithoutTimestamp(ReadText(out / "u.hoc")), WithoutTimestamp(ReadText(out / "t.hoc")));
    }

    // The text: CRLF lines, one SectionList per type, identifiers for names with blanks, the
    // project name on one comment line, numbers without exponents.
    Store store;
    store.Vertex(1, {1234567.0, 0.0001, -2.5}, 0.25f, 4);
    store.Vertex(2, {0.0, 0.0, 0.0}, 0.5f, 4);
    store.Edge(1, 2);
    SWCManager swc;
    swc.InjectDB(store.db);
    TestUtil::TempDir out;
    ASSERT_TRUE(swc.DumpHOC(P(out / "x.hoc"), ProjectIO::CoordinateFrame(), "Evil\r\nsystem(\"touch pwned\")"));
    const std::string text = ReadText(out / "x.hoc");
    EXPECT_EQ(text.substr(0, text.find("//    Export Timestamp")),
              "//  \r\n//  Exported from Voxaria:\r\n//  \r\n//    Project = Evil  system(\"touch pwned\")\r\n");
    const std::string body = text.substr(text.find("//  \r\n\r\n", 10));
    EXPECT_EQ(body, "//  \r\n\r\nobjref ApicalDendrite\r\nApicalDendrite = new SectionList()\r\n"
                    "create sections[1]\r\n\r\naccess sections[0]\r\nApicalDendrite.append()\r\n"
                    "sections[0] {\r\n\tpt3dadd(0, 0, 0, 1) // SWC ID = 2\r\n"
                    "\tpt3dadd(1234567, 0.0001, -2.5, 0.5) // SWC ID = 1\r\n}\r\n\r\n");
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    const std::string neuron = RunHoc(out / "x.hoc");
    EXPECT_NE(neuron.find("  1.23457e+06 0.0001 -2.5 0.5"), std::string::npos) << neuron;
}

// The reader on hand-written HOC text: exponents, types by name (new names numbered after the
// table), indentation, joins, a parent section without points, and refusals that leave the
// stored trace as it was.
TEST(SWCFilesTest, HOCReader)
{
    TestUtil::TempDir dir;
    WriteText(dir / "a.hoc", "objref Soma\nSoma = new SectionList()\ncreate sections[3]\n"
                             "access sections[0]\nSoma.append()\n  sections[0] {\n"
                             "\tpt3dadd(1.5e+06, 2, 3, 4) // SWC ID = 9\n\tpt3dadd(-1, -2, -3, 1)\n\n}\n"
                             "Glia.append()\nconnect sections[1](0), sections[0](1)\nsections[1] {\n"
                             "  pt3dadd(7, 8, 9, 2)\n}\n"
                             "connect sections[2](0), sections[5](1)\nsections[2] {\n}\n"
                             "Glia.append()\nconnect sections[3](0), sections[2](1)\nsections[3] {\n pt3dadd(0, 0, 0, 2)\n");
    SWCP::Graph graph;
    graph.rootIDs = {42};
    HOCReader reader(&graph);
    ASSERT_TRUE(reader.Read({P(dir / "a.hoc")}));
    // Sections in reverse: 3, 2, 1, 0; ids follow the point lines: 0, 1 (section 0), 2, 3.
    ASSERT_EQ(graph.vertices.size(), 4u);
    EXPECT_EQ(graph.vertices[0].id, 3);
    EXPECT_EQ(graph.vertices[0].type, 8); // "Glia": one more than the table's largest (7)
    EXPECT_EQ(graph.vertices[1].id, 2);
    EXPECT_EQ(graph.vertices[1].type, 8);
    EXPECT_EQ(graph.vertices[2].x, 1.5e6);
    EXPECT_EQ(graph.vertices[2].radius, 2.0f);
    EXPECT_EQ(graph.vertices[2].type, 1);
    EXPECT_EQ(graph.vertices[3].z, -3.0);
    ASSERT_EQ(graph.edges.size(), 2u); // 1 after 0 in section 0; section 1 on section 0's end
    EXPECT_EQ(graph.edges[0].idParent, 1);
    EXPECT_EQ(graph.edges[0].idChild, 2);
    EXPECT_EQ(graph.edges[1].idParent, 0);
    EXPECT_EQ(graph.edges[1].idChild, 1);
    EXPECT_EQ(graph.rootIDs, (List{42}));
    EXPECT_EQ(reader.GetSectionMapping(), (std::map<int64_t, int32_t>{{0, 0}, {1, 0}, {2, 1}, {3, 3}}));

    // Refused: an unreadable number, files none of which can be opened; the stored trace stays.
    Store store;
    Fill(store, kChain);
    WriteText(dir / "bad.hoc", "sections[0] {\n\tpt3dadd(1e99, 0, 0, 1)\n}\n");
    SWCManager swc;
    swc.InjectDB(store.db);
    TestUtil::LogCapture log;
    EXPECT_FALSE(swc.IngestHOCs({(dir / "bad.hoc").string()}, "p", ProjectIO::CoordinateFrame()));
    EXPECT_TRUE(log.Contains("\"1e99\" is not a number in range")) << log.Text();
    EXPECT_FALSE(swc.IngestHOCs({(dir / "none.hoc").string()}, "p", ProjectIO::CoordinateFrame()));
    EXPECT_TRUE(log.Contains("HOC import: cannot open " + (dir / "none.hoc").string())) << log.Text();
    EXPECT_EQ(store.Keys("swcVertices::").size(), 3u);
    EXPECT_EQ(swc.GetVertexCount(), 3u);
    // Accepted: a file that cannot be opened beside others contributes nothing (said once); the
    // section mapping is stored with the trace.
    TestUtil::LogCapture partly;
    EXPECT_TRUE(swc.IngestHOCs({(dir / "none.hoc").string(), (dir / "a.hoc").string(), (dir / "gone.hoc").string()},
                               "p", ProjectIO::CoordinateFrame()));
    EXPECT_TRUE(partly.Contains("HOC import: 2 of the 3 files cannot be opened and contribute nothing: " +
                                (dir / "none.hoc").string() + ", " + (dir / "gone.hoc").string()))
        << partly.Text();
    EXPECT_EQ(store.Keys("sectionMapping::"),
              (std::vector<std::string>{"sectionMapping::0-0", "sectionMapping::1-0", "sectionMapping::2-1",
                                        "sectionMapping::3-3"}));
    swc.InjectDB(store.db);
    EXPECT_EQ(swc.GetSection(2), 1);
    EXPECT_EQ(swc.GetVertexCount(), 4u);

    // Programs NEURON runs but that hold no "sections[" block with points are refused with what
    // the import reads; the stored trace stays.
    WriteText(dir / "neuron.hoc", "create soma, dend[2]\nsoma { pt3dadd(0, 0, 0, 10) pt3dadd(10, 0, 0, 10) }\n"
                                  "dend[0] {\n  pt3dadd(10, 0, 0, 2)\n  pt3dadd(30, 0, 0, 2)\n}\n"
                                  "connect dend[0](0), soma(1)\n");
    WriteText(dir / "one.hoc", "create soma\n");
    WriteText(dir / "empty-block.hoc", "create sections[1]\nsections[0] {\n}\n");
    for (const char* name : {"neuron.hoc", "one.hoc", "empty-block.hoc"})
    {
        SCOPED_TRACE(name);
        TestUtil::LogCapture refused;
        EXPECT_FALSE(swc.IngestHOCs({(dir / name).string()}, "p", ProjectIO::CoordinateFrame()));
        EXPECT_TRUE(refused.Contains((dir / name).string() + " holds no point: the HOC import reads the "
                                                                 "sections[i] { pt3dadd(x, y, z, diameter) } blocks"))
            << refused.Text();
        EXPECT_EQ(store.Keys("swcVertices::").size(), 4u);
    }
}

// A section's first point at the place of its parent's last point is that vertex (the writer
// repeats it so that NEURON's lengths are whole); one elsewhere is a vertex of its own. With an
// SWC ID on every point that numbers each tree 1 .. n, the vertices take those numbers (the last
// tree in the file first); otherwise file order.
TEST(SWCFilesTest, HOCReaderJoinsAndNumbers)
{
    TestUtil::TempDir dir;
    const std::string text =
        "create sections[3]\nsections[0] {\n\tpt3dadd(0, 0, 0, 2) // SWC ID = 3\n\tpt3dadd(1, 0, 0, 2) // SWC ID = 2\n}\n"
        "connect sections[1](0), sections[0](1)\nsections[1] {\n\tpt3dadd(1, 0, 0, 2) // SWC ID = 2\n"
        "\tpt3dadd(2, 0, 0, 2) // SWC ID = 1\n}\n"
        "connect sections[2](0), sections[0](1)\nsections[2] {\n\tpt3dadd(1, 5, 0, 2) // SWC ID = 4\n}\n"
        "sections[3] {\n\tpt3dadd(9, 9, 9, 2) // SWC ID = 1\n}\n";
    WriteText(dir / "a.hoc", text);
    SWCP::Graph graph;
    HOCReader reader(&graph);
    ASSERT_TRUE(reader.Read({P(dir / "a.hoc")}));
    // (1, 0, 0) once; (1, 5, 0) a vertex of its own joined to it. Trees: the single point (last
    // in the file) takes 0, the four points 1 + (SWC ID - 1).
    std::map<int64_t, std::string> where;
    for (const SWCP::Vertex& v : graph.vertices)
        where[v.id] = std::to_string(int(v.x)) + "," + std::to_string(int(v.y));
    EXPECT_EQ(where, (std::map<int64_t, std::string>{{0, "9,9"}, {1, "2,0"}, {2, "1,0"}, {3, "0,0"}, {4, "1,5"}}));
    std::set<std::pair<int64_t, int64_t>> joins;
    for (const SWCP::Edge& e : graph.edges)
        joins.insert({e.idParent, e.idChild});
    EXPECT_EQ(joins, (std::set<std::pair<int64_t, int64_t>>{{1, 2}, {2, 3}, {2, 4}}));

    // A duplicated SWC ID: file order.
    std::string twice = text;
    twice.replace(twice.find("SWC ID = 4"), 10, "SWC ID = 3");
    WriteText(dir / "b.hoc", twice);
    SWCP::Graph ordered;
    HOCReader fileOrder(&ordered);
    ASSERT_TRUE(fileOrder.Read({P(dir / "b.hoc")}));
    std::vector<int64_t> ids;
    for (const SWCP::Vertex& v : ordered.vertices)
        ids.push_back(v.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (List{0, 1, 2, 3, 4}));
    EXPECT_EQ(ordered.vertices.front().x, 9.0); // the last block read comes first
}

// The project's imports attach the trace manager to the store without loading the trace they
// replace: the new trace is what the file holds, and a vertex record of the old form in the store
// is not left behind to join the new trace at the next load.
TEST(SWCFilesTest, AnImportWithoutLoadingReplacesTheTraceAndItsOldFormRecords)
{
    TestUtil::TempDir dir;
    WriteText(dir / "a.swc", "1 1 0 0 0 1 -1\n2 3 1 0 0 0.5 1\n3 3 2 0 0 0.5 2\n");
    Store store;
    Fill(store, kChain);
    store.db.Put(store.db.FullKey("vertex::77").c_str(), SWCTest::VertexRecord(77, {4.0, 5.0, 6.0}, 1.0f, 3));
    SWCManager importer;
    importer.AttachDB(store.db);
    ASSERT_TRUE(importer.IngestSWCs({P(dir / "a.swc")}, "p", ProjectIO::CoordinateFrame()));
    EXPECT_EQ(store.Keys(""), (std::vector<std::string>{"edge::1-2", "edge::2-3", "swcVertices::1", "swcVertices::2",
                                                        "swcVertices::3"}));
    SWCManager loaded;
    loaded.InjectDB(store.db);
    EXPECT_EQ(loaded.GetVertex(3), glm::vec4(0.5f, 2.0f, 0.0f, 0.0f));
    EXPECT_EQ(loaded.GetVertexCount(), 3u);
}

// SWC imports: several files (later ids follow the earlier ones), "# OFFSET", tabs or blanks,
// leading blanks and empty lines; a parent of -1 stores no edge; refusals keep the stored trace.
TEST(SWCFilesTest, SWCImports)
{
    TestUtil::TempDir dir;
    WriteText(dir / "a.swc", "# a comment\n# OFFSET 10 20 30\n1 1 0 0 0 1 -1\n2 3 1 0 0 0.5 1\n"
                             "   3 3 2 0 0 0.5 2\r\n\n  \n");
    WriteText(dir / "b.swc", "#OFFSET 5 5 5\n1\t2\t7\t7\t7\t2\t-1\n2\t2\t8\t7\t7\t2\t1\n");
    const auto keysAfter = [&](const std::vector<std::string>& files, bool expected, Store& store) {
        SWCManager swc;
        swc.InjectDB(store.db);
        std::vector<boost::filesystem::path> paths;
        for (const std::string& f : files)
            paths.push_back(P(dir / f));
        EXPECT_EQ(swc.IngestSWCs(paths, "proj", ProjectIO::CoordinateFrame()), expected);
        return store.Keys("");
    };
    {
        Store store;
        Fill(store, kChain);
        const std::vector<std::string> keys = keysAfter({"a.swc", "b.swc"}, true, store);
        EXPECT_EQ(keys, (std::vector<std::string>{"edge::1-2", "edge::2-3", "edge::4-5", "swcVertices::1",
                                                  "swcVertices::2", "swcVertices::3", "swcVertices::4",
                                                  "swcVertices::5"}));
        SWCManager swc;
        swc.InjectDB(store.db);
        EXPECT_EQ(swc.GetVertex(1), glm::vec4(1.0f, 10.0f, 20.0f, 30.0f)); // shifted by the offset
        EXPECT_EQ(swc.GetVertex(3), glm::vec4(0.5f, 12.0f, 20.0f, 30.0f));
        EXPECT_EQ(swc.GetVertex(5), glm::vec4(2.0f, 8.0f, 7.0f, 7.0f)); // "#OFFSET" is a comment
        EXPECT_EQ(swc.GetGraph().vertices[4].type, 2);
    }
    // Ids not starting at 1 follow the largest id before them.
    {
        WriteText(dir / "c.swc", "7 3 0 0 0 1 -1\n9 3 1 0 0 1 7\n");
        WriteText(dir / "d.swc", "0 3 0 0 0 1 -1\n4 3 1 0 0 1 0\n");
        Store store;
        EXPECT_EQ(keysAfter({"c.swc", "d.swc"}, true, store),
                  (std::vector<std::string>{"edge::10-14", "edge::7-9", "swcVertices::10", "swcVertices::14",
                                            "swcVertices::7", "swcVertices::9"}));
    }
    // Refused, naming the file and the line: lines that are not seven numbers of an SWC tree.
    struct Refusal
    {
        std::vector<std::string> files;
        const char* logged;
    };
    const std::pair<const char*, const char*> bad[] = {
        {"short.swc", "1 1 0 0 0 1\n"},
        {"shortpadded.swc", "   1   1   0   0   0   1  \r\n"},
        {"word.swc", "1 1 0 0 0 1 -1\nb 3 1 0 0 1 1\n"},
        {"trailing.swc", "1 1 0 0 0 1 -1\n2x 3 1 0 0 1 1\n"},
        {"negative.swc", "-3 1 0 0 0 1 -1\n"},
        {"huge.swc", "1 1 0 0 0 3e38 -1\n"},
        {"below.swc", "1 1 0 0 0 -3e38 -1\n"},
        {"faroffset.swc", "# OFFSET 1e12 0 0\n1 1 2e11 0 0 1 -1\n"},
        {"faroffsetz.swc", "\t# OFFSET 0 0 -1e12\r\r\n1 1 0 0 0 1 -1\r\r\n2 1 0 0 -1e11 1 1\r\r\n"},
        {"badoffset.swc", "# OFFSET 10 twenty 30\n1 1 0 0 0 1 -1\n"},
        {"far.swc", "1 1 2e12 0 0 1 -1\n"},
        {"nan.swc", "1 1 nan 0 0 1 -1\n"},
        {"inf.swc", "1 1 0 0 0 inf -1\n"},
        {"comments.swc", "# nothing but a header\n"},
        {"empty.swc", ""},
    };
    for (const auto& [name, text] : bad)
        WriteText(dir / name, text);
    const Refusal refusals[] = {
        {{"short.swc"}, "short.swc line 1: the parent column is missing"},
        {{"a.swc", "shortpadded.swc"}, "shortpadded.swc line 1: the parent column is missing"},
        {{"word.swc"}, "word.swc line 2: the id \"b\" is not a number"},
        {{"trailing.swc"}, "trailing.swc line 2: the id \"2x\" is not a number"},
        {{"negative.swc"}, "negative.swc line 1: the id -3 is negative"},
        {{"huge.swc"}, "huge.swc line 1: the radius 3e38 is beyond +-2^40"},
        {{"below.swc"}, "below.swc line 1: the radius -3e38 is beyond +-2^40"},
        {{"faroffset.swc"}, "faroffset.swc line 2: the x 2e+11 moved by the offset 1e+12 is beyond +-2^40"},
        {{"faroffsetz.swc"},
         "faroffsetz.swc line 3: the z -1e+11 moved by the offset -1e+12 is beyond +-2^40"},
        {{"badoffset.swc"}, "badoffset.swc line 1: the offset y \"twenty\" is not a number in range"},
        {{"far.swc"}, "far.swc line 1: the x 2e12 is beyond +-2^40"},
        {{"nan.swc"}, "nan.swc line 1: the x \"nan\" is not a number in range"},
        {{"inf.swc"}, "inf.swc line 1: the radius \"inf\" is not a number in range"},
        {{"comments.swc"}, "comments.swc line 1: the file holds no vertex line"},
        {{"empty.swc"}, "empty.swc: the file is empty"},
        {{"a.swc", "missing.swc"}, "cannot open"},
        {{}, "no file given"},
    };
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.logged);
        Store store;
        Fill(store, kChain);
        const std::vector<std::string> before = store.Keys("");
        TestUtil::LogCapture log;
        EXPECT_EQ(keysAfter(r.files, false, store), before);
        EXPECT_TRUE(log.Contains(r.logged)) << log.Text();
    }

    // Files that are no trees are stored as they stand, line by line: a later line with an id
    // replaces the earlier vertex, a parent that is not in the file still stores its edge, loops
    // are kept; each such file is reported once, with the counts and the first lines.
    struct AsItStands
    {
        const char* name;
        const char* text;
        std::vector<std::string> keys;
        const char* logged;
    };
    const AsItStands asItStands[] = {
        {"twice.swc", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n2 3 2 0 0 1 1\n",
         {"edge::1-2", "swcVertices::1", "swcVertices::2"},
         "1 id given again (first on line 3): the later line's vertex replaces the earlier"},
        {"twoparents.swc", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 0 0 1 2\n3 3 2 0 0 1 1\n2 3 1 0 0 1 1\n",
         {"edge::1-2", "edge::1-3", "edge::2-3", "swcVertices::1", "swcVertices::2", "swcVertices::3"},
         "2 ids given again (first on line 4): the later line's vertex replaces the earlier; 1 edge that closes a "
         "loop (first on line 4)"},
        {"self.swc", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 2\n", {"edge::2-2", "swcVertices::1", "swcVertices::2"},
         "1 edge that closes a loop (first on line 2)"},
        {"cycle.swc", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 4\n3 3 2 0 0 1 2\n4 3 3 0 0 1 3\n",
         {"edge::2-3", "edge::3-4", "edge::4-2", "swcVertices::1", "swcVertices::2", "swcVertices::3",
          "swcVertices::4"},
         "1 edge that closes a loop (first on line 4)"},
        {"dangling.swc", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 99\n3 3 1 0 0 1 98\n",
         {"edge::98-3", "edge::99-2", "swcVertices::1", "swcVertices::2", "swcVertices::3"},
         "2 parents that are no ids of the file (first on line 2): the edge is stored all the same"},
        {"minus2.swc", "1 1 0 0 0 1 -2\n", {"edge::-2-1", "swcVertices::1"},
         "1 parent that is no id of the file (first on line 1): the edge is stored all the same"},
    };
    for (const AsItStands& c : asItStands)
    {
        SCOPED_TRACE(c.name);
        WriteText(dir / c.name, c.text);
        Store store;
        Fill(store, kChain);
        TestUtil::LogCapture log;
        EXPECT_EQ(keysAfter({c.name}, true, store), c.keys);
        EXPECT_TRUE(log.Contains("SWC import: " + (dir / c.name).string() + " is imported as it stands: " + c.logged))
            << log.Text();
    }
    {
        // The later line's vertex is the one stored.
        Store store;
        keysAfter({"twice.swc"}, true, store);
        SWCManager swc;
        swc.InjectDB(store.db);
        EXPECT_EQ(swc.GetVertex(2), glm::vec4(1.0f, 2.0f, 0.0f, 0.0f));
    }

    // The proofreading file of the project goes with the trace it was made for.
    const auto proofread = SB::FileSystem::GetAbsolutePath(SWCManager::ProofreadFileName("proj"),
                                                           SB::Location::LocalAppData);
    fs::create_directories(fs::path(proofread.string()).parent_path());
    WriteText(proofread.string(), "{}");
    Store store;
    keysAfter({"b.swc"}, true, store);
    EXPECT_FALSE(fs::exists(proofread.string()));
}

// SWC files in the shapes public repositories hold read as numpy's loadtxt and NEURON's Import3d
// SWC reader read them, and as the same data written plainly (single blanks, LF line ends):
// NeuroMorpho.Org's .CNG.swc files (header comments, a blank before every line, columns padded
// to line up, CR LF line ends), files of old Mac programs (CR line ends), a UTF-8 byte-order
// mark before the header, blanks and tabs mixed, CR CR LF line ends (one line end, as grep and
// NEURON count them), and a padded "# OFFSET" line. The Vaa3D import reads them as it reads the
// plain form too.
TEST(SWCFilesTest, SWCImportsReadRealFileShapes)
{
    TestUtil::TempDir dir;
    const std::string plainRows = "1 1 -4.18 0.29 -2.22 4.71 -1\n2 3 -2.73 -7.32 -5.31 0.52 1\n"
                                  "3 3 -2.5 -8.1 -5.9 0.4 2\n10 2 1 2 3 0.25 1\n";
    const struct
    {
        const char* name;
        std::string text;
        bool neuron; // NEURON's reader takes it (it refuses the byte-order mark's line)
    } shapes[] = {
        {"neuromorpho.CNG.swc",
         "# Original file 10-2-1.swc edited using StdSwc version 1.31 on 2/5/2011.\r\n"
         "# ORIGINAL_SOURCE Neurolucida\r\n# SCALE 1.0  1.0  1.0\r\n#\r\n"
         "    1   1   -4.18    0.29   -2.22   4.71  -1\r\n"
         "    2   3   -2.73   -7.32   -5.31   0.52   1\r\n"
         "    3   3   -2.50   -8.10   -5.90   0.40   2 \r\n"
         "   10   2    1.00    2.00    3.00   0.25   1\r\n",
         true},
        {"oldmac.swc",
         "# written on a Mac\r1 1 -4.18 0.29 -2.22 4.71 -1\r2 3 -2.73 -7.32 -5.31 0.52 1\r"
         "3 3 -2.5 -8.1 -5.9 0.4 2\r10 2 1 2 3 0.25 1\r",
         true},
        {"bom.swc", "\xEF\xBB\xBF# a header after a byte-order mark\n" + plainRows, false},
        {"crcrlf.swc",
         "# CR CR LF line ends\r\r\n#\r\r\n1 1 -4.18 0.29 -2.22 4.71 -1\r\r\n2 3 -2.73 -7.32 -5.31 0.52 1\r\r\n"
         "3 3 -2.5 -8.1 -5.9 0.4 2\r\r\n10 2 1 2 3 0.25 1\r\r\n",
         true},
        {"mixed.swc",
         "# blanks and tabs\n1\t1  -4.18\t\t0.29 -2.22 4.71 -1\n 2 3\t-2.73 -7.32  -5.31 0.52\t1\n"
         "\t3 3 -2.5 -8.1 -5.9 0.4 2\t\n10  2 1 2 3 0.25 1",
         true},
    };
    WriteText(dir / "plain.swc", plainRows);
    // Every stored record, key and bytes.
    const auto records = [](const Store& store) {
        std::string all;
        for (const std::string& key : store.Keys(""))
            all += key + "=" + store.Raw(key) + "\n";
        return all;
    };
    // The stored trace as "id type x y z radius parent" rows, ascending ids, as floats.
    const auto rows = [](const Store& store) {
        SWCManager swc;
        swc.InjectDB(store.db);
        const SWCP::Graph g = swc.GetGraph();
        std::map<int64_t, int64_t> parent;
        for (const SWCP::Edge& e : g.edges)
            parent[e.idChild] = e.idParent;
        std::map<int64_t, std::string> byId;
        for (const SWCP::Vertex& v : g.vertices)
        {
            char line[256];
            std::snprintf(line, sizeof line, "%lld %d %.9g %.9g %.9g %.9g %lld\n", (long long)v.id, v.type, v.x, v.y,
                          v.z, double(v.radius), (long long)(parent.count(v.id) ? parent[v.id] : -1));
            byId[v.id] = line;
        }
        std::string out;
        for (const auto& [id, line] : byId)
            out += line;
        return out;
    };
    // NEURON's form of the same: "id pid type x y z d".
    const auto neuronRows = [](const Store& store) {
        SWCManager swc;
        swc.InjectDB(store.db);
        const SWCP::Graph g = swc.GetGraph();
        std::map<int64_t, int64_t> parent;
        for (const SWCP::Edge& e : g.edges)
            parent[e.idChild] = e.idParent;
        std::string out;
        for (const SWCP::Vertex& v : g.vertices)
        {
            char line[256];
            std::snprintf(line, sizeof line, "%g %g %g %g %g %g %g\n", double(v.id),
                          double(parent.count(v.id) ? parent[v.id] : -1), double(v.type), v.x, v.y, v.z,
                          double(v.radius) * 2.0);
            out += line;
        }
        return out;
    };
    const auto ingest = [&](const fs::path& file, Store& store, bool vaa3d) {
        SWCManager swc;
        swc.InjectDB(store.db);
        TestUtil::LogCapture log;
        const bool read = vaa3d ? swc.IngestSWCFromVaa3D(P(file), {100, 200, 50}, "p")
                                : swc.IngestSWCs({P(file)}, "p", ProjectIO::CoordinateFrame());
        EXPECT_TRUE(read) << log.Text();
    };
    Store plain, plainVaa3D;
    ingest(dir / "plain.swc", plain, false);
    ingest(dir / "plain.swc", plainVaa3D, true);
    ASSERT_EQ(plain.Keys("swcVertices::").size(), 4u);
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        const fs::path file = dir / shape.name;
        WriteText(file, shape.text);
        Store store, vaa3d;
        ingest(file, store, false);
        ingest(file, vaa3d, true);
        EXPECT_EQ(records(store), records(plain));
        EXPECT_EQ(records(vaa3d), records(plainVaa3D));

        // numpy reads the same numbers.
        std::string numpy;
        ASSERT_EQ(TestUtil::RunPython("import sys, numpy as np\n"
                                      "a = np.loadtxt(sys.argv[1], comments='#', ndmin=2, encoding='utf-8-sig')\n"
                                      "for r in a:\n"
                                      "    f = r.astype(np.float32)\n"
                                      "    print('%d %d %.9g %.9g %.9g %.9g %d' % (r[0], r[1], f[2], f[3], f[4], f[5], "
                                      "r[6]))\n",
                                      {file.string()}, &numpy),
                  0)
            << numpy;
        EXPECT_EQ(rows(store), numpy);
        if (shape.neuron)
        {
            EXPECT_EQ(neuronRows(store), Import3d(file));
        }
    }

    // "# OFFSET" shifts the points as the plain line does: its numbers padded, a CR LF end, CR CR LF
    // ends (a blank line after every line), after blank lines and other comments, indented. The
    // last one before the first vertex line holds; one after vertex lines is not used, and said so.
    const struct
    {
        const char* name;
        const char* text;
        const char* logged;
    } offsets[] = {
        {"offset.swc", "# OFFSET   10\t20  30 \r\n  1  1  0  0  0  1  -1\r\n  2 1 1 0 0 1 1\r\n", nullptr},
        {"offsetcrcrlf.swc", "# a header\r\r\n# OFFSET 10 20 30\r\r\n1 1 0 0 0 1 -1\r\r\n2 1 1 0 0 1 1\r\r\n", nullptr},
        {"offsetafterblank.swc", "# a header\n\n# OFFSET 10 20 30\n\n1 1 0 0 0 1 -1\n2 1 1 0 0 1 1\n", nullptr},
        {"offsetindented.swc", "  # OFFSET 10 20 30\n1 1 0 0 0 1 -1\n2 1 1 0 0 1 1\n", nullptr},
        {"offsettab.swc", "\t# OFFSET\t10\t20\t30\n1 1 0 0 0 1 -1\n2 1 1 0 0 1 1\n", nullptr},
        {"offsetlater.swc", "# OFFSET 1 1 1\n# OFFSET 10 20 30\n1 1 0 0 0 1 -1\n2 1 1 0 0 1 1\n", nullptr},
        {"offsetlate.swc", "# OFFSET 10 20 30\n1 1 0 0 0 1 -1\n# OFFSET 5 5 5\n2 1 1 0 0 1 1\n\n# OFFSET 6 6 6\n",
         ": 2 \"# OFFSET\" lines after vertex lines (first on line 3): not used (an offset comes before the "
         "vertices it shifts)"},
    };
    for (const auto& c : offsets)
    {
        SCOPED_TRACE(c.name);
        WriteText(dir / c.name, c.text);
        Store shifted;
        TestUtil::LogCapture log;
        ingest(dir / c.name, shifted, false);
        SWCManager swc;
        swc.InjectDB(shifted.db);
        EXPECT_EQ(swc.GetVertex(1), glm::vec4(1.0f, 10.0f, 20.0f, 30.0f));
        EXPECT_EQ(swc.GetVertex(2), glm::vec4(1.0f, 11.0f, 20.0f, 30.0f));
        if (c.logged)
            EXPECT_TRUE(log.Contains("SWC import: " + (dir / c.name).string() + c.logged)) << log.Text();
        else
            EXPECT_FALSE(log.Contains("OFFSET")) << log.Text();
    }

    // A file of no bytes is refused as such, by both imports.
    WriteText(dir / "empty.swc", "");
    for (bool vaa3d : {false, true})
    {
        Store store;
        SWCManager importer;
        importer.InjectDB(store.db);
        TestUtil::LogCapture log;
        EXPECT_FALSE(vaa3d ? importer.IngestSWCFromVaa3D(P(dir / "empty.swc"), {100, 200, 50}, "p")
                           : importer.IngestSWCs({P(dir / "empty.swc")}, "p", ProjectIO::CoordinateFrame()));
        EXPECT_TRUE(log.Contains((dir / "empty.swc").string() + ": the file is empty; the stored trace is unchanged"))
            << log.Text();
    }
}

// A NeuroMorpho.Org file with a negative radius on one of its lines (as C031097B-I4.CNG.swc has)
// is imported whole, as numpy's loadtxt and NEURON's Import3d read every point of it: the
// vertex of that line is kept with radius 0, every other number as the file writes it, and the
// log says how many radii were negative and the first line. The Vaa3D import does the same.
TEST(SWCFilesTest, NegativeRadiusIsKeptAsZero)
{
    TestUtil::TempDir dir;
    // With CR LF line ends as NeuroMorpho.Org writes them, and CR CR LF as some converters do.
    for (const std::string end : {"\r\n", "\r\r\n"})
    {
        SCOPED_TRACE(end.size());
        const fs::path file = dir / "negative.CNG.swc";
        WriteText(file, "# Original file C031097B-I4.asc edited using StdSwc version 1.31." + end +
                            "# SCALE 1.0  1.0  1.0" + end + "    1   1   -4.18    0.29   -2.22   4.71  -1" + end +
                            "    2   3   -2.73   -7.32   -5.31   0.52   1" + end +
                            "    3   3   -2.50   -8.10   -5.90  -0.14   2" + end +
                            "    4   3   -2.40   -8.60   -6.10   0.40   3" + end +
                            "    5   3   -2.30   -9.10   -6.30  -0.20   4" + end);
        std::string numpy;
        ASSERT_EQ(TestUtil::RunPython("import sys, numpy as np\n"
                                      "a = np.loadtxt(sys.argv[1], comments='#', ndmin=2)\n"
                                      "for r in a:\n"
                                      "    f = r.astype(np.float32)\n"
                                      "    print('%d %d %.9g %.9g %.9g %.9g %d' % (r[0], r[1], f[2], f[3], f[4], "
                                      "max(f[5], np.float32(0)), r[6]))\n",
                                      {file.string()}, &numpy),
                  0)
            << numpy;
        const std::string neuron = TestUtil::NeuronImport3d(file);
        EXPECT_EQ(std::count(neuron.begin(), neuron.end(), '\n'), 5) << neuron;
        for (bool vaa3d : {false, true})
        {
            SCOPED_TRACE(vaa3d ? "Vaa3D" : "SWC");
            Store store;
            SWCManager importer;
            importer.InjectDB(store.db);
            TestUtil::LogCapture log;
            ASSERT_TRUE(vaa3d ? importer.IngestSWCFromVaa3D(P(file), {0, 0, 0}, "p")
                              : importer.IngestSWCs({P(file)}, "p", ProjectIO::CoordinateFrame()))
                << log.Text();
            EXPECT_TRUE(log.Contains(std::string(vaa3d ? "Vaa3D SWC import: " : "SWC import: ") + file.string() +
                                     ": 2 negative radii (first on line 5): stored as 0"))
                << log.Text();
            SWCManager swc;
            swc.InjectDB(store.db);
            const SWCP::Graph g = swc.GetGraph();
            ASSERT_EQ(g.vertices.size(), 5u);
            ASSERT_EQ(g.edges.size(), 4u);
            std::string rows;
            for (const SWCP::Vertex& v : g.vertices)
            {
                char line[256];
                // The Vaa3D import flips y about the volume's centre (here 0).
                std::snprintf(line, sizeof line, "%lld %d %.9g %.9g %.9g %.9g %lld\n", (long long)v.id, v.type,
                              v.x, vaa3d ? -v.y : v.y, v.z, double(v.radius), (long long)(v.id - 1 ? v.id - 1 : -1));
                rows += line;
            }
            EXPECT_EQ(rows, numpy);
        }
    }
}

// A trace stored as such a file holds it loads whole, the records kept as they are: the edge to
// a vertex the trace does not hold is neither drawn nor walked, the loop is walked once, and the
// load says so once with the counts. The SWC export of it is a tree that NEURON's SWC reader
// takes, every vertex once.
TEST(SWCFilesTest, TracesThatAreNoTreesLoadAndExport)
{
    TestUtil::TempDir dir;
    WriteText(dir / "messy.swc", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 0 0 1 2\n1 1 0 1 0 1 3\n4 3 5 0 0 1 77\n");
    Store store;
    SWCManager importer;
    importer.InjectDB(store.db);
    ASSERT_TRUE(importer.IngestSWCs({P(dir / "messy.swc")}, "p", ProjectIO::CoordinateFrame()));
    EXPECT_EQ(store.Keys("edge::"), (std::vector<std::string>{"edge::1-2", "edge::2-3", "edge::3-1", "edge::77-4"}));

    TestUtil::LogCapture log;
    SWCManager swc;
    swc.InjectDB(store.db);
    EXPECT_EQ(Ids(swc), (List{1, 2, 3, 4}));
    EXPECT_EQ(swc.GetEdgeCount(), 4u);
    EXPECT_EQ(swc.GetDrawableEdgeCount(), 3u);
    EXPECT_EQ(swc.GetComponentCount(), 2);
    const std::string said = "Neuron traces: of the stored edges, 1 join a vertex the trace does not hold";
    EXPECT_TRUE(log.Contains(said + " (they stay stored but are not drawn, walked or exported) and 1 close a loop"))
        << log.Text();
    EXPECT_EQ(log.Text().find(said), log.Text().rfind(said)) << "said once";

    TestUtil::TempDir out;
    ASSERT_TRUE(swc.DumpSWC(P(out / "t.swc"), ProjectIO::CoordinateFrame(), "p"));
    EXPECT_EQ(Import3d(out / "t00000.swc"), "1 -1 1 0 1 0 2\n2 1 3 1 0 0 2\n3 2 3 2 0 0 2\n");
    EXPECT_EQ(Import3d(out / "t00001.swc"), "1 -1 3 5 0 0 2\n");
    EXPECT_FALSE(fs::exists(out / "t00002.swc"));
}

// An SWC file imported and exported again is the same file (but for its header) on any voxel
// size: positions and radii come back as the numbers the file held, not scaled by the voxel
// size; and a branch whose children's ids differ in their number of digits (9 and 10) keeps its
// numbering. The HOC export of the same trace holds the same numbers.
TEST(SWCFilesTest, SWCRoundTripsOnEveryVoxelSize)
{
    // Depth-first ids, children in ascending order: the numbering the export gives.
    const std::vector<std::string> lines = {
        "1 1 50 50 30 5 -1",     "2 3 51.25 50 30 1.5 1", "3 3 52.5 50 30 1.25 2", "4 3 53.75 50 30 1 3",
        "5 3 55 50 30 0.75 4",   "6 3 56.25 50 30 0.5 5", "7 3 57.5 50 30 0.5 6",  "8 3 58.75 50 30 0.5 7",
        "9 2 60 51 30 0.25 8",   "10 4 60 49 30 0.25 8",  "11 4 60 48 29 0.25 10", "12 4 60 47 -28.5 0.25 11",
        "13 2 -0.1 123.456 1e-3 0.1 1"};
    std::string file = "# hand written\n";
    for (const std::string& line : lines)
        file += line + "\n";
    const glm::vec3 sizes[] = {glm::vec3(1.0f), glm::vec3(0.5f, 0.5f, 2.0f), glm::vec3(0.3f, 0.7f, 1.9f)};
    for (const glm::vec3& size : sizes)
    {
        SCOPED_TRACE(testing::Message() << size.x << " x " << size.y << " x " << size.z);
        TestUtil::TempDir dir;
        WriteText(dir / "in.swc", file);
        Store store(&size);
        SWCManager swc;
        swc.InjectDB(store.db);
        ASSERT_TRUE(swc.IngestSWCs({P(dir / "in.swc")}, "p", ProjectIO::CoordinateFrame()));
        swc.InjectDB(store.db);
        ASSERT_TRUE(swc.DumpSWC(P(dir / "out.swc"), ProjectIO::CoordinateFrame(), "p"));
        const std::vector<std::string> out = DataLines(dir / "out00000.swc");
        ASSERT_EQ(out.size(), lines.size());
        // Every number of every line, read as the float the import reads, is the same.
        for (size_t i = 0; i < lines.size(); ++i)
        {
            std::istringstream a(lines[i]), b(out[i]);
            std::string x, y;
            for (int column = 0; column < 7; ++column)
            {
                a >> x;
                b >> y;
                EXPECT_EQ(std::strtof(x.c_str(), nullptr), std::strtof(y.c_str(), nullptr))
                    << "line " << i + 1 << " column " << column + 1 << ": " << lines[i] << " / " << out[i];
            }
        }
        // The numbers that print short print as they were written.
        EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 12),
                  std::vector<std::string>(lines.begin(), lines.begin() + 12));

        ASSERT_TRUE(swc.DumpHOC(P(dir / "out.hoc"), ProjectIO::CoordinateFrame(), "p"));
        const std::string hoc = ReadText(dir / "out.hoc");
        EXPECT_NE(hoc.find("pt3dadd(50, 50, 30, 10) // SWC ID = 1"), std::string::npos) << hoc;
        EXPECT_NE(hoc.find("pt3dadd(60, 47, -28.5, 0.5) // SWC ID = 12"), std::string::npos) << hoc;
    }
}

// Under a locale whose decimal point is a comma (a host's choice), the SWC, CSV and positions
// exports write "." as under "C", and the SWC import reads such a file back to the same trace.
TEST(SWCFilesTest, NumbersUnderCommaLocale)
{
    const std::string file = "1 1 50.5 -1.25 30 0.1 -1\n2 3 51.75 50 2e-3 1.5 1\n";
    const glm::vec3 size(0.5f, 0.5f, 2.0f);
    TestUtil::TempDir in;
    WriteText(in / "in.swc", file);
    const auto withoutTimestamp = [](const std::string& text) {
        const size_t at = text.find("Export Timestamp = ");
        return at == std::string::npos ? text : text.substr(0, at) + text.substr(text.find('\n', at));
    };
    // The exports' texts and the trace read back from the SWC export, with the thread's locale.
    const auto run = [&](locale_t locale, std::string& texts, std::string& geometry) {
        const locale_t previous = uselocale(locale);
        Store store(&size);
        SWCManager swc;
        swc.InjectDB(store.db);
        const bool imported = swc.IngestSWCs({P(in / "in.swc")}, "p", ProjectIO::CoordinateFrame());
        swc.InjectDB(store.db);
        TestUtil::TempDir out;
        const bool exported = swc.DumpSWC(P(out / "t.swc"), ProjectIO::CoordinateFrame(), "p") &&
                              swc.DumpCSV(P(out / "t.csv"), ProjectIO::CoordinateFrame()) &&
                              swc.DumpPositionsCSV(P(out / "p.csv"), ProjectIO::CoordinateFrame());
        Store again(&size);
        SWCManager back;
        back.InjectDB(again.db);
        const bool reimported = back.IngestSWCs({P(out / "t00000.swc")}, "p", ProjectIO::CoordinateFrame());
        back.InjectDB(again.db);
        uselocale(previous);
        EXPECT_TRUE(imported && exported && reimported);
        texts = withoutTimestamp(ReadText(out / "t00000.swc")) + ReadText(out / "t.csv") + ReadText(out / "p.csv");
        geometry = Geometry(back);
    };
    std::string textsC, geometryC;
    run(LC_GLOBAL_LOCALE, textsC, geometryC);
    EXPECT_NE(textsC.find("\n1 1 50.5 -1.25 30 0.1 -1\n2 3 51.75 50 0.0020000000949949 1.5 1\n"), std::string::npos)
        << textsC;
    EXPECT_NE(textsC.find("1,1,50.5,-1.25,30,0.1,-1\n"), std::string::npos) << textsC;
    TestUtil::CommaLocale comma;
    ASSERT_TRUE(comma.Get());
    std::string texts, geometry;
    run(comma.Get(), texts, geometry);
    EXPECT_EQ(texts, textsC);
    EXPECT_EQ(geometry, geometryC);
}

// Vaa3D SWC: centred on the volume, y flipped, scaled by the stored voxel size; an empty data
// line is refused.
TEST(SWCFilesTest, Vaa3DImport)
{
    TestUtil::TempDir dir;
    WriteText(dir / "v.swc", "# vaa3d\n1 2 0 0 0 2 -1\n2 2 4 6 8 1 1\n");
    const glm::vec3 voxelSize(2.0f, 2.0f, 2.0f);
    Store store(&voxelSize);
    SWCManager swc;
    swc.InjectDB(store.db);
    ASSERT_TRUE(swc.IngestSWCFromVaa3D(P(dir / "v.swc"), {100, 200, 50}, "p"));
    // Stored (voxel units): (0/2 - 50, 100 - 0/2, 0/2 - 25), radius 2/2.
    EXPECT_EQ(store.Raw("swcVertices::1"), SWCTest::VertexRecord(1, {-50.0, 100.0, -25.0}, 1.0f, 2));
    EXPECT_EQ(store.Raw("swcVertices::2"), SWCTest::VertexRecord(2, {-48.0, 97.0, -21.0}, 0.5f, 2));
    EXPECT_EQ(store.Keys("edge::"), (std::vector<std::string>{"edge::1-2"}));
    WriteText(dir / "empty.swc", "# nothing\n");
    WriteText(dir / "gap.swc", "1 2 0 0 0 2 -1\n\n2 2 4 6 8 1 1\n");
    for (const char* name : {"empty.swc", "gap.swc", "none.swc"})
    {
        SCOPED_TRACE(name);
        TestUtil::LogCapture log;
        EXPECT_FALSE(swc.IngestSWCFromVaa3D(P(dir / name), {100, 200, 50}, "p"));
        EXPECT_EQ(store.Keys("swcVertices::").size(), 2u);
    }
    // The type column read as Vaa3D reads it, by its leading digits, and said once with the count
    // and the first line; a plain type says nothing.
    WriteText(dir / "types.swc", "# vaa3d\n1 7 0 0 0 2 -1\n2 2e3 0 0 0 2 1\n3 abc 0 0 0 2 2\n4 0x10 0 0 0 2 3\n"
                                 "5 2147483648 0 0 0 2 4\n6 3.7 0 0 0 2 5\n7 -2147483649 0 0 0 2 6\n8 +5 0 0 0 2 7\n");
    {
        TestUtil::LogCapture log;
        ASSERT_TRUE(swc.IngestSWCFromVaa3D(P(dir / "types.swc"), {100, 200, 50}, "p"));
        SWCManager loaded;
        loaded.InjectDB(store.db);
        std::vector<int32_t> types;
        for (const SWCP::Vertex& v : loaded.GetGraph().vertices)
            types.push_back(v.type);
        EXPECT_EQ(types, (std::vector<int32_t>{7, 2, 0, 0, 2147483647, 3, -2147483647 - 1, 5}));
        EXPECT_TRUE(log.Contains("Vaa3D SWC import: " + (dir / "types.swc").string() +
                                 ": 6 types that are no whole 32-bit numbers (first on line 3): read by their leading "
                                 "digits as Vaa3D does"))
            << log.Text();
        ASSERT_TRUE(swc.IngestSWCFromVaa3D(P(dir / "v.swc"), {100, 200, 50}, "p"));
        EXPECT_FALSE(log.Contains("v.swc: ")) << log.Text();
    }

    // Stored as it stands, said once: a parent not in the file, an id given again.
    WriteText(dir / "loose.swc", "1 2 0 0 0 2 -1\n2 2 4 6 8 1 9\n2 2 4 6 8 1 1\n");
    TestUtil::LogCapture log;
    ASSERT_TRUE(swc.IngestSWCFromVaa3D(P(dir / "loose.swc"), {100, 200, 50}, "p"));
    EXPECT_EQ(store.Keys("edge::"), (std::vector<std::string>{"edge::1-2", "edge::9-2"}));
    EXPECT_EQ(store.Keys("swcVertices::").size(), 2u);
    EXPECT_TRUE(log.Contains("Vaa3D SWC import: " + (dir / "loose.swc").string() +
                             " is imported as it stands: 1 id given again (first on line 3): the later line's vertex "
                             "replaces the earlier; 1 parent that is no id of the file (first on line 2): the edge is "
                             "stored all the same"))
        << log.Text();
}

// A graph value merges into the stored trace (same ids replaced, others kept), converted from
// the caller's frame (corner origin, voxel size units here) to stored units.
TEST(SWCFilesTest, GraphImport)
{
    Store store;
    store.Vertex(1, {1, 1, 1}, 1, 1);
    store.Vertex(7, {7, 7, 7}, 1, 1);
    SWCManager swc;
    swc.InjectDB(store.db);
    ProjectIO::CoordinateFrame frame(glm::vec3(2.0f), glm::vec3(10.0f));
    frame.SetOrigin(1);
    frame.SetUnits(1);
    SWCP::Graph graph;
    graph.vertices = {{7, 10.0, 4.0, 0.0, 4.0f, 3, true}, {8, 0.0, 0.0, 0.0, 2.0f, 3, false}};
    graph.edges = {{7, 8}};
    ASSERT_TRUE(swc.IngestSWCGraph(graph, frame));
    EXPECT_EQ(store.Raw("swcVertices::1"), SWCTest::VertexRecord(1, {1, 1, 1}, 1, 1));
    // (10, 4, 0) / 2 - 5 = (0, -3, -5); radius 4 / 2.
    EXPECT_EQ(store.Raw("swcVertices::7"), SWCTest::VertexRecord(7, {0, -3, -5}, 2.0f, 3));
    EXPECT_EQ(store.Raw("swcVertices::8"), SWCTest::VertexRecord(8, {-5, -5, -5}, 1.0f, 3));
    EXPECT_EQ(store.Raw("edge::7-8"), SWCTest::EdgeRecord(7, 8));
}

// Neuron JSON: arrays and soma numbered as given (the soma's running number unless a sample has
// it); memory only; a file that is not a neuron document keeps the graph.
TEST(SWCFilesTest, NeuronJSONImport)
{
    TestUtil::TempDir dir;
    const std::string sample = R"({"sampleNumber": %d, "structureIdentifier": 2, "x": 5900, "y": 4000, "z": %d,
                                   "parentNumber": %d})";
    const auto s = [&](int n, int z, int parent) {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, sample.c_str(), n, z, parent);
        return std::string(buffer);
    };
    WriteText(dir / "n.json", "// two neurons\n{\"neurons\": [{\"soma\": {\"x\": 5901, \"y\": 4000, \"z\": 6800},"
                              "\"dendrite\": [" + s(1, 6801, -1) + "," + s(2, 6802, 1) + "],\"axon\": [" +
                                  s(1, 6803, -1) + "," + s(2, 6804, 1) + "," + s(3, 6805, 2) + "]},"
                              "{\"dendrite\": [" + s(1, 6806, -1) + "," + s(2, 6807, 1) + "], \"soma\": "
                              "{\"x\": 0, \"y\": 0, \"z\": 0}}]}");
    Store store;
    Fill(store, kChain);
    SWCManager swc;
    swc.InjectDB(store.db);
    const std::vector<std::string> before = store.Keys("");
    ASSERT_TRUE(swc.ImportDragAndDroppedMouseLightJSON((dir / "n.json").string()));
    // Axon 1, 2, 3; dendrite 4, 5 (after the running count 3); soma 8 (3 + 5); the second
    // neuron after the running count 9: dendrite 10, 11; soma 17 (9 + 8).
    const SWCP::Graph g = swc.GetGraph();
    List ids;
    for (const SWCP::Vertex& v : g.vertices)
        ids.push_back(v.id);
    EXPECT_EQ(ids, (List{1, 2, 3, 4, 5, 8, 10, 11, 17}));
    EXPECT_EQ(swc.GetVertex(3), glm::vec4(10.0f, 0.0f, 0.0f, 5.0f));
    EXPECT_EQ(swc.GetVertex(5), glm::vec4(14.0f, 0.0f, 0.0f, 2.0f));
    EXPECT_EQ(swc.GetVertex(8), glm::vec4(22.0f, 1.0f, 0.0f, 0.0f));
    EXPECT_EQ(swc.GetComponentCount(), 5); // axon, dendrite, soma, dendrite, soma
    EXPECT_EQ(swc.GetAdjacency(5), (List{4}));
    EXPECT_EQ(store.Keys(""), before);

    // Without an axon the soma's running number is the last dendrite sample's: it takes the next
    // free id instead.
    WriteText(dir / "taken.json", "{\"neurons\": [{\"dendrite\": [" + s(1, 6801, -1) + "," + s(2, 6802, 1) +
                                      "], \"soma\": {\"x\": 0, \"y\": 0, \"z\": 0}}]}");
    ASSERT_TRUE(swc.ImportDragAndDroppedMouseLightJSON((dir / "taken.json").string()));
    EXPECT_EQ(Ids(swc), (List{1, 2, 3}));
    EXPECT_EQ(swc.GetVertex(3).x, 22.0f);
    ASSERT_TRUE(swc.ImportDragAndDroppedMouseLightJSON((dir / "n.json").string()));

    WriteText(dir / "bad.json", "{\"neurons\": [{\"axon\": [{\"sampleNumber\": \"one\"}]}]}");
    WriteText(dir / "empty.json", "{\"other\": 1}");
    WriteText(dir / "broken.json", "{\"neurons\": [");
    TestUtil::LogCapture log;
    EXPECT_FALSE(swc.ImportDragAndDroppedMouseLightJSON((dir / "bad.json").string()));
    EXPECT_FALSE(swc.ImportDragAndDroppedMouseLightJSON((dir / "broken.json").string()));
    EXPECT_FALSE(swc.ImportDragAndDroppedMouseLightJSON((dir / "missing.json").string()));
    EXPECT_EQ(swc.GetVertexCount(), 9u);
    EXPECT_TRUE(log.Contains("\"sampleNumber\" is missing or not a number")) << log.Text();
    EXPECT_TRUE(swc.ImportDragAndDroppedMouseLightJSON((dir / "empty.json").string()));
    EXPECT_EQ(swc.GetVertexCount(), 0u);
}

// Voltage series from the folder of the setting "voltageFolder".
TEST(SWCFilesTest, VoltageImport)
{
    TestUtil::TempDir dir;
    WriteText(dir / "5.txt", "1\n-2\n");
    WriteText(dir / "9.txt", "3\n");
    WriteText(dir / "notes.txt", "x\n");
    SWCManager swc;
    {
        SWCTest::StringSetting folder("voltageFolder", (dir / "missing").string());
        TestUtil::LogCapture log;
        swc.ImportVoltageData();
        EXPECT_FALSE(swc.GetVoltageLoaded());
        EXPECT_TRUE(log.Contains("cannot be listed")) << log.Text();
    }
    SWCTest::StringSetting folder("voltageFolder", dir.Str());
    swc.ImportVoltageData();
    EXPECT_TRUE(swc.GetVoltageLoaded());
    EXPECT_EQ(swc.GetVoltages(), (std::vector<std::map<int32_t, float>>{{{5, 1.0f}, {9, 3.0f}}, {{5, -2.0f}}}));
    EXPECT_EQ(swc.GetVoltageRange(), glm::vec2(-2.0f, 3.0f));
}

// A chain of 50,000 vertices (far deeper than a recursive walk would survive under the
// sanitizers) loads, is numbered, exports and splits; `make bench` runs 300,000.
TEST(SWCFilesTest, LongChain)
{
    constexpr int64_t kCount = 50000;
    SWCP::Graph chain;
    chain.vertices.reserve(kCount);
    for (int64_t i = 0; i < kCount; ++i)
    {
        chain.vertices.push_back({i, double(i), 0.0, 0.0, 1.0f, 3, false});
        if (i > 0)
            chain.edges.push_back({i - 1, i});
    }
    Store store;
    SWCManager swc;
    swc.InjectDB(store.db);
    ASSERT_TRUE(swc.IngestSWCGraph(chain, ProjectIO::CoordinateFrame()));
    swc.InjectDB(store.db);
    EXPECT_EQ(swc.GetVertexCount(), size_t(kCount));
    EXPECT_EQ(swc.GetComponentCount(), 1);
    TestUtil::TempDir out;
    ASSERT_TRUE(swc.DumpSWC(P(out / "long.swc"), ProjectIO::CoordinateFrame(), "p"));
    const std::vector<std::string> lines = DataLines(out / "long00000.swc");
    ASSERT_EQ(lines.size(), size_t(kCount));
    EXPECT_EQ(lines.back(), "50000 3 49999 0 0 1 49999");
    swc.DeletePoint(25000);
    EXPECT_EQ(swc.GetComponentMembers(swc.GetComponentOf(0)).size(), 25000u);
    EXPECT_EQ(swc.GetComponentMembers(swc.GetComponentOf(49999)).size(), 24999u);
}

// A file of many lines, stored over many write batches, replaces a stored trace whole: ids out
// of order (numbered from 1 without a gap, or spaced apart), one given again (the later line's
// vertex stored) and one parent that is no id of the file. The store holds exactly the file's
// vertices and edges and nothing of the trace before.
class LargeFile : public ::testing::TestWithParam<bool>
{
};

TEST_P(LargeFile, ReplacesTheStoredTrace)
{
    constexpr int64_t kLines = 120000;
    std::vector<int64_t> ids(kLines);
    for (int64_t k = 0; k < kLines; ++k)
        ids[size_t(k)] = GetParam() ? 3 * k + 7 : k + 1;
    uint64_t random = 12345;
    for (size_t k = ids.size() - 1; k > 0; --k)
    {
        random = random * 6364136223846793005ull + 1442695040888963407ull;
        std::swap(ids[k], ids[size_t((random >> 33) % (k + 1))]);
    }
    std::string text = "# many lines\n";
    std::set<std::string> vertexKeys, edgeKeys;
    for (int64_t k = 0; k < kLines; ++k)
    {
        const int64_t id = ids[size_t(k)];
        const int64_t parent = k == 0 ? -1 : k == 5 ? 999999999 : ids[size_t(k / 2)];
        text += std::to_string(id) + " 3 " + std::to_string(k) + " 0.5 -2 1 " + std::to_string(parent) + "\n";
        vertexKeys.insert("swcVertices::" + std::to_string(id));
        if (parent != -1)
            edgeKeys.insert("edge::" + std::to_string(parent) + "-" + std::to_string(id));
    }
    // The vertex of line 3 (id ids[1]) given again at the end, with its edge.
    text += std::to_string(ids[1]) + " 4 -1 -1 -1 2 " + std::to_string(ids[0]) + "\n";
    TestUtil::TempDir dir;
    WriteText(dir / "many.swc", text);

    Store store;
    SWCP::Graph before;
    for (int64_t i = 0; i < 3000; ++i)
    {
        before.vertices.push_back({i * 3 + 8, 1.0, 2.0, 3.0, 1.0f, 2, false});
        if (i > 0)
            before.edges.push_back({(i - 1) * 3 + 8, i * 3 + 8});
    }
    SWCManager swc;
    swc.InjectDB(store.db);
    ASSERT_TRUE(swc.IngestSWCGraph(before, ProjectIO::CoordinateFrame()));
    TestUtil::LogCapture log;
    ASSERT_TRUE(swc.IngestSWCs({P(dir / "many.swc")}, "p", ProjectIO::CoordinateFrame())) << log.Text();
    const std::vector<std::string> vertices = store.Keys("swcVertices::"), edges = store.Keys("edge::");
    EXPECT_EQ(std::set<std::string>(vertices.begin(), vertices.end()), vertexKeys);
    EXPECT_EQ(vertices.size(), vertexKeys.size());
    EXPECT_EQ(std::set<std::string>(edges.begin(), edges.end()), edgeKeys);
    EXPECT_EQ(edges.size(), edgeKeys.size());
    EXPECT_EQ(store.Raw("swcVertices::" + std::to_string(ids[1])),
              SWCTest::VertexRecord(ids[1], {-1.0, -1.0, -1.0}, 2.0f, 4));
    EXPECT_EQ(store.Raw("swcVertices::" + std::to_string(ids[2])), SWCTest::VertexRecord(ids[2], {2.0, 0.5, -2.0}, 1.0f, 3));
    EXPECT_TRUE(log.Contains("SWC import: " + (dir / "many.swc").string() +
                             " is imported as it stands: 1 id given again (first on line 120002): the later line's "
                             "vertex replaces the earlier; 1 parent that is no id of the file (first on line 7)"))
        << log.Text();
}

INSTANTIATE_TEST_SUITE_P(SWCFilesTest, LargeFile, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "SpacedIds" : "IdsFromOne"; });

// A file larger than the import's blocks (16 MiB), read in pieces on several threads, reads as
// one reading from its start does: a header of comments longer than a piece with the
// "# OFFSET" line deep in it, every kind of line end (LF, CR LF, CR CR LF, a CR alone) across
// the pieces' and blocks' bounds, blank lines and comments among the vertices, a late offset and
// negative radii far in. Each line number said is the line's own, and numpy's loadtxt reads as
// many vertex lines. A line that does not read far in, and a bad offset deep in the header, are
// refused with their own lines.
TEST(SWCFilesTest, LargeFileReadsAsOneReadingFromItsStart)
{
    constexpr int64_t kVertices = 200000;
    const char* const ends[] = {"\n", "\r\n", "\r\r\n", "\r"};
    std::vector<std::string> lines; // each with its line end
    for (int k = 0; lines.size() < 40000; ++k)
        lines.push_back("# header comment " + std::to_string(k) + " of a long description of the tracing" +
                        ends[k % 4]);
    const size_t offsetLine = lines.size() + 1;
    lines.push_back("  # OFFSET 10 20 30\r\n");
    size_t lateOffsetLine = 0, firstNegativeLine = 0, badLine = 0;
    size_t negatives = 0;
    for (int64_t id = 1; id <= kVertices; ++id)
    {
        // Three more columns (as some SWC dialects write), which the import does not read.
        const bool negative = id % 50000 == 0;
        std::string text = std::to_string(id) + " 3 " + std::to_string(id) + ".5 -" + std::to_string(id % 1000) +
                           " 0.25 " + (negative ? "-0.5" : "1.5") + " " + std::to_string(id - 1 ? id - 1 : -1) +
                           " 0.0000000000 0.0000000000 0.0000000000";
        lines.push_back(text + ends[id % 4]);
        if (negative && negatives++ == 0)
            firstNegativeLine = lines.size();
        if (id % 4 == 0 && id % 7 == 0) // after an LF end: a blank line, and a comment
        {
            lines.push_back("\n");
            lines.push_back("\t# a comment among the vertices\n");
        }
        if (id == 125000)
        {
            lines.push_back("# OFFSET 1 2 3\n");
            lateOffsetLine = lines.size();
        }
        if (id == 150000)
            badLine = lines.size() + 1;
    }
    const auto joined = [](const std::vector<std::string>& parts) {
        std::string text;
        for (const std::string& part : parts)
            text += part;
        return text;
    };
    const std::string text = joined(lines);
    ASSERT_GT(text.size(), size_t(17) << 20);
    TestUtil::TempDir dir;
    WriteText(dir / "large.swc", text);

    std::string numpy;
    ASSERT_EQ(TestUtil::RunPython("import sys, numpy as np\nprint(len(np.loadtxt(sys.argv[1], comments='#', ndmin=2)))",
                                  {(dir / "large.swc").string()}, &numpy),
              0)
        << numpy;
    EXPECT_EQ(numpy, std::to_string(kVertices) + "\n");

    Store store;
    {
        SWCManager importer;
        importer.InjectDB(store.db);
        TestUtil::LogCapture log;
        ASSERT_TRUE(importer.IngestSWCs({P(dir / "large.swc")}, "p", ProjectIO::CoordinateFrame())) << log.Text();
        const std::string path = (dir / "large.swc").string();
        EXPECT_TRUE(log.Contains(path + ": 4 negative radii (first on line " + std::to_string(firstNegativeLine) +
                                 "): stored as 0; 1 \"# OFFSET\" line after vertex lines (first on line " +
                                 std::to_string(lateOffsetLine) + ")"))
            << log.Text();
        EXPECT_FALSE(log.Contains("imported as it stands")) << log.Text();
    }
    // Every vertex as the file gives it, shifted by the offset.
    std::vector<std::pair<std::string, std::string>> stored;
    ASSERT_TRUE(store.db.GetAllRawWithPrefix(ProjectIO::TraceStore::RecordPrefix(store.db, "swcVertices::"), stored));
    ASSERT_EQ(stored.size(), size_t(kVertices));
    size_t wrong = 0;
    for (const auto& [key, value] : stored)
    {
        const int64_t id = std::stoll(key.substr(key.rfind(':') + 1));
        const glm::dvec3 p(double(float(id) + 0.5f + 10.0f), -double(id % 1000) + 20.0, 30.25);
        if (value != SWCTest::VertexRecord(id, p, id % 50000 == 0 ? 0.0f : 1.5f, 3) && wrong++ < 3)
            ADD_FAILURE() << "vertex " << id;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(store.Keys("edge::").size(), size_t(kVertices - 1));

    // Refusals far in: a word in a vertex line, a bad offset deep in the header.
    std::vector<std::string> bad = lines;
    bad[badLine - 1] = "150001 3 1 2 3 1 x150000\n";
    WriteText(dir / "bad.swc", joined(bad));
    bad.assign(lines.begin(), lines.begin() + ptrdiff_t(offsetLine) + 10); // the header and a few vertices
    bad[offsetLine - 1] = "# OFFSET 10 twenty 30\n";
    WriteText(dir / "badoffset.swc", joined(bad));
    const std::pair<std::string, std::string> refusals[] = {
        {"bad.swc", " line " + std::to_string(badLine) + ": the parent \"x150000\" is not a number"},
        {"badoffset.swc", " line " + std::to_string(offsetLine) + ": the offset y \"twenty\" is not a number in range"},
    };
    for (const auto& [name, why] : refusals)
    {
        SCOPED_TRACE(name);
        SWCManager importer;
        importer.InjectDB(store.db);
        TestUtil::LogCapture log;
        EXPECT_FALSE(importer.IngestSWCs({P(dir / name)}, "p", ProjectIO::CoordinateFrame()));
        EXPECT_TRUE(log.Contains((dir / name).string() + why)) << log.Text();
        EXPECT_EQ(store.Keys("swcVertices::").size(), size_t(kVertices));
    }
}

// ---- Imports stopped on the way: the program killed, the disk full, a store much larger ----

namespace
{
// An SWC file of one tree of `vertices` vertices numbered from 1: each hangs from the one before,
// every 25th from the one 20 before it (a branch point there); positions and radii from seed.
std::string TreeText(int64_t vertices, int seed)
{
    std::string text = "# a tree of " + std::to_string(vertices) + " vertices\n";
    uint64_t state = uint64_t(seed) * 2654435761u + 1;
    const auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 40) / double(1ull << 24);
    };
    for (int64_t id = 1; id <= vertices; ++id)
    {
        const int64_t parent = id == 1 ? -1 : id % 25 == 0 && id > 20 ? id - 20 : id - 1;
        char line[128];
        std::snprintf(line, sizeof line, "%lld %d %.3f %.3f %.3f %.3f %lld\n", (long long)id, id == 1 ? 1 : 3,
                      next() * 1000.0, next() * 1000.0 - 500.0, next() * 200.0, 0.25 + next() * 2.0,
                      (long long)parent);
        text += line;
    }
    return text;
}

// The trace a store holds, as it loads: "id x y z radius type" per vertex in id order, then
// "parent-child" per edge.
std::string StoredTrace(const ProjectIO::DBAccessor& db)
{
    SWCManager swc;
    swc.InjectDB(db);
    const SWCP::Graph g = swc.GetGraph();
    std::ostringstream text;
    for (const SWCP::Vertex& v : g.vertices)
        text << v.id << " " << v.x << " " << v.y << " " << v.z << " " << v.radius << " " << v.type << "\n";
    for (const SWCP::Edge& e : g.edges)
        text << e.idParent << "-" << e.idChild << "\n";
    return text.str();
}

// What a store holds beside its trace's generation: the trace records of other generations (by
// their names under the experiment), and the replacements recorded as under way.
std::vector<std::string> Leftovers(const ProjectIO::DBAccessor& db)
{
    const std::string experiment = db.FullKey("");
    const std::string own = ProjectIO::TraceStore::GenerationPrefix(db.GetCurrentExperiment(),
                                                                    ProjectIO::TraceStore::CurrentGeneration(db));
    std::vector<std::pair<std::string, std::string>> raw;
    db.GetAllRawWithPrefix(experiment, raw);
    std::vector<std::string> left;
    for (const auto& [key, value] : raw)
    {
        const std::string name = key.substr(experiment.size());
        const bool record =
            name.rfind("swcVertices::", 0) == 0 || name.rfind("edge::", 0) == 0 || name.rfind("swcGen::", 0) == 0;
        const bool owned = key.rfind(own + "swcVertices::", 0) == 0 || key.rfind(own + "edge::", 0) == 0;
        if (record && !owned)
            left.push_back(name);
    }
    std::vector<std::pair<std::string, std::string>> pending;
    db.GetAllRawWithPrefix("::swcReplace::", pending);
    for (const auto& [key, value] : pending)
        left.push_back(key);
    return left;
}

// The folder of a project store "p" holding the trace of an SWC file, closed with its archive.
void ArchivedStoreWith(const fs::path& folder, const fs::path& swc)
{
    ProjectIO::DBAccessor db;
    ASSERT_TRUE(ProjectIO::CreateProjectStore(db, P(folder), "p"));
    SWCManager importer;
    importer.AttachDB(db);
    ASSERT_TRUE(importer.IngestSWCs({P(swc)}, "p", ProjectIO::CoordinateFrame()));
    ASSERT_TRUE(ProjectIO::CloseProjectStore(db, P(folder), "p"));
}

// The trace an SWC file gives, imported alone into a store of its own.
std::string TraceOf(const fs::path& swc)
{
    Store store;
    SWCManager importer;
    importer.AttachDB(store.db);
    EXPECT_TRUE(importer.IngestSWCs({P(swc)}, "p", ProjectIO::CoordinateFrame()));
    return StoredTrace(store.db);
}

// The bytes of the files of the (closed) store of project "p" in folder that its archive holds,
// LevelDB's text log aside: its tables and logs.
uintmax_t StoreBytes(const fs::path& folder)
{
    uintmax_t bytes = 0;
    for (const auto& item : fs::directory_iterator(folder / ".p_meta"))
    {
        const std::string file = item.path().filename().string();
        if (file != "LOG" && file != "LOG.old" && file != "LOCK" && file != ProjectIO::kStoreMarkerName)
            bytes += fs::file_size(item.path());
    }
    return bytes;
}

// A test's second process starts as the engine does: its resources found and its settings read.
void StartEngineFolders()
{
    SB::FileSystem::AddResourcesSearchPath(TestUtil::SourceDir() + "/resources");
    ConfigManager::LoadConfig();
}
} // namespace

// The second process of the tests below: opens the store of project "p" in folder args[0] and
// imports the SWC files args[2], args[3] ... one after another, printing "imported N" after each
// import N (from 1); with args[1] "loop" round and round until killed, with "once" each once,
// closing the store after.
LUMETRA_CHILD_ROLE(SWCImportRounds)
{
    StartEngineFolders();
    ProjectIO::DBAccessor db;
    if (args.size() < 3 || !ProjectIO::OpenProjectStore(db, args[0], "p"))
        return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    for (size_t round = 1;; ++round)
    {
        SWCManager importer;
        importer.AttachDB(db);
        if (!importer.IngestSWCs({args[2 + (round - 1) % (args.size() - 2)]}, "p", ProjectIO::CoordinateFrame()))
            return 3;
        std::printf("imported %zu\n", round);
        std::fflush(stdout);
        if (args[1] == "once" && round == args.size() - 2)
            break;
    }
    return ProjectIO::CloseProjectStore(db, args[0], "p") ? 0 : 4;
}

// An import killed at any moment (in its writing, its switch to the new trace, the removal of
// the old one) leaves one whole trace: the next opening finds the one before the import (an
// unfinished import is dropped and said to be) or the new one, never a part of either, and no
// record of another generation. The surviving trace, exported, reads in numpy as one of the
// files does.
TEST(SWCFilesTest, AnImportKilledAnywhereLeavesOneWholeTrace)
{
    TestUtil::TempDir dir;
    const fs::path files[2] = {dir / "a.swc", dir / "b.swc"};
    WriteText(files[0], TreeText(10000, 1));
    WriteText(files[1], TreeText(7000, 2));
    const std::string traces[2] = {TraceOf(files[0]), TraceOf(files[1])};
    ASSERT_NE(traces[0], traces[1]);
    const fs::path folder = dir / "project";
    fs::create_directories(folder);
    ASSERT_NO_FATAL_FAILURE(ArchivedStoreWith(folder, files[0]));

    // How long two imports take undisturbed (b over a, a over b).
    std::chrono::steady_clock::duration two{};
    {
        TestUtil::ChildProcess child("SWCImportRounds", {folder.string(), "once", files[1].string(), files[0].string()});
        ASSERT_TRUE(child.WaitForOutput("ready\n", std::chrono::seconds(60))) << child.Error() << child.Output();
        const auto start = std::chrono::steady_clock::now();
        const auto status = child.Wait(std::chrono::seconds(120));
        two = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(TestUtil::ExitedWith(status, 0)) << TestUtil::DescribeStatus(status) << child.Output();
    }

    // The kills, at moments spread over two imports (a fixed sequence: the outcome at every
    // moment is one whole trace, whichever it is).
    std::mt19937 random(148);
    const int64_t window = std::chrono::duration_cast<std::chrono::microseconds>(two).count();
    int held = 0; // the file whose trace the store holds
    int dropped = 0, finished = 0;
    constexpr int kKills = 4;
    for (int kill = 0; kill < kKills; ++kill)
    {
        SCOPED_TRACE("kill " + std::to_string(kill));
        TestUtil::ChildProcess child("SWCImportRounds", {folder.string(), "loop", files[1].string(), files[0].string()});
        ASSERT_TRUE(child.WaitForOutput("ready\n", std::chrono::seconds(60))) << child.Error() << child.Output();
        const int64_t at = window * kill / kKills + int64_t(random() % uint64_t(std::max<int64_t>(window / kKills, 1)));
        std::this_thread::sleep_for(std::chrono::microseconds(at));
        child.Signal(SIGKILL);
        const auto status = child.Wait(std::chrono::seconds(60));
        ASSERT_TRUE(TestUtil::KilledBy(status, SIGKILL)) << TestUtil::DescribeStatus(status) << child.Output();
        // The imports it finished: the n-th imported files[(n - 1) % 2 == 0 ? 1 : 0].
        size_t done = 0;
        for (size_t at = child.Output().find("imported "); at != std::string::npos;
             at = child.Output().find("imported ", at + 1))
            ++done;
        const int after = done == 0 ? held : done % 2 == 1 ? 1 : 0; // after the last one it said
        const int next = done % 2 == 0 ? 1 : 0;                      // the one it was doing

        TestUtil::LogCapture log;
        ProjectIO::DBAccessor db;
        ASSERT_TRUE(ProjectIO::OpenProjectStore(db, P(folder), "p"));
        const std::string trace = StoredTrace(db);
        const int found = trace == traces[0] ? 0 : trace == traces[1] ? 1 : -1;
        ASSERT_NE(found, -1) << "a trace that is neither file's: " << trace.size() << " bytes";
        EXPECT_TRUE(found == after || found == next) << found << " after " << done << " imports";
        EXPECT_EQ(Leftovers(db), std::vector<std::string>());
        if (log.Contains("did not finish"))
        {
            ++dropped;
            EXPECT_EQ(found, after);
            EXPECT_TRUE(log.Contains("Neuron traces: an import into the experiment \"default\" did not finish"))
                << log.Text();
        }
        else
            ++finished;
        held = found;
        db.Close();
    }
    std::printf("kills: %d imports dropped, %d whole\n", dropped, finished);

    // The trace that survived, exported, is one of the files as numpy reads them.
    ProjectIO::DBAccessor db;
    ASSERT_TRUE(ProjectIO::OpenProjectStore(db, P(folder), "p"));
    SWCManager exporter;
    exporter.InjectDB(db);
    ASSERT_TRUE(exporter.DumpSWC(P(dir / "out.swc"), ProjectIO::CoordinateFrame(), "p"));
    ASSERT_FALSE(fs::exists(dir / "out00001.swc"));
    std::string same;
    ASSERT_EQ(TestUtil::RunPython(R"(
import sys, numpy as np
def rows(path):
    table = np.loadtxt(path, comments="#", ndmin=2)
    return table[np.lexsort(table[:, 1:6].T[::-1])][:, 1:6]
out = rows(sys.argv[1])
print(" ".join(str(int(out.shape == rows(f).shape and np.allclose(out, rows(f), atol=5e-4))) for f in sys.argv[2:]))
)",
                                  {(dir / "out00000.swc").string(), files[0].string(), files[1].string()}, &same),
              0)
        << same;
    EXPECT_EQ(same, held == 0 ? "1 0\n" : "0 1\n");
}

// The second process of the test below: opens the store of project "p" in folder args[0], lets
// no file of its own grow past args[2] bytes (RLIMIT_FSIZE, SIGXFSZ ignored: a write past it
// fails with EFBIG, as one fails on a full disk with ENOSPC), imports the SWC file args[1] and
// closes the store, printing "imported 0|1", "closed 0|1" and the log lines.
LUMETRA_CHILD_ROLE(SWCImportWithinWriteBudget)
{
    StartEngineFolders();
    ProjectIO::DBAccessor db;
    if (args.size() != 3 || !ProjectIO::OpenProjectStore(db, args[0], "p"))
        return 2;
    std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t budget = rlim_t(std::stoull(args[2]));
    const rlimit limit{budget, budget};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 5;
    bool imported = false, closed = false;
    std::string lines;
    {
        TestUtil::LogCapture log;
        SWCManager importer;
        importer.AttachDB(db);
        imported = importer.IngestSWCs({P(args[1])}, "p", ProjectIO::CoordinateFrame());
        ProjectIO::StoreProgressScope scope(nullptr);
        closed = ProjectIO::CloseProjectStore(db, args[0], "p");
        lines = log.Text() + "close failure: " + scope.GetFailure() + "\n";
    }
    std::printf("imported %d\nclosed %d\n%s", int(imported), int(closed), lines.c_str());
    return 0;
}

// An import whose writes fail part of the way (a file-size limit standing for a full disk, at
// budgets that stop it in the first write batch of its records or in the second, after the
// first is stored) leaves the trace
// before it whole, names the reason, and says that the stored trace is unchanged; an archive
// that cannot be written at the close names it too, and keeps the archive before. With room
// enough the import replaces the trace.
TEST(SWCFilesTest, AnImportOutOfRoomLeavesTheTraceBeforeIt)
{
    TestUtil::TempDir dir;
    WriteText(dir / "a.swc", TreeText(3000, 3));
    WriteText(dir / "b.swc", TreeText(60000, 4)); // about 7 MB of records: two write batches
    const std::string a = TraceOf(dir / "a.swc"), b = TraceOf(dir / "b.swc");
    const fs::path base = dir / "base";
    fs::create_directories(base);
    ASSERT_NO_FATAL_FAILURE(ArchivedStoreWith(base, dir / "a.swc"));
    int refused = 0;
    for (const uint64_t budget : {uint64_t(4) << 10, uint64_t(5) << 20, uint64_t(64) << 20})
    {
        SCOPED_TRACE("budget " + std::to_string(budget));
        const fs::path folder = dir / ("budget" + std::to_string(budget));
        fs::copy(base, folder, fs::copy_options::recursive);
        const auto archived = TestUtil::ReadBytes(folder / "p.vxm");
        TestUtil::ChildProcess child("SWCImportWithinWriteBudget",
                                     {folder.string(), (dir / "b.swc").string(), std::to_string(budget)});
        const auto status = child.Wait(std::chrono::seconds(120));
        ASSERT_TRUE(TestUtil::ExitedWith(status, 0)) << TestUtil::DescribeStatus(status) << child.Output();
        const std::string& said = child.Output();
        const bool imported = said.find("imported 1\n") != std::string::npos;
        const bool closed = said.find("closed 1\n") != std::string::npos;
        if (!imported)
        {
            ++refused;
            EXPECT_NE(said.find("SWC import: the project store refused the records: the file size limit is reached "
                                "(EFBIG)"),
                      std::string::npos)
                << said;
            EXPECT_NE(said.find("; the stored trace is unchanged"), std::string::npos) << said;
        }
        if (!closed)
        {
            EXPECT_NE(said.find("close failure: the entry "), std::string::npos) << said;
            EXPECT_NE(said.find("can not be written: the file size limit is reached (EFBIG)"), std::string::npos)
                << said;
            EXPECT_EQ(TestUtil::ReadBytes(folder / "p.vxm"), archived);
        }
        TestUtil::LogCapture log;
        ProjectIO::DBAccessor db;
        ASSERT_TRUE(ProjectIO::OpenProjectStore(db, P(folder), "p"));
        EXPECT_EQ(StoredTrace(db) == (imported ? b : a), true) << said << log.Text();
        EXPECT_EQ(Leftovers(db), std::vector<std::string>());
        db.Close();
        // The archive restores the same trace (the one the close wrote, or the one before).
        fs::remove_all(folder / ".p_meta");
        ASSERT_TRUE(ProjectIO::OpenProjectStore(db, P(folder), "p"));
        if (imported && closed)
            EXPECT_EQ(Store::KeysOf(db, "swcVertices::").size(), 60000u);
        else
            EXPECT_EQ(StoredTrace(db), a);
    }
    EXPECT_EQ(refused, 2);
}

// The second process of the test below: opens the store of project "p" in folder args[0], lets
// its heap grow by no more than args[2] bytes from then on (common/memorylimit.h) and imports the
// HOC file args[1]; exits 0 when the import succeeded, kOverMemoryLimit when the heap grew past.
LUMETRA_CHILD_ROLE(HOCImportWithinHeap)
{
    StartEngineFolders();
    ProjectIO::DBAccessor db;
    if (args.size() != 3 || !ProjectIO::OpenProjectStore(db, args[0], "p"))
        return 2;
    SWCManager importer;
    importer.AttachDB(db);
    TestUtil::LimitHeapGrowth(size_t(std::stoull(args[2])));
    const bool imported = importer.IngestHOCs({args[1]}, "p", ProjectIO::CoordinateFrame());
    db.Close();
    return imported ? 0 : 3;
}

// No import reads the trace it replaces into memory: a HOC import of three points over a stored
// trace of 48 MB (records of a megabyte each: a trace of millions of vertices in few records)
// stays within 24 MB of heap, and replaces it.
TEST(SWCFilesTest, AnImportDoesNotLoadTheTraceItReplaces)
{
    TestUtil::TempDir dir;
    const fs::path folder = dir / "project";
    fs::create_directories(folder);
    {
        ProjectIO::DBAccessor db;
        ASSERT_TRUE(ProjectIO::CreateProjectStore(db, P(folder), "p"));
        const std::string large(size_t(1) << 20, 'v');
        for (int i = 0; i < 48; ++i)
            ASSERT_TRUE(db.Put(db.FullKey("swcVertices::" + std::to_string(i)).c_str(), large));
        ASSERT_TRUE(ProjectIO::CloseProjectStore(db, P(folder), "p"));
    }
    WriteText(dir / "three.hoc", "create sections[2]\n"
                                 "sections[0] {\n  pt3dadd(0, 0, 0, 2)\n  pt3dadd(1, 0, 0, 2)\n}\n"
                                 "connect sections[1](0), sections[0](1)\n"
                                 "sections[1] {\n  pt3dadd(1, 0, 0, 2)\n  pt3dadd(1, 2, 0, 1)\n}\n");
    TestUtil::ChildProcess child("HOCImportWithinHeap",
                                 {folder.string(), (dir / "three.hoc").string(), std::to_string(size_t(24) << 20)});
    const auto status = child.Wait(std::chrono::seconds(120));
    EXPECT_TRUE(TestUtil::ExitedWith(status, 0)) << TestUtil::DescribeStatus(status)
                                                 << (TestUtil::ExitedWith(status, TestUtil::kOverMemoryLimit)
                                                         ? " (the heap grew past 24 MB)"
                                                         : "")
                                                 << child.Output();
    ProjectIO::DBAccessor db;
    ASSERT_TRUE(ProjectIO::OpenProjectStore(db, P(folder), "p"));
    EXPECT_EQ(Store::KeysOf(db, "swcVertices::").size(), 3u);
    EXPECT_EQ(Leftovers(db), std::vector<std::string>());
}

// A replaced trace leaves no room taken behind it: after a trace of 20,000 vertices and a dozen
// imports of one of 1,000 over it, the store's files hold about as many bytes as those of a
// store that only ever held the small one (its tables and logs; LevelDB's text log aside).
TEST(SWCFilesTest, AReplacedTraceTakesNoRoomAfterwards)
{
    TestUtil::TempDir dir;
    WriteText(dir / "large.swc", TreeText(20000, 5));
    WriteText(dir / "small.swc", TreeText(1000, 6));
    const auto storeBytes = [&](const std::string& name, const std::vector<fs::path>& imports) {
        const fs::path folder = dir / name;
        fs::create_directories(folder);
        ProjectIO::DBAccessor db;
        EXPECT_TRUE(ProjectIO::CreateProjectStore(db, P(folder), "p"));
        for (const fs::path& file : imports)
        {
            SWCManager importer;
            importer.AttachDB(db);
            EXPECT_TRUE(importer.IngestSWCs({P(file)}, "p", ProjectIO::CoordinateFrame()));
        }
        EXPECT_TRUE(ProjectIO::CloseProjectStore(db, P(folder), "p"));
        return StoreBytes(folder);
    };
    std::vector<fs::path> replaced{dir / "large.swc"};
    replaced.insert(replaced.end(), 12, dir / "small.swc");
    const uintmax_t fresh = storeBytes("fresh", {dir / "small.swc"});
    const uintmax_t after = storeBytes("replaced", replaced);
    EXPECT_LT(after, fresh + fresh / 4 + (uintmax_t(16) << 10)) << fresh << " bytes in the fresh store";
}

// ---- The removal of a replaced trace, which goes on in the background ----

namespace
{
// Holds up the background thread of a store while it lives, until Release: a piece of work
// queued there that waits, so that work queued after it (the removal of a replaced trace) has not
// begun.
class HeldBackground
{
public:
    explicit HeldBackground(ProjectIO::DBAccessor db) : m_state(std::make_shared<State>())
    {
        m_queued = db.RunInBackground([state = m_state](ProjectIO::DBAccessor&) {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return state->released; });
        });
    }
    ~HeldBackground() { Release(); }
    HeldBackground(const HeldBackground&) = delete;
    HeldBackground& operator=(const HeldBackground&) = delete;

    bool Queued() const { return m_queued; }
    void Release()
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->released = true;
        }
        m_state->changed.notify_all();
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
    };
    std::shared_ptr<State> m_state;
    bool m_queued = false;
};

// The stored keys under a full prefix, read as they are now (without waiting for the store's
// background work).
size_t StoredKeys(const ProjectIO::DBAccessor& db, const std::string& fullPrefix)
{
    std::vector<std::pair<std::string, std::string>> raw;
    db.GetAllRawWithPrefix(fullPrefix, raw);
    return raw.size();
}

// The project facade's experiment calls on a store given.
class MetaOn : public ProjectMeta
{
public:
    explicit MetaOn(const ProjectIO::DBAccessor& db) { m_db = db; }
};

std::string TraceOfExperiment(ProjectIO::DBAccessor& db, const std::string& experiment)
{
    const std::string current = db.GetCurrentExperiment();
    db.SetCurrentExperiment(experiment);
    const std::string trace = StoredTrace(db);
    db.SetCurrentExperiment(current);
    return trace;
}
} // namespace

// An import that replaces a trace returns with the new trace in place while the old one is still
// being removed in the background (the store's background thread held up here, so the removal has
// not begun: the old records are there, recorded as being removed). What would meet the old
// records waits for their removal: the next import (which goes back into the names the removal
// frees, the trace's plain names) and a copy of the experiment (which would copy them). A close
// right after that import archives what a store that only ever held the last trace archives.
TEST(SWCFilesTest, WorkAfterAReplacementWaitsForTheRemovalOfTheTraceBefore)
{
    TestUtil::TempDir dir;
    WriteText(dir / "a.swc", TreeText(20000, 7));
    WriteText(dir / "b.swc", TreeText(5000, 8));
    WriteText(dir / "c.swc", TreeText(3000, 9));
    const std::string b = TraceOf(dir / "b.swc"), c = TraceOf(dir / "c.swc");
    const fs::path alone = dir / "alone";
    fs::create_directories(alone);
    ASSERT_NO_FATAL_FAILURE(ArchivedStoreWith(alone, dir / "c.swc"));
    const uintmax_t fresh = StoreBytes(alone);

    const auto import = [&](ProjectIO::DBAccessor& db, const fs::path& swc) {
        SWCManager importer;
        importer.AttachDB(db);
        return importer.IngestSWCs({P(swc)}, "p", ProjectIO::CoordinateFrame());
    };
    struct Case
    {
        const char* what;
        std::function<void(ProjectIO::DBAccessor&)> action;
    };
    const Case cases[] = {
        {"the next import", [&](ProjectIO::DBAccessor& db) { EXPECT_TRUE(import(db, dir / "c.swc")); }},
        {"a copy of the experiment",
         [&](ProjectIO::DBAccessor& db) { EXPECT_TRUE(MetaOn(db).CopyExperiment("default", "copy")); }},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        const fs::path folder = dir / test.what;
        fs::create_directories(folder);
        ProjectIO::DBAccessor db;
        ASSERT_TRUE(ProjectIO::CreateProjectStore(db, P(folder), "p"));
        MetaOn(db).AddExperiment("copy");
        ASSERT_TRUE(import(db, dir / "a.swc"));
        TestUtil::LogCapture log;
        {
            HeldBackground held(db);
            ASSERT_TRUE(held.Queued());
            ASSERT_TRUE(import(db, dir / "b.swc"));
            EXPECT_EQ(StoredTrace(db), b);
            EXPECT_EQ(ProjectIO::TraceStore::CurrentGeneration(db), 1);
            EXPECT_EQ(StoredKeys(db, "default::swcVertices::"), 20000u);
            EXPECT_EQ(StoredKeys(db, "::swcReplace::default"), 1u);
            // The action starts while the removal has not begun; the removal may begin once it runs.
            std::promise<void> started;
            std::thread action([&] {
                started.set_value();
                test.action(db);
            });
            started.get_future().wait();
            held.Release();
            action.join();
        }
        db.WaitForBackgroundWork();
        EXPECT_EQ(Leftovers(db), std::vector<std::string>());
        if (test.what == cases[0].what)
        {
            EXPECT_EQ(StoredTrace(db), c);
            EXPECT_EQ(ProjectIO::TraceStore::CurrentGeneration(db), 0);
            // Each replaced trace removed once, in the background (none found half removed).
            for (const char* count : {"39999", "9999"})
                EXPECT_EQ(log.Count(std::string("SWC import: the ") + count +
                                    " records of the trace it replaced were removed"),
                          1u)
                    << log.Text();
            EXPECT_FALSE(log.Contains("records left of the trace")) << log.Text();
            ASSERT_TRUE(ProjectIO::CloseProjectStore(db, P(folder), "p"));
            EXPECT_LT(StoreBytes(folder), fresh + fresh / 4 + (uintmax_t(16) << 10))
                << fresh << " bytes in the store of the trace alone";
        }
        else
        {
            EXPECT_EQ(TraceOfExperiment(db, "copy"), b);
            db.SetCurrentExperiment("copy");
            EXPECT_EQ(Leftovers(db), std::vector<std::string>());
        }
    }
}

// A second process of the test below: opens the store of project "p" in folder args[0], holds up
// the store's background thread, imports the SWC file args[1] (whose trace replaces the one
// stored), says "imported" and waits to be killed, the replaced trace not yet removed.
LUMETRA_CHILD_ROLE(SWCImportKilledBeforeItsRemoval)
{
    StartEngineFolders();
    ProjectIO::DBAccessor db;
    if (args.size() != 2 || !ProjectIO::OpenProjectStore(db, args[0], "p"))
        return 2;
    HeldBackground held(db);
    SWCManager importer;
    importer.AttachDB(db);
    if (!held.Queued() || !importer.IngestSWCs({P(args[1])}, "p", ProjectIO::CoordinateFrame()))
        return 3;
    std::printf("imported\n");
    std::fflush(stdout);
    while (true)
        ::pause();
}

// The other second process of the test below: opens the store of project "p" in folder args[0],
// holds up the store's background thread, imports the SWC file args[1] (whose trace replaces the
// one stored), then lets no file of its own grow past args[2] bytes (RLIMIT_FSIZE, SIGXFSZ ignored:
// a write past it fails with EFBIG, as one fails on a full disk with ENOSPC) and lets the removal
// of the replaced trace run; prints "imported 0|1" and the lines that the wait for the removal was
// handed.
LUMETRA_CHILD_ROLE(SWCRemovalWithinWriteBudget)
{
    StartEngineFolders();
    ProjectIO::DBAccessor db;
    if (args.size() != 3 || !ProjectIO::OpenProjectStore(db, args[0], "p"))
        return 2;
    bool imported = false;
    {
        HeldBackground held(db);
        SWCManager importer;
        importer.AttachDB(db);
        imported = held.Queued() && importer.IngestSWCs({P(args[1])}, "p", ProjectIO::CoordinateFrame());
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t budget = rlim_t(std::stoull(args[2]));
        const rlimit limit{budget, budget};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 5;
    }
    ErrorCapture capture;
    db.WaitForBackgroundWork();
    std::printf("imported %d\n%s", int(imported), capture.LinesText().c_str());
    std::fflush(stdout);
    return 0;
}

// A removal of a replaced trace left undone, by a process killed while the removal waited in the
// background, or by a store that refused its writes part of the way (a file-size limit standing
// for a full disk; the new trace stays whole and the call that waits for the removal is told,
// naming the reason, as a script's close would be): the next opening removes the rest, saying so,
// the trace is the new one whole, and the next close leaves about what a store that only ever held
// the new trace holds.
TEST(SWCFilesTest, ARemovalLeftUndoneIsFinishedAtTheNextOpening)
{
    TestUtil::TempDir dir;
    WriteText(dir / "a.swc", TreeText(20000, 12)); // 1.2 MB of deletions, in one write batch per kind
    WriteText(dir / "b.swc", TreeText(300, 13));
    const std::string b = TraceOf(dir / "b.swc");
    const fs::path alone = dir / "alone";
    fs::create_directories(alone);
    ASSERT_NO_FATAL_FAILURE(ArchivedStoreWith(alone, dir / "b.swc"));
    for (const bool killed : {true, false})
    {
        SCOPED_TRACE(killed ? "killed before the removal" : "the removal refused");
        const fs::path folder = dir / (killed ? "killed" : "refused");
        fs::create_directories(folder);
        ASSERT_NO_FATAL_FAILURE(ArchivedStoreWith(folder, dir / "a.swc"));
        if (killed)
        {
            TestUtil::ChildProcess child("SWCImportKilledBeforeItsRemoval", {folder.string(), (dir / "b.swc").string()});
            ASSERT_TRUE(child.WaitForOutput("imported\n", std::chrono::seconds(120))) << child.Error() << child.Output();
            child.Signal(SIGKILL);
            const auto status = child.Wait(std::chrono::seconds(60));
            ASSERT_TRUE(TestUtil::KilledBy(status, SIGKILL)) << TestUtil::DescribeStatus(status) << child.Output();
        }
        else
        {
            TestUtil::ChildProcess child("SWCRemovalWithinWriteBudget",
                                         {folder.string(), (dir / "b.swc").string(), std::to_string(256 << 10)});
            const auto status = child.Wait(std::chrono::seconds(120));
            ASSERT_TRUE(TestUtil::ExitedWith(status, 0)) << TestUtil::DescribeStatus(status) << child.Output();
            const std::string& said = child.Output();
            EXPECT_NE(said.find("imported 1\n"), std::string::npos) << said;
            EXPECT_NE(said.find("SWC import: the new trace is stored, but the records of the trace it replaced could "
                                "not all be removed (the file size limit is reached (EFBIG)"),
                      std::string::npos)
                << said;
            EXPECT_NE(said.find("the next opening of the project removes them"), std::string::npos) << said;
        }

        TestUtil::LogCapture log;
        ProjectIO::DBAccessor db;
        ASSERT_TRUE(ProjectIO::OpenProjectStore(db, P(folder), "p"));
        // After the kill all of the replaced trace's records are left: its removal had not begun.
        const std::string removed =
            "records left of the trace that an import replaced in the experiment \"default\" were removed";
        EXPECT_TRUE(log.Contains(killed ? "Neuron traces: the 39999 " + removed : removed)) << log.Text();
        EXPECT_EQ(StoredTrace(db), b);
        EXPECT_EQ(Leftovers(db), std::vector<std::string>());
        ASSERT_TRUE(ProjectIO::CloseProjectStore(db, P(folder), "p"));
        const uintmax_t fresh = StoreBytes(alone);
        EXPECT_LT(StoreBytes(folder), fresh + fresh / 4 + (uintmax_t(16) << 10))
            << fresh << " bytes in the store of the trace alone";
    }
}
