// The voxel project's analysis, mask and meshing requests. Most set a request flag of the octree
// driver; the driver's next draw runs the GPU pass (octreedrivercompute.cpp).
#include "projects/voxelproject/voxelproject_analysis.h"

#include <algorithm>
#include <cmath>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/autoannotation/autocounting/autocounterdisfield.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/densevoxelrenderer/volumetexture.h"
#include "foundation/voxels/octreedriver.h"
#include "logging.h"
#include "menustates/menustatemachine.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbshader/sbshader.h"
#include "projects/voxelproject/voxelproject.h"
#include "tablet/tablet.h"
#include "taskmanager/taskmanager.h"
#include "vrselector/vrselector.h"

namespace ProjectAnalysis
{
// Starts from the neutral defaults of MeshingUniforms and overwrites or multiplies them with the
// parameters the render has, so a null result from a Find call leaves the default standing.
// StartMeshing passes the result on to SetMeshingUniforms.
MeshingUniforms GetMeshingUniforms(RenderSchemes::Render& render, int channel, int channelCount, bool overlapMask)
{
    MeshingUniforms u;
    // Clamped because ch indexes the components of the vectors below: channel 7 reads component 3,
    // channel -1 reads component 0.
    const int ch = std::clamp(channel, 0, 3);
    const bool several = channelCount > 1;
    u.overlapMask = overlapMask;
    u.useColorMap = render.IsOptionEnabled("COLORMAP");
    u.nativeThreshold = glm::clamp(render.GetNativeThreshold(ch, several), glm::vec2(0.0f), glm::vec2(1.0f));
    u.cullPaint = 0;
    // With the colour map off the remaining fields keep their defaults, and SetMeshingUniforms
    // does not send them either.
    if (!u.useColorMap)
        return u;

    if (auto* p = render.FindFloatParameter("Contrast"))
        u.contrast = p->GetValue();
    // The channel's factor multiplies the global one: a float of 1.5 and a component of 2 give 3.
    // With a single channel the vec4 is not consulted.
    if (several)
        if (auto* p = render.FindVec4Parameter("Contrast"))
            u.contrast *= p->GetValue()[ch];

    if (auto* p = render.FindFloatParameter("Intensity"))
        u.intensity = p->GetValue();
    if (several)
    {
        // A vec3 ends at component 2, so the fourth channel takes its factor from a float of its
        // own. The two spaces in that name are part of the lookup key.
        if (ch == 3)
        {
            if (auto* p = render.FindFloatParameter("Intensity  Ch. 4"))
                u.intensity *= p->GetValue();
        }
        else if (auto* p = render.FindVec3Parameter("Intensity"))
            u.intensity *= p->GetValue()[ch];
    }

    // A range narrowed by the channel's own bounds; an empty range collapses onto its top.
    auto narrowed = [&](const char* range, const char* lowName, const char* highName)
    {
        glm::vec2 r(0.0f, 1.0f);
        if (auto* p = render.FindVec2Parameter(range))
            r = p->GetValue();
        if (!several)
            return r;
        // Bounds can only tighten the range: 0.1..0.9 with bounds 0.3 and 0.6 becomes 0.3..0.6.
        // The range value stays the first argument of std::max and std::min, which return it when
        // the bound is not a number.
        if (auto* p = render.FindVec4Parameter(lowName))
            r.x = std::max(r.x, p->GetValue()[ch]);
        if (auto* p = render.FindVec4Parameter(highName))
            r.y = std::min(r.y, p->GetValue()[ch]);
        // The negated comparison is also true when an end is not a number, which a plain r.x >=
        // r.y would miss. Example: 0.2..0.5 with a low bound of 0.7 gives (0.7, 0.5) and ends as
        // (0.5, 0.5).
        if (!(r.x < r.y))
            r.x = r.y;
        return r;
    };
    u.threshold = narrowed("Threshold", "RGBA Threshold Low", "RGBA Threshold High");
    u.window = narrowed("Window", "RGBA Window Low", "RGBA Window High");
    return u;
}

// Uses only the low end of the native threshold. A low end of 0 is raised to 1/255, 0.25 stays as
// it is and 1.8 becomes 1, so the result is above zero whatever the render holds.
float AutoCountThreshold(RenderSchemes::Render& render, int channel, int channelCount)
{
    const float low = render.GetNativeThreshold(std::clamp(channel, 0, 3), channelCount > 1).x;
    // A threshold that is not a number counts as the lowest one.
    return std::isnan(low) ? kMinimumAutoCountThreshold : std::clamp(low, kMinimumAutoCountThreshold, 1.0f);
}
} // namespace ProjectAnalysis

bool VoxelProject::TabletShown() const
{
    const Tablet* tablet = m_core ? m_core->GetTablet() : nullptr;
    return tablet && tablet->IsVisible();
}

// Gate of the two histogram requests: the fourth menu level or a visible tablet is enough. Without
// a core both checks are false.
bool VoxelProject::AnalysisViewShown() const
{
    const MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
    return (menus && menus->IsFourthLevel()) || TabletShown();
}

// A request made while no analysis view is shown is dropped, not queued, so it has to be made
// again later; SetMaskID and ToggleIsCurrent do so when the mask or the current project changes.
void VoxelProject::CreateHistogram()
{
    if (AnalysisViewShown())
        m_octree->RequestHistogram(true, 0);
}

void VoxelProject::UpdateHistogram(bool on)
{
    if (AnalysisViewShown())
        m_octree->ScheduleHistogram(on);
}

// Needs at least two channels to compare. The gate is narrower than the histogram's: the fourth
// menu level alone does not open it.
void VoxelProject::CalculateColoc()
{
    if (TabletShown() && GetChannelCount() > 1)
        m_octree->RequestColocalization(true);
}

void VoxelProject::CastRays()
{
    m_octree->RequestRayCast(true);
}

// The second argument of RequestHistogram tells the requests apart: 0 in CreateHistogram, 1 in
// AutoWindow, 2 here and 3 in CreateMeshByIntensity. This one runs whether or not an analysis view
// is shown.
void VoxelProject::AutoThreshold()
{
    m_octree->RequestHistogram(true, 2);
}

void VoxelProject::AutoWindow()
{
    m_octree->RequestHistogram(true, 1);
    m_octree->SetAutoWindowFractions(glm::vec2(0.3f, 0.0f));
}

// The region-of-interest manager, the octree driver and the dense renderer are each given the id,
// so all three must be updated together. The count, histogram and colocalization requests come
// last so that they are made with the new id in place.
void VoxelProject::SetMaskID(unsigned short id)
{
    if (ROIManager* roi = GetROIManager())
        roi->SetMaskID(id);
    m_octree->SetMaskID(id);
    if (m_denseVoxelRenderer)
        m_denseVoxelRenderer->SetMaskID(id);
    m_octree->RequestMaskCount(true);
    CreateHistogram();
    CalculateColoc();
}

// With grow false it stops the dilation and needs only the renderer, which is why ToggleIsCurrent
// can call it unconditionally. With grow true it starts one, provided a mask is active and the
// dilation state is 0; otherwise it returns without a message.
void VoxelProject::DilateMasks(bool grow)
{
    const std::shared_ptr<DenseVoxelRenderer> renderer = GetDVR().lock();
    if (!renderer)
        return;
    if (!grow)
    {
        renderer->StopMaskDilation();
        return;
    }
    if (!renderer->IsMaskActive() || renderer->GetDilationState() != 0)
        return;
    // The masks grow inside the current render's threshold of the region-of-interest manager's
    // dilation channel.
    const ROIManager* roi = GetROIManager();
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (!roi || !render)
    {
        Print(PRINT_ERROR, "Mask dilation not started: the project has no %s",
              roi ? "render" : "region-of-interest manager");
        return;
    }
    const int channel = roi->GetMaskDilateChannel();
    // The threshold is read once, at the start, and handed over as a value clamped to 0..1 per
    // component.
    const glm::vec2 threshold = render->GetNativeThreshold(channel, GetChannelCount() > 1);
    renderer->StartMaskDilation(channel, glm::clamp(threshold, glm::vec2(0.0f), glm::vec2(1.0f)));
}

void VoxelProject::AllowMaskDilation(bool allow)
{
    if (const std::shared_ptr<DenseVoxelRenderer> renderer = GetDVR().lock())
        renderer->SetAllowMaskDilation(allow);
}

namespace
{
// Makes the mask program current and sets its display uniforms (those it has).
void SetMeshingUniforms(SB::Shader& shader, const ProjectAnalysis::MeshingUniforms& u)
{
    // glUniform calls write to the program that is current, so the switch must come before them.
    SB::UseProgram(shader.GetProgramID());
    auto location = [&](const char* name) { return shader.GetUniform(name).location; };
    // A location of -1 means the linked program has no such active uniform; testing for it lets
    // one function serve programs that use only some of them.
    if (const int l = location("u_overlapMask"); l >= 0)
        glUniform1i(l, u.overlapMask ? 1 : 0);
    if (const int l = location("u_useColorMap"); l >= 0)
        glUniform1i(l, u.useColorMap ? 1 : 0);
    if (const int l = location("u_nativeThreshold"); l >= 0)
        glUniform2f(l, u.nativeThreshold.x, u.nativeThreshold.y);
    if (const int l = location("u_cullPaint"); l >= 0)
        glUniform1i(l, u.cullPaint);
    if (!u.useColorMap)
        return;
    if (const int l = location("u_contrast"); l >= 0)
        glUniform1f(l, u.contrast);
    if (const int l = location("u_intensity"); l >= 0)
        glUniform1f(l, u.intensity);
    if (const int l = location("u_threshold"); l >= 0)
        glUniform2f(l, u.threshold.x, u.threshold.y);
    if (const int l = location("u_window"); l >= 0)
        glUniform2f(l, u.window.x, u.window.y);
}
} // namespace

// Common end of both meshing paths. CreateMesh passes mask ids and asks for the render's display
// settings; CreateMeshByIntensity passes intensity levels and does not. Returns false, with a
// message, when a prerequisite is missing.
bool VoxelProject::StartMeshing(const std::vector<uint16_t>& values, bool displayUniforms)
{
    MeshManager* meshes = GetMeshManager();
    const std::shared_ptr<DenseVoxelRenderer> renderer = GetDVR().lock();
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    SB::Shader* shader = renderer ? renderer->GetMaskShader() : nullptr;
    // The shader is null whenever the renderer is, so testing it covers both. The message below
    // follows the same order and names the first thing that is missing.
    if (!m_isOpen || !meshes || !m_meshSet || !render || !shader)
    {
        Print(PRINT_ERROR, "Meshing not started: the project has no %s",
              !m_isOpen                ? "open project file"
              : !meshes || !m_meshSet ? "mesh set"
              : !render                ? "render"
                                       : "mask program");
        return false;
    }
    const ROIManager* roi = GetROIManager();
    // Without a region-of-interest manager the whole unit cube is meshed.
    const ROIManager::aabbf box =
        roi ? roi->GetNormalizedRoiForMarchingCubes() : ROIManager::aabbf{glm::vec3(0.0f), glm::vec3(1.0f)};
    meshes->SetMeshingRoi(box.first, box.second);
    // If displayUniforms is false these defaults are still sent: no overlap mask, no colour map
    // and a threshold of 0..1. That overwrites what an earlier mask meshing left in the program,
    // since uniforms keep their values between uses.
    ProjectAnalysis::MeshingUniforms u;
    if (displayUniforms)
        u = ProjectAnalysis::GetMeshingUniforms(*render, meshes->GetMeshingChannel(), GetChannelCount(),
                                                renderer->GetOverlapMask());
    SetMeshingUniforms(*shader, u);
    VolumeTexture mask = renderer->GetMaskTexture();
    ProjectIO::Project file = m_project;
    meshes->CreateMeshesFromRaster(m_meshSet, file, &mask, shader, values, m_currentFrameId);
    return true;
}

void VoxelProject::CreateMesh()
{
    if (!m_isCurrent)
        return;
    MeshManager* meshes = GetMeshManager();
    // New meshing is refused while earlier tasks are pending. The request is not remembered, so it
    // must be repeated.
    if (meshes && meshes->HasPendingTasks())
    {
        Print(PRINT_INFO, "[[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]");
        return;
    }
    StartMeshing(m_octree ? m_octree->GetMaskIDsInUse() : std::vector<uint16_t>{}, true);
}

// Works in two calls. The first finds no intensity list, requests a histogram and returns; a later
// call, once the list is ready, turns it into meshes.
void VoxelProject::CreateMeshByIntensity()
{
    if (!m_isCurrent)
        return;
    MeshManager* meshes = GetMeshManager();
    if (meshes && meshes->HasPendingTasks())
    {
        Print(PRINT_INFO, "[[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]");
        return;
    }
    if (!m_octree || !meshes)
        return;
    if (!m_octree->IsIntensityListReady())
    {
        m_octree->RequestHistogram(true, 3);
        return;
    }
    meshes->SetMeshingActive(false);
    std::vector<uint16_t> levels = m_octree->GetIntensityList();
    // Levels of 8-bit data are moved into the high byte of the 16-bit value: 128 becomes 32768 and
    // 255 becomes 65280. Other data types pass unchanged.
    if (m_project.GetDataType() == ProjectIO::UINT8)
        for (uint16_t& level : levels)
            level = uint16_t(level << 8);
    // Marks the list as used, so the next call requests a fresh histogram. This happens before
    // StartMeshing and therefore holds even if that fails.
    m_octree->SetIntensityListReady(false);
    StartMeshing(levels, false);
}

// The setting is changed and saved in any case; only the meshing itself is left out when the
// virtual display is in use.
void VoxelProject::CreateMeshCallBack()
{
    ConfigManager::SetBoolVariable("positiveMask", false);
    ConfigManager::SaveConfig();
    const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    if (!selector || !selector->ShouldUseVirtualDisplay())
        CreateMesh();
}

bool VoxelProject::TiledConvolution(bool async)
{
    // The counter's existence is the running flag: until ResetAutoCounter drops it, further starts
    // are refused.
    if (m_autoCounter)
    {
        Print(PRINT_INFO, "========== Auto counter running. ==========");
        return false;
    }
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (!m_isOpen || !render || !m_octree || !GetCountingPointManager())
    {
        Print(PRINT_ERROR, "Automatic counting not started: the project has no %s",
              !m_isOpen ? "open project file" : !render ? "render" : "counting-point manager");
        return false;
    }
    const float threshold =
        ProjectAnalysis::AutoCountThreshold(*render, ConfigManager::GetIntVariable("autoCountChn"), GetChannelCount());
    // Created on first use and kept for later counts; ResetAutoCounter does not release it.
    if (!m_taskManager)
        m_taskManager = std::make_unique<SteppedTaskManager>();
    m_autoCounter = std::make_shared<AutoCounterDisField>(this, m_taskManager.get(), threshold, async);
    m_autoCounter->Run();
    return true;
}

void VoxelProject::ResetAutoCounter()
{
    m_autoCounter.reset();
}

// Also true when there is nothing to wait for, that is without a counter or a counting-point
// manager. Otherwise the manager's temporary-point flag decides.
bool VoxelProject::AreClimbersDone() const
{
    const CountingPointManager* points = GetCountingPointManager();
    return !m_autoCounter || !points || points->GetDrawTempPoints();
}

namespace
{
// The event-manager channel of the wrist menu's selection.
constexpr uint8_t kWristSelectionChannel = 32;
} // namespace

void VoxelProject::ToggleIsCurrent()
{
    const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    if (selector && selector->ShouldUseVirtualDisplay())
        return;
    DilateMasks(false);
    // With no attached project there is nothing to switch to, so this project becomes current, or
    // stays so, and no wrist event is sent.
    if (!m_core || !m_core->HasAttachedProject())
    {
        m_isCurrent = true;
        FadeBoundingBox();
        return;
    }
    m_isCurrent = !m_isCurrent;
    if (!m_isCurrent)
        StopFadingBoundingBox();
    else
    {
        // Requested only on becoming current, after m_isCurrent has changed.
        CreateHistogram();
        CalculateColoc();
        FadeBoundingBox();
    }
    // The wrist menu shows which project is current.
    if (SB::EventManager* events = m_core->GetEventManager())
    {
        SB::BasicEvents::GUIAction selection;
        selection.name = "wrist_selection_action";
        // The argument says which project sent the event, '1' for the attached one and '0' for the
        // other, not whether it is now current.
        selection.argument.assign(1, m_isAttached ? '1' : '0');
        events->SendEvent(selection, kWristSelectionChannel);
    }
}

void VoxelProject::OnFoveatedToggle()
{
    SetFoveated(!GetIsFoveatedEnabled());
}

// False without a dense renderer. SetFoveated does nothing in that case, so toggling is then
// without effect.
bool VoxelProject::GetIsFoveatedEnabled() const
{
    return m_denseVoxelRenderer && m_denseVoxelRenderer->GetIsFoveatedEnabled();
}

void VoxelProject::SetFoveated(bool on)
{
    if (m_denseVoxelRenderer)
        m_denseVoxelRenderer->SetFoveated(on);
}
