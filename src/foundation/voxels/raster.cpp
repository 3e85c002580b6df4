/*
 * Builds rasters in their several kinds of storage (heap, adopted pointer, file mapping) and
 * answers the size and address questions the other raster sources rely on. Byte lengths come from
 * one calculation, ComputeDataSize, and voxel addresses from GetScanLinePtr, so layout is decided
 * in those two places. The buffer is held by a shared pointer whose deleter matches the way the
 * memory was obtained, so dropping the last copy frees or unmaps it. A length of 0 marks a raster
 * without usable voxels, and a failed or moved-from raster is left in that state.
 */
#include "foundation/voxels/raster.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "foundation/voxels/rasterdetail.h"
#include "logging.h"
#include "misc/checkedsize.h"

namespace
{
// Both tables are indexed by the DataType value, so their entries must stay in the order of the
// enumeration: RGB16 is 7 and finds 6 bytes and 3 channels.
constexpr uint8_t kBytesPerVoxel[20] = {1, 2, 4, 2, 4, 8, 3, 6, 12, 4, 8, 16, 4, 8, 12, 16, 2, 4, 6, 8};
constexpr uint8_t kChannels[20] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 1, 2, 3, 4, 1, 2, 3, 4};

// The enumeration has int32_t beneath it and can hold any number, for instance through a cast;
// this test keeps such values from indexing past the tables.
bool KnownType(Raster::DataType type) { return type >= Raster::R8 && type <= Raster::RGBAHF; }

// Takes over memory from calloc or malloc only, since the deleter calls free.
std::shared_ptr<uint8_t> Adopt(void* memory)
{
    if (!memory)
        throw std::bad_alloc();
    return std::shared_ptr<uint8_t>(static_cast<uint8_t*>(memory), [](uint8_t* p) { std::free(p); });
}
} // namespace

std::shared_ptr<uint8_t> RasterDetail::AllocateZeroed(uint64_t length)
{
    // calloc may return null for 0 bytes, which Adopt would take for exhausted memory.
    if (length == 0)
        return nullptr;
    // calloc hands out fresh large blocks as untouched zero pages, so zero-filling costs
    // nothing until the voxels are written.
    return Adopt(std::calloc(static_cast<size_t>(length), 1));
}

std::shared_ptr<uint8_t> RasterDetail::AllocateUninitialised(uint64_t length)
{
    if (length == 0)
        return nullptr;
    return Adopt(std::malloc(static_cast<size_t>(length)));
}

// The length is computed afresh, so surplus bytes of a longer source are left behind. Reservation
// and mapping flag keep their defaults, as the copy is a plain heap raster.
Raster Raster::ConstructCopy(const Raster& other)
{
    Raster r;
    r.m_dataType = other.m_dataType;
    r.m_size = other.m_size;
    r.m_dataSize = ComputeDataSize(other.m_dataType, other.m_size);
    r.m_data = RasterDetail::AllocateUninitialised(r.m_dataSize);
    if (r.m_dataSize)
        std::memcpy(r.m_data.get(), other.m_data.get(), r.m_dataSize);
    return r;
}

Raster::Raster() = default;

Raster::~Raster()
{
    // Members are destroyed in reverse order of declaration, which would release m_reservation
    // before m_data without this explicit reset.
    m_data.reset();
}

Raster::Raster(Raster&& other) noexcept
    : m_data(std::move(other.m_data)), m_dataSize(other.m_dataSize), m_reservation(std::move(other.m_reservation)),
      m_fileMapped(other.m_fileMapped), m_size(other.m_size), m_dataType(other.m_dataType)
{
    // The source keeps its size and type but no buffer, so it must not claim to be valid.
    other.m_dataSize = 0;
    other.m_reservation = MemoryReservation();
}

Raster& Raster::operator=(Raster&& other) noexcept
{
    if (this != &other)
    {
        // The old buffer is let go before the old reservation is replaced, the same order as in
        // the destructor.
        m_data = std::move(other.m_data);
        m_dataSize = other.m_dataSize;
        m_reservation = std::move(other.m_reservation);
        m_fileMapped = other.m_fileMapped;
        m_size = other.m_size;
        m_dataType = other.m_dataType;
        other.m_dataSize = 0;
        other.m_reservation = MemoryReservation();
    }
    return *this;
}

size_t Raster::GetBytesPerVoxel(DataType type) { return KnownType(type) ? kBytesPerVoxel[type] : 0; }

int Raster::GetChannelCount(DataType type) { return KnownType(type) ? kChannels[type] : 0; }

// An RGB8 raster of 5 x 2 x 3 has 15-byte lines padded to 16, so 16 * 3 * 2 = 96 bytes.
uint64_t Raster::ComputeDataSize(DataType type, glm::ivec3 size)
{
    // A negative axis would turn into a huge unsigned factor in the product below.
    if (size.x < 0 || size.y < 0 || size.z < 0)
        return 0;
    // The stride cannot wrap (at most 2^31 voxels of 16 bytes); the product of the three can.
    const uint64_t stride = (static_cast<uint64_t>(size.x) * GetBytesPerVoxel(type) + 3) & ~uint64_t(3);
    return SB::CheckedProduct({stride, static_cast<uint64_t>(size.z), static_cast<uint64_t>(size.y)}).value_or(0);
}

// Changing the type with SetDataType can make this false, because the stored length stays as it
// was.
bool Raster::Valid() const { return m_dataSize != 0 && m_dataSize == ComputeDataSize(m_dataType, m_size); }

// Looser than Valid in accepting a longer buffer or an axis of 0, stricter in asking for a buffer
// pointer when there are voxels.
bool Raster::HoldsFullBuffer() const
{
    // A value outside the enumeration has no voxel layout: nothing can be read or written.
    if (!KnownType(m_dataType))
        return false;
    const uint64_t needed = ComputeDataSize(m_dataType, m_size);
    if (needed == 0)
        // Nothing to address, unless the length did not fit in 64 bits: then nothing can be.
        return m_size.x == 0 || m_size.y == 0 || m_size.z == 0;
    return m_data && m_dataSize >= needed;
}

size_t Raster::GetScanLineSize() const { return GetBytesPerVoxel() * static_cast<size_t>(m_size.x); }

size_t Raster::GetScanLineSizeAligned() const { return (GetScanLineSize() + 3) & ~size_t(3); }

uint8_t* Raster::GetScanLinePtr(int y, int z, bool aligned)
{
    const size_t stride = aligned ? GetScanLineSizeAligned() : GetScanLineSize();
    // With size.y 4, line (1, 2) starts 2 * 4 + 1 = 9 strides into the buffer.
    return m_data.get() + (static_cast<size_t>(z) * m_size.y + y) * stride;
}

const uint8_t* Raster::GetScanLinePtr(int y, int z, bool aligned) const
{
    return const_cast<Raster*>(this)->GetScanLinePtr(y, z, aligned);
}

glm::ivec3 Raster::GetMask(int i)
{
    if (i < 0 || i > 7)
        return glm::ivec3(-1000, -1000, -1000);
    return glm::ivec3(i & 1, (i >> 1) & 1, (i >> 2) & 1);
}

Raster Raster::ConstructEmpty(DataType type, glm::ivec3 size)
{
    Raster r;
    r.m_dataType = type;
    r.m_size = size;
    r.m_dataSize = ComputeDataSize(type, size);
    r.m_data = RasterDetail::AllocateZeroed(r.m_dataSize);
    return r;
}

Raster Raster::ConstructEmpty(const Raster& other)
{
    // The copy brings type, size and reservation along and shares other's buffer until m_data is
    // replaced below, so other's voxels are not touched.
    Raster r(other);
    r.m_fileMapped = false;
    r.m_dataSize = ComputeDataSize(other.m_dataType, other.m_size);
    r.m_data = RasterDetail::AllocateZeroed(r.m_dataSize);
    return r;
}

Raster Raster::ConstructFromData(DataType type, glm::ivec3 size, std::shared_ptr<uint8_t> data)
{
    Raster r;
    r.m_dataType = type;
    r.m_size = size;
    // The length is derived from type and size, not measured: the caller answers for data being
    // that long.
    r.m_dataSize = ComputeDataSize(type, size);
    r.m_data = std::move(data);
    return r;
}

Raster Raster::ConstructEmptyFileMapped(DataType type, glm::ivec3 size, const std::string& path)
{
    // m_dataSize stays 0 until the mapping exists, so each early return gives an invalid raster.
    Raster r;
    r.m_size = size;
    r.m_dataType = type;
    const uint64_t length = ComputeDataSize(type, size);

    // Exclusive creation: an existing file is never mapped over and never deleted.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Saved at once, because reporting may itself change errno.
    const int openError = errno;
    RASTER_ASSERT(fd >= 0, "Could not create file %s for mapping (%d).\n", path.c_str(), openError);
    if (fd < 0)
        return r;

    auto discard = [&](void) {
        ::close(fd);
        ::unlink(path.c_str());
    };

    // Extending the new file makes it read as zeros, which supplies the zero fill, and gives the
    // mapping real file bytes behind it.
    const bool sized = length != 0 && ::ftruncate(fd, static_cast<off_t>(length)) == 0;
    const int sizeError = length == 0 ? EINVAL : errno;
    RASTER_ASSERT(sized, "Could not create file mapping object (%d).\n", sizeError);
    if (!sized)
    {
        discard();
        return r;
    }

    void* pBuf = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int mapError = errno;
    RASTER_ASSERT(pBuf != MAP_FAILED, "Could not map view of file (%d).\n", mapError);
    if (pBuf == MAP_FAILED)
    {
        discard();
        return r;
    }

    // The last holder of the buffer unmaps it, closes the file and deletes it: this raster
    // created the file, so nobody else's data goes with it.
    r.m_data = std::shared_ptr<uint8_t>(static_cast<uint8_t*>(pBuf), [fd, path, length](uint8_t* view) {
        ::munmap(view, static_cast<size_t>(length));
        ::close(fd);
        ::unlink(path.c_str());
    });
    r.m_dataSize = length;
    r.m_fileMapped = true;
    return r;
}

void Raster::AssignMemoryReservation(MemoryReservation reservation)
{
    // Splits off the length as it is now, so the buffer must be in place before this is called.
    m_reservation = reservation.SplitOff(m_dataSize);
}

// Compares single bytes at index x, hence the R8 requirement; the type is not tested here.
uint8_t GetRegionMaximum(const Raster& raster, glm::ivec3 min, glm::ivec3 max)
{
    uint8_t best = 0;
    if (!raster.GetData())
        return best;
    for (int z = min.z; z < max.z; ++z)
        for (int y = min.y; y < max.y; ++y)
        {
            const uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = min.x; x < max.x; ++x)
                best = row[x] > best ? row[x] : best;
        }
    return best;
}
