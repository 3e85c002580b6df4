// Writes the system's zip archives entry by entry to an output handle (which must be empty and
// at its start); the central directory and the end records follow in Finish, or in the
// destructor when Finish was not called. Every failed write is reported: the call returns
// false, and once a write has failed the writer writes nothing more.
#pragma once

#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "sbframework/sbfilesystem/sbzipformat.h"

#include <string>
#include <vector>

namespace SB
{
class ZipWriter
{
public:
    ZipWriter(FileHandle out, const char* key = "");
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // A directory entry; the name ends with "/".
    bool AddDirectory(const char* name, bool scramble = false);
    // A file entry with the whole contents of file from its current position. Method 0 stores,
    // 8 deflates, 30 stores one LZ4 block.
    bool AddFile(const char* name, FileHandle file, unsigned method, bool scramble = false);
    bool AddFile(const std::string& name, FileHandle file, unsigned method, bool scramble = false);
    bool AddFile(const boost::filesystem::path& name, FileHandle file, unsigned method, bool scramble = false);
    // A file entry whose storedSize stored bytes the caller prepared: the plain bytes (method
    // 0), a raw deflate stream (8) or one LZ4 block (30) of them; crc and size are the plain
    // bytes' CRC-32 and count. Lets a caller read and compress several entries at once (or hand
    // over a mapped file as it is); they are written in the order they are added. Not scrambled.
    bool AddPrepared(const std::string& name, unsigned method, uint32_t crc, uint64_t size, const char* stored,
                     uint64_t storedSize);
    // Writes the central directory and the end records; true when every write of the archive
    // succeeded. Later calls only repeat the result.
    bool Finish();

private:
    bool Fail(const char* what, const std::string& name, int line);
    bool WriteChecked(const char* data, size_t size, const std::string& name);
    bool CheckName(const std::string& name);
    std::string StoredName(const std::string& name, bool scramble) const;
    // Writes the local records of an entry and queues its central directory records; a
    // directory has no stored bytes (null).
    bool WriteEntry(const std::string& name, bool scramble, uint16_t method, uint32_t crc, uint64_t size,
                    char* stored, uint64_t storedSize);

    FileHandle m_out;
    uint64_t m_offset = 0;          // where the next local header goes
    uint64_t m_centralSize = 0;     // bytes the central directory will take
    std::vector<ZIPCDFileHeader> m_centralHeaders;
    std::vector<ZIPFileCDExtendedInformationExtraField> m_centralExtras;
    std::vector<std::string> m_centralNames;
    std::string m_key;
    bool m_failed = false;
    bool m_finished = false;
};
} // namespace SB
