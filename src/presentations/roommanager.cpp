#include "presentations/roommanager.h"

#include "logging.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

SB::SceneNode* RoomManager::GetNode()
{
    // Nothing a user can do about a part this build leaves out: an information line, once.
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        Print(PRINT_INFO, "RoomManager::GetNode: the presentation room is not available in this build");
    return nullptr;
}

void RoomManager::UpdateDisplayContent()
{
    if (m_reportedNoScreens)
        return;
    m_reportedNoScreens = true;
    Print(PRINT_WARNING, "RoomManager::UpdateDisplayContent: the presentation room's screens are not available in this "
                         "build");
}

void RoomManager::ClearFrameBuffer()
{
    if (m_reportedNoDisplayBuffer)
        return;
    m_reportedNoDisplayBuffer = true;
    Print(PRINT_WARNING, "RoomManager::ClearFrameBuffer: the presentation room's display is not available in this build");
}

void RoomManager::PushTextline(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string line;
    if (length > 0)
    {
        line.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(line.data(), line.size(), format, arguments);
        line.resize(static_cast<size_t>(length));
    }
    va_end(arguments);
    m_textLines.push_back(std::move(line));
}

void RoomManager::OpenProgressBar(const std::string& caption)
{
    m_progressOpen = true;
    m_progressCaption = caption;
    m_progressFraction = 0.0f;
    if (m_progressCallback)
        m_progressCallback(true, caption);
}

void RoomManager::UpdateProgressBar(float fraction)
{
    m_progressFraction = fraction;
    if (m_updateCallback)
        m_updateCallback(fraction);
}

void RoomManager::CloseProgressBar()
{
    m_progressOpen = false;
    if (m_progressCallback)
        m_progressCallback(false, m_progressCaption);
}

void RoomManager::DisplayRaster(const Raster& raster, bool keep)
{
    if (!raster.Valid() || raster.GetSize().z != 1)
    {
        Print(PRINT_WARNING, "Room display: only a valid picture of one plane can be shown");
        return;
    }
    if (keep)
        m_displayRaster = raster;
    m_displayState = 1;
}
