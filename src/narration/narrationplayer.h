// NarrationPlayer: records and replays narrations (the shared-state stream of a session with
// its audio). So far the state that the user-geometry sync reads; the narration subsystem
// builds the player itself on this interface.
#pragma once

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "sbframework/sbfilesystem/sbfilehandle.h"

struct NarrationFile;

class NarrationPlayer
{
public:
    enum State
    {
        STATE_IDLE = 0,
        STATE_RECORDING = 1,
        STATE_PLAYING = 2,
        STATE_PAUSED = 3,
        STATE_CONFIRM = 4, // a finished recording waits to be saved or discarded
    };

    virtual ~NarrationPlayer() = default;

    // The player's state (see State); no failure.
    virtual int GetState() const = 0;
    // Whether the player is putting a narration's scene state back (the application then keeps
    // the shared state's updated flag for it). A player that restores no state says false.
    virtual bool GetIsRestoringState() const { return false; }
    // Adds a supplemental file (by name) to those the current recording needs; an empty name is
    // ignored. A player that records nothing keeps no list.
    virtual void RequireSupplementalFile(const std::string&) {}
    // Seconds of the playing narration already played; 0 for a player that plays nothing.
    virtual double GetElapsedSeconds() const { return 0.0; }
    // Whether the playing narration has placed the viewer where it was recorded; a player that
    // places no viewer says true.
    virtual bool GetHasAppliedViewerPosition() const { return true; }
    // Advances the playing narration by dt seconds (the per-frame step, or one video frame while
    // a capture steps it); a player that plays nothing has nothing to advance.
    virtual void Update(float dt) {}
    // Ends the playing narration / the recording (a launch request to join a server does); a
    // player that plays or records nothing has nothing to end.
    virtual void StopPlaying() {}
    virtual void StopRecording() {}
    // Whether the player is recording a new voice track for the playing narration; a player
    // that records no voice says false.
    virtual bool GetIsRedubbingAudio() const { return false; }
    // One microphone chunk (16-bit samples at 12000 Hz) for the new voice track, captured at
    // timestamp (seconds); a player that records no voice ignores it.
    virtual void UpdateAudioBuffer(const short* samples, unsigned bytes, double timestamp) {}
};

// Writes a new narration file "narration/<name>.vxn" in the program-data folder: format
// version 1 and the given values. name must be one plain file name. The file goes through a
// temporary file renamed over it; false (logged) when it was not written.
bool WriteNarrationFile(int minBuildNumber, const std::string& name, SB::FileHandle recording,
                        int narrationDurationSeconds, std::vector<std::string> projectNames,
                        std::vector<std::string> supplementaryFilePaths, SB::FileHandle preview);
// Writes the record to the library path (relative to the program-data folder) the same way.
bool SaveNarrationFile(NarrationFile file, const boost::filesystem::path& libraryPath);
