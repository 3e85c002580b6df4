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
constexpr int64_t kMaxXmlBytes = int64_t(64) << 20;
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

bool ReadAt(const SB::FileHandle& file, uint64_t fileSize, uint64_t position, void* buffer, size_t size)
{
    if (position > fileSize || size > fileSize - position)
        return false;
    file.Seek(size_t(position));
    size_t read = 0;
    return file.Read(static_cast<char*>(buffer), size, &read) && read == size;
}

pugi::xml_node FindElement(const pugi::xml_node& root, const char* name)
{
    return root.find_node([name](const pugi::xml_node& n)
                          { return n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0; });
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

Raster Join(const std::vector<Raster>& channels)
{
    switch (channels.size())
    {
    case 1:
        return channels[0];
    case 2:
        return Raster::Combine(channels[0], channels[1]);
    case 3:
        return Raster::Combine(channels[0], channels[1], channels[2]);
    case 4:
        return Raster::Combine(channels[0], channels[1], channels[2], channels[3]);
    default:
        return Raster();
    }
}

struct Block
{
    int64_t offset = 0; // file offset of the data
    int64_t size = 0;   // bytes of data
};

// Walks the memory blocks from position to the end of the file, by ID. A block that does not fit
// in the file ends the walk with a warning: the blocks before it are kept, and an image whose
// block is missing is refused when it is read. Two blocks of one ID are refused (false).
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
        const std::string name = Utf8FromUtf16(id.data(), size_t(idLength));
        const int64_t data = idStart + 2 * idLength;
        if (!blocks.emplace(name, Block{data, memorySize}).second)
        {
            Report(PRINT_ERROR, __LINE__,
                   "The LIF file %s holds two memory blocks named \"%s\" (at offsets %" PRId64 " and %" PRId64
                   ").",
                   path.c_str(), name.c_str(), blocks[name].offset, data);
            return false;
        }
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

// The images of the document, in document order.
std::vector<Image> FindImages(pugi::xml_document& document)
{
    struct Walker : pugi::xml_tree_walker
    {
        std::vector<Image> images;
        bool for_each(pugi::xml_node& node) override
        {
            if (node.type() != pugi::node_element || std::strcmp(node.name(), "Element") != 0)
                return true;
            const pugi::xml_node description = node.child("Data").child("Image").child("ImageDescription");
            if (!description)
                return true;
            Image image;
            image.element = node;
            image.description = description;
            image.name = node.attribute("Name").value();
            ReadAxes(image);
            images.push_back(std::move(image));
            return true;
        }
    } walker;
    document.traverse(walker);
    return std::move(walker.images);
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
    if (length < kHeaderXmlSkip || uint64_t(length) > fileSize - uint64_t(kHeaderLengthStart) ||
        xmlBytes > kMaxXmlBytes)
    {
        Report(PRINT_ERROR, __LINE__,
               "The LIF file %s is refused: its header block claims %" PRId64 " bytes; %" PRIu64
               " follow its length field, and it needs 5 to %" PRId64 ".",
               path.c_str(), length, fileSize - uint64_t(kHeaderLengthStart), kMaxXmlBytes + kHeaderXmlSkip);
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

    int64_t version = 0;
    if (!ReadInteger(FindElement(document, "LMSDataContainerHeader"), "Version", INT32_MIN, INT32_MAX, 0,
                     version) ||
        (version != 1 && version != 2))
    {
        Report(PRINT_ERROR, __LINE__,
               "The LIF file %s is refused: its version \"%s\" is not read; versions 1 and 2 are.",
               path.c_str(), FindElement(document, "LMSDataContainerHeader").attribute("Version").value());
        return false;
    }

    // The image read: the first that holds a plane and whose axes can be read. The others,
    // with what keeps them from being read, are named below.
    const std::vector<Image> images = FindImages(document);
    const auto chosen = std::find_if(images.begin(), images.end(),
                                     [](const Image& i) { return i.fault.empty() && i.HoldsPlane(); });
    if (chosen == images.end())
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
    const Image& image = *chosen;
    const int number = int(chosen - images.begin()) + 1;
    const int count = int(std::min<size_t>(images.size(), INT32_MAX));
    // Every refusal of the image names the file and the image.
    char imageText[512];
    std::snprintf(imageText, sizeof imageText, "image %d of %d, '%s'", number, count, image.name.c_str());
    auto refuse = [&](int line, const std::string& reason)
    {
        Report(PRINT_ERROR, line, "The LIF file %s is refused: %s: %s.", path.c_str(), imageText,
               reason.c_str());
        return false;
    };

    // The channels.
    const std::vector<pugi::xml_node> channelNodes = ElementChildren(image.description.child("Channels"));
    if (channelNodes.empty())
        return refuse(__LINE__, "it lists no channels");
    const int channelCount = int(std::min<size_t>(channelNodes.size(), 4));
    int64_t bpc = 0;
    for (int c = 0; c < channelCount; ++c)
    {
        const int resolution = channelNodes[size_t(c)].attribute("Resolution").as_int(0);
        const int64_t bytes = resolution <= 8 ? 1 : resolution <= 16 ? 2 : 4;
        if (c > 0 && bytes != bpc)
            return refuse(__LINE__, "its channels hold values of " + std::to_string(bpc) + " and " +
                                        std::to_string(bytes) + " bytes; one size for every channel is read");
        bpc = bytes;
    }
    const ProjectIO::DataType type = bpc == 1   ? ProjectIO::UINT8
                                     : bpc == 2 ? ProjectIO::UINT16
                                                : ProjectIO::UINT32;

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
        return refuse(__LINE__, "its frames number " + std::to_string(frames) + ", more than " +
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
            return refuse(__LINE__, "it gives channel " + std::to_string(c + 1) + " a byte offset of \"" +
                                        channelNodes[size_t(c)].attribute("BytesInc").value() + "\"");
        channelOffset[c] = offset >= 0 ? uint64_t(offset) : SB::SaturatingProduct(uint64_t(c), channelStep);
    }

    // The memory block, by its ID.
    std::map<std::string, Block> blocks;
    m_version = int32_t(version);
    if (!MapBlocks(m_file, path, kHeaderLengthStart + length, m_version, blocks))
        return false;
    const pugi::xml_attribute blockId = image.element.child("Memory").attribute("MemoryBlockID");
    if (!blockId)
        return refuse(__LINE__, "it names no memory block (Memory/@MemoryBlockID)");
    const auto found = blocks.find(blockId.value());
    if (found == blocks.end())
        return refuse(__LINE__,
                      std::string("its memory block \"") + blockId.value() + "\" is not in the file");
    const Block block = found->second;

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
        return refuse(__LINE__,
                      "its voxels (" + Describe(image) + ") take " +
                          (voxels == UINT64_MAX ? std::string("more than 2^64") : std::to_string(voxels)) +
                          " bytes, more than the " + std::to_string(block.size) + " of its memory block \"" +
                          found->first + "\"");
    if (last > uint64_t(block.size))
        return refuse(__LINE__, "its byte steps place voxels up to byte " +
                                    (last == UINT64_MAX ? std::string("2^64") : std::to_string(last)) +
                                    " of its memory block \"" + found->first + "\", which holds " +
                                    std::to_string(block.size));
    // From here every step, offset and size fits in the block, and so in 63 bits.

    // The voxel size on each axis of the volume, in micrometres.
    bool given = false;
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
            Report(PRINT_WARNING, __LINE__,
                   "The LIF %s, gives %s a length in \"%s\", which is not a unit of length: a voxel size of "
                   "1 is used.",
                   imageText, letter.c_str(), unit.c_str());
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
            given = true;
            return float(micrometres);
        }
        Report(PRINT_WARNING, __LINE__,
               "The LIF %s, gives %s a length of \"%s\" over %" PRId64
               " elements: a voxel size of 1 is used.",
               imageText, letter.c_str(), lengthText, axis->count);
        return 1.0f;
    };
    // One axis after the other, so that their warnings come in the order X, y, depth.
    glm::vec3 voxel;
    voxel.x = spacing(x);
    voxel.y = spacing(across);
    voxel.z = spacing(depth);

    // What the user should know of the reading.
    if (!y)
        Report(PRINT_WARNING, __LINE__,
               "The LIF %s, has no Y axis: it is read as planes of X by Z voxels (%" PRId64 " x %" PRId64
               "), the file's Z on y.",
               imageText, x->count, z->count);
    if (std::any_of(frameAxes.begin(), frameAxes.end(), [](const Axis* a) { return a->id != kDimT; }))
    {
        std::string axes;
        for (size_t i = 0; i < frameAxes.size(); ++i)
            axes += std::string(i == 0                      ? ""
                                : i + 1 == frameAxes.size() ? " and "
                                                            : ", ") +
                    AxisName(frameAxes[i]->id) + " of " + std::to_string(frameAxes[i]->count) + " elements";
        if (frameAxes.size() == 1)
            Report(
                PRINT_WARNING, __LINE__,
                "The LIF %s, has an axis beyond X, Y, Z and T, %s: its positions are read as frames, %" PRIu64
                " in all.",
                imageText, axes.c_str(), frames);
        else
            Report(
                PRINT_WARNING, __LINE__,
                "The LIF %s, has the axes %s beyond X, Y and Z: their positions are read as frames, %" PRIu64
                " in all, the first named fastest.",
                imageText, axes.c_str(), frames);
    }
    if (listedChannels > size_t(channelCount))
        Report(PRINT_WARNING, __LINE__, "The LIF %s, holds %zu channels; the first %d are read.", imageText,
               listedChannels, channelCount);
    const int64_t stamps = TimeStampCount(image.element.child("Data").child("Image").child("TimeStampList"));
    if (stamps > 0 && uint64_t(stamps) % frames != 0)
        Report(PRINT_WARNING, __LINE__,
               "The LIF %s, lists %" PRId64 " time stamps, which do not fit its %" PRIu64
               " frames: the frames are read as its axes give them.",
               imageText, stamps, frames);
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

    m_dataType = type;
    m_channelCount = channelCount;
    m_frameCount = int32_t(frames);
    m_size = glm::ivec3(int(x->count), int(across->count), depth ? int(depth->count) : 1);
    m_voxelSize = voxel;
    if (given)
        m_voxelUnit = kMicrometres;
    m_imageNumber = number;
    m_imageCount = count;
    m_imageName = image.name;
    m_layout.block = block.offset;
    for (int c = 0; c < channelCount; ++c)
        m_layout.channel[c] = int64_t(channelOffset[c]);
    m_layout.x = int64_t(steps[x]);
    m_layout.y = int64_t(steps[across]);
    m_layout.z = depth ? int64_t(steps[depth]) : 0;
    for (const Axis* axis : frameAxes)
        m_layout.frames.push_back(FrameAxis{axis->count, int64_t(steps[axis])});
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

    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, 1);
    const int64_t bpc = int64_t(Raster::GetBytesPerVoxel(type));
    const uint64_t fileSize = m_file.GetSize();
    const int64_t nx = m_size.x, ny = m_size.y;
    // The bytes from a plane's first voxel to the end of its last, and of a row's: within the
    // block, as OpenFile checked.
    const int64_t rowExtent = (nx - 1) * m_layout.x + bpc;
    const int64_t planeExtent = rowExtent + (ny - 1) * m_layout.y;
    // A plane or row whose voxels are not packed is read whole into a buffer and gathered, when
    // that buffer is at most kSpread times the voxels (channels interleaved per voxel, Y stored
    // before X); otherwise voxel by voxel.
    constexpr int64_t kSpread = 4;
    const bool packedRows = m_layout.x == bpc;
    const bool wholeSpan = !packedRows && planeExtent <= kSpread * nx * ny * bpc;
    const bool rowSpan = !packedRows && !wholeSpan && rowExtent <= kSpread * nx * bpc;
    std::vector<Raster> channels;
    try
    {
        std::vector<uint8_t> scratch;
        if (wholeSpan)
            scratch.resize(size_t(planeExtent));
        else if (rowSpan)
            scratch.resize(size_t(rowExtent));
        for (int c = 0; c < m_channelCount; ++c)
        {
            Raster raster = Raster::ConstructEmpty(type, glm::ivec3(m_size.x, m_size.y, 1));
            if (!raster.Valid())
                throw std::bad_alloc();
            const int64_t plane =
                m_layout.block + m_layout.channel[c] + int64_t(offset.z) * m_layout.z + FrameOffset(frame);
            auto read = [&](int64_t position, void* target, size_t bytes)
            {
                if (ReadAt(m_file, fileSize, uint64_t(position), target, bytes))
                    return true;
                Report(PRINT_ERROR, __LINE__,
                       "Cannot read the LIF voxels at offset %" PRId64 " (the file holds %" PRIu64 " bytes).",
                       position, fileSize);
                return false;
            };
            if (wholeSpan && !read(plane, scratch.data(), scratch.size()))
                return Raster();
            for (int64_t row = 0; row < ny; ++row)
            {
                uint8_t* out = raster.GetScanLinePtr(int(row), 0);
                const int64_t start = plane + row * m_layout.y;
                if (packedRows)
                {
                    if (!read(start, out, size_t(nx * bpc)))
                        return Raster();
                    continue;
                }
                const uint8_t* from = nullptr;
                if (wholeSpan)
                    from = scratch.data() + row * m_layout.y;
                else if (rowSpan)
                {
                    if (!read(start, scratch.data(), scratch.size()))
                        return Raster();
                    from = scratch.data();
                }
                for (int64_t i = 0; i < nx; ++i)
                {
                    if (from)
                        std::memcpy(out + i * bpc, from + i * m_layout.x, size_t(bpc));
                    else if (!read(start + i * m_layout.x, out + i * bpc, size_t(bpc)))
                        return Raster();
                }
            }
            channels.push_back(raster);
        }
        return Join(channels);
    }
    catch (const std::bad_alloc&)
    {
        Report(PRINT_ERROR, __LINE__, "Not enough memory to read a LIF plane of %d x %d voxels.", m_size.x,
               m_size.y);
        return Raster();
    }
}
