#include "common/picturetestutil.h"

#include <cstdlib>

#include "common/testutil.h"

bool TestUtil::SavePicture(const std::filesystem::path& png, const std::vector<uint8_t>& rgbaBottomUp, int width,
                           int height)
{
    if (width <= 0 || height <= 0 || rgbaBottomUp.size() != static_cast<size_t>(width) * height * 4)
        return false;
    const std::filesystem::path raw = png.string() + ".raw";
    WriteBytes(raw, rgbaBottomUp.data(), rgbaBottomUp.size());
    const char* keep = std::getenv("LUMETRA_TEST_PICTURES");
    std::string output;
    const int status = RunPython("import os, sys\nfrom PIL import Image\n"
                                 "raw, png, w, h, keep = sys.argv[1:6]\n"
                                 "image = Image.frombytes('RGBA', (int(w), int(h)), open(raw, 'rb').read())\n"
                                 "image = image.transpose(Image.Transpose.FLIP_TOP_BOTTOM)\n"
                                 "image.save(png)\n"
                                 "if keep:\n"
                                 "    os.makedirs(keep, exist_ok=True)\n"
                                 "    image.save(os.path.join(keep, os.path.basename(png)))\n",
                                 {raw.string(), png.string(), std::to_string(width), std::to_string(height),
                                  keep ? keep : ""},
                                 &output);
    std::filesystem::remove(raw);
    return status == 0;
}
