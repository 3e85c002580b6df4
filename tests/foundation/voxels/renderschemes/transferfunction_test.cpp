// The transfer function's lookup: its layout, the ramps between anchors, anchor order, edits by
// index, and inputs that would wrap bytes (anchors closer than a row, equal positions, values
// outside 0..1).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/voxels/renderschemes/transferfunction.h"

namespace
{
using Texel = std::array<int, 4>;
using Colors = std::vector<TransferFunction::ColorAnchor>;
using Opacities = std::vector<TransferFunction::OpacityAnchor>;

// Widens the four bytes to int, so that differences can go negative in the near comparisons and
// failures print as numbers. The raster stays in a local until the bytes are copied, because p
// points into its data.
Texel Row(const TransferFunction& tf, int row)
{
    Raster raster = tf.GetRaster();
    const uint8_t* p = raster.GetScanLinePtr(row, 0);
    return {p[0], p[1], p[2], p[3]};
}

// The row that holds data value i / 255.
int RowOfStep(int i)
{
    // Step 0 is the bottom row 254 and step 254 is row 0. Value 1.0 would be step 255 and row -1,
    // so no row holds it and a full ramp ends at 254.
    return 254 - i;
}

// The sizes are compared first, so memcmp never reads past the shorter buffer.
bool SameLookup(const TransferFunction& a, const TransferFunction& b)
{
    Raster x = a.GetRaster(), y = b.GetRaster();
    return x.GetDataSize() == y.GetDataSize() && std::memcmp(x.GetData(), y.GetData(), x.GetDataSize()) == 0;
}
} // namespace

TEST(TransferFunction, LookupIsOneColumnOf255RGBA8Rows)
{
    TransferFunction tf;
    Raster raster = tf.GetRaster();
    EXPECT_EQ(raster.GetDataType(), Raster::RGBA8);
    EXPECT_EQ(raster.GetSize(), glm::ivec3(1, 255, 1));
    EXPECT_EQ(raster.GetDataSize(), 255u * 4u);
    // Default-constructed: transparent black until the first change.
    for (int row = 0; row < 255; ++row)
        ASSERT_EQ(Row(tf, row), (Texel{0, 0, 0, 0})) << row;
}

TEST(TransferFunction, ConstantLookups)
{
    struct Case
    {
        const char* what;
        Colors colors;
        Opacities opacities;
        Texel expected;
    };
    // Fewer than two anchors leave nothing to interpolate, so every row is the same. Colour and
    // opacity fall back separately: an empty list means white or opaque without touching the
    // other. A component of 0.5 becomes 127 because 127.5 is cut off, not rounded up.
    const Case cases[] = {
        {"no anchors: white and opaque", {}, {}, {255, 255, 255, 255}},
        {"one colour anchor, its position unused", {{0.3f, glm::vec3(1, 0, 0)}}, {}, {255, 0, 0, 255}},
        {"one opacity anchor", {}, {{0.8f, 0.5f}}, {255, 255, 255, 127}},
        {"both single", {{0.9f, glm::vec3(0, 0.5f, 1)}}, {{0.1f, 0.0f}}, {0, 127, 255, 0}},
    };
    for (const Case& c : cases)
    {
        TransferFunction tf(c.colors, c.opacities);
        for (int row = 0; row < 255; ++row)
            ASSERT_EQ(Row(tf, row), c.expected) << c.what << ", row " << row;
    }
}

TEST(TransferFunction, BlackToWhiteRampRisesTowardsRowZero)
{
    TransferFunction tf({{0.0f, glm::vec3(0)}, {1.0f, glm::vec3(1)}}, {{0.0f, 0.0f}, {1.0f, 1.0f}});
    EXPECT_EQ(Row(tf, 254), (Texel{0, 0, 0, 0}));       // value 0
    EXPECT_EQ(Row(tf, 0), (Texel{254, 254, 254, 254})); // value 254/255
    for (int i = 0; i < 255; ++i)
    {
        // A tolerance of 1 allows for float interpolation followed by truncation to a byte.
        const Texel t = Row(tf, RowOfStep(i));
        for (int c = 0; c < 4; ++c)
            ASSERT_NEAR(t[c], i, 1) << "value " << i << "/255, component " << c;
        // The tolerance alone would accept a ramp that dips, such as 5 at step 4 and 4 at step 5,
        // so neighbouring steps are compared too. Step 0 has no lower neighbour.
        if (i > 0)
        {
            ASSERT_GE(t[0], Row(tf, RowOfStep(i - 1))[0]);
        }
    }
}

TEST(TransferFunction, FlatBeforeTheFirstAndAfterTheLastAnchor)
{
    TransferFunction tf({{0.25f, glm::vec3(0, 1, 0)}, {0.75f, glm::vec3(0, 0, 1)}}, {});
    for (int i = 0; i < 255; ++i)
    {
        const float v = i / 255.0f;
        const Texel t = Row(tf, RowOfStep(i));
        // Step 63 (0.247) is still pure green and step 64 (0.251) is on the ramp; step 191 (0.749)
        // is the last on it and step 192 (0.753) is pure blue.
        if (v <= 0.25f)
        {
            ASSERT_EQ(t, (Texel{0, 255, 0, 255})) << i;
        }
        else if (v > 0.75f)
        {
            ASSERT_EQ(t, (Texel{0, 0, 255, 255})) << i;
        }
        else
        {
            // At step 127 green is about 128.5 and blue about 126.5; the two weights add up to
            // one.
            ASSERT_NEAR(t[1], 255 * (0.75f - v) / 0.5f, 1.0) << i;
            ASSERT_NEAR(t[2], 255 * (v - 0.25f) / 0.5f, 1.0) << i;
        }
    }
}

TEST(TransferFunction, InsertionOrderIsKeptButDoesNotChangeTheLookup)
{
    const Colors ascending = {{0.0f, glm::vec3(0)}, {0.5f, glm::vec3(1, 0, 0)}, {1.0f, glm::vec3(1)}};
    const Opacities opacitiesAscending = {{0.0f, 0.0f}, {0.3f, 1.0f}, {1.0f, 0.2f}};
    TransferFunction a(ascending, opacitiesAscending);

    TransferFunction b;
    for (auto it = ascending.rbegin(); it != ascending.rend(); ++it)
    {
        // AddColor takes no position, so the new anchor is moved afterwards. It is found at the
        // last index because anchors are appended and not sorted in the stored list.
        b.AddColor(it->second);
        b.SetColorPosition(static_cast<int>(b.GetColors().size()) - 1, it->first);
    }
    // AddOpacity takes the opacity first and the position second, the reverse of the stored pair.
    for (auto it = opacitiesAscending.rbegin(); it != opacitiesAscending.rend(); ++it)
        b.AddOpacity(it->second, it->first);
    EXPECT_TRUE(SameLookup(a, b));
    const Colors stored = b.GetColors();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].first, 1.0f);
    EXPECT_EQ(stored[1].first, 0.5f);
    EXPECT_EQ(stored[2].first, 0.0f);
    EXPECT_EQ(b.GetOpacities()[0], (TransferFunction::OpacityAnchor{1.0f, 0.2f}));
}

TEST(TransferFunction, EditsByIndex)
{
    TransferFunction tf;
    tf.AddColor(glm::vec3(0.1f, 0.2f, 0.3f));
    // A colour added without a position lands at 1.0.
    EXPECT_EQ(tf.GetColors(), (Colors{{1.0f, glm::vec3(0.1f, 0.2f, 0.3f)}}));
    tf.AddOpacity(0.5f, 0.2f);
    EXPECT_EQ(tf.GetOpacities(), (Opacities{{0.2f, 0.5f}}));
    // Any change builds the lookup, even one whose index addresses nothing.
    EXPECT_EQ(Row(tf, 0), (Texel{25, 51, 76, 127}));

    tf.AddColor(glm::vec3(1));
    // With two colours and one opacity stored, these indices lie below the lists, just past the
    // colours and far past both. Each edit must leave the lists at their sizes.
    for (int index : {-1, 2, 100})
    {
        tf.RemoveColor(index);
        tf.SetColor(index, glm::vec3(0));
        tf.SetColorPosition(index, 0.0f);
        tf.RemoveOpacity(index);
        tf.SetOpacity(index, 0.0f);
        tf.SetOpacityPosition(index, 0.0f);
        ASSERT_EQ(tf.GetColors().size(), 2u) << index;
        ASSERT_EQ(tf.GetOpacities().size(), 1u) << index;
    }
    tf.SetColor(1, glm::vec3(0, 0, 1));
    tf.SetColorPosition(0, 0.0f);
    tf.SetOpacity(0, 1.0f);
    tf.SetOpacityPosition(0, 0.7f);
    EXPECT_EQ(tf.GetColors()[1].second, glm::vec3(0, 0, 1));
    EXPECT_EQ(tf.GetOpacities()[0], (TransferFunction::OpacityAnchor{0.7f, 1.0f}));
    // Removal shifts the later anchors down, so the blue one from index 1 is now the only one and
    // colours every row.
    tf.RemoveColor(0);
    EXPECT_EQ(tf.GetColors(), (Colors{{1.0f, glm::vec3(0, 0, 1)}}));
    EXPECT_EQ(Row(tf, 100), (Texel{0, 0, 255, 255}));

    // Emptying both lists gives white and opaque, not the transparent black of an object that was
    // never changed.
    tf.SetAnchors({}, {});
    EXPECT_EQ(Row(tf, 17), (Texel{255, 255, 255, 255}));
}

TEST(TransferFunction, RastersHandedOutKeepTheirBytes)
{
    TransferFunction tf({{0.0f, glm::vec3(1, 0, 0)}}, {});
    // Taken before the edit, this raster must still show red afterwards, so an edit may not write
    // into bytes already handed out.
    Raster before = tf.GetRaster();
    tf.SetColor(0, glm::vec3(0, 1, 0));
    EXPECT_EQ(before.GetData()[0], 255);
    EXPECT_EQ(before.GetData()[1], 0);
    EXPECT_EQ(Row(tf, 0), (Texel{0, 255, 0, 255}));
}

// An anchor closer than one row to the previous one would, if the lookup advanced one anchor
// per row, be interpolated past it with a weight above 1 and wrap the bytes around.
TEST(TransferFunction, CloselySpacedAnchorsNeverWrap)
{
    struct Case
    {
        const char* what;
        Colors colors;
        Opacities opacities;
    };
    // Half the distance between two rows, so two anchors this far apart can fall between
    // neighbouring rows.
    const float near = 0.5f / 255.0f;
    const Case cases[] = {
        {"white then black within a row",
         {{0.2f, glm::vec3(1)}, {0.2f + near, glm::vec3(0)}, {1.0f, glm::vec3(0)}},
         {{0.2f, 1.0f}, {0.2f + near, 0.0f}, {1.0f, 0.0f}}},
        {"equal positions (a step)",
         {{0.0f, glm::vec3(1)}, {0.4f, glm::vec3(1)}, {0.4f, glm::vec3(0)}, {1.0f, glm::vec3(0)}},
         {{0.4f, 1.0f}, {0.4f, 0.0f}}},
        {"three anchors in one row",
         {{0.6f, glm::vec3(1)},
          {0.6f + near / 3, glm::vec3(0)},
          {0.6f + 2 * near / 3, glm::vec3(1)},
          {0.6f + near, glm::vec3(0)}},
         {}},
    };
    for (const Case& c : cases)
    {
        TransferFunction tf(c.colors, c.opacities);
        // Past the cluster every value is the last anchor's (0), before it the first one's (255);
        // rows within half a row of an anchor are left out (which side they fall on is rounding).
        const float last = c.colors.back().first + 0.5f / 255.0f;
        // With the first anchor at 0.2, which is 51/255, the limit is 50.5/255: steps 0 to 50 are
        // checked and step 51 is left out.
        const float first = c.colors.front().first - 0.5f / 255.0f;
        for (int i = 0; i < 255; ++i)
        {
            const float v = i / 255.0f;
            const Texel t = Row(tf, RowOfStep(i));
            if (v > last)
            {
                // Alpha is left out because the case without opacity anchors stays opaque at 255.
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(t[k], 0) << c.what << ", value " << i << "/255";
            }
            if (v <= first)
            {
                ASSERT_EQ(t[0], 255) << c.what << ", value " << i << "/255";
            }
        }
    }
}

TEST(TransferFunction, ValuesOutsideTheUnitRangeAreClamped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 2.0 is cut to 1 and gives 255, while -1.0 and the NaN component give 0. The NaN position has
    // no effect, as a single anchor fills every row.
    TransferFunction tf({{0.5f, glm::vec3(2.0f, -1.0f, nan)}}, {{nan, 7.0f}});
    for (int row = 0; row < 255; ++row)
        ASSERT_EQ(Row(tf, row), (Texel{255, 0, 0, 255})) << row;
    // Positions that are not numbers or lie outside 0..1 sort as clamped values.
    TransferFunction positions({{nan, glm::vec3(0)}, {-3.0f, glm::vec3(0)}, {9.0f, glm::vec3(1)}}, {});
    // Both odd low positions carry black, so their order does not matter; 9.0 counts as 1.0, which
    // makes a plain black to white ramp.
    EXPECT_EQ(Row(positions, 254), (Texel{0, 0, 0, 255}));
    EXPECT_NEAR(Row(positions, 0)[0], 254, 1);
}
