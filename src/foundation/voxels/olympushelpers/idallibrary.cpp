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
    // A script's module loads no settings: the shipped value, this build's stand-in, stands in.
    std::string name = ConfigManager::GetStringVariable("olympusLibrary");
    if (name.empty())
        name = "libIdaldll.so";
    return Platform::LoadVendorCalls<IdalCalls>(
        name,
        [](void* library, IdalCalls& calls, std::string& why)
        {
#define LUMETRA_IDAL_FIND(name) \
    calls.name = reinterpret_cast<decltype(calls.name)>(Platform::FindVendorSymbol(library, #name, &why));
            LUMETRA_IDAL_CALLS(LUMETRA_IDAL_FIND)
#undef LUMETRA_IDAL_FIND
        },
        reason);
}
} // namespace Olympus
