// The placeholder projects "empty.vxg" (in place of a bound project) and "empty2.vxg" (in
// place of an attached one): what the application opens when a shared scene names a project
// that this machine's volume library does not know. Both live in the ProgramData folder and
// hold a small volume of zeros, made by the conversion code from an empty reader the first
// time they are needed (a file that is missing or no longer a project is made again).
//
// Threads: the frame-loop thread (the conversion runs on the caller's thread and the pool).
#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace PlaceholderProjects
{
// The file names.
constexpr const char* kPrimary = "empty.vxg";
constexpr const char* kAttached = "empty2.vxg";

// The absolute path of a placeholder in the ProgramData folder (nothing is made).
boost::filesystem::path PathOf(const char* fileName);

// Makes the placeholder (kPrimary or kAttached) when it is not a project file yet: the volume
// is converted into a private folder beside it and moved into place, so that an interrupted
// run never leaves a half-made project under the name. True when the project is there
// afterwards; false, with a log line saying why, when it could not be made.
bool Ensure(const char* fileName);
} // namespace PlaceholderProjects
