// SurfaceMesh::LoadSTEP: STEP CAD models through Open CASCADE, triangulated and stored as one
// mesh of unshared vertices (face normals). Open CASCADE itself is reached only through the
// STEP reader module (surfacemesh_stepanswer.h), opened at the first import.
//
// Open CASCADE's translator trusts the entities it is handed: an entity that refers to itself
// makes it recurse until its stack runs out, and a reference that is missing or of the wrong type
// makes it follow a null handle. So a file is first checked for references that go round
// (stepreferences.h), for a clear reason; then it is read, translated and meshed in a child
// process of its own, which hands the triangles back through a pipe: a child that dies (by a
// signal or the sanitizer's report) is a refused file, not a crashed engine, and one that takes
// longer than the setting "stepImportSeconds" is ended and refused. One translation runs at a
// time, so that no other thread is inside Open CASCADE when the process forks.
#include "foundation/meshset/surfacemesh.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>


#include "configsettings/configmanager.h"
#include "foundation/meshset/stepreferences.h"
#include "foundation/meshset/surfacemesh_stepanswer.h"
#include "logging.h"

namespace
{
using StepReader::Answer;
using StepReader::kMaxFailureText;

// The reader module's entry, opened once (under s_translationMutex) from the folder of the
// library that holds this code; null after a report when it cannot be opened.
StepReader::Entry ReaderEntry();

// Reads size bytes unless the deadline passes first (then timedOut is set).
bool ReadAll(int fd, void* data, size_t size, std::chrono::steady_clock::time_point deadline, bool& timedOut)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{fd, POLLIN, 0};
        const int ready = left.count() > 0 ? poll(&wait, 1, int(std::min<int64_t>(left.count(), 1000))) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
        {
            if (std::chrono::steady_clock::now() < deadline)
                continue;
            timedOut = true;
            return false;
        }
        const ssize_t got = read(fd, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

// One translation at a time (see the top of this file).
std::mutex s_translationMutex;

StepReader::Entry ReaderEntry()
{
    static StepReader::Entry entry = nullptr;
    static bool tried = false;
    if (tried)
        return entry;
    tried = true;
    Dl_info self{};
    std::string module = StepReader::kModule;
    if (dladdr(reinterpret_cast<void*>(&ReaderEntry), &self) != 0 && self.dli_fname)
    {
        const std::string library = self.dli_fname;
        const size_t slash = library.rfind('/');
        if (slash != std::string::npos)
            module = library.substr(0, slash + 1) + module;
    }
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
    {
        const char* reason = dlerror();
        Print(PRINT_ERROR, "The STEP reader %s could not be opened: %s", module.c_str(), reason ? reason : "");
        return nullptr;
    }
    entry = reinterpret_cast<StepReader::Entry>(dlsym(handle, StepReader::kEntry));
    if (!entry)
        Print(PRINT_ERROR, "The STEP reader %s has no entry %s", module.c_str(), StepReader::kEntry);
    return entry;
}
} // namespace

bool SurfaceMesh::LoadSTEP(const std::string& path, ProjectIO::DBAccessor& db)
{
    m_vertexCount = 0;
    m_indexCount = 0;
    // The entity graph first: the translator would follow a cycle of references until its stack
    // ran out.
    {
        if (const std::string reason = UnreadableReason(path); !reason.empty())
            return Refuse("STEP", reason);
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return Refuse("STEP", std::string("it cannot be read (") + std::strerror(errno) + ")");
        std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
        if (in.bad())
            return Refuse("STEP", "it cannot be read to its end");
        std::string reason;
        if (!StepReferences::Check(text, reason))
        {
            Print(PRINT_ERROR, "STEP file %s is refused: %s.", m_name.c_str(), reason.c_str());
            return false;
        }
    }

    std::vector<glm::vec3> positions;
    Answer outcome = Answer::Failure;
    std::string failure;
    int status = 0;
    bool timedOut = false;
    const int seconds = std::clamp(ConfigManager::GetIntVariable("stepImportSeconds"), 1, 86400);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    {
        std::lock_guard<std::mutex> lock(s_translationMutex);
        // Opened before the fork: the child only calls it.
        const StepReader::Entry translate = ReaderEntry();
        if (!translate)
        {
            Print(PRINT_ERROR, "STEP file %s could not be read: the STEP reader is not available", m_name.c_str());
            return false;
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
        {
            Print(PRINT_ERROR, "STEP file %s could not be read: no pipe (%s)", m_name.c_str(), std::strerror(errno));
            return false;
        }
        // What the streams hold would otherwise be written twice, once by the child.
        std::fflush(nullptr);
        std::cout.flush();
        std::cerr.flush();
        const pid_t child = fork();
        if (child < 0)
        {
            Print(PRINT_ERROR, "STEP file %s could not be read: no child process (%s)", m_name.c_str(),
                  std::strerror(errno));
            close(fds[0]);
            close(fds[1]);
            return false;
        }
        if (child == 0)
        {
            close(fds[0]);
            // The engine's crash report is not for a child whose death is a refused file.
            for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
                std::signal(signal, SIG_DFL);
            _exit(translate(path.c_str(), fds[1]));
        }
        close(fds[1]);
        // The answers as they come (the child blocks on a full pipe until they are read).
        for (;;)
        {
            uint8_t kind = 0;
            uint64_t size = 0;
            if (!ReadAll(fds[0], &kind, 1, deadline, timedOut) || !ReadAll(fds[0], &size, sizeof size, deadline, timedOut))
                break;
            outcome = Answer(kind);
            if (outcome == Answer::Positions)
            {
                const uint64_t corners = size / (3 * sizeof(float));
                if (size % (3 * sizeof(float)) != 0 ||
                    positions.size() + corners > size_t(std::numeric_limits<int32_t>::max() / 8))
                    break;
                const size_t at = positions.size();
                positions.resize(at + size_t(corners));
                if (!ReadAll(fds[0], positions.data() + at, size_t(size), deadline, timedOut))
                    break;
                continue;
            }
            // Any other answer is the last; only a failure has a text (cut by the child).
            if (outcome == Answer::Failure && size <= kMaxFailureText)
            {
                failure.resize(size_t(size));
                if (!ReadAll(fds[0], failure.data(), failure.size(), deadline, timedOut))
                    failure.clear();
            }
            break;
        }
        close(fds[0]);
        if (timedOut)
            kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    if (timedOut)
    {
        Print(PRINT_ERROR, "STEP file %s is refused: Open CASCADE's translator took more than %d s (setting "
                           "stepImportSeconds).",
              m_name.c_str(), seconds);
        return false;
    }
    if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0) ||
        (outcome != Answer::Done && outcome != Answer::ReadFailed && outcome != Answer::Failure &&
         outcome != Answer::NoTriangulation && outcome != Answer::TooManyTriangles))
    {
        if (WIFSIGNALED(status))
            Print(PRINT_ERROR, "STEP file %s is refused: Open CASCADE's translator stopped on signal %d (%s).",
                  m_name.c_str(), WTERMSIG(status), strsignal(WTERMSIG(status)));
        else
            Print(PRINT_ERROR, "STEP file %s is refused: Open CASCADE's translator ended with status %d.",
                  m_name.c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return false;
    }
    switch (outcome)
    {
    case Answer::ReadFailed:
        Print(PRINT_INFO, "Failed loading the stp file.");
        return Refuse("STEP", "Open CASCADE's reader does not read it as STEP");
    case Answer::Failure:
        Print(PRINT_ERROR, "STEP file %s could not be read: %s", m_name.c_str(), failure.c_str());
        return false;
    case Answer::NoTriangulation:
        Print(PRINT_INFO, "No triangulation on the shape");
        return Refuse("STEP", "its shapes give no triangles");
    case Answer::TooManyTriangles:
        Print(PRINT_ERROR, "STEP file %s gives more triangles than a mesh can hold.", m_name.c_str());
        return false;
    default:
        break;
    }
    if (positions.empty())
    {
        Print(PRINT_INFO, "No triangulation on the shape");
        return Refuse("STEP", "its shapes give no triangles");
    }
    m_textured = false;
    m_coloured = false;
    m_vertexCount = int32_t(positions.size());
    uint32_t* indices = AllocateIndices32(int32_t(positions.size()));
    for (size_t i = 0; i < positions.size(); ++i)
        indices[i] = uint32_t(i);
    const bool stored = BuildAndStore(db, positions, {}, {}, {});
    FreeGeometryArrays();
    return stored;
}
