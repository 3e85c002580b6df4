/*
 * Turns touches on the touchpad into dial detents and draws the data patch at the cut. Initialize
 * sets up the dial and, where GL functions are loaded, the patch frame buffer; without that buffer
 * RenderDataPatch returns at once. Touch and untouch only start and stop the dial, while Update
 * moves it and keeps the detent of this frame and the last. RenderDataPatch goes from a view
 * matrix through an offscreen picture and a blit to a textured slice.
 */
#include "toolchain/components/cutplanetool/cutplanetoolscene.h"

#include <cmath>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>
#include <glm/vector_relational.hpp>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/voxels/dataslicerenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbglloader.h"
#include "toolchain/tool.h"

namespace
{
// The draw and read frame buffers bound when it was made; put back when it goes.
class SavedFramebuffers
{
public:
    SavedFramebuffers()
    {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_read);
    }
    ~SavedFramebuffers()
    {
        // GL_FRAMEBUFFER binds both targets to the draw buffer, so the read buffer has to be bound
        // after it or its saved value would be lost.
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(m_draw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(m_read));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(m_draw));
    }
    // A copy would restore the bindings a second time, at the end of its own life.
    SavedFramebuffers(const SavedFramebuffers&) = delete;
    SavedFramebuffers& operator=(const SavedFramebuffers&) = delete;

private:
    GLint m_draw = 0;
    GLint m_read = 0;
};

bool Finite(const glm::vec4& v)
{
    return !glm::any(glm::isnan(v)) && !glm::any(glm::isinf(v));
}

bool Finite(const glm::mat4& m)
{
    return Finite(m[0]) && Finite(m[1]) && Finite(m[2]) && Finite(m[3]);
}
} // namespace

CutPlaneToolScene::CutPlaneToolScene(Tool* owner) : DefaultToolScene(owner)
{
    m_dial.wrap = true;
    m_dial.steps[0] = kDetents;
}

CutPlaneToolScene::~CutPlaneToolScene() = default;

bool CutPlaneToolScene::SlabOn(const SB::VR::IControllerPtr& controller) const
{
    // Without a controller the tool's own hand decides, and without an owner too the left-hand
    // setting is read.
    const bool right = controller ? controller->IsRight() : (GetOwner() && GetOwner()->GetHand());
    return ConfigManager::GetBoolVariable(right ? "useSlabClippingR" : "useSlabClippingL");
}

void CutPlaneToolScene::Initialize(const pugi::xml_node& element)
{
    DefaultToolScene::Initialize(element);
    m_dial.steps[0] = kDetents;
    m_dial.inertia[0] = false;
    m_dial.velocity[0] = 0.0f;
    // Both start at the same detent, so the first reading shows no step.
    m_current = m_previous = m_dial.index[0];
    // Made once: a repeated Initialize keeps the existing buffer, and one without GL leaves room
    // for a later try.
    if (!m_patch && SB::GLFunctionsLoaded())
    {
        const SavedFramebuffers saved;
        m_patch = std::make_unique<SB::FBO>();
        // A result other than 0 is a failure; dropping the buffer lets the null test in
        // RenderDataPatch cover it.
        if (m_patch->Init(kPatchPixels, kPatchPixels, false, true, true, false) != 0)
            m_patch.reset();
    }
}

bool CutPlaneToolScene::OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    if (!SlabOn(controller))
        return false;
    if (button == 3 && controller)
        m_dial.BeginTouch(controller.get());
    return true;
}

bool CutPlaneToolScene::OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    // Stops the dial before the setting is read, so a touch does not go on if slab clipping was
    // switched off while the finger was down.
    if (button == 3)
        m_dial.EndTouch();
    return SlabOn(controller);
}

void CutPlaneToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    const SB::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    m_dial.Update(m_dial.touching ? controller.get() : nullptr, dt);
    // Taken before the new index is stored. A turn from 7 to 8 reads as 7 and 8 for one frame,
    // then as 8 and 8, so one detent is seen as a change only once.
    m_previous = m_current;
    m_current = m_dial.index[0];
}

void CutPlaneToolScene::RenderDataPatch(const glm::vec3& p, const glm::mat4& R, float s)
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    DataSliceRenderer* slices = project ? project->GetDataSliceRenderer() : nullptr;
    OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    if (!m_patch || !placement || !slices || !octree || !std::isfinite(s) || s <= 0.0f ||
        !Finite(glm::vec4(p, 0.0f)) || !Finite(R))
        return;

    // Voxel space to the world; a point of the patch frame in the world.
    const glm::mat4 M = placement->GetCorrectedTransform();
    // The inner w of 0 drops R's translation, the outer w of 1 applies that of M. With p = (10,
    // 20, 30), s = 4 and R the identity, point(0.5, 0, 0.5) is (12, 20, 32) in voxel space before
    // M.
    const auto point = [&](float x, float y, float z)
    { return glm::vec3(M * glm::vec4(p + s * glm::vec3(R * glm::vec4(x, y, z, 0.0f)), 1.0f)); };

    // Seen straight onto the patch: x and y of the unit cube span the square, its depth a slab
    // of 0.01 s to either side of the patch plane.
    const glm::vec3 K = glm::vec3(M * glm::vec4(p, 1.0f));
    // The columns are world vectors from the centre K to the edges of the viewed box, so the unit
    // cube maps onto it. With s = 4 the half width is 2 and the slab reaches 0.04 to each side, in
    // voxel units.
    const glm::mat4 frame(glm::vec4(point(0.5f, 0.0f, 0.0f) - K, 0.0f),
                          glm::vec4(point(0.0f, 0.0f, -0.5f) - K, 0.0f),
                          glm::vec4(point(0.0f, 0.01f, 0.0f) - K, 0.0f), glm::vec4(K, 1.0f));
    const float volume = glm::determinant(frame);
    // A flattened frame has determinant 0 and no inverse. Even a tiny nonzero one can overflow on
    // inversion, hence the second test on the result.
    if (!std::isfinite(volume) || volume == 0.0f)
        return;
    const glm::mat4 view = glm::inverse(frame);
    if (!Finite(view))
        return;

    SB::FBO* picture = nullptr;
    {
        const SavedFramebuffers saved;
        // The view already takes the box to the unit cube, so the projection is the identity and
        // the picture is orthographic.
        picture = octree->RenderOffscreen(view, glm::mat4(1.0f), false);
        if (picture)
        {
            picture->BindRead();
            m_patch->BindDraw();
            // Source and target rectangles are equal, so pixels are copied one to one without
            // scaling. The bindings are restored when the block ends, before the slice renderer is
            // called.
            glBlitFramebuffer(0, 0, kPatchPixels, kPatchPixels, 0, 0, kPatchPixels, kPatchPixels,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    }
    if (!picture)
        return;

    const glm::ivec4 none(0);
    // Three corners fix the square; the fourth follows as second + third - first, which is (0.5,
    // 0, -0.5) in the patch frame. Their order ties them to the picture, so it must not change
    // alone.
    slices->AddSlice(point(-0.5f, 0.0f, 0.5f), 0.0f, none);
    slices->AddSlice(point(0.5f, 0.0f, 0.5f), 0.0f, none);
    slices->AddSlice(point(-0.5f, 0.0f, -0.5f), 0.0f, none);
    slices->SetTexture(m_patch->GetColorTexture());
    slices->CommitSlices();
}
