// Render queues drawing scene trees on a real context. The pictures are compared with
// references that numpy draws from its own description of the scene (transforms composed in
// python, squares filled by pixel centres).
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbrenderstats.h"
#include "sbframework/sbscene/sbmesh.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtime.h"

namespace
{
using SB::SceneNode;
constexpr int kSize = 32;

// Draws the squares given (or, for "tree", those of the scene of TreeDrawsLikeItsReference) into
// a picture of the z = 0 plane seen from (0, 0, 1) with a 90 degree view, so that x and y from
// -1 to 1 fill the picture; a pixel takes the colour of the last square that holds its centre.
// Prints the number of pixels that differ from the picture given, then where they are.
const char* kReference = R"(
import sys
import numpy as np
from PIL import Image

drawn = np.asarray(Image.open(sys.argv[1]).convert('RGBA')).astype(int)
size = drawn.shape[0]

def T(x, y):
    return np.array([[1, 0, x], [0, 1, y], [0, 0, 1]], float)
def S(s):
    return np.diag([s, s, 1.0])
def R90():
    return np.array([[0, -1, 0], [1, 0, 0], [0, 0, 1]], float)

if sys.argv[2] == 'tree':
    root = T(-0.5, 0)
    a = root @ T(0.25, 0.5) @ S(2)
    a1 = a @ T(0.25, -0.5)
    c = root @ R90() @ T(0.75, 0)
    squares = [(root, 0.125, (255, 0, 0)), (a, 0.125, (0, 255, 0)), (a1, 0.125, (0, 0, 255)),
               (c, 0.0625, (255, 255, 0))]
else:
    squares = []
    for text in sys.argv[3:]:
        x, y, h, r, g, b = [float(v) for v in text.split(',')]
        squares.append((T(x, y), h, (int(r), int(g), int(b))))

reference = np.zeros((size, size, 4), int)
centres = (np.arange(size) + 0.5) / size * 2 - 1
for matrix, h, colour in squares:
    corners = matrix @ np.array([[-h, h, h, -h], [-h, -h, h, h], [1, 1, 1, 1]])
    x0, x1 = corners[0].min(), corners[0].max()
    y0, y1 = corners[1].min(), corners[1].max()
    columns = (centres > x0) & (centres < x1)
    rows = (centres[::-1] > y0) & (centres[::-1] < y1)  # picture rows run top down
    reference[np.ix_(rows, columns)] = list(colour) + [255]
Image.fromarray(reference.astype(np.uint8), 'RGBA').save(sys.argv[1].replace('.png', '-reference.png'))
wrong = np.argwhere((drawn != reference).any(axis=2))
print(len(wrong), [tuple(w) for w in wrong[:5]])
)";

class QueueDraw : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        ASSERT_EQ(m_target.Init(kSize, kSize, false, false, true, false), 0);
        m_target.Bind();
        glViewport(0, 0, kSize, kSize);
        glDisable(GL_DEPTH_TEST);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        m_camera.SetPerspective(90.0f, 1.0f);
        m_camera.SetClipPlanes(0.1f, 10.0f);
        m_camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        m_camera.SetPosition(glm::vec3(0.0f, 0.0f, 1.0f));
        m_camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        m_camera.UpdateProjectionMatrix();
        SB::RenderStats::GetInstance().Update(0.0f);
    }
    void TearDown() override
    {
        m_target.Unbind();
        TestUtil::GLTest::TearDown();
    }

    // A square of half size h in the z = 0 plane.
    static std::shared_ptr<SB::Mesh> Square(float h)
    {
        const float positions[] = {-h, -h, 0, h, -h, 0, h, h, 0, -h, h, 0};
        const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
        auto mesh = std::make_shared<SB::Mesh>();
        mesh->SetVertexData(positions, 4, 12);
        mesh->SetIndices(indices, 6);
        mesh->SetAttributeOffset(SB::Mesh::POSITION, 0);
        return mesh;
    }

    static SB::RenderProxy Proxy(std::shared_ptr<SB::Mesh> mesh, const glm::vec3& colour)
    {
        SB::Shader* shader = SB::ShaderManager::Instance()->GetShader("UnlitColor.fs", "UnlitColor.vs", "");
        auto instance = SB::MaterialManager::Instance()->CreateMaterial("UnlitColor", shader)->CreateInstance("unlit");
        instance->SetVec3("u_unlitColor", colour);
        SB::RenderProxy proxy;
        proxy.SetMesh(std::move(mesh));
        proxy.SetMaterial(instance);
        return proxy;
    }

    static SceneNode* Child(SceneNode& parent, const std::string& name, const glm::mat4& local)
    {
        auto* node = new SceneNode(name, parent.GetRoot());
        node->m_localMatrices[0] = local;
        parent.AddChild(node);
        return node;
    }

    // Saves the picture and returns the reference script's verdict ("0 []" when they agree).
    std::string Compare(const std::string& name, const std::vector<std::string>& mode)
    {
        const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
        const std::filesystem::path png = m_dir / (name + ".png");
        EXPECT_TRUE(TestUtil::SavePicture(png, pixels, kSize, kSize));
        std::vector<std::string> arguments{png.string()};
        arguments.insert(arguments.end(), mode.begin(), mode.end());
        std::string output;
        EXPECT_EQ(TestUtil::RunPython(kReference, arguments, &output), 0) << output;
        return output;
    }

    SB::FBO m_target;
    SB::Camera m_camera;
    TestUtil::TempDir m_dir;
};

glm::mat4 T(float x, float y) { return glm::translate(glm::mat4(1.0f), glm::vec3(x, y, 0.0f)); }
} // namespace

TEST_F(QueueDraw, TreeDrawsLikeItsReference)
{
    // root (red) at (-0.5, 0); a (green) doubled in size; a1 (blue) below a, in a's scaled
    // space; b invisible with a visible child; c (yellow) turned a quarter about z, drawn last
    // and so over a where they overlap.
    SceneNode root("root", false);
    root.m_localMatrices[0] = T(-0.5f, 0.0f);
    root.m_proxies.push_back(Proxy(Square(0.125f), glm::vec3(1, 0, 0)));
    SceneNode* a = Child(root, "a", T(0.25f, 0.5f) * glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
    a->m_proxies.push_back(Proxy(Square(0.125f), glm::vec3(0, 1, 0)));
    SceneNode* a1 = Child(*a, "a1", T(0.25f, -0.5f));
    a1->m_proxies.push_back(Proxy(Square(0.125f), glm::vec3(0, 0, 1)));
    SceneNode* b = Child(root, "b", T(0.5f, -0.5f));
    b->m_proxies.push_back(Proxy(Square(0.25f), glm::vec3(1, 1, 1)));
    b->m_visible = false;
    SceneNode* b1 = Child(*b, "b1", glm::mat4(1.0f));
    b1->m_proxies.push_back(Proxy(Square(0.25f), glm::vec3(1, 1, 1)));
    SceneNode* c = Child(root, "c", glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)) *
                                        glm::translate(glm::mat4(1.0f), glm::vec3(0.75f, 0.0f, 0.0f)));
    c->m_proxies.push_back(Proxy(Square(0.0625f), glm::vec3(1, 1, 0)));
    root.UploadMeshes(true);

    SB::RenderQueue queue;
    queue.AddNode(root);
    EXPECT_EQ(queue.GetQueued().size(), 4u);
    queue.Draw(m_camera);
    EXPECT_TRUE(queue.GetQueued().empty()) << "Draw empties the queue";
    EXPECT_EQ(Compare("tree", {"tree"}), "0 []\n");
    SB::RenderStats::GetInstance().Update(0.0f);
    EXPECT_EQ(SB::RenderStats::GetInstance().GetDrawCalls(), 4);

    // Moving the whole model: write the root's matrix and mark the tree dirty.
    glClear(GL_COLOR_BUFFER_BIT);
    root.m_localMatrices[0] = T(0.25f, 0.0f);
    root.MarkDirty();
    queue.AddNode(root).Draw(m_camera);
    const std::vector<uint8_t> moved = TestUtil::ReadPixelsRGBA(16 + 4, 16, 1, 1); // the red root square
    EXPECT_EQ(moved, (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST_F(QueueDraw, AGeometryPlacedTwiceIsUploadedOnceAndDrawnTwice)
{
    // Two nodes share one mesh, as a model file's geometry placed by two nodes does.
    auto shared = Square(0.25f);
    SceneNode root("root", false);
    Child(root, "left", T(-0.5f, 0.0f))->m_proxies.push_back(Proxy(shared, glm::vec3(0, 1, 0)));
    Child(root, "right", T(0.5f, 0.0f))->m_proxies.push_back(Proxy(shared, glm::vec3(0, 1, 0)));
    root.UploadMeshes(true);
    EXPECT_EQ(shared->GetBuffer().GetIndexCount(), 6);
    SB::RenderQueue queue;
    queue.AddNode(root).Draw(m_camera);
    EXPECT_EQ(Compare("shared", {"squares", "-0.5,0,0.25,0,255,0", "0.5,0,0.25,0,255,0"}), "0 []\n");
}

TEST_F(QueueDraw, InstancedNodesDrawTheirOwnersInstances)
{
    // A node with three local matrices: its owner uploads three instances through the mesh;
    // the queued copy then carries three world matrices and draws those instances.
    auto mesh = Square(0.125f);
    SceneNode root("root", false);
    SceneNode* chairs = Child(root, "chairs", T(-0.5f, 0.25f));
    chairs->m_localMatrices.push_back(T(0.5f, 0.0f));
    chairs->m_localMatrices.push_back(T(1.0f, 0.0f));
    chairs->m_proxies.push_back(Proxy(mesh, glm::vec3(1, 1, 1)));
    root.UploadMeshes(true);

    std::vector<glm::mat4> instances;
    std::vector<glm::vec4> colours;
    for (size_t i = 0; i < chairs->m_localMatrices.size(); ++i)
    {
        instances.push_back(*chairs->GetWorldMatrix() * (i == 0 ? glm::mat4(1.0f) : chairs->m_localMatrices[i]));
        colours.push_back(glm::vec4(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f, 1.0f));
    }
    mesh->SetInstanceCount(3);
    mesh->SetInstanceMatrices(instances.data());
    mesh->SetInstanceColors(colours.data());
    mesh->UploadInstanceMatrices();
    mesh->UploadInstanceColors();

    SB::RenderQueue queue;
    queue.AddNode(root);
    ASSERT_EQ(queue.GetQueued().size(), 1u);
    EXPECT_EQ(queue.GetQueued()[0].GetWorldMatrices().size(), 3u);
    queue.Draw(m_camera);
    EXPECT_EQ(Compare("instances", {"squares", "-0.5,0.25,0.125,255,0,0", "0,0.25,0.125,0,255,0",
                                    "0.5,0.25,0.125,0,0,255"}),
              "0 []\n");
    SB::RenderStats::GetInstance().Update(0.0f);
    EXPECT_EQ(SB::RenderStats::GetInstance().GetDrawCalls(), 1);
    EXPECT_EQ(SB::RenderStats::GetInstance().GetTriangles(), 6);
}

TEST_F(QueueDraw, DrawWithShaderKeepsTheQueueUnlessCleared)
{
    SceneNode root("root", false);
    root.m_proxies.push_back(Proxy(Square(0.5f), glm::vec3(1, 1, 1)));
    root.UploadMeshes(false);

    // A program of the caller's, blue, which also reads the queue's time.
    const char* vertex = "#version 450\nin vec3 a_pos;\nuniform mat4 u_WVP;\n"
                         "void main() { gl_Position = u_WVP * vec4(a_pos, 1.0); }\n";
    const char* fragment = "#version 450\nuniform float u_time;\nout vec4 c;\n"
                           "void main() { c = vec4(0.0, 0.0, min(1.0, 1.0 + u_time), 1.0); }\n";
    SB::Shader shader;
    ASSERT_EQ(shader.LoadFromSource("", "plain", vertex, fragment, nullptr), 0);
    ASSERT_NE(shader.u_time.location, -1);
    SB::UseProgram(shader.GetProgramID());

    SB::RenderQueue queue;
    const uint64_t start = SB::GetTimeMilliseconds();
    while (SB::GetTimeMilliseconds() < start + 2)
    {
    }
    queue.UpdateTime();
    ASSERT_GT(queue.GetElapsedTime(), 0.0f);
    queue.AddNode(root);
    queue.DrawWithShader(m_camera, shader, false);
    EXPECT_EQ(queue.GetQueued().size(), 1u) << "not cleared";
    EXPECT_EQ(Compare("withshader", {"squares", "0,0,0.5,0,0,255"}), "0 []\n");
    float time = -1.0f;
    glGetUniformfv(shader.GetProgramID(), shader.u_time.location, &time);
    EXPECT_EQ(time, queue.GetElapsedTime()) << "each copy is drawn at the queue's time";
    queue.DrawWithShader(m_camera, shader, true);
    EXPECT_TRUE(queue.GetQueued().empty());
}
