// The DICOM series reader.
//
// Planes: the files are ordered (DICOMReader::OrderFiles) and every frame of every file is one
// plane, file after file, so a series of single-frame files has one plane per file and one
// multi-frame file one plane per frame.
//
// Samples: big-endian words are swapped; three-sample planes stored plane by plane (Planar
// Configuration 1) are interleaved; YCbCr samples (Photometric Interpretation YBR_FULL, in any
// transfer syntax; DCMTK's JPEG decoder converts them itself) become RGB; a JPEG 2000 code
// stream whose sign disagrees with the file's Pixel Representation is read with the file's (and
// the disagreement logged once); signed samples are shifted by one offset for the whole
// series, the negated smallest value of all its planes (when negative), so that the smallest
// becomes 0 and planes stay comparable; 12-bit samples (Bits Stored 12 in 16-bit words) are
// then narrowed to 8 bits (w x 0.062271, 4095 becomes 254). JPEG 2000 planes come from the
// decoder already narrowed (4095 becomes 255) and are shifted by the series offset likewise.
// Both changes are told to the user: GetValueMapping names them with the offset and window.
//
// Compressed frames: every frame's code stream is found once when the series is opened (the
// fragments of each frame). A JPEG 2000 stream goes to OpenJPEG, every other JPEG stream to
// DCMTK as a data set of its own (the file's pixel format and that one frame), so a frame is
// decoded once whatever the number of frames in its file. Before decoding, the stream's own
// frame header must agree with Rows, Columns and Samples per Pixel, so that no decoder
// allocates by a size the file did not state; a decoder's warning of damaged data fails the
// frame.
//
// Threads: planes are decoded without a lock, so readers on several threads decode in
// parallel. A caller that reads plane after plane gets the following planes decoded ahead on
// the task manager's workers (at most one per worker, and a bounded number of bytes); a plane
// asked for before its worker has started it is decoded by the caller itself.
#include "foundation/voxels/dicomreader.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <thread>

#include <sys/stat.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>

#include "foundation/voxels/j2khelper/j2khelper.h"
#include "foundation/voxels/planeseries.h"
#include "logging.h"
#include "misc/checkedsize.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbsourcename.h"
#include "taskmanager/taskmanager.h"

namespace
{
// A compressed plane may decode to at most this many bytes: bounds what a small damaged or
// hostile file can make the decoders allocate.
constexpr uint64_t kMaxPlaneBytes = uint64_t(1) << 31;
// The planes decoded ahead of a reader that reads plane after plane take at most this much.
constexpr uint64_t kMaxAheadBytes = uint64_t(256) << 20;

// The DCMTK decoders: registered by RegisterDecoderCodecs or on first use, removed by
// CleanupDecoderCodecs once no decoding holds them.
std::shared_mutex g_codecMutex;
bool g_codecsRegistered = false; // guarded by g_codecMutex

bool IsJPEGLS(const std::string& syntax)
{
    return syntax == "1.2.840.10008.1.2.4.80" || syntax == "1.2.840.10008.1.2.4.81";
}

float Finite(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// Whether the pixel format of a file is one the reader decodes; the reason when not.
bool UsableFormat(const DICOMFileInfo& info, std::string& reason)
{
    if (info.m_iAllocated != 8 && info.m_iAllocated != 16)
    {
        reason = "samples of " + std::to_string(info.m_iAllocated) + " allocated bits are not supported";
        return false;
    }
    if (info.m_iComponentCount != 1 && info.m_iComponentCount != 3)
    {
        reason = std::to_string(info.m_iComponentCount) + " samples per pixel are not supported";
        return false;
    }
    return true;
}

// DCMTK's own messages (its default prints warnings and errors on the standard error stream)
// go to the log at their level.
class DCMTKLogAppender : public dcmtk::log4cplus::Appender
{
public:
    ~DCMTKLogAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override
    {
        const dcmtk::log4cplus::LogLevel level = event.getLogLevel();
        const int printLevel = level >= dcmtk::log4cplus::ERROR_LOG_LEVEL  ? PRINT_ERROR
                               : level >= dcmtk::log4cplus::WARN_LOG_LEVEL ? PRINT_WARNING
                                                                           : PRINT_INFO;
        Print(printLevel, "DCMTK: %s", event.getMessage().c_str());
    }
};

void RouteDCMTKMessages()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
                       root.removeAllAppenders();
                       root.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new DCMTKLogAppender));
                   });
}

// The first warning of damaged data DCMTK's JPEG decoder reports while this thread decodes a
// frame (it reports damaged data only as warnings and decodes on, filling in what is missing).
thread_local std::string* t_jpegWarnings = nullptr;

// The decoder's warnings of damaged data, as opposed to those of harmless departures from the
// standard (an unusual scan header, an unknown colour transform or JFIF revision).
bool TellsOfDamage(const std::string& warning)
{
    for (const char* text : {"Corrupt JPEG data", "Premature end", "Inconsistent progression", "bad Huffman"})
        if (warning.find(text) != std::string::npos)
            return true;
    return false;
}

class JPEGWarningAppender : public dcmtk::log4cplus::Appender
{
public:
    ~JPEGWarningAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override
    {
        if (event.getLogLevel() < dcmtk::log4cplus::WARN_LOG_LEVEL)
            return;
        const std::string text(event.getMessage().c_str());
        if (t_jpegWarnings && TellsOfDamage(text))
        {
            if (t_jpegWarnings->empty())
                *t_jpegWarnings = text;
        }
        else
            Print(PRINT_WARNING, "DCMTK: %s", text.c_str());
    }
};

// Routes the JPEG decoder's warnings to the frame being decoded (once per process).
void CaptureJPEGWarnings()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OFLogger logger = OFLog::getLogger("dcmtk.dcmjpeg");
        logger.setLogLevel(OFLogger::WARN_LOG_LEVEL);
        logger.setAdditivity(false);
        logger.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new JPEGWarningAppender));
    });
}

// The frame header (SOF) of a JPEG code stream: its lines, samples per line and components.
struct JPEGFrameHeader
{
    uint32_t height = 0, width = 0, components = 0;
};

bool ReadJPEGFrameHeader(const std::vector<uint8_t>& stream, JPEGFrameHeader& header, std::string& reason)
{
    size_t at = 0;
    if (stream.size() < 4 || stream[0] != 0xFF || stream[1] != 0xD8)
    {
        reason = "the JPEG code stream does not begin with its start marker (FF D8)";
        return false;
    }
    at = 2;
    while (at + 4 <= stream.size())
    {
        if (stream[at] != 0xFF)
        {
            reason = "the JPEG code stream has no marker at byte " + std::to_string(at);
            return false;
        }
        const uint8_t marker = stream[at + 1];
        if (marker == 0xFF) // fill byte
        {
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
        {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            break;
        const size_t length = size_t(stream[at + 2]) << 8 | stream[at + 3];
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame)
        {
            if (length < 8 || at + 2 + length > stream.size())
                break;
            header.height = uint32_t(stream[at + 5]) << 8 | stream[at + 6];
            header.width = uint32_t(stream[at + 7]) << 8 | stream[at + 8];
            header.components = stream[at + 9];
            return true;
        }
        if (length < 2)
            break;
        at += 2 + length;
    }
    reason = "the JPEG code stream has no frame header before its scan";
    return false;
}

// Holds the DCMTK decoders for one decoding, registering them first when nobody has.
class CodecUse
{
public:
    CodecUse()
    {
        for (;;)
        {
            m_lock = std::shared_lock<std::shared_mutex>(g_codecMutex);
            if (g_codecsRegistered)
                return;
            m_lock.unlock();
            DICOMReader::RegisterDecoderCodecs();
        }
    }

private:
    std::shared_lock<std::shared_mutex> m_lock;
};

// The pixel format of a frame DCMTK decoded.
struct DecodedFormat
{
    int samples = 1, planar = 0, allocated = 0, stored = 0;
    bool isSigned = false;
    std::string photometric;
};

// Whether three samples per pixel are luminance and chroma at full resolution (YCbCr as JPEG
// keeps it) rather than RGB.
bool IsYBRFull(const std::string& photometric)
{
    return photometric == "YBR_FULL" || photometric == "YBR_FULL_422";
}

// YCbCr at full range (as JPEG and DICOM's YBR_FULL keep it) to RGB, in place, for interleaved
// samples of precision bits in T: R = Y + 1.402 Cr', G = Y - 0.344136 Cb' - 0.714136 Cr',
// B = Y + 1.772 Cb', where Cb' and Cr' are the chroma minus half the range; each rounded to the
// nearest and clamped to the range.
template <typename T> void YBRFullToRGB(std::vector<uint8_t>& data, int precision)
{
    static const float kGreenFromBlue = float(-0.114 * 1.772 / 0.587);
    static const float kGreenFromRed = float(-0.299 * 1.402 / 0.587);
    const float half = float(1u << (precision - 1)), top = float((1u << precision) - 1);
    T* samples = reinterpret_cast<T*>(data.data());
    const size_t pixels = data.size() / (3 * sizeof(T));
    auto level = [&](float v) { return T(std::clamp(std::floor(v + 0.5f), 0.0f, top)); };
    for (size_t i = 0; i < pixels; ++i)
    {
        T* p = samples + 3 * i;
        const float y = float(p[0]), cb = float(p[1]) - half, cr = float(p[2]) - half;
        p[0] = level(y + 1.402f * cr);
        p[1] = level(y + kGreenFromBlue * cb + kGreenFromRed * cr);
        p[2] = level(y + 1.772f * cb);
    }
}

// DCMTK decodes one frame's JPEG code stream, handed over as a data set of its own that holds
// the file's pixel format and that one frame, so that a multi-frame file is never decoded
// whole. The stream's frame header was checked against the file's geometry before.
bool DecodeWithDCMTK(const DICOMFileInfo& info, std::vector<uint8_t>& stream, DecodedFormat& format,
                     std::vector<uint8_t>& data, std::string& reason)
{
    JPEGFrameHeader header;
    if (!ReadJPEGFrameHeader(stream, header, reason))
        return false;
    if (header.width != uint32_t(info.m_ivSize.x) || header.height != uint32_t(info.m_ivSize.y) ||
        header.components != uint32_t(info.m_iComponentCount))
    {
        reason = "the JPEG frame header describes " + std::to_string(header.width) + " x " +
                 std::to_string(header.height) + " pixels of " + std::to_string(header.components) +
                 " components; the file says " + std::to_string(info.m_ivSize.x) + " x " +
                 std::to_string(info.m_ivSize.y) + " of " + std::to_string(info.m_iComponentCount);
        return false;
    }
    if (stream.size() > UINT32_MAX - 2)
    {
        reason = "the JPEG code stream is too long";
        return false;
    }
    RouteDCMTKMessages();
    CaptureJPEGWarnings();
    CodecUse codecs;

    // The frame as a data set of its own.
    DcmDataset dataset;
    const std::string photometric =
        !info.m_strPhotometric.empty() ? info.m_strPhotometric : info.m_iComponentCount == 3 ? "RGB" : "MONOCHROME2";
    const int stored = info.m_iStored > 0 ? info.m_iStored : info.m_iAllocated;
    bool ok = dataset.putAndInsertUint16(DCM_Rows, Uint16(info.m_ivSize.y)).good() &&
              dataset.putAndInsertUint16(DCM_Columns, Uint16(info.m_ivSize.x)).good() &&
              dataset.putAndInsertUint16(DCM_SamplesPerPixel, Uint16(info.m_iComponentCount)).good() &&
              dataset.putAndInsertString(DCM_PhotometricInterpretation, photometric.c_str()).good() &&
              dataset.putAndInsertUint16(DCM_BitsAllocated, Uint16(info.m_iAllocated)).good() &&
              dataset.putAndInsertUint16(DCM_BitsStored, Uint16(stored)).good() &&
              dataset.putAndInsertUint16(DCM_HighBit, Uint16(stored - 1)).good() &&
              dataset.putAndInsertUint16(DCM_PixelRepresentation, info.m_bSigned ? 1 : 0).good() &&
              dataset.putAndInsertString(DCM_NumberOfFrames, "1").good();
    if (ok && info.m_iComponentCount > 1)
        ok = dataset.putAndInsertUint16(DCM_PlanarConfiguration, Uint16(info.m_iPlanarConfig)).good();
    auto sequence = std::make_unique<DcmPixelSequence>(DCM_PixelSequenceTag);
    ok = ok && sequence->insert(new DcmPixelItem(DCM_PixelItemTag)).good(); // an empty offset table
    DcmOffsetList offsets;
    ok = ok && sequence->storeCompressedFrame(offsets, stream.data(), Uint32(stream.size()), 0).good();
    auto pixels = std::make_unique<DcmPixelData>(DCM_PixelData);
    pixels->putOriginalRepresentation(DcmXfer(info.m_strTransferSyntax.c_str()).getXfer(), nullptr,
                                      sequence.release());
    ok = ok && dataset.insert(pixels.get(), true).good();
    if (!ok)
    {
        reason = "DCMTK cannot take the JPEG frame";
        return false;
    }
    pixels.release(); // the data set owns it

    std::string warnings;
    t_jpegWarnings = &warnings;
    const OFCondition status = dataset.chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
    t_jpegWarnings = nullptr;
    if (status.bad() || !dataset.canWriteXfer(EXS_LittleEndianExplicit, EXS_Unknown))
    {
        reason = "DCMTK cannot decode the transfer syntax " +
                 DICOMReader::DescribeTransferSyntax(info.m_strTransferSyntax) + ": " + status.text();
        return false;
    }
    if (!warnings.empty())
    {
        reason = "the JPEG decoder reports damaged data: " + warnings;
        return false;
    }
    // DCMTK turns YCbCr into RGB as it decodes, and says so here.
    const char* decodedPhotometric = nullptr;
    if (dataset.findAndGetString(DCM_PhotometricInterpretation, decodedPhotometric).good() && decodedPhotometric)
        format.photometric = decodedPhotometric;
    Uint16 samples = 1, planar = 0, allocated = 0, storedBits = 0, representation = 0, rows = 0, columns = 0;
    dataset.findAndGetUint16(DCM_SamplesPerPixel, samples);
    dataset.findAndGetUint16(DCM_PlanarConfiguration, planar);
    dataset.findAndGetUint16(DCM_BitsAllocated, allocated);
    dataset.findAndGetUint16(DCM_BitsStored, storedBits);
    dataset.findAndGetUint16(DCM_PixelRepresentation, representation);
    dataset.findAndGetUint16(DCM_Rows, rows);
    dataset.findAndGetUint16(DCM_Columns, columns);
    format.samples = samples;
    format.planar = planar;
    format.allocated = allocated;
    format.stored = storedBits;
    format.isSigned = representation == 1;
    if (rows != info.m_ivSize.y || columns != info.m_ivSize.x)
    {
        reason = "the decoded image is " + std::to_string(columns) + " x " + std::to_string(rows) +
                 ", the header says " + std::to_string(info.m_ivSize.x) + " x " + std::to_string(info.m_ivSize.y);
        return false;
    }
    if ((allocated != 8 && allocated != 16) || (samples != 1 && samples != 3))
    {
        reason = "DCMTK decodes " + std::to_string(samples) + " samples of " + std::to_string(allocated) +
                 " bits, which are not supported";
        return false;
    }
    DcmElement* element = nullptr;
    Uint8* bytes = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, element).bad() || !element ||
        element->getUint8Array(bytes).bad() || !bytes)
    {
        reason = "DCMTK gives no decoded pixel data";
        return false;
    }
    const uint64_t frameBytes =
        SB::CheckedProduct({uint64_t(columns), uint64_t(rows), uint64_t(samples), uint64_t(allocated / 8)}).value_or(0);
    if (frameBytes == 0 || element->getLength() < frameBytes)
    {
        reason = "the decoded pixel data hold " + std::to_string(element->getLength()) + " bytes, fewer than a frame";
        return false;
    }
    data.assign(bytes, bytes + size_t(frameBytes));
    return true;
}

template <typename T> bool Interleave3(std::vector<uint8_t>& data, size_t pixels)
{
    const std::optional<uint64_t> needed = SB::CheckedProduct({uint64_t(pixels), 3, sizeof(T)});
    if (!needed || data.size() < *needed)
        return false;
    std::vector<uint8_t> out(data.size());
    const T* in = reinterpret_cast<const T*>(data.data());
    T* o = reinterpret_cast<T*>(out.data());
    for (size_t i = 0; i < pixels; ++i)
        for (size_t c = 0; c < 3; ++c)
            o[i * 3 + c] = in[c * pixels + i];
    data.swap(out);
    return true;
}

// The smallest sample of a signed plane, or 0 when none is negative.
int32_t SignedMinimum(const DICOMReader::Description& d)
{
    int32_t minimum = 0;
    if (d.bits == 16)
    {
        const size_t n = d.pixels.size() / 2;
        const int16_t* v = reinterpret_cast<const int16_t*>(d.pixels.data());
        for (size_t i = 0; i < n; ++i)
            minimum = std::min<int32_t>(minimum, v[i]);
    }
    else
        for (uint8_t b : d.pixels)
            minimum = std::min<int32_t>(minimum, int8_t(b));
    return minimum;
}

// The task manager's worker count (at least 1).
int Workers()
{
    static const int workers = std::max<int>(1, int(TaskManager::GetInstance()->GetThreadIds().size()));
    return workers;
}

// Runs work(i) for every i below count on the calling thread and on the task manager's
// workers, each taking the next index not yet taken. Returns when every index is done; the
// caller waits only for workers that took an index, never for a task that has not started.
void ParallelFor(size_t count, const std::function<void(size_t)>& work)
{
    struct State
    {
        std::function<void(size_t)> work;
        size_t count = 0;
        std::atomic<size_t> next{0};
        std::atomic<int> busy{0};
        std::mutex mutex;
        std::condition_variable idle;

        void Run()
        {
            for (;;)
            {
                busy.fetch_add(1, std::memory_order_seq_cst);
                const size_t i = next.fetch_add(1, std::memory_order_seq_cst);
                if (i < count)
                    work(i);
                if (busy.fetch_sub(1, std::memory_order_seq_cst) == 1)
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    idle.notify_all();
                }
                if (i >= count)
                    return;
            }
        }
    };
    auto state = std::make_shared<State>();
    state->work = work;
    state->count = count;
    const int helpers = int(std::min<size_t>(size_t(Workers()), count > 0 ? count - 1 : 0));
    for (int i = 0; i < helpers; ++i)
        TaskManager::GetInstance()->AddTask(new Task([state] { state->Run(); }));
    state->Run();
    std::unique_lock<std::mutex> lock(state->mutex);
    state->idle.wait(lock, [&] { return state->busy.load(std::memory_order_seq_cst) == 0; });
}
} // namespace

// The open series: what every plane read needs, shared with the tasks that decode planes ahead.
struct DICOMReader::Series : std::enable_shared_from_this<DICOMReader::Series>
{
    // Which file and frame a plane of the volume comes from.
    struct PlaneSource
    {
        uint32_t file = 0;
        uint32_t frame = 0;
    };
    // A plane decoded (or being decoded) ahead of its read.
    struct Ahead
    {
        bool running = false;
        bool done = false;
        bool ok = false;
        Description plane;
        std::string reason;
    };

    std::vector<DICOMFileInfo> files;
    // Per file, for compressed files: the fragments of every frame.
    std::vector<std::vector<std::vector<DICOMFileInfo::Fragment>>> frames;
    std::vector<PlaneSource> planes;
    int32_t offset = 0;
    // Decodings under way: a lone one may use OpenJPEG's own threads.
    std::atomic<int> decoding{0};
    // Whether a code stream whose sign disagreed with its file's was told (once per series).
    std::atomic<bool> signDisagreementTold{false};

    std::mutex mutex;
    std::condition_variable finished;
    std::map<int, Ahead> ahead; // guarded by mutex
    int last = -1;              // the plane read last; guarded by mutex
    bool closed = false;        // guarded by mutex
    size_t aheadLimit = 0;      // planes decoded ahead at most

    // Decodes plane p; with finish, the series offset is applied and 12-bit samples narrowed.
    bool Decode(int p, Description& out, std::string& reason, bool finish = true)
    {
        const PlaneSource& source = planes[size_t(p)];
        const DICOMFileInfo& info = files[source.file];
        const auto* fragments = frames[source.file].empty() ? nullptr : &frames[source.file][source.frame];
        const int others = decoding.fetch_add(1);
        const int threads = others == 0 ? int(std::max(1u, std::thread::hardware_concurrency())) : 1;
        const bool ok = DICOMReader::ReadDICOM(info, fragments, int(source.frame), threads, out, reason);
        decoding.fetch_sub(1);
        if (ok && out.signFromFile && !signDisagreementTold.exchange(true))
            Print(PRINT_WARNING,
                  "DICOM file %s: its JPEG 2000 code stream says its samples are %s, its Pixel Representation "
                  "(0028,0103) is %s; the samples are read as %s",
                  info.m_strFileName.c_str(), out.isSigned ? "unsigned" : "signed",
                  out.isSigned ? "1 (signed)" : "0 (unsigned)", out.isSigned ? "signed" : "unsigned");
        if (ok && finish)
            DICOMReader::Finish(out, offset);
        return ok;
    }

    // The work of a task that decodes plane p ahead: nothing when the plane was taken meanwhile.
    void DecodeAhead(int p)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = ahead.find(p);
            if (closed || it == ahead.end() || it->second.running)
                return;
            it->second.running = true;
        }
        Description plane;
        std::string reason;
        bool ok = false;
        try
        {
            ok = Decode(p, plane, reason);
        }
        catch (const std::exception& e)
        {
            reason = e.what();
        }
        std::lock_guard<std::mutex> lock(mutex);
        auto it = ahead.find(p);
        if (it != ahead.end())
        {
            it->second.done = true;
            it->second.ok = ok;
            it->second.plane = std::move(plane);
            it->second.reason = std::move(reason);
        }
        finished.notify_all();
    }

    // Plane p: taken from the planes decoded ahead, waited for when a worker decodes it, or
    // decoded here. A caller reading the next plane after the last has the planes after it
    // queued for the workers.
    bool Take(int p, Description& out, std::string& reason)
    {
        std::unique_lock<std::mutex> lock(mutex);
        const bool sequential = p == last + 1;
        last = p;
        // Planes behind the reader, or far ahead of it, are no longer wanted (a worker decoding
        // one drops its result).
        for (auto it = ahead.begin(); it != ahead.end();)
        {
            const bool wanted = it->first == p || (it->first > p && size_t(it->first - p) <= aheadLimit);
            it = wanted ? std::next(it) : ahead.erase(it);
        }
        if (sequential)
            for (int q = p + 1; q < int(planes.size()) && size_t(q - p) <= aheadLimit; ++q)
                if (ahead.emplace(q, Ahead()).second)
                {
                    std::weak_ptr<Series> series = weak_from_this();
                    TaskManager::GetInstance()->AddTask(new Task([series, q] {
                        if (auto held = series.lock())
                            held->DecodeAhead(q);
                    }));
                }
        auto it = ahead.find(p);
        if (it != ahead.end() && it->second.running)
        {
            // A worker decodes it: its result is waited for (unless another read took it).
            finished.wait(lock, [&] {
                it = ahead.find(p);
                return it == ahead.end() || it->second.done;
            });
            if (it != ahead.end())
            {
                out = std::move(it->second.plane);
                reason = std::move(it->second.reason);
                const bool ok = it->second.ok;
                ahead.erase(it);
                return ok;
            }
        }
        else if (it != ahead.end())
            ahead.erase(it); // not started: decoded here
        lock.unlock();
        return Decode(p, out, reason);
    }
};

DICOMReader::DICOMReader() = default;

DICOMReader::~DICOMReader()
{
    Cleanup();
    if (m_series)
    {
        std::lock_guard<std::mutex> lock(m_series->mutex);
        m_series->closed = true;
        m_series->ahead.clear();
    }
}

void DICOMReader::Cleanup()
{
    m_description.pixels = std::vector<uint8_t>();
}

void DICOMReader::RegisterDecoderCodecs()
{
    std::unique_lock<std::shared_mutex> lock(g_codecMutex);
    if (g_codecsRegistered)
        return;
    DJDecoderRegistration::registerCodecs();
    g_codecsRegistered = true;
}

void DICOMReader::CleanupDecoderCodecs()
{
    std::unique_lock<std::shared_mutex> lock(g_codecMutex);
    if (!g_codecsRegistered)
        return;
    DJDecoderRegistration::cleanup();
    g_codecsRegistered = false;
}

bool DICOMReader::SameSeries(const DICOMFileInfo& a, const DICOMFileInfo& b)
{
    if (a.m_hasSeries && b.m_hasSeries)
        return a.m_iSeries == b.m_iSeries;
    return a.m_strSeriesUID == b.m_strSeriesUID;
}

std::string DICOMReader::DescribeSeries(const DICOMFileInfo& info, const DICOMFileInfo& other)
{
    if ((info.m_hasSeries && other.m_hasSeries) || info.m_strSeriesUID.empty())
        return "series " + std::to_string(info.m_iSeries);
    return "series " + info.m_strSeriesUID;
}

std::vector<size_t> DICOMReader::OrderFiles(const std::vector<DICOMFileInfo>& infos, std::vector<size_t>* dropped)
{
    std::vector<size_t> order;
    if (dropped)
        dropped->clear();
    const bool indexed = !infos.empty() && std::all_of(infos.begin(), infos.end(),
                                                       [](const DICOMFileInfo& i) { return i.m_hasImageIndex; });
    if (indexed)
    {
        std::map<int32_t, size_t> byIndex;
        for (size_t i = 0; i < infos.size(); ++i)
        {
            auto [it, inserted] = byIndex.emplace(infos[i].m_iImageIndex, i);
            if (!inserted)
            {
                if (dropped)
                    dropped->push_back(it->second);
                it->second = i;
            }
        }
        for (const auto& entry : byIndex)
            order.push_back(entry.second);
        return order;
    }
    // No instance numbers: along the axis on which the image positions spread most.
    glm::vec3 low(std::numeric_limits<float>::max()), high(std::numeric_limits<float>::lowest());
    for (const DICOMFileInfo& info : infos)
        for (int a = 0; a < 3; ++a)
        {
            low[a] = std::min(low[a], Finite(info.m_fvPatientPosition[a]));
            high[a] = std::max(high[a], Finite(info.m_fvPatientPosition[a]));
        }
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (high[a] - low[a] > high[axis] - low[axis])
            axis = a;
    order.resize(infos.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const float pa = Finite(infos[a].m_fvPatientPosition[axis]), pb = Finite(infos[b].m_fvPatientPosition[axis]);
        if (pa != pb)
            return pa < pb;
        // The stored location is the negated value in the file.
        return -Finite(infos[a].m_fSliceLocation) < -Finite(infos[b].m_fSliceLocation);
    });
    return order;
}

bool DICOMReader::OpenFiles(const std::vector<std::string>& paths)
{
    m_files.clear();
    m_series.reset();
    m_description = Description();
    m_seriesOffset = 0;
    m_sliceDistance = 0;
    m_valueMapping.clear();
    m_openError.clear();
    auto refuse = [this](const std::string& reason) {
        Print(PRINT_ERROR, "Cannot open the DICOM series: %s", reason.c_str());
        m_openError = reason;
        return false;
    };

    auto series = std::make_shared<Series>();
    std::vector<DICOMFileInfo> infos;
    std::vector<std::vector<std::vector<DICOMFileInfo::Fragment>>> frameTables;
    // A file left out of a series of several is reported at once; the reason for the last one
    // left out is the refusal when none is left.
    std::string lastSkip;
    auto skip = [&](const std::string& path, const std::string& reason) {
        if (paths.size() > 1)
            Print(PRINT_WARNING, "Skipping DICOM file %s: %s", path.c_str(), reason.c_str());
        lastSkip = path + ": " + reason;
    };
    for (const std::string& path : paths)
    {
        DICOMFileInfo info(path);
        std::string reason;
        bool hasSpacing = false, hasThickness = false;
        glm::vec2 spacing;
        float thickness = 1;
        if (!ParseHeader(path, info, &reason, &hasSpacing, &spacing, &hasThickness, &thickness))
        {
            skip(path, reason);
            continue;
        }
        if (hasSpacing)
        {
            m_pixelSpacingX = spacing.x;
            m_pixelSpacingY = spacing.y;
            m_spacingRead = true;
        }
        if (hasThickness)
        {
            m_sliceThickness = thickness;
            m_thicknessRead = true;
        }
        if (IsJPEGLS(info.m_strTransferSyntax))
            return refuse(path + " is compressed with " + DescribeTransferSyntax(info.m_strTransferSyntax) +
                          ", which this reader cannot decode");
        if (!UsableFormat(info, reason))
            return refuse(path + ": " + reason);
        std::vector<std::vector<DICOMFileInfo::Fragment>> frames;
        if (info.m_bIsJPEGEncoded)
        {
            if (!info.GetEncapsulatedFrames(frames, reason))
            {
                skip(path, reason);
                continue;
            }
        }
        else
        {
            // The walker found the pixel data of every frame inside the file.
            const uint64_t frameBytes = info.ComputeFrameSize();
            const std::optional<uint64_t> all = SB::CheckedProduct({frameBytes, uint64_t(info.m_ivSize.z)});
            struct stat status;
            const uint64_t fileBytes = stat(path.c_str(), &status) == 0 ? uint64_t(status.st_size) : 0;
            if (frameBytes == 0 || !all || *all > fileBytes)
            {
                skip(path, "its " + std::to_string(info.m_ivSize.z) + " frames do not fit in its " +
                               std::to_string(fileBytes) + " bytes");
                continue;
            }
        }
        infos.push_back(std::move(info));
        frameTables.push_back(std::move(frames));
    }
    if (infos.empty())
        return refuse(paths.empty() ? std::string("no file was given")
                      : paths.size() == 1 ? lastSkip
                                          : "none of the " + std::to_string(paths.size()) +
                                                " files is a readable DICOM file (the last: " + lastSkip + ")");

    std::vector<size_t> dropped;
    const std::vector<size_t> order = OrderFiles(infos, &dropped);
    for (size_t d : dropped)
        Print(PRINT_WARNING, "DICOM file %s has the same instance number (%d) as a later file and is left out",
              infos[d].m_strFileName.c_str(), infos[d].m_iImageIndex);
    if (!infos[order[0]].m_hasImageIndex && infos.size() > 1)
        Print(PRINT_INFO, "The DICOM series has no instance numbers; its %zu files are ordered by image position",
              order.size());
    uint64_t planes = 0;
    for (size_t i : order)
        planes += uint64_t(infos[i].m_ivSize.z);
    if (planes > uint64_t(INT_MAX))
        return refuse("the series has " + std::to_string(planes) + " planes, more than a volume can hold");
    for (size_t i : order)
    {
        for (int32_t frame = 0; frame < infos[i].m_ivSize.z; ++frame)
            series->planes.push_back(Series::PlaneSource{uint32_t(series->files.size()), uint32_t(frame)});
        m_files.push_back(infos[i].m_strFileName);
        series->files.push_back(std::move(infos[i]));
        series->frames.push_back(std::move(frameTables[i]));
    }
    if (order.size() >= 2)
        m_sliceDistance = series->files[1].m_fSliceLocation - series->files[0].m_fSliceLocation;

    Description first;
    std::string reason;
    if (!series->Decode(0, first, reason, false))
    {
        m_files.clear();
        return refuse("the first plane (" + series->files[0].m_strFileName + ") does not decode: " + reason);
    }
    if (first.isSigned)
    {
        // One offset for the whole series: the smallest sample of all its planes, found by the
        // task manager's workers and this thread.
        std::vector<int32_t> minima(series->planes.size(), 0);
        minima[0] = SignedMinimum(first);
        ParallelFor(series->planes.size() - 1, [&](size_t i) {
            Description plane;
            std::string why;
            try
            {
                if (series->Decode(int(i + 1), plane, why, false) && plane.isSigned)
                    minima[i + 1] = SignedMinimum(plane);
            }
            catch (const std::exception&)
            {
            }
        });
        m_seriesOffset = -*std::min_element(minima.begin(), minima.end());
    }
    series->offset = m_seriesOffset;
    const bool narrowed = first.narrow12 || first.narrowed12;
    const bool j2k = series->files[0].m_isJ2K;
    Finish(first, m_seriesOffset);
    m_description = std::move(first);
    Cleanup();

    // What the user must know of the values: the shift of signed samples and the narrowing
    // (which a JPEG 2000 decoder does first).
    const std::string shift = m_seriesOffset > 0 ? "signed samples shifted by +" + std::to_string(m_seriesOffset) +
                                                       " (the series minimum " + std::to_string(-m_seriesOffset) +
                                                       " became 0)"
                                                 : std::string();
    const std::string narrow =
        narrowed ? std::string("12-bit samples narrowed to 8 bits (window 0 to 4095, each value x ") +
                       (j2k ? "255/4095 and truncated: 4095 became 255)" : "0.062271 and truncated: 4095 became 254)")
                 : std::string();
    if (!shift.empty() && !narrow.empty())
        m_valueMapping = j2k ? narrow + ", then " + shift : shift + ", then " + narrow;
    else
        m_valueMapping = shift + narrow;
    if (!m_valueMapping.empty())
        Print(PRINT_INFO, "DICOM series %s: %s", m_files[0].c_str(), m_valueMapping.c_str());
    VoxelSize(true);

    const uint64_t planeBytes =
        std::max<uint64_t>(1, SB::SaturatingProduct({uint64_t(m_description.width), uint64_t(m_description.height),
                                                     uint64_t(std::max<int>(m_description.samples, 1)),
                                                     uint64_t(m_description.bits / 8)}));
    series->aheadLimit = size_t(std::min<uint64_t>(uint64_t(Workers()), kMaxAheadBytes / planeBytes));
    m_series = std::move(series);
    return true;
}

bool DICOMReader::ReadDICOM(const DICOMFileInfo& info, const std::vector<DICOMFileInfo::Fragment>* fragments,
                            int frame, int threads, Description& out, std::string& reason)
{
    out = Description();
    if (frame < 0 || frame >= info.m_ivSize.z)
    {
        reason = "the file has " + std::to_string(info.m_ivSize.z) + " frames; frame " + std::to_string(frame) +
                 " was asked for";
        return false;
    }
    if (!UsableFormat(info, reason))
        return false;
    const uint64_t planeBytes = info.ComputeFrameSize();
    if (planeBytes == 0)
    {
        reason = "the frame size does not fit in 64 bits";
        return false;
    }
    if (info.m_bIsJPEGEncoded && (!fragments || fragments->empty()))
    {
        reason = "the frame has no code stream";
        return false;
    }

    std::vector<uint8_t> data;
    DecodedFormat format;
    format.samples = info.m_iComponentCount;
    format.planar = info.m_iPlanarConfig;
    format.allocated = info.m_iAllocated;
    format.stored = info.m_iStored;
    format.isSigned = info.m_bSigned;
    format.photometric = info.m_strPhotometric;
    if (info.m_bIsJPEGEncoded)
    {
        if (planeBytes > kMaxPlaneBytes)
        {
            reason = "a plane of " + std::to_string(planeBytes) + " bytes is larger than allowed";
            return false;
        }
        std::vector<uint8_t> stream;
        if (!info.ReadFragments(*fragments, stream, reason))
            return false;
        if (info.m_isJ2K)
        {
            // The code stream begins at its SOC and SIZ markers (FF 4F FF 51), also when a JP2
            // file's boxes come first.
            static const uint8_t kStart[] = {0xFF, 0x4F, 0xFF, 0x51};
            const auto start = std::search(stream.begin(), stream.end(), std::begin(kStart), std::end(kStart));
            if (start != stream.begin() && start != stream.end())
                stream.erase(stream.begin(), start);
            J2KOptions options;
            options.shiftSigned = false;
            options.maxBytes = kMaxPlaneBytes;
            options.width = uint32_t(info.m_ivSize.x);
            options.height = uint32_t(info.m_ivSize.y);
            options.components = uint32_t(info.m_iComponentCount);
            options.warningsFail = true;
            options.threads = threads;
            if (info.m_hasPixelRepresentation)
                options.fileSigned = info.m_bSigned;
            try
            {
                out = DecodeJ2K(stream.data(), stream.size(), options);
            }
            catch (const std::exception& e)
            {
                out = Description();
                reason = std::string("JPEG 2000 decoding failed: ") + e.what();
                return false;
            }
            out.frames = info.m_ivSize.z;
            // The decoder undoes the code stream's own colour transform (YBR_RCT, YBR_ICT); samples
            // the file calls YBR_FULL are YCbCr still.
            if (out.samples == 3 && IsYBRFull(info.m_strPhotometric))
            {
                const int stored = info.m_iStored > 8 && info.m_iStored < 16 ? info.m_iStored : 16;
                if (out.bits == 16)
                    YBRFullToRGB<uint16_t>(out.pixels, stored);
                else
                    YBRFullToRGB<uint8_t>(out.pixels, 8);
            }
            return true;
        }
        if (!DecodeWithDCMTK(info, stream, format, data, reason))
            return false;
    }
    else
    {
        const std::optional<uint64_t> at = SB::CheckedProduct({planeBytes, uint64_t(frame)});
        data.resize(size_t(planeBytes));
        if (!at || !info.GetData(data, planeBytes, *at))
        {
            reason = "the file ends before the pixel data of frame " + std::to_string(frame);
            return false;
        }
    }

    const bool sixteen = format.allocated == 16;
    if (info.m_bIsBigEndian && sixteen)
    {
        uint16_t* words = reinterpret_cast<uint16_t*>(data.data());
        for (size_t i = 0; i < data.size() / 2; ++i)
            words[i] = uint16_t((words[i] >> 8) | (words[i] << 8));
    }
    const size_t pixels = size_t(info.m_ivSize.x) * size_t(info.m_ivSize.y);
    if (format.samples == 3 && format.planar == 1)
    {
        const bool interleaved = sixteen ? Interleave3<uint16_t>(data, pixels) : Interleave3<uint8_t>(data, pixels);
        if (!interleaved)
        {
            reason = "the colour planes hold fewer bytes than the image needs";
            return false;
        }
    }
    if (format.samples == 3 && IsYBRFull(format.photometric))
    {
        const int precision = format.stored > 0 && format.stored <= format.allocated ? format.stored
                                                                                     : format.allocated;
        if (sixteen)
            YBRFullToRGB<uint16_t>(data, precision);
        else
            YBRFullToRGB<uint8_t>(data, precision);
    }
    out.width = info.m_ivSize.x;
    out.height = info.m_ivSize.y;
    out.frames = info.m_ivSize.z;
    out.samples = int16_t(format.samples);
    out.channels = ProjectIO::Channels(format.samples);
    out.dataType = sixteen ? ProjectIO::UINT16 : ProjectIO::UINT8;
    out.bits = sixteen ? 16 : 8;
    out.isSigned = format.isSigned;
    out.narrow12 = sixteen && format.stored == 12;
    out.pixels = std::move(data);
    return true;
}

void DICOMReader::Finish(Description& d, int32_t seriesOffset)
{
    if (d.isSigned)
    {
        if (d.bits == 16)
        {
            uint16_t* words = reinterpret_cast<uint16_t*>(d.pixels.data());
            for (size_t i = 0; i < d.pixels.size() / 2; ++i)
                words[i] = uint16_t(std::clamp<int32_t>(int32_t(int16_t(words[i])) + seriesOffset, 0, 0xFFFF));
        }
        else
            for (uint8_t& b : d.pixels)
                b = uint8_t(std::clamp<int32_t>(int32_t(int8_t(b)) + seriesOffset, 0, 0xFF));
        d.isSigned = false;
    }
    if (d.narrow12)
    {
        const size_t n = d.pixels.size() / 2;
        const uint16_t* words = reinterpret_cast<const uint16_t*>(d.pixels.data());
        std::vector<uint8_t> bytes(n);
        for (size_t i = 0; i < n; ++i)
            bytes[i] = uint8_t(std::min(int(words[i] * 0.062271), 255));
        d.pixels.swap(bytes);
        d.dataType = ProjectIO::UINT8;
        d.bits = 8;
        d.narrow12 = false;
        d.narrowed12 = true;
    }
}

glm::ivec3 DICOMReader::GetSize() const
{
    return glm::ivec3(m_description.width, m_description.height, m_series ? int(m_series->planes.size()) : 0);
}

glm::vec3 DICOMReader::VoxelSize(bool warn, glm::bvec3* given)
{
    const float distance = std::fabs(m_sliceDistance);
    const bool usable = distance != 0.0f && std::isfinite(distance);
    glm::vec3 size(m_pixelSpacingX, m_pixelSpacingY, usable ? distance : m_sliceThickness);
    glm::bvec3 read(m_spacingRead, m_spacingRead, usable || m_thicknessRead);
    static const char* const kNames[] = {"pixel spacing x (between columns)", "pixel spacing y (between rows)",
                                         "slice distance"};
    for (int a = 0; a < 3; ++a)
        if (!(std::isfinite(size[a]) && size[a] > 0.0f))
        {
            if (warn)
                Print(PRINT_WARNING, "The DICOM series' %s of %g is not a usable size; 1 is used instead", kNames[a],
                      double(size[a]));
            size[a] = 1.0f;
            read[a] = false;
        }
    if (given)
        *given = read;
    return size;
}

glm::bvec3 DICOMReader::GetGivenVoxelSizes()
{
    glm::bvec3 given;
    VoxelSize(false, &given);
    return given;
}

glm::vec3 DICOMReader::GetVoxelDimensions()
{
    return VoxelSize(false);
}

Raster DICOMReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int /*frame*/)
{
    return PlaneSeries::ReadBlock(SB_SOURCE_NAME, "Reading arbitrary block from dicom not supported", offset,
                                  size, uint32_t(m_description.width), uint32_t(m_description.height),
                                  [this](int z) { return ReadImagePlane(z); });
}

Raster DICOMReader::ReadImagePlane(int plane)
{
    const size_t count = m_series ? m_series->planes.size() : 0;
    if (plane < 0 || size_t(plane) >= count)
    {
        VXASSERT_AT(SB_SOURCE_NAME, __LINE__, false, "Plane %d is outside the DICOM series of %zu planes",
                    plane, count);
        return Raster();
    }
    const std::string& path = m_files[m_series->planes[size_t(plane)].file];
    Description d;
    std::string reason;
    bool decoded = false;
    try
    {
        decoded = m_series->Take(plane, d, reason);
    }
    catch (const std::exception& e)
    {
        reason = e.what();
    }
    if (!decoded)
    {
        VXASSERT_AT(SB_SOURCE_NAME, __LINE__, false, "Cannot read plane %d of the DICOM series from %s: %s",
                    plane, path.c_str(), reason.c_str());
        return Raster();
    }
    const bool same = d.width == m_description.width && d.height == m_description.height &&
                      d.dataType == m_description.dataType && d.channels == m_description.channels;
    if (!same)
    {
        VXASSERT_AT(
            SB_SOURCE_NAME, __LINE__, false,
            "DICOM file %s holds a %d x %d plane of %d channel(s) and type %d; the series has %d x %d, %d "
            "channel(s), type %d",
            path.c_str(), d.width, d.height, int(d.channels), int(d.dataType), m_description.width,
            m_description.height, int(m_description.channels), int(m_description.dataType));
        return Raster();
    }
    Raster raster = Raster::ConstructEmpty(
        ProjectIO::DataTypeAndChannelToRasterType(m_description.dataType, m_description.channels),
        glm::ivec3(m_description.width, m_description.height, 1));
    if (!raster.Valid())
    {
        VXASSERT_AT(SB_SOURCE_NAME, __LINE__, false, "Not enough memory for plane %d of the DICOM series",
                    plane);
        return Raster();
    }
    Read(raster, d);
    return raster;
}

void DICOMReader::Read(Raster& raster, const Description& d)
{
    const uint64_t rowBytes =
        SB::SaturatingProduct(uint64_t(std::max(d.width, 0)), Raster::GetBytesPerVoxel(raster.GetDataType()));
    const uint64_t needed = SB::SaturatingProduct(rowBytes, uint64_t(std::max(d.height, 0)));
    if (d.pixels.size() < needed || d.height > raster.GetSize().y || d.width > raster.GetSize().x)
        return;
    for (int32_t y = 0; y < d.height; ++y)
        std::memcpy(raster.GetScanLinePtr(y, 0), d.pixels.data() + size_t(y) * size_t(rowBytes), size_t(rowBytes));
}
