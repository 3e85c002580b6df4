// Array and layer decoding of the FBX reader: binary arrays raw and deflated, ASCII arrays, the
// vector readers, layer mapping and reference, expansion and remapping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/openfbx/fbxtestutil.h"

using FbxTest::Fixtures;
using FbxTest::Load;
using FbxTest::LoadText;

namespace
{
// The properties of the element "A" of arrays.fbx: 'i' 1, 2, 3 deflated; 'i' 4, 5, 6 raw; 'd'
// 1.5, 2.5 raw; 'f' 1 to 6 deflated; 'l' 7 raw; an empty 'i'.
class FbxArrays : public ::testing::Test
{
protected:
    // The fixture is loaded anew for each test. A fatal failure in here keeps the test body from
    // running, so the tests can use the scene and the property list without checking them again.
    void SetUp() override
    {
        m_scene = Load(Fixtures::Bytes("arrays.fbx"));
        ASSERT_TRUE(m_scene) << ofbx::getError();
        const ofbx::Element* a = FbxTest::TopLevel(*m_scene, "A");
        ASSERT_NE(a, nullptr);
        // Properties form a linked list in file order, so the position in m_p is the position in
        // the element: m_p[0] is the deflated 'i' array and m_p[5] the empty one.
        for (const ofbx::Property* p = a->firstProperty(); p; p = p->nextProperty())
            m_p.push_back(p);
        // The tests index m_p directly up to 5, so a shorter list has to stop them here.
        ASSERT_EQ(m_p.size(), 6u);
    }
    FbxTest::ScenePtr m_scene;
    // Plain pointers into m_scene's element tree, valid only while m_scene holds the scene.
    std::vector<const ofbx::Property*> m_p;
};
} // namespace

// The second argument of the fixed-buffer readers is the room in bytes, not in items: three 4-byte
// ints need 12, two doubles 16, one 64-bit integer 8.
TEST_F(FbxArrays, FixedBuffers)
{
    int ints[4] = {0, 0, 0, 0};
    EXPECT_EQ(m_p[0]->arrayCount(), 3);
    EXPECT_TRUE(m_p[0]->readInts(ints, 12));
    EXPECT_EQ(std::vector<int>(ints, ints + 3), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(m_p[0]->readInts(ints, 8)); // deflated: needs the whole 12 bytes
    // Room beyond the stored 12 bytes is accepted. The array still fills only three ints, so only
    // three are compared.
    EXPECT_TRUE(m_p[1]->readInts(ints, 16));
    EXPECT_EQ(std::vector<int>(ints, ints + 3), (std::vector<int>{4, 5, 6}));
    EXPECT_FALSE(m_p[1]->readInts(ints, 8)); // raw: stored length 12 > 8
    double doubles[2];
    EXPECT_TRUE(m_p[2]->readDoubles(doubles, 16));
    EXPECT_EQ(doubles[1], 2.5);
    ofbx::i64 longs[1];
    EXPECT_TRUE(m_p[4]->readI64s(longs, 8));
    EXPECT_EQ(longs[0], 7);
    // Not an array type: nothing to read.
    int scalar = 0;
    // The scene must stay in a variable of its own, because id points into it.
    FbxTest::ScenePtr text = Load(Fixtures::Bytes("version_6200.fbx"));
    ASSERT_TRUE(text);
    const ofbx::Property* id = ofbx::Object::findChild(*FbxTest::TopLevel(*text, "Objects"), "Model")->firstProperty();
    EXPECT_FALSE(id->readInts(&scalar, 4));
    EXPECT_EQ(id->arrayCount(), 0);

    // Encoding 2 is neither raw nor deflated.
    FbxTest::ScenePtr bad = Load(Fixtures::Bytes("array_encoding2.fbx"));
    ASSERT_TRUE(bad);
    const ofbx::Property* odd = FbxTest::TopLevel(*bad, "A")->firstProperty();
    EXPECT_FALSE(odd->readInts(ints, 16));
    std::vector<int> vector;
    EXPECT_FALSE(ofbx::readIntVector(*odd, &vector));
}

// The int reader takes only 'i' arrays, while the double reader also converts from 'f' and 'i' but
// refuses 'l'.
TEST_F(FbxArrays, Vectors)
{
    std::vector<int> ints;
    EXPECT_TRUE(ofbx::readIntVector(*m_p[0], &ints));
    EXPECT_EQ(ints, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(ofbx::readIntVector(*m_p[2], &ints)); // 'd'
    EXPECT_FALSE(ofbx::readIntVector(*m_p[4], &ints)); // 'l'
    // The old 9 shows that reading an empty binary array succeeds and clears the vector, rather
    // than leaving earlier content in place.
    ints = {9};
    EXPECT_TRUE(ofbx::readIntVector(*m_p[5], &ints)); // empty 'i'
    EXPECT_TRUE(ints.empty());

    // Doubles from 'f' and 'i' arrays are converted item by item.
    std::vector<double> doubles;
    EXPECT_TRUE(ofbx::readDoubleVector(*m_p[3], &doubles));
    EXPECT_EQ(doubles, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(ofbx::readDoubleVector(*m_p[1], &doubles));
    EXPECT_EQ(doubles, (std::vector<double>{4, 5, 6}));
    EXPECT_FALSE(ofbx::readDoubleVector(*m_p[4], &doubles));

    // Items are grouped by three in stored order: 1 to 6 give (1, 2, 3) and (4, 5, 6), so the
    // second point starts with 4 and ends with 6.
    std::vector<ofbx::Vec3> points;
    std::vector<float> scratch;
    EXPECT_TRUE(ofbx::readVec3Vector(*m_p[3], &points, &scratch)); // 6 floats
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].x, 4.0);
    EXPECT_EQ(points[1].z, 6.0);
    std::vector<ofbx::Vec2> pairs;
    EXPECT_TRUE(ofbx::readVec2Vector(*m_p[2], &pairs, &scratch)); // 2 doubles
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].y, 2.5);
    // Unlike readDoubleVector, the Vec2 reader does not convert from ints.
    EXPECT_FALSE(ofbx::readVec2Vector(*m_p[0], &pairs, &scratch)); // 'i'
}

TEST(FbxTextArrays, ReadersParseCommaSeparatedNumbers)
{
    FbxTest::ScenePtr scene = LoadText("A: *3 {\n\ta: 1,2,3\n}\n"
                                       "UV: *8 {\n\ta: 0,0.5,1,1.5,2,2.5,3,3.5\n}\n"
                                       "M: *16 {\n\ta: 1,0,0,0,0,1,0,0,0,0,1,0,4,5,6,1\n}\n");
    ASSERT_TRUE(scene) << ofbx::getError();
    const ofbx::Property* a = FbxTest::TopLevel(*scene, "A")->firstProperty();
    // Text fills as many items as the buffer has room for: 8 bytes take 1 and 2 and leave the 3. A
    // binary array refuses a buffer that is too small for all of it.
    int two[2] = {0, 0};
    EXPECT_TRUE(a->readInts(two, 8));
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[1], 2);
    // Here 16 bytes ask for four numbers and the text has three, so the read fails.
    int four[4];
    EXPECT_FALSE(a->readInts(four, 16));
    std::vector<int> appended = {7};
    EXPECT_TRUE(ofbx::readIntVector(*a, &appended)); // text appends
    EXPECT_EQ(appended, (std::vector<int>{7, 1, 2, 3}));

    std::vector<ofbx::Vec2> uvs;
    std::vector<float> scratch;
    EXPECT_TRUE(ofbx::readVec2Vector(*FbxTest::TopLevel(*scene, "UV")->firstProperty(), &uvs, &scratch));
    // Eight numbers make four pairs; the last pair is items 6 and 7, which are 3 and 3.5.
    ASSERT_EQ(uvs.size(), 4u);
    EXPECT_EQ(uvs[3].x, 3.0);
    EXPECT_EQ(uvs[3].y, 3.5);

    ofbx::Matrix m;
    // One matrix is 16 doubles of 8 bytes, hence 128. The numbers keep their order, so items 12 to
    // 14 are 4, 5, 6.
    EXPECT_TRUE(ofbx::readMatrices(*FbxTest::TopLevel(*scene, "M")->firstProperty(), &m, 128));
    EXPECT_EQ(m.m[12], 4.0);
    EXPECT_EQ(m.m[14], 6.0);
}

TEST(FbxLayers, MappingAndReference)
{
    FbxTest::ScenePtr scene = LoadText(
        "L1: 0 {\n\tMappingInformationType: \"ByVertex\"\n\tReferenceInformationType: \"Direct\"\n"
        "\tNormals: *6 {\n\t\ta: 0,0,1,0,1,0\n\t}\n}\n"
        "L2: 0 {\n\tMappingInformationType: \"ByPolygonVertex\"\n\tReferenceInformationType: "
        "\"IndexToDirect\"\n"
        "\tNormals: *3 {\n\t\ta: 1,0,0\n\t}\n}\n"
        "L3: 0 {\n\tMappingInformationType: \"ByVertexX\"\n\tNormals: *3 {\n\t\ta: 1,0,0\n\t}\n}\n"
        "L4: 0 {\n\tReferenceInformationType: \"Index\"\n\tNormals: *3 {\n\t\ta: 1,0,0\n\t}\n}\n"
        "L5: 0 {\n\tMappingInformationType: \"ByPolygon\"\n}\n"
        "L6: 0 {\n\tMappingInformationType: \"ByVertexX\"\n\tReferenceInformationType: \"IndexToDirect\"\n"
        "\tNormalsIndex: *2 {\n\t\ta: 0,0\n\t}\n}\n");
    ASSERT_TRUE(scene) << ofbx::getError();
    std::vector<ofbx::Vec3> data;
    // The 5 here and the -7 below are marks that no layer contains; they show whether readLayer
    // wrote its outputs or left them alone.
    std::vector<int> indices = {5};
    std::vector<float> scratch;
    int mapping = -7;
    ASSERT_TRUE(ofbx::readLayer(*FbxTest::TopLevel(*scene, "L1"), "Normals", "NormalsIndex", &data, &indices, &mapping,
                                &scratch));
    EXPECT_EQ(mapping, ofbx::MAPPING_BY_VERTEX);
    EXPECT_TRUE(indices.empty());
    EXPECT_EQ(data.size(), 2u);

    data.clear();
    ASSERT_TRUE(ofbx::readLayer(*FbxTest::TopLevel(*scene, "L2"), "Normals", "NormalsIndex", &data, &indices, &mapping,
                                &scratch));
    EXPECT_EQ(mapping, ofbx::MAPPING_BY_POLYGON_VERTEX);
    // L2 claims IndexToDirect but has no NormalsIndex child. That is accepted, and the empty index
    // list then makes expandLayer treat the data as direct.
    EXPECT_TRUE(indices.empty());
    std::vector<ofbx::Vec3> expanded;
    ASSERT_TRUE(ofbx::expandLayer(&expanded, mapping, data, indices, {0, 1, -3}));
    ASSERT_EQ(expanded.size(), 1u); // a copy of the data
    EXPECT_EQ(expanded[0].x, 1.0);

    // Whole texts only.
    for (const char* name : {"L3", "L4"})
    {
        // "ByVertexX" begins with a valid mapping and "Index" is the beginning of a valid
        // reference, so a prefix comparison in either direction would accept them.
        data.clear();
        EXPECT_FALSE(ofbx::readLayer(*FbxTest::TopLevel(*scene, name), "Normals", "NormalsIndex", &data, &indices,
                                     &mapping, &scratch))
            << name;
    }
    // A layer without its data child reads no items, whatever its mapping, reference and indices.
    for (const char* name : {"L5", "L6"})
    {
        // The outputs are marked again for each layer. The indices are cleared even so, while
        // mapping keeps its -7: L6's invalid mapping text does no harm because there is no data to
        // map.
        data.clear();
        indices = {5};
        mapping = -7;
        EXPECT_TRUE(ofbx::readLayer(*FbxTest::TopLevel(*scene, name), "Normals", "NormalsIndex", &data,
                                    &indices, &mapping, &scratch))
            << name;
        EXPECT_TRUE(data.empty()) << name;
        EXPECT_TRUE(indices.empty()) << name;
        EXPECT_EQ(mapping, -7) << name;
    }
}

TEST(FbxLayers, ExpandAndRemap)
{
    const std::vector<ofbx::Vec2> data = {{1, 2}, {3, 4}, {5, 6}};
    std::vector<ofbx::Vec2> out;
    // By polygon vertex through indices: -1 and 3 (the data size) give zero items.
    ASSERT_TRUE(ofbx::expandLayer(&out, ofbx::MAPPING_BY_POLYGON_VERTEX, data, {2, -1, 3, 0}, {}));
    ASSERT_EQ(out.size(), 4u);
    // Index 2 picks (5, 6) and index 0 picks (1, 2); valid indices run from 0 to 2.
    EXPECT_EQ(out[0].x, 5.0);
    // No data item has a negative component, so a zero sum means that all four values are zero.
    EXPECT_EQ(out[1].x + out[1].y + out[2].x + out[2].y, 0.0);
    EXPECT_EQ(out[3].y, 2.0);
    // By control point over the raw list 0, 1, -3 (the last entry is control point 2); a control
    // point beyond the data gives a zero item.
    ASSERT_TRUE(ofbx::expandLayer(&out, ofbx::MAPPING_BY_VERTEX, data, {}, {0, 1, -3, 7}));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].x, 1.0);
    EXPECT_EQ(out[1].x, 3.0);
    EXPECT_EQ(out[2].x, 5.0);
    EXPECT_EQ(out[3].x, 0.0);
    // No defined expansion: by polygon, and by control point with indices.
    EXPECT_FALSE(ofbx::expandLayer(&out, ofbx::MAPPING_BY_POLYGON, data, {}, {0, 1, -3}));
    EXPECT_FALSE(ofbx::expandLayer(&out, ofbx::MAPPING_BY_VERTEX, data, {0}, {0, 1, -3}));

    std::vector<ofbx::Vec3> normals = {{1, 0, 0}, {0, 1, 0}};
    // Entry i of the map names the old item that becomes item i, so the result is as long as the
    // map, here growing from two to five. Entries 5 and -1 name no item and give zero vectors.
    ofbx::remapToVertices(&normals, {1, 1, 5, -1, 0});
    ASSERT_EQ(normals.size(), 5u);
    EXPECT_EQ(normals[0].y, 1.0);
    EXPECT_EQ(normals[1].y, 1.0);
    EXPECT_EQ(normals[2].x + normals[2].y + normals[2].z + normals[3].x + normals[3].y, 0.0);
    EXPECT_EQ(normals[4].x, 1.0);
    // An empty layer stays empty: the map's two entries do not turn it into two zero vectors.
    std::vector<ofbx::Vec3> empty;
    ofbx::remapToVertices(&empty, {0, 1});
    EXPECT_TRUE(empty.empty());
}
