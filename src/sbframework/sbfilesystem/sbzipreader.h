// Reads the system's zip archives: the directory is read once into an in-memory tree, and any
// entry can then be opened as a file handle over a memory file holding its decoded bytes, or
// the whole archive extracted below a folder. The folders that entry names imply exist in the
// tree whether or not the archive lists them (many writers store "sub/f.txt" alone). Entries
// whose names would leave the archive root (absolute names, ".." components) are refused.
#pragma once

#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "sbframework/sbfilesystem/sbzipformat.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace SB
{
class ZipReader
{
public:
    struct Directory
    {
        std::map<std::string, Directory> m_subdirectories;
        std::map<std::string, int> m_files; // last name component -> entry id
    };
    // One entry of the archive's directory (public for the host bindings, which hand such
    // records to the host).
    struct ZipFileEntry
    {
        std::string filename;
        uint64_t offset = 0; // archive offset of the first stored byte
        ZIPFileHeader header;
        // Sizes and CRC as they apply: from the ZIP64 field, the 32-bit fields, or (for entries
        // written with a data descriptor) the central directory.
        uint64_t uncompressedSize = 0;
        uint64_t compressedSize = 0;
        uint32_t crc32 = 0;
    };

    // Reads the archive's directory. A damaged or foreign archive leaves the reader invalid.
    ZipReader(FileHandle archive, const char* key = "");
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool IsValid() const { return m_valid; }
    // Why the reader is invalid ("the file is not a zip archive", "the archive is damaged", ...);
    // empty while it is valid.
    const std::string& GetFailure() const { return m_failure; }
    // The directory at path ("" is the root), or null.
    const Directory* GetDirectory(const boost::filesystem::path& path) const;
    bool DirExists(const boost::filesystem::path& path) const { return GetDirectory(path) != nullptr; }
    bool FileExists(const boost::filesystem::path& path) const { return FindFile(path) >= 0; }
    // An empty handle when the path is not in the archive (not reported) or the entry fails.
    FileHandle OpenFile(const boost::filesystem::path& path) const;
    FileHandle OpenFile(const char* path) const { return OpenFile(boost::filesystem::path(path ? path : "")); }
    // A handle over a new memory file with the entry's decoded bytes, its path the entry name.
    FileHandle OpenFileById(int id) const;
    // Decodes the entry in pieces, checking its size and CRC, without holding its bytes: true
    // (with the decoded size) when it opens; false after a report otherwise.
    bool CheckFileById(int id, uint64_t* size = nullptr) const;
    // A compressed entry (deflate, LZ4) may decode to at most this many bytes, whatever its
    // header says: a few megabytes of an archive never become gigabytes in memory.
    static constexpr uint64_t kMaxDecodedEntryBytes = uint64_t(1) << 30;
    const boost::filesystem::path& GetFilePath() const { return m_archive.GetPath(); }
    // Extracts every entry reachable from the root below target, each decoded in pieces straight
    // into its file; false when a folder could not be made or an entry could not be decoded or
    // written (such a file is removed; the others are still extracted). An invalid reader
    // extracts nothing and reports why.
    bool UnzipTo(const boost::filesystem::path& target) const;

private:
    struct CentralInfo;

    void ReadDirectory();
    void MarkDamaged();
    bool ReadCentralHeader(uint64_t& position, uint64_t archiveSize);
    bool ReadLocalHeader(const CentralInfo& central, uint64_t archiveSize);
    // The folder at the components, made (with any missing parents) when absent.
    Directory& MakeDirectories(const std::vector<std::string>& components);
    int FindFile(const boost::filesystem::path& path) const;
    bool Extract(const Directory& directory, const boost::filesystem::path& target) const;
    FileHandle Failed(const ZipFileEntry& entry, int line) const;
    // Whether the entry's method and sizes can be decoded (reported when not).
    bool Decodable(const ZipFileEntry& entry) const;
    // Decodes the entry a piece at a time (stored bytes read kPieceBytes at a time, under the
    // mutex), handing the plain bytes to sink in order, and checks their count and CRC. An LZ4
    // entry is one block: it is decoded whole, into whole when given (room for its size).
    // False after a report when the entry fails or sink returns false.
    bool DecodeEntry(int id, const std::function<bool(const char*, size_t)>& sink, char* whole) const;
    static constexpr size_t kPieceBytes = size_t(256) << 10;

    Directory m_root;
    std::vector<ZipFileEntry> m_entries;
    FileHandle m_archive;
    std::string m_key;
    mutable std::mutex m_mutex;
    bool m_valid = false;
    std::string m_failure; // why the reader is invalid
};
} // namespace SB
