/*
 * Draws the decorator tool's preview, marker or erase cross at the pointer each frame and holds
 * the colour and thickness for new decorations. The logic sets the flags and the first point, and
 * DrawPreview shows one thing at a time in the order arrow, box, marker, cross. Thickness comes
 * from face 1 of the touchpad dial, which runs after the drawing in Update.
 */
#include "toolchain/components/decoratortool/decoratortoolscene.h"

#include "core.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/tool.h"

namespace
{
// The arrow's head ends a third of the way from the tip; its base is 1.75 times the shaft.
constexpr float kHeadShare = 0.33f;
constexpr float kHeadWidening = 1.75f;
constexpr float kTipSize = 0.001f;
constexpr float kGuideDash = 0.02f;
constexpr float kGuideWidth = 0.001f;
constexpr float kMarkerSize = 0.003f;
constexpr float kCrossHalfLength = 0.01f;
constexpr float kCrossSize = 0.001f;
const glm::ivec4 kCrossColour(255, 0, 0, 100);
} // namespace

DecoratorToolScene::DecoratorToolScene(Tool* owner) : DialToolScene(owner) { SetUpDial(); }

void DecoratorToolScene::SetUpDial()
{
    m_dial.steps = {4, kThicknessSteps};
    m_dial.inertia = {true, false};
    m_dial.angle = {0.0f, kThicknessStartAngle};
    // Step and angle must describe the same detent: step 25 of 50 is centred at 25.5/50 of a turn,
    // about 3.204 radians. It gives a radius of 26 x 0.0004 = 0.0104.
    m_dial.index[1] = kThicknessStartStep;
    m_dial.velocity = {0.0f, 0.0f};
    m_dial.wrap = false;
    m_dial.activeFace = 0;
    // With face 0 active this gives face 1, the other of the two.
    m_dial.targetFace = (m_dial.activeFace + 1) % 2;
}

void DecoratorToolScene::Initialize(const pugi::xml_node& element)
{
    DefaultToolScene::Initialize(element);
    ClearPreviews();
    m_pointerMarker = false;
    m_erasing = false;
    m_projectScale = 1.0f;
    // Puts the dial back as the constructor left it, so the thickness returns to its starting
    // value too.
    SetUpDial();
    m_colorIndex = -1;
    SetColorIndex(0);
}

void DecoratorToolScene::SetColorIndex(int index)
{
    // Returns before anything is stored, so the index and colour used before erasing survive for
    // the return to drawing.
    if (index == kEraserIndex)
        return;
    m_colorIndex = index;
    if (index < 0 || index >= int(kColors.size()))
        return;
    m_color = kColors[size_t(index)];
    // Index 2 gives (255, 240, 15, 255) for the decoration and (255, 240, 15, 100) for its
    // preview. An index outside the palette leaves both colours as they were.
    m_translucentColor = glm::ivec4(glm::ivec3(m_color), kTranslucentAlpha);
}

void DecoratorToolScene::SetArrowPreview(const glm::vec4& p)
{
    m_firstPoint = p;
    m_arrowPreview = true;
    m_boxPreview = false;
}

void DecoratorToolScene::SetBoxPreview(const glm::vec4& p)
{
    m_firstPoint = p;
    m_boxPreview = true;
    m_arrowPreview = false;
}

void DecoratorToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    Tool* tool = GetOwner();
    Core* core = tool ? tool->GetCore() : nullptr;
    if (!core || !core->GetCurrentProject())
        return;
    // Replaces the position the logic set at the first click, so the preview follows the
    // controller from frame to frame.
    m_pointerPosition = glm::vec4(GetPointerPositionInProject(tool->GetController()), 1.0f);
    DrawPreview();
    if (EngageTouch(dt))
        if (SwipeControlComponent* swipe = tool->GetSwipeControl())
            swipe->BlockSwipe();
    UpdateDial(dt);
}

void DecoratorToolScene::DrawPreview()
{
    Core* core = GetOwner()->GetCore();
    VoxelProject* project = core->GetCurrentProject();
    GeometryRenderer* renderer = project->GetGrFront();
    const ITransformation* placement = project->GetTransformation();
    if (!renderer || !placement)
        return;
    // The other users see the previews: the shared recorder takes them from the project's front
    // renderer they are drawn into, placed in the scene by the project's transform.
    UserGeometrySync scratch;
    UserGeometrySync* shared = core->GetUserGeometrySync();
    // The local object stands in when the core has no recorder, so the drawing below needs no null
    // tests.
    UserGeometrySync& sync = shared ? *shared : scratch;
    sync.SetSource(renderer, placement->GetCorrectedTransform());
    const float scale = placement->GetScale();
    // A stored scale of 0 counts as 1 to keep the division below defined.
    const float firstScale = m_projectScale != 0.0f ? m_projectScale : 1.0f;
    // The thickness as it was at the first point, in the placement of this frame.
    const float r = GetDecorationRadius() / firstScale * scale;
    const glm::vec3 pointer(m_pointerPosition), first(m_firstPoint);
    if (m_arrowPreview)
    {
        DrawDashedLine(renderer, sync, pointer, first, placement->WorldToVoxelDistance(kGuideDash), kGuideWidth,
                       m_color);
        // With the tip at x = 0 and the pointer at x = 3, the head ends at x = 0.99.
        const glm::vec3 m = first + (pointer - first) * kHeadShare;
        renderer->AddVertex(first, scale * kTipSize, m_translucentColor);
        // Two vertices share this position with different radii, which makes the step from the
        // cone's wide base to the thinner shaft. Their order must stay tip, base, shaft, pointer.
        renderer->AddVertex(m, r * kHeadWidening, m_translucentColor);
        renderer->AddVertex(m, r, m_translucentColor);
        renderer->AddVertex(pointer, r, m_translucentColor);
        // The recorder gets its End call first, while the strip is still open in the renderer; the
        // other branches keep the same order.
        sync.EndCylinderStrip();
        renderer->EndCylinderStrip();
    }
    else if (m_boxPreview)
    {
        // The pointer may lie on either side of the first corner on each axis, so the corners are
        // sorted: (2, 0, 5) and (1, 3, 4) give (1, 0, 4) and (2, 3, 5).
        DrawBox(renderer, sync, glm::min(pointer, first), glm::max(pointer, first), glm::mat4(1.0f),
                placement->WorldToVoxelDistance(5.0f * r), 0.5f * r, m_translucentColor);
    }
    else if (m_pointerMarker)
    {
        renderer->AddVertex(pointer, kMarkerSize, m_translucentColor);
        sync.EndSWCSpheres();
        renderer->EndSWCSpheres();
    }
    else if (m_erasing)
    {
        const float e = placement->WorldToVoxelDistance(kCrossHalfLength);
        for (int axis = 0; axis < 3; ++axis)
        {
            glm::vec3 offset(0.0f);
            offset[axis] = e;
            renderer->AddVertex(pointer - offset, kCrossSize, kCrossColour);
            renderer->AddVertex(pointer + offset, kCrossSize, kCrossColour);
            // Ended inside the loop, so that each axis is a line of its own; otherwise the three
            // would be joined into one strip.
            sync.EndLineStrip();
            renderer->EndLineStrip();
        }
    }
    // The shared recorder outlives this call, so the project's renderer is taken out of it again.
    sync.SetSource(nullptr);
}
