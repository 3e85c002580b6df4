// Capture receivers: what takes the frames that the capture manager captures. One receiver is
// installed at a time (CaptureManager::SetReciever). Pictures are 2-D rasters, rows bottom-up,
// RGB8 (RGBA8 when the receiver wants alpha).
#pragma once

#include <functional>
#include <utility>

#include <glm/vec2.hpp>

#include "foundation/voxels/raster.h"

class CaptureReciever
{
public:
    virtual ~CaptureReciever() = default;
    // Once per application update while installed and not done.
    virtual void Update(float dt) {}
    // One captured picture; an invalid raster stands for a skipped frame.
    virtual void PushFrame(Raster frame) = 0;
    virtual void PushAudioBuffer(const void* data, int byteCount) {}
    virtual bool IsFrameNeeded() const = 0;
    virtual bool IsDone() const = 0;
    // True: rendered off screen at GetSize; false: the finished screen is grabbed.
    virtual bool IsOffscreen() const = 0;
    virtual glm::ivec2 GetSize() const = 0;
    virtual bool IsAlphaNeeded() const = 0;
    // Seconds from the start of the capture of the next frame; -1 without a time line.
    virtual float GetNextFrameTime() const = 0;
    virtual void SetEndTime(int endTime) {}
};

// A one-shot receiver: the first picture goes to the callback, and the receiver is done.
class FrameCallbackReceiver final : public CaptureReciever
{
public:
    FrameCallbackReceiver(glm::ivec2 size, bool alpha, std::function<void(Raster)> callback)
        : m_size(size), m_alpha(alpha), m_callback(std::move(callback))
    {
    }

    void PushFrame(Raster frame) override
    {
        if (m_done)
            return;
        m_done = true;
        if (m_callback)
            m_callback(std::move(frame));
    }
    bool IsFrameNeeded() const override { return !m_done; }
    bool IsDone() const override { return m_done; }
    bool IsOffscreen() const override { return true; }
    glm::ivec2 GetSize() const override { return m_size; }
    bool IsAlphaNeeded() const override { return m_alpha; }
    float GetNextFrameTime() const override { return -1.0f; }

private:
    bool m_done = false;
    glm::ivec2 m_size;
    bool m_alpha;
    std::function<void(Raster)> m_callback;
};

// The drone camera's live view: every frame is rendered at its size and kept by the capture
// manager as the last raster, which the drone camera reads; the receiver itself keeps nothing.
// It is done only when its done flag is set.
class DroneCaptureReceiver : public CaptureReciever
{
public:
    explicit DroneCaptureReceiver(glm::ivec2 size) : m_size(size) {}

    void PushFrame(Raster) override {}
    bool IsFrameNeeded() const override { return true; }
    bool IsDone() const override { return m_done; }
    bool IsOffscreen() const override { return true; }
    glm::ivec2 GetSize() const override { return m_size; }
    bool IsAlphaNeeded() const override { return false; }
    float GetNextFrameTime() const override { return -1.0f; }
    virtual void SetSize(glm::ivec2 size) { m_size = size; }
    virtual void ClearDone() { m_done = false; }
    virtual void SetDone() { m_done = true; }

private:
    glm::ivec2 m_size;
    bool m_done = false;
};
