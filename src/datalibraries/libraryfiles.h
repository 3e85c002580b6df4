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
// replacing anything. Returns the new path (relative, as p), or an empty path when the rename
// failed (logged).
boost::filesystem::path SetAside(const boost::filesystem::path& p, SB::Location::Type location);

// A name that stands for exactly one file or folder inside its folder: not empty, not "." or
// "..", without "/", "\" or NUL.
bool IsPlainName(const std::string& name);

// A relative path with at least one element and neither "..", "." nor empty elements, without
// NUL: it cannot leave the folder it is joined to.
bool IsConfinedPath(const boost::filesystem::path& p);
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
