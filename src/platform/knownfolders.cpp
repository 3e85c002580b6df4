/*
 * Maps a KnownFolder to a path, from the environment first and the user's home second.
 * LUMETRA_HOME overrides every folder; otherwise the XDG variables, the user-dirs file or fixed
 * system paths decide. Home backs the XDG and user folders, taking HOME if it is an existing
 * folder and the account's home otherwise. Nothing is created, and an empty string means that no
 * path was found, so callers must test for it. GetAccountHome asks the account database once,
 * while the environment and the user-dirs file are read anew on each call.
 */
#include "platform/knownfolders.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// XDG base-directory variables are ignored unless they hold an absolute path.
std::string AbsoluteEnv(const char* name)
{
    std::string value = Env(name);
    return !value.empty() && value[0] == '/' ? value : std::string();
}

// Null means that GetAccountHome is used. Atomic, because SetAccountHomeLookup may run while
// another thread resolves a folder.
std::atomic<Platform::AccountHomeLookup> g_accountHome{nullptr};

// A home is a folder that exists: an account whose home is none ("/nonexistent", a home on a
// file system not mounted) has no home to keep files below.
bool IsFolder(const std::string& path)
{
    struct stat info;
    return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string Home()
{
    std::string home = AbsoluteEnv("HOME");
    if (IsFolder(home))
        return home;
    const Platform::AccountHomeLookup lookup = g_accountHome.load();
    home = lookup ? lookup() : Platform::GetAccountHome();
    return IsFolder(home) ? home : std::string();
}

std::string XdgOrHome(const char* variable, const char* belowHome)
{
    std::string value = AbsoluteEnv(variable);
    // The variable is taken without testing that its folder exists; only the home must exist. With
    // the home /home/u and no XDG_DATA_HOME, "/.local/share" gives /home/u/.local/share.
    if (!value.empty())
        return value;
    std::string home = Home();
    return home.empty() ? std::string() : home + belowHome;
}

// One value of the user-dirs file: "$HOME/name" or "/absolute/path", in double quotes, with
// backslash escapes. Returns false for lines of another form.
bool ParseUserDirValue(const std::string& line, size_t pos, const std::string& home, std::string& out)
{
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    if (pos >= line.size() || line[pos] != '"')
        return false;
    ++pos;
    std::string value;
    // pos is at most line.size() here, which compare accepts. With the home /home/u, "$HOME/Music"
    // gives /home/u/Music, while "$HOMEX/Music" is refused by the check below, since only a slash
    // or the closing quote may follow.
    if (line.compare(pos, 5, "$HOME") == 0)
    {
        pos += 5;
        if (pos < line.size() && line[pos] != '/' && line[pos] != '"')
            return false;
        if (home.empty())
            return false;
        value = home;
    }
    else if (pos >= line.size() || line[pos] != '/')
        return false;
    while (pos < line.size() && line[pos] != '"')
    {
        // The backslash is dropped and the character after it kept, so an escaped quote does not
        // end the value.
        if (line[pos] == '\\' && pos + 1 < line.size())
            ++pos;
        value += line[pos++];
    }
    // The closing quote is missing: out keeps its old value.
    if (pos >= line.size())
        return false;
    out = value;
    return true;
}

// The folder the desktop's xdg-user-dir tool names: the user-dirs file's entry, else the
// variable from the environment, else the home folder.
std::string UserDir(const char* key)
{
    std::string home = Home();
    std::string configHome = XdgOrHome("XDG_CONFIG_HOME", "/.config");
    // For the key MUSIC this is XDG_MUSIC_DIR, both the name sought in the file and the
    // environment variable tried after it.
    std::string variable = std::string("XDG_") + key + "_DIR";
    std::string result;
    if (!configHome.empty())
    {
        std::ifstream in(configHome + "/user-dirs.dirs");
        std::string line;
        while (std::getline(in, line))
        {
            size_t pos = line.find_first_not_of(" \t");
            if (pos == std::string::npos || line.compare(pos, variable.size(), variable) != 0)
                continue;
            pos += variable.size();
            while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
                ++pos;
            // Passes over a longer name with the same beginning, such as XDG_MUSIC_DIR_OLD.
            if (pos >= line.size() || line[pos] != '=')
                continue;
            std::string value;
            if (ParseUserDirValue(line, pos + 1, home, value))
                result = value; // a later line wins, as when the shell sources the file
        }
    }
    if (result.empty())
        result = AbsoluteEnv(variable.c_str());
    return result.empty() ? home : result;
}
} // namespace

std::string Platform::GetAccountHome()
{
    // The account does not change while the process runs; the database may be slow to ask.
    static std::once_flag once;
    static std::string home;
    std::call_once(once,
                   []
                   {
                       long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
                       // sysconf gives -1 when it knows no limit, and 16384 bytes are then used.
                       // The buffer doubles on ERANGE until it has reached 1 MiB, which takes six
                       // doublings from 16384.
                       std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
                       for (;;)
                       {
                           struct passwd entry;
                           struct passwd* found = nullptr;
                           const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
                           if (error == ERANGE && buffer.size() < (1u << 20))
                           {
                               buffer.resize(buffer.size() * 2);
                               continue;
                           }
                           // The entry's strings lie in buffer, so the path is copied before
                           // buffer goes. A failed lookup leaves home empty for the rest of the
                           // process, as call_once does not run this again.
                           if (error == 0 && found && found->pw_dir && found->pw_dir[0] == '/')
                               home = found->pw_dir;
                           return;
                       }
                   });
    return home;
}

void Platform::SetAccountHomeLookup(AccountHomeLookup lookup)
{
    g_accountHome.store(lookup);
}

const char* Platform::GetKnownFolderName(KnownFolder folder)
{
    switch (folder)
    {
    case KnownFolder::RoamingAppData:
        return "RoamingAppData";
    case KnownFolder::LocalAppData:
        return "LocalAppData";
    case KnownFolder::Pictures:
        return "UserPictures";
    case KnownFolder::Videos:
        return "UserVideos";
    case KnownFolder::ProgramData:
        return "ProgramData";
    case KnownFolder::ProgramFiles:
        return "ProgramFiles";
    case KnownFolder::Documents:
        return "Documents";
    case KnownFolder::Temp:
        return "Temp";
    case KnownFolder::Music:
        return "UserMusic";
    }
    return "Unknown";
}

std::string Platform::GetKnownFolderPath(KnownFolder folder)
{
    // The root is used as given, without a test that it is absolute or exists. With /data,
    // Pictures becomes /data/UserPictures, so changing a string in GetKnownFolderName moves that
    // folder.
    std::string root = Env("LUMETRA_HOME");
    if (!root.empty())
        return root + "/" + GetKnownFolderName(folder);

    switch (folder)
    {
    case KnownFolder::RoamingAppData:
        return XdgOrHome("XDG_CONFIG_HOME", "/.config");
    case KnownFolder::LocalAppData:
        return XdgOrHome("XDG_DATA_HOME", "/.local/share");
    case KnownFolder::ProgramData:
        return XdgOrHome("XDG_STATE_HOME", "/.local/state");
    case KnownFolder::Pictures:
        return UserDir("PICTURES");
    case KnownFolder::Videos:
        return UserDir("VIDEOS");
    case KnownFolder::Documents:
        return UserDir("DOCUMENTS");
    case KnownFolder::Music:
        return UserDir("MUSIC");
    case KnownFolder::ProgramFiles:
        return "/opt";
    case KnownFolder::Temp:
    {
        std::string tmp = Env("TMPDIR");
        return tmp.empty() ? std::string("/tmp") : tmp;
    }
    }
    return std::string();
}
