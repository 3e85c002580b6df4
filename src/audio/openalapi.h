// Audio::OpenALApi: the ALC and AL calls that the audio classes make, behind one replaceable
// object. The real one forwards to OpenAL Soft; tests stand in a fake microphone or fake device
// lists by deriving from it and overriding the calls they need (the rest still reach OpenAL).
//
// Only the audio sources include this header (it brings in OpenAL's).
// Threads: the frame-loop thread; the layer itself holds no state.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

namespace Audio
{
class OpenALApi
{
public:
    virtual ~OpenALApi() = default;

    // ---- ALC: devices and contexts ----
    virtual const ALCchar* GetString(ALCdevice* device, ALCenum param) { return alcGetString(device, param); }
    virtual ALCdevice* OpenDevice(const ALCchar* name) { return alcOpenDevice(name); }
    virtual ALCboolean CloseDevice(ALCdevice* device) { return alcCloseDevice(device); }
    virtual ALCcontext* CreateContext(ALCdevice* device, const ALCint* attributes)
    {
        return alcCreateContext(device, attributes);
    }
    virtual ALCboolean MakeContextCurrent(ALCcontext* context) { return alcMakeContextCurrent(context); }
    virtual void ProcessContext(ALCcontext* context) { alcProcessContext(context); }
    virtual void DestroyContext(ALCcontext* context) { alcDestroyContext(context); }
    virtual ALCcontext* GetCurrentContext() { return alcGetCurrentContext(); }
    virtual ALCdevice* GetContextsDevice(ALCcontext* context) { return alcGetContextsDevice(context); }
    virtual void GetIntegerv(ALCdevice* device, ALCenum param, ALCsizei size, ALCint* values)
    {
        alcGetIntegerv(device, param, size, values);
    }

    // ---- ALC: capture ----
    virtual ALCdevice* CaptureOpenDevice(const ALCchar* name, ALCuint frequency, ALCenum format, ALCsizei bufferSize)
    {
        return alcCaptureOpenDevice(name, frequency, format, bufferSize);
    }
    virtual ALCboolean CaptureCloseDevice(ALCdevice* device) { return alcCaptureCloseDevice(device); }
    virtual void CaptureStart(ALCdevice* device) { alcCaptureStart(device); }
    virtual void CaptureStop(ALCdevice* device) { alcCaptureStop(device); }
    virtual void CaptureSamples(ALCdevice* device, ALCvoid* buffer, ALCsizei samples)
    {
        alcCaptureSamples(device, buffer, samples);
    }

    // ---- AL: sources, buffers, listener (on the current context) ----
    virtual ALenum GetError() { return alGetError(); }
    virtual void GenSources(ALsizei n, ALuint* sources) { alGenSources(n, sources); }
    virtual void DeleteSources(ALsizei n, const ALuint* sources) { alDeleteSources(n, sources); }
    virtual void GenBuffers(ALsizei n, ALuint* buffers) { alGenBuffers(n, buffers); }
    virtual void DeleteBuffers(ALsizei n, const ALuint* buffers) { alDeleteBuffers(n, buffers); }
    virtual void BufferData(ALuint buffer, ALenum format, const ALvoid* data, ALsizei size, ALsizei frequency)
    {
        alBufferData(buffer, format, data, size, frequency);
    }
    virtual void SourceQueueBuffers(ALuint source, ALsizei n, const ALuint* buffers)
    {
        alSourceQueueBuffers(source, n, buffers);
    }
    virtual void SourceUnqueueBuffers(ALuint source, ALsizei n, ALuint* buffers)
    {
        alSourceUnqueueBuffers(source, n, buffers);
    }
    virtual void SourcePlay(ALuint source) { alSourcePlay(source); }
    virtual void GetSourcei(ALuint source, ALenum param, ALint* value) { alGetSourcei(source, param, value); }
    virtual void Sourcef(ALuint source, ALenum param, ALfloat value) { alSourcef(source, param, value); }
    virtual void GetSourcef(ALuint source, ALenum param, ALfloat* value) { alGetSourcef(source, param, value); }
    virtual void Source3f(ALuint source, ALenum param, ALfloat x, ALfloat y, ALfloat z)
    {
        alSource3f(source, param, x, y, z);
    }
    virtual void Listener3f(ALenum param, ALfloat x, ALfloat y, ALfloat z) { alListener3f(param, x, y, z); }
    virtual void Listenerfv(ALenum param, const ALfloat* values) { alListenerfv(param, values); }
};

// The layer in use (the real one unless a test replaced it).
OpenALApi& GetOpenAL();
// Replaces the layer; null puts the real one back. Returns the one replaced (null for the real
// one). The caller keeps ownership and must restore the real layer before destroying its own.
OpenALApi* SetOpenAL(OpenALApi* api);
} // namespace Audio
