// Rasters: the class Raster (the engine's block of voxels; copies share the voxel buffer), the
// component types and channel counts of projects and readers with the module functions that
// pair them with raster types, the memory budget handles that rasters and project blocks carry,
// and the numpy exchange.
//
// Beyond the engine's own checks (an operation that cannot be done reports and returns an
// empty raster or writes nothing):
// - GetScanLinePtr refuses a line outside the raster, or a raster without voxels, with
//   IndexError: the pointer would lie outside the buffer;
// - MemoryReservation has a constructor (an empty reservation, which charges nothing), so that
//   scripts can call the block functions that take one; MemoryReserver has a destructor only, so
//   that the handle GetReserver returns is released when Python drops it.

%{
#include <cstdlib>
#include <stdexcept>

#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/raster.h"
#include "generated/pythonsupport.h"
#include "projectfileio/datatypes.h"
#include "projectfileio/projecthelpers.h"

namespace lumetra::python
{
// Lets other Python threads run for its lifetime. Nothing that belongs to Python may be touched
// meanwhile: the work must be on copies the wrapper holds.
class AllowThreads
{
public:
    AllowThreads() : m_state(PyEval_SaveThread()) {}
    ~AllowThreads() { PyEval_RestoreThread(m_state); }
    AllowThreads(const AllowThreads&) = delete;
    AllowThreads& operator=(const AllowThreads&) = delete;

private:
    PyThreadState* m_state;
};

inline void CheckScanLine(const Raster& raster, int y, int z)
{
    const glm::ivec3 size = raster.GetSize();
    const uint64_t needed = Raster::ComputeDataSize(raster.GetDataType(), size);
    if (!raster.GetData() || needed == 0 || raster.GetDataSize() < needed)
        throw std::out_of_range("the raster holds no voxels");
    if (y < 0 || y >= size.y || z < 0 || z >= size.z)
        throw std::out_of_range("line (" + std::to_string(y) + ", " + std::to_string(z) +
                                ") lies outside the raster's " + std::to_string(size.y) + " x " +
                                std::to_string(size.z) + " lines");
}
} // namespace lumetra::python
%}

// A value returned by a function whose type has no class: a bare pointer object that owns a
// copy and deletes it when it dies. Such objects never become instances of a shadow class.
%define %lumetra_opaque_result(Type...)
%typemap(out, noblock=1) Type {
  lumetra::python::GiveDestructor< Type >($&descriptor);
  $result = SWIG_NewPointerObj(%new_copy($1, Type), $&descriptor, SWIG_POINTER_OWN | SWIG_POINTER_NOSHADOW);
}
%enddef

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

%nodefaultctor MemoryReserver;
class MemoryReserver
{
public:
    ~MemoryReserver();
};

class MemoryReservation
{
public:
    // An empty reservation: the rasters and blocks given it are charged to no budget.
    MemoryReservation();
    ~MemoryReservation();
};

class Raster
{
public:
    enum DataType
    {
        R8 = 0,
        R16 = 1,
        R32 = 2,
        RG8 = 3,
        RG16 = 4,
        RG32 = 5,
        RGB8 = 6,
        RGB16 = 7,
        RGB32 = 8,
        RGBA8 = 9,
        RGBA16 = 10,
        RGBA32 = 11,
        RF = 12,
        RGF = 13,
        RGBF = 14,
        RGBAF = 15,
        RHF = 16,
        RGHF = 17,
        RGBHF = 18,
        RGBAHF = 19
    };

    Raster();
    ~Raster();

    size_t GetBytesPerVoxel() const;
    static size_t GetBytesPerVoxel(Raster::DataType type);
    bool Valid() const;
    glm::ivec3 GetSize() const;
    size_t GetDataSize() const;
    size_t GetScanLineSizeAligned() const;
    size_t GetScanLineSize() const;
    void SetDataType(Raster::DataType type);
    Raster::DataType GetDataType() const;
    static Raster ConstructEmpty(Raster::DataType type, glm::ivec3 size);
    static Raster ConstructEmpty(Raster const& other);
    static Raster ConstructFromData(Raster::DataType type, glm::ivec3 size, std::shared_ptr< unsigned char > data);
    static Raster ConstructEmptyFileMapped(Raster::DataType type, glm::ivec3 size, std::string const& path);
    void Place(Raster raster, glm::ivec3 position);
    void PlaceResized(Raster raster, glm::ivec3 position, glm::ivec3 size);
    Raster Crop(glm::ivec3 position, glm::ivec3 size) const;
    Raster DownSample2X(glm::ivec3 const& border = glm::ivec3(0, 0, 0)) const;
    static glm::ivec3 GetMask(int index);
    static Raster Combine(Raster a, Raster b);
    static Raster Combine(Raster a, Raster b, Raster c);
    static Raster Combine(Raster a, Raster b, Raster c, Raster d);
    Raster ExtractChannel(int channel) const;
    Raster Inverse() const;
    Raster ConvertTo8Bit() const;
    Raster ConvertTo16Bit() const;
    Raster ConvertToFloat() const;
    Raster ConvertToR16Bit(int channel) const;
    Raster Resize(glm::ivec3 const& size, bool aligned = true);
    Raster LinearTransform(float scale, float offset) const;
    Raster MirrorY();
    void Clear(glm::ivec3 position, glm::ivec3 size);
    void Export(std::string path) const;
    void Import(std::string path);
    void AssignMemoryReservation(MemoryReservation reservation);
    size_t size() const;

    %extend {
        // The address of scan line (y, z), at the aligned stride or the packed line size.
        void* GetScanLinePtr(int y, int z, bool aligned = true)
        {
            lumetra::python::CheckScanLine(*$self, y, z);
            return $self->GetScanLinePtr(y, z, aligned);
        }
    }
};

namespace ProjectIO
{
Raster::DataType DataTypeAndChannelToRasterType(ProjectIO::DataType type, ProjectIO::Channels channels);
void RasterTypeToDataTypeAndChannel(Raster::DataType rasterType, ProjectIO::DataType& type, ProjectIO::Channels& channels);
std::string GetDataTypeAsString(ProjectIO::DataType type);
}

// The numpy exchange (generated/pythonsupport.h). GetRasterFromNumpyArray takes any object and
// raises for one that is no fitting array; both keep the interpreter lock.
%exception GetRasterFromNumpyArray {
  try {
    $action
  } catch (...) {
    lumetra::python::RaiseCurrentException();
    SWIG_fail;
  }
  if (PyErr_Occurred()) {
    SWIG_fail;
  }
}

namespace Lumetra
{
PyObject* GetRasterAsNumpyArray(Raster const& raster, bool withChannelAxis = true);
Raster GetRasterFromNumpyArray(PyObject* array);
Raster SLIC(Raster const& image, Raster const& mask, glm::vec3 const& spacing, float compactness, int superVoxels);
std::string RunPythonScript(std::string const& script,
                            std::vector< std::string,std::allocator< std::string > > const& arguments);
void InitSkimage();
}

// The enumerations of classes (Raster_R8, IFile_FILE_READ, DirectoryDescription_TIFF, ...) are
// attributes of their classes in the shadow module (Raster.R8); like every other constant they
// are also re-exported under their own names.
%pythoncode %{
def _reexport_constants():
    for name, value in vars(_lumetra).items():
        if isinstance(value, int) and not name.startswith("_") and name not in globals():
            globals()[name] = value
_reexport_constants()
del _reexport_constants
%}
