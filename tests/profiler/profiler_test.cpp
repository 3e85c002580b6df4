// The profiler's figures without its window: pools and thread states, the byte counts, the
// graph sampling, the button grid and the default window layout.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "profiler/profiler.h"
#include "profiler/profilerwindow.h"

namespace
{
using namespace ProfilerWindow;

TEST(Profiler, PoolRegistrationResetsItsThreadsAndKeepsOthers)
{
    Profiler& profiler = Profiler::GetInstance();
    // A thread that reports before its pool is known gets its own entry...
    profiler.SetThreadState(901, Profiler::Working);
    profiler.SetThreadState(905, Profiler::Throttled);
    EXPECT_EQ(profiler.GetThreadStates().at(901), Profiler::Working);
    // ...and registering the pool puts its threads back to waiting; other threads keep theirs.
    profiler.RegisterThreadPool("Test pool", {901, 902, 903});
    const auto states = profiler.GetThreadStates();
    EXPECT_EQ(states.at(901), Profiler::Waiting);
    EXPECT_EQ(states.at(902), Profiler::Waiting);
    EXPECT_EQ(states.at(903), Profiler::Waiting);
    EXPECT_EQ(states.at(905), Profiler::Throttled);
    EXPECT_EQ(profiler.GetThreadPools().at("Test pool"), (std::vector<int>{901, 902, 903}));

    // A second registration under the name replaces the list.
    profiler.RegisterThreadPool("Test pool", {904});
    EXPECT_EQ(profiler.GetThreadPools().at("Test pool"), std::vector<int>{904});

    profiler.SetReservedBytes(5u << 20);
    profiler.SetReserveLimitBytes(9u << 20);
    EXPECT_EQ(profiler.GetReservedBytes(), 5u << 20);
    EXPECT_EQ(profiler.GetReserveLimitBytes(), 9u << 20);
}

TEST(Profiler, ThreadStatesFromManyThreads)
{
    Profiler& profiler = Profiler::GetInstance();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back(
            [t, &profiler]
            {
                for (int i = 0; i < 1000; ++i)
                    profiler.SetThreadState(1000 + t, static_cast<uint8_t>(i % 3));
            });
    }
    for (auto& thread : threads)
        thread.join();
    const auto states = profiler.GetThreadStates();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(states.at(1000 + t), 999 % 3);
}

// Samples are taken once the time has passed the next sample time, which then moves on by
// 0.1 s: faster frames add nothing; after a stall the samples catch up one per frame.
TEST(ProfilerGraphs, SampleAtMostEveryTenthOfASecond)
{
    struct Case
    {
        const char* what;
        std::vector<double> frameTimes;
        int samples;
    };
    const Case cases[] = {
        {"the first frame only sets the clock", {5.0}, 0},
        {"frames at 100 Hz for half a second", {1.00, 1.01, 1.02, 1.03, 1.04, 1.05, 1.06, 1.07, 1.08, 1.09,
                                                1.10, 1.11, 1.12, 1.13, 1.14, 1.15, 1.16, 1.17, 1.18, 1.19,
                                                1.20, 1.21, 1.22, 1.23, 1.24, 1.25, 1.26, 1.27, 1.28, 1.29,
                                                1.30, 1.31, 1.32, 1.33, 1.34, 1.35, 1.36, 1.37, 1.38, 1.39,
                                                1.40, 1.41, 1.42, 1.43, 1.44, 1.45, 1.46, 1.47, 1.48, 1.49},
         5},
        {"the same time twice is not later", {2.0, 2.0}, 0},
        {"a stall of one second, then five frames", {3.0, 4.0, 4.01, 4.02, 4.03, 4.04}, 5},
    };
    for (const Case& c : cases)
    {
        GraphRings rings;
        int samples = 0;
        for (double t : c.frameTimes)
            samples += rings.Sample(t, {}) ? 1 : 0;
        EXPECT_EQ(samples, c.samples) << c.what;
        EXPECT_EQ(rings.WriteIndex(), samples % kGraphSamples) << c.what;
    }
}

TEST(ProfilerGraphs, RingsWrapAfter400SamplesAndKeepEachSeries)
{
    GraphRings rings;
    rings.Sample(1.0, {});
    double t = 1.0;
    for (int i = 0; i < kGraphSamples + 3; ++i)
    {
        t += 0.15;
        std::array<float, SeriesCount> values{};
        for (int s = 0; s < SeriesCount; ++s)
            values[s] = static_cast<float>(i * 10 + s);
        ASSERT_TRUE(rings.Sample(t, values));
    }
    EXPECT_EQ(rings.WriteIndex(), 3);
    // Slot 2 holds sample 402, slot 3 (the oldest) sample 3.
    for (int s = 0; s < SeriesCount; ++s)
    {
        EXPECT_EQ(rings.Series(s)[2], 4020.0f + s);
        EXPECT_EQ(rings.Series(s)[3], 30.0f + s);
    }
}

TEST(ProfilerGrid, RowsOfTheSquareRootOfTheThreadCount)
{
    struct Case
    {
        int threads;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {0, {}}, {1, {1}}, {2, {1, 1}}, {4, {2, 2}}, {5, {2, 2, 1}}, {8, {2, 2, 2, 2}}, {9, {3, 3, 3}}, {10, {3, 3, 3, 1}},
    };
    for (const Case& c : cases)
    {
        const int columns = ThreadGridColumns(c.threads);
        std::vector<int> rows;
        bool newRow = true;
        for (int i = 0; i < c.threads; ++i)
        {
            if (newRow)
                rows.push_back(0);
            ++rows.back();
            newRow = !ButtonStaysOnLine(i, columns);
        }
        EXPECT_EQ(rows, c.rows) << c.threads << " threads";
    }
}

TEST(ProfilerLayout, DefaultBlocksInImGuiSettingsForm)
{
    const std::string& text = DefaultLayoutText();
    EXPECT_EQ(text.size(), 389u);
    const std::string first = "\n[Window][Debug##Default]\nPos=60,60\nSize=400,400\nCollapsed=0\n";
    EXPECT_EQ(text.substr(0, first.size()), first);
    EXPECT_NE(text.find("\n\n[Window][Threadpool LZ4 Compression ]\nPos=27,278\nSize=297,298\nCollapsed=0\n"),
              std::string::npos);
    const std::string last = "\n\n[Window][Threadpool ConversionDriver ]\nPos=25,594\nSize=300,298\nCollapsed=0\n";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}
} // namespace
