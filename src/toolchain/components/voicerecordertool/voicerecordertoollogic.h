// VoiceRecorderToolLogic: the voice recorder tool's logic. The radial menu's entry 1 starts a
// recording of the microphone alone ("Record") and stops it ("Stop"); the recording, its MP3
// files and their folder belong to the core's AudioRecorder. At the controller the tool draws a
// level meter of the microphone (always, also while muted or while a key-frame video is
// captured) and, while recording, a red dot that pulses.
//
// Level meter: five bars 0.025 apart across the pointer point, growing along the pointing
// direction by min(max(level, 1) x weight + 0.001, 0.1) with the weights (0.000005, 0.00003,
// 0.00005, 0.00004, 0.00001) (the middle bar reacts most), orange at the base and violet at
// the tip; level is the mean absolute sample of the last microphone chunk.
//
// Threads: the frame-loop thread only.
#pragma once

#include <array>
#include <memory>

#include <glm/glm.hpp>

#include "toolchain/toolcomponent.h"

class AudioRecorder;
class GeometryRenderer;
namespace SB
{
class Texture;
}

class VoiceRecorderToolLogic : public ToolComponent
{
public:
    static constexpr std::array<float, 5> kBarWeights{0.000005f, 0.00003f, 0.00005f, 0.00004f, 0.00001f};
    static constexpr float kBarSpacing = 0.025f;
    static constexpr float kBarMinimum = 0.001f;
    static constexpr float kBarMaximum = 0.1f;
    static constexpr float kVertexSize = 0.01f;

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

    // The length of a meter bar for a level and a weight (see the header comment).
    static float BarLength(int level, float weight);
    // Adds the five bars at pointer P with right axis X and pointing direction F, each a line
    // strip from base to tip coloured base to tip.
    static void DrawLevelMeter(GeometryRenderer& renderer, const glm::vec3& p, const glm::vec3& x, const glm::vec3& f,
                               int level, const glm::ivec4& base, const glm::ivec4& tip);
    float GetPulseTime() const { return m_pulseTime; }

private:
    AudioRecorder* Recorder() const;

    float m_pulseTime = 0.0f;
    std::shared_ptr<SB::Texture> m_blankIcon;
    std::shared_ptr<SB::Texture> m_captureIcon;
    std::shared_ptr<SB::Texture> m_stopIcon;
};
