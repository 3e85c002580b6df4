/*
 * Hands message boxes to whichever provider was installed last, kept under one mutex, and reads
 * the kernel's process status to tell whether a tracer is attached.
 */
#include "platform/messagebox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace
{
std::mutex g_providerMutex;
Platform::MessageBoxProvider g_provider;
} // namespace

void Platform::SetMessageBoxProvider(MessageBoxProvider provider)
{
    std::lock_guard<std::mutex> lock(g_providerMutex);
    g_provider = std::move(provider);
}

int Platform::ShowMessageBox(const std::string& text, const std::string& caption, unsigned type,
                             const std::vector<std::string>& labels)
{
    MessageBoxProvider provider;
    {
        // The provider is copied so that it runs without the mutex: an open modal box does not
        // block SetMessageBoxProvider, and the provider may call that itself.
        std::lock_guard<std::mutex> lock(g_providerMutex);
        provider = g_provider;
    }
    if (!provider)
        return MB_RESULT_NONE;
    try
    {
        return provider(text, caption, type, labels);
    }
    catch (...)
    {
        return MB_RESULT_NONE;
    }
}

bool Platform::IsDebuggerAttached()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return false;
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof line, f))
    {
        if (std::strncmp(line, "TracerPid:", 10) == 0)
        {
            // "TracerPid:" followed by a tab and 4711 gives true, as atoi skips the tab; 0 means
            // no tracer.
            attached = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(f);
    return attached;
}
