// AudioRecorder: records the microphone into MP3 files (12000 Hz mono, 192 kb/s) for voice
// notes. The voice recorder tool starts and stops it; the audio scene feeds it every captured
// chunk (2708 bytes: 1354 signed 16-bit samples) while it records.
//
// Files: the first recording of a run creates a folder in the user's music location named by
// the date and time ("YYYY-MM-DD_hh-mm-ss"); each recording is a file in it named by the date and
// time of its start plus ".mp3" ("_2", "_3" ... are added when a recording of the same second
// already has that name).
//
// Samples are handed to the encoder in whole encoder frames (576 samples); what is left of a
// chunk waits for the next one, and the last, shorter frame is encoded when the recording
// stops, so no sample is dropped. Time stamps count samples (time base 1/12000 s).
//
// FFmpeg failures are reported as assertions (once per site). A failed step of StartRecording
// releases what it made: nothing is recorded and no file is left. StartRecording while
// recording is refused (logged). FFmpeg's headers stay in the source.
// Threads: the frame-loop thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class AudioRecorder
{
public:
    AudioRecorder();
    // Stops (and finishes) a recording in progress.
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    void StartRecording();
    void StopRecording();
    // Encodes one chunk of 16-bit mono samples at 12000 Hz (bytes: its size in bytes); nothing
    // while not recording.
    void PushAudioBuffer(const short* samples, int bytes);
    bool GetIsRecording() const { return m_isRecording != 0; }

    // The files in this run's recording folder; empty before the first recording.
    std::vector<std::string> GetRecordedFiles() const;
    // The file being written (or last written); empty before the first recording.
    const std::string& GetCurrentFile() const { return m_currentFile; }

    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }

private:
    struct Encoder; // FFmpeg's objects, defined in the source
    bool Open(const std::string& fileName);
    void EncodeFrame(const int16_t* samples, int count);
    void WritePackets();

    std::unique_ptr<Encoder> m_encoder;
    int64_t m_samplesWritten = 0;
    int64_t m_lastDts = -1;
    int32_t m_isRecording = 0;
    std::string m_folder;
    std::string m_currentFile;
    std::pair<bool, bool> m_areMenusDirty{false, false};
};
