// The input form of the shared-session harnesses (mpclient, mpserver) and of the session seeds
// that writeseeds.cpp records: a list of operations, each one byte
//   op % 4, op / 4 (its argument)
// followed, for the operations that carry bytes, by a u16 little-endian length and the bytes (as
// many as are left when the input ends first). What each operation does is the harness's own
// business; the constants name the operations both sides agree on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Fuzz
{
namespace SessionOp
{
// mpclient: a datagram from the server (argument 0) or from another host (argument 1), a stream
// chunk from the server, the end of a frame (argument: seconds the clock moves on, 0 to 63).
// mpserver: a datagram from client n (argument n, 0 to 7), a stream chunk on slot n (0 to 31),
// one server cycle (argument: seconds the clock moves on), a discovery request from host n.
constexpr uint8_t kDatagram = 0;
constexpr uint8_t kStream = 1;
constexpr uint8_t kFrame = 2;
constexpr uint8_t kOther = 3;

inline bool CarriesBytes(uint8_t op)
{
    return op % 4 != kFrame;
}
} // namespace SessionOp

struct SessionOpReader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    // The next operation; false at the end of the input.
    bool Next(uint8_t& kind, uint8_t& argument, std::vector<char>& bytes)
    {
        if (at >= size)
            return false;
        const uint8_t op = data[at++];
        kind = op % 4;
        argument = op / 4;
        bytes.clear();
        if (!SessionOp::CarriesBytes(op))
            return true;
        size_t length = 0;
        if (at < size)
            length = data[at++];
        if (at < size)
            length |= size_t(data[at++]) << 8;
        length = std::min(length, size - at);
        bytes.assign(data + at, data + at + length);
        at += length;
        return true;
    }
};

// Appends one operation in that form.
inline void AppendSessionOp(std::string& out, uint8_t kind, uint8_t argument, const char* bytes = nullptr,
                            size_t length = 0)
{
    out.push_back(char(uint8_t(argument * 4 + kind)));
    if (!SessionOp::CarriesBytes(kind))
        return;
    length = std::min<size_t>(length, 0xFFFF);
    out.push_back(char(length & 0xFF));
    out.push_back(char(length >> 8));
    out.append(bytes, length);
}
} // namespace Fuzz
