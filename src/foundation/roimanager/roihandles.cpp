// The ROI manager's per-frame update: mask-task completions, the box with its grab handles and
// extent labels, dragging by the handles, and the box shared with the other users.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "keyframes/keyframemanager.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtextengine/textengine.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{
// The dark red of the unlocked box, shared by its handles. DrawBoxAndHandles and
// DrawDimensionBillboard pick between this set and the green one by m_locked.
constexpr glm::ivec4 kBoxColor{158, 43, 17, 255};
constexpr glm::ivec4 kLockedBoxColor{10, 160, 10, 255};
constexpr glm::ivec4 kHandleColor{158, 43, 17, 255};
constexpr glm::ivec4 kHighlightColor{25, 235, 15, 255};
constexpr glm::ivec4 kLeaderColor{158, 43, 17, 100};
constexpr glm::ivec4 kLockedLeaderColor{10, 160, 10, 100};
constexpr float kBoxLineWidth = 0.002f;
// Grab handles grow by half, from 0.005 to 0.0075, and change colour while highlighted, so both
// cues follow the same lit test in DrawBoxAndHandles.
constexpr float kHandleSize = 0.005f;
constexpr float kHighlightedHandleSize = 0.0075f;
constexpr float kLabelAnchorSize = 0.0012f;
constexpr float kLeaderWidth = 0.0008f;

// The corner pairs of the twelve edges.
constexpr int kEdgeCorners[12][2] = {{0, 1}, {0, 2}, {0, 4}, {7, 6}, {7, 5}, {7, 3},
                                     {6, 4}, {5, 4}, {2, 3}, {1, 3}, {1, 5}, {2, 6}};

// Both corners at the origin stand for "no region" in the shared state. A flat box anywhere else
// is not caught by this test.
bool IsZeroBox(const std::pair<glm::vec3, glm::vec3>& box)
{
    return box.first == glm::vec3(0.0f) && box.second == glm::vec3(0.0f);
}

// Shared corners need this test before they are used: ClampToData lets a NaN through, because each
// of its comparisons with a NaN is false.
bool IsFinite(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
} // namespace

// Derives the grab points from the current box. DragCorner and DragEdge read m_corners and m_edges
// back to learn what the highlighted handle belongs to, so these must be rebuilt after the box
// moves and before the next drag step.
void ROIManager::RebuildHandles()
{
    m_corners.resize(8);
    // The corner's index is a bit mask: 4 puts it on the maximum x side, 2 on the maximum y side,
    // 1 on the maximum z side. Corner 5 (4 + 1) is therefore (max x, min y, max z). DragCorner
    // relies on the same bits.
    for (int i = 0; i < 8; ++i)
        m_corners[size_t(i)] = glm::vec3((i & 4) ? m_boxMax.x : m_boxMin.x, (i & 2) ? m_boxMax.y : m_boxMin.y,
                                         (i & 1) ? m_boxMax.z : m_boxMin.z);
    // An edge is kept as its two end corners. The index pairs differ in one bit, so an edge runs
    // along one axis; pair {6, 4} differs in bit 2 and runs along y.
    m_edges.resize(12);
    for (int j = 0; j < 12; ++j)
        m_edges[size_t(j)] = aabbf{m_corners[size_t(kEdgeCorners[j][0])], m_corners[size_t(kEdgeCorners[j][1])]};
}

// Runs one frame in a fixed order: task completions, drawing, shared state coming in, local
// changes going out, and last the box for the renderers. The last step therefore sees the box
// after every change made in this frame.
void ROIManager::Update(GeometryRenderer* renderer, BaseProject* project)
{
    // Completions of finished mask tasks.
    m_taskManager->Update();
    VoxelProject* voxelProject = BaseProject::ToVoxelProject(project);

    // While key frames are being captured the box is not drawn even if it is shown. Clearing the
    // handles also makes both drag methods leave the box alone, since their index checks fail.
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (!m_showRoi || (keyFrames && keyFrames->GetIsCapturing()))
    {
        m_corners.clear();
        m_edges.clear();
        m_highlightedCorner = -1;
        m_highlightedEdge = -1;
    }
    else
        DrawBoxAndHandles(renderer, voxelProject);

    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    // A local change still waiting in m_performRoi wins over the shared state; following first
    // would overwrite it before it was sent.
    if (!m_performRoi && world && world->m_changed)
        FollowSharedState(voxelProject);

    // Tested after FollowSharedState on purpose: that call can raise m_performRoi through
    // SelectRoiByID(0), and the change then goes out in the same frame.
    if (m_performRoi)
        Publish(project, voxelProject);

    // The drag methods change only the members, so the octree and the volume renderer get the box
    // here each frame. This depends on m_showRoi alone and so goes on during a capture, when the
    // lines are hidden.
    aabbf data;
    if (m_showRoi && voxelProject && DataBox(voxelProject, data))
    {
        voxelProject->GetOctree()->SetROIBounds(m_boxMin, m_boxMax);
        if (const std::shared_ptr<DenseVoxelRenderer> dvr = voxelProject->GetDVR().lock())
            dvr->SetROITransform(Normalise(m_boxMin, data), Normalise(m_boxMax, data), false);
    }
}

void ROIManager::DrawBoxAndHandles(GeometryRenderer* renderer, VoxelProject* project)
{
    // Done before the renderer check, so that the handles match the box even when there is nothing
    // to draw with.
    RebuildHandles();
    if (!renderer)
        return;
    // The lines are not shared with the other users: the sync is a local one, dropped here.
    UserGeometrySync sync;
    DrawBox(renderer, sync, m_boxMin, m_boxMax, glm::mat4(1.0f), -1.0f, kBoxLineWidth,
            m_locked ? kLockedBoxColor : kBoxColor);
    // A locked box gets no handles, only its outline in the locked colour.
    if (!m_locked)
    {
        for (int i = 0; i < 8; ++i)
        {
            const bool lit = i == m_highlightedCorner;
            renderer->AddVertex(m_corners[size_t(i)], lit ? kHighlightedHandleSize : kHandleSize,
                                lit ? kHighlightColor : kHandleColor);
        }
        // The handle of an edge sits at its midpoint, which is also the point DragEdge moves to
        // the dragged position.
        for (int j = 0; j < 12; ++j)
        {
            const bool lit = j == m_highlightedEdge;
            const aabbf& e = m_edges[size_t(j)];
            renderer->AddVertex((e.first + e.second) * 0.5f, lit ? kHighlightedHandleSize : kHandleSize,
                                lit ? kHighlightColor : kHandleColor);
        }
    }
    renderer->EndSWCSpheres();
    if (ConfigManager::GetBoolVariable("roiShowDimensions"))
        DrawDimensionBillboard(m_core ? m_core->GetLabelTextureFactory() : nullptr, renderer, project);
}

// Labels the box's extent on each axis, with a leader line from the caption to the edge it
// measures. Without a label factory or a texture the leader is still drawn.
void ROIManager::DrawDimensionBillboard(LabelTextureFactory* labels, GeometryRenderer* renderer, VoxelProject* project)
{
    if (!renderer)
        return;
    TextEngine* text = TextEngine::GetInstance();
    const int font = text->GetFontId("ScaleBar");
    const std::string unit = project ? project->GetProjectUnit() : std::string();
    const glm::ivec4 leader = m_locked ? kLockedLeaderColor : kLeaderColor;
    for (int i = 0; i < 3; ++i)
    {
        // The anchor is the middle of the edge that leaves the minimum corner along axis i. The
        // label is pushed out from it by 5% of the box's diagonal. For a box from 0 to 100 on each
        // axis and i = 0, the anchor is (50, 0, 0) and the label (45, -5, -5).
        glm::vec3 anchor = m_boxMin;
        anchor[i] = (m_boxMin[i] + m_boxMax[i]) / 2.0f;
        const glm::vec3 label = anchor + (m_boxMin - m_boxMax) * 0.05f;
        // snprintf cuts a long unit to fit the buffer, so the caption is terminated in any case.
        char caption[96];
        std::snprintf(caption, sizeof caption, "%.2f %s", m_boxExtent[i], unit.c_str());
        const glm::ivec2 measured = text->MeasureText(caption, glm::ivec4(255), font);
        // 16 pixels of extra width leave room beside the measured text; the height is used as
        // measured.
        const glm::ivec2 size(measured.x + 16, measured.y);
        std::shared_ptr<SB::Texture> texture;
        if (labels)
            texture = labels->GetLabelTexture(caption, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), font, size);
        if (texture)
        {
            renderer->AddVertex(label, kLabelAnchorSize, glm::ivec4(0, 0, 0, 255));
            renderer->SetTexture(texture, size, size / 2);
            renderer->EndBillboards();
        }
        renderer->AddVertex(label, kLeaderWidth, leader);
        renderer->AddVertex(anchor, kLeaderWidth, leader);
        renderer->EndLineStrip();
    }
}

// ---- Dragging ---------------------------------------------------------------------------------

void ROIManager::DragCorner(glm::vec3 p)
{
    // Moves the highlighted corner to p while the opposite corner stays put. The side of each axis
    // is found by exact comparison with m_boxMin, so m_corners must come from a RebuildHandles of
    // the present box.
    p = ClampToData(p);
    const int k = m_highlightedCorner;
    if (k >= 0 && size_t(k) < m_corners.size())
    {
        const glm::vec3 c = m_corners[size_t(k)];
        int n = 0;
        // The weights match the index bits of RebuildHandles, so n adds up to the index the corner
        // has after the move.
        const int bits[3] = {4, 2, 1};
        for (int a = 0; a < 3; ++a)
        {
            if (m_boxMin[a] != c[a])
            {
                // The corner is on the maximum side of this axis.
                m_boxMax[a] = p[a];
                if (m_boxMin[a] < p[a])
                    n += bits[a];
            }
            else
            {
                m_boxMin[a] = p[a];
                if (p[a] > m_boxMax[a])
                    n += bits[a];
            }
        }
        // Example: corner 7 of a box from 0 to 10 is dragged to x = -2. The maximum x becomes -2,
        // below the minimum 0, so bit 4 is missing and n is 3. The corners are put in order again,
        // x now spans -2 to 0, and the highlight follows to corner 3 so that the next drag step
        // holds the same point.
        if (n != k)
        {
            // The corner crossed the opposite face: it is now the corner on the other side.
            m_highlightedCorner = n;
            const glm::vec3 low = glm::min(m_boxMin, m_boxMax), high = glm::max(m_boxMin, m_boxMax);
            m_boxMin = low;
            m_boxMax = high;
        }
        ResetCountProofreading();
    }
    // Outside the check above, so the extent is refreshed even when no corner is highlighted.
    UpdateExtent();
}

// Moves the whole box so that the highlighted edge's midpoint lands on p, keeping the box's size.
// As m_edges holds the position the shift is measured from, it must match the present box. Without
// a data box the move is not limited.
void ROIManager::DragEdge(glm::vec3 p)
{
    if (m_highlightedEdge < 0 || size_t(m_highlightedEdge) >= m_edges.size())
        return;
    const aabbf edge = m_edges[size_t(m_highlightedEdge)];
    aabbf data;
    if (DataBox(GetProject(), data))
    {
        // ClampEdgeDrag: the box would span [p + lo, p + hi] on each axis after the move.
        for (int a = 0; a < 3; ++a)
        {
            const float low = std::min(m_boxMin[a], m_boxMax[a]);
            const float extent = std::fabs(m_boxMax[a] - m_boxMin[a]);
            // Tells where the edge lies on this axis: both ends low means the box extends upwards
            // from p, both high means downwards, and mixed means the edge runs along the axis with
            // p at its middle. A flat axis has both ends low and an extent of 0.
            const bool firstLow = edge.first[a] == low, secondLow = edge.second[a] == low;
            float lo, hi;
            if (firstLow && secondLow)
            {
                lo = 0.0f;
                hi = extent;
            }
            else if (!firstLow && !secondLow)
            {
                lo = -extent;
                hi = 0.0f;
            }
            else
            {
                hi = std::fabs(edge.first[a] - edge.second[a]) / 2.0f;
                lo = -hi;
            }
            const float c1 = data.first[a], c2 = data.second[a];
            // Shifts p, not the box, so the size survives at the border. Example: data from 0 to
            // 100, box from 20 to 50, an edge on the high side, so lo = -30 and hi = 0. A drag to
            // 10 would start the box at -20; p becomes 30 and the box spans 0 to 30. The lower
            // limit comes second and wins if the box is larger than the data.
            if (p[a] + hi > c1 && p[a] + hi > c2)
                p[a] = std::max(c1, c2) - hi;
            if (p[a] + lo < c1 && p[a] + lo < c2)
                p[a] = std::min(c1, c2) - lo;
        }
    }
    // Both corners move by the same shift, so the extent stays as it was and is not computed
    // again.
    const glm::vec3 d = p - (edge.first + edge.second) * 0.5f;
    m_boxMin += d;
    m_boxMax += d;
    ResetCountProofreading();
}

// ---- Sharing ----------------------------------------------------------------------------------

void ROIManager::FollowSharedState(VoxelProject* project)
{
    // Needs m_core and its world state to exist; Update checks both before it calls.
    StateSync::WorldState* world = m_core->GetWorldState();
    if (!world->GetBlock())
        return;
    namespace Block = StateSync::StateBlock;
    // The two corners lie one after the other in the block, the second one vec3 behind the first.
    const std::pair<glm::vec3, glm::vec3> box{world->GetBlockValue<glm::vec3>(Block::kROI),
                                              world->GetBlockValue<glm::vec3>(Block::kROI + sizeof(glm::vec3))};
    const bool locked = world->GetBlockValue<bool>(Block::kRoiLocked);
    const bool overlap = world->GetBlockValue<bool>(Block::kOverlapMasks);
    const std::shared_ptr<DenseVoxelRenderer> renderer = project ? project->GetDVR().lock() : nullptr;
    // The overlap flag counts only for a locked box, so an unlocked one turns the overlap mask
    // off.
    if (renderer)
        renderer->SetOverlapMask(locked && overlap);

    // Strokes other users painted: handed to the renderer, then the item is emptied. A damaged
    // item (a count its bytes cannot hold, offsets outside the file) reads as no strokes.
    std::vector<MaskStroke> strokes;
    world->GetItemFile().ReadState(StateSync::Item::MaskStrokes, strokes);
    if (!strokes.empty())
    {
        if (renderer)
            for (const MaskStroke& s : strokes)
                renderer->QueueEdit(int32_t(s.flags), glm::vec4(s.position, s.radius), s.rotation);
        // Emptied so that the next call does not queue the same strokes again. This happens
        // without a renderer too, in which case the strokes are dropped.
        world->m_items.WriteState(StateSync::Item::MaskStrokes, std::vector<MaskStroke>());
    }

    // Only the box and its lock are refused here; the overlap flag and the strokes above have been
    // applied already.
    if (!IsFinite(box.first) || !IsFinite(box.second))
    {
        Print(PRINT_WARNING, "Shared region of interest ignored: its corners are not finite numbers");
        return;
    }
    // An unchanged box takes over just the lock, which spares the proofreading reset and the
    // renderer update that SetRoiBB brings.
    if (box.first == m_boxMin && box.second == m_boxMax)
        m_locked = locked;
    else
    {
        bool show = !IsZeroBox(box);
        if (m_locked && !locked)
        {
            // Another user unlocked the box: the selection and the queued strokes go first.
            SelectRoiByID(0);
            if (renderer)
                renderer->ClearEditQueue();
            show = false;
        }
        SetRoiBB(box.first, box.second, show);
        if (project && project->GetMeshSetPtr())
            project->GetMeshSetPtr()->ApplyRoiVisibility();
    }
    m_isRoiDrawn = !IsZeroBox(box);
    // A shared zero box means the region was dropped elsewhere, so a region still selected here is
    // deselected along with its mask.
    if (m_selectedRoiID != 0 && IsZeroBox(box))
        SelectRoiByID(0);
    // Sets the flag alone, without the renderer calls of SetShowRoi. Corners that differ on one
    // axis are enough.
    m_showRoi = glm::any(glm::notEqual(m_boxMax, m_boxMin));
}

// Sends a pending local change once: box and active shader variant to the other users, then mesh
// visibility and the key frame. The last two and the clearing of m_performRoi also happen without
// a client, so the work is not repeated each frame.
void ROIManager::Publish(BaseProject* project, VoxelProject* voxelProject)
{
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
    {
        client->UpdateROI({m_boxMin, m_boxMax}, false, false);
        RenderSchemes* schemes = voxelProject ? voxelProject->GetRenderSchemes() : nullptr;
        if (RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr)
        {
            const int variant = render->GetActiveVariant();
            if (project && project->GetIsAttached())
                client->UpdateAttachedShaderVariant(variant);
            else
                client->UpdateShaderVariant(variant);
        }
    }
    if (voxelProject && voxelProject->GetMeshSetPtr())
        voxelProject->GetMeshSetPtr()->ApplyRoiVisibility();
    m_performRoi = false;
    UpdateKeyFrame();
}
