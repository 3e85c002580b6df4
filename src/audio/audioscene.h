// AudioScene: the voice channel. Every update it takes one chunk of 1354 samples from the
// microphone (when more than that wait) and routes it: to the multi-user client while connected,
// while a narration is recorded or while the drone camera is on; otherwise to the narration
// player while it redubs; and, independently, to the MP3 recorder while it records. It plays the
// voice of every other user in the session (and the narrator's during a narration) from that
// user's head with OpenAL, plays a short falling tone when a user joins, hands the voices to a
// running video capture and reports the loudness of each voice for the avatars' mouths.
//
// Voices of slots 1 to 31 arrive scrambled with the audio key (the setting "audioEncryptionKey",
// a 32-character text; obfuscation only, as the shared format requires); slot 0, which
// narrations record, is played as stored.
//
// Each source owns 8 OpenAL buffers; a chunk that arrives while all 8 are queued is dropped.
// OpenAL is reached through Audio::OpenALApi; this header stays free of OpenAL's.
// Threads: the frame-loop thread only.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <glm/glm.hpp>

class AudioDeviceSelector;
class Core;

class AudioScene
{
public:
    static constexpr int kUserSlots = 32;
    static constexpr int kChunkSamples = 1354;
    static constexpr int kChunkBytes = 2 * kChunkSamples;
    static constexpr int kSampleRate = 12000;
    static constexpr int kToneSamples = 6000;

    // One voice chunk: 1354 signed 16-bit samples at 12000 Hz mono, then the sender's audio
    // clock in seconds (the layout of a user's audio record in the shared state).
    struct AudioBuffer
    {
        int16_t buffer[kChunkSamples] = {};
        double timestamp = 0.0;
    };
    static_assert(sizeof(AudioBuffer) == 2720, "the shared audio record is 2720 bytes");

    // Creates the device selector and the sources, and starts the microphone when there is one.
    explicit AudioScene(Core* core);
    ~AudioScene();
    AudioScene(const AudioScene&) = delete;
    AudioScene& operator=(const AudioScene&) = delete;

    std::shared_ptr<AudioDeviceSelector> GetDeviceSelector() const { return m_deviceSelector; }
    // Replaces the devices in use (a caller that keeps the previous selector may put it back;
    // voices already playing stay on the previous output until its context is marked dirty).
    void SetDeviceSelector(std::shared_ptr<AudioDeviceSelector> selector)
    {
        if (selector)
            m_deviceSelector = std::move(selector);
    }
    // Mean absolute sample value of the last microphone chunk (0 without a microphone).
    int GetCaptureAmplitude() const { return m_captureAmplitude; }
    // Mean absolute sample value of a slot's last chunk (0 for a slot out of range).
    int GetUserAmplitude(int slot) const;
    // The gain of a slot's voice (1 at start); out-of-range slots are ignored (0).
    float GetUserGain(int slot) const;
    void SetUserGain(int slot, float gain);
    // The last microphone chunk and the scene's clock (seconds, the sum of the update steps).
    const AudioBuffer& GetCaptureBuffer() const { return m_captureBuffer; }
    double GetTime() const { return m_time; }

    void SetListenerPosition(const glm::vec3& position);
    glm::vec3 GetListenerPosition() const { return m_listenerPosition; }
    // (at, up) when the setting "useSpatialAudio" is on, all zeros otherwise.
    void SetListenerOrientation(const glm::vec3& at, const glm::vec3& up);
    // Distance attenuation of every voice and of the tone (rolloff 1) or none (rolloff 0).
    void SetUseSpatialAudio(bool spatial);

    // Plays the join tone: 0.5 s falling in pitch and loudness.
    void QueueTone();
    // The tone's 6000 samples.
    static std::array<int16_t, kToneSamples> MakeTone();

    // Once per frame: microphone, routing, voices and join tones (see the header comment).
    void Update(float seconds);

private:
    // One OpenAL source with 8 buffers of its own.
    class AudioSource
    {
    public:
        AudioSource();
        ~AudioSource();
        AudioSource(const AudioSource&) = delete;
        AudioSource& operator=(const AudioSource&) = delete;
        // Queues 16-bit mono samples at 12000 Hz; dropped when no buffer is free.
        void Queue(const void* data, int bytes);
        // Takes back the buffers that have been played.
        void Reclaim();
        void SetPosition(const glm::vec3& position);
        void SetDirection(const glm::vec3& direction);
        void SetGain(float gain);
        float GetGain() const;
        void SetSpatial(bool spatial);

    private:
        std::list<unsigned> m_freeBuffers;
        unsigned m_source = 0;
        unsigned m_buffers[8] = {};
    };

    void CreateSources();
    void CaptureAndRoute(bool narrationActive);

    Core* m_core;
    double m_time = 0.0;
    std::shared_ptr<AudioDeviceSelector> m_deviceSelector;
    AudioBuffer m_captureBuffer;
    std::array<std::unique_ptr<AudioSource>, kUserSlots> m_userSources;
    std::unique_ptr<AudioSource> m_toneSource;
    std::array<int32_t, kUserSlots> m_userAmplitudes{};
    std::array<double, kUserSlots> m_lastTimestamps{};
    int32_t m_captureAmplitude = 0;
    uint32_t m_lastClientSlots = 0;
    glm::vec3 m_listenerPosition{0.0f};
};
