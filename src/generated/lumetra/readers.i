// Volume sources: the reader interface IReader, the shared handle DataProvider, the image-file
// readers (DICOM, HDF5/Imaris, JPEG, Olympus, PNG, TIFF) and the module functions that open files into a
// DataProvider, the reader filters (the engine's ReaderFilter, named Operator here) with the
// module functions that chain them, and DICOMFileInfo as far as the readers use it.
//
// Beyond what the engine checks:
// - a filter refuses an empty IReaderPtr with ValueError (it would have nothing to read);
// - the paths of a series are a StringList or any sequence of str or os.PathLike objects
//   (arguments.i);
// - DataProvider's block reads let other Python threads run while they read: they work on a
//   copy of the provider, so its reader stays alive whatever those threads do;
// - the HDF5 reader that GetNativeHDF5Reader hands out keeps its source alive.
//
// - a block read that the source cannot serve raises instead of answering with an empty
//   raster: ValueError for a box that is not one whole plane of a plane reader (or a size that
//   is not positive), IndexError for a plane, frame, offset or level outside the source, and
//   RuntimeError, naming the reasons the engine reported, for a read that failed;
// - the PNG, JPEG, HDF5 and Olympus openers (module functions and readers' OpenFile(s)) raise
//   RuntimeError, naming the reasons, when the files could not be opened.
//
// The TIFF openers raise the OSError of a file the system cannot open (FileNotFoundError with
// its path for a missing one) and RuntimeError naming the file and libtiff's reason for one
// libtiff cannot read; a layout the reader refuses reaches scripts as RuntimeError with its
// text; OpenDICOMs raises OSError (FileNotFoundError, PermissionError)
// for a file it cannot open and RuntimeError with the reason for a series it cannot read.
//
// The Olympus reader reads through the library the setting "olympusLibrary" names (this build's
// stand-in reads its own container files). The HDF5 reader's point groups (GetCounts) and
// filament graph (GetSWCGraph) are opaque objects, made to be handed to Project.ImportCountLists
// and Project.ImportSWCGraph.

%{
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "datalibraries/supplementallibrary.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/hdf5reader.h"
#include "foundation/voxels/ireader.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/voxels/jpegreader.h"
#include "foundation/voxels/olympusreader.h"
#include "foundation/voxels/pngreader.h"
#include "foundation/voxels/readerfilters.h"
#include "foundation/voxels/tiffreader.h"
#include "labviewfacade.h"

// The module's name for the engine's reader filter base.
using Operator = ReaderFilter;

namespace lumetra::python
{
// OpenDICOMs for scripts: a file that cannot be opened raises the OSError of its cause, a
// series that cannot be read RuntimeError with the reason, where the engine would hand out an
// empty reader. The reader registers the JPEG decoders itself when it meets a JPEG frame.
DataProvider OpenDICOMsOrRaise(std::vector<std::string> paths)
{
    for (const std::string& path : paths)
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file)
        {
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
            throw PythonErrorAlreadySet();
        }
        std::fclose(file);
    }
    auto reader = std::make_shared<DICOMReader>();
    bool opened = false;
    {
        AllowThreads unlocked;
        opened = reader->OpenFiles(paths);
    }
    if (!opened)
        throw std::runtime_error("cannot open the DICOM series: " + reader->GetOpenError());
    return DataProvider(reader);
}
} // namespace lumetra::python
%}

%header %{
#include <stdexcept>

#include "errorcapture.h"

namespace lumetra::python
{
inline std::string Text(const glm::ivec3& v)
{
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

// Refuses a block request that the source cannot serve, before the source is asked: a
// provider without a reader, a frame or resolution level outside the source, a size that is
// not positive, anything but one whole plane of a source that reads whole planes only, a box
// that begins outside the volume. level is -1 for the reads without one.
inline void CheckBlockRequest(IReader& reader, const glm::ivec3& offset, const glm::ivec3& size, int frame, int level)
{
    if (DataProvider* provider = dynamic_cast<DataProvider*>(&reader); provider && !provider->Valid())
        throw std::invalid_argument("the DataProvider holds no reader");
    const int frames = reader.GetFrameCount();
    if (frame < 0 || frame >= frames)
        throw std::out_of_range("frame " + std::to_string(frame) + " is outside the source's " +
                                std::to_string(frames) + " frame" + (frames == 1 ? "" : "s"));
    if (level >= 0)
    {
        const int levels = reader.GetResolutionLayersCount();
        if (level >= levels)
            throw std::out_of_range("resolution level " + std::to_string(level) + " is outside the source's " +
                                    std::to_string(levels) + " level" + (levels == 1 ? "" : "s"));
    }
    else if (level < -1)
        throw std::out_of_range("resolution level " + std::to_string(level) + " is negative");
    if (size.x < 1 || size.y < 1 || size.z < 1)
        throw std::invalid_argument("the block size " + Text(size) + " is not positive");
    const glm::ivec3 volume = reader.GetSize();
    if (!reader.HasSupportOfArbitraryReads())
    {
        if (offset.x != 0 || offset.y != 0 || size != glm::ivec3(volume.x, volume.y, 1))
            throw std::invalid_argument("this source reads whole planes only, offset (0, 0, z) and size " +
                                        Text(glm::ivec3(volume.x, volume.y, 1)) + ", not offset " + Text(offset) +
                                        " and size " + Text(size));
        if (offset.z < 0 || offset.z >= volume.z)
            throw std::out_of_range("plane " + std::to_string(offset.z) + " is outside the source's " +
                                    std::to_string(volume.z) + " plane" + (volume.z == 1 ? "" : "s"));
        return;
    }
    // The size of a coarser level is the source's own business; at full resolution the box must
    // begin inside the volume.
    if (level <= 0 && (offset.x < 0 || offset.y < 0 || offset.z < 0 || offset.x >= volume.x ||
                       offset.y >= volume.y || offset.z >= volume.z))
        throw std::out_of_range("the block at offset " + Text(offset) + " begins outside the volume of " +
                                Text(volume) + " voxels");
}

// A read that gave no raster of the size asked for raises with the reasons the engine reported.
inline void CheckBlockResult(const Raster& raster, const glm::ivec3& offset, const glm::ivec3& size, int frame,
                             const ErrorCapture& capture)
{
    if (raster.Valid() && raster.GetSize() == size)
        return;
    throw std::runtime_error("the block at offset " + Text(offset) + " of size " + Text(size) + " in frame " +
                             std::to_string(frame) + " could not be read: " +
                             capture.Text(raster.Valid() ? "the source gave a block of size " + Text(raster.GetSize())
                                                         : "the source gave no voxels"));
}

// A TIFF file the reader could not open (its TIFFException<0>, whose text names no file):
// raises the OSError of the first file the system cannot open (FileNotFoundError,
// PermissionError, ... with the path), else RuntimeError naming the files and what libtiff
// reported of them.
[[noreturn]] inline void RaiseTIFFOpenFailure(const std::vector<std::string>& paths, const ErrorCapture& capture)
{
    for (const std::string& path : paths)
        if (std::FILE* file = std::fopen(path.c_str(), "rb"))
            std::fclose(file);
        else
        {
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
            throw PythonErrorAlreadySet();
        }
    // The reader's line names the file and libtiff's reason.
    std::string files;
    for (size_t i = 0; i < paths.size() && i < 3; ++i)
        files += (i ? ", " : "") + paths[i];
    if (paths.size() > 3)
        files += ", ...";
    throw std::runtime_error(capture.Reports().empty() ? "Cannot open the TIFF files " + files : capture.Text(""));
}

// A source whose files could not be opened has no voxels: raises with the reasons the engine
// reported.
inline void CheckOpened(IReader& reader, const char* what, const ErrorCapture& capture)
{
    const glm::ivec3 size = reader.GetSize();
    if (size.x > 0 && size.y > 0 && size.z > 0 && reader.GetFrameCount() > 0)
        return;
    throw std::runtime_error(std::string(what) + " could not be opened: " + capture.Text("they hold no voxels"));
}
} // namespace lumetra::python
%}

// Block reads: the request is checked first, the result after.
%define %lumetra_checked_read(Declaration, Level)
%exception Declaration {
  try {
    lumetra::python::CheckBlockRequest(*arg1, arg2, arg3, arg4, Level);
    ErrorCapture capture;
    $action
    lumetra::python::CheckBlockResult(result, arg2, arg3, arg4, capture);
  } catch (...) {
    lumetra::python::RaiseCurrentException();
    SWIG_fail;
  }
}
%enddef
%lumetra_checked_read(ReadBlock(glm::ivec3, glm::ivec3, int), -1)
%lumetra_checked_read(ReadBlock(glm::ivec3, glm::ivec3, int, int), arg5)
%lumetra_checked_read(ReadBlockAtResolution(glm::ivec3, glm::ivec3, int, int), arg5)
%lumetra_checked_read(ReadBlockOfChannel(glm::ivec3, glm::ivec3, int, int, int), arg6)

// Openers: a source without voxels after opening raises with the reasons.
%define %lumetra_checked_open(Declaration, Source, What)
%exception Declaration {
  try {
    ErrorCapture capture;
    $action
    lumetra::python::CheckOpened(Source, What, capture);
  } catch (...) {
    lumetra::python::RaiseCurrentException();
    SWIG_fail;
  }
}
%enddef
%lumetra_checked_open(OpenPNGs, result, "the PNG files")
%lumetra_checked_open(OpenJPEGs, result, "the JPEG files")
%lumetra_checked_open(OpenHDF5, result, "the HDF5 file")
%lumetra_checked_open(PNGReader::OpenFiles, *arg1, "the PNG files")
%lumetra_checked_open(JPEGReader::OpenFiles, *arg1, "the JPEG files")
%lumetra_checked_open(HDF5Reader::OpenFile, *arg1, "the HDF5 file")
%lumetra_checked_open(OpenOlympus, result, "the Olympus file")
%lumetra_checked_open(OlympusReader::OpenFile, *arg1, "the Olympus file")

// TIFF openers: a file that cannot be opened raises with its path and the reason.
%define %lumetra_tiff_open(Declaration, Paths)
%exception Declaration {
  try {
    ErrorCapture capture;
    // Taken before the call, which may move its arguments away.
    const std::vector<std::string> tiffPaths = Paths;
    try {
      $action
    } catch (const TIFFReader::TIFFException<0>&) {
      lumetra::python::RaiseTIFFOpenFailure(tiffPaths, capture);
    }
  } catch (...) {
    lumetra::python::RaiseCurrentException();
    SWIG_fail;
  }
}
%enddef
%lumetra_tiff_open(OpenTIFF, std::vector<std::string>{arg1})
%lumetra_tiff_open(OpenTIFFs, arg1)
%lumetra_tiff_open(TIFFReader::OpenFile, std::vector<std::string>{*arg2})
%lumetra_tiff_open(TIFFReader::OpenFiles, *arg2)

%apply SWIGTYPE & { std::vector< uint8_t,std::allocator< uint8_t > >& bytes };

// A filter's input must hold a reader.
%typemap(check, noblock=1) IReaderPtr input, IReaderPtr second, IReaderPtr third, IReaderPtr fourth {
  if (!$1) {
    PyErr_SetString(PyExc_ValueError, "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "': the reader pointer is empty");
    SWIG_fail;
  }
}

%lumetra_opaque_result(std::vector< int,std::allocator< int > >)
%lumetra_opaque_result(std::vector< std::vector< glm::vec3 > >)
namespace SWCP
{
struct Graph;
}
%lumetra_opaque_result(SWCP::Graph)

// The HDF5 reader inside a source is borrowed: the object keeps its source alive, and refuses
// use once the source is deleted.
%typemap(ret, noblock=1, fragment="StdTraits", fragment="reference_container_owner") HDF5Reader* GetNativeHDF5Reader {
  (void)swig::container_owner<swig::pointer_category>::back_reference($result, $self);
}

class HDF5Reader;

%nodefaultctor IReader;
class IReader
{
public:
    virtual ~IReader();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame, int resolutionLayer);
    virtual glm::ivec3 GetSize() const;
    virtual int GetFrameCount() const;
    virtual glm::vec3 GetVoxelDimensions();
    virtual glm::vec3 GetVoxelDimensions(std::string unit);
    virtual std::string GetVoxelUnit() const;
    virtual ProjectIO::DataType GetDataType() const;
    virtual ProjectIO::Channels GetChannelsCount() const;
    virtual bool HasSupportOfArbitraryReads() const;
    virtual size_t GetBytesPerVoxel() const;
    virtual size_t GetDataSizeForBlock(glm::ivec3 size) const;
    virtual int GetResolutionLayersCount() const;
    virtual float GetSampleMagnitude() const;
    virtual void SetSampleMagnitude(float magnitude);
    virtual std::vector< std::string,std::allocator< std::string > > GetChannelNames();
    virtual std::vector< int,std::allocator< int > > GetIncludedChannels() const;
    virtual void SetIncludedChannels(std::vector< int,std::allocator< int > > const& channels);
    virtual HDF5Reader* GetNativeHDF5Reader();
    virtual std::string GetValueMapping() const;
};

class DataProvider : public IReader
{
public:
    DataProvider();
    DataProvider(DataProvider const& other);
    DataProvider(IReaderPtr reader);
    virtual ~DataProvider();

    bool Valid() const;
    virtual glm::ivec3 GetSize() const;
    virtual int GetFrameCount() const;
    virtual ProjectIO::DataType GetDataType() const;
    virtual ProjectIO::Channels GetChannelsCount() const;
    virtual bool HasSupportOfArbitraryReads() const;
    virtual int GetResolutionLayersCount() const;
    virtual size_t GetDataSizeForBlock(glm::ivec3 size) const;
    virtual size_t GetBytesPerVoxel() const;
    virtual std::vector< std::string,std::allocator< std::string > > GetChannelNames();
    virtual std::vector< int,std::allocator< int > > GetIncludedChannels() const;
    virtual void SetIncludedChannels(std::vector< int,std::allocator< int > > const& channels);
    virtual HDF5Reader* GetNativeHDF5Reader();
    virtual glm::vec3 GetVoxelDimensions();
    virtual std::string GetVoxelUnit() const;
    virtual float GetSampleMagnitude() const;
    virtual void SetSampleMagnitude(float magnitude);
    IReaderPtr GetReader();

    %extend {
        Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
        {
            DataProvider keep(*$self);
            lumetra::python::AllowThreads unlocked;
            return keep.ReadBlock(offset, size, frame);
        }
        Raster ReadBlockAtResolution(glm::ivec3 offset, glm::ivec3 size, int frame, int resolutionLayer)
        {
            DataProvider keep(*$self);
            lumetra::python::AllowThreads unlocked;
            return keep.ReadBlockAtResolution(offset, size, frame, resolutionLayer);
        }
    }
};

// DICOMFileInfo: every field reads and writes in place by its declared type. The vector fields
// hand out views into the record that keep it alive (and refuse use once it is deleted); their
// setters refuse None. GetData with a size and an offset returns False for a size larger than
// the list (it never writes past the list's end).
%typemap(ret, noblock=1, fragment="StdTraits", fragment="reference_container_owner")
  glm::vec3 *m_fvPatientPosition, glm::vec3 *m_fvfAspect, glm::ivec3 *m_ivSize {
  (void)swig::container_owner<swig::pointer_category>::back_reference($result, $self);
}
%typemap(check, noblock=1) glm::vec3 *m_fvPatientPosition, glm::vec3 *m_fvfAspect, glm::ivec3 *m_ivSize {
  if (!$1) {
    PyErr_SetString(PyExc_TypeError, "in method '" "$symname" "', argument " "$argnum" " of type '" "$1_type" "'");
    SWIG_fail;
  }
}

class DICOMFileInfo
{
public:
    DICOMFileInfo();
    DICOMFileInfo(std::string const & path);
    ~DICOMFileInfo();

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
    uint32_t m_iOffsetToData;
    uint32_t m_iDataSize;

    %extend {
        // The list becomes m_iDataSize bytes (zeros where nothing is read); true when the file
        // opened and held them all.
        bool GetData(std::vector< uint8_t,std::allocator< uint8_t > >& bytes)
        {
            bytes.assign(size_t($self->GetDataSize()), 0);
            return $self->GetData(bytes, $self->GetDataSize(), 0);
        }
        // size bytes from the pixel data's start + offset into the list's first size bytes;
        // false, with nothing written, when the list holds fewer than size bytes.
        bool GetData(std::vector< uint8_t,std::allocator< uint8_t > >& bytes, uint32_t size, uint32_t offset)
        {
            return $self->GetData(bytes, size, offset);
        }
        bool GetJ2kData(std::vector< uint8_t,std::allocator< uint8_t > >& bytes)
        {
            return $self->GetJ2kData(bytes);
        }
        // Also recomputes m_iDataSize from the geometry fields.
        void SetOffsetToData(uint32_t offset) { $self->SetOffsetToData(offset); }
        uint32_t GetOffsetToData() const { return uint32_t($self->GetOffsetToData()); }
        uint32_t GetDataSize() const { return uint32_t($self->GetDataSize()); }
    }
};

// DICOMReader.OpenFiles takes its series as a StringList object, used by reference: a plain
// list or tuple of paths is refused (TypeError with the argument's type), None too (ValueError),
// where the other readers' OpenFiles take any sequence of paths.
%typemap(in, noblock=1) std::vector< std::string,std::allocator< std::string > > const& files (void* argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor, 0);
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  if (!argp) {
    %argument_nullref("$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, $ltype);
}
%typemap(freearg) std::vector< std::string,std::allocator< std::string > > const& files "";

class DICOMReader : public IReader
{
public:
    DICOMReader();
    virtual ~DICOMReader();
    void OpenFiles(std::vector< std::string,std::allocator< std::string > > const& files);
    bool GetDICOMFileInfo(std::string const& path, DICOMFileInfo& info);
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual glm::ivec3 GetSize() const;
    virtual int GetFrameCount() const;
    virtual ProjectIO::DataType GetDataType() const;
    virtual ProjectIO::Channels GetChannelsCount() const;
    virtual bool HasSupportOfArbitraryReads() const;
    virtual glm::vec3 GetVoxelDimensions();
    static void RegisterDecoderCodecs();
    static void CleanupDecoderCodecs();
};

class HDF5Reader : public IReader
{
public:
    HDF5Reader();
    virtual ~HDF5Reader();
    void OpenFile(std::string path);
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame, int resolutionLayer);
    Raster ReadBlockOfChannel(glm::ivec3 offset, glm::ivec3 size, int frame, int channel, int resolutionLayer);
    virtual glm::ivec3 GetSize() const;
    virtual int GetFrameCount() const;
    virtual glm::vec3 GetVoxelDimensions();
    virtual ProjectIO::DataType GetDataType() const;
    virtual ProjectIO::Channels GetChannelsCount() const;
    virtual bool HasSupportOfArbitraryReads() const;
    virtual int GetResolutionLayersCount() const;
    virtual std::vector< std::string,std::allocator< std::string > > GetChannelNames();
    virtual void SetIncludedChannels(std::vector< int,std::allocator< int > > const& channels);
    virtual HDF5Reader* GetNativeHDF5Reader();
    virtual float GetDataRangeUsage() const;
    virtual std::vector< std::vector< glm::vec3 > > GetCounts();
    virtual SWCP::Graph GetSWCGraph();
    virtual std::string GetUnits() const;
};

class JPEGReader : public IReader
{
public:
    JPEGReader();
    virtual ~JPEGReader();
    void OpenFiles(std::vector< std::string,std::allocator< std::string > > const& paths);
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual glm::ivec3 GetSize() const;
    virtual int GetFrameCount() const;
    virtual ProjectIO::DataType GetDataType() const;
    virtual ProjectIO::Channels GetChannelsCount() const;
    virtual bool HasSupportOfArbitraryReads() const;
};

// Channels are read once named with SetIncludedChannels (a channel selection from
// GetIncludedChannels); with none named a block reads as zeros.
class OlympusReader : public IReader
{
public:
    OlympusReader();
    virtual ~OlympusReader();
    void OpenFile(std::string const& path);
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual glm::ivec3 GetSize() const;
    virtual int GetFrameCount() const;
    virtual ProjectIO::DataType GetDataType() const;
    virtual ProjectIO::Channels GetChannelsCount() const;
    virtual bool HasSupportOfArbitraryReads() const;
    virtual std::vector< std::string,std::allocator< std::string > > GetChannelNames();
    virtual void SetIncludedChannels(std::vector< int,std::allocator< int > > const& channels);
};

class PNGReader : public IReader
{
public:
    PNGReader();
    virtual ~PNGReader();
    void OpenFiles(std::vector< std::string,std::allocator< std::string > > const& paths);
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual glm::ivec3 GetSize() const;
    virtual int GetFrameCount() const;
    virtual ProjectIO::DataType GetDataType() const;
    virtual ProjectIO::Channels GetChannelsCount() const;
    virtual bool HasSupportOfArbitraryReads() const;
};

class TIFFReader : public IReader
{
public:
    TIFFReader();
    virtual ~TIFFReader();
    void OpenFile(std::string const& path);
    void OpenFiles(std::vector< std::string,std::allocator< std::string > > const& paths, bool frames);
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual glm::ivec3 GetSize() const;
    virtual int GetFrameCount() const;
    virtual ProjectIO::DataType GetDataType() const;
    virtual ProjectIO::Channels GetChannelsCount() const;
    virtual bool HasSupportOfArbitraryReads() const;
    virtual std::vector< std::string,std::allocator< std::string > > GetChannelNames();
    virtual void SetIncludedChannels(std::vector< int,std::allocator< int > > const& channels);
};

%rename(OpenDICOMs) lumetra::python::OpenDICOMsOrRaise;
namespace lumetra::python
{
DataProvider OpenDICOMsOrRaise(std::vector< std::string,std::allocator< std::string > > paths);
}
DataProvider OpenHDF5(std::string path);
DataProvider OpenJPEGs(std::vector< std::string,std::allocator< std::string > > paths);
DataProvider OpenOlympus(std::string path);
DataProvider OpenPNGs(std::vector< std::string,std::allocator< std::string > > paths);
DataProvider OpenTIFFs(std::vector< std::string,std::allocator< std::string > > paths, bool frames);
DataProvider OpenTIFF(std::string path);

%nodefaultctor Operator;
class Operator : public IReader
{
public:
    virtual ~Operator();
    virtual glm::ivec3 GetSize() const;
    virtual int GetFrameCount() const;
    virtual ProjectIO::DataType GetDataType() const;
    virtual ProjectIO::Channels GetChannelsCount() const;
    virtual bool HasSupportOfArbitraryReads() const;
};

class LinearTransform : public Operator
{
public:
    LinearTransform(IReaderPtr input, float scale, float offset);
    virtual ~LinearTransform();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
};

class ConvertorTo8Bit : public Operator
{
public:
    ConvertorTo8Bit(IReaderPtr input);
    virtual ~ConvertorTo8Bit();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual ProjectIO::DataType GetDataType() const;
};

class ConverterTo16Bit : public Operator
{
public:
    ConverterTo16Bit(IReaderPtr input);
    virtual ~ConverterTo16Bit();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual ProjectIO::DataType GetDataType() const;
};

class ConverterToFloat : public Operator
{
public:
    ConverterToFloat(IReaderPtr input);
    virtual ~ConverterToFloat();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual ProjectIO::DataType GetDataType() const;
};

class ChannelCombiner2 : public Operator
{
public:
    ChannelCombiner2(IReaderPtr input, IReaderPtr second);
    virtual ~ChannelCombiner2();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual ProjectIO::Channels GetChannelsCount() const;
};

class ChannelCombiner3 : public Operator
{
public:
    ChannelCombiner3(IReaderPtr input, IReaderPtr second, IReaderPtr third);
    virtual ~ChannelCombiner3();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual ProjectIO::Channels GetChannelsCount() const;
};

class ChannelCombiner4 : public Operator
{
public:
    ChannelCombiner4(IReaderPtr input, IReaderPtr second, IReaderPtr third, IReaderPtr fourth);
    virtual ~ChannelCombiner4();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual ProjectIO::Channels GetChannelsCount() const;
};

class ChannelExtracter : public Operator
{
public:
    ChannelExtracter(IReaderPtr input, int channel);
    virtual ~ChannelExtracter();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual ProjectIO::Channels GetChannelsCount() const;
};

class ColorInverse : public Operator
{
public:
    ColorInverse(IReaderPtr input);
    virtual ~ColorInverse();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
};

DataProvider ConvertTo8Bit(DataProvider provider);
DataProvider ConvertTo16Bit(DataProvider provider);
DataProvider ConvertToFloat(DataProvider provider);
DataProvider Invert(DataProvider provider);
DataProvider ApplyTransform(DataProvider provider, float scale, float offset);
DataProvider Combine2(DataProvider a, DataProvider b);
DataProvider Combine3(DataProvider a, DataProvider b, DataProvider c);
DataProvider Combine4(DataProvider a, DataProvider b, DataProvider c, DataProvider d);
DataProvider ExtractChannel(DataProvider provider, int channel);
