#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/childprocess.h"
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

namespace
{
constexpr int kSetAsideRounds = 40;

// One of the processes: once the gate (a FIFO in the folder of the first argument) gives it a
// byte, puts a file of its own (numbered by the second argument) at the name in the folder again
// and again and sets it aside; exits with how many it set aside.
LUMETRA_CHILD_ROLE(LibraryFilesTestSetAside)
{
    if (args.size() != 2)
        return 255;
    const fs::path dir = args[0];
    const fs::path file = dir / "library.json";
    const int gate = ::open((dir / "gate").c_str(), O_RDONLY | O_CLOEXEC);
    std::printf("ready\n");
    std::fflush(stdout);
    char go = 0;
    if (gate < 0 || ::read(gate, &go, 1) != 1)
        return 254;
    ::close(gate);
    int setAside = 0;
    for (int round = 0; round < kSetAsideRounds; ++round)
    {
        const fs::path own = dir / ("own-" + args[1]);
        const std::string text = args[1] + "-" + std::to_string(round);
        TestUtil::WriteBytes(own, text.data(), text.size());
        std::error_code error;
        fs::rename(own, file, error);
        if (!error && !LibraryFiles::SetAsideAt(file.string()).empty())
            ++setAside;
    }
    return setAside;
}
} // namespace

// Processes that set one file name aside at once (each puts a file of its own there first) each
// get a name of their own: no file set aside is lost under another.
TEST(LibraryFiles, ProcessesSettingAsideAtOnceNeverShareAName)
{
    TestUtil::TempDir dir;
    constexpr int kProcesses = 4;
    // The gate holds the processes until all of them have started. Opened for reading and
    // writing, it does not wait for a reader, and the processes' opening does not wait for it.
    ASSERT_EQ(::mkfifo((dir / "gate").c_str(), 0600), 0);
    const int gate = ::open((dir / "gate").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gate, 0);
    std::vector<std::unique_ptr<TestUtil::ChildProcess>> children;
    for (int p = 0; p < kProcesses; ++p)
    {
        children.push_back(std::make_unique<TestUtil::ChildProcess>("LibraryFilesTestSetAside",
                                                                    std::vector<std::string>{dir.Str(), std::to_string(p)}));
        ASSERT_TRUE(children.back()->Started()) << children.back()->Error();
    }
    for (const std::unique_ptr<TestUtil::ChildProcess>& child : children)
        ASSERT_TRUE(child->WaitForOutput("ready\n", std::chrono::seconds(120))) << child->Output();
    const char go[kProcesses] = {};
    ASSERT_EQ(::write(gate, go, kProcesses), kProcesses);
    ::close(gate);
    int setAside = 0;
    for (const std::unique_ptr<TestUtil::ChildProcess>& child : children)
    {
        const std::optional<int> status = child->Wait(std::chrono::seconds(120));
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) <= kSetAsideRounds)
            << TestUtil::DescribeStatus(status);
        setAside += WEXITSTATUS(*status);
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
