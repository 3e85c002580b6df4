// A narration's recorded stream (the bytes a ".vxn" or ".vxp" narration carries) read record by
// record as a replay reads it: the time of a record, once more after moving back over it (a record
// that is not due yet), then its length and payload.
//
// Checked: the reader never leaves the stream's bytes, moves forward by exactly one whole record
// per record read (12 bytes of head and its payload), and stops for good at the end or at damage,
// where the position is the damaged record's first byte; the records read write back, through the
// stream writer, to exactly the bytes they were read from.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "narration/narrationstream.h"
#include "sbframework/sbfilesystem/sbfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SB::FileHandle stream(new SB::MemoryFileAppenable(), "stream");
    if (size != 0)
        stream.Write(reinterpret_cast<const char*>(data), size);
    stream.Seek(0);
    SB::FileHandle rewritten(new SB::MemoryFileAppenable(), "rewritten");

    std::vector<char> payload;
    for (;;)
    {
        const size_t start = stream.Tell();
        Fuzz::Check(start <= size);
        double time = 0.0;
        NarrationStream::Result result = NarrationStream::ReadTime(stream, time);
        if (result.status == NarrationStream::Status::Record)
        {
            Fuzz::Check(stream.Tell() == start + NarrationStream::kTimeSize);
            NarrationStream::UnreadTime(stream);
            Fuzz::Check(stream.Tell() == start);
            double again = -1.0;
            Fuzz::Check(NarrationStream::ReadTime(stream, again).status == NarrationStream::Status::Record);
            Fuzz::Check(std::memcmp(&again, &time, sizeof time) == 0);
            Fuzz::Check(std::isfinite(time) && time >= 0.0);
            result = NarrationStream::ReadPayload(stream, payload);
        }
        if (result.status == NarrationStream::Status::End)
        {
            Fuzz::Check(start == size);
            break;
        }
        if (result.status == NarrationStream::Status::Damaged)
        {
            Fuzz::Check(stream.Tell() == start);
            Fuzz::Check(result.reason != nullptr && result.reason[0] != '\0');
            // Asked again, the reader refuses at the same place.
            Fuzz::Check(NarrationStream::ReadTime(stream, time).status != NarrationStream::Status::End ||
                        start == size);
            stream.Seek(start);
            break;
        }
        Fuzz::Check(stream.Tell() == start + NarrationStream::kHeadSize + payload.size());
        Fuzz::Check(NarrationStream::WriteRecord(rewritten, time, payload.data(), uint32_t(payload.size())));
    }
    // What was read as records writes back to the same bytes.
    const size_t read = stream.Tell();
    Fuzz::Check(rewritten.GetSize() == read);
    if (read != 0)
        Fuzz::Check(std::memcmp(rewritten.GetPointerConst(), data, read) == 0);
    return 0;
}
