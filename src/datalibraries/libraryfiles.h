// The file work that every data library shares: saving a library file so that a failure never
// loses the previous one, setting aside a file that does not parse, reading a whole file, and
// the test that keeps names a caller gives inside their folder.
//
// All paths are relative to a location (SB::FileSystem), joined with boost::filesystem.
// Functions only use their arguments and may run on any thread; callers serialise the work on
// one file with their own mutex.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace LibraryFiles
{
// Writes bytes to p + ".tmp", closes it, reads it back and compares, then renames it over p
// (atomic on one file system). On any failure p keeps its previous contents, the temporary file
// is removed where it is a file, the reason is logged (naming what: "volume library", ...) and
// false is returned.
bool SaveFile(const boost::filesystem::path& p, const std::string& bytes, SB::Location::Type location,
              const char* what);

// The whole contents of the file p; false when it is not a file or cannot be read.
bool ReadFile(const boost::filesystem::path& p, SB::Location::Type location, std::string& bytes);

// Renames p to p + ".corrupt" (or ".corrupt2", ".corrupt3", ... when that name is taken), never
// replacing anything: each name is taken by one atomic rename that fails when the name exists,
// so two processes setting files aside at once never take one name. Returns the new path
// (relative, as p), or an empty path when the rename failed (logged).
boost::filesystem::path SetAside(const boost::filesystem::path& p, SB::Location::Type location);
// The same for a path of the disk (absolute, or relative to the working folder); returns the
// new path so.
boost::filesystem::path SetAsideAt(const boost::filesystem::path& p);

// A name that stands for exactly one file or folder inside its folder: not empty, not "." or
// "..", without "/", "\" or NUL.
bool IsPlainName(const std::string& name);
// A name from outside (a recording's name, a presentation's title or narration names) made into
// one file-name component: "/", "\\", NUL and other control characters become "_", leading and
// trailing blanks are dropped, and the result is cut to kMaxComponentBytes (whole UTF-8
// sequences). Empty when nothing is left or only dots are ("." and ".." name no file).
constexpr size_t kMaxComponentBytes = 200;
std::string ToFileNameComponent(const std::string& name);

// A relative path with at least one element and neither "..", "." nor empty elements, without
// NUL: it cannot leave the folder it is joined to.
bool IsConfinedPath(const boost::filesystem::path& p);

// The names directly in a folder (relative to location), in byte order; empty when it is not a
// folder.
std::vector<std::string> ListNames(const boost::filesystem::path& folder, SB::Location::Type location);
// Whether path a lies in folder b (or is b), element by element.
bool IsWithin(const boost::filesystem::path& a, const boost::filesystem::path& b);
// "name.ext" split at its last dot (the dot goes with the extension; none for "." and "..").
std::pair<std::string, std::string> SplitExtension(const std::string& name);
// A library path a caller gave: relative, without "..", its first element root and at least one
// more, and not led outside the root by a symbolic link on the way. Logged when refused
// (what: "Narration library", operation: "removing", ...).
bool IsLibraryPath(const boost::filesystem::path& p, const char* root, SB::Location::Type location, const char* what,
                   const char* operation);
// folder / name, or the first of folder / (stem + "2" + extension), folder / (stem + "3" +
// extension), ... that does not exist; empty when none of 100000 is free.
boost::filesystem::path FreeName(const boost::filesystem::path& folder, const std::string& name,
                                 SB::Location::Type location);
} // namespace LibraryFiles

namespace LibraryFiles
{
// The binary records files of the script libraries: little-endian int32 values and strings
// stored as an int32 byte length followed by the bytes. Every length is checked against the
// bytes that are left.
class RecordReader
{
public:
    explicit RecordReader(const std::string& bytes) : m_bytes(bytes) {}
    bool ReadInt(int32_t& value);
    bool ReadString(std::string& text);
    size_t BytesLeft() const { return m_bytes.size() - m_position; }

private:
    const std::string& m_bytes;
    size_t m_position = 0;
};

void AppendInt(std::string& out, int32_t value);
void AppendString(std::string& out, const std::string& text);
} // namespace LibraryFiles
