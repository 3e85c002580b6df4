// The engine's side of Python: rasters to and from numpy arrays, the script folder on the module
// search path, the output-capture module "logger", and the two script entry points that run
// nothing yet (RunPythonScript, SLIC).
//
// The library does not link the interpreter. Its Python calls bind at load time to the
// interpreter of the process: the python3 executable when the library is loaded through the
// module _lumetra, or a libpython that the host program loaded itself. In a process without an
// interpreter every function here logs that Python is not available and returns its empty
// result.
//
// Threads: every function may be called from any thread. It takes the interpreter lock for the
// time it touches Python objects (recursively, so a caller that holds it already is fine). When
// no interpreter is running, the first call starts one and leaves it running for the rest of
// the process: arrays handed to the caller then stay alive and usable.
//
// numpy is reached through its C-API table (the capsule "_ARRAY_API" of numpy.core.multiarray),
// loaded at the first conversion; a load that fails is not tried again, and every later
// conversion raises ImportError "numpy.core.multiarray failed to import".
#pragma once

#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"

struct _object;
typedef _object PyObject;

namespace Lumetra
{
// True when the process has a Python interpreter to call (running or not).
bool PythonAvailable();

// A new numpy array holding a copy of the raster's voxels, of shape (z, y, x, channels), or
// (z, y, x) without the channel axis (single-channel rasters only); the element type follows the
// raster type (uint8, uint16, uint32, float32, float16). Scan-line padding is not copied.
// Returns a new reference, or null with a Python exception set: ValueError for a raster whose
// type is unknown or whose buffer does not hold its voxels, and for a multi-channel raster
// without the channel axis; ImportError when numpy cannot be loaded; MemoryError. Null without
// an exception when the process has no interpreter. The caller holds the reference and must
// hold the interpreter lock to release it.
PyObject* GetRasterAsNumpyArray(const Raster& raster, bool withChannelAxis = true);

// A new raster holding a copy of a numpy array of shape (z, y, x) or (z, y, x, channels) with
// 1 to 4 channels, element type uint8, uint16, uint32, float32 or float16 in the machine's byte
// order, stored C-contiguously. Anything else is refused with a Python exception (TypeError for
// an object that is no array or an element type without raster type, ValueError for a shape,
// byte order or layout that does not fit) and an empty raster. The caller checks
// PyErr_Occurred(); without an interpreter the result is an empty raster.
Raster GetRasterFromNumpyArray(PyObject* array);

// Appends the product's "python" folder (below the program-files location) to sys.path, once
// per call.
void InitSkimage();

// Script execution is not part of this build: logs so and returns "".
std::string RunPythonScript(const std::string& script, const std::vector<std::string>& arguments);

// Supervoxel segmentation is not part of this build: logs so and returns an empty raster.
Raster SLIC(const Raster& image, const Raster& mask, const glm::vec3& spacing, float compactness, int superVoxels);

// What Python code printed through the "logger" module (see PyInit_logger), oldest first. The
// capture keeps the last 4 MiB.
std::string GetCapturedOutput();
void ClearCapturedOutput();
} // namespace Lumetra

// The output-capture module "logger" for a host that embeds an interpreter: registered as a
// built-in module (PyImport_AppendInittab), its import makes it the interpreter's sys.stdout
// and sys.stderr, so everything printed is appended to the capture (write; flush does nothing).
extern "C" PyObject* PyInit_logger();
