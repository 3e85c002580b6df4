#include "viewjob.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include <csignal>
#include <png.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/voxels/raster.h"
#include "keyframes/keyframemanager.h"
#include "openedproject.h"
#include "runlog.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace CliView;

namespace
{
// Set in the environment of the run under the virtual display, so that it does not start
// another one.
constexpr const char* kUnderVirtualDisplay = "LUMETRA_CLI_VIRTUAL_DISPLAY";

bool WritePNG(const fs::path& png, const Raster& raster)
{
    const glm::ivec3 size = raster.GetSize();
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(size.x);
    image.height = png_uint_32(size.y);
    image.format = PNG_FORMAT_RGB;
    // Speed over size (no row filters, light compression): the picture ends the run, and the
    // default compression took longer than any other step after the drawing; the file is
    // about half as large again (640 x 480: 134 KB instead of 91 KB), its pixels the same.
    image.flags = PNG_IMAGE_FLAG_FAST;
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
// Seconds since this process started (the loading of the program and its libraries included,
// as a user waits for them), from the kernel's record of its start; since fallback when that
// cannot be read.
double SecondsSinceStart(std::chrono::steady_clock::time_point fallback)
{
    std::ifstream stat("/proc/self/stat");
    std::string text;
    std::getline(stat, text);
    // The fields after the command name (which may hold spaces) end in ")"; the start time, in
    // clock ticks after boot, is the 20th of them.
    const size_t close = text.rfind(')');
    timespec now{};
    const long ticks = sysconf(_SC_CLK_TCK);
    if (close != std::string::npos && ticks > 0 && clock_gettime(CLOCK_BOOTTIME, &now) == 0)
    {
        std::istringstream fields(text.substr(close + 1));
        std::string field;
        for (int i = 0; i < 20 && fields >> field; ++i)
        {
        }
        char* end = nullptr;
        const unsigned long long start = std::strtoull(field.c_str(), &end, 10);
        if (!field.empty() && end && *end == '\0')
        {
            const double seconds = double(now.tv_sec) + double(now.tv_nsec) * 1e-9 - double(start) / double(ticks);
            if (seconds >= 0.0)
                return seconds;
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - fallback).count();
}

// The time spent at most, in all, on the uploads without a picture below: a view whose first
// complete frame takes longer to stream (a large volume read from a slow disk) is drawn at the
// full frame rate meanwhile.
constexpr std::chrono::seconds kMaxStreamingWithoutDrawing(2);

// Called after each frame until one has shown the whole view: the blocks of the view still to
// come are uploaded by updates without a picture (the frame drawn told the volume's streaming
// what the camera sees) for as long as they keep arriving, one at least within the time that
// frame took, rather than one frame's upload limit per drawn frame. A frame of a view that still
// lacks blocks (the coarser level alone, as the upload limit of a frame leaves the 512^3
// benchmark volume) costs as much as the complete one, on a software rasteriser a large share
// of a second, only to be replaced by a frame that the next block would have changed anyway; a
// view whose blocks come more slowly is drawn as it grows, a frame after each stretch.
// frameTime: how long the frame just drawn took; left: what is left of
// kMaxStreamingWithoutDrawing, less the time spent here. Returns whether nothing more is to be
// done here: that frame showed the whole view, or no time is left.
bool StreamBeforeDrawing(OpenedProject& opened, std::chrono::steady_clock::duration frameTime,
                         std::chrono::steady_clock::duration& left)
{
    using Clock = std::chrono::steady_clock;
    if (opened.ViewComplete() || left <= Clock::duration::zero())
        return true;
    const auto start = Clock::now();
    auto arrived = start;
    for (auto now = start; now - arrived < frameTime && now - start < left; now = Clock::now())
    {
        // No time passes for the scene: nothing moves while no frame shows it.
        opened.App().Update(0.0f);
        if (opened.ViewComplete() || !opened.Streaming())
            break;
        if (opened.UploadsThisFrame() > 0)
            arrived = Clock::now();
        else
            std::this_thread::sleep_for(kReadPoll);
    }
    left -= Clock::now() - start;
    return false;
}
} // namespace

int WriteProjectPicture(OpenedProject& opened, const fs::path& project, const fs::path& png, int width,
                        int height)
{
    if (width <= 0 || height <= 0)
        return 1;
    if (!opened.Open(project, float(width) / float(height)))
        return 1;
    opened.ReadAhead(kReadAheadBytes);
    vxApplication& app = opened.App();
    const glm::ivec2 size(width, height);
    PictureProgress progress("Drawing the picture");
    PrepareView(opened, size, progress);
    app.Update(1.0f / 60.0f);
    opened.WithdrawDisplayPasses();
    const Raster picture = app.OffScreenRender(size);
    if (!picture.Valid() || picture.GetSize() != glm::ivec3(width, height, 1))
    {
        std::fprintf(stderr, "the off-screen picture could not be made\n");
        return 1;
    }
    return WritePNG(png, picture) ? 0 : 1;
}

bool OutputFolderExists(const fs::path& absolute, const fs::path& given)
{
    std::error_code error;
    const fs::path folder = absolute.parent_path();
    if (fs::is_directory(folder, error))
        return true;
    std::fprintf(stderr, "cannot write %s: the folder %s does not exist\n", given.c_str(), folder.c_str());
    return false;
}

void PrintViewUsage(std::FILE* out)
{
    std::fprintf(
        out, "usage: lumetra-cli view PROJECT [--verbose]\n"
             "\n"
             "Shows a project (its .vxg file or its folder) in a window: drag with the left mouse button to\n"
             "look around, W A S D or the arrow keys move, Q and E rise and sink, Escape closes the window.\n"
             "\n"
             "  --verbose  shows the engine's warnings and information lines as well; they always go to the\n"
             "             project's log.txt\n"
             "  --help     shows this text\n");
}

int RunViewJob(const std::vector<std::string>& args)
{
    std::string project;
    bool verbose = false;
    for (const std::string& arg : args)
    {
        if (arg == "--verbose")
            verbose = true;
        else if (project.empty() && !arg.empty() && arg[0] != '-')
            project = arg;
        else
        {
            std::fprintf(stderr, "%s: \"%s\"\n\n",
                         !arg.empty() && arg[0] == '-' ? "unknown option"
                                                       : "unexpected argument (one PROJECT)",
                         arg.c_str());
            PrintViewUsage(stderr);
            return 2;
        }
    }
    if (project.empty())
    {
        PrintViewUsage(stderr);
        return 2;
    }
    if (!HasDisplay())
    {
        std::fprintf(stderr, "lumetra-cli view needs a display (DISPLAY is not set); "
                             "\"lumetra-cli run\" writes a picture without one\n");
        return 1;
    }
    // The project stays open from this check until the application has opened it (sharing its
    // blocks): the coarsest levels, which the first view wants, are read on the project's own
    // threads while the window, the graphics and the engine start.
    std::optional<ProjectIO::Project> early;
    {
        std::error_code error;
        const fs::path file = ProjectFile(fs::absolute(project, error));
        ProjectIO::Project checked;
        if (const std::string why = file.empty() ? std::string() : WhyNotShown(file, &checked); !why.empty())
        {
            std::fprintf(stderr, "cannot show %s: %s\n", file.c_str(), why.c_str());
            return 1;
        }
        if (!file.empty())
            early = checked;
    }
    RunLog::Install(verbose);
    if (early)
        ReadCoarseLevels(*early, 0, kReadAheadBytes);
    // The lines of the session, to the closing of the application, end in the log of the project
    // once it has opened.
    struct AppendLog
    {
        fs::path file;
        ~AppendLog()
        {
            if (!file.empty())
                RunLog::AppendTo(file);
        }
    } appendLog;
    const auto started = std::chrono::steady_clock::now();
    // For measurements (bench/first_picture.py): the window closes after the first frame that
    // shows every block the view wants, and the time to it is printed.
    const bool closeWhenShown = std::getenv("LUMETRA_VIEW_CLOSE_WHEN_SHOWN") != nullptr;
    OpenedProject opened;
    const bool openedProject = opened.Open(project, 0.0f);
    // The application holds the project now (or failed to open it): this handle's part is done.
    early.reset();
    if (!openedProject)
        return 1;
    opened.ReadAhead(kReadAheadBytes);
    appendLog.file = ProjectFile(fs::absolute(project)).parent_path() / "log.txt";
    ExecutionDriver& driver = opened.Driver();
    GLFWwindow* window = glfwGetCurrentContext();
    // A press of Escape is seen even when it is released again within one frame.
    if (window)
        glfwSetInputMode(window, GLFW_STICKY_KEYS, GLFW_TRUE);
    driver.BringForeground();
    std::printf("Showing %s: drag with the left mouse button to look around, W A S D (or the arrow keys) "
                "to move, Q and E to rise and sink, Escape to close.\n",
                project.c_str());
    std::fflush(stdout);
    // The window of the voxel values is set from the voxels in view once the first view has
    // streamed (see WriteProjectPicture).
    bool windowRequested = false;
    bool introStopped = false;
    bool firstComplete = false;
    std::chrono::steady_clock::duration streamingLeft = kMaxStreamingWithoutDrawing;
    // The first frame tells the volume's streaming what the camera sees; the blocks it has then
    // (the root, read while the engine started) are not drawn, for the complete view follows
    // (see StreamBeforeDrawing) and would replace them.
    opened.HandOverViewOnly(true);
    bool handedOver = false;
    while (!driver.IsGoingToExit())
    {
        const auto frameStart = std::chrono::steady_clock::now();
        driver.Update();
        const auto frameTime = std::chrono::steady_clock::now() - frameStart;
        if (!handedOver)
        {
            opened.HandOverViewOnly(false);
            handedOver = true;
        }
        // The window came to the foreground in the first update, which starts the room's intro
        // flight on the desktop; the view keeps the camera where it framed the volume.
        if (!introStopped)
            if (KeyFrameManager* keyFrames = opened.App().GetCore()->GetKeyFrameManager())
            {
                keyFrames->SetPlayIntroSequence(false);
                introStopped = true;
            }
        if (!windowRequested && opened.Streamed())
            windowRequested = opened.RequestAutomaticWindow();
        if (window && glfwGetKey(window, GLFW_KEY_ESCAPE) == GLFW_PRESS)
            driver.Close();
        if (closeWhenShown && opened.ViewComplete())
        {
            std::printf("First full-quality frame %.2f s after start\n", SecondsSinceStart(started));
            // At once, also through a pipe: a measurement reads the line when it comes.
            std::fflush(stdout);
            driver.Close();
        }
        if (!firstComplete && !driver.IsGoingToExit())
            firstComplete = StreamBeforeDrawing(opened, frameTime, streamingLeft);
    }
    return 0;
}

namespace
{
// The last of the signals that end this process (Ctrl-C, kill, a closed terminal) to arrive while
// the run under the virtual display goes on; 0 once it is passed on.
volatile std::sig_atomic_t g_signalToForward = 0;

extern "C" void RecordSignalToForward(int signal)
{
    g_signalToForward = signal;
}

// Passes the signal on to the run of this program below xvfb-run (the processes of group that
// run this program's file), so that it ends as it would have ended alone, still with its X
// server; xvfb-run stops the server once the run has ended. Before the run has started (or when
// /proc cannot tell) the whole group is told.
void ForwardToRun(pid_t group, int signal)
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    bool told = false;
    for (const auto& entry : fs::directory_iterator("/proc", error))
    {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = pid_t(std::stol(name));
        std::error_code ignored;
        if (pid == getpid() || getpgid(pid) != group || fs::read_symlink(entry.path() / "exe", ignored) != self)
            continue;
        told = kill(pid, signal) == 0 || told;
    }
    if (!told)
        kill(-group, signal);
}
} // namespace

bool RunUnderVirtualDisplay(int argc, char** argv, int* exitCode, bool childTellsSignals)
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
    // The run under the virtual display, its server and xvfb-run form a process group of their
    // own. This process passes the signals that end it (Ctrl-C, kill, a closed terminal) to the
    // run: it ends as it would have ended alone (removing or keeping aside what it had not
    // finished), and xvfb-run then stops the server.
    // The X server outlives xvfb-run by a moment. As an orphan of this process (a child
    // subreaper) it is reaped here as soon as it ends, not whenever the system's init gets to it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "xvfb-run", nullptr, &attributes, arguments.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
    {
        unsetenv(kUnderVirtualDisplay);
        std::fprintf(stderr, "no display, and xvfb-run (package xvfb) is not installed to provide one\n");
        *exitCode = 1;
        return true;
    }
    struct sigaction forward{};
    forward.sa_handler = &RecordSignalToForward;
    sigemptyset(&forward.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaction(signal, &forward, nullptr);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
        if (const int signal = g_signalToForward)
        {
            g_signalToForward = 0;
            ForwardToRun(child, signal);
        }
    }
    // xvfb-run may end before the run it started has finished its way out: the group is given a
    // moment to empty, so that nothing of the run outlives this process.
    for (int wait = 0; wait < 500; ++wait)
    {
        while (waitpid(-child, nullptr, WNOHANG) > 0)
        {
        }
        if (kill(-child, 0) != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A run ended by a signal gives 128 + its number, as a shell tells it.
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
    // The run under the virtual display ended by a signal (xvfb-run passes it on as 128 + N): a
    // command that printed nothing about it is told of here.
    const int signal = WIFSIGNALED(status)                       ? WTERMSIG(status)
                       : *exitCode > 128 && !childTellsSignals ? *exitCode - 128
                                                                : 0;
    if (signal)
        std::fprintf(stderr, "lumetra-cli under the virtual display ended by signal %d (%s)\n", signal,
                     strsignal(signal));
    return true;
}
