// Binary encodings of structured values through an SB::FileHandle: a plain concatenation of
// little-endian fields with no tags, names, versions or alignment, so reader and writer must
// agree on the type. Every primitive read or write is checked; a failure raises the "IO Error"
// assertion and the program carries on with what it has.
//
// Counts and lengths read from the data are bounded by the bytes left in the file before
// anything is sized from them; a count that cannot fit is reported as a failed read of the
// count and the container is left as it was.
//
// Encoders are the static members Write and Read of SB::Serialiser<T>; a type gets its
// encoding by specialising SB::Serialiser (records of other subsystems do so in their own
// headers). kMinSize is the fewest bytes one encoded value takes, used to bound counts.
#pragma once

#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"

#include <glm/glm.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#define SB_SERIALISATION_SOURCE "sbframework/sbfilesystem/sbserialisation"

namespace SB
{
template <typename T, typename Enable = void>
struct Serialiser;

// The transient object the entry points build: a copy of the caller's handle (sharing its file
// and position) and the direction.
class SerialArchive
{
public:
    SerialArchive(const FileHandle& file, bool writing) : m_file(file), m_writing(writing), m_reading(!writing) {}

    FileHandle m_file;
    bool m_writing;
    bool m_reading;
};

template <typename T>
void Write(FileHandle& file, const T& value)
{
    Serialiser<T>::Write(file, value);
}

template <typename T>
void Read(const FileHandle& file, T& value)
{
    Serialiser<T>::Read(file, value);
}

template <typename T>
void Write(SerialArchive& archive, const T& value)
{
    Serialiser<T>::Write(archive.m_file, value);
}

template <typename T>
void Read(SerialArchive& archive, T& value)
{
    Serialiser<T>::Read(archive.m_file, value);
}

template <typename T>
void Serialise(FileHandle file, const T& value)
{
    SerialArchive archive(file, true);
    Write(archive, value);
}

template <typename T>
void Deserialise(FileHandle file, T& value)
{
    SerialArchive archive(file, false);
    Read(archive, value);
}

namespace SerialDetail
{
// Bytes between the position and the end.
inline uint64_t BytesLeft(const FileHandle& file)
{
    const size_t size = file.GetSize();
    const size_t position = file.Tell();
    return position < size ? size - position : 0;
}

constexpr uint64_t kUnbounded = ~uint64_t(0);

// Reads a count through a handle and, unless elementSize is 0, additionally fails when the
// count is negative, above maxCount, or needs more than the bytes left after it at elementSize
// bytes per element, so that a count the data cannot hold reports as a failed read of the
// count. The outcome of the last read is kept in ok for the caller.
struct BoundedReader
{
    const FileHandle& handle;
    size_t elementSize = 0;
    uint64_t maxCount = kUnbounded;
    mutable bool ok = true;

    bool Fits(uint64_t count) const
    {
        return elementSize == 0 || (count <= maxCount && count <= BytesLeft(handle) / elementSize);
    }
    bool ReadInt(int32_t& x) const { return ok = handle.ReadInt(x) && (elementSize == 0 || (x >= 0 && Fits(uint64_t(x)))); }
    bool ReadUInt64(uint64_t& x) const { return ok = handle.ReadUInt64(x) && Fits(x); }
    bool Read(char* buffer, size_t size) const { return ok = handle.Read(buffer, size); }
};
} // namespace SerialDetail

// Records stored as a plain sequence of fields: the specialisation derives from
// RecordSerialiser and provides Fields(record, f), which calls f once with every stored member
// in order.
template <typename Derived, typename T>
struct RecordSerialiser
{
    static void Write(FileHandle& file, const T& x)
    {
        Derived::Fields(x, [&file](const auto&... field) { (SB::Write(file, field), ...); });
    }
    static void Read(const FileHandle& file, T& x)
    {
        Derived::Fields(x, [&file](auto&... field) { (SB::Read(file, field), ...); });
    }
};

// ---- primitives -------------------------------------------------------------------------------

// Each primitive is the value's bytes through the handle's typed member, checked at its own
// report site (condition text and line are part of the report).
#define SB_PRIMITIVE_SERIALISER(T, writeLine, writeCondition, readLine, readCondition)                       \
    template <>                                                                                               \
    struct Serialiser<T>                                                                                      \
    {                                                                                                         \
        static constexpr size_t kMinSize = sizeof(T);                                                         \
        static void Write(FileHandle& file, T x)                                                              \
        {                                                                                                     \
            VXASSERT_AT(SB_SERIALISATION_SOURCE, writeLine, writeCondition, "IO Error");                      \
        }                                                                                                     \
        static void Read(const FileHandle& file, T& x)                                                        \
        {                                                                                                     \
            VXASSERT_AT(SB_SERIALISATION_SOURCE, readLine, readCondition, "IO Error");                        \
        }                                                                                                     \
    };

SB_PRIMITIVE_SERIALISER(int8_t, 45, file.WriteByte(x), 114, file.ReadByte(x))
SB_PRIMITIVE_SERIALISER(uint8_t, 50, file.WriteByte(x), 119, file.ReadByte((int8_t&)x))
SB_PRIMITIVE_SERIALISER(char, 55, file.WriteByte(reinterpret_cast<int8_t&>(x)), 124, file.ReadByte(reinterpret_cast<int8_t&>(x)))
SB_PRIMITIVE_SERIALISER(uint32_t, 65, file.WriteUInt(x), 134, file.ReadUInt(x))
SB_PRIMITIVE_SERIALISER(int16_t, 70, file.WriteInt16(x), 139, file.ReadInt16(x))
SB_PRIMITIVE_SERIALISER(uint16_t, 75, file.WriteUInt16(x), 144, file.ReadUInt16(x))
SB_PRIMITIVE_SERIALISER(int64_t, 80, file.WriteInt64(x), 149, file.ReadInt64(x))
SB_PRIMITIVE_SERIALISER(float, 90, file.WriteFloat(x), 159, file.ReadFloat(x))
SB_PRIMITIVE_SERIALISER(double, 95, file.WriteDouble(x), 164, file.ReadDouble(x))
SB_PRIMITIVE_SERIALISER(bool, 100, file.WriteBool(x), 169, file.ReadBool(x))
#undef SB_PRIMITIVE_SERIALISER

// int32 and uint64 also read counts and sizes, so their reads take bounds.
template <>
struct Serialiser<int32_t>
{
    static constexpr size_t kMinSize = 4;
    static void Write(FileHandle& file, int32_t x) { VXASSERT_AT(SB_SERIALISATION_SOURCE, 60, file.WriteInt(x), "IO Error"); }
    static void Read(const FileHandle& file, int32_t& x) { ReadCount(file, x, 0); }

    // The int32 read, also of counts and lengths: with an element size, a count the data cannot
    // hold (or a negative one) reports as a failed int read. Returns whether it succeeded.
    static bool ReadCount(const FileHandle& handle, int32_t& x, size_t elementSize)
    {
        const SerialDetail::BoundedReader file{handle, elementSize};
        VXASSERT_AT(SB_SERIALISATION_SOURCE, 129, file.ReadInt(x), "IO Error");
        return file.ok;
    }
};

template <>
struct Serialiser<uint64_t>
{
    static constexpr size_t kMinSize = 8;
    static void Write(FileHandle& file, uint64_t x) { VXASSERT_AT(SB_SERIALISATION_SOURCE, 85, file.WriteUInt64(x), "IO Error"); }
    static void Read(const FileHandle& file, uint64_t& x) { ReadCount(file, x, 0); }

    // The uint64 read, also of counts and sizes (of fixed-length arrays and raw blocks), bounded
    // like the int32 counts and by maxCount.
    static bool ReadCount(const FileHandle& handle, uint64_t& x, size_t elementSize, uint64_t maxCount = SerialDetail::kUnbounded)
    {
        const SerialDetail::BoundedReader file{handle, elementSize, maxCount};
        VXASSERT_AT(SB_SERIALISATION_SOURCE, 154, file.ReadUInt64(x), "IO Error");
        return file.ok;
    }
};

// ---- strings ----------------------------------------------------------------------------------

// int32 length, then the bytes without terminator. Written length first, then byte by byte; the
// top-level reader reads byte by byte too (ReadBlock, used inside containers, reads the bytes in
// one call). Both give the same result.
template <>
struct Serialiser<std::string>
{
    static constexpr size_t kMinSize = 4;

    static void Write(FileHandle& file, const std::string& x)
    {
        Serialiser<int32_t>::Write(file, static_cast<int32_t>(x.size()));
        for (char c : x)
            Serialiser<char>::Write(file, c);
    }

    static void Read(const FileHandle& file, std::string& x)
    {
        int32_t length = 0;
        if (!Serialiser<int32_t>::ReadCount(file, length, 1))
            return;
        x.assign(static_cast<size_t>(length), '\0');
        for (char& c : x)
            Serialiser<char>::Read(file, c);
    }

    static void ReadBlock(const FileHandle& handle, std::string& x)
    {
        const SerialDetail::BoundedReader file{handle, 1};
        int32_t s = 0;
        VXASSERT_AT(SB_SERIALISATION_SOURCE, 107, file.ReadInt(s), "IO Error");
        if (!file.ok)
            return;
        x.assign(static_cast<size_t>(s), '\0');
        VXASSERT_AT(SB_SERIALISATION_SOURCE, 109, file.Read(&x[0], x.size()), "IO Error");
    }
};

namespace SerialDetail
{
// Element reads inside containers: strings use the block reader.
template <typename T>
void ReadElement(const FileHandle& file, T& value)
{
    Serialiser<T>::Read(file, value);
}

inline void ReadElement(const FileHandle& file, std::string& value) { Serialiser<std::string>::ReadBlock(file, value); }
} // namespace SerialDetail

// ---- containers -------------------------------------------------------------------------------

// A pair: first, then second.
template <typename A, typename B>
struct Serialiser<std::pair<A, B>>
{
    static constexpr size_t kMinSize = Serialiser<A>::kMinSize + Serialiser<B>::kMinSize;

    static void Write(FileHandle& file, const std::pair<A, B>& x)
    {
        Serialiser<A>::Write(file, x.first);
        Serialiser<B>::Write(file, x.second);
    }

    static void Read(const FileHandle& file, std::pair<A, B>& x)
    {
        SerialDetail::ReadElement(file, x.first);
        SerialDetail::ReadElement(file, x.second);
    }
};

// int32 count, then the elements in order. A read resizes the vector to the count (new
// elements value-initialised) and reads each element in place.
template <typename T, typename A>
struct Serialiser<std::vector<T, A>>
{
    static constexpr size_t kMinSize = 4;

    static void Write(FileHandle& file, const std::vector<T, A>& x)
    {
        Serialiser<int32_t>::Write(file, static_cast<int32_t>(x.size()));
        for (const T& element : x)
            Serialiser<T>::Write(file, element);
    }

    static void Read(const FileHandle& file, std::vector<T, A>& x)
    {
        int32_t count = 0;
        if (!Serialiser<int32_t>::ReadCount(file, count, Serialiser<T>::kMinSize))
            return;
        x.resize(static_cast<size_t>(count));
        for (T& element : x)
            SerialDetail::ReadElement(file, element);
    }
};

// int32 count, then key and value per entry in ascending key order. A read stores each value
// under its key, overwriting; entries already in the map and not read again stay.
template <typename K, typename V, typename C, typename A>
struct Serialiser<std::map<K, V, C, A>>
{
    static constexpr size_t kMinSize = 4;

    static void Write(FileHandle& file, const std::map<K, V, C, A>& x)
    {
        Serialiser<int32_t>::Write(file, static_cast<int32_t>(x.size()));
        for (const auto& entry : x)
        {
            Serialiser<K>::Write(file, entry.first);
            Serialiser<V>::Write(file, entry.second);
        }
    }

    static void Read(const FileHandle& file, std::map<K, V, C, A>& x)
    {
        int32_t count = 0;
        const size_t entrySize = Serialiser<K>::kMinSize + Serialiser<V>::kMinSize;
        if (!Serialiser<int32_t>::ReadCount(file, count, entrySize))
            return;
        for (int32_t i = 0; i < count; ++i)
        {
            K key{};
            V value{};
            SerialDetail::ReadElement(file, key);
            SerialDetail::ReadElement(file, value);
            x[key] = std::move(value);
        }
    }
};

// Fixed-length array of N uint64 values: uint64 N, then the values. A read takes at most N
// values (a stored count above N is a failed read); values beyond a smaller stored count stay.
template <size_t N>
struct Serialiser<std::array<uint64_t, N>>
{
    static constexpr size_t kMinSize = 8 + 8 * N;

    static void Write(FileHandle& file, const std::array<uint64_t, N>& x)
    {
        Serialiser<uint64_t>::Write(file, static_cast<uint64_t>(N));
        for (uint64_t value : x)
            Serialiser<uint64_t>::Write(file, value);
    }

    static void Read(const FileHandle& file, std::array<uint64_t, N>& x) { ReadChecked(file, x); }

    // Returns false when the stored count was refused.
    static bool ReadChecked(const FileHandle& file, std::array<uint64_t, N>& x)
    {
        uint64_t count = 0;
        if (!Serialiser<uint64_t>::ReadCount(file, count, 8, N))
            return false;
        for (uint64_t i = 0; i < count; ++i)
            Serialiser<uint64_t>::Read(file, x[i]);
        return true;
    }
};

// ---- glm --------------------------------------------------------------------------------------

// glm vectors: the components x, y, z, w in order.
template <glm::length_t L, typename T, glm::qualifier Q>
struct Serialiser<glm::vec<L, T, Q>>
{
    static constexpr size_t kMinSize = L * Serialiser<T>::kMinSize;

    static void Write(FileHandle& file, const glm::vec<L, T, Q>& x)
    {
        for (glm::length_t i = 0; i < L; ++i)
            Serialiser<T>::Write(file, x[i]);
    }

    static void Read(const FileHandle& file, glm::vec<L, T, Q>& x)
    {
        for (glm::length_t i = 0; i < L; ++i)
            Serialiser<T>::Read(file, x[i]);
    }
};

// glm matrices: column by column, column 0 first.
template <glm::length_t C, glm::length_t R, typename T, glm::qualifier Q>
struct Serialiser<glm::mat<C, R, T, Q>>
{
    static constexpr size_t kMinSize = C * R * Serialiser<T>::kMinSize;

    static void Write(FileHandle& file, const glm::mat<C, R, T, Q>& x)
    {
        for (glm::length_t c = 0; c < C; ++c)
            Serialiser<glm::vec<R, T, Q>>::Write(file, x[c]);
    }

    static void Read(const FileHandle& file, glm::mat<C, R, T, Q>& x)
    {
        for (glm::length_t c = 0; c < C; ++c)
            Serialiser<glm::vec<R, T, Q>>::Read(file, x[c]);
    }
};
} // namespace SB
