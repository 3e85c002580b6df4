// lumetra-pvr: writes the engine's textures, version 3 PVR files with 8-bit RGBA pixels, from
// PNG images.
//
//   lumetra-pvr [--linear] [--no-mipmaps] <out.pvr> <image.png>
//       a 2-D texture with the full chain of mip levels (unless --no-mipmaps)
//   lumetra-pvr --cube [--linear] <out.pvr> <+x.png> <-x.png> <+y.png> <-y.png> <+z.png> <-z.png>
//       a cube map of six square faces of one size, in OpenGL's face order; one level
//
// Images are taken as sRGB colour (colour space 1 in the header) unless --linear is given
// (colour space 0). Each mip level halves the level above (at least 1 pixel) by averaging
// 2 x 2 blocks; colour is averaged in linear light for sRGB images, alpha as stored.
// Rows are written top row first, as the PNG stores them.
//
// The file is written beside its final name and renamed over it, so a failed run never
// leaves a damaged texture in place. Exit status 0 on success, 1 on failure, 2 on bad usage.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/pvrfile.h"

namespace
{
constexpr uint32_t kMaxEdge = 16384;

struct Image
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba; // rows top first
};

bool ReadPNG(const std::string& path, Image& image)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
    {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), png.message);
        return false;
    }
    if (png.width == 0 || png.height == 0 || png.width > kMaxEdge || png.height > kMaxEdge)
    {
        std::fprintf(stderr, "%s: %ux%u pixels, the edges must lie between 1 and %u\n", path.c_str(), png.width,
                     png.height, kMaxEdge);
        png_image_free(&png);
        return false;
    }
    png.format = PNG_FORMAT_RGBA;
    image.width = png.width;
    image.height = png.height;
    image.rgba.assign(PNG_IMAGE_SIZE(png), 0);
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr))
    {
        std::fprintf(stderr, "cannot decode %s: %s\n", path.c_str(), png.message);
        png_image_free(&png);
        return false;
    }
    return true;
}

float ToLinear(uint8_t value)
{
    const float c = value / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

uint8_t FromLinear(float c)
{
    c = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(std::fmin(std::fmax(c, 0.0f), 1.0f) * 255.0f));
}

// The next mip level: each pixel averages the 2 x 2 block it covers (clamped at the edges).
Image HalfSize(const Image& source, bool sRGB)
{
    Image half;
    half.width = source.width > 1 ? source.width / 2 : 1;
    half.height = source.height > 1 ? source.height / 2 : 1;
    half.rgba.resize(static_cast<size_t>(half.width) * half.height * 4);
    for (uint32_t y = 0; y < half.height; ++y)
        for (uint32_t x = 0; x < half.width; ++x)
        {
            const uint32_t xs[2] = {std::min(2 * x, source.width - 1), std::min(2 * x + 1, source.width - 1)};
            const uint32_t ys[2] = {std::min(2 * y, source.height - 1), std::min(2 * y + 1, source.height - 1)};
            for (int c = 0; c < 4; ++c)
            {
                float sum = 0.0f;
                for (uint32_t sy : ys)
                    for (uint32_t sx : xs)
                    {
                        const uint8_t v = source.rgba[(static_cast<size_t>(sy) * source.width + sx) * 4 + c];
                        sum += sRGB && c < 3 ? ToLinear(v) : v;
                    }
                const float mean = sum / 4.0f;
                half.rgba[(static_cast<size_t>(y) * half.width + x) * 4 + c] =
                    sRGB && c < 3 ? FromLinear(mean) : static_cast<uint8_t>(std::lround(mean));
            }
        }
    return half;
}

bool WriteAtomically(const std::filesystem::path& out, const std::vector<uint8_t>& bytes)
{
    const std::filesystem::path temporary = out.string() + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
    {
        std::fprintf(stderr, "cannot create %s\n", temporary.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = std::fclose(file) == 0 && ok;
    std::error_code error;
    if (ok)
        std::filesystem::rename(temporary, out, error);
    if (!ok || error)
    {
        std::filesystem::remove(temporary, error);
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return false;
    }
    return true;
}

int Usage()
{
    std::fprintf(stderr, "usage: lumetra-pvr [--linear] [--no-mipmaps] <out.pvr> <image.png>\n"
                         "       lumetra-pvr --cube [--linear] <out.pvr> <+x.png> <-x.png> <+y.png> <-y.png> "
                         "<+z.png> <-z.png>\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    bool cube = false, sRGB = true, mipmaps = true;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--cube")
            cube = true;
        else if (argument == "--linear")
            sRGB = false;
        else if (argument == "--no-mipmaps")
            mipmaps = false;
        else if (argument.rfind("--", 0) == 0)
            return Usage();
        else
            arguments.push_back(argument);
    }
    const size_t faces = cube ? 6 : 1;
    if (arguments.size() != 1 + faces)
        return Usage();
    if (cube)
        mipmaps = false;

    std::vector<Image> images(faces);
    for (size_t f = 0; f < faces; ++f)
        if (!ReadPNG(arguments[1 + f], images[f]))
            return 1;
    if (cube)
        for (size_t f = 0; f < faces; ++f)
            if (images[f].width != images[f].height || images[f].width != images[0].width)
            {
                std::fprintf(stderr, "%s: cube faces must be square and of one size (%ux%u, first face %ux%u)\n",
                             arguments[1 + f].c_str(), images[f].width, images[f].height, images[0].width,
                             images[0].height);
                return 1;
            }

    // levels[l][f]: level l of face f.
    std::vector<std::vector<Image>> levels{images};
    while (mipmaps && (levels.back()[0].width > 1 || levels.back()[0].height > 1))
    {
        std::vector<Image> next;
        for (const Image& image : levels.back())
            next.push_back(HalfSize(image, sRGB));
        levels.push_back(std::move(next));
    }

    std::vector<uint8_t> bytes;
    ToolsPVR::AppendRGBA8Header(bytes, images[0].width, images[0].height, static_cast<uint32_t>(faces),
                                static_cast<uint32_t>(levels.size()), sRGB);
    for (const auto& level : levels)
        for (const Image& image : level)
            bytes.insert(bytes.end(), image.rgba.begin(), image.rgba.end());
    if (!WriteAtomically(arguments[0], bytes))
        return 1;
    std::printf("wrote %s: %ux%u, %zu face%s, %zu level%s\n", arguments[0].c_str(), images[0].width,
                images[0].height, faces, faces == 1 ? "" : "s", levels.size(), levels.size() == 1 ? "" : "s");
    return 0;
}
