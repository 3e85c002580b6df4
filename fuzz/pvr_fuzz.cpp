// PVR textures through the reader's plan: every image it lists must lie inside the file, with
// its GL size (a fault here would make the upload read past the file's bytes).
#include <cstdlib>
#include <vector>

#include "fuzzsupport.h"
#include "sbframework/sbtexture/sbpvrreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (bool sRGB : {false, true})
    {
        SB::PVRHeader header;
        std::vector<SB::PVRImage> images;
        if (!SB::PlanPVR(data, size, sRGB, header, images))
            continue;
        for (const SB::PVRImage& image : images)
            if (image.offset > size || image.size > size - image.offset || image.width < 1 || image.height < 1)
                std::abort();
    }
    return 0;
}
