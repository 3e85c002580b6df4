/*
 * Owns one OpenAL output context and one capture device, and replaces either on request. The
 * constructor opens the defaults first and then tries the configured names, so an unlisted name
 * leaves the default in place. The output device has no member of its own: it is looked up from
 * the context, so a device is kept open only while it has one. Output switching opens the new
 * device before closing the old, while input switching closes first.
 */
#include "audio/audiodeviceselector.h"

#include <algorithm>

#include "audio/openalapi.h"
#include "configsettings/configmanager.h"
#include "logging.h"

namespace
{
// Splits an ALC name list: names each ended by a zero byte, the list ended by an empty name.
std::vector<std::string> SplitNameList(const ALCchar* list)
{
    std::vector<std::string> names;
    if (!list)
        return names;
    // For the bytes "A", 0, "BC", 0, 0 the pointer moves by 2, then by 3, and stops on the final
    // zero with two names read.
    while (*list)
    {
        std::string name(list);
        list += name.size() + 1;
        names.push_back(std::move(name));
    }
    return names;
}

// OpenAL may return null for a name, and a std::string must not be built from null.
std::string ToString(const ALCchar* text)
{
    return text ? std::string(text) : std::string();
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}
} // namespace

AudioDeviceSelector::AudioDeviceSelector()
{
    Audio::OpenALApi& al = Audio::GetOpenAL();
    if (ALCdevice* output = al.OpenDevice(nullptr))
    {
        m_outputContext = al.CreateContext(output, nullptr);
        if (m_outputContext)
        {
            al.MakeContextCurrent(m_outputContext);
            al.ProcessContext(m_outputContext);
        }
        else
            al.CloseDevice(output);
    }
    if (!m_outputContext)
        Print(PRINT_INFO, "Audio: no sound output (the default device did not open); sounds are not played");
    // The default microphone is started by the audio scene.
    m_captureDevice = OpenCapture(nullptr);
    if (!m_captureDevice)
        Print(PRINT_INFO, "Audio: no microphone (the default capture device did not open)");

    const std::string input = ConfigManager::GetStringVariable("defaultAudioInput");
    const std::string output = ConfigManager::GetStringVariable("defaultAudioOutput");
    // Checked against the list before the default is closed. A listed microphone that then fails
    // to open leaves no capture device at all.
    if (!input.empty() && Contains(GetAvailableInputDeviceNames(), input))
    {
        CloseCapture();
        m_captureDevice = OpenCapture(input.c_str());
        if (m_captureDevice)
            al.CaptureStart(m_captureDevice);
    }
    // A successful switch here also sets the dirty flag, so it can already be true when
    // construction ends; on failure the default output stays.
    if (!output.empty() && Contains(GetAvailableOutputDeviceNames(), output))
        SetOutputDevice(output);
}

AudioDeviceSelector::~AudioDeviceSelector()
{
    CloseOutput();
    CloseCapture();
}

ALCdevice* AudioDeviceSelector::OpenCapture(const char* name) const
{
    // A null name selects the default device. The buffer holds 1354 / 12000, about 0.11 seconds of
    // sound, so captured samples must be fetched more often than that.
    return Audio::GetOpenAL().CaptureOpenDevice(name, kCaptureFrequency, AL_FORMAT_MONO16,
                                                kCaptureBufferSamples);
}

void AudioDeviceSelector::CloseCapture()
{
    if (m_captureDevice)
        Audio::GetOpenAL().CaptureCloseDevice(m_captureDevice);
    m_captureDevice = nullptr;
}

void AudioDeviceSelector::CloseOutput()
{
    if (!m_outputContext)
        return;
    Audio::OpenALApi& al = Audio::GetOpenAL();
    // Fetched before the context is destroyed, as the handle cannot be queried afterwards. The
    // device is closed last, because OpenAL refuses to close one that still has contexts.
    ALCdevice* device = al.GetContextsDevice(m_outputContext);
    if (al.GetCurrentContext() == m_outputContext)
        al.MakeContextCurrent(nullptr);
    al.DestroyContext(m_outputContext);
    m_outputContext = nullptr;
    if (device)
        al.CloseDevice(device);
}

std::vector<std::string> AudioDeviceSelector::GetAvailableInputDeviceNames() const
{
    return SplitNameList(Audio::GetOpenAL().GetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER));
}

std::vector<std::string> AudioDeviceSelector::GetAvailableOutputDeviceNames() const
{
    return SplitNameList(Audio::GetOpenAL().GetString(nullptr, ALC_ALL_DEVICES_SPECIFIER));
}

std::string AudioDeviceSelector::GetCurrentInputDeviceName() const
{
    // Without this check a null device would request the list of available microphones, and its
    // first name would pass for the current one.
    if (!m_captureDevice)
        return std::string();
    return ToString(Audio::GetOpenAL().GetString(m_captureDevice, ALC_CAPTURE_DEVICE_SPECIFIER));
}

std::string AudioDeviceSelector::GetCurrentOutputDeviceName() const
{
    if (!m_outputContext)
        return std::string();
    Audio::OpenALApi& al = Audio::GetOpenAL();
    ALCdevice* device = al.GetContextsDevice(m_outputContext);
    return device ? ToString(al.GetString(device, ALC_ALL_DEVICES_SPECIFIER)) : std::string();
}

std::string AudioDeviceSelector::GetDefaultInputDeviceName() const
{
    return ToString(Audio::GetOpenAL().GetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER));
}

std::string AudioDeviceSelector::GetDefaultOutputDeviceName() const
{
    return ToString(Audio::GetOpenAL().GetString(nullptr, ALC_DEFAULT_ALL_DEVICES_SPECIFIER));
}

bool AudioDeviceSelector::SetInputDevice(const std::string& name)
{
    CloseCapture();
    m_captureDevice = OpenCapture(name.c_str());
    if (!m_captureDevice)
        return false;
    Audio::GetOpenAL().CaptureStart(m_captureDevice);
    return true;
}

bool AudioDeviceSelector::SetOutputDevice(const std::string& name)
{
    Audio::OpenALApi& al = Audio::GetOpenAL();
    ALCdevice* device = al.OpenDevice(name.c_str());
    if (!device)
        return false;
    ALCcontext* context = al.CreateContext(device, nullptr);
    if (!context)
    {
        // The new device gives no context: keep the current one.
        al.CloseDevice(device);
        return false;
    }
    // Must run before m_outputContext is overwritten, since CloseOutput destroys whatever context
    // that member holds.
    CloseOutput();
    m_outputContext = context;
    al.MakeContextCurrent(m_outputContext);
    al.ProcessContext(m_outputContext);
    m_isContextDirty = true;
    return true;
}
