// The life cycle of a project's metadata store. The store is a LevelDB directory
// "." + name + "_meta" beside the block file name.vxg; its zip archive name.vxm (the previous
// one kept as name.bak) travels with the project and restores the store when the directory is
// missing or does not open, or when the archive is newer than the store.
//
// Whether the archive is current: after an archive is written (or a store restored from one),
// the closed store directory gets a marker file, kStoreMarkerName, naming the archive (a digest
// of its central directory, which holds every entry's CRC and sizes) and listing the store's
// files with their sizes and modification times. LevelDB only ever appends to its files or
// writes new ones, so any change of the store by anyone changes that listing: a closed store
// whose files still match its marker is the archive's contents. An opening of such a store
// marks it "opened" (LevelDB starts new files then, and may compact the store in the background
// while it is open, which changes its files but not what they hold); a close with nothing
// written since (DBAccessor::WasWritten) leaves the archive as it is and lists the closed files
// again, while one after a write archives the store. The marker is written only once the archive
// it names is on disk ("archiving" while it is written, with the listing the archive is made
// from, so that an archive put in place just before the program stopped is still known as the
// store's), and an "opened" marker never counts as current at an opening, so a crash at any
// point leaves at worst a marker that does not match, and the next close writes the archive
// again. A store that is not its archive's contents keeps a marker saying so ("changed"), which
// still names the archive it was last written into or restored from.
//
// Which is newer: every archive carries a close count (in its entry kStoreMarkerName: "lumetra
// store archive stamp 1", "sequence N"), one above the count of the archive before it, and the
// store's marker keeps the count of its archive. An archive beside the store that is not the one
// the marker names (a copy of the project that went on elsewhere put in place, a snapshot's or a
// sync tool's older copy put back) replaces the store at its opening only when the store holds
// nothing since its archive and the archive's count is the higher; the replaced store is kept as
// "." + name + "_meta.older". Otherwise the store stays and the archive is set aside as
// name.vxm.older. Either choice is a warning, and nothing set aside before is replaced (the
// next one is ".older.2" and so on). Stores and archives of earlier builds open as they are: a
// marker of the first version counts as close 0, an archive without a count is never newer, and
// a store without a marker is taken with the archive beside it as its own.
//
// The archive holds LevelDB's tables stored as they are (their values are compressed already),
// its larger logs as one LZ4 block each (the others stored), and everything is read and
// compressed by several threads while one writes the archive; entries written with deflate by
// earlier versions restore as well. An archive that cannot be written says why, naming a full
// disk (ENOSPC) or a file-size limit (EFBIG).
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

// Opens the store of the project `name` in `directory` into db. A store that a process holds
// (another one, or this one through another accessor) is refused: the reason, the report
// "Can not open DB in " + path, and false. When the store directory is missing or does not open,
// it is restored from name.vxm, else from name.bak, else from the embedded archive; a store that
// would not open is kept aside as "." + name + "_meta.broken". A newer name.vxm beside the store
// replaces it, an archive that is not newer is set aside (see above). With no valid source: the
// report "No valid .vxm or .bak files found to initialize project database." and a new empty
// store, so the project stays usable. Failure to open even that: the report "Can not open DB in "
// + path, and false. On success: as InitProjectStore.
bool OpenProjectStore(DBAccessor& db, const boost::filesystem::path& directory, const std::string& name,
                      const EmbeddedArchiveSource& embedded = nullptr);

// Creates a new, empty store for a new project (refusing an existing one): the report
// "Can not init DB in " + path and false on failure.
bool CreateProjectStore(DBAccessor& db, const boost::filesystem::path& directory, const std::string& name);

// Makes sure the experiment "default" exists, selects the stored current experiment, and
// finishes the trace imports that the program's end or a failed write left under way
// (TraceStore::FinishInterruptedReplacements: an unfinished one is dropped, with a warning).
bool InitProjectStore(DBAccessor& db);

// Writes the archive of the (closed) store, changed or not: every file of the store directory
// except its lock file and marker goes into name.vxm.tmp, which is flushed to disk and read
// back; only then does the previous name.vxm become name.bak and name.vxm.tmp become name.vxm,
// and the store's marker name the new archive. A failure at any point leaves the previous
// archives as they were. Refuses a store that is open.
bool ArchiveProjectStore(const boost::filesystem::path& directory, const std::string& name);

// Closes db (for all its copies) and archives the store, as a project does when it closes, when
// the store changed since name.vxm was written (or name.vxm is missing or another archive): the
// work the store does in the background (the removal of a replaced trace) ends first. The
// log of a changed store becomes a sorted table first, so the archive holds tables and small
// logs, and the next opening has little log to replay. True also when the archive was current.
bool CloseProjectStore(DBAccessor& db, const boost::filesystem::path& directory, const std::string& name);

// True when the store of the project still holds exactly what name.vxm holds: a closed store, or
// the store open in `open`.
bool IsProjectArchiveCurrent(const boost::filesystem::path& directory, const std::string& name,
                             const DBAccessor* open = nullptr);

// The marker file in the store directory that ties the store to its archive; in the archive,
// the entry of that name holds the archive's close count.
constexpr const char* kStoreMarkerName = "ARCHIVE-MARKER";

// Watches the archive work that the calling thread does while the scope lives (compacting the
// store and writing its archive when a project closes): report receives the share done, 0 to 1,
// as the work goes on (on the working thread; about a hundred times per archive at most), and
// GetFailure tells why an archive could not be written. Scopes nest; the innermost one
// receives the reports.
class StoreProgressScope
{
public:
    using Report = std::function<void(double done)>;
    explicit StoreProgressScope(Report report);
    ~StoreProgressScope();
    StoreProgressScope(const StoreProgressScope&) = delete;
    StoreProgressScope& operator=(const StoreProgressScope&) = delete;

    // Why an archive written within the scope failed; empty when none did.
    const std::string& GetFailure() const { return m_failure; }

    // Used by the store's own work: the innermost scope of the calling thread (null when none).
    static StoreProgressScope* Current();
    void Progress(double done);
    void Fail(const std::string& why);

private:
    Report m_report;
    StoreProgressScope* m_previous = nullptr;
    std::string m_failure;
    int m_lastStep = -1;
};
} // namespace ProjectIO
