// Zip archives: the record layouts of the archive format, the holder of the record signatures
// (ZIP_ENUMS), the reader (SB::ZipReader, with its directory tree and entry record) and the
// writer (SB::ZipWriter). A reader or writer made without a key reads or writes plain
// (unscrambled) archives.

%{
#include "sbframework/sbfilesystem/sbzipformat.h"
#include "sbframework/sbfilesystem/sbzipreader.h"
#include "sbframework/sbfilesystem/sbzipwriter.h"
%}

struct ZIPFileHeader
{
};
struct ZIPFileExtendedInformationExtraField
{
};
struct ZIPCDFileHeader
{
};
struct ZIPFileCDExtendedInformationExtraField
{
};
struct ZIP64EndOfCD
{
};
struct ZIP64EndOfCDLocator
{
};
struct ZIPEndOfCD
{
};

namespace lumetra
{
namespace flatapi
{
struct ZIP_ENUMS
{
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

    struct Directory
    {
    };
    struct ZipFileEntry
    {
    };
};

class ZipWriter
{
public:
    ZipWriter(SB::FileHandle const& out, char const* key);
    ZipWriter(SB::FileHandle const& out);
    ~ZipWriter();
};
} // namespace SB
