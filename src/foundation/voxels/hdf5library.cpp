// The bare HDF5 names stay the library's own here.
#define LUMETRA_HDF5_LIBRARY_SOURCE
#include <hdf5.h>

#include "foundation/voxels/hdf5library.h"

#include <mutex>

#include <dlfcn.h>

namespace HDF5Library
{
namespace
{
struct Loaded
{
    Symbols symbols;
    bool ok = false;
    std::string reason;
};

Loaded OpenLibrary()
{
    Loaded loaded;
    // Global, as when linked: HDF5's filter plugins find the library's functions there.
    void* library = ::dlopen(LUMETRA_HDF5_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    if (!library)
    {
        const char* error = ::dlerror();
        loaded.reason = error ? error : "cannot open " LUMETRA_HDF5_LIBRARY;
        return loaded;
    }
    std::string missing;
    auto find = [&](const char* name)
    {
        void* symbol = ::dlsym(library, name);
        if (!symbol)
            missing += (missing.empty() ? "" : ", ") + std::string(name);
        return symbol;
    };
#define LUMETRA_HDF5_FIND_FUNCTION(name) \
    loaded.symbols.name = reinterpret_cast<decltype(loaded.symbols.name)>(find(#name));
#define LUMETRA_HDF5_FIND_TYPE_ID(name) loaded.symbols.name = static_cast<hid_t*>(find(#name));
    LUMETRA_HDF5_FUNCTIONS(LUMETRA_HDF5_FIND_FUNCTION)
    LUMETRA_HDF5_TYPE_IDS(LUMETRA_HDF5_FIND_TYPE_ID)
#undef LUMETRA_HDF5_FIND_FUNCTION
#undef LUMETRA_HDF5_FIND_TYPE_ID
    if (!missing.empty())
    {
        loaded.reason = LUMETRA_HDF5_LIBRARY " lacks " + missing;
        return loaded;
    }
    loaded.ok = true;
    return loaded;
}

const Loaded& Library()
{
    static const Loaded loaded = OpenLibrary();
    return loaded;
}
} // namespace

bool Load(std::string* reason)
{
    const Loaded& loaded = Library();
    if (!loaded.ok && reason)
        *reason = loaded.reason;
    return loaded.ok;
}

const Symbols& Get()
{
    return Library().symbols;
}
} // namespace HDF5Library
