#include "sbframework/sbfilesystem/sbzipwriter.h"

#include "misc/xorscramble.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbsourcename.h"

#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>

namespace
{
#define ZIP_REPORT(...) SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, __VA_ARGS__)

using SB::Zip::RecordBuilder;

// Compresses size bytes with the entry's method; false when the compressor fails.
bool Compress(unsigned method, const std::string& raw, std::string& stored)
{
    const size_t size = raw.size();
    if (method == SB::Zip::kMethodLZ4)
    {
        stored.assign(static_cast<size_t>(LZ4_compressBound(static_cast<int>(size))), '\0');
        int count = size ? LZ4_compress_HC(raw.data(), stored.data(), static_cast<int>(size),
                                           static_cast<int>(stored.size()), 9)
                         : 0;
        if (size && count <= 0)
            return false;
        stored.resize(static_cast<size_t>(count));
        return true;
    }
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    stored.assign(deflateBound(&stream, static_cast<uLong>(size)), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = reinterpret_cast<Bytef*>(stored.data());
    stream.avail_out = static_cast<uInt>(stored.size());
    const int result = deflate(&stream, Z_FINISH);
    stored.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}
} // namespace

SB::ZipWriter::ZipWriter(FileHandle out, const char* key) : m_out(std::move(out)), m_key(key ? key : "") {}

SB::ZipWriter::~ZipWriter() { Finish(); }

bool SB::ZipWriter::Fail(const char* what, const std::string& name, int line)
{
    SB_ERROR_REPORT(SB_SOURCE_NAME, line, "Zip file %s: %s %s", m_out.GetPath().string().c_str(), what,
                    name.c_str());
    return false;
}

bool SB::ZipWriter::WriteChecked(const char* data, size_t size, const std::string& name)
{
    if (m_out.Write(data, size))
        return true;
    // The archive is now damaged: nothing further is written into it.
    m_failed = true;
    return Fail("writing failed at", name, __LINE__);
}

bool SB::ZipWriter::CheckName(const std::string& name)
{
    if (m_failed || m_finished)
        return Fail(m_finished ? "already finished; cannot add" : "an earlier write failed; cannot add", name,
                    __LINE__);
    if (name.empty() || name.size() > SB::Zip::kMaxNameLength)
        return Fail("entry names take 1 to 1023 bytes:", name, __LINE__);
    return true;
}

std::string SB::ZipWriter::StoredName(const std::string& name, bool scramble) const
{
    std::string stored = name;
    if (scramble)
        XorScramble(stored.data(), stored.size(), m_key.c_str());
    return stored;
}

bool SB::ZipWriter::AddDirectory(const char* nameText, bool scramble)
{
    const std::string name = nameText ? nameText : "";
    return CheckName(name) && WriteEntry(name, scramble, SB::Zip::kMethodStored, 0, 0, nullptr, 0);
}

bool SB::ZipWriter::WriteEntry(const std::string& name, bool scramble, uint16_t method, uint32_t crc, uint64_t size,
                               char* stored, uint64_t storedSize)
{
    const bool isFile = stored != nullptr;
    const uint64_t c = isFile ? storedSize : 0;
    const uint16_t n = static_cast<uint16_t>(name.size());
    const uint16_t flags = scramble ? SB::Zip::kFlagScrambled : 0;

    ZIPCDFileHeader central;
    central.VersionMadeBy = central.VersionToExtract = SB::Zip::kVersion;
    central.GeneralBitFlag = flags;
    central.CompressionMethod = method;
    central.CRC32 = crc;
    // Both 32-bit sizes are marked as held in the ZIP64 field, which holds them (0 for a
    // directory): every zip reader, taking the field's values in order, then reads it alike.
    central.CompressedSize = central.UncompressedSize = SB::Zip::kSize32Unknown;
    central.FilenameLength = n;
    central.ExtraFieldLength = 28;
    central.Offset = SB::Zip::kSize32Unknown;
    ZIPFileCDExtendedInformationExtraField extra;
    extra.UncompressedSize = size;
    extra.CompressedSize = c;
    extra.Offset = m_offset;
    const std::string storedName = StoredName(name, scramble);

    // A directory's local header has zero sizes and no extra field; a file's carries its ZIP64
    // field with both sizes.
    const uint32_t size32 = isFile ? SB::Zip::kSize32Unknown : 0;
    RecordBuilder local;
    local.Put<uint32_t>(ZIP_ENUMS::LOCAL_HEADER).Put<uint16_t>(SB::Zip::kVersion).Put<uint16_t>(flags);
    local.Put<uint16_t>(method).Put<uint16_t>(0).Put<uint16_t>(0).Put<uint32_t>(crc);
    local.Put<uint32_t>(size32).Put<uint32_t>(size32).Put<uint16_t>(n).Put<uint16_t>(isFile ? 20 : 0);
    local.PutBytes(storedName);
    if (isFile)
        local.Put<uint16_t>(SB::Zip::kZip64HeaderID).Put<uint16_t>(16).Put<uint64_t>(size).Put<uint64_t>(c);
    if (!WriteChecked(local.Bytes().data(), local.Bytes().size(), name))
        return false;
    if (isFile)
    {
        if (scramble)
            XorScramble(stored, size_t(storedSize), m_key.c_str());
        if (!WriteChecked(stored, size_t(storedSize), name))
            return false;
    }

    m_centralHeaders.push_back(central);
    m_centralExtras.push_back(extra);
    m_centralNames.push_back(storedName);
    m_centralSize += n + 74;
    m_offset += n + 30 + (isFile ? 20 + c : 0);
    return true;
}

bool SB::ZipWriter::AddFile(const std::string& name, FileHandle file, unsigned method, bool scramble)
{
    if (!CheckName(name))
        return false;
    if (method != SB::Zip::kMethodStored && method != SB::Zip::kMethodDeflate && method != SB::Zip::kMethodLZ4)
        return Fail("unsupported compression method for", name, __LINE__);
    if (!file.Valid())
        return Fail("cannot read the contents of", name, __LINE__);
    const size_t size = file.GetSize() - std::min(file.GetSize(), file.Tell());
    if (method == SB::Zip::kMethodLZ4 && size >= LZ4_MAX_INPUT_SIZE)
    {
        ZIP_REPORT("Passing maximum LZ4 compression size while zipping %s", name.c_str());
        return false;
    }
    if (method == SB::Zip::kMethodDeflate && size > 0xFFFFFFFFull)
    {
        ZIP_REPORT("Passing maximum deflate compression size while zipping %s", name.c_str());
        return false;
    }
    std::string raw(size, '\0');
    if (!file.Read(raw.data(), size))
        return Fail("cannot read the contents of", name, __LINE__);

    std::string compressed;
    if (method != SB::Zip::kMethodStored && !Compress(method, raw, compressed))
        return Fail("cannot compress", name, __LINE__);
    const uint32_t crc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(raw.data()), size));
    std::string& stored = method == SB::Zip::kMethodStored ? raw : compressed;
    return WriteEntry(name, scramble, static_cast<uint16_t>(method), crc, size, stored.data(), stored.size());
}

bool SB::ZipWriter::AddPrepared(const std::string& name, unsigned method, uint32_t crc, uint64_t size,
                                const char* stored, uint64_t storedSize)
{
    if (!CheckName(name))
        return false;
    if (method != SB::Zip::kMethodStored && method != SB::Zip::kMethodDeflate && method != SB::Zip::kMethodLZ4)
        return Fail("unsupported compression method for", name, __LINE__);
    if ((method == SB::Zip::kMethodStored && storedSize != size) || (!stored && storedSize > 0))
        return Fail("stored bytes of another size than the plain ones for", name, __LINE__);
    // Not scrambled, so the bytes are only read.
    static char none = 0;
    return WriteEntry(name, false, static_cast<uint16_t>(method), crc, size, stored ? const_cast<char*>(stored) : &none,
                      storedSize);
}

bool SB::ZipWriter::AddFile(const char* name, FileHandle file, unsigned method, bool scramble)
{
    return AddFile(std::string(name ? name : ""), std::move(file), method, scramble);
}

bool SB::ZipWriter::AddFile(const boost::filesystem::path& name, FileHandle file, unsigned method, bool scramble)
{
    return AddFile(name.string(), std::move(file), method, scramble);
}

bool SB::ZipWriter::Finish()
{
    if (m_finished || m_failed)
    {
        m_finished = true;
        return !m_failed;
    }
    m_finished = true;
    const std::string archive = "central directory";
    // The central directory is built in memory and written in one piece.
    RecordBuilder cd;
    for (size_t i = 0; i < m_centralHeaders.size(); ++i)
    {
        const ZIPCDFileHeader& h = m_centralHeaders[i];
        const ZIPFileCDExtendedInformationExtraField& e = m_centralExtras[i];
        cd.Put(h.Sig).Put(h.VersionMadeBy).Put(h.VersionToExtract).Put(h.GeneralBitFlag).Put(h.CompressionMethod);
        cd.Put(h.LastModFileDate).Put(h.LastModFileTime).Put(h.CRC32).Put(h.CompressedSize).Put(h.UncompressedSize);
        cd.Put(h.FilenameLength).Put(h.ExtraFieldLength).Put(h.FileCommentLength).Put(h.DiskNumberStart);
        cd.Put(h.InternalFileAttributes).Put(h.ExternalFileAttributes).Put(h.Offset).PutBytes(m_centralNames[i]);
        cd.Put(e.HeaderID).Put(e.SizeOfExtraField).Put(e.UncompressedSize).Put(e.CompressedSize).Put(e.Offset);
    }
    const uint64_t count = m_centralHeaders.size();
    const uint64_t endRecordAt = m_offset + m_centralSize;
    ZIP64EndOfCD end64;
    end64.VersionMadeBy = end64.VersionToExtract = SB::Zip::kVersion;
    end64.NbRecordsOnThisDisk = end64.TotalNbRecords = count;
    end64.SizeOfCD = m_centralSize;
    end64.OffsetOfStartCD = m_offset;
    cd.Put(end64.Sig).Put(end64.SizeOfEOCD).Put(end64.VersionMadeBy).Put(end64.VersionToExtract);
    cd.Put(end64.DiskNumber).Put(end64.DiskNumberCDStart).Put(end64.NbRecordsOnThisDisk).Put(end64.TotalNbRecords);
    cd.Put(end64.SizeOfCD).Put(end64.OffsetOfStartCD);
    ZIP64EndOfCDLocator locator;
    locator.OffsetOfEndCD = endRecordAt;
    locator.TotalNbDisks = 1;
    cd.Put(locator.Sig).Put(locator.DiskNumber).Put(locator.OffsetOfEndCD).Put(locator.TotalNbDisks);
    ZIPEndOfCD end;
    end.NbRecordsOnThisDisk = end.TotalNbRecords = static_cast<uint16_t>(count);
    end.SizeOfCD = end.OffsetOfStartCD = SB::Zip::kSize32Unknown;
    cd.Put(end.Sig).Put(end.DiskNumber).Put(end.DiskNumberCDStart).Put(end.NbRecordsOnThisDisk);
    cd.Put(end.TotalNbRecords).Put(end.SizeOfCD).Put(end.OffsetOfStartCD).Put(end.FileCommentLength);

    m_centralHeaders.clear();
    m_centralExtras.clear();
    m_centralNames.clear();
    bool ok = WriteChecked(cd.Bytes().data(), cd.Bytes().size(), archive);
    if (ok)
    {
        // Buffered bytes that cannot be flushed (a full disk) show in the next write.
        m_out.Flush();
        ok = WriteChecked("", 0, archive);
    }
    m_out = FileHandle();
    return ok;
}
