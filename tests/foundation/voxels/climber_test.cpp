// The climber's CPU climb and point merging, and the counter's tile and node arithmetic: cases
// worked out by hand, and the CPU climb against one written in Python.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>

#include "common/testutil.h"
#include "foundation/voxels/autoannotation/autocounting/autocounterdisfield.h"
#include "foundation/voxels/imageprocessing/filters/climber.h"
#include "foundation/voxels/imageprocessing/filters/ifilter.h"
#include "foundation/voxels/raster.h"

namespace
{
Raster OneBrightVoxel(glm::ivec3 size, glm::ivec3 at, uint8_t value)
{
    Raster r = Raster::ConstructEmpty(Raster::R8, size);
    r.GetScanLinePtr(at.y, at.z)[at.x] = value;
    return r;
}
} // namespace

TEST(Climber, CpuClimbFindsTheOneBrightVoxelFromEverySeed)
{
    // Spacing 4 on an 8^3 volume: seeds at 0 and 4 per axis. Seeds whose window sees only zeros
    // move to the window's centre, from where (5, 2, 3) is in reach: all 8 end there.
    Climber climber(glm::vec3(1.0f), glm::vec3(4.0f), true);
    const std::vector<glm::vec3> points =
        climber.ClimbCPU(OneBrightVoxel(glm::ivec3(8), glm::ivec3(5, 2, 3), 200), glm::vec3(10.0f, 20.0f, 30.0f),
                         glm::vec3(1.0f));
    ASSERT_EQ(points.size(), 8u);
    for (const glm::vec3& p : points) // (x + 0.5 - 4) + centre
        EXPECT_EQ(p, glm::vec3(11.5f, 18.5f, 29.5f));
    // Level factor 2 and voxel size 0.5 scale the offset from the centre by 1.
    Climber scaled(glm::vec3(0.5f), glm::vec3(8.0f), true);
    const std::vector<glm::vec3> p2 =
        scaled.ClimbCPU(OneBrightVoxel(glm::ivec3(8), glm::ivec3(5, 2, 3), 200), glm::vec3(0.0f), glm::vec3(2.0f));
    ASSERT_FALSE(p2.empty());
    EXPECT_EQ(p2[0], glm::vec3(1.5f, -1.5f, -0.5f));
}

TEST(Climber, CpuClimbKeepsNothingBelow128)
{
    Climber climber(glm::vec3(1.0f), glm::vec3(4.0f), true);
    EXPECT_TRUE(climber.ClimbCPU(OneBrightVoxel(glm::ivec3(8), glm::ivec3(5, 2, 3), 127), glm::vec3(0.0f),
                                 glm::vec3(1.0f))
                    .empty());
    EXPECT_EQ(climber.ClimbCPU(OneBrightVoxel(glm::ivec3(8), glm::ivec3(5, 2, 3), 128), glm::vec3(0.0f),
                               glm::vec3(1.0f))
                  .size(),
              8u);
    EXPECT_TRUE(climber.ClimbCPU(Raster(), glm::vec3(0.0f), glm::vec3(1.0f)).empty());
}

TEST(Climber, SpacingIsTheKernelInInputVoxels)
{
    Climber climber(glm::vec3(1.0f), glm::vec3(6.0f, 1.0f, 0.5f), false);
    EXPECT_EQ(climber.Spacing(glm::vec3(1.0f)), glm::ivec3(6, 1, 1));
    EXPECT_EQ(climber.Spacing(glm::vec3(4.0f)), glm::ivec3(1, 1, 1));
    EXPECT_EQ(climber.Spacing(glm::vec3(2.0f, 1.0f, 1.0f)), glm::ivec3(3, 1, 1));
    climber.SetSpacing(0);
    EXPECT_EQ(climber.GetSpacing(), 1);
    climber.SetSpacing(5);
    EXPECT_EQ(climber.GetSpacing(), 5);
}

TEST(Climber, FilterPointsMergesOneObject)
{
    // d = kernel 3 voxels x voxel size 2 = 6 world units; 2d = 12.
    Climber climber(glm::vec3(2.0f), glm::vec3(3.0f), true);
    EXPECT_EQ(climber.GetProgress(), 0.0f);
    EXPECT_FLOAT_EQ(climber.MergeRadius(), 6.0f);
    EXPECT_EQ(climber.FilterPoints({}).size(), 0u);
    EXPECT_FLOAT_EQ(climber.GetProgress(), 1.0f);

    Climber fresh(glm::vec3(2.0f), glm::vec3(3.0f), true);
    const glm::vec3 a(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(fresh.FilterPoints({a, a}), std::vector<glm::vec3>{a});
    EXPECT_FLOAT_EQ(fresh.GetProgress(), 1.0f);
    // Farther apart than 2d: both stay.
    EXPECT_EQ(Climber(glm::vec3(2.0f), glm::vec3(3.0f), true).FilterPoints({a, a + glm::vec3(12.5f, 0, 0)}).size(), 2u);
    // At 1.9d the overlap is below 0.1: both stay.
    EXPECT_EQ(Climber(glm::vec3(2.0f), glm::vec3(3.0f), true).FilterPoints({a, a + glm::vec3(11.4f, 0, 0)}).size(), 2u);
    // At 5 world units (overlap 0.259 for d = 6) they merge into their mean, weighted by the
    // duplicates: 2 x a and 1 x b give a + (b - a) / 3.
    const glm::vec3 b = a + glm::vec3(0.0f, 5.0f, 0.0f);
    const std::vector<glm::vec3> merged = Climber(glm::vec3(2.0f), glm::vec3(3.0f), true).FilterPoints({a, b, a});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_NEAR(merged[0].y, 2.0f + 5.0f / 3.0f, 1e-5f);
    // With a radius of the kernel in voxels (3, not 6 world units) they would have stayed apart.
    EXPECT_EQ(Climber(glm::vec3(1.0f), glm::vec3(3.0f), true).FilterPoints({a, b}).size(), 2u);
}

TEST(Climber, OverlapOfTwoSpheres)
{
    EXPECT_EQ(Climber::Overlap(0.0, 1.0), 1.0);
    EXPECT_EQ(Climber::Overlap(2.0, 1.0), 0.0);
    EXPECT_EQ(Climber::Overlap(3.0, 1.0), 0.0);
    // At o = d the lens is 5 pi / 12 d^3: t = (5/12) / (8/3 - 5/12) = 5 / 27.
    EXPECT_NEAR(Climber::Overlap(1.0, 1.0), 5.0 / 27.0, 1e-12);
}

TEST(DistanceFieldFilter, FloodStrides)
{
    const std::vector<glm::ivec3> strides = DistanceFieldFilter::FloodStrides(glm::ivec3(512, 512, 100));
    const std::vector<glm::ivec3> expected = {{256, 256, 50}, {128, 128, 25}, {64, 64, 13}, {32, 32, 7}, {16, 16, 4},
                                              {8, 8, 2},      {4, 4, 1},      {2, 2, 1},    {1, 1, 1}};
    EXPECT_EQ(strides, expected);
    EXPECT_TRUE(DistanceFieldFilter::FloodStrides(glm::ivec3(1)).empty());
    EXPECT_EQ(DistanceFieldFilter::FloodStrides(glm::ivec3(2, 1, 1)), std::vector<glm::ivec3>{glm::ivec3(1)});
}

TEST(ConvolutionFilter, KernelInTexelsIsAtLeastOne)
{
    ConvolutionFilter filter(glm::vec3(100.0f), glm::vec3(1.0f), 0.1f);
    filter.SetKernelSize(glm::vec3(3.0f, 0.5f, 8.0f));
    filter.SetRegion(glm::ivec3(0), glm::ivec3(4), glm::vec3(2.0f, 1.0f, 1.0f));
    EXPECT_EQ(filter.KernelInTexels(), glm::ivec3(1, 1, 8));
}

TEST(AutoCounterDisField, TileTable)
{
    // A 600 x 300 x 100 voxel box from voxel 0 (voxel size 1, the volume 1024 x 512 x 128).
    const glm::vec3 dims(1024.0f, 512.0f, 128.0f);
    const glm::vec3 lo = -dims / 2.0f;
    const glm::vec3 hi = lo + glm::vec3(600.0f, 300.0f, 100.0f);
    auto xs = [](const std::vector<AutoCounterDisField::Tile>& tiles) {
        std::set<std::pair<int, int>> x;
        for (const auto& t : tiles)
            x.insert({t.origin.x, t.end.x});
        return x;
    };
    const auto big = AutoCounterDisField::PlanTiles(lo, hi, dims, glm::vec3(1.0f), glm::ivec3(256));
    ASSERT_EQ(big.size(), 6u);
    EXPECT_EQ(xs(big), (std::set<std::pair<int, int>>{{0, 256}, {256, 512}, {512, 600}}));
    EXPECT_EQ(big[0].origin, glm::ivec3(0));
    EXPECT_EQ(big[0].end, glm::ivec3(256, 256, 100));
    EXPECT_EQ(big[1].origin, glm::ivec3(0, 256, 0)); // x outermost, then y
    EXPECT_EQ(big[1].end, glm::ivec3(256, 300, 100));
    const auto small = AutoCounterDisField::PlanTiles(lo, hi, dims, glm::vec3(1.0f), glm::ivec3(128));
    EXPECT_EQ(small.size(), 15u);
    EXPECT_EQ(xs(small), (std::set<std::pair<int, int>>{{0, 128}, {128, 256}, {256, 384}, {384, 512}, {512, 600}}));
    for (const auto& t : small)
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ((t.end[a] - 1) / 128, t.origin[a] / 128) << "a tile lies within one block";
    // A box thinner than a voxel has no tile.
    EXPECT_TRUE(AutoCounterDisField::PlanTiles(lo, lo + glm::vec3(0.5f, 10.0f, 10.0f), dims, glm::vec3(1.0f),
                                               glm::ivec3(128))
                    .empty());
    // A box from voxel 300 with a voxel size of 2 starts at voxel 150.
    const auto offset = AutoCounterDisField::PlanTiles(lo + glm::vec3(300.0f, 0, 0), lo + glm::vec3(420.0f, 8.0f, 8.0f),
                                                       dims, glm::vec3(2.0f), glm::ivec3(64));
    ASSERT_EQ(offset.size(), 2u);
    EXPECT_EQ(offset[0].origin.x, 150);
    EXPECT_EQ(offset[0].end.x, 192);
    EXPECT_EQ(offset[1].end.x, 210);
}

TEST(AutoCounterDisField, NodeSearchAndParentStep)
{
    const glm::vec3 dims(8.0f);
    // H = 2, octree: the box [-3.5, -2.5]^3 lies in child 0 of child 0 (node 1, then 9).
    AutoCounterDisField::NodeBox box =
        AutoCounterDisField::FindNode(glm::vec3(-3.5f), glm::vec3(-2.5f), dims, 2, 8);
    EXPECT_EQ(box.node, 9);
    EXPECT_EQ(box.level, 2);
    EXPECT_EQ(box.relativeMin, glm::vec3(0.5f));
    EXPECT_EQ(box.relativeMax, glm::vec3(1.5f));
    // The upper x, lower y, upper z child of the root: slot 5, node 6; inside it slot 0, node 49.
    box = AutoCounterDisField::FindNode(glm::vec3(0.5f, -3.5f, 0.5f), glm::vec3(1.5f, -2.5f, 1.5f), dims, 2, 8);
    EXPECT_EQ(box.node, 49);
    // One level up: the relative box in the parent's texels (factor 2): ((0.5 + 0 * 2) / 2).
    AutoCounterDisField::NodeBox parent = AutoCounterDisField::ParentOf(box, dims, 2, 8);
    EXPECT_EQ(parent.node, 6);
    EXPECT_EQ(parent.level, 1);
    EXPECT_EQ(parent.relativeMin, glm::vec3(0.25f));
    // The same box found at level 1 directly agrees.
    const AutoCounterDisField::NodeBox direct =
        AutoCounterDisField::FindNode(glm::vec3(0.5f, -3.5f, 0.5f), glm::vec3(1.5f, -2.5f, 1.5f), dims, 1, 8);
    EXPECT_EQ(direct.node, 6);
    // (a tree of height 1 has level factor 1 at level 1, height 2 has 2)
    EXPECT_EQ(direct.relativeMin, parent.relativeMin * 2.0f);
    // Straddling the middle: the root.
    EXPECT_EQ(AutoCounterDisField::FindNode(glm::vec3(-1.0f), glm::vec3(1.0f), dims, 2, 8).node, 0);
    // A quadtree never splits z: (upper x, upper y) is slot 3, node 4 at any z.
    box = AutoCounterDisField::FindNode(glm::vec3(1.0f, 1.0f, -4.0f), glm::vec3(2.0f, 2.0f, 4.0f), dims, 1, 4);
    EXPECT_EQ(box.node, 4);
    EXPECT_EQ(AutoCounterDisField::LevelFactor(1, 3, 4), glm::vec3(4.0f, 4.0f, 1.0f));
    EXPECT_EQ(AutoCounterDisField::LevelFactor(1, 3, 8), glm::vec3(4.0f));
}

TEST(AutoCounterDisField, TilesAreWidenedByTheBlockAroundThem)
{
    struct Case
    {
        const char* what;
        glm::ivec3 lo, size, block, margin;
        glm::ivec3 expectLo, expectSize;
    };
    const Case cases[] = {
        // A 256-texel tile at the start of a 512-texel block gains the margin after it only.
        {"first tile", {0, 0, 0}, {256, 256, 128}, {512, 512, 128}, glm::ivec3(16), {0, 0, 0}, {272, 272, 128}},
        {"second tile", {256, 256, 0}, {256, 256, 128}, {512, 512, 128}, glm::ivec3(16), {240, 240, 0},
         {272, 272, 128}},
        // Inside the block on every side: the margin on both, size rounded up to 4 (101 + 32 = 133).
        {"inner tile", {100, 100, 100}, {101, 64, 7}, {512, 512, 512}, glm::ivec3(16), {84, 84, 84}, {136, 96, 40}},
        // Fewer texels than the margin left before and after the tile.
        {"near the faces", {5, 0, 250}, {40, 8, 4}, {50, 8, 260}, glm::ivec3(16), {0, 0, 234}, {52, 8, 28}},
        // A tile as large as its block, or no margin asked for: the tile itself (rounded up to 4).
        {"whole block", {0, 0, 0}, {64, 64, 30}, {64, 64, 30}, glm::ivec3(16), {0, 0, 0}, {64, 64, 32}},
        {"no margin", {8, 8, 8}, {10, 10, 10}, {64, 64, 64}, glm::ivec3(0), {8, 8, 8}, {12, 12, 12}},
    };
    for (const Case& c : cases)
    {
        const AutoCounterDisField::Region r = AutoCounterDisField::WidenRegion(c.lo, c.size, c.block, c.margin);
        EXPECT_EQ(r.lo, c.expectLo) << c.what;
        EXPECT_EQ(r.size, c.expectSize) << c.what;
    }
    // The margin is four object sizes, 16 to 128 texels.
    EXPECT_EQ(AutoCounterDisField::TileMargin(glm::ivec3(3, 1, 10)), glm::ivec3(16, 16, 40));
    EXPECT_EQ(AutoCounterDisField::TileMargin(glm::ivec3(100)), glm::ivec3(128));
}

// The CPU climb against the climb written out in Python from its description (windows of +-s,
// the centroid of the window's largest values rounded half away from zero, at most 201 steps,
// points kept from 128 up), on a volume of random plateaus and peaks where many windows hold
// several equal largest values.
TEST(Climber, CpuClimbAgreesWithAnIndependentClimb)
{
    const glm::ivec3 size(23, 17, 13);
    Raster volume = Raster::ConstructEmpty(Raster::R8, size);
    uint32_t state = 12345;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                const uint32_t r = next() >> 24;
                // Mostly background, some plateaus of 130 and scattered peaks.
                volume.GetScanLinePtr(y, z)[x] = uint8_t(r < 150 ? 0 : r < 230 ? 130 : r);
            }
    Climber climber(glm::vec3(1.0f), glm::vec3(3.0f, 2.0f, 4.0f), true);
    const glm::vec3 center(0.0f);
    const std::vector<glm::vec3> points = climber.ClimbCPU(volume, center, glm::vec3(1.0f));

    std::vector<uint8_t> bytes;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            bytes.insert(bytes.end(), volume.GetScanLinePtr(y, z), volume.GetScanLinePtr(y, z) + size.x);
    TestUtil::TempDir dir;
    TestUtil::WriteBytes(dir / "volume.raw", bytes.data(), bytes.size());
    const std::string script = R"(
import math, sys
nx, ny, nz = 23, 17, 13
s = (3, 2, 4)
data = open(sys.argv[1], "rb").read()
def value(x, y, z):
    return data[(z * ny + y) * nx + x]
def half_away(v):
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))
for sx in range(0, nx, s[0]):
    for sy in range(0, ny, s[1]):
        for sz in range(0, nz, s[2]):
            p = (sx, sy, sz)
            for _ in range(201):
                lo = [max(0, p[a] - s[a]) for a in range(3)]
                hi = [min((nx, ny, nz)[a], p[a] + s[a] + 1) for a in range(3)]
                cells = [(x, y, z) for x in range(lo[0], hi[0]) for y in range(lo[1], hi[1])
                         for z in range(lo[2], hi[2])]
                best = max(value(*c) for c in cells)
                top = [c for c in cells if value(*c) == best]
                q = tuple(half_away(sum(c[a] for c in top) / len(top)) for a in range(3))
                if q == p:
                    break
                p = q
            if value(*p) >= 128:
                print(p[0], p[1], p[2])
)";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {(dir / "volume.raw").string()}, &output), 0) << output;
    std::istringstream in(output);
    std::vector<glm::vec3> expected;
    int x = 0, y = 0, z = 0;
    while (in >> x >> y >> z) // voxel centres about the volume's centre
        expected.emplace_back(float(x) + 0.5f - float(size.x) * 0.5f, float(y) + 0.5f - float(size.y) * 0.5f,
                              float(z) + 0.5f - float(size.z) * 0.5f);
    ASSERT_GT(expected.size(), 20u) << output;
    EXPECT_EQ(points, expected);
}
