// NarrationPlayer: records and replays narrations (the shared-state stream of a session with
// its audio). So far the state that the user-geometry sync reads; the narration subsystem
// builds the player itself on this interface.
#pragma once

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
    // Seconds of the playing narration already played; 0 for a player that plays nothing.
    virtual double GetElapsedSeconds() const { return 0.0; }
    // Whether the playing narration has placed the viewer where it was recorded; a player that
    // places no viewer says true.
    virtual bool GetHasAppliedViewerPosition() const { return true; }
    // Advances the playing narration by dt seconds (the per-frame step, or one video frame while
    // a capture steps it); a player that plays nothing has nothing to advance.
    virtual void Update(float dt) {}
};
