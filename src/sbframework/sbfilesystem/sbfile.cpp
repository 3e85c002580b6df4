#include "sbframework/sbfilesystem/sbfile.h"

#include <cstdlib>
#include <cstring>
#include <sys/types.h>

namespace
{
// Bounded copy out of a memory block: a read passing the end copies what is left, moves the
// position to the end and fails.
bool ReadFromMemory(const char* data, size_t size, size_t& position, char* buffer, size_t count,
                    size_t* bytesRead)
{
    size_t left = position < size ? size - position : 0;
    size_t copied = count <= left ? count : left;
    if (copied)
        std::memcpy(buffer, data + position, copied);
    if (position < size)
        position += copied;
    if (bytesRead)
        *bytesRead = copied;
    return copied == count;
}

// Write into a block whose size never changes: all or nothing.
bool WriteIntoFixed(char* data, size_t size, size_t& position, const char* source, size_t count)
{
    if (position > size || count > size - position)
        return false;
    if (count)
        std::memcpy(data + position, source, count);
    position += count;
    return true;
}
} // namespace

const char* SB::IFile::ModeString(MODE mode)
{
    switch (mode)
    {
    case FILE_READ: return "rb";
    case FILE_WRITE: return "wb";
    case FILE_APPEND: return "ab";
    case FILE_APPEND_PLUS: return "a+b";
    case FILE_READ_UPDATE: return "r+b";
    case FILE_WRITE_UPDATE: return "w+b";
    case FILE_APPEND_UPDATE: return "a+b";
    }
    return nullptr;
}

// ---- DiskFile ----

SB::DiskFile::DiskFile(const boost::filesystem::path& path, MODE mode) { Open(path, mode); }

SB::DiskFile::~DiskFile()
{
    if (m_file)
        std::fclose(m_file);
}

bool SB::DiskFile::Open(const boost::filesystem::path& path, MODE mode)
{
    if (m_file)
    {
        std::fclose(m_file);
        m_file = nullptr;
    }
    const char* modeText = ModeString(mode);
    if (!modeText)
        return false;
    m_file = std::fopen(path.c_str(), modeText);
    return m_file != nullptr;
}

void SB::DiskFile::Seek(size_t position) const
{
    if (m_file)
        fseeko(m_file, static_cast<off_t>(position), SEEK_SET);
}

size_t SB::DiskFile::Tell() const
{
    if (!m_file)
        return 0;
    off_t position = ftello(m_file);
    return position < 0 ? 0 : static_cast<size_t>(position);
}

size_t SB::DiskFile::GetSize() const
{
    if (!m_file)
        return 0;
    off_t position = ftello(m_file);
    fseeko(m_file, 0, SEEK_END);
    off_t size = ftello(m_file);
    fseeko(m_file, position, SEEK_SET);
    return size < 0 ? 0 : static_cast<size_t>(size);
}

bool SB::DiskFile::Read(char* buffer, size_t size, size_t* bytesRead) const
{
    size_t count = m_file ? std::fread(buffer, 1, size, m_file) : 0;
    if (bytesRead)
        *bytesRead = count;
    return count == size;
}

bool SB::DiskFile::Write(const char* data, size_t size)
{
    if (!m_file)
        return false;
    // A failed flush of earlier buffered bytes leaves the stream's error state set: the next
    // write reports it.
    return std::fwrite(data, 1, size, m_file) == size && !std::ferror(m_file);
}

void SB::DiskFile::Flush()
{
    if (m_file)
        std::fflush(m_file);
}

// ---- MemoryFile ----

SB::MemoryFile::MemoryFile(const void* data, size_t size)
{
    // A size taken from outside input may be absurd: a failed allocation gives an invalid file.
    m_data = static_cast<char*>(std::calloc(size ? size : 1, 1));
    if (!m_data)
        return;
    m_size = size;
    if (data && size)
        std::memcpy(m_data, data, size);
}

SB::MemoryFile::~MemoryFile() { std::free(m_data); }

bool SB::MemoryFile::Read(char* buffer, size_t size, size_t* bytesRead) const
{
    return ReadFromMemory(m_data, m_size, m_position, buffer, size, bytesRead);
}

bool SB::MemoryFile::Write(const char* data, size_t size)
{
    return m_data && WriteIntoFixed(m_data, m_size, m_position, data, size);
}

// ---- MemoryFileAppenable ----

SB::MemoryFileAppenable::MemoryFileAppenable()
{
    m_data = static_cast<char*>(std::malloc(50));
    m_capacity = m_data ? 50 : 0;
}

SB::MemoryFileAppenable::MemoryFileAppenable(void* data, size_t size)
    : m_data(static_cast<char*>(data)), m_size(data ? size : 0), m_capacity(data ? size : 0)
{
}

SB::MemoryFileAppenable::~MemoryFileAppenable() { std::free(m_data); }

bool SB::MemoryFileAppenable::Read(char* buffer, size_t size, size_t* bytesRead) const
{
    return ReadFromMemory(m_data, m_size, m_position, buffer, size, bytesRead);
}

bool SB::MemoryFileAppenable::Write(const char* data, size_t size)
{
    if (!m_data || size > SIZE_MAX - m_position)
        return false;
    size_t end = m_position + size;
    if (end >= m_size)
    {
        if (m_capacity < end + 1)
        {
            // The smallest power of two above end: smear its bits right and add one.
            size_t capacity = end;
            for (unsigned shift = 1; shift < sizeof(size_t) * 8; shift <<= 1)
                capacity |= capacity >> shift;
            if (capacity == SIZE_MAX)
                return false;
            ++capacity;
            // Keep the old block (and size) when the reallocation fails.
            char* grown = static_cast<char*>(std::realloc(m_data, capacity));
            if (!grown)
                return false;
            m_data = grown;
            m_capacity = capacity;
        }
        // A write after a seek past the end leaves a gap; it reads as zeros.
        if (m_position > m_size)
            std::memset(m_data + m_size, 0, m_position - m_size);
        m_size = end;
    }
    if (size)
        std::memcpy(m_data + m_position, data, size);
    m_position = end;
    return true;
}

// ---- MemoryFileNoCopy ----

bool SB::MemoryFileNoCopy::Read(char* buffer, size_t size, size_t* bytesRead) const
{
    return ReadFromMemory(m_data, m_size, m_position, buffer, size, bytesRead);
}

bool SB::MemoryFileNoCopy::Write(const char* data, size_t size)
{
    return m_data && WriteIntoFixed(m_data, m_size, m_position, data, size);
}
