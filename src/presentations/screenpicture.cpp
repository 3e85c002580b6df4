/*
 * Turns a one-plane raster into a tightly packed 8-bit RGB or RGBA byte buffer and sends that
 * buffer to the bound 2-D texture. A raster with 8-bit components is read in place and any other
 * type through a converted copy. A refused raster gives a picture with 0 channels, on which both
 * uploads return without touching GL.
 */
#include "presentations/screenpicture.h"

#include "foundation/voxels/raster.h"
#include "logging.h"
#include "sbframework/sbglloader.h"

ScreenPicture ScreenPicture::FromRaster(const Raster& raster)
{
    ScreenPicture picture;
    const glm::ivec3 size = raster.GetSize();
    if (!raster.Valid() || size.z != 1 || size.x <= 0 || size.y <= 0)
    {
        Print(PRINT_WARNING, "Screen picture: only a valid picture of one plane can be shown (size %d x %d x %d)",
              size.x, size.y, size.z);
        return picture;
    }
    const Raster::DataType type = raster.GetDataType();
    const bool eightBit = type == Raster::R8 || type == Raster::RG8 || type == Raster::RGB8 || type == Raster::RGBA8;
    const Raster converted = eightBit ? Raster() : raster.ConvertTo8Bit();
    // A reference, so an 8-bit raster is not copied; converted outlives it because both are locals
    // of this call.
    const Raster& source = eightBit ? raster : converted;
    const int sourceChannels = Raster::GetChannelCount(source.GetDataType());
    // One byte per channel is what the copy loop assumes when it steps sourceChannels bytes per
    // voxel.
    if (!source.Valid() || Raster::GetBytesPerVoxel(source.GetDataType()) != size_t(sourceChannels) ||
        sourceChannels < 1 || sourceChannels > 4 || source.GetSize() != size)
    {
        Print(PRINT_WARNING, "Screen picture: a picture of type %d cannot be shown", int(type));
        return picture;
    }
    picture.width = size.x;
    picture.height = size.y;
    picture.channels = type == Raster::RGBA8 ? 4 : 3;
    // The zero fill matters for two-channel sources: the loop writes only red and green, so blue
    // stays 0.
    picture.bytes.assign(size_t(size.x) * size_t(size.y) * size_t(picture.channels), 0);
    uint8_t* out = picture.bytes.data();
    for (int y = 0; y < size.y; ++y)
    {
        // Each row is fetched by its own pointer, so padding in the raster's rows does not reach
        // the packed output.
        const uint8_t* row = source.GetScanLinePtr(y, 0);
        for (int x = 0; x < size.x; ++x, out += picture.channels)
        {
            const uint8_t* voxel = row + size_t(x) * size_t(sourceChannels);
            switch (sourceChannels)
            {
            case 1: out[0] = out[1] = out[2] = voxel[0]; break;
            case 2:
                out[0] = voxel[0];
                out[1] = voxel[1];
                break;
            default:
                for (int c = 0; c < picture.channels; ++c)
                    out[c] = voxel[c];
                break;
            }
        }
    }
    return picture;
}

void ScreenPicture::Upload(int internalFormat) const
{
    if (!Valid() || !SB::GLFunctionsLoaded())
        return;
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // Rows are packed: 5 RGB pixels take 15 bytes, but an alignment of 4 would make GL step 16 and
    // skew the picture.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, channels == 4 ? GL_RGBA : GL_RGB,
                 GL_UNSIGNED_BYTE, bytes.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

void ScreenPicture::UploadSubImage() const
{
    if (!Valid() || !SB::GLFunctionsLoaded())
        return;
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, channels == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE,
                    bytes.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}
