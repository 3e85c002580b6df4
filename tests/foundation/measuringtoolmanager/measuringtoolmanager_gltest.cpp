// The measurements of a voxel project opened in a core with a GL context: the scale bar placed
// beside the volume at opening, a label handle 0.012 below the last segment's midpoint that
// follows the project when it moves, the length and angle labels rendered by the core's label
// texture factory (the same textures the factory gives for the expected texts), and the handles
// made again at the next opening from the stored label positions.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactivepointdualtransformation.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "projectfileio/conversiontestutil.h"
#include "projects/convertedvolumes.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "taskmanager/taskmanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

void ExpectVec(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

class MeasurementsGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("scaleBar", true);
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        path = ConvertedVolumes::Convert(ConvertedVolumes::Tiff(glm::ivec3(24, 20, 12), 1), dir, "measure");
        Open();
    }
    void Open()
    {
        project = new VoxelProject(core.get(), false);
        project->Init();
        core->SetProject(project);
        ASSERT_TRUE(project->OpenProjectFile(path.c_str(), false, true));
        m = project->GetMeasuringToolManager();
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override
    {
        core->CloseProjects();
        TaskManager::GetInstance()->WaitForAll();
        core.reset();
        TestUtil::GLTest::TearDown();
    }
    // The texture the factory holds for a label request of the measurement display (white text;
    // a black background unless given).
    std::shared_ptr<SB::Texture> Label(const std::string& text, glm::ivec2 size,
                                       glm::vec4 background = glm::vec4(0, 0, 0, 255))
    {
        const int font = TextEngine::GetInstance()->GetFontId("ScaleBar");
        return core->GetLabelTextureFactory()->GetLabelTexture(text, glm::vec4(255.0f), background, font, size);
    }

    TestUtil::TempDir dir;
    std::string path;
    std::unique_ptr<Core> core;
    VoxelProject* project = nullptr;
    MeasuringToolManager* m = nullptr;
};
} // namespace

TEST_F(MeasurementsGL, HandlesLabelsAndScaleBar)
{
    // Opening placed the scale bar beside the 24 x 20 x 12 volume: length 0.4 x 20 = 8.
    EXPECT_EQ(m->GetScaleBarLength(), 8.0f);
    ExpectVec(m->GetScaleBarPosition(), {-26, -22, -14});

    ITransformation* t = project->GetTransformation();
    m->AddMeasurement({{0, 0, 0}, {4, 0, 0}, {4, 3, 0}}, {0, 4, 3});
    const glm::vec3 midpoint(4, 1.5f, 0);
    m->AddLabelHandle(midpoint);
    ASSERT_EQ(m->GetLabelHandles().size(), 1u);
    auto handle = m->GetLabelHandles()[0];
    ExpectVec(handle->m_position, t->VoxelToWorld(midpoint) + glm::vec3(0, 0, -0.012f));
    ExpectVec(t->VoxelToWorld(handle->m_secondPosition), handle->m_position);
    m->AddAngle({1, 0, 0}, {0, 0, 0}, {0, 1, 0});

    // The project moves and turns: the handle follows in the next update, its label stays put in
    // project space.
    const glm::vec3 label = handle->m_secondPosition;
    GeometryRenderer first(0);
    m->Update(&first, project, core->GetLabelTextureFactory());
    t->SetPosition(t->GetPosition() + glm::vec3(0.5f, -0.25f, 0.125f));
    t->SetRotation(glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 0, 1)));
    GeometryRenderer r(0);
    m->Update(&r, project, core->GetLabelTextureFactory());
    ExpectVec(handle->m_secondPosition, label);
    ExpectVec(handle->m_position, t->VoxelToWorld(label));

    // The billboards carry the textures of "7.00 <unit>" (75 x 15), "90.00°" (49 x 15) and the
    // scale bar's "8 <unit>" (59 x 15, on a background of 0.1 grey given in components up to 1).
    const std::string unit = project->GetProjectUnit();
    const auto length = Label(MeasuringToolManager::LengthLabelText(7.0f, unit), {75, 15});
    const auto angle = Label("90.00\xC2\xB0", {49, 15});
    const auto bar = Label("8 " + unit, {59, 15}, glm::vec4(0.1f, 0.1f, 0.1f, 1.0f));
    ASSERT_TRUE(length && angle && bar);
    bool sawLength = false, sawAngle = false, sawBar = false;
    for (const auto& entry : r.GetBillboards())
    {
        sawLength = sawLength || entry.texture == length;
        sawAngle = sawAngle || entry.texture == angle;
        sawBar = sawBar || (entry.texture == bar && entry.rectangle == glm::ivec4(59, 15, 29, 7));
    }
    EXPECT_TRUE(sawLength);
    EXPECT_TRUE(sawAngle);
    EXPECT_TRUE(sawBar);
    // The length label sits on the handle's label position, joined to the last anchor by dashes.
    const auto& billboards = r.GetBillboards();
    const auto found = std::find_if(billboards.begin(), billboards.end(), [&](const auto& e) { return e.texture == length; });
    ASSERT_NE(found, billboards.end());
    ExpectVec(r.GetVertices()[size_t(found->vertexIndex)].position, label);

    // The grabbing tool moves the handle and lets it go; the next opening puts it back there.
    glm::mat4 moved = handle->GetTransformation();
    moved[3] += glm::vec4(0.01f, 0.02f, 0.0f, 0.0f);
    handle->SetTransformation(moved);
    handle->m_onRelease();
    const glm::vec3 released = handle->m_secondPosition;
    ExpectVec(t->VoxelToWorld(released), glm::vec3(moved[3]), 1e-4f);
    core->CloseProjects();
    Open();
    ASSERT_EQ(m->GetMeasurements().size(), 1u);
    ASSERT_EQ(m->GetLabelHandles().size(), 1u);
    ExpectVec(m->GetLabelHandles()[0]->m_secondPosition, released, 1e-4f);
    ExpectVec(m->GetLabelHandles()[0]->m_position,
              project->GetTransformation()->VoxelToWorld(m->GetLabelHandles()[0]->m_secondPosition), 1e-4f);
    ASSERT_EQ(m->GetAngles().size(), 1u);
}
