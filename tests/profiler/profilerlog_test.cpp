// The log window's text store: whole lines from many threads, the line list, the size bound, and
// the scrambled dump in both its forms (file handle, and the crash path's plain writes).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

#include "common/testutil.h"
#include "logging.h"
#include "misc/xorscramble.h"
#include "profiler/profilerlog.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace
{
std::string Descramble(std::vector<unsigned char> bytes)
{
    XorScramble(bytes.data(), bytes.size(), ProfilerLog::kScrambleKey);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<int> NewlinePositions(const std::string& text)
{
    std::vector<int> positions;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n')
            positions.push_back(static_cast<int>(i));
    }
    return positions;
}

// Lines of one thread arrive whole: Print's three calls per line (prefix, text, line end) never
// mix with another thread's, and a thread's lines keep their order.
TEST(ProfilerLog, LinesOfManyThreadsNeverMix)
{
    ProfilerLog& log = ProfilerLog::GetInstance();
    log.Clear();
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [t]
            {
                for (int i = 0; i < kLines; ++i)
                {
                    // Two pieces without a line end before it, as the assertion reports do.
                    PrintFunc("thread %d ", t);
                    PrintFunc("part ");
                    Print(t % 4, "line %d of %s", i, "many");
                }
            });
    }
    for (auto& thread : threads)
        thread.join();

    const std::string text = log.GetText();
    std::map<int, int> next;
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line))
    {
        // "thread <t> part <prefix>line <i> of many"
        int thread = -1, index = -1, used = 0;
        char prefix[4] = {};
        const int fields = std::sscanf(line.c_str(), "thread %d part %3[IWEGL]: line %d of many%n", &thread, prefix,
                                       &index, &used);
        ASSERT_TRUE(fields == 3 && used == static_cast<int>(line.size())) << "mixed line: " << line;
        const std::string expectedPrefix = (thread % 4 == 3) ? "GL" : std::string(1, "IWE"[thread % 4]);
        EXPECT_EQ(prefix, expectedPrefix) << line;
        EXPECT_EQ(index, next[thread]++) << "thread " << thread;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(log.GetLineOffsets(), NewlinePositions(text));
}

TEST(ProfilerLog, TextWithoutLineEndWaitsForItOrForTheThreadsEnd)
{
    ProfilerLog& log = ProfilerLog::GetInstance();
    log.Clear();
    PrintFunc("half a line, ");
    EXPECT_EQ(log.GetText(), "");
    PrintFunc("then the rest\n");
    EXPECT_EQ(log.GetText(), "half a line, then the rest\n");

    std::thread([] { PrintFunc("left without a line end"); }).join();
    EXPECT_EQ(log.GetText(), "half a line, then the rest\nleft without a line end");
}

// The oldest lines go once the text passes the bound; the line list follows the cut.
TEST(ProfilerLog, BoundedTextKeepsWholeLinesAndItsLineList)
{
    ProfilerLog& log = ProfilerLog::GetInstance();
    log.Clear();
    const std::string body(999, 'y');
    for (int i = 0; i < 1500; ++i)
        Print(7, "%04d%s", i, body.c_str());
    const std::string text = log.GetText();
    EXPECT_LE(text.size(), ProfilerLog::MaxBytes);
    EXPECT_GE(text.size(), ProfilerLog::MaxBytes / 2);
    // It starts at a line start, and the newest line is the last one.
    EXPECT_EQ(text.size() % 1004, 0u);
    EXPECT_EQ(text.substr(text.size() - 1004, 4), "1499");
    EXPECT_EQ(log.GetLineOffsets(), NewlinePositions(text));
}

TEST(ProfilerLog, ClearEmptiesTextAndLinesAndAppendAsksToScroll)
{
    ProfilerLog& log = ProfilerLog::GetInstance();
    Print(0, "something");
    EXPECT_TRUE(log.TakeScrollToBottom());
    EXPECT_FALSE(log.TakeScrollToBottom());
    log.Clear();
    EXPECT_EQ(log.GetText(), "");
    EXPECT_TRUE(log.GetLineOffsets().empty());

    // Copies are taken only when something changed.
    std::uint64_t version = ~std::uint64_t{0};
    std::string text;
    std::vector<int> offsets;
    EXPECT_TRUE(log.CopyIfChanged(version, text, offsets));
    EXPECT_FALSE(log.CopyIfChanged(version, text, offsets));
    Print(1, "x");
    EXPECT_TRUE(log.CopyIfChanged(version, text, offsets));
    EXPECT_EQ(text, "W: x\n");
    EXPECT_EQ(offsets, std::vector<int>{4});
}

// Both dump forms write the text scrambled with the log key; the crash form scrambles chunk by
// chunk, so sizes around its 4096-byte chunks matter.
TEST(ProfilerLog, DumpsDescrambleToTheLogText)
{
    TestUtil::TempDir dir;
    for (size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{4095}, size_t{4096}, size_t{4097},
                        size_t{8192 + 3}, size_t{3 * 4096}})
    {
        ProfilerLog& log = ProfilerLog::GetInstance();
        log.Clear();
        std::string text;
        for (size_t i = 0; i < size; ++i)
            text += static_cast<char>(i % 50 == 49 ? '\n' : 'a' + static_cast<int>(i % 26));
        log.AddText(text);
        ASSERT_EQ(log.GetText(), text);

        // Through a file handle, over a longer file that must be overwritten from its start.
        const std::string path = (dir / ("dump-" + std::to_string(size))).string();
        const std::string filler(size + 10, 'Z');
        TestUtil::WriteBytes(path, filler.data(), filler.size());
        SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
        ASSERT_TRUE(file.Valid());
        EXPECT_TRUE(ProfilerLog::DumpLog(file));
        file = SB::FileHandle();
        EXPECT_EQ(Descramble(TestUtil::ReadBytes(path)), text) << size << " bytes";

        // The crash form, into a descriptor.
        const std::string crashPath = path + ".crash";
        const int fd = ::open(crashPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(log.WriteScrambledForCrash(fd), static_cast<long>(size));
        ::close(fd);
        EXPECT_EQ(TestUtil::ReadBytes(crashPath), TestUtil::ReadBytes(path)) << size << " bytes";
    }
    EXPECT_FALSE(ProfilerLog::DumpLog(SB::FileHandle()));
}

} // namespace
