// VoiceRecorderToolLogic: the voice recorder tool's logic. The radial menu's entry 1 starts a
// recording of the microphone alone ("Record") and stops it ("Stop"); the recording, its MP3
// files and their folder belong to the core's AudioRecorder. At the controller the tool draws a
// level meter of the microphone (always, also while muted or while a key-frame video is
// captured) and, while recording, a red dot that pulses.
//
// The level meter is the narrator tool's (LevelMeter), orange at the base and violet at the tip.
//
// Threads: the frame-loop thread only.
#pragma once

#include <memory>

#include <glm/glm.hpp>

#include "toolchain/toolcomponent.h"

class AudioRecorder;
namespace SB
{
class Texture;
}

class VoiceRecorderToolLogic : public ToolComponent
{
public:
    explicit VoiceRecorderToolLogic(Tool* owner);
    ~VoiceRecorderToolLogic() override;
    static int GetComponentTypeId();

    // Loads the icons and labels the centre entry "Cancel".
    void Initialize(const pugi::xml_node& element) override;
    // The overlay, then entry 1 for the recorder's state.
    void Update(float dt) override;

    // Entry 1: enabled and showRecord: Record; enabled, not showRecord: Stop; disabled: blank.
    void SetRecordStopEntry(bool enabled, bool showRecord);
    // The radial actions.
    void Record();
    void Stop();

    float GetPulseTime() const { return m_pulseTime; }

private:
    AudioRecorder* Recorder() const;

    float m_pulseTime = 0.0f;
    std::shared_ptr<SB::Texture> m_blankIcon;
    std::shared_ptr<SB::Texture> m_captureIcon;
    std::shared_ptr<SB::Texture> m_stopIcon;
};
