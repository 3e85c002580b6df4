// Core: the single owner of the engine's managers.
//
// The application creates one Core in vxApplication::Init and every subsystem reaches every
// other one through its getters. Core creates the managers in a fixed order (later ones are
// handed earlier ones, mostly through the Core pointer itself) and deletes them in another
// fixed order when it is destroyed; both orders are listed in core.cpp.
//
// Always created (also by Core() and by Core(dpi, false)): the six data libraries (volumes,
// supplemental files, narrations, presentations, Python scripts, teleprompter scripts), each
// loaded at once, and the card manager. With graphics everything else is created as well. The
// managers whose work needs a GL context (the geometry renderer's programs, the material
// factory, the label texture factory and the heads-up display) are created only when the GL
// entry points are loaded, so that a Core with graphics can be built in tests without a
// context; the font description is handed to the text engine likewise.
//
// The narration player, the shared world state and the multi-user client are made here; the
// player and the client may be replaced (SetNarrationPlayer, SetMultiplayerClient: tests put
// stand-ins there). Core deletes them in their place of the order.
//
// Project binding: the bound project (the one opened) and the attached project (a second one
// shown beside it); Core owns both.
//
// Lifetime: the event manager is created among the first and destroyed last, so that every
// receiver registered with it (the input manager's, the controllers') can leave it on
// destruction; the controllers that the application registers must be destroyed before Core.
//
// Threads: built, used and destroyed on the frame-loop thread; no locks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "sbframework/sbtextengine/textengine.h"

namespace SB
{
class Camera;
class EventManager;
class IMaterialFactory;
class VRWorldTransform;
} // namespace SB
namespace StateSync
{
class WorldState;
}
namespace VoiceCmd
{
class VoiceCommandManager;
}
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
class MaterialFactory;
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
class ViewDataSupplier;
class VirtualDisplay;
class VolumeLibrary;
class VoxelProject;
class VRSelector;
class Wristwatch;

// The font description "fonts/fonts.xml": the typefaces' font files (paths below the resources,
// in slot order regular, bold, italic, bold-italic; empty for a missing slot) in file order,
// and the styles.
struct FontDescription
{
    struct Style
    {
        std::string name;
        int height = 0;
        int stroke = 0;
        int shadow = 0;
    };
    std::vector<TypefaceFiles> typefaces;
    std::vector<Style> styles;
};

class Core
{
public:
    // Called with a manager's name when Core has created it (created true) and when it has
    // deleted it (false); for tests and diagnostics. Names are the class names; the second
    // virtual display is "VirtualDisplay (second)", the projects "BaseProject (bound)" and
    // "VoxelProject (attached)".
    using ManagerTrace = std::function<void(const std::string& name, bool created)>;
    // Installs the process's trace (an empty function removes it).
    static void SetManagerTrace(ManagerTrace trace);

    // dpi: the window's horizontal and vertical dots per inch (for the virtual displays).
    // graphics: whether the application has a window and a GL context.
    Core(glm::ivec2 dpi, bool graphics);
    // Only the libraries and the card manager, without the font file.
    Core();
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    SB::EventManager* GetEventManager() const;
    InputManager* GetInputManager() const;
    // The overlay renderer of world-space geometry (pointer rays, crosses, ...), cleared, filled
    // and drawn every frame.
    GeometryRenderer* GetGeometryRenderer() const;
    // The recorder of the local user's geometry for the other users of a session.
    UserGeometrySync* GetUserGeometrySync() const;
    // The first virtual display (the second one is reached through the menu-state machine).
    VirtualDisplay* GetVirtualDisplay() const;
    ObjectScene* GetObjectScene() const;
    MenuStateMachine* GetMenuStateMachine() const;
    // The material factory that model loading (SB::Scene::SetMaterialFactory) uses.
    SB::IMaterialFactory* GetMaterialFactory() const;
    SB::VRWorldTransform* GetVRWorldTransform() const;
    RoomManager* GetRoom() const;
    CorvailRelay* GetCorvailRelay() const;
    // Texts rendered into textures (with graphics and a GL context).
    LabelTextureFactory* GetLabelTextureFactory() const;
    // The bound project; null when none is open.
    BaseProject* GetProject() const { return m_project; }
    // The attached project; null when there is none.
    VoxelProject* GetAttachedProject() const { return m_attachedProject; }
    VoiceCmd::VoiceCommandManager* GetVoiceCommandManager() const;
    VolumeLibrary* GetVolumeLibrary() const;
    SupplementalLibrary* GetSupplementalLibrary() const;
    NarrationLibrary* GetNarrationLibrary() const;
    PresentationLibrary* GetPresentationLibrary() const;
    PythonScriptLibrary* GetPythonScriptLibrary() const;
    TeleprompterScriptLibrary* GetTeleprompterScriptLibrary() const;
    SupplementalFileManager* GetSupplementalFileManager() const;
    CardManager* GetCardManager() const;
    SB::Camera* GetCamera() const;
    KeyFrameManager* GetKeyFrameManager() const;
    // Desktop or headset (with graphics).
    VRSelector* GetVRSelector() const;
    MonitorLaser* GetMonitorLaser() const;
    ScreenSaver* GetScreenSaver() const;
    CaptureManager* GetCaptureManager() const;
    DroneCamera* GetDroneCamera() const;
    Teleprompter* GetTeleprompter() const;
    MultiplayerServer* GetLocalServer() const;
    // The multi-user client; null until one is installed.
    MultiplayerClient* GetMultiplayerClient() const;
    AudioScene* GetAudioScene() const;
    // The narration player (with graphics).
    NarrationPlayer* GetNarrationPlayer() const;
    // The shared world state of multi-user sessions; null until one is installed.
    StateSync::WorldState* GetWorldState() const;
    Tablet* GetTablet() const;
    ServerSecretaryRelay* GetServerSecretaryRelay() const;
    Wristwatch* GetWristwatch() const;
    PresentationManager* GetPresentationManager() const;
    AudioRecorder* GetAudioRecorder() const;
    // The heads-up display (with graphics and a GL context; initialised at 1920 x 1080 pixels,
    // 50 DPI).
    HUD* GetHUD() const;
    DDEHandler* GetDDEHandler() const;
    Podium* GetPodium() const;
    ViewDataSupplier* GetViewDataSupplier() const;
    ImageRender* GetImageRender() const;
    ImageArc* GetImageArc() const;
    Preview* GetPreview() const { return m_preview; }
    PresentationsDataSupplier* GetPresentationsDataSupplier() const;
    AvatarManager* GetAvatarManager() const;
    DrawingManager* GetDrawingManager() const;

    // Installers of the managers whose subsystems create them: each replaces (and deletes) the
    // one before.
    void SetMultiplayerClient(std::unique_ptr<MultiplayerClient> client);
    void SetNarrationPlayer(std::unique_ptr<NarrationPlayer> player);
    // The confetti (created with graphics).
    ConfettiManager* GetConfettiManager() const;

    // Values the application injects.
    void* GetHWND() const { return m_hwnd; }
    void InjectHWND(void* hwnd) { m_hwnd = hwnd; }
    // The GL enumerant with which glGetIntegerv reports free video memory; 0 when the driver
    // has no such query.
    int GetVRamSizeGLint() const { return m_vramSizeGLint; }
    void SetVRamSizeGLint(int query) { m_vramSizeGLint = query; }
    int GetBuildNumber() const { return m_buildNumber; }
    void SetBuildNumber(int number) { m_buildNumber = number; }
    // Replaces the preview pointer without deleting the old object (its owner keeps it); Core
    // deletes the preview it holds when it is destroyed.
    void SetPreview(Preview* preview) { m_preview = preview; }

    // --- Project binding -------------------------------------------------------------------

    // Deletes the bound and the attached project, then binds project (owned from now on; may
    // be null). Binding the project already bound keeps it (and drops the attached one).
    void SetProject(BaseProject* project);
    // Deletes the attached project (when it is another object) and stores project (owned).
    void SetAttachedProject(VoxelProject* project);
    // Deletes the bound and the attached project.
    void CloseProjects();
    bool HasAttachedProject() const { return m_attachedProject != nullptr; }
    // Which project the user works on follows two flags of the attached project: current (it is
    // the one the user works on) and bound (it moves with the bound project).
    //
    // The project the user works on: the attached project when there is one and it is marked
    // current, otherwise the voxel project of the bound project; null when neither exists.
    VoxelProject* GetCurrentProject() const;
    // The other one: the attached project when there is one and it is not current, otherwise the
    // voxel project of the bound project; null when neither exists.
    VoxelProject* GetPreviousProject() const;
    // Whether changes to the current project are to be repeated on the attached one: the
    // current project exists and is not itself an attached project, and the attached project
    // exists and is marked bound.
    bool HasBoundProject() const;
    // Makes the bound project's voxel project current and the attached project bound and not
    // current; clears both projects' move-mesh-only flag. Missing projects are skipped.
    void ResetProjectSelection() const;

    // Reads "fonts/fonts.xml" from the resources and hands its typefaces and styles to the text
    // engine (the fonts only with a GL context). A missing file or one without "typefaces" is
    // logged and leaves the text engine as it was.
    void LoadFontStyles();
    // Parses a font description; false (nothing filled) when the document is not XML or has no
    // "typefaces" element.
    static bool ParseFontDescription(const std::string& text, FontDescription& description);

private:
    template <typename T, typename... Args>
    T* Create(std::unique_ptr<T>& slot, const char* name, Args&&... args);
    template <typename T>
    void Destroy(std::unique_ptr<T>& slot, const char* name);
    void DeleteBoundProject();
    void DeleteAttachedProject();

    // The managers Core owns, declared in core.cpp in the order they are listed for Core
    // (~Core deletes them in its own order). They are kept out of this header, which most of
    // the engine includes, so that each manager's type is needed only where it is created.
    struct Managers;
    std::unique_ptr<Managers> m_managers;
    BaseProject* m_project = nullptr;
    VoxelProject* m_attachedProject = nullptr;
    Preview* m_preview = nullptr;
    void* m_hwnd = nullptr;
    int m_vramSizeGLint = 0;
    int m_buildNumber = 0;
};
