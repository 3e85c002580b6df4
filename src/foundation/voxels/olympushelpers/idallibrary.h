// The Olympus image access library, opened at run time by the name in the setting
// "olympusLibrary" (this build's stand-in, libIdaldll.so, unless a real library is named; also
// when the setting is empty, as it is for scripts, which load no settings).
#pragma once

#include <string>

#include "platform/vendorlibs/idal/idalapi.h"

namespace Olympus
{
#define LUMETRA_IDAL_CALLS(X)                                                                                 \
    X(Initialize) X(Terminate) X(GetAccessor) X(ReleaseAccessor) X(Connect) X(Disconnect) X(Open) X(Close)     \
    X(GetNumOfGroups) X(GetGroup) X(ReleaseGroup) X(GetNumOfLevels) X(GetNumOfArea) X(GetArea) X(ReleaseArea) \
    X(GetAreaProperty) X(GetPropertyValue) X(ReleaseProperty) X(GetLUT) X(GetImage) X(GetImageBody)          \
    X(ReleaseImage)

struct IdalCalls
{
#define LUMETRA_IDAL_CALL_MEMBER(name) decltype(&::name) name = nullptr;
    LUMETRA_IDAL_CALLS(LUMETRA_IDAL_CALL_MEMBER)
#undef LUMETRA_IDAL_CALL_MEMBER
};

// The library's calls, or null (the reason in reason) when the library named by the setting
// cannot be opened or lacks one of them. Each library name is opened once per process.
const IdalCalls* LoadIdal(std::string* reason);
} // namespace Olympus
