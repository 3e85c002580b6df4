/*
 * Reads voxel blocks of one experiment from a BossDB service over HTTP into rasters.
 * OpenExperiment must run first: it fetches the JSON records, takes type, units and sizes from
 * them, and stores in m_refusal the reason why an experiment cannot be read. ReadBlock stops on
 * such a reason; otherwise it reads the block channel by channel and combines the results. Each
 * channel goes through GetRasterFromRequest, which retries failed cutouts and hands boxes that are
 * too large to GetRasterChunksFromRequest, which calls it back for each octant. One ReadBudget of
 * requests, time and depth bounds that whole recursion, and failures come back as an empty raster
 * with a logged message.
 */
#include "foundation/voxels/bossdbreader.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include <blosc.h>
#include <json/value.h>

#include "configsettings/configmanager.h"
#include "logging.h"
#include "misc/checkedsize.h"
#include "online/curlhttp.h"
#include "online/urlrequestqueue.h"
#include "projectfileio/datatypes.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbsourcename.h"

namespace
{
// The largest cutout asked for at once; a larger block is read in octants.
constexpr uint64_t kMaxCutoutBytes = uint64_t(1) << 30;

// The do/while form makes the two prints one statement, so the macro can stand under an if without
// braces. It has to be a macro because __LINE__ must give the line of the caller. The first
// argument is a printf format, so text that came from the service is passed through "%s", where a
// percent sign in it does no harm.
#define BOSSDB_WARNING(...)                                                                                  \
    do                                                                                                       \
    {                                                                                                        \
        Print(PRINT_WARNING, __VA_ARGS__);                                                                   \
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);                                           \
    } while (0)

// Blosc keeps process-wide state between blosc_init and blosc_destroy: kept while any reader lives.
std::mutex s_bloscMutex;
// Guarded by s_bloscMutex. Each living BossDBReader accounts for exactly one user: every
// constructor adds one, the destructor takes it back, and assignment leaves the number alone.
int s_bloscUsers = 0;

void AcquireBlosc()
{
    // blosc_init runs with the lock held, so a second reader built on another thread cannot get
    // past this point before the library is set up.
    std::lock_guard<std::mutex> lock(s_bloscMutex);
    // The old value is tested: 0 to 1 starts Blosc, 1 to 2 only counts.
    if (s_bloscUsers++ == 0)
        blosc_init();
}

void ReleaseBlosc()
{
    std::lock_guard<std::mutex> lock(s_bloscMutex);
    // The new value is tested, so only the step from 1 to 0 shuts Blosc down. A release without a
    // matching acquire would take it away from readers still in use.
    if (--s_bloscUsers == 0)
        blosc_destroy();
}

// Member of a JSON object, or a null value.
const Json::Value& Member(const Json::Value& value, const char* key)
{
    // The result is a reference, either into value or to this one shared null, so it must not
    // outlive value. Passing a temporary reply is fine as long as the result is used within the
    // same full expression, as the listing functions do.
    static const Json::Value null;
    return value.isObject() && value.isMember(key) ? value[key] : null;
}

std::string Text(const Json::Value& value)
{
    // The types are tested first because JsonCpp's asString throws on arrays and objects. Numbers
    // and booleans become text, so a "message" of 404 gives "404"; null, arrays and objects give
    // an empty string.
    return value.isString() || value.isNumeric() || value.isBool() ? value.asString() : std::string();
}

// A whole number that fits an int, or fallback.
int Integer(const Json::Value& value, int fallback)
{
    if (value.isIntegral() && value.isInt())
        return value.asInt();
    // JsonCpp calls integers doubles too, so a whole number too large for an int also arrives
    // here: 3000000000 is not isInt, fails the range test below and gives the fallback.
    if (value.isDouble())
    {
        const double d = value.asDouble();
        // Converting a double outside the range of int, or one that is not finite, is undefined
        // behaviour in C++, hence the test before the cast.
        if (std::isfinite(d) && d >= double(INT32_MIN) && d <= double(INT32_MAX))
            return int(d);
    }
    return fallback;
}

// The names of a listing's array; entries that are not text are left out (their count in
// leftOut, when given), and a reply whose list is of another type gives none: both logged.
std::vector<std::string> Texts(const Json::Value& list, const char* what, size_t* leftOut = nullptr)
{
    std::vector<std::string> texts;
    size_t others = 0;
    // A null list, which is what a failed request or a missing key leads to, gives an empty result
    // without the warning below; GetJsonRequest has logged a failed request by then.
    if (list.isArray())
    {
        for (const Json::Value& item : list)
            if (item.isString())
                texts.push_back(item.asString());
            else
                ++others;
    }
    else if (!list.isNull())
        Print(PRINT_WARNING, "BossDB: the reply's %s are not a list; none are read.", what);
    if (others > 0)
        Print(PRINT_WARNING, "BossDB: %zu of the reply's %s are not names; they are left out.", others, what);
    // Written on every path, 0 included, so the caller need not set it beforehand.
    if (leftOut)
        *leftOut = others;
    return texts;
}

std::string RootUrl()
{
    // The setting is read at each call, so a changed address counts from the next request on.
    // Trailing slashes are cut because JoinURLPath adds its own: "host//" becomes "host", then
    // "host/collection/".
    std::string root = ConfigManager::GetStringVariable("bossDBUrl");
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root;
}

std::string Authorization()
{
    return "Token " + ConfigManager::GetStringVariable("bossDBToken");
}

// Seconds one request may take, waiting in the queue included.
int RequestSeconds()
{
    // The lower bound of 1 matters beyond sanity: Fetch and GetJsonRequest take 0 seconds to mean
    // this default, so a real limit must not be 0.
    return std::clamp(ConfigManager::GetIntVariable("bossDBRequestSeconds"), 1, 3600);
}

// Seconds one block read may take in all, every attempt, pause and octant included.
int BlockSeconds()
{
    return std::clamp(ConfigManager::GetIntVariable("bossDBBlockSeconds"), 1, 86400);
}

// Submits a GET and waits (10 ms steps) until its callback has run or the request's time is up
// (seconds, or bossDBRequestSeconds when 0; then it is cancelled, and its worker freed); null
// when the queue has no workers (nothing would ever answer).
std::shared_ptr<URLResponse> Fetch(const std::string& address, bool blosc, int seconds = 0)
{
    // All HTTP traffic of the reader, records and cutouts alike, passes through here, so the token
    // header is set in one place. The calling thread blocks until the wait ends.
    URLRequestQueue* queue = URLRequestQueue::GetInstance();
    if (!queue->IsRunning())
    {
        Print(PRINT_ERROR, "BossDB: the HTTP request queue has no workers; %s is not requested.", address.c_str());
        return nullptr;
    }
    URLRequest request;
    request.SetMethod(URL_METHOD_GET);
    request.SetURL(address);
    request.AddHeader("Authorization", Authorization());
    // Only cutouts ask for Blosc; the record and listing requests expect JSON.
    if (blosc)
        request.AddHeader("Accept", "application/blosc");
    return URLRequestQueue::SubmitAndWait(request, seconds > 0 ? seconds : RequestSeconds());
}

// The warning text of a failed reply: its JSON "message", else the generic text with what the
// transfer said.
std::string FailureText(const URLResponse& response)
{
    // Failed cutouts use this too: their request asks for Blosc, but the text of an error is
    // looked for in a JSON body.
    const Json::Value reply = response.GetJSON();
    const std::string message = Text(Member(reply, "message"));
    if (!message.empty())
        return message;
    const std::string& error = response.GetError();
    return "Not connected to a network or bad request" + (error.empty() ? std::string() : " (" + error + ")");
}

// The JSON reply of a GET, given up after seconds (bossDBRequestSeconds when 0); null when it
// failed (logged).
Json::Value GetJsonRequest(const std::string& address, int seconds = 0)
{
    std::shared_ptr<URLResponse> response = Fetch(address, false, seconds);
    if (!response)
        return Json::Value();
    // Tested before HasFailed, so that a cancelled or unfinished request is reported with its time
    // limit and not as a bad request.
    if (response->IsCancelled() || (!response->IsFinished() && !response->HasSucceeded()))
    {
        BOSSDB_WARNING("No answer from %s within %d s", address.c_str(), seconds > 0 ? seconds : RequestSeconds());
        return Json::Value();
    }
    if (response->HasFailed())
    {
        // The text may come from the service, so it is an argument and not the format.
        BOSSDB_WARNING("%s", FailureText(*response).c_str());
        return Json::Value();
    }
    return response->HasSucceeded() ? response->GetJSON() : Json::Value();
}

// The end is exclusive: a start of 5 and an extent of 3 give "5:8". The sum is made in 64 bits.
std::string Range(int64_t start, int64_t extent)
{
    return std::to_string(start) + ":" + std::to_string(start + extent);
}
} // namespace

// Keeps the JSON types inside this source file: the class holds only a pointer to the struct. For
// that reason the constructors, the assignment and the destructor have to be defined where Records
// is complete. channelInfos runs parallel to m_channelNames, so entry i of one describes entry i
// of the other.
struct BossDBReader::Records
{
    Json::Value experimentInfo;
    Json::Value coordinateFrame;
    std::vector<Json::Value> channelInfos;
};

BossDBReader::BossDBReader() : m_records(std::make_unique<Records>())
{
    // Done in the body, after all members are built: if one of them throws, no destructor runs,
    // and a count taken earlier would never be given back.
    AcquireBlosc();
}

// The records are copied in depth, so the copy and the original can be reopened or destroyed
// independently. A member added to the class has to be added here and in the assignment as well,
// or copies lose it without notice.
BossDBReader::BossDBReader(const BossDBReader& other)
    : IReader(other), m_collection(other.m_collection), m_experiment(other.m_experiment), m_channel(other.m_channel),
      m_records(std::make_unique<Records>(*other.m_records)), m_channelNames(other.m_channelNames),
      m_channelsCount(other.m_channelsCount), m_dataType(other.m_dataType), m_voxelUnit(other.m_voxelUnit),
      m_totalSize(other.m_totalSize), m_offset(other.m_offset), m_size(other.m_size), m_voxelSize(other.m_voxelSize),
      m_refusal(other.m_refusal)
{
    AcquireBlosc();
}

BossDBReader& BossDBReader::operator=(const BossDBReader& other)
{
    // Blosc is not acquired here, since both readers already count as users. The records are
    // assigned through the pointer, so m_records keeps its own object.
    if (this != &other)
    {
        IReader::operator=(other);
        m_collection = other.m_collection;
        m_experiment = other.m_experiment;
        m_channel = other.m_channel;
        *m_records = *other.m_records;
        m_channelNames = other.m_channelNames;
        m_channelsCount = other.m_channelsCount;
        m_dataType = other.m_dataType;
        m_voxelUnit = other.m_voxelUnit;
        m_totalSize = other.m_totalSize;
        m_offset = other.m_offset;
        m_size = other.m_size;
        m_voxelSize = other.m_voxelSize;
        m_refusal = other.m_refusal;
    }
    return *this;
}

BossDBReader::~BossDBReader()
{
    ReleaseBlosc();
}

std::string BossDBReader::GetBossDBUrl()
{
    return ConfigManager::GetStringVariable("bossDBUrl");
}

void BossDBReader::SetBossDBUrl(const std::string& url)
{
    ConfigManager::SetStringVariable("bossDBUrl", url);
}

std::string BossDBReader::GetBossDBToken()
{
    return ConfigManager::GetStringVariable("bossDBToken");
}

void BossDBReader::SetBossDBToken(const std::string& token)
{
    ConfigManager::SetStringVariable("bossDBToken", token);
}

std::string BossDBReader::JoinURLPath(const std::string& base, const std::vector<std::string>& parts)
{
    // Each part is followed by a slash, the last one too: "u" with {"a", "b"} gives "u/a/b/".
    // Parts are used as they are, so names must be encoded by the caller before they get here.
    std::string out = base + "/";
    for (const std::string& part : parts)
        out += part + "/";
    return out;
}

std::string BossDBReader::EncodeURLSegment(const std::string& text) { return CurlHttp::EncodeURLSegment(text); }

// Like the other two listings, it returns an empty vector both for an empty list and for a failed
// request; only the log tells them apart.
std::vector<std::string> BossDBReader::GetCollections()
{
    return Texts(Member(GetJsonRequest(JoinURLPath(RootUrl(), {"collection"})), "collections"), "collections");
}

std::vector<std::string> BossDBReader::GetCollectionExperiments(const std::string& collection)
{
    return Texts(Member(
        GetJsonRequest(JoinURLPath(RootUrl(), {"collection", EncodeURLSegment(collection), "experiment"})),
        "experiments"), "experiments");
}

std::vector<std::string> BossDBReader::GetCollectionExperimentsChannels(const std::string& collection,
                                                                        const std::string& experiment)
{
    return Texts(Member(GetJsonRequest(JoinURLPath(RootUrl(), {"collection", EncodeURLSegment(collection), "experiment",
                                                                EncodeURLSegment(experiment)})),
                        "channels"), "channels");
}

// Returns 0 when the request fails, the record has no datatype, or the type is not one of the
// four. A caller has to treat 0 as unknown. Unlike OpenExperiment, this recognises uint64.
int BossDBReader::GetChannelBitDepth(const std::string& collection, const std::string& experiment,
                                     const std::string& channel)
{
    std::string type = Text(Member(
        GetJsonRequest(JoinURLPath(RootUrl(), {"collection", EncodeURLSegment(collection), "experiment",
                                               EncodeURLSegment(experiment), "channel", EncodeURLSegment(channel)})),
        "datatype"));
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return type == "uint8" ? 8 : type == "uint16" ? 16 : type == "uint32" ? 32 : type == "uint64" ? 64 : 0;
}

// Fetches the experiment, its coordinate frame, the channel list and every channel's record, one
// after the other on the calling thread. Problems are not returned: the first one found is kept in
// m_refusal, logged at the end, and makes every ReadBlock return an empty raster. Only running out
// of time replaces an earlier reason.
void BossDBReader::OpenExperiment(const std::string& collection, const std::string& experiment,
                                  const std::string& channel, glm::ivec3 offset, glm::ivec3 size)
{
    m_collection = collection;
    m_experiment = experiment;
    m_channel = channel;
    m_offset = offset;
    m_size = size;
    // A region the voxel coordinates cannot hold is refused: the reader reads nothing.
    for (int a = 0; a < 3; ++a)
        if (offset[a] < 0 || size[a] < 0 || int64_t(offset[a]) + size[a] > INT32_MAX)
        {
            Print(PRINT_ERROR, "BossDB: the region from (%d, %d, %d) of (%d, %d, %d) voxels is not one to read.",
                  offset.x, offset.y, offset.z, size.x, size.y, size.z);
            m_offset = m_size = glm::ivec3(0);
            break;
        }

    const std::string root = RootUrl();
    const std::string collectionSegment = EncodeURLSegment(collection);
    const std::string experimentSegment = EncodeURLSegment(experiment);
    // The records are asked for within one limit in all, as a block is read: a service that
    // drips its replies holds the opening thread for bossDBBlockSeconds at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(BlockSeconds());
    bool late = false;
    auto describe = [&](const std::string& address)
    {
        // Rounded up, so 0.2 s left still counts as 1 s. The value is 0 or less only once the
        // deadline has passed, and GetJsonRequest is never given a 0, which it would read as the
        // default limit. The last request can therefore pass the deadline by less than a second.
        const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            // Once the time is up no further request is sent, so the channel loop below runs
            // through its remaining names quickly.
            late = true;
            return Json::Value();
        }
        Json::Value reply = GetJsonRequest(address, int(std::min<int64_t>(left.count(), RequestSeconds())));
        // A null reply before the deadline is an ordinary failure, and a good reply that arrives
        // just after it still counts. Only a null reply with the time used up is blamed on the
        // deadline.
        late = late || (reply.isNull() && std::chrono::steady_clock::now() >= deadline);
        return reply;
    };
    m_records->experimentInfo =
        describe(JoinURLPath(root, {"collection", collectionSegment, "experiment", experimentSegment}));
    // This refers into m_records->experimentInfo, so that record must not be replaced while
    // frameName is in use.
    const Json::Value& frameName = Member(m_records->experimentInfo, "coord_frame");
    const std::string frame = frameName.isString() ? frameName.asString() : std::string();
    m_records->coordinateFrame = describe(JoinURLPath(root, {"coord", EncodeURLSegment(frame)}));
    m_voxelUnit = Text(Member(m_records->coordinateFrame, "voxel_unit"));
    // Clears the reason left by an earlier opening. From here on the order of the tests decides
    // which reason is reported, since the later ones write only into an empty m_refusal.
    m_refusal.clear();
    if (!frameName.isNull() && !frameName.isString())
        m_refusal = "the experiment names its coordinate frame with a coord_frame that is not text";
    else if (m_records->experimentInfo.isNull() || m_records->coordinateFrame.isNull())
        m_refusal = "the experiment or its coordinate frame could not be read";
    else if (const std::string reason = CheckCoordinateFrame(m_records->coordinateFrame); !reason.empty())
        m_refusal = "the coordinate frame " + frame + " " + reason;

    const std::string channelList =
        JoinURLPath(root, {"collection", collectionSegment, "experiment", experimentSegment, "channel"});
    size_t unnamed = 0;
    const std::vector<std::string> names = Texts(Member(describe(channelList), "channels"), "channels", &unnamed);
    // With entries missing from the list, the channel indices would no longer match the service's
    // own, so the experiment is refused.
    if (unnamed > 0 && m_refusal.empty())
        m_refusal = "the channel list holds " + std::to_string(unnamed) + " entries that are not names";
    if (names.empty())
    {
        BOSSDB_WARNING("Experiment has no channels");
        if (m_refusal.empty())
            m_refusal = "the experiment has no channels";
    }
    else
    {
        for (const std::string& name : names)
        {
            Json::Value record = describe(channelList + EncodeURLSegment(name));
            // Channels of uint64 are passed over without a refusal, so one of them does not spoil
            // the others. Indices given to SetIncludedChannels count only the kept channels: with
            // a (uint8), b (uint64) and c (uint8), index 1 means c.
            if (Text(Member(record, "datatype")) == "uint64")
                continue;
            if (const std::string reason = CheckChannelRecord(record); !reason.empty())
            {
                if (m_refusal.empty())
                    m_refusal = "the record of channel " + name + " " + reason;
                continue;
            }
            // Name and record are added together; GetRasterFromRequest uses one index for both.
            m_channelNames.push_back(name);
            m_records->channelInfos.push_back(std::move(record));
        }
        if (m_channelNames.empty())
        {
            // Any other cause of dropping a channel has already filled m_refusal, so an empty one
            // here means that every channel was uint64.
            if (m_refusal.empty())
                m_refusal = "UINT64 data is not supported.";
        }
        else
        {
            // The name is cut to 40 characters in the message below because it comes from the
            // service and may have any length.
            const std::string type = Text(Member(m_records->channelInfos[0], "datatype"));
            if (type == "uint8")
                m_dataType = ProjectIO::UINT8;
            else if (type == "uint16")
                m_dataType = ProjectIO::UINT16;
            else if (type == "uint32")
                m_dataType = ProjectIO::UINT32;
            else if (m_refusal.empty())
                m_refusal = "the channel " + m_channelNames[0] + " holds " + type.substr(0, 40) +
                            " voxels (uint8, uint16 and uint32 are read)";
        }
    }

    // Short forms for display; any other unit stays as the service wrote it. \xB5 is the micro
    // sign as a single Latin-1 byte, not UTF-8. The escape ends before the m because m is not a
    // hexadecimal digit.
    if (m_voxelUnit == "nanometers")
        m_voxelUnit = "nm";
    else if (m_voxelUnit == "micrometers")
        m_voxelUnit = "\xB5m";
    else if (m_voxelUnit == "millimeters")
        m_voxelUnit = "mm";
    else if (m_voxelUnit == "centimeters")
        m_voxelUnit = "cm";

    const Json::Value& coordinates = m_records->coordinateFrame;
    if (!coordinates.isNull())
    {
        const char* axes[3][2] = {{"x_start", "x_stop"}, {"y_start", "y_stop"}, {"z_start", "z_stop"}};
        for (int a = 0; a < 3; ++a)
        {
            // Subtracted in 64 bits, as two ints can lie further apart than an int holds:
            // -2000000000 to 2000000000 is 4000000000, which the clamp turns into INT32_MAX. A
            // frame that CheckCoordinateFrame has refused comes through here too, so odd values
            // must do no harm.
            const int64_t extent = int64_t(Integer(Member(coordinates, axes[a][1]), 0)) -
                                   Integer(Member(coordinates, axes[a][0]), 0);
            m_totalSize[a] = int(std::clamp<int64_t>(extent, INT32_MIN, INT32_MAX));
        }
    }
    // Voxel sizes are read as numbers with their fractions (0.5 stays 0.5).
    const char* sizes[3] = {"x_voxel_size", "y_voxel_size", "z_voxel_size"};
    // An axis whose size is absent or not a number keeps 1.
    m_voxelSize = glm::vec3(1.0f);
    for (int a = 0; a < 3; ++a)
        if (Member(coordinates, sizes[a]).isNumeric())
            m_voxelSize[a] = float(Member(coordinates, sizes[a]).asDouble());
    // One channel, the opened one, is the state after opening. SetIncludedChannels therefore
    // belongs after this call, or its count is overwritten.
    m_channelsCount = 1;
    // The int sum cannot overflow: the check at the top has set both vectors to 0 for any region
    // that ends beyond INT32_MAX.
    if (m_refusal.empty() && !glm::all(glm::lessThanEqual(m_offset + m_size, m_totalSize)))
        m_refusal = "Invalid dimensions.: the region from (" + std::to_string(m_offset.x) + ", " +
                    std::to_string(m_offset.y) + ", " + std::to_string(m_offset.z) + ") of (" +
                    std::to_string(m_size.x) + ", " + std::to_string(m_size.y) + ", " + std::to_string(m_size.z) +
                    ") voxels passes the coordinate frame's (" + std::to_string(m_totalSize.x) + ", " +
                    std::to_string(m_totalSize.y) + ", " + std::to_string(m_totalSize.z) + ")";
    // Placed last and without the test for an empty m_refusal: missing records cause misleading
    // reasons above, such as an experiment without channels, and the real cause should win.
    if (late)
        m_refusal = "the service did not describe the experiment within " + std::to_string(BlockSeconds()) +
                    " s (setting bossDBBlockSeconds)";
    if (!m_refusal.empty())
        Print(PRINT_ERROR, "BossDB: %s/%s/%s is refused: %s", collection.c_str(), experiment.c_str(), channel.c_str(),
              m_refusal.c_str());
}

// Returns an empty string for a usable frame, otherwise the end of a sentence that OpenExperiment
// starts with the frame's name. The six bounds are required; voxel_unit and the voxel sizes may be
// absent.
std::string BossDBReader::CheckCoordinateFrame(const Json::Value& frame)
{
    if (!frame.isObject())
        return "is not a JSON object";
    if (frame.isMember("voxel_unit") && !frame["voxel_unit"].isString())
        return "gives a voxel_unit that is not text";
    const char* axes[3][2] = {{"x_start", "x_stop"}, {"y_start", "y_stop"}, {"z_start", "z_stop"}};
    for (const auto& axis : axes)
    {
        // A missing key fails here as well, since operator[] of a const Json::Value gives null for
        // it.
        for (const char* key : axis)
            if (!frame[key].isIntegral() || !frame[key].isInt())
                return std::string("gives ") + key + " that is not a whole number of voxels";
        // The extent must fit an int because m_totalSize stores it. Equal start and stop are
        // accepted as an empty axis; x_start 10 with x_stop 4 gives -6 and is refused.
        const int64_t extent = int64_t(frame[axis[1]].asInt()) - frame[axis[0]].asInt();
        if (extent < 0 || extent > INT32_MAX)
            return std::string("gives ") + axis[0] + " " + std::to_string(frame[axis[0]].asInt()) + " after " +
                   axis[1] + " " + std::to_string(frame[axis[1]].asInt());
    }
    for (const char* key : {"x_voxel_size", "y_voxel_size", "z_voxel_size"})
        if (frame.isMember(key))
        {
            // The upper bound is that of float, since m_voxelSize stores floats and a larger
            // double would not fit.
            const Json::Value& value = frame[key];
            if (!value.isNumeric() || !std::isfinite(value.asDouble()) || !(value.asDouble() > 0.0) ||
                value.asDouble() > double(std::numeric_limits<float>::max()))
                return std::string("gives ") + key + " that is not a positive size";
        }
    return std::string();
}

// Follows the same convention as CheckCoordinateFrame: an empty string means the record can be
// used. It checks that datatype is text but not which type it names; OpenExperiment decides that.
std::string BossDBReader::CheckChannelRecord(const Json::Value& record)
{
    if (!record.isObject())
        return "is not a JSON object";
    const Json::Value& type = record["datatype"];
    if (!type.isString())
        return "gives no datatype text";
    // The level is optional. Where it is absent, GetRasterFromRequest asks for level 0.
    if (record.isMember("base_resolution"))
    {
        const Json::Value& level = record["base_resolution"];
        if (!level.isIntegral() || !level.isInt() || level.asInt() < 0)
            return "gives a base_resolution that is not a level (a whole number from 0)";
    }
    return std::string();
}

ProjectIO::Channels BossDBReader::GetChannelsCount() const
{
    // Capped at 4, the most channels ReadBlock puts into one raster, before the number is turned
    // into the enum.
    return ProjectIO::Channels(std::min(m_channelsCount, 4));
}

void BossDBReader::SetIncludedChannels(const std::vector<int>& channels)
{
    m_includedChannels = channels;
    m_channelsCount = int(channels.size());
}

// The offset is relative to the region given to OpenExperiment and is shifted by m_offset before
// anything is requested. The block is all or nothing: if one channel or one octant fails, the
// result is an empty raster.
Raster BossDBReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    if (!m_refusal.empty())
    {
        Print(PRINT_ERROR, "BossDB: no block is read from %s/%s/%s: %s", m_collection.c_str(), m_experiment.c_str(),
              m_channel.c_str(), m_refusal.c_str());
        return Raster();
    }
    // INT32_MAX itself is excluded because the request asks for the range frame:frame+1, whose end
    // must still fit an int.
    if (frame < 0 || frame >= INT32_MAX)
    {
        Print(PRINT_ERROR, "BossDB: frame %d is not one to read.", frame);
        return Raster();
    }
    if (size.x <= 0 || size.y <= 0 || size.z <= 0)
        return Raster();
    // Worked out in 64 bits so that the int addition below, and later the ends of the ranges,
    // cannot overflow. An offset of 2147483000 with 1000 voxels ends at 2147484000 and is turned
    // away.
    for (int a = 0; a < 3; ++a)
        if (int64_t(offset[a]) + m_offset[a] < INT32_MIN || int64_t(offset[a]) + m_offset[a] + size[a] > INT32_MAX)
        {
            Print(PRINT_ERROR, "BossDB: a block at %d on axis %d lies outside the voxel coordinates.", offset[a], a);
            return Raster();
        }
    offset += m_offset;
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
    std::vector<int> channels = GetIncludedChannels();
    if (channels.empty())
        for (int c = 0; c < m_channelsCount; ++c)
            channels.push_back(c);
    if (channels.empty() || channels.size() > 4)
    {
        Print(PRINT_ERROR, "BossDB: %zu channels cannot be read into one raster (1 to 4 can).", channels.size());
        return Raster();
    }
    std::vector<Raster> parts;
    // Shared by reference among all channels and octants, so its limits hold for the whole block
    // and not per cutout.
    ReadBudget budget;
    // Every attempt costs one request. Two channels that are each refused once as too large and
    // then read in eight octants use 2 * (1 + 8) = 18 requests, without retries.
    budget.requestsLeft = std::clamp(ConfigManager::GetIntVariable("bossDBMaxRequestsPerBlock"), 1, 1 << 20);
    budget.maxDepth = std::clamp(ConfigManager::GetIntVariable("bossDBMaxSplitDepth"), 0, 20);
    budget.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(BlockSeconds());
    for (int channel : channels)
    {
        parts.push_back(GetRasterFromRequest(offset, size, frame, channel, type, budget, 0));
        // Stops at the first channel that fails, so no time is spent on the remaining ones.
        if (!parts.back().Valid())
            return Raster();
    }
    // Channels are combined in the order of the list, which need not be ascending. The default
    // case is exactly four, as the count was checked above.
    switch (parts.size())
    {
    case 1:
        return parts[0];
    case 2:
        return Raster::Combine(parts[0], parts[1]);
    case 3:
        return Raster::Combine(parts[0], parts[1], parts[2]);
    default:
        return Raster::Combine(parts[0], parts[1], parts[2], parts[3]);
    }
}

// Reads one box of one channel. Here offset is already in the coordinates of the service, and each
// extent is at least 1: ReadBlock checks that, and splitting keeps it so. depth tells how many
// splits led to this box.
Raster BossDBReader::GetRasterFromRequest(glm::ivec3 offset, glm::ivec3 size, int frame, int channel,
                                          Raster::DataType type, ReadBudget& budget, int depth)
{
    // With channels included the index names one of the kept channels; otherwise the block is
    // the opened channel's.
    std::string name = m_channel;
    const Json::Value* record = nullptr;
    if (!GetIncludedChannels().empty())
    {
        // The indices come from the caller of SetIncludedChannels, which stores them unchecked, so
        // they are tested where they are used.
        if (channel < 0 || size_t(channel) >= m_channelNames.size())
        {
            Print(PRINT_ERROR, "BossDB: channel %d is not one of the experiment's %zu channels.", channel,
                  m_channelNames.size());
            return Raster();
        }
        name = m_channelNames[size_t(channel)];
        record = &m_records->channelInfos[size_t(channel)];
    }
    else
    {
        // The opened channel may be missing from the kept ones; record then stays null and level 0
        // is used.
        auto found = std::find(m_channelNames.begin(), m_channelNames.end(), m_channel);
        if (found != m_channelNames.end())
            record = &m_records->channelInfos[size_t(found - m_channelNames.begin())];
    }
    const int level = record ? Integer(Member(*record, "base_resolution"), 0) : 0;

    const uint64_t bytes = SB::SaturatingProduct(
        {uint64_t(size.x), uint64_t(size.y), uint64_t(size.z), uint64_t(Raster::GetBytesPerVoxel(type))});
    // Split at once, without spending a request. For uint8, a box of 2048 voxels a side is 2^33
    // bytes and becomes eight of 1024 a side; those are exactly 2^30 bytes, which is not above the
    // limit, so they are requested.
    if (bytes > kMaxCutoutBytes)
        return GetRasterChunksFromRequest(offset, size, frame, channel, type, budget, depth);

    const std::string address =
        JoinURLPath(RootUrl(), {"cutout", EncodeURLSegment(m_collection), EncodeURLSegment(m_experiment),
                                EncodeURLSegment(name), std::to_string(level), Range(offset.x, size.x),
                                Range(offset.y, size.y), Range(offset.z, size.z), Range(frame, 1)});
    // At least one attempt is made. The request budget and the deadline are tested in each round
    // too, so a high setting alone cannot keep the loop going.
    const int attempts = std::max(1, ConfigManager::GetIntVariable("bossDBAttempts"));
    const int delay = std::clamp(ConfigManager::GetIntVariable("bossDBRetryDelayMs"), 0, 600000);
    for (int attempt = 1;; ++attempt)
    {
        if (budget.requestsLeft <= 0)
        {
            Print(PRINT_ERROR, "BossDB: the block at %s took more than the %d requests a block may take "
                               "(setting bossDBMaxRequestsPerBlock); it is not read.",
                  address.c_str(), ConfigManager::GetIntVariable("bossDBMaxRequestsPerBlock"));
            return Raster();
        }
        // Rounded up, so that RequestCutout gets at least 1 s; Fetch would take 0 as the default
        // limit. The smaller of the remaining time and the limit for one request is passed on.
        const auto left = std::chrono::ceil<std::chrono::seconds>(budget.deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            Print(PRINT_ERROR, "BossDB: the block at %s is not read within %d s (setting bossDBBlockSeconds).",
                  address.c_str(), BlockSeconds());
            return Raster();
        }
        --budget.requestsLeft;
        Raster result;
        std::string failure;
        switch (RequestCutout(address, size, type, int(std::min<int64_t>(left.count(), RequestSeconds())), result,
                              failure))
        {
        case Outcome::Read:
            return result;
        case Outcome::TooLarge:
            // Not a failure: the same request would be refused again, so the box is split instead
            // of retried. The octants get the full number of attempts each, but draw on the same
            // budget.
            return GetRasterChunksFromRequest(offset, size, frame, channel, type, budget, depth);
        case Outcome::Failed:
            break;
        }
        BOSSDB_WARNING("%s", failure.c_str());
        // Tested before the pause, so the last failure returns without waiting.
        if (attempt >= attempts)
        {
            Print(PRINT_ERROR, "BossDB: the cutout %s failed %d times; the block is not read.", address.c_str(),
                  attempts);
            return Raster();
        }
        BOSSDB_WARNING("BossDB request failed; retrying...");
        // The pause ends with the block's time: the next round then says the block is not read.
        std::this_thread::sleep_until(std::min(budget.deadline, std::chrono::steady_clock::now() +
                                                                    std::chrono::milliseconds(delay)));
    }
}

// Sends one cutout request and sorts its result into three outcomes: Read fills result, Failed
// fills failure and may be retried, TooLarge asks for a split and leaves both untouched. Nothing
// is logged here apart from what Fetch reports; the caller prints failure.
BossDBReader::Outcome BossDBReader::RequestCutout(const std::string& address, glm::ivec3 size, Raster::DataType type,
                                                  int seconds, Raster& result, std::string& failure)
{
    std::shared_ptr<URLResponse> response = Fetch(address, true, seconds);
    if (!response)
    {
        failure = "No HTTP request queue";
        return Outcome::Failed;
    }
    if (response->IsCancelled() || (!response->IsFinished() && !response->HasSucceeded()))
    {
        failure = "No answer from " + address + " within " + std::to_string(seconds) + " s";
        return Outcome::Failed;
    }
    if (response->HasFailed())
    {
        const Json::Value reply = response->GetJSON();
        // The code in the JSON reply decides, and the HTTP status stands in when the reply has
        // none. Only 2000 leads to a split.
        if (Integer(Member(reply, "code"), response->GetStatusCode()) == 2000)
            return Outcome::TooLarge;
        failure = FailureText(*response);
        return Outcome::Failed;
    }
    if (!response->HasSucceeded())
    {
        failure = "Not connected to a network or bad request";
        return Outcome::Failed;
    }

    const uint8_t* bodyData = nullptr;
    size_t bodySize = 0;
    response->GetData(bodyData, bodySize);
    // response stays in scope until the decoding is done, so the body is not read after its owner
    // is gone. A body that does not decode counts as Failed and is requested again.
    return DecodeCutout(bodyData, bodySize, size, type, address, result, failure) ? Outcome::Read : Outcome::Failed;
}

// Turns a compressed body into a raster, or returns false with the reason in failure. The header
// is checked against the expected size before any memory is taken, so a wrong claim by the service
// cannot cause a large allocation.
bool BossDBReader::DecodeCutout(const uint8_t* bodyData, size_t bodySize, glm::ivec3 size, Raster::DataType type,
                                const std::string& address, Raster& result, std::string& failure)
{
    // The body must decompress to exactly the box's densely packed voxels.
    const size_t bpv = Raster::GetBytesPerVoxel(type);
    const uint64_t dense64 = SB::SaturatingProduct({uint64_t(std::max(size.x, 0)), uint64_t(std::max(size.y, 0)),
                                                    uint64_t(std::max(size.z, 0)), uint64_t(bpv)});
    // The limit of 2^30 bytes also makes the cast of dense to int further down exact.
    if (size.x <= 0 || size.y <= 0 || size.z <= 0 || bpv == 0 || dense64 > kMaxCutoutBytes)
    {
        failure = "The cutout " + address + " is of a box that cannot be read";
        return false;
    }
    const size_t row = size_t(size.x) * bpv;
    const size_t dense = size_t(dense64);
    size_t claimed = 0;
    // A box of 4 x 4 x 4 uint16 voxels must claim exactly 128 bytes. The length test comes first
    // because the header is read from the body itself.
    if (!bodyData || bodySize < BLOSC_MIN_HEADER_LENGTH || blosc_cbuffer_validate(bodyData, bodySize, &claimed) != 0 ||
        claimed != dense)
    {
        failure = "The cutout " + address + " is not a Blosc buffer of " + std::to_string(dense) + " bytes (" +
                  std::to_string(bodySize) + " bytes came, claiming " + std::to_string(claimed) + ")";
        return false;
    }
    // Allocated with nothrow so that a lack of memory becomes a failure text and not an exception.
    // The memory comes from new[], so shared_ptr is given the array deleter.
    std::shared_ptr<uint8_t> buffer(new (std::nothrow) uint8_t[dense], std::default_delete<uint8_t[]>());
    if (!buffer)
    {
        failure = "No memory for a cutout of " + std::to_string(dense) + " bytes";
        return false;
    }
    // The return value is the number of bytes written, or 0 or less on an error, so anything but
    // the full size is refused. The last argument is the thread count; this form takes its
    // settings as arguments instead of from Blosc's global state.
    if (blosc_decompress_ctx(bodyData, buffer.get(), dense, 1) != int(dense))
    {
        failure = "The cutout " + address + " does not decompress";
        return false;
    }
    // Six uint16 voxels make a row of 12 bytes, and the buffer is used directly. Five uint8 voxels
    // make a row of 5, so the rows have to be copied one by one into the raster's own layout.
    if (row % 4 == 0)
    {
        // Rows of a multiple of 4 bytes are the raster's own layout: the buffer becomes its storage.
        result = Raster::ConstructFromData(type, size, buffer);
        return true;
    }
    result = Raster::ConstructEmpty(type, size);
    if (!result.Valid())
    {
        failure = "No memory for a block of " + std::to_string(dense) + " bytes";
        return false;
    }
    // In the body x runs fastest, then y, then z, without gaps. For a uint8 box of (5, 4, 2), the
    // row at y 1, z 1 starts at (1 * 4 + 1) * 5 = 25.
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            std::memcpy(result.GetScanLinePtr(y, z), buffer.get() + (size_t(z) * size_t(size.y) + size_t(y)) * row, row);
    return true;
}

// Applies the rules of the listing requests to a reply already at hand, without a request of its
// own.
std::vector<std::string> BossDBReader::ListingTexts(const Json::Value& reply, const char* key)
{
    return Texts(Member(reply, key), key ? key : "entries");
}

// Reads a box in up to eight parts and assembles them. Each part goes back through
// GetRasterFromRequest, which may split it again, so the two functions recurse into each other
// until the parts are accepted or a limit of the budget is reached.
Raster BossDBReader::GetRasterChunksFromRequest(glm::ivec3 offset, glm::ivec3 size, int frame, int channel,
                                                Raster::DataType type, ReadBudget& budget, int depth)
{
    // With every axis at 1 there is nothing left to split, and going on would ask for the same
    // voxel again.
    if (size.x < 2 && size.y < 2 && size.z < 2)
    {
        Print(PRINT_ERROR, "BossDB: the service refuses a cutout of a single voxel.");
        return Raster();
    }
    // A maximum depth of 0 forbids splitting altogether.
    if (depth >= budget.maxDepth)
    {
        Print(PRINT_ERROR, "BossDB: the service refuses a cutout of (%d, %d, %d) voxels as too large after %d splits "
                           "(setting bossDBMaxSplitDepth); the block is not read.",
              size.x, size.y, size.z, depth);
        return Raster();
    }
    // The whole box is allocated before its first part is requested, so a lack of memory shows
    // before any time goes into downloads.
    Raster result = Raster::ConstructEmpty(type, size);
    if (!result.Valid())
        return Raster();
    // Octants of the integer half and the rest, so that odd extents are covered; an axis of one
    // voxel is not split.
    const glm::ivec3 half = size / 2;
    // A box of (5, 1, 4) has the half (2, 0, 2). x is read as 2 voxels from 0 and 3 from 2, z as 2
    // and 2, and y stays whole, which makes four parts.
    for (int i = 0; i < (size.x > 1 ? 2 : 1); ++i)
        for (int j = 0; j < (size.y > 1 ? 2 : 1); ++j)
            for (int k = 0; k < (size.z > 1 ? 2 : 1); ++k)
            {
                const glm::ivec3 index(i, j, k);
                glm::ivec3 p(0), extent(size);
                for (int a = 0; a < 3; ++a)
                    if (size[a] > 1)
                    {
                        // The second part starts where the first ends and takes the rest, so the
                        // parts neither overlap nor leave a gap. An axis of length 1 keeps p at 0
                        // and its full extent.
                        p[a] = index[a] * half[a];
                        extent[a] = index[a] ? size[a] - half[a] : half[a];
                    }
                // The request needs the position in the volume, offset + p, while Place below
                // needs p, the position inside this box.
                Raster part = GetRasterFromRequest(offset + p, extent, frame, channel, type, budget, depth + 1);
                if (!part.Valid())
                    return Raster();
                result.Place(part, p);
            }
    return result;
}

DataProvider GetBossDBDataProvider(std::string collection, std::string experiment, std::string channel,
                                   glm::ivec3 offset, glm::ivec3 size)
{
    auto reader = std::make_shared<BossDBReader>();
    reader->OpenExperiment(collection, experiment, channel, offset, size);
    // The test uses the arguments and not the region stored in the reader, because OpenExperiment
    // sets that one to 0 when it refuses it. The sum is made in 64 bits, and a double holds both
    // sides exactly.
    const glm::ivec3 total = reader->GetTotalSize();
    for (int a = 0; a < 3; ++a)
        if (offset[a] < 0 || size[a] < 0 || double(int64_t(offset[a]) + size[a]) > double(total[a]))
        {
            Print(PRINT_ERROR,
                  "BossDB: %s/%s/%s: the region from (%d, %d, %d) of (%d, %d, %d) voxels does not lie in the "
                  "volume of (%d, %d, %d) voxels",
                  collection.c_str(), experiment.c_str(), channel.c_str(), offset.x, offset.y, offset.z, size.x,
                  size.y, size.z, total.x, total.y, total.z);
            return DataProvider();
        }
    // An experiment refused for a reason other than its region can still get here. The provider
    // then holds a reader whose ReadBlock logs the reason and returns an empty raster.
    return DataProvider(reader);
}
