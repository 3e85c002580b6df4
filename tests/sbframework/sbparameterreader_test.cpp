/*
 * Feeds short texts to the parameter reader and compares what arrives in the caller's variables,
 * from single numbers up to matrices, then goes the other way with ToString and reads the result
 * back. Reads accept whatever they are given and fall back to 0 or false, while the Is methods
 * tell whether the text as a whole is a value of the type. Many outputs are preset to a value the
 * case does not expect, so a read that writes nothing is caught. The last test changes the locale
 * of the calling thread and has to put it back before it returns.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <locale.h>

#include "common/commalocale.h"
#include "common/testutil.h"
#include "sbframework/sbparameterreader.h"

using SB::ParameterReader;

TEST(ParameterReader, Scalars)
{
    // The same text is read both ways: for "2.5e1" the integer read stops at the point and gives
    // 2, while the float read takes the exponent and gives 25.
    const struct
    {
        const char* text;
        int asInt;
        float asFloat;
    } cases[] = {
        {"  42abc", 42, 42.0f}, {"abc", 0, 0.0f}, {"-7", -7, -7.0f}, {"2.5e1", 2, 25.0f}, {"", 0, 0.0f},
    };
    for (const auto& c : cases)
    {
        int i = -1;
        float f = -1.0f;
        ParameterReader(c.text).ReadInt(i);
        ParameterReader(c.text).ReadFloat(f);
        EXPECT_EQ(i, c.asInt) << c.text;
        EXPECT_FLOAT_EQ(f, c.asFloat) << c.text;
    }

    // Strings are handed over as they are, with the blanks at both ends kept.
    std::string s;
    ParameterReader("  padded text \t").ReadString(s);
    EXPECT_EQ(s, "  padded text \t");
}

// Four exact spellings count, compared with case and without trimming. Anything else reads as
// false and is reported.
TEST(ParameterReader, BoolWordsAndTheAssertionForOthers)
{
    TestUtil::LogCapture log;
    const struct
    {
        const char* text;
        bool value;
        bool reported;
    } cases[] = {
        {"True", true, false}, {"1", true, false},   {"False", false, false}, {"0", false, false},
        {"true", false, true}, {"yes", false, true}, {"", false, true},       {" True", false, true},
    };
    for (const auto& c : cases)
    {
        // Emptied for each case, so a message left by an earlier text cannot satisfy or spoil the
        // check.
        log.Clear();
        // Starting from the opposite value proves that the read writes its result: for "yes" the
        // variable begins as true and must end as false.
        bool value = !c.value;
        ParameterReader(c.text).ReadBool(value);
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(log.Contains("W: Wrong string value for Bool variable. Got " + std::string(c.text) +
                               ", expected \"True\" or \"False\"\n"),
                  c.reported)
            << c.text << "\n"
            << log.Text();
    }
    log.Clear();
    bool value = true;
    ParameterReader("true").ReadBool(value);
    EXPECT_TRUE(log.Contains("sbframework/sbparameterreader("));
    // The text of the asserted condition is matched word for word, so rewording that condition in
    // the reader changes what is expected here.
    EXPECT_TRUE(log.Contains(
        "false || strcmp(m_string.c_str(), \"True\") == 0 || strcmp(m_string.c_str(), \"False\") == 0 || "
        "strcmp(m_string.c_str(), \"0\") == 0 || strcmp(m_string.c_str(), \"1\") == 0\n"))
        << log.Text();
}

TEST(ParameterReader, CompoundValues)
{
    glm::quat q(0.5f, 0.5f, 0.5f, 0.5f);
    ParameterReader("1 0 0 0").ReadQuat(q);
    EXPECT_EQ(q, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    // The first number is w, followed by x, y and z, the order ToString uses too.
    ParameterReader("4 1 2 3").ReadQuat(q);
    EXPECT_EQ(q.w, 4.0f);
    EXPECT_EQ(q.x, 1.0f);

    glm::mat3 m3;
    ParameterReader("1 2 3 4 5 6 7 8 9").ReadMat3(m3);
    EXPECT_EQ(m3[0], glm::vec3(1, 2, 3));
    EXPECT_EQ(m3[1], glm::vec3(4, 5, 6));
    EXPECT_EQ(m3[2], glm::vec3(7, 8, 9));

    glm::mat4 m4;
    ParameterReader("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16").ReadMat4(m4);
    EXPECT_EQ(m4[3], glm::vec4(13, 14, 15, 16));
    // The array overloads fill the same column order, so the last number of the text ends up in
    // the last element.
    float a16[16];
    ParameterReader("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16").ReadMat4(a16);
    EXPECT_EQ(a16[0], 1.0f);
    EXPECT_EQ(a16[15], 16.0f);
    float a9[9];
    ParameterReader("9 8 7 6 5 4 3 2 1").ReadMat3(a9);
    EXPECT_EQ(a9[8], 1.0f);

    glm::vec2 v2;
    ParameterReader("1 2 3 4").ReadVec2(v2); // extra tokens are ignored
    EXPECT_EQ(v2, glm::vec2(1, 2));

    glm::vec3 v3;
    // A word that is no number still uses up its component: "foo" becomes y = 0 and -1 goes to z
    // instead of moving up.
    ParameterReader("\t2.5xyz\nfoo  -1").ReadVec3(v3); // each token through atof on its own
    EXPECT_EQ(v3, glm::vec3(2.5f, 0.0f, -1.0f));
}

TEST(ParameterReader, ShortCompoundValuesReadMissingComponentsAsZero)
{
    // The 9s would survive in components the read skipped, so the zeros prove that missing ones
    // are written.
    glm::vec4 v4(9.0f);
    ParameterReader("1 2").ReadVec4(v4);
    EXPECT_EQ(v4, glm::vec4(1, 2, 0, 0));
    glm::vec3 v3(9.0f);
    ParameterReader("").ReadVec3(v3);
    EXPECT_EQ(v3, glm::vec3(0.0f));
    glm::mat4 m4(9.0f);
    ParameterReader("1 x").ReadMat4(m4);
    EXPECT_EQ(m4[0], glm::vec4(1, 0, 0, 0));
    EXPECT_EQ(m4[3], glm::vec4(0.0f));
    float a9[9];
    std::fill(std::begin(a9), std::end(a9), 9.0f);
    ParameterReader("   ").ReadMat3(a9);
    for (float f : a9)
        EXPECT_EQ(f, 0.0f);
    glm::quat q;
    // The two words give w and x, and y and z are missing. All four become 0, so bad text yields a
    // zero quaternion and not the identity.
    ParameterReader("words only").ReadQuat(q);
    EXPECT_EQ(q.w, 0.0f);
    EXPECT_EQ(q.z, 0.0f);
}

TEST(ParameterReader, ComponentCount)
{
    // Any run of whitespace, vertical tab and form feed included, is one separator, and blanks at
    // the ends add no component.
    const std::pair<const char*, int> cases[] = {
        {"1 2 3 4", 4}, {"", 0}, {" a\tb\n", 2}, {"\v\f\r", 0}, {"one", 1}, {"  x  y  z  ", 3},
    };
    for (const auto& [text, count] : cases)
        EXPECT_EQ(ParameterReader(text).GetComponentCount(), count) << text;
}

TEST(ParameterReader, WritingAndReadingBack)
{
    // Floats are written with six fixed decimals, so anything that rounds to zero there is lost,
    // as the read-back of 0.0000001f further down shows.
    EXPECT_EQ(ParameterReader::ToString(-12), "-12");
    EXPECT_EQ(ParameterReader::ToString(1.5f), "1.500000");
    EXPECT_EQ(ParameterReader::ToString(0.0000001f), "0.000000");
    EXPECT_EQ(ParameterReader::ToString(true), "True");
    EXPECT_EQ(ParameterReader::ToString(false), "False");
    // Without an overload for character pointers the literal would turn into a bool, since that
    // built-in conversion wins over constructing a std::string, and the result would be "True".
    EXPECT_EQ(ParameterReader::ToString("text"), "text"); // not the bool overload
    EXPECT_EQ(ParameterReader::ToString(std::string(" a b ")), " a b ");
    EXPECT_EQ(ParameterReader::ToString(glm::vec2(1, -2)), "1.000000 -2.000000");
    EXPECT_EQ(ParameterReader::ToString(glm::vec4(1, 2, 3, 4)), "1.000000 2.000000 3.000000 4.000000");
    EXPECT_EQ(ParameterReader::ToString(glm::quat(1, 0, 0, 0)), "1.000000 0.000000 0.000000 0.000000");
    EXPECT_EQ(ParameterReader::ToString(glm::mat3(1, 2, 3, 4, 5, 6, 7, 8, 9)),
              "1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000 8.000000 9.000000");
    // 39 integer digits, the point and six decimals make 46 characters.
    EXPECT_EQ(ParameterReader::ToString(3.0e38f).size(), 46u); // 39 integer digits, no cut

    float f = 1.0f;
    ParameterReader(ParameterReader::ToString(0.0000001f)).ReadFloat(f);
    EXPECT_EQ(f, 0.0f);

    // These values need at most six decimals, so the round trip is exact and can be compared with
    // plain equality.
    const glm::mat4 m(1.25f, -2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0.5f);
    glm::mat4 back;
    ParameterReader(ParameterReader::ToString(m)).ReadMat4(back);
    EXPECT_EQ(back, m);
    const glm::quat q(0.25f, -0.5f, 0.75f, 1.0f);
    glm::quat qBack;
    ParameterReader(ParameterReader::ToString(q)).ReadQuat(qBack);
    EXPECT_EQ(qBack, q);
    const glm::vec3 v(0.125f, 100.5f, -3.0f);
    glm::vec3 vBack;
    ParameterReader(ParameterReader::ToString(v)).ReadVec3(vBack);
    EXPECT_EQ(vBack, v);
    bool b = false;
    ParameterReader(ParameterReader::ToString(true)).ReadBool(b);
    EXPECT_TRUE(b);
    int i = 0;
    // The smallest int is written as a subtraction because 2147483648 is no int literal, and a
    // wider type would change which overload is meant.
    ParameterReader(ParameterReader::ToString(-2147483647 - 1)).ReadInt(i);
    EXPECT_EQ(i, -2147483647 - 1);
}

// Whether a text is exactly one value of its type, so that its read gives what the text says: the
// reads above take any text, these tell which texts they took only in part.
TEST(ParameterReader, WhetherATextReadsWholeAsItsType)
{
    // The edges matter here: 2147483648 is one above the int range yet a valid float, "0x10"
    // counts as a float but not as an int, and "1e39" exceeds the largest float. "1" and "0" are
    // ints, floats and bools at once.
    const struct
    {
        const char* text;
        bool isInt, isFloat, isBool;
    } cases[] = {
        {"42", true, true, false},         {" -7 ", true, true, false},     {"1", true, true, true},
        {"0", true, true, true},           {"True", false, false, true},    {"False", false, false, true},
        {"true", false, false, false},     {"banana", false, false, false}, {"", false, false, false},
        {"12abc", false, false, false},    {"0x10", false, true, false},   {"99999999999", false, true, false},
        {"2147483647", true, true, false}, {"-2147483648", true, true, false}, {"2147483648", false, true, false},
        {"1e-7", false, true, false},      {"0.1234567", false, true, false}, {"1e39", false, false, false},
        {"nan", false, false, false},      {"inf", false, false, false},    {"1 2", false, false, false},
        {"1.5x", false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const ParameterReader reader(c.text);
        EXPECT_EQ(reader.IsInt(), c.isInt);
        EXPECT_EQ(reader.IsFloat(), c.isFloat);
        EXPECT_EQ(reader.IsBool(), c.isBool);
    }
    // The count must match exactly: a number too few, one too many or a word among them makes the
    // answer false.
    EXPECT_TRUE(ParameterReader("1 2.5 -3e2").IsFloats(3));
    EXPECT_FALSE(ParameterReader("1 2.5").IsFloats(3));
    EXPECT_FALSE(ParameterReader("1 2.5 3 4").IsFloats(3));
    EXPECT_FALSE(ParameterReader("1 x 3").IsFloats(3));
    EXPECT_TRUE(ParameterReader(" 1\t0 0\n0 ").IsFloats(4));
}

// Texts of every locale the process or one of its threads runs in (a host that set a comma-decimal
// one) read and write numbers with a point: the files they belong to are read by other programs.
TEST(ParameterReader, NumbersKeepTheirPointInACommaDecimalLocale)
{
    TestUtil::CommaLocale comma;
    // Stops here when the locale is not available, before the thread's locale has been touched.
    ASSERT_TRUE(comma.Get());
    const locale_t previous = uselocale(comma.Get());
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    // From the switch on, only EXPECT checks are used. A failing ASSERT would return at once, skip
    // the restore at the end and leave this thread in the comma locale for later tests.
    EXPECT_STREQ(probe, "0,5"); // the locale is in force
    float f = 0.0f;
    // A parse that followed the locale would stop at the point and give 0.
    SB::ParameterReader("0.25").ReadFloat(f);
    EXPECT_EQ(f, 0.25f);
    glm::vec3 v(0.0f);
    SB::ParameterReader("1.5 -2.75 1e-3").ReadVec3(v);
    EXPECT_EQ(v, glm::vec3(1.5f, -2.75f, 1e-3f));
    EXPECT_TRUE(SB::ParameterReader("1.000000").IsFloat());
    // The comma is refused even while the locale in force uses it.
    EXPECT_FALSE(SB::ParameterReader("1,5").IsFloat());
    EXPECT_TRUE(SB::ParameterReader("0.5 1.5").IsFloats(2));
    EXPECT_EQ(SB::ParameterReader::ToString(0.5f), "0.500000");
    EXPECT_EQ(SB::ParameterReader::ToString(glm::vec2(-1.25f, 3.0f)), "-1.250000 3.000000");
    // Done while comma still exists, so the thread no longer uses its handle when it goes out of
    // scope.
    uselocale(previous);
}
