// Captured pictures as image data: PNG bytes checked by pngcheck and read back by Pillow (rows
// from the last to the first, samples per data type), resampling, and the one-shot frame
// receiver of the capture manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/capturemanager.h"
#include "capture/capturereceiver.h"
#include "capture/saveimage.h"
#include "common/testutil.h"
#include "taskmanager/taskmanager.h"

namespace
{
// Fills raster row y, voxel x, byte b with f(x, y, b).
template <typename F> Raster Filled(Raster::DataType type, int w, int h, F f)
{
    Raster r = Raster::ConstructEmpty(type, glm::ivec3(w, h, 1));
    const size_t bytes = r.GetBytesPerVoxel();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (size_t b = 0; b < bytes; ++b)
                r.GetScanLinePtr(y, 0)[size_t(x) * bytes + b] = f(x, y, int(b));
    return r;
}

// pngcheck's verdict and Pillow's reading of the file: mode, size, then every pixel by rows.
std::string CheckAndRead(const std::filesystem::path& png)
{
    std::string check;
    EXPECT_EQ(TestUtil::RunCommand("pngcheck " + TestUtil::ShellQuote(png.string()), &check), 0) << check;
    const char* script = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.mode, im.size[0], im.size[1])
for y in range(im.size[1]):
    print(*[im.getpixel((x, y)) for x in range(im.size[0])])
)";
    std::string output;
    EXPECT_EQ(TestUtil::RunPython(script, {png.string()}, &output), 0) << output;
    return output;
}
} // namespace

TEST(SavePNG, RowsLastFirstAndSamplesPerType)
{
    struct Case
    {
        const char* name;
        Raster raster;
        std::string expected; // Pillow's reading
    };
    const Case cases[] = {
        // Row 0 of the raster is the bottom of the picture: the PNG's first row is row 1.
        {"RGBA8 3 x 2", Filled(Raster::RGBA8, 3, 2, [](int x, int y, int b) { return uint8_t(100 * y + 10 * x + b); }),
         "RGBA 3 2\n(100, 101, 102, 103) (110, 111, 112, 113) (120, 121, 122, 123)\n"
         "(0, 1, 2, 3) (10, 11, 12, 13) (20, 21, 22, 23)\n"},
        {"RGB8 (rows padded to 4 bytes)", Filled(Raster::RGB8, 1, 2, [](int, int y, int b) { return uint8_t(50 * y + b); }),
         "RGB 1 2\n(50, 51, 52)\n(0, 1, 2)\n"},
        {"R8", Filled(Raster::R8, 2, 2, [](int x, int y, int) { return uint8_t(200 * y + x); }), "L 2 2\n200 201\n0 1\n"},
        {"RG8 as grey and alpha", Filled(Raster::RG8, 1, 1, [](int, int, int b) { return uint8_t(b ? 77 : 33); }),
         "LA 1 1\n(33, 77)\n"},
        // 16-bit samples lie little-endian in the raster; PNG stores the most significant byte
        // first, so 0x1234 must read back as 4660.
        {"R16", Filled(Raster::R16, 2, 1, [](int x, int, int b) { return uint8_t(b ? 0x12 : 0x34 + x); }),
         "I 2 1\n4660 4661\n"},
        // Colour at 16 bits: Pillow reads 48-bit RGB as its most significant bytes.
        {"RGB16", Filled(Raster::RGB16, 1, 1, [](int, int, int b) {
             static const uint8_t samples[] = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}; // 0x1234, 0x5678, 0x9ABC
             return samples[b];
         }),
         "RGB 1 1\n(18, 86, 154)\n"},
        {"float as the first byte of each voxel", Filled(Raster::RF, 2, 1, [](int x, int, int b) { return uint8_t(b == 0 ? 9 + x : 0xFF); }),
         "L 2 1\n9 10\n"},
    };
    TestUtil::TempDir dir;
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> png = SavePNG(c.raster);
        ASSERT_FALSE(png.empty());
        const std::filesystem::path path = dir / ("case" + std::to_string(index++) + ".png");
        TestUtil::WriteBytes(path, png.data(), png.size());
        EXPECT_EQ(CheckAndRead(path), c.expected);
    }
    TestUtil::LogCapture log;
    EXPECT_TRUE(SavePNG(Raster()).empty());
    EXPECT_TRUE(log.Contains("the picture is empty")) << log.Text();
}

TEST(SaveImageAsync, WritesPictureFilesNowOrOnThePool)
{
    TestUtil::TempDir dir;
    const Raster picture = Filled(Raster::RGB8, 2, 1, [](int x, int, int b) { return uint8_t(10 * x + b); });
    const std::filesystem::path now = dir / "now.png";
    EXPECT_TRUE(SaveImageAsync(picture, now.string(), SB::Location::WorkingDir, false));
    EXPECT_EQ(CheckAndRead(now), "RGB 2 1\n(0, 1, 2) (10, 11, 12)\n");
    // Nothing but the picture is left (no temporary file).
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"now.png"});

    const std::filesystem::path later = dir / "later.png";
    EXPECT_TRUE(SaveImageAsync(picture, later.string(), SB::Location::WorkingDir, true));
    TaskManager::GetInstance()->WaitForAll();
    EXPECT_EQ(CheckAndRead(later), "RGB 2 1\n(0, 1, 2) (10, 11, 12)\n");

    // Pictures saved to one name at once (two cards of a project within one second): the name
    // holds one of them, whole, and no temporary file is left.
    TestUtil::TempDir shared;
    const std::filesystem::path same = shared / "same.png";
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(SaveImageAsync(Filled(Raster::RGB8, 2, 1, [i](int, int, int) { return uint8_t(20 * i); }),
                                   same.string(), SB::Location::WorkingDir, true));
    TaskManager::GetInstance()->WaitForAll();
    const std::string read = CheckAndRead(same);
    EXPECT_EQ(read.rfind("RGB 2 1\n", 0), 0u) << read;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(shared.Path()))
        files += entry.path().filename() != "same.png" ? 100 : 1;
    EXPECT_EQ(files, 1u) << "only the picture is left";

    // Nowhere to write, or not a picture: false, and no file.
    TestUtil::LogCapture log;
    EXPECT_FALSE(SaveImageAsync(picture, (dir / "missing" / "x.png").string(), SB::Location::WorkingDir, false));
    EXPECT_FALSE(SaveImageAsync(Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 2, 2)), (dir / "v.png").string(),
                                SB::Location::WorkingDir, false));
    EXPECT_TRUE(log.Contains("This function is only for images")) << log.Text();
    EXPECT_FALSE(std::filesystem::exists(dir / "v.png"));
}

TEST(ConvertRasterToImage, ResamplesEightBitPicturesOnly)
{
    // A constant colour stays that colour at any size.
    const Raster rgb = Filled(Raster::RGB8, 270, 90, [](int, int, int b) { return uint8_t(40 + 80 * b); });
    const Raster small = ConvertRasterToImage(rgb, glm::ivec2(135, 45));
    ASSERT_TRUE(small.Valid());
    EXPECT_EQ(small.GetSize(), glm::ivec3(135, 45, 1));
    EXPECT_EQ(small.GetDataType(), Raster::RGB8);
    size_t off = 0;
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 135; ++x)
            for (int b = 0; b < 3; ++b)
                off += small.GetScanLinePtr(y, 0)[x * 3 + b] != uint8_t(40 + 80 * b);
    EXPECT_EQ(off, 0u);

    // Rows keep their order: a picture dark in its first rows, bright in its last.
    const Raster halves = Filled(Raster::R8, 8, 200, [](int, int y, int) { return uint8_t(y < 100 ? 0 : 255); });
    const Raster half = ConvertRasterToImage(halves, glm::ivec2(4, 100));
    EXPECT_EQ(half.GetScanLinePtr(5, 0)[0], 0);
    EXPECT_EQ(half.GetScanLinePtr(94, 0)[0], 255);

    // Other types come back zero; a 3-D raster is reported.
    const Raster r16 = ConvertRasterToImage(Filled(Raster::R16, 4, 4, [](int, int, int) { return uint8_t(7); }),
                                            glm::ivec2(3, 2));
    ASSERT_TRUE(r16.Valid());
    EXPECT_EQ(r16.GetDataType(), Raster::R16);
    EXPECT_EQ(std::vector<uint8_t>(r16.GetData(), r16.GetData() + r16.GetDataSize()),
              std::vector<uint8_t>(r16.GetDataSize(), 0));
    TestUtil::LogCapture log;
    ConvertRasterToImage(Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 4, 2)), glm::ivec2(2, 2));
    EXPECT_TRUE(log.Contains("r.GetSize().z == 1")) << log.Text();
    EXPECT_FALSE(ConvertRasterToImage(rgb, glm::ivec2(0, 5)).Valid());
}

TEST(CaptureManager, OneShotReceiverGetsOneFrame)
{
    CaptureManager manager(nullptr);
    EXPECT_FALSE(manager.PushCapturedFrame(Raster())) << "no receiver";
    int calls = 0;
    glm::ivec3 size(0);
    auto receiver = std::make_shared<FrameCallbackReceiver>(glm::ivec2(135, 135), false,
                                                            [&](Raster frame)
                                                            {
                                                                ++calls;
                                                                size = frame.GetSize();
                                                            });
    EXPECT_EQ(receiver->GetSize(), glm::ivec2(135, 135));
    manager.SetReciever(receiver);
    const Raster first = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(135, 135, 1));
    EXPECT_TRUE(manager.PushCapturedFrame(first));
    EXPECT_FALSE(manager.PushCapturedFrame(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(9, 9, 1))));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(size, glm::ivec3(135, 135, 1));
    EXPECT_EQ(manager.GetLastRaster().GetData(), first.GetData());
    EXPECT_TRUE(receiver->IsDone());
    manager.Update(0.016f);
    EXPECT_EQ(manager.GetCaptureReceiver(), nullptr) << "a finished receiver is removed";
}
