// ObjReader: the Wavefront OBJ reader of the mesh import (SurfaceMesh::LoadOBJ). It reads the
// grammar of tinyobjloader's LoadObj and gives its results with triangulation on (the library
// the import was built on, which still reads the MTL files): "v x y z", "vt u v", faces of
// "v", "v/vt", "v//vn" or "v/vt/vn" corners (1-based, negative counting back from the last
// vertex read), "g" and "o" starting a new shape once the current one has faces, "usemtl"
// choosing the material of the faces that follow, "mtllib" loading MTL files. Triangles stay
// as they are, a quad is cut along its shorter diagonal, larger polygons are clipped ear by ear
// as that library does, and polygons above kMaxClippedCorners corners (or once the file's
// clipping has done kClippingSteps steps) are cut into a fan from their first corner, so that
// no face costs more than linear time.
//
// Besides the library's results it keeps, per "v" line, the colour the line carries after x,
// y and z: with more than 5 characters left on the line, three integers taken as bytes when the
// rest holds no '.', else three numbers 0 to 1 scaled by 255 and truncated.
//
// Files come from users, and a damaged one is refused with its line rather than read as
// something else: a "v" line without three numbers, a "vt" line without a number, a token
// there that is not a number as a whole ("1,5", "x"), a face of fewer than three corners, a
// corner that is not "v", "v/vt", "v//vn" or "v/vt/vn" of whole indices, and a face that names a
// vertex or texture coordinate the file does not have (or index 0). A face with a corner whose
// position or texture coordinate is not a finite number (NaN, an infinity, or beyond float
// range) is left out and counted. Lines of other kinds ("vn", "s", "l", ...) are skipped.
//
// The file is read whole and parsed in parts of whole lines on several threads (the counts of
// "v" and "vt" lines before each part are found first, so negative indices resolve in each
// part); the materials are looked up in file order, and the parts' faces are cut into
// triangles on several threads again.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <tiny_obj_loader.h>

namespace ObjReader
{
constexpr size_t kMaxClippedCorners = 64;
constexpr uint64_t kClippingSteps = uint64_t(1) << 26;

// A triangle corner: indices into the file's positions and texture coordinates (uv -1: none).
struct Corner
{
    int32_t position = 0;
    int32_t uv = -1;
};

struct File
{
    std::vector<float> positions; // 3 per "v" line
    std::vector<float> uvs;       // 2 per "vt" line
    std::vector<std::array<uint8_t, 3>> colours; // per "v" line (255 where none)
    std::vector<uint8_t> hasColour;              // per "v" line: 1 where the line gave one
    uint64_t colouredVertices = 0;               // "v" lines that gave a colour
    // The triangles (three corners each) of the shapes, one shape after another, and each
    // triangle's material (-1: none), in pieces (one per part of the file, in file order; the
    // triangles are numbered across them); shape i holds the triangles [shapeEnds[i - 1],
    // shapeEnds[i]).
    struct Triangles
    {
        std::vector<Corner> corners;
        std::vector<int32_t> materials;
    };
    std::vector<Triangles> pieces;
    std::vector<size_t> shapeEnds;
    size_t triangleCount = 0;
    std::vector<tinyobj::material_t> materials;
    std::string warning;          // the library's kind of warnings (missing material, ...)
    uint64_t nonFiniteFaces = 0;  // faces left out for a corner that is not a finite number
    uint64_t fannedFaces = 0;     // polygons cut into fans
};

// Reads the file; MTL files are looked up in mtlFolder (ending in a separator, or empty for
// the working directory). False with the reason in error (the file's line where there is one)
// when the file cannot be read or is damaged (above).
bool Read(const std::string& path, const std::string& mtlFolder, File& file, std::string& error);
} // namespace ObjReader
