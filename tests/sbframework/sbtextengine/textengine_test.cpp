// The text engine before any font is loaded: every call answers its failure value and logs,
// none touches GL.
#include <gtest/gtest.h>

#include "common/testutil.h"
#include "sbframework/sbtextengine/textengine.h"

// Runs the shared engine instance through its calls before fonts exist, so no earlier test in the
// same process may have loaded any.
TEST(TextEngineWithoutFonts, AnswersFailureValuesAndReportsOnce)
{
    TextEngine* engine = TextEngine::GetInstance();
    ASSERT_EQ(engine, TextEngine::GetInstance());
    EXPECT_EQ(engine->GetAtlas(), nullptr);
    TestUtil::LogCapture log;
    // The failure value is not all zero: the width is still 5, the height 0.
    EXPECT_EQ(engine->MeasureText("text", glm::ivec4(255), 0), glm::ivec2(5, 0));
    engine->DrawText("text", glm::ivec4(255), 0, glm::vec2(1.0f, 1.0f), 0);
    engine->Flush();
    // Reported once, by the first call.
    EXPECT_EQ(log.Text().rfind("E: TextEngine::MeasureText: no fonts were loaded\n"
                               "File:sbframework/sbtextengine/textengine\nline:",
                               0),
              0u)
        << log.Text();
    // Searching from offset 1 skips the report at offset 0, so a second error from DrawText or
    // Flush would be found.
    EXPECT_EQ(log.Text().find("E: ", 1), std::string::npos) << log.Text();
    EXPECT_EQ(engine->GetFontId("Regular"), 0);
    EXPECT_EQ(engine->GetStyle(3).height, 0);
    EXPECT_EQ(engine->GetStyleCount(), 0);
    // Starting at 7 shows that a failed lookup leaves the output argument untouched.
    unsigned glyph = 7;
    EXPECT_EQ(engine->FindGlyph('A', false, false, glyph), 0);
    EXPECT_EQ(glyph, 7u);
    EXPECT_EQ(engine->GetFace(0), nullptr);
    EXPECT_EQ(engine->GetDPI(), glm::ivec2(0, 0));

    log.Clear();
    // One zero dimension is enough to be refused, and the stored size stays 0x0.
    engine->SetViewportSize(0, 10);
    EXPECT_TRUE(log.Contains("E: TextEngine::SetViewportSize: 0x10 is not a viewport size\n")) << log.Text();
    EXPECT_EQ(engine->GetViewportSize(), glm::ivec2(0, 0));
}
