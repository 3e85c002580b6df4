#include "configsettings/configmanager.h"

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

namespace
{
const char* const kConfigFile = "config.xml";
const char* const kTemporaryFile = "config.tmp";
const char* const kDefaultsFile = "DefaultVarConfig.xml";
const char* const kConstantsFile = "ConstantsConfig.xml";

using SB::FileSystem;
using SB::IFile;
namespace Location = SB::Location;
} // namespace

void ConfigManager::LoadConfig()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_saveBlocked = false;
    m_loaded = true;
    if (FileSystem::IsFile(kConfigFile, Location::LocalAppData))
    {
        std::string failure;
        if (!m_variables.ReadXML(FileSystem::OpenFile(kConfigFile, IFile::FILE_READ, Location::LocalAppData),
                                 &failure))
            SetAsideDamagedLocked(failure);
        else
        {
            // A file saved by an earlier version, or written by hand, lacks settings added since:
            // their defaults fill in, so that reading one is no missing-setting warning. The
            // file's own values stay, and a later save adds the filled ones to it.
            m_variables.ReadXML(FileSystem::OpenFile(kDefaultsFile, IFile::FILE_READ, Location::Resources), nullptr,
                                true);
        }
    }
    else
        ResetConfigLocked();
    // From here on a write keeps what the file holds of every variable no call changes.
    m_variables.MarkLoaded();
    m_constants.ReadXML(FileSystem::OpenFile(kConstantsFile, IFile::FILE_READ, Location::Resources));
}

bool ConfigManager::IsLoaded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loaded;
}

// A settings file that did not load whole is never written over: it is renamed to
// "config.xml.corrupt" (".corrupt2", ... when that name is taken), the user is told once (the
// log and a notification box), and the defaults fill in what was not read. When it cannot be
// renamed it stays as it is and the settings are not saved until the next load. Returns whether
// the settings were written in its place.
bool ConfigManager::SetAsideDamagedLocked(const std::string& failure)
{
    const std::string path = FileSystem::GetAbsolutePath(kConfigFile, Location::LocalAppData).string();
    const boost::filesystem::path aside = LibraryFiles::SetAside(kConfigFile, Location::LocalAppData);
    std::string message;
    if (aside.empty())
    {
        m_saveBlocked = true;
        message = "The settings file " + path + " did not load (" + failure +
                  "). It is kept as it is and the settings are not saved; the defaults fill in what was not read.";
    }
    else
        message = "The settings file " + path + " did not load (" + failure + "). It was kept as " +
                  FileSystem::GetAbsolutePath(aside, Location::LocalAppData).string() +
                  "; the defaults fill in what was not read.";
    SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "%s", message.c_str());
    NotificationMessage("%s", message.c_str());
    m_variables.ReadXML(FileSystem::OpenFile(kDefaultsFile, IFile::FILE_READ, Location::Resources), nullptr, true);
    return WriteConfigLocked();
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
    const SB::FileHandle defaults = FileSystem::OpenFile(kDefaultsFile, IFile::FILE_READ, Location::Resources);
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
    m_variables.ReadVariable(FileSystem::OpenFile(kDefaultsFile, IFile::FILE_READ, Location::Resources),
                             name);
    if (m_loaded)
        WriteConfigLocked();
}

void ConfigManager::RecoverVariable(const char* name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_variables.ReadVariable(FileSystem::OpenFile(kDefaultsFile, IFile::FILE_READ, Location::Resources), name,
                             false);
    if (m_loaded)
        WriteConfigLocked();
}

bool ConfigManager::SaveConfig()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return WriteConfigLocked();
}

// The one way "config.xml" is written: what the file holds now (another process may have saved
// it since it was loaded), with every variable this process changed and every one the file lacks
// taken from the store, goes into "config.tmp", which is closed, read back and compared with the
// document, then renamed over "config.xml" (atomic on the same file system). Any failure leaves
// "config.xml" as it was; a file that no longer loads whole is set aside first.
bool ConfigManager::WriteConfigLocked()
{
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
    VariableConfigurations merged;
    if (FileSystem::IsFile(kConfigFile, Location::LocalAppData))
    {
        std::string failure;
        if (!merged.ReadXML(FileSystem::OpenFile(kConfigFile, IFile::FILE_READ, Location::LocalAppData), &failure))
            return SetAsideDamagedLocked(failure);
    }
    merged.TakeChangesOf(m_variables);
    std::string written;
    {
        SB::FileHandle temporary =
            FileSystem::OpenFile(kTemporaryFile, IFile::FILE_WRITE, Location::LocalAppData);
        if (!temporary.Valid())
        {
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Cannot open %s to save the settings", kTemporaryFile);
            return false;
        }
        bool complete = merged.WriteXML(temporary, &written);
        temporary.Flush();
        if (!complete)
        {
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Cannot write the settings to %s", kTemporaryFile);
            temporary = SB::FileHandle();
            FileSystem::Delete(kTemporaryFile, Location::LocalAppData);
            return false;
        }
    }
    bool verified = false;
    {
        SB::FileHandle check = FileSystem::OpenFile(kTemporaryFile, IFile::FILE_READ, Location::LocalAppData);
        verified = check.Valid() && check.GetSize() == written.size() && check.ReadAllText() == written;
    }
    if (!verified)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "The settings written to %s do not read back; %s is kept",
                        kTemporaryFile, kConfigFile);
        FileSystem::Delete(kTemporaryFile, Location::LocalAppData);
        return false;
    }
    if (!FileSystem::Rename(kTemporaryFile, kConfigFile, Location::LocalAppData))
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Cannot replace %s with %s", kConfigFile, kTemporaryFile);
        return false;
    }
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
