// UsageReporter: usage reports to the web service (off unless enabled). The online subsystem
// builds the reports; so far it keeps the build number it was given and sends nothing.
#pragma once

#include <string>

class UsageReporter
{
public:
    explicit UsageReporter(std::string buildNumber) : m_buildNumber(std::move(buildNumber)) {}
    UsageReporter(const UsageReporter&) = delete;
    UsageReporter& operator=(const UsageReporter&) = delete;

    const std::string& GetBuildNumber() const { return m_buildNumber; }

private:
    std::string m_buildNumber;
};
