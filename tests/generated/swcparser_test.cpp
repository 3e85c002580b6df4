// The SWC text reader and writer: golden texts for each reading rule and message (line numbers,
// comments, 0x10 and 010 ids, fields over several lines, cut-off records), the writer's parent
// table (re-rooting, "Loop detected!" once), the file and stream forms, seeded round trips,
// NEURON's Import3d SWC reader on what the writer wrote, and the same results under a locale
// whose decimal point is a comma.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale.h>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/commalocale.h"
#include "common/neuronimport.h"
#include "common/testutil.h"
#include "generated/swcparser.h"

namespace
{
using Ids = std::vector<int64_t>;
using Edges = std::vector<std::pair<int64_t, int64_t>>;

Edges EdgesOf(const SWCP::Graph& g)
{
    Edges edges;
    for (const SWCP::Edge& e : g.edges)
        edges.push_back({e.idParent, e.idChild});
    return edges;
}

Ids VertexIds(const SWCP::Graph& g)
{
    Ids ids;
    for (const SWCP::Vertex& v : g.vertices)
        ids.push_back(v.id);
    return ids;
}

SWCP::Vertex V(int64_t id, double x = 0.0, double y = 0.0, double z = 0.0, float radius = 1.0f, int32_t type = 3)
{
    return SWCP::Vertex{id, x, y, z, radius, type, false};
}

SWCP::Graph Make(std::vector<SWCP::Vertex> vertices, const Edges& edges, std::vector<std::string> meta = {})
{
    SWCP::Graph g;
    g.vertices = std::move(vertices);
    for (const auto& [p, c] : edges)
        g.edges.push_back({p, c});
    g.meta = std::move(meta);
    return g;
}

std::string Written(const SWCP::Graph& g, std::string* errors = nullptr)
{
    SWCP::Generator generator;
    std::string text;
    EXPECT_TRUE(generator.Write(text, g));
    if (errors)
        *errors = generator.GetErrorMessage();
    return text;
}

void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* const kType = ", wrong type. You need to specify a type as an integer value.\n";
const char* const kCoordinates =
    ", wrong coordinates. You need to specify coordinates as three double values.\n";
const char* const kRadius = ", wrong radius. You need to specify a radius as a float value.\n";
const char* const kParent =
    ", wrong parent. You need to specify an id of a perent, or -1 if there is no parent.\n";
} // namespace

// Each reading rule as text in, graph and error log out.
TEST(SWCParser, ReadingTable)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool result;
        Ids ids;
        Edges edges;
        Ids roots;
        std::vector<std::string> meta;
        std::string errors;
    };
    const std::string e = "Error at line: ";
    const Case cases[] = {
        {"empty text", "", true, {}, {}, {}, {}, ""},
        {"blank lines only (LF, CR LF, CR, blanks and tabs)", "\n\r\n\r  \t\n \t", true, {}, {}, {}, {}, ""},
        {"a last record without a line end", "7 1 0 0 0 1 -1", true, {7}, {}, {7}, {}, ""},
        {"a bare # is an empty comment; a blank after # stays", "#\n# a b\r\n#x", true, {}, {}, {},
         {"", " a b", "x"}, ""},
        {"a comment after a record on its line", "1 1 0 0 0 1 -1 # note\n", true, {1}, {}, {1}, {" note"}, ""},
        {"two records on one line", "1 1 0 0 0 1 -1 2 3 1 0 0 1 1\n", true, {1, 2}, {{1, 2}}, {1}, {}, ""},
        {"hexadecimal and octal ids", "0x10 1 0 0 0 1 -1\n010 1 0 0 0 1 0x10\n", true, {16, 8}, {{16, 8}}, {16}, {},
         ""},
        {"a parent of -2 is an edge; only -1 makes a root", "1 1 0 0 0 1 -2\n", true, {1}, {{-2, 1}}, {}, {}, ""},
        {"parent 0 is an edge", "0 1 0 0 0 1 -1\n5 1 0 0 0 1 0\n", true, {0, 5}, {{0, 5}}, {0}, {}, ""},
        {"unchecked ids: duplicates, missing parents, a loop", "3 1 0 0 0 1 3\n3 1 0 0 0 1 9\n", true, {3, 3},
         {{3, 3}, {9, 3}}, {}, {}, ""},
        {"a record over several lines", "1 1\n0\r\n0 0 1\n-1\n", true, {1}, {}, {1}, {}, ""},
        {"signs without blanks between fields", "1-1-1-1-1-1-1", true, {1}, {}, {1}, {}, ""},
        {"a word as parent", "1 1 0 0 0 1 abc\n", false, {}, {}, {}, {},
         e + "1" + kParent + e + "1, unexpected symbol:a\n"},
        {"cut off after the fourth field at the end", "1 1 0 0", true, {}, {}, {}, {}, e + "1" + kCoordinates},
        {"cut off after the type at the end, after good records", "1 1 0 0 0 1 -1\n2 1  ", true, {1}, {}, {1}, {},
         e + "2" + kCoordinates},
        {"a record cut off at its line end: the line end is the symbol", "1 1 0 0\n", false, {}, {}, {}, {},
         e + "1" + kCoordinates + e + "1, unexpected symbol:\n\n"},
        {"a word as type, on line 4 after a comment, a CR LF blank line and a record", "# c\n\r\n1 1 0 0 0 1 -1\r\n2 x",
         false, {1}, {}, {1}, {" c"}, e + "4" + kType + e + "4, unexpected symbol:x\n"},
        {"line ends skipped inside an earlier record count", "1 1\n0\n0 0 1 -1\n2 3 0 0 0 q 1\n", false, {1}, {},
         {1}, {},
         e + "4" + kRadius + e + "4, unexpected symbol:q\n"},
        {"a symbol that starts no record keeps what was read", "1 1 0 0 0 1 -1\n@ 2\n3 1 0 0 0 1 -1\n", false, {1},
         {}, {1},
         {}, e + "2, unexpected symbol:@\n"},
        {"a lone CR ends a line", "1 1 0 0 0 1 -1\r\r\r?", false, {1}, {}, {1}, {}, e + "4, unexpected symbol:?\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SWCP::Parser parser;
        SWCP::Graph graph;
        graph.meta = {"stale"};
        graph.rootIDs = {99};
        graph.vertices = {V(99)};
        EXPECT_EQ(parser.ReadSWC(c.text.c_str(), graph), c.result);
        EXPECT_EQ(VertexIds(graph), c.ids);
        EXPECT_EQ(EdgesOf(graph), c.edges);
        EXPECT_EQ(graph.rootIDs, c.roots);
        EXPECT_EQ(graph.meta, c.meta);
        EXPECT_EQ(parser.GetErrorMessage(), c.errors);
    }
}

// The numbers of a record: strtoll base 0 with saturation, low 32 bits of the type, strtod's
// notations, the radius rounded to float, visited false.
TEST(SWCParser, Numbers)
{
    SWCP::Parser parser;
    SWCP::Graph g;
    ASSERT_TRUE(parser.ReadSWC("99999999999999999999 4294967299 0x1p3 -2.5e-3 1e300 0.1 -99999999999999999999\n"
                               "-0x7 -1 inf nan 1e-400 1e39 -1\n"
                               "2 1 0 0 0 -3.4028235e38 -1\n",
                               g));
    ASSERT_EQ(g.vertices.size(), 3u);
    const SWCP::Vertex& a = g.vertices[0];
    EXPECT_EQ(a.id, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(a.type, 3); // 2^32 + 3
    EXPECT_EQ(a.x, 8.0);
    EXPECT_EQ(a.y, -0.0025);
    EXPECT_EQ(a.z, 1e300);
    EXPECT_EQ(a.radius, 0.1f);
    EXPECT_FALSE(a.visited);
    ASSERT_EQ(g.edges.size(), 1u);
    EXPECT_EQ(g.edges[0].idParent, std::numeric_limits<int64_t>::min());
    const SWCP::Vertex& b = g.vertices[1];
    EXPECT_EQ(b.id, -7);
    EXPECT_EQ(b.type, -1);
    EXPECT_TRUE(std::isinf(b.x));
    EXPECT_TRUE(std::isnan(b.y));
    EXPECT_EQ(b.z, 0.0);
    EXPECT_TRUE(std::isinf(b.radius)); // beyond the float range
    // Just above the largest float, but nearer to it than to the next power of two.
    EXPECT_EQ(g.vertices[2].radius, -std::numeric_limits<float>::max());
    EXPECT_EQ(g.rootIDs, (Ids{-7, 2}));
}

// The stream and file forms read as the text form; an unopenable file leaves the graph; the log
// keeps every call's messages; a NUL inside a file is a symbol, not the end.
TEST(SWCParser, StreamFileAndLog)
{
    TestUtil::TempDir dir;
    std::string big;
    for (int i = 1; i <= 3000; ++i) // more than one 4096-byte piece
        big += std::to_string(i) + " 3 " + std::to_string(i) + ".5 0 0 1 " + std::to_string(i - 1 ? i - 1 : -1) + "\n";
    WriteText(dir / "big.swc", big);
    SWCP::Parser parser;
    SWCP::Graph fromText, fromStream, fromFile;
    ASSERT_TRUE(parser.ReadSWC(big.c_str(), fromText));
    std::istringstream stream(big);
    ASSERT_TRUE(parser.ReadSWC(stream, fromStream));
    ASSERT_TRUE(parser.ReadSWCFromFile((dir / "big.swc").c_str(), fromFile));
    ASSERT_EQ(fromText.vertices.size(), 3000u);
    EXPECT_EQ(fromText.vertices[2999].x, 3000.5);
    EXPECT_EQ(VertexIds(fromStream), VertexIds(fromText));
    EXPECT_EQ(VertexIds(fromFile), VertexIds(fromText));
    EXPECT_EQ(EdgesOf(fromFile), EdgesOf(fromText));
    EXPECT_EQ(parser.GetErrorMessage(), "");

    const std::string missing = (dir / "none.swc").string();
    EXPECT_FALSE(parser.ReadSWCFromFile(missing.c_str(), fromFile));
    EXPECT_EQ(fromFile.vertices.size(), 3000u);
    EXPECT_FALSE(parser.ReadSWC("1 x", fromText));
    EXPECT_EQ(parser.GetErrorMessage(), "Error: Can not open file: " + missing + "\nError at line: 1" + kType +
                                            "Error at line: 1, unexpected symbol:x\n");

    const std::string withNul("1 1 0 0 0 1 -1\n\0" "2 1 0 0 0 1 1\n", 30);
    WriteText(dir / "nul.swc", withNul);
    SWCP::Parser other;
    SWCP::Graph g;
    EXPECT_FALSE(other.ReadSWCFromFile((dir / "nul.swc").c_str(), g));
    EXPECT_EQ(VertexIds(g), (Ids{1}));
    EXPECT_EQ(other.GetErrorMessage(), std::string("Error at line: 2, unexpected symbol:") + '\0' + "\n");
}

// The writer: comments, the line format, parents from the edges with re-rooting and loops.
TEST(SWCGenerator, WritingTable)
{
    struct Case
    {
        const char* name;
        SWCP::Graph graph;
        std::string text;
        std::string errors;
    };
    const Case cases[] = {
        {"empty graph", {}, "", ""},
        {"comments first, then one line per vertex with a leading blank",
         Make({V(5, 0.1, -2.5e-7, 1e20, 0.1f, 3), V(-3, 1234567.125, 0, -0.0, 2.5f, -1)}, {}, {"", " a b"}),
         "#\n# a b\n 5 3 0.1 -2.5e-07 1e+20 0.1 -1\n -3 -1 1234567.125 0 -0 2.5 -1\n", ""},
        {"fifteen digits for positions, seven for the radius",
         Make({V(1, 1.0 / 3.0, 2.0 / 3.0, 1e-300, 1.0f / 3.0f)}, {}),
         " 1 3 0.333333333333333 0.666666666666667 1e-300 0.3333333 -1\n", ""},
        {"a comment holding line breaks stays comment lines", Make({V(1)}, {}, {"a\nb\r\nc\rd", "1 3 0 0 0 1 -1"}),
         "#a\n#b\n#c\n#d\n#1 3 0 0 0 1 -1\n 1 3 0 0 0 1 -1\n", ""},
        {"a vertex without an incoming edge is a root; an edge without its vertex writes nothing; rootIDs unread",
         [] {
             SWCP::Graph g = Make({V(1), V(2)}, {{1, 2}, {2, 77}});
             g.rootIDs = {2};
             return g;
         }(),
         " 1 3 0 0 0 1 -1\n 2 3 0 0 0 1 1\n", ""},
        {"a second parent: 3 is turned to hang below 2", Make({V(1), V(2), V(3)}, {{1, 2}, {3, 2}}),
         " 1 3 0 0 0 1 -1\n 2 3 0 0 0 1 1\n 3 3 0 0 0 1 2\n", ""},
        {"two edges the other way round: each the other's parent, nothing reported",
         Make({V(1), V(2)}, {{1, 2}, {2, 1}}), " 1 3 0 0 0 1 2\n 2 3 0 0 0 1 1\n", ""},
        {"a loop through the child: reported once, the links changed so far stay",
         Make({V(1), V(2), V(3)}, {{1, 2}, {2, 3}, {3, 2}}), " 1 3 0 0 0 1 -1\n 2 3 0 0 0 1 1\n 3 3 0 0 0 1 2\n",
         "Loop detected!\n"},
        {"a second parent without a parent of its own simply hangs below the child",
         Make({V(1), V(2), V(4), V(5)}, {{1, 2}, {4, 5}, {4, 2}}),
         " 1 3 0 0 0 1 -1\n 2 3 0 0 0 1 1\n 4 3 0 0 0 1 2\n 5 3 0 0 0 1 4\n", ""},
        {"re-rooting a chain: 6's tree (6 -> 5 -> 4) turned round to hang below 2; 7 stays below 6",
         Make({V(1), V(2), V(4), V(5), V(6), V(7)}, {{1, 2}, {4, 5}, {5, 6}, {6, 7}, {6, 2}}),
         " 1 3 0 0 0 1 -1\n 2 3 0 0 0 1 1\n 4 3 0 0 0 1 5\n 5 3 0 0 0 1 6\n 6 3 0 0 0 1 2\n 7 3 0 0 0 1 6\n", ""},
        {"the later edge of one second parent wins", Make({V(1), V(2), V(3), V(5)}, {{1, 2}, {1, 3}, {5, 2}, {5, 3}}),
         " 1 3 0 0 0 1 -1\n 2 3 0 0 0 1 1\n 3 3 0 0 0 1 1\n 5 3 0 0 0 1 3\n", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string errors;
        EXPECT_EQ(Written(c.graph, &errors), c.text);
        EXPECT_EQ(errors, c.errors);
    }

    // The string form replaces what the string held; the stream form appends to the stream.
    SWCP::Generator generator;
    std::string text = "old text\n";
    EXPECT_TRUE(generator.Write(text, Make({V(1)}, {})));
    EXPECT_EQ(text, " 1 3 0 0 0 1 -1\n");
    std::ostringstream out;
    out << "#kept\n";
    EXPECT_TRUE(generator.Write(out, Make({V(2)}, {})));
    EXPECT_EQ(out.str(), "#kept\n 2 3 0 0 0 1 -1\n");
}

// A comment is written back unchanged, a radius of 0.1 comes back as the same float and is
// written as 0.1, and a canonical text reads and writes to itself.
TEST(SWCGenerator, ReadBackUnchanged)
{
    const std::string text = "#\n# a comment\n#|  Type mapping:\n 1 1 0.5 -2.25 1e+20 0.1 -1\n 2 3 1 2 3 1.5 1\n"
                             " 3 3 -0.001 0 0 0.25 2\n 10 2 5 5 5 1 -1\n";
    SWCP::Parser parser;
    SWCP::Graph g;
    ASSERT_TRUE(parser.ReadSWC(text.c_str(), g));
    EXPECT_EQ(g.vertices[0].radius, 0.1f);
    EXPECT_EQ(g.meta, (std::vector<std::string>{"", " a comment", "|  Type mapping:"}));
    EXPECT_EQ(Written(g), text);
}

// Seeded round trips: random forests with ids in any order (negative and large included), with
// positions of at most 15 significant digits and radii of at most 6, written and read back give
// the same vertices, edges, roots and comments; random damage to such a text never crashes the
// reader, and whatever it reports names a line.
TEST(SWCGenerator, SeededRoundTrips)
{
    std::mt19937_64 random(20261219);
    // A decimal of at most digits significant digits (up to 15, which a double keeps through
    // "%.15g"), as the nearest double.
    const auto decimal = [&](int digits, int exponent) {
        int64_t limit = 1;
        for (int d = 0; d < digits; ++d)
            limit *= 10;
        const int64_t mantissa = int64_t(random() % uint64_t(2 * limit - 1)) - (limit - 1);
        const std::string text = std::to_string(mantissa) + "e" + std::to_string(exponent);
        return std::strtod(text.c_str(), nullptr);
    };
    for (int round = 0; round < 200; ++round)
    {
        SCOPED_TRACE(round);
        const size_t n = random() % 40;
        std::vector<int64_t> ids;
        std::set<int64_t> taken;
        while (ids.size() < n)
        {
            const int64_t id = int64_t(random()) >> (random() % 64);
            if (id != -1 && taken.insert(id).second)
                ids.push_back(id);
        }
        SWCP::Graph g;
        for (size_t i = 0; i < n; ++i)
        {
            SWCP::Vertex v = V(ids[i], decimal(15, int(random() % 20) - 10), decimal(12, -3), decimal(1, 0),
                               0.25f * float(random() % 10000), int32_t(random()));
            g.vertices.push_back(v);
            if (i == 0 || random() % 5 == 0)
                g.rootIDs.push_back(v.id);
            else
                g.edges.push_back({ids[random() % i], v.id});
        }
        for (size_t m = random() % 3; m > 0; --m)
            g.meta.push_back(" comment " + std::to_string(random()));
        const std::string text = Written(g);
        SWCP::Parser parser;
        SWCP::Graph back;
        ASSERT_TRUE(parser.ReadSWC(text.c_str(), back)) << parser.GetErrorMessage();
        ASSERT_EQ(back.vertices.size(), g.vertices.size());
        for (size_t i = 0; i < n; ++i)
        {
            const SWCP::Vertex &a = g.vertices[i], &b = back.vertices[i];
            EXPECT_EQ(b.id, a.id);
            EXPECT_EQ(b.type, a.type);
            EXPECT_EQ(b.x, a.x);
            EXPECT_EQ(b.y, a.y);
            EXPECT_EQ(b.z, a.z);
            EXPECT_EQ(b.radius, a.radius);
        }
        EXPECT_EQ(EdgesOf(back), EdgesOf(g));
        EXPECT_EQ(back.rootIDs, g.rootIDs);
        EXPECT_EQ(back.meta, g.meta);

        std::string damaged = text;
        const char alphabet[] = "0123456789 \t\r\n#-+.eExX";
        for (size_t k = damaged.empty() ? 0 : random() % 6; k > 0; --k)
            damaged[random() % damaged.size()] = alphabet[random() % (sizeof alphabet - 1)];
        SWCP::Parser reader;
        SWCP::Graph any;
        reader.ReadSWC(damaged.c_str(), any);
        const std::string errors = reader.GetErrorMessage();
        EXPECT_TRUE(errors.empty() || errors.rfind("Error at line: ", 0) == 0) << errors;
    }
}

// Files: written in one piece with "\n" line ends, over an older file, and refused where they
// cannot be created (the older file kept, no temporary left behind).
TEST(SWCGenerator, Files)
{
    TestUtil::TempDir dir;
    const std::string name = (dir / "out.swc").string();
    WriteText(name, "an older, longer file\nan older, longer file\n");
    SWCP::Generator generator;
    ASSERT_TRUE(generator.WriteToFile(name.c_str(), Make({V(1), V(2)}, {{1, 2}}, {"c"})));
    EXPECT_EQ(ReadText(name), "#c\n 1 3 0 0 0 1 -1\n 2 3 0 0 0 1 1\n");
    const std::string folderless = (dir / "no" / "out.swc").string();
    EXPECT_FALSE(generator.WriteToFile(folderless.c_str(), Make({V(1)}, {})));
    EXPECT_EQ(generator.GetErrorMessage(), "Error: Can not open file: " + folderless + "\n");
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);

    SWCP::Parser parser;
    SWCP::Graph g;
    ASSERT_TRUE(parser.ReadSWCFromFile(name.c_str(), g));
    EXPECT_EQ(VertexIds(g), (Ids{1, 2}));
}

// NEURON's Import3d SWC reader takes what the writer wrote with the same points, types,
// diameters and parents, also for a tree whose edges had to be turned around.
TEST(SWCGenerator, NeuronImportsWrittenFiles)
{
    TestUtil::TempDir dir;
    std::mt19937_64 random(7);
    SWCP::Graph g;
    std::string expected;
    const int n = 25;
    for (int i = 1; i <= n; ++i)
    {
        const int parent = i == 1 ? -1 : int(random() % uint64_t(i - 1)) + 1;
        SWCP::Vertex v = V(i, 0.25 * double(random() % 400), -0.5 * double(random() % 100), 1.75 * i,
                           0.5f + 0.25f * float(random() % 8), i == 1 ? 1 : int32_t(2 + random() % 3));
        g.vertices.push_back(v);
        if (parent != -1)
            g.edges.push_back({parent, i});
        char line[128];
        std::snprintf(line, sizeof line, "%d %d %d %g %g %g %g\n", i, parent, v.type, v.x, v.y, v.z, 2.0 * v.radius);
        expected += line;
    }
    // One edge given the other way round as a second parent: the writer turns it into 26 -> 25.
    g.vertices.push_back(V(26, 3, 4, 5, 0.5f, 3));
    g.edges.push_back({26, 25});
    expected += "26 25 3 3 4 5 1\n";
    g.meta = {" written by the test"};

    SWCP::Generator generator;
    const std::string file = (dir / "tree.swc").string();
    ASSERT_TRUE(generator.WriteToFile(file.c_str(), g));
    EXPECT_EQ(TestUtil::NeuronImport3d(file), expected);
}


// Under a locale whose decimal point is a comma, for the thread and for the whole process, the
// reader and the writer give what they give under "C".
TEST(SWCGenerator, CommaLocale)
{
    const std::string text = "# numbers\n1 1 0.5 -1.25 3e-2 0.1 -1\n2 3 1234.5678 0x1.8p1 -0.0625 2.75 1\n";
    const auto run = [&](std::string& written, SWCP::Graph& g, std::string& errors) {
        SWCP::Parser parser;
        EXPECT_TRUE(parser.ReadSWC(text.c_str(), g));
        written = Written(g);
        SWCP::Graph ignored;
        parser.ReadSWC("1 1 0,5 0 0 1 -1\n", ignored); // the comma is no decimal point here
        errors = parser.GetErrorMessage();
    };
    std::string inC, errorsC;
    SWCP::Graph graphC;
    run(inC, graphC, errorsC);
    ASSERT_EQ(graphC.vertices.size(), 2u);
    EXPECT_EQ(graphC.vertices[1].y, 3.0);
    EXPECT_EQ(inC, "# numbers\n 1 1 0.5 -1.25 0.03 0.1 -1\n 2 3 1234.5678 3 -0.0625 2.75 1\n");
    EXPECT_EQ(errorsC, std::string("Error at line: 1") + kCoordinates + "Error at line: 1, unexpected symbol:,\n");

    TestUtil::CommaLocale comma;
    ASSERT_TRUE(comma.Get());
    for (const bool process : {false, true})
    {
        SCOPED_TRACE(process ? "process locale" : "thread locale");
        const locale_t previous = uselocale(process ? LC_GLOBAL_LOCALE : comma.Get());
        const std::string previousGlobal = std::setlocale(LC_ALL, nullptr);
        if (process)
        {
            ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
        }
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        EXPECT_EQ(std::string(probe), "0,5"); // the locale is in force
        std::string written, errors;
        SWCP::Graph g;
        run(written, g, errors);
        std::setlocale(LC_ALL, previousGlobal.c_str());
        uselocale(previous);
        EXPECT_EQ(written, inC);
        EXPECT_EQ(errors, errorsC);
        ASSERT_EQ(g.vertices.size(), graphC.vertices.size());
        for (size_t i = 0; i < g.vertices.size(); ++i)
        {
            EXPECT_EQ(g.vertices[i].x, graphC.vertices[i].x);
            EXPECT_EQ(g.vertices[i].y, graphC.vertices[i].y);
            EXPECT_EQ(g.vertices[i].radius, graphC.vertices[i].radius);
        }
    }
}
