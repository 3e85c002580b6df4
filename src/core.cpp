#include "core.h"

#include "confettimanager.h"
#include "inputmanager/inputmanager.h"
#include "materialmanager/materialfactory.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/baseproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstateview.h"

Core::Core(glm::ivec2 /*dpi*/, bool graphics)
{
    if (!graphics)
        return;
    m_eventManager = std::make_unique<SB::EventManager>();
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
}

Core::Core() : Core(glm::ivec2(0, 0), false) {}

Core::~Core()
{
    CloseProjects();
    m_inputManager.reset();
    m_vrWorldTransform.reset();
    m_multiplayerClient.reset();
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

void Core::SetWorldState(std::unique_ptr<StateSync::WorldStateView> worldState)
{
    m_worldState = std::move(worldState);
}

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
