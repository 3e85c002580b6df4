// Presentation files (".vxp") opened from disk, and everything a presentation offers then walked:
// its preview, every narration's thumbnail and recording (replayed into a world state as a replay
// applies it), every supplementary file's bytes.
//
// Checked: the world state keeps its promises (worldstatecheck.h), and a presentation read from
// anything writes a form that reads back to a presentation writing the same bytes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterserialisation.h"
#include "fuzzsupport.h"
#include "presentations/presentationfile.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbfilesystem/sbserialisation.h"
#include "worldstatecheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Fuzz::WriteInput("presentation.vxp", data, size);
    PresentationFile presentation;
    {
        SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
        if (!file.Valid())
            return 0;
        SB::Deserialise(file, presentation);
    }
    if (presentation.preview.Valid() && presentation.preview.GetSize() != 0)
    {
        Raster raster;
        presentation.preview.Seek(0);
        SB::Read(presentation.preview, raster);
    }
    for (const PresentationFile::Narration& narration : presentation.narrations)
    {
        narration.GetRaster();
        Fuzz::ReplayRecording(narration.narrationRecording);
    }
    // A supplementary file is handed on by its bytes.
    size_t fileBytes = 0;
    for (const PresentationFile::SupplementaryFile& file : presentation.files)
        if (file.file.Valid() && file.file.GetPointerConst())
            fileBytes += std::string(file.file.GetPointerConst(), file.file.GetSize()).size();
    Fuzz::Check(fileBytes <= size);

    const std::string first = PresentationFileBytes(presentation);
    PresentationFile again;
    SB::FileHandle reread(new SB::MemoryFile(first.data(), first.size()), "again.vxp");
    SB::Deserialise(reread, again);
    const std::string second = PresentationFileBytes(again);
    if (first != second)
    {
        std::fprintf(stderr, "presentation: written %zu bytes, read back and written %zu bytes\n", first.size(),
                     second.size());
        std::abort();
    }
    return 0;
}
