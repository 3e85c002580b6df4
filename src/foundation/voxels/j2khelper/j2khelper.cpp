/*
 * Decodes a raw JPEG 2000 code stream from memory with OpenJPEG and converts the result to
 * interleaved 8- or 16-bit pixels. DecodeJ2K connects the memory source to the library through the
 * stream callbacks, reads the header, holds it against the caller's options, and only then decodes
 * and passes the image to ConvertJ2KImage. The read, skip and seek callbacks share one position in
 * the source. The message handlers log what the library says and keep the first error and the
 * first sign of damage, from which the text of the thrown std::logic_error is made.
 */
#include "foundation/voxels/j2khelper/j2khelper.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <openjpeg.h>

#include "logging.h"
#include "misc/checkedsize.h"
#include "sbframework/sbsourcename.h"

namespace
{
// Buffer size of the library's stream: 1 MiB.
constexpr OPJ_SIZE_T kStreamBuffer = 0x100000;
// 255 / 4095 in single precision: 4095 becomes 255, 2048 becomes 127.
constexpr float kTwelveToEight = 0.062271062f;

// What the message callbacks record for the call that failed.
struct Messages
{
    // The first error reported; Throw prefers it to its own text.
    std::string error;
    std::string damage; // the first warning that tells of damaged data
};

// Warnings of a code stream cut short or inconsistent with itself, as opposed to those of
// harmless departures from the standard (such as "Non conformant codestream TPsot==TNsot").
bool TellsOfDamage(const std::string& warning)
{
    // The search is case-sensitive, so some words lack their first letter to match both spellings:
    // "runcat" finds "Truncated" as well as "truncated".
    for (const char* text : {"too short", "does not end with EOC", "reached its end", "nconsistent", "Malformed",
                             "orrupt", "runcat", "too long", "ncomplete"})
        if (warning.find(text) != std::string::npos)
            return true;
    return false;
}

std::string Trimmed(const char* text)
{
    // A null message becomes an empty string, since std::string must not be built from a null
    // pointer.
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

OPJ_SIZE_T J2KRead(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* source = static_cast<J2KMemorySource*>(user);
    // OpenJPEG takes the value -1, not 0, as the end of the stream.
    if (source->current >= source->end || count == 0)
        return OPJ_SIZE_T(-1);
    // A short read is allowed: with 10 bytes left and 1 MiB asked for, 10 are delivered and the
    // next call reports the end.
    const OPJ_SIZE_T n = std::min<OPJ_SIZE_T>(count, OPJ_SIZE_T(source->end - source->current));
    std::copy(source->current, source->current + n, static_cast<uint8_t*>(buffer));
    source->current += n;
    return n;
}

// Positions past the end stay at the end, where every later read reports the end of the stream.
OPJ_OFF_T J2KSkip(OPJ_OFF_T count, void* user)
{
    auto* source = static_cast<J2KMemorySource*>(user);
    const OPJ_OFF_T at = OPJ_OFF_T(source->current - source->begin);
    // A skip back to before the first byte is refused and leaves the position unchanged.
    if (count < 0 && -count > at)
        return -1;
    const OPJ_OFF_T length = OPJ_OFF_T(source->end - source->begin);
    source->current = source->begin + std::min(at + count, length);
    // The full count is returned even when the move was cut at the end: from position 8 of 10, a
    // skip of 5 stops at 10 and returns 5.
    return count;
}

OPJ_BOOL J2KSeek(OPJ_OFF_T position, void* user)
{
    auto* source = static_cast<J2KMemorySource*>(user);
    if (position < 0)
        return OPJ_FALSE;
    const OPJ_OFF_T length = OPJ_OFF_T(source->end - source->begin);
    // As with skipping, a target past the end succeeds and lands on the end; the next read then
    // reports it.
    source->current = source->begin + std::min(position, length);
    return OPJ_TRUE;
}

OPJ_SIZE_T J2KWrite(void*, OPJ_SIZE_T, void*)
{
    // The stream is opened for input only, so this callback just completes the set and accepts no
    // bytes.
    return 0;
}

// The source is a local of DecodeJ2K, so there is nothing to free. It is declared after the stream
// and therefore goes first; the stream's destruction calls this afterwards, so the pointer must
// not be used here.
void J2KRelease(void*) {}

// The library's informational messages (a few per image: the headers it read, the tiles it
// decoded) at the information level.
void J2KInfoHandler(const char* message, void*)
{
    Print(PRINT_INFO, "[INFO] %s", Trimmed(message).c_str());
}

void J2KWarningHandler(const char* message, void* user)
{
    const std::string text = Trimmed(message);
    Print(PRINT_WARNING, "[WARNING] %s", text.c_str());
    PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
    auto* messages = static_cast<Messages*>(user);
    // Each warning is logged, but only the first that tells of damage is kept; DecodeJ2K decides
    // by its options whether that fails the image.
    if (messages->damage.empty() && TellsOfDamage(text))
        messages->damage = text;
}

void J2KErrorHandler(const char* message, void* user)
{
    const std::string text = Trimmed(message);
    Print(PRINT_ERROR, "[ERROR] %s", text.c_str());
    PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
    auto* messages = static_cast<Messages*>(user);
    // Later errors are logged but do not replace the first one.
    if (messages->error.empty())
        messages->error = text;
}

// The closers let std::unique_ptr release the library's objects on every way out of DecodeJ2K,
// including the throws; they are not called for a null pointer.
struct StreamCloser
{
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct CodecCloser
{
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct ImageCloser
{
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

[[noreturn]] void Throw(const Messages& messages, const char* ours)
{
    throw std::logic_error(messages.error.empty() ? std::string(ours) : messages.error);
}

// Moves signed samples up so that the lowest becomes 0: -1000 and 24 become 0 and 1024. T is the
// unsigned type of the stored samples.
template <typename T> void ShiftSigned(std::vector<uint8_t>& pixels)
{
    using S = std::make_signed_t<T>;
    const size_t count = pixels.size() / sizeof(T);
    S* values = reinterpret_cast<S*>(pixels.data());
    // Starting at 0 means that data without negative values gives 0 and is left unchanged.
    S minimum = 0;
    for (size_t i = 0; i < count; ++i)
        minimum = std::min(minimum, values[i]);
    if (minimum >= 0)
        return;
    T* words = reinterpret_cast<T*>(pixels.data());
    // The subtraction wraps in T: 24 minus 64536 (the bits of -1000) is 1024 modulo 65536. The
    // result fits because the widest 16-bit spread, from -32768 to 32767, is 65535.
    for (size_t i = 0; i < count; ++i)
        words[i] = T(T(words[i]) - T(minimum));
}
} // namespace

// No image or no components gives a default Description; an image that cannot be represented
// throws. The image stays the caller's.
DICOMReader::Description ConvertJ2KImage(const opj_image_t* image, bool shiftSigned, std::optional<bool> fileSigned)
{
    DICOMReader::Description d;
    if (!image || image->numcomps == 0 || !image->comps)
        return d;
    // The first component stands for all: the copy loops below use its size and precision for each
    // channel, so components that differ, such as subsampled ones, are refused.
    const opj_image_comp_t& first = image->comps[0];
    for (OPJ_UINT32 c = 1; c < image->numcomps; ++c)
    {
        const opj_image_comp_t& comp = image->comps[c];
        if (comp.w != first.w || comp.h != first.h || comp.prec != first.prec)
            throw std::logic_error("Components have different sizes or precisions.");
    }
    // The limit of 16 bits keeps samples within the widest output type and the shift that computes
    // the range within int32_t.
    if (first.prec == 0 || first.prec > 16)
        throw std::logic_error("Components of " + std::to_string(first.prec) + " bits are not supported.");
    // Width and height are stored as int32_t.
    if (first.w > uint32_t(std::numeric_limits<int32_t>::max()) ||
        first.h > uint32_t(std::numeric_limits<int32_t>::max()))
        throw std::logic_error("The image is too large.");
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c)
        if (!image->comps[c].data)
            throw std::logic_error("A component was not decoded.");

    // The samples' sign: the code stream's, unless the file says otherwise. Read with the other
    // sign, a sample's prec bits are the same bits: an unsigned one at or above half the range
    // is negative, a negative one is the unsigned value 2^prec higher.
    const bool streamSigned = first.sgnd != 0;
    const bool isSigned = fileSigned.value_or(streamSigned);
    // With 12 bits the range is 4096 and half is 2048: an unsigned 4000 read as signed is -96, and
    // a signed -96 read as unsigned is 4000.
    const int32_t range = int32_t(1) << first.prec, half = range / 2;
    auto value = [&](OPJ_INT32 v) -> int32_t {
        if (isSigned == streamSigned)
            return v;
        if (isSigned)
            return v >= half ? v - range : v;
        return v < 0 ? v + range : v;
    };

    // Components after the fourth are checked above but not copied.
    const int channels = int(std::min<OPJ_UINT32>(image->numcomps, 4));
    d.width = int32_t(first.w);
    d.height = int32_t(first.h);
    d.channels = ProjectIO::Channels(channels);
    d.samples = int16_t(channels);
    // 12 bits are scaled to 8; deeper samples keep 16 bits, shallower ones 8.
    const bool sixteen = first.prec > 8 && first.prec != 12;
    d.dataType = sixteen ? ProjectIO::UINT16 : ProjectIO::UINT8;
    d.bits = sixteen ? 16 : 8;
    const std::optional<uint64_t> bytes =
        SB::CheckedProduct({uint64_t(first.w), uint64_t(first.h), uint64_t(channels), sixteen ? 2u : 1u});
    if (!bytes || *bytes > uint64_t(std::numeric_limits<size_t>::max()) / 2)
        throw std::logic_error("The image is too large.");
    // Cannot overflow, because the larger byte count was checked just before.
    const size_t pixelCount = size_t(first.w) * size_t(first.h);
    d.pixels.resize(size_t(*bytes));
    d.narrowed12 = first.prec == 12;
    for (int c = 0; c < channels; ++c)
    {
        const OPJ_INT32* in = image->comps[c].data;
        if (sixteen)
        {
            // Channel c starts at index c and advances by the channel count: with 3 channels,
            // channel 1 of pixel 2 lands at 1 + 2 x 3 = 7.
            uint16_t* out = reinterpret_cast<uint16_t*>(d.pixels.data()) + c;
            // A negative sample is stored as its two's complement bits, -96 as 65440, which
            // ShiftSigned reads back as -96.
            for (size_t i = 0; i < pixelCount; ++i)
                out[i * size_t(channels)] = uint16_t(uint32_t(value(in[i])) & 0xFFFFu);
        }
        else
        {
            uint8_t* out = d.pixels.data() + c;
            if (first.prec == 12)
                for (size_t i = 0; i < pixelCount; ++i)
                    out[i * size_t(channels)] =
                        uint8_t(uint32_t(int32_t(float(value(in[i])) * kTwelveToEight)) & 0xFFu);
            else
                for (size_t i = 0; i < pixelCount; ++i)
                    out[i * size_t(channels)] = uint8_t(uint32_t(value(in[i])) & 0xFFu);
        }
    }
    d.isSigned = isSigned;
    // True only when the file's sign was given and differs from the code stream's.
    d.signFromFile = isSigned != streamSigned;
    if (d.isSigned && shiftSigned)
    {
        if (sixteen)
            ShiftSigned<uint16_t>(d.pixels);
        else
            ShiftSigned<uint8_t>(d.pixels);
        // The stored values are unsigned from here on, so the flag is cleared even if no sample
        // was negative. Without the shift it stays set and tells the reader of the pixels to take
        // them as signed.
        d.isSigned = false;
    }
    return d;
}

DICOMReader::Description DecodeJ2K(const uint8_t* data, size_t size)
{
    return DecodeJ2K(data, size, J2KOptions());
}

DICOMReader::Description DecodeJ2K(const uint8_t* data, size_t size, bool shiftSigned, uint64_t maxBytes)
{
    J2KOptions options;
    options.shiftSigned = shiftSigned;
    options.maxBytes = maxBytes;
    // Only these two options are set; the others keep the defaults of J2KOptions.
    return DecodeJ2K(data, size, options);
}

// The bytes from data to data + size must stay readable for the whole call, as they are read in
// place. A size of 0 fails at the header, because the first read reports the end.
DICOMReader::Description DecodeJ2K(const uint8_t* data, size_t size, const J2KOptions& options)
{
    if (!data)
        throw std::logic_error("input data is null");
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    parameters.decod_format = 0; // a raw code stream

    std::unique_ptr<opj_stream_t, StreamCloser> stream(opj_stream_create(kStreamBuffer, OPJ_TRUE));
    if (!stream)
        throw std::logic_error("fail to ceate stream:opj_stream_create");
    J2KMemorySource source;
    source.begin = data;
    source.end = data + size;
    source.current = data;
    opj_stream_set_user_data(stream.get(), &source, &J2KRelease);
    // The callbacks cannot tell the library the total length, so it is given here.
    opj_stream_set_user_data_length(stream.get(), OPJ_UINT64(size));
    opj_stream_set_read_function(stream.get(), &J2KRead);
    opj_stream_set_write_function(stream.get(), &J2KWrite);
    opj_stream_set_skip_function(stream.get(), &J2KSkip);
    opj_stream_set_seek_function(stream.get(), &J2KSeek);

    std::unique_ptr<opj_codec_t, CodecCloser> codec(opj_create_decompress(OPJ_CODEC_J2K));
    if (!codec)
        throw std::logic_error("[ERROR] openjpeg - failed to setup the decoder");
    Messages messages;
    // The handlers are set before the decoder is set up, so that an error during setup is already
    // recorded for Throw.
    opj_set_info_handler(codec.get(), &J2KInfoHandler, &messages);
    opj_set_warning_handler(codec.get(), &J2KWarningHandler, &messages);
    opj_set_error_handler(codec.get(), &J2KErrorHandler, &messages);
    if (!opj_setup_decoder(codec.get(), &parameters))
        Throw(messages, "[ERROR] openjpeg - failed to setup the decoder");
    // A truncated stream is an error, not a partial image.
    opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);
    // OpenJPEG wants the thread count after the decoder's setup and before the header is read. The
    // result is ignored: if threads are refused, decoding goes on without them.
    if (options.threads > 1)
        opj_codec_set_threads(codec.get(), options.threads);

    opj_image_t* rawImage = nullptr;
    const bool header = opj_read_header(stream.get(), codec.get(), &rawImage);
    // Ownership is taken before the result is checked, so that an image left by a failed header
    // read is freed too.
    std::unique_ptr<opj_image_t, ImageCloser> image(rawImage);
    if (!header || !image)
        Throw(messages, "[ERROR] openjpeg - failed to read the header");
    if (options.warningsFail && !messages.damage.empty())
        throw std::logic_error("damaged code stream: " + messages.damage);
    // The coordinates are unsigned, so an end before the start would wrap to a huge extent: 10 -
    // 20 gives 4294967286.
    if (image->x1 < image->x0 || image->y1 < image->y0)
        throw std::logic_error("the code stream's image has a negative extent");
    const uint64_t width = uint64_t(image->x1 - image->x0), height = uint64_t(image->y1 - image->y0);
    // The decoder keeps a 32-bit value per sample while it works.
    const uint64_t samples = SB::SaturatingProduct({width, height, uint64_t(std::max<OPJ_UINT32>(image->numcomps, 1))});
    // Dividing the limit avoids overflow in samples x 4. A limit of 64 MiB allows 16777216
    // samples: 4096 x 4096 with one component passes, with three it is refused before decoding
    // starts.
    if (samples > options.maxBytes / 4)
        throw std::logic_error("the code stream's image of " + std::to_string(width) + " x " + std::to_string(height) +
                               " x " + std::to_string(image->numcomps) + " samples is larger than allowed");
    // An expected value of 0 means that the caller has no expectation; this holds for the width
    // and height below as well.
    if (options.components && image->numcomps != options.components)
        throw std::logic_error("the code stream holds " + std::to_string(image->numcomps) +
                               " components; the image has " + std::to_string(options.components) +
                               " samples per pixel");
    if ((options.width && width != options.width) || (options.height && height != options.height))
        throw std::logic_error("the code stream holds a " + std::to_string(width) + " x " + std::to_string(height) +
                               " image; the header says " + std::to_string(options.width) + " x " +
                               std::to_string(options.height));
    // Finishing the code stream counts as part of success; it is not tried when decoding has
    // already failed.
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        Throw(messages, "[ERROR] openjpeg - failed to decode image");
    // Checked again because decoding can add warnings that the header did not cause.
    if (options.warningsFail && !messages.damage.empty())
        throw std::logic_error("damaged code stream: " + messages.damage);
    // Frees the decoder's memory before the conversion allocates the pixels; the image is a
    // separate object and stays valid.
    codec.reset();
    return ConvertJ2KImage(image.get(), options.shiftSigned, options.fileSigned);
}
