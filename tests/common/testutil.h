// Shared test helpers: a captured log, temporary folders, fixture paths and tool runners.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "logging.h"

namespace TestUtil
{
// Captures everything logged through Print/PrintFunc while alive; restores the previous
// callback when destroyed.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    std::string Text() const;
    void Clear();
    bool Contains(const std::string& piece) const { return Text().find(piece) != std::string::npos; }
    // How many times the piece occurs in the captured text.
    size_t Count(const std::string& piece) const
    {
        const std::string text = Text();
        size_t count = 0;
        for (size_t at = text.find(piece); !piece.empty() && at != std::string::npos; at = text.find(piece, at + 1))
            ++count;
        return count;
    }

private:
    LoggingFuncType m_previous;
};

// A fresh folder below $TMPDIR, removed with everything in it when destroyed.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& Path() const { return m_path; }
    std::string Str() const { return m_path.string(); }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Runs a shell command; returns its exit status and fills output with its stdout.
int RunCommand(const std::string& command, std::string* output = nullptr);
// Runs Debian's python3 on a script text (passed through a temporary file) with arguments.
int RunPython(const std::string& script, const std::vector<std::string>& args, std::string* output = nullptr);
// Quotes a word for the shell.
std::string ShellQuote(const std::string& word);

std::vector<unsigned char> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const void* data, size_t size);
// The checkout's folder and the build folder of the tests (the programs and resources the build
// makes). They are compiled into one generated file only (testpaths.cpp in the build folder), so
// that no other object depends on where the checkout is and a build of another checkout finds
// them all in ccache.
std::string SourceDir();
std::string BinaryDir();

// Whether this test program runs the tests defined in the source file file (a path as the
// compiler saw it): always, unless it runs one file's tests only (--source_file, as ctest runs
// every file; see testmain.cpp). What a file sets up for its own tests at program level (a
// global test environment) does nothing where its tests do not run.
bool RunsTestsOf(const char* file);
} // namespace TestUtil

#define LUMETRA_SOURCE_DIR (::TestUtil::SourceDir())
#define LUMETRA_BINARY_DIR (::TestUtil::BinaryDir())
