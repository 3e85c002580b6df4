// The mesh pass and the highlight pass under GL: a turned cube covers the pixels a numpy
// projection of its corners predicts, in its colour; an active cut plane removes its right half;
// the highlight pass draws over everything and restores the GL state it changed; a set whose
// last holder is a save task dies on the frame thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include "common/cubemesh.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "projectfileio/dbaccessor.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbshader/sbshadermanager.h"

namespace
{
constexpr int kSize = 96;
const glm::vec3 kEye(0.0f, 0.0f, 5.0f);
constexpr float kFovDegrees = 60.0f;

std::shared_ptr<SurfaceMesh> Cube(const std::string& name) { return TestUtil::CubeMesh(name); }

class MeshDraw : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        ASSERT_EQ(m_target.Init(kSize, kSize, true, false, true, true), 0);
        m_target.Bind();
        glViewport(0, 0, kSize, kSize);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_camera.SetMatrices(glm::lookAt(kEye, glm::vec3(0.0f), glm::vec3(0, 1, 0)),
                             glm::perspective(glm::radians(kFovDegrees), 1.0f, 0.1f, 100.0f));
    }
    void TearDown() override
    {
        m_target.Unbind();
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        TestUtil::GLTest::TearDown();
    }

    SB::FBO m_target;
    SB::Camera m_camera;
};

// The turn of the cube: 0.5 rad about y, then 0.4 rad about x.
const glm::mat4 kTurn =
    glm::rotate(glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(1, 0, 0)), 0.5f, glm::vec3(0, 1, 0));

// Pixels (row-major, bottom row first) that numpy says are inside the projected corners' hull
// by more than a pixel (1), outside by more than a pixel (0), or on the edge (2).
std::vector<int> PredictCoverage(const glm::mat4& model, std::string& error)
{
    std::ostringstream corners;
    for (int i = 0; i < 8; ++i)
    {
        const glm::vec4 p =
            model * glm::vec4((i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f, 1.0f);
        corners << p.x << "," << p.y << "," << p.z << (i < 7 ? ";" : "");
    }
    const char* script = R"(
import sys, numpy as np
from scipy.spatial import ConvexHull
size, fov = int(sys.argv[2]), np.radians(float(sys.argv[3]))
eye = np.array([0.0, 0.0, 5.0])
pts = np.array([[float(v) for v in c.split(',')] for c in sys.argv[1].split(';')])
# The camera looks down -z from eye: view space is the world moved by -eye.
v = pts - eye
f = 1.0 / np.tan(fov / 2)
ndc = np.stack([f * v[:, 0] / -v[:, 2], f * v[:, 1] / -v[:, 2]], axis=1)
px = (ndc + 1) * size / 2
hull = ConvexHull(px)
ys, xs = np.mgrid[0:size, 0:size]
centres = np.stack([xs.ravel() + 0.5, ys.ravel() + 0.5, np.ones(size * size)], axis=1)
d = centres @ hull.equations.T
out = np.full(size * size, 2)
out[np.all(d < -1, axis=1)] = 1
out[np.any(d > 1, axis=1)] = 0
print(''.join(map(str, out)))
)";
    std::string output;
    if (TestUtil::RunPython(script, {corners.str(), std::to_string(kSize), std::to_string(kFovDegrees)}, &output) != 0)
    {
        error = output;
        return {};
    }
    std::vector<int> result;
    for (char c : output)
        if (c >= '0' && c <= '2')
            result.push_back(c - '0');
    return result;
}
} // namespace

TEST_F(MeshDraw, CubeCoversItsProjectionInItsColourAndACutPlaneRemovesItsRightHalf)
{
    Core core;
    MeshSet set(&core, false);
    auto cube = Cube("cube");
    set.AddMesh(cube);
    cube->SetColor({200, 100, 50});
    set.SetTransform(kTurn);
    TestUtil::GLDebugCapture errors;
    set.OnNonUIRender(m_camera);
    EXPECT_TRUE(errors.Errors().empty()) << errors.Text();
    const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
    TestUtil::TempDir dir;
    ASSERT_TRUE(TestUtil::SavePicture(dir / "cube.png", pixels, kSize, kSize));

    std::string error;
    const std::vector<int> predicted = PredictCoverage(kTurn, error);
    ASSERT_EQ(predicted.size(), size_t(kSize * kSize)) << error;
    int inside = 0, wrong = 0;
    for (int i = 0; i < kSize * kSize; ++i)
    {
        const uint8_t* p = &pixels[size_t(i) * 4];
        const bool covered = p[3] != 0;
        if (predicted[size_t(i)] == 2)
            continue;
        if (covered != (predicted[size_t(i)] == 1))
            ++wrong;
        if (!covered)
            continue;
        ++inside;
        // Lighting scales the colour; its proportions (4 : 2 : 1) stay.
        EXPECT_NEAR(p[0], 2 * p[1], 3) << i;
        EXPECT_NEAR(p[1], 2 * p[2], 3) << i;
        // At least the sky's share of the red (0.3 x 200).
        EXPECT_GE(p[0], 59) << i;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(inside, 500);

    // Keep x <= 0 of project space: the right half goes.
    set.SetCutPlane({-1, 0, 0, 0}, 0);
    set.SetCutPlaneCount(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    set.OnNonUIRender(m_camera);
    const std::vector<uint8_t> cut = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
    ASSERT_TRUE(TestUtil::SavePicture(dir / "cut.png", cut, kSize, kSize));
    int left = 0, right = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            if (cut[size_t(y * kSize + x) * 4 + 3] != 0)
                (x < kSize / 2 ? left : right)++;
    EXPECT_GT(left, inside / 4);
    // The plane x = 0 passes through the centre, which projects onto the middle column; the
    // cube's back faces (seen through the cut) stay left of it too.
    EXPECT_LE(right, kSize);
}

TEST_F(MeshDraw, HighlightPassDrawsOverEverythingAndRestoresTheState)
{
    Core core;
    MeshSet set(&core, false);
    auto cube = Cube("cube");
    set.AddMesh(cube);
    cube->SetHighlighted(true);
    // Something nearer in the depth buffer: the highlight ignores it.
    glClearDepth(0.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearDepth(1.0);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDepthFunc(GL_LEQUAL);
    set.NonGUIDraw(m_camera);
    GLint depthFunc = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    EXPECT_EQ(depthFunc, GL_LEQUAL);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLboolean depthWrites = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    EXPECT_TRUE(depthWrites);
    const std::vector<uint8_t> centre = TestUtil::ReadPixelsRGBA(kSize / 2, kSize / 2, 1, 1);
    EXPECT_EQ(centre, (std::vector<uint8_t>{255, 153, 5, 255}));
    // Drawn with every depth test passing: the cube's own depth replaced the nearer value.
    float depth = 0.0f;
    glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_GT(depth, 0.0f);
    EXPECT_LT(depth, 1.0f);
}

// Buffer names alive in the context (names are handed out from the lowest free one).
int LiveBufferNames()
{
    int live = 0;
    for (GLuint name = 1; name < 4096; ++name)
        live += glIsBuffer(name) == GL_TRUE;
    return live;
}

// A save task that still holds the set when the caller lets go of it: the set's meshes own GL
// buffers, so the set must die on this (the context's) thread. On a worker without a context
// deleting the buffers does nothing (they leak) or aborts in the GL dispatch. Repeated, since
// the worker lets go of its task just after it reports the save done.
TEST_F(MeshDraw, ASetLastHeldByASaveTaskDiesOnTheFrameThread)
{
    const TestUtil::TempDir dir;
    const int liveBefore = LiveBufferNames();
    for (int round = 0; round < 8; ++round)
    {
        auto db = std::make_shared<ProjectIO::DBAccessor>();
        ASSERT_TRUE(db->Open((dir.Path() / ("meta" + std::to_string(round))).string(), true, false));
        std::weak_ptr<MeshSet> weak;
        {
            MeshManager manager;
            manager.InjectDB(db);
            auto set = std::make_shared<MeshSet>();
            weak = set;
            manager.AddPendingTasks(1);
            manager.QueueMeshSave(set, "cube.obj", Cube("cube.obj"), 1);
            const auto pumpUntilIdle = [&manager]
            {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (manager.HasPendingTasks() && std::chrono::steady_clock::now() < until)
                {
                    manager.Update();
                    std::this_thread::yield();
                }
                return !manager.HasPendingTasks();
            };
            ASSERT_TRUE(pumpUntilIdle());
            ASSERT_EQ(set->GetSurfaceMeshes().size(), 1u);
            manager.QueueSaveMeshSet(set);
            ASSERT_TRUE(pumpUntilIdle());
            set.reset();
        }
        EXPECT_TRUE(weak.expired());
        EXPECT_EQ(LiveBufferNames(), liveBefore) << "round " << round << ": the mesh's buffers leaked";
        EXPECT_EQ(MeshRecords::GetGeometry(*db, "cube.obj").bytesPerIndex, 2);
    }
}
