// BossDBReader: the reader of the BossDB web volume service. It lists the service's collections,
// the experiments of a collection and the channels of an experiment, opens one channel of an
// experiment as a box-shaped region, and reads blocks of that region as cutouts, which the
// service sends compressed with Blosc.
//
// Every exchange is an HTTP GET through the process's request queue (URLRequestQueue), which must
// have been started; the calling thread waits for the reply. The API root and the access token
// are the settings "bossDBUrl" and "bossDBToken" (SetBossDBUrl and SetBossDBToken change them
// for the process). Names are percent-encoded in every address.
//
// A cutout the service refuses as too large (its code 2000) is read as eight octants, each split
// again when refused again, one after another on the reading thread, at most "bossDBMaxSplitDepth"
// times deep and with at most "bossDBMaxRequestsPerBlock" requests for one block. A cutout that
// fails otherwise is tried again after a pause, as many times as the setting "bossDBAttempts"
// says ("bossDBRetryDelayMs" between attempts); then the block read gives an empty raster and an
// error. Each request is given up (and cancelled) after "bossDBRequestSeconds", and a block read
// as a whole, attempts, pauses and octants included, after "bossDBBlockSeconds", so that a
// service that drips its replies holds a reading thread for a bounded time. A cutout must
// decompress to exactly the box's voxels.
//
// After OpenExperiment the reader's members are only read: blocks may be read from several
// threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/voxels/ireader.h"

namespace Json
{
class Value;
}

class BossDBReader : public IReader
{
public:
    BossDBReader();
    BossDBReader(const BossDBReader& other);
    BossDBReader& operator=(const BossDBReader& other);
    ~BossDBReader() override;

    // The API root every request address begins with (an https address whose path is "/v1").
    static std::string GetBossDBUrl();
    static void SetBossDBUrl(const std::string& url);
    // The access token sent with every request.
    static std::string GetBossDBToken();
    static void SetBossDBToken(const std::string& token);

    // Listings; empty after a failed request (logged).
    std::vector<std::string> GetCollections();
    std::vector<std::string> GetCollectionExperiments(const std::string& collection);
    std::vector<std::string> GetCollectionExperimentsChannels(const std::string& collection,
                                                              const std::string& experiment);
    // 8, 16, 32 or 64 from the channel's "datatype"; 0 for any other type or a failed request.
    int GetChannelBitDepth(const std::string& collection, const std::string& experiment,
                           const std::string& channel);
    // Makes the reader usable: the region of the channel from offset (the service's voxel
    // coordinates) of the given size. Channels of 64-bit data are left out of the channel list.
    // Records the reader cannot read from (no coordinate frame, fields of the wrong JSON type, a
    // frame that ends before it starts, only 64-bit channels, a region beyond the coordinate
    // frame) are refused before any block is read: GetRefusal says why, and every block read
    // then gives an empty raster with that reason in the log. The records are asked for within
    // "bossDBBlockSeconds" in all; a service that has not described the experiment by then is
    // refused for it.
    void OpenExperiment(const std::string& collection, const std::string& experiment, const std::string& channel,
                        glm::ivec3 offset, glm::ivec3 size);
    // Why the opened experiment is not read from; "" when it is.
    const std::string& GetRefusal() const { return m_refusal; }

    // A block of the opened region (offset relative to the region). With channels included, one
    // cutout per included channel (an index into GetChannelNames), joined; otherwise the opened
    // channel. An empty raster when a cutout cannot be read or more than 4 channels are included.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override { return m_size; }
    int GetFrameCount() const override { return 1; }
    using IReader::GetVoxelDimensions;
    // "x_voxel_size", "y_voxel_size", "z_voxel_size" of the coordinate frame; 1 where missing.
    glm::vec3 GetVoxelDimensions() override { return m_voxelSize; }
    ProjectIO::DataType GetDataType() const override { return m_dataType; }
    // The channel count, at most 4.
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return true; }
    int GetResolutionLayersCount() const override { return 1; }
    // The experiment's channels that this reader reads (64-bit channels left out).
    std::vector<std::string> GetChannelNames() override { return m_channelNames; }
    // Stores the list; the channel count becomes its length.
    void SetIncludedChannels(const std::vector<int>& channels) override;

    // The extent of the coordinate frame in voxels.
    virtual glm::ivec3 GetTotalSize() const { return m_totalSize; }
    // The length unit of the voxel size: "nm", "\xB5m", "mm", "cm" or the service's own word.
    virtual std::string GetVoxelUnit() const { return m_voxelUnit; }

    // base + "/" + each part + "/" (parts are inserted as given).
    static std::string JoinURLPath(const std::string& base, const std::vector<std::string>& parts);

    // The checks of the service's records (each: "" when sound, else what is wrong): a coordinate
    // frame gives whole starts and stops with each stop at or after its start, and positive voxel
    // sizes; a channel record gives its datatype as text and a base_resolution from 0.
    static std::string CheckCoordinateFrame(const Json::Value& frame);
    static std::string CheckChannelRecord(const Json::Value& record);
    // A cutout reply's body: a Blosc buffer that decompresses to exactly the box's densely packed
    // voxels of the type; the raster in result, else false and the reason in failure (naming
    // address).
    static bool DecodeCutout(const uint8_t* body, size_t bodySize, glm::ivec3 size, Raster::DataType type,
                             const std::string& address, Raster& result, std::string& failure);
    // The texts of a listing reply's array under key (an empty list without one).
    static std::vector<std::string> ListingTexts(const Json::Value& reply, const char* key);
    // The text with every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" written as %XX.
    static std::string EncodeURLSegment(const std::string& text);

private:
    struct Records;
    enum class Outcome
    {
        Read,
        TooLarge,
        Failed,
    };
    // What one block read may still spend: requests (every attempt counts) and splits of a box the
    // service refuses as too large (settings "bossDBMaxRequestsPerBlock", "bossDBMaxSplitDepth").
    // The whole read ends by its deadline (setting "bossDBBlockSeconds"), whatever its requests
    // still wait for.
    struct ReadBudget
    {
        int requestsLeft = 0;
        int maxDepth = 0;
        std::chrono::steady_clock::time_point deadline;
    };

    Raster GetRasterFromRequest(glm::ivec3 offset, glm::ivec3 size, int frame, int channel, Raster::DataType type,
                                ReadBudget& budget, int depth);
    Raster GetRasterChunksFromRequest(glm::ivec3 offset, glm::ivec3 size, int frame, int channel,
                                      Raster::DataType type, ReadBudget& budget, int depth);
    // One attempt at a cutout, given up after seconds; why it failed in failure.
    Outcome RequestCutout(const std::string& address, glm::ivec3 size, Raster::DataType type, int seconds,
                          Raster& result, std::string& failure);

    std::string m_collection;
    std::string m_experiment;
    std::string m_channel;
    // The experiment record, the coordinate frame and the kept channels' records.
    std::unique_ptr<Records> m_records;
    std::vector<std::string> m_channelNames;
    int m_channelsCount = 1;
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    std::string m_voxelUnit;
    glm::ivec3 m_totalSize{0, 0, 0};
    glm::ivec3 m_offset{0, 0, 0};
    glm::ivec3 m_size{0, 0, 0};
    glm::vec3 m_voxelSize{1.0f, 1.0f, 1.0f};
    std::string m_refusal = "the reader has not been opened";
};

// A data provider over the region of a BossDB channel: a reader opened with OpenExperiment on
// the arguments. Empty (DataProvider::Valid false, logged) when the region reaches past the
// coordinate frame on any axis (offset + size above its extent; a region that ends exactly at
// the extent is accepted), also when the experiment could not be read (no extent), or when the
// offset or the size is negative.
DataProvider GetBossDBDataProvider(std::string collection, std::string experiment, std::string channel,
                                   glm::ivec3 offset, glm::ivec3 size);
