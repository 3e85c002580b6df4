#include "sbframework/sbtime.h"

#include <ctime>

// CLOCK_MONOTONIC counts in nanoseconds: seconds and nanoseconds are converted separately, so
// no intermediate product can overflow (seconds x 10^6 stays far below 2^63 for any uptime).

uint64_t SB::GetTimeMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

int64_t SB::GetTimeMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + static_cast<int64_t>(now.tv_nsec) / 1000;
}
