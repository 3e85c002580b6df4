// AudioDeviceSelector: the OpenAL output device with its context, and the microphone (capture
// device). It opens the default devices (or those named by the settings "defaultAudioInput" and
// "defaultAudioOutput" when they are connected), lists the devices and switches between them.
// The audio scene creates one and shares it (AudioScene::GetDeviceSelector); the configuration
// menu and the host switch devices through it.
//
// Every capture device is opened for 12000 Hz signed 16-bit mono with a buffer of 1354 samples.
// A device that cannot be opened makes the operation return false; nothing is thrown.
//
// OpenAL is reached through Audio::OpenALApi (audio/openalapi.h); this header stays free of
// OpenAL's own. Threads: the frame-loop thread only.
#pragma once

#include <string>
#include <vector>

// OpenAL's handle types (AL/alc.h declares them the same way).
struct ALCdevice_struct;
struct ALCcontext_struct;
typedef struct ALCdevice_struct ALCdevice;
typedef struct ALCcontext_struct ALCcontext;

class AudioDeviceSelector
{
public:
    // The capture format of every microphone the selector opens.
    static constexpr unsigned kCaptureFrequency = 12000;
    static constexpr int kCaptureBufferSamples = 1354;

    // Opens the default output device with a context (made current) and the default capture
    // device (not started); then switches to the devices the settings name when they are
    // among the available ones (a named microphone is started).
    AudioDeviceSelector();
    // Makes no context current when its context is current, destroys the context, closes its
    // device and the capture device.
    ~AudioDeviceSelector();
    AudioDeviceSelector(const AudioDeviceSelector&) = delete;
    AudioDeviceSelector& operator=(const AudioDeviceSelector&) = delete;

    // Names of the connected capture / output devices (empty when OpenAL lists none).
    std::vector<std::string> GetAvailableInputDeviceNames() const;
    std::vector<std::string> GetAvailableOutputDeviceNames() const;
    // Names of the open capture device / of the context's device ("" when there is none).
    std::string GetCurrentInputDeviceName() const;
    std::string GetCurrentOutputDeviceName() const;
    // The system's default capture / output device names ("" when OpenAL gives none).
    std::string GetDefaultInputDeviceName() const;
    std::string GetDefaultOutputDeviceName() const;

    // The raw handles: the capture device (null when there is none) and the output context
    // (null when no output device could be opened).
    ALCdevice* GetCurrentInputDevice() const { return m_captureDevice; }
    ALCcontext* GetCurrentOutputContext() const { return m_outputContext; }

    // Set when the output device, and so the context, was replaced: the audio scene rebuilds
    // its sources in the new context and clears it.
    bool GetIsContextDirty() const { return m_isContextDirty; }
    void SetIsContextDirty(bool dirty) { m_isContextDirty = dirty; }

    // Closes the capture device, opens the named one and starts capturing with it. False when
    // it cannot be opened: there is then no capture device until one is set again.
    bool SetInputDevice(const std::string& name);
    // Opens the named output device and moves the context to it (the dirty flag is set). False
    // when it cannot be opened: the current device and context stay.
    bool SetOutputDevice(const std::string& name);

private:
    ALCdevice* OpenCapture(const char* name) const;
    void CloseCapture();
    void CloseOutput();

    ALCcontext* m_outputContext = nullptr;
    ALCdevice* m_captureDevice = nullptr;
    bool m_isContextDirty = false;
};
