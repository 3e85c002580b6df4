// The model reader without GL: the number scanner, the node tree built from scene texts
// (names, transforms, geometries and bound materials), the tables as stored, and damaged files.
// The files are built here by a writer of the documented layout of our own, independent of the
// authoring tool (which its own test checks against assimp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <glm/gtc/matrix_transform.hpp>

#include "common/memorylimit.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbscene/sbmesh.h"
#include "sbframework/sbscene/sbscene.h"
#include "sbframework/sbscene/sbscenenode.h"

namespace
{
using SB::SceneNode;

// Little-endian fields of a model file.
class Bytes
{
public:
    // Each writer returns the object itself, so a record is written as one chain in field order.
    // The value's bytes are copied as the host holds them.
    Bytes& Int(int32_t v) { return Raw(&v, 4); }
    Bytes& Float(float v) { return Raw(&v, 4); }
    Bytes& Short(uint16_t v) { return Raw(&v, 2); }
    // A string is stored as a 4-byte length and then its characters, without a terminator: "us"
    // takes 4 + 2 bytes, and an empty string is four zero bytes. The patched offsets in
    // DamagedFilesAreRefusedWhole count on this size.
    Bytes& String(const std::string& s)
    {
        Int(static_cast<int32_t>(s.size()));
        return Raw(s.data(), s.size());
    }
    Bytes& Raw(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        data.insert(data.end(), b, b + n);
        return *this;
    }
    std::vector<uint8_t> data;
};

// A mesh record of a triangle with positions only (stride 12).
void Triangle(Bytes& out, float x = 0.0f)
{
    // An offset of -1 marks an attribute that the vertices lack. The nine fields take 36 bytes.
    for (int32_t field : {0, -1, -1, -1, -1, -1, 3, 3, 12}) // offsets, V, N, S
        out.Int(field);
    // The indices come before the vertices and are not padded: 36 bytes of fields and 6 of indices
    // put the first vertex at byte 42 of the record.
    for (uint16_t index : {0, 1, 2})
        out.Short(index);
    // x shifts the whole triangle and is also the first float of the vertex block, which lets a
    // test read back which part it was given.
    for (float v : {x, 0.0f, 0.0f, x + 1.0f, 0.0f, 0.0f, x, 1.0f, 0.0f})
        out.Float(v);
}

// The writer's own picture of a channel, kept apart from SB::MaterialDesc so that the expected
// values do not come from the type under test. A default one writes zeros and an empty texture
// name.
struct Channel
{
    int32_t kind = 0;
    float rgba[4] = {0, 0, 0, 0};
    float factor = 0;
    std::string texture;
};

// A description record: the channels in the stored order 1, 2, 0, 9, 5, 6, 4, 3, 8, 7.
void Description(Bytes& out, const Channel (&channels)[10], int32_t header)
{
    // The numbers are channel indices, not places in the file: channel 0 is written third. A
    // reader that kept the file's order would put kind 1 into channels[0] and fail the numbered
    // check in GeometriesAndBoundMaterials.
    for (int stored : {1, 2, 0, 9, 5, 6, 4, 3, 8, 7})
    {
        const Channel& c = channels[stored];
        // A channel is four colour floats, the factor, the texture as a counted string and the
        // kind, so "t8" makes a channel of 16 + 4 + 6 + 4 = 30 bytes.
        for (float v : c.rgba)
            out.Float(v);
        out.Float(c.factor).String(c.texture).Int(c.kind);
    }
    // Despite its name, the header value stands after the ten channels.
    out.Int(header);
}

// Channel i has kind i, colour (i, 2i, 3i, 4i), factor i / 10 and texture "t<i>".
void NumberedChannels(Channel (&channels)[10])
{
    // Deriving each value from i makes a swapped channel or component show up: channel 3 gets (3,
    // 6, 9, 12), 0.3 and "t3". Channel 0 differs from a default channel by its texture alone.
    for (int i = 0; i < 10; ++i)
    {
        channels[i].kind = i;
        for (int k = 0; k < 4; ++k)
            channels[i].rgba[k] = static_cast<float>(i * (k + 1));
        channels[i].factor = i / 10.0f;
        channels[i].texture = "t" + std::to_string(i);
    }
}

// A model file: one string, two descriptions ("Wood" numbered, "Glass" plain), bindings
// mat-wood -> Wood, mat-ghost -> Ghost, geometries "Box" (three triangles, symbols s1, s2, s3)
// and "Empty" (no parts), then the scene text.
std::vector<uint8_t> ModelFile(const std::string& sceneText)
{
    Bytes out;
    // The count is of key and value pairs, so 2 stands before four strings. Changing any of these
    // strings moves the description count, whose offset DamagedFilesAreRefusedWhole adds up by
    // hand.
    out.Int(2).String("author").String("us").String("author").String("later"); // a key twice
    Channel numbered[10];
    NumberedChannels(numbered);
    Channel plain[10];
    out.Int(2).String("Wood");
    Description(out, numbered, 77);
    out.String("Glass");
    Description(out, plain, 0);
    // "Ghost" has no description on purpose: a node that binds mat-ghost must still get a
    // material, made from a default description.
    out.Int(2).String("mat-wood").String("Wood").String("mat-ghost").String("Ghost");
    out.Int(2).String("Box").Int(3);
    for (int i = 0; i < 3; ++i)
    {
        // The part's number becomes the x of its first vertex, and its symbol follows the mesh
        // record. Part 1 thus starts at x = 1 and is called "s2".
        Triangle(out, static_cast<float>(i));
        out.String("s" + std::to_string(i + 1));
    }
    // A geometry without parts is still an entry of the table, so looking it up succeeds and gives
    // an empty list.
    out.String("Empty").Int(0);
    // The scene text has to stay the last field: the truncation test relies on each cut leaving
    // this length without all of its characters.
    out.String(sceneText);
    return out.data;
}

std::string Collada(const std::string& nodes, const std::string& url = "#Scene")
{
    // The default url points at the id written here. A test passes another url to get a document
    // whose scene reference matches nothing.
    return "<?xml version=\"1.0\"?>\n<COLLADA><library_visual_scenes><visual_scene id=\"Scene\">" + nodes +
           "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"" + url +
           "\"/></scene></COLLADA>";
}

// Writes the file as a resource below the test's scratch folder and returns its name there.
std::string Resource(const std::string& name, const std::vector<uint8_t>& bytes)
{
    // Only this one folder is created, so the name must be a plain file name.
    const std::filesystem::path folder = TestUtil::ResourceScratch() / "scene_test";
    std::filesystem::create_directories(folder);
    TestUtil::WriteBytes(folder / name, bytes.data(), bytes.size());
    // This relative name is what Scene::Load takes and what the reader's reports quote, so tests
    // can search the log for it.
    return "scene_test/" + name;
}

// The factory interface the reader calls, recording what it was asked. Its instances belong to
// a material without a program, which needs no GL.
class RecordingFactory : public SB::IMaterialFactory
{
public:
    void CreateMaterial(std::shared_ptr<SB::MaterialInstance>& out, const SB::MaterialDesc& description,
                        std::string materialSymbol) override
    {
        // Both arguments are stored by value, because LoadText destroys its Scene before a test
        // looks at the calls.
        calls.push_back({description, materialSymbol});
        // Setting out is what gives the proxy a material, so the tests can tell a bound part from
        // an unbound one by a null check.
        out = m_material->CreateInstance("for " + materialSymbol);
    }
    struct Call
    {
        SB::MaterialDesc description;
        std::string symbol;
    };
    std::vector<Call> calls;

private:
    std::shared_ptr<SB::Material> m_material = SB::MaterialManager::Instance()->CreateMaterial("recorded", nullptr);
};

// Loads a model file built around the scene text.
std::unique_ptr<SceneNode> LoadText(const std::string& sceneText, RecordingFactory* factory = nullptr,
                                    bool loadFlag = false)
{
    // The counter gives each call a file of its own, text0.bdae, text1.bdae and so on, so that no
    // call overwrites the file of an earlier one.
    static int serial = 0;
    SB::Scene scene;
    // Stands in when the test has no interest in the calls. It lives until the function returns
    // and so covers the whole load.
    RecordingFactory fallback;
    scene.SetMaterialFactory(factory ? factory : &fallback);
    const std::string name = Resource("text" + std::to_string(serial++) + ".bdae", ModelFile(sceneText));
    // Load hands over a raw pointer that the caller must delete. The tree outlives the Scene,
    // which ends with this function, so the tests use nodes, proxies and meshes without it.
    return std::unique_ptr<SceneNode>(scene.Load(name.c_str(), loadFlag));
}

// w = 1 lets the translation take part. The result's w is dropped without a division, which is
// right for the affine matrices used here.
glm::vec3 Apply(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, const std::string& what)
{
    // The tolerance is needed for rotations: the cosine of 90 degrees comes out as a tiny number
    // rather than 0.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << ", component " << i;
}
} // namespace

TEST(SceneNumbers, ScannerTable)
{
    // A value of 0 does not mean that nothing was read: "1e21" is consumed whole and gives 0,
    // while ".5" leaves the cursor where it was. Both columns are needed to tell these apart.
    struct Row
    {
        const char* text;
        float value;
        size_t consumed; // characters the read moves past
    } rows[] = {
        {"1", 1.0f, 1},
        {"-2.5", -2.5f, 4},
        {"+3", 3.0f, 2},
        {"1.5e2", 150.0f, 5},
        {"2E-3", 0.002f, 4},
        {"7e+1", 70.0f, 4},
        {" \t\r\n7", 7.0f, 5},
        {"12.", 12.0f, 3},
        {"0.25", 0.25f, 4},
        {"1e20", 1e20f, 4},
        {"1e-20", 1e-20f, 5},
        {"5x", 5.0f, 1},
        {"1,5", 1.0f, 1},
        {"0.123456789012345", 0.123456789f, 17}, // digits past the ninth add nothing
        // Numbers that read as 0: no leading digit (the position stays there), an 'e' without
        // digits, an exponent outside the table, an integer part beyond 32 bits.
        {".5", 0.0f, 0},
        {"-x", 0.0f, 1},
        {"", 0.0f, 0},
        {"  ", 0.0f, 2},
        {"1e", 0.0f, 2},
        {"1e+", 0.0f, 3},
        {"1e21", 0.0f, 4},
        {"1e-21", 0.0f, 5},
        {"1e99999999999", 0.0f, 13},
        {"3000000000", 0.0f, 10},
        {"2147483647", 2147483647.0f, 10},
    };
    for (const Row& row : rows)
    {
        const char* cursor = row.text;
        // ReadNumber takes the cursor by reference and leaves it where the scan stopped, so its
        // distance from the start is the number of characters consumed.
        const float value = SB::Scene::ReadNumber(cursor);
        EXPECT_EQ(static_cast<size_t>(cursor - row.text), row.consumed) << '"' << row.text << '"';
        // Zeros are compared exactly and without strtof, which reads ".5" as 0.5 and "3000000000"
        // as 3e9 where this scanner gives 0.
        if (row.value == 0.0f)
            EXPECT_EQ(value, 0.0f) << '"' << row.text << '"';
        else
        {
            // The C library's conversion of the same text, as the reference.
            EXPECT_NEAR(value, std::strtof(row.text, nullptr), std::fabs(row.value) * 2e-7f) << '"' << row.text << '"';
            // The tolerance grows with the value, as float spacing does: for 150 it is 3e-5, about
            // two float steps.
            EXPECT_NEAR(value, row.value, std::fabs(row.value) * 2e-7f) << '"' << row.text << '"';
        }
    }
    // The sign applies last: -0 is negative zero.
    const char* minusZero = "-0";
    // 0 and -0 compare equal, so the sign bit has to be asked. Negating an integer 0 before the
    // conversion to float would lose it.
    EXPECT_TRUE(std::signbit(SB::Scene::ReadNumber(minusZero)));

    // Sequences, as a transform element reads them.
    struct Sequence
    {
        const char* text;
        std::vector<float> values;
    } sequences[] = {
        {"1.5e2 -2 .5", {150.0f, -2.0f, 0.0f}},
        {"2 2", {2.0f, 2.0f, 0.0f}},
        {"1 .5 7", {1.0f, 0.0f, 0.0f}}, // stuck at '.': everything after reads as 0
        {"1e30 4", {0.0f, 4.0f}},
    };
    for (const Sequence& sequence : sequences)
    {
        // One cursor runs through the whole sequence. In "1 .5 7" the second read skips the space
        // and stops at the point, and the third starts there again, so the 7 is not reached. In
        // "1e30 4" the number out of range is consumed, so the 4 is still read.
        const char* cursor = sequence.text;
        for (size_t i = 0; i < sequence.values.size(); ++i)
            EXPECT_EQ(SB::Scene::ReadNumber(cursor), sequence.values[i]) << sequence.text << " #" << i;
    }
}

TEST(SceneReader, NodeTransforms)
{
    // For the row with repeated elements: (0, 0.5, 0) turned 180 degrees about x is (0, -0.5, 0),
    // and the first translate moves it to (1, -0.5, 0). Using the second translate or rotate would
    // give another point.
    const float half = 0.5f;
    struct Row
    {
        // The transform order belongs to the reader, not to the document. In the combined row the
        // elements stand as scale, rotate, translate, yet (1, 0, 0) is scaled to (2, 0, 0), turned
        // to (0, 2, 0) and moved to (1, 4, 3). The non-symmetric matrix catches a missing
        // transpose, which would send x to -y.
        const char* what;
        const char* elements;
        glm::vec3 point;    // a point in the node's space
        glm::vec3 expected; // where the node's transform puts it
    } rows[] = {
        {"matrix, row by row", "<matrix>1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1</matrix>", {0, 0, 0}, {5, 6, 7}},
        {"matrix, a non-symmetric one", "<matrix>0 -1 0 0 1 0 0 0 0 0 1 0 0 0 0 1</matrix>", {1, 0, 0}, {0, 1, 0}},
        {"matrix wins over translate", "<translate>9 9 9</translate><matrix>1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1</matrix>",
         {0, 0, 0}, {5, 6, 7}},
        {"translate", "<translate>1.5e2 -2 .5</translate>", {0, 0, 0}, {150, -2, 0}},
        {"rotate 0 0 1 90 turns x into y", "<rotate>0 0 1 90</rotate>", {1, 0, 0}, {0, 1, 0}},
        {"rotate about an axis that is not unit length", "<rotate>0 0 4 90</rotate>", {1, 0, 0}, {0, 1, 0}},
        {"rotate about no axis does nothing", "<rotate>0 0 0 90</rotate>", {1, 0, 0}, {1, 0, 0}},
        {"scale with a missing number", "<scale>2 2</scale>", {1, 1, 1}, {2, 2, 0}},
        {"translate x rotate x scale", "<scale>2 2 2</scale><rotate>0 0 1 90</rotate><translate>1 2 3</translate>",
         {1, 0, 0}, {1, 4, 3}},
        {"only the first element of each name",
         "<translate>1 0 0</translate><translate>5 5 5</translate><rotate>1 0 0 180</rotate><rotate>0 0 1 90</rotate>",
         {0, half, 0}, {1, -half, 0}},
        {"no transform", "", {1, 2, 3}, {1, 2, 3}},
    };
    // All rows become siblings in one scene, so child i belongs to row i, and the count checked
    // below guards that pairing.
    std::string nodes;
    for (size_t i = 0; i < std::size(rows); ++i)
        nodes += "<node name=\"n" + std::to_string(i) + "\">" + rows[i].elements + "</node>";
    std::unique_ptr<SceneNode> root = LoadText(Collada(nodes));
    ASSERT_EQ(root->GetChildCount(), static_cast<int>(std::size(rows)));
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        SceneNode* node = root->GetChild(static_cast<int>(i));
        EXPECT_TRUE(node->m_dirty) << rows[i].what;
        // The root's matrix is the identity, so a child's world matrix equals its own transform.
        ExpectNear(Apply(*node->GetWorldMatrix(), rows[i].point), rows[i].expected, rows[i].what);
    }
    // The root itself: identity, dirty.
    EXPECT_EQ(root->GetName(), "root");
    EXPECT_EQ(*root->GetWorldMatrix(), glm::mat4(1.0f));
    // The root is expected to be dirty still, even after world matrices were asked of its children
    // and of itself.
    EXPECT_TRUE(root->m_dirty);
}

TEST(SceneReader, NodeNamesAndHierarchy)
{
    // The load flag is passed as true so that its way down to the deepest nodes can be checked.
    std::unique_ptr<SceneNode> root = LoadText(Collada("<node name=\"A\"/><node name=\"\"/>"
                                                       "<node><node name=\"Chair\"><node/><node/></node></node>"
                                                       "<node name=\"T\"><translate>1 0 0</translate>"
                                                       "<node name=\"U\"><translate>0 1 0</translate></node></node>"),
                                               nullptr, true);
    ASSERT_EQ(root->GetChildCount(), 4);
    EXPECT_EQ(root->GetChild(0)->GetName(), "A");
    EXPECT_EQ(root->GetChild(1)->GetName(), "") << "an empty name attribute is a name";
    SceneNode* unnamed = root->GetChild(2);
    // A node without a name attribute is named after its parent and its place among all the
    // siblings, named ones included: the third child of "root" becomes "root-2".
    EXPECT_EQ(unnamed->GetName(), "root-2");
    SceneNode* chair = unnamed->GetChild(0);
    ASSERT_NE(chair, nullptr);
    ASSERT_EQ(chair->GetChildCount(), 2);
    EXPECT_EQ(chair->GetChild(0)->GetName(), "Chair-0");
    EXPECT_EQ(chair->GetChild(1)->GetName(), "Chair-1");
    EXPECT_EQ(chair->GetChild(1)->GetRoot(), root.get());
    EXPECT_TRUE(chair->GetChild(1)->GetLoadFlag()) << "nodes inherit the load flag";
    SceneNode* u = root->FindNode("U");
    ASSERT_NE(u, nullptr);
    // The world matrix joins both levels: T moves by (1, 0, 0) and U by (0, 1, 0), so U's origin
    // lands at (1, 1, 0).
    ExpectNear(Apply(*u->GetWorldMatrix(), glm::vec3(0.0f)), glm::vec3(1, 1, 0), "U below T");
}

TEST(SceneReader, GeometriesAndBoundMaterials)
{
    RecordingFactory factory;
    std::unique_ptr<SceneNode> root = LoadText(
        Collada("<node name=\"Box\"><instance_geometry url=\"#Box\"><bind_material><technique_common>"
                "<instance_material symbol=\"s1\" target=\"#mat-ghost\"/>"
                "<instance_material symbol=\"s3\" target=\"#nothing\"/>"
                "<instance_material symbol=\"s3\" target=\"##mat-wood\"/>"
                "</technique_common></bind_material></instance_geometry></node>"
                "<node name=\"Plain\"><instance_geometry url=\"##Box\"/></node>"
                "<node name=\"Empty\"><instance_geometry url=\"#Empty\"/></node>"
                "<node name=\"Nowhere\"><instance_geometry url=\"#Box#\"/></node>"
                "<node name=\"Second\"><instance_geometry url=\"#Box\"/><instance_geometry url=\"#Empty\"/></node>"),
        &factory, true);
    SceneNode* box = root->FindNode("Box");
    ASSERT_NE(box, nullptr);
    // The proxies follow the parts of the geometry, not the instance_material elements, so an
    // unbound part keeps its place with a null material.
    ASSERT_EQ(box->m_proxies.size(), 3u) << "one proxy per part, in part order";
    EXPECT_NE(box->m_proxies[0].GetMaterial(), nullptr);
    EXPECT_EQ(box->m_proxies[1].GetMaterial(), nullptr) << "s2 is not bound";
    EXPECT_NE(box->m_proxies[2].GetMaterial(), nullptr);
    for (int i = 0; i < 3; ++i)
    {
        // The cast is unchecked and holds as long as the model reader fills its proxies with
        // SB::Mesh objects.
        auto* mesh = static_cast<SB::Mesh*>(box->m_proxies[static_cast<size_t>(i)].GetMesh().get());
        ASSERT_NE(mesh, nullptr);
        float x = 0.0f;
        // Positions lie at offset 0 of the vertex, so the first four bytes are the x that
        // ModelFile set to the part's number.
        std::memcpy(&x, mesh->GetRawVertices(), 4);
        EXPECT_EQ(x, static_cast<float>(i)) << "part " << i;
    }

    // Two calls for the whole scene: s1 and s3 of the node "Box". The second part and the other
    // nodes have no binding and do not reach the factory.
    ASSERT_EQ(factory.calls.size(), 2u);
    // s1 -> mat-ghost -> "Ghost", which is not a stored description: a default one.
    EXPECT_EQ(factory.calls[0].symbol, "s1");
    EXPECT_EQ(factory.calls[0].description.header, 0);
    EXPECT_EQ(factory.calls[0].description.channels[2].texture, "");
    EXPECT_TRUE(factory.calls[0].description.loadFlag) << "the node's load flag";
    // s3 -> mat-wood (the later binding of the symbol) -> "Wood".
    EXPECT_EQ(factory.calls[1].symbol, "s3");
    const SB::MaterialDesc& wood = factory.calls[1].description;
    EXPECT_EQ(wood.header, 77);
    for (int i = 0; i < 10; ++i)
    {
        // The kind equals the index once the reader has undone the stored order.
        EXPECT_EQ(wood.channels[i].kind, i) << "channel " << i;
        EXPECT_EQ(wood.channels[i].colour, glm::vec4(i, 2 * i, 3 * i, 4 * i)) << "channel " << i;
        // Exact equality holds because the fixture computed the factor with the same expression,
        // and the colours are small whole numbers that a float holds exactly.
        EXPECT_EQ(wood.channels[i].factor, i / 10.0f) << "channel " << i;
        EXPECT_EQ(wood.channels[i].texture, "t" + std::to_string(i));
    }

    // Together with "Nowhere" this fixes how a url is read: leading # signs are dropped, but a
    // trailing one stays part of the name, so "#Box#" finds nothing.
    EXPECT_EQ(root->FindNode("Plain")->m_proxies.size(), 3u) << "##Box finds Box; no binding, no material";
    EXPECT_EQ(root->FindNode("Plain")->m_proxies[0].GetMaterial(), nullptr);
    EXPECT_TRUE(root->FindNode("Empty")->m_proxies.empty()) << "a part count of 0";
    EXPECT_TRUE(root->FindNode("Nowhere")->m_proxies.empty()) << "a url that names no geometry";
    EXPECT_EQ(root->FindNode("Second")->m_proxies.size(), 3u) << "only the first instance_geometry";
    // Shared meshes: the two nodes that place Box hold the same meshes.
    EXPECT_EQ(root->FindNode("Plain")->m_proxies[0].GetMesh(), box->m_proxies[0].GetMesh());
}

TEST(SceneReader, TablesAsStored)
{
    // The Scene is held here instead of going through LoadText, because the tables are read from
    // it after the load.
    SB::Scene scene;
    RecordingFactory factory;
    scene.SetMaterialFactory(&factory);
    const std::string name = Resource("tables.bdae", ModelFile(""));
    std::unique_ptr<SceneNode> root(scene.Load(name.c_str(), false));
    EXPECT_EQ(root->GetChildCount(), 0) << "an empty scene text";
    // The whole map is compared, so an extra entry fails too. For the repeated key the later value
    // is kept.
    EXPECT_EQ(scene.GetStringTable(), (std::map<std::string, std::string>{{"author", "later"}}));
    EXPECT_EQ(scene.GetBindings(),
              (std::map<std::string, std::string>{{"mat-ghost", "Ghost"}, {"mat-wood", "Wood"}}));
    ASSERT_EQ(scene.GetDescriptions().size(), 2u);
    EXPECT_EQ(scene.GetDescriptions().at("Wood").channels[8].texture, "t8");
    ASSERT_EQ(scene.GetGeometries().size(), 2u);
    EXPECT_EQ(scene.GetGeometries().at("Box").size(), 3u);
    EXPECT_EQ(scene.GetGeometries().at("Box")[1].materialSymbol, "s2");
    EXPECT_EQ(scene.GetGeometries().at("Box")[1].mesh->GetVertexCount(), 3);
    EXPECT_TRUE(scene.GetGeometries().at("Empty").empty());
    // Reading the descriptions creates no material: the factory is called for bound surfaces, and
    // this scene places none.
    EXPECT_TRUE(factory.calls.empty());
}

TEST(SceneReader, LenientSceneTexts)
{
    struct Row
    {
        const char* what;
        std::string text;
        // How many nodes the root must get. With no url the wanted id is empty and matches the id
        // "", which gives 1. With "#S" both scenes of that id add their nodes, 1 + 2 = 3, and T is
        // left out.
        int children;
    } rows[] = {
        {"no visual scene of that id", Collada("<node name=\"A\"/>", "#Other"), 0},
        {"no url", "<COLLADA><library_visual_scenes><visual_scene id=\"\"><node/></visual_scene>"
                   "</library_visual_scenes></COLLADA>",
         1},
        {"every visual scene whose id matches",
         "<COLLADA><library_visual_scenes><visual_scene id=\"S\"><node/></visual_scene><visual_scene id=\"T\"><node/>"
         "</visual_scene><visual_scene id=\"S\"><node/><node/></visual_scene></library_visual_scenes>"
         "<scene><instance_visual_scene url=\"#S\"/></scene></COLLADA>",
         3},
        {"not XML", "\x01\x02 this is not a document", 0},
        {"cut short", Collada("<node name=\"A\"/>").substr(0, 90), 0},
        {"another root element", "<other><scene/></other>", 0},
    };
    for (const Row& row : rows)
    {
        TestUtil::LogCapture log;
        // The tables around the text are intact in each row, so what is tested is the text alone:
        // an unusable one gives a bare root and no report, unlike a damaged file. The 90
        // characters of the cut row end right after "name=" in the node's tag.
        std::unique_ptr<SceneNode> root = LoadText(row.text);
        EXPECT_EQ(root->GetChildCount(), row.children) << row.what;
        EXPECT_EQ(log.Text(), "") << row.what;
    }
}

TEST(SceneReader, DeepNestingIsCutWithAReport)
{
    std::string nodes;
    // Ten levels too many, so that the report shows what is counted: the node at the first level
    // beyond the bound, 1, and not the ten nodes from there down.
    const int depth = SB::Scene::kMaxNodeDepth + 10;
    // The names count from 1, so the number in a name is the node's level below the root.
    for (int i = 0; i < depth; ++i)
        nodes += "<node name=\"d" + std::to_string(i + 1) + "\">";
    for (int i = 0; i < depth; ++i)
        nodes += "</node>";
    TestUtil::LogCapture log;
    std::unique_ptr<SceneNode> root = LoadText(Collada(nodes));
    EXPECT_NE(root->FindNode("d" + std::to_string(SB::Scene::kMaxNodeDepth)), nullptr);
    EXPECT_EQ(root->FindNode("d" + std::to_string(SB::Scene::kMaxNodeDepth + 1)), nullptr);
    // The 256 is written out, so a change of kMaxNodeDepth has to be repeated here.
    EXPECT_TRUE(log.Contains("1 nodes nested deeper than 256 levels left out")) << log.Text();
}

TEST(SceneReader, MissingFactoryIsReported)
{
    // SetMaterialFactory is left out on purpose. The geometry must still be placed, with its three
    // proxies and null materials.
    SB::Scene scene;
    const std::string name = Resource(
        "nofactory.bdae",
        ModelFile(Collada("<node name=\"Box\"><instance_geometry url=\"#Box\"><bind_material><technique_common>"
                          "<instance_material symbol=\"s1\" target=\"#mat-wood\"/>"
                          "</technique_common></bind_material></instance_geometry></node>")));
    TestUtil::LogCapture log;
    std::unique_ptr<SceneNode> root(scene.Load(name.c_str(), false));
    ASSERT_EQ(root->GetChildCount(), 1);
    EXPECT_EQ(root->GetChild(0)->m_proxies.size(), 3u);
    EXPECT_EQ(root->GetChild(0)->m_proxies[0].GetMaterial(), nullptr);
    EXPECT_TRUE(log.Contains("E: Model file scene_test/nofactory.bdae: surfaces are bound to materials but no "
                             "material factory is set\nFile:sbframework/sbscene/sbscene\n"))
        << log.Text();
}

TEST(SceneReader, MissingFileGivesAnEmptyRoot)
{
    // A file that does not exist, an empty path and a path that leads out of the resource folder
    // must all end in the same report.
    for (const char* path : {"scene_test/none.bdae", "", "../outside.bdae"})
    {
        SB::Scene scene;
        TestUtil::LogCapture log;
        std::unique_ptr<SceneNode> root(scene.Load(path, true));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->GetName(), "root");
        EXPECT_EQ(root->GetChildCount(), 0);
        // The flag given to Load reaches the root even when there is no file to read.
        EXPECT_TRUE(root->GetLoadFlag());
        EXPECT_TRUE(log.Contains(std::string("E: Missing file: ") + path + "\nFile:sbframework/sbscene/sbscene\n"))
            << log.Text();
    }
    SB::Scene scene;
    // A null path must also give a root to work with; the log is not checked for it.
    std::unique_ptr<SceneNode> root(scene.Load(nullptr, false));
    EXPECT_EQ(root->GetChildCount(), 0);
}

TEST(SceneReader, DamagedFilesAreRefusedWhole)
{
    const std::vector<uint8_t> good = ModelFile(Collada("<node name=\"Box\"><instance_geometry url=\"#Box\"/></node>"));
    {
        // The control case: if the fixture itself did not load, each cut below would pass for the
        // wrong reason.
        SB::Scene scene;
        std::unique_ptr<SceneNode> root(scene.Load(Resource("good.bdae", good).c_str(), false));
        ASSERT_EQ(root->GetChildCount(), 1) << "the undamaged file reads";
    }

    // Every proper prefix of the file: the last field (the scene text) runs to the end, so
    // every cut leaves some count or length without its bytes.
    for (size_t length = 0; length < good.size(); ++length)
    {
        SB::Scene scene;
        TestUtil::LogCapture log;
        const std::string name =
            Resource("cut" + std::to_string(length) + ".bdae",
                     std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(length)));
        std::unique_ptr<SceneNode> root(scene.Load(name.c_str(), false));
        ASSERT_EQ(root->GetChildCount(), 0) << "cut at " << length;
        ASSERT_TRUE(log.Contains("E: Model file " + name + " refused: ")) << "cut at " << length << "\n"
                                                                                 << log.Text();
        // Refused whole: a cut inside the scene text comes after all the tables were read, and
        // they must be gone as well.
        ASSERT_TRUE(scene.GetGeometries().empty() && scene.GetDescriptions().empty()) << "cut at " << length;
    }

    // Counts and lengths that claim more than the file holds, at the field that each row names.
    auto patched = [&](size_t offset, int32_t value) {
        // Works on a copy and overwrites four bytes in place, so the file keeps its size and
        // differs in one field.
        std::vector<uint8_t> bytes = good;
        std::memcpy(&bytes[offset], &value, 4);
        return bytes;
    };
    // Offsets in the fixture: string table count 0, first key length 4; the descriptions
    // count follows the string table's four strings.
    const size_t descriptions = 4 + (4 + 6) + (4 + 2) + (4 + 6) + (4 + 5);
    struct Row
    {
        const char* what;
        std::vector<uint8_t> bytes;
        // A part of the expected report. An entry of the string table needs at least two 4-byte
        // lengths, so 2147483647 entries need 8 times as many bytes, 17179869176. In 32 bits that
        // product would wrap, which is why the full number is checked.
        const char* reason;
    } rows[] = {
        {"string count", patched(0, 0x7FFFFFFF),
         "string table: 2147483647 entries need at least 17179869176 bytes"},
        {"negative string count", patched(0, -1), "string table: negative count -1 at offset 0"},
        {"string length", patched(4, 0x7FFFFFF0), "string table: length 2147483632"},
        {"negative string length", patched(4, -5), "string table: negative length -5 at offset 4"},
        {"description count", patched(descriptions, 100000), "material description count: 100000 entries"},
    };
    for (const Row& row : rows)
    {
        SB::Scene scene;
        TestUtil::LogCapture log;
        std::unique_ptr<SceneNode> root(scene.Load(Resource("patched.bdae", row.bytes).c_str(), false));
        EXPECT_EQ(root->GetChildCount(), 0) << row.what;
        EXPECT_TRUE(log.Contains(row.reason)) << row.what << "\n" << log.Text();
    }

    // A mesh record whose vertex count the file cannot hold: the mesh reader says why, the
    // model reader which record.
    Bytes bad;
    // No strings, descriptions or bindings, then one geometry "G" with one part. These fields take
    // 16 + 5 + 4 = 25 bytes, so the mesh record starts at the offset 25 that the report names.
    bad.Int(0).Int(0).Int(0).Int(1).String("G").Int(1);
    // 0x10000000 vertices of 12 bytes ask for about 3.2 billion bytes, a size that does not fit a
    // signed 32-bit integer.
    for (int32_t field : {0, -1, -1, -1, -1, -1, 0x10000000, 3, 12})
        bad.Int(field);
    // The indices are complete, but no vertices follow them, just the 9 bytes of the symbol "s"
    // and an empty scene text.
    bad.Short(0).Short(1).Short(2).String("s").String("");
    SB::Scene scene;
    TestUtil::LogCapture log;
    std::unique_ptr<SceneNode> root(scene.Load(Resource("badmesh.bdae", bad.data).c_str(), false));
    EXPECT_EQ(root->GetChildCount(), 0);
    EXPECT_TRUE(log.Contains("Mesh record refused: the record is shorter than its counts")) << log.Text();
    EXPECT_TRUE(log.Contains("refused: mesh record 0 of geometry \"G\" refused at offset 25")) << log.Text();
}

// Nodes times mesh parts: 5,000 nodes that each instance a geometry of 5,000 empty parts ask a
// 450 KB file for 25 million render proxies. The model is refused whole, with the reason, and
// without growing the heap past 64 MiB; a model just within the bound still loads.
TEST(SceneReader, ModelsAskingForTooManyProxiesAreRefused)
{
    auto model = [](int nodes, int parts)
    {
        Bytes out;
        out.Int(0).Int(0).Int(0).Int(1).String("G").Int(parts);
        for (int i = 0; i < parts; ++i)
        {
            // All offsets are -1 and all counts 0, so a part costs 36 bytes, plus 4 for its empty
            // symbol. That keeps the file small while nodes times parts grows large.
            for (int32_t field : {-1, -1, -1, -1, -1, -1, 0, 0, 0}) // an empty mesh
                out.Int(field);
            out.String("");
        }
        std::string text;
        for (int i = 0; i < nodes; ++i)
            text += "<node><instance_geometry url=\"#G\"/></node>";
        out.String(Collada(text));
        return out.data;
    };
    // The file is built before the memory limit applies, so the fixture's own buffers do not count
    // against it.
    const std::string many = Resource("proxies.bdae", model(5000, 5000));
    // The limit is 64 * 2^20 bytes. The checks inside are gathered into one returned bool, and the
    // log goes to stderr when they fail.
    EXPECT_TRUE(TestUtil::RunWithinMemory(size_t(64) << 20, [&] {
        SB::Scene scene;
        TestUtil::LogCapture log;
        std::unique_ptr<SceneNode> root(scene.Load(many.c_str(), true));
        const bool refused = root->GetChildCount() == 0 && root->GetName() == "root" && root->GetLoadFlag() &&
                             log.Contains("E: Model file scene_test/proxies.bdae refused: its nodes instance more "
                                          "than 65536 mesh parts");
        if (!refused)
            std::fprintf(stderr, "%s\n", log.Text().c_str());
        return refused;
    }));
    // 256 * 256 = 65536, exactly the bound. Since more than 65536 is refused, this is the largest
    // product that must still load.
    const std::string within = Resource("within.bdae", model(256, 256));
    SB::Scene scene;
    std::unique_ptr<SceneNode> root(scene.Load(within.c_str(), false));
    ASSERT_EQ(root->GetChildCount(), 256);
    // The last node has all of its parts too, so the tree was not cut off on the way to the bound.
    EXPECT_EQ(root->GetChild(255)->m_proxies.size(), 256u);
}
