// Per-frame draw counters and the frame rate over windows longer than one second.
#include <gtest/gtest.h>

#include "sbframework/sbrenderstats.h"

TEST(RenderStats, CountersMoveToTheLastFrame)
{
    SB::RenderStats& stats = SB::RenderStats::GetInstance();
    stats.Update(0.0f);
    stats.AddDrawCall();
    stats.AddDrawCall();
    stats.AddPrimitives(12 / 3);
    stats.AddPrimitives(5 * (6 / 3));
    EXPECT_EQ(stats.GetDrawCalls(), 0); // the frame is still open
    stats.Update(0.0f);
    EXPECT_EQ(stats.GetDrawCalls(), 2);
    EXPECT_EQ(stats.GetTriangles(), 14);
    stats.Update(0.0f);
    EXPECT_EQ(stats.GetDrawCalls(), 0);
    EXPECT_EQ(stats.GetTriangles(), 0);
}

TEST(RenderStats, FrameRateOverWindowsLongerThanASecond)
{
    SB::RenderStats& stats = SB::RenderStats::GetInstance();
    // Close whatever window earlier frames left open.
    stats.Update(2.0f);
    float before = stats.GetFPS();
    // Four frames of 0.25 s reach exactly 1.0 s, which is not above 1.0: no new figure yet.
    for (int i = 0; i < 4; ++i)
    {
        stats.Update(0.25f);
        EXPECT_EQ(stats.GetFPS(), before) << "frame " << i;
    }
    stats.Update(0.25f);
    EXPECT_FLOAT_EQ(stats.GetFPS(), 4.0f); // 5 frames in 1.25 s
}
