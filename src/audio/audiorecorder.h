// AudioRecorder: captures the microphone for narrations and voice notes. The media subsystem
// builds the capture; a new recorder is idle.
#pragma once

class AudioRecorder
{
public:
    AudioRecorder() = default;
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // No capture runs until the media subsystem starts one.
    bool GetIsRecording() const { return false; }
    // Ends a capture; none runs yet.
    void StopRecording() {}
};
