/*
 * Opens libraries through a mutex-guarded table of names and looks up symbols in them, finding the
 * engine's folder from the address of one of its own functions.
 */
#include "platform/vendorlibrary.h"

#include <map>
#include <mutex>

#include <dlfcn.h>

namespace Platform
{
namespace
{
std::string EngineFolder()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&OpenVendorLibrary), &info) == 0 || !info.dli_fname)
        return std::string();
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    // The slash is kept so that a name can be appended directly: "/opt/app/lib/libengine.so" gives
    // "/opt/app/lib/". A path without a slash gives an empty folder, which skips the first
    // attempt.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
} // namespace

void* OpenVendorLibrary(const std::string& name, std::string* reason)
{
    static std::mutex mutex;
    static std::map<std::string, void*> opened;
    std::lock_guard<std::mutex> lock(mutex);
    if (name.empty())
    {
        if (reason)
            *reason = "no library name is set";
        return nullptr;
    }
    auto known = opened.find(name);
    if (known != opened.end())
        return known->second;
    void* library = nullptr;
    if (name.find('/') == std::string::npos)
    {
        const std::string folder = EngineFolder();
        if (!folder.empty())
            library = ::dlopen((folder + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!library)
        library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
    {
        // dlerror describes the latest failure, so the reason comes from the plain-name attempt,
        // not from the one beside the engine.
        const char* error = ::dlerror();
        if (reason)
            *reason = error ? error : "cannot open " + name;
        return nullptr;
    }
    // Only successes are stored, so a name that failed is tried again at the next call.
    opened.emplace(name, library);
    return library;
}

void* FindVendorSymbol(void* library, const char* symbol, std::string* reason)
{
    void* address = library ? ::dlsym(library, symbol) : nullptr;
    if (!address && reason)
        *reason += (reason->empty() ? "missing " : ", ") + std::string(symbol);
    return address;
}
} // namespace Platform
