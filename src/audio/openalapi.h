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
    virtual ~OpenALApi();

    // ---- ALC: devices and contexts ----
    virtual const ALCchar* GetString(ALCdevice* device, ALCenum param);
    virtual ALCdevice* OpenDevice(const ALCchar* name);
    virtual ALCboolean CloseDevice(ALCdevice* device);
    virtual ALCcontext* CreateContext(ALCdevice* device, const ALCint* attributes);
    virtual ALCboolean MakeContextCurrent(ALCcontext* context);
    virtual void ProcessContext(ALCcontext* context);
    virtual void DestroyContext(ALCcontext* context);
    virtual ALCcontext* GetCurrentContext();
    virtual ALCdevice* GetContextsDevice(ALCcontext* context);
    virtual void GetIntegerv(ALCdevice* device, ALCenum param, ALCsizei size, ALCint* values);

    // ---- ALC: capture ----
    virtual ALCdevice* CaptureOpenDevice(const ALCchar* name, ALCuint frequency, ALCenum format,
                                         ALCsizei bufferSize);
    virtual ALCboolean CaptureCloseDevice(ALCdevice* device);
    virtual void CaptureStart(ALCdevice* device);
    virtual void CaptureStop(ALCdevice* device);
    virtual void CaptureSamples(ALCdevice* device, ALCvoid* buffer, ALCsizei samples);

    // ---- AL: sources, buffers, listener (on the current context) ----
    virtual ALenum GetError();
    virtual void GenSources(ALsizei n, ALuint* sources);
    virtual void DeleteSources(ALsizei n, const ALuint* sources);
    virtual void GenBuffers(ALsizei n, ALuint* buffers);
    virtual void DeleteBuffers(ALsizei n, const ALuint* buffers);
    virtual void BufferData(ALuint buffer, ALenum format, const ALvoid* data, ALsizei size,
                            ALsizei frequency);
    virtual void SourceQueueBuffers(ALuint source, ALsizei n, const ALuint* buffers);
    virtual void SourceUnqueueBuffers(ALuint source, ALsizei n, ALuint* buffers);
    virtual void SourcePlay(ALuint source);
    virtual void GetSourcei(ALuint source, ALenum param, ALint* value);
    virtual void Sourcef(ALuint source, ALenum param, ALfloat value);
    virtual void GetSourcef(ALuint source, ALenum param, ALfloat* value);
    virtual void Source3f(ALuint source, ALenum param, ALfloat x, ALfloat y, ALfloat z);
    virtual void Listener3f(ALenum param, ALfloat x, ALfloat y, ALfloat z);
    virtual void Listenerfv(ALenum param, const ALfloat* values);
};

// The layer in use (the real one unless a test replaced it).
OpenALApi& GetOpenAL();
// Replaces the layer; null puts the real one back. Returns the one replaced (null for the real
// one). The caller keeps ownership and must restore the real layer before destroying its own.
OpenALApi* SetOpenAL(OpenALApi* api);
} // namespace Audio
