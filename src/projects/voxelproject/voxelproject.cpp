#include "projects/voxelproject/voxelproject.h"

#include <algorithm>
#include <cmath>

#include <boost/filesystem/operations.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "cards/cardmanager.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "menustates/menustatemachine.h"
#include "menustates/wristmenuhandler.h"
#include "crosshair/crosshair.h"
#include "foundation/voxels/liveprojectbuilder.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "foundation/cutplanemanager/cutplanemanager.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "foundation/headslabmanager/headslabmanager.h"
#include "foundation/labelmanager/labelmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/voxels/dvidgrabber.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "foundation/voxels/renderschemes/shaderpresetkeys.h"
#include "geometryrenderer/geometryrenderer.h"
#include "inputmanager/inputmanager.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/roommanager.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/projecthelpers.h"
#include "projectfileio/projectpath.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbtextengine/textpipeline.h"
#include "projects/usercoordinateframetransformation.h"
#include "projects/voxelproject/grayestimate.h"
#include "foundation/voxels/autoannotation/autocounting/autocounterdisfield.h"
#include "foundation/voxels/dataslicerenderer.h"
#include "tablet/tablet.h"
#include "taskmanager/taskmanager.h"
#include "vrselector/vrselector.h"

namespace
{
struct ColorEntry
{
    const char* name;
    glm::vec3 rgb;
};

constexpr ColorEntry kColors[VoxelProject::COLOR_COUNT] = {
    {"red", {1.0f, 0.0f, 0.0f}},       {"orange", {1.0f, 0.4f, 0.0f}},      {"yellow", {1.0f, 0.933f, 0.0f}},
    {"green", {0.0f, 1.0f, 0.0f}},     {"light blue", {0.0f, 0.6f, 1.0f}},  {"blue", {0.0f, 0.0f, 1.0f}},
    {"violet", {0.67f, 0.286f, 0.67f}}, {"white", {1.0f, 1.0f, 1.0f}},     {"grey", {0.31f, 0.31f, 0.31f}},
    {"black", {0.0f, 0.0f, 0.0f}},
};

// The channel of the event that shows the tablet's histogram page when a project goes.
constexpr uint8_t kHistogramTabChannel = 64;

// Renders that show several channels in their colours get the option when the project has
// more than one channel.
constexpr int kMultiChannelRenders[] = {0, 1, 3};

bool ShowableStatus(ProjectIO::ProjectStatus status)
{
    // A project converted by this process and still open reports "conversion done".
    return status == ProjectIO::PS_VALID || status == ProjectIO::PS_CONVERSION_DONE;
}

const char* StatusText(ProjectIO::ProjectStatus status)
{
    switch (status)
    {
    case ProjectIO::PS_INVALID:
        return "not a project file, or a damaged one";
    case ProjectIO::PS_PROJECTFILE_WAS_CREATED_BY_NEWER_VERSION_OF_VOXARIA:
        return "written by a newer version";
    case ProjectIO::PS_CONVERSION_WAS_INTERRUPTED:
        return "its conversion was interrupted";
    case ProjectIO::PS_CONVERTING:
        return "still being converted";
    default:
        return "unknown status";
    }
}
} // namespace

const std::vector<float>& VoxelProject::PlaybackRates()
{
    static const std::vector<float> rates{0.5f, 1.0f, 3.0f, 5.0f, 10.0f, 15.0f, 20.0f, 30.0f, 60.0f};
    return rates;
}

VoxelProject::VoxelProject(Core* core, bool isAttached)
    : BaseProject(core, isAttached), m_octree(std::make_unique<OctreeDriver>())
{
    // A project made while the volume menu or the tablet is shown fills its histogram at once.
    CreateHistogram();
}

VoxelProject::VoxelProject() : VoxelProject(nullptr, false) {}

VoxelProject::~VoxelProject()
{
    // The keys bound to this project call it no more.
    if (InputManager* input = m_core ? m_core->GetInputManager() : nullptr)
        for (IInputCallback* callback : m_inputCallbacks)
            input->RemoveCallback(callback);
    m_inputCallbacks.clear();
    ClearSharedState();
    // The tablet goes back to its histogram page, which the next project fills.
    if (SB::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
    {
        SB::BasicEvents::GUIAction histogram;
        histogram.name = "histogramTab";
        events->SendEvent(histogram, kHistogramTabChannel);
    }
    // The private task queue first: its workers end and its queued jobs (which hold the
    // automatic counter) go before what they use.
    m_taskManager.reset();
    m_autoCounter.reset();
    // The driver's textures and the renderer's programs go first, while the project handle
    // they were made from is still held; the driver's queued reads hold no reference to it.
    m_octree.reset();
    m_renderSchemes.reset();
    m_denseVoxelRenderer.reset();
    if (m_transformation == m_ownedTransformation.get())
        m_transformation = nullptr;
    m_ownedTransformation.reset();
}

// ---- Life cycle ---------------------------------------------------------------------------------

void VoxelProject::Init()
{
    m_ownedTransformation = std::make_unique<UserCoordinateFrameTransformation>();
    m_transformation = m_ownedTransformation.get();

    m_denseVoxelRenderer = std::make_shared<DenseVoxelRenderer>();
    m_denseVoxelRenderer->Init(100, 100);

    m_renderSchemes = std::make_unique<RenderSchemes>();

    m_dataSliceRenderer = std::make_unique<DataSliceRenderer>();
    m_dataSliceRenderer->LoadShaders();

    m_crosshair = std::make_shared<Crosshair>(m_core);

    m_stepAccumulator = 0.0f;
    m_frameLoadState = FRAME_NOT_REQUESTED;
    m_transformation->SetBoundingBox(ITransformation::BoundingBox{glm::vec3(-1.0f), glm::vec3(1.0f)});

    // A project made while a shared card is restored takes its place in the room at once.
    if (const CardManager* cards = m_core ? m_core->GetCardManager() : nullptr)
        if (cards->GetIsRestoringSharedCard().first)
        {
            ResetPositionInRoom();
            SetIsTransformationDirty(true);
        }

    // The desktop keys of the project: foveated drawing on and off, and which of two shown
    // projects is current (once, should Init run again).
    if (InputManager* input = m_core ? m_core->GetInputManager() : nullptr; input && m_inputCallbacks.empty())
    {
        const auto bind = [&](int32_t code, void (VoxelProject::*function)())
        {
            auto* callback = new InputCallback<VoxelProject>(InputManager::Press, this, function);
            input->AddCallback(code, callback);
            m_inputCallbacks.push_back(callback);
        };
        bind(kFoveatedToggleCode, &VoxelProject::OnFoveatedToggle);
        bind(kToggleIsCurrentCode, &VoxelProject::ToggleIsCurrent);
    }

    RegisterVoiceCommands();

    // Foveated drawing (which the dense voxel renderer starts with) is for the headset's view;
    // the desktop draws the whole picture.
    if (const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr)
        if (!selector->ShouldUseVirtualDisplay())
            SetFoveated(false);

    // A project opened while key frames are captured at full quality joins the capture's quality.
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (keyFrames && keyFrames->GetIsCapturing() && ConfigManager::GetBoolVariable("useHighDataQuality"))
    {
        m_octree->SetCaptureMode(true);
        keyFrames->SaveStrideAndFoveation(this);
        SetFoveated(false);
    }
}

bool VoxelProject::OpenProjectFile(const char* path, bool skipKeyFrames, bool share)
{
    if (!m_ownedTransformation || !m_renderSchemes)
    {
        Print(PRINT_ERROR, "Project %s not opened: the project was not initialised (Init)", path ? path : "(null)");
        return false;
    }
    if (!path || !*path)
    {
        Print(PRINT_ERROR, "Project not opened: no path was given");
        return false;
    }
    if (m_isOpen)
        CloseProjectFile();

    m_path = boost::filesystem::path(path);
    // An empty project made in this process for a live acquisition is shown from its first
    // image on (MakeLiveProject); until then it has no geometry and shows nothing.
    const bool awaitingFirstImage = ProjectIO::AwaitsFirstImage(m_path);
    // What is not a project is refused before it is opened, which would make a metadata store
    // beside it. (MouseLight descriptions are JSON files that only opening can check.)
    if (m_path.extension() != ".json" && !ProjectIO::IsAProjectFile(m_path) && !awaitingFirstImage)
    {
        Print(PRINT_ERROR, "Project %s not opened: %s", path, StatusText(ProjectIO::PS_INVALID));
        CloseProjectFile();
        return false;
    }
    // The project's library entry; opening a project of another machine is told to the host.
    VolumeLibrary* library = m_core ? m_core->GetVolumeLibrary() : nullptr;
    VolumeLibrary::LibraryEntry entry;
    if (library)
    {
        entry = library->GetEntryFromPath(m_path.string());
        if (!entry.local)
            library->TriggerRemoteProjectOpenedCallback(entry.name);
    }
    m_project = ProjectIO::OpenProject(m_path);
    const ProjectIO::ProjectStatus status = m_project.GetStatus();
    if (!ShowableStatus(status) && !(awaitingFirstImage && status == ProjectIO::PS_INVALID))
    {
        Print(PRINT_ERROR, "Project %s not opened: %s (status %d)", path, StatusText(status), int(status));
        CloseProjectFile();
        return false;
    }
    m_isOpen = true;
    m_wasOpened = true;
    if (library)
    {
        VolumeLibrary::FillFromProject(entry, m_project);
        library->PutEntry(entry, "", true);
    }
    RestoreProjectState(share);
    // The user's key frames of the project, after the store's current experiment is loaded.
    if (KeyFrameManager* keyFrames = m_core && !skipKeyFrames ? m_core->GetKeyFrameManager() : nullptr)
        keyFrames->InjectDB(m_project.GetDBAccessor());
    return true;
}

void VoxelProject::CloseProjectFile()
{
    m_liveBuilder.reset();
    // The driver lets go of the project; its textures stay until it is bound again.
    m_octree = std::make_unique<OctreeDriver>();
    m_project = ProjectIO::Project();
    m_path.clear();
    m_isOpen = false;
    m_voxelUnit.clear();
    m_citation.clear();
    m_stackSize = glm::vec3(0.0f);
    m_frameCount = 0;
    m_isPlaying = false;
    m_currentFrameId = -1;
    m_frameLoadState = FRAME_NOT_REQUESTED;
    m_framePosition = 0.0f;
    m_isStalling = false;
    m_frameIdLastTestedForStalling = -1;
    m_shaderPreset = 0;
    m_storedLiveDirectory.clear();
    // The traces of an earlier file go with it.
    if (SWCManager* swc = GetSWCManager())
        swc->InjectDB(ProjectIO::DBAccessor());
    m_citationLabel.reset();
    m_citationBackground.reset();
    m_citationPanelSize = glm::ivec2(0);
    m_multivariateData.clear();
    if (m_transformation)
        m_transformation->SetBoundingBox(ITransformation::BoundingBox{glm::vec3(-1.0f), glm::vec3(1.0f)});
}

void VoxelProject::RestoreProjectState(bool share)
{
    SetUpChannels();

    m_voxelUnit = m_project.GetVoxelUnit();
    SetProjectName(m_project.GetProjectName());
    SetColorBlindMode();

    BindOctree();

    if (m_project.GetBlockHash().empty())
        m_project.CreateBlockHash();

    // Render settings of preset 0; the multi-channel renders show the channels in colour.
    m_renderSchemes->LoadShaderSettings(m_project, 0);
    const bool colour = GetChannelCount() > 1;
    for (int index : kMultiChannelRenders)
        if (RenderSchemes::Render* render = m_renderSchemes->GetRender(index))
            render->EnableOption("COLORRGB", colour, false);

    // The neuron traces: their transform, then their graph from the metadata store.
    if (SWCManager* swc = GetSWCManager())
    {
        swc->SetTransform(m_project.GetSWCTransform());
        swc->InjectDB(m_project.GetDBAccessor());
    }
    // The DVID slice source named by the project, if any (it connects at its first plane).
    if (const std::shared_ptr<DVIDGrabber>& grabber = GetDVIDGrabber())
        grabber->InjectDB(std::make_shared<ProjectIO::DBAccessor>(m_project.GetDBAccessor()));

    m_frameCount = m_project.GetFrameCount();
    SetBoundingBoxFromStack();

    if (share)
    {
        ResetPositionInRoom();
        SetIsTransformationDirty(true);
    }

    GetCutPlaneManager()->LoadColorList(m_project.GetDBAccessor());
    // The mesh set of the project, before the stored cut planes that clip it; its meshes load
    // when the mesh manager receives the store (InjectAnnotationStores).
    MakeMeshSet();
    RestoreCutPlanes(share);

    // The playback rate of preset 0; an index outside the rate table keeps the current one.
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    const int rate = db.GetInt(ShaderPresetKeys::PlaybackHz(0)->c_str(), m_playbackRateIndex);
    if (rate >= 0 && rate < int(PlaybackRates().size()))
        m_playbackRateIndex = rate;
    else
        Print(PRINT_WARNING, "Project %s: stored playback rate index %d is outside 0..%d; %d kept",
              m_path.string().c_str(), rate, int(PlaybackRates().size()) - 1, m_playbackRateIndex);

    LoadSavedColorMatrix(true);

    // A stored live directory is reported, not followed: see the header comment.
    m_storedLiveDirectory = db.GetStringValue("liveDirectory", std::string());
    if (!m_storedLiveDirectory.empty())
        Print(PRINT_INFO, "Project %s names the live directory %s; live updates start only when asked for",
              m_path.string().c_str(), m_storedLiveDirectory.c_str());

    // A movie plays from the start.
    if (m_frameCount > 1)
        m_isPlaying = true;

    EstimateTotalGrayValue();

    m_citation = m_project.GetCitation();
    MakeCitationPanel();
    db.LoadCurrentExperiment();
    m_currentExperiment = db.GetCurrentExperiment();
    LoadMultivariateData();

    // The label texts and their placed instances (the fonts are loaded by now).
    if (LabelManager* labels = GetLabelManager())
        labels->InjectDB(m_project.GetDBAccessor(), m_core ? m_core->GetLabelTextureFactory() : nullptr);
    // The regions of interest of the store (after the experiment that keys them is loaded).
    if (ROIManager* roi = GetROIManager())
        roi->InjectDB(m_project.GetDBAccessor());
    InjectAnnotationStores();
    // The other users see the project as this user does: its look, the region of interest, the
    // meshes' opacities and transforms and the onion series, as the managers read them from the
    // store above, then its place in the room.
    if (share)
    {
        ShareProjectSettings();
        ShareTransform();
    }
    // Strokes belong to the scene of the project they were drawn over.
    if (DrawingManager* drawing = m_core ? m_core->GetDrawingManager() : nullptr)
        drawing->Clear();
}

void VoxelProject::BindOctree()
{
    m_octree->SetRayCaster(GetRayCaster());
    m_octree->SetROIManager(GetROIManager());
    // An empty project (awaiting its first live image) has nothing to stream yet.
    if (m_project.GetBlockSize() == glm::ivec3(0))
        return;
    m_octree->Init(m_project, m_transformation, m_renderSchemes.get(), m_denseVoxelRenderer.get(), m_core,
                   m_isAttached);
}

void VoxelProject::LoadMultivariateData()
{
    m_multivariateData.clear();
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    const std::string name = db.GetString("mvdName", std::string());
    if (name.empty())
        return;
    MVD::DataSet data = MVD::Loader::LoadFromDB(db, name);
    if (data.columns.empty())
        return;
    m_multivariateData.push_back(std::make_shared<MVD::Visualization>(m_core, std::move(data)));
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr;
    for (const std::shared_ptr<MVD::Visualization>& plot : m_multivariateData)
    {
        plot->GetInteractiveBox()->SetTransformation(glm::translate(glm::mat4(1.0f), glm::vec3(-2.5f, 0.0f, 0.5f)));
        plot->LoadAxisIndex(db);
        plot->UpdateAxes();
        if (client)
        {
            client->UpdateMVDTransform(plot->GetInteractiveBox()->GetTransformation());
            client->UpdateMVDAxisIndex(plot->GetAxisIndex());
        }
        if (scene)
            scene->AddObject(plot->GetInteractiveBox());
    }
}

bool VoxelProject::SaveMVDAxisIndex()
{
    if (!m_isOpen || m_multivariateData.empty())
    {
        Print(PRINT_WARNING, "Multivariate axes not stored: %s", m_isOpen ? "the project has no multivariate data"
                                                                          : "no project file is open");
        return false;
    }
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    if (!db.Put<glm::ivec4>(db.FullKey("mvdAxisIndex").c_str(), m_multivariateData.front()->GetAxisIndex()))
    {
        Print(PRINT_ERROR, "Multivariate axes not stored: the metadata store refused them");
        return false;
    }
    return true;
}

void VoxelProject::SetUpChannels()
{
    const int channels = GetChannelCount();
    m_channelsSetUp = channels;
    for (int i = 0; i < 4; ++i)
        m_channelSwitches[i] = i < channels;
    m_colorIds = glm::ivec4(channels == 1 ? WHITE : RED, GREEN, BLUE, VIOLET);
    for (int i = 0; i < 4; ++i)
        m_colorMatrix[i] = glm::vec4(GetColorValue(m_colorIds[i]), 1.0f);
    SendColorMatrix();
    // The voice words are the colours just set.
    UpdateVCmdGrammarRule();
}

void VoxelProject::SetColorIdForChannel(int channel, Colors color)
{
    if (channel < 0 || channel > 3 || color < 0 || color >= COLOR_COUNT)
    {
        Print(PRINT_WARNING, "Colour %d for channel %d ignored (channels 0 to 3, colours 0 to %d)", int(color), channel,
              COLOR_COUNT - 1);
        return;
    }
    // A replayed narration sets the colours itself.
    if (IsNarrationReplaying())
        return;
    m_colorIds[channel] = color;
    SetColorForChannel(channel, GetColorValue(color));
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
    {
        if (m_isAttached)
            client->UpdateAttachedColorMatrix(m_colorIds);
        else
            client->UpdateColorMatrix(m_colorIds);
    }
    // The wrist menu's check boxes show the channels' colours.
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        if (WristMenuHandler* wrist = menus->GetWristMenuHandler())
            wrist->RefreshColours();
    UpdateVCmdGrammarRule();
}

void VoxelProject::SetColorBlindMode()
{
    if (!ConfigManager::GetBoolVariable("useColorBlindMode"))
        return;
    const int channels = GetChannelCount();
    if (channels > 1)
    {
        SetColorIdForChannel(0, VIOLET);
        SetColorIdForChannel(1, YELLOW);
    }
    if (channels > 2)
        SetColorIdForChannel(2, LIGHT_BLUE);
    if (channels > 3)
        SetColorIdForChannel(3, BLUE);
}

void VoxelProject::LoadSavedColorMatrix(bool migrate)
{
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    if (migrate)
        for (int i = 0; i < ShaderPresetKeys::kLegacyColorMatrixPresets; ++i)
        {
            const std::string oldKey = db.FullKey(*ShaderPresetKeys::LegacyColorMatrix(i));
            std::vector<int32_t> list;
            if (!db.Get<std::vector<int32_t>>(oldKey.c_str(), list))
                continue;
            if (!list.empty())
            {
                if (GetChannelCount() == 1)
                    list[0] = WHITE;
                // Written where the loader of preset i reads; the old key goes only once the
                // list is safe under the new one.
                if (!db.Put<std::vector<int32_t>>(db.FullKey(*ShaderPresetKeys::ColorSwitch(i)).c_str(), list))
                {
                    Print(PRINT_ERROR, "Saved colours under %s not moved: the metadata store refused them",
                          oldKey.c_str());
                    continue;
                }
            }
            db.DeleteFullKey(oldKey.c_str());
        }

    std::vector<int32_t> list;
    const std::optional<std::string> key = ShaderPresetKeys::ColorSwitch(m_shaderPreset);
    if (!key)
        return;
    db.Get<std::vector<int32_t>>(db.FullKey(*key).c_str(), list);
    if (list.empty() || ConfigManager::GetBoolVariable("useColorBlindMode"))
        return;
    for (size_t i = 0; i < list.size() && i < 4; ++i)
        SetColorIdForChannel(int(i), Colors(list[i]));
}

void VoxelProject::SetBoundingBoxFromStack()
{
    m_stackSize = m_project.GetProjectDimensions();
    m_transformation->SetBoundingBox(ITransformation::BoundingBox{-m_stackSize * 0.5f, m_stackSize * 0.5f});
}

void VoxelProject::RestoreCutPlanes(bool share)
{
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    std::vector<glm::vec4> planes;
    db.Get<std::vector<glm::vec4>>(db.FullKey("cutPlaneList").c_str(), planes);
    for (const glm::vec4& plane : planes)
    {
        m_octree->SetCutPlane(plane, share);
        if (m_meshSet)
            m_meshSet->SetCutPlane(plane, m_octree->GetCurrentPlaneIndex());
        m_octree->NextPlane();
    }
    m_octree->PreviousPlane();
}

void VoxelProject::EstimateTotalGrayValue()
{
    GrayEstimate::EstimateAndStore(m_project);
}

void VoxelProject::ReinjectDB()
{
    if (!m_isOpen)
        return;
    if (SWCManager* swc = GetSWCManager())
        swc->InjectDB(m_project.GetDBAccessor());
    // A new set, placed as at open, with the stored meshes and set transform.
    MakeMeshSet();
    LoadStoredMeshes(std::make_shared<ProjectIO::DBAccessor>(m_project.GetDBAccessor()));
}

void VoxelProject::LoadStoredMeshes(const std::shared_ptr<ProjectIO::DBAccessor>& db)
{
    MeshManager* meshes = GetMeshManager();
    if (!meshes)
        return;
    meshes->InjectDB(db);
    if (m_meshSet)
    {
        meshes->LoadMeshSetTransform(*m_meshSet);
        meshes->LoadMeshes(m_meshSet, m_currentExperiment);
    }
}

void VoxelProject::InjectAnnotationStores()
{
    const auto db = std::make_shared<ProjectIO::DBAccessor>(m_project.GetDBAccessor());
    // The narration player keeps the store of the project opened last for the host.
    if (NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr)
        narration->InjectDB(m_project.GetDBAccessor());
    // Point traces, measurements, onion series, in this order, before the meshes.
    if (PointTraceManager* traces = GetPointTraceManager())
        traces->InjectDB(m_project.GetDBAccessor());
    if (MeasuringToolManager* measurements = GetMeasuringToolManager())
        measurements->InjectDB(m_project.GetDBAccessor());
    if (OnionTrackingManager* onion = GetOnionTrackingManager())
        onion->InjectDB(m_project.GetDBAccessor());
    if (CountingPointManager* counting = GetCountingPointManager())
        counting->InjectDB(db);
    if (CountProofreader* proofreader = GetCountProofreader())
        proofreader->InjectDB(db);
    if (DecoratorToolManager* decorations = GetDecoratorToolManager())
        decorations->InjectDB(db);
    if (MeshReviewPointManager* review = GetMeshReviewPointManager())
        review->InjectDB(db);
    LoadStoredMeshes(db);
    // The scale bar stands beside the volume.
    if (MeasuringToolManager* measurements = GetMeasuringToolManager())
        measurements->PlaceScaleBar(m_stackSize);
}

void VoxelProject::MakeMeshSet()
{
    m_meshSet = std::make_shared<MeshSet>(m_core, m_isAttached);
    // Mesh coordinates start at the volume's corner; the project is centred on its box.
    if (m_transformation)
    {
        const ITransformation::BoundingBox box = m_transformation->GetBoundingBox();
        m_meshSet->SetNormalization(glm::translate(glm::mat4(1.0f), -(box.max - box.min) * 0.5f));
    }
}

// ---- Sharing ------------------------------------------------------------------------------------

void VoxelProject::ShareTransform()
{
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!client || !m_transformation)
        return;
    if (m_isAttached)
        client->UpdateAttachedProjectTransform(m_transformation->GetTransform());
    else
        client->UpdateProjectTransform(m_transformation->GetTransform());
}

void VoxelProject::ClearSharedState()
{
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    // A project that never opened shared nothing, and must not wipe what the open one shares.
    if (!client || !m_wasOpened)
        return;
    if (NarrationPlayer* narration = m_core->GetNarrationPlayer())
        if (narration->GetIsRestoringState())
            return;
    if (m_isAttached)
        client->UpdateAttachedProjectTransform(glm::mat4(1.0f));
    else
        client->UpdateProjectTransform(glm::mat4(1.0f));
    std::vector<glm::vec4> planes(OctreeDriver::kMaxPlanes, glm::vec4(0.0f));
    client->UpdateCutplanes(planes);
    // The meshes' own transforms: the identity takes each mesh's entry out of the shared map.
    if (m_meshSet)
        for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshSet->GetSurfaceMeshes())
            client->UpdateMeshTransforms(mesh->GetName(), glm::mat4(1.0f));
    client->UpdateCountingPoints({});
    client->UpdateCountingPointColorMap({});
    client->UpdateMultiTrackingSeries({});
    client->UpdateMultiTrackingHash("");
    client->UpdateArrowDecorations({});
    client->UpdateBoxDecorations({});
    client->UpdateAngleMeasurements({});
    client->UpdateLengthMeasurements({});
    client->UpdateSurfaceTagOpacities({});
}

// ---- Per frame ----------------------------------------------------------------------------------

void VoxelProject::Update(float dt)
{
    BaseProject::Update(dt);

    if (m_transformation)
    {
        glm::vec3 scale(1.0f);
        if (m_isOpen && ConfigManager::GetBoolVariable("forceIsotropicity"))
        {
            const glm::vec3 d = m_project.GetVoxelSize();
            // A voxel size with a zero or non-finite axis has no isotropic form.
            if (d.x > 0.0f && d.y > 0.0f && d.z > 0.0f && std::isfinite(d.x + d.y + d.z))
            {
                const glm::vec3 inverseSquare = 1.0f / (d * d);
                const float k = 1.0f / ((inverseSquare.x + inverseSquare.y + inverseSquare.z) / 3.0f);
                scale = glm::sqrt(inverseSquare * k);
            }
        }
        m_transformation->SetVoxelScale(scale);
    }

    if (!m_isOpen)
        return;
    for (const std::shared_ptr<MVD::Visualization>& plot : m_multivariateData)
        plot->Update();
    ApplySharedSettingsIfChanged();
    UpdatePlaybackClock(dt);
    if (m_liveBuilder)
    {
        FollowLiveProject();
        // How well the live project keeps up, among the room's text lines: the share of time
        // points that are copies of the one before (the builder fell behind), and how long the
        // last conversion took.
        if (RoomManager* room = m_core ? m_core->GetRoom() : nullptr)
        {
            if (m_frameCount > 0)
                room->PushTextline("<c#ff7777ff>Live Project Frames Dropped:<b> %d%%</b></c>",
                                   int(int64_t(m_liveBuilder->GetDroppedFramesCount()) * 100 / m_frameCount));
            const float latency = m_liveBuilder->GetLastFrameSeconds();
            if (latency != -1.0f)
                room->PushTextline("<c#ff7777ff>Latency for Last Frame:<b> %.2f seconds</b></c>", double(latency));
        }
    }
    m_octree->Update(dt);
    if (m_taskManager)
        m_taskManager->Update();
    if (m_octree->GetNotReadyCount() == 0 && m_frameLoadState == FRAME_LOADING)
        m_frameLoadState = FRAME_LOADED;
    StepMovie();

    if (ConfigManager::GetBoolVariable("showCitation") && m_citationLabel)
        DrawCitationPanel();

    // The mesh set's clipping planes and the render's plane option.
    UpdateCutPlanes();
    PushInformationLines();
    if (m_meshSet)
    {
        const SB::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
        const glm::vec3 viewer = camera && m_transformation
                                     ? m_transformation->WorldToVoxel(glm::vec3(camera->GetInverseViewMatrix()[3]))
                                     : glm::vec3(0.0f);
        m_meshSet->Update(GetGrFront(), viewer, dt);
    }

    FollowAutoCounter();

    // New analysis results go to the tablet; the driver's reports are cleared.
    if (Tablet* tablet = m_core ? m_core->GetTablet() : nullptr)
    {
        if (m_octree->IsHistogramReady())
        {
            const glm::mat4 colours = m_octree->GetColorMatrix();
            tablet->SetHistogram(m_octree->GetHistogram(), colours);
            tablet->SetAverageIntensities(m_octree->GetChannelMeans(), colours);
            tablet->SetPorosity(m_octree->GetPorosity());
            m_octree->SetHistogramReady(false);
        }
        if (m_octree->IsColocalizationReady())
        {
            tablet->SetColocalizationResults(m_octree->GetColocalizationCoefficients());
            m_octree->SetColocalizationReady(false);
        }
    }

    if (m_denseVoxelRenderer)
        m_denseVoxelRenderer->SetTime(float(GetFadeTimeMs()) * 0.001f);
    if (HeadSlabManager* slab = GetSlabManager())
        slab->Update(m_core ? m_core->GetVRWorldTransform() : nullptr, this);

    FollowSharedMovieState();

    if (m_liveBuilder)
        m_liveBuilder->Update();
    if (m_crosshair)
        m_crosshair->Update();
}

void VoxelProject::PushInformationLines()
{
    RoomManager* room = m_core ? m_core->GetRoom() : nullptr;
    if (!room)
        return;
    const RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    // Names are the user's text: markup characters in them are shown, not obeyed.
    room->PushTextline("Project name: <c#a0a010ff>%s</c>", EscapeMarkup(GetProjectName()).c_str());
    room->PushTextline("Current experiment: <c#dd733cff>%s</c>", EscapeMarkup(m_currentExperiment).c_str());
    room->PushTextline("Frame: <c#a0a010ff>%d</c>", m_currentFrameId + 1);
    room->PushTextline("Total number of frames: <c#a0a010ff>%d</c>", m_frameCount);
    room->PushTextline("Current shader: <c#a0a010ff>%s</c>", render ? render->GetName().c_str() : "");
}

void VoxelProject::FollowAutoCounter()
{
    RoomManager* room = m_core ? m_core->GetRoom() : nullptr;
    if (!m_autoCounter || !room)
        return;
    const float progress = m_autoCounter->GetProgress();
    if (!room->HasProgressBar() && progress < 1.0f)
        room->OpenProgressBar("Auto Counting");
    room->UpdateProgressBar(progress);
    if (room->HasProgressBar() && progress >= 1.0f)
        room->CloseProgressBar();
}

void VoxelProject::FollowLiveProject()
{
    // A stack of another size (the first image of an empty project): the volume is bound and
    // placed anew.
    if (m_project.GetProjectDimensions() != m_stackSize)
    {
        SetBoundingBoxFromStack();
        if (m_meshSet && m_transformation)
        {
            const ITransformation::BoundingBox box = m_transformation->GetBoundingBox();
            m_meshSet->SetNormalization(glm::translate(glm::mat4(1.0f), -(box.max - box.min) * 0.5f));
        }
        BindOctree();
        // A project that had no channels before its first image gets the channel defaults now.
        if (GetChannelCount() != m_channelsSetUp)
        {
            SetUpChannels();
            for (int index : kMultiChannelRenders)
                if (RenderSchemes::Render* render = m_renderSchemes->GetRender(index))
                    render->EnableOption("COLORRGB", GetChannelCount() > 1, false);
        }
        // The wrist menu follows the channel count.
        if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
            menus->SetWristMenuMode(GetChannelCount());
        ResetPositionInRoom();
        // The frame shown before is bound again with the new geometry.
        m_currentFrameId = -1;
        if (m_frameCount > 0)
            LoadFrame(m_frameCount - 1, true);
    }
    // A new time point is shown as it arrives.
    const int frames = m_project.GetFrameCount();
    if (frames != m_frameCount)
    {
        m_frameCount = frames;
        if (frames > 0)
            LoadFrame(frames - 1, true);
    }
}

bool VoxelProject::MakeLiveProject(const std::string& directory, int filesPerImage)
{
    boost::system::error_code error;
    const boost::filesystem::path folder(directory);
    if (!m_isOpen || !folder.is_absolute() || !boost::filesystem::is_directory(folder, error) || filesPerImage < 1 ||
        filesPerImage > 4)
    {
        Print(PRINT_ERROR, "MakeLiveProject: refused (open project %d, folder \"%s\", %d files per image)", int(m_isOpen),
              directory.c_str(), filesPerImage);
        return false;
    }
    m_project.SetLiveAcquisitionDirectory(directory);
    m_project.SetLiveFilesPerImage(filesPerImage);
    m_storedLiveDirectory = directory;
    m_liveBuilder = std::make_shared<LiveProjectBuilder>(m_project, m_octree.get());
    return true;
}

void VoxelProject::OnNonUIRender(int eye, bool flag, SB::Camera* camera)
{
    // The managers' geometry (the front buffer, in voxel space) comes first, when there is any,
    // then the data slices, the DVID slice and the meshes; the volume comes last: eye is the
    // scene's depth texture so far, flag whether it is multisampled.
    if (GeometryRenderer* front = GetGrFront(); front && camera && m_transformation && !front->GetVertices().empty())
        front->Draw(*camera, m_transformation->GetCorrectedTransform());
    // The slices (only when there are any: their drawing state, sRGB writes and blending, would
    // otherwise change the rest of the frame for nothing).
    if (m_dataSliceRenderer && camera && m_dataSliceRenderer->GetCommittedCount() >= 3)
        m_dataSliceRenderer->OnNonUIRender(*camera, this);
    if (const std::shared_ptr<DVIDGrabber>& grabber = GetDVIDGrabber())
        grabber->OnNonUIRender(camera, this);
    if (m_meshSet && camera)
        m_meshSet->OnNonUIRender(*camera);
    if (m_isOpen && m_octree)
        m_octree->Draw(eye, flag, camera);
}

void VoxelProject::ResetDataSliceRenderer()
{
    if (m_dataSliceRenderer)
        m_dataSliceRenderer->Reset();
}

void VoxelProject::LoadFrame(int frame, bool share)
{
    if (!m_isOpen || frame < 0 || frame >= m_frameCount || frame == m_currentFrameId)
        return;
    m_currentFrameId = frame;
    if (std::fabs(float(frame) - std::round(m_framePosition)) >= 1.0f)
        m_framePosition = float(frame);
    m_octree->SetFrame(frame);
    m_frameLoadState = FRAME_LOADING;
    if (share && !m_isPlaying)
        if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        {
            if (m_isAttached)
                client->UpdateAttachedTimepointID(frame);
            else
                client->UpdateTimepointID(frame);
        }
}

void VoxelProject::LoadFirstFrame()
{
    if (m_frameCount >= 1)
        LoadFrame(0, true);
}

// ---- Accessors ----------------------------------------------------------------------------------

glm::vec3 VoxelProject::GetStackSize()
{
    return m_isOpen ? m_project.GetProjectDimensions() : glm::vec3(0.0f);
}

int VoxelProject::GetChannelCount() const
{
    return m_isOpen ? int(m_project.GetChannelCount()) : 0;
}

int VoxelProject::GetFrameCount() const
{
    return m_isOpen ? m_project.GetFrameCount() : 0;
}

// ---- Channels -----------------------------------------------------------------------------------

glm::vec3 VoxelProject::GetColorForChannel(int channel) const
{
    if (channel < 0 || channel > 3)
        return glm::vec3(0.0f);
    return glm::vec3(m_colorMatrix[channel]);
}

VoxelProject::Colors VoxelProject::GetColorIdForChannel(int channel) const
{
    if (channel < 0 || channel > 3)
        return BLACK;
    return Colors(m_colorIds[channel]);
}

std::string VoxelProject::GetColorNameStr(Colors color)
{
    return color >= 0 && color < COLOR_COUNT ? kColors[color].name : "";
}

glm::vec3 VoxelProject::GetColorValue(int color)
{
    return color >= 0 && color < COLOR_COUNT ? kColors[color].rgb : glm::vec3(0.0f);
}

void VoxelProject::SetColorForChannel(int channel, const glm::vec3& rgb)
{
    if (channel < 0 || channel > 3)
    {
        Print(PRINT_WARNING, "Channel %d has no colour (channels 0 to 3)", channel);
        return;
    }
    m_colorMatrix[channel] = glm::vec4(rgb, 1.0f);
    SendColorMatrix();
}

void VoxelProject::SendColorMatrix()
{
    if (!m_denseVoxelRenderer)
        return;
    glm::mat4 shown = m_colorMatrix;
    for (int i = 0; i < 4; ++i)
        shown[i] *= m_channelSwitches[i] ? 1.0f : 0.0f;
    m_denseVoxelRenderer->SetColorMatrix(shown);
}

// ---- Citation -----------------------------------------------------------------------------------

std::string VoxelProject::GetCitationPanelText(const std::string& citation)
{
    std::string text = "<b>Citation</b><n>";
    for (char c : citation)
    {
        if (c == '\n')
            text += "<n>";
        else if (c != '\r')
            text += c;
    }
    return text;
}
