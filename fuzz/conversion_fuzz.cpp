// Whole conversions: the input is an image file of any format the command-line host converts
// (TIFF, PNG, CZI, LIF, Imaris; told apart by their first bytes), opened the way the host opens
// it and converted by ConversionDriver into a new project, which is then opened and its root
// block read. Volumes of up to kMaxVolumeBytes (all frames) are converted; the readers bound the
// volume a file may claim by the bytes it stores, so only large inputs claim more, and those are
// not converted (their plan and memory figures are still computed).
//
// What the driver promises is checked here, so that a broken promise shows as a crash: a run
// either ends at exactly 100 or stops with a reason (never both, never neither), and a run that
// ended without failed reads leaves a project that opens complete.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "datalibraries/supplementallibrary.h"
#include "foundation/voxels/hdf5reader.h"
#include "fuzzsupport.h"
#include "labviewfacade.h"
#include "misc/checkedsize.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/project.h"

namespace
{
constexpr uint64_t kMaxVolumeBytes = uint64_t(8) << 20;

void Check(bool promise)
{
    if (!promise)
        std::abort();
}

bool StartsWith(const uint8_t* data, size_t size, const char* magic, size_t length)
{
    return size >= length && std::memcmp(data, magic, length) == 0;
}

// The reader of the input, as lumetra-cli opens a file of its kind; an invalid provider for
// anything else.
DataProvider Open(const uint8_t* data, size_t size)
{
    if (StartsWith(data, size, "II*\0", 4) || StartsWith(data, size, "MM\0*", 4) ||
        StartsWith(data, size, "II+\0", 4) || StartsWith(data, size, "MM\0+", 4))
        return OpenTIFF(Fuzz::WriteInput("input.tif", data, size));
    if (StartsWith(data, size, "\x89PNG", 4))
        return OpenPNGs({Fuzz::WriteInput("input.png", data, size)});
    if (StartsWith(data, size, "ZISRAWFILE", 10))
        return OpenCZI(Fuzz::WriteInput("input.czi", data, size));
    if (StartsWith(data, size, "\x70\0\0\0", 4))
        return OpenLIF(Fuzz::WriteInput("input.lif", data, size));
    if (StartsWith(data, size, "\x89HDF", 4))
    {
        auto reader = std::make_shared<HDF5Reader>();
        reader->OpenFile(Fuzz::WriteInput("input.ims", data, size));
        return DataProvider(reader);
    }
    return DataProvider();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DataProvider input;
    try
    {
        input = Open(data, size);
    }
    catch (const std::exception&)
    {
        return 0; // the TIFF reader's refusals
    }
    if (!input.Valid())
        return 0;
    const glm::ivec3 extent = input.GetSize();
    const int frames = input.GetFrameCount();
    if (extent.x <= 0 || extent.y <= 0 || extent.z <= 0 || frames <= 0)
        return 0;

    // One driver for the whole run, so that its workers are made once.
    static ConversionDriver driver;
    driver.SetInput(input);
    const uint64_t bytes = SB::SaturatingProduct({uint64_t(extent.x), uint64_t(extent.y), uint64_t(extent.z),
                                                  uint64_t(frames), input.GetBytesPerVoxel()});
    if (bytes > kMaxVolumeBytes)
    {
        driver.GetMinimalNeededRAM();
        driver.SetInput(DataProvider());
        return 0;
    }

    const std::filesystem::path folder = Fuzz::Scratch() / "projects";
    {
        ProjectIO::Project project = ProjectIO::CreateProject(folder.string(), "converted");
        Check(!project.GetPathToVxgFile().empty());
        driver.SetOutput(project);
        driver.Start();
        const bool stopped = driver.HasStopped();
        Check(stopped != (driver.GetPercentage() == 100.0f));
        Check(stopped == !driver.GetStopReason().empty());
        const bool complete = !stopped && driver.GetFailedReads() == 0;
        // The handles go before the project is opened again.
        driver.SetInput(DataProvider());
        driver.SetOutput(ProjectIO::Project());
        project = ProjectIO::Project();
        if (complete)
        {
            ProjectIO::Project opened = ProjectIO::OpenProject((folder / "converted").string());
            Check(opened.GetStatus() == ProjectIO::PS_VALID);
            Check(opened.GetBlockSynchronous(0, 0, MemoryReservation(), false).Valid());
            opened.Close();
        }
    }
    Fuzz::Remove("projects");
    return 0;
}
