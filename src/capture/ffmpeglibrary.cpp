// The bare FFmpeg names stay the libraries' own here.
#define LUMETRA_FFMPEG_LIBRARY_SOURCE
#include "capture/ffmpeglibrary.h"

#include "platform/runtimelibraries.h"

namespace FFmpegLibrary
{
namespace
{
using Loaded = Platform::LoadedSymbols<Symbols>;

Loaded OpenLibraries()
{
    Loaded loaded;
    Platform::RuntimeLibraries libraries;
    // By the names the linker would have recorded (LUMETRA_FFMPEG_LIBRARIES, src/CMakeLists.txt),
    // the ones the others need first.
    if (!libraries.Open({LUMETRA_FFMPEG_LIBRARIES}))
    {
        loaded.reason = libraries.Reason();
        return loaded;
    }
#define LUMETRA_FFMPEG_FIND_FUNCTION(name) \
    loaded.symbols.name = reinterpret_cast<decltype(loaded.symbols.name)>(libraries.Find(#name));
    LUMETRA_FFMPEG_FUNCTIONS(LUMETRA_FFMPEG_FIND_FUNCTION)
#undef LUMETRA_FFMPEG_FIND_FUNCTION
    loaded.ok = libraries.FoundAll("FFmpeg's libraries");
    loaded.reason = libraries.Reason();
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
    return Libraries().Report(reason);
}

const Symbols& Get()
{
    return Libraries().symbols;
}
} // namespace FFmpegLibrary
