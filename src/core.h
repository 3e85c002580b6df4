// Core: the single owner of the engine's managers.
//
// The application creates one Core in vxApplication::Init and every subsystem reaches every other
// one through its getters. So far it holds what the cameras, the desktop input, the models and the
// overlay geometry need: the event manager (the one dispatcher of window events), the geometry
// renderer and the user-geometry sync, the input manager with its three receivers registered there,
// the VR world transform, the main camera, the material factory of model surfaces, the project
// binding, the multi-user client, narration player and world state that the subsystems of those
// install, and the confetti. The remaining managers join as their subsystems are built.
//
// Built with graphics (the application has a window), the Core creates the event manager, the
// geometry renderer (no clip-plane slots) and the user-geometry sync, the input manager, the world
// transform, the camera, the VR selector and the confetti manager, and, when a GL context is
// current (the GL entry points are loaded), the renderer's programs, the material factory, which
// reads "Materials.xml" at once, the label texture factory and the heads-up display (its GUI from
// "HUDTemplate.xml" below the GUI loader's scheme path); without graphics every one of them stays
// null. Getters return the stored member, null when it was not created.
//
// Lifetime: the event manager is created first and destroyed last, so that every receiver
// registered with it (the input manager's, the controllers') can leave it on destruction; the
// controllers that the application registers must be destroyed before the Core.
//
// Threads: built, used and destroyed on the frame-loop thread; no locks.
#pragma once

#include <memory>

#include <glm/glm.hpp>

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
class BaseProject;
class GeometryRenderer;
class HUD;
class ConfettiManager;
class InputManager;
class LabelTextureFactory;
class MaterialFactory;
class MultiplayerClient;
class NarrationPlayer;
class UserGeometrySync;
class VoxelProject;
class VRSelector;

class Core
{
public:
    // dpi: the window's horizontal and vertical dots per inch (for the virtual displays, not
    // built yet). graphics: whether the application has a window and a GL context.
    Core(glm::ivec2 dpi, bool graphics);
    // Without graphics.
    Core();
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    SB::EventManager* GetEventManager() const { return m_eventManager.get(); }
    // The overlay renderer of world-space geometry (pointer rays, crosses, ...), cleared, filled
    // and drawn every frame.
    GeometryRenderer* GetGeometryRenderer() const { return m_geometryRenderer.get(); }
    // The recorder of the local user's geometry for the other users of a session.
    UserGeometrySync* GetUserGeometrySync() const { return m_userGeometrySync.get(); }
    InputManager* GetInputManager() const { return m_inputManager.get(); }
    SB::VRWorldTransform* GetVRWorldTransform() const { return m_vrWorldTransform.get(); }
    SB::Camera* GetCamera() const { return m_camera.get(); }
    // The material factory that model loading (SB::Scene::SetMaterialFactory) uses.
    SB::IMaterialFactory* GetMaterialFactory() const;
    // The heads-up display (with graphics and a GL context; initialised at 1920 x 1080 pixels,
    // 50 DPI).
    HUD* GetHUD() const { return m_hud.get(); }
    // Texts rendered into textures (with graphics and a GL context).
    LabelTextureFactory* GetLabelTextureFactory() const { return m_labelTextureFactory.get(); }
    // Desktop or headset (with graphics).
    VRSelector* GetVRSelector() const { return m_vrSelector.get(); }
    // The multi-user client; null until one is installed.
    MultiplayerClient* GetMultiplayerClient() const { return m_multiplayerClient.get(); }
    // Installs the multi-user client, replacing (and deleting) the one before. The multi-user
    // subsystem creates its client here once it exists.
    void SetMultiplayerClient(std::unique_ptr<MultiplayerClient> client);
    // The narration player; null until one is installed (by the narration subsystem), which
    // replaces and deletes the one before.
    NarrationPlayer* GetNarrationPlayer() const { return m_narrationPlayer.get(); }
    void SetNarrationPlayer(std::unique_ptr<NarrationPlayer> player);
    // The shared world state of multi-user sessions; null until one is installed (by the
    // multi-user subsystem), which replaces and deletes the one before.
    StateSync::WorldState* GetWorldState() const { return m_worldState.get(); }
    void SetWorldState(std::unique_ptr<StateSync::WorldState> worldState);
    // The confetti (created with graphics).
    ConfettiManager* GetConfettiManager() const { return m_confettiManager.get(); }

    // The GL enumerant with which glGetIntegerv reports free video memory in KiB, chosen by
    // the application at start-up for the graphics driver; 0 when the driver has no such
    // query (then the setting "videoMemoryMB" stands in for the size of video memory).
    int GetVRamSizeGLint() const { return m_vramSizeGLint; }
    void SetVRamSizeGLint(int query) { m_vramSizeGLint = query; }

    // --- Project binding -------------------------------------------------------------------

    // Deletes the bound project and binds project (owned from now on; may be null).
    void SetProject(BaseProject* project);
    // Deletes the bound project.
    void CloseProjects();
    // The bound project; null when none is open.
    BaseProject* GetProject() const { return m_project; }
    // The project the user works on: the voxel project of the bound project, null when none is
    // open or the bound project has no voxel project.
    VoxelProject* GetCurrentProject() const;

private:
    std::unique_ptr<SB::EventManager> m_eventManager;
    std::unique_ptr<GeometryRenderer> m_geometryRenderer;
    std::unique_ptr<UserGeometrySync> m_userGeometrySync;
    std::unique_ptr<InputManager> m_inputManager;
    std::unique_ptr<SB::VRWorldTransform> m_vrWorldTransform;
    BaseProject* m_project = nullptr;
    std::unique_ptr<SB::Camera> m_camera;
    std::unique_ptr<MaterialFactory> m_materialFactory;
    std::unique_ptr<MultiplayerClient> m_multiplayerClient;
    std::unique_ptr<NarrationPlayer> m_narrationPlayer;
    std::unique_ptr<StateSync::WorldState> m_worldState;
    std::unique_ptr<ConfettiManager> m_confettiManager;
    int m_vramSizeGLint = 0;
    std::unique_ptr<VRSelector> m_vrSelector;
    std::unique_ptr<LabelTextureFactory> m_labelTextureFactory;
    std::unique_ptr<HUD> m_hud;
};
