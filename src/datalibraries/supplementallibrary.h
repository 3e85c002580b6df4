// The supplemental file library's image access: PNG files as a volume source.
#pragma once

#include <string>
#include <vector>

#include "foundation/voxels/ireader.h"

// A PNGReader over the files, one z plane each. The provider holds the reader also when the
// first file could not be read (the reader then has no planes).
DataProvider OpenPNGs(std::vector<std::string> files);
