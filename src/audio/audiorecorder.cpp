/*
 * Turns chunks of microphone samples into MP3 files through FFmpeg. StartRecording picks a file
 * name and has Open build the encoder, the stream and the file. PushAudioBuffer then cuts the
 * incoming samples into encoder frames, EncodeFrame stamps and submits one frame, and WritePackets
 * moves finished packets into the file. StopRecording flushes the remainder, writes the trailer
 * and frees the Encoder that holds FFmpeg's objects. m_isRecording is raised only after Open has
 * succeeded, so samples pushed earlier are ignored.
 */
#include "audio/audiorecorder.h"

#include "sbframework/sbsourcename.h"

#include <cstring>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "capture/ffmpeglibrary.h"

#include <boost/filesystem.hpp>

#include "logging.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace
{
constexpr int kSampleRate = 12000;
} // namespace

// Owns the FFmpeg objects of one recording. The pointers start as null and Open fills them step by
// step, so destroying a half-built Encoder frees just what was made.
struct AudioRecorder::Encoder
{
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool fileOpen = false;
    // A trailer may only follow a header, so StopRecording checks this before writing one.
    bool headerWritten = false;
    std::vector<int16_t> carry; // samples waiting for a whole encoder frame
    // Samples in one full encoder frame. Between two pushes carry holds fewer than this.
    int frameSize = 0;

    ~Encoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format)
        {
            // The file handle is reached through format, so it has to be closed before the format
            // context is freed.
            if (fileOpen)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

// Constructor and destructor are defined here because unique_ptr needs the complete Encoder type,
// which the header only declares.
AudioRecorder::AudioRecorder() = default;

AudioRecorder::~AudioRecorder()
{
    if (m_isRecording)
        StopRecording();
}

void AudioRecorder::StartRecording()
{
    if (m_isRecording)
    {
        Print(PRINT_ERROR, "Recording not started: %s is still being recorded", m_currentFile.c_str());
        return;
    }
    namespace fs = boost::filesystem;
    // One time text serves both names, so the first recording is called like its folder. Later
    // recordings reuse m_folder and take only a new file name.
    const std::string now = SB::FileSystem::GenDateTimeSecStr();
    if (m_folder.empty())
        m_folder = SB::FileSystem::GetAbsolutePath(now, SB::Location::UserMusic).string();
    // The music folder (with the folders above it) and this run's folder.
    boost::system::error_code error;
    // Runs on each start, so a folder deleted in the meantime is made again. An error is not
    // handled here; it shows when Open cannot create the file.
    fs::create_directories(m_folder, error);

    // A second recording in the same second gets a numbered name instead of replacing the first.
    std::string fileName = (fs::path(m_folder) / (now + ".mp3")).string();
    for (int n = 2; fs::exists(fileName) && n < 1000; ++n)
        fileName = (fs::path(m_folder) / (now + "_" + std::to_string(n) + ".mp3")).string();

    if (!Open(fileName))
    {
        // Read before the reset destroys the Encoder. The pointer is still null if FFmpeg could
        // not be loaded, and a file that was never opened must not be deleted. The reset also
        // closes the file ahead of its removal.
        const bool created = m_encoder && m_encoder->fileOpen;
        m_encoder.reset();
        if (created)
        {
            boost::system::error_code error;
            fs::remove(fileName, error);
        }
        Print(PRINT_ERROR, "Recording not started: %s could not be made", fileName.c_str());
        return;
    }
    m_currentFile = fileName;
    // Time stamps begin at 0 in each file, and the last stamp of the previous recording must not
    // be compared with the first packet of this one.
    m_samplesWritten = 0;
    m_lastDts = -1;
    m_isRecording = 1;
}

// Stops at the first step that fails and returns false, leaving what was built in m_encoder for
// StartRecording to release.
bool AudioRecorder::Open(const std::string& fileName)
{
    std::string ffmpeg;
    if (!FFmpegLibrary::Load(&ffmpeg))
    {
        Print(PRINT_ERROR, "The sound file %s cannot be written: %s", fileName.c_str(), ffmpeg.c_str());
        return false;
    }
    m_encoder = std::make_unique<Encoder>();
    Encoder& e = *m_encoder;
    const AVOutputFormat* outFormat = av_guess_format(nullptr, fileName.c_str(), nullptr);
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "outFormat != nullptr", outFormat != nullptr,
                     "Could not find suitable output format");
    if (!outFormat)
        return false;
    const AVCodec* audioCodec = avcodec_find_encoder(AV_CODEC_ID_MP3);
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "audioCodec != nullptr", audioCodec != nullptr,
                     "Audio codec not found");
    if (!audioCodec)
        return false;
    e.format = avformat_alloc_context();
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "m_avFormatContext != nullptr", e.format != nullptr,
                     "Memory error");
    if (!e.format)
        return false;
    e.format->oformat = outFormat;
    // The copy must come from FFmpeg's allocator, because avformat_free_context frees url.
    e.format->url = av_strdup(fileName.c_str());
    e.stream = avformat_new_stream(e.format, nullptr);
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "m_audio_avstream != nullptr", e.stream != nullptr,
                     "Could not alloc audio stream");
    if (!e.stream)
        return false;
    e.stream->id = int(e.format->nb_streams) - 1;

    e.codec = avcodec_alloc_context3(audioCodec);
    e.packet = av_packet_alloc();
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "m_avFormatContext != nullptr", e.codec && e.packet,
                     "Memory error");
    if (!e.codec || !e.packet)
        return false;
    // LAME takes planar samples; for one channel that is the interleaved layout.
    e.codec->sample_fmt = AV_SAMPLE_FMT_S16P;
    e.codec->bit_rate = 192000;
    e.codec->sample_rate = kSampleRate;
    av_channel_layout_default(&e.codec->ch_layout, 1);
    e.codec->time_base = AVRational{1, kSampleRate};
    // Has to be set before avcodec_open2. Such containers want the codec's setup data in the file
    // header, not in the packets.
    if (outFormat->flags & AVFMT_GLOBALHEADER)
        e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(e.codec, audioCodec, nullptr);
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "result == 0", result == 0, "Could not open audio codec");
    if (result != 0)
        return false;
    // Done after the codec is open, so that values the encoder settled while opening reach the
    // stream too.
    if (avcodec_parameters_from_context(e.stream->codecpar, e.codec) < 0)
    {
        VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "result == 0", false, "Could not open audio codec");
        return false;
    }
    // Only a proposal: avformat_write_header may choose another time base, which is why
    // WritePackets rescales the stamps.
    e.stream->time_base = e.codec->time_base;
    av_dump_format(e.format, 0, fileName.c_str(), 1);
    result = avio_open(&e.format->pb, fileName.c_str(), AVIO_FLAG_WRITE);
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "result == 0", result >= 0, "Cannot open file");
    if (result < 0)
        return false;
    // Set at once, so that a failure further down still gets the file closed and deleted.
    e.fileOpen = true;
    e.format->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    if (avformat_write_header(e.format, nullptr) < 0)
    {
        VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "result == 0", false, "Cannot open file");
        return false;
    }
    e.headerWritten = true;
    e.frame = av_frame_alloc();
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "m_audioFrame", e.frame != nullptr,
                     "Could not allocate audio frame");
    if (!e.frame)
        return false;
    // The encoder fills in frame_size while opening; 0 means it names no fixed size.
    e.frameSize = e.codec->frame_size > 0 ? e.codec->frame_size : 576;
    e.carry.reserve(size_t(e.frameSize));
    return true;
}

void AudioRecorder::EncodeFrame(const int16_t* samples, int count)
{
    Encoder& e = *m_encoder;
    // Lets go of the previous buffer, which the encoder may still be holding, and resets the
    // fields. They are therefore set again before av_frame_get_buffer, which sizes the new buffer
    // from them.
    av_frame_unref(e.frame);
    e.frame->nb_samples = count;
    e.frame->format = e.codec->sample_fmt;
    e.frame->sample_rate = kSampleRate;
    av_channel_layout_default(&e.frame->ch_layout, 1);
    int ret = av_frame_get_buffer(e.frame, 0);
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "ret >= 0", ret >= 0, "Error filling audio frame");
    if (ret < 0)
        return;
    std::memcpy(e.frame->data[0], samples, size_t(count) * sizeof(int16_t));
    // The stamp is the number of samples before this frame: 0, 576, 1152 for frames of 576. The
    // count rises before the send, so a refused frame leaves a gap and later sound keeps its time.
    e.frame->pts = m_samplesWritten;
    m_samplesWritten += count;
    ret = avcodec_send_frame(e.codec, e.frame);
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "ret == 0", ret == 0, "Error encoding audio frame");
    if (ret == 0)
        WritePackets();
}

void AudioRecorder::WritePackets()
{
    Encoder& e = *m_encoder;
    // One frame may yield no packet or several. EAGAIN means the encoder wants more input, EOF
    // that it is drained after StopRecording's null frame.
    for (;;)
    {
        const int ret = avcodec_receive_packet(e.codec, e.packet);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return;
        VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "ret == 0", ret == 0, "Error encoding audio frame");
        if (ret < 0)
            return;
        // PASS_MINMAX lets the "no time stamp" value through unchanged instead of scaling it like
        // a number.
        const auto rounding = AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
        e.packet->pts = av_rescale_q_rnd(e.packet->pts, e.codec->time_base, e.stream->time_base, rounding);
        e.packet->dts = av_rescale_q_rnd(e.packet->dts, e.codec->time_base, e.stream->time_base, rounding);
        e.packet->duration = av_rescale_q(e.packet->duration, e.codec->time_base, e.stream->time_base);
        e.packet->stream_index = e.stream->index;
        // A packet that repeats the previous decoding stamp is left out of the file.
        if (e.packet->dts == m_lastDts)
        {
            av_packet_unref(e.packet);
            continue;
        }
        m_lastDts = e.packet->dts;
        const int written = av_interleaved_write_frame(e.format, e.packet);
        VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "ret == 0", written == 0, "Error writing audio frame");
        av_packet_unref(e.packet);
    }
}

void AudioRecorder::PushAudioBuffer(const short* samples, int bytes)
{
    if (!m_isRecording || !m_encoder || !samples || bytes < 2)
        return;
    Encoder& e = *m_encoder;
    const size_t frame = size_t(e.frameSize);
    const int16_t* in = samples;
    size_t left = size_t(bytes) / 2;
    while (left > 0)
    {
        // Whole frames skip the copy into carry, but only while carry is empty; otherwise they
        // would overtake older samples. With frames of 576, a first chunk of 1354 gives two direct
        // frames and leaves 202. The next chunk first adds 374 to fill carry, then gives one
        // direct frame and leaves 404.
        if (e.carry.empty() && left >= frame)
        {
            EncodeFrame(in, int(frame));
            in += frame;
            left -= frame;
            continue;
        }
        const size_t take = std::min(left, frame - e.carry.size());
        e.carry.insert(e.carry.end(), in, in + take);
        in += take;
        left -= take;
        if (e.carry.size() == frame)
        {
            EncodeFrame(e.carry.data(), int(frame));
            e.carry.clear();
        }
    }
}

void AudioRecorder::StopRecording()
{
    if (!m_isRecording || !m_encoder)
    {
        m_isRecording = 0;
        return;
    }
    Encoder& e = *m_encoder;
    // The samples still waiting go in as a last, shorter frame; then the encoder is drained.
    if (!e.carry.empty())
    {
        EncodeFrame(e.carry.data(), int(e.carry.size()));
        e.carry.clear();
    }
    // A null frame tells the encoder that no more input follows, so it releases the packets it
    // held back.
    if (avcodec_send_frame(e.codec, nullptr) == 0)
        WritePackets();
    if (e.headerWritten)
    {
        const int result = av_write_trailer(e.format);
        if (result < 0)
            Print(PRINT_ERROR, "Recording %s is incomplete: the trailer could not be written",
                  m_currentFile.c_str());
    }
    // Closes the file, so it has to come after the trailer.
    m_encoder.reset();
    m_isRecording = 0;
}

std::vector<std::string> AudioRecorder::GetRecordedFiles() const
{
    // m_folder is set by the first StartRecording; until then the list stays empty.
    std::vector<std::string> files;
    if (!m_folder.empty())
        SB::FileSystem::GetFileList(m_folder + "/*", files);
    return files;
}
