// KeyFrameCaptureReceiver: the capture receiver that writes an MP4 file with H.264 video and AAC
// audio (12000 Hz mono). It is made for one recording with an output path (".mp4" is appended),
// a picture size and an end time, installed in the capture manager, fed one RGB8 picture per
// video frame (rows bottom-up; written upright) and every block of captured 16-bit mono audio at
// 12000 Hz, and it finishes the file when it is destroyed.
//
// Its time line runs at the setting "captureFrameRate" (frames per second): the capture manager
// asks it for the time of the next frame and steps what is recorded to it. Skipped frames (empty
// rasters) advance the time line without adding a picture. With the end time 2147483647 ms it
// runs until SetEndTime is called (in seconds; 0 ends it after the next frame).
//
// The H.264 encoder works at constant quantiser 18 (preset "fast", tune "zerolatency", a key
// frame every 10 frames, at most one B-frame); the bit rate taken from "captureBitRateMbps"
// (megabits per second, rounded to whole bits per second) is handed to the encoder, which does
// not use it at a constant quantiser. Audio carries its own time base of 1/12000 s.
//
// A step of the opening that fails is reported once (assertion report), everything made so far
// is released, and the receiver is done at once; it then takes nothing and writes no file. The
// encoders are drained before the trailer is written.
//
// FFmpeg's headers stay in the source. Threads: the frame-loop thread calls it. A pushed picture
// is converted to YUV in the call; the encoding and the writing of the file run on a thread of
// the receiver's own, in the order frames and sound were pushed, so the next picture's
// conversion (and the frame loop's rendering) overlaps the encoding of the last. At most three
// converted pictures wait; a push beyond them waits for the encoder. The destructor lets the
// thread finish every frame pushed before it drains the encoders.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture/capturereceiver.h"

class Core;

class KeyFrameCaptureReceiver : public CaptureReciever
{
public:
    // endTimeMs: the end of the capture in milliseconds; 2147483647 means no fixed end.
    KeyFrameCaptureReceiver(const std::string& path, glm::ivec2 size, int endTimeMs, Core* core);
    ~KeyFrameCaptureReceiver() override;
    KeyFrameCaptureReceiver(const KeyFrameCaptureReceiver&) = delete;
    KeyFrameCaptureReceiver& operator=(const KeyFrameCaptureReceiver&) = delete;

    // An empty raster counts as a skipped frame; an RGB8 raster of the capture size is encoded.
    // A raster of another type or size is refused (logged) and counted as skipped.
    void PushFrame(Raster frame) override;
    // 16-bit mono samples at 12000 Hz; the rest of each block (less than an encoder frame) waits
    // for the next.
    void PushAudioBuffer(const void* data, int byteCount) override;
    // True when the scene is ready for a picture: no mesh waits to be shown and the local
    // avatar is loaded (or no avatar is named).
    bool IsFrameNeeded() const override;
    bool IsDone() const override;
    bool IsOffscreen() const override { return true; }
    glm::ivec2 GetSize() const override { return m_size; }
    bool IsAlphaNeeded() const override { return false; }
    // (frames written + frames skipped) / frame rate, in seconds.
    float GetNextFrameTime() const override;
    // The end of the capture, in seconds.
    void SetEndTime(int seconds) override;

    // Whether the opening succeeded and the file is being written.
    bool IsOpen() const;
    int GetFramesWritten() const { return m_framesWritten; }
    int GetFramesSkipped() const { return m_framesSkipped; }
    // The output file's full name (path + ".mp4").
    const std::string& GetFileName() const { return m_fileName; }

private:
    struct Encoder; // FFmpeg's objects, defined in the source
    struct Job;     // a converted picture or a block of sound for the encoding thread
    bool Open(const std::string& path);
    // The encoding thread's loop, and the handing in and doing of one job (in the calling
    // thread when no encoding thread runs).
    void RunJobs();
    void Submit(Job job);
    void RunJob(Job& job);
    // Encodes whole encoder frames of 16-bit samples, carrying the rest over to the next call.
    void EncodeAudio(const uint8_t* bytes, size_t count);
    void Finish();

    Core* m_core;
    std::unique_ptr<Encoder> m_encoder;
    glm::ivec2 m_size;
    std::string m_fileName;
    int32_t m_framesWritten = 0;
    int32_t m_framesSkipped = 0;
    int64_t m_samplesConverted = 0;
    float m_endTime = 0.0f;
    int m_frameRate = 30;
    bool m_failed = false;
};
