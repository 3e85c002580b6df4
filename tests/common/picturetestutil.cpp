/*
 * Stores pixels read back from GL as PNG files and chooses the folder for pictures that scripts
 * write. Both functions look at LUMETRA_TEST_PICTURES: SavePicture() adds a copy there, while
 * PictureFolder() uses it in place of the test's own folder.
 */
#include "common/picturetestutil.h"

#include <png.h>

#include "common/testutil.h"

#include <cstdlib>
#include <cstring>

bool TestUtil::SavePicture(const std::filesystem::path& png, const std::vector<uint8_t>& rgbaBottomUp, int width,
                           int height)
{
    // Signs are checked before the cast to size_t; a 64 x 64 picture must bring exactly 16384
    // bytes.
    if (width <= 0 || height <= 0 || rgbaBottomUp.size() != static_cast<size_t>(width) * height * 4)
        return false;
    auto write = [&](const std::filesystem::path& path) {
        png_image image;
        // libpng's simplified interface expects a zeroed structure with its version set.
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(width);
        image.height = static_cast<png_uint_32>(height);
        image.format = PNG_FORMAT_RGBA;
        // A negative row stride starts from the last row: GL's bottom row becomes the PNG's last.
        return png_image_write_to_file(&image, path.c_str(), 0, rgbaBottomUp.data(), -width * 4, nullptr) != 0;
    };
    if (!write(png))
        return false;
    if (const char* keep = std::getenv("LUMETRA_TEST_PICTURES"); keep && *keep)
    {
        // The copy is an extra: a failure to make the folder or write the file does not change the
        // result.
        std::error_code error;
        std::filesystem::create_directories(keep, error);
        write(std::filesystem::path(keep) / png.filename());
    }
    return true;
}

std::filesystem::path TestUtil::PictureFolder(const TempDir& dir, const std::string& name)
{
    const char* keep = std::getenv("LUMETRA_TEST_PICTURES");
    const std::filesystem::path folder = (keep && *keep ? std::filesystem::path(keep) : dir.Path()) / name;
    std::filesystem::create_directories(folder);
    return folder;
}
