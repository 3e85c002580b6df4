/*
 * Reads a PVR file into a texture in two stages: PlanPVR checks the header and works out where
 * each image lies, then Upload passes those images to GL. LoadPVRFromMemory runs both on one
 * buffer, and LoadPVR uses it when the file's contents are already in memory. For other files
 * LoadPVR plans from the header and the file size alone, then reads up to the end of the last
 * image. A refused file does not reach Upload, but its header values are still stored in the
 * texture if a full header was present.
 */
#include "sbframework/sbtexture/sbpvrreader.h"

#include "logging.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"

#include <cstring>

namespace
{
// Larger edges than any GL implementation takes; also keeps the size sums far from overflow.
constexpr uint32_t kMaxEdge = 1u << 16;

// Copies the bytes because p need not be aligned for a 32-bit read.
uint32_t Word(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v; // the file is little-endian, as is every supported platform
}

// Returns false so that a failed check can log its reason and leave in one statement.
bool Refuse(const char* reason, int line)
{
    Print(PRINT_WARNING, "Error reading texture: %s", reason);
    SB::ReportLocation(SB_SOURCE_NAME, line);
    return false;
}

// Compressed images are stored in blocks of 4 by 4 pixels, and a partly covered block takes full
// space: edges 1 to 4 need one block, 5 needs two.
size_t Blocks(int edge) { return static_cast<size_t>((edge + 3) / 4); }
} // namespace

bool SB::ReadPVRHeader(const unsigned char* bytes, size_t size, PVRHeader& header)
{
    if (!bytes || size < kPVRHeaderSize)
        return false;
    // The order of this table is the order of the words in the file, height before width. Word i
    // lies at byte 4 * i, and 13 words make up the 52 bytes.
    uint32_t* fields[13] = {&header.version,     &header.flags,    &header.formatLow,   &header.formatHigh,
                            &header.colourSpace, &header.channelType, &header.height,  &header.width,
                            &header.depth,       &header.numSurfaces, &header.numFaces, &header.mipCount,
                            &header.metadataSize};
    for (int i = 0; i < 13; ++i)
        *fields[i] = Word(bytes + 4 * i);
    return true;
}

// Reads no byte beyond the header; size serves only for arithmetic. LoadPVR relies on this when it
// passes a buffer of 52 bytes together with the size of the whole file. On refusal the image list
// is left empty.
bool SB::PlanPVR(const unsigned char* bytes, size_t size, bool sRGB, PVRHeader& header, std::vector<PVRImage>& images)
{
    images.clear();
    if (!ReadPVRHeader(bytes, size, header))
        return Refuse("the file is shorter than its header", __LINE__);
    if (header.version != kPVRVersion)
    {
        Print(PRINT_WARNING, "Error reading texture\n");
        SB::ReportLocation(SB_SOURCE_NAME, 49);
        return false;
    }
    // Flags and colour space do not change what is uploaded: reported, then read on.
    SB::CheckPrecondition(header.flags == 0 || header.flags == 2, "flags == 0 || flags == 2", SB_SOURCE_NAME,
                          54);
    SB::CheckPrecondition(header.colourSpace == 1 || header.colourSpace == 0,
                          "header.colourSpace == 1 || header.colourSpace == 0", SB_SOURCE_NAME, 56);
    // These decide the data layout: a file that fails them cannot be read correctly.
    if (!SB::CheckPrecondition(header.depth == 1, "depth == 1", SB_SOURCE_NAME, 55) ||
        !SB::CheckPrecondition(header.channelType == 0, "channelType == 0", SB_SOURCE_NAME, 57) ||
        !SB::CheckPrecondition(header.numSurfaces == 1, "numSurfaces == 1", SB_SOURCE_NAME, 58) ||
        !SB::CheckPrecondition(header.numFaces == 1 || header.numFaces == 6, "numFaces == 1 || numFaces == 6",
                               SB_SOURCE_NAME, 59))
        return Refuse("unsupported header values", __LINE__);

    enum
    {
        RGBA8,
        DXT1,
        DXT5
    } kind;
    // A non-zero high word means an uncompressed layout, with channel names in the low word and
    // bit counts in the high one. With a high word of zero, the low word is the number of a
    // compressed format.
    if (header.formatHigh != 0)
    {
        if (header.formatLow != kPVRChannelsRGBA || header.formatHigh != kPVRBits8888)
            return Refuse("uncompressed layout other than 8-bit r, g, b, a", __LINE__);
        kind = RGBA8;
    }
    else if (header.formatLow == kPVRFormatDXT1)
        kind = DXT1;
    else if (header.formatLow == kPVRFormatDXT5)
        kind = DXT5;
    else
    {
        SB::CheckPrecondition(false, "false", SB_SOURCE_NAME, 125);
        return Refuse("unsupported pixel format", __LINE__);
    }

    if (header.width == 0 || header.height == 0 || header.width > kMaxEdge || header.height > kMaxEdge)
        return Refuse("image size out of range", __LINE__);
    const bool cube = header.numFaces == 6;
    if (cube && header.width != header.height)
        return Refuse("cube-map faces must be square", __LINE__);
    // An image of width 1 is read as a single level whatever the header says. StoreHeader repeats
    // this rule, and the two must agree because the stored count sets the texture's highest level.
    uint32_t mipCount = header.width == 1 ? 1 : header.mipCount;
    uint32_t maxLevels = 1;
    // Counts the levels of a full chain down to 1 by 1: for 256 by 64 the longer edge is halved
    // eight times, giving 9.
    for (uint32_t edge = header.width > header.height ? header.width : header.height; edge > 1; edge >>= 1)
        ++maxLevels;
    // Refusing zero guarantees at least one image in a successful plan, which LoadPVR needs when
    // it takes the last one. The upper bound, at most 17 with the largest edge, keeps the shifts
    // by level below 32 bits.
    if (mipCount == 0 || mipCount > maxLevels)
        return Refuse("mip-map count out of range", __LINE__);
    // ReadPVRHeader has already ensured that size covers the header, so the subtraction cannot
    // wrap.
    if (header.metadataSize > size - kPVRHeaderSize)
        return Refuse("metadata run past the end of the file", __LINE__);

    // From here on offset never exceeds size; the length check in the loop depends on that.
    size_t offset = kPVRHeaderSize + header.metadataSize;
    for (uint32_t level = 0; level < mipCount; ++level)
    {
        int w = static_cast<int>(header.width >> level);
        int h = static_cast<int>(header.height >> level);
        // The shorter edge reaches zero first: level 2 of an 8 by 2 image would be 2 by 0 and
        // becomes 2 by 1.
        w = w ? w : 1;
        h = h ? h : 1;
        for (uint32_t face = 0; face < header.numFaces; ++face)
        {
            PVRImage image;
            image.level = static_cast<int>(level);
            image.face = static_cast<int>(face);
            // The six cube face targets have consecutive values in GL, so the face number can be
            // added.
            image.target = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
            image.width = w;
            image.height = h;
            image.offset = offset;
            switch (kind)
            {
            case RGBA8:
                // sRGB changes only how GL interprets the texels; size and layout of the data stay
                // the same.
                image.internalFormat = sRGB ? GL_SRGB8_ALPHA8 : GL_RGBA8;
                image.size = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
                break;
            case DXT1:
                image.compressed = true;
                image.internalFormat = sRGB ? GL_COMPRESSED_SRGB_S3TC_DXT1_EXT : GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
                // A DXT1 block takes 8 bytes and a DXT5 block 16. A 10 by 6 DXT1 image has 3 * 2
                // blocks, hence 48 bytes.
                image.size = Blocks(w) * Blocks(h) * 8;
                break;
            case DXT5:
                image.compressed = true;
                image.internalFormat =
                    sRGB ? GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT : GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
                image.size = Blocks(w) * Blocks(h) * 16;
                break;
            }
            // Compares with what is left rather than adding to offset, so the test cannot
            // overflow.
            if (image.size > size - offset)
            {
                images.clear();
                return Refuse("the file is shorter than the images its header announces", __LINE__);
            }
            offset += image.size;
            images.push_back(image);
        }
    }
    // Bytes after the last image are accepted and ignored.
    return true;
}

namespace
{
// Runs for refused files too, so these fields do not prove that the texture holds an image.
void StoreHeader(SB::Texture& texture, const SB::PVRHeader& header)
{
    texture.m_format = static_cast<int32_t>(header.formatLow);
    texture.m_formatHigh = static_cast<int32_t>(header.formatHigh);
    texture.m_colourSpace = static_cast<int32_t>(header.colourSpace);
    texture.m_height = static_cast<int32_t>(header.height);
    texture.m_width = static_cast<int32_t>(header.width);
    texture.m_mipCount = static_cast<int32_t>(header.width == 1 ? 1 : header.mipCount);
}

// Uploads the planned images; bytes holds the file from its start through the last image. Without
// loaded GL functions (an application started without a GL context) nothing is uploaded: the
// texture keeps its header and holds no image, instead of a GL call aborting the process.
void Upload(SB::Texture& texture, const SB::PVRHeader& header, const std::vector<SB::PVRImage>& images,
            const unsigned char* bytes)
{
    // Set before Bind, which chooses the GL target by it.
    texture.m_cube = header.numFaces == 6;
    if (!SB::GLFunctionsLoaded())
        return;
    texture.Bind(0);
    for (const SB::PVRImage& image : images)
    {
        // Rows of RGBA8 are a multiple of four bytes long, so GL's default unpack alignment
        // expects no padding between them.
        const unsigned char* data = bytes + image.offset;
        if (image.compressed)
            glCompressedTexImage2D(image.target, image.level, image.internalFormat, image.width, image.height, 0,
                                   static_cast<GLsizei>(image.size), data);
        else
            glTexImage2D(image.target, image.level, static_cast<GLint>(image.internalFormat), image.width,
                         image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
    }
    GLenum target = texture.m_cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    if (texture.m_cube)
    {
        // Cube maps are sampled without mip levels, even when the file supplied several.
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    }
    else
    {
        // With a single level there is nothing to blend between, so plain linear filtering is
        // used.
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, texture.m_mipCount > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    // A file with fewer levels than a full chain would leave a mipmapped texture incomplete.
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, texture.m_mipCount - 1);
    texture.Unbind();
}
} // namespace

void SB::LoadPVRFromMemory(Texture& texture, const unsigned char* bytes, size_t size, bool sRGB)
{
    PVRHeader header;
    std::vector<PVRImage> images;
    bool ok = PlanPVR(bytes, size, sRGB, header, images);
    // PlanPVR fills the header before it checks the values, so it can be stored whether or not the
    // plan succeeded.
    if (size >= kPVRHeaderSize)
        StoreHeader(texture, header);
    // GL copies the pixels during the upload; bytes need not outlive this call.
    if (ok) // otherwise the texture keeps its name but holds no image
        Upload(texture, header, images, bytes);
}

void SB::LoadPVR(Texture& texture, FileHandle& file, bool sRGB)
{
    if (!file.Valid())
        return;
    const size_t size = file.GetSize();
    // Files in memory (archive entries) are used in place.
    if (const char* contents = file.GetPointerConst())
    {
        LoadPVRFromMemory(texture, reinterpret_cast<const unsigned char*>(contents), size, sRGB);
        return;
    }
    // A disk file: check the header against the file's size, then read only what the images need.
    unsigned char head[kPVRHeaderSize];
    // Starts at zero so that a read that reports nothing counts as a short header.
    size_t got = 0;
    file.Seek(0);
    file.Read(reinterpret_cast<char*>(head), sizeof head, &got);
    PVRHeader header;
    std::vector<PVRImage> images;
    // After a short read the number of bytes received is passed as the size. PlanPVR then refuses
    // the file instead of reading the unfilled part of head.
    bool ok = PlanPVR(head, got < sizeof head ? got : size, sRGB, header, images);
    if (got >= kPVRHeaderSize)
        StoreHeader(texture, header);
    if (!ok)
        return;
    // Images are planned in ascending offset, so the last one ends furthest. A 4 by 4 DXT1 file
    // with one level and no metadata needs 52 + 8 = 60 bytes.
    size_t needed = images.back().offset + images.back().size;
    std::vector<unsigned char> bytes(needed);
    // Reads from the start again, header included, because image offsets count from the start of
    // the file.
    file.Seek(0);
    if (!file.Read(reinterpret_cast<char*>(bytes.data()), needed))
    {
        Refuse("the file could not be read", __LINE__);
        return;
    }
    Upload(texture, header, images, bytes.data());
}
