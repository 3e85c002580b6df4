// Restoring cards with real projects and a GL context: both projects opened and named, the
// card's placements and render settings applied, names a session gives taken without touching
// the volume library, and a card made from the restored scene.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <glm/gtc/quaternion.hpp>

#include "cards/cardmanager.h"
#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "narration/narrationplayer.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/conversiontestutil.h"
#include "projectfileio/project.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "statesync/worldstate.h"
#include "vxapplication.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

namespace fs = std::filesystem;

std::string Convert(const fs::path& folder, const std::string& name, glm::ivec3 size)
{
    fs::create_directories(folder);
    {
        ProjectIO::Project project = ProjectIO::CreateProject(folder.string(), name);
        ConversionDriver driver;
        driver.SetInput(ConversionTest::MakeSource(size, ProjectIO::UINT8, ProjectIO::SingleChannel, 1, true));
        driver.SetOutput(project);
        driver.Start();
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_DONE) << folder / name;
    }
    return (folder / name / (name + ".vxg")).string();
}

void ExpectNear(const glm::vec3& a, const glm::vec3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

// A quarter turn about the unit axis n, by Rodrigues' formula: R = n n^T + [n]x (cos 90 = 0,
// sin 90 = 1).
glm::mat3 QuarterTurn(const glm::vec3& n)
{
    glm::mat3 r;
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            r[c][row] = n[row] * n[c];
    r[1][0] -= n.z;
    r[2][0] += n.y;
    r[0][1] += n.z;
    r[2][1] -= n.x;
    r[0][2] -= n.y;
    r[1][2] += n.x;
    return r;
}

void ExpectNear(const glm::mat3& a, const glm::mat3& b)
{
    for (int c = 0; c < 3; ++c)
    {
        SCOPED_TRACE(c);
        ExpectNear(a[c], b[c]);
    }
}

class RestoreGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        TestUtil::UseGeneratedResources();
        app.SetupFileSystem();
        app.SetDPI(96, 96);
        app.SetHasGlfw(true);
        ASSERT_EQ(app.Init(), 0);
        core = app.GetCore();
        library = core->GetVolumeLibrary();
        cards = core->GetCardManager();
        for (const char* name : {"Main", "Second"})
        {
            VolumeLibrary::LibraryEntry entry;
            entry.name = name;
            entry.path = Convert(dir.Path(), name, glm::ivec3(16, 8, 8));
            entry.dataType = "8-Bit";
            library->PutEntry(entry, "", false);
        }
    }
    void TearDown() override
    {
        app.Free();
        TestUtil::GLTest::TearDown();
    }
    void Frame() { app.Update(0.0f); }

    TestUtil::TempDir dir;
    vxApplication app;
    Core* core = nullptr;
    VolumeLibrary* library = nullptr;
    CardManager* cards = nullptr;
};
} // namespace

TEST_F(RestoreGL, CardWithPoseOpensBothProjectsWhereTheCardPutThem)
{
    std::string refreshed;
    cards->SetRefreshProjectInfoCallback([&refreshed](const std::string& type) { refreshed = type; });
    CardRecord card;
    card.m_projectName = "Main";
    card.m_has_2 = true;
    card.m_projectName_2 = "Second";
    card.m_hasPose = true;
    card.m_currentFrame = 0;
    card.m_user_position = glm::vec3(0, -1, 1.6f);
    card.m_scene_position = glm::vec3(0.1f, 0.2f, 1.3f);
    card.m_scene_scale = glm::vec3(0.5f);
    card.m_position_2 = glm::vec3(1, 1, 1);
    card.m_scale_2 = glm::vec3(0.25f);
    // Quarter turns about two axes that are no axis of the world (and differ from each other).
    const float third = 1.0f / std::sqrt(3.0f);
    const glm::mat3 sceneTurn = QuarterTurn(glm::vec3(third));
    const glm::mat3 attachedTurn = QuarterTurn(glm::vec3(0.0f, 0.6f, 0.8f));
    card.m_scene_rotation = glm::quat_cast(sceneTurn);
    card.m_rotation_2 = glm::quat_cast(attachedTurn);
    cards->RestoreState(card);
    EXPECT_EQ(core->GetProject(), nullptr) << "restored by the next frame";
    Frame();
    ASSERT_NE(core->GetProject(), nullptr);
    ASSERT_NE(core->GetAttachedProject(), nullptr);
    EXPECT_EQ(core->GetProject()->GetProjectName(), "Main");
    EXPECT_EQ(core->GetAttachedProject()->GetProjectName(), "Second");
    EXPECT_EQ(refreshed, "8-Bit");
    const ITransformation* t = core->GetProject()->GetTransformation();
    ASSERT_NE(t, nullptr);
    ExpectNear(t->GetPosition(), card.m_scene_position);
    EXPECT_NEAR(t->GetScale(), 0.5f, 1e-5f);
    const ITransformation* t2 = core->GetAttachedProject()->GetTransformation();
    ExpectNear(t2->GetPosition(), card.m_position_2);
    EXPECT_NEAR(t2->GetScale(), 0.25f, 1e-5f);
    // The hand-made turns: the first column of the main one is (1/3, 1/3 + 1/sqrt 3, 1/3 - 1/sqrt 3).
    ExpectNear(glm::mat3(t->GetRotation()), sceneTurn);
    ExpectNear(glm::mat3(t->GetRotation())[0], glm::vec3(1.0f / 3.0f, 1.0f / 3.0f + third, 1.0f / 3.0f - third));
    ExpectNear(glm::mat3(t2->GetRotation()), attachedTurn);
    EXPECT_FALSE(cards->GetIsRestoringSharedCard().first);

    // A card of the restored scene.
    const CardRecord made = cards->CreateCard();
    EXPECT_EQ(made.m_projectName, "Main");
    EXPECT_TRUE(made.m_hasPose);
    EXPECT_TRUE(made.m_has_2);
    EXPECT_EQ(made.m_projectName_2, "Second");
    EXPECT_EQ(made.m_description, "No Description");
    ASSERT_EQ(made.m_title.size(), 14u);
    EXPECT_EQ(made.m_title.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(made.m_currentFrame, 0);
    ExpectNear(made.m_scene_position, card.m_scene_position);
    ExpectNear(made.m_scene_scale, glm::vec3(0.5f));
    ExpectNear(glm::mat3_cast(made.m_scene_rotation), sceneTurn);
    ExpectNear(made.m_position_2, card.m_position_2);
    ExpectNear(made.m_scale_2, glm::vec3(0.25f));
    ExpectNear(glm::mat3_cast(made.m_rotation_2), attachedTurn);
    EXPECT_NE(made.m_shaderSettings.find("\"ActiveRenderer\""), std::string::npos) << made.m_shaderSettings;
    EXPECT_NE(made.m_shaderSettings_2.find("\"ActiveRenderer\""), std::string::npos);

    // Its render settings go back with it.
    CardRecord again = made;
    again.m_shaderSettings_2.clear();
    cards->RestoreState(again);
    Frame();
    ASSERT_NE(core->GetProject(), nullptr);
    EXPECT_EQ(core->GetProject()->GetProjectName(), "Main");

    // A card whose render and opacity slider differ from a new project's (the shipped catalogue
    // opens on "Direct Volume Rendering" with opacity 0.25; "Emission" has 0.5, "Maximum
    // Intensity Projection" 1): both restore paths, the plain one and the one that names the
    // attached project, put them on the restored project.
    struct Path
    {
        const char* render;
        float opacity;
        bool naming;
    } paths[] = {{"Emission", 0.625f, false}, {"Maximum Intensity Projection", 0.375f, true}};
    for (const Path& p : paths)
    {
        SCOPED_TRACE(testing::Message() << p.render << (p.naming ? ", attached project named" : ""));
        std::string sliders = "{\"Sliders\":{\"u_opacity\":\"" + std::to_string(p.opacity) + "\"}}";
        CardRecord styled = made;
        styled.m_shaderSettings = std::string("{\"ActiveRenderer\":\"") + p.render + "\",\"Renders\":{" +
                                  "\"Direct Volume Rendering\":" + sliders + ",\"Maximum Intensity Projection\":" +
                                  sliders + ",\"Emission\":" + sliders + ",\"Slice\":" + sliders + "}}";
        if (p.naming)
            cards->RestoreState(styled, std::string("Second"));
        else
            cards->RestoreState(styled);
        Frame();
        VoxelProject* restored = BaseProject::ToVoxelProject(core->GetProject());
        ASSERT_NE(restored, nullptr);
        RenderSchemes* schemes = restored->GetRenderSchemes();
        ASSERT_NE(schemes, nullptr);
        RenderSchemes::Render* render = schemes->GetCurrentRender();
        ASSERT_NE(render, nullptr);
        EXPECT_EQ(render->GetName(), p.render);
        RenderSchemes::Render::FloatParameter* opacity = render->FindFloatParameter("Opacity");
        ASSERT_NE(opacity, nullptr);
        EXPECT_FLOAT_EQ(opacity->value, p.opacity);
        // The placement goes back on either path.
        ExpectNear(restored->GetTransformation()->GetPosition(), card.m_scene_position);
        ExpectNear(glm::mat3(restored->GetTransformation()->GetRotation()), sceneTurn);
    }
}

TEST_F(RestoreGL, SessionNamesGoOnTheProjectsOnly)
{
    StateSync::WorldState* world = core->GetWorldState();
    ASSERT_NE(world, nullptr);
    world->m_items.WriteState(0, std::string("SessionMain"));
    world->m_items.WriteState(1, std::string("SessionSecond"));
    ASSERT_EQ(world->GetOpenedProject(), "SessionMain");
    CardRecord card;
    card.m_projectName = "Main";
    card.m_has_2 = true;
    card.m_projectName_2 = "Second";
    cards->RestoreState(card, false, true);
    Frame();
    ASSERT_NE(core->GetProject(), nullptr);
    ASSERT_NE(core->GetAttachedProject(), nullptr);
    EXPECT_EQ(core->GetProject()->GetProjectName(), "SessionMain");
    EXPECT_EQ(core->GetAttachedProject()->GetProjectName(), "SessionSecond");
    EXPECT_TRUE(library->HasEntry("Main")) << "a peer's names never delete library entries";
    EXPECT_TRUE(library->HasEntry("Second"));

    // A library entry whose file is gone: nothing opens, the bound project stays.
    VolumeLibrary::LibraryEntry gone;
    gone.name = "Gone";
    gone.path = (dir / "gone.vxg").string();
    library->PutEntry(gone, "", false);
    TestUtil::LogCapture log;
    card.m_projectName = "Gone";
    card.m_has_2 = false;
    cards->RestoreState(card);
    Frame();
    ASSERT_NE(core->GetProject(), nullptr);
    EXPECT_EQ(core->GetProject()->GetProjectName(), "SessionMain");
    EXPECT_TRUE(log.Contains("Card not restored: the project \"Gone\"")) << log.Text();
}

// A narration that restores its scene waits for the card's projects: whichever restore path
// opens them (the plain one, the one naming the attached project, the one taking a session's
// names), the narration's restore is over once they are open.
TEST_F(RestoreGL, ARestoredCardEndsANarrationsRestore)
{
    struct Path
    {
        const char* name;
        bool naming;
        bool session;
    };
    for (const Path p : {Path{"plain", false, false}, Path{"attached named", true, false},
                         Path{"session names", false, true}})
    {
        SCOPED_TRACE(p.name);
        NarrationPlayer* player = core->GetNarrationPlayer();
        ASSERT_NE(player, nullptr);
        player->SetIsRestoringState(true);
        // The narration's snapshot names the projects the card opens; the scene then follows
        // the shared state, which keeps them.
        core->GetWorldState()->m_items.WriteState(0, std::string("Main"));
        core->GetWorldState()->m_items.WriteState(1, std::string("Second"));
        CardRecord card;
        card.m_projectName = "Main";
        card.m_has_2 = true;
        card.m_projectName_2 = "Second";
        if (p.naming)
            cards->RestoreState(card, std::string("Second"));
        else
            cards->RestoreState(card, false, p.session);
        EXPECT_TRUE(player->GetIsRestoringState()) << "nothing is open before the frame";
        Frame();
        ASSERT_NE(core->GetProject(), nullptr);
        EXPECT_EQ(core->GetProject()->GetProjectName(), "Main");
        EXPECT_FALSE(player->GetIsRestoringState());
    }
}
