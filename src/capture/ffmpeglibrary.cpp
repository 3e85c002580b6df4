// The bare FFmpeg names stay the libraries' own here.
#define LUMETRA_FFMPEG_LIBRARY_SOURCE
#include "capture/ffmpeglibrary.h"

#include <vector>

#include <dlfcn.h>

namespace FFmpegLibrary
{
namespace
{
struct Loaded
{
    Symbols symbols;
    bool ok = false;
    std::string reason;
};

Loaded OpenLibraries()
{
    Loaded loaded;
    // By the names the linker would have recorded (LUMETRA_FFMPEG_LIBRARIES, src/CMakeLists.txt),
    // the ones the others need first. The handles stay open for the process's life.
    std::vector<void*> libraries;
    for (const char* name : {LUMETRA_FFMPEG_LIBRARIES})
    {
        void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!library)
        {
            const char* error = ::dlerror();
            loaded.reason = error ? error : std::string("cannot open ") + name;
            return loaded;
        }
        libraries.push_back(library);
    }
    std::string missing;
    auto find = [&](const char* name)
    {
        for (void* library : libraries)
            if (void* symbol = ::dlsym(library, name))
                return symbol;
        missing += (missing.empty() ? "" : ", ") + std::string(name);
        return static_cast<void*>(nullptr);
    };
#define LUMETRA_FFMPEG_FIND_FUNCTION(name) \
    loaded.symbols.name = reinterpret_cast<decltype(loaded.symbols.name)>(find(#name));
    LUMETRA_FFMPEG_FUNCTIONS(LUMETRA_FFMPEG_FIND_FUNCTION)
#undef LUMETRA_FFMPEG_FIND_FUNCTION
    if (!missing.empty())
    {
        loaded.reason = "FFmpeg's libraries lack " + missing;
        return loaded;
    }
    loaded.ok = true;
    return loaded;
}

const Loaded& Libraries()
{
    static const Loaded loaded = OpenLibraries();
    return loaded;
}
} // namespace

bool Load(std::string* reason)
{
    const Loaded& loaded = Libraries();
    if (!loaded.ok && reason)
        *reason = loaded.reason;
    return loaded.ok;
}

const Symbols& Get()
{
    return Libraries().symbols;
}
} // namespace FFmpegLibrary
