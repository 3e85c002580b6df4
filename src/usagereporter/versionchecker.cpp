/*
 * Compares this build's number with the newest one the service reports, in two chained GET
 * requests: the first reads the latest version, and a newer one leads to a second that reads the
 * installer's name. The request handlers hold the shared state by shared pointer rather than the
 * checker itself, so a late reply finds its data alive. The state number is atomic for polling,
 * while the installer name and the offered version lie under the mutex.
 */
#include "usagereporter/versionchecker.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <json/value.h>

#include "logging.h"
#include "multiplayer/urlpath.h"
#include "online/urlrequestqueue.h"
#include "platform/messagebox.h"

namespace
{
// A reply member as text: strings and numbers; nothing for arrays, objects and null.
bool MemberText(const Json::Value& reply, const char* name, std::string& text)
{
    if (!reply.isObject() || !reply.isMember(name))
        return false;
    const Json::Value& value = reply[name];
    if (!value.isString() && !value.isNumeric() && !value.isBool())
        return false;
    // A version sent as 512 or as "512" yields the same text.
    text = value.asString();
    return true;
}

// The leading decimal number of text (0 without one), clamped to the int range.
int ReadNumber(const std::string& text)
{
    errno = 0;
    // Reading stops at the first character that is not a digit, so "512-beta" gives 512. strtoll
    // saturates on overflow, and the checks below then bring the value into int range.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return int(value);
}
} // namespace

// What the checker shares with its request handlers, which may run after it is gone.
struct VersionChecker::Shared
{
    std::atomic<int> state{0};
    mutable std::mutex mutex;
    std::string installerName;
    uint32_t offeredVersion = 0;
    std::string baseAddress;
    int buildNumber = 0;
};

VersionChecker::VersionChecker(const std::string& build, const std::string& baseAddress)
    : m_shared(std::make_shared<Shared>())
{
    m_localBuild = build == "local";
    // A local build counts as INT_MAX. ReadNumber cannot exceed that, so a local build is never
    // offered an update.
    m_buildNumber = m_localBuild ? INT_MAX : std::atoi(build.c_str());
    std::string base = baseAddress;
    // JoinURLPath gets a base without trailing slashes. A base made of slashes alone becomes empty
    // and turns the check off.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    m_shared->baseAddress = base;
    m_shared->buildNumber = m_buildNumber;
    CheckForUpdate();
}

VersionChecker::~VersionChecker() = default;

void VersionChecker::CheckForUpdate()
{
    std::shared_ptr<Shared> shared = m_shared;
    if (shared->baseAddress.empty())
    {
        Print(PRINT_INFO, "The update check is off (no usage service address)");
        shared->state.store(1);
        return;
    }
    URLRequest request;
    request.SetMethod(URL_METHOD_GET);
    request.SetURL(JoinURLPath(shared->baseAddress, "serverApp", "latestVersion"));
    request.AddData("version", std::to_string(uint32_t(shared->buildNumber)));
    request.SetOnFinished([shared](std::shared_ptr<URLResponse> response) {
        std::string text;
        if (!response->HasSucceeded() || !MemberText(response->GetJSON(), "version", text))
        {
            shared->state.store(1);
            return;
        }
        const int latest = ReadNumber(text);
        // With build 500, a reply of 500 or 499 ends here, and 501 goes on to ask for the
        // installer.
        if (latest <= shared->buildNumber)
        {
            shared->state.store(2);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        URLRequest installer;
        installer.SetMethod(URL_METHOD_GET);
        installer.SetURL(JoinURLPath(shared->baseAddress, "serverApp", "getInstallerName"));
        installer.SetOnFinished([shared, latest](std::shared_ptr<URLResponse> reply) {
            std::string name;
            if (!reply->HasSucceeded() || !MemberText(reply->GetJSON(), "fileName", name))
                return;
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                shared->installerName = name;
                shared->offeredVersion = uint32_t(latest);
            }
            // Stored last, so a host that reads 3 finds the name and the version already written.
            shared->state.store(3);
        });
        URLRequestQueue::GetInstance()->Submit(installer);
    });
    URLRequestQueue::GetInstance()->Submit(request);
}

int VersionChecker::IsUpdateAvailable() const
{
    return m_shared->state.load();
}

std::string VersionChecker::GetUpdateInstallerName() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->installerName;
}

std::string VersionChecker::GetDontAskValueName() const
{
    // Until an installer name has arrived the offered version is 0, and the returned name ends in
    // 0.
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return "VoxariaUpdate" + std::to_string(m_shared->offeredVersion);
}

int VersionChecker::AskShouldUpdate()
{
    // MB_YESNO | MB_ICONINFORMATION
    const int answer = Platform::ShowMessageBox("A new version of Voxaria is available. Would you like to install it now?",
                                                "Update Available", 0x44, {});
    if (answer == Platform::MB_RESULT_YES || answer == Platform::MB_RESULT_NO)
        return answer;
    return -1;
}
