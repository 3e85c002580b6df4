#include "capture/capturemanager.h"

bool CaptureManager::PushCapturedFrame(const Raster& picture)
{
    // The receiver stays alive through its callback even if the callback installs another.
    std::shared_ptr<CaptureReciever> receiver = m_receiver;
    if (!receiver || receiver->IsDone() || !receiver->IsFrameNeeded())
        return false;
    m_lastRaster = picture;
    receiver->PushFrame(picture);
    return true;
}

void CaptureManager::Update(float dt)
{
    if (!m_receiver)
        return;
    if (m_receiver->IsDone())
    {
        m_receiver.reset();
        return;
    }
    m_receiver->Update(dt);
}
