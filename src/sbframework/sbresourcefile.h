// Opening the renderer's resource files (shader stages, textures) by name below a base path.
// Until the file system's Resources location serves these lookups, the base path is a folder
// on disk set by the caller; names that would leave it are refused.
#pragma once

#include <string>

#include "sbframework/sbfilesystem/sbfilehandle.h"

namespace SB
{
// A read handle on basePath/name. When the file cannot be opened, or the name is absolute or
// climbs out of the base with "..", the handle holds no file but keeps the requested path, so
// that the caller can name it.
FileHandle OpenResourceFile(const std::string& basePath, const std::string& name);
} // namespace SB
