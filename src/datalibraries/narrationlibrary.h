// NarrationLibrary: the user's recorded narrations, kept in a JSON library. The data-library subsystem builds the library file;
// so far the library is an empty list and ReloadLibrary reads nothing.
#pragma once

#include <cstddef>

class NarrationLibrary
{
public:
    NarrationLibrary() = default;
    NarrationLibrary(const NarrationLibrary&) = delete;
    NarrationLibrary& operator=(const NarrationLibrary&) = delete;

    // Reads the library's file: there is none yet, so the library stays empty.
    void ReloadLibrary() {}
    size_t GetEntryCount() const { return 0; }
};
