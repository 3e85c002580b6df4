/*
 * Builds and edits traces, graphs of vertices with a radius and a type, through a state machine
 * driven by the trigger. Presses insert, link or pick vertices at once, while Update measures the
 * hold time, finds the hovered vertex, draws the markers and makes the timed transitions. The
 * radius comes from the scene's dial each frame, and assisted tracing, run from the drawing step,
 * then replaces it and sets the position the next press uses. m_currentVertex is the open end that
 * the next vertex is joined to, and -1 means there is none.
 */
#include "toolchain/components/swctool/swctoollogic.h"

#include <charconv>
#include <cmath>
#include <string>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/voxels/dataslicerenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "keyframes/keyframemanager.h"
#include "misc/indexedcolortable.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/swctool/swctoolmenuhandler.h"
#include "toolchain/components/swctool/swctoolscene.h"
#include "toolchain/components/toolicon.h"
#include "toolchain/tool.h"

namespace
{
// Scale bar of the radius dial: the logic's radius is the scene's step times this.
constexpr float kStepRadius = SWCToolScene::kRadiusPerStep;
// Marker colours (RGBA 0-255).
const glm::ivec4 kRed(255, 0, 0, 200);
const glm::ivec4 kDarkRed(100, 0, 0, 200);
const glm::ivec4 kCross(255, 0, 0, 127);

// The icons are GL textures: without a GL context (a core without graphics) an empty texture.
glm::vec3 Point(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }
// The zero fourth component leaves out the matrix's translation, which Point applies.
glm::vec3 Direction(const glm::mat4& m, const glm::vec3& d) { return glm::vec3(m * glm::vec4(d, 0.0f)); }
} // namespace

SWCToolLogic::SWCToolLogic(Tool* owner) : ToolComponent(owner), m_nodeType(FirstNodeType()) {}

SWCToolLogic::~SWCToolLogic() = default;

int SWCToolLogic::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

// Takes the leading integer of the setting: " 3,4" gives 3, because from_chars stops at the comma.
// It does not skip blanks itself, hence the loop. Empty text, text without a leading number and a
// number too large for int all give 0.
int SWCToolLogic::FirstNodeType()
{
    const std::string types = ConfigManager::GetStringVariable("swcTypes");
    int type = 0;
    const char* begin = types.data();
    while (begin < types.data() + types.size() && (*begin == ' ' || *begin == '\t'))
        ++begin;
    if (std::from_chars(begin, types.data() + types.size(), type).ec != std::errc())
        return 0;
    return type;
}

// Measures how long a unit vector along the diagonal becomes (3 x 0.57735^2 is 1), so a uniform
// scale of 2 gives 2 and translation plays no part. Zero or non-finite lengths become 1, because
// TraceRadius divides by the result.
float SWCToolLogic::TraceScale(const SWCManager& traces)
{
    const float s = glm::length(traces.GetTransform() * glm::vec4(0.57735f, 0.57735f, 0.57735f, 0.0f));
    return s > 0.0f && std::isfinite(s) ? s : 1.0f;
}

VoxelProject* SWCToolLogic::CurrentProject() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetCurrentProject() : nullptr;
}

SWCToolScene* SWCToolLogic::Scene() const { return dynamic_cast<SWCToolScene*>(GetScene()); }

bool SWCToolLogic::RightHand() const
{
    const SB::VR::IControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    return controller ? controller->IsRight() : (GetOwner() && GetOwner()->GetHand());
}

// 0 means assisted tracing is off; 1 and up number the channels from one. Each hand has its own
// setting.
int SWCToolLogic::AssistedChannel() const
{
    return ConfigManager::GetIntVariable(RightHand() ? "assistedTracingCh.R" : "assistedTracingCh.L");
}

// With assistance on, this is the spot found by the last analysis, not where the pointer is at the
// moment of the call.
glm::vec3 SWCToolLogic::PlacementPoint(const glm::vec3& pointer) const
{
    return AssistedChannel() != 0 ? m_lockPosition : pointer;
}

// Turns the scene-sized m_radius into the traces' own units: 0.02 at project scale 0.5 and trace
// scale 4 becomes 0.02 / 0.5 / 4 = 0.01. The project must have a transformation.
// FollowVertexRadius converts the other way.
float SWCToolLogic::TraceRadius(const VoxelProject& project, const SWCManager& traces) const
{
    return 1.0f / project.GetTransformation()->GetScale() * m_radius / TraceScale(traces);
}

void SWCToolLogic::FollowVertexRadius(const VoxelProject& project, const SWCManager& traces, int64_t vertex)
{
    if (ConfigManager::GetBoolVariable(RightHand() ? "lockRadiusR" : "lockRadiusL"))
        return;
    SWCToolScene* scene = Scene();
    if (!scene)
        return;
    const float v = traces.GetVertex(vertex).x;
    const float world = project.GetTransformation()->GetScale() * (v * TraceScale(traces));
    // Sets the dial rather than m_radius, which Update overwrites from the dial every frame. The
    // cast truncates: a scene radius of 0.01 gives 3.33 and so step 3.
    scene->SetRadiusStep(int(world * 333.33334f));
}

void SWCToolLogic::SetEntry(int entry, const std::shared_ptr<SB::Texture>& icon, const std::string& label) const
{
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr)
        radial->SetEntry(entry, icon, label);
}

void SWCToolLogic::Initialize(const pugi::xml_node& element)
{
    (void)element;
    if (SB::GLFunctionsLoaded())
    {
        m_capture = std::make_unique<SB::FBO>();
        // A non-zero result means failure. Without m_capture, RunAssistedTracing returns at once
        // and the rest of the tool keeps working.
        if (m_capture->Init(kCaptureSize, kCaptureSize, false, true, true, false) != 0)
            m_capture.reset();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    m_eraseIcon = Icon("erase.pvr");
    m_newIcon = Icon("new.pvr");
    m_showIcon = Icon("show.pvr");
    m_hideIcon = Icon("hide.pvr");
    m_nextIcon = Icon("next_icon.pvr");
    m_checkIcon = Icon("checkMark.pvr");

    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    // This entry gets no callback here: OnButtonPress binds one at each touchpad press, when the
    // project and the visibility are known.
    SetEntry(RadialMenuComponent::Up, nullptr, "Hide SWCs");
    SetEntry(RadialMenuComponent::Down, m_eraseIcon, "Erase Mode");
    SetEntry(RadialMenuComponent::Left, m_nextIcon, "Assisted Trace Channel " + std::to_string(AssistedChannel() + 1));
    SetEntry(RadialMenuComponent::Right, m_checkIcon, "Finish Current Segment");
    SetEntry(RadialMenuComponent::Center, nullptr, "Cancel");
    // The callbacks hold a bare this, so the menu must not call them once this component is gone.
    radial->SetCallback(RadialMenuComponent::Down, RadialMenuComponent::KindActivate, [this] { ToggleEraseMode(); });
    radial->SetCallback(RadialMenuComponent::Left, RadialMenuComponent::KindActivate, [this] { CycleAssistedChannel(); });
    radial->SetCallback(RadialMenuComponent::Right, RadialMenuComponent::KindActivate, [this] { FinishSegment(); });
}

void SWCToolLogic::SetState(int state)
{
    // Other values are dropped and the state stays as it was. The test relies on the numeric order
    // of the states, so one added outside this span could not be set here.
    if (state >= Idle && state <= EditingType)
        m_state = state;
}

bool SWCToolLogic::OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    (void)controller;
    (void)other;
    // While the thumb rests on the pad, Update reports no hovered vertex and the cursor is drawn
    // dark.
    if (button == kTouchpad)
        m_touched = true;
    return false;
}

bool SWCToolLogic::OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    (void)controller;
    (void)other;
    if (button == kTouchpad)
        m_touched = false;
    return false;
}

bool SWCToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    (void)other;
    VoxelProject* project = CurrentProject();
    SWCManager* traces = project ? project->GetSWCManager() : nullptr;
    if (!project || !traces || !project->GetTransformation())
        return true;
    if (button == kTouchpad)
    {
        const bool shown = traces->GetShowSWC();
        // Rebound at each press so that the action and the label agree on the visibility seen now.
        // The captured project may be gone when the callback runs, so ToggleShowTraces checks it
        // first.
        if (RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent())
            radial->SetCallback(RadialMenuComponent::Up, RadialMenuComponent::KindActivate,
                                [this, project, shown] { ToggleShowTraces(project, shown); });
        SetEntry(RadialMenuComponent::Up, shown ? m_hideIcon : m_showIcon, shown ? "Hide SWCs" : "Show SWCs");
        return false;
    }
    if (button != kTrigger)
        return false;

    m_triggerHeld = true;
    m_holdTime = 0.0f;
    const glm::vec3 placement = PlacementPoint(GetPointerPositionInProject(controller));
    // Assisted tracing can leave a radius that is not a number when no ring of the picture
    // qualified; no vertex is inserted then.
    const bool finite = std::isfinite(m_radius);
    switch (m_state)
    {
    case Idle:
        if (finite)
        {
            // The first vertex gets no edge; it only becomes the open end for the next press.
            m_currentVertex = traces->InsertPoint(placement, TraceRadius(*project, *traces), m_nodeType);
            m_state = Extending;
        }
        break;
    case OverVertex:
        if (m_hoveredVertex >= 0)
        {
            // Picks up an existing vertex as the open end, so tracing goes on from it without
            // adding a vertex.
            m_currentVertex = m_hoveredVertex;
            m_state = Extending;
            FollowVertexRadius(*project, *traces, m_currentVertex);
        }
        break;
    case Extending:
        if (m_hoveredVertex < 0)
        {
            if (finite)
            {
                // With vertex 4 open, a press in empty space that yields vertex 5 adds the edge
                // 5-4 and leaves 5 open. The edge must be made before m_currentVertex moves on.
                const int64_t added = traces->InsertPoint(placement, TraceRadius(*project, *traces), m_nodeType);
                traces->InsertEdge(added, m_currentVertex);
                m_currentVertex = added;
            }
        }
        else if (m_hoveredVertex != m_currentVertex)
        {
            // Linking to a vertex under the pointer branches into, joins or closes a trace. A
            // second click on the open end itself adds nothing: no vertex is joined to itself.
            traces->InsertEdge(m_hoveredVertex, m_currentVertex);
            m_currentVertex = m_hoveredVertex;
            FollowVertexRadius(*project, *traces, m_currentVertex);
        }
        break;
    case MovingVertex:
        m_state = OverVertex;
        break;
    case TracesHidden:
        // This press only brings the traces back; it places nothing.
        traces->SetShowSWC(true);
        m_currentVertex = -1;
        m_state = Idle;
        break;
    default:
        break;
    }
    return false;
}

bool SWCToolLogic::OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    (void)controller;
    (void)other;
    if (button != kTrigger || !CurrentProject())
        return false;
    m_triggerHeld = false;
    m_holdTime = 0.0f;
    // If the pointer is still on the vertex, the next Update turns Idle into OverVertex.
    if (m_state == MovingVertex)
        m_state = Idle;
    return true;
}

// The order matters: dial radius, hovered vertex, drawing, then transitions. Drawing uses the
// hover found in this frame but the state left by the previous one.
void SWCToolLogic::Update(float dt)
{
    if (m_triggerHeld)
        m_holdTime += dt;
    VoxelProject* project = CurrentProject();
    SWCManager* traces = project ? project->GetSWCManager() : nullptr;
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    if (!traces || !placement)
        return;
    // Must come before DrawPointer, where assisted tracing may replace this value with the
    // measured radius; the other way round, the measurement would be lost.
    if (SWCToolScene* scene = Scene())
        m_radius = float(scene->GetRadiusStep()) * kStepRadius;

    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    const glm::vec3 p = GetPointerPositionInProject(controller);
    // An empty graph has no vertex to hover.
    const auto [id, nearest] = traces->GetNearestPoint(p);
    // A vertex holds its radius in x and its position in y, z and w. The gap runs to the sphere's
    // surface in scene size: distance 10, radius 4 and scale 0.001 give 0.006. Inside the sphere
    // it is negative, which also counts as hovering.
    const double gap = (double(glm::distance(p, glm::vec3(nearest.y, nearest.z, nearest.w))) - double(nearest.x)) *
                       double(placement->GetScale());
    // Resting the thumb on the pad suppresses hovering, so a press while extending adds a new
    // vertex even on top of an old one.
    m_hoveredVertex = id >= 0 && gap < kHoverDistance && !m_touched ? id : -1;

    DrawPointer(*project, *traces, p);

    switch (m_state)
    {
    case Idle:
        if (!m_triggerHeld && m_hoveredVertex >= 0)
            m_state = OverVertex;
        break;
    case OverVertex:
        if (m_triggerHeld && m_holdTime >= kHoldSeconds)
            m_state = MovingVertex;
        else if (!m_triggerHeld && m_hoveredVertex < 0)
            m_state = Idle;
        break;
    case Erasing:
        // Deletes at most one vertex a frame, so sweeping with the trigger held erases along the
        // way. The deleted id stays in m_hoveredVertex until the next Update searches again, ahead
        // of its drawing.
        if (m_triggerHeld && m_hoveredVertex >= 0)
            traces->DeletePoint(m_hoveredVertex);
        break;
    case Extending:
        // A held press on a vertex passes through here: it first went to Extending, now drops the
        // open end and returns to OverVertex. m_holdTime is not reset, so the next frame goes
        // straight on to MovingVertex. Releasing zeroes the time, so a short click stays in
        // Extending.
        if (m_holdTime >= kHoldSeconds)
        {
            m_currentVertex = -1;
            m_state = OverVertex;
        }
        break;
    case MovingVertex:
        // Moves whichever vertex is hovered in this frame, not one remembered from the press.
        // Having been put at the pointer in the last frame, it normally stays the nearest.
        if (m_triggerHeld && m_hoveredVertex >= 0)
            traces->UpdatePosition(m_hoveredVertex, p);
        break;
    case EditingType:
        if (m_triggerHeld && m_hoveredVertex >= 0)
            traces->UpdateType(m_hoveredVertex, m_nodeType);
        break;
    default:
        break;
    }

    if (ConfigManager::GetBoolVariable(RightHand() ? "swcCutR" : "swcCutL"))
        FollowCutPlane(*project);
}

void SWCToolLogic::FollowCutPlane(VoxelProject& project)
{
    Core* core = GetOwner()->GetCore();
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const ITransformation* placement = project.GetTransformation();
    if (!controller || !world || !placement)
        return;
    const glm::mat4 w = world->ApplyToMatrix(controller->GetTransform());
    // The plane faces along the controller's negative Y axis, taken into world space.
    const glm::vec3 n = -glm::vec3(w[1]);
    const glm::vec3 c = world->LocalToWorld(controller->GetPosition());
    glm::vec3 normal = glm::mat3(placement->GetInverseTransform()) * n * placement->GetVoxelScale();
    // A zero vector cannot be normalised, so the previous plane stays.
    if (glm::length(normal) <= 0.0f)
        return;
    normal = glm::normalize(normal);
    const glm::vec3 centre = Point(placement->GetInverseCorrectedTransform(), c);
    // The fourth number makes the plane pass through the controller: normal (0, 1, 0) and centre
    // (3, 5, 2) give -5, so points with y = 5 evaluate to 0.
    const glm::vec4 plane(normal, -glm::dot(normal, centre));
    project.SetCutPlaneObject(plane, false);
    // The attached project gets the same four numbers, worked out with this project's
    // transformation.
    if (core->HasBoundProject())
        if (VoxelProject* attached = core->GetAttachedProject())
            attached->SetCutPlaneObject(plane, false);
}

void SWCToolLogic::DrawPointer(VoxelProject& project, SWCManager& traces, const glm::vec3& pointer)
{
    Core* core = GetOwner()->GetCore();
    const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    // This also skips assisted tracing, which is run from this method, so m_lockPosition keeps its
    // last value during a capture.
    if (keyFrames && keyFrames->GetIsCapturing())
        return;
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    UserGeometrySync* sync = core->GetUserGeometrySync();
    const ITransformation* placement = project.GetTransformation();
    if (!renderer)
        return;
    const glm::mat4 E = placement->GetCorrectedTransform();
    const float S = placement->GetScale();
    const float s = TraceScale(traces);
    const glm::ivec4 cursor = m_touched ? kDarkRed : kRed;

    if (m_hoveredVertex >= 0)
    {
        const glm::vec4 vertex = traces.GetVertex(m_hoveredVertex);
        // Drawn at 1.5 times the vertex's radius so that the marker encloses it; s and S take the
        // radius from trace units to scene size.
        renderer->AddVertex(Point(E, glm::vec3(vertex.y, vertex.z, vertex.w)), vertex.x * 1.5f * s * S, kRed);
        renderer->EndSWCSpheres();
    }
    switch (m_state)
    {
    case Erasing:
    {
        // AddCross takes a reference, so a local object stands in when the core has no sync.
        UserGeometrySync scratch;
        renderer->AddCross(sync ? *sync : scratch, Point(E, pointer), 0.01f, 0.001f, kCross);
        return;
    }
    case EditingType:
    {
        const glm::vec4 colour = GetIndexedColorVec4(m_nodeType);
        renderer->AddVertex(Point(E, pointer), 0.01f, glm::ivec4(colour));
        renderer->EndSWCSpheres();
        return;
    }
    case Extending:
    {
        // Extending requires a valid m_currentVertex. The line runs from it to where a press would
        // place the next vertex, and the case falls through to draw the cursor as well. With
        // assistance on, that end comes from an earlier analysis, as the new one runs only below.
        const glm::vec4 current = traces.GetVertex(m_currentVertex);
        renderer->AddVertex(Point(E, glm::vec3(current.y, current.z, current.w)), 0.001f, cursor);
        renderer->AddVertex(Point(E, PlacementPoint(pointer)), 0.001f, cursor);
        renderer->EndLineStrip();
        [[fallthrough]];
    }
    case Idle:
        if (AssistedChannel() != 0)
        {
            RunAssistedTracing(project, pointer);
            return;
        }
        renderer->AddVertex(Point(E, pointer), m_radius, cursor);
        if (sync)
            sync->EndSWCSpheres();
        // The cursor vertex added above is still open at this point: it becomes either one end of
        // the cylinder or a sphere, so both branches must close the batch.
        if (ConfigManager::GetBoolVariable("cylinderPreviewSWC"))
        {
            const SB::VRWorldTransform* world = core->GetVRWorldTransform();
            const glm::mat4 hand = HandMatrixInScene(core, GetOwner()->GetController());
            const glm::vec3 above = world ? Point(hand, glm::vec3(0.0f, 0.01f, -0.05f)) : Point(E, pointer);
            renderer->AddVertex(above, m_radius, cursor);
            renderer->EndCylinderStrip();
        }
        else
            renderer->EndSWCSpheres();
        return;
    default:
        return;
    }
}

void SWCToolLogic::RunAssistedTracing(VoxelProject& project, const glm::vec3& p)
{
    Core* core = GetOwner()->GetCore();
    const ITransformation* placement = project.GetTransformation();
    DataSliceRenderer* slices = project.GetDataSliceRenderer();
    OctreeDriver* octree = project.GetOctree();
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (!m_capture || !slices || !octree || !controller)
        return;
    // Q is the side of the square and half the setting: a patch size of 0.2 gives 0.1.
    const float Q = ConfigManager::GetFloatVariable(RightHand() ? "patchSizeR" : "patchSizeL") * 0.5f;
    const glm::mat4 E = placement->GetCorrectedTransform();
    const glm::mat4 K = placement->GetInverseCorrectedTransform() * HandMatrixInScene(core, controller);
    const auto k = [&](float a, float b, float c) { return Direction(K, glm::vec3(a, b, c)); };
    const glm::vec3 Z = glm::vec3(K[2]);

    // The preview square: from the pointer to Q ahead of it, Q / 2 to either side.
    const glm::ivec4 white(255, 255, 255, 255);
    slices->AddSlice(Point(E, p + Q * k(-0.5f, 0.0f, 0.0f)), 0.0f, white);
    slices->AddSlice(Point(E, p + Q * k(0.5f, 0.0f, 0.0f)), 0.0f, white);
    slices->AddSlice(Point(E, p + Q * (k(-0.5f, 0.0f, 0.0f) - Z)), 0.0f, white);

    // The orthographic capture box: that square, 0.02 Q thick along the controller's up axis.
    const glm::vec3 m = Point(E, p + Q * k(0.0f, 0.0f, -0.5f));
    const glm::vec3 a = Point(E, p + Q * k(0.5f, 0.0f, -0.5f));
    const glm::vec3 b = Point(E, p + Q * k(0.0f, 0.0f, -1.0f));
    const glm::vec3 d = Point(E, p + Q * k(0.0f, 0.01f, -0.5f));
    // The columns are the box's half extents around its centre m, so the inverse maps the box onto
    // -1 to 1 on each axis; point a, for one, lands on (1, 0, 0). That is why the identity serves
    // as the projection below.
    const glm::mat4 frame(glm::vec4(a - m, 0.0f), glm::vec4(b - m, 0.0f), glm::vec4(d - m, 0.0f), glm::vec4(m, 1.0f));
    // A box without volume, as with a patch size of 0, has no inverse.
    if (std::abs(glm::determinant(frame)) <= 0.0f)
        return;
    const glm::mat4 view = glm::inverse(frame);

    // Rendering and copying bind other framebuffers. The caller's draw and read bindings are saved
    // separately and put back even when there is no picture.
    GLint draw = 0, read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    SB::FBO* picture = octree->RenderOffscreen(view, glm::mat4(1.0f), true);
    if (picture)
    {
        picture->BindRead();
        m_capture->BindDraw();
        glBlitFramebuffer(0, 0, kCaptureSize, kCaptureSize, 0, 0, kCaptureSize, kCaptureSize, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(draw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    if (!picture)
        return;

    slices->SetTexture(m_capture->GetColorTexture());
    slices->CommitSlices();

    // The chosen channel of the picture, one byte a pixel.
    m_capture->BindColorTexture(0);
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    // Analyze reads a square of fixed size without checking the buffer, so a smaller texture must
    // not reach it.
    if (width < kCaptureSize || height < kCaptureSize)
        return;
    // Rounds the row up to a multiple of 4, as GL does with the pack alignment set below: 510
    // becomes 512 and 512 stays. The two must agree, or rows would be read shifted.
    const size_t stride = (size_t(width) + 3) & ~size_t(3);
    if (m_pixels.size() < stride * size_t(height))
        m_pixels.resize(stride * size_t(height));
    const int channel = AssistedChannel();
    // Channel 1, and a setting above 4, reads red.
    const GLenum format = channel == 2 ? GL_GREEN : channel == 3 ? GL_BLUE : channel == 4 ? GL_ALPHA : GL_RED;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Reading into client memory waits until the GPU has finished the picture.
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, m_pixels.data());

    m_lastAnalysis = m_analysis.Analyze(m_pixels.data(), stride);
    const float cx = float(m_lastAnalysis.centreX), cy = float(m_lastAnalysis.centreY);
    // Pixel to project space: column 256 is the middle, and row 0 lies at the pointer. Column 256
    // and row 128 give a point Q / 4 straight ahead.
    m_lockPosition = p + Q * k(cx * (1.0f / 512.0f) - 0.5f, 0.0f, -cy * (1.0f / 512.0f));
    const float t = m_lastAnalysis.radiusPixels * (1.0f / 512.0f);
    const glm::vec3 u = Direction(E * K, glm::vec3(t));
    // Dividing by 3 undoes the length of the (t, t, t) vector, leaving Q x t x scale: 32 pixels
    // give t = 0.0625, which with Q = 0.1 and scale 1 is 0.00625. A radius that is not a number
    // passes through, and OnButtonPress catches it.
    m_radius = std::sqrt((Q * u.x) * (Q * u.x) / 3.0f + (Q * u.y) * (Q * u.y) / 3.0f + (Q * u.z) * (Q * u.z) / 3.0f);

    if (GeometryRenderer* renderer = core->GetGeometryRenderer())
    {
        renderer->AddVertex(Point(E, m_lockPosition), m_radius, kRed);
        renderer->EndSWCSpheres();
    }
}

// Acts on the visibility bound at the press, not the present one, and sets an attached project to
// match. Hiding enters TracesHidden, where the next trigger press shows the traces again.
void SWCToolLogic::ToggleShowTraces(VoxelProject* project, bool shown)
{
    Core* core = GetOwner()->GetCore();
    m_currentVertex = -1;
    // The project bound into the callback may have been closed since the press.
    if (!core || !project || (project != core->GetCurrentProject() && project != core->GetProject() &&
                              project != core->GetAttachedProject()))
        return;
    if (core->HasBoundProject())
        if (VoxelProject* attached = core->GetAttachedProject(); attached && attached->GetSWCManager())
            attached->GetSWCManager()->SetShowSWC(!shown);
    if (SWCManager* traces = project->GetSWCManager())
        traces->SetShowSWC(!shown);
    m_state = shown ? TracesHidden : Idle;
}

void SWCToolLogic::UpdateEraseEntry() const
{
    // The entry names the mode that choosing it leads to, not the current one.
    if (m_state == Erasing)
        SetEntry(RadialMenuComponent::Down, m_newIcon, "Draw Mode");
    else
        SetEntry(RadialMenuComponent::Down, m_eraseIcon, "Erase Mode");
}

void SWCToolLogic::ToggleEraseMode()
{
    Core* core = GetOwner()->GetCore();
    if (!core || !core->GetProject())
        return;
    m_currentVertex = -1;
    // Any state other than Erasing switches to Erasing. It must be set before UpdateEraseEntry and
    // the label, which both read it.
    m_state = m_state == Erasing ? Idle : Erasing;
    UpdateEraseEntry();
    if (auto* menu = dynamic_cast<SWCToolMenuHandler*>(GetMenuHandler()))
        menu->UpdateEditTypeCheckbox();
    GetOwner()->SetLabelState(m_state == Erasing ? 1 : 0);
}

void SWCToolLogic::CycleAssistedChannel()
{
    Core* core = GetOwner()->GetCore();
    VoxelProject* bound = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    if (!bound)
        return;
    const int n = bound->GetChannelCount();
    const char* key = RightHand() ? "assistedTracingCh.R" : "assistedTracingCh.L";
    // One more than the channel count, because 0 is the off position: three channels cycle 0, 1,
    // 2, 3, 0.
    const int c = (ConfigManager::GetIntVariable(key) + 1) % (n + 1);
    ConfigManager::SetIntVariable(key, c);
    ConfigManager::SaveConfig();
    if (auto* menu = dynamic_cast<SWCToolMenuHandler*>(GetMenuHandler()))
        menu->UpdateChannelList(c, n);
    // The entry announces what the next activation will do, so at the last channel it offers to
    // turn assistance off.
    const int next = (c + 1) % (n + 1);
    SetEntry(RadialMenuComponent::Left, nullptr,
             next == 0 ? std::string("Turn Off Assisted Tracing") : "Assisted Trace Channel " + std::to_string(next));
}

void SWCToolLogic::FinishSegment()
{
    m_currentVertex = -1;
    // If no vertex is hovered and the trigger is up, the next Update turns this into Idle, and a
    // press then starts a separate segment.
    m_state = OverVertex;
}
