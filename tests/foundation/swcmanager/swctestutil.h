// Helpers of the neuron-trace tests: stored records written byte by byte (not by the manager's
// own serialiser) into a LevelDB store in a temporary folder, and settings set for one scope.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/tracestore.h"

namespace SWCTest
{
template <typename T>
void Append(std::string& bytes, T value)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.append(raw, sizeof(T));
}

// The 41-byte stored vertex: id, x, y, z (doubles), radius (float), visited (byte), type.
inline std::string VertexRecord(int64_t id, glm::dvec3 p, float radius, int32_t type, uint8_t visited = 0)
{
    std::string bytes;
    Append(bytes, id);
    Append(bytes, p.x);
    Append(bytes, p.y);
    Append(bytes, p.z);
    Append(bytes, radius);
    Append(bytes, visited);
    Append(bytes, type);
    return bytes;
}

inline std::string EdgeRecord(int64_t parent, int64_t child)
{
    std::string bytes;
    Append(bytes, parent);
    Append(bytes, child);
    return bytes;
}

// A LevelDB store in a temporary folder, with the raw "voxelSize" key when given.
struct Store
{
    TestUtil::TempDir dir;
    ProjectIO::DBAccessor db;

    explicit Store(const glm::vec3* voxelSize = nullptr)
    {
        db.Open(dir.Str(), true, false);
        if (voxelSize)
        {
            std::string bytes;
            Append(bytes, voxelSize->x);
            Append(bytes, voxelSize->y);
            Append(bytes, voxelSize->z);
            db.Put("voxelSize", bytes);
        }
    }
    void Vertex(int64_t id, glm::dvec3 p, float radius, int32_t type, uint8_t visited = 0)
    {
        db.Put(db.FullKey("swcVertices::" + std::to_string(id)).c_str(), VertexRecord(id, p, radius, type, visited));
    }
    void Edge(int64_t parent, int64_t child)
    {
        db.Put(db.FullKey("edge::" + std::to_string(parent) + "-" + std::to_string(child)).c_str(),
               EdgeRecord(parent, child));
    }
    // The stored keys below a name prefix of the current experiment, in key order: the trace's
    // records (of the generation that holds the trace) by their names ("swcVertices::3"), the
    // other keys by theirs, records of other generations by theirs ("swcGen::1::edge::1-2"); the
    // key that names the generation is left out. Read once the store's work in the background
    // (the removal of a replaced trace) ended.
    std::vector<std::string> Keys(const std::string& prefix) const { return KeysOf(db, prefix); }
    static std::vector<std::string> KeysOf(const ProjectIO::DBAccessor& db, const std::string& prefix)
    {
        db.WaitForBackgroundWork();
        const std::string experiment = db.FullKey("");
        const std::string generation = ProjectIO::TraceStore::GenerationPrefix(
            db.GetCurrentExperiment(), ProjectIO::TraceStore::CurrentGeneration(db));
        std::vector<std::pair<std::string, std::string>> raw;
        db.GetAllRawWithPrefix(experiment, raw);
        std::vector<std::string> keys;
        for (const auto& [key, value] : raw)
        {
            std::string name = key.substr(experiment.size());
            for (const char* kind : {ProjectIO::TraceStore::kVertexRecords, ProjectIO::TraceStore::kEdgeRecords})
                if (key.compare(0, generation.size(), generation) == 0 &&
                    key.compare(generation.size(), std::strlen(kind), kind) == 0)
                    name = key.substr(generation.size());
            if (name != "swcGeneration" && name.compare(0, prefix.size(), prefix) == 0)
                keys.push_back(name);
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    // The stored value of a name of the current experiment ("<absent>" when there is none); the
    // trace's records in the generation that holds the trace.
    std::string Raw(const std::string& name) const
    {
        std::string value;
        const bool record = name.rfind(ProjectIO::TraceStore::kVertexRecords, 0) == 0 ||
                            name.rfind(ProjectIO::TraceStore::kEdgeRecords, 0) == 0;
        const std::string key = record ? ProjectIO::TraceStore::RecordKey(db, name) : db.FullKey(name);
        return db.Get(key.c_str(), value) ? value : std::string("<absent>");
    }
};

// A bool setting set for one scope.
struct BoolSetting
{
    const char* name;
    bool old;
    BoolSetting(const char* n, bool value) : name(n), old(ConfigManager::GetBoolVariable(n))
    {
        ConfigManager::SetBoolVariable(n, value);
    }
    ~BoolSetting() { ConfigManager::SetBoolVariable(name, old); }
};

struct StringSetting
{
    const char* name;
    std::string old;
    StringSetting(const char* n, const std::string& value) : name(n), old(ConfigManager::GetStringVariable(n))
    {
        ConfigManager::SetStringVariable(n, value);
    }
    ~StringSetting() { ConfigManager::SetStringVariable(name, old); }
};
} // namespace SWCTest
