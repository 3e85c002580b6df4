// Palettes: the sixteen resource colour maps, the PNG colour maps of the user's folder, the one
// palette added at run time, and the selection of the current palette.
//
// A palette is a 2-D texture sampled on texture unit 5 at (0.5, 1 - value): its first row (top
// of a PNG file) holds the colour of the highest value. A loaded palette's key is the SHA-256
// digest (64 lowercase hex digits) of its pixel bytes: RGBA8 texels read back from a resource
// texture, or the unpadded 8-bit rows of a PNG file (RGB or RGBA), so the same image has the
// same key on every machine.
#include <algorithm>
#include <cstdio>
#include <csetjmp>
#include <cstring>

#include <boost/filesystem/operations.hpp>
#include <png.h>

#include "foundation/voxels/renderschemes/renderschemes.h"
#include "logging.h"
#include "misc/sha256.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbsourcename.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
constexpr const char* kColorMapFolder = "VoxariaColorMaps";
constexpr int kResourcePalettes = 16;
constexpr int kPaletteRasterRows = 255;

// ---- PNG decoding ------------------------------------------------------------------------------

// An image expanded to 8-bit RGB or RGBA rows, top row first, without padding.
struct DecodedImage
{
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
};

struct PngErrorState
{
    char message[256] = {};
};

void OnPngError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "unknown libpng error");
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Decodes a PNG file of any bit depth and colour type into 8-bit RGB (no alpha in the file) or
// RGBA rows: 16-bit samples are scaled, fewer bits expanded, grey becomes RGB, an indexed image
// its palette colours, a transparency chunk an alpha channel. 8-bit RGB and RGBA files come out
// byte for byte as stored. Images wider or taller than maxEdge are refused before their pixels
// are read. Nothing here owns anything that a libpng error (longjmp) would skip: the caller's
// image and the state block hold all of it.
bool DecodePNG(const char* path, uint32_t maxEdge, DecodedImage& image, PngErrorState& error)
{
    FILE* file = std::fopen(path, "rb");
    if (!file)
    {
        std::snprintf(error.message, sizeof error.message, "cannot open the file");
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::fclose(file);
        std::snprintf(error.message, sizeof error.message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        image.pixels.clear();
        return false;
    }
    png_init_io(png, file);
    png_set_user_limits(png, maxEdge, maxEdge);
    png_read_info(png, info);
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (bitDepth == 16)
        png_set_scale_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    if ((image.channels != 3 && image.channels != 4) || png_get_bit_depth(png, info) != 8 ||
        rowBytes != static_cast<size_t>(image.width) * static_cast<size_t>(image.channels))
    {
        std::snprintf(error.message, sizeof error.message, "unexpected layout after expansion (%d channels)",
                      image.channels);
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    image.pixels.assign(rowBytes * image.height, 0);
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < image.height; ++y)
            png_read_row(png, image.pixels.data() + rowBytes * y, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

// ---- Textures ----------------------------------------------------------------------------------

// Reads level 0 of a 2-D texture back as RGBA8 texels into a raster of its size (width x
// height x 1); an empty raster for a texture without an image.
Raster ReadBack(SB::Texture& texture)
{
    if (texture.m_width <= 0 || texture.m_height <= 0)
        return Raster();
    Raster raster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(texture.m_width, texture.m_height, 1));
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    texture.Bind(0);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, raster.GetData());
    texture.Unbind();
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    return raster;
}

// Uploads rows of RGB or RGBA bytes whose lines are padded to `alignment` as level 0 of the
// texture (bound on unit 0, then unbound), with linear filtering.
void UploadImage(SB::Texture& texture, int width, int height, int channels, const uint8_t* pixels,
                 int alignment)
{
    texture.Bind(0);
    GLint previous = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previous);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glTexImage2D(GL_TEXTURE_2D, 0, channels == 3 ? GL_RGB8 : GL_RGBA8, width, height, 0,
                 channels == 3 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, previous);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    texture.Unbind();
    texture.m_width = width;
    texture.m_height = height;
}

int MaxTextureEdge()
{
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return std::min(RenderSchemes::kMaxPaletteEdge,
                    size > 0 ? static_cast<int>(size) : RenderSchemes::kMaxPaletteEdge);
}

std::string LowerExtension(const boost::filesystem::path& p)
{
    std::string extension = p.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

void LoadResourcePalettes()
{
    auto& palettes = RenderSchemes::GetPalettes();
    auto& numbers = RenderSchemes::GetOldPalettes();
    for (int i = 1; i <= kResourcePalettes; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof name, "ColorMap_%d.pvr", i);
        std::shared_ptr<SB::Texture> texture = SB::TextureManager::GetInstance()->GetTexture(name, false);
        Raster pixels = texture ? ReadBack(*texture) : Raster();
        if (!pixels.Valid())
        {
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                            "Palette texture %s has no image; legacy palette %d is missing", name, i - 1);
            continue;
        }
        const std::string key = sha256(pixels.GetData(), pixels.GetDataSize());
        palettes.emplace(key, texture);
        numbers.emplace(i - 1, key);
    }
}

void LoadFolderPalettes()
{
    namespace fs = boost::filesystem;
    using SB::FileSystem;
    const fs::path folder = FileSystem::GetAbsolutePath(kColorMapFolder, SB::Location::UserPictures);
    if (folder.empty())
        return;
    boost::system::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Cannot create the colour-map folder %s: %s",
                        folder.string().c_str(), ec.message().c_str());
        return;
    }
    // Name order: which of two identical images names the palette does not depend on the
    // file system.
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    {
        boost::system::error_code statusError;
        if (LowerExtension(it->path()) == ".png" && fs::is_regular_file(it->path(), statusError))
            files.push_back(it->path());
    }
    if (ec)
        Print(PRINT_WARNING, "The colour-map folder %s could not be read to the end: %s",
              folder.string().c_str(), ec.message().c_str());
    std::sort(files.begin(), files.end());

    const int maxEdge = MaxTextureEdge();
    auto& palettes = RenderSchemes::GetPalettes();
    auto& rasters = RenderSchemes::GetPaletteRaster();
    for (const fs::path& file : files)
    {
        DecodedImage image;
        PngErrorState error;
        if (!DecodePNG(file.c_str(), static_cast<uint32_t>(maxEdge), image, error))
        {
            Print(PRINT_WARNING, "Colour map %s skipped: %s", file.string().c_str(), error.message);
            continue;
        }
        const std::string key = sha256(image.pixels.data(), image.pixels.size());
        if (palettes.count(key))
            continue; // the same pixels as a palette loaded before
        const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
        std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
        UploadImage(*texture, width, height, image.channels, image.pixels.data(), 1);
        palettes.emplace(key, texture);

        Raster raster = Raster::ConstructEmpty(image.channels == 3 ? Raster::RGB8 : Raster::RGBA8,
                                               glm::ivec3(width, height, 1));
        const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(image.channels);
        for (int y = 0; y < height; ++y)
            std::memcpy(raster.GetScanLinePtr(y, 0), image.pixels.data() + rowBytes * static_cast<size_t>(y),
                        rowBytes);
        rasters.emplace(key, raster.Resize(glm::ivec3(1, kPaletteRasterRows, 1)));
        Print(PRINT_INFO, "Colour map %s loaded as palette %s", file.filename().string().c_str(),
              key.c_str());
    }
}
} // namespace

// ---- Process-wide tables -----------------------------------------------------------------------

std::map<std::string, std::shared_ptr<SB::Texture>>& RenderSchemes::GetPalettes()
{
    static std::map<std::string, std::shared_ptr<SB::Texture>> palettes;
    return palettes;
}

std::map<int, std::string>& RenderSchemes::GetOldPalettes()
{
    static std::map<int, std::string> numbers;
    return numbers;
}

std::map<std::string, Raster>& RenderSchemes::GetPaletteRaster()
{
    static std::map<std::string, Raster> rasters;
    return rasters;
}

void RenderSchemes::LoadPalettes()
{
    LoadResourcePalettes();
    LoadFolderPalettes();
}

// ---- Palette state of a catalogue --------------------------------------------------------------

bool RenderSchemes::AddPalette(std::string& name, Raster& raster)
{
    const glm::ivec3 size = raster.GetSize();
    const Raster::DataType type = raster.GetDataType();
    if (name.empty() || name == k_transferFunctionPaletteID)
    {
        Print(PRINT_WARNING, "A palette cannot be added under the name \"%s\"", name.c_str());
        return false;
    }
    if (!raster.Valid() || (type != Raster::RGB8 && type != Raster::RGBA8) || size.z != 1 || size.x < 1 ||
        size.y < 1 || size.x > kMaxPaletteEdge || size.y > kMaxPaletteEdge)
    {
        Print(PRINT_WARNING,
              "Palette %s refused: an RGB8 or RGBA8 raster of at most %d x %d x 1 is needed, got type %d of "
              "%d x %d x %d",
              name.c_str(), kMaxPaletteEdge, kMaxPaletteEdge, static_cast<int>(type), size.x, size.y, size.z);
        return false;
    }
    // Only the colour texture of the frame buffer is used; RGBA8 keeps the frame buffer
    // complete on every driver, and the upload below gives the texture the raster's format.
    // The caller's frame-buffer bindings stay as they were.
    if (!m_paletteFBO->GetColorTexture())
    {
        GLint draw = 0, read = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        m_paletteFBO->Init(size.x, size.y, false, true, true, false);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    }
    else
        m_paletteFBO->Resize(size.x, size.y);
    std::shared_ptr<SB::Texture> texture = m_paletteFBO->GetColorTexture();
    UploadImage(*texture, size.x, size.y, type == Raster::RGB8 ? 3 : 4, raster.GetData(), 4);

    m_currentPalette = name;
    m_paletteRaster = raster;
    if (!m_addedPaletteName.empty())
        m_palettes.erase(m_addedPaletteName);
    // A name the table already has keeps its entry; it is then not ours to remove later.
    m_addedPaletteName = m_palettes.emplace(name, texture).second ? name : std::string();
    return true;
}

void RenderSchemes::ApplyCurrentPalette()
{
    if (m_currentPalette == k_transferFunctionPaletteID)
    {
        m_transferFunction.UploadTexture();
        return;
    }
    if (m_currentPalette.empty())
        return;
    auto found = m_palettes.find(m_currentPalette);
    if (found == m_palettes.end() || !found->second)
        return;
    found->second->Bind(5);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glActiveTexture(GL_TEXTURE0);
}

std::shared_ptr<SB::Texture> RenderSchemes::GetCurrentPalette()
{
    auto found = m_palettes.find(m_currentPalette);
    return found == m_palettes.end() ? nullptr : found->second;
}

int RenderSchemes::GetCurrentPaletteIDint() const
{
    for (const auto& [number, key] : m_oldPalettes)
        if (key == m_currentPalette)
            return number;
    return 0;
}

void RenderSchemes::NextPalette()
{
    auto found = m_palettes.find(m_currentPalette);
    if (found == m_palettes.end())
        return;
    ++found;
    m_currentPalette = (found == m_palettes.end() ? m_palettes.begin() : found)->first;
}

void RenderSchemes::PreviousePalette()
{
    auto found = m_palettes.find(m_currentPalette);
    if (found == m_palettes.end())
        return;
    m_currentPalette = (found == m_palettes.begin() ? std::prev(m_palettes.end()) : std::prev(found))->first;
}

void RenderSchemes::SetCurrentPalette(int number)
{
    auto found = m_oldPalettes.find(number);
    if (number < 0 || found == m_oldPalettes.end() || !m_palettes.count(found->second))
        return;
    m_currentPalette = found->second;
}

void RenderSchemes::SetCurrentPalette(std::string key)
{
    if (!key.empty() && key != k_transferFunctionPaletteID && !m_palettes.count(key))
    {
        Print(PRINT_WARNING, "Palette %s is not available in this installation; the palette stays %s",
              key.c_str(), m_currentPalette.c_str());
        return;
    }
    m_currentPalette = key;
    auto raster = m_paletteRasters.find(key);
    m_paletteRaster = raster == m_paletteRasters.end() ? Raster() : raster->second;
}

bool RenderSchemes::RestorePalette(const std::string& key)
{
    auto found = m_palettes.find(key);
    if (found == m_palettes.end() || !found->second)
    {
        Print(PRINT_WARNING, "Palette %s is not available in this installation; the palette stays %s",
              key.c_str(), m_currentPalette.c_str());
        return false;
    }
    m_currentPalette = key;
    m_paletteRaster = ReadBack(*found->second);
    return true;
}
