/*
 * Decodes a PNG resource into BGR or BGRA pixels and draws them with fixed-function OpenGL into a
 * small GLFW window. The constructor does everything from reading the file to the first paint; a
 * step that fails before that leaves m_loaded false, which turns Show and Hide into no-ops. The
 * window handle is shared by all instances, so an object made while a window is open stays
 * unloaded. Hide destroys the window, so a later Show does nothing.
 */
#include "splashscreen/splashscreen.h"

#include <cstring>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>
#include <png.h>

#include "logging.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace
{
// The one splash window of the process.
GLFWwindow* s_window = nullptr;
constexpr int kMaxSide = 16384;
} // namespace

bool SplashScreen::DecodePicture(const std::vector<uint8_t>& png, Picture& picture)
{
    // The header: signature, then the IHDR chunk (width, height, bit depth, colour type).
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 33 bytes hold the 8-byte signature and a whole IHDR chunk: 4 length, 4 type, 13 data, 4
    // checksum. The type is thus at 8 + 4 = 12, width and height at 16 and 20, depth at 24 and
    // colour type at 25.
    if (png.size() < 33 || std::memcmp(png.data(), signature, 8) != 0 || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        return false;
    const int depth = png[24];
    const int colourType = png[25];
    if (depth != 8 || (colourType != 2 && colourType != 6))
        return false;

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return false;
    const bool alpha = colourType == 6;
    // The sides are checked before the buffer is sized, so a small file declaring a huge picture
    // is refused without allocating for it.
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide)
    {
        png_image_free(&image);
        return false;
    }
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const int channels = alpha ? 4 : 3;
    // At most 16384 x 16384 x 4 bytes: no overflow in size_t.
    std::vector<uint8_t> rgba(size_t(image.width) * image.height * size_t(channels));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
    {
        png_image_free(&image);
        return false;
    }
    Picture out;
    out.width = int(image.width);
    out.height = int(image.height);
    out.channels = channels;
    out.pixels.resize(rgba.size());
    for (size_t i = 0; i < rgba.size(); i += size_t(channels))
    {
        const unsigned r = rgba[i], g = rgba[i + 1], b = rgba[i + 2];
        if (alpha)
        {
            // Products are truncated: red 200 with alpha 128 becomes 200 * 128 / 255 = 100. Red
            // and blue trade places to match GL_BGRA in Paint.
            const unsigned a = rgba[i + 3];
            out.pixels[i] = uint8_t(b * a / 255);
            out.pixels[i + 1] = uint8_t(g * a / 255);
            out.pixels[i + 2] = uint8_t(r * a / 255);
            out.pixels[i + 3] = uint8_t(a);
        }
        else
        {
            out.pixels[i] = uint8_t(b);
            out.pixels[i + 1] = uint8_t(g);
            out.pixels[i + 2] = uint8_t(r);
        }
    }
    picture = std::move(out);
    return true;
}

void SplashScreen::CentrePosition(int areaX, int areaY, int areaWidth, int areaHeight, int width, int height, int& x,
                                  int& y)
{
    // A 600 wide picture in a 1920 wide area starting at 0 gets x = 660; a 2000 wide one gets -40
    // and overhangs both sides equally.
    x = areaX + (areaWidth - width) / 2;
    y = areaY + (areaHeight - height) / 2;
}

SplashScreen::SplashScreen()
{
    SB::FileHandle file = SB::FileSystem::OpenFile("SplashScreen.png", SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid())
        return;
    const size_t size = file.GetSize();
    if (size == 0 || size > (size_t(256) << 20))
        return;
    std::vector<uint8_t> bytes(size);
    if (!file.Read(reinterpret_cast<char*>(bytes.data()), size))
        return;
    if (!DecodePicture(bytes, m_picture))
        return;
    if (s_window || !glfwInit())
        return;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (!monitor)
        return;
    int areaX = 0, areaY = 0, areaWidth = 0, areaHeight = 0;
    glfwGetMonitorWorkarea(monitor, &areaX, &areaY, &areaWidth, &areaHeight);

    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* previous = glfwGetCurrentContext();
    s_window = glfwCreateWindow(m_picture.width, m_picture.height, "SplashWindow", nullptr, nullptr);
    // Window hints are global to GLFW and persist, so they are reset for windows created later.
    glfwDefaultWindowHints();
    if (!s_window)
        return;
    int x = 0, y = 0;
    CentrePosition(areaX, areaY, areaWidth, areaHeight, m_picture.width, m_picture.height, x, y);
    glfwSetWindowPos(s_window, x, y);
    glfwShowWindow(s_window);
    // m_hidden stays true although the window is visible, so the first Show still runs, and the
    // destructor must close a window that Show never touched.
    m_loaded = true;
    Paint();
    glfwMakeContextCurrent(previous);
}

SplashScreen::~SplashScreen()
{
    Hide();
    // A window that was never shown through Show closes with the object too.
    if (m_loaded && s_window)
    {
        glfwDestroyWindow(s_window);
        s_window = nullptr;
    }
}

void SplashScreen::Paint()
{
    if (!s_window)
        return;
    GLFWwindow* previous = glfwGetCurrentContext();
    glfwMakeContextCurrent(s_window);
    glViewport(0, 0, m_picture.width, m_picture.height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // With blending and sRGB conversion off, the premultiplied colours and alpha reach the
    // framebuffer unchanged.
    glDisable(GL_BLEND);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Rows are kept top to bottom: drawn from the top-left corner downwards.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Under identity matrices (-1, 1) is the top-left corner; the negative vertical zoom places
    // each following row lower.
    glRasterPos2f(-1.0f, 1.0f);
    glPixelZoom(1.0f, -1.0f);
    glDrawPixels(m_picture.width, m_picture.height, m_picture.channels == 4 ? GL_BGRA : GL_BGR, GL_UNSIGNED_BYTE,
                 m_picture.pixels.data());
    glPixelZoom(1.0f, 1.0f);
    glfwSwapBuffers(s_window);
    glFinish();
    glfwPollEvents();
    glfwMakeContextCurrent(previous);
}

void SplashScreen::Show()
{
    if (!m_loaded || !m_hidden || !s_window)
        return;
    Print(PRINT_INFO, "Show SplashScreen");
    glfwShowWindow(s_window);
    Paint();
    m_hidden = false;
}

void SplashScreen::Hide()
{
    if (!m_loaded || m_hidden)
        return;
    Print(PRINT_INFO, "Hide SplashScreen");
    if (s_window)
    {
        if (glfwGetCurrentContext() == s_window)
            glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(s_window);
        s_window = nullptr;
    }
    m_hidden = true;
}
