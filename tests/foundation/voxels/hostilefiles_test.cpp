// Damaged and hostile files whose headers claim images of gigabytes (hostile_fixtures.py): every
// reader refuses them with its message before it allocates for the claim. Each case runs in a
// child process whose heap may not grow by more than kLimit.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "common/memorylimit.h"
#include "common/testutil.h"
#include "foundation/voxels/hdf5reader.h"
#include "foundation/voxels/jpegreader.h"
#include "foundation/voxels/pngreader.h"
#include "foundation/voxels/tiffreader.h"
#include "projectfileio/conversiontestutil.h"
#include "projectfileio/project.h"

namespace
{
constexpr size_t kLimit = size_t(64) << 20;

class HostileFiles : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TestUtil::TempDir();
        std::string output;
        ASSERT_EQ(ConversionTest::RunScript("tests/foundation/voxels/hostile_fixtures.py", {s_dir->Str()}, &output), 0)
            << output;
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::string Path(const std::string& name) { return (*s_dir / name).string(); }

    static TestUtil::TempDir* s_dir;
};
TestUtil::TempDir* HostileFiles::s_dir = nullptr;

// Reports in the child what was logged when an expectation fails there.
bool Expect(bool condition, const char* what, const std::string& log)
{
    if (!condition)
        std::fprintf(stderr, "expected %s; the log:\n%s\n", what, log.c_str());
    return condition;
}
} // namespace

// The limit itself: it stops a child that allocates past it, and lets small work through.
TEST_F(HostileFiles, MemoryLimitCatchesALargeAllocation)
{
    EXPECT_FALSE(TestUtil::RunWithinMemory(kLimit, [] { return std::vector<char>(4 * kLimit).size() > 0; }));
    EXPECT_TRUE(TestUtil::RunWithinMemory(kLimit, [] { return std::vector<char>(kLimit / 4).size() > 0; }));
}

// TIFF headers whose strips or planes the file cannot hold are refused when the file is opened:
// an uncompressed strip must lie in the file, compressed data must be able to decode to the page.
TEST_F(HostileFiles, TiffClaimsAreRefusedAtOpen)
{
    const struct
    {
        const char* file;
        const char* reason;
    } cases[] = {
        // 8 rows of 8,388,614 pixels of 81 samples in one strip, RowsPerStrip 761,331,976.
        {"strip-buffer.tif", "where its rows need 5435821872"},
        // A plane of 905,969,670 x 5 16-bit pixels.
        {"plane.tif", "where its rows need 9059696700"},
        // 10^10 deflated pixels from a 13-byte stream.
        {"plane-deflate.tif", "too few for the 10000000000 bytes its size needs"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string path = Path(c.file);
        EXPECT_TRUE(TestUtil::RunWithinMemory(kLimit, [&] {
            TIFFReader reader;
            try
            {
                reader.OpenFile(path);
            }
            catch (const TIFFReader::TIFFException<4>& e)
            {
                return Expect(e.GetMessage().find(c.reason) != std::string::npos, c.reason, e.GetMessage());
            }
            catch (const std::exception& e)
            {
                return Expect(false, "the wrong-format error", e.what());
            }
            // Opened: the next step of a user's road reads the first plane.
            const glm::ivec3 size = reader.GetSize();
            reader.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0);
            return Expect(false, "a refusal at open", "");
        }));
    }
}

// A PNG header of 131,085 x 589,824 one-bit pixels (9.7 GB of rows) in a 41-byte file.
TEST_F(HostileFiles, PngRowsAreCheckedBeforeTheyAreAllocated)
{
    const std::string path = Path("rows.png");
    EXPECT_TRUE(TestUtil::RunWithinMemory(kLimit, [&] {
        TestUtil::LogCapture log;
        PNGReader reader;
        const bool opened = reader.OpenFiles({path});
        return Expect(!opened && log.Contains("of 131085 x 589824 pixels is damaged: its 41 bytes cannot hold "
                                              "9664856064 bytes of rows"),
                      "the refusal", log.Text());
    }));
}

// A JPEG frame header of 60,000 x 60,000 grey pixels over the scans of a 16 x 16 image.
TEST_F(HostileFiles, JpegOutputIsCheckedBeforeDecoding)
{
    const std::string path = Path("pixels.jpg");
    EXPECT_TRUE(TestUtil::RunWithinMemory(kLimit, [&] {
        TestUtil::LogCapture log;
        JPEGReader reader;
        const bool opened = reader.OpenFiles({path});
        return Expect(!opened && log.Contains("of 60000 x 60000 pixels is damaged") &&
                          log.Contains("cannot hold 3600000000 bytes of pixels"),
                      "the refusal", log.Text());
    }));
}

// Imaris files whose size attributes, extents, chunks, storage or component type do not add
// up: the reader refuses them when it opens the file (no voxels), and so does the project.
TEST_F(HostileFiles, ImarisLayoutsThatDoNotAddUpAreRefused)
{
    const struct
    {
        const char* file;
        const char* reason;
    } cases[] = {
        {"size.ims", "the image of 100000 x 100000 x 100000 voxels has no readable data of that size"},
        {"unwritten.ims", "is not read: contiguous layout never written, 0 bytes stored for 17179869184 bytes of data"},
        {"chunks.ims", "is not read: chunked layout with chunks of 134217728 bytes"},
        {"sparse.ims", "bytes stored for 68719476736 bytes of data"},
        {"int64.ims", "is not read: its components are not of the file's type"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string path = Path(c.file);
        EXPECT_TRUE(TestUtil::RunWithinMemory(kLimit, [&] {
            TestUtil::LogCapture log;
            HDF5Reader reader;
            reader.OpenFile(path);
            const bool readerRefused = reader.GetSize() == glm::ivec3(0) && log.Contains(c.reason);
            // A user opens the file as a project and looks at its coarsest block.
            ProjectIO::Project project = ProjectIO::OpenProject(path);
            const bool projectRefused = project.GetStatus() == ProjectIO::PS_INVALID;
            if (!projectRefused)
            {
                project.GetBlock(0, 0, true);
                project.Wait();
            }
            project.Close();
            return Expect(readerRefused, c.reason, log.Text()) &&
                   Expect(projectRefused && log.Contains("is not an Imaris file with voxels"), "the project's refusal",
                          log.Text());
        }));
    }
}

// A sound file opens and reads within the same limit.
TEST_F(HostileFiles, SoundFilesOpenWithinTheLimit)
{
    std::string output;
    const std::string ims = Path("sound.ims");
    ASSERT_EQ(ConversionTest::RunScript("tests/foundation/voxels/volume_fixtures.py",
                                        {"ims", ims, "40", "30", "20", "2", "2", "uint16", "1"}, &output),
              0)
        << output;
    EXPECT_TRUE(TestUtil::RunWithinMemory(kLimit, [&] {
        HDF5Reader reader;
        reader.OpenFile(ims);
        const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(40, 30, 20), 0);
        return reader.GetSize() == glm::ivec3(40, 30, 20) && block.Valid();
    }));
}
