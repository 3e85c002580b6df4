/*
 * Opens image series through one reader class per format and gives a host program a plain C
 * interface to the application. The C functions share one process-wide driver: LabViewFacade_Init
 * makes it, LabViewFacade_Update runs a frame and LabViewFacade_Terminate destroys it. The
 * crosshair, ROI and project-opening calls reach the core through that driver and change nothing
 * when a link of the chain is missing. Creating a project converts a series on disk, runs the
 * driver's frames meanwhile and enters the result in the volume library. The C functions run their
 * work inside Guarded, which turns exceptions into log lines and a fallback value.
 */
#include "labviewfacade.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "cards/cardmanager.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "crosshair/crosshair.h"
#include "datalibraries/supplementallibrary.h"
#include "datalibraries/volumelibrary.h"
#include "executiondriver.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/czireader.h"
#include "foundation/voxels/directorydescription.h"
#include "foundation/voxels/nd2reader.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/hdf5reader.h"
#include "foundation/voxels/jpegreader.h"
#include "foundation/voxels/lifreader.h"
#include "foundation/voxels/olympusreader.h"
#include "foundation/voxels/tiffreader.h"
#include "logging.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/project.h"
#include "projects/voxelproject/voxelproject.h"
#include "vxapplication.h"

// Nothing is checked here; CreateProject tests a provider with Valid and Readable before
// converting from it.
DataProvider OpenTIFF(std::string path)
{
    auto reader = std::make_shared<TIFFReader>();
    reader->OpenFile(path);
    return DataProvider(reader);
}

DataProvider OpenTIFFs(std::vector<std::string> paths, bool filesHoldStacks)
{
    auto reader = std::make_shared<TIFFReader>();
    reader->OpenFiles(paths, filesHoldStacks);
    return DataProvider(reader);
}

DataProvider OpenJPEGs(std::vector<std::string> paths)
{
    auto reader = std::make_shared<JPEGReader>();
    reader->OpenFiles(paths);
    return DataProvider(reader);
}

DataProvider OpenHDF5(std::string path)
{
    auto reader = std::make_shared<HDF5Reader>();
    reader->OpenFile(path);
    return DataProvider(reader);
}

// A std::exception from the reader is caught here, so the caller still gets a provider. The other
// Open functions let theirs pass on to their caller.
DataProvider OpenDICOMs(std::vector<std::string> paths)
{
    auto reader = std::make_shared<DICOMReader>();
    try
    {
        reader->OpenFiles(paths);
    }
    catch (const std::exception& e)
    {
        Print(PRINT_ERROR, "Cannot open the DICOM series: %s", e.what());
        // A new reader replaces the one that threw, so that nothing half read from the failed
        // series reaches the provider.
        reader = std::make_shared<DICOMReader>();
    }
    return DataProvider(reader);
}

DataProvider OpenCZI(std::string path)
{
    auto reader = std::make_shared<CZIReader>();
    reader->OpenFile(path);
    return DataProvider(reader);
}

DataProvider OpenLIF(std::string path)
{
    auto reader = std::make_shared<LIFReader>();
    reader->OpenFile(path);
    return DataProvider(reader);
}

DataProvider OpenOlympus(std::string path)
{
    auto reader = std::make_shared<OlympusReader>();
    reader->OpenFile(path);
    return DataProvider(reader);
}

// ---- The plain C facade ---------------------------------------------------------------------

namespace
{
// The facade's driver: made by LabViewFacade_Init, destroyed by LabViewFacade_Terminate. A
// driver still running when the process ends is left to the end of the process: destroying it
// after the engine's own process-wide tables had gone would reach freed memory.
ExecutionDriver*& FacadeDriver()
{
    // Handed out by reference, since Init and Terminate assign through it. A plain pointer has no
    // destructor to run at process exit.
    static ExecutionDriver* driver = nullptr;
    return driver;
}

// Null before Init and after Terminate, as well as when the driver has no application or the
// application no core.
Core* FacadeCore()
{
    ExecutionDriver* driver = FacadeDriver();
    vxApplication* app = driver ? driver->GetApp() : nullptr;
    return app ? app->GetCore() : nullptr;
}

// The bound voxel project with an open file; null without one.
VoxelProject* BoundVoxelProject()
{
    Core* core = FacadeCore();
    BaseProject* project = core ? core->GetProject() : nullptr;
    VoxelProject* voxels = project ? project->ToVoxelProject() : nullptr;
    return voxels && voxels->IsOpen() ? voxels : nullptr;
}

// The frame of whole voxels of the project: voxel size s and n = stack size / s voxels.
ProjectIO::CoordinateFrame VoxelFrame(VoxelProject& project)
{
    // The division is per axis: a stack of (100, 100, 60) with voxels of (0.5, 0.5, 2) has (200,
    // 200, 30) voxels.
    const glm::vec3 s = project.GetProjectFile().GetVoxelSize();
    return ProjectIO::CoordinateFrame(s, project.GetStackSize() / s);
}

// The counterpart of ModelToVoxel, which swaps the origin, the units and the last two arguments.
// Change the two together, or a crosshair set at one voxel reads back at another.
glm::vec3 VoxelsToModel(VoxelProject& project, int x, int y, int z)
{
    ProjectIO::CoordinateFrame frame = VoxelFrame(project);
    frame.SetOrigin(1);
    frame.SetUnits(0);
    return frame.FromCustomFrame(glm::vec3(float(x), float(y), float(z)), 0, 1);
}

// Examples: 12.9 gives 12 and -0.5 gives 0. The limit is the largest float below 2^31, and the
// range test comes before the cast because converting a value outside int is undefined.
int ModelToVoxel(VoxelProject& project, const glm::vec3& p, int axis)
{
    ProjectIO::CoordinateFrame frame = VoxelFrame(project);
    frame.SetOrigin(0);
    frame.SetUnits(1);
    const float v = frame.FromCustomFrame(p, 1, 0)[axis];
    // Truncated towards zero; a value no int holds reads 0.
    return std::isfinite(v) && std::fabs(v) < 2147483520.0f ? int(v) : 0;
}

// Also gives 0 when there is no open voxel project or no crosshair, the same value as a crosshair
// in voxel 0.
int CrosshairAxis(int axis)
{
    VoxelProject* project = BoundVoxelProject();
    const std::shared_ptr<Crosshair> crosshair = project ? project->GetCrosshair() : nullptr;
    return crosshair ? ModelToVoxel(*project, crosshair->GetPosition(), axis) : 0;
}

// The source of the series that reference belongs to, by its kind; an invalid provider (with
// the reason) for kinds without a reader here.
DataProvider OpenReference(const std::string& reference, bool filesHoldStacks, std::string& reason)
{
    DirectoryDescription description;
    // One file of the series is enough: the description works out the kind and, for kinds spread
    // over several files, the list to open. The kinds opened from a single path get the reference
    // itself.
    description.InspectByReferenceFile(reference);
    switch (description.GetFileType())
    {
    // Imaris files are HDF5 containers, hence the HDF5 reader.
    case DirectoryDescription::Imaris:
        return OpenHDF5(reference);
    case DirectoryDescription::DICOM:
        return OpenDICOMs(description.GetFileList());
    case DirectoryDescription::TIFF:
        return OpenTIFFs(description.GetFileList(), filesHoldStacks);
    case DirectoryDescription::PNG:
        return OpenPNGs(description.GetFileList());
    case DirectoryDescription::JPEG:
        return OpenJPEGs(description.GetFileList());
    case DirectoryDescription::VSI:
    case DirectoryDescription::OIR:
        return OpenOlympus(reference);
    case DirectoryDescription::ND2:
        return OpenNd2(reference);
    case DirectoryDescription::CZI:
        return OpenCZI(reference);
    default:
        reason = "Unsupported file type.";
        return DataProvider();
    }
}

// An invalid provider is not asked for its size; it counts as size 0. A source with an empty side
// or no frames is thus refused before a project is made for it.
bool Readable(const DataProvider& source)
{
    const glm::ivec3 size = source.Valid() ? source.GetSize() : glm::ivec3(0);
    return size.x > 0 && size.y > 0 && size.z > 0 && source.GetFrameCount() > 0;
}

// Runs the conversion of source into project, running the driver's frames while it works.
// False (logged) when it stopped or made no progress for the stall limit (it is then stopped).
bool Convert(const DataProvider& source, const ProjectIO::Project& project)
{
    using Clock = std::chrono::steady_clock;
    // At least one second, so a setting of 0 or less cannot stop the run at the first pass without
    // progress.
    const int stallSeconds = std::max(1, ConfigManager::GetIntVariable("createProjectStallSeconds"));
    ConversionDriver conversion;
    conversion.SetInput(source);
    conversion.SetOutput(project);
    conversion.StartAsynchronous();
    // Below any real percentage, so that a first reading of 0 already counts as progress.
    float progress = -1.0f;
    Clock::time_point lastProgress = Clock::now();
    // The clock's epoch, normally long past, so the first message appears on the first pass.
    Clock::time_point lastMessage{};
    while (conversion.GetPercentage() < 100.0f && !conversion.HasStopped())
    {
        const Clock::time_point now = Clock::now();
        // Only a rise restarts the stall clock. With a limit of 30 s, a run that reaches 41
        // percent at second 5 and stays there is stopped just after second 35.
        if (conversion.GetPercentage() > progress)
        {
            progress = conversion.GetPercentage();
            lastProgress = now;
        }
        else if (now - lastProgress > std::chrono::seconds(stallSeconds))
        {
            Print(PRINT_ERROR, "LabViewFacade_CreateProject: the conversion made no progress for %d s; it is stopped",
                  stallSeconds);
            // Leaving the loop is not yet a failure; the HasStopped test after it makes the result
            // false.
            conversion.Stop("no progress for " + std::to_string(stallSeconds) + " s");
            break;
        }
        if (now - lastMessage >= std::chrono::seconds(1))
        {
            std::fputs("Creating project...\n", stdout);
            std::fflush(stdout);
            lastMessage = now;
        }
        // Without an initialised facade the conversion still runs, only without frames. The driver
        // is looked up again on each pass rather than kept across updates.
        if (ExecutionDriver* driver = FacadeDriver())
            driver->Update();
        // Keeps the loop from taking a whole processor core while it waits, and limits it to about
        // 100 frames a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The copies held here go with this scope; the last one waits for the run to end.
    conversion.SetInput(DataProvider());
    if (conversion.HasStopped())
    {
        Print(PRINT_ERROR, "LabViewFacade_CreateProject: the conversion stopped: %s",
              conversion.GetStopReason().c_str());
        return false;
    }
    return true;
}

bool CreateProject(const char* projectName, const char* directory, const char* referenceFile, bool filesHoldStacks)
{
    // Checked first because building a std::string or a path from a null pointer is undefined.
    if (!projectName || !directory || !referenceFile)
    {
        Print(PRINT_ERROR, "LabViewFacade_CreateProject: a null text");
        return false;
    }
    std::string reason;
    DataProvider source = OpenReference(referenceFile, filesHoldStacks, reason);
    // An invalid source means a kind without a reader, with the reason filled in. The Readable
    // test below is for a known kind whose files gave no voxels.
    if (!source.Valid())
    {
        std::fputs((reason + "\n").c_str(), stdout);
        std::fflush(stdout);
        Print(PRINT_ERROR, "LabViewFacade_CreateProject: %s: %s", referenceFile, reason.c_str());
        return false;
    }
    if (!Readable(source))
    {
        Print(PRINT_ERROR, "LabViewFacade_CreateProject: %s could not be read", referenceFile);
        return false;
    }

    // For directory "data" and name "cells" this is data/cells, and the library entry below points
    // at data/cells/cells.vxg.
    const boost::filesystem::path folder = boost::filesystem::path(directory) / projectName;
    bool converted = false;
    {
        // The inner block ends the life of this project object before the folder is removed: some
        // platforms, Windows among them, refuse to delete files that are still open.
        ProjectIO::Project project = ProjectIO::CreateProject(boost::filesystem::path(directory), projectName);
        if (project.GetPathToVxgFile().empty())
        {
            // Returns without reaching remove_all, so whatever the folder holds stays there.
            Print(PRINT_ERROR, "LabViewFacade_CreateProject: the project %s could not be made", folder.string().c_str());
            return false;
        }
        converted = Convert(source, project);
        if (!converted)
            project.Close();
    }
    if (!converted)
    {
        boost::system::error_code error;
        // This form reports through the error code instead of throwing. A folder that cannot be
        // removed is logged, and the result is false either way.
        boost::filesystem::remove_all(folder, error);
        if (error)
            Print(PRINT_ERROR, "LabViewFacade_CreateProject: %s could not be removed: %s", folder.string().c_str(),
                  error.message().c_str());
        return false;
    }
    std::fputs("Finished creating project!\n", stdout);
    std::fflush(stdout);

    VolumeLibrary library;
    // Loaded before the new entry is put in, so that it joins the entries already there.
    library.ReloadLibrary();
    VolumeLibrary::LibraryEntry entry;
    entry.type = VolumeLibrary::LibraryEntry::DENSE;
    entry.name = projectName;
    entry.path = (folder / (std::string(projectName) + ".vxg")).string();
    {
        // The finished project is opened again from its path to fill in the entry's details. If it
        // comes back invalid, the entry is still stored with type, name and path, and the result
        // stays true.
        ProjectIO::Project project = ProjectIO::OpenProject(entry.path);
        if (project.GetStatus() != ProjectIO::PS_INVALID)
            VolumeLibrary::FillFromProject(entry, project);
        project.Close();
    }
    library.PutEntry(entry, "", true);
    return true;
}

// Runs body; an exception is logged and gives fallback.
template <typename T, typename F> T Guarded(const char* function, T fallback, F&& body)
{
    // A C caller cannot handle a C++ exception, so both handlers end at the fallback below. T
    // comes from the fallback alone; functions with nothing to return pass 0 and let their body
    // return 0.
    try
    {
        return body();
    }
    catch (const std::exception& e)
    {
        Print(PRINT_ERROR, "%s: %s", function, e.what());
    }
    catch (...)
    {
        Print(PRINT_ERROR, "%s: an unknown exception", function);
    }
    return fallback;
}
} // namespace

extern "C"
{
void LabViewFacade_Init()
{
    Guarded("LabViewFacade_Init", 0,
            []
            {
                // A second call while a driver exists changes nothing.
                if (FacadeDriver())
                    return 0;
                auto driver = std::make_unique<ExecutionDriver>();
                driver->SetDecorated(true);
                if (driver->Initialize(true) != 0)
                    Print(PRINT_ERROR, "LabViewFacade_Init: the engine did not start");
                // Ownership passes on last: if the constructor or Initialize throws, the
                // unique_ptr destroys the driver, the stored pointer stays null and Init can be
                // called again.
                FacadeDriver() = driver.release();
                return 0;
            });
}

void LabViewFacade_Terminate()
{
    Guarded("LabViewFacade_Terminate", 0,
            []
            {
                // Manual mode has no worker to stop: the driver (window, application, core and
                // projects) goes.
                std::unique_ptr<ExecutionDriver> driver(FacadeDriver());
                // Cleared before the driver is destroyed at the end of the body, so code running
                // during its destruction finds no driver here. A second Terminate deletes a null
                // pointer, which does nothing.
                FacadeDriver() = nullptr;
                return 0;
            });
}

// The host has to call this repeatedly, since no worker runs the frames. Without a driver it does
// nothing.
void LabViewFacade_Update()
{
    Guarded("LabViewFacade_Update", 0,
            []
            {
                if (ExecutionDriver* driver = FacadeDriver())
                    driver->Update();
                return 0;
            });
}

void LabViewFacade_ToForeground()
{
    Guarded("LabViewFacade_ToForeground", 0,
            []
            {
                if (ExecutionDriver* driver = FacadeDriver())
                    driver->BringForeground();
                return 0;
            });
}

void LabViewFacade_ToBackground()
{
    Guarded("LabViewFacade_ToBackground", 0,
            []
            {
                if (ExecutionDriver* driver = FacadeDriver())
                    driver->BringBackground();
                return 0;
            });
}

// False without a driver, so a host polling before Init or after Terminate is not told to close.
bool LabViewFacade_IsGoingToClose()
{
    return Guarded("LabViewFacade_IsGoingToClose", false,
                   []
                   {
                       ExecutionDriver* driver = FacadeDriver();
                       return driver && driver->IsGoingToExit();
                   });
}

void LabViewFacade_OpenProject(const char* path)
{
    Guarded("LabViewFacade_OpenProject", 0,
            [path]
            {
                Core* core = FacadeCore();
                // A null path is reported ahead of a missing engine when both apply.
                if (!path || !core)
                {
                    Print(PRINT_ERROR, "LabViewFacade_OpenProject: %s",
                          path ? "the engine is not initialised" : "a null path");
                    return 0;
                }
                // Set before the opening starts, so that it is already in force while the project
                // loads.
                if (CardManager* cards = core->GetCardManager())
                    cards->SetIsRestoringSharedCard(true);
                // The driver and the application need no test here: a core that is not null was
                // reached through both.
                FacadeDriver()->GetApp()->OpenProjectByPath(path, "", false);
                return 0;
            });
}

// Blocks until the conversion has ended or been stopped. The body may capture by reference because
// Guarded runs it before returning.
bool LabViewFacade_CreateProject(const char* projectName, const char* directory, const char* referenceFile,
                                 bool filesHoldStacks)
{
    return Guarded("LabViewFacade_CreateProject", false,
                   [&] { return CreateProject(projectName, directory, referenceFile, filesHoldStacks); });
}

void LabViewFacade_SetCrosshair(int x, int y, int z, bool enabled)
{
    Guarded("LabViewFacade_SetCrosshair", 0,
            [=]
            {
                VoxelProject* project = BoundVoxelProject();
                const std::shared_ptr<Crosshair> crosshair = project ? project->GetCrosshair() : nullptr;
                if (!crosshair)
                    return 0;
                crosshair->SetEnabled(enabled);
                // The position is set even when enabled is false. The voxel numbers are not
                // compared with the stack size here.
                crosshair->SetPosition(VoxelsToModel(*project, x, y, z));
                return 0;
            });
}

void LabViewFacade_SetROI(int x0, int y0, int z0, int x1, int y1, int z1)
{
    Guarded("LabViewFacade_SetROI", 0,
            [=]
            {
                VoxelProject* project = BoundVoxelProject();
                ROIManager* roi = project ? project->GetROIManager() : nullptr;
                if (!roi)
                    return 0;
                // Each corner is converted by itself and passed on in the order given; this
                // function neither sorts the two nor limits them to the stack.
                roi->SetRoiBB(VoxelsToModel(*project, x0, y0, z0), VoxelsToModel(*project, x1, y1, z1), true);
                return 0;
            });
}

// Each getter reads the crosshair anew. Call all three without an update in between, or the parts
// may come from different positions.
int LabViewFacade_GetCrosshairPositionX()
{
    return Guarded("LabViewFacade_GetCrosshairPositionX", 0, [] { return CrosshairAxis(0); });
}

int LabViewFacade_GetCrosshairPositionY()
{
    return Guarded("LabViewFacade_GetCrosshairPositionY", 0, [] { return CrosshairAxis(1); });
}

// As for the other axes, an exception is logged and also reads as 0.
int LabViewFacade_GetCrosshairPositionZ()
{
    return Guarded("LabViewFacade_GetCrosshairPositionZ", 0, [] { return CrosshairAxis(2); });
}
}
