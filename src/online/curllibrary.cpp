// The bare libcurl names stay the library's own here.
#define LUMETRA_CURL_LIBRARY_SOURCE
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "online/curllibrary.h"

#include <dlfcn.h>

namespace CurlLibrary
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
    void* library = ::dlopen(LUMETRA_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
    {
        const char* error = ::dlerror();
        loaded.reason = error ? error : "cannot open " LUMETRA_CURL_LIBRARY;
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
#define LUMETRA_CURL_FIND_FUNCTION(name) \
    loaded.symbols.name = reinterpret_cast<decltype(loaded.symbols.name)>(find(#name));
    LUMETRA_CURL_FUNCTIONS(LUMETRA_CURL_FIND_FUNCTION)
#undef LUMETRA_CURL_FIND_FUNCTION
    if (!missing.empty())
    {
        loaded.reason = LUMETRA_CURL_LIBRARY " lacks " + missing;
        return loaded;
    }
    // Once for the process, before any handle exists; the library stays loaded until exit.
    const CURLcode code = loaded.symbols.curl_global_init(CURL_GLOBAL_ALL);
    if (code != CURLE_OK)
    {
        loaded.reason = LUMETRA_CURL_LIBRARY " failed to initialise (" + std::to_string(int(code)) + ")";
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
} // namespace CurlLibrary
