#include <gtest/gtest.h>

#include "common/testutil.h"
#include "sbframework/sbfilesystem/sbzipreader.h"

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
    ASSERT_EQ(RunCli("run " + TestUtil::ShellQuote(tiff) + " --output " +
                         TestUtil::ShellQuote((dir / "out").string()),
                     &output),
              0)
        << output;
    for (const char* line :
         {"Converting ", "(40 x 30 x 20 voxels, 1 frame, 16-Bit, 1 channel)", "Levels      1 ",
          "Blocks      1 of 40 x 32 x 20 voxels", "Data type   16-Bit, 1 channel, 1 frame", "Time "})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "stack" / "stack.vxg"));

    EXPECT_EQ(RunCli("run " + TestUtil::ShellQuote((dir / "none.tif").string()), &output), 1);
    EXPECT_NE(output.find("no such file or folder"), std::string::npos) << output;
}
