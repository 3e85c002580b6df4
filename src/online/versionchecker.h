// VersionChecker: asks the update service whether a newer build exists. The online subsystem
// builds the request (off unless enabled); so far it keeps the build number it was given.
#pragma once

#include <string>

class VersionChecker
{
public:
    explicit VersionChecker(std::string buildNumber) : m_buildNumber(std::move(buildNumber)) {}
    VersionChecker(const VersionChecker&) = delete;
    VersionChecker& operator=(const VersionChecker&) = delete;

    const std::string& GetBuildNumber() const { return m_buildNumber; }

private:
    std::string m_buildNumber;
};
