/*
 * Decodes a series of JPEG files, one per z plane. Opening decodes the first file only to learn
 * the layout that later planes are compared with, then drops its pixels and keeps the path list. A
 * plane request goes through PlaneSeries to ReadImagePlane, which decodes that plane's file into a
 * local Description and copies its rows into the raster. Reads leave the members untouched, but
 * OpenFiles rewrites them without a lock, so it must not run alongside reads.
 */
#include "foundation/voxels/jpegreader.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <sys/stat.h>

#include "foundation/voxels/decodelimits.h"
#include "foundation/voxels/planeseries.h"
#include "logging.h"
#include "sbframework/sbsourcename.h"

namespace
{

// The library's error manager with the jump back into the decoding call.
struct ErrorManager
{
    // Must stay the first member: ErrorExit casts the library's pointer to pub back to the whole
    // ErrorManager.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Turns bad_alloc into a result, because an exception leaving ReadJPEG would skip destroying the
// decompressor and closing the file.
bool Allocate(std::vector<uint8_t>& buffer, size_t length)
{
    try
    {
        buffer.resize(length);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
} // namespace

void JPEGReader::OutputMsg(jpeg_common_struct* info)
{
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    // To the log, not the standard error stream: the reader reports its own failures besides.
    Print(PRINT_WARNING, "JPEG decoder: %s", text);
}

// libjpeg requires that this handler never return. The jump is valid only while the ReadJPEG call
// that ran setjmp is still active.
void JPEGReader::ErrorExit(jpeg_common_struct* info)
{
    (*info->err->output_message)(info);
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

bool JPEGReader::ReadJPEG(const std::string& path, Description& out)
{
    out = Description();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
    {
        Print(PRINT_ERROR, "Cannot open JPEG file %s", path.c_str());
        return false;
    }
    jpeg_decompress_struct decompressor;
    // Zeroed before setjmp, so that the error path can destroy the decompressor even if creating
    // it fails.
    std::memset(&decompressor, 0, sizeof decompressor);
    ErrorManager errors;
    // Fills the whole of pub with defaults, so the two overrides must come after it.
    decompressor.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = &JPEGReader::ErrorExit;
    errors.pub.output_message = &JPEGReader::OutputMsg;
    // Decoder errors come back here by a jump; nothing with a destructor lives between this
    // point and the library calls.
    if (setjmp(errors.jump))
    {
        jpeg_destroy_decompress(&decompressor);
        std::fclose(file);
        // The jump may come after the pixels were allocated; assigning a new vector gives the
        // memory back, which clear() would not.
        out.pixels = std::vector<uint8_t>();
        Print(PRINT_ERROR, "Cannot decode JPEG file %s", path.c_str());
        return false;
    }
    jpeg_create_decompress(&decompressor);
    jpeg_stdio_src(&decompressor, file);
    jpeg_read_header(&decompressor, TRUE);
    // Gives the output size without starting the decoder, so the check below can come before the
    // large allocations.
    jpeg_calc_output_dimensions(&decompressor);
    // The decoder sizes its buffers (and this reader the pixels) from the header before it reads
    // the scans: the image must be one the file's coded bytes can hold.
    struct stat status;
    const uint64_t fileSize = ::fstat(fileno(file), &status) == 0 ? uint64_t(status.st_size) : 0;
    // Widened before multiplying: 65500 x 65500 x 3 is 12,870,750,000, which 32 bits cannot hold.
    const uint64_t decoded = uint64_t(decompressor.output_width) * decompressor.output_height *
                             uint64_t(std::max(decompressor.output_components, 1));
    if (!DecodeLimits::Fits(decoded, fileSize, DecodeLimits::kJPEG))
    {
        Print(PRINT_ERROR, "JPEG file %s of %u x %u pixels is damaged: its %llu bytes cannot hold %llu bytes of pixels",
              path.c_str(), decompressor.output_width, decompressor.output_height, (unsigned long long)fileSize,
              (unsigned long long)decoded);
        jpeg_destroy_decompress(&decompressor);
        std::fclose(file);
        return false;
    }
    jpeg_start_decompress(&decompressor);

    out.samples = uint16_t(decompressor.output_components);
    out.width = decompressor.output_width;
    out.height = decompressor.output_height;
    out.bitDepth = decompressor.data_precision;
    out.dataType = ProjectIO::UINT8;
    out.channels = ProjectIO::Channels(out.samples);
    // Rows are packed without padding: 5 RGB pixels take 15 bytes, so row 2 starts at byte 30.
    const size_t rowBytes = size_t(out.width) * out.samples;
    const bool usable = out.samples >= 1 && out.samples <= 4;
    // An unsupported component count skips the allocation, and usable then selects the message.
    if (!usable || !Allocate(out.pixels, rowBytes * out.height))
    {
        jpeg_destroy_decompress(&decompressor);
        std::fclose(file);
        out.pixels = std::vector<uint8_t>();
        Print(PRINT_ERROR,
              usable ? "Not enough memory to decode JPEG file %s" : "Unsupported components in JPEG file %s",
              path.c_str());
        return false;
    }
    while (decompressor.output_scanline < decompressor.output_height)
    {
        // output_scanline is advanced by the library with each row read, so it serves as both loop
        // counter and row index.
        JSAMPROW row = out.pixels.data() + size_t(decompressor.output_scanline) * rowBytes;
        jpeg_read_scanlines(&decompressor, &row, 1);
    }
    jpeg_finish_decompress(&decompressor);
    jpeg_destroy_decompress(&decompressor);
    std::fclose(file);
    return true;
}

void JPEGReader::Cleanup()
{
    m_description.pixels = std::vector<uint8_t>();
}

bool JPEGReader::OpenFiles(const std::vector<std::string>& paths)
{
    m_files.clear();
    m_description = Description();
    if (paths.empty())
    {
        Print(PRINT_ERROR, "%s", "No JPEG files to open");
        return false;
    }
    if (!ReadJPEG(paths[0], m_description))
    {
        m_description = Description();
        return false;
    }
    Cleanup();
    // Set only after the first file decodes, so after a failure GetSize reports zero planes.
    m_files = paths;
    return true;
}

glm::ivec3 JPEGReader::GetSize() const
{
    return glm::ivec3(int(m_description.width), int(m_description.height), int(m_files.size()));
}

Raster JPEGReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int /*frame*/)
{
    return PlaneSeries::ReadBlock(
        SB_SOURCE_NAME, "Reading arbitrary block from a sequence of jpegs is not supported", offset, size,
        m_description.width, m_description.height, [this](int z) { return ReadImagePlane(z); });
}

Raster JPEGReader::ReadImagePlane(int z)
{
    // Filled by the decoding callback and then used by the comparison and the copy, which
    // therefore depend on running after it.
    Description plane;
    const Description& first = m_description;
    return PlaneSeries::ReadPlane(
        SB_SOURCE_NAME, "JPEG", m_files, z,
        ProjectIO::DataTypeAndChannelToRasterType(first.dataType, first.channels), first.width, first.height,
        [&](const std::string& path) { return ReadJPEG(path, plane); },
        [&]() {
            // Read copies rows by the plane's own size into a raster shaped by the first file; an
            // RGB row of 100 pixels has 300 bytes, a grey one 100.
            return plane.width == first.width && plane.height == first.height &&
                   plane.samples == first.samples;
        },
        [&](Raster& raster) { Read(raster, plane); });
}

void JPEGReader::Read(Raster& raster, const Description& d)
{
    const size_t rowBytes = size_t(d.width) * d.samples;
    // Copied row by row because the raster's scan lines can be longer than the packed rows.
    for (uint32_t y = 0; y < d.height; ++y)
        std::memcpy(raster.GetScanLinePtr(int(y), 0), d.pixels.data() + size_t(y) * rowBytes, rowBytes);
}
