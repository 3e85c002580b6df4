// MouseLight descriptions (JSON) opened as projects over a small octree of TIFF block images
// (written once: the root block and its eight children), with every block of the first two
// levels read through the project's read queue.
#include <string>
#include <vector>

#include <tiffio.h>

#include "fuzzsupport.h"
#include "projectfileio/project.h"

namespace
{
constexpr int kSide = 8;
constexpr int kPages = 2;

// Writes one block as a TIFF of kPages directories, each kSide by kSide with one 16-bit sample per
// pixel.
void WriteBlock(const std::string& name, int seed)
{
    const std::string path = Fuzz::WriteInput(name, nullptr, 0);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    std::vector<uint16_t> row(kSide);
    for (int page = 0; page < kPages; ++page)
    {
        // A new directory starts from default tags, so they are set again for each page, before
        // its first scanline.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kSide);
        for (int y = 0; y < kSide; ++y)
        {
            // Seed 3, page 1, y 2, x 5 gives 3000 + 100 + 16 + 5 = 3121. The in-page part stays
            // below 100, so pages never share a value, and the largest, 8163, fits 16 bits.
            for (int x = 0; x < kSide; ++x)
                row[size_t(x)] = uint16_t(seed * 1000 + page * 100 + y * kSide + x);
            TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
        }
        // Ends this page's directory, so the next pass adds a page.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    WriteBlock("octree/block.tif", 0);
    for (int child = 1; child <= 8; ++child)
        WriteBlock("octree/" + std::to_string(child) + "/block.tif", child);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Fuzz::WriteInput("octree/description.json", data, size);
    {
        ProjectIO::Project project = ProjectIO::OpenProject(path);
        if (project.GetStatus() == ProjectIO::PS_VALID)
        {
            // Node 0 is the root, 1 to 8 its children. Wait stands between the two passes over the
            // same nodes.
            for (int node = 0; node < 9; ++node)
                project.GetBlock(0, node, true);
            project.Wait();
            for (int node = 0; node < 9; ++node)
                project.GetBlock(0, node, false);
            project.GetSWCTransform();
            project.GetVoxelSize();
        }
        project.Close();
    }
    // Comes after the project's scope has ended, so the next input doesn't meet this one's
    // leftovers.
    Fuzz::Remove("octree/.description_meta");
    return 0;
}
