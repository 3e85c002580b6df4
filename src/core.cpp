/*
 * Builds, lends out and deletes the engine's long-lived managers, holds the two project bindings
 * and feeds the font description to the text engine. The constructors fill the slots of one
 * Managers structure through Create, the getters return raw pointers from those slots, and the
 * destructor empties them through Destroy in a written-out order. Both helpers go through Report,
 * which informs the process-wide trace. Many managers are handed the Core pointer, so the order of
 * creation decides which getters already answer with something other than null. Projects are raw
 * owned pointers, deleted through DeleteBoundProject and DeleteAttachedProject.
 */
#include "core.h"

#include <utility>

#include <pugixml.hpp>

#include "audio/audiorecorder.h"
#include "audio/audioscene.h"
#include "avatarmanager/avatarmanager.h"
#include "capture/capturemanager.h"
#include "cards/cardmanager.h"
#include "confettimanager.h"
#include "corvail/corvailrelay.h"
#include "datalibraries/localdbimporter.h"
#include "datalibraries/narrationlibrary.h"
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/pythonscriptlibrary.h"
#include "datalibraries/supplementallibrary.h"
#include "datalibraries/teleprompterscriptlibrary.h"
#include "datalibraries/volumelibrary.h"
#include "dronecamera/dronecamera.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/imagearc/imagearc.h"
#include "foundation/imagerender/imagerender.h"
#include "foundation/supplementalfilemanager/supplementalfilemanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "hud/hud.h"
#include "inputmanager/inputmanager.h"
#include "interactiveobject/objectscene.h"
#include "keyframes/keyframemanager.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "logging.h"
#include "materialmanager/materialfactory.h"
#include "menustates/menustatemachine.h"
#include "monitorlaser/monitorlaser.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "multiplayer/serversecretaryrelay.h"
#include "narration/narrationplayer.h"
#include "online/ddehandler.h"
#include "online/presentationsdatasupplier.h"
#include "online/viewdatasupplier.h"
#include "presentations/podium.h"
#include "presentations/presentationmanager.h"
#include "presentations/roommanager.h"
#include "preview/slidespreview.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbvrworldtransform.h"
#include "screensaver/screensaver.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "statesync/worldstate.h"
#include "tablet/tablet.h"
#include "teleprompter/teleprompter.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrselector/vrselector.h"
#include "wristwatch/wristwatch.h"

namespace
{
// Holds the trace in a function-local static, so it is constructed on first use and can be set
// before the first Core exists. There is one trace for the process, shared by all Core objects.
Core::ManagerTrace& Trace()
{
    static Core::ManagerTrace trace;
    return trace;
}

void Report(const char* name, bool created)
{
    // Calling an empty std::function throws std::bad_function_call, so without an installed trace
    // nothing is reported.
    if (Trace())
        Trace()(name, created);
}

// Serves both as the path to open and as the name in the log messages of LoadFontStyles.
constexpr const char* kFontFile = "fonts/fonts.xml";
} // namespace

// What Core owns. A manager that ~Core does not delete in its listed order goes with this
// structure, in the reverse order of the members below.
struct Core::Managers
{
    // As the first member it is the last one freed if the structure is destroyed with slots still
    // filled, for instance when the constructor of a later manager throws and ~Core therefore does
    // not run.
    std::unique_ptr<SB::EventManager> m_eventManager;
    std::unique_ptr<InputManager> m_inputManager;
    std::unique_ptr<GeometryRenderer> m_geometryRenderer;
    std::unique_ptr<UserGeometrySync> m_userGeometrySync;
    std::unique_ptr<VirtualDisplay> m_virtualDisplay;
    std::unique_ptr<VirtualDisplay> m_secondVirtualDisplay;
    std::unique_ptr<ObjectScene> m_objectScene;
    std::unique_ptr<MenuStateMachine> m_menuStateMachine;
    // Stays null when the GL entry points are not loaded, even in a Core built with graphics; the
    // label texture factory and the HUD below follow the same rule.
    std::unique_ptr<MaterialFactory> m_materialFactory;
    std::unique_ptr<SB::VRWorldTransform> m_vrWorldTransform;
    std::unique_ptr<RoomManager> m_roomManager;
    std::unique_ptr<CorvailRelay> m_corvailRelay;
    std::unique_ptr<LabelTextureFactory> m_labelTextureFactory;
    std::unique_ptr<VoiceCmd::VoiceCommandManager> m_voiceCommandManager;
    std::unique_ptr<VolumeLibrary> m_volumeLibrary;
    std::unique_ptr<SupplementalLibrary> m_supplementalLibrary;
    std::unique_ptr<NarrationLibrary> m_narrationLibrary;
    std::unique_ptr<PresentationLibrary> m_presentationLibrary;
    std::unique_ptr<PythonScriptLibrary> m_pythonScriptLibrary;
    std::unique_ptr<TeleprompterScriptLibrary> m_teleprompterScriptLibrary;
    std::unique_ptr<SupplementalFileManager> m_supplementalFileManager;
    std::unique_ptr<CardManager> m_cardManager;
    std::unique_ptr<SB::Camera> m_camera;
    std::unique_ptr<KeyFrameManager> m_keyFrameManager;
    std::unique_ptr<VRSelector> m_vrSelector;
    std::unique_ptr<MonitorLaser> m_monitorLaser;
    std::unique_ptr<ScreenSaver> m_screenSaver;
    std::unique_ptr<CaptureManager> m_captureManager;
    std::unique_ptr<DroneCamera> m_droneCamera;
    std::unique_ptr<Teleprompter> m_teleprompter;
    std::unique_ptr<MultiplayerServer> m_localServer;
    std::unique_ptr<MultiplayerClient> m_multiplayerClient;
    std::unique_ptr<AudioScene> m_audioScene;
    std::unique_ptr<NarrationPlayer> m_narrationPlayer;
    std::unique_ptr<StateSync::WorldState> m_worldState;
    std::unique_ptr<Tablet> m_tablet;
    std::unique_ptr<ServerSecretaryRelay> m_serverSecretaryRelay;
    std::unique_ptr<Wristwatch> m_wristwatch;
    std::unique_ptr<PresentationManager> m_presentationManager;
    std::unique_ptr<ConfettiManager> m_confettiManager;
    std::unique_ptr<AudioRecorder> m_audioRecorder;
    std::unique_ptr<HUD> m_hud;
    std::unique_ptr<DDEHandler> m_ddeHandler;
    std::unique_ptr<Podium> m_podium;
    std::unique_ptr<ViewDataSupplier> m_viewDataSupplier;
    std::unique_ptr<ImageRender> m_imageRender;
    std::unique_ptr<ImageArc> m_imageArc;
    std::unique_ptr<PresentationsDataSupplier> m_presentationsDataSupplier;
    std::unique_ptr<AvatarManager> m_avatarManager;
    std::unique_ptr<DrawingManager> m_drawingManager;
};

// The trace is static and independent of any Core, so it has to be installed before a Core is
// built if the creation reports are wanted too. It stays in place after that Core is gone.
void Core::SetManagerTrace(ManagerTrace trace)
{
    Trace() = std::move(trace);
}

// Constructs a manager into its slot, reports it and returns the raw pointer, so that a call such
// as ReloadLibrary or Init can be chained on. The chained call runs after the report: "created"
// means constructed, not initialised.
template <typename T, typename... Args>
T* Core::Create(std::unique_ptr<T>& slot, const char* name, Args&&... args)
{
    // The object is complete before the slot is assigned. While T's constructor runs, the matching
    // getter still returns null; by the time a chained Init runs, it returns the new manager.
    slot = std::make_unique<T>(std::forward<Args>(args)...);
    Report(name, true);
    return slot.get();
}

// Deletes a manager and reports it. An empty slot is skipped without a report, so the destructor
// can name each manager no matter which constructor ran or whether GL was available.
template <typename T>
void Core::Destroy(std::unique_ptr<T>& slot, const char* name)
{
    if (!slot)
        return;
    // reset clears the slot before it deletes the object, so a destructor that asks Core for its
    // own manager gets null and not a half-destroyed object.
    slot.reset();
    Report(name, false);
}

// Creation order: the font file (with graphics), the libraries (each loaded at once) and the
// card manager; then, with graphics, the legacy import, the event manager, the geometry
// renderer and its user-geometry sync, the input manager, the material factory, the object
// scene, the two virtual displays with their handles, tablet, wristwatch, audio recorder,
// menu-state machine, room manager, Corvail relay, world transform, label texture factory,
// voice commands, camera, key frames, VR selector, monitor laser, screen saver, capture,
// image render, avatars, drone camera, teleprompter, audio scene, local server, world state
// (initialised at once), supplemental files, presentations, confetti, room broker client, HUD,
// DDE handler, the two web data suppliers, image arc, preview, podium and drawing manager.
Core::Core(glm::ivec2 dpi, bool graphics) : m_managers(std::make_unique<Managers>())
{
    // Touches no manager slot, only the text engine. A failure is logged inside and does not stop
    // the construction.
    if (graphics)
        LoadFontStyles();

    // Each library is filled before the next one is made, so the card manager, which gets the Core
    // pointer, finds all six loaded.
    Create(m_managers->m_volumeLibrary, "VolumeLibrary")->ReloadLibrary();
    Create(m_managers->m_supplementalLibrary, "SupplementalLibrary")->ReloadLibrary();
    Create(m_managers->m_narrationLibrary, "NarrationLibrary")->ReloadLibrary();
    Create(m_managers->m_presentationLibrary, "PresentationLibrary")->ReloadLibrary();
    Create(m_managers->m_pythonScriptLibrary, "PythonScriptLibrary")->ReloadLibrary();
    Create(m_managers->m_teleprompterScriptLibrary, "TeleprompterScriptLibrary")->ReloadLibrary();
    Create(m_managers->m_cardManager, "CardManager", this);
    // Everything below stays null in a Core without graphics, so callers that may run in that mode
    // must check what a getter returns.
    if (!graphics)
        return;

    // The import runs while the object is built; nothing of it is kept.
    {
        // Needs the card manager, which is why it comes after it. The inner block ends the
        // importer's life at once.
        [[maybe_unused]] LocalDBImporter importer(m_managers->m_cardManager.get());
        Report("LocalDBImporter", true);
    }
    // Reported after the block has closed, so the importer's destructor has already run, as with a
    // deletion made by Destroy.
    Report("LocalDBImporter", false);

    // Has to exist before the input manager is registered with it a few lines below.
    Create(m_managers->m_eventManager, "EventManager");
    // Programs are GL objects: without a context the renderer has none and draws nothing.
    Create(m_managers->m_geometryRenderer, "GeometryRenderer", 0);
    if (SB::GLFunctionsLoaded())
        m_managers->m_geometryRenderer->LoadShaders();
    Create(m_managers->m_userGeometrySync, "UserGeometrySync", this);
    Create(m_managers->m_inputManager, "InputManager");
    // The input manager is registered separately for mouse buttons, keys and scrolling, because
    // AddReceiver takes one event type per call. The destructor deletes the input manager long
    // before the event manager, so the event manager is still there when its receiver goes.
    m_managers->m_eventManager->AddReceiver<SB::BasicEvents::OnMouseButtonEvent>(
        m_managers->m_inputManager.get(), 255);
    m_managers->m_eventManager->AddReceiver<SB::BasicEvents::OnKeyEvent>(m_managers->m_inputManager.get(),
                                                                         255);
    m_managers->m_eventManager->AddReceiver<SB::BasicEvents::OnScrollEvent>(m_managers->m_inputManager.get(),
                                                                            255);
    // Materials build GL programs: without a context there is nothing to build them with.
    if (SB::GLFunctionsLoaded())
        Create(m_managers->m_materialFactory, "MaterialFactory")->LoadMaterials();
    Create(m_managers->m_objectScene, "ObjectScene");

    const glm::vec2 displaySize(1.175f, 0.4f);
    Create(m_managers->m_virtualDisplay, "VirtualDisplay");
    // The material factory is passed here, so it has to be created earlier. Without GL entry
    // points this argument is null.
    m_managers->m_virtualDisplay->Init(this, GetMaterialFactory(), 30, 2, displaySize, 0.5f, dpi);
    // Each display gets an interaction point of its own, which is added to the object scene as
    // well as given to the display. The object scene must therefore exist before the displays are
    // set up.
    std::shared_ptr<InteractivePoint> handle = std::make_shared<InteractivePoint>();
    m_managers->m_objectScene->AddObject(handle);
    m_managers->m_virtualDisplay->SetHandleObject(handle);
    Create(m_managers->m_secondVirtualDisplay, "VirtualDisplay (second)");
    m_managers->m_secondVirtualDisplay->Init(this, GetMaterialFactory(), 30, 2, displaySize, 0.5f, dpi);
    // Apart from this call and its handle, the second display is set up exactly like the first,
    // with the same size, DPI and material factory.
    m_managers->m_secondVirtualDisplay->SetMode(false);
    // A fresh point is made and the variable reused; passing the first point again would tie both
    // displays to one handle.
    handle = std::make_shared<InteractivePoint>();
    m_managers->m_objectScene->AddObject(handle);
    m_managers->m_secondVirtualDisplay->SetHandleObject(handle);

    Create(m_managers->m_tablet, "Tablet", this, 1)->Init(glm::ivec2(780, 520), glm::ivec2(72, 72));
    Create(m_managers->m_wristwatch, "Wristwatch", this)->Init();
    Create(m_managers->m_audioRecorder, "AudioRecorder");
    // The state machine is given raw pointers to both displays, so they are created before it, and
    // the destructor deletes it before them. Init follows once both displays have been set.
    Create(m_managers->m_menuStateMachine, "MenuStateMachine", m_managers->m_virtualDisplay.get());
    m_managers->m_menuStateMachine->SetSecondDisplay(m_managers->m_secondVirtualDisplay.get());
    m_managers->m_menuStateMachine->Init(this);
    Create(m_managers->m_roomManager, "RoomManager")->Init(this);
    Create(m_managers->m_corvailRelay, "CorvailRelay")->SetRoomManager(m_managers->m_roomManager.get());
    Create(m_managers->m_vrWorldTransform, "VRWorldTransform");
    if (SB::GLFunctionsLoaded())
        Create(m_managers->m_labelTextureFactory, "LabelTextureFactory")->Init();
    Create(m_managers->m_voiceCommandManager, "VoiceCommandManager")->Init();
    m_managers->m_voiceCommandManager->SetCore(this);

    Create(m_managers->m_camera, "Camera");
    Create(m_managers->m_keyFrameManager, "KeyFrameManager", this);
    Create(m_managers->m_vrSelector, "VRSelector", this);
    Create(m_managers->m_monitorLaser, "MonitorLaser", this);
    Create(m_managers->m_screenSaver, "ScreenSaver", this);
    Create(m_managers->m_captureManager, "CaptureManager", this);
    Create(m_managers->m_imageRender, "ImageRender", this);
    Create(m_managers->m_avatarManager, "AvatarManager", this);
    Create(m_managers->m_droneCamera, "DroneCamera", this);
    Create(m_managers->m_teleprompter, "Teleprompter", this)->Init();
    Create(m_managers->m_audioScene, "AudioScene", this);
    Create(m_managers->m_narrationPlayer, "NarrationPlayer", this);
    // The multi-user client is made after the world state it shares (SetMultiplayerClient
    // replaces it).
    Create(m_managers->m_localServer, "MultiplayerServer");
    // The client below receives a raw pointer to this state, so the state is created and
    // initialised first; the destructor keeps the reverse order and deletes the client before it.
    Create(m_managers->m_worldState, "WorldState")->Init();
    Create(m_managers->m_multiplayerClient, "MultiplayerClient", m_managers->m_worldState.get());

    Create(m_managers->m_supplementalFileManager, "SupplementalFileManager", this);
    Create(m_managers->m_presentationManager, "PresentationManager", this);
    Create(m_managers->m_confettiManager, "ConfettiManager", this);
    Create(m_managers->m_serverSecretaryRelay, "ServerSecretaryRelay");

    if (SB::GLFunctionsLoaded())
        Create(m_managers->m_hud, "HUD", this)->Init(glm::ivec2(1920, 1080), glm::ivec2(50, 50));
    Create(m_managers->m_ddeHandler, "DDEHandler", this);
    Create(m_managers->m_viewDataSupplier, "ViewDataSupplier");
    Create(m_managers->m_presentationsDataSupplier, "PresentationsDataSupplier");

    Create(m_managers->m_imageArc, "ImageArc", this);
    // The preview is a plain member and not a slot in Managers, because SetPreview swaps the
    // pointer without deleting the old object. Its creation and deletion are therefore reported by
    // hand.
    m_preview = new SlidesPreview();
    Report("Preview", true);
    // Comes before Init, so that the preview already knows its Core when it initialises itself.
    m_preview->SetCore(this);
    m_preview->Init();
    Create(m_managers->m_podium, "Podium", this);
    Create(m_managers->m_drawingManager, "DrawingManager", this);
}

// Creates the same seven managers as Core(dpi, false): six loaded libraries and the card manager.
// The other slots stay null, which the getters pass on and Destroy skips.
Core::Core() : m_managers(std::make_unique<Managers>())
{
    Create(m_managers->m_volumeLibrary, "VolumeLibrary")->ReloadLibrary();
    Create(m_managers->m_supplementalLibrary, "SupplementalLibrary")->ReloadLibrary();
    Create(m_managers->m_narrationLibrary, "NarrationLibrary")->ReloadLibrary();
    Create(m_managers->m_presentationLibrary, "PresentationLibrary")->ReloadLibrary();
    Create(m_managers->m_pythonScriptLibrary, "PythonScriptLibrary")->ReloadLibrary();
    Create(m_managers->m_teleprompterScriptLibrary, "TeleprompterScriptLibrary")->ReloadLibrary();
    Create(m_managers->m_cardManager, "CardManager", this);
}

// Runs one fixed sequence for every way a Core can have been built. Slots are emptied one at a
// time, so a manager deleted late sees null from the getters of those already gone. A new manager
// needs its own Destroy line, placed before anything its destructor still uses; otherwise it goes
// unreported with the structure at the end.
Core::~Core()
{
    Destroy(m_managers->m_volumeLibrary, "VolumeLibrary");
    // The open menus (the transfer-function editor, the volume action menu) work on the
    // projects: they close while the projects still exist.
    if (m_managers->m_menuStateMachine)
        m_managers->m_menuStateMachine->CloseAll();
    // The projects go while the object scene, the material factory and most other managers still
    // exist, so their destructors can still reach these. The bound project comes first because its
    // deletion also clears an attached pointer to the same object.
    DeleteBoundProject();
    DeleteAttachedProject();
    Destroy(m_managers->m_labelTextureFactory, "LabelTextureFactory");
    Destroy(m_managers->m_roomManager, "RoomManager");
    Destroy(m_managers->m_corvailRelay, "CorvailRelay");
    // Deleted before the two displays whose raw pointers it was given.
    Destroy(m_managers->m_menuStateMachine, "MenuStateMachine");
    Destroy(m_managers->m_virtualDisplay, "VirtualDisplay");
    Destroy(m_managers->m_secondVirtualDisplay, "VirtualDisplay (second)");
    Destroy(m_managers->m_tablet, "Tablet");
    Destroy(m_managers->m_wristwatch, "Wristwatch");
    Destroy(m_managers->m_audioRecorder, "AudioRecorder");
    Destroy(m_managers->m_objectScene, "ObjectScene");
    Destroy(m_managers->m_materialFactory, "MaterialFactory");
    // Deletes the bindings of the voice commands too, before their manager goes.
    Destroy(m_managers->m_inputManager, "InputManager");
    Destroy(m_managers->m_geometryRenderer, "GeometryRenderer");
    Destroy(m_managers->m_userGeometrySync, "UserGeometrySync");
    Destroy(m_managers->m_voiceCommandManager, "VoiceCommandManager");
    Destroy(m_managers->m_vrWorldTransform, "VRWorldTransform");
    Destroy(m_managers->m_cardManager, "CardManager");
    Destroy(m_managers->m_keyFrameManager, "KeyFrameManager");
    Destroy(m_managers->m_vrSelector, "VRSelector");
    Destroy(m_managers->m_monitorLaser, "MonitorLaser");
    Destroy(m_managers->m_screenSaver, "ScreenSaver");
    Destroy(m_managers->m_captureManager, "CaptureManager");
    // Must stay ahead of the world state, whose raw pointer the client was given on creation.
    Destroy(m_managers->m_multiplayerClient, "MultiplayerClient");
    Destroy(m_managers->m_audioScene, "AudioScene");
    Destroy(m_managers->m_narrationPlayer, "NarrationPlayer");
    Destroy(m_managers->m_localServer, "MultiplayerServer");
    Destroy(m_managers->m_worldState, "WorldState");
    Destroy(m_managers->m_supplementalLibrary, "SupplementalLibrary");
    Destroy(m_managers->m_supplementalFileManager, "SupplementalFileManager");
    Destroy(m_managers->m_narrationLibrary, "NarrationLibrary");
    Destroy(m_managers->m_confettiManager, "ConfettiManager");
    Destroy(m_managers->m_presentationLibrary, "PresentationLibrary");
    Destroy(m_managers->m_presentationManager, "PresentationManager");
    Destroy(m_managers->m_serverSecretaryRelay, "ServerSecretaryRelay");
    Destroy(m_managers->m_hud, "HUD");
    Destroy(m_managers->m_pythonScriptLibrary, "PythonScriptLibrary");
    Destroy(m_managers->m_teleprompterScriptLibrary, "TeleprompterScriptLibrary");
    Destroy(m_managers->m_teleprompter, "Teleprompter");
    Destroy(m_managers->m_ddeHandler, "DDEHandler");
    Destroy(m_managers->m_podium, "Podium");
    // Deleting null would be harmless, but the check also keeps the trace from reporting a preview
    // that was never there. This deletes whatever SetPreview stored last, not necessarily the
    // object made in the constructor.
    if (m_preview)
    {
        delete m_preview;
        m_preview = nullptr;
        Report("Preview", false);
    }
    Destroy(m_managers->m_viewDataSupplier, "ViewDataSupplier");
    Destroy(m_managers->m_imageRender, "ImageRender");
    Destroy(m_managers->m_imageArc, "ImageArc");
    Destroy(m_managers->m_presentationsDataSupplier, "PresentationsDataSupplier");
    Destroy(m_managers->m_avatarManager, "AvatarManager");
    Destroy(m_managers->m_droneCamera, "DroneCamera");
    // The camera and the drawing manager, which no other manager uses while it is deleted.
    Destroy(m_managers->m_camera, "Camera");
    Destroy(m_managers->m_drawingManager, "DrawingManager");
    // Last: every receiver registered with it has left by now.
    Destroy(m_managers->m_eventManager, "EventManager");
}

// The move stores the new client and then deletes the old one, so the getter already returns the
// new client while the old one is being destroyed. Neither step is reported: after one replacement
// the trace has seen one creation, and at the end one deletion, for two objects. Passing null
// empties the slot.
void Core::SetMultiplayerClient(std::unique_ptr<MultiplayerClient> client)
{
    m_managers->m_multiplayerClient = std::move(client);
}

// Takes ownership just as SetMultiplayerClient does, again without a report. It also works on a
// Core without graphics, where the slot starts out empty; the destructor then deletes and reports
// the installed player.
void Core::SetNarrationPlayer(std::unique_ptr<NarrationPlayer> player)
{
    m_managers->m_narrationPlayer = std::move(player);
}

// Like the getters that follow, this lends a pointer that Core keeps owning; callers must not
// delete it or use it after Core is gone. It is null before the manager's creation, after its
// deletion and in a Core without graphics. The bodies stand here because Managers is only declared
// in the header.
SB::EventManager* Core::GetEventManager() const
{
    return m_managers->m_eventManager.get();
}

InputManager* Core::GetInputManager() const
{
    return m_managers->m_inputManager.get();
}

// Not null in a Core with graphics even when GL is missing; the renderer then exists without its
// programs.
GeometryRenderer* Core::GetGeometryRenderer() const
{
    return m_managers->m_geometryRenderer.get();
}

UserGeometrySync* Core::GetUserGeometrySync() const
{
    return m_managers->m_userGeometrySync.get();
}

VirtualDisplay* Core::GetVirtualDisplay() const
{
    return m_managers->m_virtualDisplay.get();
}

ObjectScene* Core::GetObjectScene() const
{
    return m_managers->m_objectScene.get();
}

MenuStateMachine* Core::GetMenuStateMachine() const
{
    return m_managers->m_menuStateMachine.get();
}

SB::VRWorldTransform* Core::GetVRWorldTransform() const
{
    return m_managers->m_vrWorldTransform.get();
}

RoomManager* Core::GetRoom() const
{
    return m_managers->m_roomManager.get();
}

CorvailRelay* Core::GetCorvailRelay() const
{
    return m_managers->m_corvailRelay.get();
}

// Null without GL entry points, even when the Core was built with graphics.
LabelTextureFactory* Core::GetLabelTextureFactory() const
{
    return m_managers->m_labelTextureFactory.get();
}

VoiceCmd::VoiceCommandManager* Core::GetVoiceCommandManager() const
{
    return m_managers->m_voiceCommandManager.get();
}

// Available from the first moments of every Core, but also the first slot to be emptied: while the
// rest of the destructor runs, this returns null.
VolumeLibrary* Core::GetVolumeLibrary() const
{
    return m_managers->m_volumeLibrary.get();
}

SupplementalLibrary* Core::GetSupplementalLibrary() const
{
    return m_managers->m_supplementalLibrary.get();
}

NarrationLibrary* Core::GetNarrationLibrary() const
{
    return m_managers->m_narrationLibrary.get();
}

PresentationLibrary* Core::GetPresentationLibrary() const
{
    return m_managers->m_presentationLibrary.get();
}

PythonScriptLibrary* Core::GetPythonScriptLibrary() const
{
    return m_managers->m_pythonScriptLibrary.get();
}

TeleprompterScriptLibrary* Core::GetTeleprompterScriptLibrary() const
{
    return m_managers->m_teleprompterScriptLibrary.get();
}

SupplementalFileManager* Core::GetSupplementalFileManager() const
{
    return m_managers->m_supplementalFileManager.get();
}

// Set by both constructors, with or without graphics.
CardManager* Core::GetCardManager() const
{
    return m_managers->m_cardManager.get();
}

SB::Camera* Core::GetCamera() const
{
    return m_managers->m_camera.get();
}

KeyFrameManager* Core::GetKeyFrameManager() const
{
    return m_managers->m_keyFrameManager.get();
}

VRSelector* Core::GetVRSelector() const
{
    return m_managers->m_vrSelector.get();
}

MonitorLaser* Core::GetMonitorLaser() const
{
    return m_managers->m_monitorLaser.get();
}

ScreenSaver* Core::GetScreenSaver() const
{
    return m_managers->m_screenSaver.get();
}

CaptureManager* Core::GetCaptureManager() const
{
    return m_managers->m_captureManager.get();
}

DroneCamera* Core::GetDroneCamera() const
{
    return m_managers->m_droneCamera.get();
}

Teleprompter* Core::GetTeleprompter() const
{
    return m_managers->m_teleprompter.get();
}

MultiplayerServer* Core::GetLocalServer() const
{
    return m_managers->m_localServer.get();
}

// Returns the client as it is now. Since SetMultiplayerClient deletes the previous one, a pointer
// kept across that call dangles; the same holds for GetNarrationPlayer and SetNarrationPlayer.
MultiplayerClient* Core::GetMultiplayerClient() const
{
    return m_managers->m_multiplayerClient.get();
}

AudioScene* Core::GetAudioScene() const
{
    return m_managers->m_audioScene.get();
}

NarrationPlayer* Core::GetNarrationPlayer() const
{
    return m_managers->m_narrationPlayer.get();
}

StateSync::WorldState* Core::GetWorldState() const
{
    return m_managers->m_worldState.get();
}

Tablet* Core::GetTablet() const
{
    return m_managers->m_tablet.get();
}

ServerSecretaryRelay* Core::GetServerSecretaryRelay() const
{
    return m_managers->m_serverSecretaryRelay.get();
}

Wristwatch* Core::GetWristwatch() const
{
    return m_managers->m_wristwatch.get();
}

PresentationManager* Core::GetPresentationManager() const
{
    return m_managers->m_presentationManager.get();
}

AudioRecorder* Core::GetAudioRecorder() const
{
    return m_managers->m_audioRecorder.get();
}

// Exists only with both graphics and loaded GL entry points, so a Core with graphics can still
// return null here.
HUD* Core::GetHUD() const
{
    return m_managers->m_hud.get();
}

DDEHandler* Core::GetDDEHandler() const
{
    return m_managers->m_ddeHandler.get();
}

Podium* Core::GetPodium() const
{
    return m_managers->m_podium.get();
}

ViewDataSupplier* Core::GetViewDataSupplier() const
{
    return m_managers->m_viewDataSupplier.get();
}

ImageRender* Core::GetImageRender() const
{
    return m_managers->m_imageRender.get();
}

ImageArc* Core::GetImageArc() const
{
    return m_managers->m_imageArc.get();
}

PresentationsDataSupplier* Core::GetPresentationsDataSupplier() const
{
    return m_managers->m_presentationsDataSupplier.get();
}

AvatarManager* Core::GetAvatarManager() const
{
    return m_managers->m_avatarManager.get();
}

DrawingManager* Core::GetDrawingManager() const
{
    return m_managers->m_drawingManager.get();
}

ConfettiManager* Core::GetConfettiManager() const
{
    return m_managers->m_confettiManager.get();
}

// Returns the factory through its interface. The conversion from MaterialFactory needs the full
// class, which is known here but only declared in the header.
SB::IMaterialFactory* Core::GetMaterialFactory() const
{
    return m_managers->m_materialFactory.get();
}

// Deletes the bound project and reports it; does nothing when none is bound. If both members name
// one object P, both are cleared before P is deleted, so a following DeleteAttachedProject finds
// null and the trace sees a single deletion, under the bound name.
void Core::DeleteBoundProject()
{
    // The member is cleared before the delete, so code that the project's destructor runs sees no
    // bound project through GetProject.
    BaseProject* project = std::exchange(m_project, nullptr);
    if (!project)
        return;
    // The attached project may be the same object seen twice; it is deleted once.
    if (static_cast<BaseProject*>(m_attachedProject) == project)
        m_attachedProject = nullptr;
    delete project;
    Report("BaseProject (bound)", false);
}

void Core::DeleteAttachedProject()
{
    // Cleared first for the same reason as the bound project: GetAttachedProject and
    // GetCurrentProject must not return an object that is being destroyed.
    VoxelProject* project = std::exchange(m_attachedProject, nullptr);
    if (!project)
        return;
    // Deleted through the base class's virtual destructor.
    delete static_cast<BaseProject*>(project);
    Report("VoxelProject (attached)", false);
}

// With A bound and B attached, SetProject(A) deletes B and keeps A; SetProject(B) deletes A and
// leaves B bound with nothing attached; SetProject(C) deletes both and binds C. Null fails both
// tests below, so it closes everything and leaves nothing bound.
void Core::SetProject(BaseProject* project)
{
    // Deleting the project about to be bound would leave a dangling binding: it is kept.
    if (project && project == m_project)
    {
        DeleteAttachedProject();
        return;
    }
    // The attached project is being promoted to the bound one. It is taken out of the attached
    // member first, because CloseProjects would otherwise delete the very object that is bound
    // next.
    if (project && static_cast<BaseProject*>(m_attachedProject) == project)
        m_attachedProject = nullptr;
    CloseProjects();
    // Stored only after the old projects are gone, so their destructors never see the new project
    // as the bound one.
    m_project = project;
}

void Core::SetAttachedProject(VoxelProject* project)
{
    // Without this test, setting the same project again would delete it and then store the dead
    // pointer. It also covers null when nothing is attached.
    if (project == m_attachedProject)
        return;
    DeleteAttachedProject();
    m_attachedProject = project;
}

// The order matters: only the deletion of the bound project checks whether both members name the
// same object.
void Core::CloseProjects()
{
    DeleteBoundProject();
    DeleteAttachedProject();
}

// With A bound and B attached, B's current flag decides: when set, this returns B and
// GetPreviousProject returns A; when clear, the two swap. Without an attached project both return
// A's voxel project.
VoxelProject* Core::GetCurrentProject() const
{
    if (m_attachedProject && m_attachedProject->GetIsCurrent())
        return m_attachedProject;
    // The static form takes the pointer as an argument, so no member function is called through
    // m_project when nothing is bound.
    return BaseProject::ToVoxelProject(m_project);
}

VoxelProject* Core::GetPreviousProject() const
{
    if (m_attachedProject && !m_attachedProject->GetIsCurrent())
        return m_attachedProject;
    return BaseProject::ToVoxelProject(m_project);
}

// Despite its name this is not a test for GetProject() being set: with a bound project alone it
// returns false, because an attached project marked as bound is needed as well.
bool Core::HasBoundProject() const
{
    const VoxelProject* current = GetCurrentProject();
    // Whether the current project is an attached one is asked of the project's own flag, not found
    // by comparing it with m_attachedProject.
    if (!current || current->GetIsAttached())
        return false;
    return m_attachedProject && m_attachedProject->GetIsBound();
}

// Const because Core's own pointers stay as they are; only flags inside the projects change.
// Afterwards GetCurrentProject falls through to the bound project and GetPreviousProject returns
// the attached one.
void Core::ResetProjectSelection() const
{
    if (m_attachedProject)
    {
        m_attachedProject->SetIsBound(true);
        m_attachedProject->SetIsCurrent(false);
        m_attachedProject->SetMoveMeshOnly(false);
    }
    if (m_project)
    {
        // A bound project that has no voxel project has no current flag to set, but its
        // move-mesh-only flag is still cleared below.
        if (VoxelProject* voxels = m_project->ToVoxelProject())
            voxels->SetIsCurrent(true);
        m_project->SetMoveMeshOnly(false);
    }
}

bool Core::ParseFontDescription(const std::string& text, FontDescription& description)
{
    // Cleared before parsing, so a failure leaves an empty description and not the remains of an
    // earlier one.
    description = {};
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size()))
        return false;
    // Looked up directly under the document, as are the "styles" further down: the two are
    // siblings at the top level, not children of a common root. An element without any typeface
    // still counts as success and gives an empty list.
    const pugi::xml_node typefaces = document.child("typefaces");
    if (!typefaces)
        return false;
    // The position in this table is the slot index in TypefaceFiles, so the order must match the
    // one the text engine expects: regular, bold, italic, bold-italic.
    static constexpr const char* kSlots[4] = {"styleNone", "styleBold", "styleItalic", "styleBoldItalic"};
    for (pugi::xml_node typeface : typefaces.children("typeface"))
    {
        // The typeface's "name" is not kept: typefaces are known by their order in the file.
        TypefaceFiles files;
        for (int slot = 0; slot < 4; ++slot)
        {
            const pugi::xml_node child = typeface.child(kSlots[slot]);
            // For example, a styleBold child with the value "a.ttf" puts "fonts/a.ttf" into slot
            // 1. A slot without a child is left as it was constructed.
            if (child)
                files[slot] = std::string("fonts/") + child.attribute("value").as_string();
        }
        // Added even when no slot was filled, since skipping an entry would shift the position of
        // every typeface after it.
        description.typefaces.push_back(files);
    }
    // In pugixml a missing element is a null node with no children, so a document without "styles"
    // runs this loop zero times and still succeeds.
    for (pugi::xml_node style : document.child("styles").children("style"))
    {
        // Missing children or attributes fall back to zero: a style named "x" with only a height
        // of 24 becomes name "x", height 24, stroke 0, shadow 0.
        description.styles.push_back({style.attribute("name").as_string(),
                                      style.child("height").attribute("value").as_int(0),
                                      style.child("stroke").attribute("value").as_int(0),
                                      style.child("shadow").attribute("value").as_int(0)});
    }
    return true;
}

// Opens, parses and then applies the description. The text engine is first touched after parsing
// has succeeded, so both error paths leave it unchanged; the caller gets no result and learns of a
// failure only from the log.
void Core::LoadFontStyles()
{
    Print(PRINT_INFO, "Reading Font File: %s", kFontFile);
    SB::FileHandle file = SB::FileSystem::OpenFile(kFontFile);
    if (!file.Valid())
    {
        Print(PRINT_ERROR, "Missing file: %s", kFontFile);
        SB::ReportLocation("core", __LINE__);
        return;
    }
    FontDescription description;
    // Also fails for well-formed XML without a "typefaces" element, so the message below covers
    // both cases.
    if (!ParseFontDescription(file.ReadAllText(), description))
    {
        Print(PRINT_ERROR, "No root node in document!");
        SB::ReportLocation("core", __LINE__);
        return;
    }
    TextEngine* engine = TextEngine::GetInstance();
    // The fonts' glyph atlas is a GL texture.
    if (SB::GLFunctionsLoaded())
        engine->LoadFonts(description.typefaces);
    // Styles are plain numbers and names that need no GL texture, so they are added in file order
    // even when the fonts were skipped.
    for (const FontDescription::Style& style : description.styles)
        engine->AddStyle(style.name, style.height, style.stroke, style.shadow);
}
