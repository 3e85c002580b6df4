// The lookup tables of binary marching cubes.
//
// Cube corner k is bit k of a cube index and sits at kCubeCorners[k] from the cube's lowest
// voxel. This is the corner order of the classic marching-cubes tables with the x and y axes
// exchanged: corner 1 lies at +y, corner 3 at +x. Edge e joins the corners kCubeEdgeCorners[e]
// and is named globally by its lower voxel (kCubeEdgeLowerVoxel[e] from the cube's lowest
// voxel) and its axis (0 = x, 1 = y, 2 = z).
//
// kMarchingCubesEdgeTable[i] has bit e set when the two corners of edge e lie on different
// sides in cube index i; it is derived from the corner and edge tables at compile time.
// kMarchingCubesTriangleTable[i] lists the triangles of cube index i as triples of edge
// numbers closed by -1 (at most five triangles, 820 over all rows): the classic triangle table,
// read with the numbering above. Its triangles wind counter-clockwise seen from outside, so
// (p0 - p2) x (p1 - p2) points from the inside voxels towards the outside.
#pragma once

#include <array>
#include <cstdint>

namespace MarchingCubesTables
{
struct Offset
{
    int x, y, z;
};

inline constexpr std::array<Offset, 8> kCubeCorners = {{
    {0, 0, 0},
    {0, 1, 0},
    {1, 1, 0},
    {1, 0, 0},
    {0, 0, 1},
    {0, 1, 1},
    {1, 1, 1},
    {1, 0, 1},
}};

inline constexpr std::array<std::array<int, 2>, 12> kCubeEdgeCorners = {{
    {0, 1},
    {1, 2},
    {2, 3},
    {3, 0},
    {4, 5},
    {5, 6},
    {6, 7},
    {7, 4},
    {0, 4},
    {1, 5},
    {2, 6},
    {3, 7},
}};

inline constexpr std::array<Offset, 12> kCubeEdgeLowerVoxel = {{
    {0, 0, 0},
    {0, 1, 0},
    {1, 0, 0},
    {0, 0, 0},
    {0, 0, 1},
    {0, 1, 1},
    {1, 0, 1},
    {0, 0, 1},
    {0, 0, 0},
    {0, 1, 0},
    {1, 1, 0},
    {1, 0, 0},
}};

inline constexpr std::array<int, 12> kCubeEdgeAxis = {1, 0, 1, 0, 1, 0, 1, 0, 2, 2, 2, 2};

constexpr std::array<uint16_t, 256> MakeEdgeTable()
{
    std::array<uint16_t, 256> table{};
    for (int index = 0; index < 256; ++index)
    {
        uint16_t mask = 0;
        for (int e = 0; e < 12; ++e)
        {
            const int a = (index >> kCubeEdgeCorners[e][0]) & 1;
            const int b = (index >> kCubeEdgeCorners[e][1]) & 1;
            if (a != b)
                mask = uint16_t(mask | (1u << e));
        }
        table[index] = mask;
    }
    return table;
}

inline constexpr std::array<uint16_t, 256> kMarchingCubesEdgeTable = MakeEdgeTable();

extern const int8_t kMarchingCubesTriangleTable[256][16];
} // namespace MarchingCubesTables
