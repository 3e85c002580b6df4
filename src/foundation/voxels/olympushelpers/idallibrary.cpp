#include "foundation/voxels/olympushelpers/idallibrary.h"

#include <map>
#include <memory>
#include <mutex>

#include "configsettings/configmanager.h"
#include "platform/vendorlibrary.h"

namespace Olympus
{
const IdalCalls* LoadIdal(std::string* reason)
{
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<IdalCalls>> loaded;
    const std::string name = ConfigManager::GetStringVariable("olympusLibrary");
    std::lock_guard<std::mutex> lock(mutex);
    auto known = loaded.find(name);
    if (known != loaded.end())
        return known->second.get();
    std::string why;
    void* library = Platform::OpenVendorLibrary(name, &why);
    if (!library)
    {
        if (reason)
            *reason = why;
        return nullptr;
    }
    auto calls = std::make_unique<IdalCalls>();
#define LUMETRA_IDAL_FIND(name) \
    calls->name = reinterpret_cast<decltype(calls->name)>(Platform::FindVendorSymbol(library, #name, &why));
    LUMETRA_IDAL_CALLS(LUMETRA_IDAL_FIND)
#undef LUMETRA_IDAL_FIND
    if (!why.empty())
    {
        if (reason)
            *reason = name + ": " + why;
        return nullptr;
    }
    return loaded.emplace(name, std::move(calls)).first->second.get();
}
} // namespace Olympus
