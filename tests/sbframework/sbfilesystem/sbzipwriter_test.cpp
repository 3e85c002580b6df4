/*
 * Builds archives in memory and checks the writer from three sides: raw values at computed
 * offsets, a read back through ZipReader, and Python scripts that rebuild the records or open the
 * archive with zipfile. Most tests go through MakeArchive, which copies the bytes only after its
 * writer is destroyed; the failure tests drive a writer directly over a target that runs out of
 * room. Offsets add up from a 30-byte local header, the name and a 20-byte ZIP64 extra field, so
 * changing a name's length moves them.
 */
#include <gtest/gtest.h>

#include "sbframework/sbfilesystem/ziptestutil.h"

using namespace ZipTest;

namespace
{
// The records of a small archive, packed field by field from the format's tables by python's
// struct module, must equal our writer's bytes exactly.
const char* kLayoutScript = R"(
import struct, sys, zlib
ours = open(sys.argv[1], 'rb').read()
def local(name, method, crc, data, directory=False, flags=0):
    if directory:
        return struct.pack('<IHHHHHIIIHH', 0x04034B50, 62, flags, 0, 0, 0, 0, 0, 0, len(name), 0) + name
    return (struct.pack('<IHHHHHIIIHH', 0x04034B50, 62, flags, method, 0, 0, crc, 0xFFFFFFFF, 0xFFFFFFFF, len(name), 20)
            + name + struct.pack('<HHQQ', 1, 16, len(data), len(data)) + data)
def central(name, method, crc, size, offset, flags=0):
    return (struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 62, 62, flags, method, 0, 0, crc,
                        0xFFFFFFFF, 0xFFFFFFFF, len(name), 28, 0, 0, 0, 0, 0xFFFFFFFF)
            + name + struct.pack('<HHQQQ', 1, 24, size, size, offset))
hello = b'hello'
l1 = local(b'a/', 0, 0, b'', directory=True)
l2 = local(b'a/b.txt', 0, zlib.crc32(hello), hello)
cd = central(b'a/', 0, 0, 0, 0) + central(b'a/b.txt', 0, zlib.crc32(hello), 5, len(l1))
start = len(l1) + len(l2)
end64 = struct.pack('<IQHHIIQQQQ', 0x06064B50, 44, 62, 62, 0, 0, 2, 2, len(cd), start)
locator = struct.pack('<IIQI', 0x07064B50, 0, start + len(cd), 1)
end = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 2, 2, 0xFFFFFFFF, 0xFFFFFFFF, 0)
expected = l1 + l2 + cd + end64 + locator + end
if ours != expected:
    for i, (a, b) in enumerate(zip(ours, expected)):
        if a != b:
            print('first difference at', i); break
    print('sizes', len(ours), len(expected))
    sys.exit(1)
empty = open(sys.argv[2], 'rb').read()
assert empty == (struct.pack('<IQHHIIQQQQ', 0x06064B50, 44, 62, 62, 0, 0, 0, 0, 0, 0)
                 + struct.pack('<IIQI', 0x07064B50, 0, 0, 1)
                 + struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0)), empty.hex()
print('ok')
)";
} // namespace

TEST(ZipWriter, RecordLayoutMatchesTheFormatTables)
{
    TestUtil::TempDir dir;
    const std::string archive = MakeArchive([](SB::ZipWriter& w) {
        EXPECT_TRUE(w.AddDirectory("a/"));
        EXPECT_TRUE(w.AddFile("a/b.txt", HandleOver("hello"), 0));
    });
    // The callback neither adds an entry nor calls Finish, so the 56 + 20 + 22 = 98 bytes of end
    // records the script expects must be there once the writer has been destroyed.
    const std::string empty = MakeArchive([](SB::ZipWriter&) {});
    TestUtil::WriteBytes(dir / "a.zip", archive.data(), archive.size());
    TestUtil::WriteBytes(dir / "empty.zip", empty.data(), empty.size());
    std::string output;
    // A mismatch ends the script through sys.exit(1) or a failed assert, so the exit code decides;
    // the output is attached to show the first differing offset.
    EXPECT_EQ(TestUtil::RunPython(kLayoutScript, {(dir / "a.zip").string(), (dir / "empty.zip").string()}, &output),
              0)
        << output;
    EXPECT_EQ(output, "ok\n");

    // A writer without entries leaves an archive that does not start with a local header:
    // the reader treats it as invalid, silently.
    TestUtil::LogCapture log;
    EXPECT_FALSE(ReaderOver(empty)->IsValid());
    EXPECT_EQ(log.Text(), "");
}

TEST(ZipWriter, EmptyFilesAndScrambledEntries)
{
    const std::string archive = MakeArchive([](SB::ZipWriter& w) {
        EXPECT_TRUE(w.AddFile("lz4", HandleOver(""), 30));
        EXPECT_TRUE(w.AddFile("deflate", HandleOver(""), 8));
    });
    // Local ZIP64 fields: the LZ4 entry stores 0 bytes, the deflated one the 2-byte empty stream.
    EXPECT_EQ(GetAt<uint64_t>(archive, 30 + 3 + 12), 0u);
    // The first entry has no data, so the second header follows its extra field directly, at 53.
    // The stored size sits 12 bytes into an extra field, after a 2-byte id, a 2-byte length and
    // the 8-byte plain size.
    const size_t second = 30 + 3 + 20;
    EXPECT_EQ(GetAt<uint64_t>(archive, second + 30 + 7 + 12), 2u);
    auto reader = ReaderOver(archive);
    ASSERT_TRUE(reader->IsValid());
    EXPECT_EQ(Contents(reader->OpenFile("lz4")), "");
    EXPECT_EQ(Contents(reader->OpenFile("deflate")), "");

    // Scrambled: the stored name and bytes differ from the plain ones; CRC, sizes and method
    // stay those of the plain entry. The empty key scrambles too.
    const std::string text = "some text that is stored as it is";
    for (const char* key : {"", "secret"})
    {
        const std::string plain = MakeArchive([&](SB::ZipWriter& w) { w.AddFile("name.txt", HandleOver(text), 0); });
        const std::string mixed =
            MakeArchive([&](SB::ZipWriter& w) { w.AddFile("name.txt", HandleOver(text), 0, true); }, key);
        // Equal sizes show that scrambling inserts no header of its own. The offsets below hold
        // for both archives only because of this, hence the ASSERT.
        ASSERT_EQ(plain.size(), mixed.size());
        EXPECT_EQ(GetAt<uint16_t>(mixed, 6), 1u);
        // The 22 bytes from offset 8 run to the end of the local header, so time, date and the
        // name and extra lengths are compared too.
        EXPECT_EQ(mixed.substr(8, 22), plain.substr(8, 22)) << "method, CRC and sizes are those of the plain entry";
        EXPECT_NE(mixed.substr(30, 8), "name.txt");
        // After the 8-byte name the extra field fills bytes 38 to 57 and stays plain; the data
        // starts at 58.
        EXPECT_EQ(mixed.substr(38, 20), plain.substr(38, 20));
        EXPECT_NE(mixed.substr(58, text.size()), text);
        auto r = ReaderOver(mixed, key);
        EXPECT_EQ(Contents(r->OpenFile("name.txt")), text) << key;
    }
}

TEST(ZipWriter, RefusesBadNamesAndMethods)
{
    TestUtil::LogCapture log;
    const std::string archive = MakeArchive([](SB::ZipWriter& w) {
        EXPECT_FALSE(w.AddFile(std::string(1024, 'n'), HandleOver("x"), 0));
        // The longest accepted name has 1023 bytes. Success here, after a refusal, and the true
        // result of Finish below show that a rejected entry leaves the writer usable.
        EXPECT_TRUE(w.AddFile(std::string(1023, 'n'), HandleOver("x"), 0));
        EXPECT_FALSE(w.AddFile("", HandleOver("x"), 0));
        EXPECT_FALSE(w.AddFile("m", HandleOver("x"), 12));
        EXPECT_FALSE(w.AddFile("m", SB::FileHandle(), 0));
        EXPECT_TRUE(w.Finish());
        EXPECT_FALSE(w.AddDirectory("late/")) << "nothing is added after the end records";
    });
    EXPECT_TRUE(log.Contains("sbframework/sbfilesystem/sbzipwriter")) << log.Text();
    auto reader = ReaderOver(archive);
    EXPECT_TRUE(reader->FileExists(std::string(1023, 'n')));
    EXPECT_FALSE(reader->DirExists("late"));
}

// Every failed write is reported, and the writer stops writing into a damaged archive.
TEST(ZipWriter, ReportsFailedWrites)
{
    TestUtil::LogCapture log;
    std::string room(150, '\0');
    SB::FileHandle out(new SB::MemoryFileNoCopy(room.data(), room.size()), "small.zip");
    SB::ZipWriter writer(out);
    EXPECT_TRUE(writer.AddFile("one", HandleOver("1"), 0));
    // The first entry took 30 + 3 + 20 + 1 = 54 of the 150 bytes. This one needs 30 + 3 + 20 + 200
    // = 253 and cannot fit in the remaining 96.
    EXPECT_FALSE(writer.AddFile("two", HandleOver(std::string(200, '2')), 0));
    EXPECT_TRUE(log.Contains("small.zip")) << log.Text();
    // The earlier failure sticks: a valid small entry is refused, and Finish reports false however
    // often it is called.
    EXPECT_FALSE(writer.AddFile("three", HandleOver("3"), 0));
    EXPECT_FALSE(writer.Finish());
    EXPECT_FALSE(writer.Finish());

    // A full disk: stdio accepts the bytes into its buffer, the flush fails, Finish says so.
    if (std::FILE* probe = std::fopen("/dev/full", "wb"))
    {
        // The probe only finds out whether the device exists; systems without it skip this part.
        std::fclose(probe);
        log.Clear();
        SB::ZipWriter full(SB::FileHandle(new SB::DiskFile("/dev/full", SB::IFile::FILE_WRITE), "/dev/full"));
        // The result is left unchecked because buffered bytes may still count as written here; the
        // error must surface in Finish at the latest.
        full.AddFile("a", HandleOver("abc"), 8);
        EXPECT_FALSE(full.Finish());
        EXPECT_TRUE(log.Contains("/dev/full")) << log.Text();
    }
}

// More than 65,535 entries: the ZIP64 end record holds the count, the classic one its low bits;
// our reader and python's zipfile both see every entry.
TEST(ZipWriter, Zip64EntryCount)
{
    const int count = 70000;
    const std::string archive = MakeArchive([&](SB::ZipWriter& w) {
        for (int i = 0; i < count; ++i)
            w.AddFile(std::to_string(i), HandleOver(std::string(1, char('a' + i % 26))), 0);
    });
    const size_t size = archive.size();
    // The classic end record is the last 22 bytes, with its total entry count at offset 10. It
    // keeps 70000 - 65536 = 4464.
    EXPECT_EQ(GetAt<uint16_t>(archive, size - 22 + 10), uint16_t(count % 65536));
    // The 20-byte locator lies just before the classic record, hence 42 from the end; its offset 8
    // holds the position of the ZIP64 end record.
    const size_t end64 = GetAt<uint64_t>(archive, size - 42 + 8);
    EXPECT_EQ(GetAt<uint64_t>(archive, end64 + 24), uint64_t(count));
    EXPECT_EQ(GetAt<uint64_t>(archive, end64 + 32), uint64_t(count));

    auto reader = ReaderOver(archive);
    ASSERT_TRUE(reader->IsValid());
    EXPECT_EQ(reader->GetDirectory("")->m_files.size(), size_t(count));
    // 69999 = 26 * 2692 + 7, and 'a' + 7 is 'h'. The lookup by id below expects ids to follow the
    // order of adding.
    EXPECT_EQ(Contents(reader->OpenFile("69999")), "h");
    EXPECT_EQ(Contents(reader->OpenFileById(count - 1)), "h");

    TestUtil::TempDir dir;
    TestUtil::WriteBytes(dir / "big.zip", archive.data(), archive.size());
    std::string output;
    EXPECT_EQ(TestUtil::RunPython("import sys, zipfile\n"
                                  "z = zipfile.ZipFile(sys.argv[1])\n"
                                  "print(len(z.infolist()), z.read('69999').decode())\n",
                                  {(dir / "big.zip").string()}, &output),
              0);
    EXPECT_EQ(output, "70000 h\n");
}
