// Per-frame draw statistics and the frame rate shown by the profiler. Counted and closed on the
// frame-loop thread; the last frame's figures are read from the profiler window's thread.
#pragma once

#include <atomic>

namespace SB
{
class RenderStats
{
public:
    static RenderStats& GetInstance();

    void AddDrawCall() { ++m_drawCalls; }
    void AddPrimitives(int n) { m_triangles += n; }
    // Closes the frame: the counters move to the "last frame" figures; the frame rate is
    // measured over windows longer than one second.
    void Update(float dt);

    float GetFPS() const { return m_fps.load(); }
    int GetDrawCalls() const { return m_lastDrawCalls; }
    int GetTriangles() const { return m_lastTriangles; }

private:
    RenderStats() = default;

    int m_frames = 0;
    float m_seconds = 0.0f;
    std::atomic<float> m_fps{0.0f};
    int m_drawCalls = 0;
    int m_triangles = 0;
    // Read by the profiler window's thread.
    std::atomic<int> m_lastDrawCalls{0};
    std::atomic<int> m_lastTriangles{0};
};
} // namespace SB
