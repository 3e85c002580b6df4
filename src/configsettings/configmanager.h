// The user's settings: a process-wide store of named, typed variables kept in "config.xml" in
// the LocalAppData location. "DefaultVarConfig.xml" (Resources) holds the defaults, used on a
// first start, on a full reset and to fill in a single missing variable; "ConstantsConfig.xml"
// (Resources) fills a second, read-only store.
//
// "config.xml" is a file that several programs of the user share (the application beside
// scripts and lumetra-cli), and that the user may edit, link and protect. It is written only
// from a store that LoadConfig loaded (before that, resets and saves stay in memory), and every
// write, under an advisory lock ("config.xml.lock" beside it) that all of them take, reads the
// file as it is then and changes in it only the settings this process changed since its last
// write, adds the settings the file lacks, and keeps every other byte: other programs' values,
// comments, elements and attributes it does not know, and the user's own spelling of values.
// The text goes to a temporary file of this process's own ("config.tmp." and a suffix) with the
// file's mode and owner, is synced and read back, and is renamed over the file (over the file a
// symbolic link names, not over the link), so a failed write never loses the user's settings.
// All file work runs under m_mutex (taken before a store's mutex); getters and setters take only
// the store's mutex.
//
// Without a home folder (HOME unset or relative, and no home in the password database) the
// settings are the defaults, nothing is saved, and LoadConfig says so once.
#pragma once

#include <mutex>
#include <string>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "configsettings/variableconfigurations.h"

class ConfigManager
{
public:
    static VariableConfigurations m_variables;
    static VariableConfigurations m_constants;
    static std::mutex m_mutex;

    // Reads "config.xml", or the defaults (then written out) when there is none; then the
    // constants. A "config.xml" that does not load whole (unreadable, too large, not XML, cut
    // short, another root element) is set aside as "config.xml.corrupt" and never written over;
    // the log and a notification say so once, and its whole elements and the defaults make the
    // new file. Values that do not read as their type are logged (warning lines) and stay in the
    // file as written until a call sets them.
    static void LoadConfig();
    // Reads every default into the user's settings (as changes) and writes them out.
    static void ResetConfig();
    // Reads one default (the first element of that name, whatever its type) and writes the
    // settings out.
    static void ResetVariable(const char* name);
    // What a getter does for a variable the settings lack: reads its default (the first element
    // of that name) when the settings lack that element too, and writes the settings out only
    // when one was read. The default is no change of the user's: a value the file holds stays.
    static void RecoverVariable(const char* name);
    // Whether LoadConfig ran: only then is "config.xml" written.
    static bool IsLoaded();
    // Writes what this process changed into "config.xml" (see above). False (and a log line)
    // when the write failed or the settings were never loaded; "config.xml" is then unchanged
    // and the changes are written by the next save.
    static bool SaveConfig();

    static bool GetBoolVariable(const char* name);
    static int GetIntVariable(const char* name);
    static float GetFloatVariable(const char* name);
    static std::string GetStringVariable(const char* name);
    static glm::vec2 GetVec2Variable(const char* name);
    static glm::vec3 GetVec3Variable(const char* name);

    // In memory only; callers save with SaveConfig.
    static void SetBoolVariable(const char* name, bool value);
    static void SetIntVariable(const char* name, int value);
    static void SetFloatVariable(const char* name, float value);
    static void SetStringVariable(const char* name, const std::string& value);
    static void SetVec2Variable(const char* name, const glm::vec2& value);
    static void SetVec3Variable(const char* name, const glm::vec3& value);
    // A value for a moment of this process's own (the start reads the room without its sky):
    // in memory only and no change, so no save writes it over the file's value.
    static void OverrideIntVariable(const char* name, int value);

private:
    static void ResetConfigLocked();
    // Sets the damaged file aside and writes the settings in its place from its whole elements
    // (damaged), the store and the defaults; true when written.
    static bool SetAsideDamagedLocked(const boost::filesystem::path& target, const SettingsDocument& damaged,
                                      const std::string& failure);
    // The one way "config.xml" is written; over base instead of the file when given.
    static bool WriteConfigLocked(const SettingsDocument* base = nullptr);
    // Set while a damaged "config.xml" could not be set aside: nothing writes over it.
    static bool m_saveBlocked;
    // Set by LoadConfig: the store holds what "config.xml" held (or the defaults, without one).
    static bool m_loaded;
    // Set by LoadConfig when no home folder is known: nothing is saved.
    static bool m_noHome;
};
