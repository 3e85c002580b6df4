// SWCToolLogic: the logic of the SWC tool, with which a user traces neurons in the open project
// with a controller. Each trigger click adds a trace vertex at the pointer with the scene's
// radius and the chosen SWC type and links it to the previous one; clicking an existing vertex
// continues the trace from there (a branch) or joins the open segment to it; holding the trigger
// 1 s drags the vertex under the pointer; an erase mode deletes the vertices the pointer passes
// while the trigger is held, and an edit mode gives them the chosen type. The trace graph lives
// in the project's SWCManager; the logic keeps only the open end of the segment under way.
//
// With the hand's "assistedTracingCh.R"/"assistedTracingCh.L" set, every frame the tool takes a
// 512 x 512 picture of the volume in a small square ahead of the pointer, finds the bright fibre
// in it (AssistedTracingAnalysis) and moves the placement point and the radius onto it; the
// picture is shown on that square. With "swcCutR"/"swcCutL", a cut plane follows the controller.
//
// States (numbered; the menu reads and writes them): 0 Idle, 1 OverVertex, 2 Erasing,
// 3 Extending, 4 MovingVertex, 5 TracesHidden, 6 EditingType.
// Radial entries: 0 show/hide the traces, 1 erase/draw mode, 2 the assisted-tracing channel,
// 3 finish the segment, 4 cancel.
//
// Threads: the frame-loop thread with the GL context current.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "toolchain/components/swctool/swcassistedtracing.h"
#include "toolchain/toolcomponent.h"

class SWCManager;
class SWCToolScene;
class VoxelProject;
namespace SB
{
class FBO;
class Texture;
} // namespace SB

class SWCToolLogic : public ToolComponent
{
public:
    enum State : int
    {
        Idle = 0,
        OverVertex = 1,
        Erasing = 2,
        Extending = 3,
        MovingVertex = 4,
        TracesHidden = 5,
        EditingType = 6
    };
    // A held trigger turns into a drag after this long, in seconds.
    static constexpr float kHoldSeconds = 1.0f;
    // A vertex is under the pointer when the pointer lies within this distance (scene units)
    // of its surface.
    static constexpr float kHoverDistance = 0.01f;
    static constexpr int kCaptureSize = AssistedTracingAnalysis::kSize;

    explicit SWCToolLogic(Tool* owner);
    ~SWCToolLogic() override;
    static int GetComponentTypeId();

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;

    // --- Radial-menu callbacks ---------------------------------------------------------------
    // Hides (or shows) the traces of the project bound at the touchpad press (and of the attached
    // project when it is bound).
    void ToggleShowTraces(VoxelProject* project, bool shown);
    void ToggleEraseMode();
    void CycleAssistedChannel();
    void FinishSegment();

    // --- Used by the menu handler --------------------------------------------------------------
    void ResetState() { m_state = Idle; }
    void SetState(int state);
    int GetState() const { return m_state; }
    void SetNodeType(int type) { m_nodeType = type; }
    int GetNodeType() const { return m_nodeType; }

    // --- Read by the tests and the scene ------------------------------------------------------
    int64_t GetCurrentVertex() const { return m_currentVertex; }
    int64_t GetHoveredVertex() const { return m_hoveredVertex; }
    float GetRadius() const { return m_radius; }
    const glm::vec3& GetLockPosition() const { return m_lockPosition; }
    // The last analysis of assisted tracing.
    const AssistedTracingResult& GetLastAnalysis() const { return m_lastAnalysis; }

    // The scale s of the trace graph's transform: the stretch of a unit diagonal.
    static float TraceScale(const SWCManager& traces);
    // The first type number of "swcTypes" (0 when its first entry does not start with one).
    static int FirstNodeType();

private:
    VoxelProject* CurrentProject() const;
    SWCToolScene* Scene() const;
    bool RightHand() const;
    int AssistedChannel() const;
    glm::vec3 PlacementPoint(const glm::vec3& pointer) const;
    float TraceRadius(const VoxelProject& project, const SWCManager& traces) const;
    void FollowVertexRadius(const VoxelProject& project, const SWCManager& traces, int64_t vertex);
    void DrawPointer(VoxelProject& project, SWCManager& traces, const glm::vec3& pointer);
    void RunAssistedTracing(VoxelProject& project, const glm::vec3& pointer);
    void FollowCutPlane(VoxelProject& project);
    void SetEntry(int entry, const std::shared_ptr<SB::Texture>& icon, const std::string& label) const;
    void UpdateEraseEntry() const;

    int m_state = Idle;
    int64_t m_currentVertex = -1;
    int64_t m_hoveredVertex = -1;
    float m_radius = 0.01f;
    int m_nodeType = 0;
    bool m_triggerHeld = false;
    float m_holdTime = 0.0f;
    bool m_touched = false;
    glm::vec3 m_lockPosition{0.0f};

    std::unique_ptr<SB::FBO> m_capture;
    std::vector<uint8_t> m_pixels;
    AssistedTracingAnalysis m_analysis;
    AssistedTracingResult m_lastAnalysis;

    std::shared_ptr<SB::Texture> m_eraseIcon;
    std::shared_ptr<SB::Texture> m_newIcon;
    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_nextIcon;
    std::shared_ptr<SB::Texture> m_checkIcon;
};
