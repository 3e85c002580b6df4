// The DVID client's reading of a data instance's description (the body of its "/info" reply):
// whatever the bytes, the reader refuses with a reason or gives a type name and a level within
// the bound, and never throws.
#include <cstdint>
#include <string>

#include "foundation/voxels/lowtis/sliceservice.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    lowtis::InstanceDescription description;
    std::string reason;
    if (lowtis::SliceService::ReadDescription(body, description, &reason))
        Fuzz::Check(description.maxDownresLevel >= 0 &&
                    description.maxDownresLevel <= lowtis::SliceService::kMaxDownresLevel);
    else
        Fuzz::Check(!reason.empty());
    return 0;
}
