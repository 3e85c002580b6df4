/*
 * Reads the current context's version through epoxy and keeps the outcome in one atomic flag, so
 * the check before a release needs no lock and no context.
 */
#include "sbframework/sbglloader.h"

#include "logging.h"
#include "sbframework/sbreport.h"

#include <atomic>

namespace
{
std::atomic<bool> g_loaded{false};
} // namespace

bool SB::LoadGLFunctions()
{
    // epoxy answers 0 when glGetString(GL_VERSION) gives nothing, i.e. no context is current.
    int version = epoxy_gl_version();
    // epoxy reports major * 10 + minor: 3.3 is 33, and 0 fails here too.
    if (version < 33)
    {
        Print(PRINT_ERROR, "failed to initialize OpenGL (version %d.%d)", version / 10, version % 10);
        SB::ReportLocation("sbframework/sbglloader", __LINE__);
        g_loaded = false;
        return false;
    }
    g_loaded = true;
    return true;
}

bool SB::GLFunctionsLoaded() { return g_loaded; }

void SB::UnloadGLFunctions() { g_loaded = false; }
