// Raster operations: clearing, cropping, placing, resampling, halving, channel joins and
// splits, and component conversions. Requests that would read or write outside a buffer are
// reported and do nothing (or give a default, invalid raster).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <type_traits>

#include <glm/vector_relational.hpp>

#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterdetail.h"
#include "misc/systeminfo.h"
#include "projectfileio/datatypes.h"

namespace
{
// Zeros pass, so an empty box counts as a proper request.
bool NonNegative(glm::ivec3 pos, glm::ivec3 size)
{
    return glm::all(glm::greaterThanEqual(pos, glm::ivec3(0))) && glm::all(glm::greaterThanEqual(size, glm::ivec3(0)));
}

// The far edge is exclusive: along an axis of 8, position 6 with size 2 fits and position 7 with
// size 2 does not.
bool BoxFits(glm::ivec3 pos, glm::ivec3 size, glm::ivec3 outer)
{
    return NonNegative(pos, size) && glm::all(glm::lessThanEqual(size + pos, outer));
}

// Drops the channel count and keeps the component type. The Combine overloads treat a result below
// 0 as no component type at all.
ProjectIO::DataType ComponentType(Raster::DataType type)
{
    ProjectIO::DataType component;
    ProjectIO::Channels channels;
    ProjectIO::RasterTypeToDataTypeAndChannel(type, component, channels);
    return component;
}

// Component types the conversions handle: every type but half floats.
bool IntegerOrFloat(ProjectIO::DataType type)
{
    return type == ProjectIO::UINT8 || type == ProjectIO::UINT16 || type == ProjectIO::UINT32 ||
           type == ProjectIO::FLOAT;
}

// Widening the first factor makes the whole product 64-bit: 2048 x 2048 x 2048 is 8589934592, more
// than an int holds. A negative axis counts as no voxels, so callers can use 0 as their one test
// before dividing by a size.
int64_t VoxelCount(glm::ivec3 size)
{
    if (!NonNegative(glm::ivec3(0), size))
        return 0;
    return int64_t(size.x) * size.y * size.z;
}

// Copies count elements of N bytes from src (every srcStep bytes) to dst (every dstStep bytes).
template <size_t N>
void StridedCopyN(uint8_t* __restrict dst, size_t dstStep, const uint8_t* __restrict src, size_t srcStep, int count)
{
    // N is a compile-time constant, so each memcpy can become a plain load and store. Source and
    // destination must not overlap, as __restrict promises.
    for (int i = 0; i < count; ++i)
        std::memcpy(dst + i * dstStep, src + i * srcStep, N);
}

// Turns the run-time width into a fixed-width copy. The cases are the voxel widths of the raster
// types; another width takes the slower loop at the end with the same result.
void StridedCopy(uint8_t* dst, size_t dstStep, const uint8_t* src, size_t srcStep, size_t n, int count)
{
    switch (n)
    {
    case 1: StridedCopyN<1>(dst, dstStep, src, srcStep, count); return;
    case 2: StridedCopyN<2>(dst, dstStep, src, srcStep, count); return;
    case 3: StridedCopyN<3>(dst, dstStep, src, srcStep, count); return;
    case 4: StridedCopyN<4>(dst, dstStep, src, srcStep, count); return;
    case 6: StridedCopyN<6>(dst, dstStep, src, srcStep, count); return;
    case 8: StridedCopyN<8>(dst, dstStep, src, srcStep, count); return;
    case 12: StridedCopyN<12>(dst, dstStep, src, srcStep, count); return;
    case 16: StridedCopyN<16>(dst, dstStep, src, srcStep, count); return;
    default:
        for (int i = 0; i < count; ++i)
            std::memcpy(dst + i * dstStep, src + i * srcStep, n);
    }
}

// Applies op to every component of src, writing dst; both rasters have the same size and
// channel count and are walked row by row at their aligned strides.
template <typename Src, typename Dst, typename Op>
void MapComponents(const Raster& src, Raster& dst, Op op)
{
    // The caller must have checked that both buffers are full, since lines are addressed without
    // bounds tests. Only components are visited, so the padding at the end of a line in dst keeps
    // what it held.
    const glm::ivec3 size = src.GetSize();
    const int count = size.x * Raster::GetChannelCount(src.GetDataType());
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const Src* __restrict in = reinterpret_cast<const Src*>(src.GetScanLinePtr(y, z));
            Dst* __restrict out = reinterpret_cast<Dst*>(dst.GetScanLinePtr(y, z));
            for (int i = 0; i < count; ++i)
                out[i] = op(in[i]);
        }
}

// Float to an unsigned integer type: truncated toward zero and clamped to the type's range;
// NaN gives 0.
template <typename Dst>
inline Dst ClampToUnsigned(float v)
{
    // Exact for 8 and 16 bits (255 and 65535). The 32-bit maximum rounds up to 4294967296 as a
    // float, which is why that width has its own branch and does not use this value.
    constexpr float top = static_cast<float>(std::numeric_limits<Dst>::max());
    // Written as a negated comparison because every comparison with NaN is false; NaN therefore
    // leaves here with 0, as do negative values.
    if (!(v > 0.0f))
        return 0;
    if constexpr (sizeof(Dst) >= 4)
    {
        // 2^32 is the first float out of range; the largest float below it, 4294967040, still fits
        // and goes through the cast.
        if (v >= 4294967296.0f)
            return std::numeric_limits<Dst>::max();
        return static_cast<Dst>(static_cast<uint64_t>(v));
    }
    else
    {
        // Clamping comes before the cast because converting an out-of-range float to an integer is
        // undefined. For uint8_t, 300.7 becomes 255 and 254.9 becomes 254.
        v = v < top ? v : top;
        return static_cast<Dst>(static_cast<int32_t>(v));
    }
}

// Factors that bring integer components to the range 0 to 1. The 8-bit and 16-bit ones divide by
// the largest value, so 255 and 65535 land at about 1; the 32-bit one divides by 2^32.
constexpr float kInv255 = 0.003921569f;
constexpr float kInv65535 = 1.5259022e-5f;
constexpr float kInv2Pow32 = 2.3283064e-10f;

// One 2x2x2 halving pass over components of type T and C channels; Acc holds the sums. The rs
// halved voxels go into dst at at.
template <typename T, typename Acc, int C>
void HalveRows(const Raster& src, Raster& dst, glm::ivec3 at, glm::ivec3 rs, glm::ivec3 border)
{
    // Cells before this index average two columns; the last border.x cells use their first column
    // twice. With rs.x 4 and border.x 1 it is 3: cell 2 reads columns 4 and 5, cell 3 reads column
    // 6 twice. The clamp keeps a negative or oversized border within the row.
    const int interiorX = std::clamp(rs.x - border.x, 0, rs.x);
    for (int cz = 0; cz < rs.z; ++cz)
    {
        const int z0 = 2 * cz;
        // In the border the second slice is the first one again, so c and d repeat a and b. The
        // sum still has eight terms and the division by 8 stays right.
        const int z1 = cz < rs.z - border.z ? z0 + 1 : z0;
        for (int cy = 0; cy < rs.y; ++cy)
        {
            const int y0 = 2 * cy;
            const int y1 = cy < rs.y - border.y ? y0 + 1 : y0;
            // The four source lines of one output line: a and b lie in slice z0, c and d in slice
            // z1, with y0 before y1 in each pair.
            const T* __restrict a = reinterpret_cast<const T*>(src.GetScanLinePtr(y0, z0));
            const T* __restrict b = reinterpret_cast<const T*>(src.GetScanLinePtr(y1, z0));
            const T* __restrict c = reinterpret_cast<const T*>(src.GetScanLinePtr(y0, z1));
            const T* __restrict d = reinterpret_cast<const T*>(src.GetScanLinePtr(y1, z1));
            // GetScanLinePtr gives the start of the line; at.x is added afterwards in components,
            // because out is already a pointer to T.
            T* __restrict out = reinterpret_cast<T*>(dst.GetScanLinePtr(at.y + cy, at.z + cz)) + size_t(at.x) * C;
            auto cell = [&](int cx, int x0, int x1) {
                for (int k = 0; k < C; ++k)
                {
                    // Channels are interleaved, so channel k of column x is component x * C + k.
                    const int i0 = x0 * C + k, i1 = x1 * C + k;
                    // The sum in the corner order of Raster::GetMask: x fastest, then y, then z.
                    Acc s = Acc(a[i0]) + Acc(a[i1]) + Acc(b[i0]) + Acc(b[i1]) + Acc(c[i0]) + Acc(c[i1]) + Acc(d[i0]) +
                            Acc(d[i1]);
                    // Integers add 4 before the shift to round to nearest: a sum of 12 (average
                    // 1.5) gives 16 >> 3 = 2, a sum of 11 (1.375) gives 15 >> 3 = 1.
                    if constexpr (std::is_floating_point_v<T>)
                        out[cx * C + k] = s * 0.125f;
                    else
                        out[cx * C + k] = static_cast<T>((s + 4) >> 3); // halves round up
                }
            };
            // Splitting the row in two keeps the border decision out of the loop over the interior
            // cells.
            for (int cx = 0; cx < interiorX; ++cx)
                cell(cx, 2 * cx, 2 * cx + 1);
            for (int cx = interiorX; cx < rs.x; ++cx)
                cell(cx, 2 * cx, 2 * cx);
        }
    }
}

// Makes the channel count a template argument, so the loop over channels in HalveRows has a fixed
// length. A count outside 1 to 4 writes nothing.
template <typename T, typename Acc>
void HalveByChannels(const Raster& src, Raster& dst, glm::ivec3 at, glm::ivec3 rs, glm::ivec3 border)
{
    switch (Raster::GetChannelCount(src.GetDataType()))
    {
    case 1: HalveRows<T, Acc, 1>(src, dst, at, rs, border); break;
    case 2: HalveRows<T, Acc, 2>(src, dst, at, rs, border); break;
    case 3: HalveRows<T, Acc, 3>(src, dst, at, rs, border); break;
    case 4: HalveRows<T, Acc, 4>(src, dst, at, rs, border); break;
    default: break;
    }
}
// Paces writes into file-mapped rasters: after every kCheckEvery bytes written (and after every
// row while memory is tight) it reads the system memory load and sleeps 10 ms when it is at
// 96 percent or more. Reading the load costs a read of /proc, too much to do for every row.
class MemoryPressureWait
{
public:
    void AfterWriting(size_t bytes)
    {
        // Bytes add up over calls, so many short rows cost no more checks than a few long ones.
        m_written += bytes;
        // Once memory was found tight, each further row checks again until the load has dropped
        // below the limit.
        if (!m_tight && m_written < kCheckEvery)
            return;
        m_written = 0;
        m_tight = GetSystemMemoryStatus().memoryLoad >= 96;
        // One sleep per call and no loop: writing slows down under lasting pressure but still goes
        // forward.
        if (m_tight)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    static constexpr size_t kCheckEvery = size_t(1) << 20;
    size_t m_written = kCheckEvery; // the first row checks
    bool m_tight = false;
};
} // namespace

// Zeroes the box line by line, leaving voxels outside it and the line padding untouched.
void Raster::Clear(glm::ivec3 pos, glm::ivec3 size)
{
    RASTER_ASSERT(glm::all(glm::lessThanEqual(size + pos, GetSize())), "Can not clear region, out of bounds!");
    RASTER_ASSERT(NonNegative(pos, size), "Can not clear region, out of bounds!");
    RASTER_ASSERT(HoldsFullBuffer(), "Raster buffer is shorter than its size!");
    // The asserts above report what is wrong; this test is what ends the call before a byte is
    // written.
    if (!BoxFits(pos, size, GetSize()) || !HoldsFullBuffer())
        return;
    const size_t bpv = GetBytesPerVoxel();
    for (int z = pos.z; z < pos.z + size.z; ++z)
        for (int y = pos.y; y < pos.y + size.y; ++y)
            std::memset(GetScanLinePtr(y, z) + pos.x * bpv, 0, size.x * bpv);
}

Raster Raster::Crop(glm::ivec3 pos, glm::ivec3 size) const
{
    RASTER_ASSERT(glm::all(glm::lessThanEqual(size + pos, GetSize())), "Can not crop, out of bounds!");
    RASTER_ASSERT(NonNegative(pos, size), "Can not crop, out of bounds!");
    RASTER_ASSERT(HoldsFullBuffer(), "Raster buffer is shorter than its size!");
    if (!BoxFits(pos, size, GetSize()) || !HoldsFullBuffer())
        return Raster();

    // The whole raster is asked for: one block copy replaces the line loop, and the result still
    // has a buffer of its own.
    if (pos == glm::ivec3(0) && size == GetSize())
        return ConstructCopy(*this);
    // The result lives on the heap even when this raster is file-mapped. A box with an axis of 0
    // gives a raster of that size without voxels.
    Raster result = ConstructEmpty(GetDataType(), size);
    const size_t bpv = GetBytesPerVoxel();
    // Only the start of a line is shifted by pos.x; the result's lines have their own, usually
    // shorter, stride.
    for (int i = 0; i < size.z; ++i)
        for (int j = 0; j < size.y; ++j)
            std::memcpy(result.GetScanLinePtr(j, i), GetScanLinePtr(pos.y + j, pos.z + i) + pos.x * bpv, bpv * size.x);
    // A mapped raster's pages need no unlocking here: the kernel pages them out by itself.
    return result;
}

// Copies r into this raster with its lowest corner at pos. Unlike most operations here it also
// takes rasters with packed lines, so it works out the stride of each side instead of relying on
// HoldsFullBuffer.
void Raster::Place(Raster r, glm::ivec3 pos)
{
    // A difference in type is reported, but only a difference in voxel width ends the call: R16
    // voxels placed into an RHF raster are copied bit for bit.
    RASTER_ASSERT(r.m_dataType == m_dataType, "Different datatypes!");
    RASTER_ASSERT(glm::all(glm::lessThanEqual(r.GetSize() + pos, GetSize())), "Can not place, out of bounds!");
    RASTER_ASSERT(NonNegative(pos, r.GetSize()), "Can not place, out of bounds!");
    // Voxels of another width would run past the rows: nothing is copied then.
    if (r.GetBytesPerVoxel() != GetBytesPerVoxel())
        return;

    // Equal size, voxel width and byte length mean the same line layout on both sides, so the
    // buffers can be copied as one block, padding included.
    if (pos == glm::ivec3(0) && r.GetSize() == GetSize() && r.m_dataSize == m_dataSize)
    {
        if (m_dataSize && r.GetData() && GetData())
            std::memcpy(GetData(), r.GetData(), m_dataSize);
        return;
    }
    // Leaving on an empty r also protects rowStride, which divides by size.y and size.z. A box
    // with voxels that fits means this raster has no axis of 0 either.
    if (!BoxFits(pos, r.GetSize(), GetSize()) || VoxelCount(r.GetSize()) == 0)
        return;

    // A raster whose byte length per row is not a multiple of 4 holds packed rows.
    auto rowStride = [](const Raster& x) {
        // An RGB8 raster of 5 x 2 x 1 has 30 bytes when packed: 15 per line, not a multiple of 4,
        // so the stride is 15. Padded it has 32 bytes, 16 per line, and the stride is 16. When a
        // packed line is already a multiple of 4, both strides are the same.
        const size_t perRow = x.m_dataSize / size_t(x.m_size.y) / size_t(x.m_size.z);
        return perRow % 4 != 0 ? x.GetScanLineSize() : x.GetScanLineSizeAligned();
    };
    auto covers = [](const Raster& x, size_t stride) {
        const size_t rows = size_t(x.m_size.y) * size_t(x.m_size.z);
        // The last line needs no padding behind it, so the 5 x 2 x 1 example at stride 16 is
        // covered by 16 + 15 = 31 bytes.
        return x.GetData() && x.m_dataSize >= (rows - 1) * stride + x.GetScanLineSize();
    };
    const size_t srcStride = rowStride(r);
    const size_t dstStride = rowStride(*this);
    RASTER_ASSERT(covers(r, srcStride) && covers(*this, dstStride), "Raster buffer is shorter than its size!");
    if (!covers(r, srcStride) || !covers(*this, dstStride))
        return;

    const size_t bpv = GetBytesPerVoxel();
    // Voxel bytes only, so a line placed at the right edge does not write past the voxels of its
    // target line.
    const size_t line = bpv * r.m_size.x;
    const glm::ivec3 rs = r.GetSize();
    // Lives outside the loops so that its byte count carries over from line to line and slice to
    // slice.
    MemoryPressureWait wait;
    for (int i = 0; i < rs.z; ++i)
        for (int j = 0; j < rs.y; ++j)
        {
            const uint8_t* from = r.GetData() + (size_t(i) * rs.y + j) * srcStride;
            // The target line is counted with this raster's size.y and stride, the source line
            // above with those of r; mixing them up would shear the image.
            uint8_t* to = GetData() + (size_t(pos.z + i) * m_size.y + pos.y + j) * dstStride + pos.x * bpv;
            std::memcpy(to, from, line);
            // Writing a mapped file faster than the system can page it out would starve the
            // machine of memory: wait while the memory load is high.
            if (m_fileMapped)
                wait.AfterWriting(line);
        }
}

// Fills the box [pos, pos + size) with r scaled to that size by nearest-voxel sampling. No values
// are blended, so voxels are copied as bytes and the component type does not matter.
void Raster::PlaceResized(Raster r, glm::ivec3 pos, glm::ivec3 size)
{
    RASTER_ASSERT(r.m_dataType == m_dataType, "Different datatypes!");
    RASTER_ASSERT(glm::all(glm::lessThanEqual(size + pos, GetSize())), "Can not place, out of bounds!");
    RASTER_ASSERT(NonNegative(pos, size), "Can not place, out of bounds!");
    RASTER_ASSERT(HoldsFullBuffer() && r.HoldsFullBuffer(), "Raster buffer is shorter than its size!");
    if (r.GetBytesPerVoxel() != GetBytesPerVoxel() || !BoxFits(pos, size, GetSize()) || !HoldsFullBuffer() ||
        !r.HoldsFullBuffer())
        return;

    // Nothing to scale and the whole raster is the target. Both buffers are at least the computed
    // length but may be longer, hence the smaller of the two lengths.
    if (pos == glm::ivec3(0) && r.GetSize() == size && size == GetSize())
    {
        if (m_dataSize)
            std::memcpy(GetData(), r.GetData(), std::min(m_dataSize, r.m_dataSize));
        return;
    }
    // An empty target box is a valid request with nothing to do and returns silently, also keeping
    // the division below from seeing 0. An empty source for a box with voxels is reported instead.
    if (VoxelCount(size) == 0)
        return;
    RASTER_ASSERT(VoxelCount(r.GetSize()) != 0, "Nothing to place!");
    if (VoxelCount(r.GetSize()) == 0)
        return;

    // Source voxels per target voxel on each axis: above 1 when shrinking, below 1 when enlarging.
    const glm::vec3 s = glm::vec3(r.GetSize()) / glm::vec3(size);
    const glm::ivec3 last = r.GetSize() - 1;
    const size_t bpv = GetBytesPerVoxel();
    for (int i = 0; i < size.z; ++i)
    {
        // Samples at the centre of the target voxel. Shrinking 4 to 2 gives a step of 2 and picks
        // 1 and 3; enlarging 2 to 4 gives a step of 0.5 and picks 0, 0, 1, 1. The minimum keeps
        // float rounding from reaching one past the last voxel.
        const int sz = std::min(int(s.z * (i + 0.5f)), last.z);
        for (int j = 0; j < size.y; ++j)
        {
            const int sy = std::min(int(s.y * (j + 0.5f)), last.y);
            const uint8_t* from = r.GetScanLinePtr(sy, sz);
            uint8_t* to = GetScanLinePtr(pos.y + j, pos.z + i) + pos.x * bpv;
            for (int k = 0; k < size.x; ++k)
            {
                const int sx = std::min(int(s.x * (k + 0.5f)), last.x);
                std::memcpy(to + k * bpv, from + sx * bpv, bpv);
            }
        }
    }
}

// Scales the whole raster into a new one with the sampling rule of PlaceResized, leaving this
// raster as it is.
Raster Raster::Resize(const glm::ivec3& size, bool aligned)
{
    RASTER_ASSERT(HoldsFullBuffer(), "Raster buffer is shorter than its size!");
    if (!HoldsFullBuffer())
        return Raster();
    Raster result = ConstructEmpty(GetDataType(), size);
    // With no voxels on either side the zero-filled result is returned as it is; going on would
    // divide by an axis of 0 or sample from an empty source.
    if (VoxelCount(size) == 0 || VoxelCount(GetSize()) == 0)
        return result;

    const glm::vec3 s = glm::vec3(GetSize()) / glm::vec3(size);
    const glm::ivec3 last = GetSize() - 1;
    const size_t bpv = GetBytesPerVoxel();
    for (int i = 0; i < size.z; ++i)
    {
        const int sz = std::min(int(s.z * (i + 0.5f)), last.z);
        for (int j = 0; j < size.y; ++j)
        {
            const int sy = std::min(int(s.y * (j + 0.5f)), last.y);
            // The flag applies to both rasters: when it is false, lines are read and written at
            // the packed size. The result's buffer is allocated for padded lines, so packed ones
            // always fit and any rest at its end stays zero.
            const uint8_t* from = GetScanLinePtr(sy, sz, aligned);
            uint8_t* to = result.GetScanLinePtr(j, i, aligned);
            for (int k = 0; k < size.x; ++k)
            {
                const int sx = std::min(int(s.x * (k + 0.5f)), last.x);
                std::memcpy(to + k * bpv, from + sx * bpv, bpv);
            }
        }
    }
    return result;
}

Raster Raster::MirrorY()
{
    RASTER_ASSERT(HoldsFullBuffer(), "Raster buffer is shorter than its size!");
    if (!HoldsFullBuffer())
        return Raster();
    // A new zero-filled buffer of the same type and size that also shares this raster's
    // reservation handle.
    Raster result = ConstructEmpty(*this);
    const size_t stride = GetScanLineSizeAligned();
    // Reverses the order of lines inside each slice: with 4 lines, 0 goes to 3 and 1 to 2. Slices
    // keep their order, and whole strides are copied, padding included.
    for (int z = 0; z < m_size.z; ++z)
        for (int y = 0; y < m_size.y; ++y)
            std::memcpy(result.GetScanLinePtr(m_size.y - 1 - y, z), GetScanLinePtr(y, z), stride);
    return result;
}

Raster Raster::DownSample2X(const glm::ivec3& border) const
{
    RASTER_ASSERT(HoldsFullBuffer(), "Raster buffer is shorter than its size!");
    if (!HoldsFullBuffer())
        return Raster();
    // Integer halving drops the odd remainder: 5 x 4 x 4 gives 2 x 2 x 2 and column 4 is not read.
    // An axis of 1 becomes 0, and the result then has no voxels.
    Raster result = ConstructEmpty(GetDataType(), GetSize() / 2);
    if (VoxelCount(result.GetSize()) == 0)
        return result;
    DownSample2XInto(result, glm::ivec3(0), border);
    return result;
}

// Averages each 2x2x2 cell straight into a part of target, which spares a temporary raster. target
// must not share its buffer with this raster, as shallow copies do, because HalveRows reads and
// writes through __restrict pointers.
bool Raster::DownSample2XInto(Raster& target, glm::ivec3 pos, const glm::ivec3& border) const
{
    const glm::ivec3 half = GetSize() / 2;
    const bool fits = target.m_dataType == m_dataType && BoxFits(pos, half, target.GetSize());
    RASTER_ASSERT(fits, "Can not down-sample into the target: another type or out of bounds!");
    RASTER_ASSERT(HoldsFullBuffer() && target.HoldsFullBuffer(), "Raster buffer is shorter than its size!");
    // Everything is checked before the first write, so a refused request leaves target unchanged.
    if (!fits || !HoldsFullBuffer() || !target.HoldsFullBuffer())
        return false;
    // Nothing to write counts as success.
    if (VoxelCount(half) == 0)
        return true;
    // The second template argument must hold the sum of eight components plus the rounding 4.
    // uint32_t is ample for 8 and 16 bits (8 * 65535 = 524280), while 32-bit components need
    // uint64_t.
    switch (ComponentType(GetDataType()))
    {
    case ProjectIO::UINT8: HalveByChannels<uint8_t, uint32_t>(*this, target, pos, half, border); break;
    case ProjectIO::UINT16: HalveByChannels<uint16_t, uint32_t>(*this, target, pos, half, border); break;
    case ProjectIO::UINT32: HalveByChannels<uint32_t, uint64_t>(*this, target, pos, half, border); break;
    case ProjectIO::FLOAT: HalveByChannels<float, float>(*this, target, pos, half, border); break;
    default: RASTER_ASSERT(false, "Data type not supported"); return false;
    }
    return true;
}

namespace
{
// Joins the voxels of up to four rasters of one component type and size into one raster.
Raster JoinChannels(const Raster* const* parts, int count)
{
    // Relies on the caller for equal component types and sizes, full buffers, at most 4 channels
    // in total and at least one part, since the first part sets component type and size.
    int channels = 0;
    for (int i = 0; i < count; ++i)
        channels += Raster::GetChannelCount(parts[i]->GetDataType());
    const ProjectIO::DataType component = ComponentType(parts[0]->GetDataType());
    Raster result = Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(component, channels),
                                           parts[0]->GetSize());
    const glm::ivec3 size = result.GetSize();
    const size_t outBpv = result.GetBytesPerVoxel();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            // Byte position of the current part inside an output voxel. Joining RG8 with R8 gives
            // 3-byte voxels: the first part fills bytes 0 and 1, the second starts at offset 2.
            size_t offset = 0;
            for (int i = 0; i < count; ++i)
            {
                const size_t bpv = parts[i]->GetBytesPerVoxel();
                // Reads voxels that lie next to each other and writes them one output voxel apart,
                // leaving gaps that the other parts fill.
                StridedCopy(result.GetScanLinePtr(y, z) + offset, outBpv, parts[i]->GetScanLinePtr(y, z), bpv, bpv,
                            size.x);
                offset += bpv;
            }
        }
    return result;
}

// Does the work of HoldsFullBuffer, which is private to Raster, for a list of rasters. An unknown
// type with voxels has a computed length of 0 and so fails here too.
bool FullBuffers(const Raster* const* parts, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const Raster& r = *parts[i];
        const glm::ivec3 size = r.GetSize();
        const uint64_t needed = Raster::ComputeDataSize(r.GetDataType(), size);
        // 0 is the length of an empty raster, or of one whose length does not fit in 64 bits.
        if (needed == 0 ? size.x > 0 && size.y > 0 && size.z > 0 : !r.GetData() || r.GetDataSize() < needed)
            return false;
    }
    return true;
}
} // namespace

// The order of the arguments is the order of the channels in the result. The parameters are
// shallow copies, so passing them costs no voxel copy, and they keep the buffers alive while parts
// points at them.
Raster Raster::Combine(Raster a, Raster b)
{
    const ProjectIO::DataType ad = ComponentType(a.m_dataType), bd = ComponentType(b.m_dataType);
    RASTER_ASSERT(ad == bd, "Different datatypes!");
    RASTER_ASSERT(a.GetSize() == b.GetSize(), "Different size!");
    const int channels = GetChannelCount(a.m_dataType) + GetChannelCount(b.m_dataType);
    RASTER_ASSERT(channels < 5, "Too many channels. 4 is maximum!");
    const Raster* parts[] = {&a, &b};
    RASTER_ASSERT(FullBuffers(parts, 2), "Raster buffer is shorter than its size!");
    // Repeats the asserted conditions as one test and adds ad < 0, which has no assert of its own.
    // RGB8 with RG8 would make 5 channels and is refused.
    if (ad != bd || a.GetSize() != b.GetSize() || channels >= 5 || ad < 0 || !FullBuffers(parts, 2))
        return Raster();
    return JoinChannels(parts, 2);
}

Raster Raster::Combine(Raster a, Raster b, Raster c)
{
    const ProjectIO::DataType ad = ComponentType(a.m_dataType), bd = ComponentType(b.m_dataType),
                              cd = ComponentType(c.m_dataType);
    RASTER_ASSERT(ad == bd, "Different datatypes!");
    RASTER_ASSERT(ad == cd, "Different datatypes!");
    RASTER_ASSERT(a.GetSize() == b.GetSize(), "Different size!");
    RASTER_ASSERT(a.GetSize() == c.GetSize(), "Different size!");
    const int channels =
        GetChannelCount(a.m_dataType) + GetChannelCount(b.m_dataType) + GetChannelCount(c.m_dataType);
    RASTER_ASSERT(channels < 5, "Too many channels. 4 is maximum!");
    const Raster* parts[] = {&a, &b, &c};
    RASTER_ASSERT(FullBuffers(parts, 3), "Raster buffer is shorter than its size!");
    // Comparing each part with a is enough, since parts equal to a are equal to each other.
    if (ad != bd || ad != cd || a.GetSize() != b.GetSize() || a.GetSize() != c.GetSize() || channels >= 5 ||
        ad < 0 || !FullBuffers(parts, 3))
        return Raster();
    return JoinChannels(parts, 3);
}

Raster Raster::Combine(Raster a, Raster b, Raster c, Raster d)
{
    const ProjectIO::DataType ad = ComponentType(a.m_dataType), bd = ComponentType(b.m_dataType),
                              cd = ComponentType(c.m_dataType), dd = ComponentType(d.m_dataType);
    RASTER_ASSERT(ad == bd, "Different datatypes!");
    RASTER_ASSERT(ad == cd, "Different datatypes!");
    RASTER_ASSERT(ad == dd, "Different datatypes!");
    RASTER_ASSERT(a.GetSize() == b.GetSize(), "Different size!");
    RASTER_ASSERT(a.GetSize() == c.GetSize(), "Different size!");
    RASTER_ASSERT(a.GetSize() == d.GetSize(), "Different size!");
    const int channels = GetChannelCount(a.m_dataType) + GetChannelCount(b.m_dataType) +
                         GetChannelCount(c.m_dataType) + GetChannelCount(d.m_dataType);
    RASTER_ASSERT(channels < 5, "Too many channels. 4 is maximum!");
    const Raster* parts[] = {&a, &b, &c, &d};
    RASTER_ASSERT(FullBuffers(parts, 4), "Raster buffer is shorter than its size!");
    // Four parts leave room for one channel each: any part with two or more brings the sum to 5
    // and ends here.
    if (ad != bd || ad != cd || ad != dd || a.GetSize() != b.GetSize() || a.GetSize() != c.GetSize() ||
        a.GetSize() != d.GetSize() || channels >= 5 || ad < 0 || !FullBuffers(parts, 4))
        return Raster();
    return JoinChannels(parts, 4);
}

Raster Raster::ExtractChannel(int channel) const
{
    const int channels = GetChannelCount(m_dataType);
    RASTER_ASSERT(channel < (int)channels, "Wrong channel to extract");
    RASTER_ASSERT(channel >= 0, "Wrong channel to extract");
    RASTER_ASSERT(HoldsFullBuffer(), "Raster buffer is shorter than its size!");
    if (channel < 0 || channel >= channels || !HoldsFullBuffer())
        return Raster();
    // Same component type with one channel. Components are moved as bytes and not converted, so no
    // test for a supported component type is needed.
    Raster result = ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(ComponentType(m_dataType), 1), m_size);
    // With a single channel, the result's voxel size is the size of one component.
    const size_t componentSize = result.GetBytesPerVoxel();
    const size_t bpv = GetBytesPerVoxel();
    // Channel 2 of an RGB16 raster starts at byte 4 of each line; 2 bytes are copied and the
    // source advances 6 bytes per voxel.
    for (int z = 0; z < m_size.z; ++z)
        for (int y = 0; y < m_size.y; ++y)
            StridedCopy(result.GetScanLinePtr(y, z), componentSize, GetScanLinePtr(y, z) + componentSize * channel, bpv,
                        componentSize, m_size.x);
    return result;
}

namespace
{
// The raster of component type `to` with source's channel count and size, or a default raster
// when the source cannot be converted (reported).
Raster ConversionTarget(const Raster& source, ProjectIO::DataType to, bool& supported)
{
    // supported is set on every path, so the caller can tell a refusal from a proper result that
    // merely has no voxels.
    const ProjectIO::DataType from = ComponentType(source.GetDataType());
    supported = IntegerOrFloat(from);
    RASTER_ASSERT(supported, "Data type not supported");
    if (!supported)
        return Raster();
    return Raster::ConstructEmpty(
        ProjectIO::DataTypeAndChannelToRasterType(to, Raster::GetChannelCount(source.GetDataType())),
        source.GetSize());
}

// Converts every component to Dst with the conversion of the component table.
template <typename Dst>
Raster ConvertComponents(const Raster& source, ProjectIO::DataType to)
{
    // Dst and to must name the same component type: Dst decides how values are written, to decides
    // the type of the result.
    const ProjectIO::DataType from = ComponentType(source.GetDataType());
    bool supported = false;
    Raster result = ConversionTarget(source, to, supported);
    if (!supported)
        return result;
    // Pairs of equal types have no branch and would leave the result zero-filled; the public
    // conversions answer those with ConstructCopy before they get here.
    switch (from)
    {
    // To 16 bits the value becomes the high byte, so 255 gives 65280, and the way back by a shift
    // of 8 returns 255. To float, 255 gives about 1.
    case ProjectIO::UINT8:
        if constexpr (std::is_same_v<Dst, uint16_t>)
            MapComponents<uint8_t, Dst>(source, result, [](uint8_t v) { return Dst(v << 8); });
        else if constexpr (std::is_same_v<Dst, float>)
            MapComponents<uint8_t, Dst>(source, result, [](uint8_t v) { return float(v) * kInv255; });
        break;
    // To 8 bits the low byte is cut off without rounding: 0x12FF becomes 0x12.
    case ProjectIO::UINT16:
        if constexpr (std::is_same_v<Dst, uint8_t>)
            MapComponents<uint16_t, Dst>(source, result, [](uint16_t v) { return Dst(v >> 8); });
        else if constexpr (std::is_same_v<Dst, float>)
            MapComponents<uint16_t, Dst>(source, result, [](uint16_t v) { return float(v) * kInv65535; });
        break;
    // Keeps the top bits that fit: the shift is 24 for uint8_t and 16 for uint16_t, so 0xABCD1234
    // becomes 0xAB or 0xABCD. As a float, 2147483648 becomes 0.5.
    case ProjectIO::UINT32:
        if constexpr (std::is_same_v<Dst, float>)
            MapComponents<uint32_t, Dst>(source, result, [](uint32_t v) { return float(v) * kInv2Pow32; });
        else
            MapComponents<uint32_t, Dst>(source, result, [](uint32_t v) { return Dst(v >> (32 - 8 * sizeof(Dst))); });
        break;
    // The range 0 to 1 is spread over the integer range and cut, not rounded: 0.5 * 255 = 127.5
    // gives 127, and 1.5 gives 255.
    case ProjectIO::FLOAT:
        // Out-of-range values clamp to the ends instead of wrapping round.
        if constexpr (std::is_same_v<Dst, uint8_t>)
            MapComponents<float, Dst>(source, result, [](float v) { return ClampToUnsigned<uint8_t>(v * 255.0f); });
        else if constexpr (std::is_same_v<Dst, uint16_t>)
            MapComponents<float, Dst>(source, result, [](float v) { return ClampToUnsigned<uint16_t>(v * 65535.0f); });
        break;
    default: break;
    }
    return result;
}
} // namespace

Raster Raster::ConvertTo8Bit() const
{
    RASTER_ASSERT(HoldsFullBuffer(), "Raster buffer is shorter than its size!");
    // Components of the target type already: a plain copy.
    if (HoldsFullBuffer() && ComponentType(m_dataType) == ProjectIO::UINT8)
        return ConstructCopy(*this);
    // The buffer test comes first because the conversion reads lines at the aligned stride without
    // checking bounds. The copy above likewise has its own buffer, so writing to the result never
    // reaches this raster.
    return HoldsFullBuffer() ? ConvertComponents<uint8_t>(*this, ProjectIO::UINT8) : Raster();
}

Raster Raster::ConvertTo16Bit() const
{
    RASTER_ASSERT(HoldsFullBuffer(), "Raster buffer is shorter than its size!");
    // Components of the target type already: a plain copy.
    if (HoldsFullBuffer() && ComponentType(m_dataType) == ProjectIO::UINT16)
        return ConstructCopy(*this);
    // Channels are converted one by one and their number is kept: RGB8 becomes RGB16.
    // ConvertToR16Bit is the way to a single channel.
    return HoldsFullBuffer() ? ConvertComponents<uint16_t>(*this, ProjectIO::UINT16) : Raster();
}

Raster Raster::ConvertToFloat() const
{
    RASTER_ASSERT(HoldsFullBuffer(), "Raster buffer is shorter than its size!");
    // Components of the target type already: a plain copy.
    if (HoldsFullBuffer() && ComponentType(m_dataType) == ProjectIO::FLOAT)
        return ConstructCopy(*this);
    // Half floats are not among the supported sources; they are reported by ConversionTarget and
    // give a default raster.
    return HoldsFullBuffer() ? ConvertComponents<float>(*this, ProjectIO::FLOAT) : Raster();
}

Raster Raster::ConvertToR16Bit(int channel) const
{
    // Only a report: an R16 raster goes on and comes back as a copy through the UINT16 case, while
    // RHF is turned away by the test for supported types.
    RASTER_ASSERT(m_dataType != Raster::R16 && m_dataType != Raster::RHF, "This conversion is redundant.");
    const ProjectIO::DataType from = ComponentType(m_dataType);
    const bool supported = IntegerOrFloat(from);
    RASTER_ASSERT(supported, "Wrong data type for conversion.");
    const int channels = GetChannelCount(m_dataType);
    RASTER_ASSERT(channel >= 0 && channel < channels, "Wrong channel to convert");
    RASTER_ASSERT(HoldsFullBuffer(), "Raster buffer is shorter than its size!");
    if (!supported || channel < 0 || channel >= channels || !HoldsFullBuffer())
        return Raster();

    // Extracts and converts in one pass, without a temporary raster holding the channel in its old
    // type.
    Raster result = ConstructEmpty(R16, m_size);
    for (int z = 0; z < m_size.z; ++z)
        for (int y = 0; y < m_size.y; ++y)
        {
            uint16_t* __restrict out = reinterpret_cast<uint16_t*>(result.GetScanLinePtr(y, z));
            const uint8_t* row = GetScanLinePtr(y, z);
            for (int x = 0; x < m_size.x; ++x)
            {
                // Counts components, not bytes, so row is cast to the component type before
                // indexing: in an RGB raster, x 2 and channel 1 give 2 * 3 + 1 = 7.
                const size_t i = size_t(x) * channels + channel;
                // Uses the same arithmetic as ConvertTo16Bit, and the two should stay in step so
                // that a channel has the same values by either route.
                switch (from)
                {
                case ProjectIO::UINT8: out[x] = uint16_t(row[i] << 8); break;
                case ProjectIO::UINT16: out[x] = reinterpret_cast<const uint16_t*>(row)[i]; break;
                case ProjectIO::UINT32: out[x] = uint16_t(reinterpret_cast<const uint32_t*>(row)[i] >> 16); break;
                // Reached by FLOAT alone, since the other types were refused before the loop.
                default:
                    out[x] = ClampToUnsigned<uint16_t>(reinterpret_cast<const float*>(row)[i] * 65535.0f);
                    break;
                }
            }
        }
    return result;
}

namespace
{
// Maps every component of a raster into a new raster of the same type. op is called with the
// component value (uint8_t, uint16_t, uint32_t or float). Half floats and unknown types are
// reported and give a default raster.
template <typename Op>
Raster MapSameType(const Raster& source, Op op)
{
    const ProjectIO::DataType type = ComponentType(source.GetDataType());
    const bool supported = IntegerOrFloat(type);
    RASTER_ASSERT(supported, "Data type not supported");
    if (!supported)
        return Raster();
    // The result is a heap raster that shares the source's reservation handle, even when the
    // source is file-mapped.
    Raster result = Raster::ConstructEmpty(source);
    // op is compiled once for each component type, so it must accept all four and choose by type
    // inside, as the callers do with if constexpr.
    switch (type)
    {
    case ProjectIO::UINT8: MapComponents<uint8_t, uint8_t>(source, result, op); break;
    case ProjectIO::UINT16: MapComponents<uint16_t, uint16_t>(source, result, op); break;
    case ProjectIO::UINT32: MapComponents<uint32_t, uint32_t>(source, result, op); break;
    default: MapComponents<float, float>(source, result, op); break;
    }
    return result;
}
} // namespace

Raster Raster::Inverse() const
{
    RASTER_ASSERT(HoldsFullBuffer(), "Raster buffer is shorter than its size!");
    if (!HoldsFullBuffer())
        return Raster();
    return MapSameType(*this, [](auto v) {
        using T = decltype(v);
        // Floats are mirrored within 0 to 1, so 0.25 gives 0.75 and values above 1 turn negative.
        // Integers flip all bits, which equals the maximum minus v: 10 gives 245 in 8 bits. The
        // cast to T is needed because ~ works on a promoted int for the narrow types.
        if constexpr (std::is_floating_point_v<T>)
            return 1.0f - v;
        else
            return T(~v);
    });
}

Raster Raster::LinearTransform(float a, float b) const
{
    RASTER_ASSERT(HoldsFullBuffer(), "Raster buffer is shorter than its size!");
    if (!HoldsFullBuffer())
        return Raster();
    // Integer results are truncated toward zero and clamped to the component's range.
    return MapSameType(*this, [a, b](auto v) {
        using T = decltype(v);
        // Float components are neither clamped nor cut. Integers are calculated as float: for
        // uint8_t, 200 with a 1.5 and b 10 gives 310 and is clamped to 255, and 10 with a 0.25 and
        // b 1 gives 3.5 and becomes 3. A float carries 24 significant bits, so large 32-bit values
        // are rounded even with a 1 and b 0: 16777217 gives 16777216.
        if constexpr (std::is_floating_point_v<T>)
            return a * v + b;
        else
            return ClampToUnsigned<T>(float(v) * a + b);
    });
}
