// Small GL utilities: extension lookup, draining GL errors, console text colour.
#pragma once

#include <string>

namespace SB
{
// Whether the current context offers the extension (exact, case-sensitive). The first call
// reads and logs the context's list; later calls only look the name up.
bool CheckExtension(const char* name);
bool HasGeometryShaderExtension(); // "GL_ARB_geometry_shader4" (core GL has geometry shaders anyway)
bool HasSPIRVSupport();            // "GL_ARB_gl_spirv" and "GL_ARB_spirv_extensions"
bool HasShaderModel4();            // "GL_EXT_gpu_shader4"
// The enumerant with which glGetIntegerv reports free video memory in KiB: 0x9049 (currently
// available video memory) with "GL_NVX_gpu_memory_info", else 0x87FC (free texture memory,
// four values, the first the total) with "GL_ATI_meminfo", else 0: the context has no query.
int FreeVideoMemoryQuery();

// Takes GL errors until none is pending, logging each name when print is set; true when at
// least one was pending.
bool CheckGLErrors(bool print);
// The log name of a GL error code ("GL_INVALID_ENUM", ..., "Unknown error").
const char* GLErrorName(unsigned code);

// Sets the text attribute of standard output: colour OR (low byte of flags) << 8, with the
// console attribute bits (foreground blue 1, green 2, red 4, intensity 8; background the same
// shifted by 4; 0x4000 reverse video, 0x8000 underscore). Written as ANSI escapes, and only
// when standard output is a terminal.
void SetConsoleColor(int colour, int flags);
// The escape sequence for one console attribute.
std::string ConsoleColorEscape(int attribute);
} // namespace SB
