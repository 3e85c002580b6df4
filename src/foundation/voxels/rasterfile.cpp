// The raster file: int32 type, int32 size x, y, z, uint32 byte length, then the voxel bytes
// as one compressed block (int32 stored length, -1 for raw bytes, then the bytes).
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterdetail.h"
#include "logging.h"
#include "misc/checkedsize.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"

namespace
{
// The largest byte length the file's compressed block holds.
constexpr uint64_t kMaxFileDataSize = 0x7DFFFFFF;
// LZ4 never expands one input byte into more than 255 output bytes (plus a small tail), so a
// stored block of n bytes cannot decode to more than this.
uint64_t MaxDecodedSize(uint64_t stored) { return stored * 255 + 64; }

void RemoveQuietly(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}
} // namespace

bool Raster::Export(std::string path) const
{
    RASTER_ASSERT(m_dataSize <= kMaxFileDataSize, "Raster is too large for a raster file.");
    if (m_dataSize > kMaxFileDataSize || (m_dataSize && !m_data))
    {
        Print(PRINT_ERROR, "Raster file %s not written: %zu bytes of voxels cannot be stored", path.c_str(), m_dataSize);
        return false;
    }

    // Written under a temporary name and renamed over the target, so a failed export never
    // leaves a partial file at path.
    const std::string temporary = path + ".tmp";
    bool written = false;
    size_t expected = 0;
    {
        SB::FileHandle file(new SB::DiskFile(temporary, SB::IFile::FILE_WRITE), temporary);
        if (file.Valid())
        {
            // An empty raster has no buffer; the block then holds only its stored length.
            static const char kNoVoxels = 0;
            const char* voxels = m_data ? reinterpret_cast<const char*>(m_data.get()) : &kNoVoxels;
            written = file.WriteInt(m_dataType) && file.WriteInt(m_size.x) && file.WriteInt(m_size.y) &&
                      file.WriteInt(m_size.z) && file.WriteUInt(static_cast<uint32_t>(m_dataSize)) &&
                      file.WriteCompressed(voxels, m_dataSize);
            file.Flush();
            expected = file.Tell();
        }
    } // the file is closed here
    // Buffered bytes that could not be written when the file was closed show up as a short file.
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(temporary, error);
    if (!written || error || size != expected)
    {
        Print(PRINT_ERROR, "Could not write raster file %s", temporary.c_str());
        RemoveQuietly(temporary);
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        Print(PRINT_ERROR, "Could not rename %s to %s", temporary.c_str(), path.c_str());
        RemoveQuietly(temporary);
        return false;
    }
    return true;
}

bool Raster::Import(std::string path)
{
    // The path is taken as given, relative to the working directory.
    SB::FileHandle file(new SB::DiskFile(path, SB::IFile::FILE_READ), path);
    if (!file.Valid())
    {
        Print(PRINT_WARNING, "Raster file %s could not be opened", path.c_str());
        return false;
    }

    int32_t type = 0, stored = 0;
    glm::ivec3 size;
    uint32_t length = 0;
    if (!(file.ReadInt(type) && file.ReadInt(size.x) && file.ReadInt(size.y) && file.ReadInt(size.z) &&
          file.ReadUInt(length) && file.ReadInt(stored)))
    {
        Print(PRINT_ERROR, "Raster file %s is too short", path.c_str());
        return false;
    }

    // Type, sizes and length must agree before anything is allocated. Rows are either padded
    // to 4 bytes or packed.
    const DataType dataType = static_cast<DataType>(type);
    const bool knownType = type >= R8 && type <= RGBAHF;
    const bool sizesOk = size.x >= 0 && size.y >= 0 && size.z >= 0;
    const bool empty = size.x == 0 || size.y == 0 || size.z == 0;
    // A length that does not fit in 64 bits matches no stored length (0 only for an empty raster).
    const uint64_t padded = ComputeDataSize(dataType, size);
    const std::optional<uint64_t> packed = SB::CheckedProduct(
        {uint64_t(GetBytesPerVoxel(dataType)), uint64_t(size.x), uint64_t(size.y), uint64_t(size.z)});
    const bool lengthOk = sizesOk && length <= kMaxFileDataSize && (padded != 0 || empty) &&
                          (length == padded || (packed && length == *packed));
    const uint64_t left = file.GetSize() - file.Tell();
    const bool blockOk = stored <= 0 ? left >= length : uint64_t(stored) <= left && length <= MaxDecodedSize(stored);
    if (!knownType || !sizesOk || !lengthOk || !blockOk)
    {
        Print(PRINT_ERROR, "Raster file %s is damaged: type %d, size %d x %d x %d, %u bytes", path.c_str(), type, size.x,
              size.y, size.z, length);
        return false;
    }

    file.Seek(file.Tell() - 4);
    std::shared_ptr<uint8_t> data = RasterDetail::AllocateUninitialised(length);
    if (length && !file.ReadCompressed(reinterpret_cast<char*>(data.get()), length))
    {
        Print(PRINT_ERROR, "Raster file %s is damaged: its voxels could not be read", path.c_str());
        return false;
    }
    m_dataType = dataType;
    m_size = size;
    m_dataSize = length;
    m_data = std::move(data);
    return true;
}
