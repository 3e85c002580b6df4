// Frame times of the SWC tool held over a fibre, with assisted tracing off and on, in a process of
// its own (run by bench/tracing_vs_scipy.py). The tool is held as a user holds it, through the
// tools' test fixture (a GL context, the scripted OpenVR runtime, the real toolchain): the
// right controller points across a bright rod of the converted volume LUMETRA_TRACE_TIFF (a
// 16-bit TIFF stack), so that with assisted tracing on every frame takes the 512 x 512 picture,
// reads it back and analyses it.
//
// A frame is what the engine does once a frame for this: the controllers and the toolchain's
// update (the tool's own work, assisted tracing included), then the volume drawn for the eye
// into a 512 x 512 target, finished with glFinish. Frames run in rounds that take turns
// between off and on (LUMETRA_TRACE_FRAMES frames each, 40 by default, 8 rounds), after frames
// that stream the volume's blocks and warm both paths up. Prints
//   "off_ms MEDIAN", "on_ms MEDIAN", "frames N", "locked 0|1", "lit FRACTION"
// (locked: the analysis found the rod; lit: the share of the eye's pixels the volume lit) and
// exits 0, or fails with the reason.
//
//     LUMETRA_TRACE_TIFF=rod.tif lumetra-trace-frames-job
#include "common/toolrig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "foundation/voxels/octreedriver.h"
#include "projects/convertedvolumes.h"
#include "projects/itransformation.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/swctool/swctoollogic.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

class TraceFrames : public TestUtil::ToolRig
{
protected:
    static void SetUpTestSuite()
    {
        ToolRig::SetUpTestSuite();
        // The shipped shaders and textures, as the application finds them.
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    }
};

TEST_F(TraceFrames, OffAndOn)
{
    const char* tiff = std::getenv("LUMETRA_TRACE_TIFF");
    ASSERT_TRUE(tiff && *tiff) << "LUMETRA_TRACE_TIFF names no TIFF stack";
    const char* framesText = std::getenv("LUMETRA_TRACE_FRAMES");
    const int frames = std::clamp(framesText ? std::atoi(framesText) : 40, 1, 10000);
    constexpr int kRounds = 8;
    constexpr int kTarget = 512;

    for (const char* key : {"lockRadiusR", "lockRadiusL", "swcCutR", "swcCutL", "cylinderPreviewSWC"})
        ConfigManager::SetBoolVariable(key, false);
    ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
    ConfigManager::SetIntVariable("assistedTracingCh.L", 0);
    ConfigManager::SetStringVariable("swcTypes", "3:Dendrite;1:Soma;2:Axon");

    TestUtil::TempDir dir;
    const std::string path = ConvertedVolumes::Convert(tiff, dir, "rod", 1);
    core->CloseProjects();
    auto* rod = new VoxelProject(core, false);
    rod->Init();
    core->SetProject(rod);
    ASSERT_TRUE(rod->OpenProjectFile(path.c_str(), false, true)) << path;
    OctreeDriver* octree = rod->GetOctree();
    ASSERT_NE(octree, nullptr);
    std::shared_ptr<Tool> swc = Equip("SWCTool", kRight);
    ASSERT_NE(swc, nullptr);
    SWCToolLogic* logic = swc->GetComponent<SWCToolLogic>();
    ASSERT_NE(logic, nullptr);

    // The eye: 1.2 scene units before the volume's centre, looking at it.
    const ITransformation* placement = rod->GetTransformation();
    const ITransformation::BoundingBox box = placement->GetBoundingBox();
    const glm::vec3 middle = placement->VoxelToWorld(0.5f * (box.min + box.max));
    SB::Camera camera;
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetClipPlanes(0.05f, 10.0f);
    camera.SetPerspective(60.0f, 1.0f);
    camera.SetPosition(middle + glm::vec3(0.0f, -1.2f, 0.3f));
    camera.LookAt(middle);
    camera.UpdateProjectionMatrix();
    camera.SetPixelsPerRadian(float(kTarget) / glm::radians(60.0f));
    octree->SetCullingCamera(camera);
    octree->SetPixelsPerRadian(camera.GetPixelsPerRadian());
    SB::FBO eye;
    ASSERT_EQ(eye.Init(kTarget, kTarget, true, false, true, false), 0);

    const auto frame = [&]
    {
        const auto start = Clock::now();
        Frame();
        core->GetVRWorldTransform()->SetHeadPosition(camera.GetPosition());
        core->GetVRWorldTransform()->SetEyePosition(camera.GetPosition());
        rod->Update(1.0f / 90.0f);
        eye.Bind();
        glViewport(0, 0, kTarget, kTarget);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        rod->OnNonUIRender(int(eye.GetDepthTexture()->m_id), false, &camera);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };

    // The rod runs along the volume's y axis through the middle of x and z (see the script that
    // writes it); the controller's up axis along it, so that the captured square lies across it,
    // the pointer a quarter of the square before it.
    const glm::vec3 extent = box.max - box.min;
    const auto at = [&](float fx, float fy, float fz)
    { return placement->VoxelToWorld(box.min + glm::vec3(fx, fy, fz) * extent); };
    const glm::vec3 onAxis = at(0.5f, 0.5f, 0.5f);
    const glm::vec3 along = glm::normalize(at(0.5f, 0.6f, 0.5f) - onAxis);
    const glm::vec3 across = glm::normalize(glm::cross(along, glm::vec3(0, 0, 1)));
    const glm::vec3 back = glm::cross(across, along);
    const glm::mat4 rotation(glm::vec4(across, 0), glm::vec4(along, 0), glm::vec4(back, 0), glm::vec4(0, 0, 0, 1));
    const float patch = 0.5f * glm::length(at(1.0f, 0.5f, 0.5f) - at(0.0f, 0.5f, 0.5f));
    ConfigManager::SetFloatVariable("patchSizeR", patch);
    Place(kRight, glm::vec3(0.0f));
    const glm::mat4 tilt = glm::mat4(glm::mat3(Controller(kRight)->GetTransform()));
    const glm::mat4 stored = rotation * glm::inverse(tilt);
    Place(kRight, glm::vec3(0.0f), stored);
    const glm::vec3 tipOffset = Tip(kRight);
    Place(kRight, onAxis + 0.25f * patch * back - tipOffset, stored);

    // The blocks onto the card, then both paths once before timing.
    for (int i = 0; i < 200 && (i < 4 || octree->GetNotReadyCount() > 0); ++i)
    {
        frame();
        rod->GetProjectFile().Wait();
    }
    for (int channel : {0, 1, 0})
    {
        ConfigManager::SetIntVariable("assistedTracingCh.R", channel);
        for (int i = 0; i < 5; ++i)
            frame();
    }
    const bool locked = !logic->GetLastAnalysis().black;
    // The share of the eye's pixels the volume lit (the eye's view shows the volume).
    std::vector<uint8_t> pixels(size_t(kTarget) * kTarget * 4);
    eye.BindRead();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kTarget, kTarget, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    size_t lit = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        lit += (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0;

    std::vector<double> off, on;
    for (int round = 0; round < kRounds; ++round)
        for (int channel : {0, 1})
        {
            ConfigManager::SetIntVariable("assistedTracingCh.R", channel);
            frame(); // the switch's own frame is not timed
            for (int i = 0; i < frames; ++i)
                (channel ? on : off).push_back(frame());
        }
    ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
    std::printf("off_ms %.4f\non_ms %.4f\nframes %zu\nlocked %d\nlit %.4f\n", Median(off), Median(on), off.size(),
                locked ? 1 : 0, double(lit) / double(size_t(kTarget) * kTarget));
    std::fflush(stdout);
    core->CloseProjects();
}
} // namespace
