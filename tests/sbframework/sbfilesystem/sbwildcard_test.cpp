/*
 * Checks SB::MatchWildcard against Python's fnmatchcase rather than against hand-written answers.
 * Each row of a table of texts and patterns is written to a temporary file, a Python script prints
 * 1 or 0 for it, and the C++ matcher must agree. Answers are paired with rows by order alone, so
 * both loops must walk the table the same way.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "common/testutil.h"
#include "sbframework/sbfilesystem/sbwildcard.h"

namespace
{
struct Case
{
    const char* text;
    const char* pattern;
};

// Rows travel as tab-separated lines, so neither string may contain a tab or newline. Brackets
// must stay out too, because fnmatch reads them as character sets.
const Case kCases[] = {
    {"", ""},           {"", "*"},         {"", "?"},          {"a", ""},             {"a", "a"},
    {"a", "A"},         {"abc", "a?c"},    {"ac", "a?c"},      {"abbc", "a?c"},       {"abc", "*"},
    {"abc", "***"},     {"abc", "a*"},     {"abc", "*c"},      {"abc", "*b*"},        {"abc", "*d*"},
    {"a.tif", "*.tif"}, {"a.tiff", "*.tif"}, {"x.tif.bak", "*.tif"}, {".tif", "*.tif"}, {"tif", "*.tif"},
    {"IMG_0001.TIF", "*.tif"}, {"IMG_0001.TIF", "IMG_????.TIF"}, {"IMG_001.TIF", "IMG_????.TIF"},
    {"aaaa", "*a"},     {"aaab", "*a"},    {"abab", "*ab"},    {"ababab", "a*b*b"},   {"abcabd", "*abd"},
    {"mississippi", "m*iss*ppi"}, {"mississippi", "m*iss*sip"}, {"mississippi", "*?ss*?p*"},
    {"a*b", "a*b"},     {"a?b", "a\\?b"},  {"dir/file", "*file"}, {"dir/file", "d?r*"},  {"back\\slash", "*\\*"},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
     "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*c"},
    {"x", "*?*?"},      {"xy", "*?*?"},    {"x", "?*"},        {"", "?*"},            {"xyz", "x*z*"},
};
} // namespace

// The matcher answers as Python's fnmatch.fnmatchcase does for patterns made of "*", "?" and
// literal characters.
TEST(Wildcard, AgreesWithPythonFnmatchcase)
{
    std::ostringstream table;
    for (const Case& c : kCases)
        table << c.text << '\t' << c.pattern << '\n';
    const char* script = R"(
import sys, fnmatch
for line in open(sys.argv[1], encoding='utf-8').read().split('\n')[:-1]:
    text, pattern = line.split('\t')
    print(1 if fnmatch.fnmatchcase(text, pattern) else 0)
)";
    TestUtil::TempDir dir;
    std::string text = table.str();
    TestUtil::WriteBytes(dir / "table.txt", text.data(), text.size());
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {(dir / "table.txt").string()}, &output), 0);
    std::istringstream answers(output);
    int matches = 0;
    for (const Case& c : kCases)
    {
        // Reading past the end of the output leaves -1 in place, so a script that printed too few
        // lines stops the test.
        int expected = -1;
        answers >> expected;
        ASSERT_NE(expected, -1);
        matches += expected;
        EXPECT_EQ(SB::MatchWildcard(c.text, c.pattern), expected == 1) << c.text << " ~ " << c.pattern;
    }
    // Guards against a one-sided table: of the 42 rows, between 11 and 31 must match.
    EXPECT_GT(matches, 10);
    EXPECT_LT(matches, static_cast<int>(std::size(kCases)) - 10);
}
