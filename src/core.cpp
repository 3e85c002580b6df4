#include "core.h"

#include "confettimanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "hud/hud.h"
#include "inputmanager/inputmanager.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "materialmanager/materialfactory.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/baseproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"
#include "vrselector/vrselector.h"

Core::Core(glm::ivec2 /*dpi*/, bool graphics)
{
    if (!graphics)
        return;
    m_eventManager = std::make_unique<SB::EventManager>();
    m_geometryRenderer = std::make_unique<GeometryRenderer>(0);
    // Programs are GL objects: without a context the renderer has none and draws nothing.
    if (SB::GLFunctionsLoaded())
        m_geometryRenderer->LoadShaders();
    m_userGeometrySync = std::make_unique<UserGeometrySync>(this);
    m_inputManager = std::make_unique<InputManager>();
    m_eventManager->AddReceiver<SB::BasicEvents::OnMouseButtonEvent>(m_inputManager.get(), 255);
    m_eventManager->AddReceiver<SB::BasicEvents::OnKeyEvent>(m_inputManager.get(), 255);
    m_eventManager->AddReceiver<SB::BasicEvents::OnScrollEvent>(m_inputManager.get(), 255);
    m_vrWorldTransform = std::make_unique<SB::VRWorldTransform>();
    m_camera = std::make_unique<SB::Camera>();
    // Materials build GL programs: without a context there is nothing to build them with.
    if (SB::GLFunctionsLoaded())
    {
        m_materialFactory = std::make_unique<MaterialFactory>();
        m_materialFactory->LoadMaterials();
    }
    m_confettiManager = std::make_unique<ConfettiManager>(this);
    m_vrSelector = std::make_unique<VRSelector>(this);
    if (SB::GLFunctionsLoaded())
    {
        m_labelTextureFactory = std::make_unique<LabelTextureFactory>();
        m_labelTextureFactory->Init();
        m_hud = std::make_unique<HUD>(this);
        m_hud->Init(glm::ivec2(1920, 1080), glm::ivec2(50, 50));
    }
}

Core::Core() : Core(glm::ivec2(0, 0), false) {}

Core::~Core()
{
    CloseProjects();
    m_hud.reset();
    m_labelTextureFactory.reset();
    m_vrSelector.reset();
    m_inputManager.reset();
    m_geometryRenderer.reset();
    m_userGeometrySync.reset();
    m_vrWorldTransform.reset();
    m_multiplayerClient.reset();
    m_narrationPlayer.reset();
    m_worldState.reset();
    m_confettiManager.reset();
    m_camera.reset();
    m_materialFactory.reset();
    // Last: every receiver registered with it has left by now.
    m_eventManager.reset();
}

void Core::SetMultiplayerClient(std::unique_ptr<MultiplayerClient> client)
{
    m_multiplayerClient = std::move(client);
}

void Core::SetNarrationPlayer(std::unique_ptr<NarrationPlayer> player) { m_narrationPlayer = std::move(player); }

void Core::SetWorldState(std::unique_ptr<StateSync::WorldState> worldState) { m_worldState = std::move(worldState); }

void Core::SetProject(BaseProject* project)
{
    if (project == m_project)
        return;
    CloseProjects();
    m_project = project;
}

void Core::CloseProjects()
{
    BaseProject* project = m_project;
    m_project = nullptr;
    delete project;
}

SB::IMaterialFactory* Core::GetMaterialFactory() const
{
    return m_materialFactory.get();
}

VoxelProject* Core::GetCurrentProject() const
{
    return m_project ? m_project->ToVoxelProject() : nullptr;
}
