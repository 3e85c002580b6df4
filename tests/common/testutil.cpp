/*
 * Collects log text in one process-wide string and gives tests temporary folders, shell commands
 * and raw file access. A LogCapture swaps the global logging callback for one that appends to that
 * string, and puts the old one back when it goes. RunPython builds on the rest: it writes the
 * script into a TempDir, quotes each argument and hands the line to RunCommand.
 */
#include "common/testutil.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
std::mutex g_captureMutex;
// Shared by all LogCapture objects, so creating a second one empties what the first has gathered;
// nested captures must end in reverse order to restore the callback properly.
std::string g_captured;

void CaptureLog(const char* format, va_list args)
{
    // Formatting takes two passes, one to measure and one to write, and vsnprintf uses up the list
    // it is given, so each pass gets its own copy. For "abc" n is 3, the buffer holds 4 with the
    // terminator, and the resize drops it again.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
        return;
    std::string text(static_cast<size_t>(n) + 1, '\0');
    va_copy(copy, args);
    std::vsnprintf(text.data(), text.size(), format, copy);
    va_end(copy);
    text.resize(static_cast<size_t>(n));
    std::lock_guard<std::mutex> lock(g_captureMutex);
    g_captured += text;
}
} // namespace

TestUtil::LogCapture::LogCapture() : m_previous(LoggingFunc)
{
    Clear();
    LoggingFunc = &CaptureLog;
}

TestUtil::LogCapture::~LogCapture() { LoggingFunc = m_previous; }

std::string TestUtil::LogCapture::Text() const
{
    std::lock_guard<std::mutex> lock(g_captureMutex);
    return g_captured;
}

void TestUtil::LogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(g_captureMutex);
    g_captured.clear();
}

TestUtil::TempDir::TempDir()
{
    // An empty TMPDIR counts as unset.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/lumetra-test-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated
    // buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TestUtil::TempDir::~TempDir()
{
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string TestUtil::ShellQuote(const std::string& word)
{
    std::string out = "'";
    for (char c : word)
    {
        // A single quote can't be escaped inside single quotes, so the word is closed, an escaped
        // quote added and the word reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

int TestUtil::RunCommand(const std::string& command, std::string* output)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    // Reads to the end before pclose, so a command with much output never blocks on a full pipe.
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        text.append(buf, n);
    int status = pclose(pipe);
    if (output)
        *output = text;
    // A command ended by a signal has no exit status and gives -1, as a failed popen does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int TestUtil::RunPython(const std::string& script, const std::vector<std::string>& args, std::string* output)
{
    TempDir dir;
    auto path = dir / "script.py";
    // WriteBytes closes its stream on return, so the script is on disk before python starts; dir
    // outlives the run because RunCommand waits.
    WriteBytes(path, script.data(), script.size());
    std::string cmd = std::string(LUMETRA_PYTHON) + " " + ShellQuote(path.string());
    for (const auto& a : args)
        cmd += " " + ShellQuote(a);
    return RunCommand(cmd, output);
}

std::vector<unsigned char> TestUtil::ReadBytes(const std::filesystem::path& path)
{
    // A regular file is read in one call (a byte-by-byte iterator costs seconds per file of a few
    // MiB in the sanitised debug build); anything else (/proc, a pipe) byte by byte. A file that
    // cannot be read gives no bytes.
    std::ifstream in(path, std::ios::binary);
    std::error_code error;
    const uintmax_t size = std::filesystem::is_regular_file(path, error) ? std::filesystem::file_size(path, error) : 0;
    // Files in /proc can count as regular with size 0, so a zero size also takes the byte-by-byte
    // way.
    if (!in || error || size == 0)
        return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Drops the unread tail if the file shrank after its size was taken.
    bytes.resize(static_cast<size_t>(in.gcount()));
    // What was appended since the size was taken comes too, as the iterator would have read it.
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return bytes;
}

void TestUtil::WriteBytes(const std::filesystem::path& path, const void* data, size_t size)
{
    // Replaces existing content; the parent folder must already exist.
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

