// Core: the single owner of the engine's managers.
//
// The application creates one Core in vxApplication::Init and every subsystem reaches every
// other one through its getters. So far it holds what the cameras, the desktop input and the
// models need: the event manager (the one dispatcher of window events), the input manager with
// its three receivers registered there, the VR world transform, the main camera, the material
// factory of model surfaces, the project binding, the multi-user client and world state, and the
// confetti. The remaining managers join as their subsystems are built.
//
// Built with graphics (the application has a window), the Core creates the event manager, the
// input manager, the world transform, the camera and the confetti manager, and, when a GL
// context is current (the GL entry points are loaded), the material factory, which reads
// "Materials.xml" at once; without graphics every one of them stays null. Getters return the
// stored member, null when it was not created.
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
class WorldStateView;
} // namespace StateSync
class BaseProject;
class ConfettiManager;
class InputManager;
class MaterialFactory;
class MultiplayerClient;
class VoxelProject;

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
    InputManager* GetInputManager() const { return m_inputManager.get(); }
    SB::VRWorldTransform* GetVRWorldTransform() const { return m_vrWorldTransform.get(); }
    SB::Camera* GetCamera() const { return m_camera.get(); }
    // The material factory that model loading (SB::Scene::SetMaterialFactory) uses.
    SB::IMaterialFactory* GetMaterialFactory() const;
    // The multi-user client; null until one is installed.
    MultiplayerClient* GetMultiplayerClient() const { return m_multiplayerClient.get(); }
    // Installs the multi-user client, replacing (and deleting) the one before. The multi-user
    // subsystem creates its client here once it exists.
    void SetMultiplayerClient(std::unique_ptr<MultiplayerClient> client);
    // The shared world state of a multi-user session; null until one is installed.
    StateSync::WorldStateView* GetWorldState() const { return m_worldState.get(); }
    // Installs the world state, replacing (and deleting) the one before. The multi-user
    // subsystem creates it here once it exists.
    void SetWorldState(std::unique_ptr<StateSync::WorldStateView> worldState);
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
    std::unique_ptr<InputManager> m_inputManager;
    std::unique_ptr<SB::VRWorldTransform> m_vrWorldTransform;
    BaseProject* m_project = nullptr;
    std::unique_ptr<SB::Camera> m_camera;
    std::unique_ptr<MaterialFactory> m_materialFactory;
    std::unique_ptr<MultiplayerClient> m_multiplayerClient;
    std::unique_ptr<StateSync::WorldStateView> m_worldState;
    std::unique_ptr<ConfettiManager> m_confettiManager;
    int m_vramSizeGLint = 0;
};
