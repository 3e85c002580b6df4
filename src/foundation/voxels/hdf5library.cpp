// The bare HDF5 names stay the library's own here.
#define LUMETRA_HDF5_LIBRARY_SOURCE
#include <hdf5.h>

#include "foundation/voxels/hdf5library.h"

#include "platform/runtimelibraries.h"

namespace HDF5Library
{
namespace
{
using Loaded = Platform::LoadedSymbols<Symbols>;

Loaded OpenLibrary()
{
    Loaded loaded;
    Platform::RuntimeLibraries library;
    // Global, as when linked: HDF5's filter plugins find the library's functions there.
    if (!library.Open({LUMETRA_HDF5_LIBRARY}, Platform::RuntimeLibraries::Visibility::Global))
    {
        // Every symbol is still null on this path, so a call through Get would go through a null
        // pointer.
        loaded.reason = library.Reason();
        return loaded;
    }
#define LUMETRA_HDF5_FIND_FUNCTION(name) \
    loaded.symbols.name = reinterpret_cast<decltype(loaded.symbols.name)>(library.Find(#name));
// Keeps the address of the library's variable, not its value: HDF5 fills these ids in when H5open
// runs, so a copy taken here would be too early.
#define LUMETRA_HDF5_FIND_TYPE_ID(name) loaded.symbols.name = static_cast<hid_t*>(library.Find(#name));
    LUMETRA_HDF5_FUNCTIONS(LUMETRA_HDF5_FIND_FUNCTION)
    LUMETRA_HDF5_TYPE_IDS(LUMETRA_HDF5_FIND_TYPE_ID)
#undef LUMETRA_HDF5_FIND_FUNCTION
#undef LUMETRA_HDF5_FIND_TYPE_ID
    loaded.ok = library.FoundAll(LUMETRA_HDF5_LIBRARY);
    loaded.reason = library.Reason();
    return loaded;
}

const Loaded& Library()
{
    // Initialised by the first caller while concurrent callers wait; a failed open is kept too and
    // not retried.
    static const Loaded loaded = OpenLibrary();
    return loaded;
}
} // namespace

bool Load(std::string* reason)
{
    return Library().Report(reason);
}

const Symbols& Get()
{
    // Opens the library itself if Load has not run, but drops the failure reason.
    return Library().symbols;
}
} // namespace HDF5Library
