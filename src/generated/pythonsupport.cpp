#include "generated/pythonsupport.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL LumetraNumpyApi
#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <sys/mman.h>

#include "foundation/voxels/rasterdetail.h"
#include "logging.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "taskmanager/taskmanager.h"

// The interpreter's functions and objects are weak references: they bind to the interpreter
// the process has (python3 exports them to the modules it loads; an embedding host links
// libpython) and stay null in a process without one, which PythonAvailable() tests. A call
// added here without its line below leaves a strong reference, which the linker reports for
// every program linking the library.
#pragma weak Py_IsInitialized
#pragma weak Py_InitializeEx
#pragma weak PyEval_SaveThread
#pragma weak PyGILState_Ensure
#pragma weak PyGILState_Release
#pragma weak PyImport_ImportModule
#pragma weak PyObject_GetAttrString
#pragma weak PyCapsule_Type
#pragma weak PyCapsule_GetPointer
#pragma weak PyErr_Print
#pragma weak PyErr_SetString
#pragma weak PyErr_Format
#pragma weak PyErr_NoMemory
#pragma weak PyExc_ImportError
#pragma weak PyExc_AttributeError
#pragma weak PyExc_RuntimeError
#pragma weak PyExc_TypeError
#pragma weak PyExc_ValueError
#pragma weak _Py_Dealloc
#pragma weak _Py_NoneStruct
#pragma weak PyType_IsSubtype
#pragma weak PySys_GetObject
#pragma weak PySys_SetObject
#pragma weak PyList_Append
#pragma weak PyUnicode_DecodeUTF8
#pragma weak PyModule_Create2
#pragma weak _PyArg_ParseTuple_SizeT

// numpy's function table, filled by LoadNumpy.
void** LumetraNumpyApi = nullptr;

namespace
{
// The C-API version this file is built for (numpy 1.x) and the oldest feature level whose
// functions it calls.
constexpr unsigned kNumpyAbiVersion = 0x1000009;
constexpr unsigned kNumpyMinimumFeatureVersion = 0xA;

bool InterpreterLinked() { return &Py_IsInitialized != nullptr && &PyGILState_Ensure != nullptr; }

bool ReportUnavailable(const char* operation)
{
    if (InterpreterLinked())
        return false;
    Print(PRINT_ERROR, "%s: Python is not available in this process.", operation);
    return true;
}

// Starts the interpreter when none runs and leaves it running (its objects may be handed out).
// The starting thread then gives up the lock, so that any thread can take it.
void EnsureInterpreter()
{
    static std::mutex startMutex;
    std::lock_guard<std::mutex> lock(startMutex);
    if (Py_IsInitialized())
        return;
    Py_InitializeEx(0);
    PyEval_SaveThread();
}

// Holds the interpreter lock for its lifetime.
class InterpreterLock
{
public:
    InterpreterLock()
    {
        EnsureInterpreter();
        m_state = PyGILState_Ensure();
    }
    ~InterpreterLock() { PyGILState_Release(m_state); }
    InterpreterLock(const InterpreterLock&) = delete;
    InterpreterLock& operator=(const InterpreterLock&) = delete;

private:
    PyGILState_STATE m_state;
};

// numpy's table, loaded once per process (under the interpreter lock). The first attempt is
// the only one: its failure is printed and every conversion then raises ImportError.
bool g_numpyTried = false;

void FailNumpyLoad()
{
    PyErr_Print();
    PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
}

bool LoadNumpy()
{
    if (g_numpyTried)
    {
        if (!LumetraNumpyApi)
            PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
        return LumetraNumpyApi != nullptr;
    }
    g_numpyTried = true;
    PyObject* multiarray = PyImport_ImportModule("numpy.core.multiarray");
    if (!multiarray)
    {
        FailNumpyLoad();
        return false;
    }
    PyObject* capsule = PyObject_GetAttrString(multiarray, "_ARRAY_API");
    Py_DECREF(multiarray);
    if (!capsule)
    {
        PyErr_SetString(PyExc_AttributeError, "_ARRAY_API not found");
        FailNumpyLoad();
        return false;
    }
    if (Py_TYPE(capsule) != &PyCapsule_Type)
    {
        Py_DECREF(capsule);
        PyErr_SetString(PyExc_RuntimeError, "_ARRAY_API is not PyCapsule object");
        FailNumpyLoad();
        return false;
    }
    void** table = static_cast<void**>(PyCapsule_GetPointer(capsule, nullptr));
    Py_DECREF(capsule);
    if (!table)
    {
        PyErr_SetString(PyExc_RuntimeError, "_ARRAY_API is NULL pointer");
        FailNumpyLoad();
        return false;
    }
    // The version queries are the table's first two entries; the rest is only used once they
    // have answered.
    LumetraNumpyApi = table;
    const unsigned abi = PyArray_GetNDArrayCVersion();
    const unsigned feature = PyArray_GetNDArrayCFeatureVersion();
    const int endianness = PyArray_GetEndianness();
    const char* fatal = nullptr;
    if (abi != kNumpyAbiVersion)
        PyErr_Format(PyExc_RuntimeError, "module compiled against ABI version 0x%x but this version of numpy is 0x%x",
                     kNumpyAbiVersion, abi);
    else if (feature < kNumpyMinimumFeatureVersion)
        PyErr_Format(PyExc_RuntimeError, "module compiled against API version 0x%x but this version of numpy is 0x%x",
                     kNumpyMinimumFeatureVersion, feature);
    else if (endianness == NPY_CPU_UNKNOWN_ENDIAN)
        fatal = "FATAL: module compiled as unknown endian";
    else if (endianness != NPY_CPU_LITTLE)
        fatal = "FATAL: module compiled as little endian, but detected different endianness at runtime";
    else
        return true;
    if (fatal)
        PyErr_SetString(PyExc_RuntimeError, fatal);
    LumetraNumpyApi = nullptr;
    FailNumpyLoad();
    return false;
}

// numpy's element type of a raster type's components; -1 for an unknown raster type.
int ElementType(Raster::DataType type)
{
    switch (type)
    {
    case Raster::R8: case Raster::RG8: case Raster::RGB8: case Raster::RGBA8: return NPY_UINT8;
    case Raster::R16: case Raster::RG16: case Raster::RGB16: case Raster::RGBA16: return NPY_UINT16;
    case Raster::R32: case Raster::RG32: case Raster::RGB32: case Raster::RGBA32: return NPY_UINT32;
    case Raster::RF: case Raster::RGF: case Raster::RGBF: case Raster::RGBAF: return NPY_FLOAT32;
    case Raster::RHF: case Raster::RGHF: case Raster::RGBHF: case Raster::RGBAHF: return NPY_FLOAT16;
    }
    return -1;
}

// The raster type of components of a numpy element type (as R8, R16, ...: one channel), or -1.
int SingleChannelType(int elementType)
{
    switch (elementType)
    {
    case NPY_UINT8: return Raster::R8;
    case NPY_UINT16: return Raster::R16;
    case NPY_UINT32: return Raster::R32;
    case NPY_FLOAT32: return Raster::RF;
    case NPY_FLOAT16: return Raster::RHF;
    }
    // uint32 has two type numbers (NPY_UINT and NPY_ULONG where long is 32 bits wide).
    return -1;
}

// Raster types by component kind (R8, R16, R32, RF, RHF) and channel count.
Raster::DataType WithChannels(int singleChannelType, int channels)
{
    static const Raster::DataType kTypes[5][4] = {
        {Raster::R8, Raster::RG8, Raster::RGB8, Raster::RGBA8},
        {Raster::R16, Raster::RG16, Raster::RGB16, Raster::RGBA16},
        {Raster::R32, Raster::RG32, Raster::RGB32, Raster::RGBA32},
        {Raster::RF, Raster::RGF, Raster::RGBF, Raster::RGBAF},
        {Raster::RHF, Raster::RGHF, Raster::RGBHF, Raster::RGBAHF},
    };
    int kind = 0;
    switch (singleChannelType)
    {
    case Raster::R8: kind = 0; break;
    case Raster::R16: kind = 1; break;
    case Raster::R32: kind = 2; break;
    case Raster::RF: kind = 3; break;
    default: kind = 4; break;
    }
    return kTypes[kind][channels - 1];
}

// Copies of at least this many bytes are spread over several threads, in chunks of about
// kCopyChunkBytes: a copy into fresh memory spends much of its time on the first touch of each
// destination page (its fault and zeroing), and the kernel serves the faults of several threads
// at once.
constexpr size_t kParallelCopyBytes = size_t(16) << 20;
constexpr size_t kCopyChunkBytes = size_t(4) << 20;
constexpr size_t kCopyHelpers = 7; // workers of the shared pool beside the calling thread

// Copies z * y packed rows of rowBytes between a raster (rows at its aligned stride) and packed
// memory: block copies where the two layouts are the same, row by row only where a side has
// padding after its rows.
void CopyRows(uint8_t* to, const uint8_t* from, size_t rows, size_t rowBytes, size_t toStride, size_t fromStride)
{
    const bool packed = toStride == rowBytes && fromStride == rowBytes;
    // Whole rows per chunk, so a chunk is one block copy where the layouts agree.
    const size_t rowsPerChunk = std::max<size_t>(kCopyChunkBytes / std::max<size_t>(rowBytes, 1), 1);
    const size_t chunks = (rows + rowsPerChunk - 1) / rowsPerChunk;
    const auto copy = [&](size_t chunk)
    {
        const size_t first = chunk * rowsPerChunk, count = std::min(rowsPerChunk, rows - first);
        if (packed)
        {
            std::memcpy(to + first * rowBytes, from + first * rowBytes, count * rowBytes);
            return;
        }
        for (size_t r = first; r < first + count; ++r)
            std::memcpy(to + r * toStride, from + r * fromStride, rowBytes);
    };
    if (rows * rowBytes < kParallelCopyBytes || chunks < 2)
    {
        for (size_t chunk = 0; chunk < chunks; ++chunk)
            copy(chunk);
        return;
    }
    RunOnFreeWorkers(TaskManager::GetInstance(), chunks, copy, kCopyHelpers);
}

// An uninitialised buffer for a copy of length bytes (null for 0); throws std::bad_alloc. Large
// buffers are aligned to and advised as huge pages, as numpy does for its arrays: a copy into
// fresh memory otherwise spends most of its time faulting in 4 KiB pages.
std::shared_ptr<uint8_t> AllocateForCopy(uint64_t length)
{
    constexpr uint64_t kHugePage = uint64_t(2) << 20;
    if (length < 2 * kHugePage)
        return RasterDetail::AllocateUninitialised(length);
    const uint64_t rounded = (length + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = std::aligned_alloc(static_cast<size_t>(kHugePage), static_cast<size_t>(rounded));
    if (!memory)
        throw std::bad_alloc();
    madvise(memory, static_cast<size_t>(rounded), MADV_HUGEPAGE);
    return std::shared_ptr<uint8_t>(static_cast<uint8_t*>(memory), [](uint8_t* p) { std::free(p); });
}

PyObject* RasterToArray(const Raster& raster, bool withChannelAxis)
{
    const Raster::DataType type = raster.GetDataType();
    const int elementType = ElementType(type);
    if (elementType < 0)
    {
        PyErr_Format(PyExc_ValueError, "the raster type %d is not a voxel format", static_cast<int>(type));
        return nullptr;
    }
    const glm::ivec3 size = raster.GetSize();
    if (size.x < 0 || size.y < 0 || size.z < 0)
    {
        PyErr_Format(PyExc_ValueError, "the raster's size (%d, %d, %d) is negative", size.x, size.y, size.z);
        return nullptr;
    }
    const uint64_t needed = Raster::ComputeDataSize(type, size);
    if (needed == 0 && size.x > 0 && size.y > 0 && size.z > 0)
    {
        PyErr_Format(PyExc_ValueError, "the raster's size (%d, %d, %d) is too large for its voxels to be addressed",
                     size.x, size.y, size.z);
        return nullptr;
    }
    if (needed != 0 && (!raster.GetData() || raster.GetDataSize() < needed))
    {
        PyErr_Format(PyExc_ValueError, "the raster's buffer holds %zu bytes, its voxels need %llu",
                     raster.GetDataSize(), static_cast<unsigned long long>(needed));
        return nullptr;
    }
    const int channels = Raster::GetChannelCount(type);
    if (!withChannelAxis && channels > 1)
    {
        // An array of (z, y, x) elements would hold only a part of the components.
        PyErr_Format(PyExc_ValueError, "a raster of %d channels needs the channel axis", channels);
        return nullptr;
    }
    npy_intp dims[4] = {size.z, size.y, size.x, channels};
    PyObject* array = PyArray_SimpleNew(withChannelAxis ? 4 : 3, dims, elementType);
    if (!array)
        return nullptr;
    if (needed != 0)
    {
        const size_t rowBytes = raster.GetScanLineSize();
        CopyRows(static_cast<uint8_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array))), raster.GetData(),
                 size_t(size.y) * size_t(size.z), rowBytes, rowBytes, raster.GetScanLineSizeAligned());
    }
    return array;
}

Raster ArrayToRaster(PyObject* object)
{
    if (!object || !PyArray_Check(object))
    {
        PyErr_SetString(PyExc_TypeError, "a numpy array is needed");
        return Raster();
    }
    PyArrayObject* array = reinterpret_cast<PyArrayObject*>(object);
    const int ndim = PyArray_NDIM(array);
    if (ndim != 3 && ndim != 4)
    {
        PyErr_Format(PyExc_ValueError, "the array has %d dimensions; (z, y, x) or (z, y, x, channels) are needed", ndim);
        return Raster();
    }
    PyArray_Descr* descr = PyArray_DESCR(array);
    int single = SingleChannelType(descr->type_num);
    if (single < 0 && PyArray_EquivTypenums(descr->type_num, NPY_UINT32))
        single = Raster::R32;
    if (single < 0)
    {
        PyErr_Format(PyExc_TypeError, "arrays of element type '%c%d' have no raster type; uint8, uint16, uint32, "
                     "float32 and float16 do", descr->kind, descr->elsize);
        return Raster();
    }
    if (!PyArray_ISNOTSWAPPED(array))
    {
        PyErr_SetString(PyExc_ValueError, "the array's elements are not in the machine's byte order");
        return Raster();
    }
    if (!PyArray_IS_C_CONTIGUOUS(array))
    {
        PyErr_SetString(PyExc_ValueError, "the array is not C-contiguous (numpy.ascontiguousarray makes a copy that is)");
        return Raster();
    }
    const npy_intp* dims = PyArray_DIMS(array);
    const npy_intp channels = ndim == 4 ? dims[3] : 1;
    if (channels < 1 || channels > 4)
    {
        PyErr_Format(PyExc_ValueError, "the array has %zd channels; 1 to 4 are possible", static_cast<Py_ssize_t>(channels));
        return Raster();
    }
    for (int i = 0; i < 3; ++i)
    {
        if (dims[i] > INT_MAX)
        {
            PyErr_Format(PyExc_ValueError, "the array's axis %d is longer than a raster axis can be", i);
            return Raster();
        }
    }
    const Raster::DataType type = WithChannels(single, static_cast<int>(channels));
    const glm::ivec3 size(static_cast<int>(dims[2]), static_cast<int>(dims[1]), static_cast<int>(dims[0]));
    // Every byte is written below (voxels, then the padding of each scan line), so the buffer
    // need not be zeroed first.
    const uint64_t bytes = Raster::ComputeDataSize(type, size);
    Raster raster = Raster::ConstructFromData(type, size, AllocateForCopy(bytes));
    if (bytes != 0)
    {
        const size_t rowBytes = raster.GetScanLineSize();
        const size_t stride = raster.GetScanLineSizeAligned();
        const size_t rows = size_t(size.y) * size_t(size.z);
        CopyRows(raster.GetData(), static_cast<const uint8_t*>(PyArray_DATA(array)), rows, rowBytes, stride, rowBytes);
        if (stride != rowBytes)
        {
            for (size_t r = 0; r < rows; ++r)
                std::memset(raster.GetData() + r * stride + rowBytes, 0, stride - rowBytes);
        }
    }
    return raster;
}

// The capture of the "logger" module: the last kCaptureLimit bytes written.
constexpr size_t kCaptureLimit = size_t(4) << 20;

std::mutex& CaptureMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& Capture()
{
    static std::string text;
    return text;
}

void AppendCapture(const char* text, size_t length)
{
    std::lock_guard<std::mutex> lock(CaptureMutex());
    std::string& capture = Capture();
    if (length >= kCaptureLimit)
    {
        capture.assign(text + length - kCaptureLimit, kCaptureLimit);
        return;
    }
    if (capture.size() + length > kCaptureLimit)
        capture.erase(0, capture.size() + length - kCaptureLimit);
    capture.append(text, length);
}

PyObject* LoggerWrite(PyObject*, PyObject* args)
{
    // "s": one str without NUL characters, as UTF-8.
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text))
        return nullptr;
    AppendCapture(text, std::strlen(text));
    Py_INCREF(Py_None);
    return Py_None;
}

PyObject* LoggerFlush(PyObject*, PyObject*)
{
    Py_INCREF(Py_None);
    return Py_None;
}

PyMethodDef g_loggerMethods[] = {
    {"write", LoggerWrite, METH_VARARGS, "doc for write"},
    {"flush", LoggerFlush, METH_VARARGS, "doc for flush"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_loggerModule = {
    PyModuleDef_HEAD_INIT, "logger", "doc for logger", -1, g_loggerMethods, nullptr, nullptr, nullptr, nullptr,
};
} // namespace

bool Lumetra::PythonAvailable() { return InterpreterLinked(); }

PyObject* Lumetra::GetRasterAsNumpyArray(const Raster& raster, bool withChannelAxis)
{
    if (ReportUnavailable("GetRasterAsNumpyArray"))
        return nullptr;
    InterpreterLock lock;
    if (!LoadNumpy())
        return nullptr;
    try
    {
        return RasterToArray(raster, withChannelAxis);
    }
    catch (const std::bad_alloc&)
    {
        return PyErr_NoMemory();
    }
}

Raster Lumetra::GetRasterFromNumpyArray(PyObject* array)
{
    if (ReportUnavailable("GetRasterFromNumpyArray"))
        return Raster();
    InterpreterLock lock;
    if (!LoadNumpy())
        return Raster();
    try
    {
        return ArrayToRaster(array);
    }
    catch (const std::bad_alloc&)
    {
        PyErr_NoMemory();
        return Raster();
    }
}

void Lumetra::InitSkimage()
{
    if (ReportUnavailable("InitSkimage"))
        return;
    InterpreterLock lock;
    PyObject* searchPath = PySys_GetObject("path"); // borrowed
    if (!searchPath || !PyList_Check(searchPath))
    {
        Print(PRINT_ERROR, "InitSkimage: the interpreter has no module search path.");
        return;
    }
    const std::string folder = SB::FileSystem::GetAbsolutePath("python", SB::Location::ProgramFiles).string();
    PyObject* text = PyUnicode_DecodeUTF8(folder.data(), static_cast<Py_ssize_t>(folder.size()), "surrogateescape");
    if (!text || PyList_Append(searchPath, text) != 0)
        PyErr_Print();
    Py_XDECREF(text);
}

std::string Lumetra::RunPythonScript(const std::string& script, const std::vector<std::string>& arguments)
{
    Print(PRINT_WARNING, "RunPythonScript: running scripts is not part of this build; \"%s\" was not run.",
          script.c_str());
    (void)arguments;
    return std::string();
}

Raster Lumetra::SLIC(const Raster&, const Raster&, const glm::vec3&, float, int)
{
    Print(PRINT_WARNING, "SLIC: supervoxel segmentation is not part of this build.");
    return Raster();
}

std::string Lumetra::GetCapturedOutput()
{
    std::lock_guard<std::mutex> lock(CaptureMutex());
    return Capture();
}

void Lumetra::ClearCapturedOutput()
{
    std::lock_guard<std::mutex> lock(CaptureMutex());
    Capture().clear();
}

extern "C" PyObject* PyInit_logger()
{
    if (ReportUnavailable("PyInit_logger"))
        return nullptr;
    PyObject* module = PyModule_Create2(&g_loggerModule, PYTHON_ABI_VERSION);
    if (!module)
        return nullptr;
    if (PySys_SetObject("stdout", module) != 0 || PySys_SetObject("stderr", module) != 0)
    {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
