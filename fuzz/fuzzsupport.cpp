#include "fuzzsupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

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

// The engine reads an Imaris file's metadata in a forked child first, because the HDF5 library
// can fail on a damaged file's metadata in ways no caller survives; the child's death only makes
// the engine refuse the file. A child of the harness inherits the fuzzer's death callback, which
// would save the input as the harness's crash: a report in a child whose fault lies in the HDF5
// library (the first frame outside the harness's own program, which holds the sanitizer's
// runtime, and the system's other libraries is the library's) ends the child quietly, as a crash
// of the library ends the child of a build without the sanitizer. A fault in the engine's own
// code, in a child too, is reported and saved as always.
extern "C" __attribute__((weak)) void __asan_set_error_report_callback(void (*callback)(const char*));

bool InSanitizerRuntime(const char* object)
{
    return std::strstr(object, "libasan") || std::strstr(object, "libubsan") || std::strstr(object, "clang_rt");
}

bool SystemLibrary(const char* object)
{
    return std::strncmp(object, "/lib/", 5) == 0 || std::strncmp(object, "/usr/lib/", 9) == 0;
}

void ReportInChild(const char*)
{
    Dl_info self{};
    if (!::dladdr(reinterpret_cast<void*>(&ReportInChild), &self))
        return;
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    for (int i = 0; i < count; ++i)
    {
        Dl_info frame{};
        if (!::dladdr(frames[i], &frame) || !frame.dli_fname || frame.dli_fbase == self.dli_fbase ||
            InSanitizerRuntime(frame.dli_fname))
            continue;
        if (std::strstr(frame.dli_fname, "libhdf5"))
            _exit(1);
        if (!SystemLibrary(frame.dli_fname))
            return; // the engine's code
    }
}

struct ChildReports
{
    ChildReports()
    {
        if (!__asan_set_error_report_callback)
            return;
        // The unwinder is loaded now, not in a child that is reporting.
        void* frame[1];
        ::backtrace(frame, 1);
        ::pthread_atfork(nullptr, nullptr, [] { __asan_set_error_report_callback(&ReportInChild); });
    }
} g_childReports;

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
