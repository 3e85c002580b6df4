#include "datalibraries/narrationfile.h"

#include <memory>

#include "sbframework/sbfilesystem/sbfile.h"

SB::FileHandle NewEmbeddedFile()
{
    return SB::FileHandle(new SB::MemoryFileAppenable(), boost::filesystem::path());
}

void SB::Serialiser<SB::FileHandle>::Write(FileHandle& file, const FileHandle& embedded)
{
    const uint64_t n = embedded.GetSize();
    Serialiser<uint64_t>::Write(file, n);
    if (n == 0)
        return;
    embedded.Seek(0);
    if (const char* bytes = embedded.GetPointerConst())
    {
        VXASSERT_AT("datalibraries/narrationfile", __LINE__, file.Write(bytes, size_t(n)), "IO Error");
        return;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(n)]);
    const bool read = buffer && embedded.Read(buffer.get(), size_t(n));
    VXASSERT_AT("datalibraries/narrationfile", __LINE__, read && file.Write(buffer.get(), size_t(n)), "IO Error");
}

void SB::Serialiser<SB::FileHandle>::Read(const FileHandle& file, FileHandle& embedded)
{
    uint64_t n = 0;
    // A size the bytes left cannot hold reports as a failed read and is not used.
    if (!Serialiser<uint64_t>::ReadCount(file, n, 1) || n == 0)
        return;
    FileHandle target = NewEmbeddedFile();
    bool copied = false;
    if (const char* bytes = file.GetPointerConst())
    {
        const size_t position = file.Tell();
        copied = target.Write(bytes + position, size_t(n));
        file.Seek(position + size_t(n));
    }
    else
    {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(n)]);
        copied = buffer && file.Read(buffer.get(), size_t(n)) && target.Write(buffer.get(), size_t(n));
    }
    VXASSERT_AT("datalibraries/narrationfile", __LINE__, copied, "IO Error");
    if (copied)
        embedded = target;
}

NarrationFile::Narration::Narration() : recording(NewEmbeddedFile()) {}

NarrationFile::NarrationFile() : preview(NewEmbeddedFile()) {}

void SB::Serialiser<NarrationFile>::Write(FileHandle& file, const NarrationFile& record)
{
    // The header's fields are packed: written and read through aligned copies.
    const uint16_t formatVersion = record.header.formatVersion;
    const uint32_t minBuildNumber = record.header.minBuildNumber;
    SB::Write(file, formatVersion);
    SB::Write(file, minBuildNumber);
    SB::Write(file, record.projectNames);
    SB::Write(file, record.supplementaryFilePaths);
    SB::Write(file, record.narration.narrationDurationSeconds);
    SB::Write(file, record.narration.recording);
    SB::Write(file, record.preview);
}

namespace
{
// A fixed-size field of the record: read (and reported) as usual, but taken only when the file
// held all its bytes, so that a file cut inside it leaves the field as it was rather than made of
// the bytes before the cut.
template <typename T> void ReadWhole(const SB::FileHandle& file, T& field)
{
    const size_t position = file.Tell();
    const size_t size = file.GetSize();
    T value{};
    SB::Read(file, value);
    if (position <= size && size - position >= sizeof(T))
        field = value;
}
} // namespace

void SB::Serialiser<NarrationFile>::Read(const FileHandle& file, NarrationFile& record)
{
    uint16_t formatVersion = 0;
    uint32_t minBuildNumber = 0;
    ReadWhole(file, formatVersion);
    ReadWhole(file, minBuildNumber);
    record.header.formatVersion = formatVersion;
    record.header.minBuildNumber = minBuildNumber;
    SB::Read(file, record.projectNames);
    SB::Read(file, record.supplementaryFilePaths);
    ReadWhole(file, record.narration.narrationDurationSeconds);
    SB::Read(file, record.narration.recording);
    SB::Read(file, record.preview);
}
