/*
 * Reads, saves and renames library files, checks and builds their names, and packs integers and
 * strings into little-endian records. A save goes to a temporary neighbour, which is read back
 * through ReadFile and compared before it is renamed over the target, so a failed save leaves the
 * earlier file in place. Paths are checked first as text and then on disk with links resolved.
 * Failures come back as false or as an empty string or path.
 */
#include "datalibraries/libraryfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "logging.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbsourcename.h"

namespace fs = boost::filesystem;
using SB::FileSystem;
using SB::IFile;

namespace
{

// Library files are small; anything larger is not one of ours and is not read into memory.
constexpr uint64_t kMaxLibraryFileBytes = uint64_t(1) << 30;

// Renames from to to unless something is at to, in one step: 0, or the error (EEXIST when the
// name is taken). Where the file system cannot rename so, a file is linked to the new name
// (which fails just as well when it is taken) and its old name removed.
int RenameNoReplace(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two errors mean that the kernel or the file system lacks the flag. Any other, EEXIST
    // included, is the real answer.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    // For a moment the file has both names. If the old one cannot be removed, the new one is
    // withdrawn, so a failure leaves the file where it was.
    if (::unlink(from.c_str()) != 0)
    {
        // Kept first, because the second unlink may overwrite errno.
        const int error = errno;
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}

// Removes the temporary file of a failed save, but never a folder that happens to have its name.
void RemoveTemporary(const fs::path& temporary, SB::Location::Type location)
{
    if (FileSystem::IsFile(temporary, location))
        FileSystem::Delete(temporary, location);
}
} // namespace

// On failure bytes is empty, but an empty file also gives empty bytes with true, so callers must
// look at the result.
bool LibraryFiles::ReadFile(const fs::path& p, SB::Location::Type location, std::string& bytes)
{
    bytes.clear();
    if (!FileSystem::IsFile(p, location))
        return false;
    SB::FileHandle in = FileSystem::OpenFile(p, IFile::FILE_READ, location);
    if (!in.Valid())
        return false;
    const uint64_t size = in.GetSize();
    // Checked before the resize, so an oversized file costs no memory.
    if (size > kMaxLibraryFileBytes)
    {
        Print(PRINT_ERROR, "%s is not read: %llu bytes is more than a library file holds (at most %llu)",
              p.string().c_str(), static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(kMaxLibraryFileBytes));
        return false;
    }
    bytes.resize(size_t(size));
    if (size != 0 && !in.Read(bytes.data(), bytes.size()))
    {
        bytes.clear();
        return false;
    }
    return true;
}

// The target is touched only by the final rename. The what text is the noun put into the error
// reports.
bool LibraryFiles::SaveFile(const fs::path& p, const std::string& bytes, SB::Location::Type location,
                            const char* what)
{
    const fs::path temporary = p.string() + ".tmp";
    {
        SB::FileHandle out = FileSystem::OpenFile(temporary, IFile::FILE_WRITE, location);
        if (!out.Valid())
        {
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                            "The %s was not saved: %s cannot be opened for writing; %s is kept", what,
                            temporary.string().c_str(), p.string().c_str());
            return false;
        }
        const bool written = bytes.empty() || out.Write(bytes.data(), bytes.size());
        out.Flush();
        if (!written)
        {
            // Lets go of the open file before it is deleted.
            out = SB::FileHandle();
            RemoveTemporary(temporary, location);
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                            "The %s was not saved: writing %zu bytes to %s failed; %s is kept", what,
                            bytes.size(), temporary.string().c_str(), p.string().c_str());
            return false;
        }
    } // closed here, before it is read back and renamed
    std::string check;
    // This comparison, not Flush, decides whether the data arrived. Since ReadFile refuses more
    // than 1 GiB, a larger save also ends here.
    if (!ReadFile(temporary, location, check) || check != bytes)
    {
        RemoveTemporary(temporary, location);
        SB_ERROR_REPORT(
            SB_SOURCE_NAME, __LINE__,
            "The %s was not saved: %s does not read back as written (%zu of %zu bytes); %s is kept", what,
            temporary.string().c_str(), check.size(), bytes.size(), p.string().c_str());
        return false;
    }
    if (!FileSystem::Rename(temporary, p, location))
    {
        RemoveTemporary(temporary, location);
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "The %s was not saved: %s cannot replace %s, which is kept",
                        what, temporary.string().c_str(), p.string().c_str());
        return false;
    }
    return true;
}

// Answers in the caller's form of the path: the suffix gained by the absolute path is appended to
// p. With p "lib/a.dat" and full "/data/lib/a.dat", the result "/data/lib/a.dat.corrupt" yields
// "lib/a.dat.corrupt".
fs::path LibraryFiles::SetAside(const fs::path& p, SB::Location::Type location)
{
    const fs::path full = FileSystem::GetAbsolutePath(p, location);
    if (full.empty())
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "%s could not be set aside: it is not a path of its location",
                        p.string().c_str());
        return fs::path();
    }
    const fs::path aside = SetAsideAt(full);
    return aside.empty() ? fs::path() : fs::path(p.string() + aside.string().substr(full.string().size()));
}

// Tries ".corrupt", then ".corrupt2" up to ".corrupt1000", and returns the first name that was
// free.
fs::path LibraryFiles::SetAsideAt(const fs::path& p)
{
    int error = 0;
    for (int attempt = 1; attempt <= 1000; ++attempt)
    {
        const fs::path candidate =
            p.string() + ".corrupt" + (attempt == 1 ? std::string() : std::to_string(attempt));
        error = RenameNoReplace(p, candidate);
        if (error == 0)
            return candidate;
        // Only a taken name is worth another attempt; other errors would come back for the next
        // name too.
        if (error != EEXIST && error != ENOTEMPTY)
            break;
    }
    SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "%s could not be set aside: %s", p.string().c_str(),
                    error == EEXIST ? "every name for it is taken" : std::strerror(error));
    return fs::path();
}

bool LibraryFiles::IsPlainName(const std::string& name)
{
    // The explicit length 3 keeps the zero byte in the set; without it the string would end after
    // the backslash.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Turns free text into one file name: " a/b " becomes "a_b". An empty result means that nothing
// usable was left, and the caller needs another name.
std::string LibraryFiles::ToFileNameComponent(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    for (const char c : name)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are kept, so UTF-8 text passes through unchanged.
        out.push_back(c == '/' || c == '\\' || u < 0x20 || u == 0x7F ? '_' : c);
    }
    const size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    out.erase(0, first);
    out.erase(out.find_last_not_of(' ') + 1);
    if (out.size() > kMaxComponentBytes)
    {
        // out[cut] is the first byte dropped. If a two-byte character straddles the limit, that
        // byte is a continuation byte, so cut moves back one and the whole character goes.
        size_t cut = kMaxComponentBytes;
        // Not inside a UTF-8 sequence: back over continuation bytes to the sequence's start.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
        // The cut may have left a space at the end again.
        out.erase(out.find_last_not_of(' ') + 1);
    }
    // Catches "." and "..", which are folders, along with longer runs of dots.
    if (out.find_first_not_of('.') == std::string::npos)
        return std::string();
    return out;
}

// Judges the text alone and does not look at the disk. A trailing slash is refused too, since it
// yields a last element that is empty or ".".
bool LibraryFiles::IsConfinedPath(const fs::path& p)
{
    if (p.empty() || p.has_root_name() || p.has_root_directory())
        return false;
    if (p.native().find('\0') != std::string::npos)
        return false;
    for (const fs::path& element : p)
    {
        const std::string& text = element.native();
        if (text.empty() || text == "." || text == "..")
            return false;
    }
    return true;
}

// Sorted because directory order is unspecified. A folder that cannot be opened gives an empty
// list, and an error midway keeps the names read so far.
std::vector<std::string> LibraryFiles::ListNames(const fs::path& folder, SB::Location::Type location)
{
    std::vector<std::string> names;
    boost::system::error_code error;
    fs::directory_iterator it(FileSystem::GetAbsolutePath(folder, location), error), end;
    for (; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether a is b or lies below it. Comparing whole elements keeps "lib2/x" out of "lib", which a
// string prefix test would let in. Both paths must already be in the same form.
bool LibraryFiles::IsWithin(const fs::path& a, const fs::path& b)
{
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai)
        if (ai == a.end() || *ai != *bi)
            return false;
    return true;
}

// The dot stays with the extension, so the two parts joined give the name back: "a.tar.gz" splits
// into "a.tar" and ".gz", ".x" into "" and ".x".
std::pair<std::string, std::string> LibraryFiles::SplitExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (name == "." || name == ".." || dot == std::string::npos)
        return {name, std::string()};
    return {name.substr(0, dot), name.substr(dot)};
}

bool LibraryFiles::IsLibraryPath(const fs::path& p, const char* root, SB::Location::Type location, const char* what,
                                 const char* operation)
{
    // IsConfinedPath must come first: it rejects the empty path, whose begin() may not be
    // dereferenced. The root alone is refused as well.
    bool ok = IsConfinedPath(p) && *p.begin() == root && std::distance(p.begin(), p.end()) > 1;
    if (ok)
    {
        boost::system::error_code error;
        // Resolving both sides shows a linked folder that leads out of the root. Only the parent
        // of p is resolved, so p need not exist, and a link as last element is judged by where it
        // sits.
        const fs::path rootPath = fs::weakly_canonical(FileSystem::GetAbsolutePath(root, location), error);
        const fs::path parent =
            error ? fs::path() : fs::weakly_canonical(FileSystem::GetAbsolutePath(p, location).parent_path(), error);
        ok = !error && IsWithin(parent, rootPath);
    }
    if (!ok)
        Print(PRINT_WARNING, "%s: %s refused: \"%s\" is not a path inside \"%s\"", what, operation,
              p.string().c_str(), root);
    return ok;
}

// Tries "a.dat", "a2.dat", "a3.dat" and so on. It creates nothing, and returns an empty path when
// all are taken.
fs::path LibraryFiles::FreeName(const fs::path& folder, const std::string& name, SB::Location::Type location)
{
    const auto [stem, extension] = SplitExtension(name);
    for (int k = 1; k <= 100000; ++k)
    {
        const fs::path candidate = folder / (k == 1 ? name : stem + std::to_string(k) + extension);
        boost::system::error_code error;
        // symlink_status does not follow links, so a dangling link still counts as taken.
        if (!fs::exists(fs::symlink_status(FileSystem::GetAbsolutePath(candidate, location), error)))
            return candidate;
    }
    return fs::path();
}

// Reads the lowest byte first: 01 02 00 00 gives 2 * 256 + 1 = 513. With fewer than four bytes
// left, neither value nor position changes.
bool LibraryFiles::RecordReader::ReadInt(int32_t& value)
{
    if (BytesLeft() < 4)
        return false;
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i)
        bits = (bits << 8) | static_cast<uint8_t>(m_bytes[m_position + size_t(i)]);
    value = static_cast<int32_t>(bits);
    m_position += 4;
    return true;
}

bool LibraryFiles::RecordReader::ReadString(std::string& text)
{
    int32_t length = 0;
    // The sign is tested before the cast, which would turn a negative length into a huge one. The
    // bound also keeps a damaged length from causing a large allocation.
    if (!ReadInt(length) || length < 0 || uint64_t(length) > BytesLeft())
        return false;
    text.assign(m_bytes, m_position, size_t(length));
    m_position += size_t(length);
    return true;
}

// The counterpart of ReadInt: -2 is written as FE FF FF FF, whatever the machine's byte order.
void LibraryFiles::AppendInt(std::string& out, int32_t value)
{
    const uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

// The length counts bytes and no terminator follows, so text may contain zero bytes.
void LibraryFiles::AppendString(std::string& out, const std::string& text)
{
    AppendInt(out, static_cast<int32_t>(text.size()));
    out += text;
}
