// NarrationPlayer: records and replays narrations (the shared-state stream of a session with
// its audio). So far the state that the user-geometry sync reads; the narration subsystem
// builds the player itself on this interface.
#pragma once

#include <string>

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
};
