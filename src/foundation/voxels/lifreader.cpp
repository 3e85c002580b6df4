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
#include <new>
#include <vector>

#include <pugixml.hpp>

#include "logging.h"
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
    char text[1024];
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

size_t CountChildren(const pugi::xml_node& node)
{
    return size_t(std::distance(node.begin(), node.end()));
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
    const long long parsed = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || parsed < minimum || parsed > maximum)
        return false;
    value = parsed;
    return true;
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

LIFReader::LIFReader() = default;

LIFReader::~LIFReader() = default;

void LIFReader::Reset()
{
    m_dataType = ProjectIO::UINT8;
    m_channelCount = 0;
    m_frameCount = 0;
    m_size = glm::ivec3(0);
    m_voxelSize = glm::vec3(0.0f);
    m_file = SB::FileHandle();
    m_version = 0;
    m_blocks.clear();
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
               "The LIF header block claims %" PRId64 " bytes; %" PRIu64
               " follow its length field, and it needs 5 to %" PRId64 ".",
               length, fileSize - uint64_t(kHeaderLengthStart), kMaxXmlBytes + kHeaderXmlSkip);
        return false;
    }
    std::vector<char> xml(static_cast<size_t>(xmlBytes));
    if (!ReadAt(m_file, fileSize, kHeaderFixedSize, xml.data(), xml.size()))
    {
        Report(PRINT_ERROR, __LINE__, "Cannot read the LIF header of %s.", path.c_str());
        return false;
    }
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
    xml = std::vector<char>();
    if (!parsed)
    {
        Report(PRINT_ERROR, __LINE__, "The LIF header XML does not parse: %s (at byte %td of the XML).",
               parsed.description(), parsed.offset);
        return false;
    }

    int64_t version = 0;
    if (!ReadInteger(FindElement(document, "LMSDataContainerHeader"), "Version", INT32_MIN, INT32_MAX, 0,
                     version) ||
        (version != 1 && version != 2))
    {
        Report(PRINT_ERROR, __LINE__, "LIF version \"%s\" is not read; versions 1 and 2 are.",
               FindElement(document, "LMSDataContainerHeader").attribute("Version").value());
        return false;
    }

    const pugi::xml_node channels = FindElement(document, "Channels");
    const size_t channelNodes = CountChildren(channels);
    if (channelNodes == 0)
    {
        Report(PRINT_ERROR, __LINE__, "The LIF header lists no channels.");
        return false;
    }
    const int resolution = channels.last_child().attribute("Resolution").as_int(0);
    const ProjectIO::DataType type = resolution <= 8    ? ProjectIO::UINT8
                                     : resolution <= 16 ? ProjectIO::UINT16
                                                        : ProjectIO::UINT32;
    const int channelCount = int(std::min<size_t>(channelNodes, 4));
    const int64_t bpc = int64_t(Raster::GetBytesPerVoxel(ProjectIO::DataTypeAndChannelToRasterType(type, 1)));

    // X, Y and Z from the first three children of "Dimensions"; a volume of one plane may leave
    // out Z.
    std::vector<pugi::xml_node> axes;
    for (const pugi::xml_node& child : FindElement(document, "Dimensions").children())
        if (axes.size() < 3)
            axes.push_back(child);
    if (axes.size() < 2)
    {
        Report(PRINT_ERROR, __LINE__, "The LIF header describes %zu dimensions; X and Y are needed.",
               axes.size());
        return false;
    }
    int64_t size[3] = {1, 1, 1};
    int64_t step[3] = {0, 0, 0};
    // A volume of one plane that leaves out Z has voxels of depth 1.
    glm::vec3 voxel(1.0f);
    for (size_t axis = 0; axis < axes.size(); ++axis)
    {
        const pugi::xml_node& node = axes[axis];
        if (!ReadInteger(node, "NumberOfElements", 1, INT32_MAX, 0, size[axis]) || size[axis] < 1)
        {
            Report(PRINT_ERROR, __LINE__, "The LIF header gives %c a size of \"%s\".", "XYZ"[axis],
                   node.attribute("NumberOfElements").value());
            return false;
        }
        // The range is checked in double precision, before the value is narrowed to a float: a
        // size that is absent, not a number, infinite, zero or negative, or that a float cannot
        // hold, gives 1 with a warning, as a volume of flat or unbounded voxels cannot be shown.
        const char* lengthText = node.attribute("Length").value();
        const double metres = std::strtod(lengthText, nullptr) / double(size[axis]);
        if (std::isfinite(metres) && metres >= double(FLT_MIN) && metres <= double(FLT_MAX))
            voxel[int(axis)] = float(metres);
        else
        {
            voxel[int(axis)] = 1.0f;
            Report(PRINT_WARNING, __LINE__,
                   "The LIF header gives %c a length of \"%s\" over %" PRId64 " elements: a voxel size of 1 is used.",
                   "XYZ"[axis], lengthText, size[axis]);
        }
        if (!ReadInteger(node, "BytesInc", 0, INT64_MAX, -1, step[axis]))
        {
            Report(PRINT_ERROR, __LINE__, "The LIF header gives %c a byte step of \"%s\".", "XYZ"[axis],
                   node.attribute("BytesInc").value());
            return false;
        }
    }

    // Where the voxels lie: the byte steps of the header, or packed planes channel after channel
    // within each plane.
    // In 128 bits: the product of two sizes below 2^31 and 4 bytes reaches 2^64, and with the
    // planes and channels 2^98.
    const unsigned __int128 planeBytes128 = (unsigned __int128)(uint64_t(size[0])) * uint64_t(size[1]) * uint64_t(bpc);
    const unsigned __int128 timePointBytes = planeBytes128 * uint64_t(size[2]) * uint64_t(channelCount);
    if (timePointBytes > fileSize)
    {
        Report(PRINT_ERROR, __LINE__,
               "The LIF header describes %" PRId64 " x %" PRId64 " x %" PRId64
               " voxels of %d channels, more than the "
               "%" PRIu64 " bytes of the file.",
               size[0], size[1], size[2], channelCount, fileSize);
        return false;
    }
    // From here the plane, and the planes of every channel, fit in the file's size.
    const int64_t planeBytes = int64_t(planeBytes128);
    Layout layout;
    layout.x = step[0] < 0 ? bpc : step[0];
    layout.y = step[1] < 0 ? size[0] * bpc : step[1];
    layout.z = step[2] < 0 ? planeBytes * channelCount : step[2];
    int64_t lastChannel = 0;
    int c = 0;
    for (const pugi::xml_node& child : channels.children())
    {
        if (c == channelCount)
            break;
        if (!ReadInteger(child, "BytesInc", 0, INT64_MAX, c * planeBytes, layout.channel[c]))
        {
            Report(PRINT_ERROR, __LINE__, "The LIF header gives channel %d a byte offset of \"%s\".", c,
                   child.attribute("BytesInc").value());
            return false;
        }
        lastChannel = std::max(lastChannel, layout.channel[c]);
        ++c;
    }
    const unsigned __int128 span = (unsigned __int128)(lastChannel) +
                                   (unsigned __int128)(size[0] - 1) * uint64_t(layout.x) +
                                   (unsigned __int128)(size[1] - 1) * uint64_t(layout.y) +
                                   (unsigned __int128)(size[2] - 1) * uint64_t(layout.z) + uint64_t(bpc);
    if (span > fileSize)
    {
        Report(PRINT_ERROR, __LINE__,
               "The LIF byte steps place voxels beyond the end of the %" PRIu64 "-byte file.", fileSize);
        return false;
    }
    layout.span = int64_t(span);

    const pugi::xml_node stamps = FindElement(document, "TimeStampList");
    const int64_t timePoints =
        std::max<int64_t>(1, int64_t(std::min<size_t>(CountChildren(stamps), INT32_MAX)));

    m_version = int32_t(version);
    if (!MapImageBlocks(kHeaderLengthStart + length))
        return false;
    if (m_blocks.empty())
    {
        Report(PRINT_ERROR, __LINE__, "No memory block of the LIF file %s holds voxels.", path.c_str());
        return false;
    }
    if (timePoints > int64_t(m_blocks.size()))
        Report(PRINT_WARNING, __LINE__,
               "The LIF header lists %" PRId64
               " time points, but the file holds %zu memory blocks: %zu are read.",
               timePoints, m_blocks.size(), m_blocks.size());

    m_dataType = type;
    m_channelCount = channelCount;
    m_frameCount = int32_t(std::min<int64_t>(timePoints, int64_t(m_blocks.size())));
    m_size = glm::ivec3(int(size[0]), int(size[1]), int(size[2]));
    m_voxelSize = voxel;
    m_layout = layout;
    return true;
}

bool LIFReader::MapImageBlocks(int64_t position)
{
    const uint64_t fileSize = m_file.GetSize();
    const size_t sizeWidth = m_version == 1 ? 4 : 8;
    const size_t fixedSize = 4 + 4 + 1 + sizeWidth + 1 + 4;
    int32_t number = 0;
    while (uint64_t(position) < fileSize)
    {
        uint8_t fixed[4 + 4 + 1 + 8 + 1 + 4];
        if (!ReadAt(m_file, fileSize, uint64_t(position), fixed, fixedSize))
        {
            Report(PRINT_ERROR, __LINE__,
                   "The LIF file ends inside the header of a memory block at offset %" PRId64
                   " (%zu bytes needed, %" PRIu64 " left).",
                   position, fixedSize, fileSize - uint64_t(position));
            return false;
        }
        const int64_t memorySize = m_version == 1 ? int64_t(uint32_t(Int32(fixed + 9))) : Int64(fixed + 9);
        const int64_t idLength = Int32(fixed + 9 + sizeWidth + 1);
        const int64_t idStart = position + int64_t(fixedSize);
        const int64_t left = int64_t(fileSize) - idStart;
        if (idLength < 0 || 2 * idLength > left || memorySize < 0 || memorySize > left - 2 * idLength)
        {
            Report(PRINT_ERROR, __LINE__,
                   "The LIF memory block at offset %" PRId64 " claims an ID of %" PRId64
                   " characters and %" PRId64 " bytes of data; %" PRId64 " bytes are left in the file.",
                   position, idLength, memorySize, left);
            return false;
        }
        const int64_t data = idStart + 2 * idLength;
        if (memorySize > 0)
        {
            if (number == INT32_MAX)
                return false;
            m_blocks[number++] = Block{data, memorySize};
        }
        position = data + memorySize;
    }
    return true;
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
    const auto block = m_blocks.find(frame);
    if (frame < 0 || frame >= m_frameCount || block == m_blocks.end())
    {
        Report(PRINT_ERROR, __LINE__, "The LIF file has %d time points; time point %d cannot be read.",
               m_frameCount, frame);
        return Raster();
    }
    if (block->second.size < m_layout.span)
    {
        Report(PRINT_ERROR, __LINE__,
               "LIF memory block %d holds %" PRId64 " bytes; a time point needs %" PRId64 ".", frame,
               block->second.size, m_layout.span);
        return Raster();
    }

    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, 1);
    const int64_t bpc = int64_t(Raster::GetBytesPerVoxel(type));
    const int64_t fileSize = int64_t(m_file.GetSize());
    std::vector<Raster> channels;
    try
    {
        // Packed rows are read straight into the raster; other steps through a row buffer.
        std::vector<uint8_t> scratch;
        if (m_layout.x != bpc)
            scratch.resize(size_t((m_size.x - 1) * m_layout.x + bpc));
        const size_t rowBytes = scratch.empty() ? size_t(m_size.x * bpc) : scratch.size();
        int64_t position = -1;
        for (int c = 0; c < m_channelCount; ++c)
        {
            Raster raster = Raster::ConstructEmpty(type, glm::ivec3(m_size.x, m_size.y, 1));
            if (!raster.Valid())
                throw std::bad_alloc();
            const int64_t plane = block->second.offset + m_layout.channel[c] + int64_t(offset.z) * m_layout.z;
            for (int y = 0; y < m_size.y; ++y)
            {
                const int64_t row = plane + int64_t(y) * m_layout.y;
                uint8_t* out = raster.GetScanLinePtr(y, 0);
                uint8_t* target = scratch.empty() ? out : scratch.data();
                size_t read = 0;
                if (row + int64_t(rowBytes) > fileSize)
                    Report(PRINT_ERROR, __LINE__,
                           "The LIF file has shrunk to %" PRId64 " bytes since it was opened.", fileSize);
                else
                {
                    if (row != position)
                        m_file.Seek(size_t(row));
                    m_file.Read(reinterpret_cast<char*>(target), rowBytes, &read);
                }
                if (read != rowBytes)
                {
                    Report(PRINT_ERROR, __LINE__, "Cannot read the LIF voxels at offset %" PRId64 ".", row);
                    return Raster();
                }
                position = row + int64_t(rowBytes);
                if (!scratch.empty())
                    for (int x = 0; x < m_size.x; ++x)
                        std::memcpy(out + x * bpc, scratch.data() + x * m_layout.x, size_t(bpc));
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
