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
//
// A run started with StartAsynchronous logs after the call returned, and the module writes no
// log of its own: the warning and error lines of the run (its thread's and those of the pool
// tasks it queues) are kept for the conversion until a call on one of its drivers sees that the
// run ended (GetPercentage reading 100, or raising the stop, HasStopped, GetStopReason,
// GetFailedReads, or a run that waited for it). That call tells them, once, as the lines it
// logged itself: in its RuntimeWarning, or after the reason of the exception it raises.

%{
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "errorcapture.h"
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

// The lines of a conversion's run in the background, kept until they are told.
struct BackgroundRunLines
{
    std::weak_ptr<const void> state;
    std::shared_ptr<ErrorCapture::Background> lines;
};

inline std::mutex g_backgroundRunsMutex;
inline std::vector<BackgroundRunLines> g_backgroundRuns; // guarded by g_backgroundRunsMutex

// Takes the lines kept for the driver's conversion (null when none are); those of conversions
// that are gone go with them.
inline std::shared_ptr<ErrorCapture::Background> TakeBackgroundRunLines(const ConversionDriver& driver)
{
    const std::weak_ptr<const void> state = driver.StateId();
    std::shared_ptr<ErrorCapture::Background> taken;
    std::lock_guard<std::mutex> lock(g_backgroundRunsMutex);
    for (auto it = g_backgroundRuns.begin(); it != g_backgroundRuns.end();)
    {
        const bool same = !it->state.owner_before(state) && !state.owner_before(it->state);
        if (same)
            taken = std::move(it->lines);
        if (same || it->state.expired())
            it = g_backgroundRuns.erase(it);
        else
            ++it;
    }
    return taken;
}

// Tells the call's capture the lines of the conversion's run in the background, once: lines
// that were taken, or, when the driver's run has ended, those kept for it. The run's thread
// ends right after its end shows (a stopped run may still finish the reads under way): its
// lines are waited for, a while at most.
inline void TellBackgroundRunLines(const ConversionDriver& driver,
                                   std::shared_ptr<ErrorCapture::Background> lines = nullptr)
{
    if (!lines && (driver.GetPercentage() >= 100.0f || driver.HasStopped()))
        lines = TakeBackgroundRunLines(driver);
    if (!lines)
        return;
    {
        AllowThreads unlocked;
        lines->WaitUntilUnfollowed(std::chrono::seconds(10));
    }
    lines->HandToCaller();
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
            lumetra::python::TellBackgroundRunLines(keep);
            lumetra::python::RaiseIfStopped(keep);
        }
        void StartAsynchronous()
        {
            ConversionDriver keep(*$self);
            // An earlier run's lines, told once this call has waited for it.
            std::shared_ptr<ErrorCapture::Background> earlier = lumetra::python::TakeBackgroundRunLines(keep);
            auto lines = std::make_shared<ErrorCapture::Background>();
            {
                ErrorCapture::Following following(lines->Followed());
                lumetra::python::AllowThreads unlocked;
                keep.StartAsynchronous();
            }
            {
                std::lock_guard<std::mutex> lock(lumetra::python::g_backgroundRunsMutex);
                lumetra::python::g_backgroundRuns.push_back({keep.StateId(), std::move(lines)});
            }
            lumetra::python::TellBackgroundRunLines(keep, std::move(earlier));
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
            lumetra::python::TellBackgroundRunLines(keep);
            lumetra::python::RaiseIfStopped(keep);
        }
        void AddTimepoint()
        {
            ConversionDriver keep(*$self);
            {
                lumetra::python::AllowThreads unlocked;
                keep.AddTimepoint();
            }
            lumetra::python::TellBackgroundRunLines(keep);
            lumetra::python::RaiseIfStopped(keep);
        }
        float GetPercentage() const
        {
            // Read once: the call that returns 100 is the one that tells the run's lines.
            const float percentage = $self->GetPercentage();
            if (percentage >= 100.0f || $self->HasStopped())
                lumetra::python::TellBackgroundRunLines(*$self);
            lumetra::python::RaiseIfStopped(*$self);
            return percentage;
        }
        bool HasStopped() const
        {
            lumetra::python::TellBackgroundRunLines(*$self);
            return $self->HasStopped();
        }
        std::string GetStopReason() const
        {
            lumetra::python::TellBackgroundRunLines(*$self);
            return $self->GetStopReason();
        }
        int GetFailedReads() const
        {
            lumetra::python::TellBackgroundRunLines(*$self);
            return $self->GetFailedReads();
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
