#include "viewjob.h"

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core.h"
#include "executiondriver.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "projects/voxelproject/voxelproject.h"
#include "vxapplication.h"

// After the engine's headers, which bring the GL loader's declarations first.
#include <GLFW/glfw3.h>

extern char** environ;

namespace fs = std::filesystem;

namespace
{
// Set in the environment of the run under the virtual display, so that it does not start
// another one.
constexpr const char* kUnderVirtualDisplay = "LUMETRA_CLI_VIRTUAL_DISPLAY";
// Frames spent at most on streaming the volume before the picture is taken.
constexpr int kMaxStreamingFrames = 600;
// The desktop viewpoint of the picture: in front of the volume (which the project places one
// unit wide, centred 1.2 above the floor), looking along +y at its centre.
const glm::vec3 kPicturePosition(0.0f, -1.45f, 1.2f);
const glm::vec3 kPictureDirection(0.0f, 1.0f, 0.0f);

bool HasDisplay()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// The ".vxg" file of a project given as the file or as its folder ("<folder>/<name>.vxg" or the
// only ".vxg" file in it); empty when there is none.
fs::path ProjectFile(const fs::path& given)
{
    std::error_code error;
    if (fs::is_regular_file(given, error))
        return given;
    if (!fs::is_directory(given, error))
        return {};
    const fs::path named = given / (given.filename().string() + ".vxg");
    if (fs::is_regular_file(named, error))
        return named;
    fs::path found;
    for (const auto& entry : fs::directory_iterator(given, error))
        if (entry.path().extension() == ".vxg")
        {
            if (!found.empty())
                return {};
            found = entry.path();
        }
    return found;
}

// The application of a manual-mode driver with a project open in it.
class OpenedProject
{
public:
    // Starts the driver (hidden window, GL context current on this thread) and opens the project.
    bool Open(const fs::path& given)
    {
        const fs::path file = ProjectFile(fs::absolute(given));
        if (file.empty())
        {
            std::fprintf(stderr, "no project at %s\n", given.c_str());
            return false;
        }
        if (m_driver.Initialize(false) != 0 || !m_driver.GetApp()->GetCore())
        {
            std::fprintf(stderr, "cannot open a window with an OpenGL 4.5 context\n");
            return false;
        }
        vxApplication* app = m_driver.GetApp();
        // The application opens the project in its next update, as a host's request would.
        if (!app->OpenProjectByPath(file.c_str(), nullptr, false))
        {
            std::fprintf(stderr, "not a project file: %s\n", file.c_str());
            return false;
        }
        app->Update(0.0f);
        m_project = app->GetCore()->GetCurrentProject();
        if (!m_project || !m_project->IsOpen())
        {
            std::fprintf(stderr, "cannot open the project %s\n", file.c_str());
            return false;
        }
        // In its place in the room: one unit wide, its centre 1.2 above the floor.
        m_project->ResetPositionInRoom();
        glm::vec3 position = kPicturePosition, direction = kPictureDirection;
        app->SetCameraTransformation(position, direction);
        return true;
    }

    // Waits for the block reads of the project's last update (the application's update streams
    // the volume and follows the camera).
    void WaitForReads()
    {
        if (m_project)
            m_project->GetProjectFile().Wait();
    }
    // Whether every block the view wants is on the graphics card.
    bool Streamed() const
    {
        const OctreeDriver* octree = m_project ? m_project->GetOctree() : nullptr;
        return m_project && !m_project->IsBusy() && octree && octree->GetNotReadyCount() == 0 &&
               octree->GetUploadsThisFrame() == 0;
    }

    ExecutionDriver& Driver() { return m_driver; }
    vxApplication& App() { return *m_driver.GetApp(); }

private:
    ExecutionDriver m_driver;
    VoxelProject* m_project = nullptr; // owned by the core
};

bool WritePNG(const fs::path& png, const Raster& raster)
{
    const glm::ivec3 size = raster.GetSize();
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(size.x);
    image.height = png_uint_32(size.y);
    image.format = PNG_FORMAT_RGB;
    const fs::path temporary = png.string() + ".tmp";
    // GL's rows run bottom to top: a negative stride makes libpng write the buffer's last row
    // first (the buffer is still given by its start).
    const png_int_32 stride = png_int_32(raster.GetScanLineSizeAligned());
    if (!png_image_write_to_file(&image, temporary.c_str(), 0, raster.GetData(), -stride, nullptr))
    {
        std::fprintf(stderr, "cannot write %s: %s\n", temporary.c_str(), image.message);
        std::remove(temporary.c_str());
        return false;
    }
    std::error_code error;
    fs::rename(temporary, png, error);
    if (error)
    {
        std::fprintf(stderr, "cannot write %s: %s\n", png.c_str(), error.message().c_str());
        fs::remove(temporary, error);
        return false;
    }
    return true;
}
} // namespace

int WriteProjectPicture(const fs::path& project, const fs::path& png, int width, int height)
{
    OpenedProject opened;
    if (!opened.Open(project))
        return 1;
    vxApplication& app = opened.App();
    const glm::ivec2 size(width, height);
    // The first picture tells the volume's streaming what the camera sees (the drawing camera
    // and its pixels per radian stay with the volume); the following updates stream the blocks
    // that view needs without drawing, and the picture is taken once every one is on the card.
    bool streamed = false;
    for (int frame = 0; frame < kMaxStreamingFrames && !streamed; ++frame)
    {
        app.Update(1.0f / 60.0f);
        if (frame == 0)
            app.OffScreenRender(size);
        opened.WaitForReads();
        streamed = frame > 0 && opened.Streamed();
    }
    if (!streamed)
        std::fprintf(stderr,
                     "the volume was still streaming after %d frames; the picture shows what had arrived\n",
                     kMaxStreamingFrames);
    app.Update(1.0f / 60.0f);
    const Raster picture = app.OffScreenRender(size);
    if (!picture.Valid() || picture.GetSize() != glm::ivec3(width, height, 1))
    {
        std::fprintf(stderr, "the off-screen picture could not be made\n");
        return 1;
    }
    return WritePNG(png, picture) ? 0 : 1;
}

int RunViewJob(const std::vector<std::string>& args)
{
    if (args.size() != 1)
    {
        std::fprintf(stderr, "usage: lumetra-cli view PROJECT\n");
        return 2;
    }
    if (!HasDisplay())
    {
        std::fprintf(stderr, "lumetra-cli view needs a display (DISPLAY is not set); "
                             "\"lumetra-cli run\" writes a picture without one\n");
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    // For measurements (bench/first_picture.py): the window closes after the first frame that
    // shows every block the view wants, and the time to it is printed.
    const bool closeWhenShown = std::getenv("LUMETRA_VIEW_CLOSE_WHEN_SHOWN") != nullptr;
    OpenedProject opened;
    if (!opened.Open(args[0]))
        return 1;
    ExecutionDriver& driver = opened.Driver();
    GLFWwindow* window = glfwGetCurrentContext();
    driver.BringForeground();
    std::printf("Showing %s: drag with the left mouse button to look around, W A S D (or the arrow keys) "
                "to move, Q and E to rise and sink, Escape to close.\n",
                args[0].c_str());
    std::fflush(stdout);
    while (!driver.IsGoingToExit())
    {
        driver.Update();
        if (window && glfwGetKey(window, GLFW_KEY_ESCAPE) == GLFW_PRESS)
            driver.Close();
        if (closeWhenShown && opened.Streamed())
        {
            std::printf("First full-quality frame %.2f s after start\n",
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            driver.Close();
        }
    }
    return 0;
}

bool RunUnderVirtualDisplay(int argc, char** argv, int* exitCode)
{
    if (HasDisplay() || std::getenv(kUnderVirtualDisplay))
        return false;
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
    {
        *exitCode = 1;
        std::fprintf(stderr, "no display, and the program's own path is unknown\n");
        return true;
    }
    self[length] = '\0';
    std::vector<std::string> words = {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", self};
    for (int i = 1; i < argc; ++i)
        words.emplace_back(argv[i]);
    std::vector<char*> arguments;
    for (std::string& word : words)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    setenv(kUnderVirtualDisplay, "1", 1);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = 0;
    if (posix_spawnp(&child, "xvfb-run", nullptr, nullptr, arguments.data(), environ) != 0)
    {
        unsetenv(kUnderVirtualDisplay);
        std::fprintf(stderr, "no display, and xvfb-run (package xvfb) is not installed to provide one\n");
        *exitCode = 1;
        return true;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    return true;
}
