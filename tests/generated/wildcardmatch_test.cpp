/*
 * Runs two wildcard matchers over a table of texts and patterns, then checks which part of the
 * text a chosen star took. In WildCmp a star takes a run of characters, in WildDigit a run of
 * digits only, and in both it may take none. The second test calls the overloads that also set a
 * begin and an end pointer.
 */
#include <gtest/gtest.h>

#include <string>

#include "generated/wildcardmatch.h"

TEST(WildcardMatch, Table)
{
    struct Case
    {
        const char* text;
        const char* pattern;
        bool cmp;   // WildCmp
        bool digit; // WildDigit
    };
    // In "z12a.tif" the star of "z*.tif" would have to take "12a", so WildCmp matches and
    // WildDigit does not. The last row has many stars and no match, which costs exponential time
    // in a matcher that retries every star.
    const Case cases[] = {
        {"img_0012.tif", "img_*.tif", true, true},
        {"abc", "a?c", true, false},
        {"", "*", true, true},
        {"", "", true, true},
        {"", "?", false, false},
        {"a", "a*", true, true},
        {"x", "*x", true, true},
        {"1x", "*x", true, true},
        {"ax", "*x", true, false},
        {"z0012.tif", "z*.tif", true, true},
        {"z12a.tif", "z*.tif", true, false},
        {"Img.tif", "img.tif", false, false},
        {"img_t01_z002.tif", "img_t*_z*.tif", true, true},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*a*a*a*ac", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
        EXPECT_EQ(WildCmp(c.text, c.pattern), c.cmp);
        EXPECT_EQ(WildDigit(c.text, c.pattern), c.digit);
    }
}

TEST(WildcardMatch, StarRecording)
{
    // Stars count from 0, and begin stays null when the pattern has no such star.
    auto record = [](bool digits, const char* text, const char* pattern, int star)
    {
        const char* begin = nullptr;
        const char* end = nullptr;
        const bool matched =
            digits ? WildDigit(text, pattern, star, begin, end) : WildCmp(text, pattern, star, begin, end);
        if (!begin)
            return std::string(matched ? "(none)" : "(no match, none)");
        return std::string(begin, end) + (matched ? "" : " (no match)");
    };
    EXPECT_EQ(record(false, "img_0012.tif", "img_*.tif", 0), "0012");
    EXPECT_EQ(record(false, "a_17.tif", "*_*.tif", 1), "17");
    EXPECT_EQ(record(true, "img_t01_z002.tif", "img_t*_z*.tif", 0), "01");
    EXPECT_EQ(record(true, "img_t01_z002.tif", "img_t*_z*.tif", 1), "002");
    EXPECT_EQ(record(true, "img_t01_z002.tif", "img_t*_z*.tif", 2), "(none)");
    // Recorded also when the whole match fails after the star: the reference name lacks the
    // extension that ends the pattern.
    EXPECT_EQ(record(true, "img_0012", "img_*.tif", 0), "0012 (no match)");
}
