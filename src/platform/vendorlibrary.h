// The vendor image libraries (the ND2 and Olympus reading libraries) are opened at run time by a
// name that a setting holds, so that the real library can stand in place of the stand-ins this
// build makes (platform/vendorlibs). A name without a folder is looked up first beside the
// engine's own library, then where the dynamic loader looks.
#pragma once

#include <string>

namespace Platform
{
// The handle of the opened library (kept open for the life of the process; opening one name
// again gives the same handle), or null with the loader's reason in reason.
void* OpenVendorLibrary(const std::string& name, std::string* reason);
// The address of symbol in library, or null (reason appended to reason).
void* FindVendorSymbol(void* library, const char* symbol, std::string* reason);
} // namespace Platform
