// Damaged and hostile FBX files: truncated at every byte, nested without end, claiming arrays
// and strings far beyond their bytes, naming control points and keys that are not there. Each
// fails the load with a message or loads what is sound, without a crash and without sizing
// anything by the hostile numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "libs/openfbx/fbxtestutil.h"

// Under AddressSanitizer every allocation above 64 MiB aborts the program: the damaged files
// below must be refused without the reader sizing anything by their hostile values.
extern "C" const char* __asan_default_options()
{
    return "max_allocation_size_mb=64";
}

using FbxTest::Fixtures;
using FbxTest::Load;
using FbxTest::LoadText;

TEST(FbxHostile, TruncatedFilesFailCleanly)
{
    for (const auto& [name, unread] : {std::pair<const char*, size_t>{"scene_7400_deflate.fbx", 9 + 16},
                                       std::pair<const char*, size_t>{"scene_7500.fbx", 17 + 16}})
    {
        const std::vector<unsigned char> bytes = Fixtures::Bytes(name);
        ASSERT_TRUE(Load(bytes)) << name;
        // Everything up to the end offset of the top-level null record is needed; the rest of
        // that record (9 or 17 bytes) and the 16-byte footer are not read.
        for (size_t length = 0; length + unread < bytes.size(); ++length)
        {
            const std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + long(length));
            FbxTest::ScenePtr scene = Load(cut);
            EXPECT_FALSE(scene) << name << " cut to " << length;
            if (length >= 27)
            {
                EXPECT_STRNE(ofbx::getError(), "") << name << " cut to " << length;
            }
        }
    }
    // ASCII cut anywhere: a result or a message, never a crash.
    const std::string text = "; FBX 7.5.0\nObjects: {\n\tModel: 1, \"Model::m\", \"Mesh\" {\n\t}\n"
                             "\tGeometry: 2, \"Geometry::g\", \"Mesh\" {\n\t\tVertices: *9 {\n\t\t\ta: 0,0,0,1,0,0,0,1,0\n"
                             "\t\t}\n\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n\t}\n}\n"
                             "Connections: {\n\tC: \"OO\",2,1\n}\n";
    ASSERT_TRUE(LoadText(text));
    for (size_t length = 0; length < text.size(); ++length)
    {
        FbxTest::ScenePtr scene = LoadText(text.substr(0, length));
        if (!scene)
        {
            EXPECT_STRNE(ofbx::getError(), "") << length;
        }
    }
}

TEST(FbxHostile, DeepNestingFails)
{
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "A: {\n";
    EXPECT_FALSE(LoadText(text));
    EXPECT_STREQ(ofbx::getError(), "Elements nested too deeply (line 66: more than 64 levels)");

    // Binary records that each claim to run to the end of the file and hold one more record.
    std::vector<unsigned char> bytes = Fixtures::Bytes("version_6200.fbx");
    bytes.resize(27);
    const ofbx::u32 version = 7400;
    std::memcpy(&bytes[23], &version, 4);
    const unsigned char record[14] = {0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'A'};
    for (int i = 0; i < 100000; ++i)
        bytes.insert(bytes.end(), record, record + 14);
    EXPECT_FALSE(Load(bytes));
    EXPECT_STREQ(ofbx::getError(), "Elements nested too deeply");
}

TEST(FbxHostile, ClaimedSizesBeyondTheFile)
{
    const struct
    {
        const char* file;
        const char* error;
    } cases[] = {{"huge_raw_vertices.fbx", "Failed to parse vertices"},
                 {"huge_deflated_indices.fbx", "Failed to parse indices"},
                 {"huge_key_times.fbx", "Invalid animation curve"},
                 {"huge_string.fbx", "Reading past the end"}};
    for (const auto& c : cases)
    {
        EXPECT_FALSE(Load(Fixtures::Bytes(c.file))) << c.file;
        EXPECT_STREQ(ofbx::getError(), c.error) << c.file;
    }
}

// Control points and curves that are not there: skipped or defaulted, never read.
TEST(FbxHostile, IndicesOutsideTheirArrays)
{
    const std::string text =
        "Objects: {\n"
        "\tGeometry: 1, \"Geometry::g\", \"Mesh\" {\n\t\tVertices: *9 {\n\t\t\ta: 0,0,0,1,0,0,0,1,0\n\t\t}\n"
        "\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n"
        "\t\tLayerElementNormal: 0 {\n\t\t\tMappingInformationType: \"ByPolygonVertex\"\n"
        "\t\t\tReferenceInformationType: \"IndexToDirect\"\n\t\t\tNormals: *3 {\n\t\t\t\ta: 0,0,1\n\t\t\t}\n"
        "\t\t\tNormalsIndex: *3 {\n\t\t\t\ta: 0,99,-7\n\t\t\t}\n\t\t}\n\t}\n"
        "\tDeformer: 2, \"Deformer::s\", \"Skin\" {\n\t}\n"
        "\tDeformer: 3, \"Deformer::c\", \"Cluster\" {\n\t\tIndexes: *4 {\n\t\t\ta: 1,1000,-5,2147483647\n\t\t}\n"
        "\t\tWeights: *4 {\n\t\t\ta: 0.5,1,1,1\n\t\t}\n\t}\n"
        "\tAnimationCurveNode: 4, \"AnimCurveNode::T\", \"\" {\n\t\tProperties70: {\n"
        "\t\t\tP: \"d|X\", \"Number\", \"\", \"A\",1.5\n\t\t\tP: \"d|Z\", \"Number\", \"\", \"A\"\n\t\t}\n\t}\n"
        "\tAnimationCurve: 5, \"AnimCurve::\", \"\" {\n\t}\n"
        "\tMaterial: 6, \"Material::m\", \"\" {\n\t\tProperties70: {\n"
        "\t\t\tP: \"DiffuseColor\", \"Color\", \"\", \"A\",0.5\n\t\t}\n\t}\n"
        "}\nConnections: {\n\tC: \"OO\",2,1\n\tC: \"OO\",3,2\n\tC: \"OP\",5,4,\"d|X\"\n}\n";
    FbxTest::ScenePtr scene = LoadText(text);
    ASSERT_TRUE(scene) << ofbx::getError();
    const ofbx::Object* const* all = scene->allObjects();
    const ofbx::Geometry* geometry = nullptr;
    const ofbx::Cluster* cluster = nullptr;
    const ofbx::AnimationCurveNode* node = nullptr;
    const ofbx::Material* material = nullptr;
    for (int i = 0; i < scene->allObjectCount(); ++i)
    {
        if (all[i]->type() == ofbx::Object::GEOMETRY)
            geometry = static_cast<const ofbx::Geometry*>(all[i]);
        else if (all[i]->type() == ofbx::Object::CLUSTER)
            cluster = static_cast<const ofbx::Cluster*>(all[i]);
        else if (all[i]->type() == ofbx::Object::ANIMATION_CURVE_NODE)
            node = static_cast<const ofbx::AnimationCurveNode*>(all[i]);
        else if (all[i]->type() == ofbx::Object::MATERIAL)
            material = static_cast<const ofbx::Material*>(all[i]);
    }
    ASSERT_TRUE(geometry && cluster && node && material);
    // Normal indices beyond the data give zero normals.
    EXPECT_EQ(geometry->normals()[0].z, 1.0);
    EXPECT_EQ(geometry->normals()[1].z, 0.0);
    EXPECT_EQ(geometry->normals()[2].z, 0.0);
    // Only control point 1 exists among the cluster's indices.
    ASSERT_EQ(cluster->indicesCount(), 1);
    EXPECT_EQ(cluster->indices()[0], 1);
    EXPECT_EQ(cluster->weights()[0], 0.5);
    // A curve without keys gives the channel's default; a "P" without its value is skipped.
    for (const double time : {0.0, 1e300, -1e300, std::nan("")})
    {
        const ofbx::Vec3 v = node->nodeLocalTransform(time);
        EXPECT_EQ(v.x, 1.5);
        EXPECT_EQ(v.z, 0.0);
    }
    // A colour with one component of three keeps its default.
    EXPECT_EQ(material->diffuseColor().r, 1.0f);
    EXPECT_EQ(scene->mesh(-1), nullptr);
    EXPECT_EQ(scene->animationStack(0), nullptr);
    EXPECT_EQ(scene->takeRecord(nullptr), nullptr);
}
