#include "projects/baseproject.h"

#include <glm/gtc/matrix_transform.hpp>

#include <condition_variable>
#include <mutex>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "foundation/cutplanemanager/cutplanemanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/headslabmanager/headslabmanager.h"
#include "foundation/labelmanager/labelmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/voxels/dvidgrabber.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "projects/itransformation.h"
#include "presentations/roommanager.h"
#include "statesync/worldstate.h"
#include "projects/raycaster/raycaster.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sphinxvoicecontroller/grammarrule.h"
#include "sphinxvoicecontroller/voicecommandevent.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "taskmanager/taskmanager.h"

namespace
{
// The perspective the frustum shows: vertical field of view 60 degrees, aspect 1.777, near
// 0.15, far 100 (right-handed, depth -1..1), element by element (column, row).
glm::mat4 FrustumPerspective()
{
    glm::mat4 p(0.0f);
    p[0][0] = 0.974705f;
    p[1][1] = 1.7320508f;
    p[2][2] = -1.0030046f;
    p[2][3] = -1.0f;
    p[3][2] = -0.30045068f;
    return p;
}

// The alpha of a fade after fadeTimeMs: 255 - 0.051 x ms truncated toward zero. The fade has
// ended once that reaches 0, at 5000 ms (0.051 x 5000 is 255 in single precision, so waiting
// for a value below 0 would end it a frame late), and the alpha is then 0.
int32_t FadeAlpha(int32_t fadeTimeMs, bool& ended)
{
    const float a = 255.0f - float(fadeTimeMs) * BaseProject::kFadePerMs;
    ended = a <= 0.0f;
    return ended ? 0 : int32_t(a);
}
// Clip-plane slots of each geometry buffer.
constexpr int kGeometryClipPlanes = 10;
// The rule set of the projects' voice rules.
constexpr int kProjectVoiceRuleSet = 2;
} // namespace

// The neuron-trace builds of one project and their hand-over to its destructor. A build that
// starts checks cancelled and counts itself running under the mutex; the destructor sets
// cancelled and waits, under the same mutex, until nothing runs.
struct BaseProject::GeometryBuilds
{
    std::mutex mutex;
    std::condition_variable idle;
    bool cancelled = false; // guarded by mutex
    int running = 0;        // guarded by mutex

    bool Begin()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (cancelled)
            return false;
        ++running;
        return true;
    }
    void End()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            --running;
        }
        idle.notify_all();
    }
    void CancelAndWait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        cancelled = true;
        idle.wait(lock, [this] { return running == 0; });
    }
};

BaseProject::BaseProject(Core* core, bool isAttached)
    : m_core(core), m_isAttached(isAttached), m_cutPlaneManager(std::make_shared<CutPlaneManager>(core))
{
    if (core)
    {
        m_swcManager = std::make_shared<SWCManager>();
        m_countingPointManager = std::make_shared<CountingPointManager>();
        m_countingPointManager->InjectCore(core);
        m_countProofreader = std::make_shared<CountProofreader>();
        m_decoratorToolManager = std::make_shared<DecoratorToolManager>();
        m_decoratorToolManager->InjectCore(core);
        m_meshReviewPointManager = std::make_shared<MeshReviewPointManager>();
        if (SB::EventManager* events = core->GetEventManager()) // the review's voice commands
            events->AddReceiver<VoiceCmd::VoiceCommandEvent>(m_meshReviewPointManager.get(), 255);
        m_meshManager = std::make_shared<MeshManager>();
        m_pointTraceManager = std::make_shared<PointTraceManager>();
        m_meshManager->InjectCore(core);
        m_roiManager = std::make_shared<ROIManager>(core, isAttached);
        m_measuringToolManager = std::make_shared<MeasuringToolManager>();
        m_measuringToolManager->InjectCore(core);
        m_onionTrackingManager = std::make_shared<OnionTrackingManager>();
        m_onionTrackingManager->InjectCore(core);
        m_slabManager = std::make_shared<HeadSlabManager>();
        m_labelManager = std::make_shared<LabelManager>();
        // The project's voice commands, beside the rules of the other subsystems.
        m_vcmdRule = std::make_shared<VoiceCmd::GrammarRule>(VoiceCmd::GrammarRule::SEQUENCE, false);
        if (VoiceCmd::VoiceCommandManager* voice = core->GetVoiceCommandManager())
            voice->GetGrammar()->AddRule(kProjectVoiceRuleSet, m_vcmdRule);
        UpdateProjectVCmdGrammarRule();
    }
    for (int k = 0; k < 8; ++k)
        m_frustumCorners[k] = glm::vec3((k & 1) ? 1.0f : -1.0f, (k & 2) ? 1.0f : -1.0f, (k & 4) ? 1.0f : -1.0f);
    m_frustumUnprojection = glm::inverse(FrustumPerspective());
    m_rayCaster = std::make_unique<RayCaster>(core);
    m_dvidGrabber = DVIDGrabber::Create();
    m_builds = std::make_shared<GeometryBuilds>();
    if (core)
    {
        m_geometryRendererA = std::make_shared<GeometryRenderer>(kGeometryClipPlanes);
        m_geometryRendererB = std::make_shared<GeometryRenderer>(kGeometryClipPlanes);
        // Programs are GL objects: without a context the buffers fill but draw nothing.
        if (SB::GLFunctionsLoaded())
        {
            m_geometryRendererA->LoadShaders();
            m_geometryRendererB->LoadShaders();
        }
        m_grFront = m_geometryRendererB;
        m_grBack = m_geometryRendererA;
        m_geometryReady = std::make_shared<std::atomic<bool>>(true);
    }
}

BaseProject::~BaseProject()
{
    // A counting-point manager held beyond the project (by a host) no longer answers the core.
    if (m_countingPointManager)
        m_countingPointManager->InjectCore(nullptr);
    // The key frames are the bound project's: they go with it (its store keeps them).
    if (KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr; keyFrames && !m_isAttached)
        keyFrames->ResetUserKeyFrames();
    StopGeometryBuilds();
}

bool BaseProject::IsGeometryBuildRunning() const
{
    if (!m_builds)
        return false;
    std::lock_guard<std::mutex> lock(m_builds->mutex);
    return m_builds->running > 0;
}

void BaseProject::StopGeometryBuilds()
{
    if (!m_builds)
        return;
    m_builds->CancelAndWait();
    // A cancelled build that has not run yet still holds the back buffer; empty it here, on the
    // frame-loop thread, so that whatever it holds is released where it was made.
    if (m_grBack)
    {
        m_grBack->Clear(false);
        m_grBack->SetTexture(nullptr, glm::ivec2(0), glm::ivec2(0));
    }
}

void BaseProject::UpdateGeometryBuffers(float dt)
{
    if (!m_grFront || !m_geometryReady)
        return;
    if (!m_geometryReady->load(std::memory_order_acquire))
    {
        // The build is still running: the front buffer starts again, keeping its traces.
        m_grFront->Clear(true);
        return;
    }
    m_geometryReady->store(false, std::memory_order_relaxed);
    if (m_grFront != m_geometryRendererA)
    {
        m_grFront = m_geometryRendererA;
        m_grBack = m_geometryRendererB;
    }
    else
    {
        m_grFront = m_geometryRendererB;
        m_grBack = m_geometryRendererA;
    }
    // Emptied here rather than on the worker: it may hold textures of this frame-loop thread.
    m_grBack->Clear(false);

    struct Build
    {
        std::shared_ptr<GeometryRenderer> back;
        std::shared_ptr<SWCManager> swc;
        std::shared_ptr<std::atomic<bool>> ready;
        std::shared_ptr<GeometryBuilds> builds;
        SWCManager::DrawSettings settings;
    };
    auto build = std::make_shared<Build>(
        Build{m_grBack, m_swcManager, m_geometryReady, m_builds, SWCManager::ReadDrawSettings(this)});
    (void)dt; // the drawing pass has no use for the time step
    TaskManager::GetInstance()->AddTask(new Task([build] {
        if (!build->builds->Begin())
            return; // the project is gone: only the references go
        struct Running
        {
            GeometryBuilds& builds;
            ~Running() { builds.End(); }
        } running{*build->builds};
        if (build->swc)
            build->swc->Draw(build->back.get(), build->settings);
        build->ready->store(true, std::memory_order_release);
    }));

    const float alpha = m_swcAlpha * m_swcAlpha;
    m_geometryRendererA->SetSWCAlpha(alpha);
    m_geometryRendererB->SetSWCAlpha(alpha);
}

VoxelProject* BaseProject::ToVoxelProject(BaseProject* project)
{
    return project ? project->ToVoxelProject() : nullptr;
}

SparseVoxelProject* BaseProject::ToSparseVoxelProject(BaseProject* project)
{
    return project ? project->ToSparseVoxelProject() : nullptr;
}

void BaseProject::Update(float dt)
{
    // Truncated toward zero, as the clock has whole milliseconds.
    m_fadeTimeMs += int32_t(dt * 1000.0f);
    UpdateGeometryBuffers(dt);
    if (m_dvidGrabber)
        m_dvidGrabber->Update(dt);
    // Completions of the mesh tasks (loaded and built meshes) and shared opacities.
    if (m_meshManager)
        m_meshManager->Update();

    // While key frames are captured the box is neither drawn nor faded.
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    const bool capturing = keyFrames && keyFrames->GetIsCapturing();
    if (m_boundingBoxEnabled && ConfigManager::GetBoolVariable("showBoundingBox") && !capturing)
    {
        if (m_boundingBoxFading)
        {
            bool ended = false;
            m_boundingBoxColor.a = FadeAlpha(m_fadeTimeMs, ended);
            if (ended)
            {
                m_boundingBoxEnabled = false;
                m_boundingBoxFading = false;
            }
        }
        // Drawn also in the frame in which the fade ended.
        if (m_transformation)
            m_transformation->DrawBoundingBox(GetBoundingBoxRenderer(), m_boundingBoxColor);
    }
    // The key-frame clock steps with the bound project only (the attached one is updated too).
    if (KeyFrameManager* clock = m_core ? m_core->GetKeyFrameManager() : nullptr; clock && !m_isAttached)
        clock->Update(dt);
    if (m_roiManager)
        m_roiManager->Update(m_grFront.get(), this);
    if (m_countingPointManager)
    {
        RoomManager* room = m_core ? m_core->GetRoom() : nullptr;
        m_countingPointManager->Update(dt, m_grFront.get(), room, this);
        if (m_countingPointManager->GetState() == 1 && m_countProofreader)
            m_countProofreader->Update(dt, m_grFront.get(), room, this);
    }
    if (m_decoratorToolManager)
        m_decoratorToolManager->Update(m_grFront.get(), this, dt);
    LabelTextureFactory* labels = m_core ? m_core->GetLabelTextureFactory() : nullptr;
    if (m_pointTraceManager)
        m_pointTraceManager->Update(m_grFront.get(), this);
    if (m_measuringToolManager)
        m_measuringToolManager->Update(m_grFront.get(), this, labels);
    if (m_onionTrackingManager)
        m_onionTrackingManager->Update(this, m_grFront.get(), labels);
    if (m_meshReviewPointManager)
        m_meshReviewPointManager->Update(m_grFront.get(), nullptr, this);
    if (m_labelManager)
        m_labelManager->Update(this, m_grFront.get(), m_core ? m_core->GetLabelTextureFactory() : nullptr);
    m_rayCaster->Update(dt);
    RenderFrustum();
}

void BaseProject::SetProjectDefaultPosition(const glm::vec3& position)
{
    m_defaultPosition = position;
    m_hasDefaultPlacement = true;
}

void BaseProject::SetProjectDefaultRotation(const glm::quat& rotation)
{
    m_defaultRotation = rotation;
    m_hasDefaultPlacement = true;
}

void BaseProject::SetProjectDefaultScale(const glm::vec3& scale)
{
    m_defaultScale = scale;
    m_hasDefaultPlacement = true;
}

void BaseProject::UpdateProjectVCmdGrammarRule() const
{
    if (!m_vcmdRule)
        return;
    m_vcmdRule->ClearChildren();
    auto words = std::make_shared<VoiceCmd::GrammarRule>(VoiceCmd::GrammarRule::ALTERNATIVES, true);
    words->FromString("annotation");
    words->FromString("room");
    m_vcmdRule->AddChild(words);
    VoiceCmd::VoiceCommandManager* voice = m_core ? m_core->GetVoiceCommandManager() : nullptr;
    if (!voice)
        return;
    voice->ActivateGrammarRule(kProjectVoiceRuleSet);
    voice->SetCommandGrammarRule(kProjectVoiceCommand, m_vcmdRule->ToRegex());
}

void BaseProject::OnProjectVoiceCommand(const VoiceCmd::VoiceCommandEvent& event)
{
    if (event.kind != kProjectVoiceCommand || event.words.size() < 2)
        return;
    if (event.words[1] == "annotation")
    {
        if (m_swcManager)
            m_swcManager->SetShowSWC(!m_swcManager->GetShowSWC());
        if (m_countingPointManager)
            m_countingPointManager->SetShowCount(!m_countingPointManager->GetShowCount());
        if (m_pointTraceManager)
            m_pointTraceManager->SetShowPoints(!m_pointTraceManager->GetShowPoints());
    }
    else if (event.words[1] == "room")
        ToggleRoom();
}

void BaseProject::ToggleRoom()
{
    if (RoomManager* room = m_core ? m_core->GetRoom() : nullptr)
        room->SetRoomVisibleState(!room->GetRoomVisibilityState());
}

void BaseProject::ResetPositionInRoom()
{
    if (!m_transformation)
        return;
    // The frame goes back to the identity first, so that the default position is where the
    // project lands in the room: positions are set relative to the frame's origin. With the
    // shared scene's mirror mode on, the frame then stands in front of the presenter's chair.
    m_transformation->SetCoordinateFrame(glm::mat4(1.0f));
    if (m_hasDefaultPlacement)
    {
        m_transformation->SetPosition(m_defaultPosition);
        m_transformation->SetRotation(glm::mat4_cast(m_defaultRotation));
        m_transformation->SetScale(m_defaultScale.x);
    }
    else
    {
        m_transformation->Reset();
        if (m_isAttached)
            m_transformation->SetPosition(m_transformation->GetPosition() + glm::vec3(1.42f, 0.0f, 0.0f));
    }
    const StateSync::WorldState* shared = m_core ? m_core->GetWorldState() : nullptr;
    if (shared && shared->GetBlockValue<bool>(StateSync::StateBlock::kIsMirrorModeEnabled))
        if (RoomManager* room = m_core->GetRoom())
            room->MoveTransformToFrontOfChair(m_transformation);
    m_isTransformationDirty = true;
}

void BaseProject::SetBoundingBoxEnabled(bool enabled, const glm::ivec4& color)
{
    if (m_boundingBoxFading)
    {
        if (!enabled)
            return;
        m_boundingBoxFading = false;
    }
    m_boundingBoxEnabled = enabled;
    m_boundingBoxColor = color;
}

void BaseProject::FadeBoundingBox()
{
    m_boundingBoxEnabled = true;
    m_boundingBoxFading = true;
    m_fadeTimeMs = 0;
}

void BaseProject::StopFadingBoundingBox()
{
    m_boundingBoxEnabled = false;
    m_boundingBoxFading = false;
}

void BaseProject::SetFrustum(const glm::vec3& position, const glm::mat4& orientation)
{
    m_frustumPosition = position;
    m_frustumOrientation = orientation;
    m_frustumShown = true;
}

std::array<glm::vec3, 8> BaseProject::GetFrustumWorldCorners() const
{
    const glm::mat4 model = glm::translate(glm::mat4(1.0f), m_frustumPosition) * m_frustumOrientation;
    std::array<glm::vec3, 8> world{};
    for (int k = 0; k < 8; ++k)
    {
        const glm::vec4 p = m_frustumUnprojection * glm::vec4(m_frustumCorners[k], 1.0f);
        world[k] = glm::vec3(model * glm::vec4(glm::vec3(p) / p.w, 1.0f));
    }
    return world;
}

void BaseProject::RenderFrustum()
{
    if (!m_frustumShown)
        return;
    bool ended = false;
    const int32_t alpha = FadeAlpha(m_fadeTimeMs, ended);
    if (ended)
        m_frustumShown = false;
    // The GUI's accent colour (0 to 1 per component, as 0 to 255 bytes), with the fading alpha.
    const glm::vec4 accent = GUILoader::GetInstance()->GetColorVariable("AccentSolid");
    DrawFrustumLines(GetFrustumWorldCorners(),
                     glm::ivec4(int32_t(accent.r * 255.0f), int32_t(accent.g * 255.0f),
                                int32_t(accent.b * 255.0f), alpha));
}

void BaseProject::DrawFrustumLines(const std::array<glm::vec3, 8>& corners, const glm::ivec4& color)
{
    if (GeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr)
    {
        constexpr float kSize = 0.001f;
        for (int k : {0, 1, 3, 2, 0})
            renderer->AddVertex(corners[k], kSize, color);
        renderer->EndLineStrip();
        for (auto [a, b] : {std::pair{0, 4}, std::pair{1, 5}, std::pair{3, 7}, std::pair{2, 6}})
        {
            renderer->AddVertex(corners[a], kSize, color);
            renderer->AddVertex(corners[b], kSize, color);
            renderer->EndLineStrip();
        }
        return;
    }
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    Print(PRINT_WARNING, "View frustum with apex (%g %g %g), alpha %d, not drawn: the core has no geometry renderer",
          double(m_frustumPosition.x), double(m_frustumPosition.y), double(m_frustumPosition.z), color.a);
}
