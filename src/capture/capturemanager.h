// CaptureManager: hands rendered frames to one capture receiver at a time (the video writer, a
// one-shot FrameCallbackReceiver for thumbnails and snapshots, the drone camera's live view) and
// keeps the last picture.
//
// Each drawn frame the application calls DoOffScreenRender before drawing (an off-screen
// receiver gets a picture rendered at its size) and OnScreenRenderDone after it (an on-screen
// receiver gets the grabbed screen); a receiver gets one or the other, never both. A key-frame
// capture requested from the key-frame manager starts on the first drawn frame, which takes no
// picture; pictures follow from the next frame on.
//
// While a video capture runs, Update steps the clock of what is recorded to the receiver's next
// frame time: the key-frame clock (SetTime with the time in milliseconds, truncated), or the
// narration player by the difference between that time and the time it has played (for a
// presentation, plus the presentation's elapsed time). The recording thus advances one video
// frame per captured frame, whatever the real frame rate. During a narration or presentation
// capture, frames drawn before the narration has placed the viewer are handed over as empty
// rasters (skipped frames) and do not replace the last picture.
//
// A receiver that reports done is removed in the next Update (the drone's receiver takes its
// place while the drone is on); a key-frame capture ends with it.
//
// Threads: the frame-loop thread.
#pragma once

#include <memory>

#include "capture/capturereceiver.h"
#include "foundation/voxels/raster.h"

class Core;
class vxApplication;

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
    // Captured audio (16-bit samples) for the receiver; nothing without one.
    void PushAudioBuffer(const void* data, int byteCount);

    // Before a frame is drawn: the off-screen receiver's picture (see the header comment).
    void DoOffScreenRender(vxApplication* app);
    // After the frame is drawn: the on-screen receiver's grabbed screen.
    void OnScreenRenderDone(vxApplication* app);
    // Hands a picture made elsewhere to the installed receiver when it wants one, and keeps it
    // as the last raster; false when no receiver wanted it.
    bool PushCapturedFrame(const Raster& picture);
    // Per application update: ends a finished receiver's capture, or steps the recorded clock
    // and runs the receiver's own update.
    void Update(float dt);

private:
    std::shared_ptr<CaptureReciever> m_receiver;
    Core* m_core;
    Raster m_lastRaster;
    bool m_isThumbnailCapture = false;
};
