// Channel intensities and native thresholds: the parameters of fixed names that describe how
// each of up to four channels is shown.
#include <algorithm>
#include <cmath>

#include <json/json.h>

#include "core.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/voxelproject/voxelproject.h"

namespace
{
// 1/65535: the smallest visible step of 16-bit data.
constexpr float kSmallestStep = 1.5259022e-05f;

// The channel-display parameters of a render read by name, with neutral values for those the
// render lacks (contrast and intensities 1, threshold and window 0..1).
struct ChannelParameters
{
    float contrast = 1.0f;
    glm::vec4 channelContrast{1.0f};
    glm::vec2 threshold{0.0f, 1.0f};
    glm::vec2 window{0.0f, 1.0f};
    float intensity = 1.0f;
    glm::vec4 channelIntensity{1.0f};
    glm::vec4 thresholdLow{0.0f}, thresholdHigh{1.0f};
    glm::vec4 windowLow{0.0f}, windowHigh{1.0f};
};

ChannelParameters ReadChannelParameters(RenderSchemes::Render& render)
{
    ChannelParameters p;
    if (auto* q = render.FindFloatParameter("Contrast"))
        p.contrast = q->GetValue();
    if (auto* q = render.FindVec4Parameter("Contrast"))
        p.channelContrast = q->GetValue();
    if (auto* q = render.FindVec2Parameter("Threshold"))
        p.threshold = q->GetValue();
    if (auto* q = render.FindVec2Parameter("Window"))
        p.window = q->GetValue();
    if (auto* q = render.FindFloatParameter("Intensity"))
        p.intensity = q->GetValue();
    if (auto* q = render.FindVec3Parameter("Intensity"))
    {
        const glm::vec3 v = q->GetValue();
        p.channelIntensity = glm::vec4(v, p.channelIntensity.w);
    }
    if (auto* q = render.FindFloatParameter("Intensity  Ch. 4"))
        p.channelIntensity.w = q->GetValue();
    if (auto* q = render.FindVec4Parameter("RGBA Threshold Low"))
        p.thresholdLow = q->GetValue();
    if (auto* q = render.FindVec4Parameter("RGBA Threshold High"))
        p.thresholdHigh = q->GetValue();
    if (auto* q = render.FindVec4Parameter("RGBA Window Low"))
        p.windowLow = q->GetValue();
    if (auto* q = render.FindVec4Parameter("RGBA Window High"))
        p.windowHigh = q->GetValue();
    return p;
}

// The point of the window [w0, w1] at which intensity * t^exponent, t the position in the
// window, reaches 1/65535, never below the threshold low or the window low. When that point
// does not exist (no positive intensity or exponent) nothing in the window is visible: the
// window top (also where the power overflows: then not even the window top is bright enough).
float NativeLow(float intensity, float exponent, float t0, float w0, float w1)
{
    float k = std::pow(kSmallestStep / intensity, 1.0f / exponent);
    if (!(intensity > 0.0f) || !(exponent > 0.0f) || !std::isfinite(k))
        k = 1.0f;
    return std::max(w0 + k * (w1 - w0), std::max(t0, w0));
}
} // namespace

void RenderSchemes::Render::SetSliderValue(int index, float value)
{
    if (index < 0 || index > 3)
    {
        Print(PRINT_WARNING, "Render %s: channel %d has no slider value (channels 0 to 3)", m_name.c_str(),
              index);
        return;
    }
    m_sliderValues[index] = value;
}

void RenderSchemes::Render::SaveSliderValue(int channel)
{
    if (channel < 0)
    {
        Print(PRINT_WARNING, "Render %s: channel %d has no intensity", m_name.c_str(), channel);
        return;
    }
    if (channel > 2)
    {
        if (FloatParameter* p = FindFloatParameter("Intensity  Ch. 4"))
            m_sliderValues[3] = p->value;
    }
    else if (Vec3Parameter* p = FindVec3Parameter("Intensity"))
        m_sliderValues[channel] = p->value[channel];
}

void RenderSchemes::Render::ToggleIntensityByChannel(int channel, bool on, Core* core)
{
    if (channel < 0)
    {
        Print(PRINT_WARNING, "Render %s: channel %d has no intensity", m_name.c_str(), channel);
        return;
    }
    if (channel > 2)
    {
        if (FloatParameter* p = FindFloatParameter("Intensity  Ch. 4"))
            p->value = on ? m_sliderValues[3] : kIntensityOff;
    }
    else if (Vec3Parameter* p = FindVec3Parameter("Intensity"))
        p->value[channel] = on ? m_sliderValues[channel] : kIntensityOff;

    if (!core)
        return;
    // The other users get the render's settings, unless a narration plays (it sets them itself).
    VoxelProject* project = core->GetCurrentProject();
    const NarrationPlayer* narration = core->GetNarrationPlayer();
    MultiplayerClient* client = core->GetMultiplayerClient();
    if (client && !(narration && narration->GetState() == NarrationPlayer::STATE_PLAYING))
    {
        const std::string text = Json::writeString(Json::StreamWriterBuilder(), Serialize());
        if (project && project->GetIsAttached())
            client->UpdateAttachedShaderUniforms(text);
        else
            client->UpdateShaderUniforms(text);
    }
    // The statistics of what is shown now, also while a narration plays.
    if (project)
    {
        project->CreateHistogram();
        project->CalculateColoc();
    }
}

glm::vec2 RenderSchemes::Render::GetNativeThreshold(int channel, bool perChannel)
{
    if (channel < 0 || channel > 3)
    {
        Print(PRINT_WARNING, "Render %s: channel %d has no thresholds (channels 0 to 3)", m_name.c_str(),
              channel);
        return glm::vec2(0.0f, 1.0f);
    }
    const ChannelParameters p = ReadChannelParameters(*this);
    const float exponent = p.contrast * p.channelContrast[channel];
    float t0 = p.threshold.x, t1 = p.threshold.y, w0 = p.window.x, w1 = p.window.y;
    float intensity = p.intensity;
    if (perChannel)
    {
        t1 = std::min(t1, p.thresholdHigh[channel]);
        t0 = std::min(std::max(t0, p.thresholdLow[channel]), t1);
        w1 = std::min(w1, p.windowHigh[channel]);
        w0 = std::min(std::max(w0, p.windowLow[channel]), w1);
        intensity *= p.channelIntensity[channel];
    }
    const float low = NativeLow(intensity, exponent, t0, w0, w1);
    Print(PRINT_INFO, "Native thresholds of Channel %d is %f / %f", channel, low, t1);
    return glm::vec2(low, t1);
}

std::pair<glm::vec4, glm::vec4> RenderSchemes::Render::GetNativeThresholds(int channelCount)
{
    glm::vec4 lower(0.0f), upper(0.0f);
    if (channelCount == 1)
    {
        const glm::vec2 t = GetNativeThreshold(0, false);
        lower = glm::vec4(std::clamp(t.x, 0.0f, 1.0f));
        upper = glm::vec4(std::clamp(t.y, 0.0f, 1.0f));
    }
    else
    {
        const ChannelParameters p = ReadChannelParameters(*this);
        const int used = std::clamp(channelCount, 0, 4);
        for (int i = 0; i < used; ++i)
        {
            const float exponent = p.contrast * p.channelContrast[i];
            const float high = std::min(p.threshold.y, p.thresholdHigh[i]);
            const float low = std::min(std::max(p.threshold.x, p.thresholdLow[i]), high);
            const float windowHigh = std::min(p.window.y, p.windowHigh[i]);
            const float windowLow = std::min(std::max(p.window.x, p.windowLow[i]), windowHigh);
            lower[i] = NativeLow(p.intensity * p.channelIntensity[i], exponent, low, windowLow, windowHigh);
            upper[i] = high;
        }
        lower = glm::clamp(lower, glm::vec4(0.0f), glm::vec4(1.0f));
        upper = glm::clamp(upper, glm::vec4(0.0f), glm::vec4(1.0f));
    }
    Print(PRINT_INFO, "Lower thresholds are %f / %f / %f / %f", lower.x, lower.y, lower.z, lower.w);
    Print(PRINT_INFO, "Upper thresholds are %f / %f / %f / %f", upper.x, upper.y, upper.z, upper.w);
    return {lower, upper};
}
