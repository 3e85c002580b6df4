// A model from its sources to the screen: a picture written by Pillow becomes a texture by our
// texture tool, an OBJ model using it becomes a model file by our model tool, the model reader
// builds the tree with the material factory's materials from the shipped "Materials.xml", and
// a render queue draws it. The picture read back must be the image itself (the unlit half)
// and the image lit by the sky and the sun (the lit half), as numpy computes them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "materialmanager/materialfactory.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbscene/sbscene.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace fs = std::filesystem;

namespace
{
constexpr int kSize = 32;

// Two quads in the z = 0 plane, each a half of the view: "Unlit" (x from -1 to 0) shows the
// picture through its emissive texture, "Lit" (x from 0 to 1) through its diffuse texture.
// Texture coordinates run from (0, 0) at the bottom left to (1, 1) at the top right.
const char* kObj = "mtllib quads.mtl\n"
                   "v -1 -1 0\nv 0 -1 0\nv 0 1 0\nv -1 1 0\nv 1 -1 0\nv 1 1 0\n"
                   "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
                   "o Unlit\nusemtl Glow\nf 1/1/1 2/2/1 3/3/1 4/4/1\n"
                   "o Lit\nusemtl Paint\nf 2/1/1 5/2/1 6/3/1 3/4/1\n";
const char* kMtl = "newmtl Glow\nKd 1 1 1\nmap_Ke sd_picture.png\nnewmtl Paint\nKd 1 1 1\nmap_Kd sd_picture.png\n";

// The picture (16 x 32, top row first) and the expected view: the picture on the left; on the
// right the picture in linear light times sky + sun x cos(angle between the normal (0, 0, 1)
// and the sun direction (1, 0, 1)), back in sRGB. Prints the largest difference and where.
const char* kReference = R"(
import sys
import numpy as np
from PIL import Image
picture = np.asarray(Image.open(sys.argv[1]).convert('RGBA')).astype(np.float64)
drawn = np.asarray(Image.open(sys.argv[2]).convert('RGBA')).astype(np.float64)
def decode(v):
    c = v / 255
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
def encode(c):
    return np.clip(np.where(c <= 0.0031308, c * 12.92, 1.055 * c ** (1 / 2.4) - 0.055), 0, 1) * 255
sun = np.array([1.0, 0.0, 1.0]) / np.sqrt(2)
light = 0.3 + 0.8 * max(np.dot([0.0, 0.0, 1.0], sun), 0.0)
lit = picture.copy()
lit[..., :3] = encode(decode(picture[..., :3]) * light)
reference = np.concatenate([picture, lit], axis=1)
Image.fromarray(np.round(reference).astype(np.uint8), 'RGBA').save(sys.argv[2].replace('.png', '-reference.png'))
difference = np.abs(drawn - reference).max(axis=2)
print(int(np.ceil(difference.max())), np.unravel_index(np.argmax(difference), difference.shape))
)";

class SceneDraw : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    }
};

std::string Tool(const char* name) { return std::string(LUMETRA_BINARY_DIR) + "/tools/" + name + " "; }
} // namespace

TEST_F(SceneDraw, AModelFromItsSourcesDrawsItsPicture)
{
    // The sources: the picture and the model.
    TestUtil::TempDir sources;
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import sys\nimport numpy as np\nfrom PIL import Image\n"
                                  "y, x = np.mgrid[0:32, 0:16]\n"
                                  "rgb = np.stack([x * 16, y * 8, 255 - y * 8], axis=-1)\n"
                                  "rgb[0:4, 0:4] = (255, 255, 0)  # a mark at the top left\n"
                                  "Image.fromarray(rgb.astype(np.uint8), 'RGB').save(sys.argv[1])\n",
                                  {(sources / "sd_picture.png").string()}, &output),
              0)
        << output;
    TestUtil::WriteBytes(sources / "quads.obj", kObj, std::strlen(kObj));
    TestUtil::WriteBytes(sources / "quads.mtl", kMtl, std::strlen(kMtl));

    // Our tools make the engine's files.
    const fs::path textures = TestUtil::ResourceScratch() / "Textures";
    const fs::path models = TestUtil::ResourceScratch() / "models" / "SceneDraw";
    fs::create_directories(textures);
    fs::create_directories(models);
    ASSERT_EQ(TestUtil::RunCommand(Tool("lumetra-pvr") + TestUtil::ShellQuote((textures / "sd_picture.pvr").string()) +
                                       " " + TestUtil::ShellQuote((sources / "sd_picture.png").string()) + " 2>&1",
                                   &output),
              0)
        << output;
    ASSERT_EQ(TestUtil::RunCommand(Tool("lumetra-bdae") + TestUtil::ShellQuote((sources / "quads.obj").string()) + " " +
                                       TestUtil::ShellQuote((models / "Quads.bdae").string()) + " 2>&1",
                                   &output),
              0)
        << output;

    // The engine reads and draws them.
    MaterialFactory factory;
    factory.LoadMaterials();
    SB::Scene scene;
    scene.SetMaterialFactory(&factory);
    TestUtil::LogCapture log;
    std::unique_ptr<SB::SceneNode> root(scene.Load("models/SceneDraw/Quads.bdae", true));
    EXPECT_EQ(log.Text(), "");
    ASSERT_NE(root->FindNode("Unlit"), nullptr);
    ASSERT_NE(root->FindNode("Lit"), nullptr);
    ASSERT_EQ(root->FindNode("Unlit")->m_proxies.size(), 1u);
    ASSERT_EQ(root->FindNode("Lit")->m_proxies.size(), 1u);
    EXPECT_EQ(root->FindNode("Unlit")->m_proxies[0].GetMaterial()->GetName(), "MaterialFactoryUnlitTexture");
    EXPECT_EQ(root->FindNode("Lit")->m_proxies[0].GetMaterial()->GetName(), "MaterialFactoryLitTexture");
    root->UploadMeshes(true);

    SB::FBO target;
    ASSERT_EQ(target.Init(kSize, kSize, false, false, true, true), 0);
    target.Bind();
    glViewport(0, 0, kSize, kSize);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_DEPTH_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SB::Camera camera;
    camera.SetPerspective(90.0f, 1.0f);
    camera.SetClipPlanes(0.1f, 10.0f);
    camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.SetPosition(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
    camera.UpdateProjectionMatrix();
    SB::RenderQueue queue;
    queue.AddNode(*root).Draw(camera);

    TestUtil::TempDir pictures;
    const fs::path drawn = pictures / "scene.png";
    ASSERT_TRUE(TestUtil::SavePicture(drawn, TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize), kSize, kSize));
    target.Unbind();
    std::string verdict;
    ASSERT_EQ(TestUtil::RunPython(kReference, {(sources / "sd_picture.png").string(), drawn.string()}, &verdict), 0)
        << verdict;
    EXPECT_LE(std::atoi(verdict.c_str()), 2) << verdict;
}

TEST_F(SceneDraw, ALightmappedSurfaceShowsItsPictureTimesItsLight)
{
    // One quad over the whole view with a diffuse picture and a lightmap (the OBJ ambient map):
    // the material factory picks the lightmap material, which multiplies the two in linear light.
    TestUtil::TempDir sources;
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import sys\nimport numpy as np\nfrom PIL import Image\n"
                                  "y, x = np.mgrid[0:32, 0:32]\n"
                                  "picture = np.stack([x * 8, 255 - y * 8, (x + y) * 4], axis=-1)\n"
                                  "Image.fromarray(picture.astype(np.uint8), 'RGB').save(sys.argv[1])\n"
                                  "light = np.repeat((64 + y * 6)[..., None], 3, axis=-1)\n"
                                  "Image.fromarray(light.astype(np.uint8), 'RGB').save(sys.argv[2])\n",
                                  {(sources / "sd_diffuse.png").string(), (sources / "sd_light.png").string()},
                                  &output),
              0)
        << output;
    const std::string obj = "mtllib baked.mtl\nv -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
                            "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\no Wall\nusemtl Baked\nf 1/1/1 2/2/1 3/3/1 4/4/1\n";
    const std::string mtl = "newmtl Baked\nKd 1 1 1\nmap_Kd sd_diffuse.png\nmap_Ka sd_light.png\n";
    TestUtil::WriteBytes(sources / "baked.obj", obj.data(), obj.size());
    TestUtil::WriteBytes(sources / "baked.mtl", mtl.data(), mtl.size());
    const fs::path textures = TestUtil::ResourceScratch() / "Textures";
    const fs::path models = TestUtil::ResourceScratch() / "models" / "SceneDraw";
    fs::create_directories(textures);
    fs::create_directories(models);
    for (const char* name : {"sd_diffuse", "sd_light"})
        ASSERT_EQ(TestUtil::RunCommand(Tool("lumetra-pvr") +
                                           TestUtil::ShellQuote((textures / (std::string(name) + ".pvr")).string()) + " " +
                                           TestUtil::ShellQuote((sources / (std::string(name) + ".png")).string()) +
                                           " 2>&1",
                                       &output),
                  0)
            << output;
    ASSERT_EQ(TestUtil::RunCommand(Tool("lumetra-bdae") + TestUtil::ShellQuote((sources / "baked.obj").string()) + " " +
                                       TestUtil::ShellQuote((models / "Baked.bdae").string()) + " 2>&1",
                                   &output),
              0)
        << output;

    MaterialFactory factory;
    factory.LoadMaterials();
    SB::Scene scene;
    scene.SetMaterialFactory(&factory);
    std::unique_ptr<SB::SceneNode> root(scene.Load("models/SceneDraw/Baked.bdae", true));
    ASSERT_NE(root->FindNode("Wall"), nullptr);
    ASSERT_EQ(root->FindNode("Wall")->m_proxies.size(), 1u);
    EXPECT_EQ(root->FindNode("Wall")->m_proxies[0].GetMaterial()->GetName(), "MaterialFactoryLitTextureLightmap");
    root->UploadMeshes(true);

    SB::FBO target;
    ASSERT_EQ(target.Init(kSize, kSize, false, false, true, true), 0);
    target.Bind();
    glViewport(0, 0, kSize, kSize);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_DEPTH_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SB::Camera camera;
    camera.SetPerspective(90.0f, 1.0f);
    camera.SetClipPlanes(0.1f, 10.0f);
    camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.SetPosition(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
    camera.UpdateProjectionMatrix();
    SB::RenderQueue queue;
    queue.AddNode(*root).Draw(camera);

    TestUtil::TempDir pictures;
    const fs::path drawn = pictures / "lightmap.png";
    ASSERT_TRUE(TestUtil::SavePicture(drawn, TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize), kSize, kSize));
    target.Unbind();
    std::string verdict;
    ASSERT_EQ(TestUtil::RunPython("import sys\nimport numpy as np\nfrom PIL import Image\n"
                                  "def decode(v):\n"
                                  "    c = v / 255\n"
                                  "    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)\n"
                                  "def encode(c):\n"
                                  "    return np.clip(np.where(c <= 0.0031308, c * 12.92, 1.055 * c ** (1 / 2.4) - 0.055), 0, 1) * 255\n"
                                  "load = lambda p: np.asarray(Image.open(p).convert('RGB')).astype(np.float64)\n"
                                  "reference = encode(decode(load(sys.argv[1])) * decode(load(sys.argv[2])))\n"
                                  "print(int(np.ceil(np.abs(load(sys.argv[3]) - reference).max())))\n",
                                  {(sources / "sd_diffuse.png").string(), (sources / "sd_light.png").string(),
                                   drawn.string()},
                                  &verdict),
              0)
        << verdict;
    EXPECT_LE(std::atoi(verdict.c_str()), 2) << verdict;
}
