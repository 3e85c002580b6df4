#include "foundation/voxels/pngreader.h"

#include <csetjmp>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <png.h>
#include <sys/stat.h>

#include "foundation/voxels/decodelimits.h"
#include "errorcapture.h"
#include "foundation/voxels/planeseries.h"
#include "logging.h"
#include "sbframework/sbsourcename.h"

namespace
{
// Limits handed to libpng, so that it refuses absurd headers and ancillary chunks on its own:
// the widest and tallest image (libpng's usual default), the ancillary chunks kept, and the
// bytes one ancillary chunk may take once decompressed.
constexpr uint32_t kMaxSide = 1000000;
constexpr uint32_t kMaxAncillaryChunks = 1000;
constexpr size_t kMaxChunkBytes = 8u << 20;

// Pixel x of a row of packed samples of bitDepth bits (1, 2 or 4), leftmost pixel in the
// most significant bits.
inline unsigned PackedSample(const png_byte* row, uint32_t x, int bitDepth)
{
    const uint32_t bit = x * uint32_t(bitDepth);
    return (row[bit >> 3] >> (8 - bitDepth - (bit & 7))) & ((1u << bitDepth) - 1);
}

// What libpng reports while one file is read: its warnings go to the log with the file's name,
// its error is kept for the reader's own message (libpng would print both on the standard
// error stream).
struct LibraryMessages
{
    const char* path;
    char error[256];
};

void OnPngError(png_structp png, png_const_charp message)
{
    auto* messages = static_cast<LibraryMessages*>(png_get_error_ptr(png));
    std::snprintf(messages->error, sizeof messages->error, "%s", message ? message : "unknown libpng error");
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp png, png_const_charp message)
{
    const auto* messages = static_cast<const LibraryMessages*>(png_get_error_ptr(png));
    Print(PRINT_WARNING, "PNG file %s: %s", messages->path, message ? message : "");
}

// Releases a plane's libpng structures when the read of the plane ends.
struct ReleaseOnExit
{
    PNGReader::Description& description;
    ~ReleaseOnExit() { description.Release(); }
};
// "8-bit RGB", "16-bit grey", "4-bit palette" ...
std::string PixelText(const PNGReader::Description& d)
{
    const char* kind = "";
    switch (d.colorType)
    {
    case PNG_COLOR_TYPE_GRAY: kind = "grey"; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: kind = "grey and alpha"; break;
    case PNG_COLOR_TYPE_RGB: kind = "RGB"; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: kind = "RGBA"; break;
    case PNG_COLOR_TYPE_PALETTE: kind = "palette"; break;
    default: return std::to_string(d.bitDepth) + "-bit colour type " + std::to_string(d.colorType);
    }
    return std::to_string(d.bitDepth) + "-bit " + kind;
}
} // namespace

void PNGReader::Description::Release()
{
    if (png)
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    png = nullptr;
    info = nullptr;
    palette = nullptr;
}

bool PNGReader::ReadPNG(const std::string& path, Description& out, bool headerOnly)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
    {
        Print(PRINT_ERROR, "Cannot open PNG file %s", path.c_str());
        return false;
    }
    LibraryMessages messages{path.c_str(), "the library gave no reason"};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &messages, &OnPngError, &OnPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::fclose(file);
        Print(PRINT_ERROR, "Cannot decode PNG file %s", path.c_str());
        return false;
    }
    // libpng reports its errors by a jump back to here; nothing with a destructor lives
    // between this point and the library calls.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        Print(PRINT_ERROR, "Cannot decode PNG file %s: %s", path.c_str(), messages.error);
        return false;
    }
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_cache_max(png, kMaxAncillaryChunks);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_init_io(png, file);
    png_read_info(png, info);

    // libpng allocates every row before it reads the image data: the rows must be ones the
    // file's deflated bytes can hold (one filter byte per row on top of the pixels).
    struct stat status;
    const uint64_t fileSize = ::fstat(fileno(file), &status) == 0 ? uint64_t(status.st_size) : 0;
    const uint64_t height = png_get_image_height(png, info);
    const uint64_t rowBytes = png_get_rowbytes(png, info);
    if (!DecodeLimits::Fits(height * (rowBytes + 1), fileSize, DecodeLimits::kDeflate))
    {
        Print(PRINT_ERROR, "PNG file %s of %u x %u pixels is damaged: its %llu bytes cannot hold %llu bytes of rows",
              path.c_str(), png_get_image_width(png, info), unsigned(height), (unsigned long long)fileSize,
              (unsigned long long)(height * rowBytes));
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    if (headerOnly)
    {
        Description d;
        d.width = png_get_image_width(png, info);
        d.height = png_get_image_height(png, info);
        d.samples = png_get_channels(png, info);
        d.bitDepth = png_get_bit_depth(png, info);
        d.colorType = png_get_color_type(png, info);
        if (d.colorType & PNG_COLOR_MASK_PALETTE)
            d.samples = 3;
        d.dataType = d.bitDepth == 16 ? ProjectIO::UINT16 : ProjectIO::UINT8;
        d.channels = ProjectIO::Channels(d.samples);
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        out = d;
        return true;
    }
    // What the one-call read does with no transformation, with the rows owned by the info
    // structure (released with it, also after an error).
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_bytepp rows = static_cast<png_bytepp>(png_calloc(png, size_t(height) * sizeof(png_bytep)));
    png_set_rows(png, info, rows);
    png_data_freer(png, info, PNG_DESTROY_WILL_FREE_DATA, PNG_FREE_ROWS);
    for (uint64_t y = 0; y < height; ++y)
        rows[y] = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
    png_read_image(png, rows);
    png_read_end(png, info);
    std::fclose(file);

    Description d;
    d.png = png;
    d.info = info;
    d.width = png_get_image_width(png, info);
    d.height = png_get_image_height(png, info);
    d.samples = png_get_channels(png, info);
    d.bitDepth = png_get_bit_depth(png, info);
    d.colorType = png_get_color_type(png, info);
    if (d.colorType & PNG_COLOR_MASK_PALETTE)
    {
        d.samples = 3;
        png_colorp palette = nullptr;
        int entries = 0;
        if (png_get_PLTE(png, info, &palette, &entries))
        {
            d.palette = palette;
            d.paletteSize = entries;
        }
    }
    d.dataType = d.bitDepth == 16 ? ProjectIO::UINT16 : ProjectIO::UINT8;
    d.channels = ProjectIO::Channels(d.samples);
    out = d;
    return true;
}

bool PNGReader::OpenFiles(const std::vector<std::string>& paths)
{
    m_files.clear();
    m_description = Description();
    if (paths.empty())
    {
        Print(PRINT_ERROR, "%s", "No PNG files to open");
        return false;
    }
    // Every file's header is read now: a series whose files differ (in size, bit depth or
    // colour type) is refused before any plane is read, naming the first file that differs,
    // rather than found out plane by plane while the volume is read. The series is what most
    // files are (of layouts as common, the earlier file's), so that one stray file (a logo that
    // sorts first) is the one named, not a good plane.
    std::vector<Description> headers(paths.size());
    std::vector<bool> readable(paths.size(), false);
    std::vector<std::string> unreadable(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
    {
        // What is wrong with a file that cannot be read goes into the line that refuses it (a
        // single file's own line is that line).
        std::optional<ErrorCapture> capture;
        if (paths.size() > 1)
            capture.emplace();
        readable[i] = ReadPNG(paths[i], headers[i], true);
        if (!readable[i] && capture)
            unreadable[i] = capture->Text("");
    }
    auto sameLayout = [](const Description& a, const Description& b)
    {
        return a.width == b.width && a.height == b.height && a.bitDepth == b.bitDepth && a.colorType == b.colorType;
    };
    size_t reference = paths.size(), most = 0;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        if (!readable[i])
            continue;
        size_t count = 0;
        for (size_t j = 0; j < paths.size(); ++j)
            count += readable[j] && sameLayout(headers[i], headers[j]);
        if (count > most)
        {
            most = count;
            reference = i;
        }
    }
    if (reference == paths.size())
    {
        if (paths.size() > 1)
            Print(PRINT_ERROR, "None of the %zu PNG files can be read: %s", paths.size(), unreadable[0].c_str());
        return false;
    }
    const Description& first = headers[reference];
    for (size_t i = 0; i < paths.size(); ++i)
    {
        const Description& other = headers[i];
        std::string problem;
        if (!readable[i])
            problem = unreadable[i].empty() ? "it cannot be read" : "it cannot be read (" + unreadable[i] + ")";
        else if (other.width != first.width || other.height != first.height)
            problem = "planes of " + std::to_string(other.width) + " x " + std::to_string(other.height) +
                      " pixels instead of " + std::to_string(first.width) + " x " + std::to_string(first.height);
        else if (other.bitDepth != first.bitDepth || other.colorType != first.colorType)
            problem = PixelText(other) + " instead of " + PixelText(first);
        if (!problem.empty())
        {
            if (reference == 0)
                Print(PRINT_ERROR, "PNG file %s does not match the first file %s: %s", paths[i].c_str(),
                      paths[0].c_str(), problem.c_str());
            else
                Print(PRINT_ERROR, "PNG file %s does not match the other files of the series (%zu of %zu, as %s): %s",
                      paths[i].c_str(), most, paths.size(), paths[reference].c_str(), problem.c_str());
            return false;
        }
    }
    m_description = first;
    m_files = paths;
    return true;
}

glm::ivec3 PNGReader::GetSize() const
{
    return glm::ivec3(int(m_description.width), int(m_description.height), int(m_files.size()));
}

Raster PNGReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int /*frame*/)
{
    return PlaneSeries::ReadBlock(
        SB_SOURCE_NAME, "Reading arbitrary block from a sequence of pngs is not supported", offset, size,
        m_description.width, m_description.height, [this](int z) { return ReadImagePlane(z); });
}

Raster PNGReader::ReadImagePlane(int z)
{
    Description plane;
    ReleaseOnExit release{plane};
    const Description& first = m_description;
    return PlaneSeries::ReadPlane(
        SB_SOURCE_NAME, "PNG", m_files, z,
        ProjectIO::DataTypeAndChannelToRasterType(first.dataType, first.channels), first.width, first.height,
        [&](const std::string& path) { return ReadPNG(path, plane); },
        [&]()
        {
            return plane.width == first.width && plane.height == first.height &&
                   plane.bitDepth == first.bitDepth && plane.colorType == first.colorType;
        },
        [&](Raster& raster) { Read(raster, plane); });
}

void PNGReader::Read(Raster& raster, const Description& d)
{
    png_bytepp rows = png_get_rows(d.png, d.info);
    const size_t rowBytes = size_t(d.width) * raster.GetBytesPerVoxel();
    for (uint32_t y = 0; y < d.height; ++y)
    {
        const png_byte* src = rows[y];
        uint8_t* dst = raster.GetScanLinePtr(int(y), 0);
        if (d.colorType & PNG_COLOR_MASK_PALETTE)
        {
            // Indices below 8 bits are packed; an index outside the palette is black.
            for (uint32_t x = 0; x < d.width; ++x)
            {
                const unsigned index = d.bitDepth < 8 ? PackedSample(src, x, d.bitDepth) : src[x];
                if (index < unsigned(d.paletteSize))
                {
                    dst[3 * size_t(x)] = d.palette[index].red;
                    dst[3 * size_t(x) + 1] = d.palette[index].green;
                    dst[3 * size_t(x) + 2] = d.palette[index].blue;
                }
            }
        }
        else if (d.bitDepth == 16)
        {
            // Samples are stored big-endian.
            for (size_t i = 0; i < rowBytes / 2; ++i)
            {
                const uint16_t v = uint16_t((src[2 * i] << 8) | src[2 * i + 1]);
                std::memcpy(dst + 2 * i, &v, 2);
            }
        }
        else if (d.bitDepth == 8)
            std::memcpy(dst, src, rowBytes);
        else
        {
            const unsigned scale = 255u / ((1u << d.bitDepth) - 1u);
            for (uint32_t x = 0; x < d.width; ++x)
                dst[x] = uint8_t(PackedSample(src, x, d.bitDepth) * scale);
        }
    }
}
