// The stand-in of the Olympus image access library: it answers the calls of idalapi.h over a
// small container file of its own, which test fixtures write. Real VSI and OIR files need the
// vendor's library (named in the setting "olympusLibrary").
//
// Container: 8 bytes "IDALSTND", a uint32 (little-endian) length J, J bytes of JSON, then the
// pixel bytes. The JSON describes the file as the library presents it:
//   {"groups": [{"levels": [{"areas": [AREA, ...]}, ...]}, ...]}
//   AREA = {"properties": [PROPERTY, ...],
//           "luts": {"<image channel id>": [[red...], [green...], [blue...]]},
//           "images": [{"channel": "<image channel id>", "positions": [[axis, index], ...],
//                       "width": w, "height": h, "depth": bytes per sample, "offset": o}, ...]}
//   PROPERTY = {"name": "ChannelInfo", "condition": ["channelId", "<id>"] (optional),
//               "values": {"<key>": [VALUE, ...]}, "status": {"<key>": status} (optional)}
//   VALUE: a whole number (int32 payload), a real number (8-byte payload), [a, b] (two int32) or a
//   text (UTF-16 payload).
// An image's pixels lie at offset o of the pixel bytes, width x height samples of depth bytes,
// rows without padding. GetImage finds an image by its channel id and the same set of positions.
#include "platform/vendorlibs/idal/idalapi.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "misc/jsonparse.h"
#include "misc/utf8.h"

namespace
{
constexpr char kMagic[8] = {'I', 'D', 'A', 'L', 'S', 'T', 'N', 'D'};
// 64 MiB. Load checks the length against this before it allocates the text.
constexpr uint32_t kMaxJson = 64u << 20;

// Codes the entry points return. kBadArgument covers null pointers, handles of the wrong kind and
// indexes out of range; kNotFound means the arguments were usable but the file holds nothing that
// matches; kBadState means a call out of order, such as Open before Connect.
enum Status : int32_t
{
    kOk = 0,
    kNotFound = 1,
    kBadArgument = 2,
    kBadState = 3,
    kTooSmall = 4,
    kIoError = 5,
};

// Converts the caller's zero-terminated UTF-16 to UTF-8, the form in which the container's names
// and ids are compared. Null gives an empty string, and the scan ends after 65536 units.
std::string ToUtf8(const char16_t* text)
{
    std::string out;
    if (!text)
        return out;
    for (size_t i = 0; text[i] && i < 65536; ++i)
    {
        uint32_t c = text[i];
        // Looking at text[i + 1] stays within the string, since text[i] is not zero and the next
        // unit is at worst the terminator. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
        // = 0x1F600. A surrogate without its partner is passed on as it is.
        if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
        {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            ++i;
        }
        SB::AppendUtf8(out, c);
    }
    return out;
}

// Converts JSON text to UTF-16 for the callers. A byte that starts no complete sequence becomes
// U+FFFD and the scan moves on by one byte, so the loop ends for any input.
std::u16string ToUtf16(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();)
    {
        const auto b = uint8_t(text[i]);
        uint32_t c = 0xFFFD;
        size_t n = 1;
        if (b < 0x80)
            c = b;
        else if ((b >> 5) == 6 && i + 1 < text.size())
            c = (b & 0x1Fu) << 6 | (uint8_t(text[i + 1]) & 0x3Fu), n = 2;
        else if ((b >> 4) == 14 && i + 2 < text.size())
            c = (b & 0x0Fu) << 12 | (uint8_t(text[i + 1]) & 0x3Fu) << 6 | (uint8_t(text[i + 2]) & 0x3Fu), n = 3;
        else if ((b >> 3) == 30 && i + 3 < text.size())
            c = (b & 0x07u) << 18 | (uint8_t(text[i + 1]) & 0x3Fu) << 12 | (uint8_t(text[i + 2]) & 0x3Fu) << 6 |
                (uint8_t(text[i + 3]) & 0x3Fu),
            n = 4;
        i += n;
        if (c >= 0x10000)
        {
            // Characters above U+FFFF take two units: 0x1F600 less 0x10000 is 0xF600, whose upper
            // bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        }
        else
            out += char16_t(c);
    }
    return out;
}

// One property of an area. The condition key and value have a meaning only when conditional is
// true; values and statuses stay as JSON and are converted when GetPropertyValue asks for a key.
struct Property
{
    std::string name;
    bool conditional = false;
    std::string conditionKey;
    std::string conditionValue;
    Json::Value values;
    Json::Value statuses;
};

// One image plane. Load has checked that offset, counted from the document's pixelStart, plus
// width x height x depth stays within the pixel bytes, and GetImageBody relies on that.
struct Image
{
    std::string channel;
    std::vector<std::pair<int32_t, int64_t>> positions; // sorted
    int64_t width = 0;
    int64_t height = 0;
    int64_t depth = 0;
    uint64_t offset = 0;
};

struct Area
{
    std::vector<Property> properties;
    Json::Value luts;
    std::vector<Image> images;
};

// The parsed container without its pixels. Load builds it and nothing changes it afterwards, which
// must stay so: open objects hold plain pointers to the Area, Property and Image elements inside
// these vectors, and growing one of them would leave the pointers dangling.
struct Document
{
    std::vector<std::vector<std::vector<Area>>> groups; // group, level, area
    std::string path;
    uint64_t pixelStart = 0;
    uint64_t pixelBytes = 0;
};

enum class Kind
{
    Accessor,
    File,
    Group,
    Area,
    Property,
    Image,
};

// What a handle stands for. One struct serves all the kinds, and kind tells which members are set.
// Objects below the accessor share ownership of the document, so a group, area, property or image
// handle keeps working after its file handle is closed.
struct Object
{
    Kind kind;
    // Accessor: the file path and the connection; File: the document.
    std::string path;
    bool connected = false;
    std::shared_ptr<Document> document;
    size_t group = 0;
    const Area* area = nullptr;
    const Property* property = nullptr;
    const Image* image = nullptr;
    // Property: the UTF-16 texts of values handed out, alive until the property is released.
    std::vector<std::unique_ptr<std::u16string>> texts;
};

// Guards the variables below and the objects in the map. Each entry point locks it first, and the
// helpers expect it to be held. It is not recursive, so an entry point must not call another one.
std::mutex g_mutex;
int g_initialized = 0;
// Only counts up, so the value of a released handle is not given out again. Starting above 0
// leaves 0 free as "no handle", the value the output parameters hold after a failure.
IdalHandle g_next = 0x1000;
std::map<IdalHandle, std::unique_ptr<Object>> g_objects;

// Null for an unknown handle and also for one of another kind, so passing an area where a group is
// expected ends in kBadArgument. The pointer is valid until the object is released or the last
// Terminate clears the map.
Object* Find(IdalHandle handle, Kind kind)
{
    auto it = g_objects.find(handle);
    return it != g_objects.end() && it->second->kind == kind ? it->second.get() : nullptr;
}

IdalHandle Add(std::unique_ptr<Object> object)
{
    const IdalHandle handle = g_next++;
    g_objects.emplace(handle, std::move(object));
    return handle;
}

// Checks the kind before erasing, so ReleaseGroup cannot release an area. Erasing also frees the
// texts a property handed out and gives up the object's share of the document.
bool Release(IdalHandle handle, Kind kind)
{
    auto it = g_objects.find(handle);
    if (it == g_objects.end() || it->second->kind != kind)
        return false;
    g_objects.erase(it);
    return true;
}

// A short read counts as a failure. Zero bytes succeed without touching the stream, which lets an
// empty JSON text through to the parser.
bool ReadAll(std::FILE* stream, void* data, size_t bytes)
{
    return bytes == 0 || std::fread(data, 1, bytes, stream) == bytes;
}

// Reads the header and the JSON, and checks that every image lies within the file, but does not
// read pixels. Any failure gives null, which Open reports as kIoError; a partly built document is
// never returned.
std::shared_ptr<Document> Load(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!stream || std::fseek(stream.get(), 0, SEEK_END) != 0)
        return nullptr;
    const long end = std::ftell(stream.get());
    if (end < 16 || std::fseek(stream.get(), 0, SEEK_SET) != 0)
        return nullptr;
    char magic[8];
    uint8_t length[4];
    if (!ReadAll(stream.get(), magic, 8) || std::memcmp(magic, kMagic, 8) != 0 || !ReadAll(stream.get(), length, 4))
        return nullptr;
    // Put together byte by byte, so the result does not depend on the host's byte order: 2C 01 00
    // 00 gives 300.
    const uint32_t jsonLength = uint32_t(length[0]) | uint32_t(length[1]) << 8 | uint32_t(length[2]) << 16 |
                                uint32_t(length[3]) << 24;
    // 12 is the 8 bytes of magic plus the 4 of the length. The sum is made in 64 bits so that a
    // length near the top of uint32 cannot wrap past the check.
    if (jsonLength > kMaxJson || uint64_t(jsonLength) + 12 > uint64_t(end))
        return nullptr;
    std::string text(jsonLength, '\0');
    if (!ReadAll(stream.get(), text.data(), jsonLength))
        return nullptr;
    Json::Value root;
    if (!SB::ParseJSON(text, root) || !root.isObject())
        return nullptr;
    auto document = std::make_shared<Document>();
    document->path = path;
    document->pixelStart = 12 + uint64_t(jsonLength);
    // Whatever follows the JSON counts as pixels: a file of 1000 bytes with 100 bytes of JSON has
    // pixelStart 112 and pixelBytes 888.
    document->pixelBytes = uint64_t(end) - document->pixelStart;
    // jsoncpp throws when a value cannot be converted to the type asked for; the handler below
    // then refuses the whole file. Members that are absent read as null, so a missing "groups" or
    // "areas" list is simply empty.
    try
    {
        for (const Json::Value& group : root["groups"])
        {
            document->groups.emplace_back();
            for (const Json::Value& level : group["levels"])
            {
                document->groups.back().emplace_back();
                for (const Json::Value& areaValue : level["areas"])
                {
                    Area area;
                    for (const Json::Value& p : areaValue["properties"])
                    {
                        Property property;
                        property.name = p["name"].asString();
                        if (p.isMember("condition"))
                        {
                            property.conditional = true;
                            property.conditionKey = p["condition"][0].asString();
                            property.conditionValue = p["condition"][1].asString();
                        }
                        property.values = p["values"];
                        property.statuses = p["status"];
                        area.properties.push_back(std::move(property));
                    }
                    area.luts = areaValue["luts"];
                    for (const Json::Value& i : areaValue["images"])
                    {
                        Image image;
                        image.channel = i["channel"].asString();
                        for (const Json::Value& position : i["positions"])
                            image.positions.emplace_back(position[0].asInt(), position[1].asInt64());
                        // GetImage sorts the wanted positions in the same way, which turns the
                        // comparison of two sets into a plain vector comparison.
                        std::sort(image.positions.begin(), image.positions.end());
                        image.width = i["width"].asInt64();
                        image.height = i["height"].asInt64();
                        image.depth = i["depth"].asInt64();
                        image.offset = i["offset"].asUInt64();
                        // The limits also keep the product below in range: at most 2^20 x 2^20 x 8
                        // = 2^43 bytes, which fits int64.
                        const bool sane = image.width > 0 && image.height > 0 && image.depth > 0 &&
                                          image.width <= (1 << 20) && image.height <= (1 << 20) && image.depth <= 8;
                        const uint64_t bytes = sane ? uint64_t(image.width * image.height * image.depth) : 0;
                        // The offset is compared first so that the unsigned subtraction cannot
                        // wrap. With 888 pixel bytes and offset 800, a 10 x 10 image of one byte
                        // per sample needs 100 bytes where 88 are left, and the file is refused.
                        if (!sane || image.offset > document->pixelBytes || bytes > document->pixelBytes - image.offset)
                            return nullptr;
                        area.images.push_back(std::move(image));
                    }
                    document->groups.back().back().push_back(std::move(area));
                }
            }
        }
    }
    catch (const Json::Exception&)
    {
        return nullptr;
    }
    return document;
}

// Returns the first property in file order that fits, or null. A request without a condition does
// not find a conditional property of that name, nor the other way round. The result points into
// the area.
const Property* FindProperty(const Area& area, const std::string& name, const IdalCondition* condition)
{
    // A condition with no pairs counts as none.
    const bool conditional = condition && condition->count > 0 && condition->pairs;
    const std::string key = conditional ? ToUtf8(condition->pairs[0].key) : std::string();
    const std::string value = conditional ? ToUtf8(condition->pairs[0].value.text) : std::string();
    for (const Property& property : area.properties)
        if (property.name == name && property.conditional == conditional &&
            (!conditional || (property.conditionKey == key && property.conditionValue == value)))
            return &property;
    return nullptr;
}
} // namespace

extern "C" {

// Calls nest: each one needs its own Terminate. The argument is not used.
int32_t Initialize(void*)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_initialized;
    return kOk;
}

int32_t Terminate(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_initialized == 0)
        return kBadState;
    // Only the last Terminate drops the objects, which makes every handle and every text pointer
    // still held by a caller invalid. After two Initialize calls, the first Terminate leaves them
    // all in place.
    if (--g_initialized == 0)
        g_objects.clear();
    return kOk;
}

// Only records the path. The file is not touched before Open, so a path that does not exist still
// gives an accessor.
int32_t GetAccessor(const char16_t* path, IdalHandle* accessor)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!accessor)
        return kBadArgument;
    *accessor = 0;
    if (g_initialized == 0)
        return kBadState;
    if (!path)
        return kBadArgument;
    auto object = std::make_unique<Object>();
    object->kind = Kind::Accessor;
    object->path = ToUtf8(path);
    *accessor = Add(std::move(object));
    return kOk;
}

int32_t ReleaseAccessor(IdalHandle* accessor)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!accessor)
        return kBadArgument;
    // The caller's handle is set to 0 whether or not it was known, so a second release through the
    // same variable answers kBadArgument.
    const bool released = Release(*accessor, Kind::Accessor);
    *accessor = 0;
    return released ? kOk : kBadArgument;
}

int32_t Connect(IdalHandle accessor)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Object* object = Find(accessor, Kind::Accessor);
    if (!object)
        return kBadArgument;
    // Connecting only sets this flag, which Open requires; it does not test whether the file can
    // be read.
    object->connected = true;
    return kOk;
}

int32_t Disconnect(IdalHandle accessor)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Object* object = Find(accessor, Kind::Accessor);
    if (!object)
        return kBadArgument;
    // Affects later Open calls only. Files and the objects below them stay usable, as the other
    // calls look at the accessor's existence and not at its connection.
    object->connected = false;
    return kOk;
}

// Needs a connected accessor, the path that accessor was made with, and mode 0. Each call parses
// the file anew, so two opened files do not share a document.
int32_t Open(IdalHandle accessor, const char16_t* path, int32_t mode, IdalHandle* file)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!file)
        return kBadArgument;
    *file = 0;
    Object* object = Find(accessor, Kind::Accessor);
    if (!object || !path || mode != 0)
        return kBadArgument;
    // The paths are compared as text, so another spelling of the same file is refused.
    if (!object->connected || ToUtf8(path) != object->path)
        return kBadState;
    std::shared_ptr<Document> document = Load(object->path);
    if (!document)
        return kIoError;
    auto opened = std::make_unique<Object>();
    opened->kind = Kind::File;
    opened->document = std::move(document);
    *file = Add(std::move(opened));
    return kOk;
}

// Drops the file handle only; the document lives on while groups, areas, properties or images
// taken from it are open. The accessor needs to exist but is not compared with the one that opened
// the file.
int32_t Close(IdalHandle accessor, IdalHandle file)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!Find(accessor, Kind::Accessor))
        return kBadArgument;
    return Release(file, Kind::File) ? kOk : kBadArgument;
}

int32_t GetNumOfGroups(IdalHandle accessor, IdalHandle file, int32_t* count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Object* object = Find(file, Kind::File);
    if (!count || !Find(accessor, Kind::Accessor) || !object)
        return kBadArgument;
    *count = int32_t(object->document->groups.size());
    return kOk;
}

int32_t GetGroup(IdalHandle accessor, IdalHandle file, int32_t index, IdalHandle* group)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!group)
        return kBadArgument;
    *group = 0;
    Object* object = Find(file, Kind::File);
    // The sign is tested before the cast to size_t, which would turn -1 into a huge number.
    if (!Find(accessor, Kind::Accessor) || !object || index < 0 || size_t(index) >= object->document->groups.size())
        return kBadArgument;
    auto opened = std::make_unique<Object>();
    opened->kind = Kind::Group;
    // The group holds its own share of the document and an index into it, so it does not need the
    // file handle any more.
    opened->document = object->document;
    opened->group = size_t(index);
    *group = Add(std::move(opened));
    return kOk;
}

int32_t ReleaseGroup(IdalHandle accessor, IdalHandle group)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!Find(accessor, Kind::Accessor))
        return kBadArgument;
    return Release(group, Kind::Group) ? kOk : kBadArgument;
}

int32_t GetNumOfLevels(IdalHandle accessor, IdalHandle group, int32_t* count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Object* object = Find(group, Kind::Group);
    if (!count || !Find(accessor, Kind::Accessor) || !object)
        return kBadArgument;
    *count = int32_t(object->document->groups[object->group].size());
    return kOk;
}

// Counts the areas of one level; levels of a group may hold different numbers of them, so the
// count has to be asked for each level.
int32_t GetNumOfArea(IdalHandle accessor, IdalHandle group, int32_t level, int32_t* count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Object* object = Find(group, Kind::Group);
    if (!count || !Find(accessor, Kind::Accessor) || !object)
        return kBadArgument;
    const auto& levels = object->document->groups[object->group];
    if (level < 0 || size_t(level) >= levels.size())
        return kBadArgument;
    *count = int32_t(levels[size_t(level)].size());
    return kOk;
}

int32_t GetArea(IdalHandle accessor, IdalHandle group, int32_t level, int32_t index, IdalHandle* area)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!area)
        return kBadArgument;
    *area = 0;
    Object* object = Find(group, Kind::Group);
    if (!Find(accessor, Kind::Accessor) || !object)
        return kBadArgument;
    const auto& levels = object->document->groups[object->group];
    // The level is checked before it is used to look up the number of its areas; the order of
    // these tests matters.
    if (level < 0 || size_t(level) >= levels.size() || index < 0 || size_t(index) >= levels[size_t(level)].size())
        return kBadArgument;
    auto opened = std::make_unique<Object>();
    opened->kind = Kind::Area;
    opened->document = object->document;
    // Points into the document, which stays in memory because the line above took a share of it.
    opened->area = &levels[size_t(level)][size_t(index)];
    *area = Add(std::move(opened));
    return kOk;
}

int32_t ReleaseArea(IdalHandle accessor, IdalHandle area)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!Find(accessor, Kind::Accessor))
        return kBadArgument;
    return Release(area, Kind::Area) ? kOk : kBadArgument;
}

int32_t GetAreaProperty(IdalHandle accessor, IdalHandle area, const char16_t* name, const IdalCondition* condition,
                        IdalHandle* property)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!property)
        return kBadArgument;
    *property = 0;
    Object* object = Find(area, Kind::Area);
    if (!Find(accessor, Kind::Accessor) || !object || !name)
        return kBadArgument;
    // No match is kNotFound and not kBadArgument, so a caller can tell an absent property from a
    // wrong call.
    const Property* found = FindProperty(*object->area, ToUtf8(name), condition);
    if (!found)
        return kNotFound;
    auto opened = std::make_unique<Object>();
    opened->kind = Kind::Property;
    opened->document = object->document;
    opened->property = found;
    *property = Add(std::move(opened));
    return kOk;
}

// Meant for two calls: with values null it answers the number of entries, then with an array it
// fills at most capacity of them and sets count to the number written. With 5 entries and a
// capacity of 3, three are written and the result is still kOk.
int32_t GetPropertyValue(IdalHandle accessor, IdalHandle property, const char16_t* key, IdalValue* values,
                         int32_t capacity, int32_t* count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!count)
        return kBadArgument;
    *count = 0;
    Object* object = Find(property, Kind::Property);
    if (!Find(accessor, Kind::Accessor) || !object || !key)
        return kBadArgument;
    const std::string name = ToUtf8(key);
    const Json::Value& statuses = object->property->statuses;
    // A status listed for the key takes precedence over its values and is returned as it stands,
    // with count 0. This lets a fixture make a single key fail.
    if (statuses.isObject() && statuses.isMember(name))
        return statuses[name].asInt();
    const Json::Value& list = object->property->values[name];
    if (!list.isArray())
        return kNotFound;
    if (!values)
    {
        *count = int32_t(list.size());
        return kOk;
    }
    const int32_t n = std::min<int32_t>(capacity, int32_t(list.size()));
    for (int32_t i = 0; i < n; ++i)
    {
        IdalValue& out = values[i];
        // Clears the whole payload first, so bytes outside the member that is set, and entries of
        // a form not handled below, read as zero.
        std::memset(&out, 0, sizeof out);
        const Json::Value& value = list[Json::ArrayIndex(i)];
        // The real type has to be tested before isIntegral, which is also true for a real number
        // without a fraction: 2.0 must arrive in payload.number and not in payload.integer.
        if (value.isString())
        {
            // Each text has its own heap string because the caller keeps the pointer. Short
            // strings store their characters inside the string object, so a plain vector of
            // strings would move them when it grows. Asking for a key again adds new texts; the
            // earlier pointers stay valid.
            object->texts.push_back(std::make_unique<std::u16string>(ToUtf16(value.asString())));
            out.payload.text = object->texts.back()->c_str();
        }
        else if (value.isArray() && value.size() == 2)
        {
            out.payload.pair[0] = value[0].asInt();
            out.payload.pair[1] = value[1].asInt();
        }
        else if (value.type() == Json::realValue)
            out.payload.number = value.asDouble();
        else if (value.isIntegral())
            out.payload.integer = value.asInt();
    }
    *count = n;
    return kOk;
}

int32_t ReleaseProperty(IdalHandle accessor, IdalHandle property)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!Find(accessor, Kind::Accessor))
        return kBadArgument;
    return Release(property, Kind::Property) ? kOk : kBadArgument;
}

// Follows the same two-call pattern as GetPropertyValue: if any of the three arrays is null, only
// the length is answered and nothing is written.
int32_t GetLUT(IdalHandle accessor, IdalHandle area, const char16_t* imageChannelId, int32_t* red, int32_t* green,
               int32_t* blue, int32_t capacity, int32_t* count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!count)
        return kBadArgument;
    *count = 0;
    Object* object = Find(area, Kind::Area);
    if (!Find(accessor, Kind::Accessor) || !object || !imageChannelId)
        return kBadArgument;
    const Json::Value& luts = object->area->luts;
    const std::string id = ToUtf8(imageChannelId);
    if (!luts.isObject() || !luts.isMember(id) || luts[id].size() != 3)
        return kNotFound;
    const Json::Value& tables = luts[id];
    // The red table sets the length for all three.
    const int32_t length = int32_t(tables[0].size());
    if (!red || !green || !blue)
    {
        *count = length;
        return kOk;
    }
    const int32_t n = std::min(capacity, length);
    int32_t* out[3] = {red, green, blue};
    // The second bound stops at the end of a green or blue table that is shorter than the red one;
    // the caller's remaining entries are then left untouched.
    for (Json::ArrayIndex t = 0; t < 3; ++t)
        for (int32_t i = 0; i < n && Json::ArrayIndex(i) < tables[t].size(); ++i)
            out[t][i] = tables[t][Json::ArrayIndex(i)].asInt();
    *count = n;
    return kOk;
}

int32_t GetImage(IdalHandle accessor, IdalHandle area, const char16_t* imageChannelId,
                 const IdalAxisPosition* positions, int32_t count, IdalHandle* image)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!image)
        return kBadArgument;
    *image = 0;
    Object* object = Find(area, Kind::Area);
    if (!Find(accessor, Kind::Accessor) || !object || !imageChannelId || count < 0 || count > 3 ||
        (count > 0 && !positions))
        return kBadArgument;
    std::vector<std::pair<int32_t, int64_t>> wanted;
    for (int32_t i = 0; i < count; ++i)
        wanted.emplace_back(positions[i].axis, positions[i].index);
    // The caller may name the axes in any order: (2, 0), (1, 5) becomes (1, 5), (2, 0), as Load
    // stored it.
    std::sort(wanted.begin(), wanted.end());
    const std::string id = ToUtf8(imageChannelId);
    // The whole set has to be equal, so leaving out an axis the image lists finds nothing. Of
    // several equal images, the first in the file is taken.
    for (const Image& candidate : object->area->images)
        if (candidate.channel == id && candidate.positions == wanted)
        {
            auto opened = std::make_unique<Object>();
            opened->kind = Kind::Image;
            opened->document = object->document;
            opened->image = &candidate;
            *image = Add(std::move(opened));
            return kOk;
        }
    return kNotFound;
}

// Copies a rectangle, given in pixels, into buffer with its rows packed tightly. A null buffer
// asks for the size in bytes. The size stays 0 on failure, even if some rows were already written.
int32_t GetImageBody(IdalHandle accessor, IdalHandle image, const IdalRect* rect, uint8_t* buffer, int64_t capacity,
                     int64_t* size)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!size)
        return kBadArgument;
    *size = 0;
    Object* object = Find(image, Kind::Image);
    if (!Find(accessor, Kind::Accessor) || !object || !rect)
        return kBadArgument;
    const Image& i = *object->image;
    // Comparing with what is left after x and y avoids adding numbers that could overflow, and it
    // bounds the products below. In an image 100 wide, x = 90 allows a width of 10 but not 11.
    if (rect->x < 0 || rect->y < 0 || rect->width <= 0 || rect->height <= 0 || rect->x > i.width ||
        rect->y > i.height || rect->width > i.width - rect->x || rect->height > i.height - rect->y)
        return kBadArgument;
    const int64_t row = rect->width * i.depth;
    const int64_t bytes = row * rect->height;
    if (!buffer)
    {
        *size = bytes;
        return kOk;
    }
    // All or nothing, unlike GetPropertyValue and GetLUT, which fill as much as fits.
    if (capacity < bytes)
        return kTooSmall;
    // The file is opened again for each call, so it must still be at the path, with the same
    // content, while its images are in use.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(object->document->path.c_str(), "rb"),
                                                           &std::fclose);
    if (!stream)
        return kIoError;
    for (int64_t y = 0; y < rect->height; ++y)
    {
        // Rows of the file are as wide as the image, rows of the buffer as wide as the rectangle,
        // hence one seek per row. With width 100, depth 2, x = 90 and y = 3, the first row starts
        // (3 x 100 + 90) x 2 = 780 bytes into the image.
        const uint64_t at = object->document->pixelStart + i.offset +
                            uint64_t(((rect->y + y) * i.width + rect->x) * i.depth);
        if (std::fseek(stream.get(), long(at), SEEK_SET) != 0 ||
            !ReadAll(stream.get(), buffer + y * row, size_t(row)))
            return kIoError;
    }
    *size = bytes;
    return kOk;
}

// Frees the handle only; the area it came from and other handles to the same image are not
// affected.
int32_t ReleaseImage(IdalHandle accessor, IdalHandle image)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!Find(accessor, Kind::Accessor))
        return kBadArgument;
    return Release(image, Kind::Image) ? kOk : kBadArgument;
}
}
