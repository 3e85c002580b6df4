// The monotonic clock: it never goes back, and its two resolutions agree.
#include <gtest/gtest.h>

#include "sbframework/sbtime.h"

// Reads the two clocks in tight loops to check that neither runs backwards and that both count
// from the same origin.
TEST(MonotonicClock, SuccessiveReadingsNeverDecrease)
{
    uint64_t lastMs = SB::GetTimeMilliseconds();
    int64_t lastUs = SB::GetTimeMicroseconds();
    for (int i = 0; i < 100000; ++i)
    {
        const uint64_t ms = SB::GetTimeMilliseconds();
        const int64_t us = SB::GetTimeMicroseconds();
        ASSERT_GE(ms, lastMs);
        ASSERT_GE(us, lastUs);
        lastMs = ms;
        lastUs = us;
    }
}

TEST(MonotonicClock, MicrosecondsOverAThousandFallBetweenTheMillisecondsAround)
{
    for (int i = 0; i < 1000; ++i)
    {
        const uint64_t before = SB::GetTimeMilliseconds();
        const int64_t us = SB::GetTimeMicroseconds();
        const uint64_t after = SB::GetTimeMilliseconds();
        // Checked before the casts below, where a negative value would wrap to a huge unsigned
        // one.
        ASSERT_GE(us, 0);
        // The division drops the remainder, so 5999 us counts as 5 ms.
        ASSERT_LE(before, static_cast<uint64_t>(us / 1000));
        ASSERT_LE(static_cast<uint64_t>(us / 1000), after);
    }
}
