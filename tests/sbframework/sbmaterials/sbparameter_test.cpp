// Parameter storage, setters, XML values and global registration, on plain memory blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "common/testutil.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbparameterreader.h"

using SB::Parameter;
using SB::Shader;

namespace
{
// The offset counts four-byte words from the start of the block, not bytes: a parameter made with
// offset 2 is written from block[2] on. The parameter starts as not global, with a count of 1.
Parameter Make(int32_t type, uint32_t offset, int32_t location = 3)
{
    return Parameter(Shader::Uniform{location, type, 1}, offset, false);
}

// The node returned is only a handle into doc, so doc must outlive it. Loading again into the same
// doc drops the earlier tree and with it the nodes handed out before.
pugi::xml_node ParameterNode(pugi::xml_document& doc, const char* xml)
{
    EXPECT_TRUE(doc.load_string(xml));
    return doc.first_child();
}
} // namespace

TEST(ParameterReader, Values)
{
    // The outputs start at values no case expects, so a read that leaves its variable untouched
    // fails the check.
    int i = -1;
    SB::ParameterReader("  42abc").ReadInt(i);
    EXPECT_EQ(i, 42);
    SB::ParameterReader("abc").ReadInt(i);
    EXPECT_EQ(i, 0);
    float f = -1;
    SB::ParameterReader("2.5e1x").ReadFloat(f);
    EXPECT_FLOAT_EQ(f, 25.0f);
    glm::vec2 v2;
    SB::ParameterReader("1 2 3 4").ReadVec2(v2);
    EXPECT_EQ(v2, glm::vec2(1, 2));
    glm::vec4 v4(9.0f);
    SB::ParameterReader("1\t2.5abc").ReadVec4(v4); // missing components read as 0
    EXPECT_EQ(v4, glm::vec4(1, 2.5f, 0, 0));
    glm::mat3 m3;
    SB::ParameterReader("1 2 3 4 5 6 7 8 9").ReadMat3(m3);
    EXPECT_EQ(m3[0], glm::vec3(1, 2, 3)); // column-major
    EXPECT_EQ(m3[1], glm::vec3(4, 5, 6));
    // Four numbers make one column, so the fourth column begins at index 3 x 4 = 12, where the 5
    // lands.
    float m4[16];
    SB::ParameterReader("1 0 0 0 0 1 0 0 0 0 1 0 5 6 7 1").ReadMat4(m4);
    EXPECT_EQ(m4[12], 5.0f);
}

TEST(Parameter, StorageTable)
{
    // Four bytes per component, with no padding between matrix columns: a mat3 takes 9 x 4 = 36. A
    // type with 0 bytes gets no storage at all.
    struct Case
    {
        int32_t type;
        int bytes;
    } cases[] = {
        {Shader::SB_INT, 4},         {Shader::SB_FLOAT, 4},         {Shader::SB_SAMPLER_2D, 4},
        {Shader::SB_SAMPLER_3D, 4},  {Shader::SB_FLOAT_VEC2, 8},    {GL_INT_VEC2, 8},
        {Shader::SB_FLOAT_VEC3, 12}, {GL_INT_VEC3, 12},             {Shader::SB_FLOAT_VEC4, 16},
        {GL_INT_VEC4, 16},           {Shader::SB_FLOAT_MAT3, 36},   {Shader::SB_FLOAT_MAT4, 64},
        {GL_SAMPLER_CUBE, 0},        {GL_BOOL, 0},                  {GL_UNSIGNED_INT, 0},
        {GL_SAMPLER_BUFFER, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parameter::StorageBytes(c.type), c.bytes) << std::hex << c.type;
    // An offset with all 32 bits set comes back without its top bit, and the global flag still
    // reads back as given.
    Parameter p(Shader::Uniform{7, Shader::SB_FLOAT, 2}, 0xFFFFFFFFu, true);
    EXPECT_EQ(p.GetOffset(), 0x7FFFFFFFu); // 31 bits
    EXPECT_TRUE(p.IsGlobal());
    EXPECT_EQ(p.GetCount(), 2);
}

TEST(Parameter, SettersWriteAtTheirOffsetAndRefuseOtherTypes)
{
    // The mat3 at offset 6 reaches furthest, to word 14, so word 15 must keep its zero.
    float block[20] = {};
    Make(Shader::SB_FLOAT_VEC3, 2).SetVec3(block, glm::vec3(1, 2, 3));
    EXPECT_EQ(block[2], 1.0f);
    EXPECT_EQ(block[4], 3.0f);
    Make(Shader::SB_SAMPLER_2D, 5).SetInt(block, 7);
    int stored = 0;
    // The block holds the bits of the integer, not 7.0f, so they are copied out before the
    // comparison.
    std::memcpy(&stored, &block[5], 4);
    EXPECT_EQ(stored, 7);
    // A diagonal of 2 sits at elements 0, 4 and 8 of the matrix, that is at words 6, 10 and 14.
    Make(Shader::SB_FLOAT_MAT3, 6).SetMat3(block, glm::mat3(2.0f));
    EXPECT_EQ(block[6], 2.0f);
    EXPECT_EQ(block[14], 2.0f);
    EXPECT_EQ(block[15], 0.0f);

    // A mat4 into a float parameter near the end of a block would run past it: refused.
    TestUtil::LogCapture log;
    float small[2] = {5.0f, 5.0f};
    Make(Shader::SB_FLOAT, 1).SetMat4(small, glm::mat4(1.0f));
    EXPECT_EQ(small[1], 5.0f);
    // Path and line number are part of the expected text, so a change to either in the logged
    // message breaks this check.
    EXPECT_TRUE(log.Contains("E: Assertion failed: GetType() == Shader::SB_FLOAT_MAT4\n"
                             "File:sbframework/sbmaterials/sbparameter\nline:119\n"))
        << log.Text();
    // One float would fit into a vec4, yet the setter refuses it: setters want the exact type,
    // unlike Parse, which takes a smaller value.
    Make(Shader::SB_FLOAT_VEC4, 0).SetFloat(small, 1.0f);
    EXPECT_TRUE(log.Contains("line:167\n"));
    EXPECT_EQ(small[0], 5.0f);
}

TEST(Parameter, XmlValuesByType)
{
    // Expected lists are padded with zeros to the full block, so an empty list means that nothing
    // was written.
    struct Case
    {
        int32_t uniformType;
        const char* xml;
        std::vector<float> expected; // the block of 18 words after parsing at offset 1
    } cases[] = {
        {Shader::SB_FLOAT, R"(<parameter value="0.5" type="float"/>)", {0, 0.5f}},
        {Shader::SB_FLOAT_VEC3, R"(<parameter value="1 2 3" type="vec3"/>)", {0, 1, 2, 3}},
        {Shader::SB_FLOAT_VEC4, R"(<parameter value="1 2" type="vec4"/>)", {0, 1, 2, 0, 0}},
        {Shader::SB_FLOAT_VEC4, R"(<parameter value="4" type="float"/>)", {0, 4}}, // smaller fits
        {Shader::SB_FLOAT_MAT3, R"(<parameter value="1 2 3 4 5 6 7 8 9" type="mat3"/>)", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {Shader::SB_FLOAT, R"(<parameter value="1" type="bool"/>)", {}},         // unknown type
        {Shader::SB_FLOAT, R"(<parameter value="1" type="Float"/>)", {}},        // case matters
        {Shader::SB_FLOAT, R"(<parameter value="1 2 3" type="mat4"/>)", {}},     // larger: refused
        {GL_SAMPLER_CUBE, R"(<parameter value="2" type="samplerCube"/>)", {}},   // no storage
    };
    for (const Case& c : cases)
    {
        // A mat4 at offset 1 would fill words 1 to 16. With 18 words, a write that should have
        // been refused shows up in the comparison instead of running past the block.
        std::vector<float> block(18, 0.0f);
        pugi::xml_document doc;
        Make(c.uniformType, 1).Parse(ParameterNode(doc, c.xml), block.data());
        std::vector<float> expected = c.expected;
        expected.resize(18, 0.0f);
        EXPECT_EQ(block, expected) << c.xml;
    }
    // A sampler value is stored as integer bits, which the float table above cannot express, so it
    // is checked on its own.
    std::vector<float> block(2, 0.0f);
    pugi::xml_document doc;
    Make(Shader::SB_SAMPLER_2D, 1).Parse(ParameterNode(doc, R"(<parameter value="3" type="sampler2D"/>)"), block.data());
    int unit = 0;
    std::memcpy(&unit, &block[1], 4);
    EXPECT_EQ(unit, 3);

    TestUtil::LogCapture log;
    // The refusal names the parameter and the type as the XML gives them.
    Make(Shader::SB_FLOAT, 0).Parse(ParameterNode(doc, R"(<parameter name="u_gain" value="1" type="mat4"/>)"),
                                    block.data());
    EXPECT_TRUE(log.Contains("Parameter \"u_gain\" of type \"mat4\" does not fit its uniform")) << log.Text();
}

TEST(Parameter, GlobalsArePackedInRegistrationOrder)
{
    // The offsets expected below start from 0, which holds only while no other code has registered
    // a global with this manager before.
    SB::MaterialManager* manager = SB::MaterialManager::Instance();
    EXPECT_EQ(manager->GetGlobalValues()[0], 0.0f);
    Parameter direction = Make(Shader::SB_FLOAT_VEC3, 9, 4);
    Parameter gain = Make(Shader::SB_FLOAT, 2, 5);
    Parameter matrix = Make(Shader::SB_FLOAT_MAT4, 0, 6);
    // Registration rewrites the offset of the parameter passed in. The vec3 takes words 0 to 2,
    // the float word 3 and the mat4 words 4 to 19, without alignment gaps; the offsets 9, 2 and 0
    // given to Make are dropped.
    manager->AddGlobalParameter("g_direction", direction);
    manager->AddGlobalParameter("g_gain", gain);
    manager->AddGlobalParameter("g_matrix", matrix);
    EXPECT_EQ(direction.GetOffset(), 0u);
    EXPECT_EQ(gain.GetOffset(), 3u);
    EXPECT_EQ(matrix.GetOffset(), 4u);
    EXPECT_TRUE(matrix.IsGlobal());
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(manager->GetGlobalValues()[i], 0.0f);

    // A second record of the same name joins the global with its own location.
    Parameter other = Make(Shader::SB_FLOAT, 0, 11);
    manager->AddGlobalParameter("g_gain", other);
    EXPECT_EQ(other.GetOffset(), 3u);
    EXPECT_TRUE(other.IsGlobal());
    EXPECT_EQ(other.GetLocation(), 11);
    ASSERT_NE(manager->FindGlobalParameter("g_gain"), nullptr);
    // The manager's own record keeps the location of the first registration; only the offset is
    // shared.
    EXPECT_EQ(manager->FindGlobalParameter("g_gain")->GetLocation(), 5);
    EXPECT_EQ(manager->FindGlobalParameter("g_none"), nullptr);

    // One of another type stays local.
    TestUtil::LogCapture log;
    // A refused parameter keeps its own offset, so it still addresses its local block.
    Parameter wrong = Make(Shader::SB_FLOAT_VEC4, 8, 12);
    manager->AddGlobalParameter("g_gain", wrong);
    EXPECT_FALSE(wrong.IsGlobal());
    EXPECT_EQ(wrong.GetOffset(), 8u);
    EXPECT_TRUE(log.Contains("registered with another type")) << log.Text();
}
