// UsageReporter: a log of how the program is used. Each run is a session (build number, start
// time, running time, named time counters and event counts); the sessions are kept in the
// private, scrambled file "metrics.json" in the program-data folder, rewritten every 30 s of
// running time. At the next start the file is posted to the usage service; when the service
// accepts it (status 200) the file is deleted.
//
// The usage service's base address is given to the constructor (the application passes the
// setting "usageServiceURL"); with none the reporter counts in memory only: it neither writes
// the file nor sends anything.
#pragma once

#include <map>
#include <memory>
#include <string>

class UsageReporter
{
public:
    struct Session
    {
        int buildNumber = 0;
        float runTime = 0.0f;
        std::string startTimeStamp;
        std::map<std::string, float> logTimes;
        std::map<std::string, int> events;
    };

    // build: the build text ("local" or a decimal number); baseAddress: the usage service.
    UsageReporter(const std::string& build, const std::string& baseAddress);
    ~UsageReporter();
    UsageReporter(const UsageReporter&) = delete;
    UsageReporter& operator=(const UsageReporter&) = delete;

    // Adds the frame time to the running time; saves when more than 30 s went by since the
    // last save.
    void Update(float seconds);
    void UpdateLogTime(const std::string& name, float seconds);
    void LogEvent(const std::string& name);

    // A copy of the current session.
    Session GetSession() const;

    static constexpr const char* kFileName = "metrics.json";

private:
    struct Shared;

    void LoadLog();
    void SendLog();
    void SaveLog();

    Session m_session;
    std::shared_ptr<Shared> m_shared;
    float m_secondsSinceWrite = 0.0f;
};
