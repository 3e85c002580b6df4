// The application of a manual-mode driver with a project opened in it, framed for a picture, as
// "lumetra-cli run", "view" and "video" use it; and the progress lines of drawing with it.
// Included only by the command-line host's sources. Threads: the main thread, which owns the
// driver's OpenGL context.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <unistd.h>

#include "configsettings/configmanager.h"
#include "core.h"
#include "errorcapture.h"
#include "logging.h"
#include "executiondriver.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "presentations/roommanager.h"
#include "sbframework/sbassert.h"
#include "projectfileio/datatypes.h"
#include "projectfileio/project.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "vxapplication.h"

// After the engine's headers, which bring the GL loader's declarations first.
#include <GLFW/glfw3.h>

namespace CliView
{
namespace fs = std::filesystem;

// Time spent at most on streaming the volume before the picture is taken.
constexpr std::chrono::seconds kMaxStreamingTime(120);
// How long the streaming of a damaged project goes on with nothing arriving before the blocks
// still to come are taken for ones that cannot come.
constexpr std::chrono::seconds kDamagedStall(2);
// How long the streaming waits for background reads when an update found no block to upload.
constexpr std::chrono::milliseconds kReadPoll(1);
// Frames spent at most on the histogram pass of the automatic window.
constexpr int kMaxWindowFrames = 30;
// The vertical field of view of the desktop camera, in degrees (the application's default for
// the window and for off-screen pictures).
constexpr float kFieldOfView = 60.0f;
// A volume whose extent along an axis is below this share of its largest extent across it is
// thin along that axis: it is shown face-on, across that axis.
constexpr float kThin = 0.25f;
// Room left around the framed volume: its nearest face takes at most 1 / kMargin of the
// picture's width or height.
constexpr float kMargin = 1.1f;
// The least distance, in room units, of the framing camera from the volume's nearest face (times
// kMargin): a volume one unit wide is first seen at arm's length, the room around it.
constexpr float kViewingDistance = 1.0f;

inline bool HasDisplay()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// The ".vxg" file of a project given as the file or as its folder ("<folder>/<name>.vxg" or the
// only ".vxg" file in it); empty when there is none.
inline fs::path ProjectFile(const fs::path& given)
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

// Why the project in file cannot be shown; empty when it can. A file that does not open as a
// project is refused with the engine's reason, and one whose conversion was interrupted (whole
// block records without an index, which no view shows) as such; a damaged one opens read-only
// from the blocks it still holds and is shown. Logs nothing: the reason is the caller's one
// line. Called before the engine's threads start (the log callback and the echo of reports are
// set aside meanwhile). shown, when given, receives the open project when it can be shown (an
// application that opens the file then shares it); otherwise the project is closed.
inline std::string WhyNotShown(const fs::path& file, ProjectIO::Project* shown = nullptr)
{
    const LoggingFuncType previous = LoggingFunc;
    const auto previousEcho = MessageEchoFunc;
    LoggingFunc = nullptr;
    MessageEchoFunc = nullptr;
    std::string why;
    {
        ErrorCapture capture;
        ProjectIO::Project project = ProjectIO::OpenProject(file.string());
        const ProjectIO::ProjectStatus status = project.GetStatus();
        if (status == ProjectIO::PS_CONVERSION_WAS_INTERRUPTED)
            why = "its conversion was interrupted, so it holds no index of its blocks (convert its input again)";
        else if (status != ProjectIO::PS_VALID)
            why = ErrorCapture::Bounded(
                capture.Text("it does not open as a project (status " + std::to_string(int(status)) + ")"));
        if (why.empty() && shown)
            *shown = project;
        else
            project.Close();
    }
    LoggingFunc = previous;
    MessageEchoFunc = previousEcho;
    return why;
}

// The extent of the placed volume's box in the room, along the room's axes.
inline glm::vec3 WorldExtent(const ITransformation& placement)
{
    const ITransformation::BoundingBox box = placement.GetBoundingBox();
    const glm::mat4 transform = placement.GetTransform();
    glm::vec3 low(std::numeric_limits<float>::max()), high(-std::numeric_limits<float>::max());
    for (int corner = 0; corner < 8; ++corner)
    {
        const glm::vec3 p((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                          (corner & 4) ? box.max.z : box.min.z);
        const glm::vec3 world(transform * glm::vec4(p, 1.0f));
        low = glm::min(low, world);
        high = glm::max(high, world);
    }
    return high - low;
}

// The coarsest levels of a project read ahead for the first view, at most.
constexpr uint64_t kReadAheadBytes = uint64_t(512) << 20;

// Asks the project's queue to read ahead the blocks of the coarsest levels of the frame that
// together take at most maxBytes (and a quarter of the block cache), coarsest first. The
// volume's streaming asks for a level only once the one above it has arrived, a frame later; a
// first view of the volume framed whole wants these levels, and blocks read meanwhile are
// uploaded by the frames that ask for them, without waiting for their reads. An application
// that opens the project while this handle is open shares its blocks (one open project per
// file), so the reads may start before it opens the project.
inline void ReadCoarseLevels(ProjectIO::Project file, int frame, uint64_t maxBytes)
{
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(file.GetDataType(), file.GetChannelCount());
    const uint64_t blockBytes = int(type) < 0 ? 0 : Raster::ComputeDataSize(type, file.GetBlockSize());
    const uint64_t budget = std::min(maxBytes, file.GetCacheSize() / 4);
    const int arity = file.GetTreeK() == 4 ? 4 : 8;
    if (blockBytes == 0)
        return;
    uint64_t first = 0, count = 1, total = 0;
    for (int level = 0; level <= file.GetPyramidHeight(); ++level, first += count, count *= uint64_t(arity))
    {
        if (count > budget / blockBytes || total + count * blockBytes > budget)
            return;
        total += count * blockBytes;
        for (uint64_t node = first; node < first + count; ++node)
            file.GetBlock(frame, int(node), true);
    }
}

// The application of a manual-mode driver with a project open in it.
class OpenedProject
{
public:
    // Starts the driver (hidden window, GL context current on this thread) and opens the project.
    // aspect: the picture's width / height, for the framing of the volume; 0 for the window's.
    // Starts the driver alone (the settings are read then); Open does it when it has not been
    // done. False, after a message, when there is no OpenGL 4.5 context.
    // report: the message is printed (else only a later Start or Open prints it, as a caller
    // that starts the driver ahead of its use wants). A driver that failed to start is not
    // started again.
    bool Start(bool report = true)
    {
        if (m_started)
            return true;
        if (!m_startFailed)
        {
            m_startFailed = m_driver.Initialize(false) != 0 || !m_driver.GetApp()->GetCore();
            if (!m_startFailed)
            {
                // The pictures show the project alone, without the presentation room round it.
                if (RoomManager* room = m_driver.GetApp()->GetCore()->GetRoom())
                    room->SetRoomVisibleState(false);
                m_started = true;
                return true;
            }
        }
        if (report)
            std::fprintf(stderr, "cannot open a window with an OpenGL 4.5 context\n");
        return false;
    }

    bool Open(const fs::path& given, float aspect)
    {
        const fs::path file = ProjectFile(fs::absolute(given));
        if (file.empty())
        {
            std::fprintf(stderr, "no project at %s\n", given.c_str());
            return false;
        }
        if (!Start())
            return false;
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
        if (aspect <= 0.0f)
        {
            int width = 0, height = 0;
            glfwGetFramebufferSize(glfwGetCurrentContext(), &width, &height);
            aspect = height > 0 ? float(width) / float(height) : 1.0f;
        }
        FrameVolume(aspect);
        return true;
    }

    // Places the volume where the project puts it in the room (its largest extent one unit, its
    // centre 1.2 above the floor) and the camera level with its centre, in front of it, as far
    // as the whole volume needs to be in view for a picture of this aspect (width / height) and
    // out of the head clipping.
    // The camera looks along +y, along +x at a volume thin in x. A volume thin in z (a few
    // planes, or a single image) would lie flat at eye level and show as a line: it is stood
    // upright instead, like a picture on a wall, its first row at the top and its first plane
    // nearest the camera.
    void FrameVolume(float aspect)
    {
        m_project->ResetPositionInRoom();
        ITransformation* placement = m_project->GetTransformation();
        if (!placement)
            return;
        glm::vec3 extent = WorldExtent(*placement);
        if (extent.z < kThin * std::max(extent.x, extent.y))
        {
            // Voxel x stays along world x, voxel y runs down (-z), voxel z away from the camera
            // (+y): a turn of -90 degrees about x. The box is centred on the placement's
            // position, which the turn keeps.
            placement->SetRotation(glm::rotate(glm::mat4(1.0f), -glm::half_pi<float>(), glm::vec3(1, 0, 0)));
            extent = WorldExtent(*placement);
        }
        m_project->SetIsTransformationDirty(true);
        const bool alongX = extent.x < kThin * std::max(extent.y, extent.z);
        glm::vec3 direction = alongX ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
        // Half the volume's width and height on the picture, and half its depth.
        const glm::vec2 half =
            0.5f * (alongX ? glm::vec2(extent.y, extent.z) : glm::vec2(extent.x, extent.z));
        const float depth = 0.5f * (alongX ? extent.x : extent.y);
        const float tanVertical = std::tan(glm::radians(kFieldOfView) * 0.5f);
        const float tanHorizontal = tanVertical * (aspect > 0.0f ? aspect : 1.0f);
        // The nearest face stays at least the viewing distance away (the room and the window's
        // lines below the volume stay in view), and beyond the head-clipping radius within which
        // the volume renderer leaves out the voxels around the viewer.
        const float clipping = std::max(DenseVoxelRenderer::HeadClippingRadius(), kViewingDistance);
        const float distance =
            depth +
            std::max(kMargin * std::max(half.x / tanHorizontal, half.y / tanVertical), kMargin * clipping);
        glm::vec3 position = placement->GetPosition() - distance * direction;
        m_driver.GetApp()->SetCameraTransformation(position, direction);
    }

    // Asks the project's queue to read ahead the coarsest levels for the first view (see
    // ReadCoarseLevels).
    void ReadAhead(uint64_t maxBytes)
    {
        if (m_project)
            ReadCoarseLevels(m_project->GetProjectFile(), m_project->GetOctree() ? m_project->GetOctree()->GetFrame() : 0,
                             maxBytes);
    }

    // Waits for the block reads of the project's last update (the application's update streams
    // the volume and follows the camera).
    void WaitForReads()
    {
        if (m_project)
            m_project->GetProjectFile().Wait();
    }
    // Blocks the last update uploaded.
    uint64_t UploadsThisFrame() const
    {
        const OctreeDriver* octree = m_project ? m_project->GetOctree() : nullptr;
        return octree ? octree->GetUploadsThisFrame() : 0;
    }
    // Whether every block the view wants is on the graphics card (an update before the first
    // drawing has not been told the view: its root alone is no complete view).
    bool Streamed() const
    {
        const OctreeDriver* octree = m_project ? m_project->GetOctree() : nullptr;
        return m_project && !m_project->IsBusy() && octree && octree->CutFollowsAView() &&
               octree->GetNotReadyCount() == 0 && octree->GetUploadsThisFrame() == 0;
    }

    // Whether the last update left every block the view wants on the graphics card, so that
    // the frame drawn after it shows them all: it streamed for the drawn view, none is still
    // to come, and none of the blocks it uploaded has children (the next update could replace
    // such a block by them).
    bool ViewComplete() const
    {
        const OctreeDriver* octree = m_project ? m_project->GetOctree() : nullptr;
        return m_project && !m_project->IsBusy() && octree && octree->CutFollowsAView() &&
               octree->GetNotReadyCount() == 0 && octree->GetParentUploadsThisFrame() == 0;
    }

    // While on, the frames drawn hand the view over to the volume's streaming without drawing
    // the volume (OctreeDriver::SetViewHandOverOnly).
    void HandOverViewOnly(bool on)
    {
        if (OctreeDriver* octree = m_project ? m_project->GetOctree() : nullptr)
            octree->SetViewHandOverOnly(on);
    }

    // Whether the last update streamed for the drawn view and left blocks of it to come.
    bool Streaming() const
    {
        const OctreeDriver* octree = m_project ? m_project->GetOctree() : nullptr;
        return m_project && !m_project->IsBusy() && octree && octree->CutFollowsAView() &&
               (octree->GetNotReadyCount() > 0 || octree->GetParentUploadsThisFrame() > 0);
    }

    // Blocks of the volume on the graphics card, and blocks of the current view still to come.
    uint64_t BlocksShown() const
    {
        const OctreeDriver* octree = m_project ? m_project->GetOctree() : nullptr;
        return octree ? octree->GetResidentCount() : 0;
    }
    // Whether the project's block file is damaged (opened read-only from what it still holds:
    // the blocks whose records were lost never arrive).
    bool Damaged() const { return m_project && !m_project->GetProjectFile().GetDamage().empty(); }
    uint64_t BlocksToCome() const
    {
        const OctreeDriver* octree = m_project ? m_project->GetOctree() : nullptr;
        return octree ? uint64_t(std::max(octree->GetNotReadyCount(), 0)) : 0;
    }
    // Whether a histogram pass of any kind is waiting for the next drawing (a new request is
    // taken only when none is).
    bool HistogramPending() const
    {
        const OctreeDriver* octree = m_project ? m_project->GetOctree() : nullptr;
        return octree && octree->IsHistogramRequested();
    }
    // Asks for the automatic window of the voxels in view, as the volume menu's button does;
    // false when there is no volume or another pass is still waiting.
    bool RequestAutomaticWindow()
    {
        if (!m_project || !m_project->GetOctree() || HistogramPending())
            return false;
        m_project->AutoWindow();
        return AutomaticWindowPending();
    }
    // Runs the requested pass (the automatic window's histogram) over the blocks the view
    // shows, without drawing them: the picture is drawn once the window is set.
    void RunPassWithoutDrawing()
    {
        if (OctreeDriver* octree = m_project ? m_project->GetOctree() : nullptr)
            octree->RunRequestedPassWithoutDrawing();
    }
    // Withdraws the plain histogram that follows an automatic window: a picture shows no
    // histogram, and the pass would cost as much as the window's own.
    void CancelHistogram()
    {
        if (OctreeDriver* octree = m_project ? m_project->GetOctree() : nullptr)
            octree->CancelHistogram();
    }
    // Withdraws the passes whose figures only the menus and the tablet show (the plain
    // histogram, colocalisation, the mask counts): a picture shows none of them, and each
    // would cost a pass over every shown voxel. An automatic window or threshold asked for
    // stays.
    void WithdrawDisplayPasses()
    {
        OctreeDriver* octree = m_project ? m_project->GetOctree() : nullptr;
        if (!octree)
            return;
        if (octree->IsHistogramRequested() && octree->GetHistogramKind() == 0)
            octree->CancelHistogram();
        octree->RequestColocalization(false);
        octree->RequestMaskCount(false);
    }
    // Whether the requested automatic window has not been computed yet.
    bool AutomaticWindowPending() const
    {
        const OctreeDriver* octree = m_project ? m_project->GetOctree() : nullptr;
        return octree && octree->IsHistogramRequested() && octree->GetHistogramKind() == 1;
    }

    ExecutionDriver& Driver() { return m_driver; }
    vxApplication& App() { return *m_driver.GetApp(); }

private:
    ExecutionDriver m_driver;
    bool m_started = false;
    bool m_startFailed = false;
    VoxelProject* m_project = nullptr; // owned by the core
};

// The progress of the picture step on the standard output: a line redrawn at most ten times a
// second on a terminal, otherwise a line per step.
class PictureProgress
{
public:
    // prefix: what the lines name ("Drawing the picture").
    explicit PictureProgress(std::string prefix) : m_prefix(std::move(prefix)) {}

    void Streaming(uint64_t shown, uint64_t toCome)
    {
        char text[96];
        std::snprintf(text, sizeof text, "streaming the volume: %llu blocks shown, %llu to come",
                      (unsigned long long)shown, (unsigned long long)toCome);
        Show("streaming the volume", text);
    }
    void Step(const char* step) { Show(step, step); }
    // Ends the redrawn line.
    void End()
    {
        if (m_terminal && !m_step.empty())
            std::printf("\n");
        std::fflush(stdout);
    }

private:
    using Clock = std::chrono::steady_clock;

    void Show(const std::string& step, const char* text)
    {
        const bool newStep = step != m_step;
        m_step = step;
        if (m_terminal)
        {
            if (!newStep && Clock::now() < m_nextRedraw)
                return;
            // Padded so that a shorter text covers a longer one.
            std::printf("\r%s: %-60s", m_prefix.c_str(), text);
            m_nextRedraw = Clock::now() + std::chrono::milliseconds(100);
        }
        else if (newStep)
        {
            std::printf("%s: %s\n", m_prefix.c_str(), step.c_str());
        }
        std::fflush(stdout);
    }

    const bool m_terminal = isatty(STDOUT_FILENO);
    const std::string m_prefix;
    std::string m_step;
    Clock::time_point m_nextRedraw;
};


// Streams the volume for a picture of this size, sets the window of the voxel values from the
// histogram of the voxels in view (the automatic window, as the volume menu's button does) so
// that the volume's features stand out of its background, and streams again for that window.
// Returns whether every block the view wants arrived (a message says so otherwise).
inline bool PrepareView(OpenedProject& opened, glm::ivec2 size, PictureProgress& progress)
{
    vxApplication& app = opened.App();
    // The first picture tells the volume's streaming what the camera sees (the drawing camera
    // and its pixels per radian stay with the volume); the following updates stream the blocks
    // that view needs without drawing, until every one is on the card.
    // Each update uploads the blocks read so far while the project's queue reads the next ones
    // (the uploads overlap the reads, as in the viewer's frames); an update that found nothing
    // to upload waits a moment for the reads.
    // A damaged project streams what it holds: once nothing has arrived for a while, the
    // blocks still to come are ones whose records were lost.
    const bool damaged = opened.Damaged();
    bool stalled = false;
    const auto stream = [&](bool handOverView)
    {
        bool streamed = false;
        const auto deadline = std::chrono::steady_clock::now() + kMaxStreamingTime;
        uint64_t lastShown = UINT64_MAX, lastToCome = UINT64_MAX;
        auto changed = std::chrono::steady_clock::now();
        for (int frame = 0; !streamed && !stalled && std::chrono::steady_clock::now() < deadline; ++frame)
        {
            app.Update(1.0f / 60.0f);
            opened.WithdrawDisplayPasses();
            if (frame == 0 && handOverView)
                app.OffScreenRender(size);
            streamed = frame > 0 && opened.Streamed();
            const uint64_t shown = opened.BlocksShown(), toCome = opened.BlocksToCome();
            progress.Streaming(shown, toCome);
            const auto now = std::chrono::steady_clock::now();
            if (shown != lastShown || toCome != lastToCome || opened.UploadsThisFrame() > 0)
            {
                lastShown = shown;
                lastToCome = toCome;
                changed = now;
            }
            else if (damaged && now - changed >= kDamagedStall)
                stalled = true;
            if (!streamed && opened.UploadsThisFrame() == 0)
                std::this_thread::sleep_for(kReadPoll);
        }
        return streamed;
    };
    bool streamed = stream(true);
    // The plain histogram the opening asked for is withdrawn (above) rather than waited for;
    // another pass still waiting (an automatic window the project asked for) runs first. The
    // passes run over the blocks the view shows without a picture of their own (one would be
    // drawn only to be thrown away).
    progress.Step("setting the window from the voxels' histogram");
    opened.WithdrawDisplayPasses();
    for (int frame = 0; frame < kMaxWindowFrames && opened.HistogramPending(); ++frame)
    {
        app.Update(1.0f / 60.0f);
        opened.WithdrawDisplayPasses();
        opened.RunPassWithoutDrawing();
    }
    if (!opened.RequestAutomaticWindow())
    {
        std::fprintf(stderr,
                     "the automatic window could not be asked for; the picture shows the stored window\n");
    }
    else
    {
        for (int frame = 0; frame < kMaxWindowFrames && opened.AutomaticWindowPending(); ++frame)
        {
            app.Update(1.0f / 60.0f);
            opened.RunPassWithoutDrawing();
        }
        if (opened.AutomaticWindowPending())
            std::fprintf(stderr,
                         "the automatic window was not computed; the picture shows the stored window\n");
        else
            opened.CancelHistogram();
        // The window changes no block the view wants (the drawing already told the streaming
        // what the camera sees): the updates only finish what is still on its way.
        streamed = stream(false);
    }
    progress.End();
    if (stalled)
        std::fprintf(stderr, "the blocks lost with the damaged part of the project cannot be shown; the picture "
                             "shows the %llu it still holds\n",
                     (unsigned long long)opened.BlocksShown());
    else if (!streamed)
        std::fprintf(stderr,
                     "the volume was still streaming after %d s; the picture shows what had arrived\n",
                     int(kMaxStreamingTime.count()));
    return streamed;
}
} // namespace CliView
