#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "common/testutil.h"
#include "datalibraries/libraryfiles.h"

namespace fs = std::filesystem;

// A file set aside never replaces anything: a taken name (a file or a folder) moves it on to the
// next free one, and the earlier file stays as it was.
TEST(LibraryFiles, SetAsideTakesTheNextFreeName)
{
    TestUtil::TempDir dir;
    const fs::path file = dir / "config.xml";
    TestUtil::WriteBytes(dir / "config.xml.corrupt", "old", 3);
    fs::create_directory(dir / "config.xml.corrupt2");
    TestUtil::WriteBytes(dir / "config.xml.corrupt2" / "inside", "x", 1);
    fs::create_directory(dir / "config.xml.corrupt3");
    TestUtil::WriteBytes(file, "new", 3);
    EXPECT_EQ(LibraryFiles::SetAsideAt(file.string()).string(), file.string() + ".corrupt4");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(TestUtil::ReadBytes(dir / "config.xml.corrupt"), std::vector<unsigned char>({'o', 'l', 'd'}));
    EXPECT_EQ(TestUtil::ReadBytes(dir / "config.xml.corrupt4"), std::vector<unsigned char>({'n', 'e', 'w'}));
    EXPECT_TRUE(fs::is_directory(dir / "config.xml.corrupt3"));

    TestUtil::LogCapture log;
    EXPECT_TRUE(LibraryFiles::SetAsideAt(file.string()).empty()); // nothing there
    EXPECT_TRUE(log.Contains("could not be set aside")) << log.Text();
}

// Processes that set one file name aside at once (each puts a file of its own there first) each
// get a name of their own: no file set aside is lost under another.
TEST(LibraryFiles, ProcessesSettingAsideAtOnceNeverShareAName)
{
    TestUtil::TempDir dir;
    const fs::path file = dir / "library.json";
    constexpr int kProcesses = 4;
    constexpr int kRounds = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p)
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            int setAside = 0;
            for (int round = 0; round < kRounds; ++round)
            {
                const fs::path own = dir / ("own-" + std::to_string(p));
                const std::string text = std::to_string(p) + "-" + std::to_string(round);
                TestUtil::WriteBytes(own, text.data(), text.size());
                std::error_code error;
                fs::rename(own, file, error);
                if (!error && !LibraryFiles::SetAsideAt(file.string()).empty())
                    ++setAside;
            }
            _exit(setAside);
        }
        children.push_back(child);
    }
    int setAside = 0;
    for (const pid_t child : children)
    {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        setAside += WEXITSTATUS(status);
    }
    std::set<std::string> texts;
    int files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path()))
    {
        if (entry.path().filename().string().rfind("library.json.corrupt", 0) != 0)
            continue;
        ++files;
        const std::vector<unsigned char> bytes = TestUtil::ReadBytes(entry.path());
        texts.emplace(bytes.begin(), bytes.end());
    }
    EXPECT_GT(setAside, 0);
    EXPECT_EQ(files, setAside);
    EXPECT_EQ(int(texts.size()), setAside);
}
