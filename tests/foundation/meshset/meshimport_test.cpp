// Mesh file import: ngmesh, OBJ (materials, vertex colours, textures made by Pillow; the reader
// against tinyobjloader; a polygon of 200,000 corners), STEP boxes written by Open CASCADE's
// DRAWEXE, FBX with embedded textures (written by the FBX fixture writer), the material image
// stack, faces of non-finite vertices, and damaged files that must store nothing.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <tuple>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/objreader.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/dbaccessor.h"

namespace
{
struct ImportFixture : ::testing::Test
{
    TestUtil::TempDir dir;
    ProjectIO::DBAccessor db;
    void SetUp() override
    {
        ASSERT_TRUE(db.Open((dir / "meta").string(), true, false));
        // The time a STEP translation may take, as the default settings give it: without them the
        // setting reads 0 and the import would have one second, which a loaded machine can miss.
        ConfigManager::SetIntVariable("stepImportSeconds", 600);
    }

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
    // The reader's positions, texture coordinates, shapes, triangle corners and materials equal
    // those of tinyobjloader's LoadObj with triangulation on, over the same file.
    void ExpectSameAsTinyObj(const std::string& what, const std::string& text)
    {
        const std::string path = Write("case.obj", text);
        ObjReader::File file;
        std::string error;
        ASSERT_TRUE(ObjReader::Read(path, dir.Str() + "/", file, error)) << what << ": " << error;

        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warning, tinyError;
        ASSERT_TRUE(tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &tinyError, path.c_str(),
                                     (dir.Str() + "/").c_str(), true, false))
            << what << ": " << tinyError;
        // The first place where two lists differ (their common length when one is the other's start).
        const auto firstDifference = [](const auto& a, const auto& b, auto same)
        {
            size_t i = 0;
            while (i < a.size() && i < b.size() && same(a[i], b[i]))
                ++i;
            return i;
        };
        const auto equal = [](float a, float b) { return a == b; };
        EXPECT_EQ(file.positions.size(), attrib.vertices.size()) << what;
        EXPECT_EQ(firstDifference(file.positions, attrib.vertices, equal), file.positions.size()) << what;
        EXPECT_EQ(file.uvs.size(), attrib.texcoords.size()) << what;
        EXPECT_EQ(firstDifference(file.uvs, attrib.texcoords, equal), file.uvs.size()) << what;
        EXPECT_EQ(file.materials.size(), materials.size()) << what;
        // The same triangles, shape by shape, with the same materials.
        std::vector<ObjReader::Corner> corners;
        std::vector<int32_t> triangleMaterials;
        for (const ObjReader::File::Triangles& piece : file.pieces)
        {
            corners.insert(corners.end(), piece.corners.begin(), piece.corners.end());
            triangleMaterials.insert(triangleMaterials.end(), piece.materials.begin(), piece.materials.end());
        }
        std::vector<size_t> tinyEnds;
        std::vector<ObjReader::Corner> tinyCorners;
        std::vector<int32_t> tinyMaterials;
        for (const tinyobj::shape_t& shape : shapes)
        {
            for (const tinyobj::index_t& i : shape.mesh.indices)
                tinyCorners.push_back({i.vertex_index, i.texcoord_index});
            tinyMaterials.insert(tinyMaterials.end(), shape.mesh.material_ids.begin(), shape.mesh.material_ids.end());
            tinyEnds.push_back(tinyMaterials.size());
        }
        EXPECT_EQ(file.shapeEnds, tinyEnds) << what;
        EXPECT_EQ(corners.size(), tinyCorners.size()) << what;
        const size_t corner = firstDifference(corners, tinyCorners, [](const ObjReader::Corner& a, const ObjReader::Corner& b)
                                              { return a.position == b.position && a.uv == b.uv; });
        EXPECT_EQ(corner, corners.size()) << what << ": the corners differ first at corner " << corner;
        EXPECT_EQ(triangleMaterials.size(), tinyMaterials.size()) << what;
        EXPECT_EQ(firstDifference(triangleMaterials, tinyMaterials, std::equal_to<int32_t>()), triangleMaterials.size())
            << what;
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

    // A material the MTL file does not define and an MTL file that is not there: the faces are
    // stored without a material, and the log names both.
    TestUtil::LogCapture log;
    SurfaceMesh third(0, "lost.obj", 0);
    EXPECT_TRUE(third.LoadOBJ(Write("lost.obj", "mtllib one.mtl\nmtllib absent.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                                "usemtl green\nf 1 2 3\n"),
                              db));
    EXPECT_TRUE(Stored("lost.obj", a));
    EXPECT_TRUE(log.Contains("OBJ file lost.obj: material [ 'green' ] not found in .mtl")) << log.Text();
    EXPECT_TRUE(log.Contains("OBJ file lost.obj: Failed to load material file(s). Use default material.")) << log.Text();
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
    // A file Open CASCADE does not read, and one it reads that holds no shape: each refusal is
    // an error that names the file and the reason.
    const std::vector<unsigned char> boxBytes = TestUtil::ReadBytes(step);
    const std::string box(boxBytes.begin(), boxBytes.end());
    const size_t data = box.find("DATA;");
    ASSERT_NE(data, std::string::npos);
    const struct
    {
        const char* name;
        std::string text;
        const char* logged;
        const char* reason;
    } refused[] = {
        {"bad.step", "ISO-10303-21;\nnot a model\n", "Failed loading the stp file.",
         "Open CASCADE's reader does not read it as STEP."},
        {"point.step",
         box.substr(0, data) + "DATA;\n#1 = CARTESIAN_POINT('',(0.,0.,0.));\nENDSEC;\nEND-ISO-10303-21;\n",
         "No triangulation on the shape", "its shapes give no triangles."},
    };
    for (const auto& r : refused)
    {
        TestUtil::LogCapture log;
        SurfaceMesh bad(0, r.name, 0);
        EXPECT_FALSE(bad.LoadSTEP(Write(r.name, r.text), db)) << r.name;
        EXPECT_TRUE(log.Contains(r.logged)) << log.Text();
        EXPECT_TRUE(log.Contains(std::string("E: STEP file ") + r.name + " is not imported: " + r.reason))
            << log.Text();
    }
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

namespace
{
// An ASCII FBX file of one triangle: a model and its geometry, whose vertex array declares
// count ("*9" tells the truth for three vertices) and holds the numbers items.
std::string AsciiFbx(const std::string& count, const std::string& items)
{
    return "; FBX 7.5.0 project file\nObjects: {\n\tModel: 1, \"Model::m\", \"Mesh\" {\n\t}\n"
           "\tGeometry: 2, \"Geometry::g\", \"Mesh\" {\n\t\tVertices: " + count + " {\n\t\t\ta: " + items +
           "\n\t\t}\n\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n\t}\n}\n"
           "Connections: {\n\tC: \"OO\",2,1\n}\n";
}
} // namespace

TEST_F(ImportFixture, DamagedFilesStoreNothing)
{
    TestUtil::LogCapture log;
    struct Case
    {
        const char* name;
        std::string bytes;
        bool (SurfaceMesh::*load)(const std::string&, ProjectIO::DBAccessor&);
        std::string reason; // what the refusal says
    };
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const std::string badCorner = "Failed parse `f' line: a face corner is not a vertex index (index 0, no digits, "
                                  "other characters, or out of range)";
    const Case cases[] = {
        {"bad.obj", "v 0 0 0\nf 1 2 9\n", &SurfaceMesh::LoadOBJ,
         "a face names vertex 2 of the 1 the file has, line 2"},
        {"zero.obj", triangle + "# index 0 names no vertex\nf 1 2 0\n", &SurfaceMesh::LoadOBJ,
         badCorner + ", line 5"},
        {"empty.obj", "", &SurfaceMesh::LoadOBJ, "it holds no faces"},
        {"nofaces.obj", triangle + "vt 0 0\n# no face\n", &SurfaceMesh::LoadOBJ, "it holds no faces"},
        {"nanonly.obj", "v nan 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", &SurfaceMesh::LoadOBJ,
         "it holds no faces that can be stored (every face has a corner that is not a finite number)"},
        // A file cut short: within a vertex, within a face, within a corner.
        {"cutvertex.obj", "v 0 0 0\nv 1 0 0\nv 0 1", &SurfaceMesh::LoadOBJ,
         "a vertex needs three numbers (x, y and z), line 3"},
        {"cutface.obj", triangle + "f 1 2 3\nf 3 2", &SurfaceMesh::LoadOBJ,
         "a face needs at least three corners, line 5"},
        {"cutcorner.obj", triangle + "vt 0 0\nf 1/1 2/1 3/", &SurfaceMesh::LoadOBJ, badCorner + ", line 5"},
        {"comma.obj", "v 0 0 0\r\nv 1,5 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n", &SurfaceMesh::LoadOBJ,
         "a vertex needs three numbers (x, y and z), line 2"},
        {"signs.obj", "v 0 0 0\nv 1 0 0\nv 0 +-1 0\nf 1 2 3\n", &SurfaceMesh::LoadOBJ,
         "a vertex needs three numbers (x, y and z), line 3"},
        {"word.obj", "v 0 0 0\nv 1 0 zero\nv 0 1 0\nf 1 2 3\n", &SurfaceMesh::LoadOBJ,
         "a vertex needs three numbers (x, y and z), line 2"},
        {"badvt.obj", triangle + "vt 0.5 x\nf 1/1 2/1 3/1\n", &SurfaceMesh::LoadOBJ,
         "a texture coordinate needs one or two numbers (u, v), line 4"},
        {"letter.obj", triangle + "f 1 2 3a\n", &SurfaceMesh::LoadOBJ, badCorner + ", line 4"},
        {"behind.obj", triangle + "f -1 -2 -4\n", &SurfaceMesh::LoadOBJ, badCorner + ", line 4"},
        {"huge.obj", triangle + "f 1 2 99999999999\n", &SurfaceMesh::LoadOBJ, badCorner + ", line 4"},
        {"uvbeyond.obj", triangle + "vt 0 0\nf 1/1 2/2 3/1\n", &SurfaceMesh::LoadOBJ,
         "a face names texture coordinate 2 of the 1 the file has, line 5"},
        {"uvbehind.obj", triangle + "vt 0 0\nf 1/-2 2/1 3/1\n", &SurfaceMesh::LoadOBJ,
         badCorner + ", line 5"},
        // The FBX reader's refusals, each with its reason.
        {"text.fbx", "; FBX 7.5.0 project file\nObjects: {", &SurfaceMesh::LoadFBX, "it holds no faces"},
        {"short.fbx", std::string("Kaydara FBX Binary  \0\x1a\0", 23), &SurfaceMesh::LoadFBX,
         "Reading past the end"},
        {"deep.fbx", "; FBX\n" + std::string(100000, '{'), &SurfaceMesh::LoadFBX,
         "Unexpected character (line 2: '{' where an element name should begin)"},
        // Embedded content as some exporters write it in ASCII: "," and the base64 text below.
        {"content.fbx",
         "; FBX 7.4.0 project file\nObjects: {\n\tVideo: 1, \"Video::v\", \"Clip\" {\n\t\tContent: ,\n"
         " \"iVBORw0KGgo=\"\n\t}\n}\n",
         &SurfaceMesh::LoadFBX, "TODO (line 4: element \"Content\" has a property that begins with ',')"},
        // ASCII FBX: an array that declares more items than it holds (it used to import as the
        // 3 vertices it holds), and a triangle whose corners are all NaN or infinite (it used to
        // import as an empty mesh).
        {"lying.fbx", AsciiFbx("*9000", "0,0,0,1,0,0,0,1,0"), &SurfaceMesh::LoadFBX,
         "an array on line 6 declares 9000 items but holds 9"},
        {"nanonly.fbx", AsciiFbx("*9", "nan,0,0,1,1e999,0,0,1,-nan"), &SurfaceMesh::LoadFBX,
         "it holds no faces that can be stored (every face has a corner that is not a finite number)"},
        {"nofaces.fbx", "; FBX 7.5.0\nObjects: {\n}\n", &SurfaceMesh::LoadFBX, "it holds no faces"},
    };
    // The sound form of the FBX cases imports.
    SurfaceMesh sound(0, "sound.fbx", 0);
    ASSERT_TRUE(sound.LoadFBX(Write("sound.fbx", AsciiFbx("*9", "0,0,0,1,0,0,0,1,0")), db)) << log.Text();
    MeshGeometryArrays stored;
    ASSERT_TRUE(Stored("sound.fbx", stored));
    EXPECT_EQ(Indices(stored).size(), 3u);
    for (const Case& c : cases)
    {
        SurfaceMesh mesh(0, c.name, 0);
        EXPECT_FALSE((mesh.*c.load)(Write(c.name, c.bytes), db)) << c.name;
        MeshMeta meta;
        EXPECT_FALSE(MeshRecords::GetMeta(db, c.name, meta)) << c.name;
        EXPECT_TRUE(MeshRecords::GetGeometry(db, c.name).vertexBlob.empty()) << c.name;
        // The refusals say why, and where, as errors (what a caller's error capture takes).
        const char* kind =
            std::string(c.name).find(".fbx") != std::string::npos ? "E: FBX file " : "E: OBJ file ";
        EXPECT_TRUE(log.Contains(kind + std::string(c.name) + " is not imported: " + c.reason)) << log.Text();
    }
    // A folder where a file should be.
    for (const auto& [name, load, kind] : {std::tuple{"folder.fbx", &SurfaceMesh::LoadFBX, "FBX"},
                                           std::tuple{"folder.ng", &SurfaceMesh::LoadNGMesh, "ngmesh"}})
    {
        std::filesystem::create_directory(dir / name);
        SurfaceMesh mesh(0, name, 0);
        EXPECT_FALSE((mesh.*load)((dir / name).string(), db)) << name;
        EXPECT_TRUE(log.Contains(std::string("E: ") + kind + " file " + name +
                                 " is not imported: it is a folder, not a file."))
            << log.Text();
    }
}

// The OBJ reader against tinyobjloader's LoadObj with triangulation on, on files that exercise
// the grammar: corner forms, negative indices, quads cut along either diagonal, convex and
// concave polygons clipped ear by ear, shapes started by "g" and "o", materials chosen by
// "usemtl" (one of them missing from the MTL file), blank and comment lines, CRLF line ends.
TEST_F(ImportFixture, ObjReaderAgreesWithTinyObjLoader)
{
    Write("m.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    const struct
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"corner forms and negative indices",
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\n"
         "f 1/1 2/2 3/3\nf 1//1 3//1 4//1\nf -4/-3/1 -3/-2/1 -2/-1/1\n"},
        {"quads along both diagonals",
         "v 0 0 0\nv 4 0 0\nv 4 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 4 1\nv 0 4 1\n"
         "f 1 2 3 4\nf 5 6 7 8\nf 4 1 2 3\n"},
        {"convex and concave polygons",
         "v 0 0 0\nv 2 0 0\nv 3 1 0\nv 2 2 0\nv 0 2 0\n"       // a convex pentagon
         "v 0 0 1\nv 3 0 1\nv 3 1 1\nv 1 1 1\nv 1 3 1\nv 0 3 1\n" // an L-shaped hexagon
         "v 0 0 2\nv 0 4 2\nv 0 4 5\nv 0 2 3\nv 0 0 5\n"       // a concave pentagon in the y-z plane
         "f 1 2 3 4 5\nf 6 7 8 9 10 11\nf 12 13 14 15 16\nf 11 10 9 8 7 6\n"},
        {"shapes and materials",
         "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
         "f 1 2 3\no first\nusemtl red\nf 2 4 3\ng one two\n\n# a comment\nusemtl none\nf 1 2 4\n"
         "usemtl blue\nf 1 4 3\ng empty\ng last\nf 3 2 1 4\n"},
        {"CRLF line ends and blanks", "v 0 0 0\r\nv 1 0 0\r\n\tv 0 1 0 \r\n  f 1 2 3\r\nf 3 2 1 \r\n"},
        {"no line break at the end, comments after numbers, a w and a lone u",
         "v 0 0 0 # first\nv 1.5e0 0 0 1.0\nv +0 .25 -0\nvt 0.5\nvt 0.25 0.75 0\nvn 0 0 1\n"
         "f 1/1/1 2/2/1 3/1/1\nf 3/2 2/1 1/2"},
    };
    for (const auto& c : cases)
        ExpectSameAsTinyObj(c.what, c.text);
}

// A file of about 6 MiB, read in parts on several threads: negative indices that reach back
// across the parts' seams, texture coordinates, quads, groups and CRLF line ends, as
// tinyobjloader reads it.
TEST_F(ImportFixture, ObjReaderAgreesWithTinyObjLoaderAcrossParts)
{
    std::string text = "mtllib m.mtl\n";
    char line[160];
    for (int k = 0; k < 80000; ++k)
    {
        const int n = std::snprintf(line, sizeof(line), "v %.6f %.6f %.6f\nvt %.5f %.5f\n", std::cos(k * 0.001) * k,
                                    std::sin(k * 0.002) * 3.0, k * 0.125, (k % 97) / 97.0, (k % 89) / 89.0);
        text.append(line, size_t(n));
        if (k % 3 == 2)
        {
            // Relative corners, a quad back to the first vertices, a CRLF line now and then.
            text += k % 7 == 0 ? "f -3/-1 -2/-2 -1/-3\r\n" : "f -3/-1 -2/-2 -1/-3\n";
            text += "f " + std::to_string(k - 1) + "/" + std::to_string(k + 1) + " -1/-1 " + std::to_string(k / 2 + 1) +
                    "/1 " + std::to_string(k / 2 + 2) + "/2\n";
        }
        if (k % 9000 == 8999)
            text += (k % 2 ? "g part" : "usemtl red\no part") + std::to_string(k) + "\n";
    }
    ASSERT_GT(text.size(), size_t(4) << 20);
    ExpectSameAsTinyObj("six MiB", text);
}

// Files that end without a line break exactly where a page of memory does: the last corner is
// read up to the file's end and not a byte beyond (which lies outside the file's mapping).
TEST_F(ImportFixture, ObjEndingAtAPageEndWithoutALineBreak)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    for (const std::string last : {"f 1 2 3", "f 1/1 2/1 3/1", "f 1//1 2//1 3//1", "f 1/1/1 2/1/1 3/1/1"})
    {
        std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n#";
        text += std::string(page - text.size() - 1 - last.size(), ' ') + "\n" + last;
        ASSERT_EQ(text.size(), page);
        SurfaceMesh mesh(0, "page.obj", 0);
        EXPECT_TRUE(mesh.LoadOBJ(Write("page.obj", text), db)) << last;
        MeshMeta meta;
        ASSERT_TRUE(MeshRecords::GetMeta(db, "page.obj", meta)) << last;
        EXPECT_EQ(meta.triangleCount, 1) << last;
    }
}

// One polygon of 200,000 corners (a circle) imports in linear time, cut into a fan of 199,998
// triangles that covers exactly the circle's polygon: the area of the stored triangles equals
// the polygon's area computed by numpy (shoelace formula over the file's vertices).
TEST_F(ImportFixture, ObjPolygonOf200000CornersBecomesAFan)
{
    const std::string script = R"(
import math, sys
import numpy as np
n = 200000
t = np.arange(n) * (2 * math.pi / n)
x, y = (10 * np.cos(t)).astype(np.float32), (10 * np.sin(t)).astype(np.float32)
with open(sys.argv[1] + "/circle.obj", "w") as f:
    for a, b in zip(x, y):
        f.write("v %.9g %.9g 0\n" % (a, b))
    f.write("f " + " ".join(str(i + 1) for i in range(n)) + "\n")
xd, yd = x.astype(np.float64), y.astype(np.float64)
print("%.9f" % (0.5 * abs(np.dot(xd, np.roll(yd, -1)) - np.dot(yd, np.roll(xd, -1)))))
)";
    std::string output;
    ASSERT_EQ(Python(script, &output), 0) << output;
    const double expectedArea = std::stod(output);
    TestUtil::LogCapture log;
    SurfaceMesh mesh(0, "circle.obj", 0);
    ASSERT_TRUE(mesh.LoadOBJ((dir / "circle.obj").string(), db));
    EXPECT_TRUE(log.Contains("1 polygons of more than 64 corners are cut into fans")) << log.Text();
    MeshGeometryArrays a;
    ASSERT_TRUE(Stored("circle.obj", a));
    const std::vector<uint32_t> indices = Indices(a);
    ASSERT_EQ(indices.size(), 3u * 199998u);
    EXPECT_EQ(a.vertexCount, 200000);
    double area = 0.0;
    for (size_t t = 0; t < indices.size(); t += 3)
    {
        ASSERT_LT(indices[t + 2], uint32_t(a.vertexCount));
        const glm::dvec3 p0(Position(a, indices[t])), p1(Position(a, indices[t + 1])), p2(Position(a, indices[t + 2]));
        area += 0.5 * std::abs((p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x));
    }
    EXPECT_NEAR(area, expectedArea, expectedArea * 1e-9);
}

// A mesh large enough to be interleaved in several slices on several threads: the stored bounds
// are numpy's min and max over the file's vertices (the extremes lie in different slices), and
// every stored position is the file's, in the order the faces first name them.
TEST_F(ImportFixture, ObjOfManySlicesKeepsBoundsAndPositions)
{
    const std::string script = R"(
import sys
import numpy as np
rng = np.random.default_rng(7)
n = 400000
p = rng.uniform(-1, 1, (n, 3)).astype(np.float32)
p[5] = (-9, 0, 0)
p[150000] = (0, 7, 0)
p[260000] = (0, -8, 3.5)
p[n - 1] = (6, 0, -4.25)
with open(sys.argv[1] + "/cloud.obj", "w") as f:
    f.write("".join("v %.9g %.9g %.9g\n" % tuple(v) for v in p))
    f.write("".join("f %d %d %d\n" % (i + 1, i + 2, i + 3) for i in range(0, n - 2, 3)))
    f.write("f %d %d %d\n" % (n - 2, n - 1, n))
print(" ".join("%.9g" % v for v in np.concatenate([p.min(axis=0), p.max(axis=0)])))
np.save(sys.argv[1] + "/cloud.npy", p)
)";
    std::string output;
    ASSERT_EQ(Python(script, &output), 0) << output;
    std::istringstream numbers(output);
    float expected[6] = {};
    for (float& v : expected)
        numbers >> v;
    SurfaceMesh mesh(0, "cloud.obj", 0);
    ASSERT_TRUE(mesh.LoadOBJ((dir / "cloud.obj").string(), db));
    MeshGeometryArrays a;
    MeshGeometryRecord record;
    ASSERT_TRUE(Stored("cloud.obj", a, &record));
    ASSERT_EQ(a.vertexCount, 400000);
    const float stored[6] = {record.boundsMin.x, record.boundsMin.y, record.boundsMin.z,
                             record.boundsMax.x, record.boundsMax.y, record.boundsMax.z};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(stored[k], expected[k]) << k;
    // The positions against the file's, read by numpy.
    const std::string positions = (dir / "positions.f32").string();
    {
        std::vector<float> out(size_t(a.vertexCount) * 3);
        for (size_t v = 0; v < size_t(a.vertexCount); ++v)
        {
            const glm::vec3 q = Position(a, v);
            out[v * 3] = q.x;
            out[v * 3 + 1] = q.y;
            out[v * 3 + 2] = q.z;
        }
        TestUtil::WriteBytes(positions, out.data(), out.size() * 4);
    }
    const std::string check = R"(
import sys
import numpy as np
p = np.load(sys.argv[1] + "/cloud.npy")
q = np.fromfile(sys.argv[1] + "/positions.f32", dtype=np.float32).reshape(-1, 3)
assert np.array_equal(p, q), np.argwhere(p != q)[:3]
print("ok")
)";
    ASSERT_EQ(Python(check, &output), 0) << output;
}

// Faces with a corner whose position or texture coordinate is NaN, infinite or beyond float
// range are left out with a count; the others are stored. In FBX files such vertices and the
// triangles using them are left out.
TEST_F(ImportFixture, FacesOfNonFiniteVerticesAreLeftOutAndCounted)
{
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv nan 0 0\nv 0 inf 0\nv 0 0 -1e999\nv 2 2 0\n"
                            "vt 0 0\nvt nan 1\n"
                            "f 1 2 3\nf 1 2 4\nf 2 5 3\nf 6 1 2\nf 3/2 2/1 7/1\nf 2 7 3\n";
    TestUtil::LogCapture log;
    SurfaceMesh mesh(0, "nan.obj", 0);
    ASSERT_TRUE(mesh.LoadOBJ(Write("nan.obj", obj), db));
    EXPECT_TRUE(log.Contains("OBJ file nan.obj: 4 faces are left out")) << log.Text();
    MeshGeometryArrays a;
    ASSERT_TRUE(Stored("nan.obj", a));
    EXPECT_EQ(Indices(a).size(), 6u);
    for (size_t v = 0; v < size_t(a.vertexCount); ++v)
    {
        const glm::vec3 p = Position(a, v);
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << v;
    }

    // FBX: a quad of finite corners and a triangle with a NaN and an infinite corner.
    const std::string script = R"(
import os, sys
sys.path.insert(0, os.path.join(sys.argv[2], 'tests', 'libs', 'openfbx'))
from fbx_fixtures import Node, Arr, fbx_bytes
objects = [Node('Geometry', 10, b'G\x00\x01Geometry', 'Mesh', children=[
    Node('Vertices', Arr('d', [0.0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, float('nan'), 0, 0, 0, float('inf'), 0])),
    Node('PolygonVertexIndex', Arr('i', [0, 1, 2, -4, 0, 4, -6]))]),
    Node('Model', 20, b'Quad\x00\x01Model', 'Mesh')]
links = [Node('C', 'OO', 20, 0), Node('C', 'OO', 10, 20)]
with open(os.path.join(sys.argv[1], 'nan.fbx'), 'wb') as f:
    f.write(fbx_bytes([Node('Objects', children=objects), Node('Connections', children=links)], 7500))
)";
    ASSERT_EQ(TestUtil::RunPython(script, {dir.Str(), TestUtil::SourceDir()}), 0);
    log.Clear();
    SurfaceMesh fbx(0, "nan.fbx", 0);
    ASSERT_TRUE(fbx.LoadFBX((dir / "nan.fbx").string(), db));
    EXPECT_TRUE(log.Contains("FBX file nan.fbx: 2 vertices are not finite numbers")) << log.Text();
    EXPECT_TRUE(log.Contains("the 1 triangles that use them are left out")) << log.Text();
    ASSERT_TRUE(Stored("nan.fbx", a));
    EXPECT_EQ(Indices(a).size(), 6u);
    for (const uint32_t i : Indices(a))
        EXPECT_LT(i, uint32_t(a.vertexCount));
    for (size_t v = 0; v < size_t(a.vertexCount); ++v)
    {
        const glm::vec3 p = Position(a, v);
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << v;
    }
}
