// The bare libcurl names stay the library's own here.
#define LUMETRA_CURL_LIBRARY_SOURCE
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "online/curllibrary.h"

#include "platform/runtimelibraries.h"

namespace CurlLibrary
{
namespace
{
using Loaded = Platform::LoadedSymbols<Symbols>;

// Works in stages and returns at the first failure with the reason filled in; ok is set only once
// all have passed.
Loaded OpenLibrary()
{
    Loaded loaded;
    Platform::RuntimeLibraries library;
    if (!library.Open({LUMETRA_CURL_LIBRARY}))
    {
        loaded.reason = library.Reason();
        return loaded;
    }
// Expanded for each name in LUMETRA_CURL_FUNCTIONS, so a call added there is looked up without a
// change here. Missing names are reported together by FoundAll afterwards.
#define LUMETRA_CURL_FIND_FUNCTION(name) \
    loaded.symbols.name = reinterpret_cast<decltype(loaded.symbols.name)>(library.Find(#name));
    LUMETRA_CURL_FUNCTIONS(LUMETRA_CURL_FIND_FUNCTION)
#undef LUMETRA_CURL_FIND_FUNCTION
    if (!library.FoundAll(LUMETRA_CURL_LIBRARY))
    {
        loaded.reason = library.Reason();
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
    // The language runs this initialiser once, even when several threads arrive together; the
    // others wait for it. A failed attempt is kept too.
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
    return Library().symbols;
}
} // namespace CurlLibrary
