// Volume sources: the reader interface IReader and its shared-pointer holder IReaderPtr, the
// provider DataProvider, the file readers, the empty and combined readers, the project
// extractor, the reader filters, and what the readers describe (DICOMFileInfo, a decoded DICOM
// plane, numbered file series).
//
// Every reader is destroyed as the reader it is, whichever destruction function the host uses
// (CSharp_delete_IReader of a TIFFReader runs the TIFFReader's destructor). A filter built from
// IReaderPtr handles holds its own references to the sources: deleting the host's IReaderPtr
// leaves the filter working.

%{
#include <memory>

#include "foundation/voxels/bossdbreader.h"
#include "foundation/voxels/combinedvolumereader.h"
#include "foundation/voxels/czireader.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/directorydescription.h"
#include "foundation/voxels/emptyreader.h"
#include "foundation/voxels/hdf5reader.h"
#include "foundation/voxels/imageprocessing/registration/elastixregistration.h"
#include "foundation/voxels/ireader.h"
#include "foundation/voxels/jpegreader.h"
#include "foundation/voxels/lifreader.h"
#include "foundation/voxels/nd2reader.h"
#include "foundation/voxels/olympusreader.h"
#include "foundation/voxels/pngreader.h"
#include "foundation/voxels/projectextractorreader.h"
#include "foundation/voxels/readerfilters.h"
#include "foundation/voxels/tiffreader.h"
#include "projectfileio/datatypes.h"
#include "projectfileio/projecthelpers.h"

using IReaderPtr = std::shared_ptr<IReader>;
%}

namespace ProjectIO
{
enum DataType
{
    UINT8 = 0,
    UINT16 = 1,
    UINT32 = 2,
    HALF_FLOAT = 3,
    FLOAT = 4
};

enum Channels
{
    SingleChannel = 1,
    TwoChannels = 2,
    ThreeChannels = 3,
    FourChannels = 4
};
}

class Core;

%nodefaultctor IReader;
class IReader
{
public:
    virtual ~IReader();
};

%template(IReaderPtr) std::shared_ptr<IReader>;
typedef std::shared_ptr<IReader> IReaderPtr;

class DataProvider
{
public:
    DataProvider();
    DataProvider(DataProvider const& other);
    DataProvider(IReaderPtr reader);
    virtual ~DataProvider();
};

class BossDBReader
{
public:
    BossDBReader();
    virtual ~BossDBReader();
};

class CZIReader
{
public:
    CZIReader();
    virtual ~CZIReader();
};

class DICOMReader
{
public:
    DICOMReader();
    virtual ~DICOMReader();

    // A decoded plane; every field zero or empty at first.
    struct Description
    {
    };
};

class DICOMFileInfo
{
public:
    DICOMFileInfo();
    DICOMFileInfo(std::string const& path);
    ~DICOMFileInfo();
};

class HDF5Reader
{
public:
    HDF5Reader();
    virtual ~HDF5Reader();
};

class JPEGReader
{
public:
    JPEGReader();
    virtual ~JPEGReader();
};

class LIFReader
{
public:
    LIFReader();
    virtual ~LIFReader();
};

class Nd2Reader
{
public:
    Nd2Reader();
    virtual ~Nd2Reader();
};

class OlympusReader
{
public:
    OlympusReader();
    virtual ~OlympusReader();
};

class PNGReader
{
public:
    PNGReader();
    virtual ~PNGReader();
};

class TIFFReader
{
public:
    TIFFReader();
    virtual ~TIFFReader();
};

class EmptyReader
{
public:
    EmptyReader();
    EmptyReader(glm::ivec3 const& size, ProjectIO::Channels channels, ProjectIO::DataType type, int frameCount);
    virtual ~EmptyReader();
};

class CombinedVolumeReader
{
public:
    CombinedVolumeReader(Core* core);
    virtual ~CombinedVolumeReader();
};

// Reads the voxel project bound to the Core; a null Core makes no reader (null, logged).
%nodefaultctor ProjectExtractorReader;
class ProjectExtractorReader
{
public:
    %extend {
        ProjectExtractorReader(Core* core) { return lumetra::flatapi::NewProjectExtractorReader(core); }
    }
    virtual ~ProjectExtractorReader();
};

class ChannelCombiner2
{
public:
    ChannelCombiner2(IReaderPtr a, IReaderPtr b);
    virtual ~ChannelCombiner2();
};

class ChannelCombiner3
{
public:
    ChannelCombiner3(IReaderPtr a, IReaderPtr b, IReaderPtr c);
    virtual ~ChannelCombiner3();
};

class ChannelCombiner4
{
public:
    ChannelCombiner4(IReaderPtr a, IReaderPtr b, IReaderPtr c, IReaderPtr d);
    virtual ~ChannelCombiner4();
};

class ChannelExtracter
{
public:
    ChannelExtracter(IReaderPtr reader, int channel);
    virtual ~ChannelExtracter();
};

class ColorInverse
{
public:
    ColorInverse(IReaderPtr reader);
    virtual ~ColorInverse();
};

class ConverterTo16Bit
{
public:
    ConverterTo16Bit(IReaderPtr reader);
    virtual ~ConverterTo16Bit();
};

class ConverterToFloat
{
public:
    ConverterToFloat(IReaderPtr reader);
    virtual ~ConverterToFloat();
};

class ConvertorTo8Bit
{
public:
    ConvertorTo8Bit(IReaderPtr reader);
    virtual ~ConvertorTo8Bit();
};

class LinearTransform
{
public:
    LinearTransform(IReaderPtr reader, float a, float b);
    virtual ~LinearTransform();
};

class DirectoryDescription
{
public:
    DirectoryDescription();
    ~DirectoryDescription();
};

struct comparator
{
};

class ElastixRegistration
{
public:
    ElastixRegistration();
    ~ElastixRegistration();
};
