#include "labviewfacade.h"

#include <memory>

#include "foundation/voxels/jpegreader.h"
#include "foundation/voxels/tiffreader.h"

DataProvider OpenTIFF(std::string path)
{
    auto reader = std::make_shared<TIFFReader>();
    reader->OpenFile(path);
    return DataProvider(reader);
}

DataProvider OpenTIFFs(std::vector<std::string> paths, bool filesHoldStacks)
{
    auto reader = std::make_shared<TIFFReader>();
    reader->OpenFiles(paths, filesHoldStacks);
    return DataProvider(reader);
}

DataProvider OpenJPEGs(std::vector<std::string> paths)
{
    auto reader = std::make_shared<JPEGReader>();
    reader->OpenFiles(paths);
    return DataProvider(reader);
}
