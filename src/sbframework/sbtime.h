// The engine's monotonic clock. Every duration the engine measures (frame times, timed
// transitions, animation time, time-outs, timestamps of recordings and network packets) is a
// difference of two readings of this clock. Its zero point is arbitrary; only differences mean
// anything. It never goes backwards and does not stop while the process sleeps or idles,
// unlike the processor-time clock of the C library.
//
// Both functions keep no state and may be called from any thread.
#pragma once

#include <cstdint>

namespace SB
{
// Whole milliseconds (truncated) of the monotonic clock.
uint64_t GetTimeMilliseconds();
// Whole microseconds (truncated) of the monotonic clock.
int64_t GetTimeMicroseconds();
} // namespace SB
