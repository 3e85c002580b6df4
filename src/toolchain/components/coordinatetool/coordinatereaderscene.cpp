/*
 * Shows the position of the controller's tip on the controller's small display, in scene or
 * project coordinates, and marks it in the scene with a red point. Update does the work of a
 * frame: it takes the project's unit, computes the coordinates, refills the display texture and
 * queues the marker. Render later draws the model's display node with that texture. Button
 * releases change only the chosen frame or the crosshair, so a switch of frame shows up at the
 * next Update.
 */
#include "toolchain/components/coordinatetool/coordinatereaderscene.h"

#include <cstdio>

#include "core.h"
#include "crosshair/crosshair.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "keyframes/keyframemanager.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbtextengine/textpipeline.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/tool.h"

namespace
{
constexpr float kMarkerSize = 0.0025f;
const glm::ivec4 kMarkerColour(255, 0, 0, 255);
} // namespace

CoordinateReaderScene::CoordinateReaderScene(Tool* owner) : DefaultToolScene(owner) {}
CoordinateReaderScene::~CoordinateReaderScene() = default;

void CoordinateReaderScene::Initialize(const pugi::xml_node& element)
{
    DefaultToolScene::Initialize(element);
    m_frame = "World";
    m_unit = "m";
}

// The node is looked up again whenever the model is created and is hidden at once, so that the
// base class's Render leaves it out and only the display's own draw shows it. Without a model or a
// "display" node the pointer is null and Draw does nothing.
void CoordinateReaderScene::CreateDisplay(bool rightHand)
{
    DefaultToolScene::CreateDisplay(rightHand);
    const std::shared_ptr<SB::SceneNode> root = GetDisplay();
    m_displayNode = root ? root->FindNode("display") : nullptr;
    if (m_displayNode)
        m_displayNode->m_visible = false;
}

bool CoordinateReaderScene::OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    if (button == kTouchpad)
    {
        m_frame = m_frame == "World" ? "Object" : "World";
        return true;
    }
    if (button == kTrigger)
    {
        Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
        VoxelProject* project = core && core->GetProject() ? core->GetCurrentProject() : nullptr;
        if (project && project->GetCrosshair())
            project->GetCrosshair()->SetPosition(GetPointerPositionInProject(controller));
    }
    return false;
}

// Call it after m_projectUnit is refreshed, because the Object frame copies that value into the
// label that GetFrameLine prints. Without a controller the tip counts as the origin.
glm::vec3 CoordinateReaderScene::ComputeCoordinates()
{
    const SB::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    const glm::vec3 tip = controller ? GetPointerPosition(controller) : glm::vec3(0.0f);
    if (m_frame == "World")
    {
        m_unit = "m";
        return tip;
    }
    m_unit = m_projectUnit;
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    return placement ? placement->WorldToVoxel(tip) : tip;
}

std::string CoordinateReaderScene::GetFrameLine() const
{
    // The unit comes from the project's metadata: shown as it is, never read as markup.
    return "CoordSys: <c#a0a010ff>" + EscapeMarkup(m_frame) + " / " + EscapeMarkup(m_unit) + "</c>";
}

std::string CoordinateReaderScene::GetCoordinateLines() const
{
    // Large enough for any finite float: the largest prints as 39 digits, a sign and ".00", 43
    // characters, so three of them and 54 characters of markup make 183.
    char text[256];
    std::snprintf(text, sizeof text, "<c#a0a010ff>%.2f</c><n><c#a0a010ff>%.2f</c><n><c#a0a010ff>%.2f</c>",
                  static_cast<double>(m_coordinates.x), static_cast<double>(m_coordinates.y),
                  static_cast<double>(m_coordinates.z));
    return text;
}

void CoordinateReaderScene::RenderDisplayTexture()
{
    if (!m_display.Begin())
        return;
    m_display.Text(GetFrameLine(), "Small", glm::vec2(10.0f, 20.0f), glm::ivec4(255));
    m_display.Text(GetCoordinateLines(), "Small", glm::vec2(10.0f, 40.0f), glm::ivec4(255));
    m_display.End();
}

void CoordinateReaderScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    if (!project)
        return;
    m_projectUnit = project->GetProjectUnit();
    m_coordinates = ComputeCoordinates();
    RenderDisplayTexture();

    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    const SB::VR::IControllerPtr controller = GetOwner()->GetController();
    // Key-frame capture leaves out only the marker; the coordinates and the display have been
    // updated by now.
    if ((keyFrames && keyFrames->GetIsCapturing()) || !renderer || !controller)
        return;
    renderer->AddVertex(GetPointerPosition(controller), kMarkerSize, kMarkerColour);
    if (UserGeometrySync* sync = core->GetUserGeometrySync())
        sync->EndPoints();
    renderer->EndPoints();
}

void CoordinateReaderScene::Render(SB::RenderQueue& queue, SB::Camera* camera)
{
    // The base class draws first because that draw positions the model's nodes, and the display is
    // drawn at the position it leaves.
    DefaultToolScene::Render(queue, camera);
    m_display.Draw(m_displayNode, camera);
}
