// Finding a project from a path the user gives, and the tests on project files that need no
// open project.
#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace ProjectIO
{
// File magic "vxpf" at the start of every block file.
constexpr uint32_t IO_MAGIC_INT = 0x66707876;

// Turns path into the project's directory and name:
// - the path is made absolute against the working directory and must exist;
// - a ".vxg" or ".ims" path gives its parent directory and its stem (".ims": Imaris);
// - a directory N gives N and the name N when it holds N.vxg, else (Imaris) when it holds N.ims,
//   else the stem of the only "*.vxg" file in it, else (Imaris) that of the only "*.ims" file.
// None of these, or two or more candidates of a kind, fails. isImaris (when given) is cleared,
// then set for an Imaris project; it is left alone for a path that does not exist.
bool ResolveProjectPath(const boost::filesystem::path& path, boost::filesystem::path& directory, std::string& name,
                        bool* isImaris = nullptr);

// The directory of a project's metadata store: directory / ("." + name + "_meta").
boost::filesystem::path GetMetaDirectory(const boost::filesystem::path& directory, const std::string& name);

// True when the path exists, resolves, and the resolved name + ".vxg" is a file starting with
// "vxpf", or else the resolved name + ".ims" is a file that opens. The flag (when not null)
// receives whether the project is an Imaris file.
bool IsAProjectFile(const boost::filesystem::path& path);
bool IsAProjectFile(const boost::filesystem::path& path, bool* isImaris);

// True when the project's metadata store is open: in this process, or locked by another one
// (probed without disturbing a lock this process holds). False when the path does not resolve
// or the store has no lock file.
bool WasProjectFileOpened(const boost::filesystem::path& path);
} // namespace ProjectIO
