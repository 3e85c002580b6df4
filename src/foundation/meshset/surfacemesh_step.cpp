// SurfaceMesh::LoadSTEP: STEP CAD models through Open CASCADE, triangulated and stored as one
// mesh of unshared vertices (face normals). The only source that includes Open CASCADE.
#include "foundation/meshset/surfacemesh.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <limits>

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

#include "foundation/meshset/stepreferences.h"
#include "logging.h"

namespace
{
struct FaceMesh
{
    Handle(Poly_Triangulation) triangulation;
    gp_Trsf transform;
    bool reversed = false;
};

// The model's faces that carry a triangulation; false when the reader or the mesher fails.
bool TriangulatedFaces(const std::string& path, std::vector<FaceMesh>& faces)
{
    STEPControl_Reader reader;
    if (reader.ReadFile(path.c_str()) != IFSelect_RetDone)
    {
        Print(PRINT_INFO, "Failed loading the stp file.");
        return false;
    }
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
} // namespace

bool SurfaceMesh::LoadSTEP(const std::string& path, ProjectIO::DBAccessor& db)
{
    m_vertexCount = 0;
    m_indexCount = 0;
    // The entity graph first: the translator would follow a cycle or a runaway chain of
    // references until its stack ran out.
    {
        std::ifstream in(path, std::ios::binary);
        std::string text;
        if (in)
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in && !in.eof())
        {
            Print(PRINT_ERROR, "STEP file %s could not be read.", m_name.c_str());
            return false;
        }
        std::string reason;
        if (!StepReferences::Check(text, reason))
        {
            Print(PRINT_ERROR, "STEP file %s is refused: %s.", m_name.c_str(), reason.c_str());
            return false;
        }
    }
    std::vector<FaceMesh> faces;
    try
    {
        if (!TriangulatedFaces(path, faces))
            return false;
    }
    catch (const Standard_Failure& failure)
    {
        Print(PRINT_ERROR, "STEP file %s could not be read: %s", m_name.c_str(), failure.GetMessageString());
        return false;
    }
    catch (const std::exception& failure)
    {
        Print(PRINT_ERROR, "STEP file %s could not be read: %s", m_name.c_str(), failure.what());
        return false;
    }
    size_t triangles = 0;
    for (const FaceMesh& face : faces)
        triangles += size_t(face.triangulation->NbTriangles());
    if (triangles == 0)
    {
        Print(PRINT_INFO, "No triangulation on the shape");
        return false;
    }
    if (triangles > size_t(std::numeric_limits<int32_t>::max() / 24))
    {
        Print(PRINT_ERROR, "STEP file %s gives more triangles than a mesh can hold.", m_name.c_str());
        return false;
    }
    // Three unshared corners per triangle, in order; reversed faces swap their second and third.
    std::vector<glm::vec3> positions;
    positions.reserve(triangles * 3);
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
                positions.emplace_back(float(point.X()), float(point.Y()), float(point.Z()));
            }
        }
    }
    m_textured = false;
    m_coloured = false;
    m_vertexCount = int32_t(positions.size());
    uint32_t* indices = AllocateIndices32(int32_t(positions.size()));
    for (size_t i = 0; i < positions.size(); ++i)
        indices[i] = uint32_t(i);
    const bool stored = BuildAndStore(db, positions, {}, {}, {});
    FreeGeometryArrays();
    return stored;
}
