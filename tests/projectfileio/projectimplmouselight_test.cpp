/*
 * Opens small MouseLight trees on disk through OpenMouselight and checks the resulting project's
 * geometry, metadata and voxels. A Python helper writes nine block images and a JSON description
 * into a temporary folder, so the expected voxels follow from a formula. The first test reads an
 * intact description with one image left out; the second varies the description alone and expects
 * an invalid project plus a matching log report.
 */
#include <gtest/gtest.h>

#include "common/testutil.h"
#include "projectfileio/conversiontestutil.h"
#include "projectfileio/projectimplmouselight.h"
#include "projecttestutil.h"

#include <glm/gtc/matrix_transform.hpp>

using namespace ProjectIO;

namespace
{
// A two-level MouseLight tree written by tifffile: block images of 8 x 6 x 4 16-bit voxels whose
// voxel (x, y, z) of node n holds 1000 n + x + 10 y + 100 z; the image of child 6 (folder "7") is
// missing. Returns the description's path.
std::string WriteTree(const TestUtil::TempDir& dir, const std::string& description)
{
    // Filled with the script's output so that a failed run shows it. The check is an EXPECT
    // because gtest's ASSERT macros return without a value, which a function returning a string
    // cannot do.
    std::string output;
    EXPECT_EQ(
        TestUtil::RunPython(
            "import os, sys, numpy as np, tifffile\n"
            "root = sys.argv[1]\n"
            "z, y, x = np.indices((4, 6, 8))\n"
            "for n in range(9):\n"
            "    folder = root if n == 0 else os.path.join(root, str(n))\n"
            "    os.makedirs(folder, exist_ok=True)\n"
            "    if n != 7:\n"
            "        data = (1000 * n + x + 10 * y + 100 * z).astype(np.uint16)\n"
            "        tifffile.imwrite(os.path.join(folder, 'default.tif'), data, photometric='minisblack')\n"
            "open(os.path.join(root, 'transform.json'), 'w').write(sys.argv[2])\n",
            {dir.Str(), description}, &output),
        0)
        << output;
    return (dir / "transform.json").string();
}

const char* kDescription =
    R"({"levels": 2, "block_filename": "default.tif", "voxelsize_used_um": [0.25, 0.5, 2],
  "origin_um": [100, 200, 300], "swc_offset_um": [10, 20, 30], "swc": "neurons.swc"})";
} // namespace

TEST(ProjectImplMouselight, OctreeOfImages)
{
    TestUtil::TempDir dir;
    const std::string json = WriteTree(dir, kDescription);
    TestUtil::LogCapture log;
    Project project = OpenMouselight(json);
    EXPECT_TRUE(log.Contains("Reading projectFile: " + json));
    ASSERT_EQ(project.GetStatus(), PS_VALID) << log.Text();
    EXPECT_EQ(project.GetTreeK(), 8);
    // Two levels make a height of 1: the root is level 0 and its eight children are level 1, which
    // gives the nine nodes 0 to 8.
    EXPECT_EQ(project.GetPyramidHeight(), 1);
    // The script's arrays have the shape (4, 6, 8) in z, y, x order; the project reports the same
    // block as x, y, z.
    EXPECT_EQ(project.GetBlockSize(), glm::ivec3(8, 6, 4));
    EXPECT_EQ(project.GetFrameCount(), 1);
    EXPECT_EQ(project.GetDataType(), UINT16);
    EXPECT_EQ(project.GetChannelCount(), SingleChannel);
    EXPECT_EQ(project.GetVoxelSize(), glm::vec3(0.25f, 0.5f, 2.0f));
    EXPECT_EQ(project.GetVoxelUnit(), "\xCE\xBCm");
    // The translation is origin minus SWC offset on each axis: 100 - 10, 200 - 20 and 300 - 30.
    EXPECT_EQ(project.GetSWCTransform(), glm::translate(glm::mat4(1.0f), glm::vec3(90, 180, 270)));
    EXPECT_EQ(project.GetDBAccessor().GetStringValue("swcFile", ""), "neurons.swc");
    // OpenProject opens a description through OpenMouselight and shares the implementation.
    EXPECT_EQ(OpenProject(json).GetImpl(), project.GetImpl());
    EXPECT_EQ(OpenMouselight(json).GetImpl(), project.GetImpl());

    for (int node = 0; node < 9; ++node)
    {
        if (node == 7)
            continue;
        const Raster block = ProjectTest::LoadBlock(project, 0, node);
        ASSERT_TRUE(block.Valid()) << node;
        // Row 5 of slice 3, read at x = 7, is the last voxel of the block, so a swapped axis or
        // wrong stride shows up. Node 8 gives 8357, well within 16 bits.
        const uint16_t* voxels = reinterpret_cast<const uint16_t*>(block.GetScanLinePtr(5, 3));
        EXPECT_EQ(voxels[7], uint16_t(1000 * node + 7 + 50 + 300)) << node;
        EXPECT_TRUE(project.DoesBlockExist(0, node));
    }
    // The missing image: no block, and the node no longer exists.
    EXPECT_TRUE(project.DoesBlockExist(0, 7));
    // The order matters: the node counts as existing until this load fails, and the next check
    // sees the changed answer.
    EXPECT_FALSE(ProjectTest::LoadBlock(project, 0, 7).Valid());
    EXPECT_FALSE(project.DoesBlockExist(0, 7));
    EXPECT_TRUE(log.Contains("default.tif can not be read"));
}

// Missing and broken descriptions give unopened projects, with their reports.
TEST(ProjectImplMouselight, BadDescriptions)
{
    TestUtil::TempDir dir;
    TestUtil::LogCapture log;
    EXPECT_EQ(OpenMouselight((dir / "none.json").string()).GetStatus(), PS_INVALID);
    EXPECT_TRUE(log.Contains("Missing file: " + (dir / "none.json").string()));

    const struct
    {
        const char* text;
        const char* report;
    } cases[] = {
        {"{levels: 2", "Error parsing json file"},
        {R"({"levels": 2, "block_filename": "../default.tif"})", "is missing or invalid"},
        {R"({"levels": 40, "block_filename": "default.tif"})", "is missing or invalid"},
        {R"({"levels": 2, "block_filename": "other.tif"})", "other.tif can not be read"},
    };
    for (const auto& c : cases)
    {
        // Two cases expect the same report, so text left from the previous case could satisfy the
        // check for this one.
        log.Clear();
        const std::string json = WriteTree(dir, c.text);
        EXPECT_EQ(OpenMouselight(json).GetStatus(), PS_INVALID) << c.text;
        EXPECT_TRUE(log.Contains(c.report)) << c.text << "\n" << log.Text();
    }
}
