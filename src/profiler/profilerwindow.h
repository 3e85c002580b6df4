// Pieces of the profiler window that do not need a window: the graph sample rings, the layout of
// a thread pool's button grid and the default window layout written into ImGui's settings file.
#pragma once

#include <array>
#include <string>

namespace ProfilerWindow
{
constexpr int kGraphSamples = 400;
// Seconds of ImGui time between two samples.
constexpr double kSampleInterval = 0.1;

enum GraphSeries
{
    FramesPerSecond = 0,
    FreeVideoMemoryMB,
    FreePhysicalMemoryMB,
    ReserveBudgetMB,
    ProcessMemoryMB,
    ReservedMemoryMB,
    SeriesCount,
};

// Six rings of the last 400 samples, shared by every opening of the window. A sample is taken
// when the time has passed the next sample time, which then moves on by 0.1 s: frames faster
// than that add nothing, and after a stall one sample per frame is taken until the samples have
// caught up.
class GraphRings
{
public:
    // Returns whether a sample of the values was stored.
    bool Sample(double now, const std::array<float, SeriesCount>& values);
    const float* Series(int series) const { return m_rings[series].data(); }
    // Where the next sample goes; the oldest sample of a full ring.
    int WriteIndex() const { return m_writeIndex; }

private:
    std::array<std::array<float, kGraphSamples>, SeriesCount> m_rings{};
    int m_writeIndex = 0;
    double m_nextSampleTime = 0.0;
};

// The buttons of a pool of n threads stand in rows of (int)sqrt(n); none for an empty pool.
int ThreadGridColumns(int threads);
// Whether the button after button i stays on i's row.
bool ButtonStaysOnLine(int index, int columns);

// The default positions and sizes of the profiler's windows, in ImGui's settings format (389
// characters, starting with a line end). Written in front of the saved settings each time the
// window opens, so saved positions (read later) win.
const std::string& DefaultLayoutText();
} // namespace ProfilerWindow
