#include "videojob.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

extern "C"
{
#include <libavutil/log.h>
}

#include "capture/capturemanager.h"
#include "capture/ffmpeglibrary.h"
#include "capture/keyframecapturereceiver.h"
#include "errorcapture.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "openedproject.h"
#include "runlog.h"
#include "viewjob.h"

namespace fs = std::filesystem;
using namespace CliView;

namespace
{
// The length of a still view's video (a project without a key-frame sequence), in seconds.
constexpr double kStillSeconds = 5.0;
// The longest video asked for, in seconds: as long as a key-frame sequence may run (the writer's
// end time is an int of milliseconds).
constexpr double kMaxSeconds = TrackTiming::kMaxEndMs / 1000.0;
// The picture sizes the video writer takes: even, from 2 to 16384 pixels.
constexpr int kMaxSide = 16384;
// Updates spent at most on streaming the blocks of one video frame's view.
constexpr int kMaxFrameStreamingUpdates = 200;
// Updates spent at most waiting for the scene to be ready for the first picture (the capture
// starts on the first drawn frame; the writer takes pictures only when no avatar is loading).
constexpr int kMaxStartUpdates = 600;
// The writer's sound: 16-bit mono samples at this rate.
constexpr int kAudioRate = 12000;

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// A whole decimal number from 2 to kMaxSide that is even; 0 otherwise.
int ParseSide(const std::string& text)
{
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return 0;
    const int value = std::atoi(text.c_str());
    return value >= 2 && value <= kMaxSide && value % 2 == 0 ? value : 0;
}

bool Refuse(const char* reason, const std::string& value)
{
    std::fprintf(stderr, "%s: \"%s\"\n\n", reason, value.c_str());
    PrintVideoUsage(stderr);
    return false;
}

// FFmpeg's own lines (the encoders' settings and statistics, the layout of the file) join the
// engine's log: kept in the project's log.txt, on the terminal only when they are errors (or
// with --verbose).
void FFmpegLog(void* context, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_INFO)
        return;
    static std::mutex mutex;
    static int printPrefix = 1;
    char line[1024];
    {
        std::lock_guard<std::mutex> lock(mutex);
        av_log_format_line(context, level, format, arguments, line, int(sizeof line), &printPrefix);
    }
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty())
        return;
    Print(level <= AV_LOG_ERROR ? PRINT_ERROR : level <= AV_LOG_WARNING ? PRINT_WARNING : PRINT_INFO, "%s",
          text.c_str());
}

// The picture size of a capture from the settings, as the key-frame tool chooses it: square at
// the "videoCaptureResolution" in the stereo modes, else that height at 16:9.
glm::ivec2 SizeFromSettings()
{
    const int resolution = ConfigManager::GetIntVariable("videoCaptureResolution");
    const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
    if (mode == "Stereo for PC" || mode == "Stereo for Phone")
        return glm::ivec2(resolution);
    return glm::ivec2(int(int64_t(resolution) * 16 / 9), resolution);
}

// The progress of the recording: a line redrawn at most ten times a second on a terminal,
// otherwise a line per tenth of the frames.
class RecordingProgress
{
public:
    explicit RecordingProgress(int frames) : m_frames(std::max(frames, 1)) {}
    void Frame(int written)
    {
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - m_start).count();
        // The time left at the rate so far.
        char left[48] = "";
        if (written > 0 && written < m_frames)
            std::snprintf(left, sizeof left, ", %.0f s left", elapsed / written * (m_frames - written));
        if (m_terminal)
        {
            if (written < m_frames && now < m_nextRedraw)
                return;
            std::printf("\rRecording the video: frame %d of %d, %.1f s%-16s", written, m_frames, elapsed, left);
            m_nextRedraw = now + std::chrono::milliseconds(100);
        }
        else if (const int tenth = int(int64_t(written) * 10 / m_frames); tenth > m_tenth)
        {
            m_tenth = tenth;
            std::printf("Recording the video: frame %d of %d, %.1f s%s\n", written, m_frames, elapsed, left);
        }
        std::fflush(stdout);
    }
    void End()
    {
        if (m_terminal)
            std::printf("\n");
        std::fflush(stdout);
    }

private:
    const bool m_terminal = isatty(STDOUT_FILENO);
    const int m_frames;
    int m_tenth = -1;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_nextRedraw;
};

// The end time that gives the video writer no end of its own.
constexpr int kNoEndMs = 2147483647;

// The file to remove when a signal ends the program (empty: none), and the signals' earlier
// handlers. The handler uses only async-signal-safe calls: it removes the file, puts the earlier
// handling back and raises the signal again.
char g_removeOnSignal[4096] = "";
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
struct sigaction g_previousHandlers[std::size(kEndingSignals)];
bool g_handlersInstalled = false;

extern "C" void RemoveAndEnd(int signal)
{
    if (g_removeOnSignal[0])
        ::unlink(g_removeOnSignal);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
        if (kEndingSignals[i] == signal)
            ::sigaction(signal, &g_previousHandlers[i], nullptr);
    ::raise(signal);
}

// Removes file when one of the ending signals arrives; an empty path withdraws that.
void RemoveOnSignals(const fs::path& file)
{
    if (file.empty())
    {
        if (g_handlersInstalled)
            for (size_t i = 0; i < std::size(kEndingSignals); ++i)
                ::sigaction(kEndingSignals[i], &g_previousHandlers[i], nullptr);
        g_handlersInstalled = false;
        g_removeOnSignal[0] = '\0';
        return;
    }
    if (file.native().size() >= sizeof g_removeOnSignal)
        return;
    std::memcpy(g_removeOnSignal, file.c_str(), file.native().size() + 1);
    struct sigaction action{};
    action.sa_handler = &RemoveAndEnd;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
        ::sigaction(kEndingSignals[i], &action, g_handlersInstalled ? nullptr : &g_previousHandlers[i]);
    g_handlersInstalled = true;
}

// The file the writer fills: beside the output, renamed over it once complete. The writer
// appends ".mp4" to the name it is given.
fs::path PartialBase(const fs::path& output)
{
    std::string name(1, '.');
    name.append(output.filename().string()).append(".partial-").append(std::to_string(getpid()));
    return output.parent_path() / name;
}

int RecordVideo(const VideoOptions& options)
{
    RunLog::Install(options.verbose);
    std::string ffmpeg;
    if (!FFmpegLibrary::Load(&ffmpeg))
    {
        std::fprintf(stderr, "videos cannot be written: %s\n", ffmpeg.c_str());
        return 1;
    }
    av_log_set_callback(&FFmpegLog);
    // The lines of the session end in the log of the project once it has opened.
    struct AppendLog
    {
        fs::path file;
        ~AppendLog()
        {
            if (!file.empty())
                RunLog::AppendTo(file);
        }
    } appendLog;

    // The settings are read when the application starts.
    OpenedProject opened;
    if (!opened.Start())
        return 1;
    const glm::ivec2 size =
        options.width > 0 ? glm::ivec2(options.width, options.height) : SizeFromSettings();
    if (size.x < 2 || size.y < 2 || size.x > kMaxSide || size.y > kMaxSide || size.x % 2 || size.y % 2)
    {
        std::fprintf(stderr,
                     "the capture settings give a picture of %d x %d pixels, which a video cannot have; "
                     "give --size WIDTHxHEIGHT\n",
                     size.x, size.y);
        return 1;
    }
    if (!opened.Open(options.project, float(size.x) / float(size.y)))
        return 1;
    appendLog.file = ProjectFile(fs::absolute(options.project)).parent_path() / "log.txt";
    vxApplication& app = opened.App();
    Core* core = app.GetCore();
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    CaptureManager* captures = core->GetCaptureManager();
    if (!keyFrames || !captures)
    {
        std::fprintf(stderr, "the application has no key-frame or capture manager\n");
        return 1;
    }

    // The sequence's length, unless the length is given; a project without key frames (or whose
    // key frames all stand at 0) is recorded as a still view.
    const int sequenceMs = keyFrames->GetEndTime();
    const bool sequence = sequenceMs > 0;
    const double seconds =
        options.seconds > 0.0 ? options.seconds : sequence ? double(sequenceMs) / 1000.0 : kStillSeconds;
    const int rate = std::clamp(ConfigManager::GetIntVariable("captureFrameRate"), 1, 1000);
    // A video of N seconds at R frames per second holds N x R frames (at least one).
    const int frames = int(std::max<long long>(std::llround(seconds * double(rate)), 1));
    std::printf("Recording %s: %s of %.3f s at %d frames per second, %d x %d pixels, into %s\n",
                options.project.c_str(), sequence ? "its key-frame sequence" : "a still view", seconds, rate,
                size.x, size.y, options.output.c_str());
    std::fflush(stdout);

    PictureProgress progress("Preparing the view");
    PrepareView(opened, size, progress);

    const fs::path partialBase = PartialBase(options.output);
    const fs::path partial = partialBase.string() + ".mp4";
    std::error_code error;
    // The unfinished file goes on every way out: the end of this function, an exception, and
    // the signals that end a program from outside (Ctrl-C, kill, a closed terminal).
    struct RemovePartial
    {
        fs::path file;
        explicit RemovePartial(fs::path path) : file(std::move(path)) { RemoveOnSignals(file); }
        ~RemovePartial()
        {
            std::error_code ignored;
            if (!file.empty())
                fs::remove(file, ignored);
            RemoveOnSignals(fs::path());
        }
    } removePartial{partial};

    // The writer runs without an end of its own: the recording ends it after its frames.
    auto writer = std::make_shared<KeyFrameCaptureReceiver>(partialBase.string(), size, kNoEndMs, core);
    if (!writer->IsOpen())
    {
        std::fprintf(stderr, "the video %s could not be started (see the lines above)\n", options.output.c_str());
        return 1;
    }
    captures->SetReciever(writer);
    keyFrames->SetShouldStartCapture(true);
    const float step = 1.0f / float(rate);
    RecordingProgress recording(frames);
    // The sound track: silence as long as the pictures (nothing plays in a command-line
    // recording), so that players see a sound track of the video's length.
    const std::vector<int16_t> silence(size_t(kAudioRate / rate + 1), 0);
    int64_t samplesPushed = 0;
    int waited = 0;
    bool complete = true;
    // Drawing a picture costs far more than encoding it. A still view shows one picture: it is
    // drawn once, and every later frame takes it again through the capture manager (its noise
    // of sampling then does not flicker from frame to frame either).
    const bool still = !sequence;
    while (!writer->IsDone() && writer->GetFramesWritten() + writer->GetFramesSkipped() < frames)
    {
        const int handled = writer->GetFramesWritten() + writer->GetFramesSkipped();
        if (still && writer->GetFramesWritten() > 0 && captures->GetLastRaster().Valid())
            captures->PushCapturedFrame(captures->GetLastRaster());
        else
        {
            // The capture manager steps the sequence to the writer's next frame time.
            app.Update(step);
            if (keyFrames->GetIsCapturing() && writer->IsFrameNeeded())
            {
                // The view of this frame is drawn once so that the volume streams what it shows,
                // and the picture is taken when every block of it has arrived.
                app.OffScreenRender(size);
                for (int update = 0; update < kMaxFrameStreamingUpdates; ++update)
                {
                    opened.WaitForReads();
                    if (opened.Streamed())
                        break;
                    app.Update(0.0f);
                }
            }
            captures->DoOffScreenRender(&app);
        }
        const int now = writer->GetFramesWritten() + writer->GetFramesSkipped();
        if (now == handled)
        {
            // No picture was taken: the capture started, or the scene is not ready.
            if (++waited > kMaxStartUpdates)
            {
                std::fprintf(stderr, "the scene did not become ready for a picture after %d frames\n", waited);
                complete = false;
                break;
            }
            continue;
        }
        const int64_t samples = int64_t(now) * kAudioRate / rate;
        const int count = int(std::min<int64_t>(samples - samplesPushed, int64_t(silence.size())));
        if (count > 0)
        {
            captures->PushAudioBuffer(silence.data(), count * int(sizeof(int16_t)));
            samplesPushed += count;
        }
        recording.Frame(now);
    }
    recording.End();
    // Done once it has handled a frame past an end at 0; the capture manager then removes the
    // finished writer and ends the capture (the key-frame clock and the rendering settings come
    // back).
    writer->SetEndTime(0);
    app.Update(step);
    captures->SetReciever(nullptr);
    const int written = writer->GetFramesWritten();
    const int skipped = writer->GetFramesSkipped();
    writer.reset(); // the last holder: the file is finished
    if (!complete || written == 0)
    {
        std::fprintf(stderr, "the video %s was not written: %d frames recorded\n", options.output.c_str(), written);
        return 1;
    }
    if (!fs::exists(partial, error))
    {
        std::fprintf(stderr, "the video %s was not written (see the lines above)\n", options.output.c_str());
        return 1;
    }
    fs::rename(partial, options.output, error);
    if (error)
    {
        std::fprintf(stderr, "cannot write %s: %s\n", options.output.c_str(), error.message().c_str());
        return 1;
    }
    removePartial.file.clear();
    std::printf("Video       %s\n", options.output.c_str());
    std::printf("Frames      %d of %d x %d pixels at %d per second (%.3f s)%s\n", written, size.x, size.y, rate,
                double(written) / double(rate),
                skipped ? (" and " + std::to_string(skipped) + " skipped").c_str() : "");
    return 0;
}
} // namespace

void PrintVideoUsage(std::FILE* out)
{
    std::fprintf(
        out,
        "usage: lumetra-cli video PROJECT --output FILE.mp4 [--seconds N] [--size WxH] [--verbose]\n"
        "\n"
        "Records the key-frame sequence of a project (its .vxg file or its folder) into an MP4 video (H.264), or\n"
        "a still view of the project when it has none. Works without a display. Exits with 0 when the video is\n"
        "written, 1 when it could not be, 2 for wrong arguments.\n"
        "\n"
        "  --output FILE.mp4  the video written (an existing file is replaced only once the new one is complete)\n"
        "  --seconds N        the video's length in seconds (default: the key-frame sequence's length, 5 for a\n"
        "                     still view); the frame rate is the setting captureFrameRate\n"
        "  --size WxH         the picture size, even numbers from 2 to 16384 (default: from the settings\n"
        "                     videoCaptureResolution and videoCaptureMode, 1920x1080 as shipped)\n"
        "  --verbose          shows the engine's warnings and information lines as well; they always go to the\n"
        "                     project's log.txt\n"
        "  --help             shows this text\n");
}

bool ParseVideoArguments(const std::vector<std::string>& args, VideoOptions& options)
{
    options = VideoOptions();
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--output" && hasValue)
            options.output = args[++i];
        else if (arg == "--seconds" && hasValue)
        {
            const std::string& text = args[++i];
            char* end = nullptr;
            errno = 0;
            const double value = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0.001 ||
                value > kMaxSeconds)
                return Refuse("--seconds takes a number of seconds from 0.001 to 86400", text);
            options.seconds = value;
        }
        else if (arg == "--size" && hasValue)
        {
            const std::string& text = args[++i];
            const size_t x = Lower(text).find('x');
            const int width = x == std::string::npos ? 0 : ParseSide(text.substr(0, x));
            const int height = x == std::string::npos ? 0 : ParseSide(text.substr(x + 1));
            if (width == 0 || height == 0)
                return Refuse("--size takes WIDTHxHEIGHT, even numbers of pixels from 2 to 16384 (for example "
                              "1280x720)",
                              text);
            options.width = width;
            options.height = height;
        }
        else if (arg == "--verbose")
            options.verbose = true;
        else if (options.project.empty() && !arg.empty() && arg[0] != '-')
            options.project = arg;
        else
        {
            const bool option = !arg.empty() && arg[0] == '-';
            const bool needsValue = arg == "--output" || arg == "--seconds" || arg == "--size";
            return Refuse(needsValue ? "this option needs a value"
                          : option   ? "unknown option"
                                     : "unexpected argument (one PROJECT)",
                          arg);
        }
    }
    if (options.project.empty())
        return Refuse("no project given", "");
    if (options.output.empty())
        return Refuse("no output given (--output FILE.mp4)", "");
    if (Lower(options.output.extension().string()) != ".mp4" || options.output.stem().empty())
        return Refuse("the output is an MP4 file: its name ends in .mp4", options.output.string());
    return true;
}

bool CheckVideoPaths(const VideoOptions& options)
{
    std::error_code error;
    const fs::path project = ProjectFile(fs::absolute(options.project, error));
    if (project.empty() || Lower(project.extension().string()) != ".vxg")
    {
        std::fprintf(stderr, "no project at %s (a .vxg file, or a folder holding one)\n", options.project.c_str());
        return false;
    }
    if (const std::string why = WhyNotShown(project); !why.empty())
    {
        std::fprintf(stderr, "cannot record %s: %s\n", project.c_str(), why.c_str());
        return false;
    }
    const fs::path output = fs::absolute(options.output, error);
    if (fs::is_directory(output, error))
    {
        std::fprintf(stderr, "cannot write %s: it is a folder\n", options.output.c_str());
        return false;
    }
    if (!OutputFolderExists(output, options.output))
        return false;
    // A file of our own beside the output proves that the folder takes it.
    const fs::path probe = PartialBase(output).string() + ".probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        std::fprintf(stderr, "cannot write %s: %s\n", options.output.c_str(), std::strerror(errno));
        return false;
    }
    ::close(fd);
    fs::remove(probe, error);
    return true;
}

int RunVideoJob(const std::vector<std::string>& args)
{
    try
    {
        VideoOptions options;
        if (!ParseVideoArguments(args, options))
            return 2;
        if (!CheckVideoPaths(options))
            return 1;
        options.output = fs::absolute(options.output);
        if (!HasDisplay())
        {
            std::fprintf(stderr, "lumetra-cli video needs a display (DISPLAY is not set)\n");
            return 1;
        }
        return RecordVideo(options);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf(stderr, "lumetra-cli video stopped: not enough memory\n");
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "lumetra-cli video stopped: %s\n", ErrorCapture::Bounded(e.what()).c_str());
    }
    return 1;
}
