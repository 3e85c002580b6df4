#include "narration/narrationplayer.h"

#include "datalibraries/libraryfiles.h"
#include "datalibraries/narrationfile.h"
#include "logging.h"
#include "sbframework/sbfilesystem/sbfile.h"

bool SaveNarrationFile(NarrationFile file, const boost::filesystem::path& libraryPath)
{
    if (!LibraryFiles::IsConfinedPath(libraryPath))
    {
        Print(PRINT_ERROR, "The narration file \"%s\" is not written: it is not a path inside the program-data folder",
              libraryPath.string().c_str());
        return false;
    }
    SB::FileHandle bytes(new SB::MemoryFileAppenable(), boost::filesystem::path());
    SB::Serialise(bytes, file);
    const std::string text(bytes.GetPointerConst() ? bytes.GetPointerConst() : "", bytes.GetSize());
    return LibraryFiles::SaveFile(libraryPath, text, SB::Location::ProgramData, "narration file");
}

bool WriteNarrationFile(int minBuildNumber, const std::string& name, SB::FileHandle recording,
                        int narrationDurationSeconds, std::vector<std::string> projectNames,
                        std::vector<std::string> supplementaryFilePaths, SB::FileHandle preview)
{
    if (!LibraryFiles::IsPlainName(name + ".vxn"))
    {
        Print(PRINT_ERROR, "The narration \"%s\" is not written: its name is not one plain file name", name.c_str());
        return false;
    }
    NarrationFile file;
    file.header.formatVersion = 1;
    file.header.minBuildNumber = static_cast<uint32_t>(minBuildNumber);
    file.projectNames = std::move(projectNames);
    file.supplementaryFilePaths = std::move(supplementaryFilePaths);
    file.narration.narrationDurationSeconds = narrationDurationSeconds;
    file.narration.recording = recording;
    file.preview = preview;
    return SaveNarrationFile(file, boost::filesystem::path("narration") / (name + ".vxn"));
}
