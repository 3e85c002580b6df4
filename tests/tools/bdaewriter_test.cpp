// The model authoring tool end to end: COLLADA (hand-written, and as assimp exports it) and OBJ
// models become model files that the engine's reader turns into the expected node trees,
// transforms, meshes and material descriptions; bad input fails cleanly; every truncation of
// the tool's output is refused by the reader.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <glm/gtc/matrix_transform.hpp>

#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbscene/sbmesh.h"
#include "sbframework/sbscene/sbscene.h"
#include "sbframework/sbscene/sbscenenode.h"

namespace fs = std::filesystem;
using SB::SceneNode;

namespace
{
// Z-up; nodes: Matrix (a matrix), TRS (translate, rotate, scale) with Child (two triangles,
// one red, one with the texture bark.png), Turn (rotate 0 0 1 90) with Inner (the same
// geometry again), and a node without a name. Named nodes have id = name, so that names
// survive an export by assimp (which names nodes after their ids).
const char* kCollada = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Z_UP</up_axis></asset>
  <library_images><image id="bark-img"><init_from>textures/bark.png</init_from></image></library_images>
  <library_effects>
    <effect id="red-fx"><profile_COMMON><technique sid="t"><lambert>
      <diffuse><color>1 0 0 1</color></diffuse></lambert></technique></profile_COMMON></effect>
    <effect id="bark-fx"><profile_COMMON>
      <newparam sid="bark-surface"><surface type="2D"><init_from>bark-img</init_from></surface></newparam>
      <newparam sid="bark-sampler"><sampler2D><source>bark-surface</source></sampler2D></newparam>
      <technique sid="t"><lambert><diffuse><texture texture="bark-sampler" texcoord="UV"/></diffuse></lambert>
      </technique></profile_COMMON></effect>
  </library_effects>
  <library_materials>
    <material id="Red" name="Red"><instance_effect url="#red-fx"/></material>
    <material id="Bark" name="Bark"><instance_effect url="#bark-fx"/></material>
  </library_materials>
  <library_geometries>
    <geometry id="pair" name="pair"><mesh>
      <source id="pair-pos"><float_array id="pair-pos-a" count="18">0 0 0 1 0 0 0 1 0 0 0 1 1 0 1 0 1 1</float_array>
        <technique_common><accessor source="#pair-pos-a" count="6" stride="3"><param name="X" type="float"/>
        <param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
      <source id="pair-uv"><float_array id="pair-uv-a" count="12">0 0 1 0 0 1 0 0.25 1 0.25 0 0.75</float_array>
        <technique_common><accessor source="#pair-uv-a" count="6" stride="2"><param name="S" type="float"/>
        <param name="T" type="float"/></accessor></technique_common></source>
      <vertices id="pair-v"><input semantic="POSITION" source="#pair-pos"/></vertices>
      <triangles material="redsym" count="1"><input semantic="VERTEX" source="#pair-v" offset="0"/>
        <input semantic="TEXCOORD" source="#pair-uv" offset="0" set="0"/><p>0 1 2</p></triangles>
      <triangles material="barksym" count="1"><input semantic="VERTEX" source="#pair-v" offset="0"/>
        <input semantic="TEXCOORD" source="#pair-uv" offset="0" set="0"/><p>3 4 5</p></triangles>
    </mesh></geometry>
  </library_geometries>
  <library_visual_scenes><visual_scene id="Scene" name="Scene">
    <node id="Matrix" name="Matrix"><matrix>1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1</matrix></node>
    <node id="TRS" name="TRS"><translate>1 2 3</translate><rotate>0 0 1 90</rotate><scale>2 2 2</scale>
      <node id="Child" name="Child"><translate>1 0 0</translate>
        <instance_geometry url="#pair"><bind_material><technique_common>
          <instance_material symbol="redsym" target="#Red"/>
          <instance_material symbol="barksym" target="#Bark"/>
        </technique_common></bind_material></instance_geometry>
      </node>
    </node>
    <node id="Turn" name="Turn"><rotate>0 0 1 90</rotate>
      <node id="Inner" name="Inner">
        <instance_geometry url="#pair"><bind_material><technique_common>
          <instance_material symbol="redsym" target="#Red"/>
          <instance_material symbol="barksym" target="#Bark"/>
        </technique_common></bind_material></instance_geometry>
      </node>
    </node>
    <node id="anonymous"/>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#Scene"/></scene>
</COLLADA>
)";

std::string Tool() { return std::string(LUMETRA_BINARY_DIR) + "/tools/lumetra-bdae"; }

// Arguments go to the shell as they stand, so callers quote their own paths. Standard error is
// folded into the output, which lets a test look for the tool's error messages and its normal
// messages in one string. The result is compared with exit statuses such as 0, 1 and 2.
int RunTool(const std::string& arguments, std::string* output)
{
    return TestUtil::RunCommand(Tool() + " " + arguments + " 2>&1", output);
}

// The folder, below the resource scratch folder, where a test keeps its files.
fs::path Folder(const std::string& name)
{
    const fs::path folder = TestUtil::ResourceScratch() / "bdae_test" / name;
    // Creates bdae_test as well when it is not there yet, and an existing folder is no error, so
    // several calls may name the same folder. Nothing is cleared: files already in it stay.
    fs::create_directories(folder);
    return folder;
}

void WriteText(const fs::path& path, const std::string& text) { TestUtil::WriteBytes(path, text.data(), text.size()); }

// Converts input into folder/out.bdae (asserting success) and returns its resource name.
std::string Convert(const fs::path& input, const std::string& folder, const std::string& flags = "")
{
    std::string output;
    const fs::path out = Folder(folder) / "out.bdae";
    // Flags come before the two paths. With no flags the line just begins with an extra blank,
    // which the shell skips.
    const int status = RunTool(flags + " " + TestUtil::ShellQuote(input.string()) + " " + TestUtil::ShellQuote(out.string()),
                               &output);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns a string. After a failure the name is still returned and
    // the caller goes on to load it.
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("wrote "), std::string::npos) << output;
    // The name is relative to the resource scratch folder and repeats the "bdae_test" level that
    // Folder adds; the two must change together or the reader will look in the wrong place.
    return "bdae_test/" + folder + "/out.bdae";
}

// Stands in for the real material factory: it keeps a copy of each description in the order the
// loader asks, and answers with instances of a single shared material. Tests can then check what
// the model file says about a surface without any real material being built.
class RecordingFactory : public SB::IMaterialFactory
{
public:
    void CreateMaterial(std::shared_ptr<SB::MaterialInstance>& out, const SB::MaterialDesc& description,
                        std::string materialSymbol) override
    {
        descriptions.push_back(description);
        out = m_material->CreateInstance(materialSymbol);
    }
    std::vector<SB::MaterialDesc> descriptions;

private:
    std::shared_ptr<SB::Material> m_material = SB::MaterialManager::Instance()->CreateMaterial("recorded", nullptr);
};

// The scene lives only for this call, while the node tree passes to the caller, who owns it. The
// factory is borrowed, and its descriptions are read after the call returns, so the caller
// declares it before the tree.
std::unique_ptr<SceneNode> Load(const std::string& resource, RecordingFactory& factory)
{
    SB::Scene scene;
    scene.SetMaterialFactory(&factory);
    return std::unique_ptr<SceneNode>(scene.Load(resource.c_str(), false));
}

void ExpectMatrixNear(const glm::mat4& actual, const glm::mat4& expected, const std::string& what)
{
    // glm indexes the column first, so [3] is the translation. The tolerance is needed because a
    // turn of 90 degrees in floats leaves a cosine of about -4e-8 instead of 0.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], 1e-5f) << what << " [" << c << "][" << r << "]";
}

glm::mat4 T(float x, float y, float z) { return glm::translate(glm::mat4(1.0f), glm::vec3(x, y, z)); }
// A positive angle turns counterclockwise seen from +z: TurnZ(90) takes (1, 0, 0) to (0, 1, 0).
glm::mat4 TurnZ(float degrees) { return glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0, 0, 1)); }

struct Vertex
{
    glm::vec3 position;
    // The three signed bytes of the record, widened but not scaled back, so a full-length
    // component is 127 and not 1.
    glm::ivec3 normal;
    glm::vec2 uv;
};

// The vertices of a mesh as the record stored them (positions, normals, first UVs).
std::vector<Vertex> Vertices(const SB::Mesh& mesh)
{
    std::vector<Vertex> vertices;
    const unsigned char* raw = mesh.GetRawVertices();
    for (int v = 0; v < mesh.GetVertexCount(); ++v)
    {
        // Vertices are interleaved: vertex v starts v strides into the raw block, and each
        // attribute lies at its own offset from there.
        const unsigned char* p = raw + static_cast<size_t>(v) * static_cast<size_t>(mesh.GetStride());
        Vertex vertex;
        // Copies three floats (12 bytes); the UVs below are two floats (8 bytes). Copying makes no
        // demand on the alignment of the raw bytes, which reading through a float pointer would.
        std::memcpy(&vertex.position, p + mesh.GetAttributeOffset(SB::Mesh::POSITION), 12);
        const auto* n = reinterpret_cast<const int8_t*>(p + mesh.GetAttributeOffset(SB::Mesh::NORMAL));
        vertex.normal = glm::ivec3(n[0], n[1], n[2]);
        std::memcpy(&vertex.uv, p + mesh.GetAttributeOffset(SB::Mesh::UV), 8);
        vertices.push_back(vertex);
    }
    return vertices;
}

// The model of kCollada read back: names, transforms, shared geometry, meshes, descriptions.
void CheckColladaModel(const std::string& resource, bool unnamedNodeKept)
{
    RecordingFactory factory;
    std::unique_ptr<SceneNode> root = Load(resource, factory);
    ASSERT_EQ(root->GetChildCount(), 4);
    EXPECT_EQ(root->GetChild(0)->GetName(), "Matrix");
    EXPECT_EQ(root->GetChild(1)->GetName(), "TRS");
    EXPECT_EQ(root->GetChild(2)->GetName(), "Turn");
    // The last node has an id but no name. Read directly it comes out as root-3, 3 being its index
    // below the root; in the exported file the id has become its name.
    EXPECT_EQ(root->GetChild(3)->GetName(), unnamedNodeKept ? "anonymous" : "root-3");

    // COLLADA applies the elements in written order, so the product is translate * rotate * scale.
    // Child's origin shows it: (1, 0, 0) is scaled to (2, 0, 0), turned to (0, 2, 0) and moved to
    // (1, 4, 3). Another order would put it elsewhere.
    const glm::mat4 trs = T(1, 2, 3) * TurnZ(90.0f) * glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    // World matrices, so a child's row includes its parent's transform. Inner has none of its own
    // and must equal Turn.
    struct Row
    {
        const char* name;
        glm::mat4 world;
    } rows[] = {
        {"Matrix", T(5, 6, 7)}, {"TRS", trs}, {"Child", trs * T(1, 0, 0)}, {"Turn", TurnZ(90.0f)}, {"Inner", TurnZ(90.0f)}};
    for (const Row& row : rows)
    {
        SceneNode* node = root->FindNode(row.name);
        ASSERT_NE(node, nullptr) << row.name;
        ExpectMatrixNear(*node->GetWorldMatrix(), row.world, row.name);
    }

    SceneNode* child = root->FindNode("Child");
    SceneNode* inner = root->FindNode("Inner");
    // Two parts per node, one for each "triangles" element and its material.
    ASSERT_EQ(child->m_proxies.size(), 2u);
    ASSERT_EQ(inner->m_proxies.size(), 2u);
    EXPECT_EQ(child->m_proxies[0].GetMesh(), inner->m_proxies[0].GetMesh()) << "one geometry, placed twice";

    // Each part one triangle; the textured one has its UVs turned over (v = 1 - v) and a
    // generated normal along +z.
    ASSERT_EQ(factory.descriptions.size(), 4u);
    // Counts the parts that took the textured branch. Without the check after the loop, two parts
    // that both came out red would pass.
    int textured = 0;
    for (size_t p = 0; p < 2; ++p)
    {
        const auto* mesh = static_cast<const SB::Mesh*>(child->m_proxies[p].GetMesh().get());
        ASSERT_EQ(mesh->GetVertexCount(), 3);
        ASSERT_EQ(mesh->GetIndexCount(), 3);
        const std::vector<Vertex> vertices = Vertices(*mesh);
        // The order of the two parts is not assumed; height tells them apart. The red triangle
        // lies at z = 0 and the textured one at z = 1.
        const bool upper = vertices[0].position.z > 0.5f;
        // The textured triangle's source v values 0.25, 0.25, 0.75 become 0.75, 0.75, 0.25, and
        // the red one's 0, 0, 1 become 1, 1, 0. These values are exact in floats, so the
        // comparison below can be exact too.
        const std::vector<glm::vec2> uvs =
            upper ? std::vector<glm::vec2>{{0, 0.75f}, {1, 0.75f}, {0, 0.25f}} : std::vector<glm::vec2>{{0, 1}, {1, 1}, {0, 0}};
        for (int v = 0; v < 3; ++v)
        {
            EXPECT_EQ(vertices[static_cast<size_t>(v)].uv, uvs[static_cast<size_t>(v)]) << "part " << p << " vertex " << v;
            // The source has no normals. The corners run (0,0), (1,0), (0,1), and the cross
            // product of the edges, x by y, points along +z.
            EXPECT_EQ(vertices[static_cast<size_t>(v)].normal, glm::ivec3(0, 0, 127)) << "part " << p << " vertex " << v;
        }
        // Two nodes with two parts each give the four descriptions. Child comes before Inner in
        // the file, so its parts are the first two, in the order of its proxies.
        const SB::MaterialDesc& description = factory.descriptions[p];
        const SB::MaterialChannel& diffuse = description.channels[SB::MaterialDesc::kDiffuseChannel];
        if (upper)
        {
            ++textured;
            EXPECT_EQ(diffuse.kind, SB::MaterialChannel::KIND_TEXTURE);
            EXPECT_EQ(diffuse.texture, "bark.png") << "the folder is dropped";
        }
        else
        {
            EXPECT_EQ(diffuse.kind, SB::MaterialChannel::KIND_COLOUR);
            EXPECT_EQ(diffuse.colour, glm::vec4(1, 0, 0, 1));
            // A plain colour is expected in the base channel as well as in the diffuse one.
            EXPECT_EQ(description.channels[SB::MaterialDesc::kBaseChannel].colour, glm::vec4(1, 0, 0, 1));
        }
        EXPECT_EQ(description.channels[SB::MaterialDesc::kTransparencyChannel].factor, 0.0f);
    }
    EXPECT_EQ(textured, 1);
}
} // namespace

// Converts the fixture directly and again after a round trip through assimp, and holds both
// results to the same expectations except for the name of the nameless node. The assimp command
// must be on the path, otherwise the export step fails the test.
TEST(ModelTool, ColladaWrittenByHandAndByAssimp)
{
    const fs::path folder = Folder("collada");
    WriteText(folder / "fixture.dae", kCollada);
    CheckColladaModel(Convert(folder / "fixture.dae", "collada-direct"), false);

    // The same model as assimp's own exporter writes it (matrices only, its own ids).
    std::string output;
    ASSERT_EQ(TestUtil::RunCommand("assimp export " + TestUtil::ShellQuote((folder / "fixture.dae").string()) + " " +
                                       TestUtil::ShellQuote((folder / "exported.dae").string()) + " -fcollada 2>&1",
                                   &output),
              0)
        << output;
    ASSERT_TRUE(fs::exists(folder / "exported.dae")) << output;
    ASSERT_EQ(TestUtil::RunCommand("assimp info " + TestUtil::ShellQuote((folder / "exported.dae").string()) + " 2>&1",
                                   &output),
              0);
    // Shows that the exported file still holds the inner nodes, so a failure in the check that
    // follows points to the conversion and not to the export.
    EXPECT_NE(output.find("Inner"), std::string::npos) << output;
    CheckColladaModel(Convert(folder / "exported.dae", "collada-exported"), true);
}

TEST(ModelTool, ObjMaterialsBecomeDescriptions)
{
    const fs::path folder = Folder("obj");
    WriteText(folder / "model.mtl", "newmtl Bark\nKd 1 1 1\nmap_Kd textures/sub/bark.png\n"
                                    "newmtl Glow\nKd 1 1 1\nmap_Ke glow.png\n"
                                    "newmtl Glass\nKd 0 0 0\nd 0.1\n"
                                    "newmtl Plain\nKd 0.25 0.5 0.75\n"
                                    "newmtl Baked\nKd 1 1 1\nmap_Kd wall.png\nmap_Ka wall_light.png\n");
    // One triangle's data serves all five objects: every face refers to the same three corners,
    // counted from 1 as OBJ does, and only the material differs.
    std::string obj = "mtllib model.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n";
    for (const char* name : {"Bark", "Glow", "Glass", "Plain", "Baked"})
        obj += std::string("o ") + name + "\nusemtl " + name + "\nf 1/1/1 2/2/1 3/3/1\n";
    WriteText(folder / "model.obj", obj);

    RecordingFactory factory;
    std::unique_ptr<SceneNode> root = Load(Convert(folder / "model.obj", "obj"), factory);
    ASSERT_EQ(root->GetChildCount(), 5);
    // One description per object in file order; the loop below relies on this when it uses one
    // index for the row, the child node and the description.
    ASSERT_EQ(factory.descriptions.size(), 5u);
    using Kind = SB::MaterialChannel::Kind;
    // The kinds and textures are compared with channels 0, 1 and 2 in the order base, unlit,
    // diffuse. A channel that holds a colour has an empty texture name.
    struct Row
    {
        const char* node;
        Kind base, unlit, diffuse;
        // Filled from map_Ka: Baked keeps its wall_light.png here and its map_Kd in the diffuse
        // channel.
        const char* baseTexture;
        // Filled from map_Ke. Glow has no map_Kd, and its glow.png is expected in the diffuse
        // channel too.
        const char* unlitTexture;
        const char* diffuseTexture;
        // One minus the material's d: Glass with d 0.1 gives 0.9, and a material without d gives
        // 0. The float subtraction rounds, hence the tolerance where it is checked.
        float transparency;
    } rows[] = {
        {"Bark", SB::MaterialChannel::KIND_COLOUR, SB::MaterialChannel::KIND_COLOUR, SB::MaterialChannel::KIND_TEXTURE,
         "", "", "bark.png", 0.0f},
        {"Glow", SB::MaterialChannel::KIND_COLOUR, SB::MaterialChannel::KIND_TEXTURE, SB::MaterialChannel::KIND_TEXTURE,
         "", "glow.png", "glow.png", 0.0f},
        {"Glass", SB::MaterialChannel::KIND_COLOUR, SB::MaterialChannel::KIND_COLOUR, SB::MaterialChannel::KIND_COLOUR,
         "", "", "", 0.9f},
        {"Plain", SB::MaterialChannel::KIND_COLOUR, SB::MaterialChannel::KIND_COLOUR, SB::MaterialChannel::KIND_COLOUR,
         "", "", "", 0.0f},
        {"Baked", SB::MaterialChannel::KIND_TEXTURE, SB::MaterialChannel::KIND_COLOUR, SB::MaterialChannel::KIND_TEXTURE,
         "wall_light.png", "", "wall.png", 0.0f},
    };
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        const Row& row = rows[i];
        EXPECT_EQ(root->GetChild(static_cast<int>(i))->GetName(), row.node);
        const SB::MaterialDesc& d = factory.descriptions[i];
        EXPECT_EQ(d.channels[0].kind, row.base) << row.node;
        EXPECT_EQ(d.channels[1].kind, row.unlit) << row.node;
        EXPECT_EQ(d.channels[2].kind, row.diffuse) << row.node;
        EXPECT_EQ(d.channels[0].texture, row.baseTexture) << row.node;
        EXPECT_EQ(d.channels[1].texture, row.unlitTexture) << row.node;
        EXPECT_EQ(d.channels[2].texture, row.diffuseTexture) << row.node;
        EXPECT_EQ(d.channels[8].kind, SB::MaterialChannel::KIND_COLOUR) << row.node;
        EXPECT_NEAR(d.channels[8].factor, row.transparency, 1e-6f) << row.node;
    }
    // Index 3 is Plain. Kd has three numbers; the alpha of 1 is added.
    EXPECT_EQ(factory.descriptions[3].channels[2].colour, glm::vec4(0.25f, 0.5f, 0.75f, 1.0f));
    EXPECT_EQ(factory.descriptions[3].channels[0].colour, glm::vec4(0.25f, 0.5f, 0.75f, 1.0f))
        << "an untextured surface's unlit colour";

    // --y-up turns the model's +y into the engine's +z.
    RecordingFactory upFactory;
    // A second factory keeps these descriptions apart from the five already recorded. Assigning to
    // root releases the first tree once the new one is loaded.
    root = Load(Convert(folder / "model.obj", "obj-yup", "--y-up"), upFactory);
    ASSERT_EQ(root->GetChildCount(), 5);
    // The turn is looked for in the node's world matrix. With w = 1 a stray translation would show
    // up as well.
    const glm::vec4 up = *root->GetChild(0)->GetWorldMatrix() * glm::vec4(0, 1, 0, 1);
    EXPECT_NEAR(up.x, 0.0f, 1e-6f);
    EXPECT_NEAR(up.y, 0.0f, 1e-6f);
    EXPECT_NEAR(up.z, 1.0f, 1e-6f);
}

TEST(ModelTool, BadInputFailsWithoutOutput)
{
    const fs::path folder = Folder("bad");
    WriteText(folder / "garbage.obj", "this is not a model \x01\x02\n");
    const fs::path out = folder / "out.bdae";
    // Status 1 goes with a conversion that failed, 2 with a command line the tool does not accept.
    // The Tablet row names a model from the source tree, so that the missing output folder is what
    // stops it.
    struct Row
    {
        std::string arguments;
        int status;
        const char* message;
    } rows[] = {
        {TestUtil::ShellQuote((folder / "missing.dae").string()) + " " + TestUtil::ShellQuote(out.string()), 1,
         "cannot read"},
        {TestUtil::ShellQuote((folder / "garbage.obj").string()) + " " + TestUtil::ShellQuote(out.string()), 1,
         "cannot read"},
        {TestUtil::ShellQuote(TestUtil::SourceDir() + "/resources-src/models/Tablet/Tablet.obj") + " " +
             TestUtil::ShellQuote((folder / "no-such-folder" / "out.bdae").string()),
         1, "cannot create"},
        {"", 2, "usage: lumetra-bdae"},
        {"--unknown a b", 2, "usage: lumetra-bdae"},
    };
    for (const Row& row : rows)
    {
        std::string output;
        EXPECT_EQ(RunTool(row.arguments, &output), row.status) << row.arguments << "\n" << output;
        EXPECT_NE(output.find(row.message), std::string::npos) << row.arguments << "\n" << output;
    }
    // Nothing in this test creates the output file, so its presence would mean that a failed run
    // left one behind. The same goes for the temporary name beside it.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out.string() + ".tmp"));
}

TEST(ModelTool, EveryTruncationOfItsOutputIsRefused)
{
    const fs::path folder = Folder("cut");
    WriteText(folder / "fixture.dae", kCollada);
    const std::string resource = Convert(folder / "fixture.dae", "cut");
    const std::vector<unsigned char> bytes = TestUtil::ReadBytes(TestUtil::ResourceScratch() / resource);
    // Guards the loop: with an empty output it would run no rounds and the test would pass without
    // checking anything.
    ASSERT_GT(bytes.size(), 100u);
    // From the empty file up to one byte short of the whole; the full length is left out because
    // that file is valid.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        // Each length gets a file name of its own, so no load can meet another length's bytes
        // under the same name. The numbers cannot clash with out.bdae in the same folder.
        const std::string name = "cut/" + std::to_string(length) + ".bdae";
        TestUtil::WriteBytes(Folder("cut") / (std::to_string(length) + ".bdae"), bytes.data(), length);
        SB::Scene scene;
        // A new capture in each round, so the message found below belongs to this length and not
        // to an earlier one.
        TestUtil::LogCapture log;
        std::unique_ptr<SceneNode> root(scene.Load(("bdae_test/" + name).c_str(), false));
        // A refused load still gives a root node, only without children. ASSERT stops at the first
        // bad length instead of repeating the failure for every later one.
        ASSERT_EQ(root->GetChildCount(), 0) << "cut at " << length;
        ASSERT_TRUE(log.Contains("refused")) << "cut at " << length << "\n" << log.Text();
    }
}
