// The one byte-level file interface of the engine and its four implementations: a stdio disk
// file, a fixed-size copy in memory, a growable memory buffer and a view on a caller's buffer.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <cstdio>

namespace SB
{
class IFile
{
public:
    // Open modes; the values are shared with host bindings.
    enum MODE
    {
        FILE_READ = 0,          // "rb"
        FILE_WRITE = 1,         // "wb"
        FILE_APPEND = 2,        // "ab"
        FILE_APPEND_PLUS = 3,   // "a+b"
        FILE_READ_UPDATE = 4,   // "r+b"
        FILE_WRITE_UPDATE = 5,  // "w+b"
        FILE_APPEND_UPDATE = 6, // "a+b"
    };
    // The stdio mode string of a mode; null for a value outside the table.
    static const char* ModeString(MODE mode);

    virtual ~IFile() = default;
    // Start of the contents when they are held in memory, else null.
    virtual const char* GetPointerConst() const = 0;
    // Writable start of the contents when writing through it is allowed, else null.
    virtual char* GetPointer() = 0;
    virtual bool Open(const boost::filesystem::path& path, MODE mode) = 0;
    virtual bool Valid() const = 0;
    virtual void Seek(size_t position) const = 0;
    virtual size_t Tell() const = 0;
    // Size in bytes; the position does not change.
    virtual size_t GetSize() const = 0;
    // Copies up to size bytes from the position and advances; true only when all were copied.
    virtual bool Read(char* buffer, size_t size, size_t* bytesRead = nullptr) const = 0;
    // Writes size bytes at the position and advances; true only when all were written.
    virtual bool Write(const char* data, size_t size) = 0;
    virtual void Flush() {}
};

// A stdio stream on disk.
class DiskFile : public IFile
{
public:
    DiskFile(const boost::filesystem::path& path, MODE mode);
    ~DiskFile() override;
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    const char* GetPointerConst() const override { return nullptr; }
    char* GetPointer() override { return nullptr; }
    bool Open(const boost::filesystem::path& path, MODE mode) override;
    bool Valid() const override { return m_file != nullptr; }
    void Seek(size_t position) const override;
    size_t Tell() const override;
    size_t GetSize() const override;
    bool Read(char* buffer, size_t size, size_t* bytesRead = nullptr) const override;
    bool Write(const char* data, size_t size) override;
    void Flush() override;

private:
    FILE* m_file = nullptr;
};

// A fixed-size copy in memory; writes never change its size.
class MemoryFile : public IFile
{
public:
    // Copies size bytes from data; with null data the bytes are zero. A failed allocation
    // leaves the file invalid.
    MemoryFile(const void* data, size_t size);
    ~MemoryFile() override;
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const char* GetPointerConst() const override { return m_data; }
    char* GetPointer() override { return m_data; }
    bool Open(const boost::filesystem::path&, MODE) override { return false; }
    bool Valid() const override { return m_data != nullptr; }
    void Seek(size_t position) const override { m_position = position; }
    size_t Tell() const override { return m_position; }
    size_t GetSize() const override { return m_size; }
    bool Read(char* buffer, size_t size, size_t* bytesRead = nullptr) const override;
    bool Write(const char* data, size_t size) override;

private:
    char* m_data = nullptr;
    size_t m_size = 0;
    mutable size_t m_position = 0;
};

// A growable buffer (malloc/realloc); the capacity grows to powers of two and always stays
// above the size.
class MemoryFileAppenable : public IFile
{
public:
    MemoryFileAppenable();
    // Takes over a block the caller allocated with malloc.
    MemoryFileAppenable(void* data, size_t size);
    ~MemoryFileAppenable() override;
    MemoryFileAppenable(const MemoryFileAppenable&) = delete;
    MemoryFileAppenable& operator=(const MemoryFileAppenable&) = delete;

    const char* GetPointerConst() const override { return m_data; }
    char* GetPointer() override { return m_data; }
    bool Open(const boost::filesystem::path&, MODE) override { return false; }
    bool Valid() const override { return m_data != nullptr; }
    void Seek(size_t position) const override { m_position = position; }
    size_t Tell() const override { return m_position; }
    size_t GetSize() const override { return m_size; }
    size_t GetCapacity() const { return m_capacity; }
    bool Read(char* buffer, size_t size, size_t* bytesRead = nullptr) const override;
    bool Write(const char* data, size_t size) override;

private:
    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    mutable size_t m_position = 0;
};

// A view on a caller's buffer, which must outlive it; writes stay inside the buffer.
class MemoryFileNoCopy : public IFile
{
public:
    MemoryFileNoCopy(void* data, size_t size) : m_data(static_cast<char*>(data)), m_size(size) {}

    const char* GetPointerConst() const override { return m_data; }
    char* GetPointer() override { return nullptr; }
    bool Open(const boost::filesystem::path&, MODE) override { return false; }
    bool Valid() const override { return m_data != nullptr; }
    void Seek(size_t position) const override { m_position = position; }
    size_t Tell() const override { return m_position; }
    size_t GetSize() const override { return m_size; }
    bool Read(char* buffer, size_t size, size_t* bytesRead = nullptr) const override;
    bool Write(const char* data, size_t size) override;

private:
    char* m_data;
    size_t m_size;
    mutable size_t m_position = 0;
};
} // namespace SB
