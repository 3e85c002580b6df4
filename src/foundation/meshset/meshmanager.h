// MeshManager: the per-project mesh state, and MeshRecord, the record of one mesh tag.
//
// So far the mesh records that mesh review grades and times: InjectDB creates one record per
// tag stored under "<experiment>::meshTags" (a list of strings) with grade 0 and review time 0,
// and reads each tag's opacity ("tagOpacities::" + tag, 1 when absent). The mesh subsystem
// builds the rest of the manager (meshing, loading, storing, colours, selection).
//
// Every project made with a core owns one (BaseProject::GetMeshManager). Threads: the
// frame-loop thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace ProjectIO
{
class DBAccessor;
}

// One tag of the project's meshes, shared by the manager and every mesh that carries the tag.
class MeshRecord
{
public:
    std::string name;
    int32_t grade = 0;       // 0 unreviewed, 1 good, 2 bad
    float reviewTime = 0.0f; // seconds spent reviewing
};

class MeshManager
{
public:
    MeshManager();
    ~MeshManager();
    MeshManager(const MeshManager&) = delete;
    MeshManager& operator=(const MeshManager&) = delete;

    // Attaches the store and makes a fresh record for every stored tag (replacing any record of
    // that tag); reads the tags' opacities.
    void InjectDB(std::shared_ptr<ProjectIO::DBAccessor> db);
    // A copy of the map from tag name to record.
    std::map<std::string, std::shared_ptr<MeshRecord>> GetMeshRecords() const { return m_records; }
    std::map<std::string, float> GetTagOpacities() const { return m_tagOpacities; }

private:
    std::shared_ptr<ProjectIO::DBAccessor> m_db;
    std::map<std::string, std::shared_ptr<MeshRecord>> m_records;
    std::map<std::string, float> m_tagOpacities;
};
