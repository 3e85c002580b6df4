// The records of the system's zip archives (zip with ZIP64 fields on every entry; method 30 is
// one LZ4 block; general-purpose flag bit 0 marks an entry whose name and stored bytes are
// scrambled). All integers are little-endian. Shared by the zip reader and writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace ZIP_ENUMS
{
enum : uint32_t
{
    LOCAL_HEADER = 0x04034B50,
    CENTRAL_DIRECTORY_FILE_HEADER = 0x02014B50,
    END_OF_CENTRAL_DIRECTORY_SIGN = 0x06054B50,
    END_OF_CENTRAL_DIRECTORY_64_SIGN = 0x06064B50,
    END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN = 0x07064B50,
};
}

namespace SB::Zip
{
constexpr uint16_t kVersion = 62;
constexpr uint16_t kFlagScrambled = 1;     // name and stored bytes go through the scrambler
constexpr uint16_t kFlagDataDescriptor = 8; // sizes and CRC only in the central directory
constexpr uint16_t kZip64HeaderID = 1;
constexpr uint32_t kSize32Unknown = 0xFFFFFFFF; // the value is in the ZIP64 field
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMethodLZ4 = 30;
constexpr size_t kMaxNameLength = 1023;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCDHeaderSize = 46;
constexpr size_t kZip64EndOfCDSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kEndOfCDSize = 22;

// Little-endian field access on byte buffers.
template <typename T> T Get(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// Appends fields to a record under construction.
class RecordBuilder
{
public:
    template <typename T> RecordBuilder& Put(T value)
    {
        m_bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
        return *this;
    }
    RecordBuilder& PutBytes(const std::string& bytes)
    {
        m_bytes += bytes;
        return *this;
    }
    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};
} // namespace SB::Zip

// Local header (30 bytes, then the name, the extra field and the stored bytes).
struct ZIPFileHeader
{
    uint32_t Sig = ZIP_ENUMS::LOCAL_HEADER;
    uint16_t VersionToExtract = 0;
    uint16_t GeneralBitFlag = 0;
    uint16_t CompressionMethod = 0;
    uint16_t LastModFileDate = 0;
    uint16_t LastModFileTime = 0;
    uint32_t CRC32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t FilenameLength = 0;
    uint16_t ExtraFieldLength = 0;
};

// The ZIP64 field after the name of a local file header (20 bytes).
struct ZIPFileExtendedInformationExtraField
{
    uint16_t HeaderID = 1;
    uint16_t SizeOfExtraField = 16;
    uint64_t UncompressedSize = 0;
    uint64_t CompressedSize = 0;
};

// Central directory header (46 bytes, then the name and the extra field).
struct ZIPCDFileHeader
{
    uint32_t Sig = ZIP_ENUMS::CENTRAL_DIRECTORY_FILE_HEADER;
    uint16_t VersionMadeBy = 0;
    uint16_t VersionToExtract = 0;
    uint16_t GeneralBitFlag = 0;
    uint16_t CompressionMethod = 0;
    uint16_t LastModFileDate = 0;
    uint16_t LastModFileTime = 0;
    uint32_t CRC32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t FilenameLength = 0;
    uint16_t ExtraFieldLength = 0;
    uint16_t FileCommentLength = 0;
    uint16_t DiskNumberStart = 0;
    uint16_t InternalFileAttributes = 0;
    uint32_t ExternalFileAttributes = 0;
    uint32_t Offset = 0;
};

// The ZIP64 field after every central directory name (28 bytes).
struct ZIPFileCDExtendedInformationExtraField
{
    uint16_t HeaderID = 1;
    uint16_t SizeOfExtraField = 24;
    uint64_t UncompressedSize = 0;
    uint64_t CompressedSize = 0;
    uint64_t Offset = 0;
};

struct ZIP64EndOfCD
{
    uint32_t Sig = ZIP_ENUMS::END_OF_CENTRAL_DIRECTORY_64_SIGN;
    uint64_t SizeOfEOCD = 44;
    uint16_t VersionMadeBy = 0;
    uint16_t VersionToExtract = 0;
    uint32_t DiskNumber = 0;
    uint32_t DiskNumberCDStart = 0;
    uint64_t NbRecordsOnThisDisk = 0;
    uint64_t TotalNbRecords = 0;
    uint64_t SizeOfCD = 0;
    uint64_t OffsetOfStartCD = 0;
};

struct ZIP64EndOfCDLocator
{
    uint32_t Sig = ZIP_ENUMS::END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN;
    uint32_t DiskNumber = 0;
    uint64_t OffsetOfEndCD = 0;
    uint32_t TotalNbDisks = 0;
};

struct ZIPEndOfCD
{
    uint32_t Sig = ZIP_ENUMS::END_OF_CENTRAL_DIRECTORY_SIGN;
    uint16_t DiskNumber = 0;
    uint16_t DiskNumberCDStart = 0;
    uint16_t NbRecordsOnThisDisk = 0;
    uint16_t TotalNbRecords = 0;
    uint32_t SizeOfCD = 0;
    uint32_t OffsetOfStartCD = 0;
    uint16_t FileCommentLength = 0;
};
