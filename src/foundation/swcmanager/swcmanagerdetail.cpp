/*
 * Turns neuron-trace data into text and packed bytes and back, and finds loops among edges. The
 * parsers build on each other: ReadTypeTable goes through ParseInt32, which narrows the result of
 * ParseInt64, and a parser that fails leaves its output argument untouched. Packing and unpacking
 * rely on the same field order, so both sides must change together. LoopCounter alone keeps state
 * of its own between calls.
 */
#include "foundation/swcmanager/swcmanagerdetail.h"

#include <cctype>
#include <cmath>
#include <cerrno>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "configsettings/configmanager.h"
#include "foundation/swcmanager/swcmanager.h"
#include "logging.h"
#include "misc/numberlocale.h"
#include "misc/textnumbers.h"

std::map<int32_t, std::string> SWCDetail::ReadTypeTable()
{
    std::map<int32_t, std::string> table;
    std::string value = ConfigManager::GetStringVariable("swcTypes");
    // Without settings (a script's module loads none) the standard SWC types, as the shipped
    // settings give them.
    if (value.empty())
        value = kStandardTypes;
    for (const std::string& entry : TextNumbers::SplitFields(value, ';'))
    {
        // The number may carry trailing text, since parsing stops at the first character that is
        // no digit: "3x:Axon" is taken as type 3.
        const std::vector<std::string> pieces = TextNumbers::SplitFields(entry, ':');
        int32_t number = 0;
        if (pieces.size() < 2 || !ParseInt32(pieces[0], number))
        {
            if (!entry.empty())
                Print(PRINT_WARNING, "swcTypes: the entry \"%s\" is not a number, a colon and a name; skipped",
                      OneLine(entry).c_str());
            continue;
        }
        table[number] = pieces[1];
    }
    return table;
}

std::string SWCDetail::HocName(const std::string& name)
{
    std::string out;
    bool wordStart = false;
    for (unsigned char c : name)
    {
        // Bytes from 128 up are refused whatever the locale calls a letter. Like digits and blanks
        // they only start a new word: "type 2b" gives "typeB".
        if (std::isalpha(c) && c < 128)
        {
            out += char(wordStart && !out.empty() ? std::toupper(c) : c);
            wordStart = false;
        }
        else
            wordStart = true;
    }
    return out.empty() ? std::string("Type") : out;
}

std::string SWCDetail::OneLine(const std::string& text)
{
    std::string out = text;
    // Without the unsigned cast, bytes of UTF-8 text would be negative where char is signed, count
    // as below 32 and be blanked.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = ' ';
    return out;
}

std::string SWCDetail::UtcTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%TZ", &utc);
    return buffer;
}

std::string SWCDetail::FixedFloat(float value)
{
    if (!std::isfinite(value))
        value = 0.0f;
    // The longest fixed text of a float, a tiny value with its leading zeros, stays well under 128
    // characters.
    char buffer[128];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    return text == "-0" ? std::string("0") : text;
}

bool SWCDetail::ParseInt64(const std::string& text, int64_t& value)
{
    // A successful strtoll leaves errno alone, so an ERANGE from an earlier call would make a good
    // number fail.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE)
        return false;
    value = parsed;
    return true;
}

bool SWCDetail::ParseInt32(const std::string& text, int32_t& value)
{
    int64_t wide = 0;
    // The range is compared in 64 bits, before narrowing: 2147483648 parses as int64_t and is
    // refused here instead of wrapping.
    if (!ParseInt64(text, wide) || wide < std::numeric_limits<int32_t>::min() ||
        wide > std::numeric_limits<int32_t>::max())
        return false;
    value = int32_t(wide);
    return true;
}

bool SWCDetail::ParseFloat(const std::string& text, float& value)
{
    errno = 0;
    char* end = nullptr;
    const float parsed = NumberLocale::StrToF(text.c_str(), &end);
    if (end == text.c_str() || errno == ERANGE || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

std::string SWCDetail::PlusOne(int64_t id)
{
    // Adding 1 to the largest int64_t is signed overflow, which is undefined, so that one sum is
    // given as text.
    return id == std::numeric_limits<int64_t>::max() ? std::string("9223372036854775808") : std::to_string(id + 1);
}

namespace
{
static_assert(std::endian::native == std::endian::little, "the stored records are little-endian");

template <typename T>
void Put(std::string& out, T value)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.append(raw, sizeof(T));
}

template <typename T>
T Take(const char*& at)
{
    // Packed fields can be unaligned (a vertex's type starts at byte 37), hence memcpy instead of
    // a cast pointer. The caller checks the length first; nothing here notices the end of the
    // bytes.
    T value;
    std::memcpy(&value, at, sizeof(T));
    at += sizeof(T);
    return value;
}
} // namespace

void SWCDetail::PackVertex(const SWCP::Vertex& v, char (&out)[kVertexBytes])
{
    // Fields are copied one by one so that no padding of the struct gets into the record.
    const uint8_t visited = v.visited ? 1 : 0;
    std::memcpy(out, &v.id, 8);
    std::memcpy(out + 8, &v.x, 8);
    std::memcpy(out + 16, &v.y, 8);
    std::memcpy(out + 24, &v.z, 8);
    std::memcpy(out + 32, &v.radius, 4);
    std::memcpy(out + 36, &visited, 1);
    std::memcpy(out + 37, &v.type, 4);
}

std::string SWCDetail::PackVertex(const SWCP::Vertex& v)
{
    char out[kVertexBytes];
    PackVertex(v, out);
    return std::string(out, sizeof out);
}

std::string SWCDetail::PackEdge(const SWCP::Edge& e)
{
    std::string out;
    out.reserve(16);
    Put(out, e.idParent);
    Put(out, e.idChild);
    return out;
}

bool SWCDetail::UnpackVertex(const std::string& bytes, SWCP::Vertex& v)
{
    if (bytes.size() != 41)
        return false;
    const char* at = bytes.data();
    v.id = Take<int64_t>(at);
    v.x = Take<double>(at);
    v.y = Take<double>(at);
    v.z = Take<double>(at);
    v.radius = Take<float>(at);
    v.visited = Take<uint8_t>(at) != 0;
    v.type = Take<int32_t>(at);
    return true;
}

bool SWCDetail::UnpackEdge(const std::string& bytes, SWCP::Edge& e)
{
    if (bytes.size() != 16)
        return false;
    const char* at = bytes.data();
    e.idParent = Take<int64_t>(at);
    e.idChild = Take<int64_t>(at);
    return true;
}

// Follows the links to the vertex that points at itself; an unknown id is entered as its own root.
// With links 1 to 2 to 3, Root(1) returns 3 and leaves both 1 and 2 pointing at 3.
int64_t SWCDetail::LoopCounter::Root(int64_t id)
{
    int64_t root = m_up.try_emplace(id, id).first->second;
    while (true)
    {
        const int64_t up = m_up.at(root);
        if (up == root)
            break;
        root = up;
    }
    // Every vertex on the way now points at the root, so the next walk is short.
    while (id != root)
    {
        int64_t& up = m_up.at(id);
        id = up;
        up = root;
    }
    return root;
}

bool SWCDetail::LoopCounter::Add(int64_t a, int64_t b)
{
    const int64_t ra = Root(a), rb = Root(b);
    if (ra == rb)
        return true;
    // Root is linked to root; linking the vertex itself would cut it off from those it was joined
    // to. After Add(1, 2) and Add(2, 3), Add(3, 1) finds root 3 for both ends and returns true.
    m_up[ra] = rb;
    return false;
}
