// The per-frame update with a GL context: scripted frames of a shared scene (the core's world
// state, whose project names the test sets) open the named projects from the volume library, the
// placeholder projects for names the library does not know, and nothing for "\n"; the updated
// flag is consumed; the debug rotation turns the bound project; a shared placement that is not a
// number is never applied.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "core.h"
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/meshset/meshset.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/conversiontestutil.h"
#include "projectfileio/project.h"
#include "projectfileio/projectpath.h"
#include "projects/itransformation.h"
#include "projects/placeholderprojects.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "statesync/worldstate.h"
#include "hud/hud.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationfixture.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "presentations/roommanager.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbvrworldtransform.h"
#include "sphinxvoicecontroller/voicecommandevent.h"
#include "vxapplication.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

namespace fs = std::filesystem;

std::string Convert(const fs::path& folder, const std::string& name, glm::ivec3 size)
{
    {
        ProjectIO::Project project = ProjectIO::CreateProject(folder.string(), name);
        ConversionDriver driver;
        driver.SetInput(ConversionTest::MakeSource(size, ProjectIO::UINT8, ProjectIO::SingleChannel, 1, true));
        driver.SetOutput(project);
        driver.Start();
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_DONE);
    }
    return (folder / name / (name + ".vxg")).string();
}

class FrameUpdateGL : public TestUtil::GLTest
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
        core = const_cast<Core*>(app.GetCore());
        world = core->GetWorldState();
        ASSERT_NE(world, nullptr);
        known = Convert(dir.Path(), "known", glm::ivec3(16, 16, 8));
        knownKey = vxApplication::LibraryKeyForPath(known);
        VolumeLibrary::LibraryEntry entry;
        entry.name = knownKey;
        entry.path = known;
        core->GetVolumeLibrary()->PutEntry(entry, "", false);
    }
    void TearDown() override
    {
        app.Free();
        TestUtil::GLTest::TearDown();
    }

    // One frame in which the shared state arrived with these names.
    void SharedFrame(const std::string& opened, const std::string& attached)
    {
        world->m_items.WriteState(StateSync::Item::OpenedProject, opened);
        world->m_items.WriteState(StateSync::Item::AttachedProject, attached);
        world->m_changed = true;
        app.Update(0.0f);
        EXPECT_FALSE(world->m_changed) << "the frame consumes the updated flag";
    }

    static std::string PathOf(const VoxelProject* project)
    {
        return project ? fs::weakly_canonical(project->GetPathToProjectFile().string()).string() : std::string();
    }
    std::string Bound() const { return PathOf(core->GetCurrentProject()); }
    std::string Attached() const { return PathOf(core->GetAttachedProject()); }

    TestUtil::TempDir dir;
    vxApplication app;
    Core* core = nullptr;
    StateSync::WorldState* world = nullptr;
    std::string known;
    std::string knownKey;
};

TEST_F(FrameUpdateGL, ScriptedFramesFollowTheProjectTheSharedSceneNames)
{
    const std::string placeholder = fs::weakly_canonical(PlaceholderProjects::PathOf("empty.vxg").string()).string();
    const std::string placeholder2 = fs::weakly_canonical(PlaceholderProjects::PathOf("empty2.vxg").string()).string();
    const std::string knownPath = fs::weakly_canonical(known).string();

    // A known name opens the library's project (in the frame after the one that asked).
    SharedFrame(knownKey, "\n");
    app.Update(0.0f);
    EXPECT_EQ(Bound(), knownPath);
    EXPECT_EQ(core->GetProject()->GetProjectName(), knownKey);
    // The same names again change nothing.
    VoxelProject* before = core->GetCurrentProject();
    SharedFrame(knownKey, "\n");
    app.Update(0.0f);
    EXPECT_EQ(core->GetCurrentProject(), before);

    // "\n" closes the project and opens nothing.
    SharedFrame("\n", "\n");
    EXPECT_EQ(core->GetProject(), nullptr);
    app.Update(0.0f);
    EXPECT_EQ(core->GetProject(), nullptr);

    // An unknown name opens the placeholder, named as the session names it; a later frame of
    // the same names leaves it open.
    SharedFrame("somebody else's brain", "\n");
    app.Update(0.0f);
    EXPECT_EQ(Bound(), placeholder);
    EXPECT_TRUE(ProjectIO::IsAProjectFile(placeholder));
    EXPECT_EQ(core->GetProject()->GetProjectName(), "somebody else's brain");
    EXPECT_EQ(core->GetAttachedProject(), nullptr);
    // The placeholder stood in for the session's project: it leaves no entry in the library.
    const auto placeholderEntries = [&](const char* stem)
    {
        int count = 0;
        for (const VolumeLibrary::LibraryEntry& entry : core->GetVolumeLibrary()->GetLibraryEntries())
            count += fs::path(entry.path).stem() == stem;
        return count;
    };
    EXPECT_EQ(placeholderEntries("empty"), 0);
    before = core->GetCurrentProject();
    SharedFrame("somebody else's brain", "\n");
    app.Update(0.0f);
    EXPECT_EQ(core->GetCurrentProject(), before);

    // An unknown name with a known attached name: both placeholders.
    SharedFrame("unknown", knownKey);
    app.Update(0.0f);
    EXPECT_EQ(Bound(), placeholder);
    EXPECT_EQ(Attached(), placeholder2);
    EXPECT_EQ(core->GetAttachedProject()->GetProjectName(), knownKey);
    EXPECT_EQ(placeholderEntries("empty"), 0);
    EXPECT_EQ(placeholderEntries("empty2"), 0);
    EXPECT_TRUE(core->GetVolumeLibrary()->HasEntry(knownKey)) << "the real project keeps its entry";

    // A known name with an unknown attached name: the placeholder alone.
    SharedFrame(knownKey, "unknown attached");
    app.Update(0.0f);
    EXPECT_EQ(Bound(), placeholder);
    EXPECT_EQ(core->GetAttachedProject(), nullptr);

    // Known names for both open both.
    const std::string second = Convert(dir.Path(), "second", glm::ivec3(8, 8, 8));
    VolumeLibrary::LibraryEntry entry;
    entry.name = "second";
    entry.path = second;
    core->GetVolumeLibrary()->PutEntry(entry, "", false);
    SharedFrame(knownKey, "second");
    app.Update(0.0f);
    EXPECT_EQ(Bound(), knownPath);
    EXPECT_EQ(Attached(), fs::weakly_canonical(second).string());

    // An absent opened name (an empty item) with a bound project closes it.
    SharedFrame("", "");
    EXPECT_EQ(core->GetProject(), nullptr);

    // Without new state the names are not followed.
    world->m_items.WriteState(StateSync::Item::OpenedProject, knownKey);
    world->m_changed = false;
    app.Update(0.0f);
    app.Update(0.0f);
    EXPECT_EQ(core->GetProject(), nullptr);
}

// While a presentation plays, a project it names (as its author's library named it) opens as
// this machine's library entry of the same hash, whatever that entry is called here; a hash the
// library does not know leaves the name to the placeholder.
TEST_F(FrameUpdateGL, APlayingPresentationOpensTheLocalCopyOfItsProject)
{
    VolumeLibrary::LibraryEntry entry;
    entry.name = knownKey;
    entry.path = known;
    core->GetVolumeLibrary()->PutEntry(entry, "hash-of-known", false);
    const std::string knownPath = fs::weakly_canonical(known).string();
    const std::string placeholder =
        fs::weakly_canonical(PlaceholderProjects::PathOf("empty.vxg").string()).string();
    struct Case
    {
        const char* title;
        const char* hash;
        std::string expected;
    };
    const Case cases[] = {
        {"Tour of a known hash", "hash-of-known", knownPath},
        {"Tour of an unknown hash", "hash-of-nothing", placeholder},
    };
    PresentationManager* presentations = core->GetPresentationManager();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        PresentationFile::Narration narration;
        narration.narrationName = "walk";
        narration.narrationDurationSeconds = 30;
        narration.narrationRecording =
            NarrationTest::Stream(NarrationTest::Record(0.0, NarrationTest::Opened("theirs")));
        ASSERT_TRUE(core->GetPresentationLibrary()->CreatePresentationFile(
            c.title, "Ada", "", 0, {PresentationFile::NarrationProject{"theirs", c.hash, ""}}, {},
            {narration}));
        core->GetPresentationLibrary()->ReloadLibrary();
        ASSERT_TRUE(presentations->PlayPresentation(std::string(c.title)));
        ASSERT_EQ(presentations->GetState(), 1);
        // The narration's fade to black (2 s) goes first; then its first record names the project.
        for (int frame = 0; frame < 60 && Bound().empty(); ++frame)
            app.Update(0.1f);
        EXPECT_EQ(Bound(), c.expected);
        presentations->StopPlaying();
        core->GetNarrationPlayer()->StopPlaying();
        app.CloseOpenedProject();
        app.Update(0.0f);
        ASSERT_EQ(core->GetProject(), nullptr);
    }
}

TEST_F(FrameUpdateGL, TheDebugRotationTurnsTheBoundProjectUntilF9)
{
    ASSERT_TRUE(app.OpenProjectByPath(known.c_str(), "", false));
    app.Update(0.0f);
    ASSERT_NE(core->GetProject(), nullptr);
    // The project at its place in the room.
    core->GetProject()->ResetPositionInRoom();
    ITransformation* transformation = core->GetProject()->GetTransformation();
    const glm::mat4 start = transformation->GetTransform();

    app.OnKeyPressed(SB::BasicEvents::OnKeyEvent{49, 0, 1}); // F6: about X
    app.Update(1.0f);
    const glm::mat4 expected = glm::rotate(start, -0.5f, glm::vec3(1, 0, 0));
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(transformation->GetTransform()[c][r], expected[c][r], 1e-4f) << c << "," << r;
    app.OnKeyPressed(SB::BasicEvents::OnKeyEvent{49, 0, 2}); // released: still turning
    app.Update(1.0f);
    const glm::mat4 twice = glm::rotate(start, -1.0f, glm::vec3(1, 0, 0));
    EXPECT_NEAR(transformation->GetTransform()[1][2], twice[1][2], 1e-4f);

    app.OnKeyPressed(SB::BasicEvents::OnKeyEvent{52, 0, 1}); // F9: stop
    const glm::mat4 stopped = transformation->GetTransform();
    app.Update(1.0f);
    EXPECT_EQ(transformation->GetTransform(), stopped);

    // Backspace: a press changes nothing, the release puts the project back in its place.
    app.OnKeyPressed(SB::BasicEvents::OnKeyEvent{29, 0, 1});
    EXPECT_EQ(transformation->GetTransform(), stopped);
    app.OnKeyPressed(SB::BasicEvents::OnKeyEvent{29, 0, 2});
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(transformation->GetTransform()[c][r], start[c][r], 1e-4f) << c << "," << r;
}

TEST_F(FrameUpdateGL, APlaceholderThatIsNotAProjectIsMadeAgain)
{
    const fs::path path = PlaceholderProjects::PathOf("empty2.vxg").string();
    ASSERT_TRUE(PlaceholderProjects::Ensure("empty2.vxg"));
    ASSERT_TRUE(ProjectIO::IsAProjectFile(path.string()));
    // Damaged: the block file no longer starts with the magic.
    fs::resize_file(path, 0);
    ASSERT_FALSE(ProjectIO::IsAProjectFile(path.string()));
    ASSERT_TRUE(PlaceholderProjects::Ensure("empty2.vxg"));
    EXPECT_TRUE(ProjectIO::IsAProjectFile(path.string()));
    ProjectIO::Project project = ProjectIO::OpenProject(path.string());
    EXPECT_TRUE(project.GetStatus() == ProjectIO::PS_VALID || project.GetStatus() == ProjectIO::PS_CONVERSION_DONE)
        << project.GetStatus();
    // Nothing of the staging is left beside it.
    for (const auto& item : fs::directory_iterator(path.parent_path()))
        EXPECT_EQ(item.path().filename().string().rfind(".placeholder-", 0), std::string::npos) << item.path();
}
} // namespace

// The room: the release of N and the voice word "room" each show or hide it; closing the project puts the viewer back at the start place.
TEST_F(FrameUpdateGL, NAndTheWordRoomToggleTheRoomAndClosingResetsTheViewer)
{
    ASSERT_TRUE(app.OpenProjectByPath(known.c_str(), "", false));
    app.Update(0.0f);
    ASSERT_NE(core->GetProject(), nullptr);
    RoomManager* room = core->GetRoom();
    const bool before = room->GetRoomVisibilityState();

    app.OnKeyPressed(SB::BasicEvents::OnKeyEvent{27, 0, 1}); // N pressed: nothing yet
    EXPECT_EQ(room->GetRoomVisibilityState(), before);
    app.OnKeyPressed(SB::BasicEvents::OnKeyEvent{27, 0, 2}); // released: toggled
    EXPECT_EQ(room->GetRoomVisibilityState(), !before);

    VoiceCmd::VoiceCommandEvent room_word;
    room_word.kind = 5;
    room_word.words = {"project", "room"};
    core->GetEventManager()->SendEvent(room_word, 255);
    EXPECT_EQ(room->GetRoomVisibilityState(), before);
    core->GetProject()->ToggleRoom();
    EXPECT_EQ(room->GetRoomVisibilityState(), !before);

    // The viewer walked off; closing the project brings it back to the start place.
    glm::vec3 position(3.0f, 4.0f, 1.0f), direction(1.0f, 0.0f, 0.0f);
    app.SetCameraTransformation(position, direction);
    app.CloseOpenedProject();
    EXPECT_EQ(core->GetProject(), nullptr);
    EXPECT_LT(glm::length(core->GetVRWorldTransform()->GetTranslation() - glm::vec3(0.0f, -1.5f, 1.5f)), 1e-6f);
    EXPECT_LT(glm::length(core->GetCamera()->GetDirection() - glm::vec3(0.0f, 1.0f, 0.0f)), 1e-6f);
}

// A client that could not open its side channel asks for the firewall warning: the next frame
// shows "Check Firewall (TCP)" on the heads-up display and clears the request.
TEST_F(FrameUpdateGL, TheTcpWarningIsShownOnceAndCleared)
{
    MultiplayerClient* client = core->GetMultiplayerClient();
    HUD* hud = core->GetHUD();
    ASSERT_NE(client, nullptr);
    ASSERT_NE(hud, nullptr);
    EXPECT_FALSE(hud->IsWarningActive());
    client->SetShowTCPWarning(true);
    app.Update(0.016f);
    EXPECT_FALSE(client->GetShowTCPWarning());
    EXPECT_TRUE(hud->IsWarningActive());
}

// A placement from the shared scene that is not a number is never applied: with a NaN in the
// shared placements of both projects and of their meshes, a frame leaves them where they stand,
// and the bound project's own placement and both mesh placements go out in their place (the
// core's client, outside a session, writes them into the scene's state).
TEST_F(FrameUpdateGL, APlacementThatIsNotANumberIsNeverApplied)
{
    ASSERT_TRUE(app.OpenProjectByPath(known.c_str(), known.c_str(), false));
    app.Update(0.0f);
    app.Update(0.0f);
    BaseProject* bound = core->GetProject();
    VoxelProject* attached = core->GetAttachedProject();
    ASSERT_NE(bound, nullptr);
    ASSERT_NE(attached, nullptr);
    const glm::mat4 boundPlacement = bound->GetTransformation()->GetTransform();
    const glm::mat4 attachedPlacement = attached->GetTransformation()->GetTransform();
    ASSERT_FALSE(bound->GetIsTransformationDirty());
    ASSERT_FALSE(attached->GetIsTransformationDirty());
    const glm::mat4 broken(std::numeric_limits<float>::quiet_NaN());
    const std::shared_ptr<MeshSet> boundMeshes = BaseProject::ToVoxelProject(bound)->GetMeshSetPtr();
    const std::shared_ptr<MeshSet> attachedMeshes = attached->GetMeshSetPtr();
    ASSERT_TRUE(boundMeshes && attachedMeshes);
    const glm::mat4 boundMeshPlacement = boundMeshes->GetTransform(), attachedMeshPlacement = attachedMeshes->GetTransform();
    for (const size_t item : {StateSync::StateBlock::kProjectTransformation, StateSync::StateBlock::kAttachedProjectTransformation,
                              StateSync::StateBlock::kMeshTransformation, StateSync::StateBlock::kAttachedMeshTransformation})
        world->SetBlockValue(item, broken);
    SharedFrame(bound->GetProjectName(), attached->GetProjectName());
    ASSERT_EQ(core->GetProject(), bound);
    ASSERT_EQ(core->GetAttachedProject(), attached);
    EXPECT_EQ(bound->GetTransformation()->GetTransform(), boundPlacement);
    EXPECT_EQ(attached->GetTransformation()->GetTransform(), attachedPlacement);
    EXPECT_EQ(boundMeshes->GetTransform(), boundMeshPlacement);
    EXPECT_EQ(attachedMeshes->GetTransform(), attachedMeshPlacement);
    EXPECT_EQ(world->GetBlockValue<glm::mat4>(StateSync::StateBlock::kProjectTransformation), boundPlacement);
    EXPECT_EQ(world->GetBlockValue<glm::mat4>(StateSync::StateBlock::kMeshTransformation), boundMeshPlacement);
    EXPECT_EQ(world->GetBlockValue<glm::mat4>(StateSync::StateBlock::kAttachedMeshTransformation), attachedMeshPlacement);
}
