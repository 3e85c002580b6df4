/*
 * Answers plane requests by mapping each pixel to a voxel and each voxel to a cube of the volume,
 * then copying bytes out of those cubes. RetrievePlane checks its arguments, takes the mutex, lets
 * Connect match the instance's type to the configured voxel size, and works through the plane in
 * groups of rows. For a group it looks in the second cache, then the first, then asks the server,
 * and stores what it fetched. Within a plane only the calling thread touches the caches and the
 * block map; the fetching threads write to their own reply slots.
 */
#include "foundation/voxels/lowtis/sliceservice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include <json/value.h>
#include <lz4.h>

#include "configsettings/configmanager.h"
#include "logging.h"
#include "misc/jsonparse.h"
#include "online/curlhttp.h"

namespace
{
using BlockKey = std::tuple<int64_t, int64_t, int64_t>;
using Block = std::shared_ptr<const std::vector<uint8_t>>;
using Clock = std::chrono::steady_clock;

// The instance types whose voxels this client can hand out, with their bytes per voxel.
int64_t BytesPerVoxel(const std::string& typeName)
{
    if (typeName == "uint8blk")
        return 1;
    if (typeName == "labelblk" || typeName == "labelarray" || typeName == "labelmap")
        return 8;
    // Zero stands for a type that cannot be served. RetrievePlane refuses a bytesPerPixel of 0 or
    // less before it calls Connect, so the comparison there can never match it.
    return 0;
}

// Division that rounds down rather than toward zero, so that blocks keep their full width on the
// negative side of an axis. With b = 64, a = -1 gives q = 0 with remainder -1 and returns -1,
// while -64 divides evenly and stays -1. Plain division would put voxels -63 to 63 all into block
// 0.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void ReportDvidError(const std::string& message)
{
    std::printf("DVID Error: %s\n", message.c_str());
    std::fflush(stdout);
    Print(PRINT_ERROR, "DVID Error: %s", message.c_str());
}

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Voxel coordinates further out than this are not asked of any server.
constexpr double kCoordinateLimit = double(int64_t(1) << 40);
// The blocks one pass of a plane gathers before it fetches them (a few rows of pixels at most).
constexpr size_t kBlocksPerPass = 64;

Block Compress(const std::vector<uint8_t>& raw)
{
    // LZ4 takes its sizes as int, so a larger input must be turned away before the casts below.
    if (raw.size() > size_t(LZ4_MAX_INPUT_SIZE))
        return nullptr;
    std::vector<uint8_t> out(size_t(LZ4_compressBound(int(raw.size()))));
    const int written = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(out.data()),
                                             int(raw.size()), int(out.size()));
    if (written <= 0)
        return nullptr;
    // The buffer was sized for the worst case LZ4 can produce. Cache counts size() and not
    // capacity, so the spare room is given back here to keep that count close to the memory really
    // held.
    out.resize(size_t(written));
    out.shrink_to_fit();
    return std::make_shared<const std::vector<uint8_t>>(std::move(out));
}

Block Decompress(const std::vector<uint8_t>& packed, size_t rawSize)
{
    std::vector<uint8_t> out(rawSize);
    const int read = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()), reinterpret_cast<char*>(out.data()),
                                         int(packed.size()), int(out.size()));
    // A negative result means damaged data. A short one is refused too, since RetrievePlane
    // computes offsets over the whole block.
    if (read < 0 || size_t(read) != rawSize)
        return nullptr;
    return std::make_shared<const std::vector<uint8_t>>(std::move(out));
}
} // namespace

// A block cache: blocks by their block coordinates, evicted oldest first beyond the size limit;
// with an expiry, blocks older than it are read again.
struct lowtis::SliceService::Cache
{
    struct Entry
    {
        Block data;
        Clock::time_point stored;
    };
    std::map<BlockKey, Entry> entries;
    // Keys in the order they were first stored, each key once. Find does not move a key, so
    // eviction goes by first storing and not by last use.
    std::deque<BlockKey> order;
    uint64_t bytes = 0;
    uint64_t limit = 0;
    int expirySeconds = 0;

    Block Find(const BlockKey& key) const
    {
        auto it = entries.find(key);
        if (it == entries.end())
            return nullptr;
        // An expired block counts as absent but stays in the map, with its bytes still counted,
        // until Store replaces or evicts it. An expiry of 0 or less switches the check off.
        if (expirySeconds > 0 && Clock::now() - it->second.stored > std::chrono::seconds(expirySeconds))
            return nullptr;
        return it->second.data;
    }

    void Store(const BlockKey& key, Block data)
    {
        auto it = entries.find(key);
        if (it != entries.end())
        {
            // The old size comes off before the new one is added, because compressed blocks of one
            // key can differ in length. The key is not queued again, so order keeps one place for
            // each entry.
            bytes -= it->second.data->size();
            it->second = Entry{std::move(data), Clock::now()};
            bytes += it->second.data->size();
        }
        else
        {
            bytes += data->size();
            entries.emplace(key, Entry{std::move(data), Clock::now()});
            order.push_back(key);
        }
        // The newest block always stays, even when it alone exceeds the limit.
        while (bytes > limit && order.size() > 1)
        {
            // With a limit of 100 and three blocks of 40 bytes, the third makes 120; dropping the
            // front one leaves 80 and the loop ends. RetrievePlane holds its own shared pointers,
            // so a block evicted here stays readable for the plane in progress.
            auto old = entries.find(order.front());
            order.pop_front();
            if (old != entries.end())
            {
                bytes -= old->second.data->size();
                entries.erase(old);
            }
        }
    }
};

lowtis::SliceService::SliceService(const SliceServiceConfig& config) : m_config(config), m_cache(new Cache)
{
    // The shift turns megabytes into bytes: 1000 gives 1,048,576,000. A negative size counts as 0,
    // and Store then still keeps one block.
    m_cache->limit = uint64_t(std::max(config.cacheSizeMB, 0)) << 20;
    m_cache->expirySeconds = config.tileExpirySeconds;
    if (config.secondCacheSizeMB > 0)
    {
        m_secondCache = std::make_unique<Cache>();
        m_secondCache->limit = uint64_t(config.secondCacheSizeMB) << 20;
        m_secondCache->expirySeconds = config.tileExpirySeconds;
    }
}

// Defined here because the header only declares Cache, and unique_ptr needs the complete type to
// delete it.
lowtis::SliceService::~SliceService() = default;

uint64_t lowtis::SliceService::BlockBytes(int64_t bytesPerPixel)
{
    // At 64 voxels an edge this is 262,144 bytes for one-byte voxels and 2,097,152 for eight-byte
    // labels. The first factor is widened so that the product is computed in 64 bits.
    return uint64_t(kBlockSize) * kBlockSize * kBlockSize * uint64_t(std::max<int64_t>(bytesPerPixel, 0));
}

uint64_t lowtis::SliceService::GetCachedBytes() const
{
    return m_cache->bytes;
}

uint64_t lowtis::SliceService::GetSecondCachedBytes() const
{
    return m_secondCache ? m_secondCache->bytes : 0;
}

std::string lowtis::SliceService::InstanceUrl() const
{
    std::string server = m_config.dvidServer;
    while (!server.empty() && server.back() == '/')
        server.pop_back();
    return server + "/api/node/" + CurlHttp::EncodeURLSegment(m_config.uuid) + "/" +
           CurlHttp::EncodeURLSegment(m_config.dataName);
}

std::string lowtis::SliceService::Query() const
{
    return "?u=" + CurlHttp::EncodeURLSegment(m_config.userName) + "&app=lowtis";
}

// The server is asked by voxel offset, not by block number: block (1, 0, -2) becomes 64_0_-128.
std::string lowtis::SliceService::BlockUrl(int64_t bx, int64_t by, int64_t bz) const
{
    const std::string size = std::to_string(kBlockSize);
    return InstanceUrl() + "/raw/0_1_2/" + size + "_" + size + "_" + size + "/" + std::to_string(bx * kBlockSize) +
           "_" + std::to_string(by * kBlockSize) + "_" + std::to_string(bz * kBlockSize) + Query();
}

bool lowtis::SliceService::ReadDescription(const std::string& body, InstanceDescription& description,
                                           std::string* reason)
{
    auto refuse = [reason](const std::string& why) {
        if (reason)
            *reason = why;
        return false;
    };
    Json::Value info;
    std::string error;
    if (!SB::ParseJSON(body, info, &error))
        return refuse("it is not JSON (" + error + ")");
    if (!info.isObject())
        return refuse("it is not a JSON object");
    const Json::Value& base = info["Base"];
    if (!base.isObject() || !base["TypeName"].isString())
        return refuse("it names no type (Base TypeName)");
    // Cleared only now, so a body without a type leaves the caller's description as it was, while
    // a later refusal leaves it partly filled. Connect therefore reads into a local and copies it
    // to m_description on success.
    description = InstanceDescription();
    description.typeName = base["TypeName"].asString();
    if (base.isMember("Compression"))
    {
        if (!base["Compression"].isString())
            return refuse("its Base Compression is not text");
        description.compression = base["Compression"].asString();
    }
    const Json::Value& extended = info["Extended"];
    if (description.typeName == "labelarray" && extended.isObject() && extended.isMember("MaxDownresLevel"))
    {
        const Json::Value& level = extended["MaxDownresLevel"];
        if (!level.isIntegral() || !level.isInt() || level.asInt() < 0 || level.asInt() > kMaxDownresLevel)
            return refuse("its Extended MaxDownresLevel " +
                          (level.isNumeric() ? level.asString() : std::string("(not a number)")) +
                          " is not a level of 0 to " + std::to_string(kMaxDownresLevel));
        description.maxDownresLevel = level.asInt();
    }
    return true;
}

// Must run under m_mutex, which RetrievePlane holds, as it reads and writes the connection flags
// without a lock of its own. A call finds the client connected for good, refused for good, or due
// for an attempt once the retry time has passed.
bool lowtis::SliceService::Connect()
{
    if (m_connected)
        return true;
    if (m_configurationRefused)
        return false;
    if (!m_connectTried)
    {
        if (!CurlHttp::IsHttpUrl(m_config.dvidServer))
        {
            ReportDvidError("the server address \"" + m_config.dvidServer + "\" is not an http or https URL");
            m_configurationRefused = true;
            return false;
        }
        if (m_config.uuid.empty() || m_config.dataName.empty())
        {
            ReportDvidError("the project names no DVID node or data instance");
            m_configurationRefused = true;
            return false;
        }
    }
    // A server that failed is asked again by a later plane, not by every one.
    const int64_t retryMs = int64_t(std::clamp(ConfigManager::GetIntVariable("dvidRetrySeconds"), 0, 86400)) * 1000;
    // The first attempt skips the wait because m_connectTried is still false. With a retry time of
    // 30 s, a plane 12 s after a failed attempt returns here at once; with 0 the next plane asks
    // again.
    if (m_connectTried && NowMs() - m_lastConnectMs < retryMs)
        return false;
    m_connectTried = true;
    m_lastConnectMs = NowMs();

    CurlHttp::Settings settings;
    settings.userAgent = "lowtis";
    settings.maxBodyBytes = 1 << 20;
    settings.requestTimeout = std::clamp(ConfigManager::GetIntVariable("dvidPlaneSeconds"), 1, 3600);
    const std::string url = InstanceUrl() + "/info" + Query();
    CurlHttp::Result reply = CurlHttp::Get(url, {}, settings);
    if (!reply.completed)
    {
        ReportDvidError("no answer from " + url + ": " + reply.error);
        return false;
    }
    if (reply.status != 200)
    {
        std::string text(reply.body.begin(), reply.body.begin() + std::min<size_t>(reply.body.size(), 200));
        ReportDvidError("the server answered " + std::to_string(reply.status) + " to " + url + ": " + text);
        return false;
    }
    InstanceDescription description;
    std::string reason;
    if (!ReadDescription(std::string(reply.body.begin(), reply.body.end()), description, &reason))
    {
        ReportDvidError("the description of the data instance at " + url + " is refused: " + reason);
        return false;
    }
    // Without this match the offsets computed from bytesPerPixel would not fit the instance's
    // blocks. A labelmap configured with 1 byte per pixel compares 8 with 1 and is refused.
    if (BytesPerVoxel(description.typeName) != m_config.bytesPerPixel)
    {
        ReportDvidError("the data instance of type " + description.typeName + " at " + url + " does not hold " +
                        std::to_string(m_config.bytesPerPixel) + "-byte voxels");
        return false;
    }
    m_description = description;
    m_connected = true;
    return true;
}

bool lowtis::SliceService::RetrievePlane(int width, int height, const std::vector<int>& center,
                                         const std::vector<double>& dim1, const std::vector<double>& dim2,
                                         uint8_t* buffer, int zoom, bool /*centerCut*/)
{
    if (!buffer || width <= 0 || height <= 0 || m_config.bytesPerPixel <= 0 || m_config.bytesPerPixel > 8)
        return false;
    // Widened before multiplying, as 65536 x 65536 would overflow an int. The limit of 2^30 pixels
    // is tested before the buffer is written to.
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (pixels > (uint64_t(1) << 30))
    {
        Print(PRINT_ERROR, "DVID: a plane of %d x %d pixels is too large.", width, height);
        return false;
    }
    const uint64_t pixelBytes = pixels * uint64_t(m_config.bytesPerPixel);
    // Zeroed before the remaining checks, so each later failure leaves a defined buffer and pixels
    // without a block need no writing.
    std::memset(buffer, 0, pixelBytes);
    if (center.size() != 3 || dim1.size() != 3 || dim2.size() != 3 || zoom < 0 || zoom > 20)
    {
        Print(PRINT_ERROR, "DVID: a plane needs three-component vectors and a zoom of 0 to 20.");
        return false;
    }
    double d1[3], d2[3];
    const double n1 = std::sqrt(dim1[0] * dim1[0] + dim1[1] * dim1[1] + dim1[2] * dim1[2]);
    const double n2 = std::sqrt(dim2[0] * dim2[0] + dim2[1] * dim2[1] + dim2[2] * dim2[2]);
    // Written as !(n > 0) so that a NaN length is refused too, since such a comparison with NaN is
    // false.
    if (!(n1 > 0.0) || !(n2 > 0.0) || !std::isfinite(n1) || !std::isfinite(n2))
    {
        Print(PRINT_ERROR, "DVID: the plane's directions must be finite and not zero.");
        return false;
    }
    for (int a = 0; a < 3; ++a)
    {
        d1[a] = dim1[a] / n1;
        d2[a] = dim2[a] / n2;
    }
    if (std::fabs(d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2]) > 0.0001)
    {
        Print(PRINT_ERROR, "DVID: the plane's directions are not perpendicular.");
        return false;
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    try
    {
        if (!Connect())
            return false;

        // With zoom 2 and a width of 100, step is 4 and coveredWidth 400, so the corner lies 200
        // voxels before the centre along d1 and the pixels of a row sit 0, 4, 8 and so on from it.
        const double step = double(int64_t(1) << zoom);
        const int64_t coveredWidth = int64_t(width) << zoom, coveredHeight = int64_t(height) << zoom;
        double topLeft[3];
        for (int a = 0; a < 3; ++a)
            topLeft[a] =
                std::round(double(center[a]) - double(coveredWidth / 2) * d1[a] - double(coveredHeight / 2) * d2[a]);
        // The voxel of a pixel; false outside the coordinates any server is asked for.
        auto voxelOf = [&](int x, int y, int64_t voxel[3]) {
            for (int a = 0; a < 3; ++a)
            {
                const double p = std::round(topLeft[a] + double(x) * step * d1[a] + double(y) * step * d2[a]);
                // Tested before the conversion, because casting a double outside the int64_t range
                // is undefined. The negated form also rejects NaN.
                if (!(std::fabs(p) < kCoordinateLimit))
                    return false;
                voxel[a] = int64_t(p);
            }
            return true;
        };
        auto keyOf = [](const int64_t voxel[3]) {
            return BlockKey{FloorDiv(voxel[0], kBlockSize), FloorDiv(voxel[1], kBlockSize), FloorDiv(voxel[2], kBlockSize)};
        };

        const int planeSeconds = std::clamp(ConfigManager::GetIntVariable("dvidPlaneSeconds"), 1, 3600);
        const int parallel = std::clamp(ConfigManager::GetIntVariable("dvidParallelFetches"), 1, 64);
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(planeSeconds);
        const uint64_t blockBytes = BlockBytes(m_config.bytesPerPixel);
        const int64_t bpp = m_config.bytesPerPixel;
        std::set<BlockKey> failed; // each missing block is asked for once per plane
        size_t missing = 0;
        bool timedOut = false;

        // The plane in passes of whole rows, each pass with the blocks of its rows at hand.
        for (int firstRow = 0; firstRow < height;)
        {
            std::map<BlockKey, Block> blocks;
            // At least one row is taken even if it alone crosses more than 64 blocks, so the outer
            // loop always moves on. For an axis-aligned plane 512 voxels wide that starts on a
            // block edge at zoom 0, each band of 64 rows adds 8 blocks: row 448 brings the 64th
            // and the pass ends after it.
            int lastRow = firstRow;
            for (; lastRow < height && (lastRow == firstRow || blocks.size() < kBlocksPerPass); ++lastRow)
                for (int x = 0; x < width; ++x)
                {
                    int64_t voxel[3];
                    if (voxelOf(x, lastRow, voxel))
                        blocks.emplace(keyOf(voxel), nullptr);
                }

            // What the caches hold; the rest is fetched, several at a time, within the plane's time.
            std::vector<BlockKey> wanted;
            for (auto& [key, block] : blocks)
            {
                if (failed.count(key))
                    continue;
                if (m_secondCache && (block = m_secondCache->Find(key)))
                    continue;
                if (const Block packed = m_cache->Find(key))
                {
                    // A block that does not unpack falls through to wanted and is fetched again;
                    // the new copy then replaces the stored one.
                    block = Decompress(*packed, size_t(blockBytes));
                    if (block && m_secondCache)
                        m_secondCache->Store(key, block);
                    if (block)
                        continue;
                }
                wanted.push_back(key);
            }
            std::vector<CurlHttp::Result> replies(wanted.size());
            std::atomic<size_t> next{0};
            auto fetch = [&]() {
                // Each index is handed out once, so no two threads write the same reply, and the
                // vector, sized beforehand, needs no lock.
                for (size_t i = next++; i < wanted.size(); i = next++)
                {
                    const int64_t leftMs =
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                    if (leftMs < 500)
                    {
                        replies[i].error = "the plane's time had passed";
                        continue;
                    }
                    CurlHttp::Settings settings;
                    settings.userAgent = "lowtis";
                    settings.maxBodyBytes = blockBytes;
                    // Each block within what is left of the plane's time (whole seconds, up to 20).
                    settings.requestTimeout = int(std::clamp<int64_t>((leftMs + 999) / 1000, 1, 20));
                    const auto& [bx, by, bz] = wanted[i];
                    try
                    {
                        replies[i] = CurlHttp::Get(BlockUrl(bx, by, bz), {}, settings);
                    }
                    catch (const std::exception& failure)
                    {
                        // An exception leaving a thread function would end the whole process, so
                        // it is kept as the error text of this one reply.
                        replies[i] = CurlHttp::Result();
                        replies[i].error = failure.what();
                    }
                }
            };
            {
                // Joined however this scope is left.
                struct Fetchers
                {
                    std::vector<std::thread> threads;
                    ~Fetchers()
                    {
                        for (std::thread& thread : threads)
                            thread.join();
                    }
                } fetchers;
                // The calling thread fetches as well, so the count starts at 1: 8 parallel fetches
                // and 5 wanted blocks make 4 threads plus this one, and an empty list makes none.
                for (int t = 1; t < std::min<int>(parallel, int(wanted.size())); ++t)
                    fetchers.threads.emplace_back(fetch);
                fetch();
            }
            for (size_t i = 0; i < wanted.size(); ++i)
            {
                CurlHttp::Result& reply = replies[i];
                const BlockKey& key = wanted[i];
                // The exact length is required because the copy below indexes the body as a full
                // block.
                if (!reply.completed || reply.status != 200 || reply.body.size() != blockBytes)
                {
                    const auto& [bx, by, bz] = key;
                    Print(PRINT_ERROR, "DVID: the block %s could not be read (%s; status %ld, %zu of %llu bytes).",
                          BlockUrl(bx, by, bz).c_str(), reply.completed ? "answered" : reply.error.c_str(), reply.status,
                          reply.body.size(), static_cast<unsigned long long>(blockBytes));
                    failed.insert(key);
                    continue;
                }
                auto block = std::make_shared<const std::vector<uint8_t>>(std::move(reply.body));
                // A block that could not be compressed is still used for this plane; it is just
                // not kept in the first cache.
                if (Block packed = Compress(*block))
                    m_cache->Store(key, std::move(packed));
                if (m_secondCache)
                    m_secondCache->Store(key, block);
                blocks[key] = std::move(block);
            }
            timedOut = timedOut || Clock::now() >= deadline;

            for (int y = firstRow; y < lastRow; ++y)
                for (int x = 0; x < width; ++x)
                {
                    int64_t voxel[3];
                    // Pixels beyond the coordinate limit stay zero without counting as missing, so
                    // they do not make the plane fail.
                    if (!voxelOf(x, y, voxel))
                        continue;
                    const BlockKey key = keyOf(voxel);
                    // The gathering loop put every key of these rows in the map through the same
                    // voxelOf and keyOf, so a null pointer here marks a block that was not
                    // obtained.
                    const Block& block = blocks[key];
                    if (!block)
                    {
                        ++missing;
                        continue;
                    }
                    // Blocks are stored x fastest, then y, then z.
                    const int64_t lx = voxel[0] - std::get<0>(key) * kBlockSize,
                                  ly = voxel[1] - std::get<1>(key) * kBlockSize,
                                  lz = voxel[2] - std::get<2>(key) * kBlockSize;
                    // Voxel (70, 3, 130) lies in block (1, 0, 2) at local (6, 3, 2): (2 * 64 + 3)
                    // * 64 + 6 = 8390, which for 8-byte labels is byte 67,120. The rounding down
                    // in FloorDiv keeps the local coordinates within 0 to 63 for negative voxels
                    // too.
                    const size_t offset = size_t(((lz * kBlockSize + ly) * kBlockSize + lx) * bpp);
                    std::memcpy(buffer + (size_t(y) * size_t(width) + size_t(x)) * size_t(bpp), block->data() + offset,
                                size_t(bpp));
                }
            firstRow = lastRow;
        }
        if (timedOut && missing > 0)
            Print(PRINT_ERROR, "DVID: a plane of %d x %d pixels was not complete within %d s (setting "
                               "dvidPlaneSeconds); %zu pixels stay zero.",
                  width, height, planeSeconds, missing);
        return missing == 0;
    }
    catch (const std::exception& failure)
    {
        Print(PRINT_ERROR, "DVID: a plane from %s could not be read: %s", InstanceUrl().c_str(), failure.what());
        return false;
    }
}
