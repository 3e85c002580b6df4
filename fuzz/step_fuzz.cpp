// STEP model files as the mesh import reads them: the reference check first, then Open CASCADE's
// reader, translator and mesher for what passes. Whatever the bytes, the import ends without a
// fault (a file whose entities refer to themselves once overflowed the translator's stack), and a
// mesh it stores decodes with every index below its vertex count.
#include <cstdlib>
#include <string>

#include "configsettings/configmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/surfacemesh.h"
#include "fuzzsupport.h"
#include "projectfileio/dbaccessor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One store for the whole run, kept until the process ends.
    static ProjectIO::DBAccessor* db = nullptr;
    if (!db)
    {
        // Within the fuzzer's own limit per input: a child that hangs (forked while one of the
        // fuzzer's threads held the sanitizer's allocator) is ended as a refusal.
        ConfigManager::SetIntVariable("stepImportSeconds", 10);
        db = new ProjectIO::DBAccessor();
        if (!db->Open((Fuzz::Scratch() / "step_meta").string(), true, false))
            std::abort();
    }
    const std::string path = Fuzz::WriteInput("input.step", data, size);
    SurfaceMesh mesh(0, "input.step", 0);
    if (mesh.LoadSTEP(path, *db))
    {
        MeshGeometryArrays arrays;
        if (!MeshRecords::DecodeGeometry(MeshRecords::GetGeometry(*db, "input.step"), arrays))
            std::abort();
        db->DeleteWithPrefix("mesh");
    }
    Fuzz::Remove("input.step");
    return 0;
}
