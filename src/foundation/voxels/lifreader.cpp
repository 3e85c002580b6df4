#include "foundation/voxels/lifreader.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <type_traits>

#include <pugixml.hpp>

#include "logging.h"
#include "misc/checkedsize.h"
#include "misc/numberlocale.h"
#include "misc/utf8.h"
#include "projectfileio/datatypes.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbsourcename.h"

namespace
{

constexpr int32_t kTestValue = 0x70;
constexpr size_t kHeaderFixedSize = 13;   // test value, length L, one byte, XML length
constexpr int64_t kHeaderLengthStart = 8; // L counts the bytes from here
constexpr int64_t kHeaderXmlSkip = 5;     // the byte and the XML length before the XML
// The most XML the header may hold: 1 GiB, some 35,000 images of LAS X's element XML (a file of
// 2,400 images holds 68 MB). It is read whole and parsed into a tree, which takes about twice
// as much memory again.
constexpr int64_t kMaxXmlBytes = int64_t(1) << 30;
// A memory block's ID is a short name ("MemBlock_233"); a longer one is a damaged length field.
constexpr int64_t kMaxBlockIdLength = 4096;
// The other images a line names one by one; the rest are counted.
constexpr size_t kMaxImagesNamed = 16;

// The axes by their DimID.
constexpr int64_t kDimX = 1;
constexpr int64_t kDimY = 2;
constexpr int64_t kDimZ = 3;
constexpr int64_t kDimT = 4;

constexpr const char* kMicrometres = "\xCE\xBCm";

// Reading planes. A span of the file is read whole when it is at most kMaxSpan bytes and reading
// its parts one by one would cost more: each read counts as kReadCost bytes besides its own.
// Planes whose voxels lie among one another's are gathered together, up to kGatheredBytes of
// planes at a time, when one plane's voxels spread over more than kSpread times their bytes.
constexpr int64_t kMaxSpan = int64_t(8) << 20;
constexpr int64_t kReadCost = int64_t(8) << 10;
constexpr int64_t kGatheredBytes = int64_t(64) << 20;
constexpr int64_t kSpread = 4;

int32_t Int32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

int64_t Int64(const uint8_t* p)
{
    return int64_t(uint64_t(uint32_t(Int32(p))) | uint64_t(uint32_t(Int32(p + 4))) << 32);
}

// A message at a level, followed by its source location.
void Report(int level, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Report(int level, int line, const char* format, ...)
{
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    Print(level, "%s", text);
    PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, line);
}

// printf into a string, as the warnings of an image are kept until it is chosen.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

bool ReadAt(const SB::FileHandle& file, uint64_t fileSize, uint64_t position, void* buffer, size_t size)
{
    if (position > fileSize || size > fileSize - position)
        return false;
    file.Seek(size_t(position));
    size_t read = 0;
    return file.Read(static_cast<char*>(buffer), size, &read) && read == size;
}

std::vector<pugi::xml_node> ElementChildren(const pugi::xml_node& node)
{
    std::vector<pugi::xml_node> children;
    for (const pugi::xml_node& child : node.children())
        if (child.type() == pugi::node_element)
            children.push_back(child);
    return children;
}

// An attribute as a whole number in [minimum, maximum]: absent gives fallback; anything else
// (a text that is not such a number) gives false.
bool ReadInteger(const pugi::xml_node& node, const char* name, int64_t minimum, int64_t maximum,
                 int64_t fallback, int64_t& value)
{
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute)
    {
        value = fallback;
        return true;
    }
    const char* text = attribute.value();
    errno = 0;
    char* end = nullptr;
    const long long parsed = NumberLocale::StrToLL(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || parsed < minimum || parsed > maximum)
        return false;
    value = parsed;
    return true;
}

// A whole text as a decimal number ("3.689986e-004", "1.007000e+001"); white space around it is
// allowed.
bool ReadNumber(const char* text, double& value)
{
    char* end = nullptr;
    value = NumberLocale::StrToD(text, &end);
    if (end == text)
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')
        ++end;
    return *end == '\0';
}

// Micrometres per unit of a length, 0 for a unit that is not a length ("s" of a time axis). A
// length without a unit is in metres, as LIF files give lengths.
double MicrometresPer(const std::string& unit)
{
    if (unit.empty() || unit == "m")
        return 1e6;
    if (unit == "mm")
        return 1e3;
    if (unit == "um" || unit == "\xC2\xB5m" || unit == kMicrometres)
        return 1.0;
    if (unit == "nm")
        return 1e-3;
    return 0.0;
}

// The name of an axis by its DimID, as the run's lines give it.
std::string AxisName(int64_t id)
{
    switch (id)
    {
    case kDimX:
        return "X";
    case kDimY:
        return "Y";
    case kDimZ:
        return "Z";
    case kDimT:
        return "T";
    case 5:
        return "emission wavelength";
    case 9:
        return "excitation wavelength";
    case 10:
        return "mosaic tile";
    default:
        return "DimID " + std::to_string(id);
    }
}

// UTF-16LE code units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromUtf16(const uint8_t* data, size_t units)
{
    std::string out;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i)
    {
        const uint32_t unit = uint32_t(data[2 * i]) | uint32_t(data[2 * i + 1]) << 8;
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units)
        {
            const uint32_t low = uint32_t(data[2 * i + 2]) | uint32_t(data[2 * i + 3]) << 8;
            if (low >= 0xDC00 && low < 0xE000)
            {
                SB::AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        SB::AppendUtf8(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return out;
}

struct Block
{
    int64_t offset = 0; // file offset of the data
    int64_t size = 0;   // bytes of data
    int64_t again = -1; // the data offset of a second block of the same ID, -1 when there is none
};

// Walks the memory blocks from position to the end of the file, by ID. A block that does not fit
// in the file ends the walk with a warning: the blocks before it are kept, and an image whose
// block is missing cannot be read. Of two blocks of one ID the first is kept and the second
// noted: an image that names that ID cannot be read. False (logged) when an ID cannot be read.
bool MapBlocks(const SB::FileHandle& file, const std::string& path, int64_t position, int32_t version,
               std::map<std::string, Block>& blocks)
{
    const uint64_t fileSize = file.GetSize();
    const size_t sizeWidth = version == 1 ? 4 : 8;
    const size_t fixedSize = 4 + 4 + 1 + sizeWidth + 1 + 4;
    std::vector<uint8_t> id;
    while (uint64_t(position) < fileSize)
    {
        uint8_t fixed[4 + 4 + 1 + 8 + 1 + 4];
        if (!ReadAt(file, fileSize, uint64_t(position), fixed, fixedSize))
        {
            Report(PRINT_WARNING, __LINE__,
                   "The LIF file %s ends inside the header of a memory block at offset %" PRId64
                   " (%zu bytes needed, %" PRIu64 " left): the blocks from there on are missing.",
                   path.c_str(), position, fixedSize, fileSize - uint64_t(position));
            return true;
        }
        const int64_t memorySize = version == 1 ? int64_t(uint32_t(Int32(fixed + 9))) : Int64(fixed + 9);
        const int64_t idLength = Int32(fixed + 9 + sizeWidth + 1);
        const int64_t idStart = position + int64_t(fixedSize);
        const int64_t left = int64_t(fileSize) - idStart;
        if (idLength < 0 || idLength > kMaxBlockIdLength || 2 * idLength > left || memorySize < 0 ||
            memorySize > left - 2 * idLength)
        {
            Report(PRINT_WARNING, __LINE__,
                   "The LIF memory block at offset %" PRId64 " of %s claims an ID of %" PRId64
                   " characters and %" PRId64 " bytes of data; %" PRId64
                   " bytes are left in the file: the blocks from there on are missing.",
                   position, path.c_str(), idLength, memorySize, left);
            return true;
        }
        id.resize(size_t(2 * idLength));
        if (!ReadAt(file, fileSize, uint64_t(idStart), id.data(), id.size()))
        {
            Report(PRINT_ERROR, __LINE__, "Cannot read the ID of the LIF memory block at offset %" PRId64 ".",
                   position);
            return false;
        }
        const int64_t data = idStart + 2 * idLength;
        const auto [at, added] =
            blocks.emplace(Utf8FromUtf16(id.data(), size_t(idLength)), Block{data, memorySize});
        if (!added && at->second.again < 0)
            at->second.again = data;
        position = data + memorySize;
    }
    return true;
}

// One axis of an image, as its DimensionDescription gives it.
struct Axis
{
    int64_t id = 0;
    int64_t count = 0;
    int64_t step = -1; // BytesInc; -1 when absent
    pugi::xml_node node;
};

// An image of the file: an Element with an ImageDescription.
struct Image
{
    pugi::xml_node element;
    pugi::xml_node description;
    std::string name;
    std::vector<Axis> axes;
    // The first fault of the axes; empty when they read.
    std::string fault;

    const Axis* Find(int64_t id) const
    {
        for (const Axis& axis : axes)
            if (axis.id == id)
                return &axis;
        return nullptr;
    }
    // An image holds a plane when it has X and Y, or X and Z (a scan without Y).
    bool HoldsPlane() const { return Find(kDimX) && (Find(kDimY) || Find(kDimZ)); }
};

// The axes of an image; a fault is kept in image.fault (the axes read before it stay).
void ReadAxes(Image& image)
{
    const std::vector<pugi::xml_node> nodes = ElementChildren(image.description.child("Dimensions"));
    // A description without any DimID takes its first three axes as X, Y and Z.
    bool anyId = false;
    for (const pugi::xml_node& node : nodes)
        anyId = anyId || bool(node.attribute("DimID"));
    for (size_t k = 0; k < nodes.size(); ++k)
    {
        const pugi::xml_node& node = nodes[k];
        Axis axis;
        axis.node = node;
        const std::string number = std::to_string(k + 1);
        if (!anyId && k < 3)
            axis.id = int64_t(k) + 1;
        else if (!node.attribute("DimID"))
        {
            image.fault = "dimension " + number + " has no DimID";
            return;
        }
        else if (!ReadInteger(node, "DimID", 1, INT32_MAX, 0, axis.id))
        {
            image.fault =
                "dimension " + number + " has the DimID \"" + node.attribute("DimID").value() + "\"";
            return;
        }
        if (image.Find(axis.id))
        {
            image.fault = "it lists the axis " + AxisName(axis.id) + " twice";
            return;
        }
        if (!node.attribute("NumberOfElements") ||
            !ReadInteger(node, "NumberOfElements", 1, INT32_MAX, 0, axis.count))
        {
            image.fault = "it gives " + AxisName(axis.id) + " a size of \"" +
                          node.attribute("NumberOfElements").value() + "\"";
            return;
        }
        if (!ReadInteger(node, "BytesInc", 0, INT64_MAX, -1, axis.step))
        {
            image.fault = "it gives " + AxisName(axis.id) + " a byte step of \"" +
                          node.attribute("BytesInc").value() + "\"";
            return;
        }
        image.axes.push_back(axis);
    }
}

// The images of the file: the Elements of its tree (the header's Element and, under each
// Element's Children, its own, depth first), those with an ImageDescription, in document
// order. Elements elsewhere (LAS X nests whole containers in an image's attachments) are not
// the file's.
std::vector<Image> FindImages(const pugi::xml_node& header)
{
    std::vector<Image> images;
    std::vector<pugi::xml_node> pending;
    auto push = [&pending](const pugi::xml_node& parent)
    {
        // In reverse, so that the first child is taken first.
        const size_t from = pending.size();
        for (const pugi::xml_node& child : parent.children("Element"))
            pending.push_back(child);
        std::reverse(pending.begin() + long(from), pending.end());
    };
    push(header);
    while (!pending.empty())
    {
        const pugi::xml_node node = pending.back();
        pending.pop_back();
        if (const pugi::xml_node description = node.child("Data").child("Image").child("ImageDescription"))
        {
            Image image;
            image.element = node;
            image.description = description;
            image.name = node.attribute("Name").value();
            ReadAxes(image);
            images.push_back(std::move(image));
        }
        push(node.child("Children"));
    }
    return images;
}
// An image's axes and channels for a line that names it: "X 128 x Z 128 x T 20, 2 channels", the
// counts as the file gives them.
std::string Describe(const Image& image)
{
    std::string text;
    const std::vector<pugi::xml_node> nodes = ElementChildren(image.description.child("Dimensions"));
    for (size_t k = 0; k < nodes.size(); ++k)
    {
        int64_t id = 0;
        const bool named = ReadInteger(nodes[k], "DimID", 1, INT32_MAX, 0, id) && id != 0;
        text += (k ? " x " : "") + (named ? AxisName(id) : std::string("axis ") + std::to_string(k + 1)) +
                " " + nodes[k].attribute("NumberOfElements").value();
    }
    const size_t channels = ElementChildren(image.description.child("Channels")).size();
    text +=
        (text.empty() ? "" : ", ") + std::to_string(channels) + (channels == 1 ? " channel" : " channels");
    return text;
}

// An image as the lines that list a file's images name it: "image 2, 'xzy' (X 9 x Z 4 x Y 7, 1
// channel)", and why its axes cannot be read when they cannot.
std::string Listing(const Image& image, size_t index)
{
    return "image " + std::to_string(index + 1) + ", '" + image.name + "' (" + Describe(image) + ")" +
           (image.fault.empty() ? std::string() : ", which cannot be read: " + image.fault);
}

// The number of time stamps the image lists: NumberOfTimeStamps (LAS X 3.1 on), else its
// TimeStamp children, else the words of its text; -1 when it lists none or the count is no number.
int64_t TimeStampCount(const pugi::xml_node& list)
{
    if (!list)
        return -1;
    int64_t count = -1;
    if (list.attribute("NumberOfTimeStamps"))
        return ReadInteger(list, "NumberOfTimeStamps", 0, INT64_MAX, -1, count) ? count : -1;
    count = 0;
    for (const pugi::xml_node& child : list.children("TimeStamp"))
    {
        (void)child;
        ++count;
    }
    if (count > 0)
        return count;
    bool inWord = false;
    for (const char* c = list.child_value(); *c; ++c)
    {
        const bool blank = *c == ' ' || *c == '\t' || *c == '\n' || *c == '\r';
        count += !blank && !inWord;
        inWord = !blank;
    }
    return count;
}

// What reading an image takes: its values, sizes and where its voxels lie, and the warnings its
// reading draws (with their source lines), told when it is the image read.
struct Plan
{
    ProjectIO::DataType type = ProjectIO::UINT8;
    int channels = 0;
    int64_t frames = 1;
    glm::ivec3 size{0};
    glm::vec3 voxel{1.0f};
    bool given = false; // a voxel size from the file on some axis
    int64_t block = 0;
    int64_t channel[4] = {0, 0, 0, 0};
    int64_t x = 0, y = 0, z = 0;
    std::vector<std::pair<int64_t, int64_t>> frameAxes; // count and step, the first fastest
    std::vector<std::pair<int, std::string>> warnings;
};

// The value sizes read: 1, 2 and 4-byte integers, 2 and 4-byte floats.
bool ReadsValuesOf(bool floats, int64_t bytes)
{
    return floats ? bytes == 2 || bytes == 4 : bytes == 1 || bytes == 2 || bytes == 4;
}

const char* ValueKind(bool floats)
{
    return floats ? "floats" : "integers";
}

// Whether the image can be read, and how: its fault when it cannot. imageText names it
// ("image 2 of 3, 'xzy'") in the warnings.
bool Evaluate(const Image& image, const char* imageText, const std::map<std::string, Block>& blocks,
              Plan& plan, std::string& fault)
{
    auto cannot = [&fault](const std::string& reason)
    {
        fault = reason;
        return false;
    };
    auto warn = [&plan](int line, const std::string& text) { plan.warnings.emplace_back(line, text); };

    // The channels: the kind of their values, and their size as the Resolution gives it (0 when
    // no channel read gives one).
    const std::vector<pugi::xml_node> channelNodes = ElementChildren(image.description.child("Channels"));
    if (channelNodes.empty())
        return cannot("it lists no channels");
    const int channelCount = int(std::min<size_t>(channelNodes.size(), 4));
    bool floats = false;
    int64_t bpc = 0, bits = 0;
    for (int c = 0; c < channelCount; ++c)
    {
        const pugi::xml_node& node = channelNodes[size_t(c)];
        const std::string number = std::to_string(c + 1);
        int64_t kind = 0;
        if (!ReadInteger(node, "DataType", INT32_MIN, INT32_MAX, 0, kind) || (kind != 0 && kind != 1))
            return cannot("channel " + number + " has the DataType \"" + node.attribute("DataType").value() +
                          "\" (0, integers, and 1, floats, are read)");
        if (c > 0 && (kind == 1) != floats)
            return cannot(
                "its channels mix integers and floats; one kind of value for every channel is read");
        floats = kind == 1;
        int64_t resolution = 0;
        if (!ReadInteger(node, "Resolution", 1, 1024, 0, resolution))
            return cannot("channel " + number + " has a Resolution of \"" +
                          node.attribute("Resolution").value() + "\" bits");
        if (resolution == 0)
            continue;
        int64_t bytes = 0;
        if (floats && resolution == 64)
            return cannot(
                "its channels hold 64-bit floats, which a project cannot hold (it holds 16 and 32-bit "
                "floats)");
        if (floats)
            bytes = resolution == 16 ? 2 : resolution == 32 ? 4 : 0;
        else
            bytes = resolution <= 8 ? 1 : resolution <= 16 ? 2 : resolution <= 32 ? 4 : 0;
        if (bytes == 0)
            return cannot("channel " + number + " holds " + ValueKind(floats) + " of " +
                          std::to_string(resolution) + " bits; " +
                          (floats ? "16 and 32-bit floats" : "integers of up to 32 bits") + " are read");
        if (bpc != 0 && bytes != bpc)
            return cannot("its channels hold values of " + std::to_string(bpc) + " and " +
                          std::to_string(bytes) + " bytes; one size for every channel is read");
        bpc = bytes;
        bits = resolution;
    }

    // The memory block, by its ID.
    const pugi::xml_attribute blockId = image.element.child("Memory").attribute("MemoryBlockID");
    if (!blockId)
        return cannot("it names no memory block (Memory/@MemoryBlockID)");
    const auto found = blocks.find(blockId.value());
    if (found == blocks.end())
        return cannot(std::string("its memory block \"") + blockId.value() + "\" is not in the file");
    const Block block = found->second;
    if (block.again >= 0)
        return cannot(Format("the file holds two memory blocks named \"%s\" (at offsets %" PRId64
                             " and %" PRId64 ")",
                             found->first.c_str(), block.offset, block.again));
    if (block.size == 0)
        return cannot("its memory block \"" + found->first + "\" holds no data");

    // The width at which the file's own steps place values: the smallest step of an axis of more
    // than one element, or gap between two channels' offsets (every channel listed).
    int64_t width = 0;
    auto narrower = [&width](int64_t step)
    {
        if (step > 0 && (width == 0 || step < width))
            width = step;
    };
    for (const Axis& axis : image.axes)
        if (axis.count > 1)
            narrower(axis.step);
    std::vector<int64_t> offsets;
    for (const pugi::xml_node& node : channelNodes)
    {
        int64_t offset = -1;
        if (ReadInteger(node, "BytesInc", 0, INT64_MAX, -1, offset) && offset >= 0)
            offsets.push_back(offset);
    }
    std::sort(offsets.begin(), offsets.end());
    for (size_t i = 1; i < offsets.size(); ++i)
        narrower(offsets[i] - offsets[i - 1]);
    if (bpc != 0 && width != 0 && width != bpc)
        return cannot(Format("its channels' Resolution of %" PRId64 " bits makes %" PRId64
                             "-byte values, but its byte steps (BytesInc) place values %" PRId64
                             " bytes apart",
                             bits, bpc, width));
    if (bpc == 0)
    {
        // No Resolution: the steps give the size, or, with none given, the block's bytes over its
        // values.
        std::string how;
        int64_t bytes = width;
        if (width != 0)
            how = Format("its byte steps place them %" PRId64 " bytes apart", width);
        else
        {
            uint64_t values = channelNodes.size();
            for (const Axis& axis : image.axes)
                values = SB::SaturatingProduct(values, uint64_t(axis.count));
            if (values != 0 && uint64_t(block.size) % values == 0 && uint64_t(block.size) / values <= 8)
                bytes = int64_t(uint64_t(block.size) / values);
            how = Format("its memory block holds %" PRId64 " bytes for its %" PRIu64 " values", block.size,
                         values);
        }
        if (floats && bytes == 8)
            return cannot(
                "its channels hold 64-bit floats, which a project cannot hold (it holds 16 and 32-bit "
                "floats): they give no Resolution, and " +
                how);
        if (!ReadsValuesOf(floats, bytes))
            return cannot("it gives its channels no Resolution, and " + how +
                          ", which makes no size of value " + "that is read (" +
                          (floats ? "2 or 4-byte floats" : "1, 2 or 4-byte integers") + ")");
        bpc = bytes;
        warn(__LINE__,
             Format("The LIF %s, gives its channels no Resolution: their values are read as %" PRId64
                    "-bit %s, as %s.",
                    imageText, 8 * bpc, ValueKind(floats), how.c_str()));
    }
    plan.type = floats ? (bpc == 2 ? ProjectIO::HALF_FLOAT : ProjectIO::FLOAT)
                       : (bpc == 1   ? ProjectIO::UINT8
                          : bpc == 2 ? ProjectIO::UINT16
                                     : ProjectIO::UINT32);

    // The axes: X, the plane's second axis (Y, or Z without Y), the volume's depth (Z beside Y),
    // and the frames (T, then any other axis of more than one element, in the listed order).
    const Axis* x = image.Find(kDimX);
    const Axis* y = image.Find(kDimY);
    const Axis* z = image.Find(kDimZ);
    const Axis* across = y ? y : z;
    const Axis* depth = y ? z : nullptr;
    std::vector<const Axis*> frameAxes;
    if (const Axis* t = image.Find(kDimT); t && t->count > 1)
        frameAxes.push_back(t);
    for (const Axis& axis : image.axes)
        if (axis.id != kDimX && axis.id != kDimY && axis.id != kDimZ && axis.id != kDimT && axis.count > 1)
            frameAxes.push_back(&axis);
    uint64_t frames = 1;
    for (const Axis* axis : frameAxes)
        frames = SB::SaturatingProduct(frames, uint64_t(axis->count));
    if (frames > uint64_t(INT32_MAX))
        return cannot("its frames number " + std::to_string(frames) + ", more than " +
                      std::to_string(INT32_MAX));

    // The byte steps: those of the file, or the packed ones (axes in their listed order, the
    // channels' planes after the first two axes). Saturated at UINT64_MAX: a step that does not
    // fit places voxels beyond any block.
    const size_t listedChannels = channelNodes.size();
    std::map<const Axis*, uint64_t> steps;
    uint64_t running = uint64_t(bpc);
    uint64_t channelStep = 0;
    for (size_t k = 0; k < image.axes.size(); ++k)
    {
        if (k == 2)
        {
            channelStep = running;
            running = SB::SaturatingProduct(running, uint64_t(listedChannels));
        }
        const Axis& axis = image.axes[k];
        steps[&axis] = axis.step >= 0 ? uint64_t(axis.step) : running;
        running = SB::SaturatingProduct(running, uint64_t(axis.count));
    }
    if (image.axes.size() < 3)
        channelStep = running;
    uint64_t channelOffset[4] = {0, 0, 0, 0};
    for (int c = 0; c < channelCount; ++c)
    {
        int64_t offset = 0;
        if (!ReadInteger(channelNodes[size_t(c)], "BytesInc", 0, INT64_MAX, -1, offset))
            return cannot("it gives channel " + std::to_string(c + 1) + " a byte offset of \"" +
                          channelNodes[size_t(c)].attribute("BytesInc").value() + "\"");
        channelOffset[c] = offset >= 0 ? uint64_t(offset) : SB::SaturatingProduct(uint64_t(c), channelStep);
    }

    // Bounds: the voxels read fit in the block (so does every plane's raster), and the last voxel
    // that the steps place lies inside it.
    uint64_t voxels = uint64_t(channelCount) * uint64_t(bpc);
    uint64_t last = 0;
    for (int c = 0; c < channelCount; ++c)
        last = std::max(last, channelOffset[c]);
    for (const Axis& axis : image.axes)
    {
        voxels = SB::SaturatingProduct(voxels, uint64_t(axis.count));
        last = SB::CheckedSum(last, SB::SaturatingProduct(uint64_t(axis.count - 1), steps[&axis]))
                   .value_or(UINT64_MAX);
    }
    last = SB::CheckedSum(last, uint64_t(bpc)).value_or(UINT64_MAX);
    if (voxels > uint64_t(block.size))
        return cannot("its voxels take " +
                      (voxels == UINT64_MAX ? std::string("more than 2^64") : std::to_string(voxels)) +
                      " bytes, more than the " + std::to_string(block.size) + " of its memory block \"" +
                      found->first + "\"");
    if (last > uint64_t(block.size))
        return cannot("its byte steps place voxels up to byte " +
                      (last == UINT64_MAX ? std::string("2^64") : std::to_string(last)) +
                      " of its memory block \"" + found->first + "\", which holds " +
                      std::to_string(block.size));
    // From here every step, offset and size fits in the block, and so in 63 bits.

    // The voxel size on each axis of the volume, in micrometres.
    auto spacing = [&](const Axis* axis) -> float
    {
        if (!axis)
            return 1.0f; // a single plane has no depth to give
        const std::string letter = AxisName(axis->id);
        const char* lengthText = axis->node.attribute("Length").value();
        const std::string unit = axis->node.attribute("Unit").value();
        const double perUnit = MicrometresPer(unit);
        if (perUnit == 0.0)
        {
            warn(__LINE__,
                 Format("The LIF %s, gives %s a length in \"%s\", which is not a unit of length: a voxel "
                        "size of 1 is used.",
                        imageText, letter.c_str(), unit.c_str()));
            return 1.0f;
        }
        double length = 0.0;
        const double micrometres = ReadNumber(lengthText, length)
                                       ? length * perUnit / double(std::max<int64_t>(1, axis->count - 1))
                                       : NAN;
        // The range is checked in double precision, before the value is narrowed to a float: a
        // size that is absent, not a number, infinite, zero or negative, or that a float cannot
        // hold, gives 1 with a warning, as a volume of flat or unbounded voxels cannot be shown.
        if (std::isfinite(micrometres) && micrometres >= double(FLT_MIN) && micrometres <= double(FLT_MAX))
        {
            plan.given = true;
            return float(micrometres);
        }
        warn(__LINE__, Format("The LIF %s, gives %s a length of \"%s\" over %" PRId64
                              " elements: a voxel size of 1 is used.",
                              imageText, letter.c_str(), lengthText, axis->count));
        return 1.0f;
    };
    // One axis after the other, so that their warnings come in the order X, y, depth.
    plan.voxel.x = spacing(x);
    plan.voxel.y = spacing(across);
    plan.voxel.z = spacing(depth);

    // What the user should know of the reading.
    if (!y)
        warn(__LINE__, Format("The LIF %s, has no Y axis: it is read as planes of X by Z voxels (%" PRId64
                              " x %" PRId64 "), the file's Z on y.",
                              imageText, x->count, z->count));
    if (std::any_of(frameAxes.begin(), frameAxes.end(), [](const Axis* a) { return a->id != kDimT; }))
    {
        std::string axes;
        for (size_t i = 0; i < frameAxes.size(); ++i)
            axes += std::string(i == 0                      ? ""
                                : i + 1 == frameAxes.size() ? " and "
                                                            : ", ") +
                    AxisName(frameAxes[i]->id) + " of " + std::to_string(frameAxes[i]->count) + " elements";
        if (frameAxes.size() == 1)
            warn(__LINE__,
                 Format("The LIF %s, has an axis beyond X, Y, Z and T, %s: its positions are read as "
                        "frames, %" PRIu64 " in all.",
                        imageText, axes.c_str(), frames));
        else
            warn(__LINE__,
                 Format("The LIF %s, has the axes %s beyond X, Y and Z: their positions are read as "
                        "frames, %" PRIu64 " in all, the first named fastest.",
                        imageText, axes.c_str(), frames));
    }
    if (listedChannels > size_t(channelCount))
        warn(__LINE__, Format("The LIF %s, holds %zu channels; the first %d are read.", imageText,
                              listedChannels, channelCount));
    const int64_t stamps = TimeStampCount(image.element.child("Data").child("Image").child("TimeStampList"));
    if (stamps > 0 && uint64_t(stamps) % frames != 0)
        warn(__LINE__, Format("The LIF %s, lists %" PRId64 " time stamps, which do not fit its %" PRIu64
                              " frames: the frames are read as its axes give them.",
                              imageText, stamps, frames));

    plan.channels = channelCount;
    plan.frames = int64_t(frames);
    plan.size = glm::ivec3(int(x->count), int(across->count), depth ? int(depth->count) : 1);
    plan.block = block.offset;
    for (int c = 0; c < channelCount; ++c)
        plan.channel[c] = int64_t(channelOffset[c]);
    plan.x = int64_t(steps[x]);
    plan.y = int64_t(steps[across]);
    plan.z = depth ? int64_t(steps[depth]) : 0;
    for (const Axis* axis : frameAxes)
        plan.frameAxes.emplace_back(axis->count, int64_t(steps[axis]));
    return true;
}

// Copies n values of bytes each from src (srcStride bytes apart) to dst (dstStride apart).
void CopyValues(uint8_t* dst, int64_t dstStride, const uint8_t* src, int64_t srcStride, int64_t n,
                int64_t bytes)
{
    if (dstStride == bytes && srcStride == bytes)
    {
        std::memcpy(dst, src, size_t(n * bytes));
        return;
    }
    auto copy = [&](auto size)
    {
        for (int64_t i = 0; i < n; ++i)
            std::memcpy(dst + i * dstStride, src + i * srcStride, size);
    };
    switch (bytes)
    {
    case 1:
        for (int64_t i = 0; i < n; ++i)
            dst[i * dstStride] = src[i * srcStride];
        break;
    case 2:
        copy(std::integral_constant<size_t, 2>());
        break;
    case 4:
        copy(std::integral_constant<size_t, 4>());
        break;
    default:
        copy(size_t(bytes));
        break;
    }
}

// Gathers the voxels of planes from the file into rasters of joined channels (a voxel's
// channels side by side): the voxel (x, y) of channel c of plane p lies at file offset
// plane[p] + channel[c] + x * sx + y * sy. A box of voxels is read as one span of the file when
// that span is small enough and reading its parts one by one would cost more; otherwise it is
// split along the axis whose parts lie furthest apart, into single indices, or into runs that
// fit in a span.
class Gatherer
{
public:
    struct Box
    {
        int64_t x0, x1, y0, y1, p0, p1, c0, c1;
    };

    Gatherer(const SB::FileHandle& file, int64_t bpc, int channels, const int64_t* channel, int64_t sx,
             int64_t sy, const std::vector<int64_t>& plane, std::vector<Raster>& out)
        : m_file(file), m_fileSize(file.GetSize()), m_bpc(bpc), m_channels(channels), m_channel(channel),
          m_sx(sx), m_sy(sy), m_plane(plane), m_out(out)
    {
        m_contiguous = true;
        for (int c = 1; c < channels; ++c)
            m_contiguous = m_contiguous && channel[c] == channel[0] + c * bpc;
    }

    // False when a span cannot be read: FailedAt() says where.
    bool Gather(const Box& box)
    {
        const auto [pLo, pHi] = std::minmax_element(m_plane.begin() + box.p0, m_plane.begin() + box.p1);
        const auto [cLo, cHi] = std::minmax_element(m_channel + box.c0, m_channel + box.c1);
        // How far apart the parts of each axis lie.
        const int64_t spread[4] = {(box.x1 - box.x0 - 1) * m_sx, (box.y1 - box.y0 - 1) * m_sy, *pHi - *pLo,
                                   *cHi - *cLo};
        const int64_t counts[4] = {box.x1 - box.x0, box.y1 - box.y0, box.p1 - box.p0, box.c1 - box.c0};
        const int64_t extent = spread[0] + spread[1] + spread[2] + spread[3] + m_bpc;
        const int axis = int(std::max_element(spread, spread + 4) - spread);
        const int64_t rest = extent - spread[axis];
        if (extent <= kMaxSpan && (counts[axis] <= 1 || counts[axis] * (rest + kReadCost) >= extent))
            return Read(box, *pLo + *cLo + box.x0 * m_sx + box.y0 * m_sy, extent);

        // Runs of indices along the axis: single ones where the span is sparse, else as many as
        // fit in a span (x and y have even steps).
        int64_t run = 1;
        if (extent > kMaxSpan && axis < 2)
        {
            const int64_t step = axis == 0 ? m_sx : m_sy;
            if (step > 0 && rest < kMaxSpan)
                run = std::clamp<int64_t>((kMaxSpan - rest) / step + 1, 1, counts[axis]);
        }
        int64_t* from[4] = {nullptr, nullptr, nullptr, nullptr};
        Box part = box;
        from[0] = &part.x0;
        from[1] = &part.y0;
        from[2] = &part.p0;
        from[3] = &part.c0;
        int64_t* to[4] = {&part.x1, &part.y1, &part.p1, &part.c1};
        const int64_t first = *from[axis], end = *to[axis];
        for (int64_t i = first; i < end; i += run)
        {
            *from[axis] = i;
            *to[axis] = std::min(end, i + run);
            if (!Gather(part))
                return false;
        }
        return true;
    }

    int64_t FailedAt() const { return m_failedAt; }

private:
    // Reads the span [lo, lo + extent) that holds the box's voxels and places them.
    bool Read(const Box& box, int64_t lo, int64_t extent)
    {
        const int64_t voxelBytes = int64_t(m_channels) * m_bpc;
        const bool wholeVoxels = box.c0 == 0 && box.c1 == m_channels && m_contiguous && m_sx == voxelBytes;
        // Rows laid out as the raster lays them out: read straight into it.
        if (box.p1 - box.p0 == 1 && wholeVoxels && box.x0 == 0)
        {
            Raster& raster = m_out[size_t(box.p0)];
            if (box.x1 == raster.GetSize().x &&
                (box.y1 - box.y0 == 1 || m_sy == int64_t(raster.GetScanLineSizeAligned())))
                return Fetch(lo, raster.GetScanLinePtr(int(box.y0), 0), extent);
        }
        m_buffer.resize(size_t(extent));
        if (!Fetch(lo, m_buffer.data(), extent))
            return false;
        const int64_t n = box.x1 - box.x0;
        for (int64_t p = box.p0; p < box.p1; ++p)
            for (int64_t y = box.y0; y < box.y1; ++y)
            {
                const uint8_t* row = m_buffer.data() + (m_plane[size_t(p)] + y * m_sy + box.x0 * m_sx - lo);
                uint8_t* out = m_out[size_t(p)].GetScanLinePtr(int(y), 0) + box.x0 * voxelBytes;
                if (wholeVoxels)
                {
                    std::memcpy(out, row + m_channel[0], size_t(n * voxelBytes));
                    continue;
                }
                for (int64_t c = box.c0; c < box.c1; ++c)
                    CopyValues(out + c * m_bpc, voxelBytes, row + m_channel[c], m_sx, n, m_bpc);
            }
        return true;
    }

    bool Fetch(int64_t position, uint8_t* target, int64_t bytes)
    {
        if (ReadAt(m_file, m_fileSize, uint64_t(position), target, size_t(bytes)))
            return true;
        m_failedAt = position;
        return false;
    }

    const SB::FileHandle& m_file;
    const uint64_t m_fileSize;
    const int64_t m_bpc;
    const int m_channels;
    const int64_t* const m_channel;
    const int64_t m_sx, m_sy;
    const std::vector<int64_t>& m_plane;
    std::vector<Raster>& m_out;
    bool m_contiguous = true;
    std::vector<uint8_t> m_buffer;
    int64_t m_failedAt = -1;
};
} // namespace

LIFReader::LIFReader() = default;

LIFReader::~LIFReader() = default;

void LIFReader::Reset()
{
    m_dataType = ProjectIO::UINT8;
    m_channelCount = 0;
    m_frameCount = 0;
    m_size = glm::ivec3(0);
    m_voxelSize = glm::vec3(0.0f);
    m_voxelUnit.clear();
    m_file = SB::FileHandle();
    m_version = 0;
    m_imageNumber = 0;
    m_imageCount = 0;
    m_imageName.clear();
    m_layout = Layout();
    m_planesPerRead = 1;
    m_cache = PlaneCache();
}

void LIFReader::OpenFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    try
    {
        if (Open(path))
            return;
    }
    catch (const std::bad_alloc&)
    {
        Report(PRINT_ERROR, __LINE__, "Not enough memory to open the LIF file %s.", path.c_str());
    }
    Reset();
}

bool LIFReader::Open(const std::string& path)
{
    Reset();
    m_file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!m_file.Valid())
    {
        Report(PRINT_ERROR, __LINE__, "ERROR: Could not open specified LIF file");
        return false;
    }
    const uint64_t fileSize = m_file.GetSize();

    uint8_t header[kHeaderFixedSize];
    if (!ReadAt(m_file, fileSize, 0, header, sizeof header))
    {
        Report(PRINT_ERROR, __LINE__,
               "The LIF file %s holds %" PRIu64 " bytes, fewer than the %zu of its header.", path.c_str(),
               fileSize, kHeaderFixedSize);
        return false;
    }
    if (Int32(header) != kTestValue)
        Report(PRINT_ERROR, __LINE__,
               "Incorrect test byte read before header of LIF file. Metadata is not guaranteed.");
    const int64_t length = Int32(header + 4);
    const int64_t xmlBytes = length - kHeaderXmlSkip;
    const uint64_t following = fileSize - uint64_t(kHeaderLengthStart);
    if (length < kHeaderXmlSkip)
    {
        Report(PRINT_ERROR, __LINE__,
               "The LIF file %s is refused: its header block claims %" PRId64
               " bytes, fewer than the %" PRId64 " that come before its XML.",
               path.c_str(), length, kHeaderXmlSkip);
        return false;
    }
    if (uint64_t(length) > following)
    {
        Report(PRINT_ERROR, __LINE__,
               "The LIF file %s is refused: its header block claims %" PRId64 " bytes, but %" PRIu64
               " follow its length field.",
               path.c_str(), length, following);
        return false;
    }
    if (xmlBytes > kMaxXmlBytes)
    {
        Report(PRINT_ERROR, __LINE__,
               "The LIF file %s is refused: its header holds %" PRId64 " bytes of XML, more than the %" PRId64
               " (1 GiB) that this reader reads.",
               path.c_str(), xmlBytes, kMaxXmlBytes);
        return false;
    }
    std::vector<char> xml(static_cast<size_t>(xmlBytes));
    if (!ReadAt(m_file, fileSize, kHeaderFixedSize, xml.data(), xml.size()))
    {
        Report(PRINT_ERROR, __LINE__, "The LIF file %s is refused: its header cannot be read.", path.c_str());
        return false;
    }
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
    xml = std::vector<char>();
    if (!parsed)
    {
        Report(PRINT_ERROR, __LINE__,
               "The LIF file %s is refused: its header XML does not parse: %s (at byte %td of the XML).",
               path.c_str(), parsed.description(), parsed.offset);
        return false;
    }

    const pugi::xml_node container = document.child("LMSDataContainerHeader");
    int64_t version = 0;
    if (!ReadInteger(container, "Version", INT32_MIN, INT32_MAX, 0, version) ||
        (version != 1 && version != 2))
    {
        Report(PRINT_ERROR, __LINE__,
               "The LIF file %s is refused: its version \"%s\" is not read; versions 1 and 2 are.",
               path.c_str(), container.attribute("Version").value());
        return false;
    }

    // The memory blocks, by ID.
    std::map<std::string, Block> blocks;
    m_version = int32_t(version);
    if (!MapBlocks(m_file, path, kHeaderLengthStart + length, m_version, blocks))
        return false;

    // The image read: the first that holds a plane and can be read. The others, with what keeps
    // them from being read, are named below.
    std::vector<Image> images = FindImages(container);
    const int count = int(std::min<size_t>(images.size(), INT32_MAX));
    char imageText[512] = "";
    Plan plan;
    int number = 0;
    for (size_t i = 0; i < images.size() && number == 0; ++i)
    {
        if (!images[i].fault.empty() || !images[i].HoldsPlane())
            continue;
        std::snprintf(imageText, sizeof imageText, "image %zu of %d, '%s'", i + 1, count,
                      images[i].name.c_str());
        Plan candidate;
        std::string fault;
        if (Evaluate(images[i], imageText, blocks, candidate, fault))
        {
            plan = std::move(candidate);
            number = int(i) + 1;
        }
        else
            images[i].fault = fault;
    }
    if (number == 0)
    {
        std::string list;
        for (size_t i = 0; i < images.size() && i < kMaxImagesNamed; ++i)
            list += (i ? "; " : ": ") + Listing(images[i], i);
        if (images.size() > kMaxImagesNamed)
            list += "; and " + std::to_string(images.size() - kMaxImagesNamed) + " more";
        Report(PRINT_ERROR, __LINE__,
               "The LIF file %s holds no image with X and Y (or X and Z) axes that can be read; it holds %zu "
               "image%s%s.",
               path.c_str(), images.size(), images.size() == 1 ? "" : "s", list.c_str());
        return false;
    }

    // What the user should know of the reading.
    for (const auto& [line, text] : plan.warnings)
        Report(PRINT_WARNING, line, "%s", text.c_str());
    if (images.size() > 1)
    {
        std::string others;
        size_t named = 0;
        for (size_t i = 0; i < images.size(); ++i)
        {
            if (int(i) + 1 == number)
                continue;
            if (named == kMaxImagesNamed)
            {
                others += "; and " + std::to_string(images.size() - 1 - named) + " more";
                break;
            }
            others += (named++ ? "; " : "") + Listing(images[i], i);
        }
        Print(PRINT_WARNING, "The LIF file %s holds %d images: %s, is read; the others are not: %s.",
              path.c_str(), count, imageText, others.c_str());
    }
    else
        Print(PRINT_INFO, "The LIF file %s holds one image: %s, is read.", path.c_str(), imageText);

    m_dataType = plan.type;
    m_channelCount = plan.channels;
    m_frameCount = int32_t(plan.frames);
    m_size = plan.size;
    m_voxelSize = plan.voxel;
    if (plan.given)
        m_voxelUnit = kMicrometres;
    m_imageNumber = number;
    m_imageCount = count;
    m_imageName = images[size_t(number - 1)].name;
    m_layout.block = plan.block;
    for (int c = 0; c < plan.channels; ++c)
        m_layout.channel[c] = plan.channel[c];
    m_layout.x = plan.x;
    m_layout.y = plan.y;
    m_layout.z = plan.z;
    for (const auto& [axisCount, step] : plan.frameAxes)
        m_layout.frames.push_back(FrameAxis{axisCount, step});

    // Planes whose voxels lie among one another's (Z or a frame axis stored faster than X or Y)
    // are gathered several at a time: a plane spread over more than kSpread times its bytes,
    // with the next plane's voxels starting inside its span.
    const int64_t bpc =
        int64_t(Raster::GetBytesPerVoxel(ProjectIO::DataTypeAndChannelToRasterType(m_dataType, 1)));
    const auto [lowest, highest] = std::minmax_element(m_layout.channel, m_layout.channel + m_channelCount);
    const int64_t span =
        int64_t(m_size.x - 1) * m_layout.x + int64_t(m_size.y - 1) * m_layout.y + (*highest - *lowest) + bpc;
    const int64_t planeBytes = int64_t(m_size.x) * m_size.y * m_channelCount * bpc;
    int64_t nextPlane = m_size.z > 1 ? m_layout.z : INT64_MAX;
    for (const FrameAxis& axis : m_layout.frames)
        nextPlane = std::min(nextPlane, axis.step);
    const int64_t planes = int64_t(m_frameCount) * m_size.z;
    if (planes > 1 && span > kSpread * planeBytes && nextPlane < span)
    {
        const uint64_t rasterBytes =
            Raster::ComputeDataSize(ProjectIO::DataTypeAndChannelToRasterType(m_dataType, m_channelCount),
                                    glm::ivec3(m_size.x, m_size.y, 1));
        m_planesPerRead =
            std::clamp<int64_t>(kGatheredBytes / int64_t(std::max<uint64_t>(1, rasterBytes)), 1, planes);
    }
    return true;
}

int64_t LIFReader::FrameOffset(int frame) const
{
    int64_t offset = 0;
    int64_t rest = frame;
    for (const FrameAxis& axis : m_layout.frames)
    {
        offset += (rest % axis.count) * axis.step;
        rest /= axis.count;
    }
    return offset;
}

bool LIFReader::ReadPlanes(int64_t first, int64_t count, std::vector<Raster>& planes)
{
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, m_channelCount);
    const int64_t bpc =
        int64_t(Raster::GetBytesPerVoxel(ProjectIO::DataTypeAndChannelToRasterType(m_dataType, 1)));
    try
    {
        planes.clear();
        std::vector<int64_t> offsets;
        for (int64_t q = first; q < first + count; ++q)
        {
            Raster raster = Raster::ConstructEmpty(type, glm::ivec3(m_size.x, m_size.y, 1));
            if (!raster.Valid())
                throw std::bad_alloc();
            planes.push_back(raster);
            offsets.push_back(m_layout.block + FrameOffset(int(q / m_size.z)) + (q % m_size.z) * m_layout.z);
        }
        Gatherer gatherer(m_file, bpc, m_channelCount, m_layout.channel, m_layout.x, m_layout.y, offsets,
                          planes);
        if (gatherer.Gather(Gatherer::Box{0, m_size.x, 0, m_size.y, 0, count, 0, m_channelCount}))
            return true;
        Report(PRINT_ERROR, __LINE__,
               "Cannot read the LIF voxels at offset %" PRId64 " (the file holds %" PRIu64 " bytes).",
               gatherer.FailedAt(), m_file.GetSize());
    }
    catch (const std::bad_alloc&)
    {
        Report(PRINT_ERROR, __LINE__, "Not enough memory to read %" PRId64 " LIF plane%s of %d x %d voxels.",
               count, count == 1 ? "" : "s", m_size.x, m_size.y);
    }
    planes.clear();
    return false;
}

Raster LIFReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_channelCount == 0)
    {
        Report(PRINT_ERROR, __LINE__, "No LIF file is open.");
        return Raster();
    }
    const bool wholePlane = offset.x == 0 && offset.y == 0 && offset.z >= 0 && offset.z < m_size.z &&
                            size == glm::ivec3(m_size.x, m_size.y, 1);
    VXASSERT_AT(
        SB_SOURCE_NAME, __LINE__, wholePlane,
        "The LIF reader reads whole planes only: offset (%d, %d, %d), size (%d, %d, %d) of a %d x %d x %d "
        "volume.",
        offset.x, offset.y, offset.z, size.x, size.y, size.z, m_size.x, m_size.y, m_size.z);
    if (!wholePlane)
        return Raster();
    if (frame < 0 || frame >= m_frameCount)
    {
        Report(PRINT_ERROR, __LINE__, "The LIF image has %d frames; frame %d cannot be read.", m_frameCount,
               frame);
        return Raster();
    }

    const int64_t plane = int64_t(frame) * m_size.z + offset.z;
    if (m_planesPerRead == 1)
    {
        std::vector<Raster> planes;
        return ReadPlanes(plane, 1, planes) ? planes[0] : Raster();
    }
    // Planes gathered together: those of the run of m_planesPerRead that holds this one.
    if (m_cache.first < 0 || plane < m_cache.first || plane >= m_cache.first + int64_t(m_cache.planes.size()))
    {
        const int64_t first = plane / m_planesPerRead * m_planesPerRead;
        const int64_t count = std::min(m_planesPerRead, int64_t(m_frameCount) * m_size.z - first);
        m_cache.first = -1;
        if (!ReadPlanes(first, count, m_cache.planes))
            return Raster();
        m_cache.first = first;
    }
    const Raster& kept = m_cache.planes[size_t(plane - m_cache.first)];
    try
    {
        Raster copy = Raster::ConstructEmpty(kept.GetDataType(), kept.GetSize());
        if (!copy.Valid())
            throw std::bad_alloc();
        std::memcpy(copy.GetData(), kept.GetData(), kept.GetDataSize());
        return copy;
    }
    catch (const std::bad_alloc&)
    {
        Report(PRINT_ERROR, __LINE__, "Not enough memory to read a LIF plane of %d x %d voxels.", m_size.x,
               m_size.y);
        return Raster();
    }
}
