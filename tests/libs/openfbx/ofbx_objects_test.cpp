// Objects, connections, geometry, deformers, animation and transforms of the FBX reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "libs/openfbx/fbxtestutil.h"

using FbxTest::Fixtures;
using FbxTest::Load;
using FbxTest::LoadText;
using FbxTest::Text;

namespace
{
// Copies the range into a vector so that a whole array is compared, and printed on failure, in one
// expectation. A null pointer gives an empty list, so an array the reader left out shows up as a
// mismatch instead of a read through null. The caller must pass a count that does not exceed the
// array, as nothing here can check it.
std::vector<int> Ints(const int* p, int n)
{
    return p ? std::vector<int>(p, p + n) : std::vector<int>();
}

// Collects the chain of new vertices that came from one control point, in chain order. The head is
// an entry itself, stored by value in to_new_vertices, so the result is never empty: a control
// point without vertices gives {-1}, not {}.
std::vector<int> ListOf(const ofbx::NewVertex& head)
{
    std::vector<int> list;
    for (const ofbx::NewVertex* v = &head; v; v = v->next)
        list.push_back(v->index);
    return list;
}

// Linear search by the id written in the file; null when no object carries it. The tests cast the
// result with static_cast, which checks nothing, so the id asked for has to belong to an object of
// the type cast to.
const ofbx::Object* ById(const ofbx::Scene& scene, ofbx::u64 id)
{
    for (int i = 0; i < scene.allObjectCount(); ++i)
        if (scene.allObjects()[i]->id == id)
            return scene.allObjects()[i];
    return nullptr;
}

// An ASCII file with the given objects and connections.
std::string Ascii(const std::string& objects, const std::string& connections = "")
{
    // Both sections are written even when there are no connections. The arguments are pasted in
    // unchanged, so each entry has to bring its own tabs, closing brace and newline.
    return "Objects: {\n" + objects + "}\nConnections: {\n" + connections + "}\n";
}

// Builds a mesh geometry whose declared array sizes match its lists. The layers go in after the
// polygons and before the closing brace, so they become children of the geometry.
std::string GeometryText(const std::string& id, const std::string& vertices, const std::string& polygons,
                         const std::string& layers = "")
{
    // One more than the number of commas: the 11 commas of kQuadPoints give *12. An empty list
    // would be counted as 1, which is why empty arrays in these tests go through ArrayText with an
    // explicit count.
    auto count = [](const std::string& list) { return std::count(list.begin(), list.end(), ',') + 1; };
    // A polygon list marks its end by storing the last corner c as -c - 1, so "0,1,2,-4" is one
    // quad over the points 0, 1, 2, 3.
    return "\tGeometry: " + id + ", \"Geometry::g\", \"Mesh\" {\n\t\tVertices: *" + std::to_string(count(vertices)) +
           " {\n\t\t\ta: " + vertices + "\n\t\t}\n\t\tPolygonVertexIndex: *" + std::to_string(count(polygons)) +
           " {\n\t\t\ta: " + polygons + "\n\t\t}\n" + layers + "\t}\n";
}

// The unit square in the plane z = 0: control points 0 (0,0,0), 1 (1,0,0), 2 (1,1,0) and 3
// (0,1,0). Valid polygon entries over it therefore decode to 0 to 3.
const std::string kQuadPoints = "0,0,0,1,0,0,1,1,0,0,1,0";

// The binary scene of fbx_fixtures.py, in each of its three encodings.
class FbxFixtureScene : public ::testing::TestWithParam<const char*>
{
};
// Runs every TEST_P of this suite once per file name. The expected values are shared, so a change
// to the fixture scene has to reach the three files alike.
INSTANTIATE_TEST_SUITE_P(Encodings, FbxFixtureScene,
                         ::testing::Values("scene_7400_deflate.fbx", "scene_7500.fbx", "scene_7500_deflate.fbx"));
} // namespace

// A triangle and a pentagon: a fan of three triangles for the pentagon, materials 7, 9, 9, 9,
// normals, UVs through an index list and colours by control point, all in vertex order.
TEST_P(FbxFixtureScene, GeometryAndMaterials)
{
    FbxTest::ScenePtr scene = Load(Fixtures::Bytes(GetParam()));
    ASSERT_TRUE(scene) << ofbx::getError();
    ASSERT_EQ(scene->meshCount(), 1);
    const ofbx::Mesh* mesh = scene->mesh(0);
    EXPECT_STREQ(mesh->name, "Shape");
    EXPECT_EQ(scene->mesh(1), nullptr);
    const ofbx::Geometry* g = mesh->geometry();
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->vertexCount(), 12);
    // Vertices are not shared between triangles, so the numbers just run from 0 to 11, with the
    // third corner of each triangle in its closing form: -3 is vertex 2 and -12 is vertex 11.
    EXPECT_EQ(Ints(g->faceIndices(), g->indexCount()), (std::vector<int>{0, 1, -3, 3, 4, -6, 6, 7, -9, 9, 10, -12}));
    // The control point behind each vertex. The triangle keeps 0, 1, 2; the pentagon 3 to 7 fans
    // out from its first corner as (3,4,5), (3,5,6), (3,6,7), so 3 + 9 = 12 vertices.
    EXPECT_EQ(g->to_old_vertices, (std::vector<int>{0, 1, 2, 3, 4, 5, 3, 5, 6, 3, 6, 7}));
    // One material per triangle, not per polygon: the pentagon's 9 is repeated for its three
    // triangles, so the list stays in step with faceIndices.
    EXPECT_EQ(Ints(g->materials(), 4), (std::vector<int>{7, 9, 9, 9}));
    EXPECT_EQ(g->vertices()[7].x, 3.5); // control point 5
    EXPECT_EQ(g->normals()[2].z, 1.0);
    // Vertex 3 is the first corner of the pentagon, whose normals point the other way from the
    // triangle's. A normal taken from the wrong polygon would show here.
    EXPECT_EQ(g->normals()[3].z, -1.0);
    ASSERT_NE(g->uvs(0), nullptr);
    EXPECT_EQ(g->uvs(0)[1].x, 1.0);
    EXPECT_EQ(g->uvs(0)[2].y, 1.0);
    EXPECT_EQ(g->uvs(0)[11].x, 0.5);
    // A UV set that the geometry does not hold is reported as null, so a caller has to test the
    // pointer before indexing it.
    EXPECT_EQ(g->uvs(1), nullptr);
    EXPECT_EQ(g->uvs(4), nullptr);
    ASSERT_NE(g->colors(), nullptr);
    EXPECT_EQ(g->colors()[0].x, 1.0);
    EXPECT_EQ(g->colors()[1].w, 0.5);
    EXPECT_EQ(g->colors()[5].x + g->colors()[5].y + g->colors()[5].w, 0.0);
    EXPECT_EQ(g->tangents(), nullptr);
    // Control point 3 became three vertices; control point 8 is used by no polygon.
    ASSERT_EQ(g->to_new_vertices.size(), 9u);
    // The centre of the fan appears once in each of the pentagon's three triangles, at the
    // positions where to_old_vertices holds 3. The two tables have to stay inverse to each other.
    EXPECT_EQ(ListOf(g->to_new_vertices[3]), (std::vector<int>{3, 6, 9}));
    EXPECT_EQ(ListOf(g->to_new_vertices[8]), (std::vector<int>{-1}));

    ASSERT_EQ(mesh->materialCount(), 1);
    const ofbx::Material* material = mesh->material(0);
    EXPECT_EQ(mesh->material(1), nullptr);
    EXPECT_EQ(material->diffuseColor().r, 0.8f);
    EXPECT_EQ(material->diffuseColor().b, 0.2f);
    // The expected value is a float widened to double. 0.3f is not the double 0.3, so comparing
    // with plain 0.3 would fail.
    EXPECT_EQ(material->shininess(), double(0.3f));
    const ofbx::Texture* texture = material->texture(ofbx::Material::DIFFUSE);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(material->texture(ofbx::Material::NORMAL), nullptr);
    EXPECT_EQ(material->texture(7), nullptr);
    EXPECT_EQ(Text(texture->relativeFileName()), "textures/red.png");
    EXPECT_EQ(Text(texture->fileName()), "C:\\textures\\red.png");
    // The video's content, its 4-byte length prefix included.
    EXPECT_EQ(Text(texture->embeddedData()), std::string("\x0f\0\0\0\x89PNG fake image", 19));
    ASSERT_EQ(scene->embeddedDataCount(), 1);
    EXPECT_EQ(Text(scene->embeddedFilename(0)), "C:\\textures\\red.png");
    // An index past the one embedded file gives an empty view.
    EXPECT_EQ(Text(scene->embeddedData(3)), "");

    // Translation (1, 2, 3) and scaling (2, 2, 2).
    const ofbx::Matrix m = mesh->geometricMatrix();
    EXPECT_EQ(m.m[0], 2.0);
    EXPECT_EQ(m.m[12], 2.0);
    EXPECT_EQ(m.m[13], 4.0);
    EXPECT_EQ(m.m[14], 6.0);
    EXPECT_EQ(m.m[15], 1.0);
}

// The cluster's weights go to every vertex of its control points (5 became vertices 5 and 7;
// 8 became none); the blend shape's offsets likewise; the curve is evaluated between its keys.
TEST_P(FbxFixtureScene, DeformersAndAnimation)
{
    FbxTest::ScenePtr scene = Load(Fixtures::Bytes(GetParam()));
    ASSERT_TRUE(scene) << ofbx::getError();
    const ofbx::Geometry* g = scene->mesh(0)->geometry();
    const ofbx::Skin* skin = g->skin();
    ASSERT_NE(skin, nullptr);
    ASSERT_EQ(skin->clusterCount(), 1);
    const ofbx::Cluster* cluster = skin->cluster(0);
    // These are vertex numbers after triangulation, not the control points of the file. Indices
    // and weights are parallel arrays, so control point 5 repeats its weight 1.0 for vertices 5
    // and 7.
    EXPECT_EQ(Ints(cluster->indices(), cluster->indicesCount()), (std::vector<int>{0, 5, 7}));
    EXPECT_EQ(std::vector<double>(cluster->weights(), cluster->weights() + cluster->weightsCount()),
              (std::vector<double>{0.5, 1.0, 1.0}));
    ASSERT_NE(cluster->link(), nullptr);
    EXPECT_EQ(cluster->link()->type(), ofbx::Object::LIMB_NODE);
    EXPECT_STREQ(cluster->link()->name, "Bone");
    EXPECT_EQ(cluster->transformMatrix().m[9], 9.0);
    EXPECT_EQ(cluster->transformLinkMatrix().m[13], 6.0);

    const ofbx::BlendShape* blend = g->blendShape();
    ASSERT_NE(blend, nullptr);
    ASSERT_EQ(blend->channelCount(), 1);
    const ofbx::BlendShapeChannel* channel = blend->channel(0);
    EXPECT_EQ(channel->deformPercent(), 50.0); // a binary float
    ASSERT_EQ(channel->shapeCount(), 1);
    const ofbx::Shape* shape = channel->shape(0);
    // A shape has as many vertices as its geometry, in the same order, so the two can be blended
    // index by index. Vertices 5 and 7 share control point 5 and get the same z; vertex 6 comes
    // from control point 3 and has z 0.
    ASSERT_EQ(shape->vertexCount(), 12);
    EXPECT_EQ(shape->vertices()[0].z, 1.0);
    EXPECT_EQ(shape->vertices()[5].z, 2.0);
    EXPECT_EQ(shape->vertices()[7].z, 2.0);
    EXPECT_EQ(shape->vertices()[6].z, 0.0);

    ASSERT_EQ(scene->animationStackCount(), 1);
    const ofbx::AnimationLayer* layer = scene->animationStack(0)->layer(0);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(scene->animationStack(0)->layer(1), nullptr);
    // A curve node is found by the bone together with the animated property; the same bone with
    // another property name gives null.
    const ofbx::AnimationCurveNode* node = layer->curveNode(*cluster->link(), "Lcl Translation");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(layer->curveNode(*cluster->link(), "Lcl Rotation"), nullptr);
    EXPECT_EQ(node->bone(), cluster->link());
    ASSERT_NE(node->curve(0), nullptr);
    EXPECT_EQ(node->curve(0)->keyCount(), 2);
    // Curve 0 drives x. The channels y and z have no curve, and evaluating the node must cope with
    // those null entries.
    EXPECT_EQ(node->curve(1), nullptr);
    // Between the keys the value rises by 10 per unit of time: 0.25 gives 2.5 and 0.5 gives 5. The
    // times -1 and 2 lie outside the keys and hold the end values 0 and 10; extrapolating would
    // give -10 and 20.
    const struct
    {
        double time;
        double x;
    } keys[] = {{0.5, 5}, {-1, 0}, {2, 10}, {0.25, 2.5}};
    for (const auto& k : keys)
    {
        const ofbx::Vec3 v = node->nodeLocalTransform(k.time);
        EXPECT_EQ(v.x, k.x) << k.time;
        EXPECT_EQ(v.y, 5.0); // the defaults of the channels without a curve
        EXPECT_EQ(v.z, 6.0);
    }
}

// Geometry jobs run through the caller's runner (here on another thread, in reverse): the same
// scene results. With LOAD_IGNORE_GEOMETRY there are no geometries, shapes or postprocessing.
TEST(FbxObjects, RunnerAndIgnoreFlags)
{
    const std::vector<unsigned char> bytes = Fixtures::Bytes("scene_7400_deflate.fbx");
    int calls = 0;
    // The entries are an untyped array of count items, stride bytes apart, and the job takes the
    // address of one item. The lambda captures nothing, so its counter has to come in through the
    // user pointer.
    auto runner = [](ofbx::JobFunction job, void* user, void* entries, ofbx::u32 stride, ofbx::u32 count) {
        ++*static_cast<int*>(user);
        // Capturing by reference is sound because the thread is joined before the runner returns,
        // while the parameters still exist.
        std::thread worker([&] {
            // The test comes before the decrement, so a count of 3 visits 2, 1, 0 and a count of 0
            // visits nothing. With an unsigned index a condition of i >= 0 would never end.
            for (ofbx::u32 i = count; i-- > 0;)
                job(static_cast<char*>(entries) + size_t(i) * stride);
        });
        // The jobs must be finished when the runner returns, as the loader then goes on to use
        // their results. Destroying a thread that was not joined would also terminate the program.
        worker.join();
    };
    FbxTest::ScenePtr scene(ofbx::LoadScene(bytes.data(), int(bytes.size()), ofbx::LOAD_TRIANGULATE, runner, &calls));
    ASSERT_TRUE(scene) << ofbx::getError();
    // The runner is handed the geometry work as one batch, not called once per job.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(scene->mesh(0)->geometry()->vertexCount(), 12);

    // The mesh object survives this flag, but its geometry pointer is null, so code that walks the
    // meshes has to check it.
    scene = Load(bytes, ofbx::LOAD_IGNORE_GEOMETRY);
    ASSERT_TRUE(scene) << ofbx::getError();
    EXPECT_EQ(scene->mesh(0)->geometry(), nullptr);
    for (int i = 0; i < scene->allObjectCount(); ++i)
    {
        EXPECT_NE(scene->allObjects()[i]->type(), ofbx::Object::GEOMETRY);
        EXPECT_NE(scene->allObjects()[i]->type(), ofbx::Object::SHAPE);
    }
    // The cluster is still loaded. Without a geometry there are no new vertices to map its control
    // points to, so its index list is empty and the load does not fail.
    const ofbx::Cluster* cluster = static_cast<const ofbx::Cluster*>(ById(*scene, 800));
    ASSERT_NE(cluster, nullptr);
    EXPECT_EQ(cluster->indicesCount(), 0);

    // Here the geometry stays and loses just its blend shape; the object with id 1001 is not
    // created either.
    scene = Load(bytes, ofbx::LOAD_IGNORE_BLEND_SHAPES);
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->mesh(0)->geometry()->blendShape(), nullptr);
    EXPECT_EQ(ById(*scene, 1001), nullptr);
}

// Covers which elements become objects, how connections attach them, and which contradictions
// between them make the load fail.
TEST(FbxObjects, ObjectKindsAndConnections)
{
    // No "Objects": no root, no meshes.
    FbxTest::ScenePtr scene = LoadText("Connections: {\n}\n");
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->root(), nullptr);
    EXPECT_EQ(scene->meshCount(), 0);
    EXPECT_EQ(scene->allObjects(), nullptr);

    // In a connection the child comes first and the parent second; "OP" adds the property of the
    // parent that the child feeds. Id 99 belongs to no object, and that connection is skipped
    // without failing the load.
    scene = LoadText(Ascii("\tModel: 1, \"Model::cam\", \"Camera\" {\n\t}\n"
                           "\tModel: 2, \"Model::two\" {\n\t}\n"
                           "\tModel: 3, \"Model::bone\", \"LimbNode\" {\n\t}\n"
                           "\tNodeAttribute: 4, \"NodeAttribute::a\", \"Light\" {\n\t\tTypeFlags: \"Light\"\n\t}\n"
                           "\tMaterial: 5, \"Material::m\", \"\" {\n\t}\n"
                           "\tTexture: 6, \"Texture::a\", \"\" {\n\t\tFileName: \"a.png\"\n\t}\n"
                           "\tTexture: 7, \"Texture::b\", \"\" {\n\t\tFileName: \"b.png\"\n\t}\n"
                           "\tUnknownThing: 8, \"x\" {\n\t}\n",
                           "\tC: \"OO\",4,1\n\tC: \"OP\",6,5,\"DiffuseColor\"\n\tC: \"OP\",7,5,\"DiffuseColor\"\n"
                           "\tC: \"OP\",7,5,\"NormalMap\"\n\tC: \"OO\",99,1\n\tC: \"OO\",1,0\n"));
    ASSERT_TRUE(scene) << ofbx::getError();
    ASSERT_NE(scene->root(), nullptr);
    EXPECT_STREQ(scene->root()->name, "RootNode");
    // The six are the models 1 and 3, the attribute 4, the material 5 and the textures 6 and 7.
    // The root is reached through root() and is not counted.
    EXPECT_EQ(scene->allObjectCount(), 6); // not the two-property model, not the unknown element
    // A camera model has no object type of its own here: it comes back as a null node, yet counts
    // as a scene node and so keeps its place in the hierarchy.
    EXPECT_EQ(ById(*scene, 1)->type(), ofbx::Object::NULL_NODE);
    EXPECT_TRUE(ById(*scene, 1)->is_scene_node);
    EXPECT_EQ(ById(*scene, 2), nullptr);
    EXPECT_EQ(ById(*scene, 3)->type(), ofbx::Object::LIMB_NODE);
    EXPECT_EQ(ById(*scene, 1)->attribute_object, ById(*scene, 4));
    EXPECT_EQ(Text(static_cast<const ofbx::NodeAttribute*>(ById(*scene, 4))->attributeType()), "Light");
    // The second texture on the diffuse slot is ignored; it still fills the normal slot.
    const ofbx::Material* material = static_cast<const ofbx::Material*>(ById(*scene, 5));
    // Slot 0 is diffuse and slot 1 is normal. The first connection to a slot wins, so the order of
    // the "C" lines decides between textures 6 and 7.
    EXPECT_EQ(material->texture(0), ById(*scene, 6));
    EXPECT_EQ(material->texture(1), ById(*scene, 7));
    EXPECT_EQ(material->diffuseColor().g, 1.0f); // default
    EXPECT_EQ(ById(*scene, 1)->linkedParent(ofbx::Object::ROOT), nullptr); // parent 0 does not count

    // In order: an id given as a string instead of a number, a mesh with two geometries, a node
    // with two attributes, a cluster that belongs to no skin, and a curve with three key times but
    // two values.
    const struct
    {
        std::string text;
        const char* error;
    } failures[] = {
        {Ascii("\tModel: \"1\", \"Model::a\", \"Mesh\" {\n\t}\n"), "Invalid"},
        {Ascii("\tModel: 1, \"Model::a\", \"Mesh\" {\n\t}\n" + GeometryText("2", kQuadPoints, "0,1,2,-4") +
                   GeometryText("3", kQuadPoints, "0,1,2,-4"),
               "\tC: \"OO\",2,1\n\tC: \"OO\",3,1\n"),
         "Invalid mesh"},
        {Ascii("\tModel: 1, \"Model::a\", \"Null\" {\n\t}\n\tNodeAttribute: 2, \"a\", \"\" {\n\t}\n"
               "\tNodeAttribute: 3, \"b\", \"\" {\n\t}\n",
               "\tC: \"OO\",2,1\n\tC: \"OO\",3,1\n"),
         "Invalid node attribute"},
        {Ascii("\tDeformer: 1, \"Deformer::c\", \"Cluster\" {\n\t}\n"), "Failed to postprocess cluster"},
        {Ascii("\tAnimationCurve: 1, \"c\", \"\" {\n\t\tKeyTime: *3 {\n\t\t\ta: 0,1,2\n\t\t}\n"
               "\t\tKeyValueFloat: *2 {\n\t\t\ta: 0,1\n\t\t}\n\t}\n"),
         "Invalid animation curve"},
    };
    // The messages in this table all differ, so one left over from the row before cannot satisfy
    // the next row.
    for (const auto& f : failures)
    {
        EXPECT_FALSE(LoadText(f.text)) << f.text;
        EXPECT_STREQ(ofbx::getError(), f.error) << f.text;
    }
}

TEST(FbxGeometry, Triangulation)
{
    // A quad 0, 1, 2, -4: two triangles, or the polygon kept as it is.
    for (const bool triangulate : {true, false})
    {
        FbxTest::ScenePtr scene = LoadText(Ascii(GeometryText("1", kQuadPoints, "0,1,2,-4")),
                                           triangulate ? ofbx::u64(ofbx::LOAD_TRIANGULATE) : ofbx::u64(0));
        ASSERT_TRUE(scene) << ofbx::getError();
        const ofbx::Geometry* g = static_cast<const ofbx::Geometry*>(ById(*scene, 1));
        ASSERT_NE(g, nullptr);
        if (triangulate)
        {
            EXPECT_EQ(g->vertexCount(), 6);
            // The corners 0 and 2 of the quad are each used by both triangles, which is why four
            // control points become six vertices.
            EXPECT_EQ(g->to_old_vertices, (std::vector<int>{0, 1, 2, 0, 2, 3}));
            EXPECT_EQ(Ints(g->faceIndices(), g->indexCount()), (std::vector<int>{0, 1, -3, 3, 4, -6}));
            EXPECT_EQ(ListOf(g->to_new_vertices[2]), (std::vector<int>{2, 4}));
        }
        else
        {
            // Without the flag nothing is split: the quad keeps four vertices and one closing
            // entry, -4. Dividing indexCount by 3 gives a triangle count just for triangulated
            // scenes.
            EXPECT_EQ(g->vertexCount(), 4);
            EXPECT_EQ(g->to_old_vertices, (std::vector<int>{0, 1, 2, 3}));
            EXPECT_EQ(Ints(g->faceIndices(), g->indexCount()), (std::vector<int>{0, 1, 2, -4}));
        }
    }
    std::vector<int> to_old_vertices, to_old_indices;
    // The first output holds control points, the second holds positions in the input list. For
    // this single quad the two are equal, because each control point stands at its own position.
    ofbx::triangulate({0, 1, 2, -4}, &to_old_vertices, &to_old_indices);
    EXPECT_EQ(to_old_indices, (std::vector<int>{0, 1, 2, 0, 2, 3}));
    // A two-entry polygon is left out; the triangle after it keeps its own corners.
    ofbx::triangulate({0, -2, 1, 2, -4}, &to_old_vertices, &to_old_indices);
    // The entries 0, -2 form a polygon with two corners and give no output, but they still take up
    // positions 0 and 1. The triangle 1, 2, -4 therefore reports the positions 2, 3, 4; layer data
    // stored per polygon corner depends on this offset.
    EXPECT_EQ(to_old_vertices, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(to_old_indices, (std::vector<int>{2, 3, 4}));
    // Both vectors still hold the previous result, so this also shows that the outputs are cleared
    // and not appended to.
    ofbx::triangulate({}, &to_old_vertices, &to_old_indices);
    EXPECT_TRUE(to_old_vertices.empty());
}

TEST(FbxGeometry, Layers)
{
    // Set 5 holds nothing but ones and stands first in the geometry. If it were taken for set 0,
    // the check that vertex 5 has x = 0 would fail.
    const std::string uv5 = "\t\tLayerElementUV: 5 {\n\t\t\tMappingInformationType: \"ByPolygonVertex\"\n"
                            "\t\t\tReferenceInformationType: \"Direct\"\n\t\t\tUV: *8 {\n\t\t\t\ta: 1,1,1,1,1,1,1,1\n"
                            "\t\t\t}\n\t\t}\n";
    // The index list starts with -1. Such a set is read as absent, so uvs(1) is null while the
    // load succeeds.
    const std::string uv_unset = "\t\tLayerElementUV: 1 {\n\t\t\tMappingInformationType: \"ByPolygonVertex\"\n"
                                 "\t\t\tReferenceInformationType: \"IndexToDirect\"\n\t\t\tUV: *2 {\n\t\t\t\ta: 1,1\n"
                                 "\t\t\t}\n\t\t\tUVIndex: *4 {\n\t\t\t\ta: -1,0,0,0\n\t\t\t}\n\t\t}\n";
    // One UV pair per control point, which the reader has to spread over the vertices through
    // to_old_vertices: vertex 5 is control point 3 and gets the fourth pair, (0, 1).
    const std::string uv0 = "\t\tLayerElementUV: 0 {\n\t\t\tMappingInformationType: \"ByVertice\"\n"
                            "\t\t\tReferenceInformationType: \"Direct\"\n\t\t\tUV: *8 {\n\t\t\t\ta: 0,0,1,0,1,1,0,1\n"
                            "\t\t\t}\n\t\t}\n";
    FbxTest::ScenePtr scene = LoadText(Ascii(GeometryText("1", kQuadPoints, "0,1,2,-4", uv5 + uv_unset + uv0)));
    ASSERT_TRUE(scene) << ofbx::getError();
    const ofbx::Geometry* g = static_cast<const ofbx::Geometry*>(ById(*scene, 1));
    EXPECT_EQ(g->uvs(1), nullptr);
    ASSERT_NE(g->uvs(0), nullptr);
    // Vertices 3, 4, 5 are control points 0, 2, 3.
    EXPECT_EQ(g->uvs(0)[4].x, 1.0);
    EXPECT_EQ(g->uvs(0)[4].y, 1.0);
    EXPECT_EQ(g->uvs(0)[5].x, 0.0);
    EXPECT_EQ(g->uvs(0)[5].y, 1.0);

    // A triangle and a pentagon with per-polygon materials 7 and 9.
    const std::string materials = "\t\tLayerElementMaterial: 0 {\n\t\t\tMappingInformationType: \"ByPolygon\"\n"
                                  "\t\t\tReferenceInformationType: \"IndexToDirect\"\n\t\t\tMaterials: *2 {\n"
                                  "\t\t\t\ta: 7,9\n\t\t\t}\n\t\t}\n";
    scene = LoadText(Ascii(GeometryText("1", "0,0,0,1,0,0,0,1,0,2,0,0,3,0,0,3,1,0,2,2,0,1,1,0", "0,1,-3,3,4,5,6,-8",
                                        materials)));
    ASSERT_TRUE(scene) << ofbx::getError();
    g = static_cast<const ofbx::Geometry*>(ById(*scene, 1));
    // The two entries of the list belong to polygons. The triangle yields one triangle with 7, the
    // pentagon yields three with 9.
    EXPECT_EQ(Ints(g->materials(), 4), (std::vector<int>{7, 9, 9, 9}));

    // Without "Vertices" the geometry stays empty.
    scene = LoadText(Ascii("\tGeometry: 1, \"Geometry::g\", \"Mesh\" {\n\t}\n"));
    // A geometry without vertices is accepted, while one with vertices and no polygon list is
    // refused with "Indices missing" in the table below.
    ASSERT_TRUE(scene);
    g = static_cast<const ofbx::Geometry*>(ById(*scene, 1));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->vertexCount(), 0);
    EXPECT_EQ(g->faceIndices(), nullptr);

    const std::string by_vertex = "\t\tLayerElementMaterial: 0 {\n\t\t\tMappingInformationType: \"ByPolygonVertex\"\n"
                                  "\t\t\tReferenceInformationType: \"IndexToDirect\"\n\t\t\tMaterials: *1 {\n"
                                  "\t\t\t\ta: 0\n\t\t\t}\n\t\t}\n";
    // One material for the two triangles of its row, so the list runs out at the second polygon.
    const std::string short_list = "\t\tLayerElementMaterial: 0 {\n\t\t\tMappingInformationType: \"ByPolygon\"\n"
                                   "\t\t\tReferenceInformationType: \"IndexToDirect\"\n\t\t\tMaterials: *1 {\n"
                                   "\t\t\t\ta: 0\n\t\t\t}\n\t\t}\n";
    const std::string normals_by_polygon = "\t\tLayerElementNormal: 0 {\n\t\t\tMappingInformationType: \"ByPolygon\"\n"
                                           "\t\t\tNormals: *3 {\n\t\t\t\ta: 0,0,1\n\t\t\t}\n\t\t}\n";
    // The two index cases cover both forms of an entry: -5 closes a polygon with control point 4,
    // and a plain 4 stands in the middle of one. The quad ends at control point 3, so both are
    // refused.
    const struct
    {
        std::string geometry;
        const char* error;
    } failures[] = {
        {GeometryText("1", kQuadPoints, "0,1,2,-4", by_vertex), "Mapping not supported"},
        {GeometryText("1", kQuadPoints, "0,1,-3,0,2,-4", short_list), "Failed to parse material indices"},
        {GeometryText("1", kQuadPoints, "0,1,2,-4", normals_by_polygon), "Invalid normals"},
        {GeometryText("1", kQuadPoints, "0,1,2,-5"), "Vertex index out of range"},
        {GeometryText("1", kQuadPoints, "0,1,4,-1"), "Vertex index out of range"},
        {"\tGeometry: 1, \"g\", \"Mesh\" {\n\t\tVertices: *3 {\n\t\t\ta: 0,0,0\n\t\t}\n\t}\n", "Indices missing"},
    };
    for (const auto& f : failures)
    {
        EXPECT_FALSE(LoadText(Ascii(f.geometry))) << f.geometry;
        EXPECT_STREQ(ofbx::getError(), f.error) << f.geometry;
    }
}

namespace
{
// A layer element of the given name and children, as the geometry holds it.
std::string LayerText(const std::string& name, const std::string& mapping, const std::string& reference,
                      const std::string& children = "")
{
    return "\t\t" + name + ": 0 {\n\t\t\tMappingInformationType: \"" + mapping +
           "\"\n\t\t\tReferenceInformationType: \"" + reference + "\"\n" + children + "\t\t}\n";
}

// An array child of a layer element.
std::string ArrayText(const std::string& name, int count, const std::string& items)
{
    // The count is passed apart from the items, so a list can be declared as *0 with no items at
    // all. Keeping the two in agreement is up to the caller.
    return "\t\t\t" + name + ": *" + std::to_string(count) + " {\n\t\t\t\ta: " + items + "\n\t\t\t}\n";
}
} // namespace

// A layer element that holds no data (no data child, or an empty one) carries nothing: the
// geometry reads as if it were not there, whatever its mapping says. A layer that holds data it
// cannot use still fails the load.
TEST(FbxGeometry, LayersWithoutDataAreAbsent)
{
    using Check = bool (*)(const ofbx::Geometry&);
    // The checks are lambdas without captures, which convert to plain function pointers; that lets
    // each row of the table carry its own.
    const Check noUvs = [](const ofbx::Geometry& g) { return g.uvs(0) == nullptr; };
    const Check noNormals = [](const ofbx::Geometry& g) { return g.normals() == nullptr; };
    const Check noColours = [](const ofbx::Geometry& g) { return g.colors() == nullptr; };
    const Check noTangents = [](const ofbx::Geometry& g) { return g.tangents() == nullptr; };
    const Check noMaterials = [](const ofbx::Geometry& g) { return g.materials() == nullptr; };
    const Check nothing = [](const ofbx::Geometry& g)
    { return !g.uvs(0) && !g.normals() && !g.colors() && !g.tangents() && !g.materials(); };
    const std::string uv = LayerText("LayerElementUV", "ByVertice", "Direct");
    const std::string normal = LayerText("LayerElementNormal", "ByVertice", "Direct");
    // An index list alone is not data: there is no "Colors" child for the four indices to point
    // into, so the layer counts as absent.
    const std::string colour = LayerText("LayerElementColor", "ByPolygonVertex", "IndexToDirect",
                                         ArrayText("ColorIndex", 4, "0,0,0,0"));
    // Tangents by polygon are refused once they carry values, as the second table shows. The test
    // for missing data therefore has to come before the test of the mapping.
    const std::string tangent = LayerText("LayerElementTangent", "ByPolygon", "Direct");
    const std::string material = LayerText("LayerElementMaterial", "ByPolygon", "IndexToDirect");
    const struct
    {
        const char* what;
        std::string layers;
        Check check;
    } absent[] = {
        {"UVs by control point, as assimp's box.fbx has them", uv, noUvs},
        {"normals", normal, noNormals},
        {"colours with an index list", colour, noColours},
        {"tangents by polygon", tangent, noTangents},
        {"materials by polygon", material, noMaterials},
        {"an empty material list",
         LayerText("LayerElementMaterial", "ByPolygon", "IndexToDirect", ArrayText("Materials", 0, "")),
         noMaterials},
        {"materials without mapping or reference", "\t\tLayerElementMaterial: 0 {\n\t\t}\n", noMaterials},
        {"all of them", uv + normal + colour + tangent + material, nothing},
    };
    for (const auto& a : absent)
    {
        FbxTest::ScenePtr scene = LoadText(Ascii(GeometryText("1", kQuadPoints, "0,1,2,-4", a.layers)));
        // The pointer belongs to the scene, which stays alive until the end of this pass of the
        // loop.
        const ofbx::Geometry* g = scene ? static_cast<const ofbx::Geometry*>(ById(*scene, 1)) : nullptr;
        // Records the failure and moves on, so that one bad row does not hide the results of the
        // others as an ASSERT would.
        if (!g)
        {
            ADD_FAILURE() << a.what << ": " << ofbx::getError();
            continue;
        }
        // The quad itself must still be triangulated in full; dropping the layer must not drop the
        // geometry.
        EXPECT_EQ(g->vertexCount(), 6) << a.what;
        EXPECT_TRUE(a.check(*g)) << a.what;
    }

    // Layers with data that cannot be used: refused as before.
    const std::string uvs = ArrayText("UV", 8, "0,0,1,0,1,1,0,1");
    // The rows cover a mapping the layer does not support, unknown words for the mapping and the
    // reference, normals by control point with an index list, and material data without a mapping.
    // Each of them carries values, which separates them from the rows above.
    const struct
    {
        std::string layers;
        const char* error;
    } refused[] = {
        {LayerText("LayerElementUV", "ByPolygon", "Direct", uvs), "Invalid UVs"},
        {LayerText("LayerElementUV", "ByVertexX", "Direct", uvs), "Invalid UVs"},
        {LayerText("LayerElementUV", "ByPolygonVertex", "Index", uvs), "Invalid UVs"},
        {LayerText("LayerElementNormal", "ByVertice", "IndexToDirect",
                   ArrayText("Normals", 3, "0,0,1") + ArrayText("NormalsIndex", 4, "0,0,0,0")),
         "Invalid normals"},
        {LayerText("LayerElementColor", "ByPolygon", "Direct", ArrayText("Colors", 4, "1,0,0,1")),
         "Invalid colors"},
        {LayerText("LayerElementTangent", "ByPolygon", "Direct", ArrayText("Tangent", 3, "1,0,0")),
         "Invalid tangets"},
        {"\t\tLayerElementMaterial: 0 {\n" + ArrayText("Materials", 1, "0") + "\t\t}\n",
         "Invalid LayerElementMaterial"},
    };
    for (const auto& r : refused)
    {
        EXPECT_FALSE(LoadText(Ascii(GeometryText("1", kQuadPoints, "0,1,2,-4", r.layers)))) << r.layers;
        EXPECT_STREQ(ofbx::getError(), r.error) << r.layers;
    }
}

TEST(FbxTransforms, RotationOrders)
{
    // Angles are in degrees. A quarter turn about X takes Y to Z, which puts the sine in element 6
    // and its negative in element 9.
    ofbx::Matrix m = ofbx::rotationMatrix({90, 0, 0}, 0);
    // The cosine of 90 degrees does not come out as exactly zero, since pi has no exact double,
    // hence the tolerance. Element 0 takes no part in a turn about X and is compared exactly.
    EXPECT_NEAR(m.m[5], 0.0, 1e-15);
    EXPECT_NEAR(m.m[10], 0.0, 1e-15);
    EXPECT_NEAR(m.m[6], 1.0, 1e-15);
    EXPECT_NEAR(m.m[9], -1.0, 1e-15);
    EXPECT_EQ(m.m[0], 1.0);
    // X 90 then Y 90 against Y 90 then X 90 (orders 0 and 3) differ; order 6 sets the text.
    const ofbx::Matrix xy = ofbx::rotationMatrix({90, 90, 0}, 0);
    // Follow the X axis, which ends up in elements 0 to 2. With order 0 the X turn leaves it alone
    // and the Y turn takes it to -Z, so element 2 is -1. With order 3 the Y turn comes first and
    // the X turn then moves -Z to +Y, so element 1 is 1.
    const ofbx::Matrix yx = ofbx::rotationMatrix({90, 90, 0}, 3);
    // Rx * Ry: row 0 is Ry's row 0 = (0, 0, -1); Ry * Rx: row 0 = (0, 1, 0) by hand.
    EXPECT_NEAR(xy.m[2], -1.0, 1e-15);
    EXPECT_NEAR(yx.m[1], 1.0, 1e-15);
    // The call still returns a matrix, so the error text is what tells a caller that the order was
    // not supported.
    ofbx::rotationMatrix({0, 0, 0}, 6);
    EXPECT_STREQ(ofbx::getError(), "Unsupported rotation order.");
}
