// Zip archives: the record layouts of the archive format, the holder of the record signatures
// (ZIP_ENUMS), the reader (SB::ZipReader, with its directory tree and entry record) and the
// writer (SB::ZipWriter). A reader or writer made without a key reads or writes plain
// (unscrambled) archives.

%{
#include "sbframework/sbfilesystem/sbzipformat.h"
#include "sbframework/sbfilesystem/sbzipreader.h"
#include "sbframework/sbfilesystem/sbzipwriter.h"

namespace lumetra::flatapi
{
// A record the host makes starts all zero (signatures included): the host fills in what it means.
template <typename Record> Record* ZeroedRecord()
{
    auto* record = new Record;
    std::memset(static_cast<void*>(record), 0, sizeof(Record));
    return record;
}

inline bool ZipNameGiven(const char* name)
{
    if (!name)
        Print(PRINT_WARNING, "Flat API: a zip entry without a name is not added");
    return name != nullptr;
}
} // namespace lumetra::flatapi
%}

struct ZIPFileHeader
{
    %extend {
        ZIPFileHeader() { return lumetra::flatapi::ZeroedRecord< ::ZIPFileHeader >(); }
        uint32_t* Sig() { return &$self->Sig; }
        uint16_t* VersionToExtract() { return &$self->VersionToExtract; }
        uint16_t* GeneralBitFlag() { return &$self->GeneralBitFlag; }
        uint16_t* CompressionMethod() { return &$self->CompressionMethod; }
        uint16_t* LastModFileTime() { return &$self->LastModFileTime; }
        uint16_t* LastModFileDate() { return &$self->LastModFileDate; }
        uint32_t* CRC32() { return &$self->CRC32; }
        uint32_t* CompressedSize() { return &$self->CompressedSize; }
        uint32_t* UncompressedSize() { return &$self->UncompressedSize; }
        uint16_t* FilenameLength() { return &$self->FilenameLength; }
        uint16_t* ExtraFieldLength() { return &$self->ExtraFieldLength; }
    }
};
struct ZIPFileExtendedInformationExtraField
{
    %extend {
        ZIPFileExtendedInformationExtraField() { return lumetra::flatapi::ZeroedRecord< ::ZIPFileExtendedInformationExtraField >(); }
        uint16_t* HeaderID() { return &$self->HeaderID; }
        uint16_t* SizeOfExtraField() { return &$self->SizeOfExtraField; }
        uint64_t* UncompressedSize() { return &$self->UncompressedSize; }
        uint64_t* CompressedSize() { return &$self->CompressedSize; }
    }
};
struct ZIPCDFileHeader
{
    %extend {
        ZIPCDFileHeader() { return lumetra::flatapi::ZeroedRecord< ::ZIPCDFileHeader >(); }
        uint32_t* Sig() { return &$self->Sig; }
        uint16_t* VersionMadeBy() { return &$self->VersionMadeBy; }
        uint16_t* VersionToExtract() { return &$self->VersionToExtract; }
        uint16_t* GeneralBitFlag() { return &$self->GeneralBitFlag; }
        uint16_t* CompressionMethod() { return &$self->CompressionMethod; }
        uint16_t* LastModFileTime() { return &$self->LastModFileTime; }
        uint16_t* LastModFileDate() { return &$self->LastModFileDate; }
        uint32_t* CRC32() { return &$self->CRC32; }
        uint32_t* CompressedSize() { return &$self->CompressedSize; }
        uint32_t* UncompressedSize() { return &$self->UncompressedSize; }
        uint16_t* FilenameLength() { return &$self->FilenameLength; }
        uint16_t* ExtraFieldLength() { return &$self->ExtraFieldLength; }
        uint16_t* FileCommentLength() { return &$self->FileCommentLength; }
        uint16_t* DiskNumberStart() { return &$self->DiskNumberStart; }
        uint16_t* InternalFileAttributes() { return &$self->InternalFileAttributes; }
        uint32_t* ExternalFileAttributes() { return &$self->ExternalFileAttributes; }
        uint32_t* Offset() { return &$self->Offset; }
    }
};
struct ZIPFileCDExtendedInformationExtraField
{
    %extend {
        ZIPFileCDExtendedInformationExtraField() { return lumetra::flatapi::ZeroedRecord< ::ZIPFileCDExtendedInformationExtraField >(); }
        uint16_t* HeaderID() { return &$self->HeaderID; }
        uint16_t* SizeOfExtraField() { return &$self->SizeOfExtraField; }
        uint64_t* UncompressedSize() { return &$self->UncompressedSize; }
        uint64_t* CompressedSize() { return &$self->CompressedSize; }
        uint64_t* Offset() { return &$self->Offset; }
    }
};
struct ZIP64EndOfCD
{
    %extend {
        ZIP64EndOfCD() { return lumetra::flatapi::ZeroedRecord< ::ZIP64EndOfCD >(); }
        uint32_t* Sig() { return &$self->Sig; }
        uint64_t* SizeOfEOCD() { return &$self->SizeOfEOCD; }
        uint16_t* VersionMadeBy() { return &$self->VersionMadeBy; }
        uint16_t* VersionToExtract() { return &$self->VersionToExtract; }
        uint32_t* DiskNumber() { return &$self->DiskNumber; }
        uint32_t* DiskNumberCDStart() { return &$self->DiskNumberCDStart; }
        uint64_t* NbRecordsOnThisDisk() { return &$self->NbRecordsOnThisDisk; }
        uint64_t* TotalNbRecords() { return &$self->TotalNbRecords; }
        uint64_t* SizeOfCD() { return &$self->SizeOfCD; }
        uint64_t* OffsetOfStartCD() { return &$self->OffsetOfStartCD; }
    }
};
struct ZIP64EndOfCDLocator
{
    %extend {
        ZIP64EndOfCDLocator() { return lumetra::flatapi::ZeroedRecord< ::ZIP64EndOfCDLocator >(); }
        uint32_t* Sig() { return &$self->Sig; }
        uint32_t* DiskNumber() { return &$self->DiskNumber; }
        uint64_t* OffsetOfEndCD() { return &$self->OffsetOfEndCD; }
        uint32_t* TotalNbDisks() { return &$self->TotalNbDisks; }
    }
};
struct ZIPEndOfCD
{
    %extend {
        ZIPEndOfCD() { return lumetra::flatapi::ZeroedRecord< ::ZIPEndOfCD >(); }
        uint32_t* Sig() { return &$self->Sig; }
        uint16_t* DiskNumber() { return &$self->DiskNumber; }
        uint16_t* DiskNumberCDStart() { return &$self->DiskNumberCDStart; }
        uint16_t* NbRecordsOnThisDisk() { return &$self->NbRecordsOnThisDisk; }
        uint16_t* TotalNbRecords() { return &$self->TotalNbRecords; }
        uint32_t* SizeOfCD() { return &$self->SizeOfCD; }
        uint32_t* OffsetOfStartCD() { return &$self->OffsetOfStartCD; }
        uint16_t* FileCommentLength() { return &$self->FileCommentLength; }
    }
};

// The record signatures, each read by the host through its own getter (an int).
namespace lumetra
{
namespace flatapi
{
struct ZIP_ENUMS
{
    %csconst(0);
    enum
    {
        LOCAL_HEADER = 0x04034b50,
        CENTRAL_DIRECTORY_FILE_HEADER = 0x02014b50,
        END_OF_CENTRAL_DIRECTORY_SIGN = 0x06054b50,
        END_OF_CENTRAL_DIRECTORY_64_SIGN = 0x06064b50,
        END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN = 0x07064b50
    };
    %csconst(1);
};
}
}

namespace SB
{
%feature("flatnested") ZipReader::ZipFileEntry;
class ZipReader
{
public:
    ZipReader(SB::FileHandle const& archive, char const* key);
    ZipReader(SB::FileHandle const& archive);
    ~ZipReader();

    // A directory's two maps are reached in place (the pointers live as long as the directory);
    // a setter copies the given map (sub-trees included) unless it is the directory's own.
    struct Directory
    {
        %extend {
            std::map< std::string,SB::ZipReader::Directory >* m_subdirectories_get() { return &$self->m_subdirectories; }
            void m_subdirectories_set(std::map< std::string,SB::ZipReader::Directory > const& subdirectories)
            {
                if (&subdirectories != &$self->m_subdirectories)
                    $self->m_subdirectories = subdirectories;
            }
            std::map< std::string,int >* m_files_get() { return &$self->m_files; }
            void m_files_set(std::map< std::string,int > const& files)
            {
                if (&files != &$self->m_files)
                    $self->m_files = files;
            }
        }
    };
    // An entry: its name, its offset (the host reads and writes the low 32 bits) and its local
    // header, held by value (header_get lends it in place, header_set copies a whole record in).
    struct ZipFileEntry
    {
        std::string filename;
        %extend {
            unsigned int offset_get() { return static_cast<unsigned int>($self->offset); }
            void offset_set(unsigned int offset) { $self->offset = offset; }
            ZIPFileHeader* header_get() { return &$self->header; }
            void header_set(ZIPFileHeader const& header) { $self->header = header; }
        }
    };

    bool IsValid() const;
    bool DirExists(boost::filesystem::path const& path) const;
    bool FileExists(boost::filesystem::path const& path) const;
    %extend {
        // The directory node at path, owned by the reader (null when the path names no directory).
        SB::ZipReader::Directory* GetDirectory(boost::filesystem::path const& path)
        {
            return const_cast<SB::ZipReader::Directory*>($self->GetDirectory(path));
        }
        boost::filesystem::path GetFilePath() { return $self->GetFilePath(); }
        // A host-owned copy of the entry's handle; an entry that is missing or does not decode
        // gives an empty handle. A null text names no entry.
        SB::FileHandle OpenFile__SWIG_0(char const* path) { return $self->OpenFile(path); }
        SB::FileHandle OpenFile__SWIG_2(boost::filesystem::path const& path) { return $self->OpenFile(path); }
        // Extracts every entry below the folder; names that would leave it are refused (logged).
        void UnzipTo(boost::filesystem::path const& directory) { $self->UnzipTo(directory); }
    }
};

// A writer finishes its archive (central directory and end records) when it is deleted: the
// host deletes the writer before it closes the output file. A failed write is logged and the
// writer then writes nothing more. A null name adds nothing (logged).
class ZipWriter
{
public:
    ZipWriter(SB::FileHandle const& out, char const* key);
    ZipWriter(SB::FileHandle const& out);
    ~ZipWriter();

    %extend {
        void AddDirectory(char const* name, bool scramble = false)
        {
            if (lumetra::flatapi::ZipNameGiven(name))
                $self->AddDirectory(name, scramble);
        }
        void AddFile(char const* name, SB::FileHandle file, unsigned int compressionMethod, bool scramble = false)
        {
            if (lumetra::flatapi::ZipNameGiven(name))
                $self->AddFile(name, file, compressionMethod, scramble);
        }
        void AddFile__SWIG_4(boost::filesystem::path const& name, SB::FileHandle file, unsigned int compressionMethod,
                             bool scramble)
        {
            $self->AddFile(name, file, compressionMethod, scramble);
        }
        void AddFile__SWIG_5(boost::filesystem::path const& name, SB::FileHandle file, unsigned int compressionMethod)
        {
            $self->AddFile(name, file, compressionMethod);
        }
    }
};
} // namespace SB
