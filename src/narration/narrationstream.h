// The recorded stream of a narration and its bounded reader.
//
// The stream is what the multi-user client writes while it records (multiplayer/wireformat.h):
// records back to back, little endian, no header and no padding:
//   0   f64   time    seconds since the recording began, on the recording client's clock; records
//                     never go back in time
//   8   u32   length  bytes of payload that follow (the writer writes it from an int32, so a value
//                     of 2^31 or more was never written)
//   12  ...   payload the body of one update packet: state items one after another, each an i32
//                     state id and that state's data (statesync/istateprocessor.h)
// A voice item (id 400) is i32 400, i32 user slot, f64 capture time, i32 2708, then 2708 bytes of
// 1354 mono 16-bit samples at 12000 Hz.
//
// Reading is split as a replay needs it: the time of the next record first (to see whether it is
// due), then its length and payload. Everything read is bounded by the bytes left: a head that
// cannot be there, a length with the high bit set or larger than what is left, and a time that
// is not a finite number of seconds from 0 on count as damage. A damaged record is not read at
// all: the position stays at its start, so a reader neither reads past the stream's end nor reads
// the same bytes twice. Nothing here allocates more than the payload it returns.
//
// Plain functions on the caller's handle; the caller owns the handle and serialises its use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sbframework/sbfilesystem/sbfilehandle.h"

namespace NarrationStream
{
constexpr size_t kTimeSize = 8;
constexpr size_t kLengthSize = 4;
constexpr size_t kHeadSize = kTimeSize + kLengthSize;

enum class Status
{
    Record,  // read as asked
    End,     // the position is at (or past) the end: nothing is left
    Damaged, // what is left is not a whole record; the position is at the record's start
};

struct Result
{
    Status status = Status::End;
    // For Damaged: what is wrong, as a phrase ("a record head of 5 bytes", ...); static text.
    const char* reason = "";
};

// Reads the time of the record at the position; on Record the position is just after it.
Result ReadTime(const SB::FileHandle& stream, double& time);
// Reads the length and the payload of the record whose time was just read (the position is just
// after that time) into payload, which is resized (its storage is reused). On Record the position
// is after the payload; on Damaged it is back at the start of the record (the time's first byte).
Result ReadPayload(const SB::FileHandle& stream, std::vector<char>& payload);
// Moves back over a time that was just read, to the start of its record.
void UnreadTime(const SB::FileHandle& stream);
// Appends one record (time, payload) at the position.
bool WriteRecord(SB::FileHandle& stream, double time, const char* payload, uint32_t length);
} // namespace NarrationStream
