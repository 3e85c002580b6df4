#include "datalibraries/volumelibrary.h"

void VolumeLibrary::PutEntry(const LibraryEntry& entry, const std::string& hash, bool /*save*/)
{
    if (entry.name.empty())
        return;
    m_entries[entry.name] = entry;
    if (!hash.empty())
        m_hashes[hash] = entry.name;
}

VolumeLibrary::LibraryEntry VolumeLibrary::GetEntry(const std::string& name) const
{
    auto found = m_entries.find(name);
    return found == m_entries.end() ? LibraryEntry() : found->second;
}

VolumeLibrary::LibraryEntry VolumeLibrary::GetEntryFromPath(const std::string& path) const
{
    for (const auto& [name, entry] : m_entries)
        if (entry.path == path)
            return entry;
    return LibraryEntry();
}

VolumeLibrary::LibraryEntry VolumeLibrary::GetProjectByHash(const std::string& hash) const
{
    auto found = m_hashes.find(hash);
    return found == m_hashes.end() ? LibraryEntry() : GetEntry(found->second);
}

std::vector<VolumeLibrary::LibraryEntry> VolumeLibrary::GetLibraryEntries() const
{
    std::vector<LibraryEntry> entries;
    entries.reserve(m_entries.size());
    for (const auto& [name, entry] : m_entries)
        entries.push_back(entry);
    return entries;
}

void VolumeLibrary::DeleteEntry(const std::string& name)
{
    if (m_entries.erase(name) == 0)
        return;
    for (auto hash = m_hashes.begin(); hash != m_hashes.end(); ++hash)
    {
        if (hash->second == name)
        {
            m_hashes.erase(hash);
            break;
        }
    }
}
