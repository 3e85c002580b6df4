#include "avatarmanager/avatarmanager.h"

#include "logging.h"

bool AvatarManager::AddModel(int slot, const std::string& /*file*/)
{
    Print(PRINT_WARNING, "AvatarManager::AddModel(%d): avatars are not available in this build", slot);
    return false;
}
