// The supplemental file library (files the user keeps beside projects: images, traces,
// tables) and its image access: PNG files as a volume source. The data-library subsystem builds
// the library file; so far the library is empty and ReloadLibrary reads nothing.
#pragma once

#include <string>
#include <vector>

#include "foundation/voxels/ireader.h"

class SupplementalLibrary
{
public:
    SupplementalLibrary() = default;
    SupplementalLibrary(const SupplementalLibrary&) = delete;
    SupplementalLibrary& operator=(const SupplementalLibrary&) = delete;

    // Reads the library's file: there is none yet, so the library stays empty.
    void ReloadLibrary() {}
    size_t GetEntryCount() const { return 0; }
};

// A PNGReader over the files, one z plane each. The provider holds the reader also when the
// first file could not be read (the reader then has no planes).
DataProvider OpenPNGs(std::vector<std::string> files);
