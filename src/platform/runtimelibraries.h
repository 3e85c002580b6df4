// Libraries the engine opens at their first use instead of linking them (HDF5, libcurl,
// FFmpeg): a process that never reads such a file does not pay for loading them and the
// libraries they bring. A loader opens its libraries once, finds every symbol it calls and keeps
// the answer, with the reason when something was missing, for the rest of the process.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace Platform
{
// Opens libraries by name and finds symbols across them, gathering every missing name into one
// reason. The handles stay open for the process's life.
class RuntimeLibraries
{
public:
    // Global makes the opened library's symbols visible to libraries opened later, as when linked
    // (HDF5's filter plugins look for the library's functions there).
    enum class Visibility
    {
        Local,
        Global
    };

    // Opens each name in order, the ones the others need first; false at the first that cannot
    // be opened, with the loader's reason in Reason().
    bool Open(std::initializer_list<const char*> names, Visibility visibility = Visibility::Local);
    // The symbol from the first opened library that has it, or null with its name kept as missing.
    void* Find(const char* name);
    // True when no symbol was missing; otherwise false, and Reason() is "owner lacks a, b".
    bool FoundAll(const std::string& owner);
    const std::string& Reason() const { return m_reason; }

private:
    std::vector<void*> m_libraries;
    std::string m_missing;
    std::string m_reason;
};

// What a loader keeps once per process.
template <typename Symbols>
struct LoadedSymbols
{
    Symbols symbols;
    bool ok = false;
    std::string reason;

    // ok; when not, the reason is copied to why (when given).
    bool Report(std::string* why) const
    {
        if (!ok && why)
            *why = reason;
        return ok;
    }
};
} // namespace Platform
