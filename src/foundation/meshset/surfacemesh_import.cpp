// The SurfaceMesh readers of model files: ngmesh, OBJ (with MTL materials and vertex colours),
// FBX (with embedded textures) and the material image stack they share. STEP is in
// surfacemesh_step.cpp. Every reader gathers one file into single position, index, colour,
// texture-coordinate and layer lists and stores them as one mesh (BuildAndStore). Files come
// from users and from elsewhere: counts and indices are checked against what the file holds.
#include "foundation/meshset/surfacemesh.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unordered_map>

#include <tiny_obj_loader.h>

#include "foundation/voxels/jpegreader.h"
#include "foundation/voxels/pngreader.h"
#include "foundation/voxels/raster.h"
#include "logging.h"
#include "ofbx.h"
#include "projectfileio/dbaccessor.h"

namespace
{
constexpr const char* kSource = "foundation\\meshset\\surfacemesh";

void Warn(int line, const char* format, const std::string& a, const std::string& b = std::string())
{
    Print(PRINT_WARNING, format, a.c_str(), b.c_str());
    PrintFunc("File:%s\nline:%d\n", kSource, line);
}

// The whole file, or false when it cannot be read or is larger than an int can count.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > std::streamoff(std::numeric_limits<int>::max()))
        return false;
    in.seekg(0);
    bytes.resize(size_t(size));
    return size == 0 || bool(in.read(reinterpret_cast<char*>(bytes.data()), size));
}

std::string ParentWithSeparator(const std::string& path)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string() : parent.string() + "/";
}

// The colour a "v" line gives after x, y and z: three integers taken as bytes when the rest
// holds no '.', else three numbers 0 to 1 scaled by 255 and truncated. False when the rest is
// 5 characters or shorter, or does not hold three numbers.
bool VertexLineColour(const std::string& rest, std::array<uint8_t, 3>& colour)
{
    if (rest.size() <= 5)
        return false;
    const bool integers = rest.find('.') == std::string::npos;
    const char* p = rest.c_str();
    for (int k = 0; k < 3; ++k)
    {
        char* end = nullptr;
        const double value = std::strtod(p, &end);
        if (end == p)
            return false;
        p = end;
        const double scaled = integers ? value : value * 255.0;
        colour[size_t(k)] = uint8_t(std::clamp(scaled, 0.0, 255.0));
    }
    return true;
}

// The colours of the file's "v" lines in order (has[i] false where line i gives none).
void ScanVertexColours(const std::string& path, std::vector<std::array<uint8_t, 3>>& colours, std::vector<bool>& has)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
    {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line.compare(i, 1, "v") != 0 || i + 1 >= line.size() ||
            (line[i + 1] != ' ' && line[i + 1] != '\t'))
            continue;
        // Skip "v" and the three coordinates.
        const char* p = line.c_str() + i + 1;
        bool complete = true;
        for (int k = 0; k < 3 && complete; ++k)
        {
            char* end = nullptr;
            std::strtod(p, &end);
            complete = end != p;
            p = end;
        }
        std::array<uint8_t, 3> colour{255, 255, 255};
        std::string rest = complete ? std::string(p) : std::string();
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ' || rest.back() == '\t'))
            rest.pop_back();
        const bool given = complete && VertexLineColour(rest, colour);
        colours.push_back(colour);
        has.push_back(given);
    }
}

// A private folder for the textures an FBX file carries, removed with its content.
class PrivateFolder
{
public:
    PrivateFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumetra-fbx-XXXXXX";
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~PrivateFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// The extension of a file name found inside a file (letters and digits only, at most 8), with
// its dot; empty when it has none of that form. It chooses the image reader, never a path.
std::string SafeExtension(const std::string& name)
{
    const size_t slash = name.find_last_of("\\/");
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot == std::string::npos || base.size() - dot - 1 == 0 || base.size() - dot - 1 > 8)
        return std::string();
    std::string ext = ".";
    for (size_t i = dot + 1; i < base.size(); ++i)
    {
        if (!std::isalnum(static_cast<unsigned char>(base[i])))
            return std::string();
        ext += base[i];
    }
    return ext;
}

struct SceneDeleter
{
    void operator()(ofbx::Scene* scene) const
    {
        if (scene)
            scene->destroy();
    }
};
} // namespace

// ---- ngmesh ------------------------------------------------------------------------------------

bool SurfaceMesh::LoadNGMesh(const std::string& path, ProjectIO::DBAccessor& db)
{
    m_vertexCount = 0;
    m_indexCount = 0;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes))
    {
        Warn(464, "Error reading ngmesh file: %s", m_name);
        return false;
    }
    int32_t n = -1;
    if (bytes.size() >= 4)
        std::memcpy(&n, bytes.data(), 4);
    // The vertex count must be backed by the file: 4 + 12 N bytes at least.
    if (n < 0 || uint64_t(n) * 12 + 4 > bytes.size())
    {
        Print(PRINT_ERROR, "ngmesh file %s: its vertex count %d is not backed by its %zu bytes.", m_name.c_str(), n,
              bytes.size());
        return false;
    }
    const size_t m = (bytes.size() - size_t(n) * 12 - 4) / 4;
    if (m > size_t(std::numeric_limits<int32_t>::max()))
    {
        Print(PRINT_ERROR, "ngmesh file %s holds more indices than a mesh can.", m_name.c_str());
        return false;
    }
    std::vector<glm::vec3> positions(static_cast<size_t>(n));
    for (size_t i = 0; i < positions.size(); ++i)
    {
        float xyz[3];
        std::memcpy(xyz, bytes.data() + 4 + i * 12, 12);
        positions[i] = glm::vec3(xyz[0], xyz[1], xyz[2]) * 0.125f;
    }
    const size_t whole = m - m % 3;
    if (whole != m)
        Print(PRINT_WARNING, "ngmesh file %s ends in a partial triangle, which is left out.", m_name.c_str());
    uint32_t* indices = AllocateIndices32(int32_t(whole));
    const uint8_t* at = bytes.data() + 4 + size_t(n) * 12;
    for (size_t i = 0; i < whole; ++i)
    {
        int32_t index = 0;
        std::memcpy(&index, at + i * 4, 4);
        if (index < 0 || index >= n)
        {
            Print(PRINT_ERROR, "ngmesh file %s: index %d of entry %zu names no vertex (%d vertices).",
                  m_name.c_str(), index, i, n);
            FreeGeometryArrays();
            m_indexCount = 0;
            return false;
        }
        indices[i] = uint32_t(index);
    }
    m_vertexCount = n;
    m_coloured = m_textured = false;
    const bool stored = BuildAndStore(db, positions, {}, {}, {});
    FreeGeometryArrays();
    return stored;
}

// ---- OBJ ---------------------------------------------------------------------------------------

bool SurfaceMesh::LoadOBJ(const std::string& path, ProjectIO::DBAccessor& db)
{
    m_vertexCount = 0;
    m_indexCount = 0;
    const std::string folder = ParentWithSeparator(path);
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warning, error;
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &error, path.c_str(),
                          folder.empty() ? nullptr : folder.c_str(), true, false))
        Warn(238, "Error reading OBJ file: %s ; %s", m_name, error);

    std::vector<std::array<uint8_t, 3>> lineColours;
    std::vector<bool> lineHasColour;
    ScanVertexColours(path, lineColours, lineHasColour);
    const size_t fileVertices = attrib.vertices.size() / 3;
    const bool coloursUsable = lineColours.size() == fileVertices;
    const size_t fileUvs = attrib.texcoords.size() / 2;

    // One vertex per distinct (position, texture coordinate) pair of each shape.
    struct ShapeVertices
    {
        std::vector<uint32_t> indices; // per corner, into the shape's vertices
        std::vector<std::pair<int, int>> vertices;
        bool coloured = true;
        bool textured = true;
    };
    std::vector<ShapeVertices> gathered(shapes.size());
    size_t totalVertices = 0, totalIndices = 0;
    bool textured = true;
    for (size_t s = 0; s < shapes.size(); ++s)
    {
        ShapeVertices& out = gathered[s];
        std::unordered_map<uint64_t, uint32_t> seen;
        seen.reserve(shapes[s].mesh.indices.size());
        for (const tinyobj::index_t& corner : shapes[s].mesh.indices)
        {
            if (corner.vertex_index < 0 || size_t(corner.vertex_index) >= fileVertices)
            {
                Print(PRINT_ERROR, "OBJ file %s: a face names a vertex the file does not have.", m_name.c_str());
                return false;
            }
            const int uv = corner.texcoord_index >= 0 && size_t(corner.texcoord_index) < fileUvs ? corner.texcoord_index
                                                                                                : -1;
            const std::pair<int, int> key(corner.vertex_index, uv);
            const uint64_t packed = uint64_t(uint32_t(key.first)) << 32 | uint32_t(key.second);
            auto [it, added] = seen.emplace(packed, uint32_t(out.vertices.size()));
            if (added)
            {
                out.vertices.push_back(key);
                out.textured = out.textured && uv >= 0;
                out.coloured = out.coloured && coloursUsable && lineHasColour[size_t(key.first)];
            }
            out.indices.push_back(it->second);
        }
        totalVertices += out.vertices.size();
        totalIndices += out.indices.size();
        textured = textured && out.textured;
    }
    if (totalVertices > size_t(std::numeric_limits<int32_t>::max() / 8) ||
        totalIndices > size_t(std::numeric_limits<int32_t>::max()))
    {
        Print(PRINT_ERROR, "OBJ file %s holds more vertices than a mesh can.", m_name.c_str());
        return false;
    }
    textured = textured && totalVertices > 0;
    m_textured = textured;
    if (textured)
        Print(PRINT_INFO, "Texture mapping found.");
    uint32_t* indices = AllocateIndices32(int32_t(totalIndices));
    std::vector<glm::vec3> positions(totalVertices);
    std::vector<glm::vec2> uvs(textured ? totalVertices : 0);
    Print(PRINT_INFO, "Has %d materials.", int(materials.size()));
    std::vector<uint8_t> layers(materials.size() > 1 ? totalVertices : 0, 0);
    std::vector<std::array<uint8_t, 3>> colours(totalVertices, std::array<uint8_t, 3>{255, 255, 255});
    m_coloured = false;

    size_t vertexOffset = 0, indexOffset = 0;
    for (size_t s = 0; s < shapes.size(); ++s)
    {
        const ShapeVertices& in = gathered[s];
        const std::vector<int>& faceMaterials = shapes[s].mesh.material_ids;
        for (size_t i = 0; i < in.indices.size(); ++i)
        {
            const uint32_t entry = uint32_t(in.indices[i] + vertexOffset);
            indices[indexOffset + i] = entry;
            if (!layers.empty() && i / 3 < faceMaterials.size())
                layers[entry] = uint8_t(faceMaterials[i / 3] & 0xFF);
        }
        for (size_t v = 0; v < in.vertices.size(); ++v)
        {
            const auto [position, uv] = in.vertices[v];
            const size_t p = size_t(position) * 3;
            positions[vertexOffset + v] =
                glm::vec3(attrib.vertices[p], attrib.vertices[p + 1], attrib.vertices[p + 2]);
            if (in.coloured)
                colours[vertexOffset + v] = lineColours[size_t(position)];
            if (textured)
                uvs[vertexOffset + v] =
                    glm::vec2(attrib.texcoords[size_t(uv) * 2], attrib.texcoords[size_t(uv) * 2 + 1]);
        }
        if (in.coloured && !in.vertices.empty())
            m_coloured = true;
        vertexOffset += in.vertices.size();
        indexOffset += in.indices.size();
    }
    m_vertexCount = int32_t(totalVertices);
    const bool stored = !shapes.empty() && BuildAndStore(db, positions, colours, uvs, layers);
    FreeGeometryArrays();

    if (materials.empty() || !stored)
        return stored;
    std::vector<std::string> images;
    for (const tinyobj::material_t& material : materials)
    {
        if (material.diffuse_texname.empty())
            continue;
        const std::string image = folder + material.diffuse_texname;
        std::error_code ignored;
        if (std::filesystem::is_regular_file(image, ignored))
        {
            images.push_back(image);
            Print(PRINT_INFO, "Image file %s found", material.diffuse_texname.c_str());
        }
    }
    LoadMaterialImages(images, db);
    return true;
}

// ---- FBX ---------------------------------------------------------------------------------------

bool SurfaceMesh::LoadFBX(const std::string& path, ProjectIO::DBAccessor& db)
{
    m_vertexCount = 0;
    m_indexCount = 0;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes))
    {
        Warn(529, "Error reading FBX file: %s", m_name);
        return false;
    }
    std::unique_ptr<ofbx::Scene, SceneDeleter> scene(
        ofbx::LoadScene(bytes.data(), int(bytes.size()), ofbx::LOAD_TRIANGULATE, nullptr, nullptr));
    std::vector<uint8_t>().swap(bytes);
    if (!scene)
    {
        Print(PRINT_INFO, "FBX file %s not read: %s", m_name.c_str(), ofbx::getError());
        return false;
    }
    // Meshes without a connected geometry carry nothing to import.
    std::vector<const ofbx::Mesh*> meshes;
    for (int m = 0; m < scene->meshCount(); ++m)
        if (const ofbx::Mesh* mesh = scene->mesh(m); mesh && mesh->geometry())
            meshes.push_back(mesh);
    size_t totalIndices = 0, totalVertices = 0, uvCount = 0;
    for (const ofbx::Mesh* mesh : meshes)
    {
        const ofbx::Geometry* geometry = mesh->geometry();
        totalIndices += size_t(geometry->indexCount());
        totalVertices += size_t(geometry->vertexCount());
        if (geometry->uvs(0))
            uvCount += 2 * size_t(geometry->vertexCount());
    }
    if (totalVertices > size_t(std::numeric_limits<int32_t>::max() / 8) ||
        totalIndices > size_t(std::numeric_limits<int32_t>::max()))
    {
        Print(PRINT_ERROR, "FBX file %s holds more vertices than a mesh can.", m_name.c_str());
        return false;
    }
    bool textured = totalVertices > 0 && uvCount == 2 * totalVertices;
    std::vector<uint8_t> layers;
    std::vector<glm::vec2> uvs;
    if (textured)
    {
        layers.assign(totalVertices, 0);
        Print(PRINT_INFO, "Mesh materials found.");
        uvs.reserve(totalVertices);
    }
    uint32_t* indices = AllocateIndices32(int32_t(totalIndices));
    std::vector<glm::vec3> positions;
    positions.reserve(totalVertices);
    uint8_t layer = 0;
    std::vector<std::string> extracted;
    PrivateFolder folder;

    size_t vertexOffset = 0, indexOffset = 0;
    for (size_t m = 0; m < meshes.size(); ++m)
    {
        const ofbx::Mesh& mesh = *meshes[m];
        const ofbx::Geometry& geometry = *mesh.geometry();
        const int vertexCount = geometry.vertexCount();
        const int* faces = geometry.faceIndices();
        for (int j = 0; j < geometry.indexCount(); ++j)
        {
            const int e = faces[j];
            const int64_t local = e < 0 ? -int64_t(e) - 1 : int64_t(e);
            if (local >= vertexCount)
            {
                Print(PRINT_ERROR, "FBX file %s: a face names a vertex its geometry does not have.", m_name.c_str());
                FreeGeometryArrays();
                return false;
            }
            indices[indexOffset + size_t(j)] = uint32_t(size_t(local) + vertexOffset);
        }
        const ofbx::Vec3* vertices = geometry.vertices();
        const ofbx::Vec2* meshUvs = geometry.uvs(0);
        for (int v = 0; v < vertexCount; ++v)
        {
            positions.emplace_back(float(vertices[v].x), float(vertices[v].y), float(vertices[v].z));
            if (textured)
                uvs.emplace_back(float(meshUvs[v].x), float(meshUvs[v].y));
        }
        for (int k = 0; textured && k < std::min(mesh.materialCount(), 4); ++k)
        {
            std::fill(layers.begin() + std::ptrdiff_t(vertexOffset),
                      layers.begin() + std::ptrdiff_t(vertexOffset + size_t(vertexCount)), layer);
            ++layer;
            const ofbx::Material* material = mesh.material(k);
            const ofbx::Texture* texture = material ? material->texture(ofbx::Material::DIFFUSE) : nullptr;
            if (!texture)
            {
                Print(PRINT_INFO, "Texture image not embedded; Importing without textures.");
                textured = false;
                break;
            }
            const ofbx::ValueRange data = texture->embeddedData();
            if (!data.begin || data.end - data.begin < 4)
            {
                Print(PRINT_INFO, "Texture image corrupted (%d, %d); Importing without textures.", int(m), k);
                textured = false;
                break;
            }
            char name[1024] = {};
            texture->relativeFileName().copyString(name, sizeof(name));
            if (!name[0])
                texture->fileName().copyString(name, sizeof(name));
            // The name inside the file chooses only the image kind: the image is written under a
            // generated name into this import's private folder.
            const std::string target = folder.Path().empty()
                                           ? std::string()
                                           : folder.Path() + "/material_" + std::to_string(int(layer)) +
                                                 SafeExtension(name);
            std::ofstream out;
            if (!target.empty())
                out.open(target, std::ios::binary | std::ios::trunc);
            if (out)
                out.write(reinterpret_cast<const char*>(data.begin + 4), std::streamsize(data.end - data.begin - 4));
            if (!out)
            {
                Print(PRINT_INFO, "Failed to extract texture image %s : %d; Importing without textures.", name,
                      int(layer));
                textured = false;
                break;
            }
            out.close();
            extracted.push_back(target);
            Print(PRINT_INFO, "Texture image %d extracted to %s", int(layer), name);
        }
        if (!textured)
        {
            uvs.clear();
            layers.clear();
        }
        vertexOffset += size_t(vertexCount);
        indexOffset += size_t(geometry.indexCount());
    }
    m_vertexCount = int32_t(totalVertices);
    m_textured = textured;
    m_coloured = false;
    const bool stored = !meshes.empty() && BuildAndStore(db, positions, {}, uvs, layers);
    FreeGeometryArrays();
    if (stored && extracted.size() == size_t(layer))
        LoadMaterialImages(extracted, db);
    return stored;
}

// ---- material images ---------------------------------------------------------------------------

void SurfaceMesh::LoadMaterialImages(const std::vector<std::string>& paths, ProjectIO::DBAccessor& db)
{
    if (paths.empty())
    {
        Print(PRINT_INFO, "Image files not found, aborting");
        return;
    }
    std::vector<std::unique_ptr<IReader>> readers;
    glm::ivec2 largest(0);
    for (const std::string& path : paths)
    {
        const size_t dot = path.find_last_of('.');
        std::string ext = dot == std::string::npos ? std::string() : path.substr(dot);
        while (!ext.empty() && (ext.back() == ' ' || ext.back() == '\t'))
            ext.pop_back();
        for (char& c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".png")
        {
            auto reader = std::make_unique<PNGReader>();
            reader->OpenFiles({path});
            readers.push_back(std::move(reader));
        }
        else if (ext == ".jpg" || ext == ".jpeg")
        {
            auto reader = std::make_unique<JPEGReader>();
            reader->OpenFiles({path});
            readers.push_back(std::move(reader));
        }
        else
            return;
        const size_t slash = path.find_last_of("\\/");
        Print(PRINT_INFO, "Image file %s decoded", (slash == std::string::npos ? path : path.substr(slash + 1)).c_str());
        const glm::ivec3 size = readers.back()->GetSize();
        largest = glm::max(largest, glm::ivec2(size.x, size.y));
    }
    const glm::ivec3 firstSize = readers[0]->GetSize();
    Raster stack = readers[0]->ReadBlock(glm::ivec3(0), glm::ivec3(firstSize.x, firstSize.y, 1), 0);
    if (!stack.Valid())
    {
        Print(PRINT_ERROR, "Material image %s could not be decoded; no material is stored.", paths[0].c_str());
        return;
    }
    if (readers.size() > 1)
    {
        const int width = (largest.x + 3) / 4 * 4;
        const Raster first = stack;
        stack = Raster::ConstructEmpty(first.GetDataType(), glm::ivec3(width, largest.y, int(readers.size())));
        if (!stack.Valid())
        {
            Print(PRINT_ERROR, "The material images are too large to stack; no material is stored.");
            return;
        }
        for (size_t i = 0; i < readers.size(); ++i)
        {
            const glm::ivec3 size = readers[i]->GetSize();
            const Raster image = i == 0 ? first : readers[i]->ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0);
            if (!image.Valid() || image.GetBytesPerVoxel() != stack.GetBytesPerVoxel())
            {
                Print(PRINT_WARNING, "Material image %s is left empty: it could not be decoded or is of another kind "
                                     "than the first.", paths[i].c_str());
                continue;
            }
            stack.PlaceResized(image, glm::ivec3(0, 0, int(i)), glm::ivec3(width, largest.y, 1));
        }
        Print(PRINT_INFO, "material texture images combined");
    }
    // The texture is uploaded with rows packed: the raster's 4-byte row padding is left out.
    const glm::ivec3 size = stack.GetSize();
    const size_t row = stack.GetScanLineSize();
    std::vector<uint8_t> packed(row * size_t(size.y) * size_t(size.z));
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            std::memcpy(&packed[(size_t(z) * size_t(size.y) + size_t(y)) * row], stack.GetScanLinePtr(y, z), row);
    MeshMaterial material;
    material.dataType = int32_t(stack.GetDataType());
    material.sizeX = size.x;
    material.sizeY = size.y;
    material.sizeZ = size.z;
    material.image = MeshRecords::EncodeMaterialImage(packed.data(), packed.size());
    int32_t stored = 0;
    if (material.image.size() >= 4)
        std::memcpy(&stored, material.image.data(), 4);
    Print(PRINT_INFO, stored == -1 ? "Compression not required" : "Material texture compressed");
    const std::string key = MeshKeys::Key(MeshKeys::kMaterial, m_name);
    if (!key.empty())
        db.Delete(key.c_str());
    if (!MeshRecords::PutMaterial(db, m_name, material))
    {
        Print(PRINT_ERROR, "The material of mesh %s could not be stored.", m_name.c_str());
        return;
    }
    Print(PRINT_INFO, "All materials saved in project data.");
}
