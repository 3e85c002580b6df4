/*
 * Checks the file classes behind the IFile interface: three memory files and a disk file. The
 * memory files first run through one shared set of read and write checks, then the growing and the
 * zero-filled kinds get cases of their own. The rules they share are that a read past the end
 * delivers what is there but returns false, and that a refused write changes nothing. The disk
 * tests work in a temporary folder and close each stream before looking at the bytes on disk.
 */
#include <gtest/gtest.h>

#include "common/testutil.h"
#include "sbframework/sbfilesystem/sbfile.h"

#include <cstdlib>
#include <cstring>
#include <memory>

// Lets the tests see a failing allocation as a null result under AddressSanitizer too.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace
{
// Moves the shared position to the end, so callers seek again before their next read or write. The
// result of Read is ignored: a failed read shows up as zero bytes in the text.
std::string ReadAll(const SB::IFile& file)
{
    std::string text(file.GetSize(), '\0');
    file.Seek(0);
    file.Read(text.data(), text.size());
    return text;
}
} // namespace

TEST(IFile, ModeStrings)
{
    // Indexed by the numeric value of the mode, so reordering the enum breaks this table. Values 3
    // and 6 share the same string.
    const char* expected[] = {"rb", "wb", "ab", "a+b", "r+b", "w+b", "a+b"};
    for (int mode = 0; mode < 7; ++mode)
        EXPECT_STREQ(SB::IFile::ModeString(static_cast<SB::IFile::MODE>(mode)), expected[mode]) << mode;
    EXPECT_EQ(SB::IFile::ModeString(static_cast<SB::IFile::MODE>(7)), nullptr);
    EXPECT_EQ(SB::IFile::ModeString(static_cast<SB::IFile::MODE>(-1)), nullptr);
}

// The bounded read and the all-or-nothing write behave alike in all three memory files.
TEST(MemoryFiles, BoundedReadsAndFixedWrites)
{
    // Declared before the files so that it outlives the one that works directly in it.
    char view[4] = {'a', 'b', 'c', 'd'};
    // Allocated with malloc and not freed here, because the appendable file takes the block over.
    void* block = std::malloc(4);
    std::memcpy(block, "abcd", 4);
    std::unique_ptr<SB::IFile> files[] = {std::make_unique<SB::MemoryFile>("abcd", 4),
                                          std::make_unique<SB::MemoryFileAppenable>(block, 4),
                                          std::make_unique<SB::MemoryFileNoCopy>(view, 4)};
    for (auto& file : files)
    {
        ASSERT_TRUE(file->Valid());
        char buffer[10] = {};
        size_t got = 99;
        // Ten bytes are asked for and four exist: the four are copied, got becomes 4, the position
        // moves to 4 and the result is still false. Callers that accept a short read must look at
        // got.
        EXPECT_FALSE(file->Read(buffer, 10, &got));
        EXPECT_EQ(got, 4u);
        EXPECT_EQ(std::string(buffer, 4), "abcd");
        EXPECT_EQ(file->Tell(), 4u);
        EXPECT_FALSE(file->Read(buffer, 1, &got));
        EXPECT_EQ(got, 0u);
        EXPECT_TRUE(file->Read(buffer, 0, &got)) << "an empty read at the end succeeds";

        file->Seek(1);
        EXPECT_TRUE(file->Read(buffer, 2, &got));
        EXPECT_EQ(got, 2u);
        EXPECT_EQ(std::string(buffer, 2), "bc");
        // Seeking past the end is allowed. The read must then find nothing, although 4 - 9 would
        // wrap to a huge unsigned count.
        file->Seek(9);
        EXPECT_FALSE(file->Read(buffer, 1, &got));
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(file->GetPointerConst()[0], 'a');
    }
    // Fixed-size files refuse a write that passes their end and change nothing.
    for (int i : {0, 2})
    {
        // Index 0 is the copying file and index 2 the view; the appendable one is left out because
        // it grows instead.
        auto& file = files[i];
        file->Seek(4);
        EXPECT_FALSE(file->Write("x", 1));
        file->Seek(3);
        // Position 3 plus 2 bytes ends at 5, past the size of 4. Not even the first byte may be
        // written.
        EXPECT_FALSE(file->Write("xy", 2));
        EXPECT_EQ(file->GetSize(), 4u);
        EXPECT_EQ(ReadAll(*file), "abcd");
        file->Seek(1);
        EXPECT_TRUE(file->Write("XY", 2));
        EXPECT_EQ(file->Tell(), 3u);
        EXPECT_EQ(ReadAll(*file), "aXYd");
    }
    EXPECT_EQ(std::string(view, 4), "aXYd") << "the view writes into the caller's buffer";
    // The view hands out only a const pointer, so callers must expect null from GetPointer even on
    // a valid file.
    EXPECT_EQ(files[2]->GetPointer(), nullptr);
    EXPECT_EQ(files[2]->GetPointerConst(), view);
    EXPECT_NE(files[0]->GetPointer(), nullptr);
    EXPECT_FALSE(files[0]->Open("x", SB::IFile::FILE_READ));
}

TEST(MemoryFiles, MemoryFileWithoutDataIsZeroed)
{
    SB::MemoryFile file(nullptr, 16);
    ASSERT_TRUE(file.Valid());
    EXPECT_EQ(ReadAll(file), std::string(16, '\0'));
}

TEST(MemoryFileAppenable, GrowsToPowersOfTwo)
{
    SB::MemoryFileAppenable file;
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_EQ(file.GetCapacity(), 50u);
    const char* first = file.GetPointerConst();
    // One byte below the starting capacity of 50, the largest content that fits while capacity
    // stays above size. The next byte makes size 50 and moves capacity to 64.
    std::string data(49, 'x');
    EXPECT_TRUE(file.Write(data.data(), data.size()));
    EXPECT_EQ(file.GetCapacity(), 50u);
    EXPECT_EQ(file.GetPointerConst(), first) << "49 bytes fit without reallocating";
    EXPECT_TRUE(file.Write("y", 1));
    EXPECT_EQ(file.GetSize(), 50u);
    EXPECT_EQ(file.GetCapacity(), 64u);
    data.assign(14, 'z');
    EXPECT_TRUE(file.Write(data.data(), data.size()));
    EXPECT_EQ(file.GetSize(), 64u);
    EXPECT_EQ(file.GetCapacity(), 128u) << "exactly 64 bytes grow to 128: capacity stays above size";

    // Overwriting inside the content does not grow it.
    file.Seek(0);
    EXPECT_TRUE(file.Write("AB", 2));
    EXPECT_EQ(file.GetSize(), 64u);
    EXPECT_EQ(ReadAll(file).substr(0, 3), "ABx");
}

TEST(MemoryFileAppenable, WriteAfterSeekPastEndFillsGapWithZeros)
{
    SB::MemoryFileAppenable file;
    file.Seek(10);
    // Bytes 0 to 9 were never written and must read as zero; q lands at 10, so the size is 11.
    EXPECT_TRUE(file.Write("q", 1));
    EXPECT_EQ(file.GetSize(), 11u);
    EXPECT_EQ(ReadAll(file), std::string(10, '\0') + "q");
}

TEST(MemoryFileAppenable, FailedGrowthKeepsBlockAndSize)
{
    SB::MemoryFileAppenable file;
    ASSERT_TRUE(file.Write("keep", 4));
    file.Seek(size_t(1) << 60); // growth to 2^61 bytes cannot be satisfied
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_EQ(file.GetSize(), 4u);
    EXPECT_EQ(file.GetCapacity(), 50u);
    EXPECT_EQ(ReadAll(file), "keep");
    // SIZE_MAX - 1 plus 2 wraps round to 0, which would look like a write that fits if only the
    // sum were compared.
    file.Seek(SIZE_MAX - 1);
    EXPECT_FALSE(file.Write("xy", 2)) << "an end past the address space is refused";
    EXPECT_EQ(ReadAll(file), "keep");
}

TEST(MemoryFile, HugeSizeGivesInvalidFile)
{
    SB::MemoryFile file(nullptr, size_t(1) << 62);
    EXPECT_FALSE(file.Valid());
    // The size reads as 0 instead of the requested one, so nobody trusts a length with no memory
    // behind it.
    EXPECT_EQ(file.GetSize(), 0u);
    char c;
    EXPECT_FALSE(file.Read(&c, 1));
    EXPECT_FALSE(file.Write("x", 1));
}

TEST(DiskFile, OpenReadWriteSeekAndSize)
{
    TestUtil::TempDir dir;
    const auto path = (dir / "a.bin").string();
    {
        SB::DiskFile missing(path, SB::IFile::FILE_READ);
        EXPECT_FALSE(missing.Valid());
        SB::DiskFile bad(path, static_cast<SB::IFile::MODE>(9));
        EXPECT_FALSE(bad.Valid());
    }
    // Neither a failed read-mode open nor an unknown mode may leave a new file behind.
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        // The inner scope closes the stream, so its bytes are on disk before the next open.
        SB::DiskFile file(path, SB::IFile::FILE_WRITE);
        ASSERT_TRUE(file.Valid());
        EXPECT_EQ(file.GetPointerConst(), nullptr);
        EXPECT_EQ(file.GetPointer(), nullptr);
        EXPECT_TRUE(file.Write("hello", 5));
        file.Flush();
    }
    {
        SB::DiskFile file(path, SB::IFile::FILE_APPEND_UPDATE);
        ASSERT_TRUE(file.Valid());
        EXPECT_TRUE(file.Write(" world", 6));
    }
    EXPECT_EQ(TestUtil::ReadBytes(path).size(), 11u) << "append-update keeps the existing content";

    SB::DiskFile file(path, SB::IFile::FILE_READ);
    ASSERT_TRUE(file.Valid());
    file.Seek(3);
    EXPECT_EQ(file.GetSize(), 11u);
    EXPECT_EQ(file.Tell(), 3u) << "GetSize leaves the position alone";
    char buffer[16] = {};
    size_t got = 0;
    EXPECT_FALSE(file.Read(buffer, 16, &got));
    // 11 bytes minus position 3 leaves 8, with the same short-read rule as in the memory files.
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(std::string(buffer, 8), "lo world");
    EXPECT_FALSE(file.Write("x", 1)) << "a read-only stream refuses writes";

    // Open on a file that is already open replaces the stream and starts at 0. Update mode keeps
    // the content, so J overwrites only the h.
    EXPECT_TRUE(file.Open(path, SB::IFile::FILE_READ_UPDATE));
    EXPECT_EQ(file.Tell(), 0u);
    EXPECT_TRUE(file.Write("J", 1));
    EXPECT_FALSE(file.Open((dir / "none" / "x").string(), SB::IFile::FILE_READ));
    EXPECT_FALSE(file.Valid());
    // Nothing was flushed explicitly; the failed Open gave up the earlier stream, and that wrote
    // its buffered byte.
    EXPECT_EQ(TestUtil::ReadBytes(path)[0], 'J');

    SB::DiskFile created((dir / "c.bin").string(), SB::IFile::FILE_APPEND_UPDATE);
    EXPECT_TRUE(created.Valid()) << "append-update creates a missing file";
}
