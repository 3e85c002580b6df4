#include "labviewfacade.h"

#include <exception>
#include <memory>

#include "foundation/voxels/czireader.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/hdf5reader.h"
#include "foundation/voxels/jpegreader.h"
#include "foundation/voxels/lifreader.h"
#include "foundation/voxels/olympusreader.h"
#include "foundation/voxels/tiffreader.h"
#include "logging.h"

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

DataProvider OpenHDF5(std::string path)
{
    auto reader = std::make_shared<HDF5Reader>();
    reader->OpenFile(path);
    return DataProvider(reader);
}

DataProvider OpenDICOMs(std::vector<std::string> paths)
{
    auto reader = std::make_shared<DICOMReader>();
    try
    {
        reader->OpenFiles(paths);
    }
    catch (const std::exception& e)
    {
        Print(PRINT_ERROR, "Cannot open the DICOM series: %s", e.what());
        reader = std::make_shared<DICOMReader>();
    }
    return DataProvider(reader);
}

DataProvider OpenCZI(std::string path)
{
    auto reader = std::make_shared<CZIReader>();
    reader->OpenFile(path);
    return DataProvider(reader);
}

DataProvider OpenLIF(std::string path)
{
    auto reader = std::make_shared<LIFReader>();
    reader->OpenFile(path);
    return DataProvider(reader);
}

DataProvider OpenOlympus(std::string path)
{
    auto reader = std::make_shared<OlympusReader>();
    reader->OpenFile(path);
    return DataProvider(reader);
}
