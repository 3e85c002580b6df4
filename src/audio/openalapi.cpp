#include "audio/openalapi.h"

namespace Audio
{
namespace
{
OpenALApi s_real;
OpenALApi* s_current = nullptr;
} // namespace

OpenALApi::~OpenALApi() = default;
const ALCchar* OpenALApi::GetString(ALCdevice* device, ALCenum param)
{
    return alcGetString(device, param);
}
ALCdevice* OpenALApi::OpenDevice(const ALCchar* name)
{
    return alcOpenDevice(name);
}
ALCboolean OpenALApi::CloseDevice(ALCdevice* device)
{
    return alcCloseDevice(device);
}
ALCcontext* OpenALApi::CreateContext(ALCdevice* device, const ALCint* attributes)
{
    return alcCreateContext(device, attributes);
}
ALCboolean OpenALApi::MakeContextCurrent(ALCcontext* context)
{
    return alcMakeContextCurrent(context);
}
void OpenALApi::ProcessContext(ALCcontext* context)
{
    alcProcessContext(context);
}
void OpenALApi::DestroyContext(ALCcontext* context)
{
    alcDestroyContext(context);
}
ALCcontext* OpenALApi::GetCurrentContext()
{
    return alcGetCurrentContext();
}
ALCdevice* OpenALApi::GetContextsDevice(ALCcontext* context)
{
    return alcGetContextsDevice(context);
}
void OpenALApi::GetIntegerv(ALCdevice* device, ALCenum param, ALCsizei size, ALCint* values)
{
    alcGetIntegerv(device, param, size, values);
}
ALCdevice* OpenALApi::CaptureOpenDevice(const ALCchar* name, ALCuint frequency, ALCenum format,
                                        ALCsizei bufferSize)
{
    return alcCaptureOpenDevice(name, frequency, format, bufferSize);
}
ALCboolean OpenALApi::CaptureCloseDevice(ALCdevice* device)
{
    return alcCaptureCloseDevice(device);
}
void OpenALApi::CaptureStart(ALCdevice* device)
{
    alcCaptureStart(device);
}
void OpenALApi::CaptureStop(ALCdevice* device)
{
    alcCaptureStop(device);
}
void OpenALApi::CaptureSamples(ALCdevice* device, ALCvoid* buffer, ALCsizei samples)
{
    alcCaptureSamples(device, buffer, samples);
}
ALenum OpenALApi::GetError()
{
    return alGetError();
}
void OpenALApi::GenSources(ALsizei n, ALuint* sources)
{
    alGenSources(n, sources);
}
void OpenALApi::DeleteSources(ALsizei n, const ALuint* sources)
{
    alDeleteSources(n, sources);
}
void OpenALApi::GenBuffers(ALsizei n, ALuint* buffers)
{
    alGenBuffers(n, buffers);
}
void OpenALApi::DeleteBuffers(ALsizei n, const ALuint* buffers)
{
    alDeleteBuffers(n, buffers);
}
void OpenALApi::BufferData(ALuint buffer, ALenum format, const ALvoid* data, ALsizei size, ALsizei frequency)
{
    alBufferData(buffer, format, data, size, frequency);
}
void OpenALApi::SourceQueueBuffers(ALuint source, ALsizei n, const ALuint* buffers)
{
    alSourceQueueBuffers(source, n, buffers);
}
void OpenALApi::SourceUnqueueBuffers(ALuint source, ALsizei n, ALuint* buffers)
{
    alSourceUnqueueBuffers(source, n, buffers);
}
void OpenALApi::SourcePlay(ALuint source)
{
    alSourcePlay(source);
}
void OpenALApi::GetSourcei(ALuint source, ALenum param, ALint* value)
{
    alGetSourcei(source, param, value);
}
void OpenALApi::Sourcef(ALuint source, ALenum param, ALfloat value)
{
    alSourcef(source, param, value);
}
void OpenALApi::GetSourcef(ALuint source, ALenum param, ALfloat* value)
{
    alGetSourcef(source, param, value);
}
void OpenALApi::Source3f(ALuint source, ALenum param, ALfloat x, ALfloat y, ALfloat z)
{
    alSource3f(source, param, x, y, z);
}
void OpenALApi::Listener3f(ALenum param, ALfloat x, ALfloat y, ALfloat z)
{
    alListener3f(param, x, y, z);
}
void OpenALApi::Listenerfv(ALenum param, const ALfloat* values)
{
    alListenerfv(param, values);
}

OpenALApi& GetOpenAL()
{
    return s_current ? *s_current : s_real;
}

OpenALApi* SetOpenAL(OpenALApi* api)
{
    OpenALApi* previous = s_current;
    s_current = api;
    return previous;
}
} // namespace Audio
