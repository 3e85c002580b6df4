/*
 * Checks the voxel operations of Raster: copying boxes, resampling, halving, joining and splitting
 * channels, converting types and arithmetic. Sources are filled with values computed from the
 * coordinates, so a wrong row, plane or channel shows up as a wrong number, and many widths are
 * chosen so that rows carry padding. Refused operations are checked for the logged message or for
 * a result that is invalid or a target that is unchanged. Copies of a raster share voxels, so a
 * reference state has to be taken with Crop or Copy before the raster is changed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <glm/vector_relational.hpp>

#include "common/testutil.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/rastertestutil.h"

using RasterTest::Get;
using RasterTest::Make;
using RasterTest::Set;

namespace
{
// Builds a raster of a single row, so byte i is voxel i and row padding does not matter. Tests can
// then write input and result as plain lists.
Raster Row8(std::initializer_list<uint8_t> values)
{
    Raster r = Raster::ConstructEmpty(Raster::R8, {int(values.size()), 1, 1});
    int i = 0;
    for (uint8_t v : values)
        r.GetData()[i++] = v;
    return r;
}

// The steps 7, 5, 3 and 1 make neighbours differ along every axis and between channels. For the 6
// x 4 x 8 source used below the largest value is 35 + 15 + 21 + 3 = 74, which fits in a byte
// without wrapping.
template <typename T> Raster Pattern(Raster::DataType type, glm::ivec3 size)
{
    return Make<T>(type, size, [](int x, int y, int z, int c) { return T(7 * x + 5 * y + 3 * z + c); });
}

// Components 7x + 5y + 3z + c in the component type of type.
Raster PatternOf(Raster::DataType type, glm::ivec3 size)
{
    // A type without a case is filled as float, so an integer or half-float type needs a case of
    // its own before a test passes it in.
    switch (type)
    {
    case Raster::R8:
    case Raster::RGB8: return Pattern<uint8_t>(type, size);
    case Raster::R16:
    case Raster::RGBA16: return Pattern<uint16_t>(type, size);
    case Raster::R32: return Pattern<uint32_t>(type, size);
    default: return Pattern<float>(type, size);
    }
}

// An own copy of the voxels.
Raster Copy(const Raster& r)
{
    // Plain assignment would share the buffer and change along with the original. Equal type and
    // size give equal row lengths, so one memcpy covers rows and padding.
    Raster copy = Raster::ConstructEmpty(r.GetDataType(), r.GetSize());
    std::memcpy(copy.GetData(), r.GetData(), r.GetDataSize());
    return copy;
}

// Every byte 0xA5.
Raster Filled(Raster::DataType type, glm::ivec3 size)
{
    Raster r = Raster::ConstructEmpty(type, size);
    std::memset(r.GetData(), 0xA5, r.GetDataSize());
    return r;
}

// The factors let most values be read back as coordinates: 64 is x = 4, y = 1, z = 1. Sums above
// 255 wrap, as in a 5 x 3 x 2 RGB8 raster, where the last voxel's third channel is 274 - 256 = 18.
Raster Counting8(Raster::DataType type, glm::ivec3 size)
{
    return Make<uint8_t>(type, size, [](int x, int y, int z, int c) { return uint8_t(x + 10 * y + 50 * z + 100 * c); });
}
} // namespace

TEST(RasterOperations, CropCopiesTheBoxIntoANewBuffer)
{
    Raster src = Counting8(Raster::RGB8, {5, 3, 2});
    // Even a crop of the whole raster has to be a buffer of its own, since callers use it as an
    // independent copy.
    Raster whole = src.Crop({0, 0, 0}, src.GetSize());
    EXPECT_NE(whole.GetData(), src.GetData());
    EXPECT_EQ(whole.GetDataSize(), src.GetDataSize());
    EXPECT_TRUE(RasterTest::SameVoxels(whole, src));

    Raster row = Row8({4, 5, 6, 7});
    Raster two = row.Crop({1, 0, 0}, {2, 1, 1});
    ASSERT_EQ(two.GetSize(), glm::ivec3(2, 1, 1));
    EXPECT_EQ(two.GetData()[0], 5);
    EXPECT_EQ(two.GetData()[1], 6);

    // The box ends exactly at the source's far corner, (2, 1, 1) + (3, 2, 1) = (5, 3, 2), which is
    // still allowed. Source rows take 16 bytes and box rows 12, so the copy must step through the
    // two buffers with different strides.
    Raster box = src.Crop({2, 1, 1}, {3, 2, 1});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(Get<uint8_t>(box, x, y, 0, c), Get<uint8_t>(src, x + 2, y + 1, 1, c));
}

TEST(RasterOperations, BadBoxesAreReportedAndTouchNothing)
{
    TestUtil::LogCapture log;
    Raster src = Counting8(Raster::R8, {4, 4, 4});
    // Crop makes a separate buffer, so this snapshot stays as it is when src is cleared.
    const Raster before = src.Crop({0, 0, 0}, src.GetSize());

    // 2 + 3 = 5 goes past the width of 4; the box is refused as a whole, not cut to fit.
    Raster out = src.Crop({2, 0, 0}, {3, 1, 1});
    EXPECT_FALSE(out.Valid());
    EXPECT_EQ(out.GetData(), nullptr);
    EXPECT_TRUE(log.Contains("Can not crop, out of bounds!"));
    // The message also carries the source text of the failed condition, so rewording that
    // condition breaks this check.
    EXPECT_TRUE(log.Contains("glm::all(glm::lessThanEqual(size + pos, GetSize()))"));
    EXPECT_FALSE(src.Crop({-1, 0, 0}, {2, 1, 1}).Valid());

    log.Clear();
    src.Clear({1, 1, 1}, {4, 1, 1});
    EXPECT_TRUE(log.Contains("Can not clear region, out of bounds!"));
    src.Clear({-1, 0, 0}, {1, 1, 1});
    // Covers both refused clears above, so it must run before the valid clear changes src.
    EXPECT_TRUE(RasterTest::SameVoxels(src, before));

    // Clears x 1 to 2, y 1 to 2 and z 1 to 3. The box reaches the last plane, which is why the
    // test for inside has no upper bound on z.
    src.Clear({1, 1, 1}, {2, 2, 3});
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                const bool inside = x >= 1 && x < 3 && y >= 1 && y < 3 && z >= 1;
                EXPECT_EQ(Get<uint8_t>(src, x, y, z), inside ? 0 : Get<uint8_t>(before, x, y, z));
            }
}

TEST(RasterOperations, Place)
{
    TestUtil::LogCapture log;
    Raster dst = Row8({9, 9, 9, 9});
    dst.Place(Row8({1, 2, 3}), {1, 0, 0});
    EXPECT_EQ(std::vector<uint8_t>(dst.GetData(), dst.GetData() + 4), (std::vector<uint8_t>{9, 1, 2, 3}));

    // 2 + 3 = 5 exceeds the width of 4. Not even the two voxels that would fit are written.
    dst.Place(Row8({7, 7, 7}), {2, 0, 0});
    EXPECT_TRUE(log.Contains("Can not place, out of bounds!"));
    EXPECT_EQ(std::vector<uint8_t>(dst.GetData(), dst.GetData() + 4), (std::vector<uint8_t>{9, 1, 2, 3}));

    // Voxels of another width are not copied.
    log.Clear();
    Raster wide = Raster::ConstructEmpty(Raster::RGBA8, {3, 1, 1});
    // The size 3 x 1 x 1 fits into dst, so only the type can be the reason for the refusal.
    std::memset(wide.GetData(), 0xEE, wide.GetDataSize());
    dst.Place(wide, {0, 0, 0});
    EXPECT_TRUE(log.Contains("Different datatypes!"));
    EXPECT_EQ(std::vector<uint8_t>(dst.GetData(), dst.GetData() + 4), (std::vector<uint8_t>{9, 1, 2, 3}));

    // A whole-raster place and a box inside a 3-D raster with padded rows.
    Raster big = Raster::ConstructEmpty(Raster::RGB8, {5, 4, 3});
    Raster small = Counting8(Raster::RGB8, {3, 2, 2});
    // The box covers x 2 to 4, y 1 to 2 and z 1 to 2, touching the right and back sides. Rows are
    // 12 bytes in the source and 16 in the target. Channel 2 is compared because it is the last
    // byte of a voxel and would be lost first if too few bytes were copied.
    big.Place(small, {2, 1, 1});
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
            {
                const bool inside = x >= 2 && y >= 1 && y < 3 && z >= 1;
                EXPECT_EQ(Get<uint8_t>(big, x, y, z, 2), inside ? Get<uint8_t>(small, x - 2, y - 1, z - 1, 2) : 0);
            }
    Raster same = Raster::ConstructEmpty(Raster::RGB8, {3, 2, 2});
    same.Place(small, {0, 0, 0});
    EXPECT_TRUE(RasterTest::SameVoxels(same, small));
}

TEST(RasterOperations, PlaceResizedAndResizeTakeTheNearestVoxel)
{
    TestUtil::LogCapture log;
    Raster dst = Row8({0, 0, 0, 0, 0, 0});
    // Each target voxel takes the source voxel under its centre. Going from 2 to 4, the centres
    // fall at 0.25, 0.75, 1.25 and 1.75, so the indices are 0, 0, 1, 1.
    dst.PlaceResized(Row8({10, 20}), {1, 0, 0}, {4, 1, 1});
    EXPECT_EQ(std::vector<uint8_t>(dst.GetData(), dst.GetData() + 6), (std::vector<uint8_t>{0, 10, 10, 20, 20, 0}));
    // Going from 6 to 3, the centres fall at 1, 3 and 5, which picks the values 2, 4 and 6. The 20
    // at index 4 is left from the call before, as the box ends at index 3.
    dst.PlaceResized(Row8({1, 2, 3, 4, 5, 6}), {1, 0, 0}, {3, 1, 1});
    EXPECT_EQ(std::vector<uint8_t>(dst.GetData(), dst.GetData() + 6), (std::vector<uint8_t>{0, 2, 4, 6, 20, 0}));
    dst.PlaceResized(Row8({7}), {4, 0, 0}, {3, 1, 1});
    EXPECT_TRUE(log.Contains("Can not place, out of bounds!"));
    EXPECT_EQ(dst.GetData()[5], 0);

    Raster src = Counting8(Raster::R8, {4, 4, 2});
    Raster half = src.Resize({2, 2, 1});
    EXPECT_EQ(half.GetSize(), glm::ivec3(2, 2, 1));
    // The centre rule again: 0.5 x 2 = 1 on every axis, so the first voxel comes from (1, 1, 1)
    // and not from (0, 0, 0).
    EXPECT_EQ(Get<uint8_t>(half, 0, 0, 0), Get<uint8_t>(src, 1, 1, 1));
    EXPECT_EQ(Get<uint8_t>(half, 1, 1, 0), Get<uint8_t>(src, 3, 3, 1));
    Raster grown = src.Resize({8, 4, 2});
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(Get<uint8_t>(grown, x, 2, 1), Get<uint8_t>(src, x / 2, 2, 1));

    // Packed rows on both sides: row y of a width-5 R8 raster starts at byte 5y.
    Raster packed = Raster::ConstructEmpty(Raster::R8, {5, 2, 1});
    for (int i = 0; i < 10; ++i)
        packed.GetData()[i] = uint8_t(i);
    // Passing false selects packed rows. With padded rows, row 1 would be read from byte 8 instead
    // of byte 5, and the values 5 to 7 would be lost.
    Raster same = packed.Resize({5, 2, 1}, false);
    EXPECT_EQ(std::vector<uint8_t>(same.GetData(), same.GetData() + 10),
              (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(RasterOperations, MirrorYReversesRows)
{
    // Rows are reversed within each plane while the planes keep their order; a flip across the
    // whole buffer would also swap z.
    Raster src = Counting8(Raster::RG8, {3, 4, 2});
    Raster m = src.MirrorY();
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(Get<uint8_t>(m, x, y, z, 1), Get<uint8_t>(src, x, 3 - y, z, 1));
}

TEST(RasterOperations, DownSample2XAveragesCells)
{
    Raster threes = Make<uint8_t>(Raster::R8, {4, 4, 4}, [](int, int, int, int) { return uint8_t(3); });
    Raster h = threes.DownSample2X();
    ASSERT_EQ(h.GetSize(), glm::ivec3(2, 2, 2));
    // The bits of i are the coordinates: bit 0 is x, bit 1 is y and bit 2 is z.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Get<uint8_t>(h, i & 1, (i >> 1) & 1, i >> 2), 3);

    // Corners 0,0,0,0,1,1,1,1 (x fastest): 0.5 rounds up.
    Raster cell = Make<uint8_t>(Raster::R8, {2, 2, 2}, [](int, int, int z, int) { return uint8_t(z); });
    EXPECT_EQ(Get<uint8_t>(cell.DownSample2X(), 0, 0, 0), 1);
    // Four voxels of 65535 and four of 65532 average to 65533.5.
    Raster cell16 = Make<uint16_t>(Raster::R16, {2, 2, 2}, [](int x, int, int, int) { return uint16_t(x ? 65535 : 65532); });
    EXPECT_EQ(Get<uint16_t>(cell16.DownSample2X(), 0, 0, 0), 65534); // 65533.5 rounds up
    // Eight values of 0xFFFFFFFF add up to a 35-bit number, so the sum needs a type wider than the
    // component.
    Raster cell32 = Make<uint32_t>(Raster::R32, {2, 2, 2}, [](int, int, int, int) { return 0xFFFFFFFFu; });
    EXPECT_EQ(Get<uint32_t>(cell32.DownSample2X(), 0, 0, 0), 0xFFFFFFFFu); // sums do not overflow

    // Float data keeps its fractions: a 0-1 volume must not turn into 0/1 at coarse levels.
    Raster quarter = Make<float>(Raster::RF, {2, 2, 2}, [](int, int, int, int) { return 0.25f; });
    EXPECT_FLOAT_EQ(Get<float>(quarter.DownSample2X(), 0, 0, 0), 0.25f);
    // Channel 0 holds 0 and 1 along x and averages to 0.5, while channel 1 is constant. A mix-up
    // of channels would move both results.
    Raster mixed = Make<float>(Raster::RGF, {2, 2, 2}, [](int x, int, int, int c) { return c ? 0.1f : float(x); });
    EXPECT_FLOAT_EQ(Get<float>(mixed.DownSample2X(), 0, 0, 0, 0), 0.5f);
    EXPECT_FLOAT_EQ(Get<float>(mixed.DownSample2X(), 0, 0, 0, 1), 0.1f);

    // An axis of 1 halves to 0: an empty raster.
    Raster flat = Raster::ConstructEmpty(Raster::R8, {8, 8, 1}).DownSample2X();
    EXPECT_EQ(flat.GetSize(), glm::ivec3(4, 4, 0));
    EXPECT_EQ(flat.GetDataSize(), 0u);
}

TEST(RasterOperations, DownSample2XBordersAndOddSizes)
{
    // Border (1, 0, 0) on width 4: the last result voxel of a row takes column 2 twice.
    Raster cols = Make<uint8_t>(Raster::R8, {4, 2, 2}, [](int x, int, int, int) { return uint8_t(10 * x + 10); });
    // The columns hold 10, 20, 30 and 40. The first voxel is the mean of 10 and 20; the second
    // takes 30 twice, where the call without a border gives (30 + 40) / 2 = 35.
    Raster b = cols.DownSample2X({1, 0, 0});
    EXPECT_EQ(Get<uint8_t>(b, 0, 0, 0), 15);
    EXPECT_EQ(Get<uint8_t>(b, 1, 0, 0), 30);
    EXPECT_EQ(Get<uint8_t>(cols.DownSample2X(), 1, 0, 0), 35);

    // Odd sizes drop the last plane, row and column; border (0, 1, 1) on a 5x5x5 raster.
    Raster odd = Make<uint16_t>(Raster::RGB16, {5, 5, 5}, [](int x, int y, int z, int c) {
        return uint16_t(1000 * c + 100 * z + 10 * y + x);
    });
    // 5 halves to 2, so index 4 is not used on any axis. The border on y and z makes the last cell
    // take row 2 and plane 2 twice instead of going on to index 3.
    Raster h = odd.DownSample2X({0, 1, 1});
    ASSERT_EQ(h.GetSize(), glm::ivec3(2, 2, 2));
    // Interior cell (0,0,0): x 0..1, y 0..1, z 0..1 -> c*1000 + 50 + 5 + 0.5, rounded up.
    EXPECT_EQ(Get<uint16_t>(h, 0, 0, 0, 2), 2056);
    // Last y and z: rows 2 and planes 2 only, x 2..3.
    EXPECT_EQ(Get<uint16_t>(h, 1, 1, 1, 1), 1000 + 200 + 20 + 3); // 2.5 rounds up
}

// Down-sampling into another raster gives DownSample2X's voxels at the offset, for every
// component type and channel count, and leaves every other voxel of the target as it was.
TEST(RasterOperations, DownSample2XIntoWritesTheHalvedBoxOnly)
{
    for (Raster::DataType type : {Raster::R8, Raster::RGB8, Raster::R16, Raster::RGBA16, Raster::R32, Raster::RF})
    {
        SCOPED_TRACE(int(type));
        // Halves to 3 x 2 x 4. Placed at (4, 1, 5) it ends at (7, 3, 9), so it touches the last
        // plane of the 8 x 6 x 9 target and leaves untouched voxels on the other sides.
        const glm::ivec3 size(6, 4, 8);
        Raster src = PatternOf(type, size);
        // The background is not zero, so a stray write of zeros outside the box is noticed.
        Raster target = Filled(type, {8, 6, 9});
        const Raster before = Copy(target);
        const glm::ivec3 at(4, 1, 5);
        ASSERT_TRUE(src.DownSample2XInto(target, at));

        const Raster expected = src.DownSample2X();
        const size_t bpv = target.GetBytesPerVoxel();
        for (int z = 0; z < 9; ++z)
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 8; ++x)
                {
                    // q is the position inside the halved box and is negative in front of it, so
                    // both bounds have to be tested before expected is read.
                    const glm::ivec3 p(x, y, z), q = p - at;
                    const bool inside = glm::all(glm::greaterThanEqual(q, glm::ivec3(0))) &&
                                        glm::all(glm::lessThan(q, expected.GetSize()));
                    const uint8_t* got = target.GetScanLinePtr(y, z) + x * bpv;
                    const uint8_t* want = inside ? expected.GetScanLinePtr(q.y, q.z) + q.x * bpv
                                                 : before.GetScanLinePtr(y, z) + x * bpv;
                    // Compares bytes instead of numbers, so the background needs no meaning as a
                    // float.
                    ASSERT_EQ(std::memcmp(got, want, bpv), 0) << x << " " << y << " " << z;
                }
    }
}

TEST(RasterOperations, DownSample2XIntoRefusesWhatDoesNotFit)
{
    TestUtil::LogCapture log;
    // Halves to 2 x 2 x 2, the box that the cases below try to place.
    const Raster src = Raster::ConstructEmpty(Raster::R16, {4, 4, 4});
    struct Case
    {
        const char* what;
        Raster::DataType type;
        glm::ivec3 size, at;
    } cases[] = {
        {"another type", Raster::R8, {4, 4, 4}, {0, 0, 0}},
        {"past the far side", Raster::R16, {4, 4, 4}, {3, 0, 0}},
        {"before the near side", Raster::R16, {4, 4, 4}, {0, -1, 0}},
        {"a target too small", Raster::R16, {2, 2, 1}, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        Raster target = Filled(c.type, c.size);
        const Raster before = Copy(target);
        EXPECT_FALSE(src.DownSample2XInto(target, c.at)) << c.what;
        EXPECT_TRUE(RasterTest::SameVoxels(target, before)) << c.what;
    }
}

TEST(RasterOperations, DownSample2XAgreesWithNumpy)
{
    // Random 16-bit and float volumes with odd sizes, against numpy's reshape-and-sum.
    TestUtil::TempDir dir;
    // Odd in x and y and even in z, so the result is 4 x 3 x 3 and the last column and row are
    // dropped.
    const glm::ivec3 size(9, 7, 6);
    uint32_t seed = 12345;
    auto next = [&seed]() { return seed = seed * 1664525u + 1013904223u; };
    Raster u16 = Make<uint16_t>(Raster::RG16, size, [&](int, int, int, int) { return uint16_t(next() >> 16); });
    // 24 random bits fit exactly in a float's mantissa, and dividing by 2^24 gives values from 0
    // up to but not including 1 without rounding.
    Raster f32 = Make<float>(Raster::RF, size, [&](int, int, int, int) { return float(next() >> 8) / 16777216.0f; });
    // Writes the rows without padding, z slowest and channels fastest, because the script reshapes
    // the raw bytes straight into a (z, y, x, channel) array.
    auto dump = [&](const Raster& r, const std::string& name) {
        std::vector<uint8_t> packed;
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                packed.insert(packed.end(), r.GetScanLinePtr(y, z), r.GetScanLinePtr(y, z) + r.GetScanLineSize());
        TestUtil::WriteBytes(dir / name, packed.data(), packed.size());
    };
    dump(u16, "u16.raw");
    dump(f32, "f32.raw");
    // halve cuts odd sizes down to even ones and splits each axis into pairs, so reducing axes 1,
    // 3 and 5 covers the 2 x 2 x 2 cells. Adding 4 before the integer division by 8 rounds halves
    // up, as DownSample2X does. The shapes repeat size by hand and must change with it.
    const std::string script = R"(
import sys, numpy as np
d = sys.argv[1]
def halve(a):
    z, y, x = (s // 2 * 2 for s in a.shape[:3])
    a = a[:z, :y, :x]
    return a.reshape(z // 2, 2, y // 2, 2, x // 2, 2, -1)
u = np.fromfile(d + '/u16.raw', '<u2').reshape(6, 7, 9, 2).astype(np.int64)
((halve(u).sum(axis=(1, 3, 5)) + 4) // 8).astype('<u2').tofile(d + '/u16.out')
f = np.fromfile(d + '/f32.raw', '<f4').reshape(6, 7, 9, 1).astype(np.float64)
(halve(f).mean(axis=(1, 3, 5))).astype('<f4').tofile(d + '/f32.out')
)";
    std::string out;
    ASSERT_EQ(TestUtil::RunPython(script, {dir.Str()}, &out), 0) << out;

    Raster hu = u16.DownSample2X();
    auto expectU = TestUtil::ReadBytes(dir / "u16.out");
    // 4 x 3 x 3 voxels with 2 channels of 2 bytes, 144 bytes. The size check keeps the reads below
    // inside the buffer.
    ASSERT_EQ(expectU.size(), size_t(4 * 3 * 3 * 2 * 2));
    Raster hf = f32.DownSample2X();
    auto expectF = TestUtil::ReadBytes(dir / "f32.out");
    // Byte offsets into the two packed result files. They advance in the order the loops visit the
    // voxels, so the nesting z, y, x, c must stay as it is.
    size_t iu = 0, jf = 0;
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
            {
                for (int c = 0; c < 2; ++c, iu += 2)
                {
                    uint16_t want;
                    std::memcpy(&want, &expectU[iu], 2);
                    ASSERT_EQ(Get<uint16_t>(hu, x, y, z, c), want) << x << "," << y << "," << z;
                }
                float want;
                std::memcpy(&want, &expectF[jf], 4);
                jf += 4;
                // numpy averages in double precision and rounds once at the end, so the last bits
                // of a float may differ.
                ASSERT_NEAR(Get<float>(hf, x, y, z), want, 1e-6f);
            }
}

TEST(RasterOperations, HalfFloatIsNotAveraged)
{
    TestUtil::LogCapture log;
    Raster half = Raster::ConstructEmpty(Raster::RGHF, {4, 4, 4});
    // The source is not zero, so the zeros checked below can not have come from its voxels.
    std::memset(half.GetData(), 0x3C, half.GetDataSize());
    Raster h = half.DownSample2X();
    EXPECT_TRUE(log.Contains("Data type not supported"));
    // Unlike the conversions of half floats, which give an invalid raster, this gives one of the
    // halved size and the same type, filled with zeros.
    EXPECT_EQ(h.GetSize(), glm::ivec3(2, 2, 2));
    EXPECT_EQ(h.GetDataType(), Raster::RGHF);
    for (size_t i = 0; i < h.GetDataSize(); ++i)
        ASSERT_EQ(h.GetData()[i], 0);
}

TEST(RasterOperations, CombineJoinsChannels)
{
    // The three sources are easy to tell apart: a varies with the coordinates, b is 7 and c is 200
    // throughout.
    Raster a = Counting8(Raster::R8, {2, 2, 2}), b = Raster::ConstructEmpty(Raster::R8, {2, 2, 2}),
           c = Make<uint8_t>(Raster::R8, {2, 2, 2}, [](int, int, int, int) { return uint8_t(200); });
    std::memset(b.GetData(), 7, b.GetDataSize());
    Raster rgb = Raster::Combine(a, b, c);
    ASSERT_EQ(rgb.GetDataType(), Raster::RGB8);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
            {
                EXPECT_EQ(Get<uint8_t>(rgb, x, y, z, 0), Get<uint8_t>(a, x, y, z));
                EXPECT_EQ(Get<uint8_t>(rgb, x, y, z, 1), 7);
                EXPECT_EQ(Get<uint8_t>(rgb, x, y, z, 2), 200);
            }

    Raster p = Make<uint16_t>(Raster::RG16, {3, 1, 1}, [](int x, int, int, int c) { return uint16_t(x * 10 + c); });
    Raster q = Make<uint16_t>(Raster::RG16, {3, 1, 1}, [](int x, int, int, int c) { return uint16_t(500 + x * 10 + c); });
    // The channels of the first argument come first: at x = 2, p gives 20 and 21 and q gives 520
    // and 521.
    Raster rgba = Raster::Combine(p, q);
    ASSERT_EQ(rgba.GetDataType(), Raster::RGBA16);
    EXPECT_EQ(Get<uint16_t>(rgba, 2, 0, 0, 0), 20);
    EXPECT_EQ(Get<uint16_t>(rgba, 2, 0, 0, 1), 21);
    EXPECT_EQ(Get<uint16_t>(rgba, 2, 0, 0, 2), 520);
    EXPECT_EQ(Get<uint16_t>(rgba, 2, 0, 0, 3), 521);

    Raster d = Counting8(Raster::R8, {2, 2, 2});
    Raster four = Raster::Combine(a, b, c, d);
    EXPECT_EQ(four.GetDataType(), Raster::RGBA8);
    EXPECT_EQ(Get<uint8_t>(four, 1, 1, 1, 3), Get<uint8_t>(d, 1, 1, 1));
}

TEST(RasterOperations, CombineRefusesMismatches)
{
    TestUtil::LogCapture log;
    Raster a = Raster::ConstructEmpty(Raster::R8, {2, 2, 2});
    EXPECT_FALSE(Raster::Combine(a, Raster::ConstructEmpty(Raster::R16, {2, 2, 2})).Valid());
    EXPECT_TRUE(log.Contains("Different datatypes!"));
    // The log holds the text of the failed condition, so this depends on the variable names used
    // in Combine.
    EXPECT_TRUE(log.Contains("ad == bd"));
    EXPECT_FALSE(Raster::Combine(a, a, Raster::ConstructEmpty(Raster::R8, {2, 2, 3})).Valid());
    EXPECT_TRUE(log.Contains("Different size!"));
    EXPECT_TRUE(log.Contains("a.GetSize() == c.GetSize()"));
    // 3 + 2 = 5 channels, although type of component and size agree.
    EXPECT_FALSE(Raster::Combine(Raster::ConstructEmpty(Raster::RGB8, {2, 2, 2}), Raster::ConstructEmpty(Raster::RG8, {2, 2, 2})).Valid());
    EXPECT_TRUE(log.Contains("Too many channels. 4 is maximum!"));
    EXPECT_FALSE(Raster::Combine(a, a, a, Raster::ConstructEmpty(Raster::RG8, {2, 2, 2})).Valid());
}

TEST(RasterOperations, ExtractChannel)
{
    TestUtil::LogCapture log;
    Raster rgb = Counting8(Raster::RGB8, {3, 2, 2});
    Raster g = rgb.ExtractChannel(1);
    ASSERT_EQ(g.GetDataType(), Raster::R8);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(Get<uint8_t>(g, x, y, z), Get<uint8_t>(rgb, x, y, z, 1));
    // Voxel x holds x, x + 0.5, x + 1 and x + 1.5, so channel 3 of voxel 1 is 2.5.
    Raster f = Make<float>(Raster::RGBAF, {2, 1, 1}, [](int x, int, int, int c) { return x + c * 0.5f; });
    Raster alpha = f.ExtractChannel(3);
    EXPECT_EQ(alpha.GetDataType(), Raster::RF);
    EXPECT_FLOAT_EQ(Get<float>(alpha, 1, 0, 0), 2.5f);

    // Channels count from 0, so 3 is the first index that an RGB raster does not have.
    EXPECT_FALSE(rgb.ExtractChannel(3).Valid());
    EXPECT_TRUE(log.Contains("Wrong channel to extract"));
    EXPECT_TRUE(log.Contains("channel < (int)channels"));
    EXPECT_FALSE(rgb.ExtractChannel(-1).Valid());
}

namespace
{
// One source component converted to 8-bit, 16-bit and float.
struct ConversionRow
{
    Raster::DataType type;
    // A double holds every 32-bit integer exactly; a float would round values such as 0xABCDEF01.
    double value;
    uint8_t to8;
    uint16_t to16;
    float toFloat;
};

// Overloads the byte fill above and is chosen by its second argument, a number instead of a size.
// Types other than the three integer ones are filled as float, so it suits 3-channel types only,
// as ExpectAll reads three channels.
Raster Filled(Raster::DataType type, double value)
{
    // Width 3 with 3 channels leaves padding at the end of each row.
    const glm::ivec3 size(3, 2, 2);
    switch (type)
    {
    case Raster::RGB8: return Make<uint8_t>(type, size, [&](int, int, int, int) { return uint8_t(value); });
    case Raster::RGB16: return Make<uint16_t>(type, size, [&](int, int, int, int) { return uint16_t(value); });
    case Raster::RGB32: return Make<uint32_t>(type, size, [&](int, int, int, int) { return uint32_t(value); });
    default: return Make<float>(type, size, [&](int, int, int, int) { return float(value); });
    }
}

// Expects the 3 x 2 x 2 raster with 3 channels that Filled makes, and T must be the component type
// that belongs to type. A failed ASSERT leaves this helper but not the test, so the remaining
// conversions are still checked.
template <typename T>
void ExpectAll(const Raster& r, Raster::DataType type, T want)
{
    ASSERT_EQ(r.GetDataType(), type);
    ASSERT_TRUE(r.Valid());
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(Get<T>(r, x, y, z, c), want) << x << y << z << c;
}
} // namespace

TEST(RasterOperations, EveryConversionPair)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Integers convert by shifting: 0xFF becomes 0xFF00, not 0xFFFF, and 0xABCDEF01 keeps its top
    // bits as 0xABCD or 0xAB. To float they are scaled so that the largest value becomes 1. Floats
    // are multiplied by the largest integer and truncated, so 0.5 x 255 = 127.5 gives 127. Float
    // to float keeps values outside 0 to 1.
    const ConversionRow rows[] = {
        {Raster::RGB8, 0xFF, 0xFF, 0xFF00, 1.0f},
        {Raster::RGB8, 0x12, 0x12, 0x1200, 0x12 * 0.003921569f},
        {Raster::RGB16, 0x1234, 0x12, 0x1234, 0x1234 * 1.5259022e-5f},
        {Raster::RGB16, 65535, 0xFF, 65535, 1.0f},
        {Raster::RGB32, 4294967295.0, 0xFF, 0xFFFF, 1.0f},
        {Raster::RGB32, double(0xABCDEF01u), 0xAB, 0xABCD, float(0xABCDEF01u) * 2.3283064e-10f},
        {Raster::RGBF, 0.5, 127, 32767, 0.5f},
        // Out-of-range floats clamp to the ends of the integer range instead of wrapping.
        {Raster::RGBF, 1.5, 255, 65535, 1.5f},
        {Raster::RGBF, -0.25, 0, 0, -0.25f},
        {Raster::RGBF, 1e30, 255, 65535, 1e30f},
    };
    for (const ConversionRow& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.type) + " " + std::to_string(row.value));
        Raster src = Filled(row.type, row.value);
        ExpectAll<uint8_t>(src.ConvertTo8Bit(), Raster::RGB8, row.to8);
        ExpectAll<uint16_t>(src.ConvertTo16Bit(), Raster::RGB16, row.to16);
        ExpectAll<float>(src.ConvertToFloat(), Raster::RGBF, row.toFloat);
    }
    // Kept out of the table because NaN is not equal to itself, so the comparison after
    // ConvertToFloat would fail for any result. The integer conversions have to turn it into 0.
    Raster n = Filled(Raster::RGBF, nan);
    ExpectAll<uint8_t>(n.ConvertTo8Bit(), Raster::RGB8, 0);
    ExpectAll<uint16_t>(n.ConvertTo16Bit(), Raster::RGB16, 0);

    // Rows grow from 12 to 24 bytes, and 2 rows make 48, so the result needs a buffer sized for
    // the new type.
    Raster rgba = Raster::ConstructEmpty(Raster::RGBA8, {3, 2, 1}).ConvertTo16Bit();
    EXPECT_EQ(rgba.GetDataType(), Raster::RGBA16);
    EXPECT_EQ(rgba.GetScanLineSizeAligned(), 24u);
    EXPECT_EQ(rgba.GetDataSize(), 48u);
    EXPECT_TRUE(rgba.Valid());
}

TEST(RasterOperations, ConvertToR16BitTakesOneChannel)
{
    TestUtil::LogCapture log;
    Raster rgb = Counting8(Raster::RGB8, {3, 2, 1});
    Raster blue = rgb.ConvertToR16Bit(2);
    ASSERT_EQ(blue.GetDataType(), Raster::R16);
    // The source byte is 2 + 10 + 200 = 212, and shifted up by 8 bits it is 54272.
    EXPECT_EQ(Get<uint16_t>(blue, 2, 1, 0), uint16_t(Get<uint8_t>(rgb, 2, 1, 0, 2) << 8));
    Raster f = Make<float>(Raster::RGF, {2, 1, 1}, [](int, int, int, int c) { return c ? 2.0f : 0.5f; });
    EXPECT_EQ(Get<uint16_t>(f.ConvertToR16Bit(0), 1, 0, 0), 32767);
    // 2.0 lies above the float range that maps to integers and clamps to the maximum.
    EXPECT_EQ(Get<uint16_t>(f.ConvertToR16Bit(1), 1, 0, 0), 65535);
    // Must come before the redundant conversion below, which does write to the log.
    EXPECT_TRUE(log.Text().empty()) << log.Text();

    Raster r16 = Make<uint16_t>(Raster::R16, {2, 1, 1}, [](int, int, int, int) { return uint16_t(77); });
    // The message is only a notice: the voxels still come back unchanged.
    EXPECT_EQ(Get<uint16_t>(r16.ConvertToR16Bit(0), 1, 0, 0), 77);
    EXPECT_TRUE(log.Contains("This conversion is redundant."));

    log.Clear();
    EXPECT_FALSE(Raster::ConstructEmpty(Raster::RGHF, {2, 2, 2}).ConvertToR16Bit(0).Valid());
    EXPECT_TRUE(log.Contains("Wrong data type for conversion."));
    EXPECT_FALSE(rgb.ConvertToR16Bit(3).Valid());
}

TEST(RasterOperations, InverseAndLinearTransform)
{
    EXPECT_EQ(Get<uint8_t>(Row8({0}).Inverse(), 0, 0, 0), 255);
    Raster r16 = Make<uint16_t>(Raster::R16, {1, 1, 1}, [](int, int, int, int) { return uint16_t(5); });
    // The inverse is the largest value of the type minus the voxel, 65535 - 5; for floats it is 1
    // minus the voxel.
    EXPECT_EQ(Get<uint16_t>(r16.Inverse(), 0, 0, 0), 65530);
    Raster r32 = Raster::ConstructEmpty(Raster::R32, {1, 1, 1});
    EXPECT_EQ(Get<uint32_t>(r32.Inverse(), 0, 0, 0), 0xFFFFFFFFu);
    Raster rf = Make<float>(Raster::RF, {1, 1, 1}, [](int, int, int, int) { return 0.25f; });
    EXPECT_FLOAT_EQ(Get<float>(rf.Inverse(), 0, 0, 0), 0.75f);

    Raster r8 = Row8({200, 3, 0});
    // Computes factor x value + offset and clamps to the type: 200 x 2 + 10 = 410 becomes 255,
    // while 3 x 2 + 10 = 16 fits.
    Raster t = r8.LinearTransform(2, 10);
    EXPECT_EQ(t.GetData()[0], 255);
    EXPECT_EQ(t.GetData()[1], 16);
    EXPECT_EQ(t.GetData()[2], 10);
    EXPECT_EQ(Get<uint8_t>(r8.LinearTransform(0.5f, 0), 1, 0, 0), 1); // 1.5 truncates
    EXPECT_EQ(Get<uint16_t>(r16.LinearTransform(-1, 0), 0, 0, 0), 0);
    // 5 x 20000 = 100000 is above 65535 and clamps instead of wrapping to 34464.
    EXPECT_EQ(Get<uint16_t>(r16.LinearTransform(20000, 0), 0, 0, 0), 65535);
    Raster big = Make<uint32_t>(Raster::R32, {1, 1, 1}, [](int, int, int, int) { return 4000000000u; });
    EXPECT_EQ(Get<uint32_t>(big.LinearTransform(2, 0), 0, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Get<uint32_t>(big.LinearTransform(-1, 0), 0, 0, 0), 0u);
    // The exact result is 2000000001, but floats of this size are 128 apart, so the added 1 is
    // lost.
    EXPECT_EQ(Get<uint32_t>(big.LinearTransform(0.5f, 1), 0, 0, 0), 2000000001u - 1); // float rounding of 2e9+1
    // 0.25 x -2 + 3 = 2.5; float results are not clamped to 0 to 1.
    EXPECT_FLOAT_EQ(Get<float>(rf.LinearTransform(-2, 3), 0, 0, 0), 2.5f);
}

TEST(RasterOperations, HalfFloatConversionsGiveInvalidRasters)
{
    Raster half = Raster::ConstructEmpty(Raster::RHF, {2, 2, 2});
    // The four members have the same signature, which the braced list needs to deduce one pointer
    // type. LinearTransform takes arguments and is therefore checked on its own below.
    for (auto op : {&Raster::ConvertTo8Bit, &Raster::ConvertTo16Bit, &Raster::ConvertToFloat, &Raster::Inverse})
    {
        TestUtil::LogCapture log;
        EXPECT_FALSE((half.*op)().Valid());
        EXPECT_TRUE(log.Contains("Data type not supported")) << log.Text();
    }
    TestUtil::LogCapture log;
    EXPECT_FALSE(half.LinearTransform(1, 0).Valid());
    EXPECT_TRUE(log.Contains("Data type not supported"));
    // Byte-wise operations work on half floats as on any type.
    EXPECT_TRUE(half.Crop({0, 0, 0}, {1, 2, 2}).Valid());
    EXPECT_EQ(Raster::Combine(half, half).GetDataType(), Raster::RGHF);
}

TEST(RasterOperations, RegionMaximum)
{
    Raster r = Counting8(Raster::R8, {5, 3, 2});
    // The largest value sits in the last voxel, (4, 2, 1).
    EXPECT_EQ(GetRegionMaximum(r, {0, 0, 0}, {5, 3, 2}), 4 + 20 + 50);
    // The second corner is an exclusive end, not a size: x 1 to 2, y 1 and z 0 give 2 + 10 = 12,
    // where a size of (3, 2, 1) would reach 3 + 20.
    EXPECT_EQ(GetRegionMaximum(r, {1, 1, 0}, {3, 2, 1}), 2 + 10);
    // Begin and end are equal on x, so the box is empty and the maximum is 0, although its z
    // starts past the last plane.
    EXPECT_EQ(GetRegionMaximum(r, {2, 2, 2}, {2, 3, 2}), 0);
}
