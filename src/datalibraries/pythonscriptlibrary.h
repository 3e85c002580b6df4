// PythonScriptLibrary: the user's Python scripts, kept in a JSON library. The data-library subsystem builds the library file;
// so far the library is an empty list and ReloadLibrary reads nothing.
#pragma once

#include <cstddef>

class PythonScriptLibrary
{
public:
    PythonScriptLibrary() = default;
    PythonScriptLibrary(const PythonScriptLibrary&) = delete;
    PythonScriptLibrary& operator=(const PythonScriptLibrary&) = delete;

    // Reads the library's file: there is none yet, so the library stays empty.
    void ReloadLibrary() {}
    size_t GetEntryCount() const { return 0; }
};
