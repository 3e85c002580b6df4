/*
 * Presents a MouseLight folder tree, with one TIFF image per octree node, as a read-only project
 * of a single frame. OpenDescription parses the JSON description and then reads the root image,
 * which fixes the block size, data type and channels that later images must match. ReadNode turns
 * a node number into a folder path and passes it to ReadImage. The status becomes valid only once
 * the description, the root image and the metadata store have all been accepted.
 */
#include "projectfileio/projectimplmouselight.h"

#include <cmath>
#include <exception>
#include <fstream>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <json/json.h>

#include "labviewfacade.h"
#include "logging.h"
#include "misc/jsonparse.h"

namespace fs = boost::filesystem;

namespace ProjectIO
{
namespace
{
// Deepest octree whose node count per frame still fits a project index.
constexpr int kMaxLevels = 10;
// Descriptions are small; anything larger is not one.
constexpr std::streamsize kMaxDescription = 1 << 20;

// Three numbers, or fallback when the member is absent or not three numbers.
glm::vec3 Vector(const Json::Value& root, const char* key, glm::vec3 fallback)
{
    // An absent member reads as a JSON null, which fails the array test. One unusable component
    // discards the whole vector, so file values and fallback values are never mixed.
    const Json::Value& value = root[key];
    if (!value.isArray() || value.size() != 3)
        return fallback;
    glm::vec3 result;
    for (Json::ArrayIndex i = 0; i < 3; ++i)
    {
        if (!value[i].isNumeric() || !std::isfinite(value[i].asDouble()))
            return fallback;
        result[int(i)] = value[i].asFloat();
    }
    return result;
}

// A plain file name: no folder part, no "." or "..".
bool IsPlainName(const std::string& name)
{
    // The name is appended to each node's folder, so a separator or ".." would lead to a file
    // outside that folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}
} // namespace

std::shared_ptr<ProjectImplMouselight> ProjectImplMouselight::Create()
{
    return MakeShared<ProjectImplMouselight>();
}

// Each failure returns false with the status still PS_INVALID. The path members are set by then,
// but geometry and metadata may not be.
bool ProjectImplMouselight::OpenDescription(const fs::path& json)
{
    m_status = PS_INVALID;
    m_path = json;
    m_root = json.parent_path();
    std::ifstream file(json.string(), std::ios::binary);
    // The buffer has one byte more than the limit, which tells a file of exactly 1048576 bytes,
    // still accepted, from a larger one without reading the rest. A file that cannot be opened
    // leaves the text empty.
    std::string text(size_t(kMaxDescription) + 1, '\0');
    file.read(text.data(), kMaxDescription + 1);
    text.resize(size_t(file.gcount()));

    Json::Value root;
    std::string errors;
    // Only errors decides what happens next, so ParseJSON has to fill it when it fails. A root
    // that is not an object is refused because the lookups below go by member name.
    if (text.size() > size_t(kMaxDescription))
        errors = "the file is larger than " + std::to_string(kMaxDescription) + " bytes";
    else if (SB::ParseJSON(text, root, &errors) && !root.isObject())
        errors = "the file does not hold a JSON object";
    if (!errors.empty())
    {
        Print(PRINT_ERROR, "Error parsing json file\n");
        Print(PRINT_ERROR, "%s: %s", json.string().c_str(), errors.c_str());
        return false;
    }
    const Json::Value& levels = root["levels"];
    const Json::Value& blockFile = root["block_filename"];
    if (!levels.isIntegral() || levels.asInt64() < 1 || levels.asInt64() > kMaxLevels ||
        !blockFile.isString() || !IsPlainName(blockFile.asString()))
    {
        Print(PRINT_ERROR,
              "%s: \"levels\" (1 to %d) or \"block_filename\" (a file name) is missing or invalid.",
              json.string().c_str(), kMaxLevels);
        return false;
    }
    // The description counts levels and the project counts the steps between them: 4 levels give
    // height 3.
    m_height = levels.asInt() - 1;
    m_treeK = 8;
    m_frames = 1;
    m_blockFile = blockFile.asString();
    m_voxelSize = Vector(root, "voxelsize_used_um", glm::vec3(1.0f));
    m_origin = Vector(root, "origin_um", glm::vec3(0.0f));
    m_swcOffset = Vector(root, "swc_offset_um", glm::vec3(0.0f));

    // Read for its geometry, with the voxels dropped. This must come before any ReadNode, whose
    // images are compared with the values set here.
    if (!ReadImage(m_root / m_blockFile, true).Valid())
        return false;
    if (!OpenStore(m_root, json.stem().string()))
        return false;
    m_db.Put<glm::vec3>("voxelSize", m_voxelSize);
    m_db.Put<std::string>("voxelUnit", "\xCE\xBCm");
    if (root["swc"].isString())
        m_db.Put<std::string>("swcFile", root["swc"].asString());
    m_status = PS_VALID;
    return true;
}

// Moves by the origin minus the SWC offset: origin (10, 0, 0) and offset (4, 0, 0) give a
// translation of (6, 0, 0).
glm::mat4 ProjectImplMouselight::GetSWCTransform() const
{
    return glm::translate(glm::mat4(1.0f), m_origin - m_swcOffset);
}

// With fixGeometry set, the image defines the block geometry; otherwise it has to match it. Every
// failure is logged and gives an empty raster.
Raster ProjectImplMouselight::ReadImage(const fs::path& path, bool fixGeometry)
{
    DataProvider image;
    // Exceptions from opening the image end here as an empty raster. A missing file does not
    // throw: image stays unopened and the validity test below reports it.
    try
    {
        boost::system::error_code error;
        if (fs::is_regular_file(path, error))
            image = OpenTIFF(path.string());
    }
    catch (const std::exception& e)
    {
        Print(PRINT_ERROR, "MouseLight block image %s: %s", path.string().c_str(), e.what());
        return Raster();
    }
    if (!image.Valid() || image.GetFrameCount() < 1)
    {
        Print(PRINT_ERROR, "MouseLight block image %s can not be read.", path.string().c_str());
        return Raster();
    }
    const glm::ivec3 size = image.GetSize();
    const Raster::DataType type =
        DataTypeAndChannelToRasterType(image.GetDataType(), image.GetChannelsCount());
    if (fixGeometry)
    {
        if (size.x <= 0 || size.y <= 0 || size.z <= 0 || int(type) < 0)
        {
            Print(PRINT_ERROR, "MouseLight block image %s holds no voxels.", path.string().c_str());
            return Raster();
        }
        // Stored before the comparison below, which the root image therefore passes and which
        // holds every later image to the same size and type.
        m_blockSize = size;
        m_dataType = image.GetDataType();
        m_channels = image.GetChannelsCount();
    }
    if (size != m_blockSize || type != DataTypeAndChannelToRasterType(m_dataType, m_channels))
    {
        Print(PRINT_ERROR, "MouseLight block image %s differs from the root block in size or type.",
              path.string().c_str());
        return Raster();
    }
    Raster block = Raster::ConstructEmpty(type, size);
    const glm::ivec3 planeSize(size.x, size.y, 1);
    // Reading one plane at a time keeps the extra memory to a single plane. If a plane fails, the
    // whole block is given up, so no partly filled block is returned.
    for (int z = 0; z < size.z; ++z)
    {
        const Raster plane = image.ReadBlock(glm::ivec3(0, 0, z), planeSize, 0);
        if (!plane.Valid() || plane.GetSize() != planeSize || plane.GetDataType() != type)
        {
            Print(PRINT_ERROR, "MouseLight block image %s: plane %d can not be read.", path.string().c_str(),
                  z);
            return Raster();
        }
        block.Place(plane, glm::ivec3(0, 0, z));
    }
    return block;
}

Raster ProjectImplMouselight::ReadNode(int frame, int node)
{
    // The folder chain from the root: child i of a node lies in the sub-folder "i+1".
    std::string chain;
    // Walks from the node up to the root, putting each digit in front. Node 20 gives 19 % 8 = 3,
    // digit 4, and parent 2, which gives digit 2 and parent 0, so the folder is 2/4. Node 0 has an
    // empty chain and uses the root folder.
    for (int n = node; n > 0; n = (n - 1) / 8)
        chain.insert(chain.begin(), char('1' + (n - 1) % 8));
    fs::path folder = m_root;
    for (char digit : chain)
        folder /= std::string(1, digit);
    return ReadImage(folder / m_blockFile, false);
}

// A missing file still gives a Project, one around an implementation that was never opened.
Project OpenMouselight(const fs::path& path)
{
    Print(PRINT_INFO, "Reading projectFile: %s", path.string().c_str());
    boost::system::error_code error;
    if (!fs::is_regular_file(path, error))
    {
        Print(PRINT_ERROR, "Missing file: %s", path.string().c_str());
        return Project(ProjectImplMouselight::Create());
    }
    // An absolute path names the file independently of the current folder, so OpenShared gets the
    // same path for relative and absolute spellings of that kind.
    const fs::path json = fs::absolute(path);
    return Project(OpenShared(json,
                              [&]
                              {
                                  std::shared_ptr<ProjectImplMouselight> impl = ProjectImplMouselight::Create();
                                  // The result is not needed here, since a failed opening leaves
                                  // the status PS_INVALID on the implementation that is returned.
                                  impl->OpenDescription(json);
                                  return ProjectImplInterfacePtr(impl);
                              }));
}
} // namespace ProjectIO
