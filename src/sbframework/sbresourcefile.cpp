/*
 * Checks the name part by part before a DiskFile is made, so a rooted name or one containing ".."
 * yields only the joined path.
 */
#include "sbframework/sbresourcefile.h"

SB::FileHandle SB::OpenResourceFile(const std::string& basePath, const std::string& name)
{
    boost::filesystem::path relative(name);
    boost::filesystem::path path = boost::filesystem::path(basePath) / relative;
    bool confined = !relative.has_root_path();
    for (const auto& part : relative)
        confined = confined && part != "..";
    if (!confined)
        return FileHandle(nullptr, path);
    return FileHandle(new DiskFile(path, IFile::FILE_READ), path);
}
