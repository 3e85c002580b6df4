// The key frame dial's step rule and the display text of the key frame tool, without GL.
#include "toolchain/components/keyframetool/keyframetoolscene.h"

#include <gtest/gtest.h>

namespace
{
// One change of detent: a falling index (and 0 -> last) steps forward, a rising one (and
// last -> 0) back, whatever the detent count; a jump over several detents is still one step.
TEST(KeyFrameDialStep, DirectionOfOneDetentChange)
{
    struct Case
    {
        int previous, current, detents, step;
    };
    const Case cases[] = {
        {0, 11, 12, 1},  {11, 0, 12, -1}, {3, 2, 12, 1},  {2, 3, 12, -1}, {5, 5, 12, 0},  {0, 0, 12, 0},
        {11, 10, 12, 1}, {10, 11, 12, -1}, {6, 3, 12, 1}, {1, 0, 12, 1},  {0, 1, 12, -1},
        // The onion tracker's eight detents: the wrap is between 7 and 0.
        {0, 7, 8, 1},    {7, 0, 8, -1},   {7, 6, 8, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyFrameToolScene::DialStep(c.previous, c.current, c.detents), c.step)
            << c.previous << " -> " << c.current << " of " << c.detents;
}

// The time shows seconds with one decimal, rounded; the frame label follows "Frame:  ".
TEST(KeyFrameDisplayText, TimeWithOneDecimalAndTheFrameLabel)
{
    struct Case
    {
        int timeMs;
        const char* seconds;
    };
    for (const Case c : {Case{0, "0.0"}, Case{12300, "12.3"}, Case{99, "0.1"}, Case{1949, "1.9"}, Case{1951, "2.0"},
                         Case{600000, "600.0"}})
    {
        const std::string text = KeyFrameToolScene::FormatInfo(c.timeMs, " #3 ");
        EXPECT_EQ(text, std::string("<b><c#60c060ff>Time (s):  </c></b>") + c.seconds +
                            "\n<b><c#6060c0ff>Frame:  </c></b> #3 ")
            << c.timeMs;
    }
}
} // namespace
