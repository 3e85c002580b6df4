#include <gtest/gtest.h>

#include "common/testutil.h"
#include "projectfileio/project.h"
#include "sbframework/sbfilesystem/sbzipreader.h"

#include <cstring>
#include <filesystem>

namespace
{
// Runs the program with the arguments; output receives what it printed to both streams.
int RunCli(const std::string& arguments, std::string* output)
{
    return TestUtil::RunCommand(std::string(LUMETRA_BINARY_DIR) + "/tools/lumetra-cli " + arguments + " 2>&1",
                                output);
}
} // namespace

TEST(LumetraCli, PackAndList)
{
    TestUtil::TempDir dir;
    std::filesystem::create_directories(dir / "res" / "shaders" / "deep");
    TestUtil::WriteBytes(dir / "res" / "top.txt", "top", 3);
    TestUtil::WriteBytes(dir / "res" / "shaders" / "a.vs", "vertex", 6);
    TestUtil::WriteBytes(dir / "res" / "shaders" / "deep" / "b.fs", "", 0);
    const std::string archive = (dir / "data.sb").string();

    std::string output;
    ASSERT_EQ(
        RunCli("pack " + TestUtil::ShellQuote((dir / "res").string()) + " " + TestUtil::ShellQuote(archive),
               &output),
        0)
        << output;
    EXPECT_FALSE(std::filesystem::exists(archive + ".tmp"));
    ASSERT_EQ(RunCli("list " + TestUtil::ShellQuote(archive), &output), 0) << output;
    EXPECT_EQ(output,
              "top.txt\t3\nshaders/\nshaders/a.vs\t6\nshaders/deep/\nshaders/deep/b.fs\t0\n5 entries in " +
                  archive + "\n");

    // The entries are deflated and scrambled with the resource archive's key.
    SB::ZipReader reader(SB::FileHandle(new SB::DiskFile(archive, SB::IFile::FILE_READ), archive),
                         "tamBUSKwopelRIDnuvhaxy");
    SB::FileHandle file = reader.OpenFile("shaders/a.vs");
    ASSERT_TRUE(file.Valid());
    EXPECT_EQ(std::string(file.GetPointerConst(), file.GetSize()), "vertex");
    EXPECT_EQ(TestUtil::RunPython("import sys, zipfile\n"
                                  "z = zipfile.ZipFile(sys.argv[1]).infolist()\n"
                                  "print(sorted(i.compress_type for i in z), [i.flag_bits & 1 for i in z])\n",
                                  {archive}, &output),
              0);
    EXPECT_EQ(output, "[0, 0, 8, 8, 8] [1, 1, 1, 1, 1]\n") << "three deflated files, every entry scrambled";

    // Another key garbles the names: listing fails rather than showing wrong entries.
    EXPECT_NE(RunCli("list --key other " + TestUtil::ShellQuote(archive), &output), 0) << output;
}

TEST(LumetraCli, PackMergesFolders)
{
    TestUtil::TempDir dir;
    std::filesystem::create_directories(dir / "kept" / "shaders");
    std::filesystem::create_directories(dir / "made" / "shaders");
    std::filesystem::create_directories(dir / "made" / "Textures");
    TestUtil::WriteBytes(dir / "kept" / "shaders" / "a.vs", "vertex", 6);
    TestUtil::WriteBytes(dir / "made" / "shaders" / "b.fs", "fragment", 8);
    TestUtil::WriteBytes(dir / "made" / "Textures" / "t.pvr", "pvr", 3);
    const std::string archive = (dir / "data.sb").string();
    std::string output;
    ASSERT_EQ(RunCli("pack " + TestUtil::ShellQuote((dir / "kept").string()) + " " +
                         TestUtil::ShellQuote((dir / "made").string()) + " " + TestUtil::ShellQuote(archive),
                     &output),
              0)
        << output;
    ASSERT_EQ(RunCli("list " + TestUtil::ShellQuote(archive), &output), 0) << output;
    EXPECT_EQ(output, "Textures/\nTextures/t.pvr\t3\nshaders/\nshaders/a.vs\t6\nshaders/b.fs\t8\n5 entries in " + archive + "\n");

    // A file that two folders both give is refused, and no archive is left.
    TestUtil::WriteBytes(dir / "made" / "shaders" / "a.vs", "other", 5);
    const std::string second = (dir / "second.sb").string();
    EXPECT_EQ(RunCli("pack " + TestUtil::ShellQuote((dir / "kept").string()) + " " +
                         TestUtil::ShellQuote((dir / "made").string()) + " " + TestUtil::ShellQuote(second),
                     &output),
              1);
    EXPECT_NE(output.find("shaders/a.vs is given twice"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_FALSE(std::filesystem::exists(second + ".tmp"));
}

TEST(LumetraCli, Failures)
{
    TestUtil::TempDir dir;
    std::string output;
    EXPECT_EQ(RunCli("pack " + TestUtil::ShellQuote((dir / "none").string()) + " " +
                         TestUtil::ShellQuote((dir / "x.sb").string()),
                     &output),
              1);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.sb"));
    TestUtil::WriteBytes(dir / "not.sb", "plain text", 10);
    EXPECT_EQ(RunCli("list " + TestUtil::ShellQuote((dir / "not.sb").string()), &output), 1);
    EXPECT_EQ(RunCli("pack " + TestUtil::ShellQuote(dir.Str()) + " " +
                         TestUtil::ShellQuote((dir / "no" / "x.sb").string()),
                     &output),
              1)
        << output;
    EXPECT_EQ(RunCli("", &output), 2);
    EXPECT_NE(output.find("usage: lumetra-cli"), std::string::npos);
}

// The main job: a multi-page TIFF written by tifffile becomes a project that opens, with its
// summary printed; a missing input fails with a message.
TEST(LumetraCli, RunConvertsAnImageFile)
{
    TestUtil::TempDir dir;
    const std::string tiff = (dir / "stack.tif").string();
    std::string output;
    ASSERT_EQ(
        TestUtil::RunPython("import sys, numpy as np, tifffile\n"
                            "z, y, x = np.indices((20, 30, 40))\n"
                            "tifffile.imwrite(sys.argv[1], (x + 40 * y + 1200 * z).astype(np.uint16))\n",
                            {tiff}, &output),
        0)
        << output;
    ASSERT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote(tiff) + " --output " +
                         TestUtil::ShellQuote((dir / "out").string()),
                     &output),
              0)
        << output;
    for (const char* line :
         {"Converting ", "(40 x 30 x 20 voxels, 1 frame, 16-Bit, 1 channel)", "Levels      1 ",
          "Blocks      1 of 40 x 32 x 20 voxels", "Data type   16-Bit, 1 channel, 1 frame", "Time "})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "stack" / "stack.vxg"));

    EXPECT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote((dir / "none.tif").string()), &output), 1);
    EXPECT_NE(output.find("no such file or folder"), std::string::npos) << output;
}

// A folder of DICOM files converts into a project whose planes follow the series order: by
// Instance Number (here against the file names), or by image position when the files have no
// Instance Number. A file of another series in the folder is left out. Pixel Spacing "0.5\0.8"
// (rows first) makes voxels 0.8 wide and 0.5 high, in millimetres; signed samples shifted by the
// series minimum are told in the summary.
TEST(LumetraCli, RunConvertsADICOMFolder)
{
    TestUtil::TempDir dir;
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(R"(
import os, sys
import numpy as np
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
def write(folder, name, plane, series, **fields):
    os.makedirs(folder, exist_ok=True)
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(name, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SeriesNumber = series
    for key, value in fields.items():
        setattr(ds, key, value)
    ds.Rows, ds.Columns, ds.SamplesPerPixel, ds.BitsAllocated, ds.BitsStored = 20, 24, 1, 16, 16
    ds.PhotometricInterpretation, ds.PixelRepresentation = "MONOCHROME2", int(series == 6)
    ds.PixelSpacing = ["0.5", "0.8"]
    values = np.full((20, 24), plane * 1000 + 7, dtype=np.int32)
    if series == 6:  # signed samples, each plane's smallest -500
        values -= 500
        values[0, 0] = -500
    ds.PixelData = values.astype("<i2" if series == 6 else "<u2").tobytes()
    ds.save_as(os.path.join(folder, name), write_like_original=False)
out = sys.argv[1]
for z in range(6):  # plane z in the file whose name sorts last-first
    write(os.path.join(out, "indexed"), "im%d.dcm" % (5 - z), z, 4, InstanceNumber=z + 1, SliceLocation=str(2.0 * z))
write(os.path.join(out, "indexed"), "other.dcm", 9, 5, InstanceNumber=1)
for z, name in enumerate(("c.dcm", "a.dcm", "d.dcm", "b.dcm", "f.dcm", "e.dcm")):
    write(os.path.join(out, "positions"), name, z, 6, ImagePositionPatient=["0", "0", str(1.5 * z - 4)],
          SliceThickness="1.5")
)",
                                  {dir.Str()}, &output),
              0)
        << output;

    for (const char* folder : {"indexed", "positions"})
    {
        SCOPED_TRACE(folder);
        ASSERT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote((dir / folder).string()) + " --output " +
                             TestUtil::ShellQuote((dir / "out").string()),
                         &output),
                  0)
            << output;
        EXPECT_NE(output.find("(24 x 20 x 6 voxels, 1 frame, 16-Bit, 1 channel)"), std::string::npos) << output;
        EXPECT_NE(output.find(std::string("voxel 0.8 x 0.5 x ") + (folder[0] == 'i' ? "2 mm" : "1.5 mm")),
                  std::string::npos)
            << output;
        const bool shifted = folder[0] == 'p';
        EXPECT_EQ(output.find("Values      signed samples shifted by +500 (the series minimum -500 became 0)") !=
                      std::string::npos,
                  shifted)
            << output;
        if (folder[0] == 'i')
        {
            EXPECT_NE(output.find("Converting the 6 of 7 DICOM files that belong to the series of"),
                      std::string::npos)
                << output;
        }
        ProjectIO::Project project = ProjectIO::OpenProject((dir / "out" / folder).string());
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
        const Raster block = project.GetBlockSynchronous(0, 0, MemoryReservation(), false);
        ASSERT_TRUE(block.Valid());
        for (int z = 0; z < 6; ++z)
        {
            const uint16_t* row = reinterpret_cast<const uint16_t*>(block.GetScanLinePtr(10, z));
            EXPECT_EQ(row[12], z * 1000 + 7) << "plane " << z;
        }
    }
}

// A CZI and a LIF file made by the test-side generators convert into projects whose voxels
// are the files' planes.
TEST(LumetraCli, RunConvertsCZIAndLIFFiles)
{
    TestUtil::TempDir dir;
    std::string output;
    for (const char* script : {"czi_fixtures.py", "lif_fixtures.py"})
        ASSERT_EQ(TestUtil::RunCommand(std::string(LUMETRA_PYTHON) + " " +
                                           TestUtil::ShellQuote(TestUtil::SourceDir() + "/tests/foundation/voxels/" +
                                                                script) +
                                           " " + TestUtil::ShellQuote(dir.Str()),
                                       &output),
                  0)
            << script;
    const struct
    {
        const char* file;
        const char* summary;
        const char* voxel;
        int channels;
    } cases[] = {
        {"gray16_mosaic.czi", "(30 x 20 x 1 voxels, 1 frame, 16-Bit, 1 channel)", "voxel 1 x 1 x 2", 1},
        {"v2_u16_interleaved.lif", "(9 x 6 x 4 voxels, 1 frame, 16-Bit, 2 channels)", "voxel 1e-07 x 1e-07 x 3e-07", 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::filesystem::path input = dir / c.file;
        ASSERT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote(input.string()) + " --output " +
                             TestUtil::ShellQuote((dir / "out").string()),
                         &output),
                  0)
            << output;
        EXPECT_NE(output.find(c.summary), std::string::npos) << output;
        EXPECT_NE(output.find(c.voxel), std::string::npos) << output;
        ProjectIO::Project project = ProjectIO::OpenProject((dir / "out" / input.stem().string()).string());
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
        const Raster block = project.GetBlockSynchronous(0, 0, MemoryReservation(), false);
        ASSERT_TRUE(block.Valid());
        // Voxel (5, 3) of plane 0 against the generator's expected plane.
        const std::vector<unsigned char> reference =
            TestUtil::ReadBytes(dir / (input.stem().string() + ".ref"));
        const int width = c.channels == 1 ? 30 : 9;
        for (int channel = 0; channel < c.channels; ++channel)
        {
            uint16_t expected = 0, got = 0;
            std::memcpy(&expected, reference.data() + ((3 * width + 5) * c.channels + channel) * 2, 2);
            std::memcpy(&got, block.GetScanLinePtr(3, 0) + (5 * c.channels + channel) * 2, 2);
            EXPECT_EQ(got, expected) << "channel " << channel;
        }
    }
}

// An archive as python's zipfile writes it (no folder entries) lists every file and the folders
// its names imply.
TEST(LumetraCli, ListsArchivesWithoutFolderEntries)
{
    TestUtil::TempDir dir;
    const std::string archive = (dir / "plain.zip").string();
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import sys, zipfile\n"
                                  "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                  "    z.writestr('top.txt', 'top')\n"
                                  "    z.writestr('sub/nums.txt', '1 2 3')\n"
                                  "    z.writestr('sub/deep/leaf.txt', 'leaf!')\n",
                                  {archive}, &output),
              0)
        << output;
    ASSERT_EQ(RunCli("list --key '' " + TestUtil::ShellQuote(archive), &output), 0) << output;
    EXPECT_EQ(output, "top.txt\t3\nsub/\nsub/nums.txt\t5\nsub/deep/\nsub/deep/leaf.txt\t5\n5 entries in " + archive +
                          "\n");
}

namespace
{
// Writes 16-bit multi-page TIFFs with tifffile: name -> (pages, height, width); a page listed in
// `damaged` of a file gets its compressed strip overwritten, so that reading it fails.
void WriteStacks(const TestUtil::TempDir& dir, const std::string& stacks)
{
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(R"(
import sys, os, numpy as np, tifffile
folder = sys.argv[1]
for item in sys.argv[2].split(';'):
    name, shape, damaged = item.split(':')
    shape = tuple(int(v) for v in shape.split('x'))
    z, y, x = np.indices(shape)
    path = os.path.join(folder, name)
    tifffile.imwrite(path, (x + 40 * y + 1200 * z).astype(np.uint16), photometric='minisblack',
                     compression='zlib')
    if damaged:
        page = tifffile.TiffFile(path).pages[int(damaged)]
        offset, count = page.dataoffsets[0], page.databytecounts[0]
        with open(path, 'r+b') as f:
            f.seek(offset)
            f.write(bytes(range(7, 7 + count)) if count < 249 else bytes(range(249)) * (count // 249))
)",
                                  {dir.Str(), stacks}, &output),
              0)
        << output;
}
} // namespace

// A folder whose TIFF files differ is refused before anything is converted, naming the odd file;
// no project is made.
TEST(LumetraCli, RunRefusesAFolderOfMismatchedFiles)
{
    TestUtil::TempDir dir;
    std::filesystem::create_directories(dir / "planes");
    WriteStacks(dir, "planes/a.tif:6x30x40:;planes/b.tif:6x30x40:;planes/c.tif:6x31x40:");
    std::string output;
    EXPECT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote((dir / "planes").string()) + " --output " +
                         TestUtil::ShellQuote((dir / "out").string()),
                     &output),
              1)
        << output;
    EXPECT_NE(output.find("TIFF file " + (dir / "planes" / "c.tif").string() + " does not match the first file " +
                          (dir / "planes" / "a.tif").string() + ": planes of 40 x 31 pixels instead of 40 x 30"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Converting"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "planes"));
}

// A conversion in which reads fail exits with 1 and keeps its project only under a name that
// says it is incomplete; information lines stay out of the terminal unless --verbose asks for
// them, and reach the project's log.txt either way.
TEST(LumetraCli, RunWithFailedReadsFailsAndLogsQuietly)
{
    TestUtil::TempDir dir;
    WriteStacks(dir, "good.tif:6x30x40:;bad.tif:6x30x40:3");
    const std::string out = TestUtil::ShellQuote((dir / "out").string());
    std::string output;
    EXPECT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote((dir / "bad.tif").string()) + " --output " + out, &output), 1)
        << output;
    EXPECT_NE(output.find("conversion failed: 1 read of " + (dir / "bad.tif").string() +
                          " failed; the incomplete project is kept in " + (dir / "out" / "bad.incomplete").string()),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("E: Conversion: reading (0, 0, 3) size (40, 30, 1) of frame 0 gave no data"),
              std::string::npos)
        << output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "bad"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "bad.incomplete" / "bad.vxg"));
    EXPECT_EQ(output.find("I: "), std::string::npos) << output;

    for (bool verbose : {false, true})
    {
        ASSERT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote((dir / "good.tif").string()) + " --output " + out +
                             (verbose ? " --verbose" : ""),
                         &output),
                  0)
            << output;
        EXPECT_EQ(output.find("I: ") != std::string::npos, verbose) << output;
        EXPECT_NE(output.find("Blocks      1 of 40 x 32 x 8 voxels"), std::string::npos) << output;
        const auto log = TestUtil::ReadBytes(dir / "out" / "good" / "log.txt");
        const std::string text(log.begin(), log.end());
        EXPECT_EQ(text.rfind("Starting log.\n", 0), 0u) << text;
        EXPECT_NE(text.find("I: "), std::string::npos) << text;
    }
}
