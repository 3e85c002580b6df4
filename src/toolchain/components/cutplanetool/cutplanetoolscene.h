// CutPlaneToolScene: the scene of the cut plane tool: the default scene with a touchpad dial of
// 25 wrapping detents that the user turns, while slab clipping is on for the hand, by circling a
// finger on the touchpad; the cut plane logic reads the detent of this frame and of the last one
// and changes the slab width by one step per frame.
//
// The scene also draws the raw data patch: a square beside the controller showing the voxels at
// the cut. RenderDataPatch renders the volume once, seen straight onto the square (orthographic,
// a thin slab around it), into the scene's 512 x 512 patch frame buffer and hands the square and
// that picture to the project's data slice renderer. The frame-buffer bindings of the caller are
// the same afterwards.
// Threads: the frame-loop thread only (GL context current).
#pragma once

#include <memory>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/touchpaddial.h"

namespace SB
{
class FBO;
}

class CutPlaneToolScene : public DefaultToolScene
{
public:
    static constexpr int kDetents = 25;
    // Side of the patch picture in pixels.
    static constexpr int kPatchPixels = 512;

    explicit CutPlaneToolScene(Tool* owner);
    ~CutPlaneToolScene() override;

    // Button 3 with slab clipping on: the dial is driven; any touch is then taken (true).
    bool OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // Button 3: the dial stops; taken while slab clipping is on.
    bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;

    int GetDialIndex() const { return m_current; }
    int GetPreviousDialIndex() const { return m_previous; }
    TouchpadDial& GetDial() { return m_dial; }

    // The raw data patch of the current project: the square of side s centred on p (voxel
    // coordinates) in the plane of R's first and third axes (R a voxel-space orientation, its
    // translation ignored). Its corners (-1/2, 0, 1/2), (1/2, 0, 1/2), (-1/2, 0, -1/2) of the
    // patch frame go to the data slice renderer with the picture, whose pixel (i, j) (j from the
    // bottom row) shows the volume at patch offset ((i + 1/2) / 512 - 1/2, 0, 1/2 - (j + 1/2) / 512).
    // Does nothing without a project, its octree or the frame buffer (no GL), for numbers that
    // are not finite, a size that is not positive or a square without extent; without a picture
    // (nothing to draw yet) no slice is added.
    void RenderDataPatch(const glm::vec3& p, const glm::mat4& R, float s);
    // The patch picture's frame buffer (null before Initialize or without GL).
    SB::FBO* GetPatchFrameBuffer() const { return m_patch.get(); }

private:
    bool SlabOn(const SB::VR::IControllerPtr& controller) const;

    TouchpadDial m_dial;
    int m_current = 0;
    int m_previous = 0;
    std::unique_ptr<SB::FBO> m_patch;
};
