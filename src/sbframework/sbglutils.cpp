/*
 * Answers extension queries from a set filled once, drains pending GL errors, and turns console
 * attribute bits into ANSI escapes. The named extension checks and the memory query all go through
 * CheckExtension, so whichever runs first needs a current context. The colour functions use no GL.
 */
#include "sbframework/sbglutils.h"

#include "logging.h"
#include "sbframework/sbglloader.h"

#include <cstdio>
#include <set>
#include <unistd.h>

namespace
{
std::set<std::string> ReadExtensions()
{
    std::set<std::string> names;
    GLint count = 0;
    // If the query fails, count keeps its 0 and the loop asks for no names.
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
        if (const GLubyte* name = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)))
            names.insert(reinterpret_cast<const char*>(name));
    Print(PRINT_INFO, "Available OpenGL extensions:");
    for (const std::string& name : names)
        Print(PRINT_INFO, "\t- %s", name.c_str());
    return names;
}
} // namespace

bool SB::CheckExtension(const char* name)
{
    // Initialised by the first call only, so the names of the context current at that moment also
    // answer for later contexts.
    static const std::set<std::string> extensions = ReadExtensions();
    return name && extensions.count(name) != 0;
}

bool SB::HasGeometryShaderExtension() { return CheckExtension("GL_ARB_geometry_shader4"); }

bool SB::HasSPIRVSupport() { return CheckExtension("GL_ARB_gl_spirv") && CheckExtension("GL_ARB_spirv_extensions"); }

bool SB::HasShaderModel4() { return CheckExtension("GL_EXT_gpu_shader4"); }

int SB::FreeVideoMemoryQuery()
{
    constexpr int kCurrentAvailableVidMemNVX = 0x9049;
    constexpr int kTextureFreeMemoryATI = 0x87FC;
    // Asked first, so a context offering both extensions gets the NVX query, whose result is one
    // value instead of four.
    if (CheckExtension("GL_NVX_gpu_memory_info"))
        return kCurrentAvailableVidMemNVX;
    if (CheckExtension("GL_ATI_meminfo"))
        return kTextureFreeMemoryATI;
    return 0;
}

const char* SB::GLErrorName(unsigned code)
{
    switch (code)
    {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_CONTEXT_LOST: return "GL_CONTEXT_LOST";
    default: return "Unknown error";
    }
}

bool SB::CheckGLErrors(bool print)
{
    bool any = false;
    // GL keeps at most one flag per error kind; the bound only guards against a broken driver.
    for (int i = 0; i < 64; ++i)
    {
        // Each call returns one flag and clears it, so a single call could leave others pending.
        GLenum code = glGetError();
        if (code == GL_NO_ERROR)
            break;
        any = true;
        if (print)
            Print(PRINT_GL, "%s", GLErrorName(code));
    }
    return any;
}

std::string SB::ConsoleColorEscape(int attribute)
{
    // Console colour bits are blue 1, green 2, red 4; ANSI numbers are red 1, green 2, blue 4.
    auto ansi = [](int bits) { return ((bits & 4) ? 1 : 0) | (bits & 2) | ((bits & 1) ? 4 : 0); };
    // For example 0x1E has foreground 14 (bright, red and green: 90 + 3) and background 1 (blue:
    // 40 + 4), giving "0;93;44". The leading 0 resets reverse video and underscore left by an
    // earlier escape.
    int foreground = attribute & 0xF, background = (attribute >> 4) & 0xF;
    std::string text = "\033[0;" + std::to_string(((foreground & 8) ? 90 : 30) + ansi(foreground)) + ";" +
                       std::to_string(((background & 8) ? 100 : 40) + ansi(background));
    if (attribute & 0x4000)
        text += ";7";
    if (attribute & 0x8000)
        text += ";4";
    return text + "m";
}

void SB::SetConsoleColor(int colour, int flags)
{
    if (!isatty(STDOUT_FILENO))
        return;
    // A flags value of 0x40 becomes 0x4000, reverse video. The flush keeps the escape from
    // lingering in the buffer.
    std::fputs(ConsoleColorEscape(colour | ((flags & 0xFF) << 8)).c_str(), stdout);
    std::fflush(stdout);
}
