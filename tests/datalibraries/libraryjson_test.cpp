// The JSON files of the data libraries from outside: nesting far past what the JSON library itself
// takes (which made it throw, and every start fail on the same file again) is refused like any
// text that does not parse. The file is set aside with its bytes, the library starts empty, and
// the next start reads what this one saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "datalibraries/libraryhome.h"
#include "datalibraries/narrationlibrary.h"
#include "datalibraries/supplementallibrary.h"
#include "datalibraries/volumelibrary.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class LibraryJSON : public LibraryTest::LibraryHome
{
};
} // namespace

TEST_F(LibraryJSON, DeeplyNestedFilesAreSetAsideAndTheNextStartReadsItsOwn)
{
    // 100,000 levels: far past the JSON library's own limit of 1,000.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const struct
    {
        const char* file;
        const char* logged;
        std::function<size_t()> start; // a library made and reloaded; the entries it holds
    } cases[] = {
        {"VoxariaProjectsLibrary.json", "Failed to parse volume library: ",
         []
         {
             VolumeLibrary library;
             library.ReloadLibrary();
             size_t user = 0;
             for (const auto& entry : library.GetLibraryEntries())
                 user += entry.mandatory ? 0 : 1;
             return user;
         }},
        {"supplementalLibrary.json", "Failed to parse supplemental library: ",
         []
         {
             SupplementalLibrary library;
             library.ReloadLibrary();
             return library.GetIndexMap().size();
         }},
        {"narrationLibrary.json", "Failed to parse narration library: ",
         []
         {
             NarrationLibrary library;
             library.ReloadLibrary();
             return library.GetIndexMap().size();
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        Write(Data() / c.file, deep);
        {
            TestUtil::LogCapture log;
            EXPECT_EQ(c.start(), 0u);
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text().substr(0, 2000);
            EXPECT_TRUE(log.Contains(std::string(c.file) + ".corrupt")) << "the message names the file set aside";
        }
        EXPECT_EQ(Read(Data() / (std::string(c.file) + ".corrupt")), deep);
        // The file the first start saved parses: nothing more is set aside.
        TestUtil::LogCapture log;
        c.start();
        EXPECT_FALSE(log.Contains("Failed to parse")) << log.Text();
        EXPECT_FALSE(std::filesystem::exists(Data() / (std::string(c.file) + ".corrupt2")));
    }
}
