// The null device and the OpenVR device drawing under GL: each eye is cleared to known colours,
// finished, mirrored into the window, and the window is read back. The window is 64 x 64.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/fakeoculus.h"
#include "common/fakeopenvr.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "sbframework/sbvr/nullvr.h"
#include "sbframework/sbvr/oculusvr/oculusvr.h"
#include "sbframework/sbvr/vivevr/vivevr.h"

namespace
{
namespace OpenVR = SB::VR::OpenVR;

TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

constexpr int kWindow = 64;

struct Rgb
{
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

class VRDevicesGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ConfigManager::LoadConfig();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void TearDown() override
    {
        ConfigManager::SetBoolVariable("MSAA", false);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_FRAMEBUFFER_SRGB);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        TestUtil::GLTest::TearDown();
    }
    // The window's pixels (bottom row first), also written as name.png for a look.
    std::vector<uint8_t> ReadWindow(const std::string& name)
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kWindow, kWindow);
        TestUtil::SavePicture(TestUtil::PictureFolder(m_dir, "vrdevices") / (name + ".png"), pixels, kWindow, kWindow);
        return pixels;
    }
    static Rgb At(const std::vector<uint8_t>& pixels, int x, int y)
    {
        const size_t i = (static_cast<size_t>(y) * kWindow + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
    // Every pixel of the window rectangle [x0, x1) x [y0, y1) has the colour.
    static void ExpectRect(const std::vector<uint8_t>& pixels, int x0, int y0, int x1, int y1, Rgb colour,
                           const char* what)
    {
        int wrong = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                wrong += !(At(pixels, x, y) == colour);
        EXPECT_EQ(wrong, 0) << what << ": first pixel " << int(At(pixels, x0, y0).r) << ","
                            << int(At(pixels, x0, y0).g) << "," << int(At(pixels, x0, y0).b);
    }
    // Clears the rows [y0, y1) of the bound eye target to a colour of 0s and 1s.
    static void ClearRows(int width, int y0, int y1, float r, float g, float b)
    {
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, y0, width, y1 - y0);
        glClearColor(r, g, b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }

    TestUtil::TempDir m_dir;
};
} // namespace

// With "MSAA" on the eye is a 16-sample target whose resolved image reaches the window; switching
// the setting off rebuilds the target plain at the same size, and a resize changes the tangents.
TEST_F(VRDevicesGL, NullDeviceResolvesItsEyeAndFollowsMSAAAndSize)
{
    ConfigManager::SetBoolVariable("MSAA", true);
    SB::VR::NullVR device;
    device.Init(0, 0);
    device.SetScreenBufferSizes({kWindow, kWindow, kWindow, kWindow});
    EXPECT_NE(device.GetEyeDepthTexture(0), 0u);
    EXPECT_TRUE(device.IsMultisampled());
    SB::VR::EyeDescription eye;
    device.GetEyeDescription(0, eye);
    ClearRows(kWindow, 0, kWindow, 1.0f, 0.0f, 1.0f);
    device.FinishEyeMultisampled(0, 16);
    ExpectRect(ReadWindow("null_msaa"), 0, 0, kWindow, kWindow, {255, 0, 255}, "resolved eye");

    ConfigManager::SetBoolVariable("MSAA", false);
    device.UpdateMSAA();
    EXPECT_FALSE(device.IsMultisampled());
    device.GetEyeDescription(0, eye);
    EXPECT_EQ(eye.m_width, kWindow);
    EXPECT_EQ(eye.m_height, kWindow);
    ClearRows(kWindow, 0, kWindow / 2, 0.0f, 1.0f, 0.0f);
    ClearRows(kWindow, kWindow / 2, kWindow, 0.0f, 0.0f, 1.0f);
    device.FinishEye(0);
    const std::vector<uint8_t> plain = ReadWindow("null_plain");
    ExpectRect(plain, 0, 0, kWindow, kWindow / 2, {0, 255, 0}, "lower half");
    ExpectRect(plain, 0, kWindow / 2, kWindow, kWindow, {0, 0, 255}, "upper half");

    device.SetScreenBufferSizes({80, 40, 80, 40});
    device.GetEyeDescription(0, eye);
    EXPECT_EQ(eye.m_width, 80);
    EXPECT_FLOAT_EQ(eye.m_tanUp, 0.83849674f);
    EXPECT_FLOAT_EQ(eye.m_tanDown, 0.83849674f);
    EXPECT_FLOAT_EQ(eye.m_tanLeft, 1.6769935f);
    EXPECT_FLOAT_EQ(eye.m_tanRight, 1.6769935f);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Split-eye display shows the left eye in the left half and the right eye in the right half;
// without it the left eye fills the width and its middle half of the height fills the window
// (the blit to (0, -32)-(64, 96)). Both eyes' resolved textures go to the compositor.
TEST_F(VRDevicesGL, OpenVRDeviceMirrorsSplitAndStretchedEyes)
{
    TestUtil::FakeOpenVR runtime;
    runtime.renderWidth = 32;
    runtime.renderHeight = 32;
    runtime.AddDevice(0, OpenVR::Class_HMD, "hmd", "", "HTC");
    runtime.Install();
    SB::VR::ViveVR device;
    ASSERT_TRUE(device.Init(0, 0));
    device.SetSplitEyeDisplay(true);
    device.CreateEyeTargets();
    ASSERT_NE(device.GetEyeFramebuffer(0), 0u);
    const SB::ScreenBufferSizes sizes{kWindow, kWindow, kWindow, kWindow};

    const float colours[2][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    for (int e = 0; e < device.GetEyeCount(); ++e)
    {
        SB::VR::EyeDescription eye;
        device.GetEyeDescription(e, eye);
        EXPECT_EQ(eye.m_width, 32);
        EXPECT_FLOAT_EQ(eye.m_tanLeft, 1.25f);
        EXPECT_FLOAT_EQ(eye.m_tanUp, 1.1f);
        EXPECT_FLOAT_EQ(eye.m_tanDown, 0.9f);
        ClearRows(32, 0, 32, colours[e][0], colours[e][1], colours[e][2]);
        device.FinishEyeMultisampled(e, 16);
    }
    device.SubmitFrame(sizes);
    const std::vector<uint8_t> split = ReadWindow("openvr_split");
    ExpectRect(split, 0, 0, kWindow / 2, kWindow, {255, 0, 0}, "left eye");
    ExpectRect(split, kWindow / 2, 0, kWindow, kWindow, {0, 0, 255}, "right eye");
    ASSERT_EQ(runtime.submits.size(), 2u);
    EXPECT_EQ(runtime.submits[0].eye, 0);
    EXPECT_EQ(runtime.submits[0].texture, device.GetResolveTexture(0));
    EXPECT_EQ(runtime.submits[1].texture, device.GetResolveTexture(1));
    EXPECT_EQ(runtime.submits[1].type, 1);
    EXPECT_EQ(runtime.submits[1].colorSpace, 2);

    // Four bands of 8 rows in the left eye: red, green, blue, white from the bottom.
    device.SetSplitEyeDisplay(false);
    SB::VR::EyeDescription eye;
    device.GetEyeDescription(0, eye);
    ClearRows(32, 0, 8, 1.0f, 0.0f, 0.0f);
    ClearRows(32, 8, 16, 0.0f, 1.0f, 0.0f);
    ClearRows(32, 16, 24, 0.0f, 0.0f, 1.0f);
    ClearRows(32, 24, 32, 1.0f, 1.0f, 1.0f);
    device.FinishEye(0);
    device.SubmitFrame(sizes);
    const std::vector<uint8_t> stretched = ReadWindow("openvr_stretched");
    ExpectRect(stretched, 0, 0, kWindow, kWindow / 2, {0, 255, 0}, "second band");
    ExpectRect(stretched, 0, kWindow / 2, kWindow, kWindow, {0, 0, 255}, "third band");
}

// The Oculus device draws each eye into the runtime's swap chain; the runtime's mirror (top row
// first) is flipped upright into the window: both eyes side by side, or the left eye alone after
// split-eye display is switched off.
TEST_F(VRDevicesGL, OculusDeviceMirrorsTheRuntimesMirrorUpright)
{
    TestUtil::FakeOculus runtime;
    runtime.Install();
    SB::VR::OculusVR device;
    ASSERT_TRUE(device.Init(0, 0));
    device.CreateEyeTargets();
    const SB::ScreenBufferSizes sizes{kWindow, kWindow, kWindow, kWindow};
    const auto drawEyes = [&]
    {
        for (int e = 0; e < device.GetEyeCount(); ++e)
        {
            SB::VR::EyeDescription eye;
            device.GetEyeDescription(e, eye);
            EXPECT_EQ(eye.m_width, 32);
            EXPECT_EQ(eye.m_height, 24);
            EXPECT_FLOAT_EQ(eye.m_tanLeft, 1.25f);
            EXPECT_NE(device.GetEyeDepthTexture(e), 0u);
            // Eye 0: red below, green above; eye 1: blue.
            ClearRows(32, 0, 12, e == 0 ? 1.0f : 0.0f, 0.0f, e == 0 ? 0.0f : 1.0f);
            ClearRows(32, 12, 24, 0.0f, e == 0 ? 1.0f : 0.0f, e == 0 ? 0.0f : 1.0f);
            device.FinishEye(e);
        }
        device.SubmitFrame(sizes);
    };
    drawEyes();
    const std::vector<uint8_t> split = ReadWindow("oculus_split");
    ExpectRect(split, 0, 0, kWindow / 2, kWindow / 2, {255, 0, 0}, "left eye, lower half");
    ExpectRect(split, 0, kWindow / 2, kWindow / 2, kWindow, {0, 255, 0}, "left eye, upper half");
    ExpectRect(split, kWindow / 2, 0, kWindow, kWindow, {0, 0, 255}, "right eye");

    device.SetSplitEyeDisplay(false);
    drawEyes();
    const std::vector<uint8_t> single = ReadWindow("oculus_left");
    ExpectRect(single, 0, 0, kWindow, kWindow / 2, {255, 0, 0}, "left eye, lower half");
    ExpectRect(single, 0, kWindow / 2, kWindow, kWindow, {0, 255, 0}, "left eye, upper half");
}
