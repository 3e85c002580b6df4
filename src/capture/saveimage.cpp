/*
 * Resamples 2-D rasters and turns them into PNG bytes or PNG files. SaveImageAsync checks the
 * shape, then runs WritePNGFile at once or as a task; that calls SavePNG, which picks the PNG
 * format and builds a table of row pointers for Encode, the part that drives libpng. The encoded
 * bytes gather in one vector, and an empty vector is how SavePNG reports failure. A file gets its
 * final name only after all its bytes are in a temporary one.
 */
#include "capture/saveimage.h"

#include "sbframework/sbsourcename.h"

#include <atomic>
#include <unistd.h>

#include <csetjmp>
#include <cstring>

#include <png.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

#include "logging.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "taskmanager/taskmanager.h"
#include "sbframework/sbassert.h"

namespace
{

// libpng calls this once per chunk of output, so it must append; the target vector is the pointer
// Encode gave to png_set_write_fn.
void AppendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// libpng requires that an error handler does not return. The jump lands at the setjmp in Encode,
// which then sees 1 instead of 0.
void OnPngError(png_structp png, png_const_charp message)
{
    Print(PRINT_ERROR, "PNG encoding failed: %s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp message) { Print(PRINT_WARNING, "PNG encoding: %s", message); }

// Encodes rows (already in file order) into out; false when libpng failed.
bool Encode(const std::vector<const uint8_t*>& rows, int width, int height, int depth, int colourType,
            std::vector<uint8_t>& out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        // No jump target is set yet, so this failure is handled by hand; only the write struct
        // exists to be freed.
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Must come before the libpng calls below, since any of them may jump back here on error. The
    // vectors belong to the caller, so the jump skips no destructor of theirs, but out may then
    // hold part of a PNG.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, AppendBytes, nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The swap has to be set after png_write_info and before the first row. Without it the sample
    // 0x1234, stored as 34 12, would be read as 0x3412.
    if (depth == 16)
        png_set_swap(png); // the raster holds little-endian samples
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
} // namespace

Raster ConvertRasterToImage(Raster r, glm::ivec2 size)
{
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "r.GetSize().z == 1", r.GetSize().z == 1,
                     "This function is only for images");
    if (size.x < 1 || size.y < 1)
    {
        Print(PRINT_ERROR, "Image of %d x %d pixels not made: both sides must be at least 1", size.x, size.y);
        return Raster();
    }
    Raster result = Raster::ConstructEmpty(r.GetDataType(), glm::ivec3(size.x, size.y, 1));
    const Raster::DataType type = r.GetDataType();
    // The resize call below works on 8-bit channels only, so other types leave with the newly
    // constructed raster as it is.
    if (type != Raster::R8 && type != Raster::RGB8 && type != Raster::RGBA8)
        return result;
    const glm::ivec3 in = r.GetSize();
    if (!r.Valid() || in.x < 1 || in.y < 1 || !result.Valid())
        return result;
    const int channels = Raster::GetChannelCount(type);
    // Both strides are passed because scan lines are aligned and may be longer than width times
    // channels.
    stbir_resize_uint8(r.GetData(), in.x, in.y, int(r.GetScanLineSizeAligned()), result.GetData(), size.x, size.y,
                       int(result.GetScanLineSizeAligned()), channels);
    return result;
}

std::vector<uint8_t> SavePNG(Raster r)
{
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "r.GetSize().z == 1", r.GetSize().z == 1,
                     "This function is only for images");
    std::vector<uint8_t> out;
    const glm::ivec3 size = r.GetSize();
    if (!r.Valid() || size.x < 1 || size.y < 1)
    {
        Print(PRINT_ERROR, "PNG not made: the picture is empty (%d x %d)", size.x, size.y);
        return out;
    }
    // These defaults, 8-bit grey, stand for R8 and for every type that the switch does not name.
    int depth = 8;
    int colourType = PNG_COLOR_TYPE_GRAY;
    switch (r.GetDataType())
    {
    case Raster::R16:
        depth = 16;
        break;
    case Raster::RG8:
        colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
        break;
    case Raster::RG16:
        depth = 16;
        colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
        break;
    case Raster::RGB8:
        colourType = PNG_COLOR_TYPE_RGB;
        break;
    case Raster::RGBA8:
        colourType = PNG_COLOR_TYPE_RGBA;
        break;
    case Raster::RGB16:
        depth = 16;
        colourType = PNG_COLOR_TYPE_RGB;
        break;
    case Raster::RGBA16:
        depth = 16;
        colourType = PNG_COLOR_TYPE_RGBA;
        break;
    default:
        break;
    }
    // Other types: one grey byte per voxel (its first byte), in a buffer of their own.
    const bool direct = r.GetDataType() == Raster::R8 || r.GetDataType() == Raster::R16 ||
                        r.GetDataType() == Raster::RG8 || r.GetDataType() == Raster::RG16 ||
                        r.GetDataType() == Raster::RGB8 || r.GetDataType() == Raster::RGBA8 ||
                        r.GetDataType() == Raster::RGB16 || r.GetDataType() == Raster::RGBA16;
    std::vector<uint8_t> grey;
    std::vector<const uint8_t*> rows(size_t(size.y));
    // Direct types are encoded from the raster's own memory, without a copy; r is a by-value
    // parameter and stays alive until Encode returns.
    if (direct)
    {
        for (int i = 0; i < size.y; ++i)
            rows[size_t(i)] = r.GetScanLinePtr(size.y - 1 - i, 0);
    }
    else
    {
        const size_t bytes = r.GetBytesPerVoxel();
        // Sized once before the loop, because rows keeps pointers into this buffer and a later
        // reallocation would leave them dangling.
        grey.resize(size_t(size.x) * size_t(size.y));
        for (int i = 0; i < size.y; ++i)
        {
            const uint8_t* source = r.GetScanLinePtr(size.y - 1 - i, 0);
            uint8_t* target = grey.data() + size_t(i) * size_t(size.x);
            // Steps a whole voxel at a time: with 4 bytes per voxel, target[2] takes source[8].
            for (int x = 0; x < size.x; ++x)
                target[x] = source[size_t(x) * bytes];
            rows[size_t(i)] = target;
        }
    }
    // A failure midway leaves partial bytes in out; clearing them keeps the rule that a non-empty
    // result is a complete PNG.
    if (!Encode(rows, size.x, size.y, depth, colourType, out))
        out.clear();
    return out;
}

namespace
{
// Encodes first, so a picture that cannot be encoded creates no file, then writes a temporary file
// and renames it. Each failure is logged here, which matters for queued writes, whose result
// nobody reads.
bool WritePNGFile(const Raster& image, const std::string& path, SB::Location::Type location)
{
    const std::vector<uint8_t> png = SavePNG(image);
    if (png.empty())
    {
        Print(PRINT_ERROR, "Picture %s not written: it could not be encoded", path.c_str());
        return false;
    }
    // A temporary name of this write's own: two pictures saved to one name at once (two cards of
    // one project within a second) must not write, cut or remove each other's temporary file.
    static std::atomic<uint64_t> writes{0};
    // The process id separates programs and the atomic counter separates threads: a.png in process
    // 4120 gives a.png.tmp-4120-0, then a.png.tmp-4120-1 for the next write.
    const std::string temporary =
        path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(writes.fetch_add(1));
    {
        SB::FileHandle out = SB::FileSystem::OpenFile(temporary, SB::IFile::FILE_WRITE, location);
        if (!out.Valid())
        {
            Print(PRINT_ERROR, "Picture %s not written: %s cannot be opened for writing", path.c_str(), temporary.c_str());
            return false;
        }
        const bool written = out.Write(reinterpret_cast<const char*>(png.data()), png.size());
        out.Flush();
        // The size is compared after the flush, so a short write is caught even if Write reported
        // success.
        if (!written || out.GetSize() != png.size())
        {
            // Lets go of the handle before the file it refers to is deleted.
            out = SB::FileHandle();
            SB::FileSystem::Delete(temporary, location);
            Print(PRINT_ERROR, "Picture %s not written: writing %zu bytes failed", path.c_str(), png.size());
            return false;
        }
    }
    // Runs after the block above has ended, so the local handle is already gone when the file is
    // renamed.
    if (!SB::FileSystem::Rename(temporary, path, location))
    {
        if (SB::FileSystem::IsFile(temporary, location))
            SB::FileSystem::Delete(temporary, location);
        Print(PRINT_ERROR, "Picture %s not written: the finished file could not take its name", path.c_str());
        return false;
    }
    return true;
}
} // namespace

bool SaveImageAsync(Raster image, const std::string& path, SB::Location::Type location, bool async)
{
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "r.GetSize().z == 1", image.GetSize().z == 1,
                     "This function is only for images");
    // This test stands apart from the assertion so that a raster with several planes is refused
    // even if execution continues past it.
    if (image.GetSize().z != 1)
        return false;
    if (!async)
        return WritePNGFile(image, path, location);
    // Captured by value because the task may run after this function has returned, when the
    // caller's path string may no longer exist. The result of the write is dropped, so true means
    // only queued.
    TaskManager::GetInstance()->AddPriorityTask(new Task([image, path, location]() { WritePNGFile(image, path, location); }));
    return true;
}
