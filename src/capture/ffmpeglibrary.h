// FFmpeg's libraries, opened when the first video or sound file is written, not with the engine:
// with the libraries they bring (about 140: codecs, a network and crypto stack, image and font
// libraries) they took about 40 ms of the start of every process that links the engine, most of
// which never writes a video.
//
// Sources that call FFmpeg include this header (it brings FFmpeg's own) and call FFmpeg only
// once Load has returned true: the FFmpeg functions are then taken from the opened libraries.
#pragma once

#include <string>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#define LUMETRA_FFMPEG_FUNCTIONS(X)                                                                          \
    X(av_buffer_create) X(av_channel_layout_default) X(av_dict_free) X(av_dict_set) X(av_dump_format)        \
    X(av_frame_alloc) X(av_frame_free) X(av_frame_get_buffer) X(av_frame_make_writable) X(av_frame_unref)    \
    X(av_guess_format) X(av_interleaved_write_frame) X(av_log_format_line) X(av_log_set_callback)           \
    X(av_opt_set_int) X(av_packet_alloc) X(av_packet_free) X(av_packet_rescale_ts) X(av_packet_unref)       \
    X(av_rescale_q) X(av_rescale_q_rnd) X(av_strdup) X(av_strerror) X(av_write_trailer)                      \
    X(avcodec_alloc_context3) X(avcodec_find_encoder) X(avcodec_free_context) X(avcodec_open2)               \
    X(avcodec_parameters_from_context) X(avcodec_receive_packet) X(avcodec_send_frame)                       \
    X(avformat_alloc_context) X(avformat_free_context) X(avformat_new_stream) X(avformat_write_header)       \
    X(avio_closep) X(avio_open) X(swr_alloc_set_opts2) X(swr_convert) X(swr_free) X(swr_init)                \
    X(sws_alloc_context) X(sws_freeContext) X(sws_init_context) X(sws_scale_frame)

namespace FFmpegLibrary
{
// The libraries' functions.
struct Symbols
{
#define LUMETRA_FFMPEG_FUNCTION_MEMBER(name) decltype(&::name) name = nullptr;
    LUMETRA_FFMPEG_FUNCTIONS(LUMETRA_FFMPEG_FUNCTION_MEMBER)
#undef LUMETRA_FFMPEG_FUNCTION_MEMBER
};

// Opens the libraries and finds every function above, once per process; false, with the reason
// in reason, when a library or a function is missing (every later call gives the same answer).
bool Load(std::string* reason = nullptr);
// The functions; complete only after Load returned true.
const Symbols& Get();
} // namespace FFmpegLibrary

#ifndef LUMETRA_FFMPEG_LIBRARY_SOURCE
#define av_buffer_create FFmpegLibrary::Get().av_buffer_create
#define av_channel_layout_default FFmpegLibrary::Get().av_channel_layout_default
#define av_dict_free FFmpegLibrary::Get().av_dict_free
#define av_dict_set FFmpegLibrary::Get().av_dict_set
#define av_dump_format FFmpegLibrary::Get().av_dump_format
#define av_frame_alloc FFmpegLibrary::Get().av_frame_alloc
#define av_frame_free FFmpegLibrary::Get().av_frame_free
#define av_frame_get_buffer FFmpegLibrary::Get().av_frame_get_buffer
#define av_frame_make_writable FFmpegLibrary::Get().av_frame_make_writable
#define av_frame_unref FFmpegLibrary::Get().av_frame_unref
#define av_guess_format FFmpegLibrary::Get().av_guess_format
#define av_interleaved_write_frame FFmpegLibrary::Get().av_interleaved_write_frame
#define av_log_format_line FFmpegLibrary::Get().av_log_format_line
#define av_log_set_callback FFmpegLibrary::Get().av_log_set_callback
#define av_opt_set_int FFmpegLibrary::Get().av_opt_set_int
#define av_packet_alloc FFmpegLibrary::Get().av_packet_alloc
#define av_packet_free FFmpegLibrary::Get().av_packet_free
#define av_packet_rescale_ts FFmpegLibrary::Get().av_packet_rescale_ts
#define av_packet_unref FFmpegLibrary::Get().av_packet_unref
#define av_rescale_q FFmpegLibrary::Get().av_rescale_q
#define av_rescale_q_rnd FFmpegLibrary::Get().av_rescale_q_rnd
#define av_strdup FFmpegLibrary::Get().av_strdup
#define av_strerror FFmpegLibrary::Get().av_strerror
#define av_write_trailer FFmpegLibrary::Get().av_write_trailer
#define avcodec_alloc_context3 FFmpegLibrary::Get().avcodec_alloc_context3
#define avcodec_find_encoder FFmpegLibrary::Get().avcodec_find_encoder
#define avcodec_free_context FFmpegLibrary::Get().avcodec_free_context
#define avcodec_open2 FFmpegLibrary::Get().avcodec_open2
#define avcodec_parameters_from_context FFmpegLibrary::Get().avcodec_parameters_from_context
#define avcodec_receive_packet FFmpegLibrary::Get().avcodec_receive_packet
#define avcodec_send_frame FFmpegLibrary::Get().avcodec_send_frame
#define avformat_alloc_context FFmpegLibrary::Get().avformat_alloc_context
#define avformat_free_context FFmpegLibrary::Get().avformat_free_context
#define avformat_new_stream FFmpegLibrary::Get().avformat_new_stream
#define avformat_write_header FFmpegLibrary::Get().avformat_write_header
#define avio_closep FFmpegLibrary::Get().avio_closep
#define avio_open FFmpegLibrary::Get().avio_open
#define swr_alloc_set_opts2 FFmpegLibrary::Get().swr_alloc_set_opts2
#define swr_convert FFmpegLibrary::Get().swr_convert
#define swr_free FFmpegLibrary::Get().swr_free
#define swr_init FFmpegLibrary::Get().swr_init
#define sws_alloc_context FFmpegLibrary::Get().sws_alloc_context
#define sws_freeContext FFmpegLibrary::Get().sws_freeContext
#define sws_init_context FFmpegLibrary::Get().sws_init_context
#define sws_scale_frame FFmpegLibrary::Get().sws_scale_frame
#endif
