// The engine's application object. ExecutionDriver holds one by value and drives it on the
// thread that owns the window: SetupFileSystem before the window exists, SetDPI and
// SetHasGlfw, Init, InjectHWND, then Update and (while the window is in the foreground)
// DrawAll once per frame. Window input arrives through the On* members, called by the
// window's callbacks inside the event poll of the frame (or by the host in manual mode).
//
// Init creates the Core, the about information, the version checker and the usage reporter.
// With a window it also sets up the main camera, the VR world transform, the two desktop
// camera controllers (free flight and trackball, whose receivers join the Core's event manager
// beside the input manager's), the debug text overlay, the root menu state, the tool chain, the
// sky box's render queue, the off-screen capture and post-processing targets, the render
// schemes and the DICOM decoders. Free releases all of it (every GL object included), so that
// a later Init starts afresh. Update runs the per-frame work of what exists, and DrawAll
// clears the frame.
//
// An application moves but does not copy: it owns its Core and everything Init created.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec2.hpp>

#include "sbframework/sbbasicevents.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"

class AboutJSONParser;
namespace SB
{
class ZipReader;
}
class Core;
struct ServerInfo;
class Raster;
class DebugTextOverlay;
class MultiplayerClient;
class MultiplayerServer;
class RoomManager;
class Toolchain;
class UsageReporter;
class VersionChecker;
class VRSelector;
namespace VoiceCmd
{
class VoiceCommandManager;
}
namespace StateSync
{
class WorldState;
}
namespace SB
{
class Camera;
class CameraFreeFlightController;
class FBO;
class PostProcessChain;
class RenderQueue;
class TrackballController;
} // namespace SB

class vxApplication
{
public:
    vxApplication();
    // Releases what Init created (Free).
    virtual ~vxApplication();
    vxApplication(const vxApplication&) = delete;
    vxApplication& operator=(const vxApplication&) = delete;
    // The driver resets its application by assigning a new one: what this one created is
    // released first (silently when there is nothing), then the other's state moves in.
    vxApplication(vxApplication&& other) noexcept;
    vxApplication& operator=(vxApplication&& other) noexcept;

    // The folder holding libLumetra (empty when the system does not say).
    static boost::filesystem::path LibraryFolder();
    // Opens the resource archive "data.sb": beside the library's folder, then in its parent
    // folder, then in the ProgramFiles location; the first that opens is returned (an invalid
    // handle when none does). The working directory is never searched, so that an archive
    // planted where the program happens to be started cannot replace the program's resources.
    static SB::FileHandle OpenResourceArchive(const boost::filesystem::path& libraryFolder);
    // The reader of the opened resource archive. An archive that opened but cannot be read as
    // one (foreign bytes, cut short, damaged) is reported once, named with the reason; lookups
    // in it then find nothing and fall through to the resource search folders.
    static std::shared_ptr<SB::ZipReader> ReadResourceArchive(const SB::FileHandle& zipfile);
    // Mounts the resource archive that belongs to this library (OpenResourceArchive from the
    // library's folder, read by ReadResourceArchive) into the Resources location, also when it
    // is missing (lookups then fall through to the resource search folders), and returns its
    // file: invalid when none was found. The application's start and the Python module's
    // import both make the installed resources reachable this way.
    static SB::FileHandle MountResourceArchive();
    // Mounts the resource archive "data.sb", reads "buildInfo.txt", loads the user's settings
    // and sets the base folders of the resource loaders. Runs once, before other threads use
    // the file system.
    void SetupFileSystem();

    // Start-up: creates the Core (with graphics when SetHasGlfw(true) was called) and, with
    // graphics, the scene set-up (see the header comment); the GL steps run only when a GL
    // context is current (a host's own context: Init loads the GL functions for it, and Free
    // unloads them). Returns 0. A second Init releases what the first created first.
    int Init();
    // Releases everything Init created; without a core only logs that there is nothing to free.
    void Free();
    // The build number: 0 for "local", else the leading decimal number of the text (0 when
    // there is none).
    static int BuildNumberFromString(const std::string& text);
    // The width of the capture targets for a height: 16/9 of it, rounded toward zero.
    static int CaptureWidthForHeight(int height) { return (16 * height) / 9; }
    // The Core created by Init; null before Init and after Free.
    const Core* GetCore() const { return m_core.get(); }
    Core* GetCore() { return m_core.get(); }
    // The desktop free-flight controller; null without graphics.
    SB::CameraFreeFlightController* GetCameraController() const { return m_cameraController.get(); }
    AboutJSONParser* GetAboutJSONParser() const { return m_aboutInfo.get(); }
    VersionChecker* GetVersionChecker() const { return m_versionChecker.get(); }
    UsageReporter* GetUsageReporter() const { return m_usageReporter.get(); }
    // The debug text overlay; null without a GL context.
    DebugTextOverlay* GetDebugTextOverlay() const { return m_debugTextOverlay.get(); }
    // The off-screen capture target and the post-processing target; null before Init with a GL
    // context and after Free.
    SB::FBO* GetOffScreenTarget() const { return m_offScreenTarget.get(); }
    SB::FBO* GetPostProcessingTarget() const { return m_postProcessingTarget.get(); }
    SB::RenderQueue* GetRenderQueue() const { return m_renderQueue.get(); }
    const std::shared_ptr<Toolchain>& GetToolchain() const { return m_toolchain; }
    // Core's local server; requires Init.
    MultiplayerServer* GetLocalServer() const;
    int GetSwapInterval() const { return 1; }

    // One frame of updates (vxapplication_update.cpp); dt in seconds. Runs the managers that
    // exist in their order, the task manager's finished tasks and main-thread jobs (so the
    // projects that OpenProjectByPath asked for open here), follows the project a shared scene
    // names when its state was updated, updates the projects and the desktop controllers,
    // turns the bound project by the debug rotations (0.5 radians per second), and clears the
    // shared state's updated flag.
    void Update(float dt);
    // --- Drawing (frame-loop thread, GL context current) ----------------------------------

    // One frame: the GUI textures, the HUD, one scene pass per eye of the active VR device
    // (NullVR on the desktop: one eye, copied into the window), the frame handed to the device,
    // and the desktop overlay. An iconified window on the desktop stops after the HUD.
    void DrawAll();
    // Ends a frame's per-frame geometry: what the update and the drawing queued into the
    // geometry renderer, the brush strokes, the seat highlight and the projects' data slices
    // go, as after a drawn frame. For frames that draw nothing (the window in the background,
    // or iconified on the desktop), whose updates would otherwise add to them without end.
    void DiscardFrameGeometry();
    // One scene pass into the bound target: GL state, camera, sky, room, batched geometry,
    // post-processing, GUI and the volumes of the bound and attached project. depthTexture is
    // the target's depth texture (handed to the volume drawing); spare is not read; offScreen
    // when the off-screen renderer calls; capturePass while it works for a running capture;
    // fieldOfView the desktop camera's vertical angle in degrees.
    void NonGUIDraw(int depthTexture, bool multisample, bool spare, bool offScreen, bool capturePass,
                    float fieldOfView);
    // GUI work that renders into textures before the eye passes (the HUD's panel).
    void PreDrawGUI();
    // The VR GUI inside a scene pass.
    void DrawGUI(bool drawMenuGUI, bool drawRemoteMenus);
    // The desktop overlay after the eye passes.
    void DrawMonitorOnly();
    // The FXAA pass of the post-processing chain over the bound target (the argument is not
    // read); nothing while the chain has no filter on.
    void DrawPostProcessing(bool);
    // The frame's closing steps: sRGB writes on, the frame's input flag cleared, pending GL
    // errors dropped without logging.
    void DrawDebugGUI();
    // The camera's frustum from an eye's four tangents, and its pixels per radian from the
    // picture's height.
    void SetFOV(float tanLeft, float tanRight, float tanUp, float tanDown);
    // The default desktop viewpoint (nothing while a headset is in use).
    void ResetCameraTransformation();
    // Places the viewer at position looking along direction (or along rotation x (0, 0, -1)).
    // A vertical direction keeps the world's heading.
    void SetCameraTransformation(glm::vec3& position, glm::vec3& direction);
    void SetCameraTransformation(glm::vec3& position, glm::quat& rotation);

    // The scene as the camera sees it, size pixels, as an 8-bit RGB raster (RGBA with alpha),
    // through the off-screen target (its 16-sample form while "useMSAA" is on). Leaves the
    // off-screen colour texture bound on texture unit 0. An empty raster (logged) without a GL
    // scene or for a size without pixels.
    virtual Raster OffScreenRender(glm::ivec2 size, bool alpha = false, float fieldOfView = 60.0f);
    // A stereo 360-degree panorama (over-under, eye 0 on top) of size.x pixels square (4 F for
    // the PC layout, 2 F for "Stereo for Phone", F = size.x / 4 or / 2): twelve scene passes.
    virtual Raster OffScreenRenderStereoVR(glm::ivec2 size, bool = false);
    // Reads the box (0, 0, size) of the texture bound to GL_TEXTURE_2D on the active unit into
    // a new RGB8 (RGBA8) raster. Never reads more than the raster holds: a larger texture is
    // cut, a smaller one leaves the rest black (logged). Empty (logged) when no texture is bound.
    virtual Raster GrabScreen(glm::ivec2 size, bool alpha = false);
    // Writes the room as six 512 x 512 24-bit TGA cube faces "xp.tga", "xn.tga", "yp.tga",
    // "yn.tga", "zp.tga", "zn.tga" into the working directory; false (logged) when a file
    // cannot be written, which then does not exist under its name.
    bool GenerateCubeMap();

    // Called with the name of each drawing step as it runs (for tests and diagnostics); an
    // empty function removes it.
    using DrawTrace = std::function<void(const char* step)>;
    static void SetDrawTrace(DrawTrace trace);
    // The window is about to come to the foreground.
    void OnShow();
    void OnIconifyEvent(bool iconified) { m_isIconified = iconified; }

    // Window input (vxapplication_input.cpp): each event goes to every receiver of its type in
    // the Core's event manager (channel mask 255); without a Core (before Init) it is dropped.
    // Keys: the release of Backspace puts the projects back in their places in the room, the
    // release of Escape leaves the headset's full-screen picture, the release of V shows or
    // hides the VR prompt (all three are delivered too); F6, F7 and F8 start the debug rotation
    // of the bound project about X, Y and Z and F9 stops it (these four are never delivered).
    void OnKeyPressed(const SB::BasicEvents::OnKeyEvent& event);
    // Also moves the pointer (PointerFromWindow with the window size of the screen viewport
    // sizes) and, on the desktop, sends it as OnPointerMoveEvent {x, y, 0}.
    void OnMouseMove(const SB::BasicEvents::OnMouseMoveEvent& event);
    // The left button also becomes OnPointerButtonEvent {pressed, false, 0} on channel 1, on
    // the desktop.
    void OnMousePressed(const SB::BasicEvents::OnMouseButtonEvent& event);
    void OnScrollEvent(const SB::BasicEvents::OnScrollEvent& event);
    void OnCharEvent(const SB::BasicEvents::OnCharEvent& event);
    void OnJoystickMove(const SB::BasicEvents::OnJoystickMoveEvent& event);
    // Hot key 100 opens the profiler and log window; other ids do nothing.
    void OnHotKey(int id);
    // The pointer plane of a window: x' = (2x - width) / height, y' = 1 - 2y / height, so that
    // the window's height spans -1..1 and its centre is 0; (0, 0) for a window without height.
    static glm::vec2 PointerFromWindow(float x, float y, int width, int height);
    // The pointer position of the last mouse move.
    glm::vec2 GetPointerPosition() const { return glm::vec2(m_pointerPosition[0], m_pointerPosition[1]); }
    // The debug rotation about X (0), Y (1) or Z (2) is on.
    bool GetDebugRotation(int axis) const { return axis >= 0 && axis < 3 && m_keyFlags[1 + axis]; }

    // --- Opening projects ------------------------------------------------------------------

    // Opens the project file at path, with the project at attachedPath (may be null or empty)
    // attached to it: both get entries in the core's volume library (keyed by
    // LibraryKeyForPath), and the card manager is asked to restore the shared card (or a
    // default one) naming them. The projects open in the next Update (as a main-thread job of
    // the task manager). flag: the projects take the names the shared session gives them.
    // False, with nothing changed, when a path does not name a project file or there is no core.
    bool OpenProjectByPath(const char* path, const char* attachedPath, bool flag);
    // The key of a project file in the volume library: its full path (absolute, with symbolic
    // links resolved where the file exists).
    static std::string LibraryKeyForPath(const boost::filesystem::path& path);
    // Closes the bound and the attached project and the menus, asks for a new tool list and,
    // unless a narration or a presentation plays, puts the viewer back at the start place;
    // nothing without a bound project.
    void CloseOpenedProject();
    // Shows or hides the presentation room (also the release of the N key): the new state goes
    // to the other users, and the project menu redraws its room button.
    void ToggleVisibleRoom();
    static void ToggleVisibleRoom(Core& core);
    // The project browser: closes the bound project (when there is one) and the menus, then opens
    // the main menu above a new root state.
    void OpenProjectList();
    // Closes the open menus down to the first state that is not one, then opens the help menu.
    void OpenHelpMenu();
    // The shared-session servers of the local network: starts the Core's multi-user client when
    // it has not started, sends the discovery query (to the setting "discoveryAddress"), waits
    // 300 ms on the calling thread, reads the replies in one client update of 0.1 s and returns
    // the servers that answered. Empty (logged) before Init.
    std::vector<ServerInfo> DiscoverLocalServers();

    void SetDPI(int x, int y)
    {
        m_dpi[0] = x;
        m_dpi[1] = y;
    }
    void SetHasGlfw(bool hasGlfw) { m_hasGlfw = hasGlfw; }
    bool GetHasGlfw() const { return m_hasGlfw; }
    // Stores the handle here and in the Core (when there is one).
    void InjectHWND(void* hwnd);
    // Stores the sizes and hands them to the drone camera (when there is one).
    void SetScreenViewportSize(const SB::ScreenBufferSizes& sizes);
    // Stores the sizes and hands them to the menu-state machine (when there is one).
    void SetVRViewportSize(const SB::ScreenBufferSizes& sizes);

    std::string GetBuildNumber() const { return m_buildNumber; }
    std::string GetGitDescribe() const { return m_gitDescribe; }

private:
    // Delivers an event to the receivers of its type in the Core's event manager.
    template <typename T>
    void Deliver(const T& event);
    // Opens the projects that the shared state names: the library's projects when it knows
    // them, the placeholder projects when it does not, none for "\n".
    void FollowTrackingSpace();
    void FollowSharedProject(StateSync::WorldState& world, bool narrationPlays);
    void UpdateDebugRotation(float dt);
    // The users of the session on the room's text board, in their colours.
    void PushUserList(RoomManager& room, const StateSync::WorldState& world, const MultiplayerClient& client);
    // The local server's name and its users (address, loss, name) on the room's text board,
    // while it runs.
    void PushServerLines(RoomManager& room);
    // The placements of the bound and attached project and of their mesh sets: a local move
    // (the dirty flags) is sent to the session, otherwise the session's placement, when new
    // state arrived and it is set (not all zeros), is applied.
    void ExchangeTransformations(StateSync::WorldState& world, MultiplayerClient& client);
    // A name label (name and affiliation) over the head of each other user of the session,
    // queued as a billboard into the geometry renderer.
    void AddNameLabels(const StateSync::WorldState& world, const MultiplayerClient& client);
    // The other users of a shared session (or the narrator of a played narration) into the
    // geometry renderer and the avatar manager, before the batched geometry is drawn. Returns
    // whether the batched geometry is drawn in this pass.
    bool DrawUsers(SB::Camera* camera, bool capturing, int narrationState, bool thumbnail, int clientState);
    // The camera of a narration's video frame: the narrator's head (smoothed over the frames by
    // "cameraSmoothing"), or in the third person the recorded viewer; the volumes are refined
    // for that eye.
    void PlaceNarrationCamera(SB::Camera& camera);
    // Free without the report: releases everything Init created, the Core last but one (the
    // process-wide services follow it).
    void Release();
    // The scene set-up of Init with graphics.
    void InitScene();

    std::unique_ptr<SB::FBO> m_offScreenMultisampleTarget;
    std::unique_ptr<SB::FBO> m_offScreenTarget;
    std::unique_ptr<SB::FBO> m_postProcessingTarget;
    void* m_hwnd = nullptr;
    std::unique_ptr<SB::CameraFreeFlightController> m_cameraController;
    std::unique_ptr<SB::TrackballController> m_trackballController;
    bool m_frameInputFlag = false;
    float m_pointerPosition[2] = {0.0f, 0.0f};
    SB::ScreenBufferSizes m_vrViewportSizes{};
    SB::ScreenBufferSizes m_screenViewportSizes{};
    std::unique_ptr<VersionChecker> m_versionChecker;
    std::unique_ptr<UsageReporter> m_usageReporter;
    std::unique_ptr<DebugTextOverlay> m_debugTextOverlay;
    VoiceCmd::VoiceCommandManager* m_voiceCommandManager = nullptr;
    int m_dpi[2] = {0, 0};
    VRSelector* m_vrSelector = nullptr;
    std::shared_ptr<Toolchain> m_toolchain;
    std::unique_ptr<SB::RenderQueue> m_renderQueue;
    std::unique_ptr<Core> m_core;
    bool m_isIconified = false;
    bool m_hasGlfw = false;
    std::unique_ptr<AboutJSONParser> m_aboutInfo;
    // The first is cleared by the camera reset; the others are the debug rotations about X, Y
    // and Z.
    bool m_keyFlags[4] = {false, false, false, false};
    std::string m_buildNumber;
    std::string m_gitDescribe;
    int m_lastMultiplayerState = 1;
    int m_lastSkyboxID = 0;
    glm::mat4 m_narrationCameraRotation{1.0f};
    glm::vec3 m_narrationCameraPosition{0.0f};
    // Whether the room has a scene node to draw (asked once at start-up).
    bool m_roomAvailable = false;
    int m_lastUserId = -1;
    // The bound project the last frame saw: a change asks for a new tool list.
    const void* m_lastProject = nullptr;
    // The VR device's tracking space seen by the last frame; the desktop device's (seated) at start.
    int m_lastTrackingSpace = 1;
    std::unique_ptr<SB::PostProcessChain> m_postProcessing;
    // Init loaded the GL functions for a context of the host's (not the execution driver's);
    // Free unloads them.
    bool m_loadedGLForHost = false;
};

// The colour markup text of a 32-bit ARGB value: red, green, blue, alpha as two lower-case
// hexadecimal digits each (0xFF102030 gives "102030ff").
std::string argbInt2rgbaHexStr(int argb);

// The exported build number of the library: always -1.
extern "C" int GetBuildNumber();

// Imbues the file-path library with the user's default locale (the one the locale library
// builds for the empty name), so that narrow path strings convert to and from wide paths in
// it. The process-wide C and C++ locales stay as they are: number formatting elsewhere in the
// process must not change with the user's language. Reports nothing; a locale that cannot be
// built leaves the path library as it was.
void SetupPathLocale();
