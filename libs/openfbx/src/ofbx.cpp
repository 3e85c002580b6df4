// The FBX reader: tokenizers, array and layer decoding, scene, objects and connections,
// geometry, animation and deformers. Everything is read from a private, zero-terminated copy of
// the file; counts are bounded by the bytes that back them, nesting is limited and every index
// is checked, so that a damaged or hostile file fails the load with a message.
#include "ofbx.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <zlib.h>

namespace ofbx
{
namespace
{
// Element nesting deeper than this fails the load (real files nest fewer than ten levels).
constexpr int kMaxDepth = 64;
// No deflate stream expands its input more than about 1032 times: a larger claimed array is not
// backed by the file.
constexpr u64 kMaxInflateRatio = 1100;
// FBX time: ticks per second and seconds per tick.
constexpr double kTicksPerSecond = 46186158000.0;
// Reciprocal of kTicksPerSecond, so 46186158000 ticks times this gives 1 second. Times read from
// the file are multiplied by it, while nodeLocalTransform goes the other way with kTicksPerSecond.
constexpr double kSecondsPerTick = 2.165150866196751e-11;

// Holds a pointer, not a copy, and there is one per thread, so a message set on a worker thread
// cannot be seen from the thread that called LoadScene. A load that succeeds does not reset it:
// the text means something only after a failure.
thread_local const char* t_error = "";
// The text of an error composed while loading (the ASCII tokenizer's, with its line); t_error
// points into it after setErrorText.
thread_local std::string t_errorText;
// The warnings of the load that runs on this thread (lines ending in '\n').
thread_local std::string t_warning;
// Text arrays whose declared item count differs from the items they hold.
thread_local u64 t_miscountedArrays = 0;

// The message must outlive the call, because just its address is kept. String literals qualify,
// and so does t_errorText, which setErrorText fills first.
void setError(const char* message)
{
    t_error = message;
}

// The text is moved into the thread's own string before its address is taken; in the other order
// t_error could point at a buffer that the assignment releases. The next composed message on the
// same thread invalidates the pointer handed out before.
void setErrorText(std::string text)
{
    t_errorText = std::move(text);
    t_error = t_errorText.c_str();
}

// Copies through memcpy since p may have any alignment: binary records are packed with no padding.
// The bytes are taken in the host's order, so the code relies on a little-endian machine, as does
// readLE64.
u32 readLE32(const u8* p)
{
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

u64 readLE64(const u8* p)
{
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}

// Used for take ranges and the time span of the global settings. Ticks pass through double, which
// is exact up to 2^53 ticks, about 195000 seconds.
double fbxTimeToSeconds(i64 ticks)
{
    return double(ticks) * kSecondsPerTick;
}

// Saturating conversions of outside numbers (a plain cast of an out-of-range value is undefined).
int clampToInt(double v)
{
    // NaN is tested first because it compares false with both limits below and would otherwise
    // reach the cast. In-range values lose their fraction toward zero: 2.9 gives 2 and -2.9 gives
    // -2.
    if (std::isnan(v))
        return 0;
    if (v <= double(INT_MIN))
        return INT_MIN;
    if (v >= double(INT_MAX))
        return INT_MAX;
    return int(v);
}

// Brings a parsed 64-bit number into int range: the text 3000000000 reads as 2147483647 instead of
// wrapping to a negative value.
int clampToInt(long long v)
{
    return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : int(v);
}

// The limits lie slightly inside the 64-bit range, whose edge is near 9.223e18, because
// double(INT64_MAX) rounds up to 2^63 and would let a value through that the cast cannot hold.
// Anything from 9.2e18 on jumps straight to the limit.
i64 clampToI64(double v)
{
    if (std::isnan(v))
        return 0;
    if (v <= -9.2e18)
        return INT64_MIN;
    if (v >= 9.2e18)
        return INT64_MAX;
    return i64(v);
}

// Text numbers: parsed from p, which the zero-terminated copy keeps from running away.
int parseInt(const char* p)
{
    return clampToInt(std::strtoll(p, nullptr, 10));
}
// strtoll skips leading white space, including line breaks within long arrays, stops at the first
// character that is no digit and saturates at the 64-bit limits. Text without a number gives 0.
i64 parseI64(const char* p)
{
    return std::strtoll(p, nullptr, 10);
}
// strtoull accepts a minus sign and negates modulo 2^64, so a negative id in a text file becomes
// the same key as its 64-bit pattern would in a binary file: "-1" gives 2^64 - 1.
u64 parseU64(const char* p)
{
    return std::strtoull(p, nullptr, 10);
}
double parseDouble(const char* p)
{
    return std::strtod(p, nullptr);
}
} // namespace

// The pointer belongs to the reader and concerns the calling thread. Copy the text if it must
// survive the next failure on this thread.
const char* getError()
{
    return t_error;
}

const char* getWarning()
{
    return t_warning.c_str();
}

// ---------------------------------------------------------------------------------------------
// Value ranges

u64 ValueRange::asU64() const
{
    if (!begin)
        return 0;
    // A binary value is accepted by its width alone: 8 bytes or nothing. A 4-byte integer asked
    // for through here gives 0 rather than a read over its neighbours, so callers that need an id
    // check for PROPERTY_LONG first.
    if (is_binary)
        return end - begin == 8 ? readLE64(begin) : 0;
    return parseU64(reinterpret_cast<const char*>(begin));
}

i64 ValueRange::asI64() const
{
    if (!begin)
        return 0;
    // The width rule of asU64 with the same 8 bytes seen as signed.
    if (is_binary)
        return end - begin == 8 ? i64(readLE64(begin)) : 0;
    return parseI64(reinterpret_cast<const char*>(begin));
}

int ValueRange::asInt() const
{
    if (!begin)
        return 0;
    // Needs exactly 4 bytes, so a 64-bit value read through here is 0 in a binary file, whereas
    // the same property in a text file is parsed and clamped to int.
    if (is_binary)
        return end - begin == 4 ? int(readLE32(begin)) : 0;
    return parseInt(reinterpret_cast<const char*>(begin));
}

double ValueRange::asDouble() const
{
    if (!begin)
        return 0;
    if (is_binary)
    {
        // A 4-byte float is not widened here and reads as 0; postprocessChannel handles that case
        // itself because a deform percentage may be stored in either width.
        if (end - begin != 8)
            return 0;
        double v;
        std::memcpy(&v, begin, 8);
        return v;
    }
    return parseDouble(reinterpret_cast<const char*>(begin));
}

// Fills a C string from a range that has no terminator. With a capacity of 4, "Cube1" becomes
// "Cub" and the zero. A null range or an empty one gives an empty string, and a missing buffer or
// a capacity below 1 writes nothing. Zero bytes inside the range are copied too, so a reader of
// the buffer stops at the first of them.
void ValueRange::copyString(char* buffer, int capacity) const
{
    if (!buffer || capacity <= 0)
        return;
    const long long length = begin ? (long long)(end - begin) : 0;
    const long long n = std::min<long long>(length, capacity - 1);
    if (n > 0)
        std::memcpy(buffer, begin, size_t(n));
    buffer[n > 0 ? n : 0] = '\0';
}

// Lengths are compared before bytes, as the range is not zero-terminated: "Transform" must not
// match the longer "TransformLink". A null text equals an empty range. How the value was stored,
// binary or text, plays no part.
bool ValueRange::operator==(const char* text) const
{
    const size_t length = begin ? size_t(end - begin) : 0;
    const size_t text_length = text ? std::strlen(text) : 0;
    return length == text_length && (length == 0 || std::memcmp(begin, text, length) == 0);
}

namespace
{
// Two empty ranges count as equal, so Texture::embeddedData rules out an empty media name before
// it compares.
bool sameBytes(const ValueRange& a, const ValueRange& b)
{
    const size_t la = a.begin ? size_t(a.end - a.begin) : 0;
    const size_t lb = b.begin ? size_t(b.end - b.begin) : 0;
    return la == lb && (la == 0 || std::memcmp(a.begin, b.begin, la) == 0);
}

// ---------------------------------------------------------------------------------------------
// Arena: objects, elements and properties in blocks freed all at once. Blocks grow from 64 KiB
// to 4 MiB (a small file needs no large block: most files are small, and a fresh 4 MiB block per
// load costs more than the load itself under a memory checker); past that, one 4 MiB block per
// 4 MiB of nodes.

class Arena
{
public:
    Arena() = default;
    // A copy would hold the same block list and free it a second time.
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    // Frees memory without running any destructor. Elements and properties need none, as they hold
    // just pointers and ranges; scene objects do, and SceneImpl runs theirs from m_owned before
    // the arena goes.
    ~Arena()
    {
        while (m_current)
        {
            // The link lives inside the block, so it is read before the block is freed.
            Block* previous = m_current->previous;
            std::free(m_current);
            m_current = previous;
        }
    }

    // Hands out the next free bytes of the current block, uninitialised and aligned to 8. Nothing
    // is ever given back singly. Throws std::bad_alloc for a request above kMaxCapacity or when
    // malloc fails, which load turns into a failed load.
    void* allocate(size_t size)
    {
        if (size > kMaxCapacity)
            throw std::bad_alloc();
        // Rounds the fill up to a multiple of 8 before each allocation: 13 becomes (13 + 7) & ~7 =
        // 16. The data area begins kHeader bytes into the block, itself a multiple of 8, so the
        // address is aligned too.
        if (m_current)
            m_current->fill = (m_current->fill + 7u) & ~size_t(7);
        // The sum is compared rather than the space left: rounding can lift fill past a capacity
        // that is no multiple of 8, such as kMaxCapacity, and an unsigned subtraction would then
        // wrap to a huge number.
        if (!m_current || m_current->fill + size > m_current->capacity)
        {
            // Capacities run 65536, 131072 and so on, doubling until the sixth doubling, 4194304,
            // is cut to kMaxCapacity. What is left free in the old block is abandoned.
            size_t capacity = m_current ? std::min(m_current->capacity * 2, kMaxCapacity) : kFirstCapacity;
            // One object larger than the planned block gets a block of its own size, so the
            // allocation below is certain to fit.
            capacity = std::max(capacity, size);
            Block* block = static_cast<Block*>(std::malloc(kHeader + capacity));
            if (!block)
                throw std::bad_alloc();
            block->previous = m_current;
            block->fill = 0;
            block->capacity = capacity;
            m_current = block;
        }
        u8* at = reinterpret_cast<u8*>(m_current) + kHeader + m_current->fill;
        m_current->fill += size;
        return at;
    }

    // T must need no alignment above 8. If the constructor throws, the bytes stay taken until the
    // arena goes, but nothing leaks.
    template <class T, class... Args> T* make(Args&&... args)
    {
        return new (allocate(sizeof(T))) T(std::forward<Args>(args)...);
    }

private:
    // Sits at the start of each malloc'ed block and links to the block filled before it, so the
    // list runs from newest to oldest.
    struct Block
    {
        Block* previous;
        size_t fill;
        size_t capacity;
    };
    // Room kept for the Block header; the assertion below makes the build fail should the header
    // outgrow it and overlap the data.
    static constexpr size_t kHeader = 32;
    static constexpr size_t kFirstCapacity = 65536;
    static constexpr size_t kMaxCapacity = 4194292;
    static_assert(sizeof(Block) <= kHeader);

    Block* m_current = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Tree nodes

int itemSize(char type)
{
    // ARRAY_BOOL falls to the default on purpose of its callers' checks: a size of 0 makes
    // readBinaryArray and checkedArrayCount refuse the array, although isArrayType accepts it and
    // arrayCount reports its items.
    switch (type)
    {
    case ARRAY_DOUBLE:
    case ARRAY_LONG:
        return 8;
    case ARRAY_FLOAT:
    case ARRAY_INT:
        return 4;
    default:
        return 0;
    }
}

bool isArrayType(char type)
{
    return type == ARRAY_DOUBLE || type == ARRAY_LONG || type == ARRAY_FLOAT || type == ARRAY_INT ||
           type == ARRAY_BOOL;
}

// The fixed-buffer read of a binary array: raw bytes copied, deflated bytes inflated.
bool readBinaryArray(const ValueRange& value, char type, void* out, int max_bytes)
{
    // A binary array starts with three 32-bit words: item count, encoding (0 raw, 1 deflated) and
    // the byte length of what follows. The value range still includes these 12 bytes. The bytes go
    // to out as stored, with no conversion.
    const int size = itemSize(type);
    if (size == 0 || !value.begin || value.end - value.begin < 12 || max_bytes < 0)
        return false;
    const u32 count = readLE32(value.begin);
    const u32 encoding = readLE32(value.begin + 4);
    const u32 length = readLE32(value.begin + 8);
    const u8* data = value.begin + 12;
    if (u64(length) > u64(value.end - data))
        return false;
    if (encoding == 1)
    {
        // The product is formed in 64 bits since a 32-bit count times 8 can exceed 32 bits. Once
        // it is known not to exceed max_bytes, an int, the narrowing below loses nothing.
        const u64 need = u64(count) * u64(size);
        if (u64(max_bytes) < need)
            return false;
        return inflateArray(data, length, static_cast<u8*>(out), u32(need));
    }
    if (encoding == 0)
    {
        // A raw array is copied by its stored length, not its count. A buffer sized from the count
        // is therefore too small when extra bytes trail the items, and the read fails; a raw array
        // shorter than the buffer fills its front part and succeeds.
        if (u64(max_bytes) < u64(length))
            return false;
        // An empty array may come with the null data pointer of an empty vector, which memcpy must
        // not be given.
        if (length > 0)
            std::memcpy(out, data, length);
        return true;
    }
    return false;
}

// Declared without a general body: the types specialised below are the ones that text arrays can
// be read into.
template <class T> T parseText(const char* p);
template <> int parseText<int>(const char* p)
{
    return parseInt(p);
}
template <> float parseText<float>(const char* p)
{
    // Parsed in double precision and then rounded once to float.
    return float(parseDouble(p));
}
template <> double parseText<double>(const char* p)
{
    return parseDouble(p);
}
template <> i64 parseText<i64>(const char* p)
{
    return parseI64(p);
}
template <> u64 parseText<u64>(const char* p)
{
    return parseU64(p);
}

// Moves p past the number it is at: to the next ',' (and over it) or to end.
const char* nextTextItem(const char* p, const char* end)
{
    // In "1,2" the first call returns the address of '2' and the second returns end, which stops
    // the callers' loops. With a trailing comma, stepping over it reaches end just the same.
    while (p < end && *p != ',')
        ++p;
    return p < end ? p + 1 : end;
}

// The text read of scalars: max_bytes / sizeof(T) numbers separated by commas.
template <class T> bool readTextArray(const ValueRange& value, T* out, int max_bytes)
{
    const char* p = reinterpret_cast<const char*>(value.begin);
    const char* end = reinterpret_cast<const char*>(value.end);
    // The byte size decides how many numbers are wanted: 12 bytes of int are three items. A
    // negative size asks for none, and asking for none succeeds even on a null range.
    const long long items = max_bytes < 0 ? 0 : max_bytes / (long long)sizeof(T);
    long long filled = 0;
    if (filled == items)
        return true;
    while (p && p < end)
    {
        // The number parsers stop at the comma by themselves, so the item needs no terminator.
        // When the text runs out first, the result is false but the items already written stay in
        // out.
        out[filled++] = parseText<T>(p);
        p = nextTextItem(p, end);
        if (filled == items)
            return true;
    }
    return false;
}

// The text read of items of N doubles (vectors, matrices).
template <class T, int N> bool readTextDoubles(const ValueRange& value, T* out, int max_bytes)
{
    // The assertion is what allows an item to be moved as N plain doubles: T must be exactly that
    // many doubles without padding.
    static_assert(sizeof(T) == N * sizeof(double));
    const char* p = reinterpret_cast<const char*>(value.begin);
    const char* end = reinterpret_cast<const char*>(value.end);
    const long long items = max_bytes < 0 ? 0 : max_bytes / (long long)sizeof(T);
    long long filled = 0;
    if (filled == items)
        return true;
    while (p && p < end)
    {
        double components[N];
        // Starts from what the item already holds, so components the text ends before keep their
        // value: "1,2" read into a zeroed Vec3 gives 1, 2, 0 and still counts as a full item. The
        // same holds for a text matrix with fewer than 16 numbers.
        std::memcpy(components, &out[filled], sizeof(T));
        for (int c = 0; c < N && p < end; ++c)
        {
            components[c] = parseDouble(p);
            p = nextTextItem(p, end);
        }
        std::memcpy(&out[filled], components, sizeof(T));
        if (++filled == items)
            return true;
    }
    return false;
}

// One property of an element. The value points into the scene's copy of the file and owns nothing.
// Nodes live in the arena and are chained in file order through next.
struct PropertyImpl final : Property
{
    char type = 0;
    // The number of items the text tokenizer found; a binary array carries its count in the first
    // four bytes of its value instead, and this stays 0.
    u32 count = 0;
    ValueRange value;
    PropertyImpl* next = nullptr;

    char typeCode() const override { return type; }
    const Property* nextProperty() const override { return next; }
    ValueRange rawValue() const override { return value; }
    int arrayCount() const override
    {
        if (!isArrayType(type))
            return 0;
        if (!value.is_binary)
            return int(std::min<u32>(count, INT_MAX));
        if (!value.begin || value.end - value.begin < 4)
            return 0;
        // The count as the file states it, limited to int but not compared with the bytes present.
        // checkedArrayCount does that comparison and is what the readers size their buffers from.
        return int(std::min<u32>(readLE32(value.begin), INT_MAX));
    }
    // The two paths differ: text is parsed into T, while binary data is copied as it lies, the
    // stored type being consulted just for its item size. In a binary file T must therefore be the
    // array's own type; readConverted exists for the other combinations.
    template <class T> bool readScalars(T* out, int max_bytes) const
    {
        if (value.is_binary)
            return readBinaryArray(value, type, out, max_bytes);
        return readTextArray<T>(value, out, max_bytes);
    }
    bool readI64s(i64* out, int max_bytes) const override { return readScalars(out, max_bytes); }
    bool readU64s(u64* out, int max_bytes) const override { return readScalars(out, max_bytes); }
    bool readFloats(float* out, int max_bytes) const override { return readScalars(out, max_bytes); }
    bool readInts(int* out, int max_bytes) const override { return readScalars(out, max_bytes); }
    bool readDoubles(double* out, int max_bytes) const override { return readScalars(out, max_bytes); }
};

// A tree node with a first child and a chain of siblings. Nodes are owned by the arena and the
// name points into the scene's copy of the file; the root made by the tokenizers has an empty name
// and no properties.
struct ElementImpl final : Element
{
    ValueRange id;
    ElementImpl* child = nullptr;
    ElementImpl* sibling = nullptr;
    PropertyImpl* first_property = nullptr;

    const Element* firstChild() const override { return child; }
    const Element* nextSibling() const override { return sibling; }
    ValueRange name() const override { return id; }
    const Property* firstProperty() const override { return first_property; }
};

// Counts from 0 and returns null when the element has fewer properties. Entries of a
// "Properties70" list are read with index 4: their first property is the name and their value
// starts at the fifth.
const Property* propertyAt(const Element& element, int index)
{
    const Property* p = element.firstProperty();
    for (int i = 0; i < index && p; ++i)
        p = p->nextProperty();
    return p;
}

// The number of items an array property holds, when the file's bytes can back them: raw arrays
// by their stored length, deflated arrays by the most deflate can expand, text arrays by the
// items the tokenizer counted. False for anything else.
bool checkedArrayCount(const Property& property, u64* count)
{
    // The gate before memory is sized from a number in the file. The readers that resize vectors
    // call it first and then read with a byte size derived from the count it returns.
    const char type = property.typeCode();
    const int size = itemSize(type);
    if (size == 0)
        return false;
    const ValueRange value = property.rawValue();
    if (!value.is_binary)
    {
        *count = u64(property.arrayCount());
        return true;
    }
    if (!value.begin || value.end - value.begin < 12)
        return false;
    const u64 n = readLE32(value.begin);
    const u32 encoding = readLE32(value.begin + 4);
    const u64 length = readLE32(value.begin + 8);
    if (length > u64(value.end - value.begin - 12))
        return false;
    // n is below 2^32, so the product cannot overflow 64 bits.
    const u64 bytes = n * u64(size);
    // Raw items must lie in the stored bytes: 3 doubles need 24. A longer stored part passes here.
    if (encoding == 0 && bytes > length)
        return false;
    // The added 1024 gives very short streams some room. A stream of 10 bytes may claim up to 10 *
    // 1100 + 1024 = 12024 bytes, which is 1503 doubles; 1504 are refused.
    if (encoding == 1 && bytes > length * kMaxInflateRatio + 1024)
        return false;
    if (encoding > 1)
        return false;
    // Every output (up to 8 bytes an item) must stay addressable with an int byte count.
    if (n * 8 > u64(INT_MAX))
        return false;
    *count = n;
    return true;
}

// A byte of the file as a message shows it.
std::string describeByte(u8 c)
{
    switch (c)
    {
    case ' ':
        return "a space";
    case '\t':
        return "a tab";
    case '\n':
        return "a line break";
    case '\r':
        return "a carriage return";
    default:
        break;
    }
    // Sixteen bytes suffice: the longest text, such as "byte 0xff", takes nine and the zero.
    char text[16];
    if (c > ' ' && c < 0x7f)
        std::snprintf(text, sizeof(text), "'%c'", char(c));
    else
        std::snprintf(text, sizeof(text), "byte 0x%02x", unsigned(c));
    return text;
}

// ---------------------------------------------------------------------------------------------
// Binary tokenizer

class BinaryTokenizer
{
public:
    // Reads the packed records of a binary file into a tree. Methods return false after setting
    // the message, and the cursor m_pos moves forward only. Tree nodes come from the arena, so a
    // failed parse needs no cleaning up.
    BinaryTokenizer(const u8* data, u64 size, u32 version, Arena& arena)
        : m_data(data), m_size(size), m_wide(version >= 7500), m_arena(arena)
    {
    }

    ElementImpl* parse()
    {
        ElementImpl* root = m_arena.make<ElementImpl>();
        root->id = ValueRange{nullptr, nullptr, true};
        // The records start after 23 bytes of signature and the 4-byte version that load reads at
        // offset 23. load has already made sure that 27 bytes exist.
        m_pos = 27;
        // link is the address of the pointer to fill next: first the root's child, then the
        // sibling of the last element. Records are appended in file order with no special case for
        // the first one.
        ElementImpl** link = &root->child;
        for (;;)
        {
            ElementImpl* element = nullptr;
            if (!readRecord(&element, 0))
                return nullptr;
            // A null record closes the top-level list, and whatever the file holds after it is not
            // read. A file that ends without one fails in readField with "Reading past the end".
            if (!element)
                break;
            *link = element;
            link = &element->sibling;
        }
        return root;
    }

private:
    bool fail(const char* message)
    {
        setError(message);
        return false;
    }

    // Compares with the bytes that are left instead of adding to the cursor, since the sum of
    // m_pos and an outside 64-bit number could wrap. Each read of file bytes in this class passes
    // through here beforehand.
    bool need(u64 bytes)
    {
        if (m_pos > m_size || bytes > m_size - m_pos)
            return fail("Reading past the end");
        return true;
    }

    bool readU8(u8* v)
    {
        if (!need(1))
            return false;
        *v = m_data[m_pos++];
        return true;
    }

    bool readU32(u32* v)
    {
        if (!need(4))
            return false;
        *v = readLE32(m_data + m_pos);
        m_pos += 4;
        return true;
    }

    // Record offsets and counts are 8 bytes wide or 4, depending on the file version; both are
    // delivered as 64 bits so that the rest of the class need not care.
    bool readField(u64* v)
    {
        if (m_wide)
        {
            if (!need(8))
                return false;
            *v = readLE64(m_data + m_pos);
            m_pos += 8;
            return true;
        }
        u32 small;
        if (!readU32(&small))
            return false;
        *v = small;
        return true;
    }

    // Reads a one-letter type code, works out how many bytes belong to the value and records their
    // range; nothing is decoded yet. An unknown code fails the load because its length, and so the
    // start of the next property, cannot be known.
    bool readProperty(PropertyImpl** out)
    {
        u8 type;
        if (!readU8(&type))
            return false;
        PropertyImpl* property = m_arena.make<PropertyImpl>();
        property->type = char(type);
        property->value.is_binary = true;
        // Kept in 64 bits: a 32-bit length plus the 12 header bytes could wrap in 32.
        u64 payload = 0;
        u64 skip = 0; // bytes before the value (string lengths)
        switch (char(type))
        {
        case PROPERTY_BYTE:
            payload = 1;
            break;
        case PROPERTY_SHORT:
            payload = 2;
            break;
        case PROPERTY_INTEGER:
        case PROPERTY_FLOAT:
            payload = 4;
            break;
        case PROPERTY_LONG:
        case PROPERTY_DOUBLE:
            payload = 8;
            break;
        case PROPERTY_STRING:
        case PROPERTY_BINARY:
        {
            // The length is looked at without moving the cursor. For a string the four length
            // bytes are stepped over, so the range is the text alone: for "Cube" skip is 4 and
            // payload is 4. For binary data they stay in the value, which then begins with its own
            // length.
            if (!need(4))
                return false;
            const u32 length = readLE32(m_data + m_pos);
            if (char(type) == PROPERTY_STRING)
            {
                skip = 4;
                payload = length;
            }
            else
                payload = 4 + u64(length);
            break;
        }
        case ARRAY_DOUBLE:
        case ARRAY_INT:
        case ARRAY_FLOAT:
        case ARRAY_LONG:
        case ARRAY_BOOL:
        {
            // The third header word, at offset 8, is the stored length. The 12 header bytes remain
            // part of the value, as readBinaryArray and checkedArrayCount expect to find them
            // there.
            if (!need(12))
                return false;
            payload = 12 + u64(readLE32(m_data + m_pos + 8));
            break;
        }
        default:
            // The message says which type code was met, and where.
            setErrorText("Unknown property type (" + describeByte(type) + " at byte " +
                         std::to_string(m_pos - 1) + ")");
            return false;
        }
        // Checked once for length bytes and value together, before the range is formed, so a
        // finished range lies within the file.
        if (!need(skip + payload))
            return false;
        m_pos += skip;
        property->value.begin = m_data + m_pos;
        property->value.end = m_data + m_pos + payload;
        m_pos += payload;
        *out = property;
        return true;
    }

    // One record; *out stays null for the null record that ends a list.
    bool readRecord(ElementImpl** out, int depth)
    {
        *out = nullptr;
        // Records recurse once per level, so this bounds the stack. Top-level elements have depth
        // 0, and depth 64 is the last one accepted.
        if (depth > kMaxDepth)
            return fail("Elements nested too deeply");
        u64 end_offset;
        if (!readField(&end_offset))
            return false;
        // Real records cannot end at offset 0, which makes this value the mark of the null record.
        if (end_offset == 0)
            return true;
        // The byte size of the property list is read to get past it and is not used: the
        // properties are walked by their own lengths.
        u64 property_count, property_bytes;
        if (!readField(&property_count) || !readField(&property_bytes))
            return false;
        u8 name_length;
        if (!readU8(&name_length) || !need(name_length))
            return false;
        ElementImpl* element = m_arena.make<ElementImpl>();
        element->id = ValueRange{m_data + m_pos, m_data + m_pos + name_length, true};
        m_pos += name_length;
        PropertyImpl** link = &element->first_property;
        // The count comes from the file and may be absurdly large, but each property consumes at
        // least its type byte, so need ends the loop at the end of the data at the latest.
        for (u64 i = 0; i < property_count; ++i)
        {
            PropertyImpl* property = nullptr;
            if (!readProperty(&property))
                return false;
            *link = property;
            link = &property->next;
        }
        // End offsets count from the start of the file, like m_pos. A cursor that already stands
        // there after the properties means an element with neither children nor a closing record.
        if (m_pos != end_offset)
        {
            // The size of a null record: three fields and the name length byte, that is 3 * 8 + 1
            // = 25 in wide files and 3 * 4 + 1 = 13 in the others.
            const u64 closing = m_wide ? 25 : 13;
            // Children follow while the cursor is before the closing record. The offsets compare
            // as signed 64-bit numbers: an end offset of 2^63 or more (negative) holds none.
            const bool signed_end = end_offset <= u64(INT64_MAX);
            ElementImpl** child_link = &element->child;
            // The test end_offset >= closing keeps the unsigned subtraction from wrapping to a
            // huge bound. Normally the loop ends when just the closing record is left, so that
            // record is stepped over below and not parsed as a child.
            while (signed_end && end_offset >= closing && m_pos < end_offset - closing)
            {
                ElementImpl* child = nullptr;
                if (!readRecord(&child, depth + 1))
                    return false;
                if (!child)
                    break;
                *child_link = child;
                child_link = &child->sibling;
            }
            // The closing null record; some writers (assimp's) leave it out, and their children
            // then end exactly at the end offset.
            if (m_pos != end_offset)
            {
                if (!need(closing))
                    return false;
                m_pos += closing;
            }
        }
        *out = element;
        return true;
    }

    // The scene's copy of the file, not owned here. Ranges in the tree point into it and stay
    // valid after the tokenizer is gone.
    const u8* m_data;
    u64 m_size;
    // True from version 7500 on, where the record fields take 8 bytes.
    bool m_wide;
    Arena& m_arena;
    // Offset of the next unread byte from the start of the file. parse moves it behind the header
    // first.
    u64 m_pos = 0;
};

// ---------------------------------------------------------------------------------------------
// ASCII tokenizer

class TextTokenizer
{
public:
    // Reads the ASCII form into the same tree as BinaryTokenizer, with values left as text and
    // marked as not binary. It walks one pointer through the file; the start is kept as well so
    // that messages can name a line.
    TextTokenizer(const u8* data, u64 size, Arena& arena)
        : m_p(data), m_end(data + size), m_arena(arena), m_begin(data)
    {
    }

    // A text array whose declared count (UINT64_MAX: none readable) is not the number of items
    // it holds: the first is described with its line, the others counted.
    void noteMiscount(const u8* at, u64 declared, u32 found)
    {
        // The counter goes up on each call, but just the first array of a load is described. With
        // three such arrays the warning has one line for the first, and LoadScene adds that 2 more
        // exist.
        if (t_miscountedArrays++ > 0)
            return;
        // lineOf scans from the start of the file, which is affordable here since it happens once
        // per load.
        const u64 line = lineOf(at);
        char text[160];
        if (declared == UINT64_MAX)
            std::snprintf(text, sizeof(text), "an array on line %llu declares no item count; it holds %u items\n",
                          static_cast<unsigned long long>(line), found);
        else
            std::snprintf(text, sizeof(text), "an array on line %llu declares %llu items but holds %u\n",
                          static_cast<unsigned long long>(line), static_cast<unsigned long long>(declared), found);
        t_warning += text;
    }

    ElementImpl* parse()
    {
        ElementImpl* root = m_arena.make<ElementImpl>();
        root->id = ValueRange{nullptr, nullptr, true};
        ElementImpl** link = &root->child;
        while (!atEnd())
        {
            const u8 c = *m_p;
            // Between top-level elements the cursor is at a line break or a ';' comment. The rest
            // of that line is dropped and so is the indentation of the next, because readElement
            // expects to stand on the first letter of a name.
            if (c == '\n' || c == '\r' || c == ';')
            {
                skipLine();
                skipSpacesOnLine();
                continue;
            }
            ElementImpl* element = nullptr;
            if (!readElement(&element, 0))
                return nullptr;
            *link = element;
            link = &element->sibling;
        }
        return root;
    }

private:
    bool atEnd() const { return m_p >= m_end; }

    // The line of a position, 1 for the first.
    u64 lineOf(const u8* at) const
    {
        // Counts the line breaks before the position, so the cost grows with the file. It serves
        // messages alone.
        u64 line = 1;
        for (const u8* p = m_begin; p < at; ++p)
            line += *p == '\n';
        return line;
    }

    // An element's name in quotes, cut after 64 characters.
    static std::string quoted(const ValueRange& name)
    {
        const size_t length = size_t(name.end - name.begin);
        std::string text(reinterpret_cast<const char*>(name.begin), std::min<size_t>(length, 64));
        return "\"" + text + (length > 64 ? "...\"" : "\"");
    }

    // The reader's message, and beside it the line of the cursor and what was met there.
    bool fail(const char* message, const std::string& met)
    {
        // The line is that of the cursor at the time of the call, so callers report before they
        // step over the offending byte.
        setErrorText(std::string(message) + " (line " + std::to_string(lineOf(m_p)) + ": " + met + ")");
        return false;
    }

    static bool isSpace(u8 c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
    static bool isDigit(u8 c) { return c >= '0' && c <= '9'; }
    static bool isNameChar(u8 c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' || c == '-';
    }

    // To the next '\n' and over it.
    void skipLine()
    {
        // Stops behind the line break, or at the end of the data when the last line has none.
        while (!atEnd() && *m_p != '\n')
            ++m_p;
        if (!atEnd())
            ++m_p;
    }

    // Leaves the line break itself in place, since readElement takes it as the end of a property
    // list. A carriage return counts as a space and is passed over, so both styles of line ending
    // work.
    void skipSpacesOnLine()
    {
        while (!atEnd() && *m_p != '\n' && isSpace(*m_p))
            ++m_p;
    }

    // Passes line breaks too, unlike skipSpacesOnLine. It is used where an element may go on over
    // several lines: after a comma, after '{' and between children.
    void skipInsignificant()
    {
        while (!atEnd() && isSpace(*m_p))
            ++m_p;
        while (!atEnd() && *m_p == ';')
        {
            skipLine();
            skipSpacesOnLine();
        }
    }

    // Chooses the kind of property from its first character. The cursor must not be at the end of
    // the data when it is called; readElement's loop sees to that. The element is needed just for
    // the message.
    bool readProperty(const ElementImpl& element, PropertyImpl** out)
    {
        PropertyImpl* property = m_arena.make<PropertyImpl>();
        property->value.is_binary = false;
        const u8 c = *m_p;
        if (c == '"')
        {
            // The range covers the text between the quotes. A backslash has no special meaning, so
            // the next quote ends the string; without one it runs to the end of the data.
            property->type = PROPERTY_STRING;
            ++m_p;
            property->value.begin = m_p;
            while (!atEnd() && *m_p != '"')
                ++m_p;
            property->value.end = m_p;
            if (!atEnd())
                ++m_p;
        }
        else if (isDigit(c) || c == '-')
        {
            // Starts as an integer and becomes a double when a '.' follows the digits: -12 is
            // PROPERTY_LONG, 1.5e-3 is PROPERTY_DOUBLE. A whole number written without a point
            // thus has the integer type even where a real number is meant, and asDouble parses it
            // correctly all the same.
            property->type = PROPERTY_LONG;
            property->value.begin = m_p;
            if (*m_p == '-')
                ++m_p;
            while (!atEnd() && isDigit(*m_p))
                ++m_p;
            if (!atEnd() && *m_p == '.')
            {
                property->type = PROPERTY_DOUBLE;
                ++m_p;
                while (!atEnd() && isDigit(*m_p))
                    ++m_p;
                if (!atEnd() && (*m_p == 'e' || *m_p == 'E'))
                {
                    ++m_p;
                    if (!atEnd() && *m_p == '-')
                        ++m_p;
                    while (!atEnd() && isDigit(*m_p))
                        ++m_p;
                }
            }
            property->value.end = m_p;
        }
        else if (c == 'C' || c == 'T' || c == 'W' || c == 'Y')
        {
            // The letter serves as type code and as the one-character value.
            property->type = char(c);
            property->value.begin = m_p;
            ++m_p;
            property->value.end = m_p;
        }
        else if (c == '*')
        {
            // "*N {" declares N items; the items are counted from the text whatever N says.
            const u8* declaration = m_p;
            ++m_p;
            // An overlong number makes declaredOk false and it stays false, so the later digits
            // may overflow declared without effect. The count is then reported as unreadable.
            u64 declared = 0;
            bool declaredOk = !atEnd() && isDigit(*m_p);
            while (!atEnd() && isDigit(*m_p))
            {
                declared = declared * 10 + u64(*m_p - '0');
                declaredOk = declaredOk && declared <= u64(UINT32_MAX);
                ++m_p;
            }
            // Skips the brace and the inner name up to its ':', behind which the numbers start.
            while (!atEnd() && *m_p != ':')
                ++m_p;
            if (!atEnd())
                ++m_p;
            skipSpacesOnLine();
            // Assumed to hold integers until a '.' turns up anywhere in the list. The text readers
            // parse into whatever type they are asked for, so the code here matters mainly for
            // being an array type with a known item size.
            property->type = ARRAY_LONG;
            property->value.begin = m_p;
            // An item counts when something other than space stood between two commas. "1,2,3"
            // gives two at the commas and the third after the loop; "1,2,3," also gives three,
            // because nothing follows the last comma.
            bool item_has_text = false;
            u32 count = 0;
            while (!atEnd() && *m_p != '}')
            {
                if (*m_p == ',')
                {
                    if (item_has_text)
                        ++count;
                    item_has_text = false;
                }
                else if (!isSpace(*m_p))
                    item_has_text = true;
                if (*m_p == '.')
                    property->type = ARRAY_DOUBLE;
                ++m_p;
            }
            if (item_has_text)
                ++count;
            // A wrong declaration produces a warning and not a failure: the counted number is what
            // gets stored.
            if (!declaredOk || declared != count)
                noteMiscount(declaration, declaredOk ? declared : UINT64_MAX, count);
            property->count = count;
            property->value.end = m_p;
            if (!atEnd())
                ++m_p;
        }
        else
            return fail("TODO", "element " + quoted(element.id) + " has a property that begins with " +
                                    describeByte(c));
        *out = property;
        return true;
    }

    // Parses a name, ':', the properties on the line and an optional block of children in braces,
    // calling itself for each child. On success the cursor is behind the closing brace, or at the
    // line break when there is no block.
    bool readElement(ElementImpl** out, int depth)
    {
        if (depth > kMaxDepth)
            return fail("Elements nested too deeply", "more than " + std::to_string(kMaxDepth) + " levels");
        ElementImpl* element = m_arena.make<ElementImpl>();
        element->id.begin = m_p;
        while (!atEnd() && isNameChar(*m_p))
            ++m_p;
        element->id.end = m_p;
        element->id.is_binary = true;
        if (atEnd())
            return fail("Unexpected end of file", "in the name " + quoted(element->id));
        // An empty name means that the cursor stood on something no name can start with; the
        // message tells this case apart from a name that lacks its ':'.
        if (*m_p != ':')
            return fail("Unexpected character",
                        element->id.begin == element->id.end
                            ? describeByte(*m_p) + " where an element name should begin"
                            : describeByte(*m_p) + " after the name " + quoted(element->id) +
                                  ", where ':' should follow");
        ++m_p;
        skipSpacesOnLine();
        if (atEnd())
            return fail("Unexpected end of file", "after " + quoted(element->id) + " and its ':'");
        PropertyImpl** link = &element->first_property;
        // A line break or '{' ends the property list. Only a comma lets it continue on the next
        // line, because just then are line breaks skipped.
        while (!atEnd() && *m_p != '\n' && *m_p != '{')
        {
            PropertyImpl* property = nullptr;
            if (!readProperty(*element, &property))
                return false;
            *link = property;
            link = &property->next;
            if (!atEnd() && *m_p == ',')
            {
                ++m_p;
                skipInsignificant();
            }
            skipSpacesOnLine();
        }
        if (!atEnd() && *m_p == '{')
        {
            ++m_p;
            skipInsignificant();
            ElementImpl** child_link = &element->child;
            while (!atEnd() && *m_p != '}')
            {
                ElementImpl* child = nullptr;
                if (!readElement(&child, depth + 1))
                    return false;
                *child_link = child;
                child_link = &child->sibling;
                // Brings the cursor from the end of one child to the next name or to '}'. Without
                // it the line break after a child would be taken for the start of a name.
                skipInsignificant();
            }
            // Data that ends before the closing brace is accepted, with the children read so far.
            if (!atEnd())
                ++m_p;
        }
        *out = element;
        return true;
    }

    // The next unread byte. It moves forward only and never passes m_end, since each step is
    // preceded by an atEnd test.
    const u8* m_p;
    const u8* m_end;
    Arena& m_arena;
    const u8* m_begin;
};
} // namespace

// Inflates a zlib stream in a single call with the whole input and output at hand. A stream that
// holds more than dst_size bytes cannot reach its end and fails. One that holds fewer succeeds and
// leaves the rest of dst as it was, zeros in a freshly resized vector.
bool inflateArray(const u8* src, u32 src_size, u8* dst, u32 dst_size)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    // zlib declares the input pointer without const by default but does not write through it.
    stream.next_in = const_cast<Bytef*>(src);
    stream.avail_in = src_size;
    stream.next_out = dst;
    stream.avail_out = dst_size;
    const int result = inflate(&stream, Z_SYNC_FLUSH);
    // Called before the result is looked at, so that zlib's internal state is released on failure
    // too.
    const int ended = inflateEnd(&stream);
    return result == Z_STREAM_END && ended == Z_OK;
}

// ---------------------------------------------------------------------------------------------
// Array and layer readers

namespace
{
// Converts each stored item (of the array's own type) to T.
template <class T> bool readConverted(const Property& property, T* out, u64 count)
{
    // Covers the cases where the stored type is not the wanted one. It goes through a temporary
    // vector of the stored type, since the property readers do not convert binary data. Sources
    // other than int and float are refused. The byte count fits an int because checkedArrayCount
    // has limited the items.
    const char type = property.typeCode();
    const int bytes = int(count * u64(itemSize(type)));
    switch (type)
    {
    case ARRAY_INT:
    {
        std::vector<int> items(count);
        if (count && !property.readInts(items.data(), bytes))
            return false;
        for (u64 i = 0; i < count; ++i)
            out[i] = T(items[i]);
        return true;
    }
    case ARRAY_FLOAT:
    {
        std::vector<float> items(count);
        if (count && !property.readFloats(items.data(), bytes))
            return false;
        for (u64 i = 0; i < count; ++i)
        {
            // Float to int goes through the saturating conversion, as a plain cast of 1e20f would
            // be undefined. Fractions are cut off, so 2.9 becomes 2.
            if constexpr (std::is_same_v<T, int>)
                out[i] = clampToInt(double(items[i]));
            else
                out[i] = T(items[i]);
        }
        return true;
    }
    default:
        return false;
    }
}

// The common body of the int, float and double readers. Callers pass an empty vector: the text
// path appends behind existing items, whereas the binary path resizes to the count and writes from
// the start.
template <class T> bool readScalarVector(const Property& property, std::vector<T>* out)
{
    u64 count = 0;
    if (!checkedArrayCount(property, &count))
        return false;
    const char type = property.typeCode();
    // Text is parsed straight into T whatever array type the tokenizer assigned, so whole numbers
    // are fine for a float or double vector.
    if (!property.rawValue().is_binary)
    {
        const size_t old = out->size();
        out->resize(old + count);
        if (count == 0)
            return true;
        const int bytes = int(count * sizeof(T));
        if constexpr (std::is_same_v<T, int>)
            return property.readInts(out->data() + old, bytes);
        else if constexpr (std::is_same_v<T, float>)
            return property.readFloats(out->data() + old, bytes);
        else
            return property.readDoubles(out->data() + old, bytes);
    }
    // Widening to double is allowed from float and int; int and float vectors accept each other's
    // type but not doubles. 64-bit integer arrays are refused for all three, and key times are
    // read through readI64s instead.
    const bool accepted = std::is_same_v<T, double> ? (type == ARRAY_DOUBLE || type == ARRAY_FLOAT || type == ARRAY_INT)
                                                    : (type == ARRAY_INT || type == ARRAY_FLOAT);
    if (!accepted)
        return false;
    out->resize(count);
    if (count == 0)
        return true;
    const int bytes = int(count * sizeof(T));
    // When the types agree the bytes go directly into the vector. The mixed cases fall through to
    // readConverted, for instance skin weights stored as floats and wanted as doubles.
    if constexpr (std::is_same_v<T, int>)
    {
        if (type == ARRAY_INT)
            return property.readInts(out->data(), bytes);
    }
    else if constexpr (std::is_same_v<T, float>)
    {
        if (type == ARRAY_FLOAT)
            return property.readFloats(out->data(), bytes);
    }
    else
    {
        if (type == ARRAY_DOUBLE)
            return property.readDoubles(out->data(), bytes);
    }
    return readConverted(property, out->data(), count);
}

// Groups a flat number array into items of N doubles. Text is parsed in place, binary doubles are
// copied in place, and binary floats are read into scratch and widened one by one. Integer arrays
// in a binary file are refused.
template <class V, int N> bool readVectorOf(const Property& property, std::vector<V>* out, std::vector<float>* scratch)
{
    static_assert(sizeof(V) == N * sizeof(double));
    u64 count = 0;
    if (!checkedArrayCount(property, &count))
        return false;
    const ValueRange value = property.rawValue();
    if (!value.is_binary)
    {
        const size_t old = out->size();
        // Numbers left over after the last whole item are dropped: 7 numbers make two Vec3.
        const u64 items = count / N;
        out->resize(old + items);
        if (items == 0)
            return true;
        return readTextDoubles<V, N>(value, out->data() + old, int(items * sizeof(V)));
    }
    const char type = property.typeCode();
    if (type == ARRAY_DOUBLE)
    {
        out->resize(count / N);
        if (count == 0)
            return true;
        // The buffer has room for whole items only, so a count that is no multiple of N is refused
        // here: 7 doubles need 56 bytes but two Vec3 offer 48.
        return readBinaryArray(value, type, out->data(), int(out->size() * sizeof(V)));
    }
    if (type == ARRAY_FLOAT)
    {
        // Emptied first because scratch is shared by several reads; it keeps its capacity from one
        // layer to the next.
        scratch->clear();
        if (!readFloatVector(property, scratch))
            return false;
        out->resize(scratch->size() / N);
        for (size_t i = 0; i < out->size(); ++i)
        {
            double components[N];
            // Item i starts at i * N: for N = 3 the last component of item 1 is float number 5.
            for (int c = 0; c < N; ++c)
                components[c] = double((*scratch)[i * N + size_t(c)]);
            std::memcpy(&(*out)[i], components, sizeof(V));
        }
        return true;
    }
    return false;
}

template <class V>
bool readLayerOf(const Element& element, const char* data_name, const char* index_name, std::vector<V>* out,
                 std::vector<int>* out_indices, int* mapping, std::vector<float>* scratch)
{
    // A layer without its data child carries nothing: it reads no items, as a layer whose data
    // array is empty does, whatever its mapping and reference say.
    out_indices->clear();
    // Returning here leaves out and mapping untouched, and the callers take an empty data vector
    // as "no such layer".
    const Element* data = Object::findChild(element, data_name);
    if (!data || !data->firstProperty())
        return true;
    // Without this child the mapping keeps the value the caller preset, which is
    // MAPPING_BY_POLYGON_VERTEX in this code. A text not listed here fails the layer.
    const Element* mapping_element = Object::findChild(element, "MappingInformationType");
    if (mapping_element && mapping_element->firstProperty())
    {
        const ValueRange text = mapping_element->firstProperty()->rawValue();
        if (text == "ByPolygonVertex")
            *mapping = MAPPING_BY_POLYGON_VERTEX;
        else if (text == "ByPolygon")
            *mapping = MAPPING_BY_POLYGON;
        else if (text == "ByVertice" || text == "ByVertex")
            *mapping = MAPPING_BY_VERTEX;
        else
            return false;
    }
    const Element* reference = Object::findChild(element, "ReferenceInformationType");
    if (reference && reference->firstProperty())
    {
        const ValueRange text = reference->firstProperty()->rawValue();
        if (text == "IndexToDirect")
        {
            // A layer that promises indices but has no index child leaves out_indices empty, and
            // expandLayerOf then treats it as direct. An absent reference type has the same
            // effect.
            const Element* indices = Object::findChild(element, index_name);
            if (indices && indices->firstProperty() && !readIntVector(*indices->firstProperty(), out_indices))
                return false;
        }
        else if (text != "Direct")
            return false;
    }
    // The overload is chosen at compile time from V, so just the matching reader is instantiated.
    if constexpr (std::is_same_v<V, Vec2>)
        return readVec2Vector(*data->firstProperty(), out, scratch);
    else if constexpr (std::is_same_v<V, Vec3>)
        return readVec3Vector(*data->firstProperty(), out, scratch);
    else
        return readVec4Vector(*data->firstProperty(), out, scratch);
}

template <class V>
bool expandLayerOf(std::vector<V>* out, int mapping, const std::vector<V>& data, const std::vector<int>& indices,
                   const std::vector<int>& polygon_vertex_index)
{
    // Whatever the mapping, the result has one item per entry of the raw polygon list. The callers
    // then pick from it with to_old_indices to get one item per final vertex.
    if (mapping == MAPPING_BY_POLYGON_VERTEX)
    {
        // Direct data is already in that order and is copied as it is. Its length is not compared
        // with the polygon list; the later lookups check each position.
        if (indices.empty())
        {
            *out = data;
            return true;
        }
        out->resize(indices.size());
        for (size_t i = 0; i < indices.size(); ++i)
        {
            // An index outside the data, negative ones included, gives a zero item instead of
            // failing the load.
            const int index = indices[i];
            (*out)[i] = index >= 0 && size_t(index) < data.size() ? data[size_t(index)] : V{};
        }
        return true;
    }
    // Data stored per control point is spread over the polygon entries by looking up the point of
    // each.
    if (mapping == MAPPING_BY_VERTEX && indices.empty())
    {
        out->resize(polygon_vertex_index.size());
        for (size_t i = 0; i < polygon_vertex_index.size(); ++i)
        {
            const int entry = polygon_vertex_index[i];
            // The last entry of a polygon is stored as its bitwise complement, so -4 stands for
            // point 3.
            const int point = entry < 0 ? ~entry : entry;
            (*out)[i] = size_t(point) < data.size() ? data[size_t(point)] : V{};
        }
        return true;
    }
    // Per-polygon data, and per-vertex data that has its own indices, are not expanded. The
    // callers turn this false into a failed load.
    return false;
}
} // namespace

// For binary files, 32-bit ints are taken as stored and floats are truncated and clamped; other
// types are refused. Pass an empty vector.
bool readIntVector(const Property& property, std::vector<int>* out)
{
    return readScalarVector(property, out);
}

bool readFloatVector(const Property& property, std::vector<float>* out)
{
    return readScalarVector(property, out);
}

// Accepts binary doubles, floats and 32-bit ints, so weights may be stored in any of these.
bool readDoubleVector(const Property& property, std::vector<double>* out)
{
    return readScalarVector(property, out);
}

// As in the Vec3 and Vec4 versions, scratch is touched just for binary float arrays. Passing the
// same vector to successive calls saves allocations; its contents mean nothing afterwards.
bool readVec2Vector(const Property& property, std::vector<Vec2>* out, std::vector<float>* scratch)
{
    return readVectorOf<Vec2, 2>(property, out, scratch);
}

bool readVec3Vector(const Property& property, std::vector<Vec3>* out, std::vector<float>* scratch)
{
    return readVectorOf<Vec3, 3>(property, out, scratch);
}

bool readVec4Vector(const Property& property, std::vector<Vec4>* out, std::vector<float>* scratch)
{
    return readVectorOf<Vec4, 4>(property, out, scratch);
}

bool readMatrices(const Property& property, Matrix* out, int max_bytes)
{
    const ValueRange value = property.rawValue();
    // Binary matrices must be stored as doubles; there is no conversion from float. A max_bytes of
    // 128 asks for one matrix of 16 doubles, and an array holding more items than that is refused.
    if (value.is_binary)
        return property.typeCode() == ARRAY_DOUBLE && readBinaryArray(value, ARRAY_DOUBLE, out, max_bytes);
    return readTextDoubles<Matrix, 16>(value, out, max_bytes);
}

bool readLayer(const Element& element, const char* data_name, const char* index_name, std::vector<Vec2>* out,
               std::vector<int>* out_indices, int* mapping, std::vector<float>* scratch)
{
    return readLayerOf(element, data_name, index_name, out, out_indices, mapping, scratch);
}

bool readLayer(const Element& element, const char* data_name, const char* index_name, std::vector<Vec3>* out,
               std::vector<int>* out_indices, int* mapping, std::vector<float>* scratch)
{
    return readLayerOf(element, data_name, index_name, out, out_indices, mapping, scratch);
}

bool readLayer(const Element& element, const char* data_name, const char* index_name, std::vector<Vec4>* out,
               std::vector<int>* out_indices, int* mapping, std::vector<float>* scratch)
{
    return readLayerOf(element, data_name, index_name, out, out_indices, mapping, scratch);
}

bool expandLayer(std::vector<Vec2>* out, int mapping, const std::vector<Vec2>& data, const std::vector<int>& indices,
                 const std::vector<int>& polygon_vertex_index)
{
    return expandLayerOf(out, mapping, data, indices, polygon_vertex_index);
}

bool expandLayer(std::vector<Vec3>* out, int mapping, const std::vector<Vec3>& data, const std::vector<int>& indices,
                 const std::vector<int>& polygon_vertex_index)
{
    return expandLayerOf(out, mapping, data, indices, polygon_vertex_index);
}

bool expandLayer(std::vector<Vec4>* out, int mapping, const std::vector<Vec4>& data, const std::vector<int>& indices,
                 const std::vector<int>& polygon_vertex_index)
{
    return expandLayerOf(out, mapping, data, indices, polygon_vertex_index);
}

// Turns a list with one item per raw polygon entry into one item per final vertex: item i becomes
// old[to_old_indices[i]], so an item is repeated where triangles share a corner. Positions outside
// the list give zero vectors.
void remapToVertices(std::vector<Vec3>* data, const std::vector<int>& to_old_indices)
{
    // An empty list means the layer is absent and must stay empty, not become a run of zero
    // vectors.
    if (data->empty())
        return;
    std::vector<Vec3> old;
    // Swapping takes the old items out without copying and leaves data free to be resized, since
    // it cannot be reordered in place while it is being read.
    old.swap(*data);
    data->resize(to_old_indices.size());
    for (size_t i = 0; i < to_old_indices.size(); ++i)
    {
        const int at = to_old_indices[i];
        (*data)[i] = at >= 0 && size_t(at) < old.size() ? old[size_t(at)] : Vec3{};
    }
}

// Splits each polygon into a fan around its first corner. The quad 7, 8, 9, -6 at the start of the
// list gives the points 7, 8, 9, 7, 9, 5 in to_old_vertices and the list positions 0, 1, 2, 0, 2,
// 3 in to_old_indices. The positions are needed to look up layer data, which is stored per entry
// and not per point.
void triangulate(const std::vector<int>& polygon_vertex_index, std::vector<int>* to_old_vertices,
                 std::vector<int>* to_old_indices)
{
    to_old_vertices->clear();
    to_old_indices->clear();
    const size_t n = polygon_vertex_index.size();
    size_t start = 0;
    for (size_t i = 0; i < n; ++i)
    {
        // Goes on until the entry that closes the polygon, a negative one or the last in the list.
        if (polygon_vertex_index[i] >= 0 && i + 1 < n)
            continue;
        // Entries start .. i form one polygon (the list's unterminated tail counts as one).
        const size_t count = i - start + 1;
        // A polygon of count corners gives count - 2 triangles; those with one or two corners give
        // none. readMaterials relies on the same numbers.
        for (size_t k = 1; count >= 3 && k + 1 < count; ++k)
        {
            for (const size_t at : {start, start + k, start + k + 1})
            {
                const int entry = polygon_vertex_index[at];
                to_old_vertices->push_back(entry < 0 ? ~entry : entry);
                to_old_indices->push_back(int(at));
            }
        }
        // Set for skipped polygons as well, or the next one would begin with their corners.
        start = i + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Transforms

namespace
{
// Row times column, with entry 4 * i + j in row i and column j. Translations sit in entries 12 to
// 14, so vectors are rows multiplied from the left and the factor a takes effect before b.
Matrix multiply(const Matrix& a, const Matrix& b)
{
    Matrix p;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a.m[4 * i + k] * b.m[4 * k + j];
            p.m[4 * i + j] = sum;
        }
    return p;
}
} // namespace

Matrix rotationMatrix(const Vec3& angles, int order)
{
    // Radians per degree. The file's angles are in degrees and the C functions want radians.
    constexpr double kDegrees = 0.017453292519943295;
    const double cx = std::cos(angles.x * kDegrees), sx = std::sin(angles.x * kDegrees);
    const double cy = std::cos(angles.y * kDegrees), sy = std::sin(angles.y * kDegrees);
    const double cz = std::cos(angles.z * kDegrees), sz = std::sin(angles.z * kDegrees);
    // Each matrix turns row vectors: with 90 degrees in rx, (0, 1, 0) becomes (0, cx, sx) = (0, 0,
    // 1).
    const Matrix rx{{1, 0, 0, 0, 0, cx, sx, 0, 0, -sx, cx, 0, 0, 0, 0, 1}};
    const Matrix ry{{cy, 0, -sy, 0, 0, 1, 0, 0, sy, 0, cy, 0, 0, 0, 0, 1}};
    const Matrix rz{{cz, sz, 0, 0, -sz, cz, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    // The product is written in the order in which the rotations take effect. Order 1, for
    // example, turns about x, then z, then y. Order 0 and unknown numbers take the default, x,
    // then y, then z.
    switch (order)
    {
    case 1:
        return multiply(multiply(rx, rz), ry);
    case 2:
        return multiply(multiply(ry, rz), rx);
    case 3:
        return multiply(multiply(ry, rx), rz);
    case 4:
        return multiply(multiply(rz, rx), ry);
    case 5:
        return multiply(multiply(rz, ry), rx);
    case 6:
        // The message is set but the call does not fail: the caller gets the matrix of order 5.
        setError("Unsupported rotation order.");
        return multiply(multiply(rz, ry), rx);
    default:
        return multiply(multiply(rx, ry), rz);
    }
}

// ---------------------------------------------------------------------------------------------
// Scene

namespace
{
// Embedded media found among the objects. The three ranges point into the scene's copy of the
// file. media is what Texture::embeddedData compares with a texture's own media name to find the
// content.
struct Video
{
    ValueRange filename;
    ValueRange content;
    ValueRange media;
};

// What the file has under an id. object stays null for elements of a kind the reader does not
// model or was told to ignore, and connections to them are passed over.
struct ObjectPair
{
    const ElementImpl* element = nullptr;
    Object* object = nullptr;
};

// The input and result of reading one mesh geometry. Jobs share no mutable state: each writes to
// its own geometry and its own entry here, which lets a runner execute them on several threads in
// any order.
struct GeometryJob
{
    const Element* element = nullptr;
    bool triangulate = false;
    Geometry* geometry = nullptr;
    u64 id = 0;
    bool failed = false;
    const char* error = "";
};

void runGeometryJob(void* entry)
{
    GeometryJob* job = static_cast<GeometryJob*>(entry);
    try
    {
        job->failed = !readGeometryObject(*job->element, job->triangulate, job->geometry);
        // Must be fetched here, on the thread that ran the job, because the message is
        // thread-local. Storing the pointer is enough, as geometry errors are string literals that
        // outlive the thread.
        if (job->failed)
            job->error = getError();
    }
    catch (...)
    {
        // An exception must not travel into the runner, which may have called this on a thread
        // where nothing catches it.
        job->failed = true;
        job->error = "Out of memory";
    }
}

// The runner used when the caller supplies none: same signature, one job after the other on the
// calling thread, with the user pointer unused.
void runJobsInOrder(JobFunction job, void*, void* entries, u32 stride, u32 count)
{
    // Entries are addressed by byte stride because a runner knows nothing about their type; entry
    // i begins i * stride bytes in.
    for (u32 i = 0; i < count; ++i)
        job(static_cast<u8*>(entries) + size_t(i) * stride);
}

// Buffers reused by the steps that follow the connections, so that each cluster or shape need not
// allocate its own. Those steps run one after another on the loading thread, and each clears what
// it uses. Geometry jobs keep out of here and have local buffers.
struct Scratch
{
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<Vec3> points_a;
    std::vector<Vec3> points_b;
    std::vector<float> floats;
};

// Owns all that a loaded file consists of: the byte copy, the arena with tree and objects, and the
// tables over them. Elements, ranges and objects handed out are views that live as long as the
// scene.
class SceneImpl final : public Scene
{
public:
    // Works for scenes made with new, as load does. Every pointer and range obtained from the
    // scene is dead afterwards.
    void destroy() override { delete this; }
    const Element* rootElement() const override { return m_root_element; }
    const Object* root() const override { return m_root_object; }
    const TakeRecord* takeRecord(const char* name) const override
    {
        // Returns the first take with that name, or null.
        for (const TakeRecord& take : m_take_infos)
            if (take.name == name)
                return &take;
        return nullptr;
    }
    int meshCount() const override { return int(m_meshes.size()); }
    float sceneFrameRate() const override { return m_scene_frame_rate; }
    const GlobalSettings* globalSettings() const override { return &m_settings; }
    const Mesh* mesh(int index) const override
    {
        return index < 0 || index >= meshCount() ? nullptr : m_meshes[size_t(index)];
    }
    int animationStackCount() const override { return int(m_animation_stacks.size()); }
    const AnimationStack* animationStack(int index) const override
    {
        return index < 0 || index >= animationStackCount() ? nullptr : m_animation_stacks[size_t(index)];
    }
    const Object* const* allObjects() const override { return m_object_list.empty() ? nullptr : m_object_list.data(); }
    int allObjectCount() const override { return int(m_object_list.size()); }
    int embeddedDataCount() const override { return int(m_videos.size()); }
    ValueRange embeddedData(int index) const override
    {
        return index < 0 || index >= embeddedDataCount() ? ValueRange{} : m_videos[size_t(index)].content;
    }
    ValueRange embeddedFilename(int index) const override
    {
        return index < 0 || index >= embeddedDataCount() ? ValueRange{} : m_videos[size_t(index)].filename;
    }

    ~SceneImpl() override
    {
        // Objects lie in the arena, which would free their memory without destroying the vectors
        // inside them. This body runs before the members are destroyed, so the objects are still
        // intact here.
        for (Object* object : m_owned)
            object->~Object();
    }

    // Places an object in the arena; its destructor runs when the scene goes, whether or not
    // the load got as far as listing it.
    template <class T, class... Args> T* makeObject(Args&&... args)
    {
        // Room is made before the object exists, so the push_back below cannot throw and leave a
        // constructed object that nobody destroys.
        m_owned.reserve(m_owned.size() + 1);
        T* object = m_arena.make<T>(std::forward<Args>(args)...);
        m_owned.push_back(object);
        return object;
    }

    Object* objectOf(u64 id) const
    {
        // Null for an unknown id and equally for a known one whose element produced no object.
        // Uses find so that a lookup adds no entry.
        const auto found = m_object_map.find(id);
        return found == m_object_map.end() ? nullptr : found->second.object;
    }

    const ElementImpl* m_root_element = nullptr;
    Root* m_root_object = nullptr;
    // Stays -1 when the file has no usable time mode.
    float m_scene_frame_rate = -1;
    GlobalSettings m_settings;
    // Includes id 0, which stands for the root object.
    std::unordered_map<u64, ObjectPair> m_object_map;
    // The ids of "Objects" children in the order they first appear.
    std::vector<u64> m_object_order;
    // Objects that the file defines, without the root. Mesh geometries come after the others
    // because they are listed once their jobs have finished.
    std::vector<Object*> m_object_list;
    std::vector<Mesh*> m_meshes;
    std::vector<AnimationStack*> m_animation_stacks;
    // In file order, which decides the order of linked children. Animation curve nodes keep
    // pointers to entries in here, so the vector must not change once the connections are
    // resolved.
    std::vector<Connection> m_connections;
    // The file's bytes and one zero. All ranges in the scene point into this buffer, so it must
    // not be resized after tokenizing has begun.
    std::vector<u8> m_data;
    std::vector<TakeRecord> m_take_infos;
    std::vector<Video> m_videos;
    Arena m_arena;
    // Every object made by makeObject, kept apart from m_object_list so that those of a load that
    // failed halfway are destroyed too.
    std::vector<Object*> m_owned;
    Scratch m_scratch;
};

const SceneImpl& impl(const Scene& scene)
{
    // Holds because objects are created with a SceneImpl as their scene, in makeObject's callers.
    return static_cast<const SceneImpl&>(scene);
}

const ElementImpl* findTopLevel(const SceneImpl& scene, const char* name)
{
    // The first match wins; a second section of the same name is ignored. m_root_element must be
    // set before.
    for (const ElementImpl* e = scene.m_root_element->child; e; e = e->sibling)
        if (e->id == name)
            return e;
    return nullptr;
}

// Lets the parsers report and return in one statement.
bool fail(const char* message)
{
    setError(message);
    return false;
}

// Turns each child of "Connections" into a record of source, target and kind. Just ids are stored,
// since no object exists yet; resolveConnections matches them later. A file without the section is
// valid.
bool parseConnections(SceneImpl& scene)
{
    const ElementImpl* connections = findTopLevel(scene, "Connections");
    if (!connections)
        return true;
    if (scene.m_connections.capacity() < 1024)
        scene.m_connections.reserve(1024);
    for (const ElementImpl* c = connections->child; c; c = c->sibling)
    {
        const PropertyImpl* kind = c->first_property;
        const PropertyImpl* from = kind ? kind->next : nullptr;
        const PropertyImpl* to = from ? from->next : nullptr;
        // to is non-null only when kind and from are as well, so testing it covers all three
        // before their types are read.
        if (!to || kind->type != PROPERTY_STRING || from->type != PROPERTY_LONG || to->type != PROPERTY_LONG)
            return fail("Invalid connection");
        Connection connection;
        connection.from = from->value.asU64();
        connection.to = to->value.asU64();
        if (kind->value == "OO")
            connection.type = Connection::OBJECT_OBJECT;
        else if (kind->value == "OP")
        {
            connection.type = Connection::OBJECT_PROPERTY;
            // An object-to-property link carries the name of the target property as its fourth
            // value, and is useless without it.
            if (!to->next)
                return fail("Invalid connection");
            connection.property = to->next->value;
        }
        else
            return fail("Not supported");
        scene.m_connections.push_back(connection);
    }
    return true;
}

// Collects the takes with their time ranges in seconds. File name and times are optional, and
// absent ones keep the record's defaults; present but malformed ones fail the load.
bool parseTakes(SceneImpl& scene)
{
    const ElementImpl* takes = findTopLevel(scene, "Takes");
    if (!takes)
        return true;
    for (const ElementImpl* t = takes->child; t; t = t->sibling)
    {
        if (!(t->id == "Take"))
            continue;
        if (!t->first_property || t->first_property->type != PROPERTY_STRING)
            return fail("Invalid name in take");
        TakeRecord take;
        take.name = t->first_property->value;
        if (const Element* filename = Object::findChild(*t, "FileName"))
        {
            const Property* p = filename->firstProperty();
            if (!p || p->typeCode() != PROPERTY_STRING)
                return fail("Invalid filename in take");
            take.filename = p->rawValue();
        }
        if (const Element* local = Object::findChild(*t, "LocalTime"))
        {
            const Property* a = local->firstProperty();
            const Property* b = a ? a->nextProperty() : nullptr;
            // b is null also when a is, so this single test covers both ends of the range.
            if (!b || a->typeCode() != PROPERTY_LONG || b->typeCode() != PROPERTY_LONG)
                return fail("Invalid local time in take");
            take.local_time_from = fbxTimeToSeconds(a->rawValue().asI64());
            take.local_time_to = fbxTimeToSeconds(b->rawValue().asI64());
        }
        if (const Element* reference = Object::findChild(*t, "ReferenceTime"))
        {
            const Property* a = reference->firstProperty();
            const Property* b = a ? a->nextProperty() : nullptr;
            if (!b || a->typeCode() != PROPERTY_LONG || b->typeCode() != PROPERTY_LONG)
                return fail("Invalid reference time in take");
            take.reference_time_from = fbxTimeToSeconds(a->rawValue().asI64());
            take.reference_time_to = fbxTimeToSeconds(b->rawValue().asI64());
        }
        scene.m_take_infos.push_back(take);
    }
    return true;
}

float frameRateOf(const GlobalSettings& settings)
{
    // Maps the file's time mode to frames per second; several codes share a rate. Code 14 refers
    // to the separate custom rate, and unknown codes give -1.
    switch (settings.TimeMode)
    {
    case 0:
        return 1;
    case 1:
        return 120;
    case 2:
        return 100;
    case 3:
        return 60;
    case 4:
        return 50;
    case 5:
        return 48;
    case 6:
    case 7:
        return 30;
    case 8:
    case 9:
        return 29.970026f;
    case 10:
        return 25;
    case 11:
        return 24;
    case 12:
        return 1000;
    case 13:
        return 23.976f;
    case 14:
        return settings.CustomFrameRate;
    default:
        return -1;
    }
}

// Fills the settings from the entries that are present and leaves the defaults elsewhere. It
// cannot fail the load.
void parseGlobalSettings(SceneImpl& scene)
{
    const ElementImpl* global = findTopLevel(scene, "GlobalSettings");
    const Element* properties = global ? Object::findChild(*global, "Properties70") : nullptr;
    if (!properties)
        return;
    GlobalSettings& s = scene.m_settings;
    struct IntKey
    {
        const char* name;
        int* field;
    };
    // Binds key names to the fields they fill, so an integer setting is added by one more row. The
    // others are handled below since they need conversion to float or seconds.
    const IntKey ints[] = {{"UpAxis", &s.UpAxis},
                           {"UpAxisSign", &s.UpAxisSign},
                           {"FrontAxis", &s.FrontAxis},
                           {"FrontAxisSign", &s.FrontAxisSign},
                           {"CoordAxis", &s.CoordAxis},
                           {"CoordAxisSign", &s.CoordAxisSign},
                           {"OriginalUpAxis", &s.OriginalUpAxis},
                           {"OriginalUpAxisSign", &s.OriginalUpAxisSign},
                           {"TimeMode", &s.TimeMode}};
    for (const Element* child = properties->firstChild(); child; child = child->nextSibling())
    {
        const Property* first = child->firstProperty();
        if (!first)
            continue;
        // The value is the fifth property of an entry. Entries too short to have one are passed
        // over.
        const Property* value = propertyAt(*child, 4);
        if (!value)
            continue;
        const ValueRange key = first->rawValue();
        bool set = false;
        for (const IntKey& k : ints)
            if (key == k.name)
            {
                *k.field = value->rawValue().asInt();
                set = true;
            }
        if (key == "UnitScaleFactor")
            s.UnitScaleFactor = float(value->rawValue().asDouble()), set = true;
        else if (key == "OriginalUnitScaleFactor")
            s.OriginalUnitScaleFactor = float(value->rawValue().asDouble()), set = true;
        else if (key == "CustomFrameRate")
            s.CustomFrameRate = float(value->rawValue().asDouble()), set = true;
        else if (key == "TimeSpanStart")
            s.TimeSpanStart = fbxTimeToSeconds(value->rawValue().asI64()), set = true;
        else if (key == "TimeSpanStop")
            s.TimeSpanStop = fbxTimeToSeconds(value->rawValue().asI64()), set = true;
        // Worked out again after each recognised key because the rate depends on two of them in
        // either order. With TimeMode 14 before CustomFrameRate, the first result uses the old
        // custom rate and the second corrects it.
        if (set)
            scene.m_scene_frame_rate = frameRateOf(s);
    }
}

// ---------------------------------------------------------------------------------------------
// Objects

bool parseMaterial(SceneImpl& scene, const ElementImpl& element, Material** out)
{
    Material* material = scene.makeObject<Material>(scene, element);
    *out = material;
    // Colours and factors not found in the list keep the defaults of Material.
    const Element* properties = Object::findChild(element, "Properties70");
    if (!properties)
        return true;
    struct ColorKey
    {
        const char* name;
        Color* field;
    };
    struct FactorKey
    {
        const char* name;
        double* field;
    };
    const ColorKey colors[] = {{"DiffuseColor", &material->diffuse_color},
                               {"SpecularColor", &material->specular_color},
                               {"ReflectionColor", &material->reflection_color},
                               {"AmbientColor", &material->ambient_color},
                               {"EmissiveColor", &material->emissive_color}};
    const FactorKey factors[] = {{"DiffuseFactor", &material->diffuse_factor},
                                 {"SpecularFactor", &material->specular_factor},
                                 {"ReflectionFactor", &material->reflection_factor},
                                 {"Shininess", &material->shininess_value},
                                 {"ShininessExponent", &material->shininess_exponent},
                                 {"AmbientFactor", &material->ambient_factor},
                                 {"BumpFactor", &material->bump_factor},
                                 {"EmissiveFactor", &material->emissive_factor}};
    for (const Element* p = properties->firstChild(); p; p = p->nextSibling())
    {
        if (!(p->name() == "P") || !p->firstProperty())
            continue;
        const ValueRange key = p->firstProperty()->rawValue();
        // Values begin at the fifth property. z is non-null only when x and y are, so testing z
        // alone is enough for a colour, while a factor needs just x.
        const Property* x = propertyAt(*p, 4);
        const Property* y = x ? x->nextProperty() : nullptr;
        const Property* z = y ? y->nextProperty() : nullptr;
        for (const ColorKey& k : colors)
            if (key == k.name && z)
                *k.field = Color{float(x->rawValue().asDouble()), float(y->rawValue().asDouble()),
                                 float(z->rawValue().asDouble())};
        // Factors are stored as double but rounded to float precision on the way: 0.1 is kept as
        // about 0.100000001.
        for (const FactorKey& k : factors)
            if (key == k.name && x)
                *k.field = double(float(x->rawValue().asDouble()));
    }
    return true;
}

// An empty range stands for a missing child as well as for a child without properties, so callers
// need no null checks.
ValueRange firstPropertyOfChild(const Element& element, const char* name)
{
    const Element* child = Object::findChild(element, name);
    return child && child->firstProperty() ? child->firstProperty()->rawValue() : ValueRange{};
}

bool parseCluster(SceneImpl& scene, const ElementImpl& element, Cluster** out)
{
    Cluster* cluster = scene.makeObject<Cluster>(scene, element);
    *out = cluster;
    const Element* link = Object::findChild(element, "TransformLink");
    // 128 bytes are the 16 doubles of one matrix. A cluster without this child keeps its default
    // matrix; an unreadable one fails the load.
    if (link && link->firstProperty() && !readMatrices(*link->firstProperty(), &cluster->transform_link_matrix, 128))
        return fail("Failed to parse TransformLink");
    const Element* transform = Object::findChild(element, "Transform");
    if (transform && transform->firstProperty() &&
        !readMatrices(*transform->firstProperty(), &cluster->transform_matrix, 128))
        return fail("Failed to parse Transform");
    return true;
}

// Reads the key times and the key values into parallel vectors. The interpolation in
// nodeLocalTransform pairs them by position.
bool parseAnimationCurve(SceneImpl& scene, const ElementImpl& element, AnimationCurve** out)
{
    AnimationCurve* curve = scene.makeObject<AnimationCurve>(scene, element);
    *out = curve;
    const Element* times = Object::findChild(element, "KeyTime");
    if (times && times->firstProperty())
    {
        u64 count = 0;
        if (!checkedArrayCount(*times->firstProperty(), &count))
            return fail("Invalid animation curve");
        // Sized from the checked count, so a damaged count is refused before it can ask for a huge
        // allocation.
        curve->times.resize(count);
        if (count && !times->firstProperty()->readI64s(curve->times.data(), int(count * sizeof(i64))))
            return fail("Invalid animation curve");
    }
    const Element* values = Object::findChild(element, "KeyValueFloat");
    if (values && values->firstProperty())
    {
        u64 count = 0;
        if (!checkedArrayCount(*values->firstProperty(), &count))
            return fail("Invalid animation curve");
        curve->values.resize(count);
        if (count && !values->firstProperty()->readFloats(curve->values.data(), int(count * sizeof(float))))
            return fail("Invalid animation curve");
    }
    // One value belongs to each time. A curve with neither array passes as empty, and
    // nodeLocalTransform then falls back to the default value.
    if (curve->times.size() != curve->values.size())
        return fail("Invalid animation curve");
    return true;
}

Pose* parsePose(SceneImpl& scene, const ElementImpl& element)
{
    Pose* pose = scene.makeObject<Pose>(scene, element);
    // Reads the first pose node of the element. The node it belongs to is kept as an id, because
    // the object may not exist yet; parseObjects looks it up at the end.
    const Element* node = Object::findChild(element, "PoseNode");
    if (node)
    {
        const Element* matrix = Object::findChild(*node, "Matrix");
        if (matrix && matrix->firstProperty())
        {
            // Read into a local first, so a matrix that fails halfway leaves the pose's own one
            // untouched. Unlike a cluster's matrices, a bad one here does not fail the load.
            Matrix read;
            if (readMatrices(*matrix->firstProperty(), &read, 128))
                pose->m_matrix = read;
        }
        pose->node_id = firstPropertyOfChild(*node, "Node");
    }
    return pose;
}

// Converts a cluster's control point indices and weights to the vertices of the finished geometry.
// It needs the links set by resolveConnections and the to_new_vertices lists built by
// readGeometryObject. False fails the load, also for a cluster that belongs to no skin or whose
// skin has no geometry.
bool postprocessCluster(SceneImpl& scene, Cluster& cluster)
{
    if (!cluster.m_skin)
        return false;
    const Object* parent = cluster.m_skin->linkedParent(Object::GEOMETRY);
    if (!parent)
        return false;
    const Geometry& geometry = static_cast<const Geometry&>(*parent);
    std::vector<int>& indices = scene.m_scratch.ints;
    std::vector<double>& weights = scene.m_scratch.doubles;
    indices.clear();
    weights.clear();
    const Element* indexes = Object::findChild(*cluster.element, "Indexes");
    if (indexes && indexes->firstProperty() && !readIntVector(*indexes->firstProperty(), &indices))
        return false;
    const Element* weight_element = Object::findChild(*cluster.element, "Weights");
    if (weight_element && weight_element->firstProperty() &&
        !readDoubleVector(*weight_element->firstProperty(), &weights))
        return false;
    // Index i and weight i belong together, so lists of different length cannot be paired.
    if (indices.size() != weights.size())
        return false;
    // A lower estimate, as a point that became several vertices adds several entries.
    cluster.m_indices.reserve(indices.size());
    cluster.m_weights.reserve(weights.size());
    for (size_t i = 0; i < indices.size(); ++i)
    {
        const int point = indices[i];
        if (point < 0 || size_t(point) >= geometry.to_new_vertices.size())
            continue;
        const NewVertex* node = &geometry.to_new_vertices[size_t(point)];
        // -1 marks a control point that no polygon uses; there is no vertex to carry its weight.
        if (node->index == -1)
            continue;
        // The weight is repeated for each vertex made from the point: if point 3 became vertices 2
        // and 7, a weight of 0.5 yields the pairs (2, 0.5) and (7, 0.5).
        for (; node; node = node->next)
        {
            cluster.m_indices.push_back(node->index);
            cluster.m_weights.push_back(weights[i]);
        }
    }
    return true;
}

// Builds the full vertex and normal lists of a blend shape target from the sparse offsets in the
// file. Missing children or lists of unequal length give false, while arrays that cannot be read
// give true and leave the shape without vertices.
bool postprocessShape(SceneImpl& scene, Shape& shape, const Geometry& geometry)
{
    const Element* vertices = Object::findChild(*shape.element, "Vertices");
    const Element* normals = Object::findChild(*shape.element, "Normals");
    const Element* indexes = Object::findChild(*shape.element, "Indexes");
    if (!vertices || !vertices->firstProperty() || !normals || !normals->firstProperty() || !indexes ||
        !indexes->firstProperty())
        return false;
    std::vector<Vec3>& offsets = scene.m_scratch.points_a;
    std::vector<Vec3>& normal_offsets = scene.m_scratch.points_b;
    std::vector<int>& indices = scene.m_scratch.ints;
    offsets.clear();
    normal_offsets.clear();
    indices.clear();
    if (!readVec3Vector(*vertices->firstProperty(), &offsets, &scene.m_scratch.floats) ||
        !readVec3Vector(*normals->firstProperty(), &normal_offsets, &scene.m_scratch.floats) ||
        !readIntVector(*indexes->firstProperty(), &indices))
        return true;
    if (offsets.size() != indices.size() || normal_offsets.size() != indices.size())
        return false;
    // Starts from the base geometry, so vertices the shape does not mention keep their base
    // position.
    shape.m_vertices = geometry.m_vertices;
    shape.m_normals = geometry.m_normals;
    for (size_t i = 0; i < indices.size(); ++i)
    {
        const int point = indices[i];
        if (point < 0 || size_t(point) >= geometry.to_new_vertices.size())
            continue;
        const NewVertex* node = &geometry.to_new_vertices[size_t(point)];
        if (node->index == -1)
            continue;
        for (; node; node = node->next)
        {
            // Positions and normals are checked separately: a geometry without a normal layer has
            // an empty normal list while its vertices are present.
            const size_t v = size_t(node->index);
            if (v < shape.m_vertices.size())
            {
                // Offsets are added, not assigned, so a point listed twice moves by the sum of
                // both.
                shape.m_vertices[v].x += offsets[i].x;
                shape.m_vertices[v].y += offsets[i].y;
                shape.m_vertices[v].z += offsets[i].z;
            }
            if (v < shape.m_normals.size())
            {
                shape.m_normals[v].x += normal_offsets[i].x;
                shape.m_normals[v].y += normal_offsets[i].y;
                shape.m_normals[v].z += normal_offsets[i].z;
            }
        }
    }
    return true;
}

// Finishes a blend shape channel: its percentage, its full weights and then its shapes, which need
// the geometry reached through the owning blend shape. Like the cluster step it must follow
// resolveConnections.
bool postprocessChannel(SceneImpl& scene, BlendShapeChannel& channel)
{
    if (!channel.m_blend_shape)
        return false;
    const Object* parent = channel.m_blend_shape->linkedParent(Object::GEOMETRY);
    if (!parent)
        return false;
    const Geometry& geometry = static_cast<const Geometry&>(*parent);
    const Element* percent = Object::findChild(*channel.element, "DeformPercent");
    if (percent && percent->firstProperty())
    {
        const Property& p = *percent->firstProperty();
        const ValueRange v = p.rawValue();
        // A binary percentage is accepted as double or float, and another type fails the load. The
        // float is copied out by hand because asDouble takes 8 bytes only.
        if (v.is_binary)
        {
            if (p.typeCode() == PROPERTY_DOUBLE && v.end - v.begin == 8)
                channel.deform_percent = v.asDouble();
            else if (p.typeCode() == PROPERTY_FLOAT && v.end - v.begin == 4)
            {
                float f;
                std::memcpy(&f, v.begin, 4);
                channel.deform_percent = double(f);
            }
            else
                return false;
        }
        else
            channel.deform_percent = parseDouble(reinterpret_cast<const char*>(v.begin));
    }
    const Element* full = Object::findChild(*channel.element, "FullWeights");
    if (full && full->firstProperty() && !readDoubleVector(*full->firstProperty(), &channel.full_weights))
        return false;
    for (Shape* shape : channel.m_shapes)
        if (!postprocessShape(scene, *shape, geometry))
            return false;
    return true;
}

// Walks the connections once, in file order, and sets the typed links between objects according to
// the types of both ends. It must run after all objects, the geometries included, are in the map.
// Combinations without a case are simply left out; linkedChild and linkedParent can still find
// them.
bool resolveConnections(SceneImpl& scene)
{
    for (const Connection& connection : scene.m_connections)
    {
        Object* parent = scene.objectOf(connection.to);
        Object* child = scene.objectOf(connection.from);
        // An end may be missing since its element was ignored or is of no modelled kind. That is
        // no error.
        if (!parent || !child)
            continue;
        const Object::Type child_type = child->type();
        if (child_type == Object::NODE_ATTRIBUTE)
        {
            // A node can have one attribute; a second one fails the load, even if it is the same
            // object connected twice.
            if (parent->attribute_object)
                return fail("Invalid node attribute");
            parent->attribute_object = child;
        }
        else if (child_type == Object::ANIMATION_CURVE_NODE && parent->is_scene_node)
        {
            // Remembers which node the curve node drives and through which property, the pair that
            // AnimationLayer::curveNode searches by.
            AnimationCurveNode* node = static_cast<AnimationCurveNode*>(child);
            node->m_bone = parent;
            node->bone_link_property = connection.property;
        }
        switch (parent->type())
        {
        case Object::GEOMETRY:
        {
            // A later skin or blend shape replaces an earlier one without an error.
            Geometry* geometry = static_cast<Geometry*>(parent);
            if (child_type == Object::SKIN)
                geometry->m_skin = static_cast<Skin*>(child);
            else if (child_type == Object::BLEND_SHAPE)
                geometry->m_blend_shape = static_cast<BlendShape*>(child);
            break;
        }
        case Object::MATERIAL:
        {
            if (child_type != Object::TEXTURE)
                break;
            Material* material = static_cast<Material*>(parent);
            // The position of a name is the slot number, so this list must keep the order of
            // Material's slot constants.
            static const char* const kSlots[Material::SLOT_COUNT] = {"DiffuseColor", "NormalMap", "SpecularColor",
                                                                     "ShininessExponent", "AmbientColor",
                                                                     "EmissiveColor", "ReflectionFactor"};
            for (int slot = 0; slot < Material::SLOT_COUNT; ++slot)
                if (connection.property == kSlots[slot])
                {
                    // The first texture connected to a slot stays; later ones are ignored.
                    if (!material->textures[slot])
                        material->textures[slot] = static_cast<Texture*>(child);
                    break;
                }
            break;
        }
        case Object::MESH:
        {
            Mesh* mesh = static_cast<Mesh*>(parent);
            if (child_type == Object::GEOMETRY)
            {
                // A mesh takes exactly one geometry, in contrast to materials, which are collected
                // in connection order.
                if (mesh->m_geometry)
                    return fail("Invalid mesh");
                mesh->m_geometry = static_cast<Geometry*>(child);
            }
            else if (child_type == Object::MATERIAL)
                mesh->m_materials.push_back(static_cast<Material*>(child));
            break;
        }
        case Object::CLUSTER:
        {
            if (child_type == Object::LIMB_NODE || child_type == Object::MESH || child_type == Object::NULL_NODE)
            {
                Cluster* cluster = static_cast<Cluster*>(parent);
                // The same node may be connected twice, but two different nodes for one cluster
                // fail the load.
                if (cluster->m_link && cluster->m_link != child)
                    return fail("Invalid cluster");
                cluster->m_link = child;
            }
            break;
        }
        case Object::SKIN:
        {
            if (child_type != Object::CLUSTER)
                break;
            Skin* skin = static_cast<Skin*>(parent);
            Cluster* cluster = static_cast<Cluster*>(child);
            skin->m_clusters.push_back(cluster);
            // A cluster belongs to one skin, because postprocessCluster follows this single back
            // link to find the geometry.
            if (cluster->m_skin)
                return fail("Invalid cluster");
            cluster->m_skin = skin;
            break;
        }
        case Object::BLEND_SHAPE:
        {
            if (child_type != Object::BLEND_SHAPE_CHANNEL)
                break;
            BlendShape* blend_shape = static_cast<BlendShape*>(parent);
            BlendShapeChannel* channel = static_cast<BlendShapeChannel*>(child);
            blend_shape->m_channels.push_back(channel);
            // As with clusters, the back link is single: a channel in a second blend shape fails
            // the load.
            if (channel->m_blend_shape)
                return fail("Invalid blend shape");
            channel->m_blend_shape = blend_shape;
            break;
        }
        case Object::BLEND_SHAPE_CHANNEL:
            if (child_type == Object::SHAPE)
                static_cast<BlendShapeChannel*>(parent)->m_shapes.push_back(static_cast<Shape*>(child));
            break;
        case Object::ANIMATION_LAYER:
            if (child_type == Object::ANIMATION_CURVE_NODE)
                static_cast<AnimationLayer*>(parent)->m_curve_nodes.push_back(static_cast<AnimationCurveNode*>(child));
            break;
        case Object::ANIMATION_CURVE_NODE:
        {
            if (child_type != Object::ANIMATION_CURVE)
                break;
            AnimationCurveNode* node = static_cast<AnimationCurveNode*>(parent);
            int channel = -1;
            // The property name tells which component the curve drives: x, y or z become channels
            // 0, 1 and 2. Curves connected through another name are left out.
            if (connection.property == "d|X")
                channel = 0;
            else if (connection.property == "d|Y")
                channel = 1;
            else if (connection.property == "d|Z")
                channel = 2;
            if (channel >= 0)
                node->channels[channel] = {static_cast<AnimationCurve*>(child), &connection};
            break;
        }
        default:
            break;
        }
    }
    return true;
}

// Creates the objects in three passes: collect the elements by id, build one object per id, then
// read the mesh geometries through the runner. After that the connections are resolved, and the
// steps that need them follow.
bool parseObjects(SceneImpl& scene, u64 flags, JobRunner runner, void* runner_user)
{
    const ElementImpl* objects = findTopLevel(scene, "Objects");
    // Without the section there is no root object either, so root() returns null for such a file.
    if (!objects)
        return true;
    Root* root = scene.makeObject<Root>(scene, *scene.m_root_element);
    std::strcpy(root->name, "RootNode");
    root->is_scene_node = true;
    // Nodes connected to id 0 hang directly under the root.
    root->id = 0;
    scene.m_root_object = root;
    scene.m_object_map[0] = {scene.m_root_element, root};

    for (const ElementImpl* child = objects->child; child; child = child->sibling)
    {
        if (!child->first_property || child->first_property->type != PROPERTY_LONG)
            return fail("Invalid");
        const u64 id = child->first_property->value.asU64();
        // When an id occurs twice the later element replaces the earlier one, but the id keeps its
        // first place in the order. This is why objects are built in a second loop: by then the
        // final element of each id is known.
        const auto [entry, inserted] = scene.m_object_map.insert_or_assign(id, ObjectPair{child, nullptr});
        if (inserted)
            scene.m_object_order.push_back(id);
        (void)entry;
    }

    std::vector<GeometryJob> jobs;
    for (const u64 id : scene.m_object_order)
    {
        if (id == 0)
            continue; // the root's entry (an "Objects" child with id 0 only replaced its element)
        // The entry exists since the first pass, so nothing is inserted here and the reference
        // stays valid while the object is built.
        ObjectPair& pair = scene.m_object_map[id];
        const ElementImpl& element = *pair.element;
        const PropertyImpl* second = element.first_property ? element.first_property->next : nullptr;
        const PropertyImpl* third = second ? second->next : nullptr;
        Object* object = nullptr;
        if (element.id == "Geometry")
        {
            // What a geometry is stands in its last property. The loop is entered with a non-null
            // pointer, because the first pass demanded an id property.
            const PropertyImpl* last = element.first_property;
            while (last->next)
                last = last->next;
            if (last->value == "Mesh" && !(flags & LOAD_IGNORE_GEOMETRY))
            {
                // The object is created here, on the loading thread, since the arena and m_owned
                // have no locking. The job just fills it.
                Geometry* geometry = scene.makeObject<Geometry>(scene, element);
                jobs.push_back({&element, (flags & LOAD_TRIANGULATE) != 0, geometry, id, false, ""});
            }
            else if (last->value == "Shape" && !(flags & LOAD_IGNORE_GEOMETRY))
                object = scene.makeObject<Shape>(scene, element);
        }
        else if (element.id == "Material")
        {
            Material* material = nullptr;
            if (!parseMaterial(scene, element, &material))
                return false;
            object = material;
        }
        else if (element.id == "AnimationStack")
        {
            AnimationStack* stack = scene.makeObject<AnimationStack>(scene, element);
            scene.m_animation_stacks.push_back(stack);
            object = stack;
        }
        else if (element.id == "AnimationLayer")
            object = scene.makeObject<AnimationLayer>(scene, element);
        else if (element.id == "AnimationCurve")
        {
            AnimationCurve* curve = nullptr;
            if (!parseAnimationCurve(scene, element, &curve))
                return false;
            object = curve;
        }
        else if (element.id == "AnimationCurveNode")
            object = scene.makeObject<AnimationCurveNode>(scene, element);
        else if (element.id == "Deformer")
        {
            if (third && third->value == "Cluster")
            {
                Cluster* cluster = nullptr;
                if (!parseCluster(scene, element, &cluster))
                    return false;
                object = cluster;
            }
            else if (third && third->value == "Skin")
                object = scene.makeObject<Skin>(scene, element);
            else if (third && third->value == "BlendShape" && !(flags & LOAD_IGNORE_BLEND_SHAPES))
                object = scene.makeObject<BlendShape>(scene, element);
            else if (third && third->value == "BlendShapeChannel" && !(flags & LOAD_IGNORE_BLEND_SHAPES))
                object = scene.makeObject<BlendShapeChannel>(scene, element);
        }
        else if (element.id == "NodeAttribute")
        {
            NodeAttribute* attribute = scene.makeObject<NodeAttribute>(scene, element);
            attribute->attribute_type = firstPropertyOfChild(element, "TypeFlags");
            object = attribute;
        }
        else if (element.id == "Model")
        {
            if (third && third->value == "Mesh")
            {
                Mesh* mesh = scene.makeObject<Mesh>(scene, element);
                mesh->is_scene_node = true;
                scene.m_meshes.push_back(mesh);
                object = mesh;
            }
            else if (third && third->value == "LimbNode")
            {
                object = scene.makeObject<LimbNode>(scene, element);
                object->is_scene_node = true;
            }
            else if (third)
            {
                // Any other kind of model becomes a plain node, so that its children and its
                // animation still have something to connect to. Without a third property no object
                // is made.
                object = scene.makeObject<NullNode>(scene, element);
                object->is_scene_node = true;
            }
        }
        else if (element.id == "Texture")
        {
            Texture* texture = scene.makeObject<Texture>(scene, element);
            texture->filename = firstPropertyOfChild(element, "FileName");
            texture->media = firstPropertyOfChild(element, "Media");
            texture->relative_filename = firstPropertyOfChild(element, "RelativeFilename");
            object = texture;
        }
        else if (element.id == "Video")
        {
            const Element* content = Object::findChild(element, "Content");
            const Element* filename = Object::findChild(element, "Filename");
            // Embedded media needs a string name, binary content and a string file name; otherwise
            // the element is skipped. No object results, just an entry in m_videos.
            if (second && second->type == PROPERTY_STRING && content && content->firstProperty() &&
                content->firstProperty()->typeCode() == PROPERTY_BINARY && filename && filename->firstProperty() &&
                filename->firstProperty()->typeCode() == PROPERTY_STRING)
                scene.m_videos.push_back(
                    {filename->firstProperty()->rawValue(), content->firstProperty()->rawValue(), second->value});
        }
        else if (element.id == "Pose")
            object = parsePose(scene, element);
        // Elements that produced nothing keep their null entry in the map and do not appear in the
        // object list.
        if (object)
        {
            pair.object = object;
            scene.m_object_list.push_back(object);
            object->id = id;
        }
    }

    if (!jobs.empty())
    {
        (runner ? runner : runJobsInOrder)(runGeometryJob, runner_user, jobs.data(), u32(sizeof(GeometryJob)),
                                           u32(jobs.size()));
        // The runner must have finished every job when it returns, as results are read at once.
        // They are taken in file order, so the reported error is that of the first failed geometry
        // whatever order the jobs ran in.
        for (const GeometryJob& job : jobs)
        {
            if (job.failed)
                return fail(job.error);
            scene.m_object_map[job.id].object = job.geometry;
            scene.m_object_list.push_back(job.geometry);
            job.geometry->id = job.id;
        }
    }

    // The geometries have just entered the map; any earlier and their connections would have been
    // passed over as unknown.
    if (!resolveConnections(scene))
        return false;

    // Clusters and channels need the point-to-vertex lists of the geometries, which do not exist
    // when geometry is ignored. Poses are linked in the same loop and so stay unlinked then as
    // well.
    if (!(flags & LOAD_IGNORE_GEOMETRY))
    {
        for (const u64 id : scene.m_object_order)
        {
            Object* object = scene.objectOf(id);
            if (!object)
                continue;
            if (object->type() == Object::CLUSTER)
            {
                if (!postprocessCluster(scene, *static_cast<Cluster*>(object)))
                    return fail("Failed to postprocess cluster");
            }
            else if (object->type() == Object::BLEND_SHAPE_CHANNEL)
            {
                if (!postprocessChannel(scene, *static_cast<BlendShapeChannel*>(object)))
                    return fail("Failed to postprocess blend shape channel");
            }
            else if (object->type() == Object::POSE)
            {
                Pose* pose = static_cast<Pose*>(object);
                // A pose without a node id has nothing to be linked to.
                if (!pose->node_id.begin)
                    continue;
                Object* node = scene.objectOf(pose->node_id.asU64());
                pose->m_node = node;
                // Only meshes keep a link back to their pose; for other nodes the pose alone knows
                // its node.
                if (node && node->type() == Object::MESH)
                    static_cast<Mesh*>(node)->m_pose = pose;
            }
        }
    }
    return true;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Object operations

Object::Object(const Scene& owner, const Element& source) : element(&source), scene(&owner)
{
    // An object's name is the second property of its element, after the id. It is cut to the size
    // of the name buffer.
    const Property* first = source.firstProperty();
    const Property* second = first ? first->nextProperty() : nullptr;
    if (second)
        second->rawValue().copyString(name, int(sizeof(name)));
}

const Element* Object::findChild(const Element& element, const char* name)
{
    // Looks at direct children only and returns the first match, or null.
    for (const Element* child = element.firstChild(); child; child = child->nextSibling())
        if (child->name() == name)
            return child;
    return nullptr;
}

const Element* Object::findProperty70(const char* name) const
{
    const Element* properties = element ? findChild(*element, "Properties70") : nullptr;
    if (!properties)
        return nullptr;
    // Entries are found by their first property, which holds the key. The entry itself is
    // returned; its value starts at property 4.
    for (const Element* child = properties->firstChild(); child; child = child->nextSibling())
        if (child->firstProperty() && child->firstProperty()->rawValue() == name)
            return child;
    return nullptr;
}

namespace
{
u64 elementId(const Object& object)
{
    // Taken from the element and not from the object's id field, which the load fills in after
    // construction. The root's element has no properties and gives 0.
    const Property* first = object.element ? object.element->firstProperty() : nullptr;
    return first ? first->rawValue().asU64() : 0;
}
} // namespace

// Returns the index-th object of the wanted type that is connected to this one, counted in
// connection order: index 0 is the first match and 1 the second. A null property accepts any
// connection, otherwise its property must match. The list is scanned on each call, so a loop over
// all children costs children times connections.
Object* Object::linkedChild(Type wanted, const char* property, int index) const
{
    const SceneImpl& s = impl(*scene);
    const u64 own = elementId(*this);
    int left = index;
    for (const Connection& connection : s.m_connections)
    {
        if (connection.to != own || connection.from == 0)
            continue;
        Object* child = s.objectOf(connection.from);
        if (!child || child->type() != wanted)
            continue;
        if (property && !(connection.property == property))
            continue;
        if (left == 0)
            return child;
        --left;
    }
    return nullptr;
}

Object* Object::linkedParent(Type wanted) const
{
    const SceneImpl& s = impl(*scene);
    const u64 own = elementId(*this);
    for (const Connection& connection : s.m_connections)
    {
        // Connections to id 0 are skipped, so the root is not reported as a parent.
        if (connection.from != own || connection.to == 0)
            continue;
        Object* parent = s.objectOf(connection.to);
        // With several parents of the wanted type, the first connected one is returned.
        if (parent && parent->type() == wanted)
            return parent;
    }
    return nullptr;
}

ValueRange Texture::embeddedData() const
{
    // A texture without a media name must not match a video with an empty one, so the search is
    // not even started.
    if (!media.begin || media.begin == media.end)
        return media;
    for (const Video& video : impl(*scene).m_videos)
        if (sameBytes(video.media, media))
            return video.content;
    return {};
}

// Frees the nodes that readGeometryObject allocated with new[]. The heads of the lists are
// elements of to_new_vertices and go with that vector. This runs because SceneImpl destroys its
// objects explicitly.
Geometry::~Geometry()
{
    for (NewVertex* block : m_new_vertex_blocks)
        delete[] block;
}

const AnimationLayer* AnimationStack::layer(int index) const
{
    return static_cast<const AnimationLayer*>(linkedChild(ANIMATION_LAYER, nullptr, index));
}

const AnimationCurveNode* AnimationLayer::curveNode(const Object& bone, const char* property) const
{
    // Both the node and the property must match. The bone is compared by address, which
    // resolveConnections has set.
    for (const AnimationCurveNode* node : m_curve_nodes)
        if (node->m_bone == &bone && node->bone_link_property == property)
            return node;
    return nullptr;
}

// Takes the constant values for x, y and z from the element. nodeLocalTransform uses them for
// channels that have no usable curve.
AnimationCurveNode::AnimationCurveNode(const Scene& owner, const Element& source) : Object(owner, source)
{
    static const char* const kNames[3] = {"d|X", "d|Y", "d|Z"};
    for (int i = 0; i < 3; ++i)
    {
        const Element* property = findProperty70(kNames[i]);
        const Property* value = property ? propertyAt(*property, 4) : nullptr;
        if (value)
            default_values[i] = float(value->rawValue().asDouble());
    }
}

// Evaluates the three channels at a time in seconds. Each is interpolated linearly between its
// neighbouring keys, held constant outside them, or replaced by its default when it has no curve.
// Key times are assumed to ascend.
Vec3 AnimationCurveNode::nodeLocalTransform(double time) const
{
    // Clamped because a large time in seconds can exceed 64 bits once it is expressed in ticks.
    const i64 t = clampToI64(time * kTicksPerSecond);
    float result[3];
    for (int c = 0; c < 3; ++c)
    {
        const AnimationCurve* curve = channels[c].curve;
        if (!curve || curve->times.empty() || curve->times.size() != curve->values.size())
        {
            result[c] = default_values[c];
            continue;
        }
        const std::vector<i64>& times = curve->times;
        const std::vector<float>& values = curve->values;
        // Limits the time to the first and last key, so nothing is extrapolated: before the first
        // key its value holds, after the last key that one's.
        const i64 at = std::min(std::max(t, times.front()), times.back());
        // Searches for the first key, from the second on, that is not before the time. With keys
        // at 0, 100 and 200 and a time of 150, i stops at 2 and the value lies between keys 1 and
        // 2.
        size_t i = 1;
        while (i < times.size() && times[i] < at)
            ++i;
        // Reached when the curve has a single key: i begins at 1, which is already past the end,
        // and that key's value is the answer.
        if (i >= times.size())
        {
            result[c] = i == 1 ? values[0] : values.back();
            continue;
        }
        // The subtraction is done in double, since the difference of two 64-bit times could
        // overflow.
        const double span = double(times[i]) - double(times[i - 1]);
        // Two keys at the same time would mean a division by zero below; the later one's value is
        // used.
        if (!(span > 0))
        {
            result[c] = values[i];
            continue;
        }
        // The position between the two keys, from 0 to 1. In the example above it is (150 - 100) /
        // 100 = 0.5, the mean of both values.
        const float x = float((double(at) - double(times[i - 1])) / span);
        result[c] = (1 - x) * values[i - 1] + x * values[i];
    }
    return Vec3{double(result[0]), double(result[1]), double(result[2])};
}

Matrix Mesh::geometricMatrix() const
{
    // Reads a three-part property, starting at its fifth value. If any part is missing the
    // fallback is used as a whole: zero for translation and rotation, one for scaling.
    auto read = [this](const char* key, Vec3 fallback) {
        const Element* property = findProperty70(key);
        const Property* x = property ? propertyAt(*property, 4) : nullptr;
        const Property* y = x ? x->nextProperty() : nullptr;
        const Property* z = y ? y->nextProperty() : nullptr;
        if (!z)
            return fallback;
        return Vec3{x->rawValue().asDouble(), y->rawValue().asDouble(), z->rawValue().asDouble()};
    };
    const Vec3 translation = read("GeometricTranslation", Vec3{0, 0, 0});
    const Vec3 rotation = read("GeometricRotation", Vec3{0, 0, 0});
    Vec3 scaling = read("GeometricScaling", Vec3{1, 1, 1});
    // Scaling is rounded to float precision, as the material factors are.
    scaling = Vec3{double(float(scaling.x)), double(float(scaling.y)), double(float(scaling.z))};
    // Geometric rotation uses order 0, and the translation then goes into entries 12 to 14.
    Matrix m = rotationMatrix(rotation, 0);
    m.m[12] = translation.x;
    m.m[13] = translation.y;
    m.m[14] = translation.z;
    const double diagonal[4] = {scaling.x, scaling.y, scaling.z, 1};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m.m[4 * i + j] *= diagonal[j];
    return m;
}

// ---------------------------------------------------------------------------------------------
// Geometry

namespace
{
// The number of polygons of a raw polygon-vertex list and the entries of each.
std::vector<int> polygonSizes(const std::vector<int>& polygon_vertex_index)
{
    // Cuts the list exactly as triangulate does, including the tail without a closing entry, so
    // that entry k belongs to the same polygon in both. 0, 1, 2, -4, 4, 5, -7 gives the sizes 4
    // and 3.
    std::vector<int> sizes;
    int count = 0;
    for (const int entry : polygon_vertex_index)
    {
        ++count;
        if (entry < 0)
        {
            sizes.push_back(count);
            count = 0;
        }
    }
    if (count > 0)
        sizes.push_back(count);
    return sizes;
}

// Gives each triangle the material index of its polygon. It needs the raw list, because the file
// stores one index per polygon and not per triangle.
bool readMaterials(const Element& element, const std::vector<int>& polygon_vertex_index, Geometry* geometry)
{
    const Element* layer = Object::findChild(element, "LayerElementMaterial");
    if (!layer)
        return true;
    // A layer without material indices carries nothing and is taken as absent, as the other
    // layers without data are.
    const Element* materials = Object::findChild(*layer, "Materials");
    if (!materials || !materials->firstProperty())
        return true;
    const Element* mapping = Object::findChild(*layer, "MappingInformationType");
    const Element* reference = Object::findChild(*layer, "ReferenceInformationType");
    if (!mapping || !reference)
        return fail("Invalid LayerElementMaterial");
    const ValueRange mapping_text = mapping->firstProperty() ? mapping->firstProperty()->rawValue() : ValueRange{};
    const ValueRange reference_text =
        reference->firstProperty() ? reference->firstProperty()->rawValue() : ValueRange{};
    if (mapping_text == "ByPolygon" && reference_text == "IndexToDirect")
    {
        std::vector<int> per_polygon;
        if (!readIntVector(*materials->firstProperty(), &per_polygon))
            return fail("Failed to parse material indices");
        if (per_polygon.empty())
            return true;
        geometry->m_materials.reserve(geometry->m_vertices.size() / 3);
        const std::vector<int> sizes = polygonSizes(polygon_vertex_index);
        // Each polygon needs an entry, or the loop below would read past the list. Surplus entries
        // are ignored.
        if (per_polygon.size() < sizes.size())
            return fail("Failed to parse material indices");
        // A polygon with n corners adds its index n - 2 times, once per triangle of the fan; one
        // with fewer than three corners adds none. A quad with material 5 gives 5, 5.
        for (size_t k = 0; k < sizes.size(); ++k)
            for (int t = 0; t < sizes[k] - 2; ++t)
                geometry->m_materials.push_back(per_polygon[k]);
        return true;
    }
    // One material for the whole geometry: the list is left empty.
    if (mapping_text == "AllSame")
        return true;
    return fail("Mapping not supported");
}

// Reads up to four UV sets. Each layer is expanded to one item per polygon entry and then picked
// through to_old_indices into one item per final vertex.
bool readUVs(const Element& element, const std::vector<int>& polygon_vertex_index, const std::vector<int>& to_old_indices,
             Geometry* geometry, std::vector<float>* scratch)
{
    for (const Element* layer = element.firstChild(); layer; layer = layer->nextSibling())
    {
        if (!(layer->name() == "LayerElementUV"))
            continue;
        // The layer's first property is its set number, taken as 0 when absent. Sets beyond the
        // four slots are skipped without an error, and a repeated number replaces the earlier set.
        const int set = layer->firstProperty() ? layer->firstProperty()->rawValue().asInt() : 0;
        if (set < 0 || set > 3)
            continue;
        std::vector<Vec2> data;
        std::vector<int> indices;
        int mapping = MAPPING_BY_POLYGON_VERTEX;
        if (!readLayer(*layer, "UV", "UVIndex", &data, &indices, &mapping, scratch))
            return fail("Invalid UVs");
        // A first index of -1 is taken to mean that the layer is unused, and the set stays empty.
        if (data.empty() || (!indices.empty() && indices[0] == -1))
            continue;
        std::vector<Vec2> expanded;
        if (!expandLayer(&expanded, mapping, data, indices, polygon_vertex_index))
            return fail("Invalid UVs");
        std::vector<Vec2>& uvs = geometry->m_uvs[set];
        // Filled with zeros first, so vertices whose entry lies beyond the expanded data get (0,
        // 0).
        uvs.assign(to_old_indices.size(), Vec2{});
        for (size_t i = 0; i < to_old_indices.size(); ++i)
        {
            const int at = to_old_indices[i];
            if (at >= 0 && size_t(at) < expanded.size())
                uvs[i] = expanded[size_t(at)];
        }
    }
    return true;
}

bool readTangents(const Element& element, const std::vector<int>& polygon_vertex_index,
                  const std::vector<int>& to_old_indices, Geometry* geometry, std::vector<float>* scratch)
{
    const Element* layer = Object::findChild(element, "LayerElementTangents");
    if (!layer)
        layer = Object::findChild(element, "LayerElementTangent");
    if (!layer)
        return true;
    // Both the singular and the plural names occur. Which one the data child uses decides the name
    // of its index child too.
    const bool plural = Object::findChild(*layer, "Tangents") != nullptr;
    std::vector<Vec3> data;
    std::vector<int> indices;
    int mapping = MAPPING_BY_POLYGON_VERTEX;
    if (!readLayer(*layer, plural ? "Tangents" : "Tangent", plural ? "TangentsIndex" : "TangentIndex", &data,
                   &indices, &mapping, scratch))
        return fail("Invalid tangets");
    if (data.empty())
        return true;
    // Expanded directly into the geometry, one item per polygon entry, and then rearranged in
    // place to one per final vertex.
    if (!expandLayer(&geometry->m_tangents, mapping, data, indices, polygon_vertex_index))
        return fail("Invalid tangets");
    remapToVertices(&geometry->m_tangents, to_old_indices);
    return true;
}

bool readColors(const Element& element, const std::vector<int>& polygon_vertex_index,
                const std::vector<int>& to_old_indices, Geometry* geometry, std::vector<float>* scratch)
{
    const Element* layer = Object::findChild(element, "LayerElementColor");
    if (!layer)
        return true;
    std::vector<Vec4> data;
    std::vector<int> indices;
    int mapping = MAPPING_BY_POLYGON_VERTEX;
    if (!readLayer(*layer, "Colors", "ColorIndex", &data, &indices, &mapping, scratch))
        return fail("Invalid colors");
    // No data means no colours: m_colors stays empty, which differs from a list of zero colours.
    if (data.empty())
        return true;
    std::vector<Vec4> expanded;
    if (!expandLayer(&expanded, mapping, data, indices, polygon_vertex_index))
        return fail("Invalid colors");
    geometry->m_colors.assign(to_old_indices.size(), Vec4{});
    for (size_t i = 0; i < to_old_indices.size(); ++i)
    {
        const int at = to_old_indices[i];
        if (at >= 0 && size_t(at) < expanded.size())
            geometry->m_colors[i] = expanded[size_t(at)];
    }
    return true;
}

// Follows the same steps as the tangents. The result is also what postprocessShape takes as the
// base for its normal offsets.
bool readNormals(const Element& element, const std::vector<int>& polygon_vertex_index,
                 const std::vector<int>& to_old_indices, Geometry* geometry, std::vector<float>* scratch)
{
    const Element* layer = Object::findChild(element, "LayerElementNormal");
    if (!layer)
        return true;
    std::vector<Vec3> data;
    std::vector<int> indices;
    int mapping = MAPPING_BY_POLYGON_VERTEX;
    if (!readLayer(*layer, "Normals", "NormalsIndex", &data, &indices, &mapping, scratch))
        return fail("Invalid normals");
    if (data.empty())
        return true;
    if (!expandLayer(&geometry->m_normals, mapping, data, indices, polygon_vertex_index))
        return fail("Invalid normals");
    remapToVertices(&geometry->m_normals, to_old_indices);
    return true;
}
} // namespace

// Fills a geometry from its element: points and polygons first, then the final vertices and the
// lists that lead from points to them, then the layers. It may run on a worker thread, so it
// touches nothing but its own geometry, local buffers and the thread's error text.
bool readGeometryObject(const Element& element, bool triangulate_polygons, Geometry* geometry)
{
    const Element* vertices = Object::findChild(element, "Vertices");
    // A geometry without points is valid and stays empty, while points without polygons are an
    // error.
    if (!vertices || !vertices->firstProperty())
        return true;
    const Element* polygons = Object::findChild(element, "PolygonVertexIndex");
    if (!polygons || !polygons->firstProperty())
        return fail("Indices missing");
    std::vector<float> scratch;
    std::vector<Vec3> points;
    std::vector<int> raw;
    if (!readVec3Vector(*vertices->firstProperty(), &points, &scratch))
        return fail("Failed to parse vertices");
    if (!readIntVector(*polygons->firstProperty(), &raw))
        return fail("Failed to parse indices");
    // Checked once for the whole list, so that the code below can index points and seen without a
    // test. The complement of a negative int is never negative, which makes the conversion to
    // size_t sound.
    for (const int entry : raw)
    {
        const int point = entry < 0 ? ~entry : entry;
        if (size_t(point) >= points.size())
            return fail("Vertex index out of range");
    }

    std::vector<int> to_old_indices;
    if (triangulate_polygons)
    {
        triangulate(raw, &geometry->to_old_vertices, &to_old_indices);
        const size_t n = geometry->to_old_vertices.size();
        geometry->m_vertices.resize(n);
        geometry->m_indices.resize(n);
        for (size_t i = 0; i < n; ++i)
        {
            geometry->m_vertices[i] = points[size_t(geometry->to_old_vertices[i])];
            // The new list numbers the vertices in sequence and marks every third as the end of
            // its triangle: 0, 1, -3, 3, 4, -6, where -3 is the complement of 2.
            geometry->m_indices[i] = i % 3 == 2 ? -int(i) - 1 : int(i);
        }
    }
    else
    {
        // Points and polygon list are kept as they are. The positions are the identity here, so
        // layer data comes out with one item per polygon entry.
        geometry->m_vertices = points;
        geometry->m_indices = raw;
        geometry->to_old_vertices.resize(raw.size());
        to_old_indices.resize(raw.size());
        for (size_t i = 0; i < raw.size(); ++i)
        {
            geometry->to_old_vertices[i] = raw[i] < 0 ? ~raw[i] : raw[i];
            to_old_indices[i] = int(i);
        }
    }

    // Each control point's list of the vertices it became: the head in to_new_vertices, further
    // nodes in one block owned by the geometry.
    geometry->to_new_vertices.assign(points.size(), NewVertex{});
    // The last node of each point's list, so that appending keeps ascending order without walking
    // the list.
    std::vector<NewVertex*> tails(points.size(), nullptr);
    const size_t vertex_count = geometry->to_old_vertices.size();
    // Counts the vertices that are not the first of their point. The nodes then fit one block of
    // exactly this size, which never moves, so the next pointers into it stay valid.
    size_t extra = 0;
    {
        std::vector<char> seen(points.size(), 0);
        for (size_t i = 0; i < vertex_count; ++i)
        {
            const size_t point = size_t(geometry->to_old_vertices[i]);
            if (seen[point])
                ++extra;
            seen[point] = 1;
        }
    }
    NewVertex* block = extra ? new NewVertex[extra] : nullptr;
    // From here on the geometry owns the block and frees it in its destructor.
    if (block)
        geometry->m_new_vertex_blocks.push_back(block);
    size_t used = 0;
    for (size_t i = 0; i < vertex_count; ++i)
    {
        const size_t point = size_t(geometry->to_old_vertices[i]);
        NewVertex& head = geometry->to_new_vertices[point];
        // An index of -1 means that the point has no vertex yet, and the head in the vector takes
        // the first one. With the points 0, 1, 2, 0, 2, 3, extra is 2: point 0 gets the list 0, 3
        // and point 2 the list 2, 4.
        if (head.index == -1)
        {
            head.index = int(i);
            tails[point] = &head;
            continue;
        }
        NewVertex* node = &block[used++];
        node->index = int(i);
        tails[point]->next = node;
        tails[point] = node;
    }

    // The layer readers get the raw polygon list and not m_indices, since the file stores its
    // layers in terms of the original polygons. The first failure ends the read with its own
    // message.
    if (!readMaterials(element, raw, geometry))
        return false;
    if (!readUVs(element, raw, to_old_indices, geometry, &scratch))
        return false;
    if (!readTangents(element, raw, to_old_indices, geometry, &scratch))
        return false;
    if (!readColors(element, raw, to_old_indices, geometry, &scratch))
        return false;
    if (!readNormals(element, raw, to_old_indices, geometry, &scratch))
        return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Load entry

namespace
{
// Copies the data, recognises the format, builds the tree and then the scene from it. The result
// is either a complete scene that the caller owns or null with the message set; a half-built scene
// is destroyed on each failing path.
Scene* load(const u8* data, int size, u64 flags, JobRunner runner, void* runner_user)
{
    if (!data || size < 0)
    {
        setError("No data");
        return nullptr;
    }
    SceneImpl* scene = new SceneImpl;
    try
    {
        // The copy ends in a zero byte that no value covers: text numbers stop there at the latest.
        scene->m_data.resize(size_t(size) + 1);
        std::memcpy(scene->m_data.data(), data, size_t(size));
        scene->m_data[size_t(size)] = 0;
        const u8* copy = scene->m_data.data();
        const ElementImpl* root = nullptr;
        static const char kMagic[] = "Kaydara FBX Binary";
        // The length test comes first so that the comparison stays inside the data. Whatever lacks
        // the signature is treated as text; an empty input therefore gives a scene with an empty
        // tree.
        if (size >= 18 && std::memcmp(copy, kMagic, 18) == 0)
        {
            if (size < 27)
            {
                setError("Reading past the end");
                scene->destroy();
                return nullptr;
            }
            const u32 version = readLE32(copy + 23);
            BinaryTokenizer tokenizer(copy, u64(size), version, scene->m_arena);
            root = tokenizer.parse();
            // Tested after parsing, so for a version that is too old this message replaces
            // whatever the tokenizer reported.
            if (version < 6200)
            {
                setError("Unsupported FBX file format version. Minimum supported version is 6.2");
                scene->destroy();
                return nullptr;
            }
        }
        else
        {
            TextTokenizer tokenizer(copy, u64(size), scene->m_arena);
            root = tokenizer.parse();
        }
        if (!root)
        {
            scene->destroy();
            return nullptr;
        }
        // Must be set before the next line, as the parsers find their sections through it.
        scene->m_root_element = root;
        // Connections are read before objects because parseObjects resolves them at its end.
        // Evaluation stops at the first failure, so its message is kept.
        if (!parseConnections(*scene) || !parseTakes(*scene) || !parseObjects(*scene, flags, runner, runner_user))
        {
            scene->destroy();
            return nullptr;
        }
        parseGlobalSettings(*scene);
        return scene;
    }
    catch (...)
    {
        // Reached when an allocation fails anywhere above. The scene exists by then, as it is
        // created before the try block, and destroying it releases what was built.
        setError("Out of memory");
        scene->destroy();
        return nullptr;
    }
}
} // namespace

Scene* LoadScene(const u8* data, int size, u64 flags, JobRunner runner, void* runner_user)
{
    // Warnings and their counter belong to one load and are reset here. The error text is left
    // alone until something fails.
    t_warning.clear();
    t_miscountedArrays = 0;
    try
    {
        Scene* scene = load(data, size, flags, runner, runner_user);
        // The first array has its own line from noteMiscount, hence the count less one: 3 such
        // arrays give the line for the first and "2 more".
        if (t_miscountedArrays > 1)
            t_warning += std::to_string(t_miscountedArrays - 1) +
                         " more arrays declare another item count than they hold\n";
        return scene;
    }
    catch (...)
    {
        // Catches what load does not, such as a failure to allocate the scene object itself, so
        // that no exception leaves the library through this function.
        setError("Out of memory");
        return nullptr;
    }
}
} // namespace ofbx
