// The plain C facade for simple hosts (a LabVIEW program, a C program that loads the library),
// and the reader openers: free functions that construct a reader, open the given file or files
// with it and return a DataProvider holding it.
//
// The facade owns one process-wide ExecutionDriver, apart from any driver the managed host makes:
// LabViewFacade_Init makes it, LabViewFacade_Terminate destroys it (with the window, the
// application and its projects). A driver the host never terminates stays until the process
// ends. A host starts it in manual
// mode (LabViewFacade_Init), runs its frames (LabViewFacade_Update), opens a project, converts
// image files into a new project, and places the bound voxel project's crosshair and region of
// interest in whole voxels. Voxel v of a project of voxel size s and n voxels per axis (the
// stack size divided by s) is the point (v - n / 2) x s of its voxel space; a point p is voxel
// p / s + n / 2, truncated towards zero.
//
// Every export has C linkage and lets no exception out: a failure gives false or 0 and a log
// line. All of them run on the host's one calling thread; frames run there too (inside
// LabViewFacade_Update and while LabViewFacade_CreateProject waits for its conversion).
#pragma once

#include <string>
#include <vector>

#include "foundation/voxels/ireader.h"

// A TIFFReader over one file (its pages are the z planes). The reader's open errors
// (TIFFReader::TIFFException<0> and <4>) reach the caller.
DataProvider OpenTIFF(std::string path);
// A TIFFReader over a series: every file one time frame (filesHoldStacks, or multi-page
// files) or one z plane. The reader's open errors reach the caller.
DataProvider OpenTIFFs(std::vector<std::string> paths, bool filesHoldStacks);
// A JPEGReader over a series, one plane per file. The provider holds the reader also when
// the first file could not be read (the reader then has no planes).
DataProvider OpenJPEGs(std::vector<std::string> paths);
// An HDF5Reader over an Imaris file. The provider holds the reader also when the file could not
// be opened (the reader then has size (0, 0, 0); the reason is logged).
DataProvider OpenHDF5(std::string path);
// A DICOMReader over a series (Instance Number order, or image position without it). The
// provider holds the reader also when nothing could be opened (the reader then has size
// (0, 0, 0); the reason is logged).
DataProvider OpenDICOMs(std::vector<std::string> paths);
// A CZIReader over one file. The provider holds the reader also when the file did not open (the
// reader then has size (0, 0, 0); the reason is logged).
DataProvider OpenCZI(std::string path);
// A LIFReader over one file. The provider holds the reader also when the file did not open (the
// reader then has size (0, 0, 0); the reason is logged).
DataProvider OpenLIF(std::string path);
// An OlympusReader over a VSI or OIR file. The provider holds the reader also when the file did
// not open (the reader then has size (0, 0, 1); the reason is logged). Channels are read once
// named with SetIncludedChannels.
DataProvider OpenOlympus(std::string path);

extern "C"
{
// Starts the facade's driver in manual mode with a decorated window and the crash handler; a
// second call does nothing until LabViewFacade_Terminate.
void LabViewFacade_Init();
// Ends the engine the facade started (nothing when none runs); LabViewFacade_Init starts it
// again.
void LabViewFacade_Terminate();
// One frame on the calling thread (nothing before LabViewFacade_Init).
void LabViewFacade_Update();
void LabViewFacade_ToForeground();
void LabViewFacade_ToBackground();
bool LabViewFacade_IsGoingToClose();
// Opens the project file at path as the bound project (the result is not reported; nothing
// before LabViewFacade_Init or for a null path).
void LabViewFacade_OpenProject(const char* path);
// Converts the image series that referenceFile belongs to (the folder's numbered files for
// TIFF, PNG, JPEG and DICOM, the file alone for Imaris, Olympus, ND2 and CZI) into the new
// project directory/projectName/projectName.vxg, waits for it while running the driver's frames,
// and records it in the volume library under projectName. False, with nothing left behind, for
// a reference of another kind (LIF, BMP, unknown), a source that cannot be read, a conversion
// that stopped, or one that made no progress for the setting "createProjectStallSeconds"
// (it is then stopped). A project folder of that name that was there before is replaced once
// the reference is found readable.
bool LabViewFacade_CreateProject(const char* projectName, const char* directory, const char* referenceFile,
                                 bool filesHoldStacks);
// Places and shows (enabled) or hides the bound voxel project's crosshair at voxel (x, y, z);
// nothing without a bound voxel project.
void LabViewFacade_SetCrosshair(int x, int y, int z, bool enabled);
// The bound voxel project's region of interest from voxel corner 0 to corner 1 (either order),
// shown; nothing without a bound voxel project.
void LabViewFacade_SetROI(int x0, int y0, int z0, int x1, int y1, int z1);
// The crosshair's voxel; 0 without a bound voxel project.
int LabViewFacade_GetCrosshairPositionX();
int LabViewFacade_GetCrosshairPositionY();
int LabViewFacade_GetCrosshairPositionZ();
}
