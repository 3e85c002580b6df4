// NarrationPlayer: records, replays and reworks narrations.
//
// A narration is the shared scene's update stream recorded with the narrator's voice
// (narration/narrationstream.h gives the record layout): while recording, the multi-user client
// writes every update packet it would send, time-stamped, into the player's in-memory stream,
// which opens with a snapshot of the whole scene; saved, it becomes a ".vxn" file of the narration
// library. Replaying feeds the records back into the shared state at their times (or, in a
// session, to the other users), so the scene, the narrator's avatar and voice and the narrator's
// menus come back as they were. The player also plays all narrations in turn, plays the
// narrations of a presentation (PresentationManager), pauses, fast-forwards, trims a narration
// at the current position, records a new voice track over a playing narration ("redub"),
// renders a playing narration to an MP4 video and restores the scene a narration starts with.
//
// States (GetState): 0 Idle, 1 Recording, 2 Playing, 3 Paused, 4 Recorded (a finished recording
// waits to be saved or discarded). In a session every player follows the narration state that
// the narrator shares (the world state's NarrationState).
//
// Refused operations change nothing, return false where they return a result, and log at the
// error level the message and the line "File:narration/narrationplayer\nline:N\n".
//
// Choices of ours:
// - The stream is read through NarrationStream: a damaged record (cut short, a negative or too
//   large length, a time that is not a number) is logged and ends the narration there; it is
//   never read past nor read twice.
// - The end of a stream is where the read position reaches its size (also for an empty stream,
//   which ends at once), compared as integers.
// - GetPlaybackPercentage without a stream is 0.
// - Trimming and the redub's rewrite apply to narrations played from the library: a narration
//   played from a presentation belongs to the presentation file, and rewriting
//   "narration/<its name>.vxn" would replace a library narration that only shares its name.
// - Names from outside (the recording name, the narration names of a presentation) reach file
//   paths only as one plain file-name component (LibraryFiles::ToFileNameComponent).
// - In a session a replayed packet is sent only when every item in it names a known state; one
//   that does not is dropped whole.
// - The host's callbacks are function objects (empty: not set).
//
// Core creates one player (after the audio scene) and deletes it; tests may put a stand-in in its
// place (Core::SetNarrationPlayer), which is why the few getters that other subsystems read are
// virtual.
//
// Threads: the application's frame-loop thread (main loop, input, the host's calls); no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/vec3.hpp>

#include "datalibraries/narrationfile.h"
#include "presentations/presentationfile.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"

class Core;
namespace ProjectIO
{
class DBAccessor;
}
namespace StateSync
{
class WorldState;
}

class NarrationPlayer
{
public:
    enum State
    {
        STATE_IDLE = 0,
        STATE_RECORDING = 1,
        STATE_PLAYING = 2,
        STATE_PAUSED = 3,
        STATE_RECORDED = 4, // a finished recording waits to be saved or discarded
    };

    // The microphone chunk of a voice item: 1354 mono 16-bit samples.
    static constexpr size_t kAudioChunkBytes = 2708;
    // A voice record's payload: i32 400, i32 slot, f64 time, i32 2708 and the chunk.
    static constexpr uint32_t kAudioRecordLength = 2728;
    static constexpr float kCountdownSeconds = 3.0f;
    static constexpr float kPresentationFadeSeconds = 2.0f;
    // A frame longer than this does not move the playback clock.
    static constexpr float kLongestFrameSeconds = 0.5f;
    // A recorded viewer farther than this from the narrator's head watched in the third person.
    static constexpr float kThirdPersonDistance = 0.05f;
    // The preview picture taken when a recording starts.
    static constexpr int kPreviewWidth = 160;
    static constexpr int kPreviewHeight = 90;
    // Frames the GUI and the VR menus are left out of when a recording starts.
    static constexpr int kHiddenInterfaceFrames = 2;

    using Callback = std::function<void()>;

    // core: the owner (null only for the tests' stand-ins, which then reach nothing).
    explicit NarrationPlayer(Core* core = nullptr);
    virtual ~NarrationPlayer();
    NarrationPlayer(const NarrationPlayer&) = delete;
    NarrationPlayer& operator=(const NarrationPlayer&) = delete;

    // ---- Wiring -------------------------------------------------------------------------------
    // The metadata accessor of the last opened project, kept for the host.
    void InjectDB(const ProjectIO::DBAccessor& db);
    ProjectIO::DBAccessor GetCurrentDBAccessor() const;
    // The player's own accessor, the same object for the player's life (InjectDB assigns it).
    ProjectIO::DBAccessor& CurrentDBAccessor() { return *m_dbAccessor; }
    // Called when Play succeeds / at the end of most updates / when StopPlaying succeeds / by
    // PerformVolumeCallback.
    void SetNarrationPlayCallback(Callback callback) { m_narrationPlayCallback = std::move(callback); }
    void SetNarrationPlayingCallback(Callback callback) { m_narrationPlayingCallback = std::move(callback); }
    void SetNarrationStopCallback(Callback callback) { m_narrationStopCallback = std::move(callback); }
    void SetVolumeCallback(Callback callback) { m_volumeCallback = std::move(callback); }
    void PerformVolumeCallback();

    // ---- Recording (narrationplayer_recording.cpp) ----------------------------------------------
    // Starts the 3-second countdown after which recording starts (Update calls Record); nothing
    // while a countdown runs. The name becomes the recording's name (and, saved, its file name).
    void RecordWithCountdown(const std::string& name);
    // Starts recording: only in Idle. The stream opens with a snapshot of the whole scene.
    bool Record();
    // Ends the recording: only in Recording; the state becomes Recorded.
    bool StopRecording();
    // Saves the stream as a new narration of the library (any state); back to Idle.
    void SaveRecording();
    // Drops the stream and the preview (any state); back to Idle.
    void DiscardRecording();
    // Only in Paused: the narration keeps the records replayed so far and is rewritten; it stops.
    bool TrimRemaining();
    // A supplemental file the recording shows (an empty path is ignored).
    void RequireSupplementalFile(const std::string& path);
    // On: a new voice track is recorded while the narration plays (it replaces the old one when
    // playback stops).
    void SetIsRedubbingAudio(bool on);
    // The newest microphone chunk for the new voice track (at most kAudioChunkBytes are taken).
    virtual void UpdateAudioBuffer(const short* samples, unsigned bytes, double timestamp);
    // Copies one replayed packet into the new voice track's stream: every item but the old voice,
    // then the newest microphone chunk when there is one; the items are applied to the world
    // state on the way. The packet is back at its start afterwards.
    void RedubAudioBuffer(SB::FileHandle packet, SB::FileHandle output, double time, int length);

    // ---- Playback -------------------------------------------------------------------------------
    // Plays the library narration name (no extension): refused while Recording or Playing, and
    // for a name whose recording cannot be read.
    bool Play(const std::string& name);
    // Plays a narration that a presentation holds; it opens with a 2-second fade to black.
    bool PlayPresentation(const PresentationFile::Narration& narration);
    // Plays name only to put back the scene it starts with; the player stops by itself.
    bool RestoreState(const std::string& name);
    bool PausePlaying();
    bool ResumePlaying();
    bool StopPlaying();
    // Renders the narration being played to "<Videos>/<name>[N].mp4" (the capture runs until the
    // narration ends).
    void RecordVideo();
    // The per-frame step (narrationplayer_replay.cpp).
    virtual void Update(float seconds);

    // ---- Library queries ------------------------------------------------------------------------
    // The narration file "<name>.vxn" of the library, its recording positioned at 0; an empty
    // record (logged) when the library has no such file or it cannot be opened.
    NarrationFile ReadNarrationFile(const std::string& name) const;
    // The stems of the library's narrations, in library order.
    std::vector<std::string> GetRecordingNames() const;
    uint32_t GetRecordingDurationSeconds(const std::string& name) const;
    std::vector<std::string> GetRecordingRequiredProjects(const std::string& name) const;
    std::vector<std::string> GetRecordingRequiredSupplementalFiles(const std::string& name) const;
    // The local time as "%Y-%m-%d_%H-%M-%S" (the narrator tool names new recordings with it).
    static std::string GetTimeStampFilename();
    // Serialised sizes of a count-prefixed string list and of a length-prefixed string.
    static int64_t GetSerializedSize(const std::vector<std::string>& strings);
    static int32_t GetSerializedSize(const std::string& text);

    // ---- Accessors ------------------------------------------------------------------------------
    virtual int GetState() const { return m_state; }
    virtual double GetElapsedSeconds() const { return double(m_elapsedSeconds); }
    const std::string& GetPlayingNarrationName() const { return m_playingNarrationName; }
    std::string GetCurrentRecordingName() const { return m_stream.GetPath().string(); }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }
    std::pair<bool, bool> GetHidePrompt() const { return m_hidePrompt; }
    void SetHidePrompt(std::pair<bool, bool> hide) { m_hidePrompt = hide; }
    void SetIsPlayingAll(bool playingAll) { m_isPlayingAll = playingAll; }
    virtual bool GetIsRedubbingAudio() const { return m_isRedubbingAudio; }
    virtual bool GetIsRestoringState() const { return m_isRestoringState; }
    void SetIsRestoringState(bool restoring) { m_isRestoringState = restoring; }
    bool GetIsThirdPerson() const { return m_isThirdPerson; }
    virtual bool GetHasAppliedViewerPosition() const { return m_hasAppliedViewerPosition; }
    const glm::vec3& GetLastViewerPosition() const { return m_lastViewerPosition; }
    float GetNextTimeMultiplier() const { return m_nextTimeMultiplier; }
    void SetNextTimeMultiplier(float multiplier) { m_nextTimeMultiplier = multiplier; }
    void SetFastForwardPressed(bool pressed) { m_fastForwardPressed = pressed; }
    std::pair<bool, bool> GetShouldUpdateVolumeSlider() const { return m_shouldUpdateVolumeSlider; }
    void SetShouldUpdateVolumeSlider(bool first, bool second) { m_shouldUpdateVolumeSlider = {first, second}; }
    // Read position / size of the stream (0 to 1); 0 without a stream.
    float GetPlaybackPercentage() const;
    // True in the first frames of a recording (the preview is taken then): the drawing leaves
    // the GUI and the VR menus out.
    bool InterfacesShouldHide() const;
    // The preview picture of the recording (one raster record) or an empty handle.
    const SB::FileHandle& GetPreview() const { return m_preview; }
    // The supplemental files the recording needs, in order.
    const std::set<std::string>& GetRequiredSupplementalFiles() const { return m_requiredSupplementalFiles; }
    int GetRecordedDurationSeconds() const { return m_recordedDurationSeconds; }
    const std::vector<std::string>& GetRecordedProjectNames() const { return m_recordedProjectNames; }

private:
    // Logs a refusal with the player's source location.
    static void Refuse(int line, const char* message);
    // The snapshot of the whole scene that opens a recording.
    void WriteSnapshot();
    // The packet in m_packetBytes (length bytes): sent to the session or applied here.
    void ReplayPacket(double time, uint32_t length);
    bool SendPacket(uint32_t length);
    void ApplyPacket(uint32_t length);
    // Puts the viewer where the narration was recorded from (step 11 of Update).
    void ApplyViewerPosition();
    // Ends a damaged stream where the damage starts.
    void EndDamagedStream(const char* reason);
    // Pops the menu stack until it holds one state (or, with orThird, three).
    void PopMenus(bool orThird);
    void SetNarrationMenuState(uint16_t state);
    StateSync::WorldState* WorldState() const;
    // The narration of the library or of a presentation that plays from the start.
    void StartPlaying(const std::string& name);

    Core* m_core;
    int32_t m_state = STATE_IDLE;
    std::shared_ptr<ProjectIO::DBAccessor> m_dbAccessor;
    SB::FileHandle m_stream;
    float m_nextTimeMultiplier = 1.0f;
    std::pair<bool, bool> m_areMenusDirty{false, false};
    std::pair<bool, bool> m_hidePrompt{false, false};
    bool m_isPlayingAll = false;
    bool m_isRedubbingAudio = false;
    std::string m_playingNarrationName;
    std::string m_recordingName;
    SB::FileHandle m_redubStream;
    std::set<std::string> m_requiredSupplementalFiles;
    std::vector<char> m_audioChunk;
    std::vector<char> m_packetBytes;
    float m_elapsedSeconds = 0.0f;
    float m_presentationFadeOut = 0.0f;
    float m_presentationFadeIn = 0.0f;
    float m_countdown = 0.0f;
    bool m_hasNewAudio = false;
    double m_lastAudioTimestamp = -1.0;
    NarrationFile m_narrationFile;
    // The multi-user client's state at the previous update; 0 (no session) at first, so that the
    // first update outside a session leaves the menus alone.
    int32_t m_lastSessionState = 0;
    int32_t m_recordedDurationSeconds = 0;
    std::vector<std::string> m_recordedProjectNames;
    bool m_hasAppliedViewerPosition = false;
    bool m_isThirdPerson = false;
    glm::vec3 m_lastViewerPosition{0.0f};
    Callback m_narrationPlayingCallback;
    Callback m_narrationPlayCallback;
    Callback m_narrationStopCallback;
    Callback m_volumeCallback;
    bool m_fastForwardPressed = false;
    std::pair<bool, bool> m_shouldUpdateVolumeSlider{false, false};
    bool m_isRestoringState = false;
    SB::FileHandle m_preview;
    int32_t m_hideInterfacesFrames = 0;
    // Whether the narration that plays came from a presentation (PlayPresentation).
    bool m_playsPresentationNarration = false;
    // Where replayed packets are tried before they are sent to a session.
    std::unique_ptr<StateSync::WorldState> m_scratchState;
    // Cleared when the player goes: the preview's capture callback then does nothing.
    std::shared_ptr<bool> m_alive;
};

// Writes a new narration file "narration/<name>.vxn" in the program-data folder: format
// version 1 and the given values. name must be one plain file name. The file goes through a
// temporary file renamed over it; false (logged) when it was not written.
bool WriteNarrationFile(int minBuildNumber, const std::string& name, SB::FileHandle recording,
                        int narrationDurationSeconds, std::vector<std::string> projectNames,
                        std::vector<std::string> supplementaryFilePaths, SB::FileHandle preview);
// Writes the record to the library path (relative to the program-data folder) the same way.
bool SaveNarrationFile(NarrationFile file, const boost::filesystem::path& libraryPath);
