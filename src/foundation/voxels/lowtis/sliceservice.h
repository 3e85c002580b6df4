// The DVID image service client: planes of any orientation cut from a grey-scale volume kept
// on a DVID server, read over DVID's HTTP API as 64 x 64 x 64 voxel blocks ("raw" sub-volumes of
// the data instance) that are cached for later planes.
//
// Building the client never touches the network: it connects (reads the data instance's
// description) at the first plane request, and only to an http or https address. A server address
// that is not one, or a project that names no node or instance, leaves the client without a
// connection for good; a server that cannot be reached or whose description is refused ("DVID
// Error: ..." on standard output and in the log, with the address and the reason) is asked again
// by a later plane, at most once per "dvidRetrySeconds". Planes without a connection are all zero.
//
// Bounds: a plane takes at most "dvidPlaneSeconds" (what has not arrived by then stays zero and
// the plane reports failure); its blocks are fetched "dvidParallelFetches" at a time, each within
// what is left of that time.
//
// Two caches: the first keeps blocks as LZ4-compressed bytes up to cacheSizeMB; the second keeps
// the most recently used blocks decompressed up to secondCacheSizeMB (none when 0: a plane then
// decompresses the blocks it needs from the first). Both drop the oldest entries first, and with
// an expiry blocks older than it are read again.
//
// Threads: RetrievePlane may be called from any thread; calls run one after another (one mutex),
// and the fetches of one plane run on threads of their own that end before it returns.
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
    int cacheSizeMB = 1000;      // size limit of the first cache (compressed blocks)
    int secondCacheSizeMB = 0;   // size limit of the second cache (decompressed blocks); 0: none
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

// What a data instance's description ("/info") gives the client.
struct InstanceDescription
{
    std::string typeName;
    std::string compression;
    int maxDownresLevel = 0;
};

class SliceService
{
public:
    // Edge of the cubic blocks read from the server.
    static constexpr int kBlockSize = 64;
    // The deepest down-resolution level a description may give.
    static constexpr int kMaxDownresLevel = 30;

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
    // False (the buffer zero where nothing was read) on bad arguments, a missing connection, a
    // block that could not be read or a plane that passed its time; the failure is logged. Never
    // throws.
    bool RetrievePlane(int width, int height, const std::vector<int>& center, const std::vector<double>& dim1,
                       const std::vector<double>& dim2, uint8_t* buffer, int zoom, bool centerCut);

    const SliceServiceConfig& GetConfig() const { return m_config; }

    // Reads a data instance's description (the body of its "/info" reply): false, with the
    // reason in *reason, for text that is not a JSON object, no "Base" "TypeName" text, a
    // "Compression" that is not text, or (for a labelarray, which reads it) an "Extended"
    // "MaxDownresLevel" that is not a level of 0 to kMaxDownresLevel.
    static bool ReadDescription(const std::string& body, InstanceDescription& description, std::string* reason);
    // The block bytes a block reply must hold: 64^3 voxels of bytesPerPixel.
    static uint64_t BlockBytes(int64_t bytesPerPixel);

    // The bytes each cache holds now (for tests and the log).
    uint64_t GetCachedBytes() const;
    uint64_t GetSecondCachedBytes() const;

private:
    struct Cache;

    bool Connect();
    std::string InstanceUrl() const;
    std::string Query() const;
    std::string BlockUrl(int64_t bx, int64_t by, int64_t bz) const;

    SliceServiceConfig m_config;
    std::mutex m_mutex;
    bool m_configurationRefused = false; // for good: no usable address, node or instance
    bool m_connected = false;
    bool m_connectTried = false;
    int64_t m_lastConnectMs = 0;
    InstanceDescription m_description;
    std::unique_ptr<Cache> m_cache;       // compressed blocks
    std::unique_ptr<Cache> m_secondCache; // decompressed blocks; none when its limit is 0
};
} // namespace lowtis
