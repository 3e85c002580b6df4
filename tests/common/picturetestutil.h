// Pictures of drawing tests: what a test read back from GL, saved as a PNG so that an
// independent reference (numpy, Pillow) can be compared with it and a person can look at it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TestUtil
{
class TempDir;

// Where a drawing test leaves pictures that a script writes: LUMETRA_TEST_PICTURES when set (to
// keep them for looking at), else the test's folder dir; with name, the folder name in it. The
// folder is created.
std::filesystem::path PictureFolder(const TempDir& dir, const std::string& name = std::string());

// Writes RGBA8 pixels as read back from GL (rows bottom to top) to png, top row first. When
// the environment variable LUMETRA_TEST_PICTURES names a folder, a copy is also written there
// under the same file name. Returns false when the picture could not be written.
bool SavePicture(const std::filesystem::path& png, const std::vector<uint8_t>& rgbaBottomUp, int width, int height);
} // namespace TestUtil
