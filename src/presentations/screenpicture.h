// ScreenPicture: a one-plane raster as a screen texture takes it, tightly packed (rows one after
// the other, no padding) in 8-bit RGB or RGBA, the first row first. The room's display screens
// and the drone camera's screen upload pictures through it, so that a raster of any type is
// uploaded from a buffer of exactly width x height x channels bytes:
//   R8                 grey, each byte repeated to R, G and B;
//   RGB8, RGBA8        as they are (RGBA8 keeps its alpha);
//   every other type   converted to 8-bit components (Raster::ConvertTo8Bit), then one channel
//                      as grey, two as red and green (blue 0), three as they are, four without
//                      alpha.
#pragma once

#include <cstdint>
#include <vector>

class Raster;

struct ScreenPicture
{
    int width = 0;
    int height = 0;
    int channels = 0; // 3 RGB, 4 RGBA; 0 when there is no picture
    std::vector<uint8_t> bytes;

    bool Valid() const { return channels != 0; }
    // The picture of a raster; invalid (channels 0, logged) for an invalid raster, one of more
    // than one plane, or one that cannot be converted.
    static ScreenPicture FromRaster(const Raster& raster);
    // Uploads the picture as level 0 of the 2-D texture bound to GL_TEXTURE_2D, with the
    // internal format given (GL_RGB8, GL_SRGB8, GL_SRGB8_ALPHA8, ...); the unpack alignment is
    // set to 1 for the upload and put back afterwards.
    void Upload(int internalFormat) const;
    // Writes the picture over level 0 of the bound 2-D texture, whose size must be the
    // picture's (its internal format stays).
    void UploadSubImage() const;
};
