// Conversion: ConversionDriver (turns a DataProvider into a multi-resolution project; copies
// share one conversion), the key order `comparator` of the octree tables, and
// DirectoryDescription (the image series that one picked file belongs to).
//
// The driver's runs (Start, StartAsynchronous, which may wait for an earlier run, AddTimepoint,
// AddImageFragment) let other Python threads run while they work, so a thread can poll the
// progress getters during a synchronous Start. They run on a copy of the driver (the engine's
// conversion state is shared by copies), so deleting the Python object meanwhile loses nothing.
//
// A run that stopped before its end (HasStopped: a volume too large, too little memory, a read
// or write that failed) raises RuntimeError with the reason from the synchronous runs, and from
// GetPercentage once an asynchronous run has stopped: its percentage never reaches 100, so a
// loop polling for 100 ends with the reason instead of waiting for ever.

%{
#include <stdexcept>

#include "foundation/voxels/directorydescription.h"
#include "projectfileio/conversiondriver.h"

namespace lumetra::python
{
// A stopped run of the driver as a Python RuntimeError.
inline void RaiseIfStopped(const ConversionDriver& driver)
{
    if (driver.HasStopped())
        throw std::runtime_error("the conversion stopped: " + driver.GetStopReason());
}
} // namespace lumetra::python
%}

class ConversionDriver
{
public:
    ConversionDriver();
    ConversionDriver(ConversionDriver const& other);
    ~ConversionDriver();
    void SetInput(DataProvider input);
    void SetOutput(ProjectIO::Project output);
    bool HasStopped() const;
    std::string GetStopReason() const;
    int GetFailedReads() const;
    float GetElapsedTime() const;
    float GetRemainingTime() const;
    size_t GetMinimalNeededRAM() const;
    size_t GetFreeRAM() const;
    size_t GetRAMLimit() const;
    void SetRAMLimit(size_t bytes);

    %extend {
        void Start()
        {
            ConversionDriver keep(*$self);
            {
                lumetra::python::AllowThreads unlocked;
                keep.Start();
            }
            lumetra::python::RaiseIfStopped(keep);
        }
        void StartAsynchronous()
        {
            ConversionDriver keep(*$self);
            lumetra::python::AllowThreads unlocked;
            keep.StartAsynchronous();
        }
        void AddImageFragment(Raster const& fragment, glm::mat4 const& transformation, int frame)
        {
            ConversionDriver keep(*$self);
            Raster fragmentCopy(fragment);
            glm::mat4 transformationCopy(transformation);
            {
                lumetra::python::AllowThreads unlocked;
                keep.AddImageFragment(fragmentCopy, transformationCopy, frame);
            }
            lumetra::python::RaiseIfStopped(keep);
        }
        void AddTimepoint()
        {
            ConversionDriver keep(*$self);
            {
                lumetra::python::AllowThreads unlocked;
                keep.AddTimepoint();
            }
            lumetra::python::RaiseIfStopped(keep);
        }
        float GetPercentage() const
        {
            lumetra::python::RaiseIfStopped(*$self);
            return $self->GetPercentage();
        }
        size_t GetMaxBlockSize() const { return ConversionDriver::GetMaxBlockSize(); }
    }
};

struct comparator
{
    bool operator()(glm::ivec3 const& a, glm::ivec3 const& b) const;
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
    DirectoryDescription::FileType GetFileType() const;
    std::string GetTemplateString() const;
    int GetKeyPosCount() const;
    void SetKeyPos(int position);
    std::vector< std::string,std::allocator< std::string > > GetFileList();
    std::string GetOnlyReferenceFile() const;
};
