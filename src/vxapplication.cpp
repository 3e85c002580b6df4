#include "vxapplication.h"

#include <cstdio>
#include <dlfcn.h>
#include <memory>
#include <sstream>
#include <utility>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <locale>
#include <stdexcept>

#include "configsettings/configmanager.h"
#include "core.h"
#include "logging.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbcamerafreeflightcontroller.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbfilesystem/sbzipreader.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbglutils.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbrenderstats.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbtrackballcontroller.h"
#include "sbframework/sbvrworldtransform.h"
#include "taskmanager/taskmanager.h"

namespace
{
// Descrambles the entries of the resource archive. Obfuscation only: the archive holds the
// program's own shaders, menus and settings defaults, nothing secret.
constexpr const char* kResourceArchiveKey = "tamBUSKwopelRIDnuvhaxy";

// The folder holding this library. The resource archive is looked up relative to it rather
// than to the working directory, so that a "data.sb" planted where the program happens to be
// started cannot replace the program's shaders, menus and settings defaults.
boost::filesystem::path LibraryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || !info.dli_fname)
        return {};
    boost::filesystem::path library(info.dli_fname);
    boost::system::error_code ec;
    boost::filesystem::path absolute = boost::filesystem::canonical(library, ec);
    return (ec ? library : absolute).parent_path();
}

SB::FileHandle OpenResourceArchive()
{
    using SB::FileSystem;
    namespace Location = SB::Location;
    const boost::filesystem::path folder = LibraryFolder();
    if (!folder.empty())
    {
        // A build tree or an installation keeps the archive one level above the library
        // (bin/ or lib/ beside data.sb), a flat installation right beside it.
        for (const char* relative : {"../data.sb", "data.sb"})
        {
            SB::FileHandle file =
                FileSystem::OpenFile(folder / relative, SB::IFile::FILE_READ, Location::WorkingDir);
            if (file.Valid())
                return file;
        }
    }
    return FileSystem::OpenFile("data.sb", SB::IFile::FILE_READ, Location::ProgramFiles);
}

// The word after "<key>: " on a line, at most 1023 characters; false when the line does not
// have that form.
bool ReadTaggedWord(const std::string& line, const char* format, std::string& word)
{
    char buffer[1024];
    if (std::sscanf(line.c_str(), format, buffer) != 1)
        return false;
    word = buffer;
    return true;
}
} // namespace

vxApplication::vxApplication() = default;

vxApplication::~vxApplication()
{
    Free();
}

vxApplication::vxApplication(vxApplication&& other) noexcept
{
    *this = std::move(other);
}

vxApplication& vxApplication::operator=(vxApplication&& other) noexcept
{
    if (this == &other)
        return *this;
    Release();
    m_hwnd = std::exchange(other.m_hwnd, nullptr);
    m_cameraController = std::move(other.m_cameraController);
    m_trackballController = std::move(other.m_trackballController);
    m_frameInputFlag = std::exchange(other.m_frameInputFlag, false);
    m_screenViewportSizes = std::exchange(other.m_screenViewportSizes, {});
    m_dpi[0] = std::exchange(other.m_dpi[0], 0);
    m_dpi[1] = std::exchange(other.m_dpi[1], 0);
    m_core = std::move(other.m_core);
    m_isIconified = std::exchange(other.m_isIconified, false);
    m_hasGlfw = std::exchange(other.m_hasGlfw, false);
    m_buildNumber = std::move(other.m_buildNumber);
    m_gitDescribe = std::move(other.m_gitDescribe);
    other.m_buildNumber.clear();
    other.m_gitDescribe.clear();
    return *this;
}

void vxApplication::SetupFileSystem()
{
    SB::FileSystem::DumpSystemPaths();

    SB::FileHandle zipfile = OpenResourceArchive();
    VXASSERT_AT("vxapplication", __LINE__, zipfile.Valid(),
                "Missing data.sb. Did you run 'buildDataWithArchive.py'?");
    // Mounted even when missing: lookups in it then find nothing and fall through to the
    // resource search folders.
    SB::FileSystem::AddArchive(std::make_shared<SB::ZipReader>(zipfile, kResourceArchiveKey));

    std::istringstream buildInfo(SB::FileSystem::OpenFile("buildInfo.txt").ReadAllText());
    std::string line;
    while (std::getline(buildInfo, line))
    {
        Print(PRINT_INFO, "%s", line.c_str());
        if (!ReadTaggedWord(line, "BUILD: %1023s", m_buildNumber))
            ReadTaggedWord(line, "GIT_DESCRIBE: %1023s", m_gitDescribe);
    }

    ConfigManager::LoadConfig();

    SB::ShaderManager::Instance()->SetBasePath("shaders/");
    SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    // The GUI files and their colour variables.
    GUILoader::GetInstance()->SetSchemePath("Menus/");
}

int vxApplication::Init()
{
    SetupPathLocale();
    const bool graphics = m_hasGlfw;
    if (graphics && SB::GLFunctionsLoaded())
    {
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClearDepth(1.0);
    }

    // A second Init replaces what the first created, controllers before the Core whose event
    // manager they are registered with.
    Release();
    m_core = std::make_unique<Core>(glm::ivec2(m_dpi[0], m_dpi[1]), graphics);
    if (!graphics)
        return 0;

    if (SB::GLFunctionsLoaded())
    {
        m_core->SetVRamSizeGLint(SB::FreeVideoMemoryQuery());
        if (m_core->GetVRamSizeGLint() == 0)
            Print(PRINT_INFO,
                  "The graphics driver does not report free video memory; the setting videoMemoryMB "
                  "(%d MiB) stands in for the size of video memory.",
                  ConfigManager::GetIntVariable("videoMemoryMB"));
    }

    SB::Camera* camera = m_core->GetCamera();
    camera->SetClipPlanes(0.07f, 100.0f);
    camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    world->SetTranslation(glm::vec3(0.0f, -1.5f, 1.5f));

    SB::EventManager* events = m_core->GetEventManager();
    m_cameraController = std::make_unique<SB::CameraFreeFlightController>(world);
    m_cameraController->SetCamera(camera);
    m_cameraController->SetSpeed(1.0f);
    events->AddReceiver<SB::BasicEvents::OnMouseButtonEvent>(m_cameraController.get(), 255);
    events->AddReceiver<SB::BasicEvents::OnMouseMoveEvent>(m_cameraController.get(), 255);
    events->AddReceiver<SB::BasicEvents::OnKeyEvent>(m_cameraController.get(), 255);
    events->AddReceiver<SB::BasicEvents::OnJoystickMoveEvent>(m_cameraController.get(), 255);

    m_trackballController = std::make_unique<SB::TrackballController>(camera);
    m_trackballController->SetCore(m_core.get());
    events->AddReceiver<SB::BasicEvents::OnKeyEvent>(m_trackballController.get(), 255);
    events->AddReceiver<SB::BasicEvents::OnScrollEvent>(m_trackballController.get(), 255);
    events->AddReceiver<SB::BasicEvents::OnMouseButtonEvent>(m_trackballController.get(), 255);
    events->AddReceiver<SB::BasicEvents::OnMouseMoveEvent>(m_trackballController.get(), 255);

    Print(PRINT_WARNING, "vxApplication::Init: the scene, menus and tools are not available in this build; "
                         "input reaches only the input bindings and the camera controls");
    return 0;
}

void vxApplication::Free()
{
    // Everything Init creates hangs off the core; without one there is nothing to release.
    if (!m_core)
    {
        Print(PRINT_WARNING, "vxApplication::Free() was called, but vxApplication has already been freed!");
        SB::ReportLocation("vxapplication", __LINE__);
        return;
    }
    Release();
}

void vxApplication::Release()
{
    // The controllers' receivers leave the Core's event manager, which must still exist.
    m_cameraController.reset();
    m_trackballController.reset();
    m_core.reset();
}

void vxApplication::Update(float dt)
{
    SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    if (world)
        world->Update(dt);
    SB::RenderStats::GetInstance().Update(dt);
    TaskManager::GetInstance()->Update();
    if (m_cameraController)
        m_cameraController->Update(dt, m_frameInputFlag);
    if (m_trackballController)
    {
        const bool projectOpen = m_core->GetProject() != nullptr;
        m_trackballController->SetDisabled(!projectOpen);
        if (projectOpen)
            m_trackballController->Update();
    }
}

template <typename T>
void vxApplication::Deliver(const T& event)
{
    if (SB::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
        events->SendEvent(event, 255);
}

void vxApplication::OnKeyPressed(const SB::BasicEvents::OnKeyEvent& event)
{
    Deliver(event);
}

void vxApplication::OnMouseMove(const SB::BasicEvents::OnMouseMoveEvent& event)
{
    Deliver(event);
}

void vxApplication::OnMousePressed(const SB::BasicEvents::OnMouseButtonEvent& event)
{
    Deliver(event);
}

void vxApplication::OnScrollEvent(const SB::BasicEvents::OnScrollEvent& event)
{
    Deliver(event);
}

void vxApplication::OnCharEvent(const SB::BasicEvents::OnCharEvent& event)
{
    Deliver(event);
}

void vxApplication::OnJoystickMove(const SB::BasicEvents::OnJoystickMoveEvent& event)
{
    Deliver(event);
}

void vxApplication::DrawAll()
{
    if (!SB::GLFunctionsLoaded())
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, m_screenViewportSizes.m_framebufferWidth, m_screenViewportSizes.m_framebufferHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

    // The frame's closing steps: sRGB writes back on, input flag consumed, GL errors of the
    // frame dropped (bounded, in case the context is lost and keeps reporting).
    glEnable(GL_FRAMEBUFFER_SRGB);
    m_frameInputFlag = false;
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i)
    {
    }
}

// The intro sequence plays only for a bound project, and projects are opened through the core:
// without one there is nothing to start or to close.
void vxApplication::OnShow() {}

void vxApplication::CloseOpenedProject() {}

void SetupPathLocale()
{
    try
    {
        boost::filesystem::path::imbue(std::locale(""));
    }
    catch (const std::runtime_error&)
    {
        // The environment names a locale this system does not have.
    }
}
