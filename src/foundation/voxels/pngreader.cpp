#include "foundation/voxels/pngreader.h"

#include <csetjmp>
#include <cstdio>
#include <new>

#include <png.h>

#include "logging.h"
#include "sbframework/sbassert.h"

namespace
{
constexpr const char* kSource = "foundation/voxels/pngreader";

// Pixel x of a row of packed samples of bitDepth bits (1, 2 or 4), leftmost pixel in the
// most significant bits.
inline unsigned PackedSample(const png_byte* row, uint32_t x, int bitDepth)
{
    const uint32_t bit = x * uint32_t(bitDepth);
    return (row[bit >> 3] >> (8 - bitDepth - (bit & 7))) & ((1u << bitDepth) - 1);
}

// Releases a plane's libpng structures when the read of the plane ends.
struct ReleaseOnExit
{
    PNGReader::Description& description;
    ~ReleaseOnExit() { description.Release(); }
};
} // namespace

void PNGReader::Description::Release()
{
    if (png)
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    png = nullptr;
    info = nullptr;
    palette = nullptr;
}

bool PNGReader::ReadPNG(const std::string& path, Description& out)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
    {
        Print(PRINT_ERROR, "Cannot open PNG file %s", path.c_str());
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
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
        Print(PRINT_ERROR, "Cannot decode PNG file %s", path.c_str());
        return false;
    }
    png_init_io(png, file);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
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
    Description first;
    if (!ReadPNG(paths[0], first))
        return false;
    first.Release();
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
    if (offset.x != 0 || offset.y != 0 || size.z != 1 || size.x != int64_t(m_description.width) ||
        size.y != int64_t(m_description.height))
    {
        VXASSERT_AT(kSource, __LINE__, false,
                    "Reading arbitrary block from a sequence of pngs is not supported");
        return Raster();
    }
    try
    {
        return ReadImagePlane(offset.z);
    }
    catch (const std::bad_alloc&)
    {
        VXASSERT_AT(kSource, __LINE__, false, "Not enough memory to read a png plane");
        return Raster();
    }
}

Raster PNGReader::ReadImagePlane(int z)
{
    if (m_files.empty() || z < 0)
    {
        VXASSERT_AT(kSource, __LINE__, false, "Plane %d is outside the png series", z);
        return Raster();
    }
    const std::string& path = m_files[size_t(z) % m_files.size()];
    Raster result = Raster::ConstructEmpty(
        ProjectIO::DataTypeAndChannelToRasterType(m_description.dataType, m_description.channels),
        glm::ivec3(int(m_description.width), int(m_description.height), 1));

    Description plane;
    ReleaseOnExit release{plane};
    if (!ReadPNG(path, plane))
    {
        VXASSERT_AT(kSource, __LINE__, false, "Cannot read png file %s", path.c_str());
        return Raster();
    }
    // Rows are copied with the first file's geometry, so a file that differs is refused.
    const bool same = plane.width == m_description.width && plane.height == m_description.height &&
                      plane.bitDepth == m_description.bitDepth && plane.colorType == m_description.colorType;
    VXASSERT_AT(kSource, __LINE__, same, "PNG file %s is inconsistent", path.c_str());
    if (!same)
        return Raster();
    Read(result, plane);
    return result;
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
