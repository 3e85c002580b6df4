// PresentationManager: plays presentations (".vxp" files, presentations/presentationfile.h): it
// reads a presentation, checks that this build may play it and that its projects are in the
// volume library, hands its narrations one after another to the narration player, keeps the
// presentation clock, prepares a video of a whole presentation and tells the host when a
// presentation starts, moves on and stops.
//
// States (GetState): 0 idle, 1 playing. The current presentation is the one being played or last
// read for playing (a default one at first and after a presentation ends); the supplemental file
// manager and the application's project following read it.
//
// Choices of ours:
// - A presentation that cannot be read whole does not play (false, state unchanged); its
//   build requirement is not looked at.
// - PlayPresentation refuses an index outside the narrations and a presentation without any
//   (false, state 0).
// - Presentations are looked up where the presentation library keeps them (the program-data
//   folder), also by CheckProjects and GetPresentationDuration; a name reaches the file system
//   only as one plain file-name component.
// - CheckProjects gives false when the presentation could not be read (the list is then empty and
//   says nothing about missing projects).
// - The host's callbacks are function objects (empty: not set).
//
// Core creates one manager, right after the supplemental file manager. Threads: the frame-loop
// thread (the per-frame update, the tools, the preview tiles, the host's calls); no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "presentations/presentationfile.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

class Core;

class PresentationManager
{
public:
    using Callback = std::function<void()>;

    explicit PresentationManager(Core* core) : m_core(core) {}
    PresentationManager(const PresentationManager&) = delete;
    PresentationManager& operator=(const PresentationManager&) = delete;

    // Reads one presentation file; a default presentation (logged) when it cannot be opened.
    // ok (when given) tells whether the file was read whole.
    PresentationFile ReadPresentationFile(const boost::filesystem::path& path,
                                          SB::Location::Type location = SB::Location::Resources,
                                          bool* ok = nullptr) const;
    // Plays the library presentation whose file stem is name, from narration index.
    bool PlayPresentation(const std::string& name, int index = 0);
    // Plays the presentation file at path (in the resources) from its first narration.
    bool PlayPresentation(const boost::filesystem::path& path);
    // Ends the presentation sequence (the narration player is not stopped).
    void StopPlaying();
    // Per frame: when the narration has ended, the next one plays, or the presentation ends.
    void Update(float dt);

    // The names of the library presentation's projects that the volume library lacks, in order
    // (shows a warning when there are any). ok (when given) is false when it could not be read.
    std::vector<std::string> CheckProjects(const std::string& name, bool* ok = nullptr);
    // Seconds of all narrations of the library presentation; 0 when it cannot be read.
    int32_t GetPresentationDuration(const std::string& name) const;
    int32_t GetCurrentPlayingPresentationDuration() const;
    // Seconds of the current presentation before the narration named narrationName; the whole
    // presentation's when no narration has that name.
    float GetElapsedPresentationTime(const std::string& narrationName) const;
    // The current presentation (callers that keep it past a change of presentation copy it).
    const PresentationFile& GetCurrentPresentation() const { return m_currentPresentation; }
    boost::filesystem::path GetCurrentPresentationFilePath() const { return m_currentPath; }
    size_t GetCurrentNarrationsSize() const { return m_currentPresentation.narrations.size(); }
    int GetNarrationIndex() const { return m_narrationIndex; }
    // Chooses the narration that plays when the current one ends: i from 0 to n - 1 that one, a
    // negative i none (the presentation ends), n or more the first; nothing without narrations.
    void SetNarrationIndex(int index);
    // The presentation clock in seconds (the narrations before the current one).
    double GetElapsedSeconds() const { return double(m_elapsedSeconds); }
    void SetElapsedSeconds(float seconds) { m_elapsedSeconds = seconds; }
    int GetState() const { return m_state; }
    // Prepares the video recording of the current presentation ("<Videos>/<title>[N].mp4").
    void RecordVideo();

    void SetPlayPresentationCallback(Callback callback) { m_playCallback = std::move(callback); }
    void SetStopPresentationCallback(Callback callback) { m_stopCallback = std::move(callback); }
    void SetUpdateHighlightedNarrationCallback(Callback callback) { m_highlightCallback = std::move(callback); }

private:
    // The library presentation whose file stem is name; an empty path when there is none.
    boost::filesystem::path FindPresentation(const std::string& name) const;
    // Whether this build may play the presentation (shows "Update Required" when not).
    bool PassesBuildCheck(const PresentationFile& presentation) const;
    // Reads the presentation at path and makes it the current one; false when it cannot be read
    // whole (the current one is kept) or this build may not play it.
    bool TakePresentation(const boost::filesystem::path& path, SB::Location::Type location);
    // Plays narration index of the current presentation: state 1 when it starts, else 0.
    bool StartNarration(int index);
    void ShowWarning(const std::string& text) const;

    Core* m_core;
    PresentationFile m_currentPresentation;
    boost::filesystem::path m_currentPath;
    int32_t m_narrationIndex = 0;
    float m_elapsedSeconds = 0.0f;
    int32_t m_state = 0;
    Callback m_highlightCallback;
    Callback m_playCallback;
    Callback m_stopCallback;
};
