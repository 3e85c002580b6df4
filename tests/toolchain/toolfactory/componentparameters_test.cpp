// Typed component parameters read from "parameter" elements: one table of type words and values
// (quaternions w first, matrices column by column), unknown type words, repeated names and the
// null parameter.
#include <gtest/gtest.h>

#include <string>

#include <glm/gtc/quaternion.hpp>
#include <pugixml.hpp>

#include "toolchain/toolfactory/componentparameters.h"

namespace
{
// The parameters of an element written as XML text.
ComponentParameters Read(const std::string& xml)
{
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(xml.c_str())) << xml;
    return ReadComponentParameters(document.first_child());
}
} // namespace

TEST(ComponentParameters, EachTypeWordReadsItsValue)
{
    const ComponentParameters p = Read(R"(<c>
        <parameter name="i" type="int" value="  -42abc"/>
        <parameter name="i0" type="int" value="x7"/>
        <parameter name="f" type="float" value="2.5e-1 junk"/>
        <parameter name="s" type="string" value="  with blanks  "/>
        <parameter name="v2" type="vec2" value="1 -2"/>
        <parameter name="v3" type="vec3" value="0.5 1 2 99"/>
        <parameter name="v4" type="vec4" value="1 2 3 4"/>
        <parameter name="q1" type="quat" value="1 0 0 0"/>
        <parameter name="q" type="quat" value="0.5 0.1 0.2 0.3"/>
        <parameter name="m3" type="mat3" value="1 2 3 4 5 6 7 8 9"/>
        <parameter name="m4" type="mat4" value="1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"/>
        <parameter name="F" type="Float" value="3"/>
        <parameter name="none" value="3"/>
        <other name="ignored" type="int" value="1"/>
    </c>)");
    EXPECT_EQ(p.size(), 13u);
    EXPECT_EQ(ComponentParameterRead<int32_t>(p.Find("i")), -42);
    EXPECT_EQ(ComponentParameterRead<int32_t>(p.Find("i0")), 0);
    EXPECT_FLOAT_EQ(ComponentParameterRead<float>(p.Find("f")), 0.25f);
    EXPECT_EQ(ComponentParameterRead<std::string>(p.Find("s")), "  with blanks  ");
    EXPECT_EQ(ComponentParameterRead<glm::vec2>(p.Find("v2")), glm::vec2(1.0f, -2.0f));
    EXPECT_EQ(ComponentParameterRead<glm::vec3>(p.Find("v3")), glm::vec3(0.5f, 1.0f, 2.0f));
    EXPECT_EQ(ComponentParameterRead<glm::vec4>(p.Find("v4")), glm::vec4(1.0f, 2.0f, 3.0f, 4.0f));
    // The first number is the real part.
    const glm::quat identity = ComponentParameterRead<glm::quat>(p.Find("q1"));
    EXPECT_EQ(identity.w, 1.0f);
    EXPECT_EQ(identity.x, 0.0f);
    EXPECT_EQ(identity.y, 0.0f);
    EXPECT_EQ(identity.z, 0.0f);
    const glm::quat q = ComponentParameterRead<glm::quat>(p.Find("q"));
    EXPECT_FLOAT_EQ(q.w, 0.5f);
    EXPECT_FLOAT_EQ(q.x, 0.1f);
    EXPECT_FLOAT_EQ(q.y, 0.2f);
    EXPECT_FLOAT_EQ(q.z, 0.3f);
    // Column by column: the first three numbers are the first column.
    const glm::mat3 m3 = ComponentParameterRead<glm::mat3>(p.Find("m3"));
    EXPECT_EQ(m3[0], glm::vec3(1, 2, 3));
    EXPECT_EQ(m3[2], glm::vec3(7, 8, 9));
    EXPECT_EQ(m3[1][0], 4.0f);
    const glm::mat4 m4 = ComponentParameterRead<glm::mat4>(p.Find("m4"));
    EXPECT_EQ(m4[0], glm::vec4(1, 2, 3, 4));
    EXPECT_EQ(m4[3], glm::vec4(13, 14, 15, 16));
    EXPECT_EQ(p.Find("m4").GetType(), "mat4");
    EXPECT_EQ(p.Find("m4").GetName(), "m4");
    EXPECT_FALSE(p.Find("m4").IsNull());

    // A type word that is not in the table (case matters, or none at all): the name is there,
    // the parameter is the null one.
    for (const char* name : {"F", "none"})
    {
        EXPECT_TRUE(p.Contains(name)) << name;
        EXPECT_TRUE(p.Find(name).IsNull()) << name;
    }
    EXPECT_FALSE(p.Contains("ignored"));
}

// The null parameter: empty name and type, and read as any type it gives that type's empty value.
TEST(ComponentParameters, AMissingNameFindsTheNullParameter)
{
    const ComponentParameters empty;
    const ComponentParameter& null = empty.Find("anything");
    EXPECT_TRUE(null.IsNull());
    EXPECT_FALSE(empty.Contains("anything"));
    EXPECT_EQ(null.GetName(), "");
    EXPECT_EQ(null.GetType(), "");
    EXPECT_EQ(&null, &ComponentParameter::Null());
    EXPECT_EQ(ComponentParameterRead<std::string>(null), "");
    EXPECT_EQ(ComponentParameterRead<int32_t>(null), 0);
    EXPECT_EQ(ComponentParameterRead<float>(null), 0.0f);
    EXPECT_EQ(ComponentParameterRead<glm::vec3>(null), glm::vec3(0.0f));
    EXPECT_EQ(ComponentParameterRead<glm::mat4>(null), glm::mat4(1.0f));
    // A parameter read as another type than its own gives that type's empty value.
    const ComponentParameters p = Read(R"(<c><parameter name="s" type="string" value="7"/></c>)");
    EXPECT_EQ(ComponentParameterRead<int32_t>(p.Find("s")), 0);
    EXPECT_EQ(ComponentParameterRead<glm::vec3>(p.Find("s")), glm::vec3(0.0f));
}

// Of two elements with one name the second is found; too few numbers read the missing ones as 0.
TEST(ComponentParameters, TheLaterOfTwoNamesWinsAndMissingNumbersAreZero)
{
    const ComponentParameters p = Read(R"(<c>
        <parameter name="a" type="float" value="1"/>
        <parameter name="a" type="vec3" value="4 5"/>
        <parameter name="m" type="mat3" value="2"/>
        <parameter name="q" type="quat" value=""/>
    </c>)");
    EXPECT_EQ(p.size(), 3u);
    EXPECT_EQ(p.Find("a").GetType(), "vec3");
    EXPECT_EQ(ComponentParameterRead<glm::vec3>(p.Find("a")), glm::vec3(4.0f, 5.0f, 0.0f));
    EXPECT_EQ(ComponentParameterRead<float>(p.Find("a")), 0.0f);
    const glm::mat3 m = ComponentParameterRead<glm::mat3>(p.Find("m"));
    EXPECT_EQ(m[0], glm::vec3(2.0f, 0.0f, 0.0f));
    EXPECT_EQ(m[1], glm::vec3(0.0f));
    const glm::quat q = ComponentParameterRead<glm::quat>(p.Find("q"));
    EXPECT_EQ(glm::vec4(q.w, q.x, q.y, q.z), glm::vec4(0.0f));
    // ParseComponentParameter of an unknown word gives an empty handle.
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<parameter name="x" type="double" value="1"/>)"));
    EXPECT_EQ(ParseComponentParameter(document.first_child()), nullptr);
}
