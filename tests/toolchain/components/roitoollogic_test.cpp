// The ROI tool's rules that need no volume: mask id stepping with its wrap in both mask modes,
// the colour entry of a mask id, the handle colours by distance, the brush-point colours of
// the edit modes, the paint and clear records shared with the other users, whose bytes are
// compared with Python's struct module packing the same values, and the menu's list texts and
// supervoxel seeds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/testutil.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbserialisation.h"
#include "toolchain/components/roitoollogic.h"
#include "toolchain/components/roitoolmenuhandler.h"

namespace
{
std::string Bytes(const MaskStroke& stroke)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), "");
    SB::Write(file, stroke);
    std::string bytes(file.GetSize(), '\0');
    file.Seek(0);
    file.Read(bytes.data(), bytes.size());
    return bytes;
}

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A float as a Python literal that reads back as the same single-precision value.
std::string F(float x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(x));
    return text;
}
} // namespace

// Next and previous mask ids: single-id ROIs wrap 255 -> 1 and 1 -> 255, overlap ROIs 16 -> 1
// and 1 -> 16; an id outside the range never leaves it (0 and 300 are brought back in).
TEST(RoiToolLogicRules, MaskIdsWrapWithinTheirMode)
{
    struct Case
    {
        uint16_t id;
        bool overlap;
        uint16_t next, previous;
    };
    const Case cases[] = {
        {1, false, 2, 255},  {2, false, 3, 1},   {254, false, 255, 253}, {255, false, 1, 254},
        {1, true, 2, 16},    {15, true, 16, 14}, {16, true, 1, 15},      {0, false, 1, 255},
        {0, true, 1, 16},    {17, true, 1, 16},  {300, false, 1, 255},   {256, false, 1, 255},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(RoiToolLogic::NextMaskID(c.id, c.overlap), c.next) << c.id << " overlap " << c.overlap;
        EXPECT_EQ(RoiToolLogic::PreviousMaskID(c.id, c.overlap), c.previous) << c.id << " overlap " << c.overlap;
    }
}

// Mask id n takes colour entry ((n - 1) mod 16) + 1: ids 1, 17 and 33 share entry 1, 16 and 32
// entry 16, id 0 entry 0.
TEST(RoiToolLogicRules, MaskColourEntries)
{
    const std::pair<int, int> cases[] = {{0, 0},   {1, 1},    {2, 2},     {16, 16}, {17, 1},
                                         {32, 16}, {33, 1},   {255, 15},  {256, 16}};
    for (const auto& [id, entry] : cases)
        EXPECT_EQ(RoiToolLogic::MaskColorIndex(id), entry) << id;
}

// Handle colours: red at the grab radius, blue at the show radius, half way between at the
// middle; inside the grab radius the grabbable green.
TEST(RoiToolLogicRules, HandleColoursByDistance)
{
    struct Case
    {
        float d;
        glm::ivec4 colour;
    };
    const Case cases[] = {
        {0.0f, {25, 235, 15, 255}},   {0.0299f, {25, 235, 15, 255}}, {0.03f, {255, 15, 15, 235}},
        {0.115f, {135, 15, 135, 235}}, {0.2f, {15, 15, 255, 235}},
    };
    for (const Case& c : cases)
    {
        const glm::ivec4 got = RoiToolLogic::HandleColor(c.d);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], c.colour[i], 1) << "d " << c.d << " component " << i;
    }
}

TEST(RoiToolLogicRules, ModeColours)
{
    EXPECT_EQ(RoiToolLogic::ModeColor(1, false), glm::ivec4(200, 200, 200, 255));
    EXPECT_EQ(RoiToolLogic::ModeColor(2, false), glm::ivec4(51, 51, 0, 255));
    EXPECT_EQ(RoiToolLogic::ModeColor(2, true), glm::ivec4(255, 255, 0, 255));
    EXPECT_EQ(RoiToolLogic::ModeColor(3, true), glm::ivec4(255, 0, 0, 255));
    EXPECT_EQ(RoiToolLogic::ModeColor(4, false), glm::ivec4(0, 0, 255, 255));
    EXPECT_EQ(RoiToolLogic::ModeColor(7, false), glm::ivec4(0));
}

// The shared stroke records are Python's struct.pack('<3ffi16f', ...) of the same values: flags
// 256 (erase only the current mask), 512 (erasing) and 1024 (clear a whole mask), the brush
// type in float 15 of the rotation, column by column.
TEST(RoiToolLogicRules, StrokeBytesMatchPythonStruct)
{
    struct Case
    {
        glm::vec3 voxel;
        float radius;
        uint16_t id;
        bool eraseCurrent, erasing;
        int brushType;
        float angle;
    };
    const Case cases[] = {
        {{1.5f, -2.25f, 3.0f}, 4.0f, 7, false, false, 0, 0.0f},
        {{10.0f, 20.0f, 30.0f}, 0.5f, 255, true, false, 1, 0.5f},
        {{-1.0f, 0.0f, 1.0f}, 2.5f, 1, false, true, 1, 1.25f},
        {{0.0f, 0.0f, 0.0f}, 8.0f, 16, true, true, 2, -0.75f},
    };
    std::string script = "import struct, sys\nexpected = []\n";
    std::string ours;
    for (const Case& c : cases)
    {
        const glm::mat4 rotation = glm::rotate(glm::mat4(1.0f), c.angle, glm::normalize(glm::vec3(1.0f, 2.0f, 3.0f)));
        MaskStroke stroke;
        ASSERT_TRUE(RoiToolLogic::MakeStroke(c.voxel, c.radius, c.id, c.eraseCurrent, c.erasing, rotation, c.brushType,
                                             stroke));
        const std::string bytes = Bytes(stroke);
        ASSERT_EQ(bytes.size(), 84u);
        ours += Hex(bytes) + "\n";
        const int flags = c.id + (c.eraseCurrent ? 256 : 0) + (c.erasing ? 512 : 0);
        std::string floats;
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row)
                floats += "," + F(col == 3 && row == 3 ? float(c.brushType) : rotation[col][row]);
        script += "expected.append(struct.pack('<3ffi16f'," + F(c.voxel.x) + "," + F(c.voxel.y) + "," +
                  F(c.voxel.z) + "," + F(c.radius) + "," + std::to_string(flags) + floats + ").hex())\n";
    }
    MaskStroke clear;
    ASSERT_TRUE(RoiToolLogic::MakeClearStroke(200, clear));
    ours += Hex(Bytes(clear)) + "\n";
    script += "expected.append(struct.pack('<3ffi16f',0,0,0,0,1224,1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1).hex())\n";
    TestUtil::TempDir dir;
    const std::string file = (dir / "strokes.txt").string();
    TestUtil::WriteBytes(file, ours.data(), ours.size());
    script += "got = open(sys.argv[1]).read().split()\n"
              "bad = [i for i, (a, b) in enumerate(zip(expected, got)) if a != b]\n"
              "print('count', len(got), 'bad', bad)\n"
              "sys.exit(1 if bad or len(got) != len(expected) else 0)\n";
    std::string output;
    EXPECT_EQ(TestUtil::RunPython(script, {file}, &output), 0) << output;
}

// Ids outside 1 to 255 are refused, not narrowed into another mask's id.
TEST(RoiToolLogicRules, StrokesRefuseIdsOutsideTheByte)
{
    MaskStroke stroke;
    stroke.flags = 99;
    for (uint16_t id : {uint16_t(0), uint16_t(256), uint16_t(257), uint16_t(65535)})
    {
        EXPECT_FALSE(RoiToolLogic::MakeStroke(glm::vec3(1.0f), 1.0f, id, false, false, glm::mat4(1.0f), 0, stroke)) << id;
        EXPECT_FALSE(RoiToolLogic::MakeClearStroke(id, stroke)) << id;
        EXPECT_EQ(stroke.flags, 99u);
    }
}

// The ROI menu's row names and mask count text.
TEST(RoiToolMenuRules, ListTexts)
{
    EXPECT_EQ(RoiToolMenuHandler::RoiItemName(5), "#5");
    EXPECT_EQ(RoiToolMenuHandler::RoiItemName(-3), "OV#3");
    EXPECT_EQ(RoiToolMenuHandler::MaskCountText(1), "<b>This ROI contains<n>1 mask.</b>");
    EXPECT_EQ(RoiToolMenuHandler::MaskCountText(2), "<b>This ROI contains<n>2 masks.</b>");
    EXPECT_EQ(RoiToolMenuHandler::MaskCountText(0), "<b>This ROI contains<n>0 masks.</b>");
}

// Seeds of an 8-bit volume in the window (0.2, 0.8) of 255: 52 to 203 (strictly inside 51 and
// 204); 16-bit volumes and two channels per voxel, where either channel may seed.
TEST(RoiToolMenuRules, SeedsLieStrictlyInsideTheWindow)
{
    Raster data = Raster::ConstructEmpty(Raster::R8, glm::ivec3(256, 1, 1));
    for (int x = 0; x < 256; ++x)
        data.GetScanLinePtr(0, 0)[x] = uint8_t(x);
    Raster seeds;
    ASSERT_TRUE(RoiToolMenuHandler::MakeSeeds(data, 1, 0.2f * 255.0f, 0.8f * 255.0f, seeds));
    ASSERT_EQ(seeds.GetSize(), glm::ivec3(256, 1, 1));
    for (int x = 0; x < 256; ++x)
        EXPECT_EQ(seeds.GetScanLinePtr(0, 0)[x], (x >= 52 && x <= 203) ? 1 : 0) << x;
    EXPECT_FALSE(RoiToolMenuHandler::MakeSeeds(data, 1, 255.0f, 300.0f, seeds)); // 255 is the window's edge, not inside it
    EXPECT_FALSE(RoiToolMenuHandler::MakeSeeds(data, 3, 0.0f, 255.0f, seeds));  // 1 byte cannot hold 3 channels

    Raster wide = Raster::ConstructEmpty(Raster::R16, glm::ivec3(3, 2, 1));
    const uint16_t values[2][3] = {{100, 40000, 65535}, {0, 1000, 999}};
    for (int y = 0; y < 2; ++y)
        std::memcpy(wide.GetScanLinePtr(y, 0), values[y], sizeof values[y]);
    ASSERT_TRUE(RoiToolMenuHandler::MakeSeeds(wide, 1, 999.0f, 65535.0f, seeds));
    const uint8_t want[2][3] = {{0, 1, 0}, {0, 1, 0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(seeds.GetScanLinePtr(y, 0)[x], want[y][x]) << x << "," << y;

    // The render's "Threshold" option of (0.2, 0.8): kept as is, as logarithms, or as logarithms
    // of a unit range; in each form the window is (51, 204) of an 8-bit channel, and kept as is
    // an 8-bit volume seeds 52 to 203. Without the option the type's whole range.
    for (int form = 0; form < 3; ++form)
    {
        SCOPED_TRACE(form);
        RenderSchemes::Render::Vec2Parameter option;
        option.name = "Threshold";
        option.min = glm::vec2(0.0f);
        option.max = glm::vec2(1.0f);
        option.logScale = form > 0;
        option.unit = form == 2;
        const float e = std::exp(1.0f);
        for (int i = 0; i < 2; ++i)
        {
            const float t = i == 0 ? 0.2f : 0.8f;
            option.value[i] = form == 0 ? t : form == 1 ? std::log(t) : std::log(1.0f + t * (e - 1.0f));
        }
        const glm::vec2 threshold = option.GetValue();
        const glm::vec2 window = RoiToolMenuHandler::SeedWindow(&threshold, 1);
        EXPECT_NEAR(window.x, 51.0f, 1e-3f);
        EXPECT_NEAR(window.y, 204.0f, 1e-3f);
        if (form > 0)
            continue; // the exponential may land a hair either side of 51 and 204
        ASSERT_TRUE(RoiToolMenuHandler::MakeSeeds(data, 1, window.x, window.y, seeds));
        int first = -1, last = -1, count = 0;
        for (int x = 0; x < 256; ++x)
            if (seeds.GetScanLinePtr(0, 0)[x] != 0)
            {
                first = first < 0 ? x : first;
                last = x;
                ++count;
            }
        EXPECT_EQ(first, 52);
        EXPECT_EQ(last, 203);
        EXPECT_EQ(count, 152);
    }
    EXPECT_EQ(RoiToolMenuHandler::SeedWindow(nullptr, 1), glm::vec2(0.0f, 255.0f));
    EXPECT_EQ(RoiToolMenuHandler::SeedWindow(nullptr, 2), glm::vec2(0.0f, 65535.0f));

    Raster pairs = Raster::ConstructEmpty(Raster::RG8, glm::ivec3(2, 1, 1));
    const uint8_t pairValues[4] = {10, 200, 0, 0};
    std::memcpy(pairs.GetScanLinePtr(0, 0), pairValues, 4);
    ASSERT_TRUE(RoiToolMenuHandler::MakeSeeds(pairs, 2, 100.0f, 250.0f, seeds));
    EXPECT_EQ(seeds.GetScanLinePtr(0, 0)[0], 1);
    EXPECT_EQ(seeds.GetScanLinePtr(0, 0)[1], 0);
}
