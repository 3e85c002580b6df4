#include "capture/keyframecapturereceiver.h"

#include "sbframework/sbsourcename.h"

#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "capture/ffmpeglibrary.h"

#include <boost/filesystem.hpp>

#include "avatarmanager/avatarmanager.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/meshset/meshset.h"
#include "logging.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "statesync/worldstate.h"

namespace
{
constexpr int kAudioRate = 12000;
constexpr float kNoEnd = 2147483648.0f; // the float value of 2147483647
// Converted pictures that may wait for the encoder at once: one being encoded, one being
// converted, one of slack for a frame loop whose pace varies.
constexpr size_t kPictureSlots = 3;

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}
} // namespace

struct KeyFrameCaptureReceiver::Job
{
    AVFrame* picture = nullptr; // a converted picture (a slot of the encoder's), or none
    std::vector<uint8_t> sound; // 16-bit mono samples, for a job without picture
};

struct KeyFrameCaptureReceiver::Encoder
{
    AVFormatContext* format = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    std::array<AVFrame*, kPictureSlots> videoFrames = {};
    AVFrame* audioFrame = nullptr;
    AVFrame* sourceFrame = nullptr; // a pushed picture, borrowed for its conversion
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;

    // The encoding thread: it takes jobs in the order they were handed in (a converted picture
    // or a block of sound) and alone uses the encoders and the output, so that the conversion of
    // the next picture, and the frame loop's work, overlap the encoding of this one.
    std::thread worker;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    std::array<bool, kPictureSlots> slotInUse = {};
    bool stopping = false;
    bool fileOpen = false;
    bool headerWritten = false;
    int64_t lastAudioDts = AV_NOPTS_VALUE;
    std::vector<uint8_t> carry; // audio bytes waiting for a whole encoder frame
    size_t carryFill = 0;

    ~Encoder()
    {
        StopWorker();
        sws_freeContext(scaler);
        swr_free(&resampler);
        for (AVFrame*& frame : videoFrames)
            av_frame_free(&frame);
        av_frame_free(&audioFrame);
        av_frame_free(&sourceFrame);
        av_packet_free(&packet);
        // The encoders go before the streams that name them.
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format)
        {
            if (fileOpen)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Ends the encoding thread once it has done every job handed in.
    void StopWorker()
    {
        if (!worker.joinable())
            return;
        {
            std::lock_guard<std::mutex> hold(mutex);
            stopping = true;
        }
        changed.notify_all();
        worker.join();
    }

    // A picture slot no job holds, waited for while all are queued; nullptr when none is made.
    AVFrame* TakeSlot()
    {
        std::unique_lock<std::mutex> hold(mutex);
        for (;;)
        {
            for (size_t i = 0; i < kPictureSlots; ++i)
                if (!slotInUse[i])
                {
                    slotInUse[i] = true;
                    return videoFrames[i];
                }
            if (!worker.joinable())
                return nullptr;
            changed.wait(hold);
        }
    }

    void ReleaseSlot(const AVFrame* picture)
    {
        {
            std::lock_guard<std::mutex> hold(mutex);
            for (size_t i = 0; i < kPictureSlots; ++i)
                if (videoFrames[i] == picture)
                    slotInUse[i] = false;
        }
        changed.notify_all();
    }

    // Takes every packet the encoder has ready and writes it to the stream; audio packets whose
    // decoding time equals the last one written are dropped.
    void WritePackets(AVCodecContext* encoder, AVStream* stream, bool isAudio)
    {
        for (;;)
        {
            const int ret = avcodec_receive_packet(encoder, packet);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return;
            if (ret < 0)
            {
                Print(PRINT_ERROR, "%s", isAudio ? "Failed to encode audio" : "Failed to encode video");
                PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
                return;
            }
            if (isAudio)
            {
                const auto rounding = AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
                packet->pts = av_rescale_q_rnd(packet->pts, encoder->time_base, stream->time_base, rounding);
                packet->dts = av_rescale_q_rnd(packet->dts, encoder->time_base, stream->time_base, rounding);
                packet->duration = av_rescale_q(packet->duration, encoder->time_base, stream->time_base);
                if (lastAudioDts != AV_NOPTS_VALUE && packet->dts == lastAudioDts)
                {
                    av_packet_unref(packet);
                    continue;
                }
                lastAudioDts = packet->dts;
            }
            else
            {
                // Every picture lasts one frame; without a duration the muxer's edit list would
                // leave the last picture out.
                if (packet->duration <= 0)
                    packet->duration = 1;
                av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            }
            packet->stream_index = stream->index;
            const int written = av_interleaved_write_frame(format, packet); // takes the packet's data
            VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "ret == 0", written == 0,
                             isAudio ? "Error writing audio frame" : "Error writing video frame");
            av_packet_unref(packet);
        }
    }
};

KeyFrameCaptureReceiver::KeyFrameCaptureReceiver(const std::string& path, glm::ivec2 size, int endTimeMs,
                                                 Core* core)
    : m_core(core), m_size(size), m_fileName(path + ".mp4")
{
    m_endTime = float(endTimeMs) * 0.001f;
    if (endTimeMs == 2147483647)
        m_endTime = kNoEnd;
    if (!Open(path))
    {
        // What was made is released; the receiver is done and writes nothing.
        const bool created = m_encoder && m_encoder->fileOpen;
        m_encoder.reset();
        m_failed = true;
        if (created)
        {
            boost::system::error_code error;
            boost::filesystem::remove(m_fileName, error);
        }
    }
}

KeyFrameCaptureReceiver::~KeyFrameCaptureReceiver()
{
    Finish();
}

bool KeyFrameCaptureReceiver::IsOpen() const
{
    return m_encoder && !m_failed;
}

bool KeyFrameCaptureReceiver::Open(const std::string& path)
{
    // The videos folder, and the output's own folder, exist before the file is opened.
    boost::system::error_code error;
    boost::filesystem::create_directories(SB::FileSystem::GetAbsolutePath("", SB::Location::UserVideos), error);
    const boost::filesystem::path parent = boost::filesystem::path(path).parent_path();
    if (!parent.empty() && !boost::filesystem::is_directory(parent))
        boost::filesystem::create_directories(parent, error);

    if (m_size.x < 2 || m_size.y < 2 || m_size.x % 2 || m_size.y % 2 || m_size.x > 16384 || m_size.y > 16384)
    {
        Print(PRINT_ERROR, "Video %s not written: %d x %d pixels is no even picture size from 2 to 16384",
              m_fileName.c_str(), m_size.x, m_size.y);
        return false;
    }
    m_frameRate = ConfigManager::GetIntVariable("captureFrameRate");
    if (m_frameRate < 1 || m_frameRate > 1000)
    {
        Print(
            PRINT_ERROR,
            "The setting captureFrameRate (%d) is no frame rate; videos are written at 30 frames per second",
            m_frameRate);
        m_frameRate = 30;
    }

    std::string ffmpeg;
    if (!FFmpegLibrary::Load(&ffmpeg))
    {
        Print(PRINT_ERROR, "The video %s cannot be written: %s", m_fileName.c_str(), ffmpeg.c_str());
        return false;
    }
    m_encoder = std::make_unique<Encoder>();
    Encoder& e = *m_encoder;

    const AVOutputFormat* outFormat = av_guess_format(nullptr, m_fileName.c_str(), nullptr);
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "outFormat != nullptr", outFormat != nullptr,
                     "Could not find suitable output format");
    if (!outFormat)
        return false;
    const AVCodec* videoCodec = avcodec_find_encoder(AV_CODEC_ID_H264);
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "videoCodec != nullptr", videoCodec != nullptr,
                     "Video codec not found");
    const AVCodec* audioCodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "audioCodec != nullptr", audioCodec != nullptr,
                     "Audio codec not found");
    if (!videoCodec || !audioCodec)
        return false;

    e.format = avformat_alloc_context();
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "m_avFormatContext != nullptr", e.format != nullptr,
                     "Memory error");
    if (!e.format)
        return false;
    e.format->oformat = outFormat;
    e.format->url = av_strdup(m_fileName.c_str());

    e.videoStream = avformat_new_stream(e.format, nullptr);
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "m_video_avstream != nullptr", e.videoStream != nullptr,
                     "Could not alloc video stream");
    if (!e.videoStream)
        return false;
    e.videoStream->id = int(e.format->nb_streams) - 1;
    e.audioStream = avformat_new_stream(e.format, nullptr);
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "m_audio_avstream != nullptr", e.audioStream != nullptr,
                     "Could not alloc audio stream");
    if (!e.audioStream)
        return false;
    e.audioStream->id = int(e.format->nb_streams) - 1;

    e.video = avcodec_alloc_context3(videoCodec);
    e.audio = avcodec_alloc_context3(audioCodec);
    e.packet = av_packet_alloc();
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "m_avFormatContext != nullptr", e.video && e.audio && e.packet,
                     "Memory error");
    if (!e.video || !e.audio || !e.packet)
        return false;
    if (outFormat->flags & AVFMT_GLOBALHEADER)
    {
        e.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        e.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }

    // Video: the bit rate is rounded to whole bits per second (the constant quantiser below
    // governs the quality; the encoder only records the rate).
    const double megabits = double(ConfigManager::GetFloatVariable("captureBitRateMbps"));
    e.video->bit_rate =
        std::isfinite(megabits) && megabits > 0.0 && megabits < 1.0e5 ? llround(megabits * 1.0e6) : 0;
    e.video->width = m_size.x;
    e.video->height = m_size.y;
    e.video->time_base = AVRational{1, m_frameRate};
    e.video->framerate = AVRational{m_frameRate, 1};
    e.videoStream->time_base = e.video->time_base;
    e.video->gop_size = 10;
    e.video->pix_fmt = AV_PIX_FMT_YUV420P;
    e.video->max_b_frames = 1;
    AVDictionary* videoOptions = nullptr;
    if (videoCodec->id == AV_CODEC_ID_H264)
    {
        av_dict_set(&videoOptions, "preset", "fast", 0);
        av_dict_set(&videoOptions, "tune", "zerolatency", 0);
        av_dict_set(&videoOptions, "qp", "18", 0);
    }
    int result = avcodec_open2(e.video, videoCodec, &videoOptions);
    av_dict_free(&videoOptions);
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "result == 0", result == 0, "Could not open video codec");
    if (result != 0)
        return false;

    // Audio: AAC LC, 12000 Hz mono; FFmpeg's AAC encoder takes planar float, which for one
    // channel is the same layout as packed.
    e.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    e.audio->bit_rate = 192000;
    e.audio->sample_rate = kAudioRate;
    av_channel_layout_default(&e.audio->ch_layout, 1);
    e.audio->time_base = AVRational{1, kAudioRate};
    e.audio->profile = FF_PROFILE_AAC_LOW;
    e.audio->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    result = avcodec_open2(e.audio, audioCodec, nullptr);
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "result == 0", result == 0, "Could not open audio codec");
    if (result != 0)
        return false;

    if (avcodec_parameters_from_context(e.videoStream->codecpar, e.video) < 0 ||
        avcodec_parameters_from_context(e.audioStream->codecpar, e.audio) < 0)
    {
        Print(PRINT_ERROR, "Video %s not written: the stream parameters could not be set",
              m_fileName.c_str());
        return false;
    }
    e.audioStream->time_base = e.audio->time_base;

    av_dump_format(e.format, 0, m_fileName.c_str(), 1);
    result = avio_open(&e.format->pb, m_fileName.c_str(), AVIO_FLAG_WRITE);
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "result == 0", result >= 0, "Cannot open file");
    if (result < 0)
    {
        Print(PRINT_ERROR, "Video %s not written: %s", m_fileName.c_str(), AvError(result).c_str());
        return false;
    }
    e.fileOpen = true;
    e.format->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    result = avformat_write_header(e.format, nullptr);
    if (result < 0)
    {
        Print(PRINT_ERROR, "Video %s not written: the header could not be written (%s)", m_fileName.c_str(),
              AvError(result).c_str());
        return false;
    }
    e.headerWritten = true;

    bool allocated = true;
    for (AVFrame*& frame : e.videoFrames)
    {
        frame = av_frame_alloc();
        allocated = frame != nullptr && allocated;
    }
    e.audioFrame = av_frame_alloc();
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "m_audioFrame", allocated && e.audioFrame,
                     "Could not allocate audio frame");
    if (!allocated || !e.audioFrame)
        return false;
    for (AVFrame* frame : e.videoFrames)
    {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = m_size.x;
        frame->height = m_size.y;
        if (av_frame_get_buffer(frame, 0) < 0)
            allocated = false;
    }
    e.audioFrame->format = AV_SAMPLE_FMT_FLTP;
    e.audioFrame->sample_rate = kAudioRate;
    av_channel_layout_default(&e.audioFrame->ch_layout, 1);
    e.audioFrame->nb_samples = e.audio->frame_size > 0 ? e.audio->frame_size : 1024;
    if (!allocated || av_frame_get_buffer(e.audioFrame, 0) < 0)
    {
        VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "m_audioFrame", false, "Could not allocate audio frame");
        return false;
    }

    // The picture converter: RGB24 to YUV420P at the capture size, bicubic for luma and bilinear
    // for chroma, on as many threads as the machine has (as the ffmpeg program's scaler runs):
    // on one thread its conversion is a serial step between the encoder's parallel frames. The
    // threaded conversion gives the same bytes.
    e.scaler = sws_alloc_context();
    e.sourceFrame = av_frame_alloc();
    if (e.scaler)
    {
        const std::pair<const char*, int64_t> options[] = {
            {"srcw", m_size.x},        {"srch", m_size.y},
            {"src_format", AV_PIX_FMT_RGB24}, {"dstw", m_size.x},
            {"dsth", m_size.y},        {"dst_format", AV_PIX_FMT_YUV420P},
            {"sws_flags", SWS_BICUBLIN}, {"threads", 0}, // 0: one per processor
        };
        bool set = true;
        for (const auto& [name, value] : options)
            set = av_opt_set_int(e.scaler, name, value, 0) >= 0 && set;
        if (!set || sws_init_context(e.scaler, nullptr, nullptr) < 0)
        {
            sws_freeContext(e.scaler);
            e.scaler = nullptr;
        }
    }
    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    result = swr_alloc_set_opts2(&e.resampler, &mono, AV_SAMPLE_FMT_FLTP, kAudioRate, &mono,
                                 AV_SAMPLE_FMT_S16, kAudioRate, 0, nullptr);
    if (!e.scaler || !e.sourceFrame || result < 0 || !e.resampler || swr_init(e.resampler) < 0)
    {
        Print(PRINT_ERROR, "Video %s not written: the picture or sound converter could not be made",
              m_fileName.c_str());
        return false;
    }
    e.carry.resize(size_t(e.audioFrame->nb_samples) * 2 * 2708);
    // Without a thread of its own (none could be started) the encoding runs in the pushing calls.
    try
    {
        e.worker = std::thread([this] { RunJobs(); });
    }
    catch (const std::system_error&)
    {
        Print(PRINT_WARNING, "Video %s: no encoding thread; frames are encoded as they are pushed",
              m_fileName.c_str());
    }
    return true;
}

void KeyFrameCaptureReceiver::RunJobs()
{
    Encoder& e = *m_encoder;
    for (;;)
    {
        Job job;
        {
            std::unique_lock<std::mutex> hold(e.mutex);
            e.changed.wait(hold, [&e] { return !e.jobs.empty() || e.stopping; });
            if (e.jobs.empty())
                return;
            job = std::move(e.jobs.front());
            e.jobs.pop_front();
        }
        RunJob(job);
    }
}

void KeyFrameCaptureReceiver::Submit(Job job)
{
    Encoder& e = *m_encoder;
    if (!e.worker.joinable())
    {
        RunJob(job);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(e.mutex);
        e.jobs.push_back(std::move(job));
    }
    e.changed.notify_all();
}

void KeyFrameCaptureReceiver::RunJob(Job& job)
{
    Encoder& e = *m_encoder;
    if (!job.picture)
    {
        EncodeAudio(job.sound.data(), job.sound.size());
        return;
    }
    const int64_t number = job.picture->pts;
    const int sent = avcodec_send_frame(e.video, job.picture);
    if (sent < 0)
    {
        Print(PRINT_ERROR, "Failed to encode video frame %lld: %s", static_cast<long long>(number),
              AvError(sent).c_str());
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
    }
    else
        e.WritePackets(e.video, e.videoStream, false);
    // The encoder has taken its own copy of the picture (or refused it): the slot takes the
    // next one.
    e.ReleaseSlot(job.picture);
}

void KeyFrameCaptureReceiver::PushFrame(Raster frame)
{
    if (!IsOpen() || !frame.Valid())
    {
        ++m_framesSkipped;
        return;
    }
    const glm::ivec3 size = frame.GetSize();
    if (frame.GetDataType() != Raster::RGB8 || size.x != m_size.x || size.y != m_size.y || size.z != 1)
    {
        Print(PRINT_ERROR,
              "Video frame skipped: a picture of %d x %d x %d (type %d) is no RGB picture of %d x %d", size.x,
              size.y, size.z, int(frame.GetDataType()), m_size.x, m_size.y);
        ++m_framesSkipped;
        return;
    }
    Encoder& e = *m_encoder;
    AVFrame* picture = e.TakeSlot();
    if (!picture || av_frame_make_writable(picture) < 0)
    {
        if (picture)
            e.ReleaseSlot(picture);
        Print(PRINT_ERROR, "Video frame skipped: no picture buffer");
        ++m_framesSkipped;
        return;
    }
    // Rows are stored bottom-up: start at the last row and step back, so the frame is upright.
    // The converter takes the picture's memory as it is (a buffer that frees nothing: the
    // raster outlives the call), without a copy. The conversion runs here, while the encoding
    // thread encodes the pictures before this one.
    AVFrame* source = e.sourceFrame;
    source->format = AV_PIX_FMT_RGB24;
    source->width = m_size.x;
    source->height = m_size.y;
    source->buf[0] = av_buffer_create(frame.GetData(), frame.GetDataSize(), [](void*, uint8_t*) {}, nullptr,
                                      AV_BUFFER_FLAG_READONLY);
    source->data[0] = frame.GetScanLinePtr(size.y - 1, 0);
    source->linesize[0] = -int(frame.GetScanLineSizeAligned());
    const int converted = source->buf[0] ? sws_scale_frame(e.scaler, picture, source) : AVERROR(ENOMEM);
    av_frame_unref(source);
    if (converted < 0)
    {
        e.ReleaseSlot(picture);
        Print(PRINT_ERROR, "Video frame skipped: the picture could not be converted (%s)", AvError(converted).c_str());
        ++m_framesSkipped;
        return;
    }
    picture->pts = m_framesWritten;
    Job job;
    job.picture = picture;
    Submit(std::move(job));
    ++m_framesWritten;
}

void KeyFrameCaptureReceiver::PushAudioBuffer(const void* data, int byteCount)
{
    if (!IsOpen() || !data || byteCount <= 0)
        return;
    // The samples are kept for the encoding thread, which encodes them after the pictures pushed
    // before them.
    const auto* bytes = static_cast<const uint8_t*>(data);
    Job job;
    job.sound.assign(bytes, bytes + byteCount);
    Submit(std::move(job));
}

void KeyFrameCaptureReceiver::EncodeAudio(const uint8_t* bytes, size_t left)
{
    Encoder& e = *m_encoder;
    const size_t frameSamples = size_t(e.audioFrame->nb_samples);
    const size_t frameBytes = frameSamples * 2;
    while (left > 0)
    {
        // Fill the carry-over buffer up to one encoder frame, then encode it.
        const size_t take = std::min(left, frameBytes - e.carryFill);
        std::memcpy(e.carry.data() + e.carryFill, bytes, take);
        e.carryFill += take;
        bytes += take;
        left -= take;
        if (e.carryFill < frameBytes)
            break;
        e.carryFill = 0;
        if (av_frame_make_writable(e.audioFrame) < 0)
        {
            VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "ret >= 0", false, "Error filling audio frame");
            continue;
        }
        const uint8_t* in[1] = {e.carry.data()};
        const int converted =
            swr_convert(e.resampler, e.audioFrame->data, int(frameSamples), in, int(frameSamples));
        VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "convertResult >= 0", converted >= 0,
                         "Audio format conversion failed");
        if (converted < 0)
            continue;
        e.audioFrame->nb_samples = int(frameSamples);
        e.audioFrame->pts = m_samplesConverted;
        m_samplesConverted += int64_t(frameSamples);
        const int sent = avcodec_send_frame(e.audio, e.audioFrame);
        if (sent < 0)
        {
            Print(PRINT_ERROR, "Failed to encode audio");
            PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
            continue;
        }
        e.WritePackets(e.audio, e.audioStream, true);
    }
}

bool KeyFrameCaptureReceiver::IsFrameNeeded() const
{
    if (!IsOpen())
        return false;
    if (!m_core)
        return true;
    // A mesh still waiting to be shown in either project holds the picture back.
    for (VoxelProject* project : {m_core->GetCurrentProject(), m_core->GetAttachedProject()})
    {
        const std::shared_ptr<MeshSet> meshes = project ? project->GetMeshSetPtr() : nullptr;
        if (meshes && !meshes->GetMeshQueue().empty())
            return false;
    }
    // Then the avatar of the first user, when one is to be shown.
    if (AvatarManager* avatars = m_core->GetAvatarManager(); avatars && avatars->HasUserAvatar(0))
        return true;
    const StateSync::WorldState* state = m_core->GetWorldState();
    if (!state)
        return true;
    std::vector<std::string> urls;
    state->GetItemFile().ReadState(StateSync::Item::UserAvatarURLs, urls);
    return urls.empty() || urls[0].empty();
}

bool KeyFrameCaptureReceiver::IsDone() const
{
    if (m_failed)
        return true;
    if (m_endTime == kNoEnd)
        return false;
    return double(m_framesWritten + m_framesSkipped) > double(m_frameRate) * double(m_endTime);
}

float KeyFrameCaptureReceiver::GetNextFrameTime() const
{
    return float(double(m_framesWritten + m_framesSkipped) / double(m_frameRate));
}

void KeyFrameCaptureReceiver::SetEndTime(int seconds)
{
    m_endTime = float(seconds);
}

void KeyFrameCaptureReceiver::Finish()
{
    if (!IsOpen())
        return;
    Encoder& e = *m_encoder;
    // The encoding thread finishes the jobs handed in; then both encoders are drained here.
    e.StopWorker();
    // Drain both encoders: the frames they hold back go into the file before the trailer.
    if (avcodec_send_frame(e.video, nullptr) >= 0)
        e.WritePackets(e.video, e.videoStream, false);
    if (avcodec_send_frame(e.audio, nullptr) >= 0)
        e.WritePackets(e.audio, e.audioStream, true);
    if (e.headerWritten)
    {
        const int result = av_write_trailer(e.format);
        if (result < 0)
            Print(PRINT_ERROR, "Video %s is incomplete: the trailer could not be written (%s)",
                  m_fileName.c_str(), AvError(result).c_str());
    }
    m_encoder.reset();
}
