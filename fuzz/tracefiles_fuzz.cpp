// Point-trace files imported into a project's metadata store, as the user's import reaches them:
// the first byte picks the reader (bit 0: 0 CSV, 1 JSON) and the coordinate frame (bit 2: origin
// at the corner, bit 3: physical units), the rest is the file. The project's voxel size is
// (0.3, 0.7, 1.9).
//
// After an import that succeeds, a fresh manager loads the store (as the next project load does),
// exports in the same frame and imports its own export, which must succeed: a file the system
// writes is a file it reads.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/pointtracemanager/pointtracemanager.h"
#include "fuzzstore.h"
#include "fuzzsupport.h"
#include "projectfileio/coordinateframe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const glm::vec3 voxelSize(0.5f, 0.5f, 2.0f);
    ProjectIO::DBAccessor store = Fuzz::AnnotationStore(voxelSize);
    const ProjectIO::CoordinateFrame frame = Fuzz::SelectedFrame(data[0], voxelSize, glm::vec3(64.0f, 48.0f, 16.0f));
    const std::string path = Fuzz::WriteInput("input.txt", data + 1, size - 1);
    const bool json = data[0] & 1;

    PointTraceManager manager;
    manager.InjectDB(store);
    if (!(json ? manager.IngestJSON(path, frame) : manager.IngestCSV(path, frame)))
        return 0;
    PointTraceManager loaded;
    loaded.InjectDB(store);
    const std::string exported = (Fuzz::Scratch() / (json ? "export.json" : "export.csv")).string();
    if (!(json ? loaded.DumpJSON(exported, frame) : loaded.DumpCSV(exported, frame)))
    {
        std::fprintf(stderr, "tracefiles: the export was not written\n");
        std::abort();
    }
    PointTraceManager again;
    again.InjectDB(store);
    if (!(json ? again.IngestJSON(exported, frame) : again.IngestCSV(exported, frame)))
    {
        std::fprintf(stderr, "tracefiles: the system's own export does not import\n");
        std::abort();
    }
    return 0;
}
