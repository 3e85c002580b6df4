// Opening projects by path through the application: which paths are refused, the volume-library
// entries that opening makes (keyed by the full path), the card that names the projects, and the
// projects that the next frame's update opens, with a GL context and small converted projects.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cards/cardmanager.h"
#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/conversiontestutil.h"
#include "projectfileio/project.h"
#include "keyframes/keyframemanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "vxapplication.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

namespace fs = std::filesystem;

// Converts a synthetic 8-bit volume of the given size into folder/name/name.vxg.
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

class OpenProjectGL : public TestUtil::GLTest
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
    }
    void TearDown() override
    {
        app.Free();
        TestUtil::GLTest::TearDown();
    }

    // One frame: the queued restore runs inside it.
    void Frame() { app.Update(0.0f); }

    std::string BoundPath() const
    {
        VoxelProject* project = core->GetCurrentProject();
        return project ? project->GetPathToProjectFile().string() : std::string();
    }

    vxApplication app;
    const Core* core = nullptr;
    VolumeLibrary* library = nullptr;
};

// Paths are refused before anything changes: no library entry, no card, nothing opens.
TEST_F(OpenProjectGL, PathsThatAreNotProjectFilesAreRefusedAndChangeNothing)
{
    TestUtil::TempDir dir;
    const std::string good = Convert(dir.Path(), "good", glm::ivec3(16, 16, 8));
    const fs::path text = dir / "notes.txt";
    std::ofstream(text) << "not a project";
    const fs::path fake = dir / "fake.vxg";
    std::ofstream(fake) << "xxxxxxxxxxxxxxxx";
    const std::string missing = (dir / "missing.vxg").string();
    const std::string gone = (dir / "gone/gone.vxg").string();

    const struct
    {
        const char* what;
        const char* path;
        const char* attached;
    } cases[] = {
        {"no path", nullptr, ""},
        {"empty path", "", ""},
        {"a text file", text.c_str(), ""},
        {"a missing project", missing.c_str(), ""},
        {"a .vxg file without the magic", fake.c_str(), ""},
        {"a good project with a text file attached", good.c_str(), text.c_str()},
        {"a good project with a missing attached project", good.c_str(), gone.c_str()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestUtil::LogCapture log;
        EXPECT_FALSE(app.OpenProjectByPath(c.path, c.attached, false));
        EXPECT_TRUE(log.Contains("E: OpenProjectByPath: ")) << log.Text();
        Frame();
        EXPECT_TRUE(library->GetLibraryEntries().empty());
        EXPECT_EQ(core->GetProject(), nullptr);
    }
}

TEST_F(OpenProjectGL, OpeningEntersTheProjectByItsFullPathAndTheNextFrameOpensIt)
{
    TestUtil::TempDir dir;
    // Two projects of one file name in different folders, of different sizes.
    const std::string a = Convert(dir / "a", "brain", glm::ivec3(16, 16, 8));
    const std::string b = Convert(dir / "b", "brain", glm::ivec3(32, 8, 8));
    const std::string keyA = vxApplication::LibraryKeyForPath(a);
    const std::string keyB = vxApplication::LibraryKeyForPath(b);
    ASSERT_NE(keyA, keyB);
    EXPECT_EQ(keyA, fs::canonical(a).string());

    ASSERT_TRUE(app.OpenProjectByPath(a.c_str(), "", false));
    // Entered at once, opened by the next frame.
    ASSERT_TRUE(library->HasEntry(keyA));
    EXPECT_EQ(library->GetEntry(keyA).path, keyA);
    EXPECT_EQ(library->GetEntry(keyA).type, VolumeLibrary::LibraryEntry::DENSE);
    EXPECT_EQ(core->GetProject(), nullptr);
    Frame();
    ASSERT_NE(core->GetCurrentProject(), nullptr);
    EXPECT_EQ(fs::canonical(BoundPath()), fs::canonical(a));
    EXPECT_EQ(core->GetProject()->GetProjectName(), keyA);
    EXPECT_EQ(core->GetAttachedProject(), nullptr);
    const glm::vec3 sizeA = core->GetCurrentProject()->GetProjectFile().GetProjectDimensions();

    // b/brain.vxg after a/brain.vxg opens b's file, under its own entry.
    ASSERT_TRUE(app.OpenProjectByPath(b.c_str(), nullptr, false));
    Frame();
    ASSERT_NE(core->GetCurrentProject(), nullptr);
    EXPECT_EQ(fs::canonical(BoundPath()), fs::canonical(b));
    EXPECT_NE(core->GetCurrentProject()->GetProjectFile().GetProjectDimensions(), sizeA);
    EXPECT_EQ(library->GetLibraryEntries().size(), 2u);

    // The same project again, also spelt relative to the working directory and through "..",
    // makes no second entry.
    const fs::path relative = fs::relative(fs::path(a).parent_path() / ".." / "brain" / "brain.vxg", fs::current_path());
    ASSERT_TRUE(app.OpenProjectByPath(a.c_str(), "", false));
    ASSERT_TRUE(app.OpenProjectByPath(relative.c_str(), "", false));
    Frame();
    EXPECT_EQ(library->GetLibraryEntries().size(), 2u);
    EXPECT_EQ(fs::canonical(BoundPath()), fs::canonical(a));

    // An entry under the key whose recorded file differs is made afresh.
    VolumeLibrary::LibraryEntry stale = library->GetEntry(keyB);
    stale.path = a;
    stale.notes = "stale";
    library->PutEntry(stale, "", false);
    ASSERT_TRUE(app.OpenProjectByPath(b.c_str(), "", false));
    EXPECT_EQ(library->GetEntry(keyB).path, keyB);
    EXPECT_TRUE(library->GetEntry(keyB).notes.empty());
    Frame();
    EXPECT_EQ(fs::canonical(BoundPath()), fs::canonical(b));
}

TEST_F(OpenProjectGL, AnAttachedProjectOpensBesideTheBoundOne)
{
    TestUtil::TempDir dir;
    const std::string main = Convert(dir.Path(), "main", glm::ivec3(16, 16, 8));
    const std::string second = Convert(dir.Path(), "second", glm::ivec3(8, 8, 8));

    ASSERT_TRUE(app.OpenProjectByPath(main.c_str(), second.c_str(), false));
    Frame();
    ASSERT_NE(core->GetCurrentProject(), nullptr);
    ASSERT_NE(core->GetAttachedProject(), nullptr);
    EXPECT_EQ(fs::canonical(BoundPath()), fs::canonical(main));
    EXPECT_EQ(fs::canonical(core->GetAttachedProject()->GetPathToProjectFile().string()), fs::canonical(second));
    EXPECT_TRUE(core->GetAttachedProject()->GetIsAttached());
    EXPECT_EQ(core->GetAttachedProject()->GetProjectName(), vxApplication::LibraryKeyForPath(second));

    // Opening without an attached project drops it.
    ASSERT_TRUE(app.OpenProjectByPath(main.c_str(), "", false));
    Frame();
    EXPECT_NE(core->GetCurrentProject(), nullptr);
    EXPECT_EQ(core->GetAttachedProject(), nullptr);

    // Closing closes both; a second close does nothing.
    ASSERT_TRUE(app.OpenProjectByPath(main.c_str(), second.c_str(), false));
    Frame();
    ASSERT_NE(core->GetAttachedProject(), nullptr);
    app.CloseOpenedProject();
    EXPECT_EQ(core->GetProject(), nullptr);
    EXPECT_EQ(core->GetAttachedProject(), nullptr);
    app.CloseOpenedProject();
    EXPECT_EQ(core->GetProject(), nullptr);
}

TEST_F(OpenProjectGL, PlaceholderEntriesAreAlwaysMadeAfresh)
{
    TestUtil::TempDir dir;
    const std::string empty = Convert(dir.Path(), "empty", glm::ivec3(8, 8, 8));
    const std::string empty2 = Convert(dir.Path(), "empty2", glm::ivec3(8, 8, 8));
    const std::string other = Convert(dir.Path(), "other", glm::ivec3(8, 8, 8));
    const auto edit = [&](const std::string& path)
    {
        VolumeLibrary::LibraryEntry edited;
        edited.name = vxApplication::LibraryKeyForPath(path);
        edited.path = edited.name;
        edited.notes = "edited";
        library->PutEntry(edited, "", false);
    };
    for (const std::string& path : {empty, empty2, other})
        edit(path);
    ASSERT_TRUE(app.OpenProjectByPath(empty.c_str(), empty2.c_str(), true));
    EXPECT_TRUE(library->GetEntry(vxApplication::LibraryKeyForPath(empty)).notes.empty());
    EXPECT_TRUE(library->GetEntry(vxApplication::LibraryKeyForPath(empty2)).notes.empty());
    // "empty2" is the placeholder of the attached project only; another project's entry stays.
    edit(empty2);
    ASSERT_TRUE(app.OpenProjectByPath(empty2.c_str(), other.c_str(), false));
    EXPECT_EQ(library->GetEntry(vxApplication::LibraryKeyForPath(empty2)).notes, "edited");
    EXPECT_EQ(library->GetEntry(vxApplication::LibraryKeyForPath(other)).notes, "edited");
    Frame();
    EXPECT_EQ(fs::canonical(BoundPath()), fs::canonical(empty2));
}

// A restore queued by an application that is gone before the next frame does nothing.
TEST_F(OpenProjectGL, ARestoreQueuedBeforeTheCoreWentDoesNothing)
{
    TestUtil::TempDir dir;
    const std::string path = Convert(dir.Path(), "late", glm::ivec3(8, 8, 8));
    ASSERT_TRUE(app.OpenProjectByPath(path.c_str(), "", false));
    app.Free();
    ASSERT_EQ(app.Init(), 0);
    core = app.GetCore();
    Frame();
    EXPECT_EQ(core->GetProject(), nullptr);
}
} // namespace

// Showing the window starts the intro sequence only when a project is bound (on the desktop).
TEST_F(OpenProjectGL, ShowingTheWindowStartsTheIntroOfABoundProject)
{
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    ASSERT_NE(keyFrames, nullptr);
    app.OnShow();
    EXPECT_FALSE(keyFrames->GetPlayIntroSequence());

    TestUtil::TempDir dir;
    const std::string path = Convert(dir.Path(), "intro", glm::ivec3(8, 8, 8));
    ASSERT_TRUE(app.OpenProjectByPath(path.c_str(), "", false));
    Frame();
    ASSERT_NE(core->GetProject(), nullptr);
    EXPECT_FALSE(keyFrames->GetPlayIntroSequence());
    app.OnShow();
    EXPECT_TRUE(keyFrames->GetPlayIntroSequence());
}
