#include "sbframework/sbfilesystem/sbfilehandle.h"

#include "sbframework/sberrorreport.h"
#include "sbframework/sbsourcename.h"

#include <bit>
#include <climits>
#include <cstdlib>
#include <lz4.h>
#include <lz4hc.h>
#include <memory>
#include <new>

static_assert(std::endian::native == std::endian::little, "typed values are stored in the machine's order");

namespace
{

// The compression work buffer is kept per thread, so compressing block after block touches no
// fresh memory; buffers above kKeptWorkBuffer bytes are released after each use.
constexpr size_t kKeptWorkBuffer = size_t(128) << 20;
thread_local std::unique_ptr<char[]> t_workBuffer;
thread_local size_t t_workBufferSize = 0;

char* WorkBuffer(size_t size)
{
    if (t_workBufferSize < size)
    {
        t_workBuffer.reset();
        t_workBuffer.reset(new (std::nothrow) char[size]);
        t_workBufferSize = t_workBuffer ? size : 0;
    }
    return t_workBuffer.get();
}

void ReleaseLargeWorkBuffer()
{
    if (t_workBufferSize > kKeptWorkBuffer)
    {
        t_workBuffer.reset();
        t_workBufferSize = 0;
    }
}

// A broken precondition or a damaged block: reported with the condition text, never fatal.
bool Fail(const char* condition, int line)
{
    SB_ERROR_REPORT(SB_SOURCE_NAME, line, "Assertion failed: %s", condition);
    return false;
}
} // namespace

SB::FileHandle::FileHandle(IFile* file, const boost::filesystem::path& path) : m_file(file), m_path(path) {}

SB::FileHandle::FileHandle(FileHandle&& other) noexcept
    : m_file(std::move(other.m_file)), m_path(std::move(other.m_path))
{
    other.m_path.clear();
}

SB::FileHandle& SB::FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other)
    {
        m_file = std::move(other.m_file);
        m_path = std::move(other.m_path);
        other.m_file.reset();
        other.m_path.clear();
    }
    return *this;
}

bool SB::FileHandle::Open(const boost::filesystem::path& path, IFile::MODE mode)
{
    return m_file && m_file->Open(path, mode);
}

bool SB::FileHandle::Read(char* buffer, size_t size, size_t* bytesRead) const
{
    if (!m_file)
    {
        if (bytesRead)
            *bytesRead = 0;
        return false;
    }
    return m_file->Read(buffer, size, bytesRead);
}

bool SB::FileHandle::Write(const char* data, size_t size) { return m_file && m_file->Write(data, size); }

void SB::FileHandle::Seek(size_t position) const
{
    if (m_file)
        m_file->Seek(position);
}

size_t SB::FileHandle::Tell() const { return m_file ? m_file->Tell() : 0; }
size_t SB::FileHandle::GetSize() const { return m_file ? m_file->GetSize() : 0; }

void SB::FileHandle::Flush()
{
    if (m_file)
        m_file->Flush();
}

char* SB::FileHandle::GetPointer() { return m_file ? m_file->GetPointer() : nullptr; }
const char* SB::FileHandle::GetPointerConst() const { return m_file ? m_file->GetPointerConst() : nullptr; }

bool SB::FileHandle::ReadBool(bool& value) const
{
    // Any non-zero byte reads as true (a bool holding another byte value is undefined).
    uint8_t byte = 0;
    if (!ReadValue(byte))
        return false;
    value = byte != 0;
    return true;
}

bool SB::FileHandle::WriteBool(bool value) { return WriteValue(static_cast<uint8_t>(value ? 1 : 0)); }

bool SB::FileHandle::ReadString(std::string& text) const
{
    int32_t length = 0;
    if (!ReadInt(length) || length < 0)
        return false;
    // The length comes from the data: never allocate more than the file still holds.
    size_t position = Tell(), size = GetSize();
    if (position > size || static_cast<size_t>(length) > size - position)
        return false;
    text.assign(static_cast<size_t>(length), '\0');
    return Read(text.data(), text.size());
}

bool SB::FileHandle::WriteString(const std::string& text)
{
    if (text.size() > static_cast<size_t>(INT32_MAX))
        return false;
    return Write(text.data(), text.size());
}

std::string SB::FileHandle::ReadAllText() const
{
    if (!m_file)
        return {};
    size_t position = Tell();
    std::string text(GetSize(), '\0');
    Read(text.data(), text.size());
    Seek(position);
    return text;
}

bool SB::FileHandle::WriteCompressed(const char* data, size_t size)
{
    if (size >= LZ4_MAX_INPUT_SIZE)
        return Fail("size < LZ4_MAX_INPUT_SIZE", 82);
    const int inputSize = static_cast<int>(size);
    const int bound = LZ4_compressBound(inputSize);
    // The block goes out in one write: the stored size in the first 4 bytes, the LZ4 bytes after.
    char* work = WorkBuffer(static_cast<size_t>(bound) + 4);
    if (!work)
        return Fail("work buffer allocated", 82);
    int compressed = size ? LZ4_compress_HC(data, work + 4, inputSize, bound, 9) : 0;
    bool ok;
    if (compressed > 0 && compressed < inputSize)
    {
        int32_t stored = compressed;
        std::memcpy(work, &stored, 4);
        ok = Write(work, static_cast<size_t>(compressed) + 4);
    }
    else
    {
        ok = WriteInt(-1) && Write(data, size);
    }
    ReleaseLargeWorkBuffer();
    return ok;
}

bool SB::FileHandle::ReadCompressed(char* buffer, size_t size, size_t* outSize) const
{
    if (size >= LZ4_MAX_INPUT_SIZE)
        return Fail("size < LZ4_MAX_INPUT_SIZE", 51);
    int32_t stored = 0;
    if (!ReadInt(stored))
        return false;
    if (stored <= 0)
        return Read(buffer, size, outSize);

    // The stored size comes from the data: a block can neither be larger than LZ4's bound for
    // the expected size nor run past the end of the file.
    const size_t position = Tell(), fileSize = GetSize();
    if (static_cast<size_t>(stored) > static_cast<size_t>(LZ4_compressBound(static_cast<int>(size))) ||
        position > fileSize || static_cast<size_t>(stored) > fileSize - position)
        return Fail("compressedSize <= LZ4_compressBound(size)", 56);

    // Blocks held in memory are decoded in place; others are read into a buffer first.
    const char* source = GetPointerConst();
    char* copy = nullptr;
    if (source)
    {
        source += position;
        Seek(position + static_cast<size_t>(stored));
    }
    else
    {
        copy = static_cast<char*>(std::malloc(static_cast<size_t>(stored)));
        if (!copy)
            return Fail("block buffer allocated", 58);
        if (!Read(copy, static_cast<size_t>(stored)))
        {
            std::free(copy);
            return false;
        }
        source = copy;
    }
    // The block must decode to exactly size bytes and end exactly at its stored end.
    int decoded = LZ4_decompress_safe(source, buffer, stored, static_cast<int>(size));
    std::free(copy);
    if (decoded < 0 || static_cast<size_t>(decoded) != size)
        return Fail("uncompressedSize == compressedSize", 62);
    if (outSize)
        *outSize = static_cast<size_t>(stored);
    return true;
}
