// The narration file layout and the embedded-file rule, on hand-made bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/testutil.h"
#include "datalibraries/narrationfile.h"
#include "sbframework/sbfilesystem/sbfile.h"

namespace
{
// Serialises the record into a growing memory file and copies the result out. Pointer and size
// cover the file from its start, so the write position at the end does not matter.
std::string Bytes(const NarrationFile& record)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), boost::filesystem::path());
    SB::Serialise(file, record);
    return std::string(file.GetPointerConst(), file.GetSize());
}

// Reads a record from bytes. The memory file works directly on the local copy, which is gone on
// return, so the embedded files of the returned record must hold bytes of their own. Errors are
// not returned: a short input shows as a partly filled record and in the log.
NarrationFile Parse(const std::string& bytes)
{
    std::string copy = bytes;
    SB::FileHandle file(new SB::MemoryFileNoCopy(copy.data(), copy.size()), boost::filesystem::path());
    NarrationFile record;
    SB::Deserialise(file, record);
    return record;
}

// The whole content, whatever the file's position. The size is tested first so that no string is
// built from the pointer of an empty file.
std::string Contents(const SB::FileHandle& file)
{
    return file.GetSize() ? std::string(file.GetPointerConst(), file.GetSize()) : std::string();
}

// Bytes in the machine's own order. The expected texts, such as "\x01\x00" for version 1, are
// little-endian, so the tests hold on little-endian machines.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string U64(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
} // namespace

TEST(NarrationFile, EmptyRecordIs34Bytes)
{
    NarrationFile record;
    record.header.formatVersion = 1;
    record.header.minBuildNumber = 1234;
    const std::string bytes = Bytes(record);
    // Version, build number, two list counts, duration, then the sizes of recording and preview: 2
    // + 4 + 4 + 4 + 4 + 8 + 8 = 34.
    EXPECT_EQ(bytes, std::string("\x01\x00", 2) + U32(1234) + U32(0) + U32(0) + U32(0) + U64(0) + U64(0));
    EXPECT_EQ(bytes.size(), 34u);
}

TEST(NarrationFile, ListsEmbeddedFilesAndRepeatedWrites)
{
    NarrationFile record;
    record.header.formatVersion = 1;
    // The empty name must survive as an entry of its own, written as a bare length of 0.
    record.projectNames = {"ab", ""};
    record.supplementaryFilePaths = {"supplemental/\xc3\xa9.png"};
    record.narration.narrationDurationSeconds = 61;
    // A recording whose position is at its end after being written: written whole regardless.
    record.narration.recording.Write("\x01\x02\x03", 3);
    const std::string bytes = Bytes(record);
    // Offset 6 is just past version and build number. The list takes 4 for its count, 4 + 2 for
    // "ab" and 4 for the empty name, 14 in all.
    EXPECT_EQ(bytes.substr(6, 14), U32(2) + U32(2) + "ab" + U32(0));
    EXPECT_EQ(bytes.substr(20, 4), U32(1));
    // The length counts bytes, not characters: 13 for "supplemental/", 2 for the accented letter
    // and 4 for ".png" make 19.
    EXPECT_EQ(bytes.substr(24, 4), U32(19));
    EXPECT_EQ(bytes.substr(28, 19), "supplemental/\xc3\xa9.png") << "UTF-8 bytes as they are";
    EXPECT_EQ(bytes.substr(47, 4), U32(61));
    EXPECT_EQ(bytes.substr(51, 11), U64(3) + "\x01\x02\x03");
    // The last 8 bytes are the size of the empty preview, which has no content after it.
    EXPECT_EQ(bytes.size(), 51u + 11 + 8);
    EXPECT_EQ(Bytes(record), bytes) << "the same record writes the same bytes twice";

    const NarrationFile back = Parse(bytes);
    EXPECT_EQ(back.header.formatVersion, 1);
    EXPECT_EQ(back.projectNames, (std::vector<std::string>{"ab", ""}));
    EXPECT_EQ(back.narration.narrationDurationSeconds, 61);
    EXPECT_EQ(Contents(back.narration.recording), "\x01\x02\x03");
    EXPECT_EQ(back.narration.recording.Tell(), 3u) << "left at its end; readers rewind";
    EXPECT_EQ(back.preview.GetSize(), 0u);
    // An empty preview is still a usable file handle, not a null one.
    ASSERT_TRUE(back.preview.Valid());
}

TEST(NarrationFile, ShortAndHostileFilesGivePartialRecords)
{
    NarrationFile record;
    record.header.formatVersion = 1;
    record.header.minBuildNumber = 7;
    record.projectNames = {"Brain"};
    record.narration.narrationDurationSeconds = 5;
    record.narration.recording.Write("abcd", 4);
    const std::string bytes = Bytes(record);
    {
        // Cut after the duration (field 5).
        TestUtil::LogCapture log;
        // 6 bytes of header, 13 for the project list (4 + 4 + 5), 4 for the empty path list and 4
        // for the duration: 27 bytes. The next read, the recording's 64-bit size, finds nothing.
        const NarrationFile cut = Parse(bytes.substr(0, 6 + 13 + 4 + 4));
        EXPECT_EQ(cut.header.minBuildNumber, 7u);
        EXPECT_EQ(cut.projectNames, (std::vector<std::string>{"Brain"}));
        EXPECT_EQ(cut.narration.narrationDurationSeconds, 5);
        EXPECT_EQ(cut.narration.recording.GetSize(), 0u);
        EXPECT_EQ(cut.preview.GetSize(), 0u);
        EXPECT_TRUE(log.Contains("file.ReadUInt64(x)")) << log.Text();
        EXPECT_TRUE(log.Contains("IO Error"));
    }
    {
        // A recording size far beyond the file and a list count of 2^31 - 1: refused, no
        // allocation, the record stays empty there.
        TestUtil::LogCapture log;
        // The same 27 bytes, then a claimed recording size of 2^62 with only four bytes behind it.
        const std::string hostile = bytes.substr(0, 27) + U64(uint64_t(1) << 62) + "abcd";
        const NarrationFile big = Parse(hostile);
        EXPECT_EQ(big.narration.recording.GetSize(), 0u);
        const NarrationFile many = Parse(std::string("\x01\x00", 2) + U32(0) + U32(0x7FFFFFFF) + "xx");
        EXPECT_TRUE(many.projectNames.empty());
        EXPECT_TRUE(log.Contains("IO Error"));
    }
}
