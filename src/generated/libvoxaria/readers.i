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
#include "generated/flatapimembers.h"
#include "projectfileio/datatypes.h"
#include "projectfileio/projecthelpers.h"
#include "projects/baseproject.h"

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
namespace SWCP
{
struct Graph;
}

// Every member virtual: the handle of any reader or filter reaches its own implementation.
%nodefaultctor IReader;
class IReader
{
public:
    virtual ~IReader();

    virtual size_t GetBytesPerVoxel() const;
    virtual std::vector<std::string> GetChannelNames();
    virtual ProjectIO::Channels GetChannelsCount() const;
    virtual size_t GetDataSizeForBlock(glm::ivec3 size) const;
    virtual ProjectIO::DataType GetDataType() const;
    virtual int GetFrameCount() const;
    virtual std::vector<int> GetIncludedChannels() const;
    virtual void SetIncludedChannels(std::vector<int> const& channels);
    virtual HDF5Reader* GetNativeHDF5Reader();
    virtual int GetResolutionLayersCount() const;
    virtual float GetSampleMagnitude() const;
    virtual void SetSampleMagnitude(float magnitude);
    virtual glm::ivec3 GetSize() const;
    virtual glm::vec3 GetVoxelDimensions();
    virtual glm::vec3 GetVoxelDimensions(std::string unit);
    virtual bool HasSupportOfArbitraryReads() const;
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame, int resolutionLayer);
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

    size_t GetBytesPerVoxel() const;
    std::vector<std::string> GetChannelNames();
    ProjectIO::Channels GetChannelsCount() const;
    ProjectIO::DataType GetDataType() const;
    int GetFrameCount() const;
    glm::ivec3 GetSize() const;
    glm::vec3 GetVoxelDimensions();
    bool HasSupportOfArbitraryReads() const;
    int GetResolutionLayersCount() const;
    HDF5Reader* GetNativeHDF5Reader();
    size_t GetDataSizeForBlock(glm::ivec3 size) const;
    std::vector<int> GetIncludedChannels() const;
    void SetIncludedChannels(std::vector<int> const& channels);
    float GetSampleMagnitude() const;
    void SetSampleMagnitude(float magnitude);
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    Raster ReadBlockAtResolution(glm::ivec3 offset, glm::ivec3 size, int frame, int resolutionLayer);
    // One more owner of the reader the provider holds (an empty pointer for an empty provider).
    IReaderPtr GetReader();
    // Whether the provider holds a reader (a factory's provider over a source that opened).
    bool Valid() const;
};

class BossDBReader : public IReader
{
public:
    BossDBReader();
    virtual ~BossDBReader();

    std::vector<std::string> GetCollections();
    std::vector<std::string> GetCollectionExperiments(std::string collection);
    std::vector<std::string> GetCollectionExperimentsChannels(std::string collection, std::string experiment);
    int GetChannelBitDepth(std::string const& collection, std::string const& experiment, std::string const& channel);
    void OpenExperiment(std::string const& collection, std::string const& experiment, std::string const& channel,
                        glm::ivec3 offset, glm::ivec3 size);
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    std::vector<std::string> GetChannelNames();
    ProjectIO::Channels GetChannelsCount() const;
    ProjectIO::DataType GetDataType() const;
    int GetFrameCount() const;
    glm::ivec3 GetSize() const;
    virtual glm::ivec3 GetTotalSize() const;
    glm::vec3 GetVoxelDimensions();
    virtual std::string GetVoxelUnit() const;
    bool HasSupportOfArbitraryReads() const;
    void SetIncludedChannels(std::vector<int> const& channels);
};

class CZIReader : public IReader
{
public:
    CZIReader();
    virtual ~CZIReader();

    std::vector<std::string> GetChannelNames();
    ProjectIO::Channels GetChannelsCount() const;
    ProjectIO::DataType GetDataType() const;
    int GetFrameCount() const;
    glm::ivec3 GetSize() const;
    glm::vec3 GetVoxelDimensions();
    bool HasSupportOfArbitraryReads() const;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    bool IsTiled() const;
    bool OpenFile(std::string const& path);
};

class DICOMReader : public IReader
{
public:
    DICOMReader();
    virtual ~DICOMReader();

    ProjectIO::Channels GetChannelsCount() const;
    ProjectIO::DataType GetDataType() const;
    int GetFrameCount() const;
    glm::ivec3 GetSize() const;
    glm::vec3 GetVoxelDimensions();
    bool HasSupportOfArbitraryReads() const;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    bool OpenFiles(std::vector<std::string> const& paths);
    bool GetDICOMFileInfo(std::string const& path, DICOMFileInfo& info);
    static void RegisterDecoderCodecs();
    static void CleanupDecoderCodecs();

    // A decoded plane; every field zero or empty at first. m_depth is the plane's frame count,
    // m_bitDepth its bits per sample, m_colorchannels its samples per pixel, m_pData the address
    // of its pixel bytes (null when it was not decoded), which stay the plane's own.
    struct Description
    {
        %extend {
            int m_dataType_get() { return int($self->dataType); }
            void m_dataType_set(int value) { if ($self) $self->dataType = ProjectIO::DataType(value); }
            int m_channels_get() { return int($self->channels); }
            void m_channels_set(int value) { if ($self) $self->channels = ProjectIO::Channels(value); }
            int m_width_get() { return $self->width; }
            void m_width_set(int value) { if ($self) $self->width = value; }
            int m_height_get() { return $self->height; }
            void m_height_set(int value) { if ($self) $self->height = value; }
            int m_depth_get() { return $self->frames; }
            void m_depth_set(int value) { if ($self) $self->frames = value; }
            int m_bitDepth_get() { return $self->bits; }
            void m_bitDepth_set(int value) { if ($self) $self->bits = value; }
            uint16_t m_colorchannels_get() { return uint16_t($self->samples); }
            void m_colorchannels_set(uint16_t value) { if ($self) $self->samples = int16_t(value); }
            void* m_pData_get() { return $self->pixels.empty() ? nullptr : $self->pixels.data(); }
            // The bytes belong to the plane: a host address cannot take their place (reported).
            void m_pData_set(void* value)
            {
                lumetra::flatapi::ReportArgument(SWIG_CSharpArgumentException,
                                                 "The pixel bytes of a decoded plane are the reader's own; they are kept",
                                                 "value");
            }
        }
    };
};

// A DICOM file's description. Offsets and sizes cross as 32-bit counts (saturated: a size
// beyond 4 GiB reads as 4,294,967,295, never as a small one).
class DICOMFileInfo
{
public:
    DICOMFileInfo();
    DICOMFileInfo(std::string const& path);
    ~DICOMFileInfo();

    bool GetData(std::vector<uint8_t>& out);
    bool GetData(std::vector<uint8_t>& out, uint32_t size, uint32_t offset);
    bool GetJ2kData(std::vector<uint8_t>& out);
    size_t GetDataSize() const;
    size_t GetOffsetToData() const;
    void SetOffsetToData(uint32_t offset);

    bool m_bSigned;
    float m_fBias;
    float m_fScale;
    float m_fWindowWidth;
    float m_fWindowCenter;
    float m_fSliceLocation;
    uint32_t m_iComponentCount;
    uint32_t m_iSeries;
    glm::vec3 m_fvPatientPosition;
    glm::ivec3 m_ivSize;
    glm::vec3 m_fvfAspect;
    uint32_t m_iAllocated;
    uint32_t m_iStored;
    uint32_t m_iPlanarConfig;
    bool m_bIsBigEndian;
    bool m_bIsJPEGEncoded;
    bool m_isJ2K;
    std::string m_strAcquDate;
    std::string m_strAcquTime;
    std::string m_strModality;
    std::string m_strDesc;
    std::string m_strFileName;
    uint32_t m_iImageIndex;
    bool m_hasImageIndex;
    size_t m_iOffsetToData;
    size_t m_iDataSize;
};

// The IReader members, called virtually, and the four the HDF5 reader adds: the file's point
// sets (an opaque host-owned copy, one list of positions per set), the share of the value range
// in use, the filament graph (a host-owned Graph) and the length unit.
class HDF5Reader : public IReader
{
public:
    HDF5Reader();
    virtual ~HDF5Reader();

    std::vector<std::string> GetChannelNames();
    ProjectIO::Channels GetChannelsCount() const;
    ProjectIO::DataType GetDataType() const;
    int GetFrameCount() const;
    HDF5Reader* GetNativeHDF5Reader();
    int GetResolutionLayersCount() const;
    glm::ivec3 GetSize() const;
    glm::vec3 GetVoxelDimensions();
    bool HasSupportOfArbitraryReads() const;
    void SetIncludedChannels(std::vector<int> const& channels);
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame, int resolutionLayer);
    virtual std::vector< std::vector< glm::tvec3< float, glm::highp > > > GetCounts();
    virtual float GetDataRangeUsage() const;
    virtual SWCP::Graph GetSWCGraph();
    virtual std::string GetUnits() const;
    void OpenFile(std::string path);
    Raster ReadBlockOfChannel(glm::ivec3 offset, glm::ivec3 size, int frame, int channel, int resolutionLayer);
};

class JPEGReader : public IReader
{
public:
    JPEGReader();
    virtual ~JPEGReader();

    ProjectIO::Channels GetChannelsCount() const;
    ProjectIO::DataType GetDataType() const;
    int GetFrameCount() const;
    glm::ivec3 GetSize() const;
    bool HasSupportOfArbitraryReads() const;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    bool OpenFiles(std::vector<std::string> const& paths);
};

class LIFReader : public IReader
{
public:
    LIFReader();
    virtual ~LIFReader();

    ProjectIO::Channels GetChannelsCount() const;
    ProjectIO::DataType GetDataType() const;
    int GetFrameCount() const;
    glm::ivec3 GetSize() const;
    glm::vec3 GetVoxelDimensions();
    bool HasSupportOfArbitraryReads() const;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    void OpenFile(std::string const& path);
};

class Nd2Reader : public IReader
{
public:
    Nd2Reader();
    virtual ~Nd2Reader();

    ProjectIO::Channels GetChannelsCount() const;
    ProjectIO::DataType GetDataType() const;
    int GetFrameCount() const;
    glm::ivec3 GetSize() const;
    glm::vec3 GetVoxelDimensions();
    bool HasSupportOfArbitraryReads() const;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual void OpenFile(std::string const& path);
    bool LastOpenFileSucceeded() const;
};

class OlympusReader : public IReader
{
public:
    OlympusReader();
    virtual ~OlympusReader();

    std::vector<std::string> GetChannelNames();
    ProjectIO::Channels GetChannelsCount() const;
    ProjectIO::DataType GetDataType() const;
    int GetFrameCount() const;
    glm::ivec3 GetSize() const;
    bool HasSupportOfArbitraryReads() const;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    void SetIncludedChannels(std::vector<int> const& channels);
    void OpenFile(std::string const& path);
};

class PNGReader
{
public:
    PNGReader();
    virtual ~PNGReader();

    ProjectIO::Channels GetChannelsCount() const;
    ProjectIO::DataType GetDataType() const;
    int GetFrameCount() const;
    glm::ivec3 GetSize() const;
    bool HasSupportOfArbitraryReads() const;
    bool OpenFiles(std::vector<std::string> const& paths);
};

// The TIFF volume reader; its reader members are called virtually.
class TIFFReader : public IReader
{
public:
    TIFFReader();
    virtual ~TIFFReader();

    void OpenFile(std::string const& path);
    void OpenFiles(std::vector< std::string > const& paths, bool filesHoldStacks);
    std::vector<std::string> GetChannelNames();
    ProjectIO::Channels GetChannelsCount() const;
    ProjectIO::DataType GetDataType() const;
    int GetFrameCount() const;
    glm::ivec3 GetSize() const;
    bool HasSupportOfArbitraryReads() const;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    void SetIncludedChannels(std::vector<int> const& channels);
};

class EmptyReader : public IReader
{
public:
    EmptyReader();
    EmptyReader(glm::ivec3 const& size, ProjectIO::Channels channels, ProjectIO::DataType type, int frameCount);
    virtual ~EmptyReader();

    ProjectIO::Channels GetChannelsCount() const;
    ProjectIO::DataType GetDataType() const;
    int GetFrameCount() const;
    glm::ivec3 GetSize() const;
    bool HasSupportOfArbitraryReads() const;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
};

class CombinedVolumeReader : public IReader
{
public:
    CombinedVolumeReader(Core* core);
    virtual ~CombinedVolumeReader();

    ProjectIO::Channels GetChannelsCount() const;
    ProjectIO::DataType GetDataType() const;
    int GetFrameCount() const;
    float GetSampleMagnitude() const;
    void SetSampleMagnitude(float magnitude);
    glm::ivec3 GetSize() const;
    bool HasSupportOfArbitraryReads() const;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
};

// Reads the voxel project bound to the Core; a null Core makes no reader (null, logged).
// The region of interest of the bound project as a volume source. CopyColorsToROIProject copies
// the look of the reader's source project for the kept channels into the region's project
// (a copy of the host's handle, sharing its implementation).
%nodefaultctor ProjectExtractorReader;
class ProjectExtractorReader : public IReader
{
public:
    %extend {
        ProjectExtractorReader(Core* core) { return lumetra::flatapi::NewProjectExtractorReader(core); }
    }
    virtual ~ProjectExtractorReader();

    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    glm::ivec3 GetSize() const;
    int GetFrameCount() const;
    ProjectIO::DataType GetDataType() const;
    ProjectIO::Channels GetChannelsCount() const;
    bool HasSupportOfArbitraryReads() const;
    void SetIncludedChannels(std::vector<int> const& channels);
    %extend {
        void CopyColorsToROIProject(ProjectIO::Project roiProject, int preset, std::vector<int> const& channels)
        {
            BaseProject* source = $self->GetSourceProject();
            ProjectExtractorReader::CopyColorsToROIProject(source ? source->ToVoxelProject() : nullptr, roiProject,
                                                           preset, channels);
        }
    }
};

class ChannelCombiner2
{
public:
    ChannelCombiner2(IReaderPtr a, IReaderPtr b);
    virtual ~ChannelCombiner2();

    ProjectIO::Channels GetChannelsCount() const;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
};

class ChannelCombiner3
{
public:
    ChannelCombiner3(IReaderPtr a, IReaderPtr b, IReaderPtr c);
    virtual ~ChannelCombiner3();

    ProjectIO::Channels GetChannelsCount() const;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
};

class ChannelCombiner4
{
public:
    ChannelCombiner4(IReaderPtr a, IReaderPtr b, IReaderPtr c, IReaderPtr d);
    virtual ~ChannelCombiner4();

    ProjectIO::Channels GetChannelsCount() const;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
};

class ChannelExtracter
{
public:
    ChannelExtracter(IReaderPtr reader, int channel);
    virtual ~ChannelExtracter();

    ProjectIO::Channels GetChannelsCount() const;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
};

class ColorInverse
{
public:
    ColorInverse(IReaderPtr reader);
    virtual ~ColorInverse();

    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
};

class ConverterTo16Bit
{
public:
    ConverterTo16Bit(IReaderPtr reader);
    virtual ~ConverterTo16Bit();

    ProjectIO::DataType GetDataType() const;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
};

class ConverterToFloat
{
public:
    ConverterToFloat(IReaderPtr reader);
    virtual ~ConverterToFloat();

    ProjectIO::DataType GetDataType() const;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
};

class ConvertorTo8Bit
{
public:
    ConvertorTo8Bit(IReaderPtr reader);
    virtual ~ConvertorTo8Bit();

    ProjectIO::DataType GetDataType() const;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
};

class LinearTransform
{
public:
    LinearTransform(IReaderPtr reader, float a, float b);
    virtual ~LinearTransform();

    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
};

class DirectoryDescription
{
public:
    enum FileType
    {
        Invalid = 0,
        Imaris = 1,
        DICOM = 2,
        TIFF = 3,
        PNG = 4,
        JPEG = 5,
        BMP = 6,
        VSI = 7,
        OIR = 8,
        ND2 = 9,
        CZI = 10,
        LIF = 11,
        Null = 12
    };

    DirectoryDescription();
    ~DirectoryDescription();

    void InspectByReferenceFile(std::string path);
    std::vector<std::string> GetFileList() const;
    DirectoryDescription::FileType GetFileType() const;
    int GetKeyPosCount() const;
    void SetKeyPos(int pos);
    std::string GetOnlyReferenceFile() const;
    std::string GetTemplateString() const;
};

struct comparator
{
};

class ElastixRegistration
{
public:
    ElastixRegistration();
    ~ElastixRegistration();

    bool AddImageSeries(std::vector<std::string> const& paths);
    bool WriteRegisteredFiles(std::vector<std::string> const& targets);
    float GetProgress();
};

// The factories: a new provider over a new reader (or filter) for the host. A source that does
// not open gives a provider that is not valid (DataProvider_Valid false), with a log line.
DataProvider Combine2(DataProvider a, DataProvider b);
DataProvider Combine3(DataProvider a, DataProvider b, DataProvider c);
DataProvider Combine4(DataProvider a, DataProvider b, DataProvider c, DataProvider d);
DataProvider ConvertTo16Bit(DataProvider provider);
DataProvider ConvertTo8Bit(DataProvider provider);
DataProvider ConvertToFloat(DataProvider provider);
DataProvider ExtractChannel(DataProvider provider, int channel);
DataProvider Invert(DataProvider provider);
DataProvider ApplyTransform(DataProvider provider, float a, float b);

namespace ProjectIO
{
Raster::DataType DataTypeAndChannelToRasterType(ProjectIO::DataType type, ProjectIO::Channels channels);
}

namespace lumetra
{
namespace flatapi
{
DataProvider OpenCZI(std::string path);
DataProvider OpenDICOMs(std::vector<std::string> paths);
DataProvider OpenEmptyReader();
DataProvider OpenEmptyReader(glm::ivec3 const& size, ProjectIO::Channels channels, ProjectIO::DataType type,
                             int frameCount = 1);
DataProvider OpenHDF5(std::string path);
DataProvider OpenJPEGs(std::vector<std::string> paths);
DataProvider OpenLIF(std::string path);
DataProvider OpenNd2(std::string path);
DataProvider OpenOlympus(std::string path);
DataProvider OpenPNGs(std::vector<std::string> paths);
DataProvider OpenTIFF(std::string path);
DataProvider OpenTIFFs(std::vector<std::string> paths, bool filesHoldStacks);
} // namespace flatapi
} // namespace lumetra
