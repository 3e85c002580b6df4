/*
 * Turns a path given by a user, either a project file or the directory that holds one, into a
 * directory and a name, and answers questions about the project found there. ResolveProjectPath
 * makes that choice, and both IsAProjectFile and WasProjectFileOpened start from its result. The
 * first then opens the block or Imaris file, the second looks into the metadata directory beside
 * it. Failures of the file system come back as false, through error codes.
 */
#include "projectfileio/projectpath.h"

#include <cstdio>

#include <boost/filesystem/operations.hpp>

#include "projectfileio/dbaccessor.h"

namespace fs = boost::filesystem;

namespace ProjectIO
{
namespace
{
bool IsRegularFile(const fs::path& path)
{
    // With the error code overload a missing or unreadable path gives false instead of an
    // exception.
    boost::system::error_code error;
    return fs::is_regular_file(path, error);
}

// The stem of the only regular file with the extension in directory; false for none or several.
bool OnlyFileWithExtension(const fs::path& directory, const std::string& extension, std::string& stem, int& count)
{
    count = 0;
    boost::system::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
    {
        const fs::path& entry = it->path();
        if (entry.extension() != extension || !IsRegularFile(entry))
            continue;
        // The stem is that of the first match and is set even when more follow, so it counts only
        // if the result is true.
        if (++count == 1)
            stem = entry.stem().string();
    }
    return count == 1;
}
} // namespace

bool ResolveProjectPath(const fs::path& path, fs::path& directory, std::string& name, bool* isImaris)
{
    if (path.empty())
        return false;
    boost::system::error_code error;
    fs::path base = fs::current_path(error);
    if (error)
        return false;
    fs::path absolute = fs::absolute(path, base).lexically_normal();
    // "dir/" and "dir/." name the directory itself.
    while (absolute.has_parent_path() && (absolute.filename() == "." || absolute.filename().empty()))
        absolute = absolute.parent_path();
    if (!fs::exists(absolute, error))
        return false;
    if (isImaris)
        *isImaris = false;

    fs::path extension = absolute.extension();
    // The extension alone decides here, compared case-sensitively; /data/brain.ims gives /data and
    // "brain".
    if (extension == ".vxg" || extension == ".ims")
    {
        directory = absolute.parent_path();
        name = absolute.stem().string();
        if (isImaris)
            *isImaris = extension == ".ims";
        return true;
    }
    if (!fs::is_directory(absolute, error))
        return false;

    std::string last = absolute.filename().string();
    // A file named like its directory wins over the others: /data/brain with brain.vxg and old.vxg
    // resolves to "brain".
    if (IsRegularFile(absolute / (last + ".vxg")))
    {
        directory = absolute;
        name = last;
        return true;
    }
    if (IsRegularFile(absolute / (last + ".ims")))
    {
        directory = absolute;
        name = last;
        if (isImaris)
            *isImaris = true;
        return true;
    }
    std::string stem;
    int count = 0;
    if (OnlyFileWithExtension(absolute, ".vxg", stem, count))
    {
        directory = absolute;
        name = stem;
        return true;
    }
    // Several .vxg files are ambiguous, and an .ims file does not settle it. The test must come
    // before the next call, which resets count.
    if (count > 1)
        return false;
    if (OnlyFileWithExtension(absolute, ".ims", stem, count))
    {
        directory = absolute;
        name = stem;
        if (isImaris)
            *isImaris = true;
        return true;
    }
    return false;
}

fs::path GetMetaDirectory(const fs::path& directory, const std::string& name)
{
    // For /data and "brain" this is /data/.brain_meta; nothing is created on disk.
    return directory / ("." + name + "_meta");
}

bool IsAProjectFile(const fs::path& path)
{
    return IsAProjectFile(path, nullptr);
}

bool IsAProjectFile(const fs::path& path, bool* isImaris)
{
    boost::system::error_code error;
    if (path.empty() || !fs::exists(path, error))
        return false;
    fs::path directory;
    std::string name;
    if (!ResolveProjectPath(path, directory, name, isImaris))
        return false;

    fs::path blockFile = directory / (name + ".vxg");
    if (IsRegularFile(blockFile))
    {
        if (FILE* file = std::fopen(blockFile.c_str(), "rb"))
        {
            unsigned char magic[4] = {};
            bool read = std::fread(magic, 1, 4, file) == 4;
            std::fclose(file);
            // Assembled lowest byte first, so the result does not depend on the host's byte order:
            // 01 02 03 04 gives 0x04030201.
            uint32_t value = uint32_t(magic[0]) | uint32_t(magic[1]) << 8 | uint32_t(magic[2]) << 16 | uint32_t(magic[3]) << 24;
            if (read && value == IO_MAGIC_INT)
                return true;
        }
    }
    fs::path imarisFile = directory / (name + ".ims");
    if (IsRegularFile(imarisFile))
    {
        // Being able to open the file is enough here; its content is not read.
        if (FILE* file = std::fopen(imarisFile.c_str(), "rb"))
        {
            std::fclose(file);
            return true;
        }
    }
    return false;
}

bool WasProjectFileOpened(const fs::path& path)
{
    fs::path directory;
    std::string name;
    if (!ResolveProjectPath(path, directory, name))
        return false;
    fs::path metaDirectory = GetMetaDirectory(directory, name);
    // Without a LOCK file the answer is false and the store is not queried.
    if (!IsRegularFile(metaDirectory / "LOCK"))
        return false;
    return IsStoreInUse(metaDirectory.string());
}
} // namespace ProjectIO
