#include "narration/narrationstream.h"

#include <cmath>
#include <cstring>

namespace NarrationStream
{
namespace
{
size_t BytesLeft(const SB::FileHandle& stream)
{
    const size_t size = stream.GetSize();
    const size_t position = stream.Tell();
    return position < size ? size - position : 0;
}

Result Damaged(const char* reason)
{
    return Result{Status::Damaged, reason};
}
} // namespace

Result ReadTime(const SB::FileHandle& stream, double& time)
{
    if (!stream.Valid())
        return Damaged("a stream that cannot be read");
    const size_t left = BytesLeft(stream);
    if (left == 0)
        return Result{Status::End, ""};
    if (left < kHeadSize)
        return Damaged("a record head cut short");
    const size_t start = stream.Tell();
    double value = 0.0;
    if (!stream.ReadDouble(value))
    {
        stream.Seek(start);
        return Damaged("a time that cannot be read");
    }
    if (!std::isfinite(value) || value < 0.0)
    {
        stream.Seek(start);
        return Damaged("a time that is not a number of seconds from 0 on");
    }
    time = value;
    return Result{Status::Record, ""};
}

Result ReadPayload(const SB::FileHandle& stream, std::vector<char>& payload)
{
    if (!stream.Valid())
        return Damaged("a stream that cannot be read");
    const size_t afterTime = stream.Tell();
    const size_t start = afterTime >= kTimeSize ? afterTime - kTimeSize : 0;
    const auto refuse = [&](const char* reason)
    {
        stream.Seek(start);
        return Damaged(reason);
    };
    if (BytesLeft(stream) < kLengthSize)
        return refuse("a record head cut short");
    uint32_t length = 0;
    if (!stream.ReadUInt(length))
        return refuse("a length that cannot be read");
    if (length & 0x80000000u)
        return refuse("a negative length");
    if (length > BytesLeft(stream))
        return refuse("a length larger than the bytes left");
    payload.resize(length);
    if (length != 0 && !stream.Read(payload.data(), length))
        return refuse("a payload that cannot be read");
    return Result{Status::Record, ""};
}

void UnreadTime(const SB::FileHandle& stream)
{
    const size_t position = stream.Tell();
    stream.Seek(position >= kTimeSize ? position - kTimeSize : 0);
}

bool WriteRecord(SB::FileHandle& stream, double time, const char* payload, uint32_t length)
{
    if (length & 0x80000000u)
        return false;
    return stream.WriteDouble(time) && stream.WriteUInt(length) && (length == 0 || stream.Write(payload, length));
}
} // namespace NarrationStream
