// Mesh file import: ngmesh, OBJ (materials, vertex colours, textures made by Pillow), STEP boxes
// written by Open CASCADE's DRAWEXE, FBX with embedded textures (written by the FBX fixture
// writer), the material image stack, and damaged files that must store nothing.
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/dbaccessor.h"

namespace
{
struct ImportFixture : ::testing::Test
{
    TestUtil::TempDir dir;
    ProjectIO::DBAccessor db;
    void SetUp() override { ASSERT_TRUE(db.Open((dir / "meta").string(), true, false)); }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        TestUtil::WriteBytes(dir / name, bytes.data(), bytes.size());
        return (dir / name).string();
    }
    // A box of the given edges (as "10 20 30") from the corner at 0 written by DRAWEXE's STEP
    // writer; its path ("" when it could not be written).
    std::string WriteBox(const std::string& name, const std::string& edges)
    {
        const std::string step = (dir / name).string();
        std::string out;
        if (TestUtil::RunCommand("printf 'pload MODELING XSDRAW\\nbox b " + edges + "\\nstepwrite a b " + step +
                                     "\\nexit\\n' | occt-draw -b >/dev/null 2>&1; test -s " + TestUtil::ShellQuote(step),
                                 &out) != 0)
            return "";
        return step;
    }
    // The decoded stored mesh of that name (false when none is stored or it does not decode).
    bool Stored(const std::string& name, MeshGeometryArrays& arrays, MeshGeometryRecord* out = nullptr)
    {
        const MeshGeometryRecord record = MeshRecords::GetGeometry(db, name);
        if (out)
            *out = record;
        return record.bytesPerIndex > 0 && MeshRecords::DecodeGeometry(record, arrays);
    }
    static std::vector<uint32_t> Indices(const MeshGeometryArrays& a)
    {
        return a.indices16.empty() ? a.indices32 : std::vector<uint32_t>(a.indices16.begin(), a.indices16.end());
    }
    static glm::vec3 Position(const MeshGeometryArrays& a, size_t v)
    {
        float p[3];
        std::memcpy(p, &a.words[v * size_t(a.wordsPerVertex)], 12);
        return {p[0], p[1], p[2]};
    }
    static uint8_t Layer(const MeshGeometryArrays& a, size_t v)
    {
        return uint8_t(a.words[v * size_t(a.wordsPerVertex) + 3] >> 24);
    }
    int Python(const std::string& script, std::string* out = nullptr)
    {
        return TestUtil::RunPython(script, {dir.Str()}, out);
    }
};

std::string NgMesh(int32_t n, const std::vector<float>& xyz, const std::vector<int32_t>& indices)
{
    std::string bytes(reinterpret_cast<const char*>(&n), 4);
    bytes.append(reinterpret_cast<const char*>(xyz.data()), xyz.size() * 4);
    bytes.append(reinterpret_cast<const char*>(indices.data()), indices.size() * 4);
    return bytes;
}
} // namespace

TEST_F(ImportFixture, NgMeshScalesAndChecksCountsAndIndices)
{
    // 4 + 12 N bytes: N vertices and no triangles; 8.0 loads as 1.0.
    {
        SurfaceMesh mesh(0, "points.ng", 0);
        EXPECT_TRUE(mesh.LoadNGMesh(Write("points.ng", NgMesh(2, {8, 16, -8, 0, 4, 8}, {})), db));
        MeshMeta meta;
        ASSERT_TRUE(MeshRecords::GetMeta(db, "points.ng", meta));
        EXPECT_EQ(meta.vertexCount, 2);
        EXPECT_EQ(meta.triangleCount, 0);
        MeshGeometryArrays a;
        ASSERT_TRUE(Stored("points.ng", a));
        EXPECT_EQ(Position(a, 0), glm::vec3(1, 2, -1));
        EXPECT_EQ(Position(a, 1), glm::vec3(0, 0.5f, 1));
    }
    {
        SurfaceMesh mesh(0, "tri.ng", 0);
        EXPECT_TRUE(mesh.LoadNGMesh(Write("tri.ng", NgMesh(3, {0, 0, 0, 8, 0, 0, 0, 8, 0}, {0, 1, 2})), db));
        MeshGeometryArrays a;
        ASSERT_TRUE(Stored("tri.ng", a));
        EXPECT_EQ(Indices(a), (std::vector<uint32_t>{0, 1, 2}));
    }
    // Damaged files store nothing: a count the file does not back, a negative count, an index
    // past the vertices, a file shorter than the count, a missing file.
    TestUtil::LogCapture log;
    const struct
    {
        const char* name;
        std::string bytes;
    } bad[] = {{"big.ng", NgMesh(4, {0, 0, 0, 1, 1, 1}, {})},
               {"negative.ng", NgMesh(-1, {0, 0, 0}, {0, 0, 0})},
               {"index.ng", NgMesh(3, {0, 0, 0, 8, 0, 0, 0, 8, 0}, {0, 1, 3})},
               {"short.ng", std::string("\x01\x00", 2)}};
    for (const auto& c : bad)
    {
        SurfaceMesh mesh(0, c.name, 0);
        EXPECT_FALSE(mesh.LoadNGMesh(Write(c.name, c.bytes), db)) << c.name;
        MeshMeta meta;
        EXPECT_FALSE(MeshRecords::GetMeta(db, c.name, meta)) << c.name;
    }
    SurfaceMesh missing(0, "missing.ng", 0);
    EXPECT_FALSE(missing.LoadNGMesh((dir / "missing.ng").string(), db));
    EXPECT_TRUE(log.Contains("Error reading ngmesh file: missing.ng"));
    EXPECT_TRUE(log.Contains("line:464"));
}

TEST_F(ImportFixture, ObjMaterialsLayersAndVertexColours)
{
    Write("two.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    // Two quads with materials 0 and 1 sharing vertices 2 and 3 (the later face wins); integer
    // colours on every "v" line.
    const std::string obj = "mtllib two.mtl\n"
                            "v 0 0 0 255 0 0\nv 1 0 0 0 255 0\nv 1 1 0 0 0 255\nv 0 1 0 10 20 30\n"
                            "v 0 2 0 1 2 3\nv 1 2 0 4 5 6\n"
                            "usemtl red\nf 1 2 3 4\nusemtl blue\nf 4 3 6 5\n";
    SurfaceMesh mesh(0, "two.obj", 0);
    EXPECT_TRUE(mesh.LoadOBJ(Write("two.obj", obj), db));
    MeshGeometryArrays a;
    ASSERT_TRUE(Stored("two.obj", a));
    ASSERT_EQ(a.vertexCount, 6);
    ASSERT_EQ(a.wordsPerVertex, 5); // coloured, not textured
    EXPECT_EQ(Indices(a).size(), 12u);
    // Vertices 3 and 4 (shared by both faces) take the later face's material; each vertex keeps
    // its line's colour (red in the low byte).
    const std::map<std::pair<float, float>, std::pair<uint8_t, uint32_t>> expected = {
        {{0, 0}, {0, 0x0000FF}}, {{1, 0}, {0, 0x00FF00}}, {{1, 1}, {1, 0xFF0000}},
        {{0, 1}, {1, 0x1E140A}}, {{0, 2}, {1, 0x030201}}, {{1, 2}, {1, 0x060504}}};
    for (size_t v = 0; v < 6; ++v)
    {
        const glm::vec3 p = Position(a, v);
        const auto it = expected.find({p.x, p.y});
        ASSERT_NE(it, expected.end()) << v;
        EXPECT_EQ(Layer(a, v), it->second.first) << v;
        EXPECT_EQ(a.words[v * 5 + 4] & 0xFFFFFF, it->second.second) << v;
    }

    // One material: no layers. Float colours in 0..1 are scaled by 255 and truncated; a shape
    // whose "v" lines carry no colours stays white.
    Write("one.mtl", "newmtl only\nKd 1 1 1\n");
    const std::string one = "mtllib one.mtl\nusemtl only\n"
                            "o a\nv 0 0 0 0.5 1.0 0.0\nv 1 0 0 0.5 1.0 0.0\nv 0 1 0 0.5 1.0 0.0\nf 1 2 3\n"
                            "o b\nv 5 0 0\nv 6 0 0\nv 5 1 0\nf 4 5 6\n";
    SurfaceMesh second(0, "one.obj", 0);
    EXPECT_TRUE(second.LoadOBJ(Write("one.obj", one), db));
    ASSERT_TRUE(Stored("one.obj", a));
    ASSERT_EQ(a.vertexCount, 6);
    ASSERT_EQ(a.wordsPerVertex, 5);
    for (size_t v = 0; v < 6; ++v)
    {
        EXPECT_EQ(Layer(a, v), 0) << v;
        EXPECT_EQ(a.words[v * 5 + 4] & 0xFFFFFF, v < 3 ? 0x00FF7Fu : 0xFFFFFFu) << v;
    }
}

TEST_F(ImportFixture, ObjTexturesFromPillowStackIntoTwoLayers)
{
    // A 6 x 3 red PNG and a 3 x 5 blue JPEG (both RGB): the stack is 8 (6 rounded up to 4) x 5.
    ASSERT_EQ(Python("import sys\nfrom PIL import Image\nd=sys.argv[1]\n"
                     "Image.new('RGB',(6,3),(255,0,0)).save(d+'/red.png')\n"
                     "Image.new('RGB',(3,5),(0,0,255)).save(d+'/blue.jpg', quality=100)\n"),
              0);
    Write("tex.mtl", "newmtl a\nmap_Kd red.png\nnewmtl gone\nmap_Kd missing.png\nnewmtl b\nmap_Kd blue.jpg\n");
    const std::string obj = "mtllib tex.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                            "vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\n"
                            "usemtl a\nf 1/1 2/2 3/3\nusemtl b\nf 2/2 4/4 3/3\n";
    TestUtil::LogCapture log;
    SurfaceMesh mesh(0, "tex.obj", 0);
    EXPECT_TRUE(mesh.LoadOBJ(Write("tex.obj", obj), db));
    EXPECT_TRUE(log.Contains("Texture mapping found."));
    EXPECT_TRUE(log.Contains("Has 3 materials."));
    EXPECT_TRUE(log.Contains("material texture images combined"));
    MeshGeometryArrays a;
    ASSERT_TRUE(Stored("tex.obj", a));
    EXPECT_EQ(a.wordsPerVertex, 6);
    const MeshMaterial material = MeshRecords::GetMaterial(db, "tex.obj");
    EXPECT_EQ(material.dataType, int32_t(Raster::RGB8));
    EXPECT_EQ(material.sizeX, 8);
    EXPECT_EQ(material.sizeY, 5);
    EXPECT_EQ(material.sizeZ, 2);
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(MeshRecords::DecodeMaterialImage(material, pixels));
    ASSERT_EQ(pixels.size(), 8u * 5 * 2 * 3);
    // Pillow's decode of each image is one colour (JPEG at quality 100 within 2).
    for (size_t i = 0; i < 8 * 5; ++i)
    {
        EXPECT_EQ(pixels[i * 3], 255);
        EXPECT_EQ(pixels[i * 3 + 1], 0);
        const uint8_t* blue = &pixels[(40 + i) * 3];
        EXPECT_LE(blue[0], 2);
        EXPECT_LE(blue[1], 2);
        EXPECT_GE(blue[2], 253);
    }

    // A material image of another kind stores no material.
    Write("skip.mtl", "newmtl a\nmap_Kd a.tga\n");
    Write("a.tga", "not read");
    SurfaceMesh other(0, "tga.obj", 0);
    EXPECT_TRUE(other.LoadOBJ(Write("tga.obj", "mtllib skip.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                                               "usemtl a\nf 1/1 2/2 3/3\n"),
                              db));
    EXPECT_TRUE(MeshRecords::GetMaterial(db, "tga.obj").image.empty());
}

TEST_F(ImportFixture, StepBoxFromOpenCascadeFacesOutward)
{
    // DRAWEXE's box has faces of both orientations; triangles of reversed faces are swapped, so
    // every stored triangle faces away from the box's centre.
    const std::string step = WriteBox("box.step", "10 20 30");
    ASSERT_FALSE(step.empty());
    SurfaceMesh mesh(0, "box.step", 0);
    EXPECT_TRUE(mesh.LoadSTEP(step, db));
    MeshGeometryArrays a;
    ASSERT_TRUE(Stored("box.step", a));
    const std::vector<uint32_t> indices = Indices(a);
    ASSERT_EQ(indices.size(), 36u);
    ASSERT_EQ(a.vertexCount, 36);
    const auto [min, max] = std::pair(MeshRecords::GetGeometry(db, "box.step").boundsMin,
                                      MeshRecords::GetGeometry(db, "box.step").boundsMax);
    EXPECT_EQ(min, glm::vec3(0, 0, 0));
    EXPECT_EQ(max, glm::vec3(10, 20, 30));
    const glm::vec3 centre(5, 10, 15);
    for (size_t t = 0; t < 12; ++t)
    {
        const glm::vec3 p0 = Position(a, indices[t * 3]), p1 = Position(a, indices[t * 3 + 1]),
                        p2 = Position(a, indices[t * 3 + 2]);
        EXPECT_GT(glm::dot(glm::cross(p1 - p0, p2 - p0), (p0 + p1 + p2) / 3.0f - centre), 0.0f) << t;
    }
    TestUtil::LogCapture log;
    SurfaceMesh bad(0, "bad.step", 0);
    EXPECT_FALSE(bad.LoadSTEP(Write("bad.step", "ISO-10303-21;\nnot a model\n"), db));
    EXPECT_TRUE(log.Contains("Failed loading the stp file."));
}

// The same box with one oriented edge naming itself (Open CASCADE's translator once recursed
// on it until its stack overflowed), or with a loop of two entities, is refused with the
// reference found; nothing is stored.
TEST_F(ImportFixture, StepWithEntitiesThatReferToThemselvesIsRefused)
{
    const std::string step = WriteBox("box.step", "10 20 30");
    ASSERT_FALSE(step.empty());
    const std::vector<unsigned char> bytes = TestUtil::ReadBytes(step);
    const std::string box(bytes.begin(), bytes.end());
    // The first oriented edge and the edge it names, as the writer numbers them.
    const size_t edge = box.find("ORIENTED_EDGE('',*,*,#");
    ASSERT_NE(edge, std::string::npos);
    const size_t start = box.rfind('#', edge);
    const std::string self = box.substr(start + 1, box.find(' ', start) - start - 1);
    const size_t named = edge + std::string("ORIENTED_EDGE('',*,*,#").size();
    const std::string target = box.substr(named, box.find(',', named) - named);
    const struct
    {
        const char* name;
        std::string text;
        std::string reason;
    } cases[] = {
        {"self.step", box.substr(0, named) + self + box.substr(named + target.size()), "#" + self + " refers to itself"},
        {"cycle.step",
         box.substr(0, box.find("ENDSEC;", box.find("DATA;"))) + "#900000 = EDGE_LOOP('',(#900001));\n"
             "#900001 = ORIENTED_EDGE('',*,*,#900000,.T.);\n" + box.substr(box.find("ENDSEC;", box.find("DATA;"))),
         "the references go round in a cycle: #900000 -> #900001 -> #900000"},
    };
    for (const auto& c : cases)
    {
        TestUtil::LogCapture log;
        SurfaceMesh mesh(0, c.name, 0);
        EXPECT_FALSE(mesh.LoadSTEP(Write(c.name, c.text), db)) << c.name;
        EXPECT_TRUE(log.Contains(std::string("STEP file ") + c.name + " is refused: " + c.reason + ".")) << log.Text();
        MeshGeometryArrays a;
        EXPECT_FALSE(Stored(c.name, a)) << c.name;
    }
}

// Files that make Open CASCADE's translator follow a null handle (a placement whose point is
// missing, found by the STEP fuzz harness) or recurse without end behind a string the check
// reads otherwise: the translation runs in a child process whose death is a refused file; the
// engine goes on, and a sound box imports after them.
TEST_F(ImportFixture, StepFilesThatCrashTheTranslatorAreRefused)
{
    const std::string regressions = TestUtil::SourceDir() + "/fuzz/regressions/step/";
    for (const char* name : {"placement-point-missing.step", "edge-names-itself-behind-a-broken-string.step"})
    {
        TestUtil::LogCapture log;
        SurfaceMesh mesh(0, name, 0);
        EXPECT_FALSE(mesh.LoadSTEP(regressions + name, db)) << name;
        EXPECT_TRUE(log.Contains(std::string("STEP file ") + name + " is refused: Open CASCADE's translator")) << log.Text();
        MeshGeometryArrays a;
        EXPECT_FALSE(Stored(name, a)) << name;
    }
    const std::string step = WriteBox("after.step", "1 2 3");
    ASSERT_FALSE(step.empty());
    SurfaceMesh mesh(0, "after.step", 0);
    EXPECT_TRUE(mesh.LoadSTEP(step, db));
    MeshGeometryArrays a;
    ASSERT_TRUE(Stored("after.step", a));
    EXPECT_EQ(a.vertexCount, 36);
}

TEST_F(ImportFixture, FbxFourOfSixEmbeddedTexturesUnderPrivateNames)
{
    // One quad with six materials, each with an embedded 4 x 2 PNG of its own colour; texture
    // names try to leave the folder. Only the first four are extracted, into a private folder
    // that is gone afterwards; the vertices carry the last extracted layer (3).
    const std::string script = R"(
import io, os, sys
sys.path.insert(0, os.path.join(sys.argv[2], 'tests', 'libs', 'openfbx'))
from fbx_fixtures import Node, Arr, Raw, Typed, fbx_bytes
from PIL import Image
objects = [Node('Geometry', 10, b'G\x00\x01Geometry', 'Mesh', children=[
    Node('Vertices', Arr('d', [0.0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0])),
    Node('PolygonVertexIndex', Arr('i', [0, 1, 2, -4])),
    Node('LayerElementUV', Typed('I', 0), children=[Node('MappingInformationType', 'ByPolygonVertex'),
        Node('ReferenceInformationType', 'Direct'), Node('UV', Arr('d', [0.0, 0, 1, 0, 1, 1, 0, 1]))])]),
    Node('Model', 20, b'Quad\x00\x01Model', 'Mesh')]
links = [Node('C', 'OO', 20, 0), Node('C', 'OO', 10, 20)]
for k in range(6):
    png = io.BytesIO()
    Image.new('RGB', (4, 2), (40 * k, 0, 0)).save(png, 'PNG')
    data = png.getvalue()
    media = b'Video::v%d' % k
    objects += [Node('Material', 100 + k, b'M\x00\x01Material', ''),
                Node('Texture', 200 + k, b'T\x00\x01Texture', '', children=[
                    Node('RelativeFilename', '../../escape%d.png' % k), Node('Media', media)]),
                Node('Video', 300 + k, media, 'Clip', children=[
                    Node('Filename', 'C:\\t\\c%d.png' % k), Node('Content', Raw(data))])]
    links += [Node('C', 'OO', 100 + k, 20), Node('C', 'OP', 200 + k, 100 + k, 'DiffuseColor')]
with open(os.path.join(sys.argv[1], 'six.fbx'), 'wb') as f:
    f.write(fbx_bytes([Node('Objects', children=objects), Node('Connections', children=links)], 7400, compress=True))
)";
    ASSERT_EQ(TestUtil::RunPython(script, {dir.Str(), TestUtil::SourceDir()}), 0);
    TestUtil::TempDir temp;
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    setenv("TMPDIR", temp.Str().c_str(), 1);
    TestUtil::LogCapture log;
    SurfaceMesh mesh(0, "six.fbx", 0);
    const bool imported = mesh.LoadFBX((dir / "six.fbx").string(), db);
    const std::string text = log.Text();
    if (before)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_TRUE(imported);
    EXPECT_NE(text.find("Texture image 4 extracted to ../../escape3.png"), std::string::npos) << text;
    EXPECT_FALSE(log.Contains("Texture image 5"));
    EXPECT_TRUE(std::filesystem::is_empty(temp.Path()));
    EXPECT_FALSE(std::filesystem::exists(dir.Path().parent_path().parent_path() / "escape0.png"));
    MeshGeometryArrays a;
    ASSERT_TRUE(Stored("six.fbx", a));
    // The triangulated quad: one vertex per triangle corner.
    ASSERT_EQ(a.vertexCount, 6);
    EXPECT_EQ(Indices(a).size(), 6u);
    EXPECT_EQ(a.wordsPerVertex, 6);
    for (size_t v = 0; v < 6; ++v)
        EXPECT_EQ(Layer(a, v), 3) << v;
    // Texture coordinates as read (v not flipped): vertex 2 is (1, 1), vertex 1 is (1, 0).
    float uv[2];
    std::memcpy(uv, &a.words[1 * 6 + 4], 8);
    EXPECT_EQ(uv[0], 1.0f);
    EXPECT_EQ(uv[1], 0.0f);
    const MeshMaterial material = MeshRecords::GetMaterial(db, "six.fbx");
    EXPECT_EQ(material.sizeX, 4);
    EXPECT_EQ(material.sizeY, 2);
    EXPECT_EQ(material.sizeZ, 4);
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(MeshRecords::DecodeMaterialImage(material, pixels));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(pixels[size_t(k) * 4 * 2 * 3], 40 * k) << k;
}

TEST_F(ImportFixture, DamagedFilesStoreNothing)
{
    TestUtil::LogCapture log;
    struct Case
    {
        const char* name;
        std::string bytes;
        bool (SurfaceMesh::*load)(const std::string&, ProjectIO::DBAccessor&);
    };
    const Case cases[] = {
        {"bad.obj", "v 0 0 0\nf 1 2 9\n", &SurfaceMesh::LoadOBJ},
        {"empty.obj", "", &SurfaceMesh::LoadOBJ},
        {"text.fbx", "; FBX 7.5.0 project file\nObjects: {", &SurfaceMesh::LoadFBX},
        {"short.fbx", std::string("Kaydara FBX Binary  \0\x1a\0", 23), &SurfaceMesh::LoadFBX},
        {"deep.fbx", "; FBX\n" + std::string(100000, '{'), &SurfaceMesh::LoadFBX},
    };
    for (const Case& c : cases)
    {
        SurfaceMesh mesh(0, c.name, 0);
        EXPECT_FALSE((mesh.*c.load)(Write(c.name, c.bytes), db)) << c.name;
        MeshMeta meta;
        EXPECT_FALSE(MeshRecords::GetMeta(db, c.name, meta)) << c.name;
    }
}
