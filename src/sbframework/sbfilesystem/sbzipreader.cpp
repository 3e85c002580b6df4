#include "sbframework/sbfilesystem/sbzipreader.h"

#include "misc/xorscramble.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbsourcename.h"

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <climits>
#include <cstring>
#include <lz4.h>
#include <zlib.h>

namespace
{
#define ZIP_REPORT(...) SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, __VA_ARGS__)

using SB::Zip::Get;

bool ReadAt(const SB::FileHandle& file, uint64_t position, void* buffer, size_t size)
{
    file.Seek(position);
    return file.Read(static_cast<char*>(buffer), size);
}

// Whether [position, position + size) lies inside an archive of archiveSize bytes.
bool Inside(uint64_t position, uint64_t size, uint64_t archiveSize)
{
    return position <= archiveSize && size <= archiveSize - position;
}

// Takes the 64-bit values of the ZIP64 field (header ID 1) in an extra area. The values
// present are those whose 32-bit field holds 0xFFFFFFFF, in their fixed order. This system's
// own archives write every value whatever the 32-bit fields say, so a field long enough for
// all of them is read at the fixed positions. False when the area is malformed or a flagged
// value is missing.
bool ReadZip64(const std::string& extra, uint64_t* const values[], const bool flagged[], int count)
{
    bool any = false;
    for (int i = 0; i < count; ++i)
        any = any || flagged[i];
    const auto* bytes = reinterpret_cast<const uint8_t*>(extra.data());
    size_t position = 0;
    while (position + 4 <= extra.size())
    {
        const uint16_t id = Get<uint16_t>(bytes + position);
        const size_t length = Get<uint16_t>(bytes + position + 2);
        if (length > extra.size() - position - 4)
            return !any; // a malformed tail matters only when a value must come from it
        const uint8_t* data = bytes + position + 4;
        if (id == SB::Zip::kZip64HeaderID)
        {
            const bool complete = length >= size_t(8) * count;
            size_t at = 0;
            for (int i = 0; i < count; ++i)
            {
                if (complete)
                    at = size_t(8) * i;
                if (!flagged[i])
                    continue;
                if (at + 8 > length)
                    return false;
                *values[i] = Get<uint64_t>(data + at);
                at += 8;
            }
            return true;
        }
        position += 4 + length;
    }
    return !any;
}

ZIPFileHeader DecodeLocalHeader(const uint8_t* b)
{
    ZIPFileHeader h;
    h.Sig = Get<uint32_t>(b);
    h.VersionToExtract = Get<uint16_t>(b + 4);
    h.GeneralBitFlag = Get<uint16_t>(b + 6);
    h.CompressionMethod = Get<uint16_t>(b + 8);
    h.LastModFileDate = Get<uint16_t>(b + 10);
    h.LastModFileTime = Get<uint16_t>(b + 12);
    h.CRC32 = Get<uint32_t>(b + 14);
    h.CompressedSize = Get<uint32_t>(b + 18);
    h.UncompressedSize = Get<uint32_t>(b + 22);
    h.FilenameLength = Get<uint16_t>(b + 26);
    h.ExtraFieldLength = Get<uint16_t>(b + 28);
    return h;
}

// Name components between "/" separators; empty and "." components are dropped.
std::vector<std::string> SplitName(const std::string& name)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size())
    {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// One step of inflating into output, whose bytes go to deliver; finished at the stream's end.
// False for a damaged stream, one that makes no progress (cut short), or a delivery refused.
template <typename Deliver> bool Inflate(z_stream& stream, std::string& output, int flush, Deliver& deliver, bool& finished)
{
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&stream, flush);
    const size_t made = output.size() - stream.avail_out;
    if (made && !deliver(output.data(), made))
        return false;
    finished = result == Z_STREAM_END;
    return finished || ((result == Z_OK || result == Z_BUF_ERROR) && made > 0);
}

// A name may not leave the archive root: no absolute names, no ".." components.
bool IsSafeName(const std::string& name, const std::vector<std::string>& parts)
{
    if (name.empty() || name[0] == '/' || parts.empty())
        return false;
    for (const auto& part : parts)
        if (part == "..")
            return false;
    return true;
}
} // namespace

// What the central directory says about an entry; only the offset is normally used.
struct SB::ZipReader::CentralInfo
{
    uint64_t offset = 0;
    uint64_t uncompressedSize = 0;
    uint64_t compressedSize = 0;
    uint32_t crc32 = 0;
};

SB::ZipReader::ZipReader(FileHandle archive, const char* key) : m_archive(std::move(archive)), m_key(key ? key : "")
{
    ReadDirectory();
}

SB::ZipReader::~ZipReader() = default;

void SB::ZipReader::MarkDamaged()
{
    m_valid = false;
    m_failure = "the archive is damaged";
}

void SB::ZipReader::ReadDirectory()
{
    if (!m_archive.Valid())
    {
        m_failure = "the archive cannot be read";
        return;
    }
    const uint64_t size = m_archive.GetSize();
    if (size == 0)
    {
        m_failure = "the archive is empty";
        return;
    }
    uint32_t first = 0;
    if (!ReadAt(m_archive, 0, &first, 4) || first != ZIP_ENUMS::LOCAL_HEADER)
    {
        // Not an archive of this kind: invalid, and nothing to report.
        m_failure = "the file is not a zip archive";
        return;
    }
    m_valid = true;
    const std::string path = m_archive.GetPath().string();

    uint8_t end[SB::Zip::kEndOfCDSize];
    if (size < SB::Zip::kEndOfCDSize || !ReadAt(m_archive, size - SB::Zip::kEndOfCDSize, end, sizeof end) ||
        Get<uint32_t>(end) != ZIP_ENUMS::END_OF_CENTRAL_DIRECTORY_SIGN)
    {
        ZIP_REPORT("Zip file %s missing end of central directory sign.", path.c_str());
        MarkDamaged();
        return;
    }
    uint64_t cdOffset = Get<uint32_t>(end + 16);
    uint64_t count = Get<uint16_t>(end + 10);
    const uint32_t cdSize32 = Get<uint32_t>(end + 12);

    // Any saturated field means the ZIP64 records hold the values.
    if (cdOffset == SB::Zip::kSize32Unknown || count == 0xFFFF || cdSize32 == SB::Zip::kSize32Unknown)
    {
        const uint64_t locatorAt = size - SB::Zip::kEndOfCDSize - SB::Zip::kZip64LocatorSize;
        uint8_t locator[SB::Zip::kZip64LocatorSize];
        uint8_t record[SB::Zip::kZip64EndOfCDSize];
        bool found = false;
        if (size >= SB::Zip::kEndOfCDSize + SB::Zip::kZip64LocatorSize &&
            ReadAt(m_archive, locatorAt, locator, sizeof locator) &&
            Get<uint32_t>(locator) == ZIP_ENUMS::END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN)
        {
            const uint64_t recordAt = Get<uint64_t>(locator + 8);
            if (Inside(recordAt, sizeof record, size) && ReadAt(m_archive, recordAt, record, sizeof record) &&
                Get<uint32_t>(record) == ZIP_ENUMS::END_OF_CENTRAL_DIRECTORY_64_SIGN)
            {
                count = Get<uint64_t>(record + 32);
                cdOffset = Get<uint64_t>(record + 48);
                found = true;
            }
        }
        if (!found && cdOffset == SB::Zip::kSize32Unknown)
            count = 0; // no usable ZIP64 records: an archive without entries
    }

    // Every central directory header takes at least 46 bytes of the archive.
    if (count && (cdOffset > size || count > (size - cdOffset) / SB::Zip::kCDHeaderSize))
    {
        ZIP_REPORT("Zip file %s has a damaged central directory.", path.c_str());
        MarkDamaged();
        return;
    }
    uint64_t position = cdOffset;
    for (uint64_t i = 0; i < count && m_valid; ++i)
        if (!ReadCentralHeader(position, size))
            break;
}

bool SB::ZipReader::ReadCentralHeader(uint64_t& position, uint64_t archiveSize)
{
    const std::string path = m_archive.GetPath().string();
    uint8_t b[SB::Zip::kCDHeaderSize];
    if (!Inside(position, sizeof b, archiveSize) || !ReadAt(m_archive, position, b, sizeof b) ||
        Get<uint32_t>(b) != ZIP_ENUMS::CENTRAL_DIRECTORY_FILE_HEADER)
    {
        ZIP_REPORT("Zip file %s missing central directory file header.", path.c_str());
        MarkDamaged();
        return false;
    }
    const uint16_t nameLength = Get<uint16_t>(b + 28);
    const uint16_t extraLength = Get<uint16_t>(b + 30);
    const uint16_t commentLength = Get<uint16_t>(b + 32);
    const uint64_t extraAt = position + sizeof b + nameLength;
    std::string extra(extraLength, '\0');
    if (!Inside(extraAt, uint64_t(extraLength) + commentLength, archiveSize) ||
        !ReadAt(m_archive, extraAt, extra.data(), extra.size()))
    {
        ZIP_REPORT("Zip file %s has a damaged central directory.", path.c_str());
        MarkDamaged();
        return false;
    }
    position = extraAt + extraLength + commentLength;

    CentralInfo info;
    info.crc32 = Get<uint32_t>(b + 16);
    info.compressedSize = Get<uint32_t>(b + 20);
    info.uncompressedSize = Get<uint32_t>(b + 24);
    info.offset = Get<uint32_t>(b + 42);
    uint64_t* const values[] = {&info.uncompressedSize, &info.compressedSize, &info.offset};
    const bool flagged[] = {info.uncompressedSize == SB::Zip::kSize32Unknown,
                            info.compressedSize == SB::Zip::kSize32Unknown, info.offset == SB::Zip::kSize32Unknown};
    if (!ReadZip64(extra, values, flagged, 3))
    {
        ZIP_REPORT("Zip file %s has a damaged central directory.", path.c_str());
        MarkDamaged();
        return false;
    }
    return ReadLocalHeader(info, archiveSize);
}

bool SB::ZipReader::ReadLocalHeader(const CentralInfo& central, uint64_t archiveSize)
{
    const std::string path = m_archive.GetPath().string();
    uint8_t b[SB::Zip::kLocalHeaderSize];
    if (!Inside(central.offset, sizeof b, archiveSize) || !ReadAt(m_archive, central.offset, b, sizeof b) ||
        Get<uint32_t>(b) != ZIP_ENUMS::LOCAL_HEADER)
    {
        ZIP_REPORT("Zip file %s missing local header.", path.c_str());
        MarkDamaged();
        return false;
    }
    const ZIPFileHeader header = DecodeLocalHeader(b);
    if (header.FilenameLength == 0 || header.FilenameLength > SB::Zip::kMaxNameLength)
    {
        ZIP_REPORT("Zip file %s has a header with filename of length %d.", path.c_str(), int(header.FilenameLength));
        MarkDamaged();
        return false;
    }
    // The name and the extra field are read together; the stored bytes follow them.
    const uint64_t nameAt = central.offset + sizeof b;
    const uint64_t dataOffset = nameAt + header.FilenameLength + header.ExtraFieldLength;
    std::string bytes(size_t(header.FilenameLength) + header.ExtraFieldLength, '\0');
    if (!Inside(nameAt, bytes.size(), archiveSize) || !ReadAt(m_archive, nameAt, bytes.data(), bytes.size()))
    {
        ZIP_REPORT("Zip file %s missing local header.", path.c_str());
        MarkDamaged();
        return false;
    }
    std::string name = bytes.substr(0, header.FilenameLength);
    const std::string extra = bytes.substr(header.FilenameLength);
    if (header.GeneralBitFlag & SB::Zip::kFlagScrambled)
        XorScramble(name.data(), name.size(), m_key.c_str());
    const bool isDirectory = name.back() == '/';
    if (isDirectory)
        name.pop_back();
    name = name.substr(0, name.find('\0'));

    ZipFileEntry entry;
    entry.header = header;
    entry.offset = dataOffset;
    entry.crc32 = header.CRC32;
    entry.compressedSize = header.CompressedSize;
    entry.uncompressedSize = header.UncompressedSize;
    if (header.GeneralBitFlag & SB::Zip::kFlagDataDescriptor)
    {
        // Written while streaming: the local header holds no sizes, the central directory does.
        entry.crc32 = central.crc32;
        entry.compressedSize = central.compressedSize;
        entry.uncompressedSize = central.uncompressedSize;
    }
    else
    {
        uint64_t* const values[] = {&entry.uncompressedSize, &entry.compressedSize};
        const bool flagged[] = {header.UncompressedSize == SB::Zip::kSize32Unknown,
                                header.CompressedSize == SB::Zip::kSize32Unknown};
        if (!ReadZip64(extra, values, flagged, 2))
        {
            ZIP_REPORT("Zip file %s missing local header.", path.c_str());
            MarkDamaged();
            return false;
        }
    }

    std::vector<std::string> parts = SplitName(name);
    if (!IsSafeName(name, parts))
    {
        ZIP_REPORT("Zip file %s has an entry whose name leaves the archive: %s", path.c_str(), name.c_str());
        return true; // the entry is refused; the others stay usable
    }
    if (isDirectory)
    {
        // A folder entry only confirms a folder: one that entries already filled (or implied)
        // keeps what it holds.
        MakeDirectories(parts);
        return true;
    }
    const std::string last = parts.back();
    parts.pop_back();

    if (!Inside(dataOffset, entry.compressedSize, archiveSize) || m_entries.size() >= size_t(INT_MAX))
    {
        ZIP_REPORT("Zip file %s: entry %s runs past the end of the archive.", path.c_str(), name.c_str());
        MarkDamaged();
        return false;
    }
    entry.filename = std::move(name);
    m_entries.push_back(std::move(entry));
    const int id = static_cast<int>(m_entries.size() - 1);
    // Many writers (python's zipfile, streaming writers) store "sub/f.txt" without a "sub/"
    // entry: the folders a name implies exist as if the archive had listed them.
    MakeDirectories(parts).m_files[last] = id;
    return true;
}

SB::ZipReader::Directory& SB::ZipReader::MakeDirectories(const std::vector<std::string>& components)
{
    Directory* directory = &m_root;
    for (const auto& part : components)
        directory = &directory->m_subdirectories[part];
    return *directory;
}

const SB::ZipReader::Directory* SB::ZipReader::GetDirectory(const boost::filesystem::path& path) const
{
    const Directory* directory = &m_root;
    for (const auto& element : path)
    {
        const std::string part = element.string();
        if (part.empty() || part == ".")
            continue;
        auto found = directory->m_subdirectories.find(part);
        if (found == directory->m_subdirectories.end())
            return nullptr;
        directory = &found->second;
    }
    return directory;
}

int SB::ZipReader::FindFile(const boost::filesystem::path& path) const
{
    const std::string leaf = path.filename().string();
    if (leaf.empty() || leaf == "." || leaf == "/")
        return -1;
    const Directory* directory = GetDirectory(path.parent_path());
    if (!directory)
        return -1;
    auto found = directory->m_files.find(leaf);
    return found == directory->m_files.end() ? -1 : found->second;
}

SB::FileHandle SB::ZipReader::OpenFile(const boost::filesystem::path& path) const
{
    const int id = FindFile(path);
    return id < 0 ? FileHandle() : OpenFileById(id);
}

SB::FileHandle SB::ZipReader::Failed(const ZipFileEntry& entry, int line) const
{
    SB_ERROR_REPORT(SB_SOURCE_NAME, line, "Error decompressing %s", entry.filename.c_str());
    return FileHandle();
}

bool SB::ZipReader::Decodable(const ZipFileEntry& entry) const
{
    const uint64_t size = entry.uncompressedSize, stored = entry.compressedSize;
    const uint16_t method = entry.header.CompressionMethod;
    if (method != SB::Zip::kMethodStored && method != SB::Zip::kMethodDeflate && method != SB::Zip::kMethodLZ4)
    {
        ZIP_REPORT("file has unsupported compression method. %s", entry.filename.c_str());
        return false;
    }
    if (method == SB::Zip::kMethodDeflate && (size > 0xFFFFFFFFull || stored > 0xFFFFFFFFull))
    {
        ZIP_REPORT("Passing maximum defalte compression size while unzipping %s", entry.filename.c_str());
        return false;
    }
    if (method == SB::Zip::kMethodLZ4 && (size > 0x7FFFFFFFull || stored > 0x7FFFFFFFull))
    {
        ZIP_REPORT("Passing maximum LZ4 compression size while unzipping %s", entry.filename.c_str());
        return false;
    }
    // The stored bytes lie inside the archive (checked when the directory was read); the
    // decoded size is bounded by what each method can expand them to, and that of a compressed
    // entry by kMaxDecodedEntryBytes whatever its stored bytes.
    const bool plausible = method == SB::Zip::kMethodStored ? size == stored
                           : method == SB::Zip::kMethodDeflate ? size <= stored * 1032 + 64
                                                               : size <= stored * 256 + 64;
    if (!plausible)
        return (Failed(entry, __LINE__), false);
    if (method != SB::Zip::kMethodStored && size > kMaxDecodedEntryBytes)
    {
        ZIP_REPORT("Zip file %s: entry %s would decode to %llu bytes, more than the %llu a compressed entry may hold.",
                   m_archive.GetPath().string().c_str(), entry.filename.c_str(), static_cast<unsigned long long>(size),
                   static_cast<unsigned long long>(kMaxDecodedEntryBytes));
        return false;
    }
    return true;
}

bool SB::ZipReader::DecodeEntry(int id, const std::function<bool(const char*, size_t)>& sink, char* whole) const
{
    if (id < 0 || static_cast<size_t>(id) >= m_entries.size())
    {
        ZIP_REPORT("Zip file %s has no ID %d to open.", m_archive.GetPath().string().c_str(), id);
        return false;
    }
    const ZipFileEntry& entry = m_entries[static_cast<size_t>(id)];
    if (!Decodable(entry))
        return false;
    const uint64_t size = entry.uncompressedSize, stored = entry.compressedSize;
    const uint16_t method = entry.header.CompressionMethod;
    const bool scrambled = entry.header.GeneralBitFlag & SB::Zip::kFlagScrambled;
    if (method == SB::Zip::kMethodLZ4 && size == 0)
        return true;

    Xorshift128Plus keystream;
    keystream.SeedFromString(m_key.c_str());
    uLong crc = crc32_z(0, nullptr, 0);
    uint64_t produced = 0;
    // The plain bytes go to the sink (and into the CRC) as they come, never beyond the size.
    auto deliver = [&](const char* data, size_t length)
    {
        if (length > size - produced)
            return false;
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data), length);
        produced += length;
        return sink(data, length);
    };

    if (method == SB::Zip::kMethodLZ4)
    {
        // One block: decoded whole, into the caller's buffer when there is one.
        std::string input(static_cast<size_t>(stored), '\0');
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!ReadAt(m_archive, entry.offset, input.data(), input.size()))
                return (Failed(entry, __LINE__), false);
        }
        if (scrambled)
            XorKeystream(reinterpret_cast<uint8_t*>(input.data()), input.size(), &keystream);
        std::string output;
        char* out = whole;
        if (!out)
        {
            output.resize(static_cast<size_t>(size));
            out = output.data();
        }
        const int decoded = LZ4_decompress_safe(input.data(), out, static_cast<int>(stored), static_cast<int>(size));
        if (decoded < 0 || static_cast<uint64_t>(decoded) != size || !deliver(out, static_cast<size_t>(size)))
            return (Failed(entry, __LINE__), false);
    }
    else
    {
        // Stored and deflated bytes are read and decoded a piece at a time.
        z_stream stream{};
        const bool inflating = method == SB::Zip::kMethodDeflate;
        if (inflating && inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return (Failed(entry, __LINE__), false);
        struct End
        {
            z_stream* stream;
            ~End()
            {
                if (stream)
                    inflateEnd(stream);
            }
        } end{inflating ? &stream : nullptr};
        std::string piece(static_cast<size_t>(std::min<uint64_t>(stored, kPieceBytes)), '\0');
        std::string output(inflating ? kPieceBytes : 0, '\0');
        bool finished = !inflating;
        for (uint64_t at = 0; at < stored;)
        {
            const size_t length = static_cast<size_t>(std::min<uint64_t>(stored - at, kPieceBytes));
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!ReadAt(m_archive, entry.offset + at, piece.data(), length))
                    return (Failed(entry, __LINE__), false);
            }
            at += length;
            if (scrambled)
            {
                // Whole keystream words for every piece but the last, which takes the tail.
                if (at < stored)
                    XorKeystreamPiece(reinterpret_cast<uint8_t*>(piece.data()), length, &keystream);
                else
                    XorKeystream(reinterpret_cast<uint8_t*>(piece.data()), length, &keystream);
            }
            if (!inflating)
            {
                if (!deliver(piece.data(), length))
                    return (Failed(entry, __LINE__), false);
                continue;
            }
            stream.next_in = reinterpret_cast<Bytef*>(piece.data());
            stream.avail_in = static_cast<uInt>(length);
            while (stream.avail_in > 0 && !finished)
                if (!Inflate(stream, output, Z_NO_FLUSH, deliver, finished))
                    return (Failed(entry, __LINE__), false);
        }
        // All the stored bytes are in: what inflate still holds back comes out now.
        while (inflating && !finished)
        {
            stream.next_in = nullptr;
            stream.avail_in = 0;
            if (!Inflate(stream, output, Z_FINISH, deliver, finished))
                return (Failed(entry, __LINE__), false);
        }
    }
    // The CRC covers the plain bytes: it catches damage and a wrong key.
    if (produced != size || crc != entry.crc32)
        return (Failed(entry, __LINE__), false);
    return true;
}

SB::FileHandle SB::ZipReader::OpenFileById(int id) const
{
    if (id < 0 || static_cast<size_t>(id) >= m_entries.size())
    {
        ZIP_REPORT("Zip file %s has no ID %d to open.", m_archive.GetPath().string().c_str(), id);
        return FileHandle();
    }
    const ZipFileEntry& entry = m_entries[static_cast<size_t>(id)];
    const uint64_t size = entry.uncompressedSize;
    // Sizes are checked before the memory file is made.
    if (!Decodable(entry))
        return FileHandle();
    auto* file = new MemoryFile(nullptr, static_cast<size_t>(size));
    FileHandle handle(file, entry.filename);
    if (!file->Valid())
        return Failed(entry, __LINE__);
    char* out = file->GetPointer();
    size_t written = 0;
    const bool ok = DecodeEntry(
        id,
        [&](const char* data, size_t length)
        {
            if (data != out + written)
                std::memcpy(out + written, data, length);
            written += length;
            return true;
        },
        out);
    return ok ? handle : FileHandle();
}

bool SB::ZipReader::CheckFileById(int id, uint64_t* size) const
{
    uint64_t total = 0;
    const bool ok = DecodeEntry(
        id,
        [&](const char*, size_t length)
        {
            total += length;
            return true;
        },
        nullptr);
    if (ok && size)
        *size = total;
    return ok;
}

bool SB::ZipReader::UnzipTo(const boost::filesystem::path& target) const
{
    // A damaged archive may have given part of its tree: extracting that would pass a partial
    // copy off as the archive.
    if (!m_valid)
    {
        ZIP_REPORT("Cannot extract %s into %s: %s.", m_archive.GetPath().string().c_str(), target.string().c_str(),
                   m_failure.c_str());
        return false;
    }
    return Extract(m_root, target);
}

bool SB::ZipReader::Extract(const Directory& directory, const boost::filesystem::path& target) const
{
    boost::system::error_code error;
    boost::filesystem::create_directories(target, error);
    if (error || !boost::filesystem::is_directory(target, error))
    {
        ZIP_REPORT("Cannot create folder %s", target.string().c_str());
        return false;
    }
    bool ok = true;
    // The tree holds single components only; anything else never names a place to write.
    auto plain = [](const std::string& name) {
        return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
    };
    for (const auto& [name, id] : directory.m_files)
    {
        if (!plain(name))
        {
            ok = false;
            continue;
        }
        // Decoded in pieces straight into the file: an entry never has to fit in memory. A file
        // whose entry fails is removed rather than left partly written.
        const boost::filesystem::path outPath = target / name;
        bool written = false, decoded = false;
        {
            DiskFile out(outPath, IFile::FILE_WRITE);
            written = out.Valid();
            if (written)
                decoded = DecodeEntry(
                    id,
                    [&](const char* data, size_t length)
                    {
                        written = written && out.Write(data, length);
                        return written;
                    },
                    nullptr);
        }
        if (!written)
            ZIP_REPORT("Cannot write %s", outPath.string().c_str());
        if (!written || !decoded)
        {
            boost::system::error_code ignored;
            boost::filesystem::remove(outPath, ignored);
            ok = false;
        }
    }
    for (const auto& [name, subdirectory] : directory.m_subdirectories)
        ok = plain(name) && Extract(subdirectory, target / name) && ok;
    return ok;
}
