// A fake ALC for the audio tests: named output devices with contexts and named capture devices
// (microphones) whose samples the test supplies. AL calls not overridden reach OpenAL Soft.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <glm/vec3.hpp>

#include "audio/openalapi.h"

namespace TestAudio
{
// Stands in for the process's OpenAL entry points while the object lives and keeps devices,
// contexts, sources and buffers in plain containers that a test can fill and read. Opening a
// device or creating a context yields a made-up handle that keys a map entry, and later calls look
// their state up by it. Closing or destroying only clears a flag, so the entries remain for the
// counting methods. On the AL side, sample data goes into named buffers, buffer names are queued
// on sources, and Queued() joins the two again. No audio is played, so playback never advances by
// itself.
class FakeOpenAL : public Audio::OpenALApi
{
public:
    std::vector<std::string> outputs{"Speakers A", "Headphones B"};
    std::vector<std::string> inputs{"Mic 1", "Mic 2"};
    std::string defaultOutput = "Speakers A";
    std::string defaultInput = "Mic 1";
    // Makes both name-list queries return null; the queries for the default names still answer.
    bool listsMissing = false;

    struct Device
    {
        std::string name;
        bool capture = false;
        bool started = false;
        std::deque<int16_t> samples; // what the microphone has captured and not yet handed out
        bool open = true;
    };
    struct Context
    {
        ALCdevice* device = nullptr;
        bool alive = true;
    };

    // The table replaced here is put back by the destructor, so nested fakes must be destroyed in
    // reverse order of creation.
    FakeOpenAL() { m_previous = Audio::SetOpenAL(this); }
    ~FakeOpenAL() override { Audio::SetOpenAL(m_previous); }

    // Null for an unknown or null handle, but a closed device is still found, so callers that care
    // must test `open`. The pointer stays valid while further devices are opened, because map
    // entries do not move.
    Device* Get(ALCdevice* handle)
    {
        auto found = m_devices.find(handle);
        return found == m_devices.end() ? nullptr : &found->second;
    }
    int OpenDeviceCount() const
    {
        int open = 0;
        for (const auto& [handle, device] : m_devices)
            open += device.open ? 1 : 0;
        return open;
    }
    int LiveContextCount() const
    {
        int live = 0;
        for (const auto& [handle, context] : m_contexts)
            live += context.alive ? 1 : 0;
        return live;
    }
    ALCcontext* current = nullptr;

    // The returned text lives in m_text or m_list and lasts only until the next call that refills
    // the same member. With a device, its name is returned whatever `param` is.
    const ALCchar* GetString(ALCdevice* device, ALCenum param) override
    {
        if (device)
        {
            Device* d = Get(device);
            m_text = d ? d->name : std::string();
            return m_text.c_str();
        }
        switch (param)
        {
        case ALC_CAPTURE_DEVICE_SPECIFIER:
            return List(inputs);
        case ALC_ALL_DEVICES_SPECIFIER:
            return List(outputs);
        case ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER:
            m_text = defaultInput;
            return m_text.c_str();
        case ALC_DEFAULT_ALL_DEVICES_SPECIFIER:
            m_text = defaultOutput;
            return m_text.c_str();
        default:
            return nullptr;
        }
    }
    // A null name selects defaultOutput, which must itself be in `outputs` or the opening fails.
    // The list is read at each call, so a test can remove a name to make later openings fail.
    ALCdevice* OpenDevice(const ALCchar* name) override
    {
        const std::string wanted = name ? name : defaultOutput;
        if (std::find(outputs.begin(), outputs.end(), wanted) == outputs.end())
            return nullptr;
        return NewDevice(wanted, false);
    }
    // Refuses unknown handles, capture devices and a second close, so only one close per playback
    // device reports success.
    ALCboolean CloseDevice(ALCdevice* device) override
    {
        Device* d = Get(device);
        if (!d || !d->open || d->capture)
            return ALC_FALSE;
        d->open = false;
        return ALC_TRUE;
    }
    ALCcontext* CreateContext(ALCdevice* device, const ALCint*) override
    {
        auto* handle = reinterpret_cast<ALCcontext*>((m_nextHandle += 16));
        m_contexts[handle] = Context{device, true};
        return handle;
    }
    ALCboolean MakeContextCurrent(ALCcontext* context) override
    {
        current = context;
        return ALC_TRUE;
    }
    void ProcessContext(ALCcontext*) override {}
    // The entry stays, so GetContextsDevice still answers for a destroyed context.
    void DestroyContext(ALCcontext* context) override { m_contexts[context].alive = false; }
    ALCcontext* GetCurrentContext() override { return current; }
    ALCdevice* GetContextsDevice(ALCcontext* context) override
    {
        auto found = m_contexts.find(context);
        return found == m_contexts.end() ? nullptr : found->second.device;
    }
    // Other queries leave `values` untouched, so the caller's initial value survives.
    void GetIntegerv(ALCdevice* device, ALCenum param, ALCsizei size, ALCint* values) override
    {
        Device* d = Get(device);
        if (d && param == ALC_CAPTURE_SAMPLES && size >= 1)
            values[0] = ALCint(d->samples.size());
    }
    ALCdevice* CaptureOpenDevice(const ALCchar* name, ALCuint frequency, ALCenum format,
                                 ALCsizei size) override
    {
        const std::string wanted = name ? name : defaultInput;
        if (std::find(inputs.begin(), inputs.end(), wanted) == inputs.end())
            return nullptr;
        // Recorded only once the name is accepted; a refused opening leaves no entry.
        captureFormats.push_back({int(frequency), int(format), int(size)});
        return NewDevice(wanted, true);
    }
    ALCboolean CaptureCloseDevice(ALCdevice* device) override
    {
        Device* d = Get(device);
        if (!d || !d->open || !d->capture)
            return ALC_FALSE;
        d->open = false;
        return ALC_TRUE;
    }
    void CaptureStart(ALCdevice* device) override
    {
        if (Device* d = Get(device))
            d->started = true;
    }
    // Changes the flag only: samples still queued stay available to CaptureSamples, which does not
    // look at `started`.
    void CaptureStop(ALCdevice* device) override
    {
        if (Device* d = Get(device))
            d->started = false;
    }
    // Hands samples out oldest first and fills any shortfall with silence: with 3 queued and a
    // count of 5, the buffer gets those 3 and then two zeros.
    void CaptureSamples(ALCdevice* device, ALCvoid* buffer, ALCsizei count) override
    {
        Device* d = Get(device);
        auto* out = static_cast<int16_t*>(buffer);
        for (ALCsizei i = 0; i < count; ++i)
        {
            if (!d || d->samples.empty())
                out[i] = 0;
            else
            {
                out[i] = d->samples.front();
                d->samples.pop_front();
            }
        }
    }

    std::vector<std::vector<int>> captureFormats; // frequency, format, buffer samples per opening

    // ---- AL: sources and buffers, recorded ----
    struct Source
    {
        std::vector<ALuint> queued;          // buffers in queue order (never unqueued here)
        std::map<ALenum, float> floats;      // AL_GAIN, AL_ROLLOFF_FACTOR, AL_MAX_GAIN
        std::map<ALenum, glm::vec3> vectors; // AL_POSITION, AL_DIRECTION
        bool playing = false;
    };
    std::vector<Source> sources; // source n has the name n + 1
    std::map<ALuint, std::vector<int16_t>> bufferData;
    std::vector<float> listenerOrientation;
    ALuint nextBuffer = 1;

    // Names start at 1; for 0 the unsigned subtraction wraps to a huge index and at() throws.
    // GenSources may reallocate the vector, so don't hold the reference across it.
    Source& SourceOf(ALuint name) { return sources.at(name - 1); }
    // The samples queued on a source, chunk by chunk.
    std::vector<std::vector<int16_t>> Queued(ALuint name)
    {
        std::vector<std::vector<int16_t>> chunks;
        // Looks up contents now, not as they were when queued: a refilled buffer shows its newest
        // samples, and one never filled gives an empty chunk.
        for (ALuint buffer : SourceOf(name).queued)
            chunks.push_back(bufferData[buffer]);
        return chunks;
    }

    ALenum GetError() override { return AL_NO_ERROR; }
    void GenSources(ALsizei n, ALuint* names) override
    {
        for (ALsizei i = 0; i < n; ++i)
        {
            sources.emplace_back();
            // A new source has full gain, as in OpenAL; other parameters have no entry until set.
            sources.back().floats[AL_GAIN] = 1.0f;
            names[i] = ALuint(sources.size());
        }
    }
    void GenBuffers(ALsizei n, ALuint* names) override
    {
        for (ALsizei i = 0; i < n; ++i)
            names[i] = nextBuffer++;
    }
    void BufferData(ALuint buffer, ALenum format, const ALvoid* data, ALsizei size,
                    ALsizei frequency) override
    {
        // A mismatch fails the running test but does not stop it, and the data is still stored.
        EXPECT_EQ(format, AL_FORMAT_MONO16);
        EXPECT_EQ(frequency, 12000);
        const auto* samples = static_cast<const int16_t*>(data);
        // `size` counts bytes and a mono 16-bit sample takes two, so 480 bytes become 240 samples.
        bufferData[buffer].assign(samples, samples + size / 2);
    }
    void SourceQueueBuffers(ALuint source, ALsizei n, const ALuint* buffers) override
    {
        for (ALsizei i = 0; i < n; ++i)
            SourceOf(source).queued.push_back(buffers[i]);
    }
    // Nothing leaves the queue, so `queued` keeps the full history. This fits GetSourcei, which
    // reports 0 for the processed count.
    void SourceUnqueueBuffers(ALuint, ALsizei, ALuint*) override {}
    void SourcePlay(ALuint source) override { SourceOf(source).playing = true; }
    void GetSourcei(ALuint source, ALenum param, ALint* value) override
    {
        if (param == AL_SOURCE_STATE)
            *value = SourceOf(source).playing ? AL_PLAYING : AL_INITIAL;
        else
            *value = 0; // nothing is ever played back
    }
    void Sourcef(ALuint source, ALenum param, ALfloat value) override
    {
        SourceOf(source).floats[param] = value;
    }
    // Reading a parameter that was never set gives 0 and adds an entry for it.
    void GetSourcef(ALuint source, ALenum param, ALfloat* value) override
    {
        *value = SourceOf(source).floats[param];
    }
    void Source3f(ALuint source, ALenum param, ALfloat x, ALfloat y, ALfloat z) override
    {
        SourceOf(source).vectors[param] = glm::vec3(x, y, z);
    }
    void Listener3f(ALenum, ALfloat, ALfloat, ALfloat) override {}
    void Listenerfv(ALenum param, const ALfloat* values) override
    {
        if (param == AL_ORIENTATION)
            listenerOrientation.assign(values, values + 6);
    }

private:
    ALCdevice* NewDevice(const std::string& name, bool capture)
    {
        // Devices and contexts share this counter, which advances before use: the first handle is
        // 0x1010, the next 0x1020. Handles are therefore distinct and non-null, and serve only as
        // map keys, never dereferenced.
        auto* handle = reinterpret_cast<ALCdevice*>((m_nextHandle += 16));
        m_devices[handle] = Device{name, capture, false, {}, true};
        return handle;
    }
    // Builds the ALC list format, where each name keeps its terminator and one more null ends the
    // list. "Mic 1" and "Mic 2" take 6 characters each, 13 in all; an empty list is a single null.
    const ALCchar* List(const std::vector<std::string>& names)
    {
        if (listsMissing)
            return nullptr;
        m_list.clear();
        for (const std::string& name : names)
            m_list.insert(m_list.end(), name.c_str(), name.c_str() + name.size() + 1);
        m_list.push_back('\0');
        return m_list.data();
    }

    Audio::OpenALApi* m_previous = nullptr;
    std::map<ALCdevice*, Device> m_devices;
    std::map<ALCcontext*, Context> m_contexts;
    uintptr_t m_nextHandle = 0x1000;
    std::string m_text;
    std::vector<char> m_list;
};
} // namespace TestAudio
