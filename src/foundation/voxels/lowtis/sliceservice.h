// The DVID image service client: planes of any orientation cut from a grey-scale volume kept
// on a DVID server, read over DVID's HTTP API as 64 x 64 x 64 voxel blocks ("raw" sub-volumes of
// the data instance) that are cached for later planes.
//
// Building the client never touches the network: it connects (reads the data instance's
// description) at the first plane request, and only to an http or https address. A server that
// can not be reached or does not describe a usable instance leaves the client without a
// connection for good ("DVID Error: ..." on standard output and in the log); its planes are
// then all zero.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lowtis
{
// The configuration record, fields in their fixed order.
struct SliceServiceConfig
{
    int tileExpirySeconds = 0;   // 0: cached blocks never expire
    int cacheSizeMB = 1000;      // size limit of the block cache
    int secondCacheSizeMB = 0;   // a second cache level; 0: none
    bool firstFlag = false;
    std::string userName = "anonymous";
    int64_t bytesPerPixel = 1;
    int firstInteger = 0;
    int secondInteger = 0;
    bool secondFlag = false;
    std::string dvidServer;      // "http://host:port"
    std::string uuid;            // the version node
    std::string dataName;        // the data instance
    bool finalFlag = true;
};

class SliceService
{
public:
    // Edge of the cubic blocks read from the server.
    static constexpr int kBlockSize = 64;

    explicit SliceService(const SliceServiceConfig& config);
    ~SliceService();
    SliceService(const SliceService&) = delete;
    SliceService& operator=(const SliceService&) = delete;

    // Fills buffer with width x height pixels (row by row, x along dim1, y along dim2) of the
    // configured bytes per pixel: the voxels nearest to topLeft + x * dim1 + y * dim2, where
    // topLeft is, per axis, center - (width / 2) * dim1 - (height / 2) * dim2 rounded to the
    // nearest integer (halves in integer division) and the directions are normalised first.
    // Each zoom level doubles the covered width and height (one pixel per 2^zoom voxels). The
    // vectors must hold three components and the directions be perpendicular within 0.0001.
    // False (the buffer zero where nothing was read) on bad arguments, a missing connection or a
    // block that could not be read; the failure is logged.
    bool RetrievePlane(int width, int height, const std::vector<int>& center, const std::vector<double>& dim1,
                       const std::vector<double>& dim2, uint8_t* buffer, int zoom, bool centerCut);

    const SliceServiceConfig& GetConfig() const { return m_config; }

private:
    struct Cache;

    bool Connect();
    bool FetchBlock(int64_t bx, int64_t by, int64_t bz, std::shared_ptr<const std::vector<uint8_t>>& block);
    std::string InstanceUrl() const;
    std::string Query() const;

    SliceServiceConfig m_config;
    std::mutex m_mutex;
    bool m_connectTried = false;
    bool m_connected = false;
    std::string m_typeName;
    std::string m_compression;
    int m_maxDownresLevel = 0;
    std::unique_ptr<Cache> m_cache;
};
} // namespace lowtis
