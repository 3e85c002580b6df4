#include "usagereporter/usagereporter.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/stat.h>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "configsettings/configmanager.h"
#include "logging.h"
#include "misc/jsonparse.h"
#include "misc/xorscramble.h"
#include "multiplayer/urlpath.h"
#include "online/urlrequestqueue.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbsourcename.h"
#include "taskmanager/taskmanager.h"

namespace
{
constexpr const char* kTempName = "metrics.tmp";

#define USAGE_WARNING(...)                                                                                   \
    do                                                                                                       \
    {                                                                                                        \
        Print(PRINT_WARNING, __VA_ARGS__);                                                                   \
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);                                           \
    } while (0)
} // namespace

// What the reporter shares with its request handler and its write tasks, which may run after
// the reporter is gone.
struct UsageReporter::Shared
{
    std::mutex mutex;
    Json::Value root{Json::objectValue};
    std::string key;
    std::string baseAddress;
    uint64_t savesQueued = 0;
    uint64_t savesWritten = 0;
};

UsageReporter::UsageReporter(const std::string& build, const std::string& baseAddress)
    : m_shared(std::make_shared<Shared>())
{
    m_session.buildNumber = build == "local" ? -1 : std::atoi(build.c_str());
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[64] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%TZ", &utc);
    m_session.startTimeStamp = stamp;

    std::string base = baseAddress;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    m_shared->baseAddress = base;
    m_shared->key = ConfigManager::GetStringVariable("metricsKey");
    if (base.empty())
    {
        Print(PRINT_INFO, "Usage reports are off (no usage service address); nothing is stored or sent");
        return;
    }
    if (SB::FileSystem::IsFile(kFileName, SB::Location::ProgramData))
    {
        LoadLog();
        SendLog();
    }
    SaveLog();
}

UsageReporter::~UsageReporter() = default;

UsageReporter::Session UsageReporter::GetSession() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_session;
}

void UsageReporter::LoadLog()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    SB::FileHandle file = SB::FileSystem::OpenFile(kFileName, SB::IFile::FILE_READ, SB::Location::ProgramData);
    std::string text = file.Valid() ? file.ReadAllText() : std::string();
    XorScramble(text.data(), text.size(), m_shared->key.c_str());
    m_shared->root = Json::Value(Json::objectValue);
    std::string errors;
    const bool parsed = SB::ParseJSON(text, m_shared->root, &errors);
    if (!parsed)
    {
        USAGE_WARNING("Failed to parse log file: %s", errors.c_str());
        USAGE_WARNING("Any existing log data has been lost");
        // What the reader left of a broken text is not kept as if it were sessions.
        m_shared->root = Json::Value(Json::objectValue);
    }
    // A log that cannot take more sessions counts as lost too.
    if (!m_shared->root.isObject() ||
        (m_shared->root.isMember("sessions") && !m_shared->root["sessions"].isArray()))
    {
        if (parsed)
            USAGE_WARNING("Any existing log data has been lost");
        m_shared->root = Json::Value(Json::objectValue);
    }
}

void UsageReporter::SendLog()
{
    URLRequest request;
    request.SetMethod(URL_METHOD_POST);
    request.SetURL(JoinURLPath(m_shared->baseAddress, "serverApp", "reportUsage"));
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        SB::FileHandle file = SB::FileSystem::OpenFile(kFileName, SB::IFile::FILE_READ, SB::Location::ProgramData);
        std::string text = file.Valid() ? file.ReadAllText() : std::string();
        XorScramble(text.data(), text.size(), m_shared->key.c_str());
        request.SetData(text);
    }
    std::shared_ptr<Shared> shared = m_shared;
    request.SetOnFinished([shared](std::shared_ptr<URLResponse> response) {
        if (response->GetStatusCode() != 200)
            return;
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->root = Json::Value(Json::objectValue);
        SB::FileSystem::Delete(kFileName, SB::Location::ProgramData);
    });
    URLRequestQueue::GetInstance()->Submit(request);
}

void UsageReporter::SaveLog()
{
    m_secondsSinceWrite = 0.0f;
    if (m_shared->baseAddress.empty())
        return;
    std::string text;
    uint64_t sequence = 0;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        Json::Value root = m_shared->root;
        Json::Value session(Json::objectValue);
        session["build"] = m_session.buildNumber;
        session["timestamp"] = m_session.startTimeStamp;
        session["runtime"] = m_session.runTime;
        session["logtimes"] = Json::Value(Json::objectValue);
        for (const auto& [name, seconds] : m_session.logTimes)
            session["logtimes"][name] = seconds;
        session["events"] = Json::Value(Json::objectValue);
        for (const auto& [name, count] : m_session.events)
            session["events"][name] = count;
        if (!root["sessions"].isArray())
            root["sessions"] = Json::Value(Json::arrayValue);
        root["sessions"].append(session);
        text = Json::StyledWriter().write(root);
        sequence = ++m_shared->savesQueued;
    }
    std::shared_ptr<Shared> shared = m_shared;
    TaskManager::GetInstance()->AddTask(new Task([shared, text = std::move(text), sequence]() mutable {
        std::lock_guard<std::mutex> lock(shared->mutex);
        // Saves may run out of order on the pool: an older one never replaces a newer one.
        if (sequence <= shared->savesWritten)
            return;
        XorScramble(text.data(), text.size(), shared->key.c_str());
        // A private file, replaced whole: written beside it and renamed over it.
        SB::FileHandle file = SB::FileSystem::OpenFile(kTempName, SB::IFile::FILE_WRITE, SB::Location::ProgramData);
        const std::string temp = SB::FileSystem::GetAbsolutePath(kTempName, SB::Location::ProgramData).string();
        bool written = file.Valid() && ::chmod(temp.c_str(), S_IRUSR | S_IWUSR) == 0 && file.WriteString(text);
        if (file.Valid())
            file.Flush();
        file = SB::FileHandle();
        if (!written || !SB::FileSystem::Rename(kTempName, kFileName, SB::Location::ProgramData))
        {
            SB::FileSystem::Delete(kTempName, SB::Location::ProgramData);
            USAGE_WARNING("The usage log %s could not be written", kFileName);
            return;
        }
        shared->savesWritten = sequence;
    }));
}

void UsageReporter::Update(float seconds)
{
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_session.runTime += seconds;
    }
    m_secondsSinceWrite += seconds;
    if (m_secondsSinceWrite > 30.0f)
        SaveLog();
}

void UsageReporter::UpdateLogTime(const std::string& name, float seconds)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_session.logTimes[name] += seconds;
}

void UsageReporter::LogEvent(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_session.events[name] += 1;
}
