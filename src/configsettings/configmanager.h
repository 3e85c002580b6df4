// The user's settings: a process-wide store of named, typed variables kept in "config.xml" in
// the LocalAppData location. "DefaultVarConfig.xml" (Resources) holds the defaults, used on a
// first start, on a full reset and to fill in a single missing variable; "ConstantsConfig.xml"
// (Resources) fills a second, read-only store.
//
// "config.xml" is written only from a store that LoadConfig loaded (before that, resets and
// saves stay in memory), and a write keeps what the file holds at that moment of every variable
// that no call of this process changed: another process (the application beside a script) that
// saved its settings meanwhile keeps them, and a missing variable filled in from the defaults
// never replaces a value of the file. Every write goes through "config.tmp": the document is
// written there, read back and compared, and only then renamed over "config.xml", so a failed
// write never loses the user's settings. All file work runs under m_mutex (taken before a
// store's mutex); getters and setters take only the store's mutex.
#pragma once

#include <mutex>
#include <string>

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
    // the log and a notification say so once, and the defaults fill in what was not read.
    static void LoadConfig();
    // Reads every default into the user's settings and writes them out.
    static void ResetConfig();
    // Reads one default (the first element of that name, whatever its type) and writes the
    // settings out.
    static void ResetVariable(const char* name);
    // What a getter does for a variable the settings lack: reads its default (the first element
    // of that name) when the settings lack that element too, and writes the settings out when
    // one was read. The default is no change of the user's: a value the file holds stays.
    static void RecoverVariable(const char* name);
    // Whether LoadConfig ran: only then is "config.xml" written.
    static bool IsLoaded();
    // Writes the settings to "config.xml" through "config.tmp", keeping what the file holds of
    // the variables no call changed. False (and a log line) when the write failed or the
    // settings were never loaded; "config.xml" is then unchanged.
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

private:
    static void ResetConfigLocked();
    static bool SetAsideDamagedLocked(const std::string& failure);
    // Set while a damaged "config.xml" could not be set aside: nothing writes over it.
    static bool m_saveBlocked;
    // Set by LoadConfig: the store holds what "config.xml" held (or the defaults, without one).
    static bool m_loaded;
    static bool WriteConfigLocked();
};
