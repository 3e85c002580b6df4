// CaptureManager: screenshots, videos and thumbnail captures. The media subsystem builds the
// captures; a new manager captures nothing.
#pragma once

class Core;

class CaptureManager
{
public:
    explicit CaptureManager(Core* core) : m_core(core) {}
    CaptureManager(const CaptureManager&) = delete;
    CaptureManager& operator=(const CaptureManager&) = delete;

    bool GetIsThumbnailCapture() const { return false; }

private:
    Core* m_core;
};
