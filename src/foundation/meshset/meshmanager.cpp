#include "foundation/meshset/meshmanager.h"

#include <vector>

#include "projectfileio/dbaccessor.h"

MeshManager::MeshManager() : m_db(std::make_shared<ProjectIO::DBAccessor>()) {}

MeshManager::~MeshManager() = default;

void MeshManager::InjectDB(std::shared_ptr<ProjectIO::DBAccessor> db)
{
    m_db = db ? std::move(db) : std::make_shared<ProjectIO::DBAccessor>();
    std::vector<std::string> tags;
    m_db->Get<std::vector<std::string>>(m_db->FullKey("meshTags").c_str(), tags);
    for (const std::string& tag : tags)
    {
        m_tagOpacities[tag] = m_db->Get<float>(m_db->FullKey("tagOpacities::" + tag).c_str(), 1.0f);
        auto record = std::make_shared<MeshRecord>();
        record->name = tag;
        m_records[tag] = record;
    }
}
