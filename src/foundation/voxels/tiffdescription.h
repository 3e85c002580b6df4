// The layout and calibration that a TIFF file's ImageDescription states, for the TIFF reader:
// ImageJ hyperstacks ("ImageJ=...\nimages=...\nchannels=...\nslices=...\nframes=...",
// "spacing=", "unit=", with the pixel size in the XResolution and YResolution tags) and OME-TIFF
// files (OME-XML whose Pixels element names SizeZ, SizeC, SizeT, the DimensionOrder of the pages
// and the physical sizes). Plain text in, plain values out: no libtiff here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

namespace TIFFDescription
{
// What the reader knows of the first page before it reads the description.
struct PageFacts
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t directories = 0;
    // Whether libtiff counted the directories to the end of their chain; false when the chain
    // breaks off (a damaged or cut file), `directories` then counts the pages before the break.
    bool directoriesComplete = true;
    // SamplesPerPixel as stored, and the colour samples (without extra samples).
    uint16_t samplesPerPixel = 1;
    uint16_t samples = 1;
    // The file's name without its folder (OME-XML may name the file that holds each plane).
    std::string fileName;
    // Pixels per unit of the XResolution and YResolution tags; 0 when a tag is absent.
    double xResolution = 0.0;
    double yResolution = 0.0;
};

// Where channel c of plane z of time frame t lies: page firstPage + c * channelStride +
// z * planeStride + t * frameStride.
struct Layout
{
    // The description set the layout; otherwise every page is one plane of colour samples.
    bool described = false;
    // Channels are pages of their own (ImageJ channels, OME channels of one sample each);
    // otherwise a page holds the colour samples of one plane.
    bool channelPages = false;
    int32_t channels = 1;
    uint32_t planes = 0;
    uint32_t frames = 1;
    uint64_t firstPage = 0;
    uint64_t channelStride = 1;
    uint64_t planeStride = 1;
    uint64_t frameStride = 0;
    // The physical size of a voxel in `unit`; (1, 1, 1) and no unit when the file states none.
    glm::vec3 voxelSize = glm::vec3(1.0f);
    std::string unit;
    // The pages the description accounts for (ImageJ's images, the OME planes from their first
    // page on, the product of a tifffile "shape" over the plane size); 0 when it states none.
    uint64_t statedPages = 0;
    // The names of the channels (OME Channel elements), one per channel; empty when the file
    // names none.
    std::vector<std::string> channelNames;
    // Things worth a warning that do not stop the reading.
    std::vector<std::string> warnings;
};

// Reads the layout and calibration of a description. False, with the reason in `refusal`, for
// an OME-TIFF whose channels, planes and frames cannot be read as it states them (the file is
// then refused rather than read with its channels stacked as planes), and for an ImageJ or OME
// description that names more pages than a file whose directories were all counted holds. In a
// file whose directory chain breaks off the pages stated stand: those lost with the break are
// the reader's failed reads.
bool Read(std::string_view description, const PageFacts& facts, Layout& layout, std::string& refusal);

// A length unit as ImageJ, OME-XML or HDF5 files write it, in the spelling a project stores
// ("μm", "nm", "mm", ...), with its length in metres; false for a text that is no length unit
// (such as "pixel").
bool NormaliseUnit(std::string_view text, std::string& unit, double& metres);
} // namespace TIFFDescription
