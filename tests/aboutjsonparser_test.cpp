// The about-box reader: the list of libraries from "licenses.json", its lookups, and what a
// damaged file gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aboutjsonparser.h"
#include "common/engineenvironment.h"
#include "common/testutil.h"

namespace
{
// Registered during static initialization, before the tests run, so that its setup precedes them
// all. GoogleTest takes ownership of the environment, so nothing here deletes it.
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

using Entry = AboutJSONParser::AboutLicenseEntry;

// One input text with its expected outcome. Well-formed JSON of the wrong shape still counts as
// parsed and gives an empty list; only text that is not valid JSON is expected to fail.
struct ParseCase
{
    const char* what;
    const char* text;
    bool parses;
    // Expected entries in array order, empty for a failed parse as well.
    std::vector<Entry> entries;
};

TEST(AboutJSONParser, ParsesTheLibraryListAndToleratesMissingKeys)
{
    const ParseCase cases[] = {
        {"two entries in array order",
         R"({"version": "3", "revisionDate": "2026-01-02", "VoxariaLibs": [
              {"name": "zlib", "license": "Zlib", "website": "https://zlib.net"},
              {"name": "GLM", "license": "MIT", "website": "https://glm"}]})",
         true,
         {{"zlib", "Zlib", "https://zlib.net"}, {"GLM", "MIT", "https://glm"}}},
        {"missing keys read as empty strings",
         R"({"VoxariaLibs": [{"name": "only a name"}, {}]})",
         true,
         {{"only a name", "", ""}, {"", "", ""}}},
        {"values of another type read as empty; an element that is no object is an empty entry",
         R"({"VoxariaLibs": [{"name": 5, "license": ["MIT"], "website": null}, 7]})",
         true,
         {{"", "", ""}, {"", "", ""}}},
        {"no library array", R"({"version": "1"})", true, {}},
        {"the list is not an array", R"({"VoxariaLibs": {"name": "x"}})", true, {}},
        {"the document is not an object", R"([1, 2, 3])", true, {}},
        {"comments are allowed and dropped", "// about\n{\"VoxariaLibs\": [{\"name\": \"a\"}]}", true, {{"a", "", ""}}},
        {"truncated", R"({"VoxariaLibs": [{"name": "zlib")", false, {}},
        {"not JSON", "<xml/>", false, {}},
        {"empty", "", false, {}},
    };
    for (const ParseCase& c : cases)
    {
        // Adds the case's description to each failure message in the loop body, since the
        // expectations are shared by all cases.
        SCOPED_TRACE(c.what);
        TestUtil::LogCapture log;
        AboutJSONParser parser;
        // Entries of an earlier parse never survive, whatever the outcome.
        ASSERT_TRUE(parser.ParseText(R"({"VoxariaLibs": [{"name": "old"}]})"));
        EXPECT_EQ(parser.ParseText(c.text), c.parses);
        const std::vector<Entry> list = parser.GetLicenseList();
        // Stops the test on a size mismatch, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(list.size(), c.entries.size());
        for (size_t i = 0; i < list.size(); ++i)
        {
            EXPECT_EQ(list[i].name, c.entries[i].name) << i;
            EXPECT_EQ(list[i].license, c.entries[i].license) << i;
            EXPECT_EQ(list[i].website, c.entries[i].website) << i;
        }
        // A wrong shape has to stay silent, while a syntax error has to give a warning with its
        // position. The text is matched only up to "Column", as the column differs between the
        // inputs.
        if (c.parses)
            EXPECT_FALSE(log.Contains("W: ")) << log.Text();
        else
            EXPECT_TRUE(log.Contains("W: Failed to parse licenses.json: * Line 1, Column")) << log.Text();
        if (!c.parses)
        {
            // Pins the source position written to the log, so moving the logging statement within
            // the parser's source means changing the number here.
            EXPECT_TRUE(log.Contains("File:aboutjsonparser\nline:32\n")) << log.Text();
        }
    }
}

TEST(AboutJSONParser, LooksEntriesUpByExactNameAndTheFirstOneWins)
{
    AboutJSONParser parser;
    ASSERT_TRUE(parser.ParseText(R"({"VoxariaLibs": [
        {"name": "LZ4", "license": "BSD-2-Clause", "website": "first"},
        {"name": "lz4", "license": "other case", "website": "second"},
        {"name": "LZ4", "license": "duplicate", "website": "third"}]})"));
    // Two entries are named "LZ4"; the website tells them apart, and "first" shows that the
    // earlier one is returned.
    EXPECT_EQ(parser.GetLicenseEntry("LZ4").website, "first");
    EXPECT_EQ(parser.GetLicenseEntry("lz4").website, "second");
    // "LZ" is a prefix of stored names but equals none of them, so a prefix match would show up
    // here. A miss gives an entry whose three strings are all empty, which the joined string
    // checks at once.
    const Entry none = parser.GetLicenseEntry("LZ");
    EXPECT_EQ(none.name + none.license + none.website, "");
    EXPECT_EQ(parser.GetLicenseEntry("").name, "");
}

TEST(AboutJSONParser, ReadsTheShippedListOncePerCall)
{
    TestUtil::LogCapture log;
    AboutJSONParser parser;
    parser.ParseAboutInfo();
    const size_t first = parser.GetLicenseList().size();
    // Without a minimum size the loop below would pass on an empty list.
    ASSERT_GT(first, 10u) << log.Text();
    EXPECT_TRUE(log.Contains("I: Reading Licenses JSON file: licenses.json\n")) << log.Text();
    EXPECT_FALSE(log.Contains("W: ")) << log.Text();
    for (const Entry& entry : parser.GetLicenseList())
    {
        EXPECT_FALSE(entry.name.empty());
        EXPECT_FALSE(entry.license.empty()) << entry.name;
        // Searching backwards from position 0 can match only at the start, so the result is 0
        // exactly when the website begins with "http".
        EXPECT_EQ(entry.website.rfind("http", 0), 0u) << entry.name;
    }
    EXPECT_EQ(parser.GetLicenseEntry("zlib").license, "Zlib");
    // A second read replaces the list rather than appending to it.
    parser.ParseAboutInfo();
    EXPECT_EQ(parser.GetLicenseList().size(), first);
}
} // namespace
