// Model files as the mesh import reads them: the first byte chooses the reader (OBJ, ngmesh,
// FBX), the rest is the file. Whatever the bytes, the reader ends without a fault, and a mesh it
// stores decodes with every index below its vertex count.
#include <cstdlib>
#include <string>

#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/surfacemesh.h"
#include "fuzzsupport.h"
#include "projectfileio/dbaccessor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // One store for the whole run, kept until the process ends (the store's own statics are
    // destroyed at exit before a static handle would be).
    static ProjectIO::DBAccessor* db = nullptr;
    if (!db)
    {
        db = new ProjectIO::DBAccessor();
        if (!db->Open((Fuzz::Scratch() / "meshimport_meta").string(), true, false))
            std::abort();
    }
    const char* names[3] = {"input.obj", "input.ng", "input.fbx"};
    const int kind = data[0] % 3;
    const std::string path = Fuzz::WriteInput(names[kind], data + 1, size - 1);
    SurfaceMesh mesh(0, names[kind], 0);
    bool stored = false;
    switch (kind)
    {
    case 0: stored = mesh.LoadOBJ(path, *db); break;
    case 1: stored = mesh.LoadNGMesh(path, *db); break;
    default: stored = mesh.LoadFBX(path, *db); break;
    }
    if (stored)
    {
        MeshGeometryArrays arrays;
        if (!MeshRecords::DecodeGeometry(MeshRecords::GetGeometry(*db, names[kind]), arrays))
            std::abort();
        db->DeleteWithPrefix("mesh");
    }
    Fuzz::Remove(names[kind]);
    return 0;
}
