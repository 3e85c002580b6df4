#include "fuzzsupport.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <tiffio.h>

#include "configsettings/configmanager.h"
#include "logging.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace
{
// Log lines and library warnings would only slow the fuzzer down: the harnesses look for
// crashes, sanitizer reports, leaks and hangs, not for messages. What the engine writes into the
// user's folders (settings saved by a manager, library indexes) goes below the scratch folder.
//
// The settings start from the source tree's defaults, read once, as at an engine's start: a
// setting asked for before its defaults were read is looked up in the defaults file and the
// settings file is written anew, which without the defaults at hand happened for every
// setting read by every input.
struct Silence
{
    Silence()
    {
        setenv("LUMETRA_HOME", (Fuzz::Scratch() / "home").c_str(), 1);
        LoggingFunc = nullptr;
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        SB::FileSystem::AddResourcesSearchPath(LUMETRA_FUZZ_RESOURCES);
        ConfigManager::LoadConfig();
    }
} g_silence;

struct ScratchFolder
{
    std::filesystem::path path;
    ScratchFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumetra-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()))
        {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};
} // namespace

const std::filesystem::path& Fuzz::Scratch()
{
    static ScratchFolder folder;
    return folder.path;
}

std::string Fuzz::WriteInput(const std::string& name, const uint8_t* data, size_t size)
{
    const std::filesystem::path path = Scratch() / name;
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || (size && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
    {
        std::perror(path.c_str());
        std::abort();
    }
    return path.string();
}

void Fuzz::Remove(const std::string& name)
{
    std::error_code ignored;
    std::filesystem::remove_all(Scratch() / name, ignored);
}
