// Helpers of the neuron-trace tests: stored records written byte by byte (not by the manager's
// own serialiser) into a LevelDB store in a temporary folder, and settings set for one scope.
#pragma once

#include <cstring>
#include <string>

#include <glm/glm.hpp>

#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "projectfileio/dbaccessor.h"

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
    // The stored keys below a name prefix of the current experiment.
    std::vector<std::string> Keys(const std::string& prefix) const
    {
        std::vector<std::pair<std::string, std::string>> raw;
        db.GetAllRawWithPrefix(db.FullKey(prefix), raw);
        std::vector<std::string> keys;
        for (const auto& [key, value] : raw)
            keys.push_back(key.substr(db.FullKey("").size()));
        return keys;
    }
    std::string Raw(const std::string& name) const
    {
        std::string value;
        return db.Get(db.FullKey(name).c_str(), value) ? value : std::string("<absent>");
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
