#include "audio/openalapi.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dlfcn.h>

#include "logging.h"

namespace Audio
{
namespace
{
OpenALApi s_real;
OpenALApi* s_current = nullptr;

// ALSA's error handler: the lines ALSA writes on its own to standard error, such as those of a
// machine without a sound card, where every device open fails.
void AlsaMessage(const char* file, int line, const char* function, int error, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    Print(PRINT_INFO, "ALSA: %s%s%s (%s:%d, %s)", text, error ? ": " : "",
          error ? std::strerror(error < 0 ? -error : error) : "", file ? file : "?", line, function ? function : "?");
}

// OpenAL Soft reaches the sound hardware through ALSA, which it loads when it looks for
// devices. ALSA is loaded here first and its messages go to the engine's log: a host shows
// them with the log's other lines instead of on its terminal. Without ALSA there is nothing to
// route.
void RouteAlsaMessages()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
                       using SetHandler = int (*)(Handler);
                       // Kept loaded: OpenAL Soft uses the same library, and the handler lives
                       // in it.
                       void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
                       if (!alsa)
                           return;
                       if (auto set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler")))
                           set(&AlsaMessage);
                   });
}
// OpenAL Soft writes its errors to standard error by default ("AL lib: (EE)
// ALCplaybackAlsa_open: ..." on every machine without sound), into the terminal of whatever host
// runs the engine. It reads ALSOFT_LOGLEVEL when it is first used, so the engine sets it to
// silence as the library is loaded (before a host's threads read the environment), unless the
// user chose a level or a log file; a device that cannot be opened is told in the engine's log
// instead, once.
bool s_quietOpenAL = false;
__attribute__((constructor)) void QuietOpenAL()
{
    if (!std::getenv("ALSOFT_LOGLEVEL") && !std::getenv("ALSOFT_LOGFILE"))
        s_quietOpenAL = ::setenv("ALSOFT_LOGLEVEL", "0", 0) == 0;
}

void TellDeviceNotOpened(const ALCchar* name)
{
    static std::once_flag once;
    std::call_once(once,
                   [name]
                   {
                       Print(PRINT_INFO,
                             "OpenAL: the sound device %s cannot be opened; sound is off%s",
                             name ? name : "(the default one)",
                             s_quietOpenAL ? " (ALSOFT_LOGLEVEL=3 shows OpenAL's own reasons)" : "");
                   });
}
} // namespace

OpenALApi::~OpenALApi() = default;
const ALCchar* OpenALApi::GetString(ALCdevice* device, ALCenum param)
{
    RouteAlsaMessages();
    return alcGetString(device, param);
}
ALCdevice* OpenALApi::OpenDevice(const ALCchar* name)
{
    RouteAlsaMessages();
    ALCdevice* device = alcOpenDevice(name);
    if (!device)
        TellDeviceNotOpened(name);
    return device;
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
    RouteAlsaMessages();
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
