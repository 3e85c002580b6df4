#include "foundation/voxels/nd2reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include <json/reader.h>
#include <json/value.h>

#include "configsettings/configmanager.h"
#include "logging.h"
#include "misc/checkedsize.h"
#include "misc/jsonparse.h"
#include "platform/vendorlibrary.h"
#include "platform/vendorlibs/nd2readsdk/nd2readsdkapi.h"
#include "projectfileio/datatypes.h"

#define LUMETRA_ND2_CALLS(X)                                                                                  \
    X(Lim_FileOpenForReadUtf8) X(Lim_FileClose) X(Lim_FileGetAttributes) X(Lim_FileGetMetadata)               \
    X(Lim_FileFreeString) X(Lim_FileGetCoordSize) X(Lim_FileGetCoordInfo) X(Lim_InitPicture)                  \
    X(Lim_FileGetImageData) X(Lim_DestroyPicture)

struct Nd2Calls
{
#define LUMETRA_ND2_CALL_MEMBER(name) decltype(&::name) name = nullptr;
    LUMETRA_ND2_CALLS(LUMETRA_ND2_CALL_MEMBER)
#undef LUMETRA_ND2_CALL_MEMBER
};

namespace
{
// Pictures wider or higher than this are refused.
constexpr int32_t kMaxSide = 1 << 20;
// Loops of a sequence read at most.
constexpr uint32_t kMaxLoops = 64;

// The library named by the setting "nd2Library", opened once per name.
const Nd2Calls* LoadNd2(std::string* reason)
{
    return Platform::LoadVendorCalls<Nd2Calls>(
        ConfigManager::GetStringVariable("nd2Library"),
        [](void* library, Nd2Calls& calls, std::string& why)
        {
#define LUMETRA_ND2_FIND(name) \
    calls.name = reinterpret_cast<decltype(calls.name)>(Platform::FindVendorSymbol(library, #name, &why));
            LUMETRA_ND2_CALLS(LUMETRA_ND2_FIND)
#undef LUMETRA_ND2_FIND
        },
        reason);
}

// Parses text into value; false with the parser's message when it is not JSON.
bool ParseJson(const char* text, Json::Value& value, std::string& errors)
{
    return SB::ParseJSON(std::string_view(text, std::strlen(text)), value, &errors);
}

// The bytes of one component of a type.
size_t ComponentBytes(ProjectIO::DataType type)
{
    return type == ProjectIO::UINT8 ? 1 : type == ProjectIO::FLOAT ? 4 : 2;
}
} // namespace

Nd2Reader::Nd2Reader() : m_attributes(std::make_unique<Json::Value>()), m_metadata(std::make_unique<Json::Value>()) {}

Nd2Reader::~Nd2Reader()
{
    CloseFile();
}

void Nd2Reader::CloseFile()
{
    if (m_file && m_calls)
        m_calls->Lim_FileClose(m_file);
    m_file = nullptr;
}

ProjectIO::DataType Nd2Reader::GetDataType() const
{
    switch (m_bitsPerComponent)
    {
    case 8:
        return ProjectIO::UINT8;
    case 32:
        return ProjectIO::FLOAT;
    default:
        return ProjectIO::UINT16;
    }
}

ProjectIO::Channels Nd2Reader::GetChannelsCount() const
{
    return m_componentCount >= 2 && m_componentCount <= 4 ? ProjectIO::Channels(m_componentCount)
                                                           : ProjectIO::SingleChannel;
}

void Nd2Reader::OpenFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseFile();
    // Nothing of an earlier file carries over: a file without a time loop has one frame.
    m_width = m_height = m_depth = 0;
    m_frameCount = 1;
    m_timeOutermost = true;
    m_bitsPerComponent = m_componentCount = 0;
    m_voxelSize = glm::vec3(1.0f);
    if (!m_calls)
    {
        std::string reason;
        m_calls = LoadNd2(&reason);
        if (!m_calls)
        {
            Print(PRINT_ERROR, "Can not open %s: the ND2 reading library cannot be opened (%s).", path.c_str(),
                  reason.c_str());
            return;
        }
    }
    m_file = m_calls->Lim_FileOpenForReadUtf8(path.c_str());
    if (!m_file)
    {
        Print(PRINT_WARNING, "%s is not a file the ND2 reading library opens.", path.c_str());
        return;
    }

    // The texts are the library's: values of the wrong kind refuse the file.
    std::string problem;
    try
    {
        std::string errors;
        char* attributes = m_calls->Lim_FileGetAttributes(m_file);
        Json::Value& parsedAttributes = *m_attributes;
        parsedAttributes = Json::Value();
        const bool parsed = attributes && ParseJson(attributes, parsedAttributes, errors) && parsedAttributes.isObject();
        if (attributes)
            m_calls->Lim_FileFreeString(attributes);
        if (!parsed)
            problem = "its attributes are not a JSON object" + (errors.empty() ? std::string() : " (" + errors + ")");
        else
        {
            m_width = parsedAttributes["widthPx"].asInt();
            m_height = parsedAttributes["heightPx"].asInt();
            m_bitsPerComponent = parsedAttributes["bitsPerComponentInMemory"].asInt();
            m_componentCount = parsedAttributes["componentCount"].asInt();
            m_depth = 1;
            if (m_width <= 0 || m_height <= 0 || m_width > kMaxSide || m_height > kMaxSide)
                problem = "its pictures measure " + std::to_string(m_width) + " x " + std::to_string(m_height) +
                          " pixels";
            else if (m_componentCount < 1 || m_componentCount > 64)
                problem = "its pictures have " + std::to_string(m_componentCount) + " components";
            else if ((m_bitsPerComponent + 7) / 8 != int(ComponentBytes(GetDataType())))
                problem = "its pictures have " + std::to_string(m_bitsPerComponent) + " bits per component";
        }

        m_voxelSize = glm::vec3(1.0f);
        Json::Value& metadataValue = *m_metadata;
        metadataValue = Json::Value();
        if (problem.empty())
            if (char* metadata = m_calls->Lim_FileGetMetadata(m_file))
            {
                errors.clear();
                const bool ok = ParseJson(metadata, metadataValue, errors);
                m_calls->Lim_FileFreeString(metadata);
                if (!ok)
                {
                    Print(PRINT_WARNING, "%s: the metadata do not parse (%s); the voxel size stays 1 x 1 x 1.",
                          path.c_str(), errors.c_str());
                    metadataValue = Json::Value();
                }
                else if (metadataValue.isObject() && metadataValue.isMember("channels"))
                {
                    const Json::Value& channels = metadataValue["channels"];
                    if (channels.isArray() && !channels.empty() && channels[0].isObject() &&
                        channels[0].isMember("volume"))
                    {
                        const Json::Value& calibration = channels[0]["volume"]["axesCalibration"];
                        if (calibration.isArray() && calibration.size() >= 3)
                            for (Json::ArrayIndex i = 0; i < 3; ++i)
                                m_voxelSize[int(i)] = calibration[i].asFloat();
                    }
                }
            }
    }
    catch (const Json::Exception& error)
    {
        problem = std::string("a value of the wrong kind: ") + error.what();
    }
    if (!problem.empty())
    {
        Print(PRINT_ERROR, "Can not read %s as ND2: %s.", path.c_str(), problem.c_str());
        CloseFile();
        m_width = m_height = m_depth = 0;
        return;
    }

    bool zSeen = false;
    const uint32_t loops = std::min(m_calls->Lim_FileGetCoordSize(m_file), kMaxLoops);
    for (uint32_t i = 0; i < loops; ++i)
    {
        char name[128] = {};
        const uint32_t loopSize = m_calls->Lim_FileGetCoordInfo(m_file, i, name, sizeof name);
        name[sizeof name - 1] = '\0';
        const int32_t count = int32_t(std::min<uint32_t>(loopSize, INT32_MAX));
        if (std::strcmp(name, "TimeLoop") == 0)
        {
            m_frameCount = count;
            m_timeOutermost = !zSeen;
        }
        else if (std::strcmp(name, "ZStackLoop") == 0)
        {
            m_depth = count;
            zSeen = true;
        }
    }
}

Raster Nd2Reader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file)
    {
        Print(PRINT_ERROR, "ND2 reader: no file is open.");
        return Raster();
    }
    if (size.x <= 0 || size.y <= 0 || size.z <= 0)
        return Raster();
    const int nc = int(GetChannelsCount());
    Raster result = Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(GetDataType(), nc), size);
    if (!result.Valid())
        return result;
    const size_t b = result.GetBytesPerVoxel();
    const size_t component = ComponentBytes(GetDataType());

    Nd2Picture picture{};
    if (m_calls->Lim_InitPicture(&picture, uint32_t(m_width), uint32_t(m_height), uint32_t(m_bitsPerComponent),
                                 uint32_t(m_componentCount)) == 0 ||
        !picture.pixels)
    {
        Print(PRINT_ERROR, "ND2 reader: no picture of %d x %d pixels can be made.", m_width, m_height);
        m_calls->Lim_DestroyPicture(&picture);
        return result;
    }
    // What the picture record declares must hold the pixels the reader copies.
    const size_t pixelBytes = size_t((picture.bitsPerComponent + 7) / 8) * picture.components;
    const bool consistent = picture.width == uint32_t(m_width) && picture.height == uint32_t(m_height) &&
                            picture.components == uint32_t(m_componentCount) &&
                            (picture.bitsPerComponent + 7) / 8 == component &&
                            picture.rowBytes >= pixelBytes * picture.width &&
                            picture.size >= SB::SaturatingProduct(picture.rowBytes, picture.height);
    if (!consistent)
    {
        Print(PRINT_ERROR, "ND2 reader: the library's picture record does not match the file's pictures.");
        m_calls->Lim_DestroyPicture(&picture);
        return result;
    }

    // The part of the box inside the pictures.
    const int x0 = std::max(offset.x, 0), x1 = std::min(offset.x + size.x, m_width);
    const int y0 = std::max(offset.y, 0), y1 = std::min(offset.y + size.y, m_height);
    const int64_t planeStep = m_timeOutermost ? 1 : m_frameCount;
    const int64_t timeStep = m_timeOutermost ? m_depth : 1;
    const auto* pixels = static_cast<const uint8_t*>(picture.pixels);
    for (int z = std::max(offset.z, 0); z < offset.z + size.z && z < m_depth && x0 < x1 && y0 < y1; ++z)
    {
        if (frame < 0 || frame >= m_frameCount)
            break;
        const int64_t entry = int64_t(z) * planeStep + int64_t(frame) * timeStep;
        if (entry > int64_t(UINT32_MAX) || m_calls->Lim_FileGetImageData(m_file, uint32_t(entry), &picture) != 0)
        {
            Print(PRINT_ERROR, "ND2 reader: sequence entry %lld (plane %d, frame %d) cannot be read.",
                  (long long)entry, z, frame);
            continue;
        }
        for (int y = y0; y < y1; ++y)
        {
            const uint8_t* source = pixels + size_t(y) * picture.rowBytes + size_t(x0) * pixelBytes;
            uint8_t* line = result.GetScanLinePtr(y - offset.y, z - offset.z) + size_t(x0 - offset.x) * b;
            if (pixelBytes == b)
                std::memcpy(line, source, size_t(x1 - x0) * b);
            else // more components than a raster holds: the first one
                for (int x = 0; x < x1 - x0; ++x)
                    std::memcpy(line + size_t(x) * b, source + size_t(x) * pixelBytes, b);
        }
    }
    m_calls->Lim_DestroyPicture(&picture);
    return result;
}

DataProvider OpenNd2(std::string path)
{
    auto reader = std::make_shared<Nd2Reader>();
    reader->OpenFile(path);
    return DataProvider(reader);
}
