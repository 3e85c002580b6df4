// The process's OpenGL function loader. Entry points come from libepoxy, which resolves them
// on first use for whatever context is current; the engine still needs to know whether a
// context was ever set up, because objects released after the context is gone (or in
// programs that never made one) must not call into GL at all. Release paths test
// GLFunctionsLoaded() before any GL call.
#pragma once

#include <epoxy/gl.h>

namespace SB
{
// Loads the entry points for the context current on the calling thread. Returns false (and
// logs) when no context is current or its version is below 3.3.
bool LoadGLFunctions();
// True between a successful LoadGLFunctions and UnloadGLFunctions.
bool GLFunctionsLoaded();
// Called by the owner of the context right before it destroys it.
void UnloadGLFunctions();
} // namespace SB
