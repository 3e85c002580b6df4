// The markup pipeline: marked-up UTF-8 to glyph records, the reports of bad tags, lenient
// decoding of invalid UTF-8, and the layout cache.
#include <gtest/gtest.h>

#include <sstream>
#include <unordered_map>

#include <xxhash.h>

#include "sbframework/sbtextengine/glyphatlas.h"
#include "sbframework/sbtextengine/textpipeline.h"
#include "texttestutil.h"

namespace
{
const glm::ivec4 kCallerColour(10, 20, 30, 255);

class PipelineTest : public TextTest::TextGLTest
{
protected:
    static TextPipeline& Pipeline() { return *Engine().GetPipeline(); }
    static std::vector<GlyphInfo> Layout(const std::string& text, const glm::ivec4& colour = kCallerColour,
                                         bool bold = false, bool italic = false)
    {
        return Pipeline().Layout(text, colour, 0, 72, 72, bold, italic);
    }
};

// What a record should be: the glyph of one character in a face, with a colour; "<n>" stands for
// a line-break record.
struct Expected
{
    std::string character;
    bool bold = false;
    bool italic = false;
    glm::ivec4 colour = kCallerColour;
};

// Compares records with the glyphs of single characters laid out in the expected faces.
void ExpectRecords(const std::vector<GlyphInfo>& records, const std::vector<Expected>& expected,
                   const std::string& context)
{
    ASSERT_EQ(records.size(), expected.size()) << context;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const GlyphInfo& got = records[i];
        const Expected& want = expected[i];
        if (want.character == "<n>")
        {
            GlyphInfo zero;
            zero.code = 10;
            EXPECT_EQ(0, std::memcmp(&got, &zero, sizeof zero))
                << context << ": record " << i << " is no line break";
            continue;
        }
        GlyphInfo single = TextEngine::GetInstance()->GetPipeline()->Layout(
            want.character, want.colour, 0, 72, 72, want.bold, want.italic)[0];
        std::vector<int32_t> codePoints;
        DecodeUtf8(want.character, codePoints);
        EXPECT_EQ(got.code, codePoints.at(0)) << context << ": record " << i;
        EXPECT_EQ(got.atlasX, single.atlasX)
            << context << ": record " << i << " comes from another glyph or face";
        EXPECT_EQ(got.atlasY, single.atlasY) << context << ": record " << i;
        EXPECT_EQ(got.advanceX, single.advanceX) << context << ": record " << i;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(got.color[k], static_cast<uint8_t>(want.colour[k] & 0xFF))
                << context << ": record " << i << " colour component " << k;
    }
}
} // namespace

TEST_F(PipelineTest, MarkupGivesTheRecordsOfItsSpans)
{
    const glm::ivec4 red(255, 0, 0, 128);
    struct Case
    {
        std::string text;
        std::vector<Expected> records;
    } cases[] = {
        {"A<b>B</b>C", {{"A"}, {"B", true}, {"C"}}},
        {"<i>x</i>", {{"x", false, true}}},
        {"<b><i>y</i>z</b>", {{"y", true, true}, {"z", true}}},
        {"<c#FF000080>red</c>",
         {{"r", false, false, red}, {"e", false, false, red}, {"d", false, false, red}}},
        {"a<c#00fF00fF>b</c>c", {{"a"}, {"b", false, false, {0, 255, 0, 255}}, {"c"}}},
        // An inner colour holds only inside itself.
        {"<c#11223344>a<c#AABBCCDD>b</c>c</c>",
         {{"a", false, false, {0x11, 0x22, 0x33, 0x44}},
          {"b", false, false, {0xAA, 0xBB, 0xCC, 0xDD}},
          {"c", false, false, {0x11, 0x22, 0x33, 0x44}}}},
        // Digits that are not hexadecimal read as 0.
        {"<c#GG2233zz>q</c>", {{"q", false, false, {0, 0x22, 0x33, 0}}}},
        {"x<n>y", {{"x"}, {"<n>"}, {"y"}}},
        {"1 > 0", {{"1"}, {" "}, {">"}, {" "}, {"0"}}},
        // A closing tag without its opening one, and an unknown tag, end the layout.
        {"abc</b>def", {{"a"}, {"b"}, {"c"}}},
        {"a<x>b", {{"a"}}},
        {std::string("ab\0cd", 5), {{"a"}, {"b"}}},
        {"", {}},
        {"é€😀", {{"é"}, {"€"}, {"😀"}}},
    };
    for (const Case& c : cases)
        ExpectRecords(Layout(c.text), c.records, c.text);

    // Bold comes from the bold face: its record differs from the regular one.
    EXPECT_NE(Layout("B", kCallerColour, true)[0].advanceX, Layout("B")[0].advanceX);
}

TEST_F(PipelineTest, LineFeedGoesThroughGlyphLookupAndBreaksTheLine)
{
    std::vector<GlyphInfo> records = Layout("a\nb");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].code, 10);
    // Unlike "<n>", it is a glyph of the face (with the face's metrics).
    EXPECT_GT(records[1].lineHeight, 0.0f);
}

TEST_F(PipelineTest, BadTagsAreReportedAndParsingGoesOn)
{
    const std::string expectString = "File:sbframework/sbtextengine/textpipeline\nline:231\n";
    const std::string expectChar = "File:sbframework/sbtextengine/textpipeline\nline:217\n";
    struct Case
    {
        std::string text;
        std::string log;
        std::vector<Expected> records;
    } cases[] = {
        {"<b>bold</i>",
         "E: Expected b>, recieved i\n" + expectString,
         {{"b", true}, {"o", true}, {"l", true}, {"d", true}, {"i"}, {">"}}},
        // An unknown tag inside a span ends the span; the "<" is consumed and the rest is laid
        // out at the outer level (up to the now unmatched closing tag).
        {"<b>a<xb</b>", "E: Expected </b>, recieved x\n" + expectString, {{"a", true}, {"x"}, {"b"}}},
        {"<bq</b>", "E: Expected >, recieved q\n" + expectChar, {{"q", true}}},
        {"<c#11223344t</c>",
         "E: Expected >, recieved t\n" + expectChar,
         {{"t", false, false, {0x11, 0x22, 0x33, 0x44}}}},
        {"<nz", "E: Expected >, recieved z\n" + expectChar, {{"<n>"}, {"z"}}},
        {"<i>open",
         std::string("E: Expected </i>, recieved ") + '\0' + "\n" + expectString,
         {{"o", false, true}, {"p", false, true}, {"e", false, true}, {"n", false, true}}},
    };
    for (const Case& c : cases)
    {
        Pipeline().ClearCache();
        TestUtil::LogCapture log;
        std::vector<GlyphInfo> records = Layout(c.text);
        EXPECT_EQ(log.Text(), c.log) << c.text;
        ExpectRecords(records, c.records, c.text);
    }
}

TEST_F(PipelineTest, DeepNestingIsBoundedAndReported)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "<b>";
    text += "deep";
    TestUtil::LogCapture log;
    std::vector<GlyphInfo> records = Layout(text);
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(log.Contains("E: Markup nested deeper than 64 tags; the text ends there\n")) << log.Text();
    // Within the bound, nesting works.
    std::string nested = "<b><i><c#FF0000FF><b><i>k</i></b></c></i></b>";
    ExpectRecords(Layout(nested), {{"k", true, true, {255, 0, 0, 255}}}, nested);
}

// Each input is invalid UTF-8 (Python's strict decoder agrees) and decodes to the code points
// given, U+FFFD standing for each bad sequence.
TEST_F(PipelineTest, InvalidUtf8IsReplacedAndReportedNeverThrown)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<int32_t> codePoints;
        size_t badOffset;
    } cases[] = {
        {"truncated at the end", "a\xE2\x82", {'a', 0xFFFD}, 1},
        {"truncated before ASCII", "\xE2\x82z", {0xFFFD, 'z'}, 0},
        {"lone continuation byte", "x\x80y", {'x', 0xFFFD, 'y'}, 1},
        {"invalid lead byte", "\xFFok", {0xFFFD, 'o', 'k'}, 0},
        {"overlong NUL", "\xC0\x80!", {0xFFFD, '!'}, 0},
        {"overlong slash", "\xE0\x80\xAF", {0xFFFD}, 0},
        {"surrogate", "\xED\xA0\x80s", {0xFFFD, 's'}, 0},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD}, 0},
        {"valid four bytes", "\xF0\x9F\x98\x80", {0x1F600}, std::string::npos},
    };
    // The oracle: Python's strict UTF-8 decoder.
    std::string script =
        "import sys\nfor h in sys.argv[1:]:\n    b = bytes.fromhex(h)\n    try:\n"
        "        b.decode('utf-8')\n        print('valid')\n    except UnicodeDecodeError as e:\n"
        "        print('invalid', e.start)\n";
    std::vector<std::string> args;
    for (const Case& c : cases)
    {
        std::string hex;
        for (unsigned char byte : c.bytes)
        {
            char buf[3];
            std::snprintf(buf, sizeof buf, "%02x", byte);
            hex += buf;
        }
        args.push_back(hex);
    }
    std::string verdicts;
    ASSERT_EQ(TestUtil::RunPython(script, args, &verdicts), 0) << verdicts;

    std::istringstream lines(verdicts);
    for (const Case& c : cases)
    {
        std::string verdict;
        std::getline(lines, verdict);
        const bool valid = c.badOffset == std::string::npos;
        EXPECT_EQ(verdict, valid ? "valid" : "invalid " + std::to_string(c.badOffset)) << c.name;

        std::vector<int32_t> codePoints;
        size_t badOffset = std::string::npos;
        EXPECT_EQ(DecodeUtf8(c.bytes, codePoints, &badOffset), valid) << c.name;
        EXPECT_EQ(codePoints, c.codePoints) << c.name;
        EXPECT_EQ(badOffset, c.badOffset) << c.name;

        Pipeline().ClearCache();
        TestUtil::LogCapture log;
        std::vector<GlyphInfo> records;
        EXPECT_NO_THROW(records = Layout(c.bytes)) << c.name;
        ASSERT_EQ(records.size(), c.codePoints.size()) << c.name;
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(records[i].code, c.codePoints[i]) << c.name;
        if (!valid)
            EXPECT_EQ(log.Text().rfind("W: Invalid UTF-8 at byte " + std::to_string(c.badOffset) + " of a " +
                                           std::to_string(c.bytes.size()) +
                                           "-byte text; the bad bytes are shown as U+FFFD\n"
                                           "File:sbframework/sbtextengine/textpipeline\nline:",
                                       0),
                      0u)
                << c.name << ": " << log.Text();
        else
            EXPECT_EQ(log.Text(), "") << c.name;
    }
}

// A long label of mixed text (multibyte characters, markup, bad bytes) lays out, draws and
// measures whole.
TEST_F(PipelineTest, TenThousandCharacterLabel)
{
    std::string text;
    int characters = 0;
    const char* pieces[] = {"ab", "é", "<b>B</b>", "€", "\xFF", "<c#FF00FFFF>m</c>", "漢", " "};
    while (characters < 10000)
        for (const char* piece : pieces)
        {
            text += piece;
            ++characters;
            if (std::string(piece) == "ab")
                ++characters;
        }
    TestUtil::LogCapture log;
    std::vector<GlyphInfo> records;
    EXPECT_NO_THROW(records = Layout(text));
    EXPECT_EQ(static_cast<int>(records.size()), characters);
    TextTest::Target target(64, 64, glm::vec4(0.0f));
    Engine().DrawText(text, glm::ivec4(255), 0, glm::vec2(0.0f, 20.0f), 0);
    Engine().Flush();
    glm::ivec2 size = Engine().MeasureText(text, glm::ivec4(255), 0);
    EXPECT_GT(size.x, 10000 * 4);
}

TEST_F(PipelineTest, LayoutsAreCachedByTheWholeTextAndEveryParameter)
{
    Pipeline().ClearCache();
    std::vector<GlyphInfo> copy = Pipeline().Layout("cached", kCallerColour, 0, 72, 72, false, false);
    const std::vector<GlyphInfo>* first =
        &Pipeline().Layout("cached", kCallerColour, 0, 72, 72, false, false);
    const std::vector<GlyphInfo>* again =
        &Pipeline().Layout("cached", kCallerColour, 0, 72, 72, false, false);
    EXPECT_EQ(first, again) << "a hit returns the cached records";
    EXPECT_EQ(*first, copy);
    EXPECT_EQ(Pipeline().GetCachedLayoutCount(), 1u);

    // Every parameter takes part: colour, style, flags, DPI x and DPI y (the glyphs'
    // vertical size depends on it).
    Pipeline().Layout("cached", {10, 20, 30, 254}, 0, 72, 72, false, false);
    Pipeline().Layout("cached", kCallerColour, 1, 72, 72, false, false);
    Pipeline().Layout("cached", kCallerColour, 0, 72, 72, true, false);
    Pipeline().Layout("cached", kCallerColour, 0, 72, 72, false, true);
    Pipeline().Layout("cached", kCallerColour, 0, 96, 72, false, false);
    std::vector<GlyphInfo> tall = Pipeline().Layout("cached", kCallerColour, 0, 72, 144, false, false);
    EXPECT_EQ(Pipeline().GetCachedLayoutCount(), 7u);
    EXPECT_GT(tall[0].rows, copy[0].rows) << "DPI y 144 rasterises twice as tall";
}

// Two texts whose 32-bit keys collide still get layouts of their own.
TEST_F(PipelineTest, CollidingHashesDoNotShareALayout)
{
    // Birthday search for two short texts with the same XXH32 under one seed.
    std::unordered_map<uint32_t, std::string> seen;
    std::string first, second;
    for (int i = 0; first.empty() && i < 4000000; ++i)
    {
        std::string text = "k" + std::to_string(i);
        uint32_t hash = XXH32(text.data(), text.size(), 0);
        auto [it, inserted] = seen.emplace(hash, text);
        if (!inserted)
        {
            first = it->second;
            second = text;
        }
    }
    ASSERT_FALSE(first.empty());
    Pipeline().ClearCache();
    std::vector<GlyphInfo> a = Layout(first);
    std::vector<GlyphInfo> b = Layout(second);
    std::vector<int32_t> codes;
    for (const GlyphInfo& record : b)
        codes.push_back(record.code);
    std::vector<int32_t> expected;
    DecodeUtf8(second, expected);
    EXPECT_EQ(codes, expected) << first << " and " << second << " share XXH32 "
                               << XXH32(first.data(), first.size(), 0);
    EXPECT_EQ(Pipeline().GetCachedLayoutCount(), 2u);
}

TEST_F(PipelineTest, CacheIsBoundedLeastRecentlyUsedFirst)
{
    Pipeline().ClearCache();
    Layout("keep");
    for (size_t i = 0; i < TextPipeline::kMaxCachedLayouts + 50; ++i)
    {
        Layout("t" + std::to_string(i));
        if (i % 100 == 0)
            Layout("keep"); // used again: stays
        ASSERT_LE(Pipeline().GetCachedLayoutCount(), TextPipeline::kMaxCachedLayouts);
    }
    EXPECT_EQ(Pipeline().GetCachedLayoutCount(), TextPipeline::kMaxCachedLayouts);
    // A hit returns the cached records, a miss the pipeline's own output: two calls in a row
    // give the same address only when the first was a hit.
    auto wasCached = [](const std::string& text)
    {
        const void* first = &Pipeline().Layout(text, kCallerColour, 0, 72, 72, false, false);
        return first == &Pipeline().Layout(text, kCallerColour, 0, 72, 72, false, false);
    };
    EXPECT_TRUE(wasCached("keep")) << "used lately";
    EXPECT_TRUE(wasCached("t1073")) << "the newest";
    EXPECT_FALSE(wasCached("t0")) << "the least recently used went first";
    EXPECT_EQ(Pipeline().GetCachedLayoutCount(), TextPipeline::kMaxCachedLayouts);

    // The records held are bounded too: a text larger than the whole budget is not kept.
    Pipeline().ClearCache();
    std::string huge(TextPipeline::kMaxCachedRecords + 1, 'x');
    EXPECT_EQ(Layout(huge).size(), huge.size());
    EXPECT_EQ(Pipeline().GetCachedLayoutCount(), 0u);
    std::string half(TextPipeline::kMaxCachedRecords / 2 + 1, 'y');
    Layout(half);
    Layout(half + "z");
    EXPECT_EQ(Pipeline().GetCachedLayoutCount(), 1u);
    EXPECT_LE(Pipeline().GetCachedRecordCount(), TextPipeline::kMaxCachedRecords);
}

// The markup stripped for measuring is what the pattern "<[^->]*>*" removes (Python's re as the
// oracle; the pattern means the same there as in ECMAScript).
TEST(StripMarkup, MatchesTheRegularExpression)
{
    std::vector<std::string> texts = {"plain",  "<b>bold</b>", "a<c#FF0000FF>red</c>b",
                                      "<<b>>x", "a<-b>c",      "x<y",
                                      "<",      "1 > 0",       "a<b>>>c",
                                      "<n><n>", "é<i>è</i>",   "a<b-c>d"};
    std::string expected;
    ASSERT_EQ(TestUtil::RunPython(
                  "import re, sys\nfor t in sys.argv[1:]:\n    print(re.sub(r'<[^->]*>*', '', t))\n", texts,
                  &expected),
              0);
    std::istringstream lines(expected);
    for (const std::string& text : texts)
    {
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(StripMarkup(text), line) << text;
    }
    EXPECT_EQ(StripMarkup(""), "");
}
