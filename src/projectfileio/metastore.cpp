#include "projectfileio/metastore.h"

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "logging.h"
#include "projectfileio/projectpath.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "sbframework/sbfilesystem/sbzipreader.h"
#include "sbframework/sbfilesystem/sbzipwriter.h"

namespace fs = boost::filesystem;

namespace ProjectIO
{
namespace
{
bool Exists(const fs::path& path)
{
    boost::system::error_code error;
    return fs::exists(path, error);
}

bool IsRegularFile(const fs::path& path)
{
    boost::system::error_code error;
    return fs::is_regular_file(path, error);
}

void RemoveAll(const fs::path& path)
{
    boost::system::error_code error;
    fs::remove_all(path, error);
}

// Flushes a file's (or a directory's) contents to the disk.
bool SyncPath(const fs::path& path, bool directory)
{
    int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Moves a store that does not open out of the way, keeping its files for inspection.
bool SetAside(const fs::path& metaDirectory)
{
    fs::path aside = metaDirectory.string() + ".broken";
    RemoveAll(aside);
    boost::system::error_code error;
    fs::rename(metaDirectory, aside, error);
    if (error)
    {
        Print(PRINT_ERROR, "Can not move the damaged metadata store %s aside: %s", metaDirectory.string().c_str(),
              error.message().c_str());
        return false;
    }
    Print(PRINT_WARNING, "Damaged metadata store kept as %s.", aside.string().c_str());
    return true;
}

// Extracts a store archive into a staging directory, then moves it into place, so that an
// interrupted extraction never looks like a store.
bool RestoreFrom(SB::FileHandle archive, const fs::path& metaDirectory, const std::string& source)
{
    if (!archive.Valid())
        return false;
    SB::ZipReader reader(archive, "");
    if (!reader.IsValid())
    {
        Print(PRINT_WARNING, "Metadata archive %s is not valid.", source.c_str());
        return false;
    }
    fs::path staging = metaDirectory.string() + ".restoring";
    RemoveAll(staging);
    if (!reader.UnzipTo(staging) || !IsRegularFile(staging / "CURRENT"))
    {
        Print(PRINT_WARNING, "Metadata archive %s holds no store.", source.c_str());
        RemoveAll(staging);
        return false;
    }
    boost::system::error_code error;
    fs::rename(staging, metaDirectory, error);
    if (error)
    {
        RemoveAll(staging);
        return false;
    }
    return true;
}

// Makes `to` a durable copy of `from` under its final name: a hard link when the file system
// has them, else a synced copy, moved into place by rename.
bool KeepCopy(const fs::path& from, const fs::path& to)
{
    fs::path staging = to.string() + ".tmp";
    boost::system::error_code error;
    fs::remove(staging, error);
    fs::create_hard_link(from, staging, error);
    if (error)
    {
        error.clear();
        fs::copy_file(from, staging, fs::copy_options::overwrite_existing, error);
        if (error || !SyncPath(staging, false))
        {
            fs::remove(staging, error);
            return false;
        }
    }
    fs::rename(staging, to, error);
    if (error)
    {
        fs::remove(staging, error);
        return false;
    }
    return true;
}
} // namespace

bool InitProjectStore(DBAccessor& db)
{
    if (!db.IsOpen())
        return false;
    std::string value;
    if (!db.Get("::dirs::default", value) && !db.Put("::dirs::default", EncodeSerialisedString("default")))
        return false;
    db.LoadCurrentExperiment();
    // A current experiment that no longer exists falls back to "default".
    if (!db.Get(("::dirs::" + db.GetCurrentExperiment()).c_str(), value))
        db.SetCurrentExperiment("default");
    return true;
}

bool OpenProjectStore(DBAccessor& db, const fs::path& directory, const std::string& name,
                      const EmbeddedArchiveSource& embedded)
{
    const fs::path metaDirectory = GetMetaDirectory(directory, name);
    const std::string path = metaDirectory.string();
    std::string error;

    if (Exists(metaDirectory))
    {
        if (db.Open(path, false, false, &error))
            return InitProjectStore(db);
        // A store that another process holds is theirs: never replace it.
        bool free = !IsStoreInUse(path) && SetAside(metaDirectory);
        VXASSERT(free, "Can not open DB in %s", path.c_str());
        if (!free)
            return false;
        Print(PRINT_WARNING, "Metadata store %s does not open (%s); restoring it.", path.c_str(), error.c_str());
    }

    auto tryRestore = [&](SB::FileHandle archive, const std::string& source) {
        if (!RestoreFrom(archive, metaDirectory, source))
            return false;
        if (db.Open(path, false, false, &error))
            return true;
        Print(PRINT_WARNING, "Store restored from %s does not open: %s", source.c_str(), error.c_str());
        RemoveAll(metaDirectory);
        return false;
    };
    for (const char* extension : {".vxm", ".bak"})
    {
        fs::path archive = directory / (name + extension);
        if (IsRegularFile(archive) &&
            tryRestore(SB::FileHandle(new SB::DiskFile(archive, SB::IFile::FILE_READ), archive), archive.string()))
            return InitProjectStore(db);
    }
    SB::FileHandle embeddedArchive;
    if (embedded && embedded(embeddedArchive) && tryRestore(embeddedArchive, "the block file"))
        return InitProjectStore(db);

    bool restored = false;
    VXASSERT(restored, "No valid .vxm or .bak files found to initialize project database.");
    bool opened = db.Open(path, true, false, &error);
    VXASSERT(opened, "Can not open DB in %s", path.c_str());
    if (!opened)
    {
        Print(PRINT_ERROR, "%s", error.c_str());
        return false;
    }
    return InitProjectStore(db);
}

bool CreateProjectStore(DBAccessor& db, const fs::path& directory, const std::string& name)
{
    const std::string path = GetMetaDirectory(directory, name).string();
    std::string error;
    bool opened = db.Open(path, true, true, &error);
    VXASSERT(opened, "Can not init DB in %s", path.c_str());
    if (!opened)
    {
        Print(PRINT_ERROR, "%s", error.c_str());
        return false;
    }
    return InitProjectStore(db);
}

bool ArchiveProjectStore(const fs::path& directory, const std::string& name)
{
    const fs::path metaDirectory = GetMetaDirectory(directory, name);
    if (!IsRegularFile(metaDirectory / "CURRENT"))
    {
        Print(PRINT_ERROR, "There is no metadata store in %s to archive.", metaDirectory.string().c_str());
        return false;
    }
    if (IsStoreInUse(metaDirectory.string()))
    {
        Print(PRINT_ERROR, "Metadata store %s is open; it is not archived.", metaDirectory.string().c_str());
        return false;
    }

    std::vector<fs::path> files;
    boost::system::error_code error;
    for (fs::directory_iterator it(metaDirectory, error), end; !error && it != end; it.increment(error))
        if (it->path().filename() != "LOCK" && IsRegularFile(it->path()))
            files.push_back(it->path());
    if (error)
        return false;
    std::sort(files.begin(), files.end());

    const fs::path archive = directory / (name + ".vxm");
    const fs::path backup = directory / (name + ".bak");
    const fs::path staging = directory / (name + ".vxm.tmp");
    auto fail = [&](const char* what) {
        Print(PRINT_ERROR, "Can not write the metadata archive %s: %s", archive.string().c_str(), what);
        fs::remove(staging, error);
        return false;
    };

    fs::remove(staging, error);
    std::vector<uint64_t> sizes;
    {
        SB::FileHandle out(new SB::DiskFile(staging, SB::IFile::FILE_WRITE), staging);
        if (!out.Valid())
            return fail("the file does not open");
        SB::ZipWriter writer(out, "");
        for (const fs::path& file : files)
        {
            SB::FileHandle in(new SB::DiskFile(file, SB::IFile::FILE_READ), file);
            if (!in.Valid())
                return fail("a store file does not open");
            sizes.push_back(in.GetSize());
            if (!writer.AddFile(file.filename().string(), in, 8))
                return fail("an entry can not be written");
        }
        if (!writer.Finish())
            return fail("the archive can not be completed");
    }
    if (!SyncPath(staging, false))
        return fail("it can not be flushed to disk");

    // Read the archive back from disk: every entry must decode (its CRC is checked) to the size
    // of the file it came from.
    {
        SB::FileHandle written(new SB::DiskFile(staging, SB::IFile::FILE_READ), staging);
        SB::ZipReader reader(written, "");
        if (!reader.IsValid())
            return fail("it does not read back");
        for (size_t i = 0; i < files.size(); ++i)
        {
            SB::FileHandle entry = reader.OpenFile(files[i].filename());
            if (!entry.Valid() || entry.GetSize() != sizes[i])
                return fail("it does not read back");
        }
    }

    // name.vxm is replaced in one rename, so it is always either the old or the new archive.
    if (IsRegularFile(archive) && !KeepCopy(archive, backup))
        return fail("the previous archive can not be kept as .bak");
    fs::rename(staging, archive, error);
    if (error)
        return fail(error.message().c_str());
    SyncPath(directory, true);
    return true;
}

bool CloseProjectStore(DBAccessor& db, const fs::path& directory, const std::string& name)
{
    db.Close();
    return ArchiveProjectStore(directory, name);
}
} // namespace ProjectIO
