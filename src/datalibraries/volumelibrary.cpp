#include "datalibraries/volumelibrary.h"

#include "logging.h"

VolumeLibrary::LibraryEntry VolumeLibrary::GetEntryFromPath(const std::string& path) const
{
    for (const auto& [name, entry] : m_entries)
        if (entry.path == path)
            return entry;
    return LibraryEntry();
}

VolumeLibrary::LibraryEntry VolumeLibrary::GetEntry(const std::string& name) const
{
    const auto found = m_entries.find(name);
    return found == m_entries.end() ? LibraryEntry() : found->second;
}

void VolumeLibrary::PutEntry(const LibraryEntry& entry, const std::string& hash, bool save)
{
    if (entry.name.empty())
        return;
    m_entries[entry.name] = entry;
    if (!hash.empty())
        m_hashes[hash] = entry.name;
    if (save && !m_reportedUnsaved)
    {
        m_reportedUnsaved = true;
        Print(PRINT_WARNING, "Volume library: entry %s kept for this session only; the library file is not written "
                             "in this build",
              entry.name.c_str());
    }
}

std::string VolumeLibrary::GetProjectByHash(const std::string& hash) const
{
    const auto found = m_hashes.find(hash);
    return found == m_hashes.end() ? std::string() : found->second;
}

void VolumeLibrary::TriggerRemoteProjectOpenedCallback(const std::string& name) const
{
    if (m_remoteOpened)
        m_remoteOpened(name);
}
