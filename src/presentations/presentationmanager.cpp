/*
 * Looks a presentation up in the resources and logs the outcome; the result is false on both
 * paths, so only the log level, information when absent and warning when present, tells them
 * apart.
 */
#include "presentations/presentationmanager.h"

#include "logging.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

bool PresentationManager::PlayPresentation(const std::string& resourcePath)
{
    if (!SB::FileSystem::IsFile(resourcePath, SB::Location::Resources))
    {
        Print(PRINT_INFO, "PresentationManager::PlayPresentation: no presentation %s in the resources",
              resourcePath.c_str());
        return false;
    }
    Print(PRINT_WARNING, "PresentationManager::PlayPresentation: presentations are not played yet; %s is not played",
          resourcePath.c_str());
    return false;
}
