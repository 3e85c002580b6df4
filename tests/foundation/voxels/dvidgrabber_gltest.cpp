// The DVID slice source drawn under GL: the plane's read-back pixels against a numpy
// nearest-neighbour sample of the volume that the fake DVID server serves.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "foundation/voxels/dvidfixture.h"
#include "foundation/voxels/dvidgrabber.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbshader/sbshadermanager.h"

namespace
{
// The plane: 13 x 9 pixels (a width that is not a multiple of 4) centred at (70, 30, 20). Its
// top-left voxel is (70 - 13 / 2, 30 - 9 / 2, 20) = (64, 26, 20) (halves in integer division),
// while the drawn rectangle spans 70 -/+ 6.5 by 30 -/+ 4.5: each voxel is centred on its cell.
// Each voxel covers 4 x 4 frame-buffer pixels.
constexpr int kWidth = 13, kHeight = 9, kScale = 4;
constexpr int kX0 = 64, kY0 = 26, kZ = 20;

// numpy's sample, rows bottom to top as read back.
std::vector<uint8_t> Sample()
{
    std::string bytes;
    const std::string command = std::string(LUMETRA_PYTHON) + " " +
                                TestUtil::ShellQuote(TestUtil::SourceDir() + "/tests/" + DvidFixture::kScript) +
                                " --sample " + std::to_string(kX0) + " " + std::to_string(kY0) + " " +
                                std::to_string(kZ) + " " + std::to_string(kWidth) + " " + std::to_string(kHeight) +
                                " " + std::to_string(kScale);
    EXPECT_EQ(TestUtil::RunCommand(command, &bytes), 0);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

class DVIDGrabberDraw : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        ASSERT_EQ(m_target.Init(kWidth * kScale, kHeight * kScale, true, false, true, false), 0);
        m_target.Bind();
        glViewport(0, 0, kWidth * kScale, kHeight * kScale);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The camera frames the drawn rectangle: x to the right, y up.
        m_camera.SetMatrices(glm::mat4(1.0f), glm::ortho(63.5f, 76.5f, 25.5f, 34.5f, -100.0f, 100.0f));
    }
    void TearDown() override
    {
        m_target.Unbind();
        TestUtil::GLTest::TearDown();
    }

    SB::FBO m_target;
    SB::Camera m_camera;
};
} // namespace

TEST_F(DVIDGrabberDraw, ThePlaneShowsTheServedVoxels)
{
    TestUtil::TempDir dir;
    TestUtil::FakeServer server;
    ASSERT_TRUE(server.Start(DvidFixture::kScript, {(dir / "requests.log").string()}));
    std::shared_ptr<DVIDGrabber> grabber = DVIDGrabber::Create();
    grabber->InjectDB(DvidFixture::Store(dir, server.Url(), "abc123", "grey image"));
    ASSERT_TRUE(grabber->IsConfigured());

    DVIDGrabber::SlicePlane plane{{70.0f, 30.0f, 20.0f}, {0, 0, 1}, kWidth, kHeight, {1, 0, 0}, {0, 1, 0}};
    grabber->SetSlicePlane(plane);
    ASSERT_TRUE(DvidFixture::WaitFor([&] { return grabber->GetPlane().width == kWidth; },
                                     [&] { grabber->Update(0.016f); }));

    // Disabled: nothing is drawn.
    grabber->OnNonUIRender(&m_camera, nullptr);
    const int w = kWidth * kScale, h = kHeight * kScale;
    std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, w, h);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), long(pixels.size()));

    grabber->SetEnabled(true);
    grabber->OnNonUIRender(&m_camera, nullptr);
    pixels = TestUtil::ReadPixelsRGBA(0, 0, w, h);
    const std::filesystem::path folder = TestUtil::PictureFolder(dir);
    EXPECT_TRUE(TestUtil::SavePicture(folder / "dvid_slice.png", pixels, w, h));

    const std::vector<uint8_t> expected = Sample();
    ASSERT_EQ(expected.size(), size_t(w * h));
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const size_t i = size_t(y * w + x);
            if (pixels[i * 4] != expected[i] || pixels[i * 4 + 3] != 255)
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    // The sample is not flat: rows and columns differ.
    EXPECT_NE(expected[0], expected[size_t(kScale)]);
    EXPECT_NE(expected[0], expected[size_t(w * kScale)]);
}
