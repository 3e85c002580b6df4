#include "vxapplication.h"

#include <cstdio>
#include <dlfcn.h>
#include <memory>
#include <sstream>
#include <utility>

#include <GLFW/glfw3.h>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <locale>
#include <stdexcept>

#include <pwd.h>
#include <unistd.h>

#include "aboutjsonparser.h"
#include "avatarmanager/avatarmanager.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "debugtextoverlay.h"
#include "dronecamera/dronecamera.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "inputmanager/inputmanager.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustatemachine.h"
#include "menustates/rootmenustate.h"
#include "online/ddehandler.h"
#include "online/urlrequestqueue.h"
#include "usagereporter/versionchecker.h"
#include "postprocessing/postprocesschain.h"
#include "presentations/roommanager.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbglutils.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbtextengine/textengine.h"
#include "screensaver/screensaver.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "toolchain/toolchain.h"
#include "vrselector/vrselector.h"
#include "tutorial/tutorial.h"
#include "usagereporter/usagereporter.h"
#include "logging.h"
#include "sbframework/sbassert.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbcamerafreeflightcontroller.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbfilesystem/sbzipreader.h"
#include "sbframework/sbglloader.h"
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
// The framework code of the N key.
constexpr int32_t kToggleRoomCode = 27;
// Descrambles the entries of the resource archive. Obfuscation only: the archive holds the
// program's own shaders, menus and settings defaults, nothing secret.
constexpr const char* kResourceArchiveKey = "tamBUSKwopelRIDnuvhaxy";

// Sets a global material parameter (one every material shares); a parameter no material declares is
// skipped.
void SetGlobalVec3(const char* name, const glm::vec3& value)
{
    SB::MaterialManager* materials = SB::MaterialManager::Instance();
    if (SB::Parameter* parameter = materials->FindGlobalParameter(name))
        parameter->SetVec3(materials->GetGlobalValues(), value);
}

// The user's login name; empty when the system does not know it.
std::string UserName()
{
    char buffer[1024];
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) != 0 || !found || !found->pw_name)
        return {};
    // At most 256 characters, as the login names of the other platforms.
    return std::string(found->pw_name).substr(0, 256);
}

// The room's camera key frames: node name and time in milliseconds.
constexpr struct
{
    const char* node;
    int time;
} kRoomCameraKeyFrames[] = {
    {"Camera_000", 0},     {"Camera_001", 3000},  {"Camera_002", 6000},  {"Camera_003", 6001},  {"Camera_004", 9000},
    {"Camera_005", 9001},  {"Camera_006", 15000}, {"Camera_007", 15001}, {"Camera_008", 19000},
};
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

// The resource archive is looked up relative to the library's folder rather than to the working
// directory, so that a "data.sb" planted where the program happens to be started cannot replace
// the program's shaders, menus and settings defaults.
boost::filesystem::path vxApplication::LibraryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&vxApplication::LibraryFolder), &info) == 0 || !info.dli_fname)
        return {};
    boost::filesystem::path library(info.dli_fname);
    boost::system::error_code ec;
    boost::filesystem::path absolute = boost::filesystem::canonical(library, ec);
    return (ec ? library : absolute).parent_path();
}

SB::FileHandle vxApplication::OpenResourceArchive(const boost::filesystem::path& libraryFolder)
{
    using SB::FileSystem;
    namespace Location = SB::Location;
    if (!libraryFolder.empty())
    {
        // A flat installation keeps the archive beside the library, a build tree or an
        // installation with bin/ or lib/ one level above it.
        for (const char* relative : {"data.sb", "../data.sb"})
        {
            SB::FileHandle file =
                FileSystem::OpenFile(libraryFolder / relative, SB::IFile::FILE_READ, Location::WorkingDir);
            if (file.Valid())
                return file;
        }
    }
    return FileSystem::OpenFile("data.sb", SB::IFile::FILE_READ, Location::ProgramFiles);
}

SB::ZipReaderPtr vxApplication::ReadResourceArchive(const SB::FileHandle& zipfile)
{
    auto archive = std::make_shared<SB::ZipReader>(zipfile, kResourceArchiveKey);
    if (zipfile.Valid() && !archive->IsValid())
        SB_ERROR_REPORT("vxapplication", __LINE__,
                        "The resource archive %s cannot be used: %s; resources are looked up in the resource "
                        "folders only",
                        zipfile.GetPath().string().c_str(), archive->GetFailure().c_str());
    return archive;
}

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
    m_offScreenMultisampleTarget = std::move(other.m_offScreenMultisampleTarget);
    m_offScreenTarget = std::move(other.m_offScreenTarget);
    m_postProcessingTarget = std::move(other.m_postProcessingTarget);
    m_hwnd = std::exchange(other.m_hwnd, nullptr);
    m_cameraController = std::move(other.m_cameraController);
    m_trackballController = std::move(other.m_trackballController);
    m_frameInputFlag = std::exchange(other.m_frameInputFlag, false);
    m_pointerPosition[0] = std::exchange(other.m_pointerPosition[0], 0.0f);
    m_pointerPosition[1] = std::exchange(other.m_pointerPosition[1], 0.0f);
    m_vrViewportSizes = std::exchange(other.m_vrViewportSizes, {});
    m_screenViewportSizes = std::exchange(other.m_screenViewportSizes, {});
    m_versionChecker = std::move(other.m_versionChecker);
    m_usageReporter = std::move(other.m_usageReporter);
    m_debugTextOverlay = std::move(other.m_debugTextOverlay);
    m_voiceCommandManager = std::exchange(other.m_voiceCommandManager, nullptr);
    m_dpi[0] = std::exchange(other.m_dpi[0], 0);
    m_dpi[1] = std::exchange(other.m_dpi[1], 0);
    m_vrSelector = std::exchange(other.m_vrSelector, nullptr);
    m_toolchain = std::move(other.m_toolchain);
    m_renderQueue = std::move(other.m_renderQueue);
    m_core = std::move(other.m_core);
    m_isIconified = std::exchange(other.m_isIconified, false);
    m_hasGlfw = std::exchange(other.m_hasGlfw, false);
    m_aboutInfo = std::move(other.m_aboutInfo);
    for (int i = 0; i < 4; ++i)
        m_keyFlags[i] = std::exchange(other.m_keyFlags[i], false);
    m_buildNumber = std::exchange(other.m_buildNumber, {});
    m_gitDescribe = std::exchange(other.m_gitDescribe, {});
    m_lastMultiplayerState = std::exchange(other.m_lastMultiplayerState, 1);
    m_lastUserId = std::exchange(other.m_lastUserId, -1);
    m_lastProject = std::exchange(other.m_lastProject, nullptr);
    m_lastSkyboxID = std::exchange(other.m_lastSkyboxID, 0);
    m_narrationCameraRotation = std::exchange(other.m_narrationCameraRotation, glm::mat4(1.0f));
    m_narrationCameraPosition = std::exchange(other.m_narrationCameraPosition, glm::vec3(0.0f));
    m_roomAvailable = std::exchange(other.m_roomAvailable, false);
    m_postProcessing = std::move(other.m_postProcessing);
    m_loadedGLForHost = std::exchange(other.m_loadedGLForHost, false);
    return *this;
}

SB::FileHandle vxApplication::MountResourceArchive()
{
    SB::FileHandle zipfile = OpenResourceArchive(LibraryFolder());
    // Mounted even when missing: lookups in it then find nothing and fall through to the
    // resource search folders.
    SB::FileSystem::AddArchive(ReadResourceArchive(zipfile));
    return zipfile;
}

void vxApplication::SetupFileSystem()
{
    SB::FileSystem::DumpSystemPaths();

    const SB::FileHandle zipfile = MountResourceArchive();
    VXASSERT_AT("vxapplication", __LINE__, zipfile.Valid(),
                "Missing data.sb. Did you run 'buildDataWithArchive.py'?");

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
    // The GUI files and their colour variables.
    GUILoader::GetInstance()->SetSchemePath("Menus/");
    SB::TextureManager::GetInstance()->SetBasePath("Textures/");
}

int vxApplication::BuildNumberFromString(const std::string& text)
{
    if (text == "local")
        return 0;
    return std::atoi(text.c_str());
}

int vxApplication::Init()
{
    // A second Init replaces what the first created (silently), controllers before the Core
    // whose event manager they are registered with.
    Release();
    SetupPathLocale();
    const bool graphics = m_hasGlfw;
    // A host that drives the application itself (the flat C API's) made the window and its
    // context and has it current here; the execution driver loaded the GL functions already.
    if (graphics && !SB::GLFunctionsLoaded() && glfwGetCurrentContext())
        m_loadedGLForHost = SB::LoadGLFunctions();
    const bool gl = graphics && SB::GLFunctionsLoaded();
    if (gl)
    {
        TextEngine::GetInstance()->SetShader(SB::ShaderManager::Instance()->GetShader("textShader.fs", "textShader.vs", ""));
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClearDepth(1.0);
    }

    URLConnectionOptions options;
    options.inactivityTimeout = 20;
    if (const int seconds = ConfigManager::GetIntVariable("httpRequestSeconds"); seconds > 0)
        options.requestTimeout = seconds;
    options.followRedirects = true;
    options.connectTimeout = 5;
    options.userAgent = "Voxaria";
    options.acceptEncodings = true;
    options.trace = ConfigManager::GetBoolVariable("httpTrace");
    URLRequestQueue::GetInstance()->Start(2, options);

    m_core = std::make_unique<Core>(glm::ivec2(m_dpi[0], m_dpi[1]), graphics);

    // The vendor queries of free video memory; a driver that offers neither (Mesa) gets 0, for
    // querying an enumerant the driver does not know is a GL error.
    if (gl)
    {
        m_core->SetVRamSizeGLint(SB::FreeVideoMemoryQuery());
        if (m_core->GetVRamSizeGLint() == 0)
            Print(PRINT_INFO,
                  "The graphics driver does not report free video memory; the setting videoMemoryMB "
                  "(%d MiB) stands in for the size of video memory.",
                  ConfigManager::GetIntVariable("videoMemoryMB"));
    }

    m_aboutInfo = std::make_unique<AboutJSONParser>();
    m_aboutInfo->ParseAboutInfo();
    const std::string usageService = ConfigManager::GetStringVariable("usageServiceURL");
    m_versionChecker = std::make_unique<VersionChecker>(m_buildNumber, usageService);
    m_usageReporter = std::make_unique<UsageReporter>(m_buildNumber, usageService);
    m_core->SetBuildNumber(BuildNumberFromString(m_buildNumber));

    if (!graphics)
        return 0;
    InitScene();
    return 0;
}

void vxApplication::InitScene()
{
    const bool gl = SB::GLFunctionsLoaded();
    Core* core = m_core.get();
    SB::Camera* camera = core->GetCamera();
    camera->SetClipPlanes(0.07f, 100.0f);
    camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));

    // The room is loaded without its sky (the sky box draws its own), then the setting is put
    // back; an id below -1 means no sky as -1 does. Both values are this start's own: no save
    // writes them, so a start that ends in between leaves the user's setting as it was.
    const int skyboxId = std::max(ConfigManager::GetIntVariable("skyboxID"), -1);
    ConfigManager::OverrideIntVariable("skyboxID", -1);
    SB::SceneNode* room = core->GetRoom()->GetNode();
    m_roomAvailable = room != nullptr;
    ConfigManager::OverrideIntVariable("skyboxID", skyboxId);

    // The intro flight of the camera through the room's camera nodes.
    if (std::shared_ptr<ITrack> track = core->GetKeyFrameManager()->GetKeyFrameTrack(0); track && room)
    {
        for (const auto& keyFrame : kRoomCameraKeyFrames)
        {
            SB::SceneNode* node = room->FindNode(keyFrame.node);
            const glm::mat4* world = node ? node->GetWorldMatrix() : nullptr;
            track->AddKeyFrame(keyFrame.time, 0, world ? *world : glm::mat4(1.0f));
        }
    }

    for (bool& flag : m_keyFlags)
        flag = false;
    Tutorial::GetInstance()->Init(core);
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    world->SetTranslation(glm::vec3(0.0f, -1.5f, 1.5f));

    SB::EventManager* events = core->GetEventManager();
    m_cameraController = std::make_unique<SB::CameraFreeFlightController>(world);
    m_cameraController->SetCamera(camera);
    m_cameraController->SetSpeed(1.0f);
    events->AddReceiver<SB::BasicEvents::OnMouseButtonEvent>(m_cameraController.get(), 255);
    events->AddReceiver<SB::BasicEvents::OnMouseMoveEvent>(m_cameraController.get(), 255);
    events->AddReceiver<SB::BasicEvents::OnKeyEvent>(m_cameraController.get(), 255);
    events->AddReceiver<SB::BasicEvents::OnJoystickMoveEvent>(m_cameraController.get(), 255);

    m_trackballController = std::make_unique<SB::TrackballController>(camera);
    m_trackballController->SetCore(core);
    events->AddReceiver<SB::BasicEvents::OnKeyEvent>(m_trackballController.get(), 255);
    events->AddReceiver<SB::BasicEvents::OnScrollEvent>(m_trackballController.get(), 255);
    events->AddReceiver<SB::BasicEvents::OnMouseButtonEvent>(m_trackballController.get(), 255);
    events->AddReceiver<SB::BasicEvents::OnMouseMoveEvent>(m_trackballController.get(), 255);

    if (gl)
        m_debugTextOverlay = std::make_unique<DebugTextOverlay>();

    core->GetMenuStateMachine()->PushState<RootMenuState>();

    m_voiceCommandManager = core->GetVoiceCommandManager();
    m_voiceCommandManager->RegisterInput(core->GetInputManager());

    SetGlobalVec3("u_sunDirection", glm::vec3(1.0f));
    SetGlobalVec3("u_sunLuminance", glm::vec3(1.0f));
    SetGlobalVec3("u_skyLuminance", glm::vec3(0.5f));

    m_toolchain = std::make_shared<Toolchain>(core);
    m_toolchain->Init();
    m_toolchain->SetUsageReporter(m_usageReporter.get());
    core->GetMenuStateMachine()->SetToolchain(m_toolchain);
    core->GetScreenSaver()->SetToolchain(m_toolchain);

    m_vrSelector = core->GetVRSelector();
    m_vrSelector->Init(events, core->GetMenuStateMachine(), m_toolchain);
    events->AddReceiver<SB::BasicEvents::OnMouseButtonEvent>(m_vrSelector, 255);
    events->AddReceiver<SB::BasicEvents::OnMouseMoveEvent>(m_vrSelector, 255);
    events->AddReceiver<SB::BasicEvents::GUIAction>(m_vrSelector, 255);

    m_renderQueue = std::make_unique<SB::RenderQueue>();
    if (gl)
        m_renderQueue->InitSkybox(true, skyboxId);

    // The N key (on release) shows or hides the room. The callback holds the core, which keeps
    // its place when the application object is moved.
    if (InputManager* input = core->GetInputManager())
        input->AddCallback(kToggleRoomCode, new FunctionInputCallback(InputManager::Release, core,
                                                                      [core] { vxApplication::ToggleVisibleRoom(*core); }));

    ConfigManager::SetBoolVariable("dvrStressTest", false);
    ConfigManager::SaveConfig();

    const int captureHeight = ConfigManager::GetIntVariable("videoCaptureResolution");
    const int captureWidth = CaptureWidthForHeight(captureHeight);
    if (gl)
    {
        m_offScreenTarget = std::make_unique<SB::FBO>();
        m_offScreenTarget->Init(captureWidth, captureHeight, true, false, true, true);
        RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
    }
    DICOMReader::RegisterDecoderCodecs();

    if (ConfigManager::GetStringVariable("avatarName").empty())
    {
        ConfigManager::SetStringVariable("avatarName", UserName());
        ConfigManager::SaveConfig();
    }
    core->GetAvatarManager()->AddModel(-1, "");
    core->GetDDEHandler()->Init();

    if (gl)
    {
        m_postProcessing = std::make_unique<SB::PostProcessChain>();
        m_postProcessing->Init();
        m_postProcessingTarget = std::make_unique<SB::FBO>();
        m_postProcessingTarget->Init(captureWidth, captureHeight, true, true, true, true);
    }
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
    if (!m_core)
        return;
    const bool gl = SB::GLFunctionsLoaded();
    if (gl)
    {
        RenderSchemes::Free();
        // The next Init reads the render catalogue again rather than appending a second copy.
        RenderSchemes::GetRenderTemplates().clear();
    }
    // The controllers' receivers leave the Core's event manager, which must still exist.
    m_renderQueue.reset();
    m_cameraController.reset();
    m_trackballController.reset();
    m_debugTextOverlay.reset();
    m_aboutInfo.reset();
    m_versionChecker.reset();
    m_usageReporter.reset();
    m_toolchain.reset();
    m_vrSelector = nullptr;
    m_voiceCommandManager = nullptr;
    // The tutorial (one per process) forgets the core that goes: it draws through it.
    Tutorial::GetInstance()->ReleaseCore(m_core.get());
    m_core.reset();
    // The frame buffers and the post-processing chain are made again by the next Init.
    m_postProcessing.reset();
    m_postProcessingTarget.reset();
    m_offScreenTarget.reset();
    m_offScreenMultisampleTarget.reset();
    // The fonts, atlas and pipeline the Core loaded; without GL entry points (the context has
    // gone) their GL objects went with it and nothing may call GL.
    if (gl)
        TextEngine::GetInstance()->Release();
    DICOMReader::CleanupDecoderCodecs();
    DDEHandler::Free();
    // The host's context is the host's: after Free nothing of the engine calls into it.
    if (std::exchange(m_loadedGLForHost, false))
        SB::UnloadGLFunctions();
}

MultiplayerServer* vxApplication::GetLocalServer() const
{
    return m_core ? m_core->GetLocalServer() : nullptr;
}

void vxApplication::InjectHWND(void* hwnd)
{
    m_hwnd = hwnd;
    if (m_core)
        m_core->InjectHWND(hwnd);
}

void vxApplication::SetScreenViewportSize(const SB::ScreenBufferSizes& sizes)
{
    m_screenViewportSizes = sizes;
    if (DroneCamera* drone = m_core ? m_core->GetDroneCamera() : nullptr)
        drone->SetCaptureSize(sizes);
}

void vxApplication::SetVRViewportSize(const SB::ScreenBufferSizes& sizes)
{
    m_vrViewportSizes = sizes;
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->SetScreenBufferSizes(sizes);
}

// The window came to the foreground: on the desktop the intro sequence of the bound project
// starts; in a headset the virtual display shows the scene and no intro plays.
void vxApplication::OnShow()
{
    if (!m_core || (m_vrSelector && m_vrSelector->ShouldUseVirtualDisplay()))
        return;
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    if (keyFrames && m_core->GetProject())
        keyFrames->SetPlayIntroSequence(true);
}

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

extern "C" int GetBuildNumber()
{
    return -1;
}
