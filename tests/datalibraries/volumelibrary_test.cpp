// The volume library's entries as opening a project uses them: look-up by path and by name,
// storing (an entry without a name is not stored), hashes, and the host's callback for a
// project of another machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "datalibraries/volumelibrary.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

VolumeLibrary::LibraryEntry Entry(const std::string& name, const std::string& path, bool local = true)
{
    VolumeLibrary::LibraryEntry entry;
    entry.name = name;
    entry.path = path;
    entry.local = local;
    return entry;
}
} // namespace

TEST(VolumeLibraryTest, EntriesByPathNameAndHash)
{
    VolumeLibrary library;
    EXPECT_EQ(library.GetEntryFromPath("/p/a.vxg").name, "") << "unknown path: a default entry";
    EXPECT_TRUE(library.GetEntryFromPath("/p/a.vxg").local);

    library.PutEntry(Entry("", "/p/a.vxg"), "h0", false);
    EXPECT_EQ(library.GetEntryFromPath("/p/a.vxg").name, "") << "no name: nothing stored";
    EXPECT_EQ(library.GetProjectByHash("h0").name, "");

    library.PutEntry(Entry("b", "/p/same.vxg"), "", false);
    library.PutEntry(Entry("a", "/p/same.vxg"), "h1", false);
    EXPECT_EQ(library.GetEntryFromPath("/p/same.vxg").name, "a") << "first in name order";
    EXPECT_EQ(library.GetProjectByHash("h1").name, "a");

    VolumeLibrary::LibraryEntry changed = Entry("a", "/p/other.vxg");
    changed.dataType = "16-Bit";
    library.PutEntry(changed, "", false);
    EXPECT_EQ(library.GetEntry("a").path, "/p/other.vxg") << "replaced whole";
    EXPECT_EQ(library.GetEntry("a").dataType, "16-Bit");
    EXPECT_TRUE(library.HasEntry("b"));
    EXPECT_FALSE(library.HasEntry("c"));
}

TEST(VolumeLibraryTest, RemoteProjectCallback)
{
    VolumeLibrary library;
    library.TriggerRemoteProjectOpenedCallback("x"); // no callback: nothing
    std::vector<std::string> names;
    library.SetRemoteProjectOpenedCallback([&names](const std::string& name) { names.push_back(name); });
    library.TriggerRemoteProjectOpenedCallback("x");
    library.TriggerRemoteProjectOpenedCallback("y");
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y"}));
}
