// The vendor image libraries (the ND2 and Olympus reading libraries) are opened at run time by a
// name that a setting holds, so that the real library can stand in place of the stand-ins this
// build makes (platform/vendorlibs). A name without a folder is looked up first beside the
// engine's own library, then where the dynamic loader looks.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Platform
{
// The handle of the opened library (kept open for the life of the process; opening one name
// again gives the same handle), or null with the loader's reason in reason.
void* OpenVendorLibrary(const std::string& name, std::string* reason);
// The address of symbol in library, or null (reason appended to reason).
void* FindVendorSymbol(void* library, const char* symbol, std::string* reason);

// The calls of the library called name, made once per name and kept for the life of the
// process: bind(library, calls, why) fills them in (with FindVendorSymbol, which appends what is
// missing to why). Null, with the reason in reason when one is given, when the library or one of
// its symbols is missing.
template <typename Calls, typename Bind>
const Calls* LoadVendorCalls(const std::string& name, Bind&& bind, std::string* reason)
{
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Calls>> loaded;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto known = loaded.find(name); known != loaded.end())
        return known->second.get();
    std::string why;
    void* library = OpenVendorLibrary(name, &why);
    if (!library)
    {
        if (reason)
            *reason = why;
        return nullptr;
    }
    auto calls = std::make_unique<Calls>();
    bind(library, *calls, why);
    if (!why.empty())
    {
        if (reason)
            *reason = name + ": " + why;
        return nullptr;
    }
    return loaded.emplace(name, std::move(calls)).first->second.get();
}
} // namespace Platform
