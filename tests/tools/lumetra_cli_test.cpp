#include <gtest/gtest.h>

#include "common/testutil.h"
#include "projectfileio/project.h"
#include "sbframework/sbfilesystem/sbzipreader.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
    ds.Rows, ds.Columns, ds.SamplesPerPixel, ds.BitsAllocated, ds.BitsStored = 20, 24, 1, 16, 16
    for key, value in fields.items():
        setattr(ds, key, value)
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
# Of the series, but its rows x columns of 16-bit samples (65535 x 65535) cannot be a plane.
write(os.path.join(out, "indexed"), "wrapped.dcm", 9, 4, InstanceNumber=7, Rows=65535, Columns=65535)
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
            EXPECT_NE(output.find("Converting the 6 of 8 DICOM files that belong to the series of"),
                      std::string::npos)
                << output;
            // The files left out are named with the reason.
            const std::string indexed = (dir / "indexed").string();
            EXPECT_NE(output.find("Left out    " + indexed + "/wrapped.dcm: it cannot be read ("), std::string::npos)
                << output;
            EXPECT_NE(output.find("Left out    " + indexed + "/other.dcm: it belongs to series 5, not to series 4"),
                      std::string::npos)
                << output;
            EXPECT_EQ(output.find("Left out    " + indexed + "/im"), std::string::npos) << output;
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
// are the files' planes, the CZI file's voxel size in micrometres. What the CZI reader warns of
// (scenes placed together, a SizeC the sub-blocks do not bear out) reaches the terminal, and so
// do the channels a project cannot hold (of six, the first four are converted); a file it refuses
// (a compressed plane among plain ones, a pixel type code of no type, 64-bit floats) ends the run
// with the reason. Float LIF channels convert into projects of floats or half floats.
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
        int width;
        int bytes; // of a channel's value
    } cases[] = {
        {"gray16_mosaic.czi", "(30 x 20 x 1 voxels, 1 frame, 16-Bit, 1 channel)", "voxel 1 x 1 x 2 \xCE\xBCm\n", 1, 30,
         2},
        {"v2_u16_interleaved.lif", "(9 x 6 x 4 voxels, 1 frame, 16-Bit, 2 channels)",
         "voxel 0.1 x 0.1 x 0.3 \xCE\xBCm\n", 2, 9, 2},
        // Float channels become a project of floats holding the file's values.
        {"float32.lif", "(9 x 5 x 3 voxels, 1 frame, Float, 1 channel)", "voxel 0.1 x 0.1 x 0.3 \xCE\xBCm\n", 1, 9, 4},
        {"float16.lif", "(7 x 4 x 2 voxels, 1 frame, Half-Float, 1 channel)", "voxel 0.1 x 0.1 x 0.3 \xCE\xBCm\n", 1, 7,
         2},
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
        for (int channel = 0; channel < c.channels; ++channel)
        {
            uint32_t expected = 0, got = 0;
            std::memcpy(&expected, reference.data() + ((3 * c.width + 5) * c.channels + channel) * c.bytes,
                        size_t(c.bytes));
            std::memcpy(&got, block.GetScanLinePtr(3, 0) + (5 * c.channels + channel) * c.bytes, size_t(c.bytes));
            EXPECT_EQ(got, expected) << "channel " << channel;
        }
    }

    ASSERT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote((dir / "scenes_stacked.czi").string()) +
                         " --output " + TestUtil::ShellQuote((dir / "out").string()),
                     &output),
              0)
        << output;
    EXPECT_NE(output.find("W: The CZI file holds 3 scenes (S 0, 1 and 2): they are placed together in one volume, each "
                          "at its position. The areas of scenes 0 and 1 overlap"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("File:"), std::string::npos) << output;
    EXPECT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote((dir / "compressed_plane.czi").string()) +
                         " --output " + TestUtil::ShellQuote((dir / "out").string()),
                     &output),
              1)
        << output;
    EXPECT_NE(output.find("cannot convert " + (dir / "compressed_plane.czi").string() +
                          ": The CZI file is refused: of its 3 full-resolution sub-blocks, 1 are compressed (1 zstd0), "
                          "and this reader reads uncompressed sub-blocks only\n"),
              std::string::npos)
        << output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "compressed_plane"));

    // A LIF file of three images: the run names the image it converts (an XZ scan over time, its
    // planes X by Z) and the two it leaves, with their sizes.
    const std::string series = (dir / "series.lif").string();
    ASSERT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote(series) + " --output " +
                         TestUtil::ShellQuote((dir / "out").string()),
                     &output),
              0)
        << output;
    for (const std::string& line :
         {std::string(
              "W: The LIF image 1 of 3, 'xzt', has no Y axis: it is read as planes of X by Z voxels (16 x "
              "12), the file's Z on y.\n"),
          "W: The LIF file " + series +
              " holds 3 images: image 1 of 3, 'xzt', is read; the others are not: image 2, 'xzy' (X 9 x Z 4 "
              "x Y 7, 1 "
              "channel); image 3, 'lambda' (X 8 x Y 6 x emission wavelength 9, 1 channel).\n",
          "Converting " + series + ", image 1 of 3, 'xzt' (16 x 12 x 1 voxels, 5 frames, 8-Bit, 2 channels)",
          std::string("voxel 0.25 x 0.4 x 1 \xCE\xBCm\n")})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;

    const struct
    {
        const char* file;
        int status;
        std::string line;
    } told[] = {
        {"sizec4_over_2.czi", 0,
         "W: The CZI metadata give SizeC 4, but the sub-blocks hold 2 channels (C 0 and 1): the volume has those 2.\n"},
        {"channels_from_1.czi", 0, "(5 x 3 x 2 voxels, 1 frame, 8-Bit, 2 channels)"},
        {"channels6.czi", 0,
         (dir / "channels6.czi").string() + " holds 6 channels; a project holds at most 4, so the first 4 are "
                                            "converted\n"},
        {"pixel_code6.czi", 1,
         "cannot convert " + (dir / "pixel_code6.czi").string() +
             ": The CZI file holds 1 sub-block of pixel type code 6, which this reader does not read: it reads "
             "Gray8, Gray16 and Gray32 pixels\n"},
        {"float64.lif", 1,
         "cannot convert " + (dir / "float64.lif").string() + ": The LIF file " + (dir / "float64.lif").string() +
             " holds no image with X and Y (or X and Z) axes that can be read; it holds 1 image: image 1, 'doubles' "
             "(X 4 x Y 3, 1 channel), which cannot be read: its channels hold 64-bit floats, which a project cannot "
             "hold (it holds 16 and 32-bit floats)\n"},
    };
    for (const auto& c : told)
    {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote((dir / c.file).string()) + " --output " +
                             TestUtil::ShellQuote((dir / "out").string()) + " --overwrite",
                         &output),
                  c.status)
            << output;
        EXPECT_NE(output.find(c.line), std::string::npos) << output;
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

// A conversion in which a read fails stops, exits with 1 and keeps its project only under a name
// that says it is incomplete, telling why in one line (the read and what its reader reported);
// the error lines behind it and information lines stay out of the terminal unless --verbose
// asks for them, and reach the project's log.txt either way.
TEST(LumetraCli, RunWithFailedReadsFailsAndLogsQuietly)
{
    TestUtil::TempDir dir;
    WriteStacks(dir, "good.tif:6x30x40:;bad.tif:6x30x40:3");
    const std::string out = TestUtil::ShellQuote((dir / "out").string());
    std::string output;
    EXPECT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote((dir / "bad.tif").string()) + " --output " + out, &output), 1)
        << output;
    EXPECT_NE(output.find("conversion failed: 1 read of " + (dir / "bad.tif").string() +
                          " failed (reading (0, 0, 3) size (40, 30, 1) of frame 0 gave no data: TIFF file " +
                          (dir / "bad.tif").string()),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("); the incomplete project is kept in " + (dir / "out" / "bad.incomplete").string() + "\n"),
              std::string::npos)
        << output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "bad"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "bad.incomplete" / "bad.vxg"));
    for (const char* piece : {"I: ", "E: "})
        EXPECT_EQ(output.find(piece), std::string::npos) << piece << "\n" << output;
    {
        const auto log = TestUtil::ReadBytes(dir / "out" / "bad.incomplete" / "log.txt");
        EXPECT_NE(std::string(log.begin(), log.end()).find("E: Conversion: reading (0, 0, 3) size (40, 30, 1) of frame 0"),
                  std::string::npos);
    }

    for (bool verbose : {false, true})
    {
        ASSERT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote((dir / "good.tif").string()) + " --output " + out +
                             (verbose ? " --verbose --overwrite" : ""),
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

namespace
{
// Runs the program with the arguments and no display, and without xvfb-run within reach: what
// is told about the arguments must not wait for a virtual display. stdoutOnly: output receives
// the standard output alone. stdoutFile: output receives the error stream alone, and the
// standard output goes to that file.
int RunCliHeadless(const std::string& arguments, std::string* output, bool stdoutOnly = false,
                   const std::string& stdoutFile = "")
{
    return TestUtil::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY PATH=/nonexistent " +
                                    std::string(LUMETRA_BINARY_DIR) + "/tools/lumetra-cli " + arguments +
                                    (stdoutOnly           ? " 2>/dev/null"
                                     : stdoutFile.empty() ? " 2>&1"
                                                          : " 2>&1 >" + TestUtil::ShellQuote(stdoutFile)),
                                output);
}
} // namespace

// --help prints the usage with every option on the standard output and exits with 0; a wrong
// argument prints the reason and the usage and exits with 2, before any virtual display.
TEST(LumetraCli, HelpAndWrongArguments)
{
    const struct
    {
        const char* arguments;
        int status;
        std::vector<const char*> shown;
    } cases[] = {
        {"--help",
         0,
         {"usage: lumetra-cli COMMAND", "lumetra-cli run [INPUT]", "lumetra-cli view PROJECT",
          "lumetra-cli pack", "lumetra-cli list"}},
        {"help", 0, {"usage: lumetra-cli COMMAND"}},
        {"run --help",
         0,
         {"usage: lumetra-cli run", "INPUT", "--output DIR", "--name NAME", "--verbose", "--picture PNG",
          "--no-picture", "--help", "log.txt"}},
        {"run stack.tif --no-picture -h", 0, {"usage: lumetra-cli run"}},
        {"view --help", 0, {"usage: lumetra-cli view PROJECT", "--verbose", "--help", "Escape"}},
        {"pack --help", 0, {"usage: lumetra-cli pack [--key TEXT]"}},
        {"list --help", 0, {"usage: lumetra-cli list [--key TEXT]"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.arguments);
        std::string output;
        EXPECT_EQ(RunCliHeadless(c.arguments, &output, true), c.status) << output;
        for (const char* piece : c.shown)
            EXPECT_NE(output.find(piece), std::string::npos) << piece << "\n" << output;
    }

    const struct
    {
        const char* arguments;
        const char* reason;
        const char* usage;
    } wrong[] = {
        {"run --frob", "unknown option: \"--frob\"", "usage: lumetra-cli run"},
        {"run --no-picture --output", "this option needs a value: \"--output\"", "--picture PNG"},
        {"run a.tif b.tif", "unexpected argument (one INPUT at most): \"b.tif\"", "usage: lumetra-cli run"},
        {"view", "", "usage: lumetra-cli view PROJECT"},
        {"view a b", "unexpected argument (one PROJECT): \"b\"", "usage: lumetra-cli view PROJECT"},
        {"view --frob", "unknown option: \"--frob\"", "usage: lumetra-cli view PROJECT"},
        {"frob", "unknown command: \"frob\"", "usage: lumetra-cli COMMAND"},
        {"list", "", "usage: lumetra-cli list"},
    };
    TestUtil::TempDir dir;
    const std::filesystem::path standard = dir / "stdout.txt";
    for (const auto& c : wrong)
    {
        SCOPED_TRACE(c.arguments);
        std::string output;
        EXPECT_EQ(RunCliHeadless(c.arguments, &output, false, standard.string()), 2) << output;
        EXPECT_NE(output.find(c.reason), std::string::npos) << output;
        EXPECT_NE(output.find(c.usage), std::string::npos) << output;
        EXPECT_TRUE(std::filesystem::exists(standard));
        EXPECT_EQ(std::filesystem::file_size(standard), 0u) << "the usage of a wrong call goes to the error stream";
    }
}

// The terminal shows the tool's lines, the engine's errors and its warnings (here the
// libraries' own: libtiff's about a tag it does not know, libpng's about a damaged text chunk,
// libjpeg's about a cut file), each distinct warning once, also where the library repeats it
// for every page; the engine's information lines, the source locations of its reports and the
// lines of a report (the reader's assertion about a damaged page, whose failure the run's last
// line tells) go to the project's log.txt, and to the terminal only with --verbose. A refusal
// told in one line (DCMTK's damaged JPEG data in a DICOM file) shows nothing besides.
TEST(LumetraCli, RunShowsEngineWarningsOnTheTerminal)
{
    TestUtil::TempDir dir;
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(R"(
import io, os, struct, subprocess, sys, zlib
import numpy as np, tifffile
from PIL import Image
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
folder = sys.argv[1]
tifffile.imwrite(os.path.join(folder, 'tagged.tif'), np.full((4, 30, 40), 5, np.uint16), photometric='minisblack',
                 extratags=[(65000, 's', 0, 'x', False)])
# Twenty pages, each with a tag of its own that libtiff does not know: twenty distinct warnings.
with tifffile.TiffWriter(os.path.join(folder, 'tags.tif')) as tiff:
    for i in range(20):
        tiff.write(np.full((30, 40), i, np.uint16), photometric='minisblack', extratags=[(65000 + i, 's', 0, 'x', False)])
y, x = np.indices((48, 64))
plane = ((3 * x + y) % 256).astype(np.uint8)
# A text chunk whose CRC does not match, before IEND.
png = io.BytesIO()
Image.fromarray(plane).save(png, 'PNG')
png = png.getvalue()
chunk = b'tEXt' + b'Comment\x00hello'
damaged = struct.pack('>I', len(chunk) - 4) + chunk + struct.pack('>I', (zlib.crc32(chunk) ^ 1) & 0xffffffff)
end = png.rfind(b'IEND') - 4
open(os.path.join(folder, 'crc.png'), 'wb').write(png[:end] + damaged + png[end:])
# A JPEG file cut after two thirds of its bytes.
jpeg = io.BytesIO()
Image.fromarray(plane).save(jpeg, 'JPEG')
jpeg = jpeg.getvalue()
open(os.path.join(folder, 'cut.jpg'), 'wb').write(jpeg[:len(jpeg) * 2 // 3])
# A DICOM file compressed by dcmcjpeg, with bytes of its entropy-coded data overwritten.
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = FileDataset('plain', {}, file_meta=meta, preamble=b'\0' * 128)
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.Rows, ds.Columns, ds.SamplesPerPixel, ds.BitsAllocated, ds.BitsStored, ds.HighBit = 48, 64, 1, 8, 8, 7
ds.PhotometricInterpretation, ds.PixelRepresentation = 'MONOCHROME2', 0
ds.PixelData = plane.tobytes()
plain, compressed = os.path.join(folder, 'plain.dcm'), os.path.join(folder, 'huffman.dcm')
ds.save_as(plain, write_like_original=False)
subprocess.run(['dcmcjpeg', plain, compressed], check=True)
data = bytearray(open(compressed, 'rb').read())
start = data.find(b'\xff\xda') + 20
data[start:start + 40] = b'\xff\x00' * 20
open(compressed, 'wb').write(bytes(data))
)",
                                  {dir.Str()}, &output),
              0)
        << output;
    const std::string out = TestUtil::ShellQuote((dir / "out").string());
    const struct
    {
        const char* file;
        std::string logged; // the warning's line in the log
        const char* text;   // the library's words, which the terminal shows once
    } cases[] = {
        {"tagged.tif",
         "W: TIFF file " + (dir / "tagged.tif").string() +
             ", TIFFReadDirectory: Unknown field with tag 65000",
         "Unknown field with tag 65000"},
        {"crc.png", "W: PNG file " + (dir / "crc.png").string() + ": tEXt: CRC error", "CRC error"},
        {"cut.jpg", "W: JPEG decoder: Premature end of JPEG file", "Premature end"},
    };
    for (const auto& c : cases)
        for (bool verbose : {false, true})
        {
            SCOPED_TRACE(std::string(c.file) + (verbose ? " verbose" : " quiet"));
            // The second run of a file replaces the project of the first.
            RunCli("run --no-picture --overwrite " + TestUtil::ShellQuote((dir / c.file).string()) + " --output " +
                       out + (verbose ? " --verbose" : ""),
                   &output);
            EXPECT_NE(output.find("Converting "), std::string::npos) << output;
            EXPECT_NE(output.find(c.logged), std::string::npos) << output;
            EXPECT_EQ(output.find("I: ") != std::string::npos, verbose) << output;
            if (!verbose)
            {
                size_t times = 0;
                for (size_t at = output.find(c.text); at != std::string::npos; at = output.find(c.text, at + 1))
                    ++times;
                EXPECT_EQ(times, 1u) << output;
                EXPECT_EQ(output.find("File:"), std::string::npos) << output;
            }
            const std::string name = std::filesystem::path(c.file).stem().string();
            const auto log = TestUtil::ReadBytes(dir / "out" / name / "log.txt");
            const std::string text(log.begin(), log.end());
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        }

    // Of many distinct warnings, the first 16 are shown, then a line that says where the others are.
    ASSERT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote((dir / "tags.tif").string()) + " --output " + out,
                     &output),
              0)
        << output;
    size_t shown = 0;
    for (size_t at = output.find("W: TIFF file "); at != std::string::npos; at = output.find("W: TIFF file ", at + 1))
        ++shown;
    EXPECT_EQ(shown, 16u) << output;
    EXPECT_NE(output.find("Unknown field with tag 65015 "), std::string::npos) << output;
    EXPECT_EQ(output.find("Unknown field with tag 65016 "), std::string::npos) << output;
    EXPECT_NE(output.find("\n(the further warnings are in the log; --verbose shows them)\n"), std::string::npos)
        << output;
    {
        const auto log = TestUtil::ReadBytes(dir / "out" / "tags" / "log.txt");
        EXPECT_NE(std::string(log.begin(), log.end()).find("Unknown field with tag 65019 "), std::string::npos);
    }

    // DCMTK's JPEG decoder tells of damaged data only as a warning: the series is refused with
    // the decoder's words as the error, and nothing of the library's own output is shown besides.
    EXPECT_EQ(
        RunCli("run --no-picture " + TestUtil::ShellQuote((dir / "huffman.dcm").string()) + " --output " + out,
               &output),
        1)
        << output;
    EXPECT_NE(output.find("cannot convert " + (dir / "huffman.dcm").string() +
                          ": Cannot open the DICOM series: the first plane (" + (dir / "huffman.dcm").string() +
                          ") does not decode: the JPEG decoder reports damaged data: Corrupt JPEG data"),
              std::string::npos)
        << output;
    for (const char* piece : {"File:", "W: ", "I: "})
        EXPECT_EQ(output.find(piece), std::string::npos) << piece << "\n" << output;

    // A damaged page: the failed read is told in the run's last line, without its source
    // location; the assertion the reader raises goes to the log.
    WriteStacks(dir, "bad.tif:6x30x40:3");
    EXPECT_EQ(
        RunCli("run --no-picture " + TestUtil::ShellQuote((dir / "bad.tif").string()) + " --output " + out,
               &output),
        1)
        << output;
    EXPECT_NE(output.find("(reading (0, 0, 3) size (40, 30, 1) of frame 0 gave no data"), std::string::npos) << output;
    for (const char* piece : {"File:", "line:", "VXASSERT", "is false", "W: ", "E: "})
        EXPECT_EQ(output.find(piece), std::string::npos) << piece << "\n" << output;
    const auto log = TestUtil::ReadBytes(dir / "out" / "bad.incomplete" / "log.txt");
    const std::string text(log.begin(), log.end());
    for (const char* piece :
         {"VXASSERT failed at: foundation/voxels/tiffreader", "File:foundation/voxels/tiffreader"})
        EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
}

// A reader that repeats its warnings (libtiff warns of a page's unknown tag whenever a handle
// reads that page's directory) shows each distinct one once, also while the lines are held back
// during the conversion: the warning that only the last of 1,500 pages gives is on the terminal,
// and nothing was left out that a line would have to tell. Errors have a budget of their own:
// the error a stack's last file gives after 800 distinct warnings (16 shown, then the line that
// says the others are in the log) is shown when the run ends. The log has every line.
TEST(LumetraCli, RunShowsEveryDistinctWarningAndTheErrorsAfterMany)
{
    TestUtil::TempDir dir;
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(R"(
import os, struct, sys
import numpy as np, tifffile
folder = sys.argv[1]
with tifffile.TiffWriter(os.path.join(folder, 'pages.tif')) as tiff:
    for i in range(1500):
        tiff.write(np.full((30, 40), i % 256, np.uint16), photometric='minisblack',
                   extratags=[(65001 if i == 1499 else 65000, 's', 0, 'x', False)])
stack = os.path.join(folder, 'stack')
os.makedirs(stack)
for i in range(800):
    path = os.path.join(stack, 'p%04d.tif' % i)
    tifffile.imwrite(path, np.full((30, 40), i % 256, np.uint16), imagej=True,
                     extratags=[(65000, 's', 0, 'x', False)])
# The last file's link to a next directory points past its end: the reader reads its one page
# and tells the damage as an error.
data = bytearray(open(path, 'rb').read())
with tifffile.TiffFile(path) as tiff:
    offset = tiff.pages[0].offset
count = struct.unpack_from('<H', data, offset)[0]
struct.pack_into('<I', data, offset + 2 + 12 * count, len(data) + 1000)
open(path, 'wb').write(bytes(data))
)",
                                  {dir.Str()}, &output),
              0)
        << output;
    const auto count = [](const std::string& text, const std::string& piece)
    {
        size_t times = 0;
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
            ++times;
        return times;
    };
    const std::string further = "\n(the further warnings are in the log; --verbose shows them)\n";
    const std::string out = TestUtil::ShellQuote((dir / "out").string());

    const std::string pages = (dir / "pages.tif").string();
    ASSERT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote(pages) + " --output " + out, &output), 0) << output;
    for (int tag : {65000, 65001})
    {
        const std::string line = "W: TIFF file " + pages + ", TIFFReadDirectory: Unknown field with tag " +
                                 std::to_string(tag) + " (0x" + (tag == 65000 ? "fde8" : "fde9") + ") encountered\n";
        EXPECT_EQ(count(output, line), 1u) << tag << "\n" << output;
        const auto log = TestUtil::ReadBytes(dir / "out" / "pages" / "log.txt");
        EXPECT_NE(std::string(log.begin(), log.end()).find(line), std::string::npos) << tag;
    }
    EXPECT_EQ(output.find(further), std::string::npos) << output;
    EXPECT_EQ(count(output, "W: "), 2u) << output;

    const std::string stack = (dir / "stack").string();
    ASSERT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote(stack) + " --output " + out, &output), 0) << output;
    EXPECT_EQ(count(output, "W: TIFF file " + stack + "/p0"), 16u) << output;
    EXPECT_NE(output.find("W: TIFF file " + stack + "/p0015.tif, "), std::string::npos) << output;
    EXPECT_EQ(count(output, further), 1u) << output;
    EXPECT_NE(output.find("\nE: TIFF file " + stack +
                          "/p0799.tif is damaged: only its first page can be read, the directory of the next is lost ("),
              std::string::npos)
        << output;
    const auto log = TestUtil::ReadBytes(dir / "out" / "stack" / "log.txt");
    const std::string text(log.begin(), log.end());
    EXPECT_NE(text.find("W: TIFF file " + stack + "/p0798.tif, "), std::string::npos);
    EXPECT_NE(text.find("E: TIFF file " + stack + "/p0799.tif is damaged: "), std::string::npos);
}

namespace
{
// Bytes of a figure printed as "12.5 KiB" (B, KiB, MiB, GiB, TiB); -1 when text is not one.
double ParseBytes(const std::string& text)
{
    double value = 0.0;
    char unit[8] = {};
    int used = 0;
    if (std::sscanf(text.c_str(), "%lf %7s%n", &value, unit, &used) != 2 || size_t(used) != text.size())
        return -1.0;
    for (const char* name : {"B", "KiB", "MiB", "GiB", "TiB"})
    {
        if (std::strcmp(unit, name) == 0)
            return value;
        value *= 1024.0;
    }
    return -1.0;
}

// The line that starts with the label; empty when there is none.
std::string Line(const std::string& output, const std::string& label)
{
    const size_t line = output.find("\n" + label);
    if (line == std::string::npos)
        return {};
    const size_t end = output.find('\n', line + 1);
    return output.substr(line + 1, end == std::string::npos ? end : end - line - 1);
}

// The text between before and after on the line that starts with the label; empty when absent.
std::string Between(const std::string& output, const std::string& label, const std::string& before,
                    const std::string& after)
{
    const std::string text = Line(output, label);
    const size_t from = text.find(before);
    const size_t to = from == std::string::npos ? from : text.find(after, from + before.size());
    return to == std::string::npos ? std::string()
                                   : text.substr(from + before.size(), to - from - before.size());
}
} // namespace

// The summary of a small volume: the rate in a unit that shows it (48 KiB converted in well
// under a second is kilobytes per second, not "0 MB/s"), the memory the conversion held within
// its budget and the process's apart, no negative figure; on a terminal the progress bar gives
// a time left only once there is a rate to give it from.
TEST(LumetraCli, RunSummaryFigures)
{
    TestUtil::TempDir dir;
    WriteStacks(dir, "small.tif:12x40x50:");
    std::string output;
    ASSERT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote((dir / "small.tif").string()) + " --output " +
                         TestUtil::ShellQuote((dir / "out").string()),
                     &output),
              0)
        << output;
    const std::string seconds = Between(output, "Time ", "Time        ", " s (");
    const double rate = ParseBytes(Between(output, "Time ", " s (", "/s of voxels)"));
    ASSERT_FALSE(seconds.empty()) << output;
    ASSERT_GT(rate, 0.0) << output;
    // 50 x 40 x 12 16-bit voxels: 48000 bytes over the time printed (to its two decimals).
    EXPECT_NEAR(rate * std::stod(seconds), 48000.0, 48000.0 * 0.1 + rate * 0.006) << output;
    const double held =
        ParseBytes(Between(output, "Memory ", "Memory      ", " at most held by the conversion"));
    const double budget = ParseBytes(Between(output, "Memory ", "(its budget: ", "); "));
    const double process = ParseBytes(Between(output, "Memory ", "); ", " at most for the whole process"));
    // The whole volume was one leaf block, so the conversion held at least its 48000 bytes (a
    // run shorter than the polls of the progress still counts what it held).
    EXPECT_GE(held, 48000.0) << output;
    EXPECT_GT(budget, 0.0) << output;
    EXPECT_LE(held, budget) << output;
    EXPECT_GT(process, held) << output;
    for (const char* label : {"Size ", "Levels ", "Blocks ", "Data type ", "File ", "Time ", "Memory "})
    {
        const std::string line = Line(output, label);
        EXPECT_FALSE(line.empty()) << label << "\n" << output;
        for (size_t at = line.find('-'); at != std::string::npos; at = line.find('-', at + 1))
            EXPECT_FALSE(at + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[at + 1])))
                << line;
    }
    // (The figures' lines only: a temporary folder's name may hold "MB/s".)
    for (const char* label : {"File ", "Time ", "Memory "})
        EXPECT_EQ(Line(output, label).find("MB/s"), std::string::npos) << output;

    // On a terminal (a pseudo-terminal made by script): the bar redrawn in place. A time left
    // comes only with at least 1 % done and half a second elapsed.
    ASSERT_EQ(TestUtil::RunCommand(
                  "script -qec " +
                      TestUtil::ShellQuote(
                          std::string(LUMETRA_BINARY_DIR) + "/tools/lumetra-cli run --no-picture " +
                          TestUtil::ShellQuote((dir / "small.tif").string()) + " --name tty --output " +
                          TestUtil::ShellQuote((dir / "out").string())) +
                      " /dev/null",
                  &output),
              0)
        << output;
    int bars = 0;
    for (size_t at = output.find("\r["); at != std::string::npos; at = output.find("\r[", at + 1))
    {
        const size_t end = output.find_first_of("\r\n", at + 1);
        const std::string bar = output.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        float percent = -1.0f, elapsed = -1.0f;
        ASSERT_EQ(std::sscanf(bar.c_str() + std::min<size_t>(bar.size(), 43), "%f%% %f s elapsed", &percent,
                              &elapsed),
                  2)
            << bar;
        ++bars;
        if (bar.find("left") != std::string::npos)
        {
            EXPECT_GE(percent, 1.0f) << bar;
            EXPECT_GE(elapsed, 0.5f) << bar;
        }
    }
    EXPECT_GE(bars, 2) << output;
    EXPECT_NE(output.find("] 100.0%"), std::string::npos) << output;
}

// A project of the name the run would make is not replaced unless --overwrite asks for it: the
// existing project keeps every file.
TEST(LumetraCli, RunKeepsAnExistingProjectUnlessOverwriteIsGiven)
{
    TestUtil::TempDir dir;
    WriteStacks(dir, "one.tif:4x30x40:");
    const std::string run = "run --no-picture " + TestUtil::ShellQuote((dir / "one.tif").string()) + " --output " +
                            TestUtil::ShellQuote((dir / "out").string());
    std::string output;
    ASSERT_EQ(RunCli(run, &output), 0) << output;
    const std::filesystem::path vxg = dir / "out" / "one" / "one.vxg";
    const auto before = TestUtil::ReadBytes(vxg);
    ASSERT_FALSE(before.empty());
    std::ofstream(dir / "out" / "one" / "notes.txt") << "mine";

    EXPECT_EQ(RunCli(run, &output), 1) << output;
    EXPECT_NE(output.find((dir / "out" / "one").string() +
                          " already exists; give --overwrite to replace it, or --name for another name"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Converting"), std::string::npos) << output;
    EXPECT_EQ(TestUtil::ReadBytes(vxg), before);
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "one" / "notes.txt"));

    ASSERT_EQ(RunCli(run + " --overwrite", &output), 0) << output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "one" / "notes.txt"));
    EXPECT_EQ(ProjectIO::OpenProject((dir / "out" / "one").string()).GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(RunCli("", &output), 2);
    EXPECT_NE(output.find("[--overwrite]"), std::string::npos) << output;
}

// An Imaris file one of whose chunks cannot be read fails the run: exit status 1, the reason,
// and the project kept only as NAME.incomplete (never as a complete project with zeros).
TEST(LumetraCli, RunOfAnImarisFileWithADamagedChunkFails)
{
    TestUtil::TempDir dir;
    const std::string ims = (dir / "damaged.ims").string();
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(
                  "import sys, zlib, h5py, numpy as np\n"
                  "f = h5py.File(sys.argv[1], 'w')\n"
                  "image = f.create_group('DataSetInfo/Image')\n"
                  "for k, v in (('X', 24), ('Y', 16), ('Z', 8)):\n"
                  "    image.attrs[k] = np.array(list(str(v)), 'S1')\n"
                  "f.create_group('DataSetInfo/TimeInfo').attrs['FileTimePoints'] = np.array(['1'], 'S1')\n"
                  "d = f.create_dataset('DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data', shape=(8, 16, 24),\n"
                  "                     dtype=np.uint8, chunks=(8, 16, 12), compression='gzip')\n"
                  "d[:, :, :12] = 9\n"
                  "d.id.write_direct_chunk((0, 0, 12), zlib.compress(bytes(100)))\n",
                  {ims}, &output),
              0)
        << output;
    const std::string out = TestUtil::ShellQuote((dir / "out").string());
    EXPECT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote(ims) + " --output " + out, &output), 1) << output;
    EXPECT_NE(output.find("conversion failed: 1 read of " + ims + " failed (reading (0, 0, 0) size (24, 16, 8) of "
                          "frame 0 gave no data: Can not read DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data of "
                          "the HDF5 file: a chunk does not inflate to its 1536 bytes); the incomplete project is kept in " +
                          (dir / "out" / "damaged.incomplete").string() + "\n"),
              std::string::npos)
        << output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "damaged"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "damaged.incomplete" / "damaged.vxg"));
}

// A conversion stopped by an exception (here memory: no allocation above 32 MiB succeeds, and the
// volume's planes and blocks are 64 MiB) fails: exit status 1, the reason, NAME.incomplete.
TEST(LumetraCli, RunStoppedByAnExceptionFails)
{
    TestUtil::TempDir dir;
    const std::string tiff = (dir / "wide.tif").string();
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import sys, numpy as np, tifffile\n"
                                  "tifffile.imwrite(sys.argv[1], np.zeros((2, 8192, 8192), np.uint8),\n"
                                  "                 photometric='minisblack', compression='zlib')\n",
                                  {tiff}, &output),
              0)
        << output;
    EXPECT_EQ(TestUtil::RunCommand("ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=32:detect_leaks=0 " +
                                       std::string(LUMETRA_BINARY_DIR) + "/tools/lumetra-cli run --no-picture " +
                                       TestUtil::ShellQuote(tiff) + " --output " +
                                       TestUtil::ShellQuote((dir / "out").string()) + " 2>&1",
                                   &output),
              1)
        << output;
    EXPECT_NE(output.find("conversion failed: "), std::string::npos) << output;
    EXPECT_NE(output.find("the incomplete project is kept in " + (dir / "out" / "wide.incomplete").string()),
              std::string::npos)
        << output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "wide"));
}

namespace
{
// The lines of a text.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size())
    {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

size_t Occurrences(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}
} // namespace

// A TIFF stack cut to half its size (by tifffile as an ImageJ file and as a plain stack, and as
// tiffcp copies it) is a failed read: its planes are those its description states, the lost
// ones fail, the run exits with 1 and keeps its project as NAME.incomplete. The damage is told in
// one whole line, once (several threads read the file); the failed reads are told by the first
// few and counted.
TEST(LumetraCli, RunOfAStackCutShortFails)
{
    TestUtil::TempDir dir;
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(R"(
import os, subprocess, sys, numpy as np, tifffile
folder = sys.argv[1]
planes = (np.arange(40 * 30 * 30, dtype=np.uint32) % 65521).astype(np.uint16).reshape(40, 30, 30)
tifffile.imwrite(os.path.join(folder, 'ij.tif'), planes, imagej=True, metadata={'axes': 'ZYX'})
tifffile.imwrite(os.path.join(folder, 'plain.tif'), planes, photometric='minisblack')
subprocess.run(['tiffcp', os.path.join(folder, 'plain.tif'), os.path.join(folder, 'cp.tif')], check=True)
for name in ('ij', 'plain', 'cp'):
    path = os.path.join(folder, name + '.tif')
    data = open(path, 'rb').read()
    open(path, 'wb').write(data[:len(data) // 2])
)",
                                  {dir.Str()}, &output),
              0)
        << output;
    for (const char* name : {"ij", "plain", "cp"})
    {
        SCOPED_TRACE(name);
        const std::string tiff = (dir / (std::string(name) + ".tif")).string();
        EXPECT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote(tiff) + " --output " +
                             TestUtil::ShellQuote((dir / "out").string()),
                         &output),
                  1)
            << output;
        EXPECT_NE(output.find("(30 x 30 x 40 voxels, 1 frame, 16-Bit, 1 channel)"), std::string::npos) << output;
        // One line tells why: the page that cannot be read, and that the file is damaged. The
        // error lines behind it are in the log, whole (no line holds a second level prefix).
        const std::vector<std::string> lines = Lines(output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("conversion failed: ", 0), 0u) << output;
        EXPECT_NE(lines.back().find(" cannot be read: the file is damaged, only its first "), std::string::npos)
            << output;
        EXPECT_NE(lines.back().find("the incomplete project is kept in " +
                                    (dir / "out" / (std::string(name) + ".incomplete")).string()),
                  std::string::npos)
            << output;
        EXPECT_EQ(Occurrences(output, "E: "), 0u) << output;
        EXPECT_FALSE(std::filesystem::exists(dir / "out" / name));
        const auto logged = TestUtil::ReadBytes(dir / "out" / (std::string(name) + ".incomplete") / "log.txt");
        const std::string log(logged.begin(), logged.end());
        EXPECT_EQ(Occurrences(log, "E: TIFF file " + tiff + " is damaged: only "), 1u) << log;
        for (const std::string& line : Lines(log))
            EXPECT_EQ(Occurrences(line, "E: "), line.rfind("E: ", 0) == 0 ? 1u : 0u) << line;
        EXPECT_LE(Occurrences(log, "E: Conversion: reading "), 5u) << log;
    }
}

// A .tif file that libtiff cannot open (no TIFF header, a directory beyond the file's end) ends
// with one line naming the file and libtiff's reason, not the reader's bare "TIFFReader error".
TEST(LumetraCli, RunOfAFileThatIsNoTIFFSaysWhy)
{
    TestUtil::TempDir dir;
    std::string junk = "II*";
    junk += std::string(1, '\0') + std::string(200, '\xff');
    TestUtil::WriteBytes(dir / "junk.tif", junk.data(), junk.size());
    TestUtil::WriteBytes(dir / "empty.tif", "", 0);
    for (const char* name : {"junk.tif", "empty.tif"})
    {
        SCOPED_TRACE(name);
        const std::string tiff = (dir / name).string();
        std::string output;
        EXPECT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote(tiff) + " --output " +
                             TestUtil::ShellQuote((dir / "out").string()),
                         &output),
                  1)
            << output;
        const std::vector<std::string> lines = Lines(output);
        ASSERT_EQ(lines.size(), 1u) << output;
        const std::string prefix = "cannot read " + tiff + ": Cannot open TIFF file " + tiff + ": ";
        EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << output;
        EXPECT_GT(lines[0].size(), prefix.size() + 8) << output;
        EXPECT_EQ(output.find("TIFFReader error"), std::string::npos) << output;
    }
}

// OME-TIFF files written by tifffile whose OME-XML holds a megabyte-long DimensionOrder (which the
// reader refuses, quoting it) and a megabyte-long PhysicalSizeX (of which it warns): the refusal's
// one line and the warning's line each go out whole, once, at most 4 KiB of their text: their
// start and their end (the reason) around a mark that says how much was cut. The log keeps the
// warning the same way.
TEST(LumetraCli, RunTellsLongLinesWholeAndBounded)
{
    TestUtil::TempDir dir;
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(R"(
import os, sys, numpy as np, tifffile
def ome(order, size):
    return ('<?xml version="1.0" encoding="UTF-8"?><OME xmlns="http://www.openmicroscopy.org/Schemas/OME/2016-06">'
            '<Image ID="Image:0"><Pixels ID="Pixels:0" DimensionOrder="%s" Type="uint16" SizeX="8" SizeY="6" '
            'SizeZ="3" SizeC="1" SizeT="1" PhysicalSizeX="%s"><Channel ID="Channel:0:0" SamplesPerPixel="1"/>'
            '<TiffData/></Pixels></Image></OME>' % (order, size))
volume = np.arange(3 * 6 * 8, dtype=np.uint16).reshape(3, 6, 8)
for name, order, size in (("order", "X" * (1 << 20), "1.0"), ("size", "XYZCT", "9" * (1 << 20))):
    tifffile.imwrite(os.path.join(sys.argv[1], name + ".ome.tif"), volume, description=ome(order, size),
                     metadata=None, photometric="minisblack")
)",
                                  {dir.Str()}, &output),
              0)
        << output;
    const std::string out = TestUtil::ShellQuote((dir / "out").string());
    const auto cutOnce = [](const std::string& line) { return Occurrences(line, " bytes cut ...] ") == 1; };

    const std::string order = (dir / "order.ome.tif").string();
    EXPECT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote(order) + " --output " + out, &output), 1)
        << output.substr(0, 500);
    std::vector<std::string> lines = Lines(output);
    ASSERT_EQ(lines.size(), 1u) << output.substr(0, 500);
    const std::string refusal = "cannot read " + order + ": ";
    const std::string start = "The file cannot be read as its description states: its OME-XML gives the "
                              "DimensionOrder \"XXX";
    EXPECT_EQ(lines[0].rfind(refusal + start, 0), 0u) << lines[0].substr(0, 500);
    const std::string reason = "XXX\", which is none of XYZCT, XYZTC, XYCZT, XYCTZ, XYTZC, XYTCZ";
    EXPECT_EQ(lines[0].substr(lines[0].size() - reason.size()), reason);
    EXPECT_LE(lines[0].size(), refusal.size() + 4096);
    EXPECT_TRUE(cutOnce(lines[0]));

    const std::string size = (dir / "size.ome.tif").string();
    ASSERT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote(size) + " --output " + out, &output), 0)
        << output.substr(0, 500);
    lines = Lines(output);
    const std::string warning = "W: The OME-XML gives PhysicalSizeX=\"999";
    const std::string end = "999\"; the voxel size along X is not used";
    const auto told = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& line) { return line.rfind(warning, 0) == 0; });
    ASSERT_NE(told, lines.end()) << output.substr(0, 500);
    EXPECT_EQ(told->substr(told->size() - end.size()), end);
    EXPECT_LE(told->size() + 1, 4096u);
    EXPECT_TRUE(cutOnce(*told));
    // Nothing of it went out in pieces, and nothing was left out.
    EXPECT_EQ(Occurrences(output, "9999"), Occurrences(*told, "9999")) << output.substr(0, 500);
    EXPECT_EQ(output.find("further warnings"), std::string::npos) << output.substr(0, 500);
    const auto log = TestUtil::ReadBytes(dir / "out" / "size" / "log.txt");
    const std::string text(log.begin(), log.end());
    EXPECT_NE(text.find(*told + "\n"), std::string::npos) << text.substr(0, 500);
}

// A folder of PNG planes with one odd file among its good ones ends with the reason, naming the
// odd file, not with "holds no voxels".
TEST(LumetraCli, RunOfAPNGFolderWithAnOddFileSaysWhy)
{
    TestUtil::TempDir dir;
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(R"(
import os, sys, numpy as np
from PIL import Image
for folder, odd in (("garbage", None), ("size", (41, 50))):
    os.makedirs(os.path.join(sys.argv[1], folder))
    for i in range(30):
        shape = odd if (odd and i == 13) else (40, 50)
        Image.fromarray(np.full(shape, i, np.uint8)).save(os.path.join(sys.argv[1], folder, "p%02d.png" % i))
open(os.path.join(sys.argv[1], "garbage", "p13.png"), "wb").write(b"garbage" * 10)
)",
                                  {dir.Str()}, &output),
              0)
        << output;
    for (const char* folder : {"garbage", "size"})
    {
        SCOPED_TRACE(folder);
        const std::string planes = (dir / folder).string();
        EXPECT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote(planes) + " --output " +
                             TestUtil::ShellQuote((dir / "out").string()),
                         &output),
                  1)
            << output;
        const std::vector<std::string> lines = Lines(output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("cannot convert " + planes + ": PNG file " + planes + "/p13.png does not match "
                                     "the first file " + planes + "/p00.png: ",
                                     0),
                  0u)
            << output;
        EXPECT_EQ(output.find("holds no voxels"), std::string::npos) << output;
    }
}

// The project of an OME-TIFF "NAME.ome.tif" is named NAME; a picture asked for in a folder that
// does not exist is refused, naming the folder, before anything is converted.
TEST(LumetraCli, RunNamesOMEProjectsAndRefusesAMissingPictureFolder)
{
    TestUtil::TempDir dir;
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import sys, numpy as np, tifffile\n"
                                  "tifffile.imwrite(sys.argv[1], np.zeros((2, 3, 16, 16), np.uint8), ome=True,\n"
                                  "                 metadata={'axes': 'CZYX', 'Channel': {'Name': ['cube', 'ramp']}})\n",
                                  {(dir / "two_channels.ome.tif").string()}, &output),
              0)
        << output;
    const std::string out = TestUtil::ShellQuote((dir / "out").string());
    ASSERT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote((dir / "two_channels.ome.tif").string()) +
                         " --output " + out,
                     &output),
              0)
        << output;
    EXPECT_NE(output.find("Project     " + (dir / "out" / "two_channels" / "two_channels.vxg").string()),
              std::string::npos)
        << output;
    const std::string picture = (dir / "nowhere" / "p.png").string();
    EXPECT_EQ(RunCli("run " + TestUtil::ShellQuote((dir / "two_channels.ome.tif").string()) + " --name again" +
                         " --output " + out + " --picture " + TestUtil::ShellQuote(picture),
                     &output),
              1)
        << output;
    EXPECT_NE(output.find("cannot write " + picture + ": the folder " + (dir / "nowhere").string() +
                          " does not exist"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Converting"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

// An ImageJ hyperstack of more channels than a project holds converts its first four and says
// so; one of four channels converts without a word. tifffile reads each file's channel count
// back from its description.
TEST(LumetraCli, RunTellsOfChannelsBeyondFour)
{
    TestUtil::TempDir dir;
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(R"(
import os, sys, numpy as np, tifffile
folder = sys.argv[1]
# Written without axes, a 3-D array is a stack of channel pages to tifffile's ImageJ writer.
tifffile.imwrite(os.path.join(folder, 'sixty.tif'), np.zeros((60, 16, 24), np.uint8), imagej=True)
tifffile.imwrite(os.path.join(folder, 'six.tif'), np.zeros((3, 6, 16, 24), np.uint16), imagej=True,
                 metadata={'axes': 'ZCYX'})
tifffile.imwrite(os.path.join(folder, 'four.tif'), np.zeros((3, 4, 16, 24), np.uint16), imagej=True,
                 metadata={'axes': 'ZCYX'})
for name in ('sixty', 'six', 'four'):
    print(name, tifffile.TiffFile(os.path.join(folder, name + '.tif')).imagej_metadata.get('channels', 1))
)",
                                  {dir.Str()}, &output),
              0)
        << output;
    ASSERT_NE(output.find("sixty 60\nsix 6\nfour 4\n"), std::string::npos) << output;
    const struct
    {
        const char* name;
        int channels;
        int planes;
    } cases[] = {{"sixty", 60, 1}, {"six", 6, 3}, {"four", 4, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string tiff = (dir / (std::string(c.name) + ".tif")).string();
        ASSERT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote(tiff) + " --output " +
                             TestUtil::ShellQuote((dir / "out").string()),
                         &output),
                  0)
            << output;
        EXPECT_NE(output.find("(24 x 16 x " + std::to_string(c.planes) + " voxels, 1 frame, "), std::string::npos)
            << output;
        EXPECT_NE(output.find(", 4 channels) into "), std::string::npos) << output;
        const std::string note = tiff + " holds " + std::to_string(c.channels) +
                                 " channels; a project holds at most 4, so the first 4 are converted\n";
        EXPECT_EQ(output.find(note) != std::string::npos, c.channels > 4) << output;
        EXPECT_EQ(Occurrences(output, "so the first"), c.channels > 4 ? 1u : 0u) << output;
    }
}

// "make run" passes ARGS on to the tool and remakes the generated sample over the last one;
// once the dependencies are installed (the stamp newer than scripts/deps.txt) and the build
// configured, it does neither again. make -n shows what it would run.
TEST(LumetraCli, MakeRunTakesArgsAndSkipsWhatIsDone)
{
    TestUtil::TempDir dir;
    const std::string make = "make -n -C " + TestUtil::ShellQuote(TestUtil::SourceDir()) +
                             " --no-print-directory REL_DIR=" + TestUtil::ShellQuote((dir / "rel").string()) +
                             " DEPS_STAMP=" + TestUtil::ShellQuote((dir / "stamp").string()) + " run";
    std::string output;
    ASSERT_EQ(TestUtil::RunCommand(make + " 2>&1", &output), 0) << output;
    EXPECT_NE(output.find("scripts/install-deps.sh"), std::string::npos) << output;
    EXPECT_NE(output.find("cmake -S . -B " + (dir / "rel").string()), std::string::npos) << output;
    EXPECT_NE(output.find("tools/lumetra-cli run --overwrite --output " + (dir / "rel").string() + "/projects"),
              std::string::npos)
        << output;

    // Installed and configured: only the build and the run are left.
    TestUtil::WriteBytes(dir / "stamp", "", 0);
    std::filesystem::create_directories(dir / "rel");
    TestUtil::WriteBytes(dir / "rel" / "build.ninja", "", 0);
    ASSERT_EQ(TestUtil::RunCommand(make + " ARGS='--no-picture --verbose' 2>&1", &output), 0) << output;
    EXPECT_EQ(output.find("install-deps"), std::string::npos) << output;
    EXPECT_EQ(output.find("cmake -S"), std::string::npos) << output;
    EXPECT_NE(output.find("cmake --build " + (dir / "rel").string()), std::string::npos) << output;
    EXPECT_NE(output.find("run --overwrite --output " + (dir / "rel").string() + "/projects --no-picture --verbose"),
              std::string::npos)
        << output;
    // An input of the user's, or a name of the user's, is never replaced unasked.
    ASSERT_EQ(TestUtil::RunCommand(make + " INPUT=/data/stack.tif ARGS='--name mine' 2>&1", &output), 0) << output;
    EXPECT_NE(output.find("run \"/data/stack.tif\" --output"), std::string::npos) << output;
    EXPECT_EQ(output.find("--overwrite"), std::string::npos) << output;
    ASSERT_EQ(TestUtil::RunCommand(make + " ARGS='--name mine' 2>&1", &output), 0) << output;
    EXPECT_EQ(output.find("--overwrite"), std::string::npos) << output;
}

namespace
{
// Starts the program with the arguments, its output (both streams) going to the file; the
// child's process id, or -1.
// withoutDisplay: the program runs with no display, so that it draws under a virtual one of its
// own (with the leak check off: Mesa's driver leaves what it cannot free).
pid_t StartCli(const std::vector<std::string>& arguments, const std::filesystem::path& log, bool withoutDisplay = false)
{
    std::vector<std::string> words = {"/usr/bin/env"};
    if (withoutDisplay)
        words.insert(words.end(), {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "ASAN_OPTIONS=detect_leaks=0"});
    words.push_back(std::string(LUMETRA_BINARY_DIR) + "/tools/lumetra-cli");
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

std::string ReadText(const std::filesystem::path& file)
{
    const auto bytes = TestUtil::ReadBytes(file);
    return std::string(bytes.begin(), bytes.end());
}
} // namespace

// Ctrl-C or kill during a conversion stops it: the unfinished project is kept only as
// NAME.incomplete (as a failed conversion's is), the run says so in one line and exits with
// 128 + the signal's number, also when it draws under a virtual display of its own (whose
// server outlives the run's way out). The progress of the sample volume, one block, moves while
// it is read. "video" of the interrupted project is refused at once with the reason.
TEST(LumetraCli, RunEndedBySignalKeepsTheIncompleteProject)
{
    const struct
    {
        int signal;
        bool virtualDisplay;
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGINT, true}};
    for (const auto& c : cases)
    {
        const int signal = c.signal;
        SCOPED_TRACE(std::to_string(signal) + (c.virtualDisplay ? " under a virtual display" : ""));
        TestUtil::TempDir dir;
        const std::filesystem::path log = dir / "run.log";
        std::vector<std::string> arguments = {"run", "--output", (dir / "out").string()};
        if (!c.virtualDisplay)
            arguments.push_back("--no-picture");
        // The signal has to reach the run while it converts. The sample converts in well under a
        // second, so a stall of this test between the progress line and the signal (a busy
        // machine) can let the run end first: such a run, which exited with 0, is started again.
        int status = 0;
        std::string output;
        for (int attempt = 1; attempt <= 5; ++attempt)
        {
            std::filesystem::remove_all(dir / "out");
            std::filesystem::remove(log);
            const pid_t child = StartCli(arguments, log, c.virtualDisplay);
            ASSERT_GT(child, 0);
            // Progress within the block: a line above 0 % and below its end.
            bool moving = false;
            for (int wait = 0; wait < 6000 && !moving; ++wait)
            {
                const std::string text = ReadText(log);
                for (const std::string& line : Lines(text))
                {
                    double percent = 0.0;
                    moving = moving || (std::sscanf(line.c_str(), "converting: %lf%%", &percent) == 1 &&
                                        percent > 0.0 && percent < 99.0);
                }
                if (!moving)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(moving) << ReadText(log);
            kill(child, signal);
            ASSERT_EQ(waitpid(child, &status, 0), child);
            output = ReadText(log);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                break;
            std::printf("attempt %d: the run ended before the signal reached it; starting it again\n", attempt);
        }
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << output;
        const std::string kept = (dir / "out" / "sample.incomplete").string();
        EXPECT_NE(output.find("conversion interrupted by signal " + std::to_string(signal) + " (" + strsignal(signal) +
                              "); the incomplete project is kept in " + kept + "\n"),
                  std::string::npos)
            << output;
        // That line alone: no second word of the signal, nothing of a server gone before the run.
        EXPECT_EQ(Occurrences(output, "signal"), 1u) << output;
        EXPECT_EQ(output.find("XIO"), std::string::npos) << output;
        EXPECT_FALSE(std::filesystem::exists(dir / "out" / "sample"));
        EXPECT_TRUE(std::filesystem::exists(dir / "out" / "sample.incomplete" / "sample.vxg"));
        EXPECT_EQ(ProjectIO::OpenProject(kept + "/sample.vxg").GetStatus(), ProjectIO::PS_CONVERSION_WAS_INTERRUPTED);

        if (signal == SIGINT && !c.virtualDisplay)
        {
            std::string refused;
            EXPECT_EQ(RunCli("video " + TestUtil::ShellQuote(kept) + " --output " +
                                 TestUtil::ShellQuote((dir / "v.mp4").string()),
                             &refused),
                      1);
            EXPECT_EQ(refused, "cannot record " + kept + "/sample.vxg: its conversion was interrupted, so it holds no "
                                                       "index of its blocks (convert its input again)\n");
            EXPECT_FALSE(std::filesystem::exists(dir / "v.mp4"));
        }
    }
}

// DICOM files without a Series Number are grouped by their Series Instance UID, the series most
// files belong to is converted (a stray file that sorts first does not pick it), and every file
// left out is named with its reason. A folder given with a trailing slash names the project.
TEST(LumetraCli, RunGroupsDICOMFilesWithoutSeriesNumbersByTheirUID)
{
    TestUtil::TempDir dir;
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(R"(
import os, sys
import numpy as np
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
folder = os.path.join(sys.argv[1], "planes")
os.makedirs(folder)
def write(name, value, uid, rows, instance):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(name, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SeriesInstanceUID, ds.InstanceNumber = uid, instance
    ds.Rows, ds.Columns, ds.SamplesPerPixel, ds.BitsAllocated, ds.BitsStored = rows, 24, 1, 16, 16
    ds.PhotometricInterpretation, ds.PixelRepresentation = "MONOCHROME2", 0
    ds.PixelData = np.full((rows, 24), value, "<u2").tobytes()
    ds.save_as(os.path.join(folder, name), write_like_original=False)
series, stray = "1.2.3.4.100", "1.2.3.4.200"
write("img00.dcm", 999, stray, 30, 1)
for z in range(6):
    write("img%02d.dcm" % (z + 1), 100 * (z + 1), series, 20, z + 1)
write("img07.dcm", 777, series, 20, 3)  # the Instance Number of img03.dcm
print(all("SeriesNumber" not in __import__("pydicom").dcmread(os.path.join(folder, f)) for f in os.listdir(folder)))
)",
                                  {dir.Str()}, &output),
              0)
        << output;
    ASSERT_EQ(output, "True\n");
    const std::string planes = (dir / "planes").string();
    ASSERT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote(planes + "/") + " --output " +
                         TestUtil::ShellQuote((dir / "out").string()),
                     &output),
              0)
        << output;
    EXPECT_NE(output.find("Converting the 6 of 8 DICOM files that belong to the series of " + planes + "/img01.dcm\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Left out    " + planes + "/img00.dcm: it belongs to series 1.2.3.4.200, not to series "
                          "1.2.3.4.100\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Left out    " + planes + "/img03.dcm: " + planes +
                          "/img07.dcm has its Instance Number 3 as well and is kept\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("(24 x 20 x 6 voxels, 1 frame, 16-Bit, 1 channel)"), std::string::npos) << output;
    EXPECT_NE(output.find("Project     " + (dir / "out" / "planes" / "planes.vxg").string() + "\n"), std::string::npos)
        << output;
    ProjectIO::Project project = ProjectIO::OpenProject((dir / "out" / "planes").string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    const Raster block = project.GetBlockSynchronous(0, 0, MemoryReservation(), false);
    ASSERT_TRUE(block.Valid());
    const int expected[] = {100, 200, 777, 400, 500, 600};
    for (int z = 0; z < 6; ++z)
        EXPECT_EQ(reinterpret_cast<const uint16_t*>(block.GetScanLinePtr(10, z))[12], expected[z]) << "plane " << z;
}

// A run into a project that another run is converting (its folder locked) is refused with the
// reason, and the other run's project is left alone; a file that states no voxel size says so.
TEST(LumetraCli, RunIntoAProjectAnotherRunMakesIsRefusedWithTheReason)
{
    TestUtil::TempDir dir;
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import sys, numpy as np, tifffile\n"
                                  "tifffile.imwrite(sys.argv[1], np.ones((4, 16, 24), np.uint8), photometric='minisblack')\n",
                                  {(dir / "plain.tif").string()}, &output),
              0)
        << output;
    const std::string out = TestUtil::ShellQuote((dir / "out").string());
    const std::string run = "run --no-picture " + TestUtil::ShellQuote((dir / "plain.tif").string()) + " --name twin --output " + out;
    ASSERT_EQ(RunCli(run, &output), 0) << output;
    EXPECT_NE(output.find(", voxel size not given (1 x 1 x 1 assumed)\n"), std::string::npos) << output;
    // The lock another run holds while it converts into the folder.
    const int held = ::open((dir / "out" / "twin").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(RunCli(run + " --overwrite", &output), 1) << output;
    EXPECT_NE(output.find("cannot create the project twin in " + (dir / "out").string() +
                          ": another run of lumetra-cli is converting into it now\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(Lines(output).size(), 2u) << output; // and "Converting ..."
    EXPECT_EQ(ProjectIO::OpenProject((dir / "out" / "twin").string()).GetStatus(), ProjectIO::PS_VALID);
    ::close(held);
    EXPECT_EQ(RunCli(run + " --overwrite", &output), 0) << output;
}

// The summary says which voxel sizes a DICOM file does not give (Pixel Spacing for x and y, Slice
// Thickness for z), which are then 1; and a folder whose files all cannot be read names each one
// with its reason before the run fails.
TEST(LumetraCli, RunTellsAssumedDICOMSizesAndUnreadableFiles)
{
    TestUtil::TempDir dir;
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(R"(
import os, subprocess, sys
import numpy as np
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
out = sys.argv[1]
def write(file, implicit=False, **fields):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(file, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian, ds.is_implicit_VR = True, implicit  # implicit: against its transfer syntax
    ds.Rows, ds.Columns, ds.SamplesPerPixel, ds.BitsAllocated, ds.BitsStored = 4, 6, 1, 8, 8
    ds.PhotometricInterpretation, ds.PixelRepresentation = "MONOCHROME2", 0
    for key, value in fields.items():
        setattr(ds, key, value)
    ds.PixelData = np.arange(24, dtype=np.uint8).tobytes()
    ds.save_as(os.path.join(out, file), write_like_original=implicit)
write("none.dcm")
write("spacing.dcm", PixelSpacing=["0.5", "0.8"])
write("thickness.dcm", SliceThickness="2")
write("both.dcm", PixelSpacing=["0.5", "0.8"], SliceThickness="2")
os.makedirs(os.path.join(out, "refused"))
write(os.path.join("refused", "a.dcm"), implicit=True)
write("plain.dcm")
subprocess.run(["dcmcrle", os.path.join(out, "plain.dcm"), os.path.join(out, "refused", "b.dcm")], check=True)
)",
                                  {dir.Str()}, &output),
              0)
        << output;
    struct Case
    {
        const char* file;
        const char* voxel;
    };
    for (const Case& c : {Case{"none", "voxel size not given (1 x 1 x 1 assumed)\n"},
                          Case{"spacing", "voxel 0.8 x 0.5 x 1 mm (z not given, 1 assumed)\n"},
                          Case{"thickness", "voxel 1 x 1 x 2 mm (x and y not given, 1 assumed)\n"},
                          Case{"both", "voxel 0.8 x 0.5 x 2 mm\n"}})
    {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote((dir / (std::string(c.file) + ".dcm")).string()) +
                             " --output " + TestUtil::ShellQuote((dir / "out").string()),
                         &output),
                  0)
            << output;
        EXPECT_NE(output.find(" voxels (blocks span 8 x 4 x 4), " + std::string(c.voxel)), std::string::npos) << output;
    }

    const std::string refused = (dir / "refused").string();
    EXPECT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote(refused) + " --output " +
                         TestUtil::ShellQuote((dir / "out").string()),
                     &output),
              1)
        << output;
    EXPECT_NE(output.find("Left out    " + refused +
                          "/a.dcm: it cannot be read (the file's encoding does not match its transfer syntax: its "
                          "data set is written in implicit VR"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Left out    " + refused +
                          "/b.dcm: it cannot be read (the transfer syntax RLE Lossless (1.2.840.10008.1.2.5) is not "
                          "supported)\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("none of the 2 DICOM files is readable\n"), std::string::npos) << output;
}
