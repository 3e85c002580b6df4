// The value type through which the engine reads and writes bytes: a shared file object with the
// path it was opened with, typed little-endian reads and writes, strings and LZ4-compressed
// blocks. Copies share one file and therefore one position.
#pragma once

#include "sbframework/sbfilesystem/sbfile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace SB
{
class FileHandle
{
public:
    FileHandle() = default;
    // Takes ownership of file (which may be null).
    FileHandle(IFile* file, const boost::filesystem::path& path);
    FileHandle(const FileHandle&) = default;
    FileHandle& operator=(const FileHandle&) = default;
    // A moved-from handle is empty.
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;

    bool Valid() const { return m_file && m_file->Valid(); }
    // Reopens the file object; the stored path stays as it was.
    bool Open(const boost::filesystem::path& path, IFile::MODE mode);
    bool Read(char* buffer, size_t size, size_t* bytesRead = nullptr) const;
    bool Write(const char* data, size_t size);
    void Seek(size_t position) const;
    size_t Tell() const;
    size_t GetSize() const;
    void Flush();
    char* GetPointer();
    const char* GetPointerConst() const;
    const boost::filesystem::path& GetPath() const { return m_path; }

    // Typed values: the value's bytes in little-endian order, no padding. A read that finds
    // fewer bytes than the value has fails and leaves the value as it was.
    bool ReadBool(bool& value) const;
    bool ReadByte(int8_t& value) const { return ReadValue(value); }
    bool ReadInt16(int16_t& value) const { return ReadValue(value); }
    bool ReadUInt16(uint16_t& value) const { return ReadValue(value); }
    bool ReadInt(int32_t& value) const { return ReadValue(value); }
    bool ReadUInt(uint32_t& value) const { return ReadValue(value); }
    bool ReadInt64(int64_t& value) const { return ReadValue(value); }
    bool ReadUInt64(uint64_t& value) const { return ReadValue(value); }
    bool ReadFloat(float& value) const { return ReadValue(value); }
    bool ReadDouble(double& value) const { return ReadValue(value); }
    bool WriteBool(bool value);
    bool WriteByte(int8_t value) { return WriteValue(value); }
    bool WriteInt16(int16_t value) { return WriteValue(value); }
    bool WriteUInt16(uint16_t value) { return WriteValue(value); }
    bool WriteInt(int32_t value) { return WriteValue(value); }
    bool WriteUInt(uint32_t value) { return WriteValue(value); }
    bool WriteInt64(int64_t value) { return WriteValue(value); }
    bool WriteUInt64(uint64_t value) { return WriteValue(value); }
    bool WriteFloat(float value) { return WriteValue(value); }
    bool WriteDouble(double value) { return WriteValue(value); }

    // An int32 length, then that many bytes.
    bool ReadString(std::string& text) const;
    // The text's bytes only: no length, no terminator (not the inverse of ReadString).
    bool WriteString(const std::string& text);
    // GetSize bytes from the current position; the position is restored afterwards.
    std::string ReadAllText() const;

    // Compressed block: int32 stored size n, then n bytes of one LZ4 block (n > 0) or the raw
    // bytes (n <= 0, written as -1). The reader is told the uncompressed size, which is also the
    // room in buffer. A damaged block fails the read.
    bool ReadCompressed(char* buffer, size_t size, size_t* outSize = nullptr) const;
    bool WriteCompressed(const char* data, size_t size);

private:
    template <typename T> bool ReadValue(T& value) const
    {
        T read{};
        if (!Read(reinterpret_cast<char*>(&read), sizeof(T)))
            return false;
        value = read;
        return true;
    }
    template <typename T> bool WriteValue(T value)
    {
        return Write(reinterpret_cast<const char*>(&value), sizeof(T));
    }

    std::shared_ptr<IFile> m_file;
    boost::filesystem::path m_path;
};
} // namespace SB
