// GUI elements on a real context: the loader's quads, materials and textures; a loaded page
// drawn and compared with rectangles numpy paints at the places the layout rules give (focus,
// clip pruning and visibility included); the histogram's uploads and bars against numpy; labels
// anchored where the layout puts them, compared with Pillow's rendering of the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbgui/sbbutton.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbhistogram.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtextengine/texttestutil.h"

namespace fs = std::filesystem;

namespace
{
using C = SB::LayoutConstraint;

void WriteResource(const std::string& name, const std::string& text)
{
    const fs::path path = TestUtil::ResourceScratch() / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string Tool(const char* name) { return std::string(LUMETRA_BINARY_DIR) + "/tools/" + name + " "; }

// An 8 x 8 picture, its top half one colour and its bottom half another, made into the texture
// "Textures/gui_halves.pvr" (no mip levels) by the texture tool.
void MakeHalvesTexture()
{
    static bool made = false;
    if (made)
        return;
    TestUtil::TempDir sources;
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import sys\nimport numpy as np\nfrom PIL import Image\n"
                                  "p = np.zeros((8, 8, 4), np.uint8)\n"
                                  "p[:4] = (250, 200, 40, 255)\n"
                                  "p[4:] = (30, 160, 150, 255)\n"
                                  "Image.fromarray(p, 'RGBA').save(sys.argv[1])\n",
                                  {(sources / "halves.png").string()}, &output),
              0)
        << output;
    fs::create_directories(TestUtil::ResourceScratch() / "Textures");
    ASSERT_EQ(TestUtil::RunCommand(Tool("lumetra-pvr") + "--no-mipmaps " +
                                       TestUtil::ShellQuote((TestUtil::ResourceScratch() / "Textures/gui_halves.pvr").string()) +
                                       " " + TestUtil::ShellQuote((sources / "halves.png").string()) + " 2>&1",
                                   &output),
              0)
        << output;
    made = true;
}

// 128 x 64 pixels: the plane is x -2..2, y -1..1, 0.03125 units a pixel.
constexpr int kWidth = 128, kHeight = 64;

SB::GUIScreen Screen()
{
    SB::GUIScreen screen;
    screen.halfHeight = 1.0f;
    screen.aspect = 2.0f;
    screen.width = kWidth;
    screen.height = kHeight;
    return screen;
}

// The GUI plane onto the target.
glm::mat4 ViewProjection() { return glm::ortho(-2.0f, 2.0f, -1.0f, 1.0f, -1.0f, 1.0f); }

class GUIDraw : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        ASSERT_NO_FATAL_FAILURE(MakeHalvesTexture());
        GUILoader::GetInstance()->SetSchemePath("GUIDraw/");
        ASSERT_EQ(m_target.Init(kWidth, kHeight, false, false, true, true), 0);
        m_target.Bind();
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glEnable(GL_FRAMEBUFFER_SRGB);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    void TearDown() override
    {
        m_target.Unbind();
        glDisable(GL_FRAMEBUFFER_SRGB);
        glDisable(GL_BLEND);
        TestUtil::GLTest::TearDown();
    }

    SB::FBO m_target;
};

const char* kPage = R"(<gui>
  <body name="Root">
    <element name="Back" class="Static">
      <proxy shader="GUIColor" color="40,40,40,255"/>
      <position left.abs="0.1" right.abs="0.1" top.abs="0.1" bottom.abs="0.1"/>
      <element name="Tex" class="Static">
        <proxy shader="GUITexture" texture0="" texture1="gui_halves.pvr" color="255,255,255,255"/>
        <position left.rel="5" width.rel="40" top.rel="10" height.rel="80"/>
      </element>
      <element name="Btn" class="Button" action="Go">
        <proxy shader="GUIColor" color="0,120,200,255"/>
        <position right.abs="0.2" width.abs="1" top.abs="0.2" height.abs="0.5"/>
      </element>
      <element name="Off" class="Button" action="Stay">
        <proxy shader="GUIColor" color="0,120,200,255"/>
        <position right.abs="0.2" width.abs="1" bottom.abs="0.15" height.abs="0.4"/>
      </element>
      <element name="Hidden" class="Static">
        <proxy shader="GUIColor" color="255,0,0,255"/>
        <position left.abs="0" top.abs="0" width.abs="3" height.abs="1"/>
      </element>
      <element name="Clipped" class="Static">
        <proxy shader="GUIColor" color="255,0,0,255"/>
        <position cleft.rel="62" width.abs="0.3" cbottom.abs="0.4" height.abs="0.3"/>
        <element name="Inside" class="Static">
          <proxy shader="GUIColor" color="0,255,0,255"/>
          <position left.abs="-1.5" width.abs="0.4" top.abs="0" height.abs="0.2"/>
        </element>
      </element>
      <element name="Broken" class="Static">
        <proxy shader="NoSuchShader" color="255,0,0,255"/>
        <position left.abs="0" top.abs="0" width.abs="3" height.abs="1"/>
      </element>
    </element>
  </body>
</gui>)";

// Paints the expected rectangles (GUI units: left, top, right, bottom) over a clear target in
// linear light and stores them sRGB-encoded; a pixel whose centre is within 0.6 pixels of an
// edge, or within 1.5 texels of a textured rectangle's middle, top or bottom, is not judged. Prints the largest
// difference over the judged pixels and their number.
const char* kPageReference = R"(
import json, sys
import numpy as np
from PIL import Image
request = json.load(open(sys.argv[1]))
drawn = np.asarray(Image.open(sys.argv[2]).convert('RGBA')).astype(np.float64)[::-1]
h, w = drawn.shape[:2]
def decode(v):
    c = np.asarray(v, np.float64) / 255
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
def encode(c):
    c = np.clip(c, 0, 1)
    return np.where(c <= 0.0031308, c * 12.92, 1.055 * c ** (1 / 2.4) - 0.055)
x = (np.arange(w) + 0.5) * 4.0 / w - 2.0
y = (np.arange(h) + 0.5) * 2.0 / h - 1.0
gx, gy = np.meshgrid(x, y)
pixel = 4.0 / w
out = np.zeros((h, w, 4))
judged = np.ones((h, w), bool)
for rect in request['rects']:
    l, t, r, b = rect['rect']
    inside = (gx > l) & (gx < r) & (gy > b) & (gy < t)
    for edge, coord in ((l, gx), (r, gx), (t, gy), (b, gy)):
        judged &= np.abs(coord - edge) > 0.6 * pixel
    colour = np.array(rect['color'], np.float64) / 255
    colour[:3] = colour[:3] ** 2.2
    if 'top' in rect:
        src = np.where((gy > (t + b) / 2)[..., None], decode(rect['top']), decode(rect['bottom']))
        src = np.concatenate([src[..., :3], np.ones((h, w, 1))], -1) * colour
        texel = (t - b) / 8
        # Linear filtering blends the halves at the middle, and (repeating textures) the first
        # and last rows at the top and bottom edges.
        for line in ((t + b) / 2, t, b):
            judged &= ~(inside & (np.abs(gy - line) < 1.5 * texel))
    else:
        src = np.broadcast_to(colour, (h, w, 4)).copy()
    src[..., :3] *= 1.0 + 0.3 * rect.get('focus', 0)
    a = src[..., 3:4]
    blended = src[..., :3] * a + out[..., :3] * (1 - a)
    alpha = a * a + out[..., 3:4] * (1 - a)
    out = np.where(inside[..., None], np.concatenate([blended, alpha], -1), out)
expected = np.concatenate([encode(out[..., :3]), out[..., 3:]], -1) * 255
Image.fromarray(np.round(expected[::-1]).astype(np.uint8), 'RGBA').save(sys.argv[2].replace('.png', '-reference.png'))
diff = np.abs(drawn - expected).max(-1)
print(int(np.ceil(diff[judged].max() - 1e-9)), int(judged.sum()))
)";
} // namespace

TEST_F(GUIDraw, TheLoaderGivesQuadsMaterialsAndTextures)
{
    WriteResource("GUIDraw/Page.xml", kPage);
    TestUtil::LogCapture log;
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC("Page.xml");
    ASSERT_NE(root, nullptr);

    SB::GUIElement* tex = root->GetElement("Tex");
    const SB::RenderProxy& proxy = tex->GetProxy();
    ASSERT_NE(proxy.GetMesh(), nullptr);
    ASSERT_NE(proxy.GetMaterial(), nullptr);
    EXPECT_EQ(proxy.GetMaterial()->GetName(), "Tex");
    EXPECT_EQ(proxy.GetMaterial()->GetMaterial()->GetName(), "Tex");
    EXPECT_EQ(proxy.GetMaterial()->GetShader(),
              SB::ShaderManager::Instance()->GetShader("GUITexture.fs", "GUITexture.vs", ""));
    // The empty texture0 takes no unit: texture1's file is on unit 0.
    ASSERT_EQ(proxy.GetMaterial()->m_textures.size(), 1u);
    EXPECT_EQ(proxy.GetMaterial()->m_textures[0]->m_width, 8);
    EXPECT_EQ(proxy.GetMaterial()->m_textures[0]->m_height, 8);
    // Elements share no material.
    EXPECT_NE(root->GetElement("Btn")->GetProxy().GetMaterial(), root->GetElement("Off")->GetProxy().GetMaterial());
    // A shader that does not build leaves the quad without material (reported).
    EXPECT_EQ(root->GetElement("Broken")->GetProxy().GetMaterial(), nullptr);
    EXPECT_TRUE(log.Contains("GUI element Broken: the program of shader \"NoSuchShader\" could not be built"))
        << log.Text();
    // No quad for the body, which names no class.
    EXPECT_EQ(root->GetProxy().GetMesh(), nullptr);

    // A missing texture file still takes its unit.
    WriteResource("GUIDraw/Missing.xml", "<gui><body class='Static'><proxy shader='GUITexture' texture0='none.pvr' "
                                         "texture2='gui_halves.pvr'/></body></gui>");
    log.Clear();
    std::unique_ptr<SB::GUIElement> missing = GUILoader::GetInstance()->LoadDOC("Missing.xml");
    ASSERT_NE(missing, nullptr);
    ASSERT_EQ(missing->GetProxy().GetMaterial()->m_textures.size(), 2u);
    EXPECT_EQ(missing->GetProxy().GetMaterial()->m_textures[0]->m_width, 0);
    EXPECT_EQ(missing->GetProxy().GetMaterial()->m_textures[1]->m_width, 8);
    EXPECT_TRUE(log.Contains("missing texture file: Textures/none.pvr")) << log.Text();

    // Drawing writes the element's transform, focus and texture units into its instance.
    root->Layout(Screen(), 0.0f, true);
    root->Draw(ViewProjection(), true);
    SB::Material& material = *proxy.GetMaterial()->GetMaterial();
    const float* values = static_cast<const float*>(proxy.GetMaterial()->GetValues());
    const SB::Parameter* transform = material.FindParameter("u_local2dTransform");
    ASSERT_NE(transform, nullptr);
    const glm::mat3 expected(0.76f, 0.0f, 0.0f, 0.0f, 0.72f, 0.0f, -0.95f, 0.0f, 1.0f);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(values[transform->GetOffset() + i], (&expected[0][0])[i], 1e-5f) << "element " << i;
    const SB::Parameter* texture = material.FindParameter("u_texture");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(reinterpret_cast<const int32_t*>(values)[texture->GetOffset()], 0);
}

TEST_F(GUIDraw, APageDrawsWhereItsLayoutPutsIt)
{
    WriteResource("GUIDraw/Page.xml", kPage);
    // The manager outlives the page: the buttons leave it when they are destroyed.
    SB::EventManager events;
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC("Page.xml");
    ASSERT_NE(root, nullptr);
    root->AttachEvents(&events, 255);
    root->Layout(Screen(), 0.0f, true);
    root->GetElement("Hidden")->SetVisible(false);
    // Clipped lies outside its clip rectangle; its child would lie inside it, but goes with it.
    root->GetElement("Clipped")->SetClipRect(-1.9f, -0.45f, 0.0f, -0.9f);
    // A pointer over the button lights it.
    SB::BasicEvents::OnPointerMoveEvent move;
    move.x = 1.2f;
    move.y = 0.45f;
    events.SendEvent(move, 255);
    ASSERT_TRUE(root->GetElement("Btn")->IsHighlighted());
    ASSERT_FALSE(root->GetElement("Off")->IsHighlighted());

    TestUtil::GLDebugCapture errors;
    root->Draw(ViewProjection(), true);
    EXPECT_TRUE(errors.Errors().empty()) << errors.Text();

    TestUtil::TempDir pictures;
    const fs::path drawn = pictures / "page.png";
    ASSERT_TRUE(TestUtil::SavePicture(drawn, TestUtil::ReadPixelsRGBA(0, 0, kWidth, kHeight), kWidth, kHeight));
    // Rectangles by the layout rules: Back 0.1 in from the plane's edges; Tex at 5 % and 10 %
    // of Back with 40 % and 80 % of its size; Btn 0.2 in from Back's top right, 1 x 0.5; Off
    // 0.2 in from the right, 0.15 up from the bottom, 1 x 0.4.
    const std::string request = R"({"rects": [
        {"rect": [-1.9, 0.9, 1.9, -0.9], "color": [40, 40, 40, 255]},
        {"rect": [-1.71, 0.72, -0.19, -0.72], "color": [255, 255, 255, 255],
         "top": [250, 200, 40], "bottom": [30, 160, 150]},
        {"rect": [0.7, 0.7, 1.7, 0.2], "color": [0, 120, 200, 255], "focus": 1},
        {"rect": [0.7, -0.35, 1.7, -0.75], "color": [0, 120, 200, 255]}]})";
    TestUtil::WriteBytes(pictures / "request.json", request.data(), request.size());
    std::string verdict;
    ASSERT_EQ(TestUtil::RunPython(kPageReference, {(pictures / "request.json").string(), drawn.string()}, &verdict), 0)
        << verdict;
    int largest = -1, judged = 0;
    ASSERT_EQ(std::sscanf(verdict.c_str(), "%d %d", &largest, &judged), 2) << verdict;
    EXPECT_LE(largest, 2) << verdict;
    EXPECT_GT(judged, kWidth * kHeight / 2) << verdict;
}

namespace
{
// Bars: x across the panel (256 bins), y up; channel c lit where y <= bin[c]; colour = matrix x
// lit channels, opaque where any is lit, a third as bright outside the thresholds; over a clear
// target, sRGB-encoded. Pixels within 0.3 pixels of a bin edge, or 0.6 pixels of a bar top or a
// threshold, are not judged.
const char* kHistogramReference = R"(
import json, sys
import numpy as np
from PIL import Image
request = json.load(open(sys.argv[1]))
drawn = np.asarray(Image.open(sys.argv[2]).convert('RGBA')).astype(np.float64)[::-1]
h, w = drawn.shape[:2]
bins = np.zeros((256, 4))
given = np.array(request['bins'], np.float64).reshape(-1, 4)
bins[:len(given)] = given
matrix = np.array(request['matrix'], np.float64).reshape(4, 4).T  # columns were given
lo, hi = request['thresholds']
u = (np.arange(w) + 0.5) / w
v = (np.arange(h) + 0.5) / h
gu, gv = np.meshgrid(u, v)
index = np.minimum((gu * 256).astype(int), 255)
heights = bins[index]
lit = (gv[..., None] <= heights).astype(np.float64)
colour = lit @ matrix.T
alpha = lit.max(-1)
dim = (gu < lo) | (gu > hi)
colour[dim] /= 3.0
rgb = np.clip(colour[..., :3], 0, 1)
enc = np.where(rgb <= 0.0031308, rgb * 12.92, 1.055 * rgb ** (1 / 2.4) - 0.055)
expected = np.concatenate([enc * alpha[..., None], (alpha * alpha)[..., None]], -1) * 255
judged = np.ones((h, w), bool)
px, py = 1.0 / w, 1.0 / h
edges = np.arange(257) / 256
judged &= np.min(np.abs(gu[..., None] - edges), -1) > 0.3 * px
judged &= np.min(np.abs(gv[..., None] - heights), -1) > 0.6 * py
judged &= (np.abs(gu - lo) > 0.6 * px) & (np.abs(gu - hi) > 0.6 * px)
Image.fromarray(np.round(expected[::-1]).astype(np.uint8), 'RGBA').save(sys.argv[2].replace('.png', '-reference.png'))
diff = np.abs(drawn - expected).max(-1)
print(int(np.ceil(diff[judged].max() - 1e-9)), int(judged.sum()))
)";
} // namespace

TEST_F(GUIDraw, TheHistogramUploadsItsBinsAndPaintsTheBars)
{
    // A target three pixels a bin wide, so that no pixel centre lies on a bin edge: 768 x 48
    // pixels, the plane x -16..16.
    constexpr int kBarsWidth = 768, kBarsHeight = 48;
    m_target.Unbind();
    SB::FBO bars;
    ASSERT_EQ(bars.Init(kBarsWidth, kBarsHeight, false, false, true, true), 0);
    bars.Bind();
    glViewport(0, 0, kBarsWidth, kBarsHeight);
    glClear(GL_COLOR_BUFFER_BIT);
    SB::GUIScreen screen = Screen();
    screen.aspect = 16.0f;
    screen.width = kBarsWidth;
    screen.height = kBarsHeight;
    const glm::mat4 viewProjection = glm::ortho(-16.0f, 16.0f, -1.0f, 1.0f, -1.0f, 1.0f);

    WriteResource("GUIDraw/Histogram.xml", R"(<gui><body name="Root">
        <element name="Bins" class="Histogram"><proxy shader="GUIHistogram" color="255,255,255,255"/>
          <position left.abs="0" right.abs="0" top.abs="0" bottom.abs="0"/></element></body></gui>)");
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC("Histogram.xml");
    ASSERT_NE(root, nullptr);
    auto* histogram = dynamic_cast<SB::Histogram*>(root->GetElement("Bins"));
    ASSERT_NE(histogram, nullptr);
    root->Layout(screen, 0.0f, true);
    const SB::Shader& shader = *histogram->GetProxy().GetMaterial()->GetShader();
    const GLuint program = shader.GetProgramID();
    auto bin = [&](int i) {
        glm::vec4 value(-1.0f);
        glGetUniformfv(program, glGetUniformLocation(program, ("u_histogram[" + std::to_string(i) + "]").c_str()),
                       &value.x);
        return value;
    };
    auto fill = [&](const glm::vec4& value) {
        SB::UseProgram(program);
        const std::vector<glm::vec4> all(256, value);
        glUniform4fv(glGetUniformLocation(program, "u_histogram[0]"), 256, &all[0].x);
    };

    // A new histogram uploads 256 empty bins.
    fill(glm::vec4(9.0f));
    EXPECT_EQ(histogram->GetValues().size(), 256u);
    root->Draw(viewProjection, true);
    for (int i : {0, 1, 100, 255})
        EXPECT_EQ(bin(i), glm::vec4(0.0f)) << i;

    // 64 bins upload exactly 64 values; the first survives the material's own upload.
    fill(glm::vec4(9.0f));
    std::vector<glm::vec4> bins;
    for (int i = 0; i < 64; ++i)
        bins.emplace_back(0.1f + 0.8f * static_cast<float>(i % 16) / 16.0f, 0.5f * static_cast<float>(i) / 64.0f,
                          i % 2 ? 0.9f : 0.0f, 0.0f);
    bins[0] = glm::vec4(0.6f, 0.2f, 0.0f, 0.0f);
    histogram->SetValues(bins);
    const glm::mat4 matrix(glm::vec4(0.8f, 0.1f, 0.0f, 1.0f), glm::vec4(0.0f, 0.6f, 0.2f, 1.0f),
                           glm::vec4(0.1f, 0.0f, 0.7f, 1.0f), glm::vec4(1.0f));
    histogram->SetColorMatrix(matrix);
    histogram->SetThresholds(glm::vec2(0.05f, 0.15f));
    TestUtil::GLDebugCapture errors;
    root->Draw(viewProjection, true);
    EXPECT_TRUE(errors.Errors().empty()) << errors.Text();
    EXPECT_EQ(bin(0), bins[0]);
    EXPECT_EQ(bin(63), bins[63]);
    EXPECT_EQ(bin(64), glm::vec4(9.0f));
    EXPECT_EQ(bin(255), glm::vec4(9.0f));

    // The picture: 64 bins over the left quarter, the rest (9 everywhere) full bars.
    TestUtil::TempDir pictures;
    const fs::path drawn = pictures / "histogram.png";
    ASSERT_TRUE(TestUtil::SavePicture(drawn, TestUtil::ReadPixelsRGBA(0, 0, kBarsWidth, kBarsHeight), kBarsWidth, kBarsHeight));
    std::string request = "{\"bins\": [";
    for (int i = 0; i < 256; ++i)
    {
        const glm::vec4 b = i < 64 ? bins[static_cast<size_t>(i)] : glm::vec4(9.0f);
        char text[96];
        std::snprintf(text, sizeof text, "%s%.9g, %.9g, %.9g, %.9g", i ? ", " : "", b.x, b.y, b.z, b.w);
        request += text;
    }
    request += "], \"matrix\": [";
    for (int i = 0; i < 16; ++i)
        request += (i ? ", " : "") + std::to_string((&matrix[0][0])[i]);
    request += "], \"thresholds\": [0.05, 0.15]}";
    TestUtil::WriteBytes(pictures / "request.json", request.data(), request.size());
    std::string verdict;
    ASSERT_EQ(TestUtil::RunPython(kHistogramReference, {(pictures / "request.json").string(), drawn.string()}, &verdict),
              0)
        << verdict;
    int largest = -1, judged = 0;
    ASSERT_EQ(std::sscanf(verdict.c_str(), "%d %d", &largest, &judged), 2) << verdict;
    EXPECT_LE(largest, 2) << verdict;
    EXPECT_GT(judged, kBarsWidth * kBarsHeight / 3) << verdict;

    // Invisible: the program is made current and the bins, matrix and thresholds are still set;
    // nothing is drawn.
    glClear(GL_COLOR_BUFFER_BIT);
    histogram->SetVisible(false);
    histogram->SetValues(std::vector<glm::vec4>(3, glm::vec4(0.25f)));
    histogram->SetThresholds(glm::vec2(0.3f, 0.4f));
    SB::UseProgram(0);
    root->Draw(viewProjection, true);
    EXPECT_EQ(SB::g_currentProgram, program);
    EXPECT_EQ(bin(2), glm::vec4(0.25f));
    const SB::Parameter* thresholds = histogram->GetProxy().GetMaterial()->GetMaterial()->FindParameter("u_xThresholds");
    ASSERT_NE(thresholds, nullptr);
    const float* values = static_cast<const float*>(histogram->GetProxy().GetMaterial()->GetValues());
    EXPECT_EQ(glm::vec2(values[thresholds->GetOffset()], values[thresholds->GetOffset() + 1]), glm::vec2(0.3f, 0.4f));
    const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kBarsWidth, kBarsHeight);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), static_cast<long>(pixels.size()));
    bars.Unbind();
    m_target.Bind();
}

namespace
{
class LabelDraw : public TextTest::TextGLTest
{
};
} // namespace

TEST_F(LabelDraw, LabelsAnchorTheirTextAtTheirLeftAndBottomEdges)
{
    // 200 x 100 pixels at 72 DPI: 0.02 units a pixel, a point a pixel.
    SB::GUIScreen screen;
    screen.halfHeight = 1.0f;
    screen.aspect = 2.0f;
    screen.width = 200;
    screen.height = 100;
    auto root = std::make_unique<SB::GUIElement>();
    for (int32_t kind : {C::TOP, C::LEFT, C::RIGHT, C::BOTTOM})
        root->AddLayoutConstraint(kind, C::ABS, 0.0f);
    const int regular = Engine().GetFontId("Regular");
    auto add = [&](const std::string& name, std::vector<C> constraints, const std::string& text, int font, int flags) {
        auto label = std::make_unique<SB::Label>();
        label->SetName(name);
        if (font == -1)
            label->SetText(text);
        else
            label->SetText(text, font);
        label->SetAlignment(flags);
        for (const C& c : constraints)
            label->AddLayoutConstraint(c.kind, c.unit, c.value);
        SB::Label* raw = label.get();
        root->AddChild(std::move(label));
        return raw;
    };
    // Zero size, left edge 0.5 in, bottom edge 0.5 up: anchor (0.5, 1.5) units = (25, 75) px.
    SB::Label* hello = add("hello", {{C::LEFT, C::ABS, 0.5f}, {C::BOTTOM, C::ABS, 0.5f}}, "Hi there", regular,
                           TextAlign::LEFT | TextAlign::BOTTOM);
    // Left edge at x = 0 (not set), bottom edge at the middle: anchor (100, 50); RIGHT ends the
    // text there. Markup is the text engine's.
    SB::Label* bold = add("bold", {{C::RIGHT, C::ABS, 0.4f}, {C::BOTTOM, C::REL, 50}}, "<b>Bold</b>", regular,
                          TextAlign::RIGHT | TextAlign::BOTTOM);
    bold->SetColor(glm::ivec4(255 + 256, 200, 100, 255)); // only the low 8 bits reach the glyphs
    // Created by code without a font: style 0 ("Regular").
    SB::Label* fontless = add("fontless", {{C::LEFT, C::PT, 100}, {C::TOP, C::PT, 20}, {C::HEIGHT, C::PT, 10}}, "id",
                              -1, TextAlign::LEFT | TextAlign::BOTTOM);
    // Invisible, and a label's child: neither is drawn.
    add("hidden", {{C::LEFT, C::ABS, 2.5f}}, "hidden", regular, 0)->SetVisible(false);
    auto child = std::make_unique<SB::Label>();
    child->SetText("child", regular);
    hello->AddChild(std::move(child));

    root->Layout(screen, 0.0f, true);
    const struct
    {
        SB::Label* label;
        glm::vec2 anchor;
    } anchors[] = {{hello, {25.0f, 75.0f}}, {bold, {100.0f, 50.0f}}, {fontless, {100.0f, 30.0f}}};
    for (const auto& a : anchors)
    {
        EXPECT_NEAR(a.label->GetAnchor().x, a.anchor.x, 1e-3f) << a.label->GetName();
        EXPECT_NEAR(a.label->GetAnchor().y, a.anchor.y, 1e-3f) << a.label->GetName();
    }
    EXPECT_EQ(fontless->GetFontId(), -1);

    TextTest::Target target(200, 100, glm::vec4(0.0f));
    root->Draw(glm::mat4(1.0f), true);
    Engine().Flush();
    const std::string regularFile = TextTest::kRegular;
    // The reference places each text at the label's own anchor (checked above), so that both
    // take the same integer part of it.
    const std::vector<TextTest::RefText> texts = {
        {hello->GetAnchor().x, hello->GetAnchor().y, TextAlign::LEFT | TextAlign::BOTTOM, glm::ivec4(255),
         {{regularFile, 14, "Hi there", {}}}},
        {bold->GetAnchor().x, bold->GetAnchor().y, TextAlign::RIGHT | TextAlign::BOTTOM,
         glm::ivec4(255, 200, 100, 255), {{TextTest::kBold, 14, "Bold", {}}}},
        {fontless->GetAnchor().x, fontless->GetAnchor().y, TextAlign::LEFT | TextAlign::BOTTOM, glm::ivec4(255),
         {{regularFile, 14, "id", {}}}},
    };
    const TextTest::Comparison result =
        TextTest::CompareWithReference("labels", 200, 100, glm::vec4(0.0f), target.Read(), texts);
    EXPECT_LE(result.maxDiff, 3) << result.output;
    EXPECT_EQ(result.badPixels, 0) << result.output;
    EXPECT_GE(result.ink, 100) << result.output;
}
