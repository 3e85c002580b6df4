/*
 * Decides once per frame, from how far the head has strayed from a stored reference point, whether
 * the show starts, runs on or ends. Update holds that state machine: the running show is handled
 * first and returns, so the idle count below it advances only while the show is off. Both states
 * share the reference point, but with different thresholds and different rules for moving it.
 * ShowNextExhibit, reached only from the running state, filters the library by keyword and opens
 * at most one project per call.
 */
#include "screensaver/screensaver.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "cards/cardmanager.h"
#include "cards/cardrecord.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "dronecamera/dronecamera.h"
#include "keyframes/keyframemanager.h"
#include "projectfileio/projectpath.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbvr/ivr.h"
#include "toolchain/toolchain.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrselector/vrselector.h"

namespace
{
// The keywords of the setting: split at commas (a run of commas separates like one), each
// trimmed; an empty setting gives one empty keyword.
std::vector<std::string> Keywords(const std::string& setting)
{
    std::vector<std::string> keywords;
    // "a, b,,c" gives three keywords, but a trailing comma as in "a," still leaves an empty second
    // one, which matches all entries.
    boost::split(keywords, setting, boost::is_any_of(","), boost::token_compress_on);
    for (std::string& keyword : keywords)
        boost::trim(keyword);
    return keywords;
}
} // namespace

glm::vec3 ScreenSaver::GetHeadPosition() const
{
    VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    return selector ? selector->GetVR()->GetHeadPosition() : glm::vec3(0.0f);
}

float ScreenSaver::GetHeadDistance() const
{
    return glm::distance(GetHeadPosition(), m_lastHeadPosition);
}

void ScreenSaver::Update(float dt)
{
    VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    if (!selector)
        return;
    // A frame time that is no time counts nothing (the timers stay finite).
    if (!std::isfinite(dt) || dt < 0.0f)
        dt = 0.0f;
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();

    const bool worn = selector->GetVR()->IsHeadsetWorn();
    // Acts on the change only. The flag starts false, so a headset already worn at the first
    // update counts as just put on.
    if (worn && !m_wasHeadsetWorn && keyFrames)
        keyFrames->ResetCameraTransformation();
    m_wasHeadsetWorn = worn;

    BaseProject* project = m_core->GetProject();
    if (m_isScreenSaverOn)
    {
        // The reference stays fixed while the show runs, so slow drift adds up: two 3 cm moves in
        // one direction make 6 cm and end it.
        if (GetHeadDistance() > kWakeThreshold)
        {
            m_lastHeadPosition = GetHeadPosition();
            if (keyFrames)
                keyFrames->SetPlayIntroSequence(false);
            m_exhibitTimer = 0.0f;
            m_idleTimer = 0.0f;
            m_isScreenSaverOn = false;
            if (VoxelProject* voxels = BaseProject::ToVoxelProject(project))
                voxels->SetFoveated(true);
            return;
        }
        m_exhibitTimer += dt;
        // The timer restarts even if nothing suitable is found, so with a project bound the next
        // attempt waits the full time again.
        if (m_exhibitTimer >= kExhibitSeconds || !project)
        {
            m_exhibitTimer = 0.0f;
            ShowNextExhibit();
        }
        return;
    }

    // Returning here pauses the idle count without clearing it.
    if (!selector->ShouldUseVirtualDisplay())
        return;
    // The reference moves only when the threshold is passed; otherwise creeping 3 mm at a time
    // would never count as movement.
    if (GetHeadDistance() > kStillThreshold)
    {
        m_lastHeadPosition = GetHeadPosition();
        m_idleTimer = 0.0f;
        return;
    }
    m_idleTimer += dt;
    if (m_idleTimer < kIdleStartSeconds)
        return;

    // Re-anchoring makes the wake distance count from where the head is now, without the few
    // millimetres of drift tolerated while idle.
    m_lastHeadPosition = GetHeadPosition();
    if (DroneCamera* drone = m_core->GetDroneCamera())
        drone->SetDroneEnabled(false);
    if (project)
        project->ResetPositionInRoom();
    if (keyFrames)
        keyFrames->SetPlayIntroSequence(true);
    m_exhibitTimer = 0.0f;
    m_isScreenSaverOn = true;
    if (VoxelProject* voxels = BaseProject::ToVoxelProject(project))
        voxels->SetFoveated(false);
}

void ScreenSaver::ShowNextExhibit()
{
    VolumeLibrary* library = m_core ? m_core->GetVolumeLibrary() : nullptr;
    if (!library)
        return;
    const std::vector<VolumeLibrary::LibraryEntry> entries = library->GetLibraryEntries();
    BaseProject* project = m_core->GetProject();
    const std::string current = project ? project->GetProjectName() : std::string();

    // Matching is a case-sensitive substring search, so "art" also finds "heart". The set keeps a
    // name once however many keywords match it.
    std::set<std::string> candidates;
    for (const std::string& keyword : Keywords(ConfigManager::GetStringVariable("exhibitModeKeywords")))
        for (const VolumeLibrary::LibraryEntry& entry : entries)
            if (entry.notes.find(keyword) != std::string::npos)
                candidates.insert(entry.name);

    // Visiting order: after the bound project's entry, wrapping round, up to it (excluded); with
    // no project bound, every entry.
    std::vector<size_t> order;
    if (!project)
    {
        for (size_t i = 0; i < entries.size(); ++i)
            order.push_back(i);
    }
    else
    {
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&current](const VolumeLibrary::LibraryEntry& e) { return e.name == current; });
        if (found != entries.end())
        {
            const size_t at = static_cast<size_t>(found - entries.begin());
            // With four entries and the bound one at index 2, the order is 3, 0, 1. Starting at
            // step 1 leaves out the bound entry.
            for (size_t step = 1; step < entries.size(); ++step)
                order.push_back((at + step) % entries.size());
        }
    }

    for (const size_t i : order)
    {
        const VolumeLibrary::LibraryEntry& entry = entries[i];
        if (!candidates.count(entry.name) || !ProjectIO::IsAProjectFile(entry.path))
            continue;
        CardRecord card;
        card.m_projectName = entry.name;
        if (CardManager* cards = m_core->GetCardManager())
            cards->RestoreState(card, false, false);
        // Fetched again because restoring the card can change which project is bound.
        if (BaseProject* bound = m_core->GetProject())
            bound->ResetPositionInRoom();
        if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
            keyFrames->SetPlayIntroSequence(true);
        return;
    }
}

void ScreenSaver::SetIsExhibitMode(bool on)
{
    // Switching off only clears the flag; the hidden views are not shown again here.
    m_isExhibitMode = on;
    if (!on)
        return;
    if (m_toolchain)
        m_toolchain->ResetTools();
    if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
    {
        display->SetViewVisible(1, false);
        display->SetViewVisible(2, false);
    }
}
