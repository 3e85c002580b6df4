#include "configsettings/configmanager.h"

#include <chrono>
#include <memory>

#include <boost/filesystem/operations.hpp>

#include "configsettings/settingsfile.h"
#include "datalibraries/libraryfiles.h"
#include "logging.h"
#include "sbframework/sbassert.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbsourcename.h"

VariableConfigurations ConfigManager::m_variables;
VariableConfigurations ConfigManager::m_constants;
std::mutex ConfigManager::m_mutex;
bool ConfigManager::m_saveBlocked = false;
bool ConfigManager::m_loaded = false;
bool ConfigManager::m_noHome = false;

namespace
{
namespace fs = boost::filesystem;

const char* const kConfigFile = "config.xml";
// The temporary files of writes: this and a suffix of the writing process's own.
const char* const kTemporaryPrefix = "config.tmp.";
const char* const kLockFile = "config.xml.lock";
const char* const kDefaultsFile = "DefaultVarConfig.xml";
const char* const kConstantsFile = "ConstantsConfig.xml";
// Writers hold the lock for milliseconds; a program stopped while it holds it does not stop
// this one's saves for longer.
constexpr std::chrono::seconds kLockWait{10};

using SB::FileSystem;
using SB::IFile;
namespace Location = SB::Location;

// The lock between the processes that write the settings, taken once however the file work of
// one call nests (LoadConfig sets a damaged file aside and writes the new one). Used under
// ConfigManager::m_mutex only.
std::unique_ptr<SettingsFile::Lock> g_fileLock;

class FileLockScope
{
public:
    explicit FileLockScope(const fs::path& folder)
    {
        if (g_fileLock)
            return;
        boost::system::error_code error;
        fs::create_directories(folder, error);
        g_fileLock = std::make_unique<SettingsFile::Lock>(folder / kLockFile, kLockWait);
        m_owner = true;
    }
    ~FileLockScope()
    {
        if (m_owner)
            g_fileLock.reset();
    }
    FileLockScope(const FileLockScope&) = delete;
    FileLockScope& operator=(const FileLockScope&) = delete;
    bool Held() const { return g_fileLock->Held(); }
    const std::string& Failure() const { return g_fileLock->Failure(); }

private:
    bool m_owner = false;
};

// "config.xml" in the product folder of LocalAppData (perhaps a link).
fs::path ConfigPath()
{
    return FileSystem::GetAbsolutePath(kConfigFile, Location::LocalAppData);
}

SB::FileHandle Defaults()
{
    return FileSystem::OpenFile(kDefaultsFile, IFile::FILE_READ, Location::Resources);
}
} // namespace

void ConfigManager::LoadConfig()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_saveBlocked = false;
    m_loaded = true;
    m_noHome = !FileSystem::HasBaseDirectory(Location::LocalAppData);
    if (m_noHome)
    {
        Print(PRINT_WARNING,
              "No home folder is known (HOME is unset or not an absolute path, and the account has none in the "
              "password database): the settings are the defaults, and nothing is saved");
        m_variables.ReadXML(Defaults());
    }
    else
    {
        const fs::path link = ConfigPath();
        FileLockScope fileLock(link.parent_path());
        if (!fileLock.Held())
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "The settings are read without the lock: %s",
                            fileLock.Failure().c_str());
        fs::path target;
        std::string failure;
        if (!SettingsFile::ResolveLinks(link, target, failure))
        {
            m_saveBlocked = true;
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                            "The settings file %s cannot be read (%s): the defaults are used and nothing is saved",
                            link.string().c_str(), failure.c_str());
            m_variables.ReadXML(Defaults());
        }
        else
        {
            if (fileLock.Held())
                SettingsFile::RemoveLeftovers(target.parent_path(), kTemporaryPrefix);
            std::string bytes;
            switch (SettingsFile::Read(target, SettingsDocument::kMaxBytes, bytes, failure))
            {
            case SettingsFile::ReadResult::Missing:
                if (target != link)
                    Print(PRINT_WARNING,
                          "The settings file %s is a link to %s, which does not exist: the settings start from the "
                          "defaults and are saved there",
                          link.string().c_str(), target.string().c_str());
                ResetConfigLocked();
                break;
            case SettingsFile::ReadResult::Failed:
                SetAsideDamagedLocked(target, SettingsDocument(), failure);
                break;
            case SettingsFile::ReadResult::Read:
            {
                SettingsDocument document;
                document.Parse(std::move(bytes));
                m_variables.ReadDocument(document, target.string());
                // What the file held is no change of this process's: a write keeps its text.
                m_variables.MarkLoaded();
                if (!document.Whole())
                    SetAsideDamagedLocked(target, document, document.Failure());
                else
                {
                    // A file saved by an earlier version, or written by hand, lacks settings added
                    // since: their defaults fill in, so that reading one is no missing-setting
                    // warning. The file's own values stay, and a later save adds the filled ones.
                    m_variables.ReadXML(Defaults(), nullptr, true);
                }
                break;
            }
            }
        }
    }
    // From here on a write changes in the file only what a call changes.
    m_variables.MarkLoaded();
    m_constants.ReadXML(FileSystem::OpenFile(kConstantsFile, IFile::FILE_READ, Location::Resources));
}

bool ConfigManager::IsLoaded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loaded;
}

// A settings file that did not load whole is never written over: it is renamed to
// "config.xml.corrupt" (".corrupt2", ... when that name is taken, never replacing one), the user
// is told once (the log and a notification box), and the new file holds what the damaged one
// held whole, with the store and the defaults filling in the rest. When it cannot be renamed it
// stays as it is and the settings are not saved until the next load. Returns whether the
// settings were written in its place.
bool ConfigManager::SetAsideDamagedLocked(const fs::path& target, const SettingsDocument& damaged,
                                          const std::string& failure)
{
    // Without the lock another process may be setting it aside or writing it at this moment.
    const fs::path aside = g_fileLock && g_fileLock->Held() ? LibraryFiles::SetAsideAt(target) : fs::path();
    std::string message;
    if (aside.empty())
    {
        m_saveBlocked = true;
        message = "The settings file " + target.string() + " did not load (" + failure +
                  "). It is kept as it is and the settings are not saved; the defaults fill in what was not read.";
    }
    else
        message = "The settings file " + target.string() + " did not load (" + failure + "). It was kept as " +
                  aside.string() + "; the defaults fill in what was not read.";
    SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "%s", message.c_str());
    NotificationMessage("%s", message.c_str());
    m_variables.ReadXML(Defaults(), nullptr, true);
    return !aside.empty() && WriteConfigLocked(&damaged);
}

void ConfigManager::ResetConfig()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ResetConfigLocked();
}

// Defaults that do not load are not written: a first start without them leaves no "config.xml"
// behind, rather than one that lacks every setting.
void ConfigManager::ResetConfigLocked()
{
    const SB::FileHandle defaults = Defaults();
    std::string failure;
    if (!m_variables.ReadXML(defaults, &failure))
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "The defaults of the settings (%s) did not load: %s; %s is not written",
                        kDefaultsFile, defaults.Valid() ? failure.c_str() : "they are not among the resources",
                        kConfigFile);
        return;
    }
    if (m_loaded)
        WriteConfigLocked();
}

void ConfigManager::ResetVariable(const char* name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_variables.ReadVariable(Defaults(), name);
    if (m_loaded)
        WriteConfigLocked();
}

void ConfigManager::RecoverVariable(const char* name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_variables.ReadVariable(Defaults(), name, false) && m_loaded)
        WriteConfigLocked();
}

bool ConfigManager::SaveConfig()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return WriteConfigLocked();
}

// Under the lock: the file as it is now (another process may have saved it since this one
// loaded it), with the changes of this process and the variables it lacks written into it,
// replaces the file. Any failure leaves it as it was and keeps the changes for the next write;
// a file that no longer loads whole is set aside first.
bool ConfigManager::WriteConfigLocked(const SettingsDocument* base)
{
    // Told once, when the settings were loaded.
    if (m_noHome)
        return false;
    if (m_saveBlocked)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                        "The settings are not saved: %s did not load and could not be set aside",
                        kConfigFile);
        return false;
    }
    // A process that never loaded the settings (a tool that only converts, a test) keeps its
    // changes in memory: that is no failure to tell beside its work.
    if (!m_loaded)
    {
        Print(PRINT_INFO, "The settings are not saved: they were not loaded from %s", kConfigFile);
        return false;
    }
    const fs::path link = ConfigPath();
    FileLockScope fileLock(link.parent_path());
    fs::path target;
    std::string failure;
    if (!fileLock.Held() || !SettingsFile::ResolveLinks(link, target, failure))
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "The settings are not saved: %s",
                        fileLock.Held() ? failure.c_str() : fileLock.Failure().c_str());
        return false;
    }
    SettingsDocument current;
    if (!base)
    {
        std::string bytes;
        switch (SettingsFile::Read(target, SettingsDocument::kMaxBytes, bytes, failure))
        {
        case SettingsFile::ReadResult::Missing:
            break;
        case SettingsFile::ReadResult::Failed:
            return SetAsideDamagedLocked(target, SettingsDocument(), failure);
        case SettingsFile::ReadResult::Read:
            // What it holds whole is kept: another program's values, the user's edits.
            if (!current.Parse(std::move(bytes)))
                return SetAsideDamagedLocked(target, current, current.Failure());
            break;
        }
        base = &current;
    }
    const std::vector<VariableConfigurations::Entry> entries = m_variables.Entries();
    std::string text;
    if (!VariableConfigurations::EditXML(*base, entries, text, failure))
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "The settings are not saved: %s; %s is kept as it was",
                        failure.c_str(), target.string().c_str());
        return false;
    }
    // Nothing to change: the file stays untouched.
    if (!(base->Whole() && text == base->Text()) && !SettingsFile::Replace(target, text, kTemporaryPrefix, failure))
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Cannot save the settings: %s; %s is kept as it was",
                        failure.c_str(), target.string().c_str());
        return false;
    }
    m_variables.ClearChanges(entries);
    return true;
}

bool ConfigManager::GetBoolVariable(const char* name)
{
    return m_variables.GetVariable<bool>(name);
}
int ConfigManager::GetIntVariable(const char* name)
{
    return m_variables.GetVariable<int>(name);
}
float ConfigManager::GetFloatVariable(const char* name)
{
    return m_variables.GetVariable<float>(name);
}
std::string ConfigManager::GetStringVariable(const char* name)
{
    return m_variables.GetVariable<std::string>(name);
}
glm::vec2 ConfigManager::GetVec2Variable(const char* name)
{
    return m_variables.GetVariable<glm::vec2>(name);
}
glm::vec3 ConfigManager::GetVec3Variable(const char* name)
{
    return m_variables.GetVariable<glm::vec3>(name);
}

void ConfigManager::SetBoolVariable(const char* name, bool value)
{
    m_variables.SetVariable(name, value);
}
void ConfigManager::SetIntVariable(const char* name, int value)
{
    m_variables.SetVariable(name, value);
}
void ConfigManager::SetFloatVariable(const char* name, float value)
{
    m_variables.SetVariable(name, value);
}
void ConfigManager::SetStringVariable(const char* name, const std::string& value)
{
    m_variables.SetVariable(name, value);
}
void ConfigManager::SetVec2Variable(const char* name, const glm::vec2& value)
{
    m_variables.SetVariable(name, value);
}
void ConfigManager::SetVec3Variable(const char* name, const glm::vec3& value)
{
    m_variables.SetVariable(name, value);
}

void ConfigManager::OverrideIntVariable(const char* name, int value)
{
    m_variables.OverrideVariable(name, value);
}
