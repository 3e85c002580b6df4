/*
 * Keeps one process-wide dialog provider behind a mutex and calls a copy of it outside the lock,
 * so an open modal dialog does not block SetFileDialogProvider and a provider may even replace
 * itself.
 */
#include "platform/filedialog.h"

#include <mutex>

namespace
{
std::mutex g_providerMutex;
Platform::FileDialogProvider g_provider;
} // namespace

void Platform::SetFileDialogProvider(FileDialogProvider provider)
{
    std::lock_guard<std::mutex> lock(g_providerMutex);
    g_provider = std::move(provider);
}

bool Platform::ShowFileDialog(const FileDialogRequest& request, std::string& path)
{
    FileDialogProvider provider;
    {
        std::lock_guard<std::mutex> lock(g_providerMutex);
        provider = g_provider;
    }
    if (!provider)
        return false;
    try
    {
        return provider(request, path);
    }
    catch (...)
    {
        return false;
    }
}
