#include "foundation/voxels/tiffreader.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tiffio.h>

#include "foundation/voxels/decodelimits.h"
#include "foundation/voxels/tiffdescription.h"
#include "logging.h"
#include "misc/checkedsize.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbsourcename.h"

namespace
{
using SB::SaturatingProduct;

using OpenError = TIFFReader::TIFFException<0>;
using FormatError = TIFFReader::TIFFException<4>;

[[noreturn]] void WrongFormat(const std::string& message)
{
    FormatError().Raise(message);
}

// Set while OpenFiles inspects its files: the layout's warnings are told then, once per file,
// not again by every handle that a plane read opens later.
thread_local bool t_opening = false;

// A warning that does not stop the reading, followed by its source location.
void Warn(int line, const std::string& message)
{
    if (!t_opening)
        return;
    Print(PRINT_WARNING, "%s", message.c_str());
    PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, line);
}

// Where libtiff's messages go while this thread opens a file or counts its directories: the
// reader tells such a failure once, in its own words (with the first error libtiff gave),
// however many handles meet it.
thread_local std::string* t_heldMessage = nullptr;

// Holds libtiff's first error of this thread in *kept while it lives.
struct HoldLibraryMessages
{
    explicit HoldLibraryMessages(std::string* kept) { t_heldMessage = kept; }
    ~HoldLibraryMessages() { t_heldMessage = nullptr; }
    HoldLibraryMessages(const HoldLibraryMessages&) = delete;
    HoldLibraryMessages& operator=(const HoldLibraryMessages&) = delete;
};

// libtiff's warnings and errors go to the log with the file's name (the library would print
// them on the standard error stream); the reader reports its own failures besides.
int LibraryMessage(int level, TIFF* tif, const char* module, const char* format, va_list arguments)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format ? format : "", arguments);
    if (std::string* kept = t_heldMessage; kept && level == PRINT_ERROR)
    {
        // Opening names the file as the module (the reader's line names it already); counting
        // names the library's function.
        const bool named = module && *module && !(tif && std::strcmp(module, TIFFFileName(tif)) == 0);
        if (kept->empty())
            *kept = named ? std::string(module) + ": " + text : std::string(text);
        return 1;
    }
    if (!LoggingFunc)
        return 1;
    if (tif)
        Print(level, "TIFF file %s, %s: %s", TIFFFileName(tif), module ? module : "", text);
    else
        Print(level, "TIFF %s: %s", module ? module : "", text);
    return 1;
}

int LibraryWarning(TIFF* tif, void*, const char* module, const char* format, va_list arguments)
{
    return LibraryMessage(PRINT_WARNING, tif, module, format, arguments);
}

int LibraryError(TIFF* tif, void*, const char* module, const char* format, va_list arguments)
{
    return LibraryMessage(PRINT_ERROR, tif, module, format, arguments);
}

// The file under one libtiff handle, read with positioned reads. libtiff reads a directory as a
// few reads of some bytes each (its entry count, its entries, the link to the next one, the
// values its entries point to), each after a seek: through file reads, two system calls per
// piece, and every handle counts the directories of its file when it opens. Here a seek only
// moves the position, and small reads are served from a buffer filled by one read of the
// aligned pages around them, so that a directory and the values beside it cost one read. Reads
// that continue where the buffer ended (runs of small strips, directories stored one after
// another) fill it with more at a time; large reads (the strips of a page) go straight into
// libtiff's buffer.
// The file is never mapped: a file cut short while it is read gives a short read, which libtiff
// reports, not a fault.
class FileSource
{
public:
    explicit FileSource(int fd) : m_fd(fd)
    {
        struct stat status;
        if (::fstat(m_fd, &status) == 0)
        {
            m_size = uint64_t(status.st_size);
            m_sizeKnown = true;
        }
    }
    ~FileSource()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    int Fd() const { return m_fd; }

    static tmsize_t Read(thandle_t handle, void* data, tmsize_t size)
    {
        return static_cast<FileSource*>(handle)->Read(static_cast<uint8_t*>(data), size);
    }
    static tmsize_t Write(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence)
    {
        return static_cast<FileSource*>(handle)->Seek(offset, whence);
    }
    static int Close(thandle_t handle)
    {
        delete static_cast<FileSource*>(handle);
        return 0;
    }
    // The size when the handle opened: libtiff asks for it to bound the values of every
    // directory it reads. A file cut short since then gives short reads, which fail as such.
    static toff_t Size(thandle_t handle)
    {
        FileSource& source = *static_cast<FileSource*>(handle);
        if (!source.m_sizeKnown)
        {
            struct stat status;
            if (::fstat(source.m_fd, &status) != 0)
                return 0;
            source.m_size = uint64_t(status.st_size);
            source.m_sizeKnown = true;
        }
        return toff_t(source.m_size);
    }
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}

private:
    // Fills at a new position take the aligned pages that hold the read (at least one, at most
    // kMaxFill); fills that continue the buffer double up to kMaxFill.
    static constexpr size_t kMinFill = size_t(4) << 10;
    static constexpr size_t kMaxFill = size_t(64) << 10;

    // Bytes read at offset into data, fewer only at the end of the file; -1 on an error.
    int64_t ReadAt(uint8_t* data, size_t size, uint64_t offset) const
    {
        size_t done = 0;
        while (done < size)
        {
            if (offset + done > uint64_t(std::numeric_limits<off_t>::max()))
                break;
            const ssize_t n = ::pread(m_fd, data + done, size - done, off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return done > 0 ? int64_t(done) : -1;
            if (n == 0)
                break;
            done += size_t(n);
        }
        return int64_t(done);
    }

    tmsize_t Read(uint8_t* data, tmsize_t wanted)
    {
        if (wanted <= 0)
            return 0;
        size_t size = size_t(wanted), done = 0;
        // What the buffer holds of the range.
        if (m_position >= m_bufferStart && m_position < m_bufferStart + m_bufferLength)
        {
            const size_t at = size_t(m_position - m_bufferStart);
            done = std::min(size, m_bufferLength - at);
            std::memcpy(data, m_buffer.get() + at, done);
            m_position += done;
        }
        if (done == size)
            return tmsize_t(done);
        // The rest comes from a fill of the buffer that holds it: after a read that continued
        // the buffer, the bytes that follow, twice as many as last time; elsewhere the aligned
        // pages around it (a directory's values often lie just before or after it). A rest that
        // no fill would hold goes straight into libtiff's buffer.
        const size_t rest = size - done;
        const bool continues = m_bufferLength > 0 && m_position == m_bufferStart + m_bufferLength;
        // A fill that came back short ended at the end of the file.
        if (continues && m_bufferLength < m_lastFill)
            return tmsize_t(done);
        uint64_t start = m_position;
        size_t fill = std::min(m_lastFill * 2, kMaxFill);
        if (!continues)
        {
            start = m_position - m_position % kMinFill;
            const uint64_t end = m_position + rest;
            fill = rest > kMaxFill ? kMaxFill + 1 : size_t((end + kMinFill - 1) / kMinFill * kMinFill - start);
        }
        // Not past the end of the file as it was at opening: a fill that asks for more reads
        // once more only to find the end.
        if (m_sizeKnown && start < m_size)
            fill = size_t(std::min<uint64_t>(fill, m_size - start));
        if (fill > kMaxFill || m_position + rest > start + fill)
        {
            const int64_t n = ReadAt(data + done, rest, m_position);
            if (n < 0)
                return done > 0 ? tmsize_t(done) : -1;
            m_position += uint64_t(n);
            return tmsize_t(done + size_t(n));
        }
        if (!m_buffer)
            m_buffer.reset(new uint8_t[kMaxFill]);
        const int64_t n = ReadAt(m_buffer.get(), fill, start);
        m_bufferStart = start;
        m_bufferLength = n > 0 ? size_t(n) : 0;
        m_lastFill = fill;
        if (n < 0)
            return done > 0 ? tmsize_t(done) : -1;
        const size_t at = size_t(m_position - start);
        const size_t more = at < m_bufferLength ? std::min(rest, m_bufferLength - at) : 0;
        std::memcpy(data + done, m_buffer.get() + at, more);
        m_position += more;
        return tmsize_t(done + more);
    }

    toff_t Seek(toff_t offset, int whence)
    {
        // Offsets travel as unsigned 64-bit values; a position before the start is refused.
        int64_t base = 0;
        if (whence == SEEK_CUR)
            base = int64_t(m_position);
        else if (whence == SEEK_END)
            base = int64_t(Size(this));
        else if (whence != SEEK_SET)
            return toff_t(-1);
        const int64_t delta = int64_t(offset);
        if ((delta < 0 && base + delta < 0) || (delta > 0 && base > std::numeric_limits<int64_t>::max() - delta))
            return toff_t(-1);
        m_position = uint64_t(base + delta);
        return toff_t(m_position);
    }

    int m_fd = -1;
    uint64_t m_size = 0;
    bool m_sizeKnown = false;
    uint64_t m_position = 0;
    std::unique_ptr<uint8_t[]> m_buffer;
    uint64_t m_bufferStart = 0;
    size_t m_bufferLength = 0;
    size_t m_lastFill = kMinFill;
};

// The channels, planes, frames and page order, and the voxel size, that the description of the
// first page states (ImageJ or OME-XML). An OME-TIFF whose layout cannot be read as stated is
// refused: reading it as a plain stack would put its channels (or frames) side by side as planes.
// Returns whether the description set the layout.
bool ReadDescription(TIFF* tif, const char* description, TIFFReader::TIFFDescriptor& d)
{
    TIFFDescription::PageFacts facts;
    facts.width = d.width;
    facts.height = d.height;
    facts.directories = d.directories;
    facts.directoriesComplete = d.chainFault.empty();
    facts.samplesPerPixel = d.samplesPerPixel;
    facts.samples = d.samples;
    if (const char* name = TIFFFileName(tif))
        facts.fileName = std::filesystem::path(name).filename().string();
    float resolution = 0.0f;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &resolution))
        facts.xResolution = resolution;
    if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &resolution))
        facts.yResolution = resolution;

    TIFFDescription::Layout layout;
    std::string refusal;
    if (!TIFFDescription::Read(description, facts, layout, refusal))
        WrongFormat("The file cannot be read as its description states: " + refusal);
    for (const std::string& warning : layout.warnings)
        Warn(__LINE__, warning);
    d.voxelSize = layout.voxelSize;
    d.voxelUnit = layout.unit;
    d.statedPages = layout.statedPages;
    d.channelNames = layout.channelNames;
    if (!layout.described)
        return false;
    d.isHyperstack = layout.channelPages;
    d.channels = d.channelsInFile = layout.channelPages ? layout.channels : d.samples;
    d.pages = layout.planes;
    d.frames = layout.frames;
    d.firstPage = layout.firstPage;
    d.channelStride = layout.channelStride;
    d.planeStride = layout.planeStride;
    d.frameStride = layout.frameStride;
    return true;
}

// The layout of the first directory of an open file; raises TIFFException<4> for layouts
// the reader does not read.
TIFFReader::TIFFDescriptor Inspect(TIFF* tif)
{
    TIFFReader::TIFFDescriptor d;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &d.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &d.height);
    // A directory chain that breaks off (a cut or damaged file) still counts the pages before
    // the break; libtiff's error says where it broke.
    std::string chainFault;
    {
        HoldLibraryMessages counting(&chainFault);
        d.directories = TIFFNumberOfDirectories(tif);
    }
    d.pages = d.directories;
    d.chainFault = chainFault;

    if (TIFFIsTiled(tif))
        WrongFormat("Sorry, does not support tiled mode. Only strip mode is supported");

    uint16_t bits = 1;
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    if (bits == 1)
    {
        d.bilevel = true;
        bits = 8;
    }
    if (bits != 8 && bits != 16 && bits != 32)
        WrongFormat("Does not support " + std::to_string(bits) + " bits per sample");
    d.bitsPerSample = bits;

    uint16_t samplesPerPixel = 0;
    if (!TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel))
        samplesPerPixel = 1;
    d.samplesPerPixel = samplesPerPixel;

    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0)
    {
        if (extraTypes[0] != EXTRASAMPLE_UNSPECIFIED && extraTypes[0] != EXTRASAMPLE_ASSOCALPHA &&
            extraTypes[0] != EXTRASAMPLE_UNASSALPHA)
            WrongFormat("Unknown alpha type");
    }
    else
        extraCount = 0;
    if (extraCount >= samplesPerPixel)
        WrongFormat("Does not support 0 color channels");
    d.samples = uint16_t(samplesPerPixel - extraCount);

    uint16_t photometric = 0;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
    {
        if (d.samples == 1)
            photometric = PHOTOMETRIC_MINISBLACK;
        else if (d.samples == 3)
            photometric = PHOTOMETRIC_RGB;
        else
            WrongFormat("Missing PHOTOMETRIC tag and does not support " + std::to_string(d.samples) +
                        " color channels");
    }
    switch (photometric)
    {
    case PHOTOMETRIC_MINISWHITE:
        d.minIsWhite = true;
        [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
        if (samplesPerPixel != 1)
            Warn(__LINE__, "Image is black and white, but number of samples is not one: " +
                               std::to_string(samplesPerPixel));
        break;
    case PHOTOMETRIC_RGB:
        if (d.samples != 3)
            Warn(__LINE__, "Wrong number of channels fro RGB: " + std::to_string(d.samples));
        break;
    case PHOTOMETRIC_PALETTE:
        Warn(__LINE__, "Colormap will be ignored");
        break;
    case PHOTOMETRIC_SEPARATED:
        WrongFormat("Sorry, can not handle separated mode");
    default:
        WrongFormat("Does not support " + std::to_string(photometric) + " PHOTOMETRIC");
    }

    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (planar == PLANARCONFIG_SEPARATE && samplesPerPixel != 1)
        WrongFormat("Sorry, can not handle separated mode");

    // The sample format decides the component type; signed and other formats are refused
    // rather than delivered as unsigned values.
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if (format == SAMPLEFORMAT_VOID)
        format = SAMPLEFORMAT_UINT;
    if (format == SAMPLEFORMAT_INT)
        WrongFormat("Does not support signed integer samples (SampleFormat 2)");
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_IEEEFP)
        WrongFormat("Does not support SampleFormat " + std::to_string(format));
    d.sampleFormat = format;
    if (format == SAMPLEFORMAT_IEEEFP)
    {
        if (d.bilevel || bits == 8)
            WrongFormat("Does not support " + std::to_string(d.bilevel ? 1 : 8) +
                        "-bit floating-point samples");
        if (d.minIsWhite)
            WrongFormat("Does not support WhiteIsZero floating-point samples");
        d.dataType = bits == 16 ? ProjectIO::HALF_FLOAT : ProjectIO::FLOAT;
    }
    else
        d.dataType = bits == 8 ? ProjectIO::UINT8 : bits == 16 ? ProjectIO::UINT16 : ProjectIO::UINT32;

    const uint32_t maxSide = uint32_t(std::numeric_limits<int32_t>::max());
    if (d.width == 0 || d.height == 0 || d.width > maxSide || d.height > maxSide || d.directories > maxSide)
        WrongFormat("Does not support an image of " + std::to_string(d.width) + " x " +
                    std::to_string(d.height) + " pixels");

    // An absent tag means TIFF's default, the top-left origin that tools such as tiffcp write
    // out explicitly: a file with the tag set to 1 has the same layout as one without it.
    d.orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &d.orientation);

    d.channels = d.channelsInFile = d.samples;
    d.frameStride = d.pages;
    const char* description = nullptr;
    const bool described =
        TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) && description && ReadDescription(tif, description, d);
    // A plain stack whose chain breaks off has at least the page the break lost, or as many as
    // its description states: those pages are planes of the volume, whose reads fail.
    if (!d.chainFault.empty() && !described)
    {
        d.pages = uint32_t(std::min<uint64_t>(std::max<uint64_t>(uint64_t(d.directories) + 1, d.statedPages),
                                              uint64_t(std::numeric_limits<int32_t>::max())));
        d.frameStride = d.pages;
    }
    return d;
}

uint64_t MaxExpansion(uint16_t compression)
{
    switch (compression)
    {
    case COMPRESSION_NONE:
        return DecodeLimits::kNone;
    case COMPRESSION_PACKBITS:
        return DecodeLimits::kPackBits;
    case COMPRESSION_LZW:
        return DecodeLimits::kLZW;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
        return DecodeLimits::kDeflate;
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG:
        return DecodeLimits::kJPEG;
    default:
        return DecodeLimits::kOther;
    }
}

// Refuses the current page when the bytes its strips store cannot give the rows its header
// claims, before any buffer is sized by that claim: uncompressed strips must lie inside the file
// and hold their rows; compressed strips must store enough for what they decode to (see
// DecodeLimits). The plane raster and the strip buffer of a page are thus bounded by the file.
void CheckStoredData(TIFF* tif, const std::string& page)
{
    struct stat status;
    if (::fstat(TIFFFileno(tif), &status) != 0)
        WrongFormat("Cannot read the size of the file of " + page);
    const uint64_t fileSize = uint64_t(status.st_size);
    uint32_t height = 0, rowsPerStrip = 0;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (rowsPerStrip == 0 || rowsPerStrip > height)
        rowsPerStrip = height;
    const uint64_t scanline = uint64_t(TIFFScanlineSize64(tif));
    const uint64_t decoded = SaturatingProduct(height, scanline);
    const uint32_t strips = TIFFNumberOfStrips(tif);
    if (rowsPerStrip == 0 || strips < (uint64_t(height) + rowsPerStrip - 1) / rowsPerStrip)
        WrongFormat(page + " has " + std::to_string(strips) + " strips for " + std::to_string(height) + " rows");
    uint64_t stored = 0;
    for (uint32_t strip = 0; uint64_t(strip) * rowsPerStrip < height; ++strip)
    {
        const uint64_t offset = TIFFGetStrileOffset(tif, strip);
        const uint64_t bytes = TIFFGetStrileByteCount(tif, strip);
        const uint64_t inFile = offset < fileSize ? std::min(bytes, fileSize - offset) : 0;
        if (compression == COMPRESSION_NONE)
        {
            const uint64_t rows = std::min<uint64_t>(rowsPerStrip, height - uint64_t(strip) * rowsPerStrip);
            const uint64_t needed = SaturatingProduct(rows, scanline);
            if (inFile < needed)
                WrongFormat(page + ": strip " + std::to_string(strip) + " holds " + std::to_string(inFile) +
                            " bytes in the file (offset " + std::to_string(offset) + ", " +
                            std::to_string(bytes) + " bytes stated, file of " + std::to_string(fileSize) +
                            " bytes) where its rows need " + std::to_string(needed));
        }
        stored += inFile;
    }
    if (!DecodeLimits::Fits(decoded, stored, MaxExpansion(compression)))
        WrongFormat(page + " stores " + std::to_string(stored) + " bytes of data with compression " +
                    std::to_string(compression) + ", too few for the " + std::to_string(decoded) +
                    " bytes its size needs");
}
} // namespace

namespace
{
std::string Pages(uint64_t count)
{
    return count == 1 ? std::string("page") : std::to_string(count) + " pages";
}

// A file whose directory chain breaks off, or which holds fewer pages than its description
// states, is told once when it is opened: the pages it lost are planes whose reads fail.
void ReportDamage(const TIFFReader::TIFFDescriptor& d, const std::string& path)
{
    const uint64_t expected = std::max<uint64_t>(d.statedPages, d.directories);
    if (d.chainFault.empty() && expected <= d.directories)
        return;
    const std::string readable = Pages(d.directories);
    const std::string lost = expected > d.directories
                                 ? "only " + (d.directories == 1 ? "1 page" : readable) + " of the " +
                                       std::to_string(expected) + " its description states can be read"
                                 : "only its first " + readable + " can be read, the directory of the next is lost";
    Print(PRINT_ERROR, "TIFF file %s is damaged: %s%s%s%s", path.c_str(), lost.c_str(),
          d.chainFault.empty() ? "" : " (", d.chainFault.c_str(), d.chainFault.empty() ? "" : ")");
}

std::string SampleText(const TIFFReader::TIFFDescriptor& d)
{
    const int bits = d.bilevel ? 1 : d.bitsPerSample;
    return std::to_string(bits) + "-bit " +
           (d.sampleFormat == SAMPLEFORMAT_IEEEFP ? "floating-point" : "unsigned integer") + " samples" +
           (d.minIsWhite ? " (WhiteIsZero)" : "");
}

std::string Against(uint64_t value, uint64_t first)
{
    return std::to_string(value) + " instead of " + std::to_string(first);
}
} // namespace

std::string TIFFReader::TIFFDescriptor::LayoutDifference(const TIFFDescriptor& first) const
{
    if (width != first.width || height != first.height)
        return "planes of " + std::to_string(width) + " x " + std::to_string(height) + " pixels instead of " +
               std::to_string(first.width) + " x " + std::to_string(first.height);
    if (dataType != first.dataType || bitsPerSample != first.bitsPerSample || sampleFormat != first.sampleFormat ||
        bilevel != first.bilevel || minIsWhite != first.minIsWhite)
        return SampleText(*this) + " instead of " + SampleText(first);
    if (samples != first.samples)
        return Against(samples, first.samples) + " colour samples per pixel";
    if (isHyperstack != first.isHyperstack || (isHyperstack && channelsInFile != first.channelsInFile))
    {
        auto kind = [](const TIFFDescriptor& d) {
            return d.isHyperstack ? "a stack of " + std::to_string(d.channelsInFile) + " channel pages"
                                  : std::string("a plain stack");
        };
        return kind(*this) + " instead of " + kind(first);
    }
    if (pages != first.pages)
        return Against(pages, first.pages) + " planes";
    if (frames != first.frames)
        return Against(frames, first.frames) + " time frames";
    if (firstPage != first.firstPage || channelStride != first.channelStride || planeStride != first.planeStride ||
        frameStride != first.frameStride)
        return "another order of channels, planes and time frames in its pages";
    if (orientation != first.orientation)
        return "orientation " + Against(orientation, first.orientation);
    return "";
}

bool TIFFReader::TIFFDescriptor::SameLayout(const TIFFDescriptor& o) const
{
    return LayoutDifference(o).empty();
}

// A handle lent to one plane read: closed when the lease ends, unless it went back to the pool.
class TIFFReader::Lease
{
public:
    Lease(TIFFReader& reader, const std::string& path)
        : m_reader(reader), m_path(path), m_handle(reader.ReadTIFF(path))
    {
    }
    ~Lease()
    {
        if (m_handle.second)
            TIFFClose(m_handle.second);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    void Return()
    {
        m_reader.ReturnHandle(m_handle, m_path);
        m_handle.second = nullptr;
    }
    TIFF* Tif() const { return m_handle.second; }
    const TIFFDescriptor& Descriptor() const { return m_handle.first; }
    const std::string& Path() const { return m_path; }

private:
    TIFFReader& m_reader;
    std::string m_path;
    Handle m_handle;
};

TIFFReader::TIFFReader() = default;

TIFFReader::~TIFFReader()
{
    ClosePool();
}

void TIFFReader::ClosePool()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [path, handles] : m_handlePool)
        for (auto& handle : handles)
            TIFFClose(handle.second);
    m_handlePool.clear();
}

TIFFReader::Handle TIFFReader::ReadTIFF(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_handlePool.find(path);
        if (it != m_handlePool.end() && !it->second.empty())
        {
            Handle pooled = it->second.back();
            it->second.pop_back();
            return pooled;
        }
    }
    // Read through positioned reads of the file ("m": no mapping of the whole file per pooled
    // handle) and with strips as stored ("c": libtiff would otherwise cut a one-strip page into
    // 8 KiB pieces, each read on its own), so an uncompressed page arrives in one read.
    TIFF* tif = nullptr;
    // libtiff's reason for a file it cannot open is told once, in the reader's line; a file the
    // system does not open says so in the system's words.
    std::string refusal;
    // The source owns the file and is closed with the handle; a handle libtiff did not make
    // leaves it here.
    std::unique_ptr<FileSource> source;
    if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd < 0)
        refusal = std::strerror(errno);
    else
        source.reset(new FileSource(fd));
    TIFFOpenOptions* options = source ? TIFFOpenOptionsAlloc() : nullptr;
    if (options)
    {
        TIFFOpenOptionsSetWarningHandlerExtR(options, &LibraryWarning, nullptr);
        TIFFOpenOptionsSetErrorHandlerExtR(options, &LibraryError, nullptr);
        {
            HoldLibraryMessages holding(&refusal);
            tif = TIFFClientOpenExt(path.c_str(), "rmc", source.get(), &FileSource::Read, &FileSource::Write,
                                    &FileSource::Seek, &FileSource::Close, &FileSource::Size, &FileSource::Map,
                                    &FileSource::Unmap, options);
        }
        TIFFOpenOptionsFree(options);
        if (tif)
            TIFFSetFileno(tif, source.release()->Fd());
    }
    if (!tif)
    {
        Print(PRINT_ERROR, "Cannot open TIFF file %s: %s", path.c_str(),
              refusal.empty() ? "libtiff cannot read it" : refusal.c_str());
        OpenError().Raise();
    }
    try
    {
        const TIFFDescriptor descriptor = Inspect(tif);
        CheckStoredData(tif, "Page 0 of " + path);
        return Handle(descriptor, tif);
    }
    catch (...)
    {
        TIFFClose(tif);
        throw;
    }
}

void TIFFReader::ReturnHandle(Handle pair, const std::string& path)
{
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handlePool[path].push_back(pair);
        full = m_handlePool.size() > 100;
    }
    if (full)
        ClosePool();
}

void TIFFReader::OpenFile(const std::string& path)
{
    OpenFiles({path}, true);
}

void TIFFReader::OpenFiles(const std::vector<std::string>& paths, bool filesHoldStacks)
{
    if (paths.empty())
    {
        Print(PRINT_ERROR, "%s", "No TIFF files to open");
        OpenError().Raise();
    }
    struct Opening
    {
        Opening() { t_opening = true; }
        ~Opening() { t_opening = false; }
    } opening;
    Handle first;
    try
    {
        first = ReadTIFF(paths[0]);
        ReportDamage(first.first, paths[0]);
    }
    catch (const OpenError&)
    {
        // ReadTIFF told why.
        throw;
    }
    catch (const FormatError& e)
    {
        Print(PRINT_ERROR, "Cannot read TIFF file %s: %s", paths[0].c_str(), e.GetMessage().c_str());
        throw;
    }
    // Every file must have the first file's layout: a file that differs is refused here, by
    // name, rather than found out plane by plane while the volume is read.
    for (size_t i = 1; i < paths.size(); ++i)
    {
        std::string problem;
        try
        {
            Handle other = ReadTIFF(paths[i]);
            ReportDamage(other.first, paths[i]);
            problem = other.first.LayoutDifference(first.first);
            if (problem.empty())
                ReturnHandle(other, paths[i]);
            else
                TIFFClose(other.second);
        }
        catch (const OpenError&)
        {
            problem = "it cannot be opened";
        }
        catch (const FormatError& e)
        {
            problem = e.GetMessage();
        }
        if (!problem.empty())
        {
            TIFFClose(first.second);
            const std::string message =
                "TIFF file " + paths[i] + " does not match the first file " + paths[0] + ": " + problem;
            Print(PRINT_ERROR, "%s", message.c_str());
            FormatError().Raise(message);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_filesHoldStacks = filesHoldStacks || first.first.pages > 1 || paths.size() == 1;
        m_files = paths;
        m_descriptor = first.first;
        m_includedChannels.clear();
    }
    // The inspected handle serves the first plane read of its file.
    ReturnHandle(first, paths[0]);
}

glm::ivec3 TIFFReader::GetSize() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t depth = m_filesHoldStacks ? m_descriptor.pages : uint32_t(m_files.size());
    return glm::ivec3(int(m_descriptor.width), int(m_descriptor.height), int(depth));
}

int TIFFReader::GetFrameCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t files = m_filesHoldStacks ? std::max<size_t>(m_files.size(), 1) : 1;
    return int(std::min<uint64_t>(files * m_descriptor.frames, uint64_t(std::numeric_limits<int>::max())));
}

glm::vec3 TIFFReader::GetVoxelDimensions()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_descriptor.voxelSize;
}

std::string TIFFReader::GetVoxelUnit() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_descriptor.voxelUnit;
}

ProjectIO::DataType TIFFReader::GetDataType() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_descriptor.dataType;
}

ProjectIO::Channels TIFFReader::GetChannelsCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ProjectIO::Channels(std::min(m_descriptor.channels, 4));
}

std::vector<std::string> TIFFReader::GetChannelNames()
{
    int channels;
    std::vector<std::string> fileNames;
    std::vector<int> included;
    bool isHyperstack = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        channels = m_descriptor.channels;
        fileNames = m_descriptor.channelNames;
        included = m_includedChannels;
        isHyperstack = m_descriptor.isHyperstack;
    }
    // The names the file gives its channel pages (in the order of the selection), else
    // "Channel N".
    std::vector<std::string> names;
    for (int i = 1; i <= channels; ++i)
    {
        const size_t index = size_t(i - 1);
        const int channel = index < included.size() ? included[index] : i - 1;
        const bool named = isHyperstack && channel >= 0 && size_t(channel) < fileNames.size() &&
                           !fileNames[size_t(channel)].empty();
        names.push_back(named ? fileNames[size_t(channel)] : "Channel " + std::to_string(i));
    }
    return names;
}

void TIFFReader::SetIncludedChannels(const std::vector<int>& channels)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_includedChannels = channels;
    m_descriptor.channels = channels.empty() ? m_descriptor.channelsInFile : int32_t(channels.size());
}

Raster TIFFReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    int64_t width, height;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        width = m_descriptor.width;
        height = m_descriptor.height;
    }
    if (offset.x != 0 || offset.y != 0 || size.z != 1 || size.x != width || size.y != height)
    {
        VXASSERT_AT(SB_SOURCE_NAME, __LINE__, false, "Reading arbitrary block from tiff not supported");
        return Raster();
    }
    try
    {
        return ReadImagePlane(offset.z, frame);
    }
    catch (const FormatError& e)
    {
        VXASSERT_AT(SB_SOURCE_NAME, __LINE__, false, "Error while reading tiff, wrong format: %s",
                    e.GetMessage().c_str());
    }
    catch (const OpenError& e)
    {
        VXASSERT_AT(SB_SOURCE_NAME, __LINE__, false, "Error while reading tiff, cannot open the file: %s",
                    e.GetMessage().c_str());
    }
    catch (const std::bad_alloc&)
    {
        VXASSERT_AT(SB_SOURCE_NAME, __LINE__, false,
                    "Error while reading tiff, not enough memory for a plane");
    }
    return Raster();
}

bool TIFFReader::LocatePlane(int z, int frame, PlaneLocation& where)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    where.descriptor = m_descriptor;
    where.included = m_includedChannels;
    const TIFFDescriptor& d = where.descriptor;
    const uint64_t files = m_files.size();
    const uint64_t depth = m_filesHoldStacks ? d.pages : files;
    const uint64_t frames = (m_filesHoldStacks ? files : 1) * d.frames;
    if (files == 0 || z < 0 || uint64_t(z) >= depth || frame < 0 || uint64_t(frame) >= frames)
        return false;
    uint32_t frameInFile = 0, zInFile = 0;
    if (m_filesHoldStacks)
    {
        where.path = m_files[size_t(frame / d.frames)];
        frameInFile = uint32_t(frame) % d.frames;
        zInFile = uint32_t(z);
    }
    else
    {
        where.path = m_files[size_t(z) % files];
        frameInFile = uint32_t(frame);
    }
    where.firstPage = d.firstPage + uint64_t(frameInFile) * d.frameStride + uint64_t(zInFile) * d.planeStride;
    return true;
}

void TIFFReader::Prefetch(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    // Advice only: a plane that cannot be found or whose file cannot be read is left to the
    // read itself, which reports it.
    const int64_t end = int64_t(offset.z) + int64_t(std::max(size.z, 0));
    for (int64_t z = std::max(offset.z, 0); z < end; ++z)
    {
        PlaneLocation where;
        if (!LocatePlane(int(z), frame, where))
            return;
        const TIFFDescriptor& d = where.descriptor;
        try
        {
            Lease lease(*this, where.path);
            if (!lease.Descriptor().SameLayout(d))
                continue;
            // The plane's pages: one, or one per channel of a hyperstack.
            const int pages = d.isHyperstack ? std::max(d.channelsInFile, 1) : 1;
            for (int c = 0; c < pages; ++c)
            {
                SelectPage(lease, where.firstPage + uint64_t(c) * d.channelStride);
                AdviseStrips(lease.Tif());
            }
            lease.Return();
        }
        catch (const std::exception&)
        {
        }
    }
}

void TIFFReader::AdviseStrips(TIFF* tif)
{
    // The strips' byte ranges, those that follow one another joined, asked of the system's
    // read-ahead; it loads them while the caller works on other things.
    const int fd = TIFFFileno(tif);
    const uint32_t strips = TIFFNumberOfStrips(tif);
    uint64_t from = 0, to = 0;
    const auto advise = [&]
    {
        if (to > from && from <= uint64_t(std::numeric_limits<off_t>::max()) &&
            to - from <= uint64_t(std::numeric_limits<off_t>::max()))
            ::posix_fadvise(fd, off_t(from), off_t(to - from), POSIX_FADV_WILLNEED);
    };
    for (uint32_t strip = 0; strip < strips; ++strip)
    {
        const uint64_t at = TIFFGetStrileOffset(tif, strip), bytes = TIFFGetStrileByteCount(tif, strip);
        if (bytes == 0 || at > UINT64_MAX - bytes)
            continue;
        if (at != to)
        {
            advise();
            from = at;
            to = at;
        }
        to += bytes;
    }
    advise();
}

Raster TIFFReader::ReadImagePlane(int z, int frame)
{
    PlaneLocation where;
    if (!LocatePlane(z, frame, where))
    {
        VXASSERT_AT(SB_SOURCE_NAME, __LINE__, false, "Plane %d of frame %d is outside the tiff volume", z,
                    frame);
        return Raster();
    }
    const TIFFDescriptor& d = where.descriptor;
    const std::vector<int>& included = where.included;
    const std::string& path = where.path;

    // Destination channels and the source channel of each: ImageJ channels (pages) of a
    // hyperstack, colour samples otherwise. A selection as long as the colour samples
    // counts as all of them, in file order.
    const int channels = std::min(d.channels, 4);
    std::vector<int> sources(size_t(std::max(channels, 0)));
    for (int k = 0; k < channels; ++k)
        sources[k] = k;
    if (!included.empty() && (d.isHyperstack || d.channels != d.samples))
    {
        bool fits = included.size() >= sources.size();
        for (int k = 0; fits && k < channels; ++k)
        {
            sources[k] = included[k];
            fits = included[k] >= 0 && included[k] < d.channelsInFile;
        }
        if (!fits)
        {
            VXASSERT_AT(SB_SOURCE_NAME, __LINE__, false, "The channel selection does not fit tiff file %s",
                        path.c_str());
            return Raster();
        }
    }

    Raster result = Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(d.dataType, channels),
                                           glm::ivec3(int(d.width), int(d.height), 1));
    Lease lease(*this, path);
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "r.first == m_tiff", lease.Descriptor().SameLayout(d),
                     "TIFF file %s is inconsistent", path.c_str());
    if (!lease.Descriptor().SameLayout(d))
        return Raster();

    if (!d.isHyperstack)
    {
        std::vector<int> targets(sources.size());
        for (size_t k = 0; k < targets.size(); ++k)
            targets[k] = int(k);
        SelectPage(lease, where.firstPage);
        Read(result, lease, targets, sources);
    }
    else
    {
        for (int k = 0; k < channels; ++k)
        {
            SelectPage(lease, where.firstPage + uint64_t(sources[k]) * d.channelStride);
            Read(result, lease, {k}, {0});
        }
    }
    lease.Return();
    return result;
}

void TIFFReader::RecordPage(const std::string& path, uint32_t page, uint64_t offset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint64_t>& offsets = m_directoryOffsets[path];
    if (offsets.size() == page)
        offsets.push_back(offset);
}

void TIFFReader::SelectPage(Lease& lease, uint64_t wanted)
{
    const TIFFDescriptor& d = lease.Descriptor();
    if (wanted >= d.directories && (!d.chainFault.empty() || d.statedPages > d.directories))
        WrongFormat("Page " + std::to_string(wanted) + " of " + lease.Path() +
                    " cannot be read: the file is damaged, only its first " + Pages(d.directories) +
                    " can be read");
    if (wanted >= d.directories)
        WrongFormat("Page " + std::to_string(wanted) + " of " + lease.Path() + " does not exist");
    const uint32_t page = uint32_t(wanted);
    TIFF* tif = lease.Tif();
    const std::string& path = lease.Path();
    auto fail = [&]() { WrongFormat("Cannot read page " + std::to_string(page) + " of " + path); };
    // Every handle counted the directories when it was opened, so the library knows the
    // page number of every directory offset and its current page stays exact.
    uint32_t current = TIFFCurrentDirectory(tif);
    if (current == page)
        return;
    RecordPage(path, current, TIFFCurrentDirOffset(tif));

    size_t known = 0;
    uint64_t target = 0, last = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::vector<uint64_t>& offsets = m_directoryOffsets[path];
        known = offsets.size();
        if (page < known)
            target = offsets[page];
        if (known > 0)
            last = offsets.back();
    }
    // Forward page by page from the handle when it is at the next page or beyond the pages
    // known; otherwise straight to a known page, or to the furthest one and forward from
    // there. Every page passed is noted.
    const bool fromHandle = current < page && (current + 1 == page || size_t(current) + 1 >= known);
    if (!fromHandle && page < known)
    {
        if (!TIFFSetSubDirectory(tif, target) || TIFFCurrentDirOffset(tif) != target ||
            TIFFCurrentDirectory(tif) != page)
            fail();
        return;
    }
    if (!fromHandle)
    {
        const bool moved = known > 0 ? TIFFSetSubDirectory(tif, last) != 0 : TIFFSetDirectory(tif, 0) != 0;
        current = known > 0 ? uint32_t(known - 1) : 0;
        if (!moved || TIFFCurrentDirectory(tif) != current)
            fail();
    }
    while (current < page)
    {
        if (!TIFFReadDirectory(tif) || TIFFCurrentDirectory(tif) != current + 1)
            fail();
        ++current;
        RecordPage(path, current, TIFFCurrentDirOffset(tif));
    }
}

namespace
{
// Copies one decoded row into a raster line: destination channel targets[i] of every pixel
// takes source sample sources[i]. Bilevel samples become 0 or 255; WhiteIsZero colour
// samples are inverted.
template <typename T>
void CopyRow(const uint8_t* src, uint8_t* dst, uint32_t width, int samplesPerPixel, int dstChannels,
             const std::vector<int>& targets, const std::vector<int>& sources, bool bilevel, bool invert,
             int colourSamples)
{
    for (uint32_t x = 0; x < width; ++x)
        for (size_t i = 0; i < targets.size(); ++i)
        {
            const size_t s = size_t(x) * size_t(samplesPerPixel) + size_t(sources[i]);
            T v;
            if (bilevel)
                v = T(((src[s >> 3] >> (7 - (s & 7))) & 1) ? 255 : 0);
            else
                std::memcpy(&v, src + s * sizeof(T), sizeof(T));
            if constexpr (std::numeric_limits<T>::is_integer)
                if (invert && sources[i] < colourSamples)
                    v = T(std::numeric_limits<T>::max() - v);
            std::memcpy(dst + (size_t(x) * size_t(dstChannels) + size_t(targets[i])) * sizeof(T), &v,
                        sizeof(T));
        }
}
} // namespace

void TIFFReader::Read(Raster& raster, Lease& lease, const std::vector<int>& targets,
                      const std::vector<int>& sources)
{
    TIFF* tif = lease.Tif();
    const TIFFDescriptor& d = lease.Descriptor();
    const std::string page = std::to_string(TIFFCurrentDirectory(tif));

    // Every page is read with the layout of the first page of its file: a page that
    // differs is refused before any of its data is copied.
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samplesPerPixel = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG,
             photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    if (!TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel))
        samplesPerPixel = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (format == SAMPLEFORMAT_VOID)
        format = SAMPLEFORMAT_UINT;
    const bool whiteIsZero =
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_MINISWHITE;
    if (TIFFIsTiled(tif) || width != d.width || height != d.height ||
        bits != (d.bilevel ? 1 : d.bitsPerSample) || samplesPerPixel != d.samplesPerPixel ||
        format != d.sampleFormat || whiteIsZero != d.minIsWhite ||
        (planar == PLANARCONFIG_SEPARATE && samplesPerPixel != 1))
        WrongFormat("Page " + page + " of " + lease.Path() + " differs from the first page");

    CheckStoredData(tif, "Page " + page + " of " + lease.Path());

    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > height)
        rowsPerStrip = height;
    uint16_t subsamplingHor = 1, subsamplingVer = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &subsamplingHor, &subsamplingVer);
    if (subsamplingVer == 0)
        WrongFormat("subsamplingver == 0");

    const size_t componentBytes = d.bitsPerSample / 8;
    const uint64_t samplesInRow = uint64_t(width) * samplesPerPixel;
    const uint64_t rowBytes = d.bilevel ? (samplesInRow + 7) / 8 : samplesInRow * componentBytes;
    const uint64_t scanline = uint64_t(TIFFScanlineSize64(tif));
    if (scanline < rowBytes)
        WrongFormat("Page " + page + " of " + lease.Path() + " has short rows");

    const int dstChannels = Raster::GetChannelCount(raster.GetDataType());
    const size_t stride = raster.GetScanLineSizeAligned();
    bool identity = targets.size() == size_t(dstChannels) && samplesPerPixel == dstChannels;
    for (size_t i = 0; identity && i < targets.size(); ++i)
        identity = targets[i] == int(i) && sources[i] == int(i);
    // Strips whose rows already have the raster's layout are decoded straight into it.
    const bool direct = identity && !d.bilevel && !d.minIsWhite && scanline == stride;

    std::vector<uint8_t> buffer;
    if (!direct)
        buffer.resize(
            size_t(std::max<uint64_t>(uint64_t(rowsPerStrip) * scanline, uint64_t(TIFFStripSize64(tif)))));

    for (uint32_t row = 0; row < height;)
    {
        const uint32_t n = std::min(rowsPerStrip - row % rowsPerStrip, height - row);
        const tstrip_t strip = TIFFComputeStrip(tif, row, 0);
        const tmsize_t wanted = tmsize_t(uint64_t(row % rowsPerStrip + n) * scanline);
        uint8_t* into = direct ? raster.GetScanLinePtr(int(row), 0) : buffer.data();
        if (TIFFReadEncodedStrip(tif, strip, into, wanted) < wanted)
            WrongFormat("Cannot read strip " + std::to_string(strip) + " of page " + page + " of " +
                        lease.Path());
        if (!direct)
            for (uint32_t i = 0; i < n; ++i)
            {
                const uint8_t* src = buffer.data() + size_t(row % rowsPerStrip + i) * scanline;
                uint8_t* dst = raster.GetScanLinePtr(int(row + i), 0);
                if (identity && !d.bilevel && !d.minIsWhite)
                    std::memcpy(dst, src, size_t(rowBytes));
                else if (componentBytes == 1)
                    CopyRow<uint8_t>(src, dst, width, samplesPerPixel, dstChannels, targets, sources,
                                     d.bilevel, d.minIsWhite, d.samples);
                else if (componentBytes == 2)
                    CopyRow<uint16_t>(src, dst, width, samplesPerPixel, dstChannels, targets, sources, false,
                                      d.minIsWhite && d.sampleFormat == SAMPLEFORMAT_UINT, d.samples);
                else
                    CopyRow<uint32_t>(src, dst, width, samplesPerPixel, dstChannels, targets, sources, false,
                                      d.minIsWhite && d.sampleFormat == SAMPLEFORMAT_UINT, d.samples);
            }
        row += n;
    }
}
