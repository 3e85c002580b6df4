/*
 * Drives the voice recorder tool from its radial menu and draws the microphone overlay at the
 * controller. Each Update draws the meter and the recording dot, then sets the record/stop entry
 * from the recorder's present state, so the entry also follows a recording started or stopped
 * elsewhere. Record and Stop act on the core's recorder, which is looked up afresh on each call
 * and may be absent.
 */
#include "toolchain/components/voicerecordertool/voicerecordertoollogic.h"

#include <cmath>

#include "audio/audiorecorder.h"
#include "audio/audioscene.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "toolchain/components/narratortool/levelmeter.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/toolicon.h"
#include "toolchain/tool.h"

namespace
{
const glm::ivec4 kBaseColour(255, 128, 0, 255);
const glm::ivec4 kTipColour(100, 0, 200, 255);
} // namespace

VoiceRecorderToolLogic::VoiceRecorderToolLogic(Tool* owner) : ToolComponent(owner) {}
VoiceRecorderToolLogic::~VoiceRecorderToolLogic() = default;

int VoiceRecorderToolLogic::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

AudioRecorder* VoiceRecorderToolLogic::Recorder() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetAudioRecorder() : nullptr;
}

void VoiceRecorderToolLogic::Initialize(const pugi::xml_node& element)
{
    (void)element;
    m_blankIcon = Icon("blank.pvr");
    m_captureIcon = Icon("captureIcon.pvr");
    m_stopIcon = Icon("stopIcon.pvr");
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr)
        radial->SetLabel(RadialMenuComponent::Center, "Cancel");
}

void VoiceRecorderToolLogic::SetRecordStopEntry(bool enabled, bool showRecord)
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    const int entry = RadialMenuComponent::Down;
    if (!enabled)
    {
        radial->SetEntry(entry, m_blankIcon, "");
        // The empty callback replaces the Record or Stop one set earlier; without it a blank entry
        // would still run the old action.
        radial->SetCallback(entry, RadialMenuComponent::KindActivate, [] {});
    }
    else if (showRecord)
    {
        radial->SetEntry(entry, m_captureIcon, "Record");
        radial->SetCallback(entry, RadialMenuComponent::KindActivate, [this] { Record(); });
    }
    else
    {
        radial->SetEntry(entry, m_stopIcon, "Stop");
        radial->SetCallback(entry, RadialMenuComponent::KindActivate, [this] { Stop(); });
    }
}

void VoiceRecorderToolLogic::Record()
{
    if (AudioRecorder* recorder = Recorder())
        recorder->StartRecording();
}

void VoiceRecorderToolLogic::Stop()
{
    AudioRecorder* recorder = Recorder();
    if (!recorder || !recorder->GetIsRecording())
        return;
    recorder->StopRecording();
    // Both hands' flags are raised because the stop has changed the list of recordings that each
    // hand's menu page shows.
    recorder->SetAreMenusDirty({true, true});
}

void VoiceRecorderToolLogic::Update(float dt)
{
    ToolComponent::Update(dt);
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    AudioRecorder* recorder = Recorder();
    const SB::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (controller && renderer)
    {
        glm::vec3 position;
        glm::mat4 orientation;
        ControllerPoseInScene(*controller, position, orientation);
        const glm::vec3 p = GetPointerPosition(controller);
        const glm::vec3 x(orientation[0]);
        // The negated third column of the pose is the controller's forward direction, as in a
        // right-handed frame that looks along -z.
        const glm::vec3 f = -glm::vec3(orientation[2]);
        const AudioScene* audio = core->GetAudioScene();
        // The core needs no check here, since a non-null renderer can only have come from it; a
        // missing audio scene gives amplitude 0.
        LevelMeter::Draw(*renderer, p, x, f, audio ? audio->GetCaptureAmplitude() : 0, kBaseColour, kTipColour);
        if (recorder && recorder->GetIsRecording())
        {
            m_pulseTime += 2.0f * dt;
            // A NaN or infinite time would never recover by further adding, and converting the
            // resulting NaN to int is undefined, so the pulse starts again at 0.
            if (!std::isfinite(m_pulseTime))
                m_pulseTime = 0.0f;
            // The sine is shifted to 0..2 and scaled, so red runs from 0 to 254: at time 0 it is
            // 127. With 2 radians per unit of dt, one pulse takes pi units.
            const int red = int(std::floor((std::sin(m_pulseTime) + 1.0f) * 127.0f));
            renderer->AddVertex(p - x * 0.1f + f * 0.005f, LevelMeter::kVertexSize, glm::ivec4(red, 0, 0, 255));
            renderer->EndPoints();
        }
    }
    SetRecordStopEntry(true, !(recorder && recorder->GetIsRecording()));
}
