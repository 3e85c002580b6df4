#include "foundation/voxels/lowtis/sliceservice.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include <json/reader.h>
#include <json/value.h>

#include "logging.h"
#include "misc/jsonparse.h"
#include "online/curlhttp.h"

namespace
{
using BlockKey = std::tuple<int64_t, int64_t, int64_t>;

// The instance types whose voxels this client can hand out, with their bytes per voxel.
int64_t BytesPerVoxel(const std::string& typeName)
{
    if (typeName == "uint8blk")
        return 1;
    if (typeName == "labelblk" || typeName == "labelarray" || typeName == "labelmap")
        return 8;
    return 0;
}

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

// Voxel coordinates further out than this are not asked of any server.
constexpr double kCoordinateLimit = double(int64_t(1) << 40);
} // namespace

// The block cache: blocks by their block coordinates, evicted oldest first beyond the size limit;
// with an expiry, blocks older than it are read again.
struct lowtis::SliceService::Cache
{
    struct Entry
    {
        std::shared_ptr<const std::vector<uint8_t>> data;
        std::chrono::steady_clock::time_point stored;
    };
    std::map<BlockKey, Entry> entries;
    std::deque<BlockKey> order;
    uint64_t bytes = 0;
    uint64_t limit = 0;
    int expirySeconds = 0;

    std::shared_ptr<const std::vector<uint8_t>> Find(const BlockKey& key)
    {
        auto it = entries.find(key);
        if (it == entries.end())
            return nullptr;
        if (expirySeconds > 0 &&
            std::chrono::steady_clock::now() - it->second.stored > std::chrono::seconds(expirySeconds))
            return nullptr;
        return it->second.data;
    }

    void Store(const BlockKey& key, std::shared_ptr<const std::vector<uint8_t>> data)
    {
        auto it = entries.find(key);
        if (it != entries.end())
        {
            bytes -= it->second.data->size();
            it->second = Entry{std::move(data), std::chrono::steady_clock::now()};
            bytes += it->second.data->size();
        }
        else
        {
            bytes += data->size();
            entries.emplace(key, Entry{std::move(data), std::chrono::steady_clock::now()});
            order.push_back(key);
        }
        // The newest block always stays, even when it alone exceeds the limit.
        while (bytes > limit && order.size() > 1)
        {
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
    m_cache->limit = uint64_t(std::max(config.cacheSizeMB, 0)) << 20;
    m_cache->expirySeconds = config.tileExpirySeconds;
}

lowtis::SliceService::~SliceService() = default;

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

bool lowtis::SliceService::Connect()
{
    if (m_connectTried)
        return m_connected;
    m_connectTried = true;
    if (!CurlHttp::IsHttpUrl(m_config.dvidServer))
    {
        ReportDvidError("the server address \"" + m_config.dvidServer + "\" is not an http or https URL");
        return false;
    }
    if (m_config.uuid.empty() || m_config.dataName.empty())
    {
        ReportDvidError("the project names no DVID node or data instance");
        return false;
    }
    CurlHttp::Settings settings;
    settings.userAgent = "lowtis";
    settings.maxBodyBytes = 1 << 20;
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
    Json::Value info;
    std::string errors = "not an object";
    const char* text = reinterpret_cast<const char*>(reply.body.data());
    if (!SB::ParseJSON(std::string_view(text, reply.body.size()), info, &errors) || !info.isObject())
    {
        ReportDvidError("the description of the data instance from " + url + " is not a JSON object (" + errors + ")");
        return false;
    }
    const Json::Value& base = info["Base"];
    if (!base.isObject() || !base["TypeName"].isString())
    {
        ReportDvidError("the description of the data instance names no type");
        return false;
    }
    m_typeName = base["TypeName"].asString();
    if (base["Compression"].isString())
        m_compression = base["Compression"].asString();
    if (m_typeName == "labelarray")
    {
        const Json::Value& extended = info["Extended"];
        if (extended.isObject() && extended["MaxDownresLevel"].isIntegral())
            m_maxDownresLevel = extended["MaxDownresLevel"].asInt();
    }
    if (BytesPerVoxel(m_typeName) != m_config.bytesPerPixel)
    {
        ReportDvidError("the data instance of type " + m_typeName + " does not hold " +
                        std::to_string(m_config.bytesPerPixel) + "-byte voxels");
        return false;
    }
    m_connected = true;
    return true;
}

bool lowtis::SliceService::FetchBlock(int64_t bx, int64_t by, int64_t bz,
                                      std::shared_ptr<const std::vector<uint8_t>>& block)
{
    const BlockKey key{bx, by, bz};
    if ((block = m_cache->Find(key)))
        return true;
    const uint64_t expected = uint64_t(kBlockSize) * kBlockSize * kBlockSize * uint64_t(m_config.bytesPerPixel);
    const std::string size = std::to_string(kBlockSize);
    const std::string url = InstanceUrl() + "/raw/0_1_2/" + size + "_" + size + "_" + size + "/" +
                            std::to_string(bx * kBlockSize) + "_" + std::to_string(by * kBlockSize) + "_" +
                            std::to_string(bz * kBlockSize) + Query();
    CurlHttp::Settings settings;
    settings.userAgent = "lowtis";
    settings.maxBodyBytes = expected;
    CurlHttp::Result reply = CurlHttp::Get(url, {}, settings);
    if (!reply.completed || reply.status != 200 || reply.body.size() != expected)
    {
        Print(PRINT_ERROR, "DVID: the block %s could not be read (%s; status %ld, %zu of %llu bytes).", url.c_str(),
              reply.completed ? "answered" : reply.error.c_str(), reply.status, reply.body.size(),
              static_cast<unsigned long long>(expected));
        return false;
    }
    block = std::make_shared<const std::vector<uint8_t>>(std::move(reply.body));
    m_cache->Store(key, block);
    return true;
}

bool lowtis::SliceService::RetrievePlane(int width, int height, const std::vector<int>& center,
                                         const std::vector<double>& dim1, const std::vector<double>& dim2,
                                         uint8_t* buffer, int zoom, bool /*centerCut*/)
{
    if (!buffer || width <= 0 || height <= 0 || m_config.bytesPerPixel <= 0 || m_config.bytesPerPixel > 8)
        return false;
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (pixels > (uint64_t(1) << 30))
    {
        Print(PRINT_ERROR, "DVID: a plane of %d x %d pixels is too large.", width, height);
        return false;
    }
    const uint64_t pixelBytes = pixels * uint64_t(m_config.bytesPerPixel);
    std::memset(buffer, 0, pixelBytes);
    if (center.size() != 3 || dim1.size() != 3 || dim2.size() != 3 || zoom < 0 || zoom > 20)
    {
        Print(PRINT_ERROR, "DVID: a plane needs three-component vectors and a zoom of 0 to 20.");
        return false;
    }
    double d1[3], d2[3];
    const double n1 = std::sqrt(dim1[0] * dim1[0] + dim1[1] * dim1[1] + dim1[2] * dim1[2]);
    const double n2 = std::sqrt(dim2[0] * dim2[0] + dim2[1] * dim2[1] + dim2[2] * dim2[2]);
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
    if (!Connect())
        return false;

    const double step = double(int64_t(1) << zoom);
    const int64_t coveredWidth = int64_t(width) << zoom, coveredHeight = int64_t(height) << zoom;
    double topLeft[3];
    for (int a = 0; a < 3; ++a)
        topLeft[a] = std::round(double(center[a]) - double(coveredWidth / 2) * d1[a] - double(coveredHeight / 2) * d2[a]);

    const int64_t bpp = m_config.bytesPerPixel;
    bool complete = true;
    BlockKey lastKey{std::numeric_limits<int64_t>::min(), 0, 0};
    std::shared_ptr<const std::vector<uint8_t>> block;
    bool blockRead = false;
    std::set<BlockKey> failed; // each missing block is asked for once per plane
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            int64_t voxel[3];
            bool inside = true;
            for (int a = 0; a < 3; ++a)
            {
                const double p = std::round(topLeft[a] + double(x) * step * d1[a] + double(y) * step * d2[a]);
                inside = inside && std::fabs(p) < kCoordinateLimit;
                voxel[a] = inside ? int64_t(p) : 0;
            }
            if (!inside)
                continue;
            const BlockKey key{FloorDiv(voxel[0], kBlockSize), FloorDiv(voxel[1], kBlockSize),
                               FloorDiv(voxel[2], kBlockSize)};
            if (key != lastKey)
            {
                lastKey = key;
                blockRead = !failed.count(key) && FetchBlock(std::get<0>(key), std::get<1>(key), std::get<2>(key), block);
                if (!blockRead)
                {
                    failed.insert(key);
                    complete = false;
                }
            }
            if (!blockRead)
                continue;
            // Blocks are stored x fastest, then y, then z.
            const int64_t lx = voxel[0] - std::get<0>(key) * kBlockSize, ly = voxel[1] - std::get<1>(key) * kBlockSize,
                          lz = voxel[2] - std::get<2>(key) * kBlockSize;
            const size_t offset = size_t(((lz * kBlockSize + ly) * kBlockSize + lx) * bpp);
            std::memcpy(buffer + (size_t(y) * size_t(width) + size_t(x)) * size_t(bpp), block->data() + offset,
                        size_t(bpp));
        }
    return complete;
}
