/*
 * Passes launch commands from a socket to the main loop through a few file-level variables. Init
 * prepares the folder and socket and starts the Listen thread, which gives one connection at a
 * time to Serve; Serve reads a command and HandleCommand stores it as a pending code or link. The
 * two Check methods later take up what is pending, so joining a server stays off the listener's
 * thread. Two locks divide the state: s_mutex guards the pending requests, s_lifecycleMutex the
 * socket, pipe and thread. Free joins the thread while holding the second, so the listener's code
 * must not take that one.
 */
#include "online/ddehandler.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "audio/audiorecorder.h"
#include "core.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/serversecretaryrelay.h"
#include "narration/narrationplayer.h"
#include "platform/messagebox.h"
#include "statesync/istateprocessor.h"

namespace
{
constexpr const char* kSocketName = "Voxaria_DDE";
constexpr size_t kMaxCommand = 255;
constexpr unsigned kIconError = 0x10;
constexpr unsigned kIconWarning = 0x30;

// The listener and the pending requests, one set per process.
std::mutex s_mutex;
bool s_privateServerPending = false; // guarded by s_mutex
std::string s_accessCode;            // guarded by s_mutex
bool s_linkPending = false;          // guarded by s_mutex
std::string s_link;                  // guarded by s_mutex

std::mutex s_lifecycleMutex;
int s_listener = -1;         // guarded by s_lifecycleMutex
// The pipe that wakes the listener when it is to stop: its reading end is watched beside the
// socket, so Free returns at once instead of when a wait would next time out.
int s_wake[2] = {-1, -1};    // guarded by s_lifecycleMutex
std::thread s_thread;        // guarded by s_lifecycleMutex
std::atomic<bool> s_stop{false};
std::string s_path;          // guarded by s_lifecycleMutex

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The first variable that is set and not empty decides; with none of the three set, user 1000 gets
// /tmp/voxaria-1000. The user id in the name keeps the folders of several users apart in the
// shared temporary folder.
std::string RuntimeFolder()
{
    const std::string home = Env("LUMETRA_HOME");
    if (!home.empty())
        return home + "/Runtime";
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    if (!runtime.empty())
        return runtime;
    std::string temp = Env("TMPDIR");
    if (temp.empty())
        temp = "/tmp";
    return temp + "/voxaria-" + std::to_string(getuid());
}

// The folder exists, belongs to this user and nobody else can enter it.
bool PrivateFolder(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), error);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info{};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid())
        return false;
    // Any permission bit for group or others is taken away, so 0755 becomes 0700. The folder named
    // by XDG_RUNTIME_DIR is the exception and keeps its mode as found.
    if ((info.st_mode & 077) != 0 && folder != Env("XDG_RUNTIME_DIR"))
        return chmod(folder.c_str(), 0700) == 0;
    return true;
}

bool IsAccessCode(const std::string& code)
{
    if (code.size() != 6)
        return false;
    for (char c : code)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

// Space, control characters and bytes above 0x7E fail the test. That holds whether char is signed
// or not: 0xE9 is either negative, and so below 0x21, or 233.
bool IsLinkText(const std::string& text)
{
    for (char c : text)
        if (c < 0x21 || c > 0x7E)
            return false;
    return true;
}

void Serve(int connection, int wake)
{
    // The peer must be this user.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid())
    {
        Print(PRINT_WARNING, "Launch request refused: it came from another user");
        return;
    }
    timeval timeout{1, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string command;
    char buffer[256];
    while (command.size() <= kMaxCommand)
    {
        // A peer that keeps its connection open without sending holds the listener only until
        // it is told to stop (or the receive timeout ends the wait).
        pollfd waiting[2] = {{connection, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(waiting, 2, int(timeout.tv_sec) * 1000) <= 0 || waiting[1].revents != 0)
            return;
        const ssize_t received = recv(connection, buffer, sizeof buffer, 0);
        if (received <= 0)
            break;
        command.append(buffer, size_t(received));
        // The terminator set is given with its length because it starts with a zero byte, at which
        // a plain literal would end.
        if (command.find_first_of(std::string("\0\n\r", 3)) != std::string::npos)
            break;
    }
    // Cutting at the terminator comes before the length test, so 100 bytes, a line end and 150
    // more bytes count as a command of 100.
    const size_t end = command.find_first_of(std::string("\0\n\r", 3));
    if (end != std::string::npos)
        command.resize(end);
    if (command.size() > kMaxCommand)
    {
        Print(PRINT_WARNING, "Launch request refused: longer than %zu bytes", kMaxCommand);
        return;
    }
    DDEHandler::HandleCommand(command);
    const char ack[] = "OK\n";
    // OK tells the peer that the command was read, also when HandleCommand ignored it.
    // MSG_NOSIGNAL keeps a peer that has already gone from raising SIGPIPE, which would end the
    // process by default.
    send(connection, ack, sizeof ack - 1, MSG_NOSIGNAL);
}

// Waits for connections, or for the wake pipe, without a time limit: nothing is polled.
void Listen(int listener, int wake)
{
    while (!s_stop)
    {
        pollfd waiting[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = poll(waiting, 2, -1);
        // A wake byte leads back to the loop test, where s_stop, set before the byte was written,
        // ends the thread. An interrupted wait merely starts again.
        if (ready <= 0 || waiting[1].revents != 0)
            continue;
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        Serve(connection, wake);
        close(connection);
    }
}
} // namespace

std::string DDEHandler::GetSocketPath()
{
    const std::string folder = RuntimeFolder();
    return folder.empty() ? std::string() : folder + "/" + kSocketName;
}

int DDEHandler::Init()
{
    std::lock_guard<std::mutex> lock(s_lifecycleMutex);
    if (s_listener >= 0)
        return 0;
    auto fail = [](const char* what)
    {
        Print(PRINT_WARNING, "Launch requests are not available: %s", what);
        Platform::ShowMessageBox("DDE Failed to initalize name service for Voxaria", "DdeNameService failed",
                                 kIconWarning, {});
        return -1;
    };
    const std::string folder = RuntimeFolder();
    if (!PrivateFolder(folder))
        return fail("the runtime folder cannot be made private");
    const std::string path = folder + "/" + kSocketName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The equal case is refused too, because the terminating zero needs a byte: with the 108 bytes
    // Linux has here, 107 characters are the longest path.
    if (path.size() >= sizeof address.sun_path)
        return fail("the socket path is too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return fail("no socket");
    // A socket left behind by an instance that ended is replaced; one that answers is not.
    struct stat info{};
    if (lstat(path.c_str(), &info) == 0)
    {
        if (!S_ISSOCK(info.st_mode))
        {
            close(listener);
            return fail("a file of that name is in the way");
        }
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Only a listening socket accepts a connection; a file left by an ended process refuses
        // it. The running instance sees this probe as an empty command, which it logs and ignores.
        const bool answered = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0)
            close(probe);
        if (answered)
        {
            close(listener);
            return fail("another instance receives them");
        }
        unlink(path.c_str());
    }
    // bind creates the file with 0777 less the umask, here 0700, so others have no access even
    // before chmod sets 0600. The old mask returns at once because it belongs to the whole
    // process.
    const mode_t previous = umask(077);
    const bool bound = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(previous);
    if (!bound || chmod(path.c_str(), 0600) != 0 || listen(listener, 8) != 0)
    {
        close(listener);
        return fail("the socket cannot be bound");
    }
    if (pipe2(s_wake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        s_wake[0] = s_wake[1] = -1;
        close(listener);
        unlink(path.c_str());
        return fail("no pipe to stop the listener with");
    }
    s_listener = listener;
    s_path = path;
    // Free leaves s_stop true, so it is cleared before the new thread first tests it. The thread
    // gets both descriptors as arguments and needs no lock to read them.
    s_stop = false;
    s_thread = std::thread(Listen, listener, s_wake[0]);
    Print(PRINT_INFO, "Launch requests are received on %s", path.c_str());
    return 0;
}

int DDEHandler::Free()
{
    std::lock_guard<std::mutex> lock(s_lifecycleMutex);
    if (s_listener < 0)
        return 0;
    // The flag goes first: the byte only ends the wait, and a listener woken with s_stop still
    // false would loop on the unread byte.
    s_stop = true;
    const char wake = 1;
    // The pipe is empty and non-blocking: the one byte always fits, and stays until the end.
    while (write(s_wake[1], &wake, 1) < 0 && errno == EINTR)
    {
    }
    // The descriptors are closed only after the join, as the thread may still be polling them and
    // the system could give their numbers to other files.
    if (s_thread.joinable())
        s_thread.join();
    for (int& end : s_wake)
    {
        close(end);
        end = -1;
    }
    close(s_listener);
    s_listener = -1;
    unlink(s_path.c_str());
    s_path.clear();
    return 0;
}

void DDEHandler::HandleCommand(const std::string& command)
{
    std::vector<std::string> parts;
    size_t at = 0;
    // Empty parts are skipped, so a::b gives the two parts a and b. A link is split further at its
    // own colons, which is why its branch accepts more than four parts.
    while (at < command.size())
    {
        const size_t colon = command.find(':', at);
        const size_t end = colon == std::string::npos ? command.size() : colon;
        if (end > at)
            parts.push_back(command.substr(at, end - at));
        at = end + 1;
    }
    std::lock_guard<std::mutex> lock(s_mutex);
    // Exactly three parts always mean an access code: x:y:corvail comes here, not to the link
    // branch, and is refused because corvail has seven characters.
    if (parts.size() == 3)
    {
        if (!IsAccessCode(parts[2]))
        {
            Print(PRINT_WARNING, "Launch request ignored: an access code is six of 0-9 and a-z");
            return;
        }
        s_accessCode = parts[2];
        s_privateServerPending = true;
    }
    else if (parts.size() >= 4 && parts[2] == "corvail")
    {
        if (!IsLinkText(command) || (parts[3] != "http" && parts[3] != "https"))
        {
            Print(PRINT_WARNING, "Launch request ignored: a link is printable text with an http or https address");
            return;
        }
        if (s_linkPending)
            return;
        s_link = command;
        s_linkPending = true;
    }
    else
        Print(PRINT_WARNING, "Launch request ignored: %zu parts", parts.size());
}

std::string DDEHandler::GetPendingAccessCode()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_privateServerPending ? s_accessCode : std::string();
}

std::string DDEHandler::GetPendingLink()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_linkPending ? s_link : std::string();
}

void DDEHandler::CheckForCorvailLaunch()
{
    std::string link;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (!m_corvailCheckEnabled || !s_linkPending || s_link.size() < 2)
            return;
        s_linkPending = false;
        link.swap(s_link);
    }
    // The lock is released by now, so the callback may take its time or call back into this class.
    // With no callback set the link is gone at this point.
    if (m_linkCallback)
        m_linkCallback(link);
}

void DDEHandler::CheckForPrivateServerLaunch()
{
    std::string code;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (!s_privateServerPending || s_accessCode.empty())
            return;
        // The code is copied but stays pending during the lookup and the dialogs, which run
        // without the lock so that the listener can go on storing requests.
        code = s_accessCode;
    }
    const ServerInfo info = ServerSecretaryRelay::FindPrivateRoom(code);
    if (info.name == "DNE")
        Platform::ShowMessageBox("Could not find a server with access code: " + code, "Invalid Access Code",
                                 kIconError, {});
    else if (info.procHash == StateProcessorRegister::GetProcessorHash())
    {
        if (NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr)
        {
            if (player->GetState() == NarrationPlayer::STATE_PLAYING)
                player->StopPlaying();
            if (player->GetState() == NarrationPlayer::STATE_RECORDING)
                player->StopRecording();
        }
        if (AudioRecorder* recorder = m_core ? m_core->GetAudioRecorder() : nullptr)
            if (recorder->GetIsRecording())
                recorder->StopRecording();
        if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        {
            if (client->GetState() == MultiplayerClient::STATE_INACTIVE)
            {
                client->Init();
                client->Connect(info, "");
            }
            else if (client->GetState() == MultiplayerClient::STATE_CONNECTED)
            {
                client->Disconnect();
                client->Deinit();
                client->Init();
                client->Connect(info, "");
            }
        }
    }
    else
        Platform::ShowMessageBox("This version of Voxaria is not compatible with the selected server.",
                                 "Incompatible Server Version", kIconError, {});
    std::lock_guard<std::mutex> lock(s_mutex);
    // Only the code that was handled is cleared. If abc123 was looked up and xyz789 arrived
    // meanwhile, xyz789 stays pending for the next call.
    if (s_accessCode == code)
    {
        s_accessCode.clear();
        s_privateServerPending = false;
    }
}
