/*
 * Decides each frame whether the transform tool's placement marker is wanted and in which colour,
 * then draws it on top of the default scene. Render does its own lookups only after MarkerColour
 * has returned true, so that function's checks of owner, controller, core and tool also guard the
 * pointers Render uses.
 */
#include "toolchain/components/transformationtool/transformationtoolscene.h"

#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "keyframes/keyframemanager.h"
#include "toolchain/components/transformationtool/transformationtool.h"
#include "toolchain/tool.h"

bool TransformationToolScene::MarkerColour(glm::ivec3& colour) const
{
    Tool* owner = GetOwner();
    Core* core = owner ? owner->GetCore() : nullptr;
    if (!owner || !owner->GetController() || !core || !core->GetProject())
        return false;
    if (const KeyFrameManager* keyFrames = core->GetKeyFrameManager())
        if (keyFrames->GetIsCapturing())
            return false;
    const TransformationTool* tool = owner->GetComponent<TransformationTool>();
    if (!tool || tool->GetPointSetMode() == 0)
        return false;
    // While the tool waits for the second point of a pair the marker is blue, otherwise red;
    // colour is written only on this path, so callers must test the result first.
    colour = tool->IsWaitingForSecondPoint() ? kSecondPointColour : kFirstPointColour;
    return true;
}

void TransformationToolScene::Render(SB::RenderQueue& queue, SB::Camera* camera)
{
    DefaultToolScene::Render(queue, camera);
    glm::ivec3 colour(0);
    if (!MarkerColour(colour))
        return;
    Tool* owner = GetOwner();
    Core* core = owner->GetCore();
    const TransformationTool* tool = owner->GetComponent<TransformationTool>();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    if (!renderer)
        return;
    renderer->AddOpaqueVertex(tool->PlacementPoint(owner->GetController()), kMarkerSize, colour);
    if (UserGeometrySync* sync = core->GetUserGeometrySync())
        sync->EndSWCSpheres();
    renderer->EndSWCSpheres();
}
