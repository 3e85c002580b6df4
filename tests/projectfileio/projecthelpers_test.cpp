#include <gtest/gtest.h>

#include <cmath>

#include "common/testutil.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/minheap.h"
#include "projectfileio/projecthelpers.h"

using namespace ProjectIO;

TEST(ProjectHelpers, DataTypeText)
{
    EXPECT_EQ(GetDataTypeAsString(DataType(0)), "8-Bit");
    EXPECT_EQ(GetDataTypeAsString(DataType(1)), "16-Bit");
    EXPECT_EQ(GetDataTypeAsString(DataType(2)), "32-Bit");
    EXPECT_EQ(GetDataTypeAsString(DataType(3)), "Half-Float");
    EXPECT_EQ(GetDataTypeAsString(DataType(4)), "Float");
    EXPECT_EQ(GetDataTypeAsString(DataType(5)), "");
    EXPECT_EQ(GetDataTypeAsString(DataType(-1)), "");
}

TEST(ProjectHelpers, IntegerPower)
{
    EXPECT_EQ(ipow(2, 0), 1);
    EXPECT_EQ(ipow(2, 10), 1024);
    EXPECT_EQ(ipow(-3, 3), -27);
    EXPECT_EQ(ipow(7, 1), 7);
    // 32-bit wrapping: 2^32 is 0, 3^21 wraps to the low 32 bits of 10460353203.
    EXPECT_EQ(ipow(2, 32), 0);
    EXPECT_EQ(ipow(2, 31), INT32_MIN);
    EXPECT_EQ(ipow(3, 21), static_cast<int>(static_cast<uint32_t>(10460353203ULL)));

    TestUtil::LogCapture log;
    EXPECT_EQ(ipow(2, -1), 0);
    EXPECT_TRUE(log.Contains("Exponent of ipow must be > 0"));
    EXPECT_TRUE(log.Contains("exp >= 0"));
}

TEST(ProjectHelpers, SplitStringModes)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitString("a,b;;c", ",;", 1), (V{"a", "b", "", "c"}));
    EXPECT_EQ(SplitString("a,b;;c", ",;", 0), (V{"a", "b", "c"}));
    EXPECT_EQ(SplitString(",a,", ",", 1), (V{"", "a", ""}));
    EXPECT_EQ(SplitString(",a,", ",", 0), (V{"a"}));
    EXPECT_EQ(SplitString("", ",", 1), (V{""}));
    EXPECT_EQ(SplitString("", ",", 0), (V{}));
    EXPECT_EQ(SplitString("abc", "", 0), (V{"abc"}));
}

TEST(ProjectHelpers, ComparatorOrdersXThenYThenZ)
{
    comparator less;
    EXPECT_TRUE(less({0, 9, 9}, {1, 0, 0}));
    EXPECT_TRUE(less({1, 0, 9}, {1, 1, 0}));
    EXPECT_TRUE(less({1, 1, 0}, {1, 1, 1}));
    EXPECT_TRUE(less({-1, 0, 0}, {0, 0, 0}));
    EXPECT_FALSE(less({1, 1, 1}, {1, 1, 1}));
}

TEST(FillTable, NodeTableOctreeLimits)
{
    // maxIndex 9: nodes 0 to 8 only, since node 1's children would start at 9.
    for (int maxIndex : {9, 2})
    {
        std::map<int, glm::ivec4> table;
        FillTable(8, table, 0, 0, glm::ivec3(0), maxIndex);
        ASSERT_EQ(table.size(), 9u) << maxIndex;
        EXPECT_EQ(table[0], glm::ivec4(0, 0, 0, 0));
        const glm::ivec3 expected[8] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                        {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(table[i + 1], glm::ivec4(expected[i], 1)) << i;
    }
    // maxIndex 10: node 1 (first child 9) is split too, node 2 (first child 17) is not.
    std::map<int, glm::ivec4> table;
    FillTable(8, table, 0, 0, glm::ivec3(0), 10);
    EXPECT_EQ(table.size(), 17u);
    EXPECT_EQ(table[16], glm::ivec4(1, 1, 1, 2));
    // Cells of a split node at (1, 0, 0): 2 * cell + offset.
    table.clear();
    FillTable(8, table, 2, 1, glm::ivec3(1, 0, 0), 18);
    EXPECT_EQ(table[17], glm::ivec4(2, 0, 0, 2));
    EXPECT_EQ(table[24], glm::ivec4(3, 1, 1, 2));
}

TEST(FillTable, NodeTableQuadtreeAndWideNodes)
{
    std::map<int, glm::ivec4> table;
    FillTable(4, table, 0, 0, glm::ivec3(0), 5);
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[1], glm::ivec4(0, 0, 0, 1));
    EXPECT_EQ(table[2], glm::ivec4(1, 0, 0, 1));
    EXPECT_EQ(table[3], glm::ivec4(0, 1, 0, 1));
    EXPECT_EQ(table[4], glm::ivec4(1, 1, 0, 1));
    // Children past the eighth take -1000 as their offset.
    table.clear();
    FillTable(10, table, 0, 0, glm::ivec3(3, 3, 3), 2);
    EXPECT_EQ(table[9], glm::ivec4(-994, -994, -994, 1));
    EXPECT_EQ(table[10], glm::ivec4(-994, -994, -994, 1));
    // No children for a zero or negative child count.
    table.clear();
    FillTable(0, table, 0, 0, glm::ivec3(0), 100);
    EXPECT_EQ(table.size(), 1u);
    // A chain (one child per node) is deep but not recursive.
    table.clear();
    FillTable(1, table, 0, 0, glm::ivec3(0), 200000);
    EXPECT_EQ(table.size(), 200000u);
}

TEST(FillTable, LeafTableMapsOriginsToLeaves)
{
    std::map<glm::ivec3, int, comparator> table;
    // Two levels of an octree of extent 4: the 64 leaves 9..72 at step 1.
    FillTable(8, table, 0, 0, glm::ivec3(0), 73, 4);
    ASSERT_EQ(table.size(), 64u);
    EXPECT_EQ(table[glm::ivec3(0, 0, 0)], 9);
    EXPECT_EQ(table[glm::ivec3(1, 0, 0)], 10);
    EXPECT_EQ(table[glm::ivec3(2, 0, 0)], 17);
    EXPECT_EQ(table[glm::ivec3(3, 3, 3)], 72);
    // A root that does not split is its own leaf.
    table.clear();
    FillTable(8, table, 0, 0, glm::ivec3(5, 6, 7), 1, 4);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[glm::ivec3(5, 6, 7)], 0);
    // Quadtree: four leaves in the z = 0 plane.
    table.clear();
    FillTable(4, table, 0, 0, glm::ivec3(0), 2, 8);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[glm::ivec3(4, 4, 0)], 4);
    // Leaves with the same origin: the later one replaces the earlier one.
    table.clear();
    FillTable(10, table, 0, 0, glm::ivec3(0), 2, 2);
    EXPECT_EQ(table[glm::ivec3(-1000, -1000, -1000)], 10);
}

TEST(MinHeap, OrderTiesAndInvalidPosition)
{
    std::vector<uint64_t> priority = {50, 10, 30, 10, 20, 40};
    MinHeap heap(&priority);
    for (uint64_t i : {0, 1, 2, 3, 4, 5})
        heap.Push(i);
    // Equal priorities: the one pushed first stays on top (a tie stops the move up).
    uint64_t top = 99;
    ASSERT_TRUE(heap.Top(top));
    EXPECT_EQ(top, 1u);
    std::vector<uint64_t> order;
    while (heap.Top(top))
    {
        order.push_back(priority[top]);
        heap.Pop();
    }
    EXPECT_EQ(order, (std::vector<uint64_t>{10, 10, 20, 30, 40, 50}));
    heap.Pop(); // empty: nothing
    EXPECT_FALSE(heap.Top(top));

    // Priorities change behind the heap's back; Rebuild restores the order.
    for (uint64_t i : {0, 1, 2, 3})
        heap.Push(i);
    priority = {5, 60, 70, 1, 20, 40};
    {
        std::lock_guard lock(heap.Mutex());
        heap.Rebuild();
        ASSERT_TRUE(heap.Top(top));
        heap.Pop();
    }
    EXPECT_EQ(top, 3u);
    ASSERT_TRUE(heap.Top(top));
    EXPECT_EQ(top, 0u);

    // Unsigned comparison: the largest value sorts last.
    std::vector<uint64_t> big = {UINT64_MAX, 1ull << 63, 0};
    MinHeap other(&big);
    for (uint64_t i : {0, 1, 2})
        other.Push(i);
    other.Pop();
    ASSERT_TRUE(other.Top(top));
    EXPECT_EQ(top, 1u);

    TestUtil::LogCapture log;
    size_t before = heap.Size();
    heap.Push(6);
    EXPECT_TRUE(log.Contains("Invalid position"));
    EXPECT_TRUE(log.Contains("x < values->size()"));
    EXPECT_EQ(heap.Size(), before);
}

TEST(CoordinateFrame, KnownVectors)
{
    const glm::vec3 s(0.5f, 2.0f, 4.0f);
    const glm::vec3 n(100.0f, 50.0f, 20.0f);
    const glm::vec3 p(10.0f, -6.0f, 8.0f);

    CoordinateFrame centreScaled(s, n);
    centreScaled.SetOrigin(0);
    centreScaled.SetUnits(1);
    glm::vec3 from = centreScaled.FromCustomFrame(p, 1, 0);
    glm::vec3 expected = p / s + n / 2.0f;
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(from[i], expected[i]);
    glm::vec3 to = centreScaled.ToCustomFrame(p, 1, 0);
    expected = (p - n / 2.0f) * s;
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(to[i], expected[i]);

    CoordinateFrame cornerVoxels(s, n);
    cornerVoxels.SetOrigin(1);
    cornerVoxels.SetUnits(0);
    from = cornerVoxels.FromCustomFrame(p, 0, 1);
    expected = (p - n / 2.0f) * s;
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(from[i], expected[i]);

    // The default frame (centre, voxels) leaves positions unchanged; one-argument forms use
    // centre and voxels.
    CoordinateFrame plain;
    EXPECT_EQ(plain.ToCustomFrame(p), p);
    EXPECT_EQ(plain.FromCustomFrame(p), p);
}

TEST(CoordinateFrame, RoundTripAcrossAllModePairs)
{
    const glm::vec3 s(0.25f, 1.5f, 3.0f);
    const glm::vec3 n(64.0f, 32.0f, 16.0f);
    const glm::vec3 p(3.5f, -7.25f, 11.0f);
    for (int o = 0; o < 2; ++o)
        for (int u = 0; u < 2; ++u)
            for (int a = 0; a < 2; ++a)
                for (int b = 0; b < 2; ++b)
                {
                    CoordinateFrame frame(s, n);
                    frame.SetOrigin(o);
                    frame.SetUnits(u);
                    glm::vec3 back = frame.FromCustomFrame(frame.ToCustomFrame(p, a, b), a, b);
                    for (int i = 0; i < 3; ++i)
                        EXPECT_NEAR(back[i], p[i], 1e-4f) << o << u << a << b << " axis " << i;
                    // Converting into a frame with the same modes is the identity.
                    if (o == a && u == b)
                    {
                        EXPECT_EQ(frame.ToCustomFrame(p, a, b), p);
                    }
                }
}

TEST(CoordinateFrame, LengthForms)
{
    const glm::vec3 s(1.0f, 2.0f, 6.0f); // mean 3
    CoordinateFrame frame(s, glm::vec3(10.0f));
    frame.SetUnits(1);
    EXPECT_FLOAT_EQ(frame.ToCustomFrame(2.0f, 0), 2.0f * (9.0f * 0.33333334f));
    EXPECT_FLOAT_EQ(frame.ToCustomFrame(2.0f, 1), 2.0f);
    EXPECT_FLOAT_EQ(frame.FromCustomFrame(6.0f, 0), 6.0f / (9.0f * 0.33333334f));
    EXPECT_FLOAT_EQ(frame.FromCustomFrame(6.0f, 1), 6.0f);
    frame.SetUnits(0);
    EXPECT_FLOAT_EQ(frame.ToCustomFrame(6.0f, 1), 6.0f * (3.0f / 9.0f));
    EXPECT_FLOAT_EQ(frame.ToCustomFrame(6.0f, 0), 6.0f);
    EXPECT_FLOAT_EQ(frame.FromCustomFrame(2.0f, 1), (9.0f * 0.33333334f) * 2.0f);
    EXPECT_FLOAT_EQ(frame.FromCustomFrame(2.0f, 0), 2.0f);
}

// Loading multiplies stored voxel coordinates by the voxel size in single precision; an export
// divides back. Over a spread of values and uneven sizes the way back gives the stored value
// itself wherever no other float has the same product, and a value with that product always.
TEST(CoordinateFrame, PhysicalToVoxelsInvertsLoading)
{
    const float sizes[] = {1.0f, 0.5f, 2.0f, 0.3f, 0.7f, 1.9f, 0.96666664f, 0.123456f, 7.77f};
    uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    size_t exact = 0, shared = 0;
    for (float s : sizes)
        for (int i = 0; i < 20000; ++i)
        {
            // Mantissas of every kind at magnitudes from 1e-6 to 1e6, both signs.
            const float v = float(int32_t(next() % 2000001u) - 1000000) * std::pow(10.0f, float(int(next() % 13) - 12));
            const float p = v * s;
            const float back = ProjectIO::PhysicalToVoxels(p, s);
            ASSERT_EQ(back * s, p) << v << " x " << s;
            const bool collides = std::nextafter(v, 2e30f) * s == p || std::nextafter(v, -2e30f) * s == p;
            if (!collides)
            {
                ASSERT_EQ(back, v) << v << " x " << s;
                ++exact;
            }
            else
                ++shared;
        }
    EXPECT_GT(exact, 10 * shared); // most products have one float that gives them
    // A voxel size of 0 or one that is not a number leaves the value alone.
    EXPECT_EQ(ProjectIO::PhysicalToVoxels(3.5f, 0.0f), 3.5f);
    EXPECT_EQ(ProjectIO::PhysicalToVoxels(3.5f, std::nanf("")), 3.5f);
    const glm::vec3 uneven(0.3f, 0.7f, 1.9f), stored(50.0f, -0.1f, 123.456f);
    EXPECT_EQ(ProjectIO::PhysicalToVoxels(stored * uneven, uneven), stored);
}
