// AvatarManager: the avatars of the local and the remote users. The multi-user subsystem builds
// the models and their drawing; so far there are none: AddModel reports that and fails.
#pragma once

#include <string>

class Core;

class AvatarManager
{
public:
    explicit AvatarManager(Core* core) : m_core(core) {}
    AvatarManager(const AvatarManager&) = delete;
    AvatarManager& operator=(const AvatarManager&) = delete;

    // Loads the avatar model of a user slot (-1: the local user) from the file (empty: the
    // user's chosen avatar). False (logged) while avatars are not available.
    bool AddModel(int slot, const std::string& file);
    bool HasUserAvatar(int /*slot*/) const { return false; }

private:
    [[maybe_unused]] Core* m_core;
};
