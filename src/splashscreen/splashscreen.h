// The start-up picture shown while the engine opens its window and GL context: the resource
// "SplashScreen.png" (8-bit RGB or RGBA; 16-bit, palette and grey pictures are refused) in a
// borderless window with a per-pixel transparent framebuffer, centred on the primary monitor's
// work area. Created and shown by ExecutionDriver during initialisation, hidden and deleted at
// its first frame. Without the picture, a window system or GL, it stays unloaded and silent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SplashScreen
{
public:
    SplashScreen();
    ~SplashScreen();
    SplashScreen(const SplashScreen&) = delete;
    SplashScreen& operator=(const SplashScreen&) = delete;

    // Shows and repaints the window (logged once per change).
    void Show();
    // Closes the window for good.
    void Hide();
    bool IsLoaded() const { return m_loaded; }

    // A decoded picture: rows top to bottom, blue, green, red (and alpha, with the colours
    // multiplied by it) per pixel, 3 or 4 bytes per pixel, rows packed.
    struct Picture
    {
        int width = 0;
        int height = 0;
        int channels = 0;
        std::vector<uint8_t> pixels;
    };
    // Decodes PNG bytes; false (picture untouched) for anything but an 8-bit RGB or RGBA
    // picture of at most 16384 pixels a side.
    static bool DecodePicture(const std::vector<uint8_t>& png, Picture& picture);
    // Where a picture of that size goes in a work area: centred (integer halves).
    static void CentrePosition(int areaX, int areaY, int areaWidth, int areaHeight, int width, int height, int& x, int& y);

private:
    void Paint();

    bool m_loaded = false;
    bool m_hidden = true;
    Picture m_picture;
};
