// Raster: the engine's one block of voxels. A typed, dense 3-D array of voxels with one to
// four components each; scan lines are padded to 4 bytes. Copies are shallow: they share the
// voxel buffer (and the memory reservation), so a write through one copy is seen by all.
// Every operation that returns a new raster allocates a new buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <glm/vec3.hpp>

#include "foundation/memorymanagement/memoryreserver.h"

class Raster
{
public:
    enum DataType : int32_t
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
        RGBAHF = 19,
    };

    // No buffer, byte length 0, size (0, 0, 0), type R8; not valid.
    Raster();
    Raster(const Raster& other) = default;
    Raster& operator=(const Raster& other) = default;
    // Takes the buffer and the reservation; the source keeps neither.
    Raster(Raster&& other) noexcept;
    Raster& operator=(Raster&& other) noexcept;
    // Frees the buffer (when this is its last holder) before the reservation goes back to the
    // reserver, so that a request the release wakes finds the memory free.
    ~Raster();

    // A zero-filled heap raster of that type and size.
    static Raster ConstructEmpty(DataType type, glm::ivec3 size);
    // A zero-filled raster of other's type and size; it keeps other's reservation handle.
    static Raster ConstructEmpty(const Raster& other);
    // Adopts data (at least the computed byte length, laid out as a raster) without copying.
    static Raster ConstructFromData(DataType type, glm::ivec3 size, std::shared_ptr<uint8_t> data);
    // A raster whose voxels are a shared mapping of a file made for it at path. The file must
    // not exist yet: it is created, and deleted when the last holder of the buffer goes. When
    // the file cannot be made or mapped the raster reports it and comes back invalid.
    static Raster ConstructEmptyFileMapped(DataType type, glm::ivec3 size, const std::string& path);

    // True when the byte length is not 0 and equals the length computed from type and size.
    bool Valid() const;
    glm::ivec3 GetSize() const { return m_size; }
    DataType GetDataType() const { return m_dataType; }
    // Changes the type only: nothing is reallocated or converted.
    void SetDataType(DataType type) { m_dataType = type; }
    size_t GetDataSize() const { return m_dataSize; }
    // Byte length plus 16: the length of the serialised form (type, three sizes, bytes).
    size_t size() const { return m_dataSize + 16; }
    bool IsFileMapped() const { return m_fileMapped; }

    uint8_t* GetData() { return m_data.get(); }
    const uint8_t* GetData() const { return m_data.get(); }

    size_t GetBytesPerVoxel() const { return GetBytesPerVoxel(m_dataType); }
    // 0 for a value outside the enumeration.
    static size_t GetBytesPerVoxel(DataType type);
    // Components per voxel (1 to 4); 0 outside the enumeration.
    static int GetChannelCount(DataType type);
    size_t GetScanLineSize() const;
    size_t GetScanLineSizeAligned() const;
    // Aligned stride x size.y x size.z, in 64 bits; 0 for a negative axis, an unknown type or a
    // product that does not fit in 64 bits. Callers take 0 for a size they cannot make.
    static uint64_t ComputeDataSize(DataType type, glm::ivec3 size);

    // Start of scan line (y, z) at the aligned stride, or at the packed line size when
    // aligned is false. No bounds are checked.
    uint8_t* GetScanLinePtr(int y, int z, bool aligned = true);
    const uint8_t* GetScanLinePtr(int y, int z, bool aligned = true) const;

    // Corner i of a 2x2x2 cell: (i & 1, (i >> 1) & 1, (i >> 2) & 1); (-1000, -1000, -1000)
    // outside 0..7.
    static glm::ivec3 GetMask(int i);

    // Moves the raster's byte length out of reservation into a reservation of the raster's
    // own, which goes back to the reserver when the raster and all its copies are gone.
    void AssignMemoryReservation(MemoryReservation reservation);
    const MemoryReservation& GetMemoryReservation() const { return m_reservation; }

    // Raster file: type, sizes, byte length, then the voxel bytes as one compressed block.
    // Export writes through path + ".tmp" and renames; false (and a log line) when any write
    // or the rename fails, leaving no temporary behind.
    bool Export(std::string path) const;
    // Replaces type, size, byte length and buffer with those of a raster file. Returns false
    // and leaves the raster unchanged when the file is missing, inconsistent or short.
    bool Import(std::string path);

    // Operations (rasteroperations.cpp). Those that fail report the bad request and return a
    // default (invalid) raster; Clear, Place and PlaceResized then write nothing.
    void Clear(glm::ivec3 pos, glm::ivec3 size);
    Raster Crop(glm::ivec3 pos, glm::ivec3 size) const;
    void Place(Raster r, glm::ivec3 pos);
    void PlaceResized(Raster r, glm::ivec3 pos, glm::ivec3 size);
    Raster Resize(const glm::ivec3& size, bool aligned = true);
    Raster MirrorY();
    Raster DownSample2X(const glm::ivec3& border = glm::ivec3(0, 0, 0)) const;
    // DownSample2X written into target (of this raster's type) at pos, where the halved size
    // must fit; false, with nothing written, when it does not or the type is not supported.
    bool DownSample2XInto(Raster& target, glm::ivec3 pos, const glm::ivec3& border = glm::ivec3(0, 0, 0)) const;
    static Raster Combine(Raster a, Raster b);
    static Raster Combine(Raster a, Raster b, Raster c);
    static Raster Combine(Raster a, Raster b, Raster c, Raster d);
    Raster ExtractChannel(int channel) const;
    Raster ConvertTo8Bit() const;
    Raster ConvertTo16Bit() const;
    Raster ConvertToFloat() const;
    Raster ConvertToR16Bit(int channel) const;
    Raster Inverse() const;
    Raster LinearTransform(float a, float b) const;

private:
    // A new heap raster holding a copy of other's voxels; other must hold its full buffer.
    static Raster ConstructCopy(const Raster& other);
    // True when the type is a voxel format and the buffer holds at least the computed byte
    // length, so that rows can be addressed at the aligned stride.
    bool HoldsFullBuffer() const;

    std::shared_ptr<uint8_t> m_data;
    size_t m_dataSize = 0;
    MemoryReservation m_reservation;
    bool m_fileMapped = false;
    glm::ivec3 m_size{0, 0, 0};
    DataType m_dataType = R8;
};

// The largest byte of an R8 raster inside [min, max); 0 for an empty box. The caller clips
// the box to the raster.
uint8_t GetRegionMaximum(const Raster& raster, glm::ivec3 min, glm::ivec3 max);
