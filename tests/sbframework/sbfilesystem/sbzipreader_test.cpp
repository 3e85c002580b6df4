/*
 * Tests SB::ZipReader by building archives in memory or with outside tools, opening them and
 * comparing names, contents, extracted files and log text with what is expected. Most failure
 * tests share one path: make a good archive, overwrite a few bytes at a known header offset, open
 * the result and check both the outcome and the report. The offsets follow the ZIP layout and the
 * 20-byte ZIP64 extra field found in archives from SB::ZipWriter, so a change to the headers it
 * writes moves them. A broken archive structure must make the whole reader invalid, while a broken
 * entry may only make that entry fail to open.
 */
#include <gtest/gtest.h>

#include "common/memorylimit.h"
#include "sbframework/sbfilesystem/ziptestutil.h"

#include <filesystem>
#include <map>
#include <thread>

using namespace ZipTest;
namespace fs = std::filesystem;

namespace
{
// name -> contents; names ending in "/" are directories.
using Tree = std::map<std::string, std::string>;

// Covers an empty file, nested folders, short text and larger binary data. The map sorts its keys,
// so "shaders/" comes before "shaders/basic.vs" and each listed folder is handled before what it
// holds.
const Tree& SampleTree()
{
    static const Tree tree = {
        {"README.txt", "what this holds\n"},
        {"empty.bin", ""},
        {"shaders/", ""},
        {"shaders/basic.vs", "void main() { gl_Position = vec4(0.0); }\n"},
        {"shaders/deep/", ""},
        {"shaders/deep/noise.bin", RandomBytes(7000, 5)},
        {"voxels.raw", VoxelBytes(60000)},
    };
    return tree;
}

std::string WriteTree(const Tree& tree, unsigned method, bool scramble, const char* key = "")
{
    return MakeArchive(
        [&](SB::ZipWriter& w) {
            for (const auto& [name, data] : tree)
            {
                if (name.back() == '/')
                    EXPECT_TRUE(w.AddDirectory(name.c_str(), scramble));
                else
                    EXPECT_TRUE(w.AddFile(name, HandleOver(data), method, scramble));
            }
        },
        key);
}

// The ASSERT leaves only this helper, not the calling test, so a caller that goes on to use the
// reader does so even after a failure here.
void ExpectTree(const SB::ZipReader& reader, const Tree& tree, const std::string& label)
{
    ASSERT_TRUE(reader.IsValid()) << label;
    for (const auto& [name, data] : tree)
    {
        if (name.back() == '/')
            EXPECT_TRUE(reader.DirExists(name)) << label << " " << name;
        else
            EXPECT_EQ(Contents(reader.OpenFile(name)), data) << label << " " << name;
    }
}

// Relies on the sorted order of the map: a folder is created before the files inside it are
// written.
void WriteTreeToDisk(const Tree& tree, const fs::path& root)
{
    fs::create_directories(root);
    for (const auto& [name, data] : tree)
    {
        if (name.back() == '/')
            fs::create_directories(root / name);
        else
            TestUtil::WriteBytes(root / name, data.data(), data.size());
    }
}

std::string ReadText(const fs::path& path)
{
    const auto bytes = TestUtil::ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The local header offset of the entry whose (plain) name is given.
size_t LocalHeaderOf(const std::string& archive, const std::string& name)
{
    // The first occurrence is the one in the local header, since the central directory repeats
    // names only after all entries. No earlier byte of the archive may spell the same name. The
    // name follows 30 bytes of fixed fields, hence the subtraction.
    size_t at = archive.find(name);
    EXPECT_NE(at, std::string::npos) << name;
    return at - 30;
}
} // namespace

TEST(ZipReader, OurArchivesReadBackForEveryMethod)
{
    // 0 and 8 are ZIP's stored and deflated methods. 30 is not one that Python's zipfile can read,
    // so the next test leaves it out.
    for (unsigned method : {0u, 8u, 30u})
        for (bool scramble : {false, true})
        {
            const std::string label = "method " + std::to_string(method) + (scramble ? " scrambled" : "");
            const std::string archive = WriteTree(SampleTree(), method, scramble, "tamBUSKwopelRIDnuvhaxy");
            // The reader gets the same key for plain archives as for scrambled ones, so a key must
            // not disturb entries that were written without scrambling.
            auto reader = ReaderOver(archive, "tamBUSKwopelRIDnuvhaxy");
            ExpectTree(*reader, SampleTree(), label);
            SB::FileHandle handle = reader->OpenFile("shaders/basic.vs");
            EXPECT_EQ(handle.GetPath(), "shaders/basic.vs");
            EXPECT_EQ(handle.Tell(), 0u);
            EXPECT_EQ(reader->GetFilePath(), "archive.zip");
        }
}

// Our stored and deflated archives pass python's zipfile test and extract byte-equal with it.
TEST(ZipReader, OurArchivesPassPythonZipfile)
{
    TestUtil::TempDir dir;
    for (unsigned method : {0u, 8u})
    {
        const std::string archive = WriteTree(SampleTree(), method, false);
        const auto zip = dir / ("m" + std::to_string(method) + ".zip");
        const auto out = dir / ("x" + std::to_string(method));
        TestUtil::WriteBytes(zip, archive.data(), archive.size());
        std::string output;
        const std::string python = LUMETRA_PYTHON;
        EXPECT_EQ(TestUtil::RunCommand(python + " -m zipfile -t " + TestUtil::ShellQuote(zip.string()) + " 2>&1",
                                       &output),
                  0);
        // The exit status is not enough: zipfile names a corrupted member and still ends normally.
        // Comparing the whole output catches that extra line, and 2>&1 brings error text into the
        // comparison.
        EXPECT_EQ(output, "Done testing\n") << output;
        EXPECT_EQ(TestUtil::RunCommand(python + " -m zipfile -e " + TestUtil::ShellQuote(zip.string()) + " " +
                                           TestUtil::ShellQuote(out.string()) + " 2>&1",
                                       &output),
                  0)
            << output;
        for (const auto& [name, data] : SampleTree())
            if (name.back() != '/')
            {
                auto bytes = TestUtil::ReadBytes(out / name);
                EXPECT_EQ(std::string(bytes.begin(), bytes.end()), data) << name;
            }
    }
}

// Archives made by Info-ZIP's zip (with its default extra fields) and by python's zipfile read
// back byte-equal.
TEST(ZipReader, ReadsArchivesOfOtherTools)
{
    TestUtil::TempDir dir;
    WriteTreeToDisk(SampleTree(), dir / "src");
    std::string output;
    // The command changes into this folder and packs ".", so entry names come out relative to the
    // tree's root, as in SampleTree.
    const std::string src = TestUtil::ShellQuote((dir / "src").string());
    for (const char* options : {"-r -9", "-r -0"})
    {
        // Character 4 of the options is the compression level, so "-r -9" gives zip9.zip and "-r
        // -0" gives zip0.zip.
        const auto zip = dir / (std::string("zip") + options[4] + ".zip");
        ASSERT_EQ(TestUtil::RunCommand("cd " + src + " && zip -q " + options + " " +
                                           TestUtil::ShellQuote(zip.string()) + " . 2>&1",
                                       &output),
                  0)
            << output;
        auto bytes = TestUtil::ReadBytes(zip);
        // Info-ZIP adds its time and owner fields to every local header.
        EXPECT_NE(GetAt<uint16_t>(std::string(bytes.begin(), bytes.begin() + 30), 28), 0u);
        auto reader = std::make_unique<SB::ZipReader>(
            SB::FileHandle(new SB::DiskFile(zip.string(), SB::IFile::FILE_READ), zip.string()));
        ExpectTree(*reader, SampleTree(), std::string("zip ") + options);
    }

    // The three archives put an entry's sizes in three different places: the plain header fields,
    // a ZIP64 extra field that is forced even for small entries, and a descriptor behind the data.
    // The reader has to find them in each.
    const std::string script = R"(
import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
def add(z, zip64):
    for root, dirs, files in sorted(os.walk(src)):
        rel = os.path.relpath(root, src)
        if rel != '.':
            z.mkdir(rel)
        for f in sorted(files):
            name = f if rel == '.' else rel + '/' + f
            with open(os.path.join(root, f), 'rb') as fh:
                data = fh.read()
            with z.open(name, 'w', force_zip64=zip64) as w:
                w.write(data)
for label, method, zip64 in (('deflated', zipfile.ZIP_DEFLATED, False), ('stored64', zipfile.ZIP_STORED, True)):
    with zipfile.ZipFile(os.path.join(out, label + '.zip'), 'w', method) as z:
        add(z, zip64)
# Written to a stream that cannot seek: sizes and CRC follow the data in descriptors.
class Stream:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open(os.path.join(out, 'streamed.zip'), 'wb') as f:
    with zipfile.ZipFile(Stream(f), 'w', zipfile.ZIP_DEFLATED) as z:
        add(z, False)
print('ok')
)";
    ASSERT_EQ(TestUtil::RunPython(script, {(dir / "src").string(), dir.Str()}, &output), 0) << output;
    for (const char* name : {"deflated.zip", "stored64.zip", "streamed.zip"})
    {
        auto bytes = TestUtil::ReadBytes(dir / name);
        if (std::string(name) == "streamed.zip")
        {
            // Byte 6 is the low byte of the first entry's flags, and bit 3 (value 8) says that a
            // data descriptor follows the data. Without this check the case could pass without
            // testing descriptors at all.
            EXPECT_EQ(bytes[6] & 8, 8) << "the streamed archive uses data descriptors";
        }
        auto reader = ReaderOver(std::string(bytes.begin(), bytes.end()));
        ExpectTree(*reader, SampleTree(), name);
    }
}

// Names that would leave the target folder are refused; nothing lands outside the target.
TEST(ZipReader, ExtractionStaysInsideTheTarget)
{
    TestUtil::TempDir dir;
    // The names climb out directly, climb out through an existing folder, start at the root, or
    // consist of nothing but a parent step. "a/../evil4.txt" would end up inside the target, yet
    // it is expected to be refused as well.
    const std::string script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.mkdir('a')
    z.writestr('a/good.txt', 'good')
    for name in ('../evil1.txt', 'a/../../evil2.txt', '/tmp/evil3.txt', 'a/../evil4.txt', '..', '../'):
        z.writestr(zipfile.ZipInfo(name), 'evil')
)";
    const auto zip = dir / "slip.zip";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {zip.string()}, &output), 0) << output;
    auto bytes = TestUtil::ReadBytes(zip);
    TestUtil::LogCapture log;
    auto reader = ReaderOver(std::string(bytes.begin(), bytes.end()));
    // A refused name costs only its own entry. The archive stays valid and a/good.txt must still
    // be extracted.
    ASSERT_TRUE(reader->IsValid());
    EXPECT_TRUE(log.Contains("name leaves the archive: ../evil1.txt")) << log.Text();
    EXPECT_TRUE(log.Contains("/tmp/evil3.txt")) << log.Text();
    EXPECT_FALSE(reader->FileExists("../evil1.txt"));
    EXPECT_FALSE(reader->FileExists("a/../evil4.txt"));

    // The target lies two levels down, so a file that climbed one step would land in "deep", still
    // within the temporary folder where the listing below would show it. Neither level exists yet,
    // so UnzipTo has to create both.
    const auto target = dir / "deep" / "target";
    EXPECT_TRUE(reader->UnzipTo(target.string()));
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(dir.Path()))
        found.push_back(fs::relative(item.path(), dir.Path()).string());
    // Directory iteration has no fixed order, so the list is sorted before it is compared.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"deep", "deep/target", "deep/target/a", "deep/target/a/good.txt",
                                               "slip.zip"}));
    // The absolute name would land outside the temporary folder, where the listing above cannot
    // see it.
    EXPECT_FALSE(fs::exists("/tmp/evil3.txt"));
}

TEST(ZipReader, UnzipToWritesTheTree)
{
    TestUtil::TempDir dir;
    auto reader = ReaderOver(WriteTree(SampleTree(), 8, true, "k"), "k");
    EXPECT_TRUE(reader->UnzipTo((dir / "out").string()));
    for (const auto& [name, data] : SampleTree())
    {
        if (name.back() == '/')
            EXPECT_TRUE(fs::is_directory(dir / "out" / name)) << name;
        else
        {
            auto bytes = TestUtil::ReadBytes(dir / "out" / name);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), data) << name;
        }
    }
    // A regular file stands where the target needs a parent folder, so creating "file/sub" must
    // fail.
    TestUtil::WriteBytes(dir / "file", "x", 1);
    TestUtil::LogCapture log;
    EXPECT_FALSE(reader->UnzipTo((dir / "file" / "sub").string())) << "a target that cannot be made fails";
}

// Damaged entries are errors, never silent success.
TEST(ZipReader, DamagedEntriesFail)
{
    const std::string text = "the plain text of a stored entry, long enough to matter";
    for (unsigned method : {0u, 8u, 30u})
    {
        const std::string good = MakeArchive([&](SB::ZipWriter& w) {
            w.AddFile("f.txt", HandleOver(text + text + text), method);
            w.AddFile("g.txt", HandleOver("second"), method);
        });
        const size_t header = LocalHeaderOf(good, "f.txt");
        // Steps over 30 bytes of fixed header, the 5 characters of "f.txt" and a 20-byte ZIP64
        // field. That field holds a 2-byte tag, a 2-byte length, the uncompressed size at offset 4
        // and the stored size at offset 12.
        const size_t data = header + 30 + 5 + 20;
        const uint64_t stored = GetAt<uint64_t>(good, header + 30 + 5 + 12);
        std::vector<std::pair<std::string, std::string>> cases;
        std::string crc = good;
        // The CRC field starts at offset 14 of the local header. One flipped bit leaves data and
        // sizes intact, so only a comparison of checksums can notice it.
        crc[header + 14] ^= 0x01;
        cases.push_back({"flipped CRC", crc});
        std::string body = good;
        // The middle of the stored bytes is hit, well away from the headers. For method 0 the
        // sizes still agree, which leaves the CRC to show the change.
        body[data + stored / 2] ^= 0x20;
        cases.push_back({"flipped data byte", body});
        std::string shorter = good;
        PutAt<uint64_t>(shorter, header + 30 + 5 + 12, stored - 3);
        cases.push_back({"stored size cut short", shorter});
        std::string longer = good;
        // Offset 4 of the ZIP64 field is the uncompressed size. Raising it by one makes the header
        // promise a byte that the data does not deliver.
        PutAt<uint64_t>(longer, header + 30 + 5 + 4, GetAt<uint64_t>(good, header + 30 + 5 + 4) + 1);
        cases.push_back({"uncompressed size off by one", longer});

        for (const auto& [label, bytes] : cases)
        {
            TestUtil::LogCapture log;
            auto reader = ReaderOver(bytes);
            // Opening the archive does not reveal damage inside an entry; it shows when that entry
            // is opened.
            ASSERT_TRUE(reader->IsValid()) << label;
            EXPECT_FALSE(reader->OpenFile("f.txt").Valid()) << method << " " << label;
            EXPECT_TRUE(log.Contains("E: Error decompressing f.txt\nFile:sbframework/sbfilesystem/sbzipreader"))
                << method << " " << label << "\n"
                << log.Text();
            // Holds even when f.txt has a wrong stored size, because the position of g.txt comes
            // from the central directory and not from adding up the sizes of earlier entries.
            EXPECT_EQ(Contents(reader->OpenFile("g.txt")), "second") << "other entries still open";
        }
    }
}

// Sizes, counts and lengths from the archive are bounded by the archive; bad ones end in an
// invalid reader with a report, never a crash, a huge allocation or a long loop.
TEST(ZipReader, DamagedArchivesAreInvalid)
{
    const std::string good = MakeArchive([](SB::ZipWriter& w) {
        w.AddDirectory("d/");
        w.AddFile("d/f.txt", HandleOver("contents"), 8);
    });
    const size_t size = good.size();
    // The archive ends with a 20-byte ZIP64 locator and a 22-byte end record, 42 bytes in all. The
    // locator keeps the position of the ZIP64 end record at its offset 8. This holds only while
    // the archive carries no trailing comment.
    const size_t end64 = GetAt<uint64_t>(good, size - 42 + 8);
    const size_t file = LocalHeaderOf(good, "d/f.txt");
    std::vector<std::pair<std::string, std::string>> cases;
    // Cutting 30 bytes removes the whole 22-byte end record and the last 8 bytes of the locator
    // before it.
    cases.push_back({"truncated", good.substr(0, size - 30)});
    cases.push_back({"shorter than an end record", good.substr(0, 20)});
    std::string count = good;
    // Offset 32 of the ZIP64 end record is the total entry count, and offset 48, patched below, is
    // where the central directory starts. A reader that reserved room for 2^40 entries, or looped
    // over them, would not finish.
    PutAt<uint64_t>(count, end64 + 32, uint64_t(1) << 40);
    cases.push_back({"hostile entry count", count});
    std::string offset = good;
    PutAt<uint64_t>(offset, end64 + 48, uint64_t(1) << 50);
    cases.push_back({"directory offset beyond the end", offset});
    std::string stored = good;
    // The 7 is the length of "d/f.txt", and 12 reaches the stored size in the ZIP64 field. A value
    // as large as 2^62 also tests that adding it to an offset is still recognised as past the end.
    PutAt<uint64_t>(stored, file + 30 + 7 + 12, uint64_t(1) << 62);
    cases.push_back({"stored size beyond the end", stored});
    std::string name = good;
    // Offset 26 of the local header is the name's length. The name itself stays as it was, so only
    // the claimed length is wrong.
    PutAt<uint16_t>(name, file + 26, 1024);
    cases.push_back({"name of 1024 bytes", name});
    std::string zeroName = good;
    PutAt<uint16_t>(zeroName, file + 26, 0);
    cases.push_back({"name of 0 bytes", zeroName});
    std::string local = good;
    // Replaces the "P" of the local header's signature, so the central directory points at
    // something that is no entry.
    local[file] = 'X';
    cases.push_back({"missing local header", local});

    for (const auto& [label, bytes] : cases)
    {
        TestUtil::LogCapture log;
        auto reader = ReaderOver(bytes);
        EXPECT_FALSE(reader->IsValid()) << label;
        EXPECT_TRUE(log.Contains("Zip file archive.zip")) << label << "\n" << log.Text();
        EXPECT_FALSE(reader->OpenFile("d/f.txt").Valid()) << label;
    }

    // Not an archive of this kind at all: invalid, with nothing logged.
    TestUtil::LogCapture log;
    EXPECT_FALSE(ReaderOver("")->IsValid());
    // Longer than the 22 bytes of an end record, so it cannot be turned away for its length alone.
    EXPECT_FALSE(ReaderOver("GIF89a and more bytes than an end record takes")->IsValid());
    EXPECT_FALSE(std::make_unique<SB::ZipReader>(SB::FileHandle())->IsValid());
    EXPECT_EQ(log.Text(), "");
}

// The lookups and directory rules of the format.
TEST(ZipReader, LookupsAndTreeRules)
{
    TestUtil::LogCapture log;
    // Files get ids in the order they are added and folder entries take none: a/b.txt is 0, the
    // two x.txt are 1 and 2, orphan/c.txt is 3, e/in.txt is 4, lz4empty is 5 and method12 is 6.
    const std::string archive = MakeArchive([](SB::ZipWriter& w) {
        w.AddDirectory("a/");
        w.AddFile("a/b.txt", HandleOver("b"), 0);
        w.AddFile("x.txt", HandleOver("first"), 0);
        w.AddFile("x.txt", HandleOver("second"), 0);
        w.AddFile("orphan/c.txt", HandleOver("c"), 0);
        w.AddDirectory("e/");
        w.AddFile("e/in.txt", HandleOver("in"), 0);
        w.AddDirectory("e/");
        w.AddDirectory("p/q/");
        w.AddFile("lz4empty", HandleOver(""), 30);
        w.AddFile("method12", HandleOver("m"), 0);
    });
    std::string patched = archive;
    // Offset 8 of the local header is the method. The number is patched in after writing, and it
    // must not spoil the archive: the entry fails only when it is opened.
    PutAt<uint16_t>(patched, LocalHeaderOf(archive, "method12") + 8, 12);
    auto reader = ReaderOver(patched);
    ASSERT_TRUE(reader->IsValid());
    EXPECT_EQ(log.Text(), "") << "folders that names imply are no fault";

    EXPECT_EQ(Contents(reader->OpenFile("a/./b.txt")), "b");
    EXPECT_FALSE(reader->FileExists("A/b.txt")) << "lookups are byte-exact";
    EXPECT_TRUE(reader->DirExists(""));
    EXPECT_TRUE(reader->DirExists("a"));
    EXPECT_FALSE(reader->DirExists("a/b.txt"));
    EXPECT_FALSE(reader->FileExists("a"));
    EXPECT_EQ(Contents(reader->OpenFile("x.txt")), "second") << "a later entry of a name wins the path";
    EXPECT_EQ(Contents(reader->OpenFileById(1)), "first") << "both keep their ids";
    EXPECT_EQ(Contents(reader->OpenFileById(2)), "second");
    EXPECT_EQ(Contents(reader->OpenFile("orphan/c.txt")), "c") << "an entry without its folder entry";
    EXPECT_TRUE(reader->DirExists("orphan"));
    EXPECT_EQ(Contents(reader->OpenFileById(3)), "c");
    EXPECT_TRUE(reader->DirExists("e"));
    EXPECT_EQ(Contents(reader->OpenFile("e/in.txt")), "in") << "a second folder entry keeps what the first holds";
    EXPECT_TRUE(reader->DirExists("p")) << "a folder entry implies its parents";
    EXPECT_TRUE(reader->DirExists("p/q"));
    EXPECT_FALSE(reader->OpenFile("missing.txt").Valid());

    // An empty file has to give a valid handle of size 0, since an invalid handle is how a failed
    // open is reported.
    SB::FileHandle empty = reader->OpenFile("lz4empty");
    EXPECT_TRUE(empty.Valid());
    EXPECT_EQ(empty.GetSize(), 0u);

    log.Clear();
    EXPECT_FALSE(reader->OpenFile("method12").Valid());
    EXPECT_TRUE(log.Contains("E: file has unsupported compression method. method12\n")) << log.Text();
    // Ids run from 0 to 6, so -1 and 7 are the nearest values outside the range on either side.
    const int count = 7;
    for (int id : {-1, count})
    {
        log.Clear();
        EXPECT_FALSE(reader->OpenFileById(id).Valid());
        EXPECT_TRUE(log.Contains("E: Zip file archive.zip has no ID " + std::to_string(id) + " to open.\n"))
            << log.Text();
    }
}

// An archive as python's zipfile writes it by default: no folder entries, nested names, and a
// folder entry that comes after the files inside it. Every file is found by its path, the folders
// the names imply exist, and extraction gives what python's own extraction gives. The same
// archive damaged opens invalid and extracts nothing, reporting why.
TEST(ZipReader, ArchivesWithoutFolderEntries)
{
    TestUtil::TempDir dir;
    // The assert inside the script makes sure that writestr added no folder entries of its own,
    // since the test would otherwise miss its point. The folder "other" is added on purpose after
    // other/x.txt, and leaf.bin holds every byte value four times.
    const std::string script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('top.txt', 'top')
    z.writestr('sub/nums.txt', '1 2 3\n' * 50)
    z.writestr('sub/deeper/deepest/leaf.bin', bytes(range(256)) * 4)
    z.writestr('other/x.txt', 'x')
    z.mkdir('other')
    z.writestr('other/y.txt', 'y')
    assert not any(i.is_dir() for i in z.infolist()[:4])
zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])
)";
    const auto zip = dir / "plain.zip";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {zip.string(), (dir / "python").string()}, &output), 0) << output;
    const auto bytes = TestUtil::ReadBytes(zip);
    const std::string archive(bytes.begin(), bytes.end());

    TestUtil::LogCapture log;
    auto reader = ReaderOver(archive);
    ASSERT_TRUE(reader->IsValid());
    EXPECT_EQ(log.Text(), "");
    // The two longer files are compared with what Python extracted, so their contents are not
    // spelled out a second time here.
    const std::map<std::string, std::string> files = {
        {"top.txt", "top"},
        {"sub/nums.txt", ReadText(dir / "python" / "sub" / "nums.txt")},
        {"sub/deeper/deepest/leaf.bin", ReadText(dir / "python" / "sub/deeper/deepest/leaf.bin")},
        {"other/x.txt", "x"},
        {"other/y.txt", "y"}};
    for (const auto& [name, data] : files)
    {
        EXPECT_TRUE(reader->FileExists(name)) << name;
        EXPECT_EQ(Contents(reader->OpenFile(name)), data) << name;
    }
    for (const char* folder : {"sub", "sub/deeper", "sub/deeper/deepest", "other"})
        EXPECT_TRUE(reader->DirExists(folder)) << folder;

    ASSERT_TRUE(reader->UnzipTo((dir / "ours").string()));
    // Both lists include folders as well as files, so a missing or surplus implied folder shows up
    // too.
    std::vector<std::string> python, ours;
    for (const auto& item : fs::recursive_directory_iterator(dir / "python"))
        python.push_back(fs::relative(item.path(), dir / "python").string());
    for (const auto& item : fs::recursive_directory_iterator(dir / "ours"))
    {
        const std::string name = fs::relative(item.path(), dir / "ours").string();
        ours.push_back(name);
        if (item.is_regular_file())
        {
            EXPECT_EQ(ReadText(item.path()), ReadText(dir / "python" / name)) << name;
        }
    }
    std::sort(python.begin(), python.end());
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, python);

    // Damage: the end record cut off, and a central directory header's signature broken.
    const size_t central = archive.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    std::string broken = archive;
    broken[central + 1] = 'X';
    const std::pair<const char*, std::string> damaged[] = {{"cut short", archive.substr(0, archive.size() - 10)},
                                                           {"broken central directory", broken},
                                                           {"not an archive", "plain text, no zip at all"}};
    for (const auto& [label, data] : damaged)
    {
        // Cleared in each round so that a report from one case cannot satisfy the next. After the
        // loop the log therefore holds only the last case, and the check below the loop depends on
        // "not an archive" staying last.
        log.Clear();
        auto bad = ReaderOver(data);
        EXPECT_FALSE(bad->IsValid()) << label;
        const auto target = dir / "damaged" / label;
        EXPECT_FALSE(bad->UnzipTo(target.string())) << label;
        EXPECT_FALSE(fs::exists(target)) << label << ": nothing is written";
        EXPECT_TRUE(log.Contains("E: Cannot extract archive.zip into " + target.string() + ": ")) << label << "\n"
                                                                                                    << log.Text();
    }
    EXPECT_TRUE(log.Contains(": the file is not a zip archive.")) << log.Text();
}

// A scrambled entry read with another key has a garbled name and fails to open.
TEST(ZipReader, WrongKey)
{
    for (unsigned method : {0u, 8u, 30u})
    {
        const std::string archive = MakeArchive(
            [&](SB::ZipWriter& w) { w.AddFile("name.txt", HandleOver(VoxelBytes(500)), method, true); }, "right");
        TestUtil::LogCapture log;
        auto reader = ReaderOver(archive, "other");
        // The key is not checked when the archive is opened, so a wrong one shows only in names
        // that are not found and in entries that fail.
        ASSERT_TRUE(reader->IsValid());
        EXPECT_FALSE(reader->FileExists("name.txt"));
        // The id is the only way to reach the entry, as its garbled name is not known. Method 0
        // matters here: stored bytes have no compressed stream that could break, so the wrong
        // contents themselves must be noticed.
        EXPECT_FALSE(reader->OpenFileById(0).Valid()) << method;
        EXPECT_TRUE(log.Contains("Error decompressing")) << log.Text();
    }
}

// Only the local headers count: a central directory that disagrees with them changes nothing.
TEST(ZipReader, CentralDirectoryOnlyGivesOffsets)
{
    const std::string archive = MakeArchive([](SB::ZipWriter& w) { w.AddFile("real.txt", HandleOver("data"), 8); });
    std::string patched = archive;
    // The last occurrence of the name is the central directory's copy, which follows 46 bytes of
    // fixed fields.
    const size_t central = patched.rfind("real.txt") - 46;
    // The new name has the same 8 characters, so nothing behind it moves and the offsets in the
    // end records stay right.
    patched.replace(central + 46, 8, "fake.txt");
    PutAt<uint16_t>(patched, central + 10, 0);       // method
    PutAt<uint64_t>(patched, central + 46 + 8 + 4, 999); // sizes in its ZIP64 field
    auto reader = ReaderOver(patched);
    EXPECT_EQ(Contents(reader->OpenFile("real.txt")), "data");
    EXPECT_FALSE(reader->FileExists("fake.txt"));
}

TEST(ZipReader, ConcurrentOpens)
{
    auto reader = ReaderOver(WriteTree(SampleTree(), 30, true, "k"), "k");
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so the counters need no lock, and they are read only
    // after every thread has been joined. One reader is shared by all four threads, which open 5
    // files 20 times each, 400 opens in total.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i)
                for (const auto& [name, data] : SampleTree())
                    if (name.back() != '/' && Contents(reader->OpenFile(name)) != data)
                        ++bad[t];
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(bad, std::vector<int>(4, 0));
}

// Entries larger than the reader's pieces (256 KiB) decode piece by piece, scrambled or not, for
// every method: opened whole, checked without being held, and extracted straight into files.
TEST(ZipReader, LargeEntriesDecodeInPieces)
{
    // Random bytes hardly shrink, so the noise spans several pieces in its compressed form too.
    // With pieces of 262144 bytes, 600001 makes two full ones and a last one of 75713, which tests
    // the short end.
    const std::string voxels = VoxelBytes(350000), noise = RandomBytes(600001, 9);
    for (bool scramble : {false, true})
        for (unsigned method : {0u, 8u, 30u})
        {
            SCOPED_TRACE(std::to_string(method) + (scramble ? " scrambled" : ""));
            const std::string archive = MakeArchive(
                [&](SB::ZipWriter& w)
                {
                    EXPECT_TRUE(w.AddFile("voxels.raw", HandleOver(voxels), method, scramble));
                    EXPECT_TRUE(w.AddFile("noise.bin", HandleOver(noise), method, scramble));
                },
                "key");
            auto reader = ReaderOver(archive, "key");
            ASSERT_TRUE(reader->IsValid());
            EXPECT_EQ(Contents(reader->OpenFile("voxels.raw")), voxels);
            EXPECT_EQ(Contents(reader->OpenFile("noise.bin")), noise);
            uint64_t size = 0;
            // Ids 0 and 1 follow the order of the two AddFile calls above. The check hands back
            // the decoded size and no contents.
            EXPECT_TRUE(reader->CheckFileById(0, &size));
            EXPECT_EQ(size, voxels.size());
            EXPECT_TRUE(reader->CheckFileById(1, &size));
            EXPECT_EQ(size, noise.size());
            TestUtil::TempDir dir;
            ASSERT_TRUE(reader->UnzipTo((dir / "out").string()));
            EXPECT_EQ(ReadText(dir / "out" / "voxels.raw"), voxels);
            EXPECT_EQ(ReadText(dir / "out" / "noise.bin"), noise);
        }
}

// A deflated entry of 300 MiB of zeros takes 300 KiB of the archive: checking it (as
// "lumetra-cli list" does) and extracting it decode it in pieces, within 64 MiB of heap. A
// compressed entry whose header claims more than kMaxDecodedEntryBytes is refused before anything
// is allocated for it, whatever its stored bytes; one that decodes past its claimed size fails.
TEST(ZipReader, CompressedEntriesAreDecodedWithinBounds)
{
    // 1.5 MiB of stored bytes relabelled as a deflated entry of 1.5 GiB.
    const std::string stored = RandomBytes(size_t(3) << 19, 4);
    std::string archive = MakeArchive([&](SB::ZipWriter& w) { w.AddFile("big.bin", HandleOver(stored), 0); });
    const size_t header = LocalHeaderOf(archive, "big.bin");
    PutAt<uint16_t>(archive, header + 8, 8);
    // 3 << 29 is 1610612736, above the limit of 1073741824. Against 1.5 MiB of stored bytes that
    // is a ratio of 1024 to 1, which deflate can just about reach, so the claim is not impossible
    // in itself and the limit has to refuse it.
    PutAt<uint64_t>(archive, header + 30 + 7 + 4, uint64_t(3) << 29);
    EXPECT_TRUE(TestUtil::RunWithinMemory(size_t(64) << 20, [&] {
        TestUtil::LogCapture log;
        auto reader = ReaderOver(archive);
        // Opening and checking are both tried, so neither way into the entry may skip the limit.
        const bool refused = reader->IsValid() && !reader->OpenFile("big.bin").Valid() && !reader->CheckFileById(0);
        return refused && log.Contains("E: Zip file archive.zip: entry big.bin would decode to 1610612736 bytes, more "
                                       "than the 1073741824 a compressed entry may hold.");
    }));

    // 300 MiB of zeros deflated by Python's zipfile. It comes after the relabelled entry: each check
    // runs in a child that takes the test's steps before it again, and the archive takes a while to make.
    TestUtil::TempDir dir;
    const std::string bomb = (dir / "zeros.zip").string();
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import sys, zipfile\n"
                                  "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                  "    with z.open('zeros.bin', 'w', force_zip64=True) as f:\n"
                                  "        for _ in range(300):\n"
                                  "            f.write(bytes(1 << 20))\n",
                                  {bomb}, &output),
              0)
        << output;
    // Makes sure the zeros really were deflated; a stored archive of 300 MiB would not test
    // decoding in pieces.
    ASSERT_LT(std::filesystem::file_size(bomb), size_t(1) << 20);
    EXPECT_TRUE(TestUtil::RunWithinMemory(size_t(64) << 20, [&] {
        // The archive is read from disk, so the 64 MiB are left for the reader's own work. Holding
        // the 314572800 decoded bytes at once would go far beyond them.
        SB::ZipReader reader(SB::FileHandle(new SB::DiskFile(bomb, SB::IFile::FILE_READ), bomb));
        uint64_t size = 0;
        return reader.IsValid() && reader.CheckFileById(0, &size) && size == uint64_t(300) << 20 &&
               reader.UnzipTo((dir / "out").string()) &&
               std::filesystem::file_size(dir / "out" / "zeros.bin") == uint64_t(300) << 20;
    }));

    // A deflated entry whose stream goes on past its claimed size.
    std::string longer = MakeArchive([](SB::ZipWriter& w) { w.AddFile("f.txt", HandleOver(std::string(5000, 'a')), 8); });
    const size_t at = LocalHeaderOf(longer, "f.txt");
    // The stream still decodes to 5000 bytes while the header now claims 4000. Returning the first
    // 4000 as if they were the whole file would be silent damage, so the open must fail.
    PutAt<uint64_t>(longer, at + 30 + 5 + 4, 4000);
    TestUtil::LogCapture log;
    EXPECT_FALSE(ReaderOver(longer)->OpenFile("f.txt").Valid());
    EXPECT_TRUE(log.Contains("Error decompressing f.txt")) << log.Text();
}
