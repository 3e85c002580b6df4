// Voxel blocks (Raster), memory reservations and the render-scheme catalogue with its records.
// A Raster copy shares the voxel buffer of the raster it was copied from.

%{
#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
%}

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

    // Empty: no data, size (0, 0, 0).
    Raster();
    ~Raster();

    bool Valid() const;
    glm::ivec3 GetSize() const;
    Raster::DataType GetDataType() const;
    size_t GetDataSize() const;
    // The data's byte length plus 16.
    size_t size() const;
    // The address of scan line (y, z) inside the raster's own buffer, at the aligned stride
    // (bytes per voxel x size x rounded up to 4) or at the packed one; valid while the data lives.
    unsigned char* GetScanLinePtr(int y, int z, bool aligned = true);

    // Rasters by value are copies sharing the host raster's voxel buffer; results are new
    // rasters the host deletes.
    void AssignMemoryReservation(MemoryReservation reservation);
    void Clear(glm::ivec3 pos, glm::ivec3 size);
    static Raster Combine(Raster a, Raster b);
    static Raster Combine(Raster a, Raster b, Raster c);
    static Raster Combine(Raster a, Raster b, Raster c, Raster d);
    static Raster ConstructEmpty(Raster::DataType type, glm::ivec3 size);
    static Raster ConstructEmpty(Raster const& other);
    static Raster ConstructEmptyFileMapped(Raster::DataType type, glm::ivec3 size, std::string const& path);
    static Raster ConstructFromData(Raster::DataType type, glm::ivec3 size, std::shared_ptr< uint8_t > data);
    Raster ConvertTo8Bit() const;
    Raster ConvertTo16Bit() const;
    Raster ConvertToFloat() const;
    Raster Inverse() const;
    Raster ConvertToR16Bit(int channel) const;
    Raster ExtractChannel(int channel) const;
    Raster LinearTransform(float a, float b) const;
    Raster MirrorY();
    Raster Crop(glm::ivec3 pos, glm::ivec3 size) const;
    Raster DownSample2X(glm::ivec3 const& border = glm::ivec3(0, 0, 0)) const;
    Raster Resize(glm::ivec3 const& size, bool aligned = true);
    void Place(Raster const r, glm::ivec3 pos);
    void PlaceResized(Raster const r, glm::ivec3 pos, glm::ivec3 size);
    void Export(std::string path) const;
    void Import(std::string path);
    size_t GetBytesPerVoxel() const;
    static size_t GetBytesPerVoxel(Raster::DataType type);
    void SetDataType(Raster::DataType type);
    static glm::ivec3 GetMask(int i);
    size_t GetScanLineSize() const;
    size_t GetScanLineSizeAligned() const;
};

// A memory budget, called virtually. Reset takes two callbacks the host received from the
// engine (it has no constructor of them): the first runs on every reservation, the second when
// memory must be given back.
%nodefaultctor IMemoryReserverImpl;
class IMemoryReserverImpl
{
public:
    virtual ~IMemoryReserverImpl();

    virtual size_t GetLimit();
    virtual size_t GetUsed();
    virtual void Release(size_t bytes);
    virtual void SetLimit(size_t bytes);
    %extend {
        void Reserve(size_t additionalSpace) { $self->Reserve(additionalSpace); }
        void Reset(std::function< void () > onReserve, std::function< void () > purge)
        {
            $self->Reset([onReserve](size_t) { if (onReserve) onReserve(); }, purge);
        }
    }
};

// A reservation of size 0 holding no reserver.
// A reservation's copies share its data; its bytes go back when the last copy goes.
class MemoryReservation
{
public:
    MemoryReservation();
    ~MemoryReservation();

    MemoryReservation MakeAReservation(size_t size);
    MemoryReservation SplitOff(size_t size);
};

class RenderSchemes
{
public:
    RenderSchemes();
    ~RenderSchemes();

    class Render
    {
    public:
        Render();
        Render(std::string name, std::string fshader, std::string vshader, std::string defaultDefines);
        ~Render();

        struct Option
        {
        };
        struct Rule
        {
        };
        struct Variant
        {
        };
    };
};
