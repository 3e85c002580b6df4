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
    return Platform::LoadVendorCalls<IdalCalls>(
        ConfigManager::GetStringVariable("olympusLibrary"),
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
