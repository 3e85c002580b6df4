// The geometry behind the mesh corrector: cutting a surface mesh in two with a plane, joining
// two meshes into one, and the names of the results.
//
// Both operations read the CPU arrays of their sources (the caller reads them back from the GPU
// first) and fill new, empty meshes; they do no GL work and run on a mesh worker thread.
//
// Index width: a result gets a 16-bit index list only when its index count is at most 65,534
// and its largest vertex number fits 16 bits; otherwise 32 bits. This is chosen for each result
// on its own, so a cut or a merge never truncates a vertex number.
#pragma once

#include <string>

#include <glm/vec3.hpp>

class SurfaceMesh;

// A cut plane in the mesh set's mesh coordinates; the normal need not be of unit length.
struct SplitPlane
{
    glm::vec3 point{0.0f};
    glm::vec3 normal{0.0f, 1.0f, 0.0f};
};

// Cuts source into the part on the positive side of the plane (signed distance > 0) and the
// rest. Straddling triangles are cut; the vertex made on a cut edge is made once per side and
// shared by the triangles on both sides of that edge. No cap closes the cut. Every source vertex
// goes to its side (also unused ones), in source order, and the cut vertices follow. Float 3 of
// a cut vertex is copied from its edge's corner on the two-corner side; floats 4 and on are
// interpolated like the position. The boxes cover the source vertices of each side.
// False (logged, nothing filled) when the source has no CPU vertex or index array.
bool SplitMeshByPlane(const SplitPlane& plane, const SurfaceMesh& source, SurfaceMesh& positive,
                      SurfaceMesh& negative);

// merged = first's triangles, then second's (their vertex numbers moved past first's vertices);
// 4 words per vertex (position and float 3; further attributes are dropped); the box of both
// sources' boxes; a collision model for picking. False (logged, nothing filled) when a source
// has no CPU arrays or the sum does not fit.
bool MergeMeshes(const SurfaceMesh& first, const SurfaceMesh& second, SurfaceMesh& merged);

// The name of a result mesh: the last component of name without its last extension, the
// suffix, then that extension ("cell.obj", "_p" -> "cell_p.obj"; "dir/a.b.obj" -> "a.b_p.obj";
// "cell" -> "cell_p").
std::string MeshResultName(const std::string& name, const std::string& suffix);
