/*
 * Carries voice between the microphone, the shared session and OpenAL, driven once per frame by
 * Update. Update advances the clock, rebuilds the sources if the output context changed, and lets
 * CaptureAndRoute pass on at most one microphone chunk. It then walks the user slots, places each
 * audible voice at its user's head and queues a chunk when its time stamp is new. An AudioSource
 * cycles its buffers: Queue takes one from the free list and Reclaim returns those already played.
 * Reclaim therefore has to run regularly, or Queue runs out of buffers and drops sound.
 */
#include "audio/audioscene.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/audiodeviceselector.h"
#include "audio/audiorecorder.h"
#include "audio/openalapi.h"
#include "capture/capturemanager.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "dronecamera/dronecamera.h"
#include "misc/xorscramble.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"

namespace
{
// The 32-bit widening matters for -32768, whose absolute value does not fit 16 bits: {-32768,
// 32767} sums to 65535 and gives 32767. count must be above 0, because it is the divisor.
int32_t MeanAbsolute(const int16_t* samples, int count)
{
    int64_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum += std::abs(int32_t(samples[i]));
    return int32_t(sum / count);
}
} // namespace

// ---- One source ---------------------------------------------------------------------------

AudioScene::AudioSource::AudioSource()
{
    Audio::OpenALApi& al = Audio::GetOpenAL();
    ALuint source = 0;
    al.GenSources(1, &source);
    m_source = source;
    ALuint buffers[8] = {};
    al.GenBuffers(8, buffers);
    for (int i = 0; i < 8; ++i)
    {
        m_buffers[i] = buffers[i];
        m_freeBuffers.push_back(buffers[i]);
    }
    // OpenAL limits a source's gain to this value, which is 1 by default. Raising it allows a
    // voice to be amplified up to five times.
    al.Sourcef(m_source, AL_MAX_GAIN, 5.0f);
}

// The OpenAL objects belong to their context, which goes with the device selector (or has
// already gone when the output device changed).
AudioScene::AudioSource::~AudioSource() = default;

// Call Reclaim first. A source that ran dry has stopped, and playing it again starts at the front
// of its queue, so played buffers still in there would be heard twice.
void AudioScene::AudioSource::Queue(const void* data, int bytes)
{
    if (m_freeBuffers.empty())
        return;
    Audio::OpenALApi& al = Audio::GetOpenAL();
    const ALuint buffer = m_freeBuffers.front();
    m_freeBuffers.pop_front();
    // OpenAL copies the samples here, so the caller's memory may go away right after the call.
    al.BufferData(buffer, AL_FORMAT_MONO16, data, bytes, kSampleRate);
    al.SourceQueueBuffers(m_source, 1, &buffer);
    ALint state = 0;
    al.GetSourcei(m_source, AL_SOURCE_STATE, &state);
    // Checked after queueing: this starts a new source and restarts one that stopped because no
    // chunk came in time.
    if (state != AL_PLAYING)
        al.SourcePlay(m_source);
}

void AudioScene::AudioSource::Reclaim()
{
    Audio::OpenALApi& al = Audio::GetOpenAL();
    // Clears an older error, so that the check below speaks only of this query.
    al.GetError();
    ALint processed = 0;
    al.GetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    if (al.GetError() != AL_NO_ERROR || processed < 1)
        return;
    // Keeps the count within the local array of 8.
    processed = std::min(processed, 8);
    ALuint buffers[8] = {};
    al.SourceUnqueueBuffers(m_source, processed, buffers);
    for (ALint i = 0; i < processed; ++i)
        m_freeBuffers.push_back(buffers[i]);
}

void AudioScene::AudioSource::SetPosition(const glm::vec3& p)
{
    Audio::GetOpenAL().Source3f(m_source, AL_POSITION, p.x, p.y, p.z);
}

void AudioScene::AudioSource::SetDirection(const glm::vec3& d)
{
    Audio::GetOpenAL().Source3f(m_source, AL_DIRECTION, d.x, d.y, d.z);
}

void AudioScene::AudioSource::SetGain(float gain)
{
    Audio::GetOpenAL().Sourcef(m_source, AL_GAIN, gain);
}

float AudioScene::AudioSource::GetGain() const
{
    ALfloat gain = 0.0f;
    Audio::GetOpenAL().GetSourcef(m_source, AL_GAIN, &gain);
    return gain;
}

void AudioScene::AudioSource::SetSpatial(bool spatial)
{
    Audio::GetOpenAL().Sourcef(m_source, AL_ROLLOFF_FACTOR, spatial ? 1.0f : 0.0f);
}

// ---- The scene ----------------------------------------------------------------------------

AudioScene::AudioScene(Core* core) : m_core(core), m_deviceSelector(std::make_shared<AudioDeviceSelector>())
{
    // The sources need an OpenAL context, so the device selector is created before them, in the
    // initializer list.
    CreateSources();
    if (ALCdevice* microphone = m_deviceSelector->GetCurrentInputDevice())
        Audio::GetOpenAL().CaptureStart(microphone);
}

AudioScene::~AudioScene()
{
    // The sources go before the selector's context.
    m_toneSource.reset();
    for (auto& source : m_userSources)
        source.reset();
}

// Also used after a context change. Replacing the old sources makes no OpenAL calls on them, since
// their destructor leaves OpenAL alone.
void AudioScene::CreateSources()
{
    for (auto& source : m_userSources)
        source = std::make_unique<AudioSource>();
    m_toneSource = std::make_unique<AudioSource>();
}

int AudioScene::GetUserAmplitude(int slot) const
{
    return slot >= 0 && slot < kUserSlots ? m_userAmplitudes[size_t(slot)] : 0;
}

float AudioScene::GetUserGain(int slot) const
{
    // The gain is read back from OpenAL; the scene keeps no copy of it.
    return slot >= 0 && slot < kUserSlots ? m_userSources[size_t(slot)]->GetGain() : 0.0f;
}

void AudioScene::SetUserGain(int slot, float gain)
{
    if (slot >= 0 && slot < kUserSlots)
        m_userSources[size_t(slot)]->SetGain(gain);
}

void AudioScene::SetListenerPosition(const glm::vec3& position)
{
    m_listenerPosition = position;
    Audio::GetOpenAL().Listener3f(AL_POSITION, position.x, position.y, position.z);
}

void AudioScene::SetListenerOrientation(const glm::vec3& at, const glm::vec3& up)
{
    ALfloat orientation[6] = {0, 0, 0, 0, 0, 0};
    if (ConfigManager::GetBoolVariable("useSpatialAudio"))
    {
        orientation[0] = at.x, orientation[1] = at.y, orientation[2] = at.z;
        orientation[3] = up.x, orientation[4] = up.y, orientation[5] = up.z;
    }
    Audio::GetOpenAL().Listenerfv(AL_ORIENTATION, orientation);
}

void AudioScene::SetUseSpatialAudio(bool spatial)
{
    for (auto& source : m_userSources)
        source->SetSpatial(spatial);
    m_toneSource->SetSpatial(spatial);
}

std::array<int16_t, AudioScene::kToneSamples> AudioScene::MakeTone()
{
    std::array<int16_t, kToneSamples> tone{};
    float f = 600.0f;
    for (int i = 0; i < kToneSamples; ++i)
    {
        // The factor is 2*pi/12000, so f acts as a frequency in Hz. It goes from 600 to 300 over
        // the 6000 samples, but because it is multiplied by the growing i, the pitch heard falls
        // twice as fast, from 600 Hz towards 0. The amplitude sinks from 8192 to 2193, well within
        // 16 bits.
        const float value = std::sin(f * 0.0005235988f * float(i)) * float(8192 - i);
        tone[size_t(i)] = int16_t(value); // truncated toward zero
        f -= 0.05f;
    }
    return tone;
}

void AudioScene::QueueTone()
{
    const std::array<int16_t, kToneSamples> tone = MakeTone();
    m_toneSource->Queue(tone.data(), int(sizeof(tone)));
}

// Update calls this before its own early returns, so the microphone is read and recorded even
// without a session.
void AudioScene::CaptureAndRoute(bool narrationActive)
{
    Audio::OpenALApi& al = Audio::GetOpenAL();
    ALCdevice* microphone = m_deviceSelector->GetCurrentInputDevice();
    if (!microphone)
    {
        m_captureAmplitude = 0;
        return;
    }
    // An unplugged microphone: the default one takes its place (and is read from now on).
    const std::vector<std::string> inputs = m_deviceSelector->GetAvailableInputDeviceNames();
    // Compares by name on each call, because a device can vanish at any time.
    if (std::find(inputs.begin(), inputs.end(), m_deviceSelector->GetCurrentInputDeviceName()) ==
        inputs.end())
    {
        m_deviceSelector->SetInputDevice(m_deviceSelector->GetDefaultInputDeviceName());
        microphone = m_deviceSelector->GetCurrentInputDevice();
        if (!microphone)
        {
            m_captureAmplitude = 0;
            return;
        }
    }
    ALCint waiting = 0;
    al.GetIntegerv(microphone, ALC_CAPTURE_SAMPLES, 1, &waiting);
    // Needs more than one chunk waiting and takes only one per call. With 3000 samples waiting,
    // 1354 are read and 1646 stay for the next update. On this return the previous chunk and its
    // amplitude remain in place.
    if (waiting <= kChunkSamples)
        return;
    al.CaptureSamples(microphone, m_captureBuffer.buffer, kChunkSamples);
    m_captureAmplitude = MeanAbsolute(m_captureBuffer.buffer, kChunkSamples);
    m_captureBuffer.timestamp = m_time;
    if (!m_core)
        return;

    MultiplayerClient* client = m_core->GetMultiplayerClient();
    NarrationPlayer* player = m_core->GetNarrationPlayer();
    DroneCamera* drone = m_core->GetDroneCamera();
    const bool connected = client && client->GetState() == MultiplayerClient::STATE_CONNECTED;
    const bool recording = player && player->GetState() == NarrationPlayer::STATE_RECORDING;
    // The client comes first; the narration player gets the chunk only when the client does not
    // take it.
    if (client && (connected || recording || (drone && drone->GetIsDroneEnabled())))
        client->UpdateAudioBuffer(m_captureBuffer.buffer, kChunkBytes, m_time);
    else if (narrationActive && player && player->GetIsRedubbingAudio())
        player->UpdateAudioBuffer(m_captureBuffer.buffer, kChunkBytes, m_time);
    // Outside the choice above, so a recording runs alongside either route.
    if (AudioRecorder* recorder = m_core->GetAudioRecorder(); recorder && recorder->GetIsRecording())
        recorder->PushAudioBuffer(m_captureBuffer.buffer, kChunkBytes);
}

void AudioScene::Update(float seconds)
{
    m_time += double(seconds);
    // The old source names mean nothing in a new context, so they are replaced before anything
    // below uses them.
    if (m_deviceSelector->GetIsContextDirty())
    {
        CreateSources();
        m_deviceSelector->SetIsContextDirty(false);
    }
    NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
    const int narrationState = player ? player->GetState() : NarrationPlayer::STATE_IDLE;
    const bool narrationActive =
        narrationState == NarrationPlayer::STATE_PLAYING || narrationState == NarrationPlayer::STATE_PAUSED;

    CaptureAndRoute(narrationActive);
    m_toneSource->Reclaim();
    if (!m_core)
        return;

    MultiplayerClient* client = m_core->GetMultiplayerClient();
    DroneCamera* droneCamera = m_core->GetDroneCamera();
    const bool drone = droneCamera && droneCamera->GetIsDroneEnabled();
    const bool clientActive = client && client->IsActiveState();
    // With no session and no narration, the slot mask is forgotten, so the next active update
    // counts as a first one. The drone camera keeps the loop below running all the same.
    if (!clientActive && !narrationActive)
    {
        m_lastClientSlots = 0;
        if (!drone)
            return;
    }
    const uint32_t slots = client ? client->GetClientSlots() : 0;
    // The first update after the client became active reports nobody as joined.
    const uint32_t previous = m_lastClientSlots ? m_lastClientSlots : slots;
    // Bits set now but not before: slots 0111 after 0011 gives 0100, so slot 2 has joined. The
    // mask is stored ahead of the returns below, so someone who joins during a redub causes no
    // late tone.
    const uint32_t joined = slots & ~previous;
    m_lastClientSlots = slots;

    // No voice is played while a new voice track is recorded.
    if (player && player->GetIsRedubbingAudio())
        return;

    const StateSync::WorldState* world = m_core->GetWorldState();
    if (!world)
        return;
    const int me = client ? client->GetUserId() : -1;
    const bool connected = client && client->GetState() == MultiplayerClient::STATE_CONNECTED;
    const SB::VRWorldTransform* transform = m_core->GetVRWorldTransform();
    CaptureManager* captures = m_core->GetCaptureManager();
    std::string key;
    for (int i = 0; i < kUserSlots; ++i)
    {
        const bool present = (slots >> i) & 1u;
        // Not to be heard: one's own slot, an absent user outside a narration, and, for a
        // narration played without a connection, any slot but 0. With the drone camera on, silent
        // slots still get a position and an amplitude, but nothing is queued.
        const bool silent =
            i == me || (!narrationActive && !present) || (!connected && narrationActive && i != 0);
        if (silent && !drone)
            continue;
        AudioSource& source = *m_userSources[size_t(i)];
        source.Reclaim();

        const glm::mat4 head = world->GetBlockValue<glm::mat4>(StateSync::StateBlock::kHeadTransform +
                                                               size_t(i) * sizeof(glm::mat4));
        // The fourth column of the head matrix is its position. The head looks along its negative
        // z axis, hence the sign on the third column.
        const glm::vec3 p(head[3]);
        const glm::vec3 d = -glm::vec3(head[2]);
        source.SetPosition(p);
        source.SetDirection(d);
        if (transform)
        {
            const glm::vec3 listener = transform->GetWorldHeadPosition();
            // A voice closer than 0.1 to the listener is put exactly at the listener, so it gets
            // no direction that would swing with tiny head movements.
            if (glm::distance(listener, p) < 0.1f)
                source.SetPosition(listener);
        }

        const char* record = world->GetAudioRecord(i);
        if (record)
        {
            AudioBuffer chunk;
            // Works on a copy, so that unscrambling below leaves the shared state untouched.
            std::memcpy(chunk.buffer, record, kChunkBytes);
            std::memcpy(&chunk.timestamp, record + StateSync::WorldState::kAudioTimestampOffset,
                        sizeof(double));
            // Bitwise comparison: a NaN time stamp from a peer is still "the same chunk".
            if (std::memcmp(&chunk.timestamp, &m_lastTimestamps[size_t(i)], sizeof(double)) != 0)
            {
                if (i != 0)
                {
                    // The setting is looked up only once a scrambled chunk turns up, not on
                    // updates without new voice.
                    if (key.empty())
                        key = ConfigManager::GetStringVariable("audioEncryptionKey");
                    XorScramble(chunk.buffer, kChunkBytes, key.c_str());
                }
                const int32_t mean = world->GetBlockValue<int32_t>(
                    StateSync::StateBlock::kUserAudioBufferMeans + size_t(i) * sizeof(int32_t));
                // A mean of 0 in the shared state counts as not given, and the loudness is then
                // measured here. That works only on unscrambled samples, so it has to follow
                // XorScramble.
                m_userAmplitudes[size_t(i)] = mean != 0 ? mean : MeanAbsolute(chunk.buffer, kChunkSamples);
                if (!silent)
                {
                    // Stored only when the chunk is played, so a slot that stops being silent can
                    // still play its current chunk. A chunk that Queue drops is not tried again,
                    // but a capture still receives it.
                    m_lastTimestamps[size_t(i)] = chunk.timestamp;
                    source.Queue(chunk.buffer, kChunkBytes);
                    if (captures)
                        captures->PushAudioBuffer(chunk.buffer, kChunkBytes);
                }
            }
        }
        // Reached only by slots not skipped above. Joiners share one source, so several tones play
        // one after another.
        if ((joined >> i) & 1u)
        {
            m_toneSource->SetPosition(p);
            m_toneSource->SetDirection(d);
            QueueTone();
        }
    }
}
