#include "foundation/voxels/czireader.h"

#include <algorithm>
#include <array>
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
#include <set>
#include <string_view>

#include <glm/common.hpp>
#include <glm/gtc/type_precision.hpp>
#include <pugixml.hpp>

#include "foundation/voxels/decodelimits.h"
#include "logging.h"
#include "misc/checkedsize.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbsourcename.h"

namespace
{

// Record sizes and field offsets of the layout described in the header.
constexpr size_t kSegmentHeaderSize = 32;
constexpr size_t kSegmentIdSize = 16;
constexpr size_t kFileHeaderSize = 80;
constexpr size_t kFileHeaderDirectoryPosition = 52;
constexpr size_t kFileHeaderMetadataPosition = 60;
constexpr size_t kMetadataHeaderSize = 256;
constexpr size_t kDirectoryHeaderSize = 128;
constexpr size_t kEntryFixedSize = 32;
constexpr size_t kEntryPixelType = 2;
constexpr size_t kEntryFilePosition = 6;
constexpr size_t kEntryCompression = 18;
constexpr size_t kEntryPyramidType = 22;
constexpr size_t kEntryDimensionCount = 28;
constexpr size_t kDimensionEntrySize = 20;
constexpr size_t kDimensionStart = 4;
constexpr size_t kDimensionSize = 8;
constexpr size_t kDimensionStoredSize = 16;
constexpr size_t kSubBlockSizesSize = 16;       // metadata size, attachment size, data size
constexpr int64_t kSubBlockMinimumHeader = 256; // the pixel metadata start here at the earliest

// Bounds on what the file may claim. A directory entry has at most this many dimensions (the
// format knows about a dozen letters); start indices stay within +-2^30 so that start + size
// never overflows; XML metadata are at most 64 MiB.
constexpr uint32_t kMaxDimensions = 64;
constexpr int64_t kMaxStart = int64_t(1) << 30;
constexpr int64_t kMaxXmlBytes = int64_t(64) << 20;

constexpr double kMetresToMicrometres = 1e6;
// The voxel size's unit, as the other readers name micrometres.
constexpr const char* kMicrometres = "\xCE\xBCm";

// The pixel types of the format, by the code a directory entry gives and the name the metadata
// give. The reader reads the grey types of one sample; the others are named when refused.
struct PixelTypeName
{
    int32_t code;
    const char* name;
    bool read;
};
constexpr PixelTypeName kPixelTypes[] = {
    {0, "Gray8", true},       {1, "Gray16", true},  {2, "Gray32Float", false},
    {3, "Bgr24", false},      {4, "Bgr48", false},  {8, "Bgr96Float", false},
    {9, "Bgra32", false},     {10, "Gray64ComplexFloat", false}, {11, "Bgr192ComplexFloat", false},
    {12, "Gray32", true},     {13, "Gray64Float", false},
};
constexpr const char* kPixelTypesRead = "Gray8, Gray16 and Gray32";

const PixelTypeName* PixelTypeByCode(int32_t code)
{
    for (const PixelTypeName& type : kPixelTypes)
        if (type.code == code)
            return &type;
    return nullptr;
}

// The name a refusal gives a pixel type code: the type's, or "code N" for a code the format
// does not define.
std::string PixelTypeLabel(int32_t code)
{
    const PixelTypeName* type = PixelTypeByCode(code);
    return type ? type->name : "code " + std::to_string(code);
}

// The name of a sub-block compression code: 0 none, 1 JPEG, 2 LZW, 4 JPEG XR, 5 and 6 zstd
// (without and with its header); other codes are the camera's or the system's own.
std::string CompressionName(int32_t code)
{
    switch (code)
    {
    case 1:
        return "JPEG";
    case 2:
        return "LZW";
    case 4:
        return "JPEG XR";
    case 5:
        return "zstd0";
    case 6:
        return "zstd1";
    default:
        return "compression " + std::to_string(code);
    }
}

// "a, b and c".
std::string Joined(const std::vector<std::string>& items)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

// "0 and 1", "1, 3 and 7", "0 to 15": indices in increasing order, a run of more than three
// as its ends, and no more than the first few when they are many.
std::string IndexList(const std::vector<int32_t>& indices)
{
    if (indices.size() > 3 && int64_t(indices.back()) - indices.front() + 1 == int64_t(indices.size()))
        return std::to_string(indices.front()) + " to " + std::to_string(indices.back());
    constexpr size_t kNamed = 8;
    std::vector<std::string> items;
    for (size_t i = 0; i < std::min(indices.size(), kNamed); ++i)
        items.push_back(std::to_string(indices[i]));
    if (indices.size() > kNamed)
        items.push_back(std::to_string(indices.size() - kNamed) + " more");
    return Joined(items);
}

// A volume may hold more voxels than its sub-blocks store only this many times over (beyond
// DecodeLimits::kAlwaysAccepted bytes): mosaics leave gaps between their tiles, and channels
// named in the metadata may have no sub-block. A file whose sub-blocks lie far apart claims a
// volume its pixel bytes cannot fill.
constexpr uint64_t kMaxSparseness = 16;

// A message at a level, followed by its source location.
void Report(int level, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Report(int level, int line, const char* format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    Print(level, "%s", text);
    PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, line);
}

// Diagnostics that go to standard output rather than the log, without a line end.
void Say(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

int32_t Int32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

uint32_t UInt32(const uint8_t* p)
{
    return uint32_t(Int32(p));
}

int64_t Int64(const uint8_t* p)
{
    return int64_t(uint64_t(UInt32(p)) | uint64_t(UInt32(p + 4)) << 32);
}

// Exactly size bytes at position of a file of fileSize bytes, or false when it holds fewer
// there.
bool ReadAt(const SB::FileHandle& file, uint64_t fileSize, uint64_t position, void* buffer, size_t size)
{
    if (position > fileSize || size > fileSize - position)
        return false;
    file.Seek(size_t(position));
    size_t read = 0;
    return file.Read(static_cast<char*>(buffer), size, &read) && read == size;
}

// The kind of the segment header at position; -1 when the file ends before it.
int SegmentTypeAt(const SB::FileHandle& file, uint64_t fileSize, uint64_t position)
{
    uint8_t header[kSegmentHeaderSize];
    if (!ReadAt(file, fileSize, position, header, sizeof header))
        return -1;
    return GetCZISegmentType(reinterpret_cast<const char*>(header));
}

pugi::xml_node FindElement(const pugi::xml_node& root, const char* name)
{
    return root.find_node([name](const pugi::xml_node& n)
                          { return n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0; });
}

// The text of element name as a size: 0 when absent or 0; -1 when it is not an integer in
// [0, INT32_MAX].
int64_t SizeOf(const pugi::xml_node& root, const char* name)
{
    const pugi::xml_node element = FindElement(root, name);
    if (!element)
        return 0;
    const char* text = element.text().get();
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')
        ++text;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r'))
        ++end;
    if (end == text || !end || *end != '\0' || errno == ERANGE || value < 0 || value > INT32_MAX)
        return -1;
    return value;
}

// The voxel size on an axis in micrometres: the first child's text of the first "Distance"
// element with that Id, in metres. A size that is absent, not a number, infinite, zero or
// negative, or that a float cannot hold, gives 1 with a warning: a volume of flat or unbounded
// voxels cannot be shown or measured. given: whether the metadata gave the size.
float DistanceOf(const pugi::xml_node& root, const char* axis, bool& given)
{
    given = false;
    const pugi::xml_node distance = root.find_node(
        [axis](const pugi::xml_node& n)
        {
            return n.type() == pugi::node_element && std::strcmp(n.name(), "Distance") == 0 &&
                   std::strcmp(n.attribute("Id").value(), axis) == 0;
        });
    const pugi::xml_text text = distance.first_child().text();
    // The range is checked in double precision, before the value is narrowed to a float.
    const double micrometres = text.as_double(0.0) * kMetresToMicrometres;
    if (std::isfinite(micrometres) && micrometres >= double(FLT_MIN) && micrometres <= double(FLT_MAX))
    {
        given = true;
        return float(micrometres);
    }
    if (!distance)
        Report(PRINT_WARNING, __LINE__, "The CZI metadata give no voxel size on %s: 1 is used.", axis);
    else
        Report(PRINT_WARNING, __LINE__, "The CZI metadata give the voxel size on %s as \"%s\" metres: 1 is used.",
               axis, text.get());
    return 1.0f;
}

// The dimension letter of a dimension entry: its first character, when the rest is NUL or
// blank; 0 otherwise.
char DimensionLetter(const uint8_t* entry)
{
    for (int i = 1; i < 4; ++i)
        if (entry[i] != 0 && entry[i] != ' ')
            return 0;
    return char(entry[0]);
}

// Whether a directory entry and the sub-block's copy of it agree on everything but the file
// position, the file part and the reserved bytes.
bool SameEntry(const std::vector<uint8_t>& entry, const std::vector<uint8_t>& copy)
{
    if (entry.size() != copy.size() || entry.size() < kEntryFixedSize)
        return false;
    auto same = [&](size_t from, size_t to)
    { return std::equal(entry.begin() + long(from), entry.begin() + long(to), copy.begin() + long(from)); };
    return same(0, kEntryFilePosition) && same(kEntryCompression, kEntryPyramidType + 1) &&
           same(kEntryDimensionCount, entry.size());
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
} // namespace

int GetCZISegmentType(const char* id)
{
    static const char* const kNames[] = {"ZISRAWFILE",     "ZISRAWDIRECTORY", "ZISRAWSUBBLOCK",
                                         "ZISRAWMETADATA", "ZISRAWATTACH",    "ZISRAWATTDIR",
                                         "DELETED"};
    if (!id)
        return CZI_SEGMENT_UNKNOWN;
    const std::string_view text(id, strnlen(id, kSegmentIdSize));
    for (int i = 0; i < int(std::size(kNames)); ++i)
        if (text == kNames[i])
            return i;
    return CZI_SEGMENT_UNKNOWN;
}

namespace
{
// Reads the metadata segment at position into document (see ReadCZIMetadata). False, with
// the reason logged, when it does not fit in the file or its XML does not parse.
bool LoadMetadata(const SB::FileHandle& file, uint64_t position, pugi::xml_document& document)
{
    const uint64_t fileSize = file.GetSize();
    uint8_t header[kMetadataHeaderSize];
    const int type = SegmentTypeAt(file, fileSize, position);
    if (type < 0 || !ReadAt(file, fileSize, position + kSegmentHeaderSize, header, sizeof header))
    {
        Report(PRINT_ERROR, __LINE__,
               "The CZI metadata segment at offset %" PRIu64 " does not fit in the file of %" PRIu64
               " bytes.",
               position, fileSize);
        return false;
    }
    if (type != CZI_SEGMENT_METADATA)
        Say("WARNING: wrong metadata position.");
    const int64_t xmlSize = Int32(header);
    const uint64_t xmlStart = position + kSegmentHeaderSize + kMetadataHeaderSize;
    const uint64_t left = fileSize - xmlStart;
    if (xmlSize < 0 || uint64_t(xmlSize) > left || xmlSize > kMaxXmlBytes)
    {
        Report(PRINT_ERROR, __LINE__,
               "The CZI metadata at offset %" PRIu64 " claim %" PRId64 " bytes of XML; %" PRIu64
               " bytes are left in the file (at most %" PRId64 " are read).",
               xmlStart, xmlSize, left, kMaxXmlBytes);
        return false;
    }
    std::vector<char> xml(static_cast<size_t>(xmlSize));
    if (xmlSize > 0 && !ReadAt(file, fileSize, xmlStart, xml.data(), xml.size()))
    {
        Report(PRINT_ERROR, __LINE__, "Cannot read the CZI metadata at offset %" PRIu64 ".", xmlStart);
        return false;
    }
    const pugi::xml_parse_result parsed =
        document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
    if (!parsed)
        Report(PRINT_ERROR, __LINE__, "The CZI metadata XML does not parse: %s (at byte %td of the XML).",
               parsed.description(), parsed.offset);
    return bool(parsed);
}
} // namespace

std::shared_ptr<pugi::xml_document> ReadCZIMetadata(SB::FileHandle file, uint64_t position)
{
    auto document = std::make_shared<pugi::xml_document>();
    LoadMetadata(file, position, *document);
    return document;
}

CZIReader::CZIReader() = default;

CZIReader::~CZIReader() = default;

void CZIReader::Reset()
{
    m_channelNames.clear();
    m_channelCount = 0;
    m_frameCount = 0;
    m_size = glm::ivec3(0);
    m_voxelSize = glm::vec3(0.0f);
    m_voxelUnit.clear();
    m_dataType = ProjectIO::UINT8;
    m_tiled = false;
    m_file = SB::FileHandle();
    m_subBlocks.clear();
    m_channelIndices.clear();
    m_includedChannels.clear();
}

ProjectIO::Channels CZIReader::GetChannelsCount() const
{
    return ProjectIO::Channels(std::min<size_t>(GetIncludedChannels().size(), 4));
}

bool CZIReader::OpenFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    try
    {
        if (Open(path))
            return true;
    }
    catch (const std::bad_alloc&)
    {
        Report(PRINT_ERROR, __LINE__, "Not enough memory to open the CZI file %s.", path.c_str());
    }
    Reset();
    return false;
}

bool CZIReader::Open(const std::string& path)
{
    Reset();
    m_file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!m_file.Valid())
        return false;
    const uint64_t fileSize = m_file.GetSize();

    if (SegmentTypeAt(m_file, fileSize, 0) != CZI_SEGMENT_FILE)
    {
        Report(PRINT_WARNING, __LINE__, "WARNING: Input file does not start with a ZISRAWFILE segment.");
        return false;
    }
    uint8_t header[kFileHeaderSize];
    if (!ReadAt(m_file, fileSize, kSegmentHeaderSize, header, sizeof header))
    {
        Report(PRINT_ERROR, __LINE__,
               "The CZI file %s ends inside its file header: %zu bytes needed, %" PRIu64 " found.",
               path.c_str(), kSegmentHeaderSize + kFileHeaderSize, fileSize);
        return false;
    }
    const int64_t directoryPosition = Int64(header + kFileHeaderDirectoryPosition);
    const int64_t metadataPosition = Int64(header + kFileHeaderMetadataPosition);
    if (directoryPosition == 0)
    {
        Report(PRINT_WARNING, __LINE__, "WARNING: Missing subblock position.");
        return false;
    }
    if (metadataPosition == 0)
    {
        Report(PRINT_WARNING, __LINE__, "WARNING: Missing metadata position.");
        return false;
    }
    const std::pair<const char*, int64_t> positions[] = {{"directory", directoryPosition},
                                                         {"metadata", metadataPosition}};
    for (const auto& [name, position] : positions)
        if (position < 0 || uint64_t(position) >= fileSize)
        {
            Report(PRINT_ERROR, __LINE__,
                   "The CZI %s position %" PRId64 " lies outside the file of %" PRIu64 " bytes.", name,
                   position, fileSize);
            return false;
        }

    pugi::xml_document document;
    if (!LoadMetadata(m_file, uint64_t(metadataPosition), document))
        return false;
    const pugi::xml_node root = document;

    const char* const sizeNames[3] = {"SizeX", "SizeY", "SizeZ"};
    int64_t sizes[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        sizes[axis] = SizeOf(root, sizeNames[axis]);
        if (sizes[axis] < 0)
        {
            Report(PRINT_ERROR, __LINE__, "The CZI metadata give %s as \"%s\", which is not a size.",
                   sizeNames[axis], FindElement(root, sizeNames[axis]).text().get());
            return false;
        }
    }
    m_tiled = bool(FindElement(root, "TileAcquisitionMode"));
    bool given[3] = {false, false, false};
    const char* const axes[3] = {"X", "Y", "Z"};
    for (int axis = 0; axis < 3; ++axis) // in axis order, so that the warnings come in that order
        m_voxelSize[axis] = DistanceOf(root, axes[axis], given[axis]);
    // The metadata give distances in metres, read as micrometres; a file that gives none has
    // its size in voxels.
    if (given[0] || given[1] || given[2])
        m_voxelUnit = kMicrometres;
    // The sub-blocks' pixel type decides; the metadata's is compared with it.
    const std::string pixelType = FindElement(root, "PixelType").text().get();
    if (!ReadDirectory(directoryPosition, pixelType))
        return false;

    // The channels are those the sub-blocks hold; a SizeC that says otherwise is told, and adds
    // or leaves out none. Each is named by the metadata's channel of its C index (the channels
    // of the metadata are listed by C index), empty where the metadata name none.
    m_channelCount = int32_t(m_channelIndices.size());
    const int64_t sizeC = SizeOf(root, "SizeC");
    if (sizeC < 0)
        Report(PRINT_WARNING, __LINE__,
               "The CZI metadata give SizeC as \"%s\", which is not a size: the volume has the %d channel%s the "
               "sub-blocks hold.",
               FindElement(root, "SizeC").text().get(), m_channelCount, m_channelCount == 1 ? "" : "s");
    else if (sizeC > 0 && sizeC != m_channelCount)
        Report(PRINT_WARNING, __LINE__,
               "The CZI metadata give SizeC %" PRId64 ", but the sub-blocks hold %d channel%s (C %s): the volume has "
               "%s %d.",
               sizeC, m_channelCount, m_channelCount == 1 ? "" : "s", IndexList(m_channelIndices).c_str(),
               m_channelCount == 1 ? "that" : "those", m_channelCount);
    std::vector<std::string> metadataNames;
    for (const pugi::xml_node& child : FindElement(root, "Channels").children())
        metadataNames.push_back(child.attribute("Name").value());
    for (const int32_t c : m_channelIndices)
        m_channelNames.push_back(c >= 0 && size_t(c) < metadataNames.size() ? metadataNames[size_t(c)] : "");

    // The volume: the metadata sizes, or the sub-blocks' extent where the metadata give none.
    // A metadata size beyond the extent holds no voxels of the file and is cut to it.
    glm::ivec3 extent(0);
    for (const SubBlock& block : m_subBlocks)
        extent = glm::max(extent, block.start + block.extent);
    for (int axis = 0; axis < 3; ++axis)
    {
        m_size[axis] =
            sizes[axis] == 0 ? extent[axis] : int32_t(std::min<int64_t>(sizes[axis], extent[axis]));
        if (sizes[axis] > extent[axis])
            Report(PRINT_WARNING, __LINE__,
                   "The CZI metadata give Size%c %" PRId64
                   ", but the sub-blocks reach %d only: the volume ends there.",
                   "XYZ"[axis], sizes[axis], extent[axis]);
    }
    // Sub-blocks beyond the metadata's sizes (the volume is cut to them) lose what lies beyond.
    int partly = 0, wholly = 0;
    for (const SubBlock& block : m_subBlocks)
    {
        bool outside = false, inside = true;
        for (int axis = 0; axis < 3; ++axis)
        {
            outside = outside || block.start[axis] + block.extent[axis] > m_size[axis];
            inside = inside && block.start[axis] < m_size[axis];
        }
        partly += outside && inside;
        wholly += !inside;
    }
    if (partly || wholly)
        Report(PRINT_WARNING, __LINE__,
               "Of %zu CZI sub-blocks, %d lie partly and %d wholly outside the volume of %d x %d x %d voxels "
               "that the metadata's sizes give: their pixels there are not read.",
               m_subBlocks.size(), partly, wholly, m_size.x, m_size.y, m_size.z);

    // The volume is bounded by the pixel bytes that fill it.
    const uint64_t bytesPerVoxel = Raster::GetBytesPerVoxel(Raster::DataType(m_dataType));
    uint64_t stored = 0;
    for (const SubBlock& block : m_subBlocks)
        stored = SB::CheckedSum(stored, SB::SaturatingProduct({uint64_t(block.size.x), uint64_t(block.size.y),
                                                               uint64_t(block.size.z), bytesPerVoxel}))
                     .value_or(UINT64_MAX);
    const int channels = std::min(m_channelCount, 4);
    const uint64_t claimed = SB::SaturatingProduct({uint64_t(m_size.x), uint64_t(m_size.y), uint64_t(m_size.z),
                                                    bytesPerVoxel, uint64_t(channels), uint64_t(m_frameCount)});
    if (!DecodeLimits::Fits(claimed, stored, kMaxSparseness))
    {
        Report(PRINT_ERROR, __LINE__,
               "The CZI file claims a volume of %d x %d x %d voxels, %d channel%s and %d time point%s (%" PRIu64
               " bytes), which its %" PRIu64 " bytes of pixels cannot fill: its sub-blocks lie too far apart.",
               m_size.x, m_size.y, m_size.z, channels, channels == 1 ? "" : "s", m_frameCount,
               m_frameCount == 1 ? "" : "s", claimed, stored);
        return false;
    }

    std::vector<int> included;
    for (int c = 0; c < channels; ++c)
        included.push_back(c);
    SetIncludedChannels(included);
    return true;
}

void CZIReader::SetIncludedChannels(const std::vector<int>& channels)
{
    IReader::SetIncludedChannels(channels);
    if (m_subBlocks.empty())
        return;
    for (const SubBlock& block : m_subBlocks)
        if (std::find(channels.begin(), channels.end(), block.channel) != channels.end())
            return;
    // Every read would give zeros: say which channels the file does hold.
    std::string wanted;
    for (int c : channels)
        wanted += (wanted.empty() ? "" : ", ") + std::to_string(c);
    const std::string held = m_channelCount == 1   ? "1 channel, 0"
                             : m_channelCount == 2 ? "2 channels, 0 and 1"
                                                   : std::to_string(m_channelCount) + " channels, 0 to " +
                                                         std::to_string(m_channelCount - 1);
    Report(PRINT_WARNING, __LINE__,
           "No CZI sub-block belongs to the included channels (%s): the file holds %s, and the volume reads as "
           "zeros.",
           wanted.empty() ? "none" : wanted.c_str(), held.c_str());
}

namespace
{
// A directory entry of a sub-block, as read.
struct Entry
{
    int64_t start[7] = {0, 0, 0, 0, 0, 0, 0}; // X, Y, Z, C, T, S, M
    bool hasM = false;
    int64_t size[3] = {0, 0, 1}; // the logical size: the area the sub-block covers
    int64_t stored[2] = {0, 0};  // the stored size of X and Y: the pixels it holds
    float zoom = 0.0f;           // stored over logical size, as libCZI reckons it
    uint32_t index = 0;          // the entry's place in the directory
    int32_t compression = 0;
    int64_t segment = 0;
    int32_t pixelType = 0;
    uint32_t dimensions = 0;
    int64_t dataPosition = -1;  // set when the sub-block is read
    std::vector<uint8_t> bytes; // the entry as stored: fixed part and dimension entries
};

// Tells of sub-blocks (in drawing order) that overlap with no M index to order them: none, or
// the same one, in one plane of a scene. libCZI draws a plane's sub-blocks sorted by M, and
// among equals in whatever order its sort leaves them (beyond 16 sub-blocks, not that of the
// directory); they are drawn in directory order here, the later on top, and the user is told
// which overlap and which shows.
void TellUnorderedOverlaps(const std::vector<Entry>& entries)
{
    // The sub-blocks of each key (S, C, T, M or none), by X start.
    std::map<std::array<int64_t, 4>, std::vector<const Entry*>> groups;
    for (const Entry& e : entries)
        groups[{e.start[5], e.start[3], e.start[4], e.hasM ? e.start[6] : INT64_MIN}].push_back(&e);
    // The pairs named (the later entry over the earlier, the first few in directory order), and
    // a bound on the comparisons, beyond which the count is a lower bound.
    constexpr size_t kNamed = 8;
    constexpr uint64_t kMaxComparisons = 20000000;
    std::set<std::pair<uint32_t, uint32_t>> named;
    uint64_t pairs = 0, comparisons = 0;
    for (auto& [key, group] : groups)
    {
        std::sort(group.begin(), group.end(),
                  [](const Entry* a, const Entry* b) { return a->start[0] < b->start[0]; });
        for (size_t i = 0; i < group.size() && comparisons < kMaxComparisons; ++i)
        {
            const Entry& a = *group[i];
            for (size_t j = i + 1; j < group.size() && group[j]->start[0] < a.start[0] + a.stored[0]; ++j)
            {
                const Entry& b = *group[j];
                if (++comparisons >= kMaxComparisons)
                    break;
                const bool meet = a.start[1] < b.start[1] + b.stored[1] &&
                                  b.start[1] < a.start[1] + a.stored[1] &&
                                  a.start[2] < b.start[2] + b.size[2] && b.start[2] < a.start[2] + a.size[2];
                if (!meet)
                    continue;
                ++pairs;
                named.emplace(std::max(a.index, b.index), std::min(a.index, b.index));
                if (named.size() > kNamed)
                    named.erase(std::prev(named.end()));
            }
        }
    }
    if (pairs == 0)
        return;
    std::vector<std::string> items;
    for (const auto& [over, under] : named)
        items.push_back("entry " + std::to_string(over) + " over " + std::to_string(under));
    if (pairs > named.size())
        items.push_back(std::to_string(pairs - named.size()) + " more");
    Report(
        PRINT_WARNING, __LINE__,
        "%s%" PRIu64
        " pair%s of CZI sub-blocks overlap with no M index to order them (none, or the same one): "
        "where they do, the one later in the directory shows, whereas libCZI leaves their order to its sort "
        "(directory %s).",
        comparisons >= kMaxComparisons ? "At least " : "", pairs, pairs == 1 ? "" : "s",
        Joined(items).c_str());
}
} // namespace

bool CZIReader::ReadDirectory(int64_t position, const std::string& pixelType)
{
    const uint64_t fileSize = m_file.GetSize();
    const int type = SegmentTypeAt(m_file, fileSize, uint64_t(position));
    uint8_t header[kDirectoryHeaderSize];
    if (type < 0 || !ReadAt(m_file, fileSize, uint64_t(position) + kSegmentHeaderSize, header, sizeof header))
    {
        Report(PRINT_ERROR, __LINE__,
               "The CZI directory at offset %" PRId64 " does not fit in the file of %" PRIu64 " bytes.",
               position, fileSize);
        return false;
    }
    if (type != CZI_SEGMENT_DIRECTORY)
        Say("WARNING: Incorrect directory segment ID.");
    const uint32_t count = UInt32(header);
    uint64_t at = uint64_t(position) + kSegmentHeaderSize + kDirectoryHeaderSize;
    if (uint64_t(count) > (fileSize - std::min(fileSize, at)) / kEntryFixedSize)
    {
        Report(PRINT_ERROR, __LINE__,
               "The CZI directory claims %u entries from offset %" PRIu64 "; the file of %" PRIu64
               " bytes has room for %" PRIu64 ".",
               count, at, fileSize, (fileSize - std::min(fileSize, at)) / kEntryFixedSize);
        return false;
    }

    // First the entries, read one after another.
    std::vector<Entry> entries;
    int otherResolution = 0, withoutXY = 0, wrongId = 0, unlike = 0, repeated = 0, overlapping = 0;
    std::vector<uint8_t> dimensions;
    for (uint32_t index = 0; index < count; ++index)
    {
        uint8_t fixed[kEntryFixedSize];
        if (!ReadAt(m_file, fileSize, at, fixed, sizeof fixed))
        {
            Report(PRINT_ERROR, __LINE__, "The CZI directory ends inside entry %u at offset %" PRIu64 ".",
                   index, at);
            return false;
        }
        at += kEntryFixedSize;
        const uint32_t n = UInt32(fixed + kEntryDimensionCount);
        if (n == 0)
            continue;
        if (n > kMaxDimensions || uint64_t(n) * kDimensionEntrySize > fileSize - at)
        {
            Report(PRINT_ERROR, __LINE__,
                   "CZI directory entry %u claims %u dimensions (at most %u, and %" PRIu64
                   " bytes are left).",
                   index, n, kMaxDimensions, fileSize - at);
            return false;
        }
        dimensions.resize(size_t(n) * kDimensionEntrySize);
        if (!ReadAt(m_file, fileSize, at, dimensions.data(), dimensions.size()))
        {
            Report(PRINT_ERROR, __LINE__, "Cannot read the dimensions of CZI directory entry %u.", index);
            return false;
        }
        at += dimensions.size();

        Entry e;
        e.index = index;
        e.segment = Int64(fixed + kEntryFilePosition);
        e.pixelType = Int32(fixed + kEntryPixelType);
        e.compression = Int32(fixed + kEntryCompression);
        e.dimensions = n;
        e.bytes.assign(fixed, fixed + kEntryFixedSize);
        e.bytes.insert(e.bytes.end(), dimensions.begin(), dimensions.end());
        bool has[7] = {false, false, false, false, false, false, false};
        for (uint32_t d = 0; d < n; ++d)
        {
            const uint8_t* dimension = dimensions.data() + size_t(d) * kDimensionEntrySize;
            const char* letters = "XYZCTSM";
            const char letter = DimensionLetter(dimension);
            const char* which = letter ? std::strchr(letters, letter) : nullptr;
            if (!which || has[which - letters])
                continue;
            const int axis = int(which - letters);
            has[axis] = true;
            const int64_t start = Int32(dimension + kDimensionStart);
            const int64_t size = Int32(dimension + kDimensionSize);
            if (start < -kMaxStart || start > kMaxStart || (axis < 3 && size < 1))
            {
                Report(PRINT_ERROR, __LINE__,
                       "CZI directory entry %u gives dimension %c start %" PRId64 " and size %" PRId64
                       " (starts lie within +-%" PRId64 ", sizes are at least 1).",
                       index, letter, start, size, kMaxStart);
                return false;
            }
            e.start[axis] = start;
            e.hasM = e.hasM || letter == 'M';
            if (axis < 3)
                e.size[axis] = size;
            if (axis < 2)
                e.stored[axis] = Int32(dimension + kDimensionStoredSize);
        }
        if (!has[0] || !has[1])
        {
            ++withoutXY;
            continue;
        }
        // The zoom as libCZI reckons it, by the stored size's larger side (a stored size that is no
        // size gives none): a sub-block stored 40 x 15 for a logical 40 x 30 has zoom 1.
        if (e.stored[0] >= 1 && e.stored[1] >= 1)
            e.zoom = e.stored[0] > e.stored[1] ? float(e.stored[0]) / float(e.size[0])
                                               : float(e.stored[1]) / float(e.size[1]);
        entries.push_back(std::move(e));
    }

    // The sub-blocks of full resolution, as libCZI paints a plane at zoom 1 (the pyramid-type
    // byte of the entries plays no part): in each plane of a scene (its C, T and Z), those of the
    // smallest zoom of at least 1, and those of a zoom up to 1.9 times that. Lower pyramid levels
    // (zoom below 1) and sub-blocks stored far larger than their area are not read.
    {
        std::map<std::array<int64_t, 4>, float> lowest; // by S, C, T, Z
        auto plane = [](const Entry& e) {
            return std::array<int64_t, 4>{e.start[5], e.start[3], e.start[4], e.start[2]};
        };
        for (const Entry& e : entries)
            if (e.zoom >= 1.0f)
            {
                const auto [at, added] = lowest.try_emplace(plane(e), e.zoom);
                if (!added)
                    at->second = std::min(at->second, e.zoom);
            }
        const size_t before = entries.size();
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const Entry& e)
                                     {
                                         const auto at = lowest.find(plane(e));
                                         return e.zoom < 1.0f || at == lowest.end() ||
                                                e.zoom >= at->second * 1.9f;
                                     }),
                      entries.end());
        otherResolution = int(before - entries.size());
    }
    std::map<int32_t, int> compressed; // full-resolution sub-blocks per compression code
    for (const Entry& e : entries)
        if (e.compression != 0)
            ++compressed[e.compression];

    // A volume with planes of compressed sub-blocks would show zeros in their place: such a file
    // is refused, whatever else it holds.
    if (!compressed.empty())
    {
        std::vector<std::string> kinds;
        int total = 0;
        for (const auto& [code, n] : compressed)
        {
            kinds.push_back(std::to_string(n) + " " + CompressionName(code));
            total += n;
        }
        Report(
            PRINT_ERROR, __LINE__,
            "The CZI file is refused: of its %d full-resolution sub-blocks, %d are compressed (%s), and this "
            "reader reads uncompressed sub-blocks only.",
            int(entries.size()), total, Joined(kinds).c_str());
        return false;
    }
    // The pixel type each sub-block's entry names: one type of those read throughout. A code the
    // format does not define is refused by its code, as the types not read are.
    const char* typeName = "Gray8";
    {
        std::map<int32_t, int> types;
        for (const Entry& e : entries)
            ++types[e.pixelType];
        std::vector<std::string> unread, read;
        int unreadCount = 0;
        for (const auto& [code, n] : types)
        {
            const PixelTypeName* type = PixelTypeByCode(code);
            if (type && type->read)
                read.push_back(std::string(type->name) + " (" + std::to_string(n) + " sub-block" +
                               (n == 1 ? ")" : "s)"));
            else
            {
                unread.push_back(PixelTypeLabel(code));
                unreadCount += n;
            }
        }
        if (!unread.empty())
        {
            Report(PRINT_ERROR, __LINE__,
                   "The CZI file holds %d sub-block%s of pixel type %s, which this reader does not read: it reads "
                   "%s pixels.",
                   unreadCount, unreadCount == 1 ? "" : "s", Joined(unread).c_str(), kPixelTypesRead);
            return false;
        }
        if (read.size() > 1)
        {
            Report(PRINT_ERROR, __LINE__,
                   "The CZI file mixes pixel types, %s: this reader reads files of one pixel type, Gray8, "
                   "Gray16 or Gray32.",
                   Joined(read).c_str());
            return false;
        }
        // The sub-blocks' type is the volume's; metadata that name another are told of.
        if (!types.empty())
        {
            const PixelTypeName* held = PixelTypeByCode(types.begin()->first);
            typeName = held->name;
            m_dataType = held->code == 1    ? ProjectIO::UINT16
                         : held->code == 12 ? ProjectIO::UINT32
                                            : ProjectIO::UINT8;
            if (!pixelType.empty() && pixelType != held->name)
                Report(PRINT_WARNING, __LINE__,
                       "The CZI metadata give the pixel type \"%s\", but the sub-blocks hold %s pixels: they "
                       "are read "
                       "as %s.",
                       pixelType.c_str(), held->name, held->name);
        }
    }

    // Then the sub-block segments, visited in file order: their kind, sizes and pixels. Each
    // sub-block is read through one entry, the first in the directory that matches the
    // sub-block's own copy of its entry, and its bytes belong to it alone: a directory that
    // lists one sub-block many times, or as several shapes, or sub-blocks whose bytes overlap,
    // would make voxels the file does not hold.
    const int64_t bytesPerVoxel = int64_t(Raster::GetBytesPerVoxel(Raster::DataType(m_dataType)));
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&entries](size_t a, size_t b) { return entries[a].segment < entries[b].segment; });
    int64_t readSegment = -1;  // the segment of the last sub-block taken
    int64_t readSegmentEnd = 0; // where its bytes end
    std::vector<uint8_t> copy;
    for (size_t i : order)
    {
        Entry& e = entries[i];
        if (e.segment == readSegment)
        {
            ++repeated;
            continue;
        }
        uint8_t sizes[kSubBlockSizesSize];
        const int segmentType = e.segment < 0 ? -1 : SegmentTypeAt(m_file, fileSize, uint64_t(e.segment));
        if (segmentType < 0 ||
            !ReadAt(m_file, fileSize, uint64_t(e.segment) + kSegmentHeaderSize, sizes, sizeof sizes))
        {
            Report(PRINT_ERROR, __LINE__,
                   "A CZI directory entry points at offset %" PRId64 ", outside the file of %" PRIu64
                   " bytes.",
                   e.segment, fileSize);
            return false;
        }
        if (segmentType != CZI_SEGMENT_SUBBLOCK)
        {
            Say("WARNING: Incorrect sub-block segment ID.");
            ++wrongId;
            continue;
        }
        const int64_t metadataSize = Int32(sizes);
        const int64_t attachmentSize = Int32(sizes + 4);
        const int64_t dataSize = Int64(sizes + 8);
        const int64_t headerSize = std::max<int64_t>(
            kSubBlockMinimumHeader, int64_t(kSubBlockSizesSize + kEntryFixedSize) +
                                        int64_t(e.dimensions) * int64_t(kDimensionEntrySize));
        const int64_t dataPosition = e.segment + int64_t(kSegmentHeaderSize) + headerSize + metadataSize;
        const int64_t left = int64_t(fileSize) - std::min<int64_t>(int64_t(fileSize), dataPosition);
        if (metadataSize < 0 || attachmentSize < 0 || dataSize < 0 || dataPosition > int64_t(fileSize) ||
            dataSize > left || attachmentSize > left - dataSize)
        {
            Report(PRINT_ERROR, __LINE__,
                   "The CZI sub-block at offset %" PRId64 " claims %" PRId64 " bytes of metadata, %" PRId64
                   " of pixels and %" PRId64 " of attachment; the file of %" PRIu64 " bytes ends first.",
                   e.segment, metadataSize, dataSize, attachmentSize, fileSize);
            return false;
        }
        // The pixels are those of the stored size (X and Y) and every plane. The product of the
        // sizes is built only while it stays within the data size.
        int64_t expected = bytesPerVoxel;
        bool matches = true;
        for (const int64_t n : {e.stored[0], e.stored[1], e.size[2]})
        {
            matches = matches && n <= dataSize / expected;
            if (matches)
                expected *= n;
        }
        if (!matches || expected != dataSize)
        {
            const std::string needed = matches ? std::to_string(expected) : "more than that";
            Report(PRINT_ERROR, __LINE__,
                   "The CZI sub-block at offset %" PRId64 " holds %" PRId64 " bytes of pixels, but %" PRId64
                   " x %" PRId64 " x %" PRId64 " pixels of type %s take %s.",
                   e.segment, dataSize, e.stored[0], e.stored[1], e.size[2], typeName, needed.c_str());
            return false;
        }
        // The sub-block's copy of its entry (its own file position aside, which writers need not
        // fill in) names the same kind of pixels and the same dimensions.
        copy.resize(e.bytes.size());
        if (!ReadAt(m_file, fileSize, uint64_t(e.segment) + kSegmentHeaderSize + kSubBlockSizesSize, copy.data(),
                    copy.size()) ||
            !SameEntry(e.bytes, copy))
        {
            ++unlike;
            continue;
        }
        if (e.segment < readSegmentEnd)
        {
            ++overlapping;
            continue;
        }
        readSegment = e.segment;
        readSegmentEnd = dataPosition + dataSize + attachmentSize;
        e.dataPosition = dataPosition;
    }

    if (otherResolution || withoutXY || wrongId)
        Report(PRINT_WARNING, __LINE__,
               "Of %u CZI sub-blocks, %d belong to another resolution (a pyramid level: their stored size is "
               "not "
               "their logical size), %d have no X or Y dimension and %d are not sub-block segments: these "
               "are not "
               "read.",
               count, otherResolution, withoutXY, wrongId);
    if (unlike || repeated || overlapping)
        Report(PRINT_WARNING, __LINE__,
               "Of %u CZI directory entries, %d differ from their sub-block's own copy of its entry, %d list a "
               "sub-block listed before and %d point at bytes of another sub-block: these are not read.",
               count, unlike, repeated, overlapping);
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [](const Entry& e) { return e.dataPosition < 0; }),
        entries.end());
    if (entries.empty())
    {
        Report(PRINT_ERROR, __LINE__,
               "The CZI file holds no uncompressed full-resolution sub-block to read.");
        return false;
    }

    // The volume begins at the smallest start on each axis (sub-blocks lie where they were
    // acquired, at stage positions of either sign): the sub-blocks' bounding box. Time points are
    // the distinct T start indices in increasing order.
    int64_t origin[3] = {entries[0].start[0], entries[0].start[1], entries[0].start[2]};
    std::vector<int64_t> times;
    for (const Entry& e : entries)
    {
        for (int axis = 0; axis < 3; ++axis)
            origin[axis] = std::min(origin[axis], e.start[axis]);
        times.push_back(e.start[4]);
    }
    // Sub-blocks of several scenes (S) make one volume, each at its position, as the whole
    // file's view shows them; the user is told, and told of scenes whose areas overlap, where
    // one hides the other.
    struct Area
    {
        int64_t lo[3], hi[3];
    };
    std::map<int64_t, Area> scenes;
    for (const Entry& e : entries)
    {
        const auto [at, added] = scenes.try_emplace(e.start[5]);
        for (int axis = 0; axis < 3; ++axis)
        {
            const int64_t lo = e.start[axis], hi = e.start[axis] + e.size[axis];
            at->second.lo[axis] = added ? lo : std::min(at->second.lo[axis], lo);
            at->second.hi[axis] = added ? hi : std::max(at->second.hi[axis], hi);
        }
    }
    if (scenes.size() > 1)
    {
        // The first pairs are named, the others counted.
        constexpr int kNamedPairs = 8;
        std::vector<std::string> pairs;
        int more = 0;
        for (auto a = scenes.begin(); a != scenes.end(); ++a)
            for (auto b = std::next(a); b != scenes.end(); ++b)
            {
                bool meet = true;
                for (int axis = 0; axis < 3; ++axis)
                    meet = meet && a->second.lo[axis] < b->second.hi[axis] && b->second.lo[axis] < a->second.hi[axis];
                if (meet && int(pairs.size()) < kNamedPairs)
                    pairs.push_back(std::to_string(a->first) + " and " + std::to_string(b->first));
                else if (meet)
                    ++more;
            }
        if (more)
            pairs.push_back(std::to_string(more) + " more pair" + (more == 1 ? "" : "s"));
        const std::string over =
            pairs.empty() ? std::string()
                          : " The areas of scenes " + Joined(pairs) +
                                " overlap: where their sub-blocks do, the scene of the higher S shows.";
        std::vector<int32_t> indices;
        for (const auto& [index, area] : scenes)
            indices.push_back(int32_t(index));
        Report(PRINT_WARNING, __LINE__,
               "The CZI file holds %zu scenes (S %s): they are placed together in one volume, each at its "
               "position.%s",
               scenes.size(), IndexList(indices).c_str(), over.c_str());
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    // Channels, like time points, run from the smallest C index held: channel k is the k-th
    // distinct C index in increasing order.
    for (const Entry& e : entries)
        m_channelIndices.push_back(int32_t(e.start[3]));
    std::sort(m_channelIndices.begin(), m_channelIndices.end());
    m_channelIndices.erase(std::unique(m_channelIndices.begin(), m_channelIndices.end()), m_channelIndices.end());
    // The order sub-blocks are drawn in where they overlap, as libCZI composes a plane: scene
    // after scene in increasing S, and within a scene tile after tile in increasing M, so that
    // the tile of the highest M of the highest S lies on top. Sub-blocks without an M index lie
    // under those with one and keep their directory order among themselves.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b)
                     {
                         if (a.start[5] != b.start[5])
                             return a.start[5] < b.start[5];
                         if (a.hasM != b.hasM)
                             return b.hasM;
                         return a.hasM && a.start[6] < b.start[6];
                     });
    TellUnorderedOverlaps(entries);
    for (const Entry& e : entries)
    {
        SubBlock block;
        block.dataPosition = e.dataPosition;
        for (int axis = 0; axis < 3; ++axis)
        {
            const int64_t start = e.start[axis] - origin[axis];
            const int64_t stored = axis < 2 ? e.stored[axis] : e.size[axis];
            if (start + std::max(stored, e.size[axis]) > INT32_MAX)
            {
                Report(PRINT_ERROR, __LINE__,
                       "A CZI sub-block ends %" PRId64 " voxels from the volume origin on %c.",
                       start + std::max(stored, e.size[axis]), "XYZ"[axis]);
                return false;
            }
            block.start[axis] = int32_t(start);
            block.size[axis] = int32_t(stored);
            block.extent[axis] = int32_t(e.size[axis]);
        }
        block.channel = int32_t(
            std::lower_bound(m_channelIndices.begin(), m_channelIndices.end(), int32_t(e.start[3])) -
            m_channelIndices.begin());
        block.frame = int32_t(std::lower_bound(times.begin(), times.end(), e.start[4]) - times.begin());
        m_subBlocks.push_back(block);
    }
    m_frameCount = int32_t(times.size());
    return true;
}

Raster CZIReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    const std::vector<int> included = GetIncludedChannels();
    if (included.empty() || included.size() > 4)
    {
        Report(PRINT_ERROR, __LINE__, "The CZI reader joins 1 to 4 channels; %zu are included.",
               included.size());
        return Raster();
    }
    if (size.x <= 0 || size.y <= 0 || size.z <= 0)
    {
        Report(PRINT_ERROR, __LINE__, "Cannot read an empty box (%d x %d x %d) of a CZI file.", size.x,
               size.y, size.z);
        return Raster();
    }
    if (frame < 0 || frame >= m_frameCount)
    {
        Report(PRINT_ERROR, __LINE__, "The CZI file has %d time points; time point %d cannot be read.",
               m_frameCount, frame);
        return Raster();
    }
    const Raster::DataType type = Raster::DataType(m_dataType);
    const int64_t bytesPerVoxel = int64_t(Raster::GetBytesPerVoxel(type));
    std::map<int, Raster> channels;
    try
    {
        for (int c : included)
            if (!channels.count(c))
            {
                channels[c] = Raster::ConstructEmpty(type, size);
                if (!channels[c].Valid())
                {
                    Report(PRINT_ERROR, __LINE__, "A CZI box of %d x %d x %d voxels is too large to read.", size.x,
                           size.y, size.z);
                    return Raster();
                }
            }
    }
    catch (const std::bad_alloc&)
    {
        Report(PRINT_ERROR, __LINE__, "Not enough memory for a CZI box of %d x %d x %d voxels.", size.x,
               size.y, size.z);
        return Raster();
    }

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int64_t fileSize = int64_t(m_file.GetSize());
        const glm::i64vec3 boxLo(offset), boxHi = glm::i64vec3(offset) + glm::i64vec3(size);
        for (const SubBlock& block : m_subBlocks)
        {
            if (block.frame != frame)
                continue;
            const auto target = channels.find(block.channel);
            if (target == channels.end())
                continue;
            // The block's voxels in the volume, as stored: image row r of the block is volume
            // row start.y + r (the first stored row at the top, as every other reader places it).
            const glm::i64vec3 blockLo(block.start);
            const glm::i64vec3 blockHi = blockLo + glm::i64vec3(block.size);
            const glm::i64vec3 lo = glm::max(blockLo, boxLo), hi = glm::min(blockHi, boxHi);
            if (lo.x >= hi.x || lo.y >= hi.y || lo.z >= hi.z)
                continue;
            Raster& raster = target->second;
            const int64_t rowBytes = (hi.x - lo.x) * bytesPerVoxel;
            int64_t position = -1;
            // Rows from the top down are the block's stored rows in file order.
            for (int64_t y = lo.y; y < hi.y; ++y)
            {
                const int64_t storedRow = y - blockLo.y;
                for (int64_t z = lo.z; z < hi.z; ++z)
                {
                    const int64_t line = storedRow * block.size.z + (z - blockLo.z);
                    const int64_t from =
                        block.dataPosition + (line * block.size.x + (lo.x - blockLo.x)) * bytesPerVoxel;
                    if (from + rowBytes > fileSize)
                    {
                        Report(PRINT_ERROR, __LINE__,
                               "The CZI file has shrunk to %" PRId64 " bytes since it was opened.", fileSize);
                        return Raster();
                    }
                    if (from != position)
                        m_file.Seek(size_t(from));
                    uint8_t* out = raster.GetScanLinePtr(int(y - boxLo.y), int(z - boxLo.z)) +
                                   (lo.x - boxLo.x) * bytesPerVoxel;
                    size_t read = 0;
                    if (!m_file.Read(reinterpret_cast<char*>(out), size_t(rowBytes), &read) ||
                        read != size_t(rowBytes))
                    {
                        Report(PRINT_ERROR, __LINE__, "Cannot read the CZI pixels at offset %" PRId64 ".",
                               from);
                        return Raster();
                    }
                    position = from + rowBytes;
                }
            }
        }
    }

    std::vector<Raster> joined;
    for (int c : included)
        joined.push_back(channels[c]);
    try
    {
        return Join(joined);
    }
    catch (const std::bad_alloc&)
    {
        Report(PRINT_ERROR, __LINE__, "Not enough memory to join the channels of a CZI box.");
        return Raster();
    }
}
