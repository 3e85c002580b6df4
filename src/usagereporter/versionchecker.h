// VersionChecker: asks the usage and update service whether a newer build of the program exists
// and, if so, the name of its installer. The check starts with the construction and runs in the
// background; the host polls IsUpdateAvailable (3: an update and its installer name are known),
// asks the user with AskShouldUpdate and fetches the installer itself.
//
// The service's base address is given to the constructor (the application passes the setting
// "usageServiceURL"); with none nothing is asked and the state becomes 1 (no answer).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class VersionChecker
{
public:
    VersionChecker(const std::string& build, const std::string& baseAddress);
    ~VersionChecker();
    VersionChecker(const VersionChecker&) = delete;
    VersionChecker& operator=(const VersionChecker&) = delete;

    // Starts a check; returns at once. The state keeps its value until the answer arrives.
    void CheckForUpdate();
    // 0 no answer yet; 1 the answer had no "version" (also a failed request); 2 this build is
    // current; 3 a newer build exists and its installer name is known.
    int IsUpdateAvailable() const;
    std::string GetUpdateInstallerName() const;
    int GetBuildNumber() const { return m_buildNumber; }
    bool IsLocalBuild() const { return m_localBuild; }
    // Asks "A new version of Voxaria is available. Would you like to install it now?" (Yes /
    // No) through the host's message box: 6 yes, 7 no, -1 when no box can be shown. The host's
    // box has no check box, so a choice not to be asked again is the host's to keep, under
    // GetDontAskValueName.
    int AskShouldUpdate();
    // The name under which a choice not to be asked again belongs: "VoxariaUpdate" and the
    // offered build number, so that it covers that version only.
    std::string GetDontAskValueName() const;

private:
    struct Shared;

    int m_buildNumber = 0;
    bool m_localBuild = false;
    std::shared_ptr<Shared> m_shared;
};
