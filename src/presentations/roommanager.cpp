/*
 * Computes where chairs stand for each table mode, tracks highlighted and selected seats, and
 * keeps the text lines, progress and picture of the room's display. Seats share one convention, z
 * up and +x pointing away from the table, which MoveTransformToFrontOfChair relies on. That method
 * does nothing until SetSelectedChairTransform has been called. The progress methods store their
 * state before they call a callback, so a callback that asks the manager sees the new values.
 */
#include "presentations/roommanager.h"

#include "logging.h"
#include "projects/itransformation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

namespace
{
constexpr float kQuarterTurn = 1.5707964f;
constexpr float kEighthTurn = 0.7853982f;
constexpr float kRoundTableRadius = 1.3f;

glm::mat4 Seat(const glm::vec3& position, float angle)
{
    // Translating first and rotating second turns the chair about its own place instead of
    // swinging it round the table.
    return glm::rotate(glm::translate(glm::mat4(1.0f), position), angle, glm::vec3(0.0f, 0.0f, 1.0f));
}
} // namespace

void RoomManager::UpdateChairLayout()
{
    const int n = std::clamp(m_chairCount, 0, kMaxChairs);
    switch (m_tableMode)
    {
    case 1:
        m_chairTransforms.clear();
        // The first row takes the odd chair: five chairs give x = -2, -1, 0 on the -y side and x =
        // -2, -1 on the other.
        for (int i = 0; i < (n + 1) / 2; ++i)
            m_chairTransforms.push_back(Seat(glm::vec3(float(i) - 2.0f, -1.0f, 0.0f), -kQuarterTurn));
        for (int i = 0; i < n / 2; ++i)
            m_chairTransforms.push_back(Seat(glm::vec3(float(i) - 2.0f, 1.0f, 0.0f), kQuarterTurn));
        break;
    case 2:
        m_chairTransforms.clear();
        for (int i = 0; i < n; ++i)
        {
            // Seats are a fixed 45 degrees apart whatever the count, starting at (0, -1.3): three
            // chairs cover a quarter of the circle, and eight close it.
            const float a = float(i) * kEighthTurn;
            const glm::vec3 p(kRoundTableRadius * std::sin(a), -kRoundTableRadius * std::cos(a), 0.0f);
            // Columns: the table-facing direction d turned a quarter back, d, up, position; then a
            // quarter turn back about z, which leaves the chair's +x pointing away from the table.
            const glm::vec3 d = glm::normalize(-p);
            const glm::mat4 frame(glm::vec4(d.y, -d.x, 0.0f, 0.0f), glm::vec4(d, 0.0f), glm::vec4(0.0f, 0.0f, 1.0f, 0.0f),
                                  glm::vec4(p, 1.0f));
            m_chairTransforms.push_back(glm::rotate(frame, -kQuarterTurn, glm::vec3(0.0f, 0.0f, 1.0f)));
        }
        break;
    case 3:
        m_chairTransforms.clear();
        // This mode has exactly two facing seats and ignores the chair count.
        m_chairTransforms.push_back(Seat(glm::vec3(0.0f, -1.0f, 0.0f), -kQuarterTurn));
        m_chairTransforms.push_back(Seat(glm::vec3(0.0f, 1.0f, 0.0f), kQuarterTurn));
        break;
    default:
        // An unknown mode keeps the seats of the previous layout.
        break;
    }
}

void RoomManager::SetHighlightedChair(bool on, const glm::mat4& seat)
{
    m_highlightedChairShown = on;
    // Switching off clears every highlighted seat, whichever one is passed. Switching on adds to
    // the list, and only an exactly equal matrix counts as a duplicate.
    if (!on)
        m_highlightedChairs.clear();
    else if (std::find(m_highlightedChairs.begin(), m_highlightedChairs.end(), seat) == m_highlightedChairs.end())
        m_highlightedChairs.push_back(seat);
}

void RoomManager::SetSelectedChairTransform(const glm::mat4& seat)
{
    m_selectedChair = seat;
    m_selectedChairValid = true;
}

void RoomManager::MoveTransformToFrontOfChair(ITransformation* transformation)
{
    if (!transformation || !m_selectedChairValid)
        return;
    transformation->SetCoordinateFrame(m_selectedChair);
    const glm::vec3 position = transformation->GetCoordinateFrameOrigin();
    const glm::mat4 rotation = transformation->GetCoordinateFrameRotation();
    // The seat's -x axis (a row vector through the inverse rotation): towards the table.
    const glm::vec4 towardsTable = glm::vec4(-1.0f, 0.0f, 0.0f, 1.0f) * glm::inverse(rotation);
    const glm::vec3 d(towardsTable);
    const float length = glm::length(d);
    // The negated comparison also catches NaN. On this return the transformation stays on the seat
    // itself, since its frame was already set above.
    if (!(length > 0.0f) || !std::isfinite(length))
        return;
    // Moves one unit towards the table and undoes the seat's quarter turn: the seat at (0, -1, 0)
    // turned by -90 degrees ends at the origin with no rotation.
    transformation->SetCoordinateFrameOrigin(position + d / length);
    transformation->SetCoordinateFrameRotation(glm::rotate(rotation, kQuarterTurn, glm::vec3(0.0f, 0.0f, 1.0f)));
}

SB::SceneNode* RoomManager::GetNode()
{
    // Nothing a user can do about a part this build leaves out: an information line, once.
    static std::atomic<bool> told{false};
    // The flag is shared by all managers, and the atomic exchange lets just one caller print.
    // Callers get null each time.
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
    // Formatting uses up an argument list, so the measuring pass works on a copy and the original
    // remains for the real one.
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string line;
    // A negative length means a formatting error; then, as for an empty text, an empty line is
    // still added.
    if (length > 0)
    {
        // The extra character is room for the terminator, cut off again below: "abc" measures 3,
        // needs 4 and ends as 3.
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
    // The fraction is stored and passed on as given, without clamping and whether or not a bar is
    // open.
    m_progressFraction = fraction;
    if (m_updateCallback)
        m_updateCallback(fraction);
}

void RoomManager::CloseProgressBar()
{
    m_progressOpen = false;
    // Closing hands back the caption from the last OpenProgressBar, so the host can tell which bar
    // ended.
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
    // Without keep, the stored picture stays the earlier one, while the display state becomes 1
    // either way. A refused raster changes neither.
    if (keep)
        m_displayRaster = raster;
    m_displayState = 1;
}
