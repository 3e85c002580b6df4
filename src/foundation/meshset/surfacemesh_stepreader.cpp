// The STEP reader module (libLumetraStepReader.so, see surfacemesh_stepanswer.h): reads a STEP
// file with Open CASCADE, translates and meshes it, and sends the triangles' corners to the
// engine through a pipe. It runs in the child process that SurfaceMesh::LoadSTEP forks for each
// import (surfacemesh_step.cpp), and is the only source that includes Open CASCADE.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>

#include "foundation/meshset/surfacemesh_stepanswer.h"
#include "misc/fdwrite.h"

namespace
{
using StepReader::Answer;
using StepReader::kMaxFailureText;

struct FaceMesh
{
    Handle(Poly_Triangulation) triangulation;
    gp_Trsf transform;
    bool reversed = false;
};

// The model's faces that carry a triangulation; false when the reader fails.
bool TriangulatedFaces(const std::string& path, std::vector<FaceMesh>& faces)
{
    STEPControl_Reader reader;
    if (reader.ReadFile(path.c_str()) != IFSelect_RetDone)
        return false;
    // Every root is transferred first; the reader's shape list then holds each shape once.
    const Standard_Integer roots = reader.NbRootsForTransfer();
    for (Standard_Integer i = 1; i <= roots; ++i)
        reader.TransferRoot(i);
    TopoDS_Compound compound;
    BRep_Builder builder;
    builder.MakeCompound(compound);
    for (Standard_Integer j = 1; j <= reader.NbShapes(); ++j)
    {
        const TopoDS_Shape shape = reader.Shape(j);
        BRepMesh_IncrementalMesh(shape, 1.0, Standard_False, 0.5, Standard_False);
        builder.Add(compound, shape);
    }
    for (TopExp_Explorer explorer(compound, TopAbs_FACE); explorer.More(); explorer.Next())
    {
        const TopoDS_Face& face = TopoDS::Face(explorer.Current());
        TopLoc_Location location;
        FaceMesh entry;
        entry.triangulation = BRep_Tool::Triangulation(face, location);
        if (entry.triangulation.IsNull())
            continue;
        entry.transform = location.Transformation();
        entry.reversed = face.Orientation() == TopAbs_REVERSED;
        faces.push_back(entry);
    }
    return true;
}

bool SendAnswer(int fd, Answer kind, const void* data, uint64_t size)
{
    const uint8_t byte = uint8_t(kind);
    return SB::WriteAllToFd(fd, &byte, 1) && SB::WriteAllToFd(fd, &size, sizeof size) &&
           (size == 0 || SB::WriteAllToFd(fd, data, size));
}

// The child's work: read, translate, mesh, and send the corners (in parts) and the outcome.
int TranslateInChild(const std::string& path, int fd)
{
    try
    {
        std::vector<FaceMesh> faces;
        if (!TriangulatedFaces(path, faces))
            return SendAnswer(fd, Answer::ReadFailed, nullptr, 0) ? 0 : 1;
        size_t triangles = 0;
        for (const FaceMesh& face : faces)
            triangles += size_t(face.triangulation->NbTriangles());
        if (triangles == 0)
            return SendAnswer(fd, Answer::NoTriangulation, nullptr, 0) ? 0 : 1;
        if (triangles > size_t(std::numeric_limits<int32_t>::max() / 24))
            return SendAnswer(fd, Answer::TooManyTriangles, nullptr, 0) ? 0 : 1;
        // Three unshared corners per triangle, in order; reversed faces swap their second and third.
        std::vector<float> part;
        part.reserve(3 * 3 * 8192);
        for (const FaceMesh& face : faces)
        {
            const Poly_Triangulation& mesh = *face.triangulation;
            const Standard_Integer nodes = mesh.NbNodes();
            for (Standard_Integer t = 1; t <= mesh.NbTriangles(); ++t)
            {
                Standard_Integer a = 0, b = 0, c = 0;
                mesh.Triangle(t).Get(a, b, c);
                if (face.reversed)
                    std::swap(b, c);
                for (const Standard_Integer n : {a, b, c})
                {
                    gp_Pnt point = n >= 1 && n <= nodes ? mesh.Node(n) : gp_Pnt();
                    point.Transform(face.transform);
                    part.insert(part.end(), {float(point.X()), float(point.Y()), float(point.Z())});
                }
                if (part.size() >= 3 * 3 * 8192)
                {
                    if (!SendAnswer(fd, Answer::Positions, part.data(), part.size() * sizeof(float)))
                        return 1;
                    part.clear();
                }
            }
        }
        if (!part.empty() && !SendAnswer(fd, Answer::Positions, part.data(), part.size() * sizeof(float)))
            return 1;
        return SendAnswer(fd, Answer::Done, nullptr, 0) ? 0 : 1;
    }
    catch (const Standard_Failure& failure)
    {
        const std::string text = failure.GetMessageString() ? failure.GetMessageString() : "Open CASCADE failure";
        return SendAnswer(fd, Answer::Failure, text.data(), std::min<size_t>(text.size(), kMaxFailureText)) ? 0 : 1;
    }
    catch (const std::exception& failure)
    {
        const std::string text = failure.what();
        return SendAnswer(fd, Answer::Failure, text.data(), std::min<size_t>(text.size(), kMaxFailureText)) ? 0 : 1;
    }
}
} // namespace

extern "C" __attribute__((visibility("default"))) int LumetraTranslateSTEP(const char* path, int fd)
{
    return path ? TranslateInChild(path, fd) : 1;
}
