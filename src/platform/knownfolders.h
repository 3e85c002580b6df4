// Known folders of the desktop, mapped to their freedesktop (XDG) equivalents.
//
// Every folder can be moved by the environment: LUMETRA_HOME moves all of them at once (each
// becomes a sub-folder of it named after the folder), which is how tests and portable
// installations keep away from the user's real home; otherwise the XDG variables and the
// user-dirs file decide, as the desktop's own tools do. The home folder is HOME when that is an
// absolute path of a folder that exists, else the account's home in the password database (a
// service started without HOME) when that exists; an account without one ("/nonexistent") has
// no home folder.
#pragma once

#include <string>

namespace Platform
{
enum class KnownFolder
{
    RoamingAppData, // $XDG_CONFIG_HOME, else ~/.config
    LocalAppData,   // $XDG_DATA_HOME, else ~/.local/share
    Pictures,       // XDG_PICTURES_DIR of the user-dirs file, else ~
    Videos,         // XDG_VIDEOS_DIR, else ~
    ProgramData,    // $XDG_STATE_HOME, else ~/.local/state (per user: there is no writable
                    // machine-wide folder, and program data are never made world-writable)
    ProgramFiles,   // /opt, where a desktop application installs its own folder
    Documents,      // XDG_DOCUMENTS_DIR, else ~
    Temp,           // $TMPDIR, else /tmp
    Music,          // XDG_MUSIC_DIR, else ~
};

// The folder's path, without any product sub-folder; empty when it cannot be determined (no
// home folder known).
std::string GetKnownFolderPath(KnownFolder folder);

// The name of the folder's sub-folder below LUMETRA_HOME ("LocalAppData", "Temp", ...).
const char* GetKnownFolderName(KnownFolder folder);

// The home folder of the process's account in the password database (getpwuid), empty when
// there is none or it is not an absolute path.
std::string GetAccountHome();
// Replaces the password-database lookup (nullptr: the real one again); for tests of a machine
// whose account has no home.
using AccountHomeLookup = std::string (*)();
void SetAccountHomeLookup(AccountHomeLookup lookup);
} // namespace Platform
