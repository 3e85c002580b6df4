// Measurement and onion-tracking files imported into a project's metadata store, as the user's
// import reaches them: the first byte picks the reader (low two bits: 0 measurement CSV,
// 1 measurement JSON, 2 onion-tracking CSV; 3 as 0) and the coordinate frame (bit 2: origin at the
// corner, bit 3: physical units), the rest is the file. The project's voxel size is (2, 2, 4).
//
// After an import that succeeds, a fresh manager loads the store (as the next project load does),
// exports in the same frame and imports its own export, which must succeed: a file the system
// writes is a file it reads.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "configsettings/configmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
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
        std::fprintf(stderr, "measurefiles: %s\n", what);
        std::abort();
    }
}

void PutVoxelSize(ProjectIO::DBAccessor& store)
{
    const float size[3] = {2.0f, 2.0f, 4.0f};
    std::string bytes(sizeof size, '\0');
    std::memcpy(bytes.data(), size, sizeof size);
    store.Put(store.FullKey("voxelSize").c_str(), bytes);
}

// Whether every field of every line after the first (blank lines aside) is a finite number and
// every such line holds whole anchors, one or more (a line of one anchor is a measurement without
// a length): what a CSV import that succeeded took.
bool EveryValueANumber(const std::string& text)
{
    for (const auto& [number, line] : TextNumbers::Lines(text))
    {
        if (number == 1 || line.find_first_not_of(" \t\r\n\v\f") == std::string::npos)
            continue;
        const std::vector<std::string> fields = TextNumbers::SplitFields(line, ',');
        for (const std::string& field : fields)
        {
            char* stop = nullptr;
            const double value = std::strtod(field.c_str(), &stop);
            if (stop == field.c_str() || !std::isfinite(value) ||
                field.find_first_not_of(" \t\r\n\v\f", size_t(stop - field.c_str())) != std::string::npos)
                return false;
        }
        if (fields.size() % 3 != 0)
            return false;
    }
    return true;
}

void Measurements(ProjectIO::DBAccessor& store, const std::string& path, bool json,
                  const ProjectIO::CoordinateFrame& frame, const std::string& text)
{
    MeasuringToolManager manager;
    manager.InjectDB(store);
    if (!(json ? manager.IngestJSON(path, frame) : manager.IngestCSV(path, frame)))
        return;
    if (!json)
        Check(EveryValueANumber(text), "a CSV with a value that is no finite number, or a line of part of an "
                                       "anchor, was taken");
    MeasuringToolManager loaded;
    loaded.InjectDB(store);
    const std::string exported = (Fuzz::Scratch() / (json ? "export.json" : "export.csv")).string();
    Check(json ? loaded.DumpJSON(exported, frame) : loaded.DumpCSV(exported, frame), "the export was not written");
    MeasuringToolManager again;
    again.InjectDB(store);
    Check(json ? again.IngestJSON(exported, frame) : again.IngestCSV(exported, frame),
          "the system's own export does not import");
}

void Onion(ProjectIO::DBAccessor& store, const std::string& path, const ProjectIO::CoordinateFrame& frame)
{
    OnionTrackingManager manager;
    manager.InjectDB(store);
    if (!manager.IngestCSV(path, frame))
        return;
    OnionTrackingManager loaded;
    loaded.InjectDB(store);
    OnionTrackingManager::SerialiseSeries(loaded.GetSeries());
    const std::string exported = (Fuzz::Scratch() / "export.csv").string();
    Check(loaded.DumpCSV(exported, frame), "the onion export was not written");
    OnionTrackingManager again;
    again.InjectDB(store);
    Check(again.IngestCSV(exported, frame), "the system's own onion export does not import");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const bool configured = []
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        return true;
    }();
    (void)configured;
    ProjectIO::DBAccessor store = Fuzz::EmptyStore();
    PutVoxelSize(store);
    ProjectIO::CoordinateFrame frame(glm::vec3(2.0f, 2.0f, 4.0f), glm::vec3(64.0f, 48.0f, 16.0f));
    frame.SetOrigin((data[0] >> 2) & 1);
    frame.SetUnits((data[0] >> 3) & 1);
    const std::string path = Fuzz::WriteInput("input.txt", data + 1, size - 1);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] & 3)
    {
    case 1:
        Measurements(store, path, true, frame, text);
        break;
    case 2:
        Onion(store, path, frame);
        break;
    default:
        Measurements(store, path, false, frame, text);
        break;
    }
    return 0;
}
