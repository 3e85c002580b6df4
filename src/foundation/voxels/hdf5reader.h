// HDF5Reader: the reader of HDF5 files in the Imaris layout (".ims"): a multi-resolution,
// multi-time-point, multi-channel volume whose metadata are text attributes. Any box of any
// resolution level and time point is read straight from the datasets, one channel at a time,
// and the channels are joined into one raster. The HDF5 library does all file access; it is
// built thread-safe, so several threads may read blocks at once.
//
// Datasets: "DataSet/ResolutionLevel r/TimePoint t/Channel c/Data", dimensions (z, y, x).
// Metadata: "DataSetInfo/Image" ("X", "Y", "Z", "ExtMin0..2", "ExtMax0..2", "Unit"),
// "DataSetInfo/TimeInfo" ("FileTimePoints"), "DataSetInfo/Channel c" ("Name").
//
// The HDF5 library trusts a file's description of its datasets and attributes, so a damaged
// description can make it read past its buffers or allocate what the file cannot hold. Before
// any data of a dataset or attribute are read, the reader checks that the description adds up:
// extent, component type, layout and storage agree with each other, with the file's size and
// with the Imaris layout (see CheckDataset in the source). A dataset that fails is reported once
// and reads as zeros.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/ireader.h"

namespace SWCP
{
struct Graph;
}

class HDF5Reader : public IReader
{
public:
    HDF5Reader();
    HDF5Reader(const HDF5Reader&) = delete;
    HDF5Reader& operator=(const HDF5Reader&) = delete;
    ~HDF5Reader() override;

    // Opens the file and reads its layout. A file that cannot be opened, whose size texts are not
    // numbers, or on whose metadata the HDF5 library fails (read first in a child process) is
    // reported and leaves the reader without voxels (size 0).
    void OpenFile(std::string path);

    // One channel of one box at a resolution level, as a single-channel raster of size (zeros
    // where the box lies outside the dataset, and for a frame past the last). A dataset that is
    // missing or cannot be read gives an empty raster, with the reason logged.
    Raster ReadBlockOfChannel(glm::ivec3 offset, glm::ivec3 size, int frame, int channel,
                              int resolutionLayer);

    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame, int resolutionLayer) override;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override { return m_size; }
    int GetFrameCount() const override { return m_frameCount; }
    using IReader::GetVoxelDimensions;
    glm::vec3 GetVoxelDimensions() override { return m_voxelSize; }
    // The file's unit in the spelling projects store ("μm" for "um"); empty when it is no
    // length unit.
    std::string GetVoxelUnit() const override;
    ProjectIO::DataType GetDataType() const override { return m_dataType; }
    // min(channel count, 4).
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return true; }
    int GetResolutionLayersCount() const override { return m_resolutionLayers; }
    // "Channel i: <name>" for i = 1 to the channel count; the name of label i is the "Name" of
    // "DataSetInfo/Channel i-1" (the data channels count from 0).
    std::vector<std::string> GetChannelNames() override;
    // The list, in order; the channel count becomes its length.
    void SetIncludedChannels(const std::vector<int>& channels) override;
    HDF5Reader* GetNativeHDF5Reader() override { return this; }

    // The highest filled bin of the level-0 histograms of every frame and channel, times 1/255.
    virtual float GetDataRangeUsage() const;
    // The spot objects ("Scene/Content/Points k/CoordsXYZR"): one list of positions per object,
    // moved to the volume corner.
    virtual std::vector<std::vector<glm::vec3>> GetCounts();
    // The filament objects ("Scene/Content/Filaments k/Graphs": "Vertices" rows of x, y, z,
    // radius and one more value; "Segments" rows of two vertex row numbers) as one graph (include
    // foundation/swcmanager/swcmanager.h to call it): every row a vertex, its position moved to
    // the volume corner; every segment an edge (parent, child). The ids number the vertices of all
    // objects in file order: the first object's are its row numbers, each later object's follow
    // the earlier objects' ids (row number + the count of vertices before it), and its segments
    // are shifted alike, so that no two filaments share an id. An object whose tables do not
    // check out is reported and left out; a segment naming a row its own object does not have is
    // reported and left out.
    virtual SWCP::Graph GetSWCGraph();
    // The length unit; "um" reads as the two bytes B5 6D.
    virtual std::string GetUnits() const { return m_unit; }

    // The (x, y, z) extent of a resolution level's dataset (time point 0, channel 0); (0, 0, 0)
    // when it does not exist.
    glm::ivec3 GetLevelSize(int resolutionLayer) const;

private:
    void Close();
    // Reads the file's metadata as OpenFile does in a child process; false, with why, when the
    // HDF5 library brought the child down (or it took too long).
    static bool MetadataReadableInChild(const std::string& path, std::string& why);
    // Opens the "Data" dataset at path (see DataPath) and checks it: three dimensions, the
    // file's component type, storage the file holds. Returns the open dataset (or -1 after a
    // report when it is missing or refused) and its extent (z, y, x). The verdict of each path
    // is kept, since a check may walk the dataset's chunk index.
    int64_t OpenData(const std::string& path, std::array<uint64_t, 3>& extent) const;
    // Reads the two-dimensional table at path, of the given number of columns, checked like the
    // image datasets, as floats or as 64-bit integers: its rows and their bytes. False after a
    // report when it is missing or refused.
    bool ReadTable(const std::string& path, size_t columns, bool floats, std::vector<uint8_t>& bytes,
                   size_t& rows) const;

    struct Verdict
    {
        bool usable = false;
        std::array<uint64_t, 3> extent{};
    };

    int64_t m_file = -1;
    int64_t m_dataSetGroup = -1;
    int64_t m_dataSetInfoGroup = -1;
    glm::vec3 m_voxelSize{1.0f, 1.0f, 1.0f};
    glm::vec3 m_translation{0.0f, 0.0f, 0.0f};
    glm::ivec3 m_size{0, 0, 0};
    int m_frameCount = 0;
    int m_resolutionLayers = 0;
    std::string m_unit;
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    int m_channelCount = 0;
    uint64_t m_fileSize = 0;
    mutable std::mutex m_verdictMutex;
    mutable std::map<std::string, Verdict> m_verdicts;
};
