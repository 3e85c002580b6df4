// The monitor laser: where the pointer lands in the mirrored eye images, the ray through it, and
// its drawing and fading in the geometry renderer. The headset is a device of the test's own
// (the edge where a VR runtime would stand), installed in the core's VR selector.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "common/fakeheadsets.h"
#include "common/engineenvironment.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "monitorlaser/monitorlaser.h"
#include "sbframework/sbvr/ivr.h"
#include "sbframework/sbvrworldtransform.h"
#include "vrselector/vrselector.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// A headset whose mirror shows both eyes side by side, or one eye.
class MirrorDevice : public SB::VR::IVR
{
public:
    explicit MirrorDevice(bool split) : m_split(split) {}
    bool Init(int, int) override { return true; }
    bool IsReady() override { return true; }
    void CreateEyeTargets() override {}
    void GetEyeDescription(int, SB::VR::EyeDescription&) override {}
    void FinishEye(int) override {}
    unsigned int GetEyeDepthTexture(int) override { return 0; }
    void SetScreenBufferSizes(const SB::ScreenBufferSizes&) override {}
    int GetEyeCount() override { return 2; }
    glm::vec3 GetHeadPosition() override { return glm::vec3(0.0f); }
    void Update(float) override {}
    void SubmitFrame(const SB::ScreenBufferSizes&) override {}
    void PollEvents(SB::VR::IControllerListener&) override {}
    SB::VR::TrackedDeviceList& GetControllers() override { return m_devices; }
    int GetTrackingSpace() override { return SB::VR::TRACKING_STANDING; }
    bool GetSplitEyeDisplay() override { return m_split; }
    int GetHMDType() override { return SB::VR::HMD_HTC; }

    SB::VR::TrackedDeviceList m_devices;

private:
    bool m_split;
};

class MonitorLaserTest : public ::testing::Test
{
protected:
    // state: the VR selector's state (0 desktop, 2 Oculus, 3 OpenVR), granted by the probe.
    void UseHeadset(int state, bool split)
    {
        VRSelector* selector = core.GetVRSelector();
        ASSERT_TRUE(selector->TrySetState(state));
        selector->SetVR(std::make_shared<MirrorDevice>(split));
    }
    MonitorLaser& Laser() { return *core.GetMonitorLaser(); }
    const GeometryRenderer& Geometry() { return *core.GetGeometryRenderer(); }

    TestUtil::FakeHeadsets headsets;
    Core core{glm::ivec2(96, 96), true};
};
} // namespace

// Side by side: the right half of the window (x >= 0, the centre included) is eye 1 and each
// half spans that eye's whole width; one eye: the window shows the eye's middle half in height.
// The Oculus mirror is corrected for its lenses around (0.33, 0.37) (eye 0) and (-0.33, 0.37).
TEST_F(MonitorLaserTest, PointerMapsToTheMirroredEye)
{
    const struct
    {
        int state;
        bool split;
        glm::vec2 p;
        glm::vec2 point;
        bool eye1;
    } cases[] = {
        {3, true, {0.0f, 0.2f}, {-1.0f, 0.2f}, true},
        {3, true, {-0.5f, 0.3f}, {0.0f, 0.3f}, false},
        {3, true, {0.75f, -0.1f}, {0.5f, -0.1f}, true},
        {3, true, {-1.0f, 1.0f}, {-1.0f, 1.0f}, false},
        {3, false, {0.4f, 0.6f}, {0.4f, 0.3f}, false},
        {3, false, {-0.4f, -1.0f}, {-0.4f, -0.5f}, false},
        // At the lens centre nothing moves; 0.3 to its right the radius shrinks to
        // 0.3 / (1 + 0.55 x 0.09 - 0.25 x 0.0081) = 0.286403.
        {2, false, {0.33f, 0.74f}, {0.33f, 0.37f}, false},
        {2, false, {0.63f, 0.74f}, {0.616403f, 0.37f}, false},
        {2, true, {0.335f, 0.37f}, {-0.33f, 0.37f}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.state) + (c.split ? " split " : " one eye ") + std::to_string(c.p.x) +
                     "," + std::to_string(c.p.y));
        UseHeadset(c.state, c.split);
        const auto [point, eye1] = Laser().MapPointerToEye(c.p);
        EXPECT_EQ(eye1, c.eye1);
        EXPECT_NEAR(point.x, c.point.x, 1e-5f);
        EXPECT_NEAR(point.y, c.point.y, 1e-5f);
    }
}

// The ray starts at the wearer's head and runs through the pointer's point of the eye's
// frustum: with identity projection and view, straight along +z.
TEST_F(MonitorLaserTest, UpdateRayAimsFromTheHeadThroughThePointer)
{
    UseHeadset(3, false);
    core.GetVRWorldTransform()->SetTranslation(glm::vec3(1.0f, 2.0f, 3.0f));
    Laser().UpdateRay(glm::vec2(0.25f, -0.5f), SB::ScreenBufferSizes{1000, 500, 1000, 500});
    EXPECT_NEAR(glm::length(Laser().GetDirection() - glm::vec3(0.0f, 0.0f, 1.0f)), 0.0f, 1e-6f);
    EXPECT_EQ(Laser().GetOrigin(), glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_FLOAT_EQ(Laser().GetLife(), 0.5f);

    // A window without pixels aims nowhere and keeps the laser as it was.
    MonitorLaser fresh(&core);
    fresh.UpdateRay(glm::vec2(0.0f), SB::ScreenBufferSizes{});
    EXPECT_EQ(fresh.GetLife(), 0.0f);
    EXPECT_EQ(fresh.GetDirection(), glm::vec3(0.0f));
}

// Held, the laser never fades; released, it fades in half a second: drawn with the alpha of
// its remaining life, then no more. Each drawing is a glow point twice as wide and a cylinder
// of two vertices 100 units long, cyan.
TEST_F(MonitorLaserTest, HeldItStaysReleasedItFadesWithinHalfASecond)
{
    UseHeadset(3, false);
    GeometryRenderer& geometry = *core.GetGeometryRenderer();
    Laser().UpdateRay(glm::vec2(0.0f), SB::ScreenBufferSizes{800, 600, 800, 600});
    Laser().SetIsActive(true);
    for (int i = 0; i < 3; ++i)
        Laser().Update(1.0f);
    EXPECT_FLOAT_EQ(Laser().GetLife(), 0.5f);
    ASSERT_EQ(geometry.GetVertices().size(), 9u);
    EXPECT_EQ(geometry.GetGlowPointIndices().size(), 3u);
    const auto& point = geometry.GetVertices()[0];
    EXPECT_FLOAT_EQ(point.size, 0.004f);
    EXPECT_EQ(point.color[0], 0);
    EXPECT_EQ(point.color[1], 225);
    EXPECT_EQ(point.color[2], 255);
    EXPECT_EQ(point.color[3], 255);
    const auto& start = geometry.GetVertices()[1];
    const auto& end = geometry.GetVertices()[2];
    EXPECT_FLOAT_EQ(start.size, 0.002f);
    EXPECT_NEAR(glm::length(end.position - start.position), 100.0f, 1e-3f);
    geometry.Clear(false);

    Laser().SetIsActive(false);
    const int alphas[] = {255, 127};
    for (int alpha : alphas)
    {
        Laser().Update(0.25f);
        ASSERT_EQ(geometry.GetVertices().size(), 3u);
        EXPECT_EQ(geometry.GetVertices()[0].color[3], alpha);
        geometry.Clear(false);
    }
    Laser().Update(0.25f);
    EXPECT_TRUE(geometry.GetVertices().empty()) << "faded out after 0.5 s";
}

// On the desktop (and in the device chooser) the laser is never drawn, even with a ray; a fresh
// laser in a headset draws nothing until its first ray.
TEST_F(MonitorLaserTest, NothingIsDrawnOnTheDesktopOrBeforeTheFirstRay)
{
    for (int state : {0, 1})
    {
        core.GetVRSelector()->TrySetState(state);
        Laser().UpdateRay(glm::vec2(0.0f), SB::ScreenBufferSizes{800, 600, 800, 600});
        Laser().Update(0.1f);
        EXPECT_TRUE(Geometry().GetVertices().empty()) << state;
    }
    UseHeadset(3, false);
    MonitorLaser fresh(&core);
    fresh.Update(0.1f);
    EXPECT_TRUE(Geometry().GetVertices().empty());
}
