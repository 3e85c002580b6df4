#include "datalibraries/supplementallibrary.h"

#include <memory>

#include "foundation/voxels/pngreader.h"

DataProvider OpenPNGs(std::vector<std::string> files)
{
    auto reader = std::make_shared<PNGReader>();
    reader->OpenFiles(files);
    return DataProvider(reader);
}
