// The data libraries' own files as a start finds them in the program-data folder: the first byte
// picks the library (0 the volume library's "VoxariaProjectsLibrary.json", 1 the supplemental
// library's "supplementalLibrary.json", 2 the narration library's "narrationLibrary.json", 3 the
// Python script library's "pythonScripts/PythonScriptRecords.bin", 4 the teleprompter script
// library's "scripts/ScriptRecords.bin"; the byte modulo 5), the rest is the file. The library is
// made and reloaded as Core does at a start, and its lists are walked.
//
// Checked: the next start reads what this one left. A file that does not read is set aside (its
// bytes kept beside it as NAME.corrupt), and a second library reloading then sets nothing more
// aside, so that a damaged file cannot fail every later start.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "datalibraries/narrationlibrary.h"
#include "datalibraries/pythonscriptlibrary.h"
#include "datalibraries/supplementallibrary.h"
#include "datalibraries/teleprompterscriptlibrary.h"
#include "datalibraries/volumelibrary.h"
#include "fuzzsupport.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace
{
namespace stdfs = std::filesystem;

void Check(bool promise, const char* what)
{
    if (!promise)
    {
        std::fprintf(stderr, "libraries: %s\n", what);
        std::abort();
    }
}

// The files below the folder whose names hold ".corrupt".
int SetAsideCount(const stdfs::path& folder)
{
    int count = 0;
    std::error_code error;
    for (auto it = stdfs::recursive_directory_iterator(folder, error); !error && it != stdfs::recursive_directory_iterator();
         it.increment(error))
        if (it->path().filename().string().find(".corrupt") != std::string::npos)
            ++count;
    return count;
}

// Makes the library, reloads it as a start does and walks what it offers.
void Start(int kind)
{
    switch (kind)
    {
    case 0:
    {
        VolumeLibrary library;
        library.ReloadLibrary();
        for (const VolumeLibrary::LibraryEntry& entry : library.GetLibraryEntries())
            (void)entry.GetTypeString();
        break;
    }
    case 1:
    {
        SupplementalLibrary library;
        library.ReloadLibrary();
        (void)library.GetFiles();
        (void)library.GetIndexMap();
        (void)library.GetActiveFilesList();
        break;
    }
    case 2:
    {
        NarrationLibrary library;
        library.ReloadLibrary();
        (void)library.GetFileNames();
        (void)library.GetIndexMap();
        break;
    }
    case 3:
    {
        PythonScriptLibrary library;
        library.ReloadLibrary();
        (void)library.GetScriptNames();
        break;
    }
    default:
    {
        TeleprompterScriptLibrary library;
        library.ReloadLibrary();
        (void)library.GetScriptNames();
        break;
    }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const char* const kFiles[] = {"VoxariaProjectsLibrary.json", "supplementalLibrary.json",
                                         "narrationLibrary.json", "pythonScripts/PythonScriptRecords.bin",
                                         "scripts/ScriptRecords.bin"};
    const int kind = data[0] % 5;
    const stdfs::path folder(SB::FileSystem::GetAbsolutePath("", SB::Location::ProgramData).string());
    std::error_code ignored;
    stdfs::remove_all(folder, ignored);
    stdfs::create_directories((folder / kFiles[kind]).parent_path(), ignored);
    {
        std::FILE* file = std::fopen((folder / kFiles[kind]).c_str(), "wb");
        Check(file && (size == 1 || std::fwrite(data + 1, 1, size - 1, file) == size - 1) && std::fclose(file) == 0,
              "the library file cannot be written");
    }
    Start(kind);
    const int setAside = SetAsideCount(folder);
    Start(kind);
    Check(SetAsideCount(folder) == setAside, "the file the first start left was set aside by the next start");
    return 0;
}
