// OlympusReader: the reader of the files the Olympus image access library opens (the VSI and OIR
// series of the directory inspection). All file access goes through that library
// (olympushelpers/). Size, frame count, data type and channels come from the first area (area 0
// of level 0 of group 0); a block is read by fetching, for each requested plane and each
// included channel, the image at the matching axis positions, and the channels are interleaved
// into one raster.
//
// The library is opened at run time by the name in the setting "olympusLibrary"; this build
// brings a stand-in of it (platform/vendorlibs/idal) that reads only its own container files.
// Real VSI and OIR files need the vendor's library.
//
// Channels are read only when named with SetIncludedChannels: with an empty list a block reads
// as zeros. Rasters hold at most 4 channels, so more included (or enabled) channels are refused.
//
// One reader is used from one thread at a time; readers may be made and destroyed on any thread
// (the library is initialised while any reader lives).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/voxels/ireader.h"
#include "platform/vendorlibs/idal/idalapi.h"

namespace Olympus
{
struct IdalCalls;
struct RoiInfo;
class AxisList;
} // namespace Olympus

class OlympusReader : public IReader
{
public:
    OlympusReader();
    ~OlympusReader() override;
    OlympusReader(const OlympusReader&) = delete;
    OlympusReader& operator=(const OlympusReader&) = delete;

    // Opens an accessor and the file, closing what was open before. A file the library cannot
    // open is logged and leaves the reader empty (size 0 x 0 x 1, one frame, FLOAT, no channels).
    void OpenFile(const std::string& path);

    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    // Width and height of the first area's image; the depth is the "ZSTACK" axis's size, or 1.
    glm::ivec3 GetSize() const override;
    // The "TIMELAPSE" axis's size, or 1.
    int GetFrameCount() const override;
    // From the first channel's bytes per sample: 1 UINT8, 2 UINT16, 4 UINT32, else FLOAT.
    ProjectIO::DataType GetDataType() const override;
    // The included channel count when channels are included, else the enabled channel count.
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return true; }
    // The names of the first area's enabled channels (each UTF-16 unit becomes its low byte).
    std::vector<std::string> GetChannelNames() override;
    void SetIncludedChannels(const std::vector<int>& channels) override;

    // The axis positions handed to the library for lambda index k, plane z and frame, by the
    // area's regions of interest and axes (codes: 0 time lapse, 1 Z stack, 2 lambda); count gets
    // the number written (at most 3).
    static void SetAxisPositions(int k, int z, int frame, const std::vector<Olympus::RoiInfo>& rois,
                                 const Olympus::AxisList& axes, IdalAxisPosition* positions, int& count);

private:
    void CloseAccessor();
    // Runs query on the first area; false when there is none.
    template <typename Query> bool WithFirstArea(Query query) const;

    int32_t m_includedChannelCount = 0;
    IdalHandle m_accessor = 0;
    IdalHandle m_file = 0;
    const Olympus::IdalCalls* m_calls = nullptr;
    bool m_warnedNoChannels = false;
};
