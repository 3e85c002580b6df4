// Counting-point files imported into a project's metadata store, as the user's import reaches
// them: the first byte picks the reader (low two bits: 0 the system's CSV, 1 its JSON, 2 a Vaa3D
// marker file; 3 as 0) and the coordinate frame (bit 2: origin at the corner, bit 3: physical
// units), the rest is the file. The project's voxel size is (2, 2, 4).
//
// After an import that succeeds the manager loads the store (as the next project load does),
// exports in the same frame (CSV after a CSV or marker import, JSON after JSON) and imports its
// own export, which must succeed: a file the system writes is a file it reads.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "configsettings/configmanager.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "fuzzstore.h"
#include "fuzzsupport.h"
#include "misc/textnumbers.h"
#include "projectfileio/coordinateframe.h"

namespace
{
void Check(bool promise, const char* what)
{
    if (!promise)
    {
        std::fprintf(stderr, "countfiles: %s\n", what);
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // One manager for the process: making one saves the settings.
    static CountingPointManager* const manager = []
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        return new CountingPointManager();
    }();
    ProjectIO::DBAccessor store = Fuzz::EmptyStore();
    const float voxelSize[3] = {2.0f, 2.0f, 4.0f};
    std::string bytes(sizeof voxelSize, '\0');
    std::memcpy(bytes.data(), voxelSize, sizeof voxelSize);
    store.Put(store.FullKey("voxelSize").c_str(), bytes);
    const auto shared = std::make_shared<ProjectIO::DBAccessor>(store);

    ProjectIO::CoordinateFrame frame(glm::vec3(2.0f, 2.0f, 4.0f), glm::vec3(64.0f, 48.0f, 16.0f));
    frame.SetOrigin((data[0] >> 2) & 1);
    frame.SetUnits((data[0] >> 3) & 1);
    const std::string path = Fuzz::WriteInput("input.txt", data + 1, size - 1);
    const bool json = (data[0] & 3) == 1;
    manager->InjectDB(shared);
    bool imported = false;
    switch (data[0] & 3)
    {
    case 1:
        imported = manager->IngestJSON(path, frame);
        break;
    case 2:
        imported = manager->IngestCSVFromVaa3D(path, glm::vec3(64.0f, 48.0f, 16.0f));
        break;
    default:
        imported = manager->IngestCSV(path, frame);
        break;
    }
    if (imported)
    {
        manager->InjectDB(shared);
        if ((data[0] & 3) == 0 || (data[0] & 3) == 3)
        {
            // Every line of a CSV that is not blank, a comment or the header became a point (the
            // first line may be a header of any wording), at a finite position.
            const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
            size_t candidates = 0;
            for (const auto& [number, line] : TextNumbers::Lines(text))
            {
                (void)number;
                const std::string trimmed(TextNumbers::Trimmed(line));
                if (!trimmed.empty() && trimmed.rfind("#", 0) != 0 && trimmed.rfind("/###", 0) != 0 &&
                    trimmed.rfind("color,x,y,z", 0) != 0)
                    ++candidates;
            }
            const size_t points = manager->GetCountPointList().size();
            Check(points == candidates || points + 1 == candidates, "a line of the CSV did not become a point");
        }
        for (const CountingPointManager::ColorPoint& point : manager->GetCountPointList())
            Check(std::isfinite(point.position.x) && std::isfinite(point.position.y) && std::isfinite(point.position.z),
                  "a point is at a position that is not finite");
        const std::string exported = (Fuzz::Scratch() / (json ? "export.json" : "export.csv")).string();
        Check(json ? manager->DumpJSON(exported, frame) : manager->DumpCSV(exported, frame),
              "the export was not written");
        Check(json ? manager->IngestJSON(exported, frame) : manager->IngestCSV(exported, frame),
              "the system's own export does not import");
    }
    manager->InjectDB(nullptr);
    return 0;
}
