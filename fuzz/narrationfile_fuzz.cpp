// Narration files (".vxn") opened from disk as the narration library opens them, and everything
// a narration offers then walked: its preview picture, and its recording entry by entry with
// every entry's update records applied to a world state, as a replay applies them.
//
// Checked: the world state keeps its promises (worldstatecheck.h), and a record read from
// anything writes a form that reads back to a record writing the same bytes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "datalibraries/narrationfile.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterserialisation.h"
#include "fuzzsupport.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbfilesystem/sbserialisation.h"
#include "worldstatecheck.h"

namespace
{
std::string Bytes(const NarrationFile& record)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), "narration.vxn");
    SB::Write(file, record);
    const char* p = file.GetPointerConst();
    return p ? std::string(p, file.GetSize()) : std::string();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Fuzz::WriteInput("narration.vxn", data, size);
    NarrationFile record;
    {
        SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
        if (!file.Valid())
            return 0;
        SB::Deserialise(file, record);
    }
    if (record.preview.Valid() && record.preview.GetSize() != 0)
    {
        Raster raster;
        record.preview.Seek(0);
        SB::Read(record.preview, raster);
    }
    Fuzz::ReplayRecording(record.narration.recording);

    const std::string first = Bytes(record);
    NarrationFile again;
    SB::FileHandle reread(new SB::MemoryFile(first.data(), first.size()), "again.vxn");
    SB::Deserialise(reread, again);
    const std::string second = Bytes(again);
    if (first != second)
    {
        std::fprintf(stderr, "narration: written %zu bytes, read back and written %zu bytes\n", first.size(),
                     second.size());
        std::abort();
    }
    return 0;
}
