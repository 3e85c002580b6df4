// TIFFReader: one TIFF file, or a series of TIFF files, as one volume. Multi-page files hold
// z planes (each file then is one time frame); a series of one-page files holds one z plane
// per file. ImageJ hyperstacks, whose channels (and time frames) are stored as consecutive
// pages, and OME-TIFF files, whose OME-XML names the channels, planes and time frames and their
// page order, are recognised by their description. Only whole planes are read. libtiff decodes;
// this class decides which files and pages make the volume, which layouts it accepts and how
// decoded strips become a Raster.
//
// Several threads may read planes at once: every read works on a libtiff handle of its own,
// taken from a pool of open handles kept per file path.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/ireader.h"

typedef struct tiff TIFF;

class TIFFReader : public IReader
{
public:
    // Errors of the reader, by kind: 0 the file cannot be opened, 4 wrong format.
    template <int Kind> class TIFFException : public std::exception
    {
    public:
        TIFFException() = default;
        ~TIFFException() override = default;
        const char* what() const noexcept override { return m_message.c_str(); }
        // Stores the message and throws a copy of this object.
        [[noreturn]] virtual void Raise(const std::string& message)
        {
            m_message = message;
            throw *this;
        }
        [[noreturn]] virtual void Raise()
        {
            m_message = "TIFFReader error";
            throw *this;
        }
        virtual std::string GetMessage() const { return m_message; }

    private:
        std::string m_message;
    };

    // The layout of one file, taken from its first page.
    struct TIFFDescriptor
    {
        ProjectIO::DataType dataType = ProjectIO::UINT8;
        // Channels delivered per voxel; the length of the channel selection once one is set.
        int32_t channels = 0;
        // Channels stored: the ImageJ or OME channel pages, or the colour samples.
        int32_t channelsInFile = 0;
        // The channels are pages of their own (ImageJ hyperstacks, OME-TIFF channels).
        bool isHyperstack = false;
        // WhiteIsZero: integer samples are inverted on reading.
        bool minIsWhite = false;
        // Colour samples: SamplesPerPixel minus the extra samples.
        uint16_t samples = 0;
        // Samples stored per pixel: the sample stride of the strip data.
        uint16_t samplesPerPixel = 1;
        // 8, 16 or 32; bilevel files are delivered as 8 bits.
        uint16_t bitsPerSample = 0;
        // Recorded and compared (1, TIFF's default, when the tag is absent); rows are never
        // reordered.
        uint16_t orientation = 1;
        uint32_t width = 0;
        uint32_t height = 0;
        // Planes per time frame of a file: its directories, or the ImageJ slices or OME SizeZ.
        uint32_t pages = 0;
        // SampleFormat: 1 unsigned integer, 3 floating point (others are refused).
        uint16_t sampleFormat = 1;
        // One bit per sample, expanded to 0 and 255.
        bool bilevel = false;
        // ImageJ or OME time frames held in one file (1 for every other file).
        uint32_t frames = 1;
        // Directories in the file: those libtiff reached, up to a break of their chain.
        uint32_t directories = 0;
        // libtiff's error where the directory chain breaks off (a cut or damaged file); empty
        // for a chain counted to its end.
        std::string chainFault;
        // The pages the description accounts for (0 when it states none).
        uint64_t statedPages = 0;
        // The channel names the file gives (OME Channel elements); empty when it names none.
        std::vector<std::string> channelNames;
        // Where the planes lie: page (counted over the file) of ImageJ or OME channel c of
        // plane z of time frame t is firstPage + c * channelStride + z * planeStride + t *
        // frameStride. ImageJ hyperstacks run channel fastest, then plane, then frame; an
        // OME-TIFF runs in the order its DimensionOrder names.
        uint64_t firstPage = 0;
        uint64_t channelStride = 1;
        uint64_t planeStride = 1;
        uint64_t frameStride = 0;
        // The physical size of a voxel and its unit, as the ImageJ description or the OME-XML
        // states them; (1, 1, 1) and no unit when the file states none.
        glm::vec3 voxelSize = glm::vec3(1.0f);
        std::string voxelUnit;

        // The fields that must agree between the files of a series (the channel selection
        // and the sample stride may differ).
        bool SameLayout(const TIFFDescriptor& other) const;
        // What makes this layout differ from the first file's, as a user reads it ("planes of
        // 7 x 8 pixels instead of 6 x 8"); empty when SameLayout.
        std::string LayoutDifference(const TIFFDescriptor& first) const;
    };

    TIFFReader();
    TIFFReader(const TIFFReader&) = delete;
    TIFFReader& operator=(const TIFFReader&) = delete;
    ~TIFFReader() override;

    // Opens one file (its pages are the z planes). Raises TIFFException<0> or <4>; the reader
    // then keeps its previous state.
    void OpenFile(const std::string& path);
    // Opens a series. With filesHoldStacks every file is one time frame; otherwise every file
    // is one z plane. A multi-page first file, or a single file, makes every file a frame.
    // Every file is inspected: one whose layout differs from the first file's (plane size,
    // sample type, samples, planes, orientation) raises TIFFException<4> naming it.
    void OpenFiles(const std::vector<std::string>& paths, bool filesHoldStacks);

    using IReader::ReadBlock;
    // Only a whole plane (offset (0, 0, z), size (width, height, 1)) can be read; any other
    // request, and any failure, is reported and gives an empty raster.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override;
    // The voxel size and unit of the first file's ImageJ calibration or OME-XML physical sizes;
    // (1, 1, 1) and no unit for a file without them.
    using IReader::GetVoxelDimensions;
    glm::vec3 GetVoxelDimensions() override;
    std::string GetVoxelUnit() const override;
    ProjectIO::DataType GetDataType() const override;
    // The delivered channels, at most 4.
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return false; }
    // Starts the system's read-ahead of the strips of planes offset.z to offset.z + size.z - 1
    // (every channel's pages), so that their reads find them loaded.
    void Prefetch(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    std::vector<std::string> GetChannelNames() override;
    // Selects channels (channel pages of a hyperstack, colour samples otherwise) in the
    // given order; an empty selection delivers all channels.
    void SetIncludedChannels(const std::vector<int>& channels) override;

private:
    using Handle = std::pair<TIFFDescriptor, TIFF*>;
    class Lease;
    struct Snapshot;

    // A pooled handle of the path (the last returned one), or the file opened and inspected.
    Handle ReadTIFF(const std::string& path);
    void ReturnHandle(Handle pair, const std::string& path);
    // Where plane z of the frame lies: the reader's layout and channel selection when asked,
    // the file, and the page of its first channel.
    struct PlaneLocation
    {
        TIFFDescriptor descriptor;
        std::vector<int> included;
        std::string path;
        uint64_t firstPage = 0;
    };
    // False when the plane is outside the volume.
    bool LocatePlane(int z, int frame, PlaneLocation& where);
    // Asks the system to read the strips of the handle's current page ahead.
    static void AdviseStrips(TIFF* tif);
    Raster ReadImagePlane(int z, int frame);
    // Moves the leased handle to page (counted from 0 over the whole file).
    void SelectPage(Lease& lease, uint64_t page);
    // Decodes the current page of the leased handle into raster: destination channel
    // targets[i] takes source sample sources[i].
    void Read(Raster& raster, Lease& lease, const std::vector<int>& targets, const std::vector<int>& sources);
    // Notes where page starts in the file at path, when it extends the known pages.
    void RecordPage(const std::string& path, uint32_t page, uint64_t offset);
    Snapshot TakeSnapshot() const;
    void ClosePool();

    std::vector<std::string> m_files;
    bool m_filesHoldStacks = true;
    TIFFDescriptor m_descriptor;
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<Handle>> m_handlePool;
    // Directory offsets of the first pages of each multi-page file, as far as any handle has
    // gone: jumps to a known page cost one directory read instead of a walk from the start.
    std::map<std::string, std::vector<uint64_t>> m_directoryOffsets;
};
