// The drawing half of OctreeDriver: the display list, the per-block draw, the full-quality
// capture draw and the off-screen picture (see octreedriver.h).
#include <algorithm>
#include <array>
#include <chrono>

#include <glm/gtc/matrix_transform.hpp>

#include "core.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/densevoxelrenderer/uniforms.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "logging.h"
#include "projects/itransformation.h"
#include "projects/raycaster/raycaster.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbvrworldtransform.h"

namespace
{
constexpr int kDepthUnit = 4;
constexpr glm::ivec2 kPictureSize(512, 512);

glm::vec3 Centre(const OctreeDriver::Box& box)
{
    return (box.min + box.max) * 0.5f;
}

// Whether the render's "Intensity" or "Opacity" stands at its minimum: the volume is invisible.
bool Invisible(RenderSchemes::Render& render)
{
    for (const char* name : {"Intensity", "Opacity"})
        if (const RenderSchemes::Render::FloatParameter* p = render.FindFloatParameter(name))
            if (p->value == p->min)
                return true;
    return false;
}

// The box normalised to the root box (0..1 per axis).
glm::vec3 Normalised(const glm::vec3& p, const OctreeDriver::Box& root)
{
    // The floor of 1e-30 on the extent keeps a root box that is flat along an axis from dividing
    // by zero there. A point on the root's minimum still gives 0 on that axis.
    const glm::vec3 extent = root.max - root.min;
    return (p - root.min) / glm::max(extent, glm::vec3(1e-30f));
}

// Clears the depth unit after a draw and leaves unit 0 active, the unit that the block textures
// are bound to. The multisampled target is a separate binding of the same unit, so it needs its
// own unbind.
void UnbindDepthUnit(bool multisampled)
{
    glActiveTexture(GL_TEXTURE0 + kDepthUnit);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (multisampled)
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    glActiveTexture(GL_TEXTURE0);
}
} // namespace

// The eye in the volume's own coordinates, the space in which the block boxes are given. An
// override wins over the VR world transform; with neither, the world origin is taken. The inverse
// of the corrected placement then brings the point from world to volume, so distances to block
// centres can be compared directly.
glm::vec3 OctreeDriver::DrawingEye() const
{
    glm::vec3 eye(0.0f);
    if (m_useEyeOverride)
        eye = m_eyeOverride;
    else if (m_core && m_core->GetVRWorldTransform())
        eye = m_core->GetVRWorldTransform()->GetWorldEyePosition();
    const glm::mat4 inverseCorrected =
        m_transformation ? m_transformation->GetInverseCorrectedTransform() : glm::mat4(1.0f);
    return glm::vec3(inverseCorrected * glm::vec4(eye, 1.0f));
}

glm::mat4 OctreeDriver::GetColorMatrix() const
{
    return m_denseVoxelRenderer ? m_denseVoxelRenderer->GetColorMatrix() : glm::mat4(1.0f);
}

// Signed distance from m_lodEye to the block's surface, times the placement's scale. It is
// negative inside, so a block around the eye passes any positive distance limit. With half sizes
// of 1 and the eye 3 from the centre along x, d is (2, -1, -1) and s is 2; with the eye at the
// centre, d is (-1, -1, -1) and s is -1.
float OctreeDriver::BlockDistance(const Block& block) const
{
    const glm::vec3 half = (block.max - block.min) * 0.5f;
    const glm::vec3 d = glm::abs(m_lodEye - (block.min + block.max) * 0.5f) - half;
    const float s = glm::length(glm::max(d, glm::vec3(0.0f))) + std::min(std::max({d.x, d.y, d.z}), 0.0f);
    return (m_transformation ? m_transformation->GetScale() : 1.0f) * s;
}

// Walks the tree from the node and appends the blocks to show, nearest child first, so the list
// runs front to back. A node is replaced by its children only when each of them can stand in for
// its part; otherwise the coarser node itself goes in, and the volume shows no hole while finer
// data loads.
void OctreeDriver::CollectDrawBlocks(int node, const Box& box)
{
    if (!Valid(node))
        return;
    // Nodes are numbered level by level: with m_treeK 8, the children of node 0 are 1 to 8 and
    // those of node 1 are 9 to 16. The product is taken in 64 bits, so that a deep node's child
    // index can exceed the int range before it is compared with m_nodeCount.
    const int64_t firstChild = int64_t(node) * m_treeK + 1;
    bool childrenUsable = true, childrenMissing = true;
    int count = 0;
    for (int i = 0; i < m_treeK && firstChild + i < m_nodeCount; ++i, ++count)
    {
        const size_t c = size_t(firstChild + i);
        // A child that is missing from the project does not hold the others back, but one that
        // exists and is not loaded yet keeps the parent in the list.
        if (!m_slots[c].texture.IsLoaded() && !m_missing[c])
            childrenUsable = false;
        if (!m_missing[c])
            childrenMissing = false;
    }
    // When each child is missing, the parent is kept, as descending would leave its region empty.
    if (count > 0 && !m_leaf[size_t(node)] && childrenUsable && !childrenMissing)
    {
        // Room for eight children, so m_treeK must not exceed 8. The pairs sort by distance and
        // then by child index, which gives equally distant children the same order in each frame.
        std::array<std::pair<float, int>, 8> order{};
        for (int i = 0; i < count; ++i)
            order[size_t(i)] = {glm::length(Centre(GetChildBox(box, i)) - m_sortEye), i};
        std::stable_sort(order.begin(), order.begin() + count);
        for (int k = 0; k < count; ++k)
        {
            const int i = order[size_t(k)].second;
            CollectDrawBlocks(int(firstChild + i), GetChildBox(box, i));
        }
        return;
    }
    if (!m_missing[size_t(node)])
        m_displayList.push_back(Block{box.min, box.max, node});
}

// Draws one frame: inputs and transforms first, then mask edits, then the blocks into the
// renderer's off-screen target, then any requested trim or analysis pass, and last the blit to the
// screen. The edits come before the blocks so that this frame already shows the changed masks.
void OctreeDriver::Draw(int depthTexture, bool multisampled, SB::Camera* camera)
{
    if (!IsBound() || !m_renderSchemes || !m_denseVoxelRenderer || !camera)
        return;
    RenderSchemes::Render* render = m_renderSchemes->GetCurrentRender();
    if (!render || Invisible(*render))
        return;
    if (m_viewHandOverOnly)
    {
        // What a draw of the blocks would hand over (SetBlockUniforms gives the camera to the
        // next Update for each block it is called for), without the draw.
        m_pixelsPerRadian = camera->GetPixelsPerRadian();
        TakeRootBoxFromPlacement();
        m_displayList.clear();
        m_sortEye = DrawingEye();
        CollectDrawBlocks(0, m_rootBox);
        for (const Block& block : m_displayList)
            if (BlockDistance(block) < kMaxDrawDistance)
            {
                // The camera is the same for each block, so the first block within reach settles
                // the matter.
                SetCullingCamera(*camera);
                break;
            }
        return;
    }
    DenseVoxelRenderer& renderer = *m_denseVoxelRenderer;

    // The ray caster's colour map (unit 5) stands in for the palette while it is shown.
    if (m_rayCaster && m_rayCaster->IsRayColorMapActive())
        m_rayCaster->BindRayColorMap();
    else
        m_renderSchemes->ApplyCurrentPalette();
    m_pixelsPerRadian = camera->GetPixelsPerRadian();
    glActiveTexture(GL_TEXTURE0 + kDepthUnit);
    glBindTexture(multisampled ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D, GLuint(depthTexture));
    glActiveTexture(GL_TEXTURE0);

    TakeRootBoxFromPlacement();
    // Depends on the root box taken from the placement just before; with the two swapped, a
    // resized volume would be drawn one frame with its old extent.
    renderer.SetVolumeExtent(m_rootBox.max - m_rootBox.min);
    renderer.SetVolumeBlendMode(0);
    renderer.SetBlitBlendMode(4);
    if (render->IsOptionEnabled("EMISSION") || render->IsOptionEnabled("IMPROVED_EMISSION_MODEL"))
        renderer.SetBlitBlendMode(3);
    const glm::mat4 corrected = m_transformation ? m_transformation->GetCorrectedTransform() : glm::mat4(1.0f);
    const glm::mat4 inverseCorrected =
        m_transformation ? m_transformation->GetInverseCorrectedTransform() : glm::mat4(1.0f);
    // These transforms are for the volume as a whole and serve the edits below. SetBlockUniforms
    // replaces them with block-centred ones for each block it draws.
    renderer.SetTransforms(inverseCorrected, corrected);

    // The dilation grows masks inside the intensities of the blocks shown last frame.
    if (renderer.GetDilationState() == 2)
        renderer.SetBlocks(RoiBlocks());
    renderer.ApplyEdits();
    if (renderer.HasQueuedEdits())
    {
        // Edited masks change what the analysis passes count.
        renderer.ProcessEditQueue();
        RequestHistogram(true, m_histogramKind);
        RequestColocalization(true);
        RequestMaskCount(true);
    }

    // Without a scene depth texture (0, as a host draws the project into its own target) nothing
    // stands in front of the volume: the rays run through it whole instead of reading an unbound
    // texture's zeros as a surface at the eye.
    if (depthTexture == 0)
        renderer.BeginOffscreenColorOnly(*camera, glm::ivec2(0, 0));
    else
        renderer.BeginOffscreen(*camera, multisampled, glm::ivec2(0, 0));
    m_displayList.clear();
    m_sortEye = DrawingEye();
    if (m_captureMode)
        DrawFullQuality(camera);
    else
    {
        CollectDrawBlocks(0, m_rootBox);
        // The distance test limits the drawing only. Blocks beyond reach stay in m_displayList and
        // are handed to the trim and the requested pass as well.
        for (const Block& block : m_displayList)
            if (BlockDistance(block) < kMaxDrawDistance)
                SetBlockUniforms(camera, block.node, block, nullptr);
    }
    // The trim goes before the passes because it changes the mask they count, and because it
    // requests passes itself, which the test after it can then pick up in the same frame.
    if (m_maskTrimRequested)
        TrimRequestedMask();
    if (PassRequested())
        RunRequestedPass(m_displayList);
    renderer.BlitToScreen();
    UnbindDepthUnit(multisampled);
}

// Refreshes the root box from the placement, which can change between frames. Without a placement
// the box set earlier stays in force. Call it before collecting blocks, since the child boxes are
// split from this one.
void OctreeDriver::TakeRootBoxFromPlacement()
{
    if (!m_transformation)
        return;
    const ITransformation::BoundingBox box = m_transformation->GetBoundingBox();
    m_rootBox = Box{box.min, box.max};
}

// Serves trim and analysis requests when no frame is drawn. It builds the display list just as
// Draw does, so the pass sees the same choice of blocks, and it honours the same invisible-render
// test. In capture mode it does nothing and leaves the requests pending.
void OctreeDriver::RunRequestedPassWithoutDrawing()
{
    if (!IsBound() || !m_renderSchemes || !m_denseVoxelRenderer || m_captureMode)
        return;
    if (!PassRequested() && !m_maskTrimRequested)
        return;
    RenderSchemes::Render* render = m_renderSchemes->GetCurrentRender();
    if (!render || Invisible(*render))
        return;
    TakeRootBoxFromPlacement();
    m_displayList.clear();
    m_sortEye = DrawingEye();
    CollectDrawBlocks(0, m_rootBox);
    if (m_maskTrimRequested)
        TrimRequestedMask();
    RunRequestedPass(m_displayList);
}

// The displayed blocks that overlap the region of interest, with boxes normalised to the root box.
// The comparisons are strict, so a block that only touches the region is left out: a block from 0
// to 1 and a region from 1 to 2 give 1 > 1, which is false.
std::vector<DilationBlock> OctreeDriver::RoiBlocks() const
{
    std::vector<DilationBlock> blocks;
    for (const Block& block : m_displayList)
    {
        const bool overlaps =
            glm::all(glm::lessThan(block.min, m_roiMax)) && glm::all(glm::greaterThan(block.max, m_roiMin));
        if (overlaps && Valid(block.node))
            blocks.push_back(DilationBlock{Normalised(block.min, m_rootBox), Normalised(block.max, m_rootBox),
                                           m_slots[size_t(block.node)].texture.GetTextureID()});
    }
    return blocks;
}

void OctreeDriver::TrimRequestedMask()
{
    // The request is cleared before the checks below, so one that cannot be carried out is dropped
    // instead of being tried again in each frame.
    m_maskTrimRequested = false;
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (!m_denseVoxelRenderer || !render)
        return;
    // The window the dilation grows in is the one the trim keeps.
    const int channel = m_roiManager ? m_roiManager->GetMaskDilateChannel() : 0;
    const glm::vec2 window = glm::clamp(render->GetNativeThreshold(channel, m_project.GetChannelCount() > 1),
                                        glm::vec2(0.0f), glm::vec2(1.0f));
    // When the renderer reports false, neither new counts nor a save of the mask are asked for.
    if (!m_denseVoxelRenderer->TrimMask(channel, window, RoiBlocks()))
        return;
    // A trimmed mask changes what the analysis passes count.
    RequestHistogram(true, m_histogramKind);
    RequestColocalization(true);
    RequestMaskCount(true);
    if (m_roiManager)
        m_roiManager->SaveRoiMask(true);
}

// Draws one block into the off-screen target. With a null program the current render's shader is
// used and its uniforms are filled in here; a caller that passes its own program must have set
// that program's uniforms already, as RenderOffscreen does. Blocks outside the view or without
// data return early, so a call does not guarantee that something was drawn.
void OctreeDriver::SetBlockUniforms(SB::Camera* camera, int node, const Block& block, SB::Shader* program)
{
    if (!camera || !m_denseVoxelRenderer || !Valid(node))
        return;
    // Handed over before the early returns below, so that the next Update gets the camera even
    // when this block is not loaded or lies outside the view.
    SetCullingCamera(*camera);
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    SB::Shader* shader = program ? program : (render ? render->GetShader() : nullptr);
    if (!shader)
        return;
    const glm::mat4 corrected = m_transformation ? m_transformation->GetCorrectedTransform() : glm::mat4(1.0f);
    const glm::mat4 inverseCorrected =
        m_transformation ? m_transformation->GetInverseCorrectedTransform() : glm::mat4(1.0f);
    // The placement is part of the matrix, so the frustum is in volume coordinates and the block's
    // corners can be tested without transforming them.
    if (!Frustum(camera->GetProjectionMatrix() * camera->GetViewMatrix() * corrected).IntersectsBox(block.min, block.max))
        return;
    // A block whose data has not arrived holds the placeholder, whose zero voxels are invisible
    // in every render: casting rays through it would leave the target as it is.
    VolumeTexture& texture = m_slots[size_t(node)].texture;
    if (!texture.IsLoaded())
        return;

    DenseVoxelRenderer& renderer = *m_denseVoxelRenderer;
    texture.Bind(0);

    // The cut planes in coordinates centred on the block.
    const glm::vec3 offset = Centre(Box{block.min, block.max}) - Centre(m_rootBox);
    {
        // The planes and their count are read under one lock, so that a change made under the same
        // mutex cannot mix old and new values within a block.
        std::lock_guard<std::mutex> lock(m_planeMutex);
        for (int i = 0; i < std::clamp(m_planeCount, 0, kMaxPlanes); ++i)
        {
            const glm::vec4& plane = m_planes[size_t(i)];
            const glm::vec3 n(plane);
            const float length = glm::length(n);
            // Written as a negated comparison so that a NaN length is caught here too, ahead of
            // the divisions below.
            if (!(length > 0.0f))
            {
                renderer.SetPlane(i, glm::vec4(0.0f)); // keeps everything
                continue;
            }
            const glm::vec3 unit = n / length;
            // The point of the plane nearest to the origin; moving it by the block's offset gives
            // the plane in block coordinates. For the plane (2, 0, 0, -6) the length is 2 and the
            // point is (3, 0, 0). With an offset of 2 along x the result is (1, 0, 0, -1), which
            // is x = 1 from the block's centre, or x = 3 as before.
            const glm::vec3 onPlane = -plane.w * n / (length * length);
            renderer.SetPlane(i, glm::vec4(unit, -glm::dot(unit, onPlane - offset)));
        }
    }
    // The same offset is subtracted on the way into the block and added on the way out, so the two
    // matrices remain inverses of each other. The planes above use this offset too; changing one
    // without the other would move the cuts against the voxels.
    renderer.SetTransforms(glm::translate(glm::mat4(1.0f), -offset) * inverseCorrected,
                           corrected * glm::translate(glm::mat4(1.0f), offset));
    renderer.SetMapSize(block.max - block.min);

    if (!program)
    {
        // The render is applied first, and the block's own values are written after it to the
        // shader that it makes ready.
        m_renderSchemes->ApplyCurrentRender();
        const VolumeUniforms u(*shader);
        u.Int("u_useHeadClipping", m_headClipping ? 1 : 0);
        u.Vec3("u_bbMin", Normalised(block.min, m_rootBox));
        u.Vec3("u_bbMax", Normalised(block.max, m_rootBox));
        u.Int("u_useRayColorMap", m_rayCaster && m_rayCaster->IsRayColorMapActive() ? 1 : 0);
        u.Vec3("u_bbMinObj", block.min);
        u.Vec3("u_bbMaxObj", block.max);
        u.Mat4("u_rayTransform", m_rayCaster ? m_rayCaster->GetRayTransform() : glm::mat4(1.0f));
    }
    renderer.BindColorTarget();
    const glm::vec3 head = m_core && m_core->GetVRWorldTransform()
                               ? m_core->GetVRWorldTransform()->GetWorldHeadPosition()
                               : m_headEye;
    renderer.DrawBlock(*camera, shader, head);
    texture.Unbind();
}

// Appends the nodes of the finest level in front-to-back order, whether or not their data is
// loaded, and skips those in m_drawnNodes. Missing blocks are listed as well; DrawFullQuality
// accounts for them.
void OctreeDriver::CollectFullQualityBlocks(int node, const Box& box)
{
    if (!Valid(node))
        return;
    if (node >= m_firstFinestNode)
    {
        if (!m_drawnNodes.count(node))
            m_displayList.push_back(Block{box.min, box.max, node});
        return;
    }
    const int64_t firstChild = int64_t(node) * m_treeK + 1;
    std::array<std::pair<float, int>, 8> order{};
    int count = 0;
    for (int i = 0; i < m_treeK && firstChild + i < m_nodeCount; ++i)
        order[size_t(count++)] = {glm::length(Centre(GetChildBox(box, i)) - m_sortEye), i};
    std::stable_sort(order.begin(), order.begin() + count);
    for (int k = 0; k < count; ++k)
    {
        const int i = order[size_t(k)].second;
        CollectFullQualityBlocks(int(firstChild + i), GetChildBox(box, i));
    }
}

// Draws the finest blocks in rounds, for volumes whose blocks may not fit in memory together. Each
// round draws the ready blocks at the front of the list, lets Update bring more, and collects what
// is left. Blocks are counted in m_drawnNodes when drawn, missing, out of reach or given up, and
// the loop ends once that count reaches the total.
void OctreeDriver::DrawFullQuality(SB::Camera* camera)
{
    // The collection skips nodes found in this set, so it must be emptied first for target to be
    // the full number of blocks.
    m_drawnNodes.clear();
    m_displayList.clear();
    CollectFullQualityBlocks(0, m_rootBox);
    const size_t target = m_displayList.size();
    std::vector<Block> drawn;
    drawn.reserve(target);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kFullQualityWaitSeconds);
    int idleUpdates = 0;
    while (m_drawnNodes.size() < target)
    {
        for (const Block& block : m_displayList)
        {
            if (m_drawnNodes.count(block.node))
                continue;
            if (m_missing[size_t(block.node)] || BlockDistance(block) >= kMaxDrawDistance)
            {
                // Not in the project, or out of reach: counted as drawn without drawing.
                m_drawnNodes.insert(block.node);
                continue;
            }
            // A later block that is ready must still wait. With A and C current but B not, this
            // round draws A and stops; drawing C before B would blend them in the wrong order.
            if (!IsCurrent(block.node))
                break; // drawn in front-to-back order: wait for it
            SetBlockUniforms(camera, block.node, block, nullptr);
            m_drawnNodes.insert(block.node);
            drawn.push_back(block);
        }
        if (m_drawnNodes.size() >= target)
            break;

        // Update chooses and uploads blocks, and the wait lets pending project work finish, so
        // that the next round can find more of the list current.
        Update(0.0f);
        m_project.Wait();
        // An Update that uploads nothing and waits for nothing will not bring the rest: the
        // budget or the texture limits refuse those blocks.
        idleUpdates = m_uploadsThisFrame.load() == 0 && m_notReadyCount.load() == 0 ? idleUpdates + 1 : 0;
        const bool timedOut = std::chrono::steady_clock::now() > deadline;
        // One idle Update is tolerated and the second in a row gives up; a round with uploads or
        // pending blocks sets the count back to 0. On either ground only the blocks that are not
        // current are written off, while the current ones are still drawn in the next round.
        if (idleUpdates >= 2 || timedOut)
        {
            size_t skipped = 0;
            m_displayList.clear();
            CollectFullQualityBlocks(0, m_rootBox);
            for (const Block& block : m_displayList)
                if (!m_drawnNodes.count(block.node) && !IsCurrent(block.node) && !m_missing[size_t(block.node)])
                {
                    m_drawnNodes.insert(block.node);
                    ++skipped;
                }
            if (skipped > 0)
                Print(PRINT_WARNING, "OctreeDriver: %zu of %zu blocks were left out of the full-quality picture: %s",
                      skipped, target, timedOut ? "they did not arrive in time" : "they can not be loaded");
            idleUpdates = 0;
        }
        m_displayList.clear();
        CollectFullQualityBlocks(0, m_rootBox);
    }
    // Hands Draw the blocks that were passed on for drawing, in that order, so the trim and the
    // analysis passes after it work on them and not on the emptied remainder.
    m_displayList = std::move(drawn);
}

// Draws the volume with the slice render into the renderer's colour target and returns that
// target, or null when something needed is absent. The slice render and the renderer are shared
// with the normal frames, so foveation, the slice's variant and its ray mode are put back before
// returning.
SB::FBO* OctreeDriver::RenderOffscreen(const glm::mat4& view, const glm::mat4& projection, bool withIntensity)
{
    if (!IsBound() || !m_renderSchemes || !m_denseVoxelRenderer)
        return nullptr;
    RenderSchemes::Render* current = m_renderSchemes->GetCurrentRender();
    RenderSchemes::Render* slice = m_renderSchemes->GetRender(RenderSchemes::kSliceRender);
    if (!current || !slice)
        return nullptr;
    DenseVoxelRenderer& renderer = *m_denseVoxelRenderer;
    renderer.SetVolumeBlendMode(0);
    SB::Camera camera;
    camera.SetMatrices(view, projection);
    const bool foveated = renderer.GetIsFoveatedEnabled();
    renderer.SetFoveated(false);

    // The slice render with the current render's channel mode; its own variant comes back
    // afterwards.
    const int sliceVariant = slice->GetActiveVariant();
    const bool colorRGB = current->IsOptionEnabled("COLORRGB");
    // The option decides the variant, so it is set before the shader is fetched; the uniforms
    // below must go to the program that the blocks are drawn with.
    slice->EnableOption("COLORRGB", colorRGB, true);
    SB::Shader* program = slice->GetShader();
    // Every uniform of the slice program gets a value; those below follow the current render.
    slice->Apply();
    const VolumeUniforms u(*program);
    auto floatValue = [current](const char* name, float fallback)
    {
        const auto* p = current->FindFloatParameter(name);
        return p ? p->GetValue() : fallback;
    };
    if (colorRGB)
    {
        glm::vec4 intensity(1.0f);
        if (withIntensity)
        {
            const auto* rgb = current->FindVec3Parameter("Intensity");
            intensity = glm::vec4(rgb ? rgb->GetValue() : glm::vec3(1.0f), floatValue("Intensity  Ch. 4", 1.0f));
        }
        u.Vec4("u_intensity_rgba", intensity);
        u.Vec3("u_intensity_rgb", glm::vec3(intensity));
        u.Float("u_intensity_alpha", intensity.w);
        const std::pair<const char*, const char*> vectors[] = {
            {"u_channelContrasts", "Contrast"},
            {"u_channelThresholdsLow", "RGBA Threshold Low"},
            {"u_channelThresholdsHigh", "RGBA Threshold High"},
            {"u_channelWindowsLow", "RGBA Window Low"},
            {"u_channelWindowsHigh", "RGBA Window High"},
        };
        for (const auto& [uniform, name] : vectors)
            if (const auto* p = current->FindVec4Parameter(name))
                u.Vec4(uniform, p->GetValue());
    }
    else
        u.Int("u_useZMap", current->IsOptionEnabled("ZMAP") ? 1 : 0);
    // A parameter that the current render lacks is not written, so the value from the slice's
    // Apply stays.
    if (current->FindFloatParameter("Contrast"))
        u.Float("u_contrast", floatValue("Contrast", 1.0f));
    u.Float("u_intensity", withIntensity ? floatValue("Intensity", 1.0f) : 1.0f);
    if (const auto* window = current->FindVec2Parameter("Window"))
        u.Vec2("u_select", window->GetValue());
    if (const auto* threshold = current->FindVec2Parameter("Threshold"))
        u.Vec2("u_threshold", threshold->GetValue());

    // An affine projection (its last row (0, 0, 0, 1)) casts parallel rays through the slab
    // between its near and far planes, as the picture-taking tools ask with the identity.
    const bool orthographic = projection[0][3] == 0.0f && projection[1][3] == 0.0f && projection[2][3] == 0.0f &&
                              projection[3][3] == 1.0f;
    renderer.BeginOffscreenColorOnly(camera, kPictureSize);
    m_displayList.clear();
    m_sortEye = DrawingEye();
    TakeRootBoxFromPlacement();
    CollectDrawBlocks(0, m_rootBox);
    for (const Block& block : m_displayList)
    {
        // Uniforms go to the program in use, and drawing the previous block may have changed it.
        // The bounds are set here because SetBlockUniforms leaves them out when it is given a
        // program.
        SB::UseProgram(program->GetProgramID());
        u.Int("u_orthographic", orthographic ? 1 : 0);
        u.Vec3("u_bbMin", Normalised(block.min, m_rootBox));
        u.Vec3("u_bbMax", Normalised(block.max, m_rootBox));
        SetBlockUniforms(&camera, block.node, block, program);
    }
    renderer.EndOffscreen();
    // The slice render draws the viewer's frames too, with rays from the eye.
    SB::UseProgram(program->GetProgramID());
    u.Int("u_orthographic", 0);
    UnbindDepthUnit(false);
    renderer.SetFoveated(foveated);
    // Comes after u_orthographic is reset, since that reset belongs to the variant used for this
    // picture.
    slice->SetActiveVariant(sliceVariant);
    return renderer.GetColorTarget();
}
