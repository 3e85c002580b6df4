// The tablet with its shipped page, model and whiteboard program: tabs and actions on projects
// converted from TIFF files that tifffile wrote, the whiteboard's strokes read back with
// glGetTextureImage against segments that numpy draws, its clear, the page drawn into the
// screen, and a session through a local server, in which a stroke paints only once it came back
// through the world state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/octreedriver.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "multiplayer/loopbacksession.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "network/networktestutil.h"
#include "projects/convertedvolumes.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbscene/sbmesh.h"
#include "sbframework/sbscene/sbscene.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "statesync/worldstate.h"
#include "tablet/tablet.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

const glm::ivec3 kVolume(16, 12, 8);
const glm::ivec2 kBoard(736, 444);

MenuViewIntersection Hit(float nx, float ny, int hand)
{
    MenuViewIntersection hit;
    hit.distance = 0.5f;
    hit.normalizedPosition = glm::vec2(nx, ny);
    hit.view = 9;
    hit.id = hand;
    return hit;
}

// The whiteboard's texture as glGetTextureImage gives it (row 0 first).
std::vector<uint8_t> ReadBoard(const Tablet& tablet)
{
    std::vector<uint8_t> pixels(size_t(kBoard.x) * kBoard.y * 4);
    glGetTextureImage(tablet.GetWhiteboardTexture()->m_id, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(pixels.size()),
                      pixels.data());
    return pixels;
}

bool AllZero(const std::vector<uint8_t>& bytes)
{
    for (uint8_t b : bytes)
        if (b)
            return false;
    return true;
}

// numpy's picture of the strokes "x1,y1,x2,y2,r,g,b,a,radius" and its edge mask.
struct Reference
{
    std::vector<uint8_t> image;
    std::vector<uint8_t> edge;
};

Reference Draw(const std::vector<std::string>& strokes)
{
    TestUtil::TempDir dir;
    const std::string out = (dir / "reference.bin").string();
    std::ifstream file(TestUtil::SourceDir() + "/tests/tablet/whiteboard_reference.py");
    const std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> args = {out, std::to_string(kBoard.x), std::to_string(kBoard.y)};
    args.insert(args.end(), strokes.begin(), strokes.end());
    std::string output;
    EXPECT_EQ(TestUtil::RunPython(script, args, &output), 0) << output;
    const std::vector<unsigned char> bytes = TestUtil::ReadBytes(out);
    Reference r;
    const size_t n = size_t(kBoard.x) * kBoard.y;
    if (bytes.size() != n * 5)
    {
        ADD_FAILURE() << "reference of " << bytes.size() << " bytes";
        return r;
    }
    r.image.assign(bytes.begin(), bytes.begin() + long(n * 4));
    r.edge.assign(bytes.begin() + long(n * 4), bytes.end());
    return r;
}

// The pixels that differ from the reference, edge pixels left out.
int Mismatches(const std::vector<uint8_t>& board, const Reference& reference, std::string* first = nullptr)
{
    int count = 0;
    for (size_t p = 0; p < reference.edge.size(); ++p)
    {
        if (reference.edge[p] || std::memcmp(&board[p * 4], &reference.image[p * 4], 4) == 0)
            continue;
        if (first && count == 0)
            *first = "pixel (" + std::to_string(p % size_t(kBoard.x)) + ", " + std::to_string(p / size_t(kBoard.x)) +
                     "): " + std::to_string(board[p * 4]) + "," + std::to_string(board[p * 4 + 1]) + "," +
                     std::to_string(board[p * 4 + 2]) + "," + std::to_string(board[p * 4 + 3]) + " instead of " +
                     std::to_string(reference.image[p * 4]) + "," + std::to_string(reference.image[p * 4 + 1]) +
                     "," + std::to_string(reference.image[p * 4 + 2]) + "," + std::to_string(reference.image[p * 4 + 3]);
        ++count;
    }
    return count;
}

void SaveBoard(const std::filesystem::path& png, const std::vector<uint8_t>& board)
{
    // Row 0 of the board is its top: the picture file wants the bottom row first.
    std::vector<uint8_t> bottomUp(board.size());
    const size_t row = size_t(kBoard.x) * 4;
    for (int y = 0; y < kBoard.y; ++y)
        std::memcpy(&bottomUp[size_t(kBoard.y - 1 - y) * row], &board[size_t(y) * row], row);
    EXPECT_TRUE(TestUtil::SavePicture(png, bottomUp, kBoard.x, kBoard.y));
}

class TabletGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        TestUtil::UseAuthoredResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        ConfigManager::ResetConfig();
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
        {
            TestUtil::LogCapture log;
            m_core = std::make_unique<Core>(glm::ivec2(96, 96), true);
            EXPECT_FALSE(log.Contains("E: ")) << log.Text();
            EXPECT_FALSE(log.Contains("Tablet:")) << log.Text();
        }
        m_tablet = m_core->GetTablet();
        ASSERT_NE(m_tablet, nullptr);
    }
    void TearDown() override
    {
        m_core.reset(); // textures and programs go while the context is current
        EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }

    // Binds a project of that many channels (converted once per count).
    VoxelProject* Open(int channels)
    {
        std::string& path = m_paths[channels];
        if (path.empty())
            path = ConvertedVolumes::Convert(ConvertedVolumes::Tiff(kVolume, channels), m_dir,
                                             "ch" + std::to_string(channels));
        auto* project = new VoxelProject(m_core.get(), false);
        m_core->SetProject(project);
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(path.c_str(), false, false)) << path;
        return project;
    }
    void Action(const std::string& name, const std::string& argument = "")
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.argument = argument;
        m_core->GetEventManager()->SendEvent(action, 1);
    }
    SB::GUIElement* Element(const char* name) { return m_tablet->GetPage()->GetElement(name); }
    std::string Text(const char* name)
    {
        auto* label = dynamic_cast<SB::Label*>(Element(name));
        return label ? label->GetText() : "<no label>";
    }
    // Which options of a radio button are shown.
    std::vector<bool> Shown(const char* name)
    {
        std::vector<bool> shown;
        for (const auto& option : Element(name)->GetChildren())
            shown.push_back(option->IsVisible());
        return shown;
    }

    TestUtil::TempDir m_dir;
    std::map<int, std::string> m_paths;
    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
    std::unique_ptr<Core> m_core;
    Tablet* m_tablet = nullptr;
};

TEST_F(TabletGL, InitLoadsThePageTheModelTheGrabBoxAndTheWhiteboard)
{
    ASSERT_NE(m_tablet->GetPage(), nullptr);
    ASSERT_NE(m_tablet->GetModel(), nullptr);
    EXPECT_NE(m_tablet->GetModel()->FindNode("Screen"), nullptr);
    int w = 0, h = 0;
    m_tablet->GetFrameBuffer()->GetSize(w, h);
    EXPECT_EQ(glm::ivec2(w, h), glm::ivec2(780, 520));
    ASSERT_NE(m_tablet->GetWhiteboardTexture(), nullptr);
    EXPECT_EQ(m_tablet->GetWhiteboardSize(), kBoard);
    EXPECT_TRUE(AllZero(ReadBoard(*m_tablet)));

    // The Histogram tab is selected, the others reset.
    EXPECT_EQ(m_tablet->GetCurrentTab(), "Histogram");
    EXPECT_TRUE(Element("HistogramContent")->IsVisible());
    EXPECT_FALSE(Element("ColocalizationContent")->IsVisible());
    EXPECT_FALSE(Element("WhiteboardContent")->IsVisible());
    EXPECT_EQ(Text("HistogramTabLabel"), "<b><c#e89c38ff>Histogram</c></b>");
    EXPECT_EQ(Text("WhiteboardTabLabel"), "Whiteboard");
    EXPECT_FALSE(Element("HistogramTab")->GetElement("ActiveLine")->IsVisible());
    EXPECT_TRUE(Element("WhiteboardTab")->GetElement("ActiveLine")->IsVisible());
    EXPECT_EQ(Shown("coloc_1_radio_button"), std::vector<bool>(4, true));

    // The grab box is in the object scene, touchable only while the tablet is shown.
    const std::shared_ptr<InteractiveBox>& box = m_tablet->GetGrabBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetSize(), glm::vec3(0.46f, 0.03f, 0.32f));
    const auto& objects = m_core->GetObjectScene()->GetObjects();
    EXPECT_NE(std::find(objects.begin(), objects.end(), box), objects.end());
    m_tablet->Update(0.016f);
    EXPECT_FALSE(box->m_enabled);
    m_tablet->SetVisible(true);
    m_tablet->Update(0.016f);
    EXPECT_TRUE(box->m_enabled);
}

// Pointer rays against the screen of the shipped model: the rectangle that the model's "Screen"
// node covers (its vertices, read from a fresh load of the model file) is where rays hit, edge
// to edge, with the hit test's margin of 0.01125 m beside the left and right edges; a ray 2 mm
// beyond any edge misses. The tablet is turned, moved and scaled by 1.5, so the rectangle is
// carried into the world by the grab box's placement.
TEST_F(TabletGL, PointerRaysHitTheModelsScreenUpToEachEdge)
{
    SB::Scene scene;
    scene.SetMaterialFactory(m_core->GetMaterialFactory());
    std::unique_ptr<SB::SceneNode> model(scene.Load(Tablet::kModelFile, false));
    ASSERT_NE(model, nullptr);
    SB::SceneNode* screen = model->FindNode("Screen");
    ASSERT_NE(screen, nullptr);
    const glm::mat4 nodeMatrix = *screen->GetWorldMatrix();
    glm::vec3 low(std::numeric_limits<float>::max()), high(-std::numeric_limits<float>::max());
    int vertices = 0;
    for (const SB::RenderProxy& proxy : screen->m_proxies)
    {
        const auto* mesh = dynamic_cast<const SB::Mesh*>(proxy.GetMesh().get());
        ASSERT_NE(mesh, nullptr);
        ASSERT_NE(mesh->GetRawVertices(), nullptr);
        for (int v = 0; v < mesh->GetVertexCount(); ++v)
        {
            glm::vec3 p;
            std::memcpy(&p, mesh->GetRawVertices() + size_t(v) * size_t(mesh->GetStride()) +
                                size_t(mesh->GetAttributeOffset(SB::Mesh::POSITION)),
                        sizeof p);
            p = glm::vec3(nodeMatrix * glm::vec4(p, 1.0f));
            low = glm::min(low, p);
            high = glm::max(high, p);
            ++vertices;
        }
    }
    ASSERT_GT(vertices, 0);
    ASSERT_LT(high.y - low.y, 1e-4f) << "the screen is flat, facing along y";
    ASSERT_GT(high.x - low.x, 0.1f);
    ASSERT_GT(high.z - low.z, 0.1f);

    const float scale = 1.5f;
    const glm::mat4 placement = glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, 1.2f, -0.4f)) *
                                glm::rotate(glm::mat4(1.0f), glm::radians(35.0f), glm::normalize(glm::vec3(1, 2, 3))) *
                                glm::scale(glm::mat4(1.0f), glm::vec3(scale));
    m_tablet->SetTransformation(placement);
    const std::shared_ptr<InteractiveBox>& box = m_tablet->GetGrabBox();
    ASSERT_NE(box, nullptr);
    const glm::vec3 along = glm::normalize(glm::vec3(placement[1])); // the screen's normal, away from the viewer

    // Offsets in metres in the world, turned into model units by the scale.
    const float e = 0.002f / scale, margin = 0.01125f / scale;
    const float cx = 0.5f * (low.x + high.x), cz = 0.5f * (low.z + high.z);
    struct Probe
    {
        const char* where;
        float x, z; // in the model's frame
        bool hit;
    } probes[] = {
        {"centre", cx, cz, true},
        {"above the bottom edge", cx, low.z + e, true},
        {"below the bottom edge", cx, low.z - e, false},
        {"below the top edge", cx, high.z - e, true},
        {"above the top edge", cx, high.z + e, false},
        {"inside the margin left of the left edge", low.x - margin + e, cz, true},
        {"left of the margin", low.x - margin - e, cz, false},
        {"inside the margin right of the right edge", high.x + margin - e, cz, true},
        {"right of the margin", high.x + margin + e, cz, false},
        {"the lower left corner", low.x + e, low.z + e, true},
        {"the upper right corner", high.x - e, high.z - e, true},
    };
    for (const Probe& p : probes)
    {
        SCOPED_TRACE(p.where);
        const glm::vec3 onScreen(placement * glm::vec4(p.x, low.y, p.z, 1.0f));
        const MenuViewIntersection hit = Tablet::IntersectScreen(onScreen - 0.4f * along, along, box->m_rotation,
                                                                 box->m_position, box->GetScale(), true);
        EXPECT_EQ(hit.view, p.hit ? 9 : 0);
        if (!p.hit)
        {
            EXPECT_EQ(hit.distance, 0.0f);
            continue;
        }
        // The screen lies in front of the box's face by the model's own offset.
        EXPECT_NEAR(hit.distance, 0.4f - low.y * scale, 1e-4f);
        EXPECT_NEAR(hit.normalizedPosition.x, 2.0f * (p.x - low.x) / (high.x - low.x) - 1.0f, 1e-3f);
        EXPECT_NEAR(hit.normalizedPosition.y, 2.0f * (p.z - low.z) / (high.z - low.z) - 1.0f, 1e-3f);
    }
}

TEST_F(TabletGL, TabsAndActionsFollowTheProjectsChannels)
{
    // Without a project every action is ignored.
    Action("whiteboardTab");
    EXPECT_EQ(m_tablet->GetCurrentTab(), "Histogram");

    struct Row
    {
        int channels;
        bool opens;
        std::vector<bool> shown;
    } rows[] = {
        {1, false, {true, true, true, true}},
        {2, true, {true, true, false, false}},
        {4, true, {true, true, true, true}},
    };
    m_tablet->SetVisible(true);
    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << r.channels << " channels");
        VoxelProject* project = Open(r.channels);
        Action("histogramTab");
        ASSERT_EQ(m_tablet->GetCurrentTab(), "Histogram");
        project->GetOctree()->RequestColocalization(false);
        Action("colocalizationTab");
        EXPECT_EQ(m_tablet->GetCurrentTab(), r.opens ? "Colocalization" : "Histogram");
        EXPECT_EQ(Element("ColocalizationContent")->IsVisible(), r.opens);
        if (r.opens)
        {
            EXPECT_EQ(Shown("coloc_1_radio_button"), r.shown);
            EXPECT_EQ(Shown("coloc_2_radio_button"), r.shown);
            EXPECT_TRUE(project->GetOctree()->IsColocalizationRequested());
        }

        // The channel arguments: strict decimals below the channel count; others are ignored.
        const glm::ivec2 before = project->GetROIManager()->GetColocChannels();
        for (const char* bad : {"-1", "1x", "", " 1", "9", "4"})
        {
            Action("select_coloc_2", bad);
            EXPECT_EQ(project->GetROIManager()->GetColocChannels(), before) << '"' << bad << '"';
        }
        project->GetOctree()->RequestColocalization(false);
        Action("select_coloc_2", std::to_string(r.channels - 1));
        EXPECT_EQ(project->GetROIManager()->GetColocChannels(), glm::ivec2(before.x, r.channels - 1));
        EXPECT_EQ(project->GetOctree()->IsColocalizationRequested(), r.channels > 1);
        Action("select_coloc_1", "0");
        EXPECT_EQ(project->GetROIManager()->GetColocChannels(), glm::ivec2(0, r.channels - 1));

        Action("whiteboardTab");
        EXPECT_EQ(m_tablet->GetCurrentTab(), "Whiteboard");
        EXPECT_TRUE(Element("WhiteboardContent")->IsVisible());
        EXPECT_FALSE(Element("HistogramContent")->IsVisible());
        EXPECT_EQ(Text("WhiteboardTabLabel"), "<b><c#e89c38ff>Whiteboard</c></b>");
        EXPECT_EQ(Text("HistogramTabLabel"), "Histogram");
    }

    // Measurements reach their texts.
    m_tablet->SetPorosity(0.05f);
    EXPECT_EQ(Text("PorosityText"), "<b><c#3C3C3C46>POROSITY </c></b> 5.000%");
    m_tablet->SetAverageIntensities(glm::vec4(10.0f, -1.0f, 2.5f, std::nanf("")), glm::mat4(1.0f));
    EXPECT_EQ(Text("AverageIntenText_0"), "<c#ff000000>\u25A0</c>10.000");
    EXPECT_EQ(Text("AverageIntenText_1"), "");
    EXPECT_EQ(Text("AverageIntenText_2"), "<c#0000ff00>\u25A0</c>2.5000");
    EXPECT_EQ(Text("AverageIntenText_3"), "");
    m_tablet->SetColocalizationResults(glm::vec2(0.25f, 0.5f));
    EXPECT_EQ(Text("coloc_result_1"), "<b><c#e89c38ff>25.00%</c></b> of the 1st channel's volume");
    EXPECT_EQ(Text("coloc_result_2"), "<b><c#e89c38ff>50.00%</c></b> of the 2nd channel's volume");
}

// The pointer's mapping to whiteboard pixels against the laid-out page: a pointer on the
// "Whiteboard" element's top edge (the bottom of the tab bar) reaches texture row 0, one on its
// bottom edge the last row, rows in between in proportion; across, a pointer on the element's
// left edge reaches column 0 and one on its right edge the texture's width. Every expected
// pixel comes from the element's rectangle as the page lays it out.
TEST_F(TabletGL, WhiteboardPixelsFollowTheLaidOutPage)
{
    Open(1);
    m_tablet->SetVisible(true);
    Action("whiteboardTab");
    ASSERT_EQ(m_tablet->GetCurrentTab(), "Whiteboard");
    m_tablet->Update(0.016f);
    int w = 0, h = 0;
    m_tablet->GetFrameBuffer()->GetSize(w, h);
    ASSERT_EQ(h, 520);
    // GUI units: x from -1.5 to 1.5, y from 1 (top) to -1 (bottom).
    const SB::GUIRect board = Element("Whiteboard")->GetRect();
    const SB::GUIRect tab = Element("WhiteboardTab")->GetRect();
    const double left = (board.left + 1.5) / 3.0, right = (board.right + 1.5) / 3.0; // shares of the width
    const double top = (1.0 - board.top) / 2.0, bottom = (1.0 - board.bottom) / 2.0;  // shares from the top
    EXPECT_NEAR(top, (1.0 - tab.bottom) / 2.0, 1e-6) << "the board starts below the tab bar";
    EXPECT_NEAR(bottom, 1.0, 1e-6);
    EXPECT_NEAR(left + right, 1.0, 1e-6) << "centred";
    EXPECT_GT(right - left, 0.5);

    for (const glm::vec2 n : {glm::vec2(0.0f, 0.0f), glm::vec2(-0.9f, -0.9f), glm::vec2(0.9f, 0.7f),
                              glm::vec2(0.31f, -0.52f), glm::vec2(-0.77f, 0.13f), glm::vec2(0.5f, 0.95f)})
    {
        const double fromTop = (1.0 - double(n.y)) / 2.0;
        const double x = kBoard.x * ((double(n.x) + 1.0) / 2.0 - left) / (right - left);
        const double y = kBoard.y * (fromTop - top) / (bottom - top);
        // Whole pixels toward zero: a pointer on the tab bar gives a negative row.
        EXPECT_EQ(Tablet::WhiteboardPixel(n, kBoard, h), glm::ivec2(int(x), int(y)))
            << n.x << "," << n.y << ": " << x << ", " << y;
    }
}

TEST_F(TabletGL, StrokesArePaintedAsNumpyDrawsThemAndAClearZeroesThem)
{
    Open(1);
    m_tablet->SetVisible(true);
    Action("whiteboardTab");
    ASSERT_EQ(m_tablet->GetCurrentTab(), "Whiteboard");

    // Pen: "AccentSolid" (232, 156, 56, 255). Positions worked out by hand (see the pure test):
    // (0, 0) -> (368, 184), (0.5, 0.5) -> (562, 54), (0.5, -0.5) -> (562, 314).
    m_tablet->CursorDown(Hit(0.0f, 0.0f, 0));
    m_tablet->CursorMove(Hit(0.0f, 0.0f, 0));
    m_tablet->CursorMove(Hit(0.5f, 0.5f, 0));
    m_tablet->CursorMove(Hit(0.5f, -0.5f, 0));
    // The other hand's moves only move its cursor; a move of distance 0 is no move.
    m_tablet->CursorMove(Hit(-0.5f, -0.5f, 1));
    m_tablet->CursorMove(MenuViewIntersection());
    EXPECT_EQ(m_tablet->GetPointerPosition(1), glm::vec2(-0.75f, -0.5f));
    m_tablet->CursorUp(Hit(0.5f, -0.5f, 0));
    EXPECT_EQ(m_tablet->GetDrawingHand(), -1);
    EXPECT_EQ(m_tablet->GetPreviousStrokePoint(), Tablet::kNoPoint);
    // Released: no painting; a new press on the tab bar paints a dot above the board.
    m_tablet->CursorMove(Hit(-0.5f, 0.0f, 0));
    m_tablet->CursorDown(Hit(0.0f, 0.9f, 0));
    m_tablet->CursorMove(Hit(0.0f, 0.9f, 0));
    m_tablet->CursorUp(Hit(0.0f, 0.9f, 0));
    // An unknown hand is dropped.
    m_tablet->CursorDown(Hit(0.0f, 0.0f, -1));
    m_tablet->CursorMove(Hit(0.1f, 0.1f, -1));
    EXPECT_EQ(m_tablet->GetDrawingHand(), -1);

    m_tablet->Update(0.016f);
    const Raster& read = m_tablet->GetWhiteboardRaster();
    ASSERT_EQ(read.GetDataSize(), size_t(kBoard.x) * kBoard.y * 4);
    const std::vector<uint8_t> board(read.GetData(), read.GetData() + read.GetDataSize());
    TestUtil::TempDir dir;
    SaveBoard(dir / "whiteboard.png", board);
    const Reference reference = Draw({"368,184,368,184,232,156,56,255,1", "368,184,562,54,232,156,56,255,1",
                                      "562,54,562,314,232,156,56,255,1", "368,-48,368,-48,232,156,56,255,1"});
    std::string first;
    EXPECT_EQ(Mismatches(board, reference, &first), 0) << first;
    // Painted pixels where numpy painted, none elsewhere.
    EXPECT_EQ(std::memcmp(&board[(size_t(184) * kBoard.x + 368) * 4], "\xE8\x9C\x38\xFF", 4), 0);
    EXPECT_EQ(std::memcmp(&board[(size_t(200) * kBoard.x + 562) * 4], "\xE8\x9C\x38\xFF", 4), 0);
    EXPECT_EQ(board[(size_t(0) * kBoard.x + 368) * 4 + 3], 0) << "the dot on the tab bar stays off the board";

    // The page with the board, drawn into the screen (with the application's text program).
    TextEngine::GetInstance()->SetShader(SB::ShaderManager::Instance()->GetShader("textShader.fs", "textShader.vs", ""));
    m_tablet->DrawScreen();
    TextEngine::GetInstance()->SetShader(nullptr);
    SB::FBO* screen = m_tablet->GetFrameBuffer();
    screen->BindRead();
    const std::vector<uint8_t> shot = TestUtil::ReadPixelsRGBA(0, 0, 780, 520);
    screen->Unbind();
    EXPECT_TRUE(TestUtil::SavePicture(dir / "screen.png", shot, 780, 520));
    // The vertical stroke lies under the pointer that drew it (nx 0.5: screen x 780 x 0.75 = 585):
    // board x 562 shows at screen x 780 (0.0275 + 0.945 x 562 / 736) = 584; board row 200 lies
    // 75 + 445 x 200 / 444 = 275 pixels from the top, row 245 from the bottom.
    const uint8_t* stroke = &shot[(size_t(520 - 1 - 275) * 780 + 584) * 4];
    EXPECT_GT(stroke[0], stroke[2] + 60) << "orange where the stroke is";
    const uint8_t* paper = &shot[(size_t(520 - 1 - 275) * 780 + 200) * 4];
    EXPECT_GT(paper[2], 200) << "white paper beside it";

    Action("clearWhiteboard");
    EXPECT_TRUE(AllZero(ReadBoard(*m_tablet)));
    m_tablet->Update(0.016f);
    EXPECT_TRUE(AllZero(std::vector<uint8_t>(read.GetData(), read.GetData() + read.GetDataSize())));
}

TEST_F(TabletGL, InASessionStrokesPaintOnlyAfterTheyReturnThroughTheWorldState)
{
    MultiplayerServer server;
    ASSERT_TRUE(NetworkTest::StartLoopbackServer(server, "tablet"));

    auto owned = std::make_unique<MultiplayerClient>(m_core->GetWorldState());
    MultiplayerClient* client = owned.get();
    m_core->SetMultiplayerClient(std::move(owned));
    client->Init();
    ServerInfo info;
    info.address = NetworkTest::kLoopback;
    client->Connect(info, "");
    auto frame = [&]
    {
        client->Update(0.016f);
        m_tablet->Update(0.016f);
    };
    ASSERT_TRUE(NetworkTest::WaitFor(
        [&]
        {
            frame();
            return client->GetState() == MultiplayerClient::STATE_CONNECTED && client->GetStateVersion() > 0;
        }));

    Open(1);
    m_tablet->SetVisible(true);
    Action("whiteboardTab");
    ASSERT_EQ(m_tablet->GetCurrentTab(), "Whiteboard");
    // The pen is the avatar's colour 0xff3399ff with alpha 255.
    EXPECT_EQ(m_tablet->PenColor(), glm::ivec4(0x33, 0x99, 0xff, 255));
    m_tablet->CursorDown(Hit(0.0f, 0.0f, 0));
    m_tablet->CursorMove(Hit(0.0f, 0.0f, 0));
    m_tablet->CursorMove(Hit(0.5f, 0.5f, 0));
    m_tablet->CursorUp(Hit(0.5f, 0.5f, 0));
    EXPECT_TRUE(AllZero(ReadBoard(*m_tablet))) << "nothing is painted before the strokes come back";

    const Reference reference =
        Draw({"368,184,368,184,51,153,255,255,1", "368,184,562,54,51,153,255,255,1"});
    std::vector<uint8_t> board;
    const bool painted = NetworkTest::WaitFor(
        [&]
        {
            frame();
            board = ReadBoard(*m_tablet);
            return Mismatches(board, reference) == 0;
        });
    std::string first;
    EXPECT_TRUE(painted) << Mismatches(board, reference, &first) << " pixels differ, " << first;

    // A clear goes out as the shared flag: every instance clears when it comes back, and the
    // flag is reset.
    Action("clearWhiteboard");
    EXPECT_FALSE(AllZero(ReadBoard(*m_tablet))) << "the clear waits for the shared flag";
    EXPECT_TRUE(NetworkTest::WaitFor(
        [&]
        {
            frame();
            return AllZero(ReadBoard(*m_tablet));
        }));
    EXPECT_TRUE(NetworkTest::WaitFor(
        [&]
        {
            frame();
            return !m_core->GetWorldState()->GetBlockValue<bool>(StateSync::StateBlock::kShouldClearWhiteboard);
        }));
    client->Deinit();
    server.Stop();
}
} // namespace
