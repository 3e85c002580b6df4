/*
 * Fixes which texts SB::ParseJSON accepts, what it leaves in the value and the error after a
 * refusal, and how JSONParseOptions narrows the choice. The first test uses the default options,
 * with arrays nested to either side of the depth limit; the second sets the strict options.
 */
#include "misc/jsonparse.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

namespace
{
// Nested(2) gives "[[]]", so the depth is exactly the argument and 256 and 257 differ by a single
// level.
std::string Nested(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}
} // namespace

TEST(JSONParse, ReadsDocumentsAndRefusesBadTextWithAReason)
{
    struct Case
    {
        std::string text;
        bool parses;
    };
    const Case cases[] = {
        {R"({"a": [1, 2, {"b": "c"}]})", true},
        {"// a comment\n{\"a\": 1}", true},
        {Nested(256), true},
        {Nested(257), false},
        // Past the library's own limit, where it throws instead of returning false.
        {Nested(5000), false},
        {std::string(100000, '{'), false},
        {"{\"a\": ", false},
        {"", false},
        {"{\"a\": 1} trailing", true},
    };
    for (const Case& c : cases)
    {
        // Starting from 42 shows that a refusal really clears the value.
        Json::Value value(42);
        std::string error;
        const bool parsed = SB::ParseJSON(c.text, value, &error);
        EXPECT_EQ(parsed, c.parses) << c.text.substr(0, 40);
        if (parsed)
            EXPECT_TRUE(error.empty());
        else
        {
            EXPECT_TRUE(value.isNull()) << "a refused text leaves no partial value";
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
    }
    Json::Value value;
    ASSERT_TRUE(SB::ParseJSON(R"({"a": [1, 2, {"b": "c"}]})", value));
    EXPECT_EQ(value["a"][2]["b"].asString(), "c");
}

TEST(JSONParse, OptionsRefuseCommentsExtraTextAndScalarRoots)
{
    Json::Value value;
    SB::JSONParseOptions strict;
    strict.allowComments = false;
    strict.strictRoot = true;
    strict.failIfExtra = true;
    EXPECT_FALSE(SB::ParseJSON("// c\n{}", value, nullptr, strict));
    EXPECT_FALSE(SB::ParseJSON("{} x", value, nullptr, strict));
    EXPECT_FALSE(SB::ParseJSON("3", value, nullptr, strict));
    // The same text passes with the default options, so the refusal above comes from strictRoot.
    EXPECT_TRUE(SB::ParseJSON("3", value));
    EXPECT_EQ(value.asInt(), 3);
}
