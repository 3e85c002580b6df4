// The life cycle of a project's metadata store. The store is a LevelDB directory
// "." + name + "_meta" beside the block file name.vxg; its zip archive name.vxm (the previous
// one kept as name.bak) travels with the project and restores the store when the directory is
// missing or does not open.
#pragma once

#include <functional>
#include <string>

#include <boost/filesystem/path.hpp>

#include "projectfileio/dbaccessor.h"

namespace SB
{
class FileHandle;
}

namespace ProjectIO
{
// Hands over the store archive that a block file carries inside it; false when there is none.
// The block file provides it; without one this source is skipped.
using EmbeddedArchiveSource = std::function<bool(SB::FileHandle& archive)>;

// Opens the store of the project `name` in `directory` into db. When the store directory is
// missing or does not open (and no process holds it), it is restored from name.vxm, else from
// name.bak, else from the embedded archive; a store that would not open is kept aside as
// "." + name + "_meta.broken". With no valid source: the report "No valid .vxm or .bak files
// found to initialize project database." and a new empty store, so the project stays usable.
// Failure to open even that: the report "Can not open DB in " + path, and false. On success the
// experiment "default" exists and the stored current experiment is selected.
bool OpenProjectStore(DBAccessor& db, const boost::filesystem::path& directory, const std::string& name,
                      const EmbeddedArchiveSource& embedded = nullptr);

// Creates a new, empty store for a new project (refusing an existing one): the report
// "Can not init DB in " + path and false on failure.
bool CreateProjectStore(DBAccessor& db, const boost::filesystem::path& directory, const std::string& name);

// Makes sure the experiment "default" exists and selects the stored current experiment.
bool InitProjectStore(DBAccessor& db);

// Writes the archive of the (closed) store: every file of the store directory except its lock
// file goes into name.vxm.tmp, which is flushed to disk and read back; only then does the
// previous name.vxm become name.bak and name.vxm.tmp become name.vxm. A failure at any point
// leaves the previous archives as they were. Refuses a store that is open.
bool ArchiveProjectStore(const boost::filesystem::path& directory, const std::string& name);

// Closes db (for all its copies) and archives the store, as a project does when it closes.
bool CloseProjectStore(DBAccessor& db, const boost::filesystem::path& directory, const std::string& name);
} // namespace ProjectIO
