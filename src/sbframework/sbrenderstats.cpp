/*
 * Gathers frames and seconds until more than one second has passed, then publishes their quotient;
 * the draw counters move over on every call.
 */
#include "sbframework/sbrenderstats.h"

SB::RenderStats& SB::RenderStats::GetInstance()
{
    static RenderStats instance;
    return instance;
}

void SB::RenderStats::Update(float dt)
{
    ++m_frames;
    m_seconds += dt;
    if (m_seconds > 1.0f)
    {
        m_fps.exchange(static_cast<float>(m_frames) / m_seconds);
        m_frames = 0;
        m_seconds = 0.0f;
    }
    m_lastDrawCalls = m_drawCalls;
    m_lastTriangles = m_triangles;
    m_drawCalls = 0;
    m_triangles = 0;
}
