// DDEHandler: launch requests from other programs of the same user: join a private multi-user
// server by its access code, or hand a link of the sharing service's site to the host.
//
// The requests arrive on a Unix-domain stream socket named "Voxaria_DDE" in the user's runtime
// folder ($LUMETRA_HOME/Runtime when set, else $XDG_RUNTIME_DIR, else a private folder below the
// temporary folder), which only this user can reach (folder 0700, socket 0600, and the peer's
// user id checked). Each connection carries one command of at most 255 bytes, ending at the
// end of the stream, a zero byte or a line end, split at ':' (a run of ':' is one separator):
//   a:b:CODE               join the private server with that access code (six of [0-9a-z])
//   a:b:corvail:http...    the whole text is a link for the host (printable ASCII, http or https)
// Anything else is ignored and logged. A second access code replaces a pending one; a second link
// is dropped while one is pending.
//
// One listener per process (Init, Free); a thread of its own accepts and parses, the pending
// requests are kept under a lock and acted on by the per-frame checks on the main loop's thread.
#pragma once

#include <functional>
#include <string>

class Core;

class DDEHandler
{
public:
    explicit DDEHandler(Core* core) : m_core(core) {}
    DDEHandler(const DDEHandler&) = delete;
    DDEHandler& operator=(const DDEHandler&) = delete;

    // Starts listening (nothing when it already listens): 0 on success, -1 (logged, and the
    // warning box "DDE Failed to initalize name service for Voxaria" shown) when the socket could
    // not be made, for example because another instance listens.
    static int Init();
    // Stops listening and removes the socket; 0.
    static int Free();
    // The socket's path (empty when no runtime folder is known).
    static std::string GetSocketPath();

    // Hands a pending link to the link callback (when enabled and the link has two characters).
    void CheckForCorvailLaunch();
    // Joins the private server of a pending access code (asks the room broker, checks the
    // processor hash, stops narration and audio recording, then Init and Connect).
    void CheckForPrivateServerLaunch();
    void SetCorvailCheckEnabled(bool enabled) { m_corvailCheckEnabled = enabled; }
    void SetCorvailLinkCallback(std::function<void(const std::string&)> callback)
    {
        m_linkCallback = std::move(callback);
    }

    // Takes one command as the listener does (tests and the listener itself).
    static void HandleCommand(const std::string& command);
    // What is pending (tests).
    static std::string GetPendingAccessCode();
    static std::string GetPendingLink();

private:
    Core* m_core;
    std::function<void(const std::string&)> m_linkCallback;
    bool m_corvailCheckEnabled = false;
};
