// CaptureManager: screenshots, videos and thumbnail captures. One receiver at a time takes the
// captured frames; the manager keeps the last one.
//
// The frame loop renders the picture a receiver asks for (off screen at its size, or the
// grabbed screen) and hands it over with PushCapturedFrame; that rendering joins with the
// media subsystem, so until then captures arrive only from whoever calls PushCapturedFrame.
// Threads: the frame-loop thread.
#pragma once

#include <memory>

#include "capture/capturereceiver.h"
#include "foundation/voxels/raster.h"

class Core;

class CaptureManager
{
public:
    explicit CaptureManager(Core* core) : m_core(core) {}
    CaptureManager(const CaptureManager&) = delete;
    CaptureManager& operator=(const CaptureManager&) = delete;

    // Installs the receiver of the next captured frames, replacing any earlier one; an empty
    // pointer removes it.
    void SetReciever(std::shared_ptr<CaptureReciever> receiver) { m_receiver = std::move(receiver); }
    const std::shared_ptr<CaptureReciever>& GetCaptureReceiver() const { return m_receiver; }
    // Set while a thumbnail is captured (what must not appear on it is hidden meanwhile).
    void SetIsThumbnailCapture(bool thumbnail) { m_isThumbnailCapture = thumbnail; }
    bool GetIsThumbnailCapture() const { return m_isThumbnailCapture; }
    // A copy of the last captured picture (sharing its buffer).
    Raster GetLastRaster() const { return m_lastRaster; }

    // Hands a captured picture to the installed receiver when it wants one, and keeps it as
    // the last raster; false when no receiver wanted it.
    bool PushCapturedFrame(const Raster& picture);
    // Per application update: the receiver's own update, and a finished receiver is removed.
    void Update(float dt);

private:
    std::shared_ptr<CaptureReciever> m_receiver;
    [[maybe_unused]] Core* m_core;
    Raster m_lastRaster;
    bool m_isThumbnailCapture = false;
};
