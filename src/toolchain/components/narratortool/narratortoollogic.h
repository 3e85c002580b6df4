// NarratorToolLogic: the narrator tool's logic, the user's remote control in VR for recording
// and replaying narrations (the shared scene with the microphone; the core's NarrationPlayer
// and PresentationManager do the work). Every frame it lays out the radial menu for the
// narration state:
//
//   state      entry 1   entry 0                          entries 2 / 3
//   IDLE       Record    Play (blank with no selection)   Previous / Next Slide
//   RECORDING  Stop      blank                            Previous / Next Slide
//   PLAYING    Stop      Pause                            blank / Fast Forward (held)
//   PAUSED     Stop      Play (resumes)                   Previous / Next Slide
//   RECORDED   Discard   Save                             blank; the menu is put up on entry
//
// and draws at the controller a microphone level meter (not while muted), the play time while
// playing or paused with the radial menu shown, and a pulsing red dot while recording; nothing
// of this while a key-frame video is captured.
//
// A recording is named after the teleprompter's script when the teleprompter shows scripts,
// else after the bound project, else by the time; a script or project name is reduced to one
// safe file-name component first. Nothing is recorded during a multi-user session.
//
// Threads: the frame-loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "toolchain/toolcomponent.h"

class NarrationPlayer;
class NarratorToolMenuHandler;
namespace SB
{
class Texture;
}

class NarratorToolLogic : public ToolComponent
{
public:
    explicit NarratorToolLogic(Tool* owner);
    ~NarratorToolLogic() override;
    static int GetComponentTypeId();

    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;

    void SetPlayPauseEntry(bool enabled, bool showPlay);
    void SetRecordStopEntry(bool enabled, bool showRecord);
    void SetSlideEntries();
    void SetFastForwardEntries();
    void SetConfirmEntries();

    // The name the Record action records under; empty when recording is refused (a session).
    std::string RecordingName() const;
    void StartRecordingNamed();

    // The radial actions.
    void Play();
    void Pause();
    void Stop();
    void FastForward();
    void NextSlide();
    void PreviousSlide();
    void Save();
    void Discard();

    // "m:ss / m:ss" of the play time, marked up (elapsed grey, total bold).
    static std::string FormatPlayTime(int elapsedSeconds, int totalSeconds);

private:
    NarrationPlayer* Player() const;
    NarratorToolMenuHandler* Menu() const;
    // The radial-menu view of the tool's hand on the virtual display (5 right, 4 left).
    int RadialView() const;
    void SetViewVisible(bool visible) const;
    void DrawOverlay(float dt, int state);
    void Slide(bool next);

    float m_pulseTime = 0.0f;
    int m_previousState = 0;
    std::shared_ptr<SB::Texture> m_blankIcon, m_playIcon, m_pauseIcon, m_captureIcon, m_stopIcon, m_nextIcon,
        m_previousIcon, m_checkIcon, m_xIcon;
};
