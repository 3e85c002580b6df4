// The application object and what a host needs to start the engine and draw: vxApplication (the
// host's side of the main loop the execution driver otherwise runs), the Core it builds, the
// execution driver, the about information, and the viewport sizes the host fills.
//
// A host that drives the application itself calls, on the one thread that owns the window's GL
// context: SetupFileSystem; once the context exists SetDPI, SetHasGlfw, Init (0: ready) and,
// with a window of the engine's own, InjectHWND with its native handle (here: the X11 window);
// then each frame Update with the time step, OnShow when the window has just come to the
// foreground, SetScreenViewportSize and DrawAll; between frames the input events, the project
// calls and the image calls; at exit Free, then CSharp_delete_vxApplication.
//
// The image calls return new rasters the host deletes (CSharp_delete_Raster); the accessors
// return borrowed addresses that live as long as the application. The input events are the
// addresses of event records laid out by the host as the engine declares them
// (src/sbframework/sbbasicevents.h).

%{
#include "aboutjsonparser.h"
#include "core.h"
#include "executiondriver.h"
#include "multiplayer/multiplayerserver.h"
#include "sbframework/sbbasicevents.h"
#include "usagereporter/usagereporter.h"
#include "vxapplication.h"
%}

class MultiplayerServer;
class UsageReporter;
class AboutJSONParser;
namespace SB
{
class CameraFreeFlightController;
namespace BasicEvents
{
struct OnKeyEvent;
struct OnCharEvent;
struct OnMouseMoveEvent;
struct OnMouseButtonEvent;
struct OnScrollEvent;
struct OnJoystickMoveEvent;
}

struct ScreenBufferSizes
{
    int32_t m_framebufferWidth;
    int32_t m_framebufferHeight;
    int32_t m_windowWidth;
    int32_t m_windowHeight;
};
} // namespace SB

class AudioRecorder;
class AudioScene;
class AvatarManager;
class BaseProject;
class CaptureManager;
class CardManager;
class ConfettiManager;
class CorvailRelay;
class DDEHandler;
class DrawingManager;
class DroneCamera;
class GeometryRenderer;
class HUD;
class ImageArc;
class ImageRender;
class InputManager;
class KeyFrameManager;
class LabelTextureFactory;
class MenuStateMachine;
class MonitorLaser;
class MultiplayerClient;
class MultiplayerServer;
class NarrationLibrary;
class NarrationPlayer;
class ObjectScene;
class Podium;
class PresentationLibrary;
class PresentationManager;
class PresentationsDataSupplier;
class Preview;
class PythonScriptLibrary;
class RoomManager;
class ScreenSaver;
class ServerSecretaryRelay;
class SupplementalFileManager;
class SupplementalLibrary;
class Tablet;
class Teleprompter;
class TeleprompterScriptLibrary;
class UserGeometrySync;
class VRSelector;
class ViewDataSupplier;
class VirtualDisplay;
class VolumeLibrary;
class VoxelProject;
class Wristwatch;
namespace SB
{
class Camera;
class EventManager;
class IMaterialFactory;
class VRWorldTransform;
}
namespace StateSync
{
class WorldState;
}
namespace VoiceCmd
{
class VoiceCommandManager;
}

// The engine's owner object. The getters hand out the managers it owns (borrowed: the Core
// deletes them), null for a manager it did not make (the graphics managers of a Core made
// without graphics).
class Core
{
public:
    Core();
    Core(glm::ivec2 dpi, bool graphics);
    %extend {
        Core(glm::ivec2 dpi) { return new Core(dpi, true); }
    }
    ~Core();

    VoxelProject* GetAttachedProject() const;
    VoxelProject* GetCurrentProject() const;
    VoxelProject* GetPreviousProject() const;
    BaseProject* GetProject() const;
    AudioRecorder* GetAudioRecorder() const;
    AudioScene* GetAudioScene() const;
    AvatarManager* GetAvatarManager() const;
    SB::Camera* GetCamera() const;
    CaptureManager* GetCaptureManager() const;
    CardManager* GetCardManager() const;
    ConfettiManager* GetConfettiManager() const;
    CorvailRelay* GetCorvailRelay() const;
    DDEHandler* GetDDEHandler() const;
    DrawingManager* GetDrawingManager() const;
    DroneCamera* GetDroneCamera() const;
    SB::EventManager* GetEventManager() const;
    GeometryRenderer* GetGeometryRenderer() const;
    HUD* GetHUD() const;
    ImageArc* GetImageArc() const;
    ImageRender* GetImageRender() const;
    InputManager* GetInputManager() const;
    KeyFrameManager* GetKeyFrameManager() const;
    LabelTextureFactory* GetLabelTextureFactory() const;
    MultiplayerServer* GetLocalServer() const;
    SB::IMaterialFactory* GetMaterialFactory() const;
    MenuStateMachine* GetMenuStateMachine() const;
    MonitorLaser* GetMonitorLaser() const;
    MultiplayerClient* GetMultiplayerClient() const;
    NarrationLibrary* GetNarrationLibrary() const;
    NarrationPlayer* GetNarrationPlayer() const;
    ObjectScene* GetObjectScene() const;
    Podium* GetPodium() const;
    PresentationLibrary* GetPresentationLibrary() const;
    PresentationManager* GetPresentationManager() const;
    PresentationsDataSupplier* GetPresentationsDataSupplier() const;
    Preview* GetPreview() const;
    PythonScriptLibrary* GetPythonScriptLibrary() const;
    RoomManager* GetRoom() const;
    ScreenSaver* GetScreenSaver() const;
    ServerSecretaryRelay* GetServerSecretaryRelay() const;
    SupplementalFileManager* GetSupplementalFileManager() const;
    SupplementalLibrary* GetSupplementalLibrary() const;
    Tablet* GetTablet() const;
    Teleprompter* GetTeleprompter() const;
    TeleprompterScriptLibrary* GetTeleprompterScriptLibrary() const;
    UserGeometrySync* GetUserGeometrySync() const;
    VRSelector* GetVRSelector() const;
    SB::VRWorldTransform* GetVRWorldTransform() const;
    ViewDataSupplier* GetViewDataSupplier() const;
    VirtualDisplay* GetVirtualDisplay() const;
    VoiceCmd::VoiceCommandManager* GetVoiceCommandManager() const;
    VolumeLibrary* GetVolumeLibrary() const;
    StateSync::WorldState* GetWorldState() const;
    Wristwatch* GetWristwatch() const;
    void CloseProjects();
    void ResetProjectSelection() const;
    void LoadFontStyles();
    bool HasAttachedProject() const;
    bool HasBoundProject() const;
    void SetAttachedProject(VoxelProject* project);
    void SetProject(BaseProject* project);
    void SetPreview(Preview* preview);
    int GetBuildNumber() const;
    void SetBuildNumber(int number);
    int GetVRamSizeGLint() const;
    void SetVRamSizeGLint(int query);
};

class vxApplication;

class ExecutionDriver
{
public:
    ExecutionDriver();
    ~ExecutionDriver();

    int Initialize(bool installCrashDump = true);
    int RunAsync(bool console, bool autoUpdate, bool installCrashDump = true);
    void Update();
    void RequestUpdate();
    void Wait();
    void Terminate();
    void Close();
    static void DoUpdateFinalize();
    void BringBackground();
    void BringForeground();
    bool IsGoingToEnterBackground() const;
    bool IsGoingToEnterForeground() const;
    bool IsGoingToExit();
    bool IsRunningBringBackground() const;
    bool IsRunningForeground() const;
    void SetCloseToBackground(bool toBackground);
    void SetIsChildWindow(bool child);
    %extend {
        // The window with its frame and title bar.
        void SetDecorated() { $self->SetDecorated(true); }
    }
    vxApplication* GetApp();
    void* GetHWND() const;
};

class AboutJSONParser
{
public:
    AboutJSONParser();
    ~AboutJSONParser();

    struct AboutLicenseEntry
    {
        std::string name;
        std::string license;
        std::string website;
    };
    // The libraries' list is read as the field itself and written as a copy of the list given.
    struct LicenseJson
    {
        std::string version;
        std::string revisionDate;
        bool isValid;
        %extend {
            std::vector<AboutJSONParser::AboutLicenseEntry>* voxariaLibs_get() { return &$self->VoxariaLibs; }
            void voxariaLibs_set(std::vector<AboutJSONParser::AboutLicenseEntry>* libraries)
            {
                if ($self && libraries)
                    $self->VoxariaLibs = *libraries;
            }
        }
    };

    void ParseAboutInfo();
    std::vector<AboutJSONParser::AboutLicenseEntry> GetLicenseList() const;
    AboutJSONParser::AboutLicenseEntry GetLicenseEntry(std::string name) const;
};

class vxApplication
{
public:
    vxApplication();
    virtual ~vxApplication();

    void SetupFileSystem();
    void SetDPI(int x, int y);
    void SetHasGlfw(bool hasGlfw);
    bool GetHasGlfw() const;
    int Init();
    void InjectHWND(void* hwnd);
    void OnShow();
    void SetScreenViewportSize(SB::ScreenBufferSizes const& sizes);
    void SetVRViewportSize(SB::ScreenBufferSizes const& sizes);
    void Update(float dt);
    void DrawAll();
    void OnKeyPressed(SB::BasicEvents::OnKeyEvent const& event);
    void OnCharEvent(SB::BasicEvents::OnCharEvent const& event);
    void OnMouseMove(SB::BasicEvents::OnMouseMoveEvent const& event);
    void OnMousePressed(SB::BasicEvents::OnMouseButtonEvent const& event);
    void OnScrollEvent(SB::BasicEvents::OnScrollEvent const& event);
    void OnJoystickMove(SB::BasicEvents::OnJoystickMoveEvent const& event);
    void OnHotKey(int id);
    // The two path texts as the host gives them: a null path opens nothing (false), a null
    // attached path is none.
    bool OpenProjectByPath(char const* path, char const* attachedPath, bool flag);
    %extend {
        bool OpenProjectByPath(char const* path, char const* attachedPath)
        {
            return $self->OpenProjectByPath(path, attachedPath, false);
        }
        bool OpenProjectByPath(char const* path) { return $self->OpenProjectByPath(path, "", false); }
    }
    void OpenProjectList();
    void OpenHelpMenu();
    void CloseOpenedProject();
    std::vector<ServerInfo> DiscoverLocalServers();
    void GenerateCubeMap();
    virtual Raster GrabScreen(glm::ivec2 size, bool alpha = false);
    virtual Raster OffScreenRender(glm::ivec2 size, bool alpha = false, float fieldOfView = 60.0f);
    virtual Raster OffScreenRenderStereoVR(glm::ivec2 size, bool alpha = false);
    // The Core that Init built: null before Init and after Free.
    Core* GetCore();
    AboutJSONParser* GetAboutJSONParser() const;
    SB::CameraFreeFlightController* GetCameraController() const;
    MultiplayerServer* GetLocalServer() const;
    UsageReporter* GetUsageReporter() const;
    std::string GetBuildNumber() const;
    std::string GetGitDescribe() const;
    int GetSwapInterval() const;
    void Free();
};
