// Raster files through Raster::Import, and the imported raster exported again.
#include "foundation/voxels/raster.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Fuzz::WriteInput("input.raster", data, size);
    Raster raster;
    if (raster.Import(path) && raster.Valid())
        raster.Export((Fuzz::Scratch() / "output.raster").string());
    return 0;
}
