// lumetra-bdae: writes the engine's ".bdae" model files (layout in sbframework/sbscene/sbscene.h)
// from models that assimp reads, such as Wavefront OBJ (with its MTL materials) or COLLADA.
//
//   lumetra-bdae [--y-up] <model.obj|model.dae|...> <out.bdae>
//
// What is written:
// - the node hierarchy with each node's name and transform (as a <matrix>, row by row); the
//   importer's own top node is left out when it carries no mesh, its transform then being
//   folded into its children's. A node without a name is written without one, so the engine
//   names it after its parent. Coordinates are taken as written (the engine's world is z-up;
//   a COLLADA file's up axis is not applied); --y-up turns a y-up model into z-up.
// - per node with meshes, one geometry whose mesh parts are the node's triangle meshes (points
//   and lines are dropped); nodes with the same meshes share one geometry. Each part is a mesh
//   record with positions, normals (generated when missing), the first texture coordinates,
//   the second ones (or the first again, for the lightmap) and vertex colours when present.
//   Texture coordinates are turned over vertically (v = 1 - v), because the engine's textures
//   store the image's top row first.
// - per material, a description: channel 2 the diffuse texture (or the emissive texture when
//   there is no diffuse one), else the diffuse colour; channel 0 the lightmap (or ambient)
//   texture, else the diffuse colour; channel 1 the emissive texture, else the emissive colour;
//   channel 8 the transparency (1 - opacity) as a factor. Texture names keep only the file name
//   (folders dropped); the engine's material factory looks them up as ".pvr" files.
//
// The file is written beside its final name and renamed over it, so a failed run never leaves a
// damaged model in place. Exit status 0 on success, 1 on failure, 2 on bad usage.
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <pugixml.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sbframework/sbscene/sbscene.h"

namespace
{
// The prefix of the names the importer gives COLLADA nodes that have none.
constexpr const char* kInventedName = "$ColladaAutoName$";

// Little-endian fields in the forms of the model file.
class ByteWriter
{
public:
    void Int(int32_t value) { Raw(&value, 4); }
    void Float(float value) { Raw(&value, 4); }
    void String(const std::string& text)
    {
        Int(static_cast<int32_t>(text.size()));
        Raw(text.data(), text.size());
    }
    void Raw(const void* data, size_t size)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

struct Part
{
    std::vector<uint8_t> record; // the mesh record
    std::string symbol;
};

// The mesh record of one triangle mesh (layout in sbframework/sbscene/sbmesh.h): vertices in
// the order the triangles first use them, so that every index names a stored vertex and 16-bit
// indices suffice whenever the index count does.
bool MeshRecord(const aiMesh& mesh, std::vector<uint8_t>& out)
{
    std::vector<int64_t> remap(mesh.mNumVertices, -1);
    std::vector<uint32_t> used;
    std::vector<uint32_t> indices;
    for (unsigned f = 0; f < mesh.mNumFaces; ++f)
    {
        const aiFace& face = mesh.mFaces[f];
        if (face.mNumIndices != 3)
            continue;
        for (unsigned k = 0; k < 3; ++k)
        {
            const unsigned v = face.mIndices[k];
            if (v >= mesh.mNumVertices)
                return false;
            if (remap[v] < 0)
            {
                remap[v] = static_cast<int64_t>(used.size());
                used.push_back(v);
            }
            indices.push_back(static_cast<uint32_t>(remap[v]));
        }
    }
    if (indices.empty())
        return false;
    if (indices.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return false;

    // Offsets inside a vertex; -1 for an attribute that is not stored.
    const int32_t position = 0;
    const int32_t normal = 12; // three signed bytes and one byte of padding
    int32_t stride = 16;
    const bool hasUV = mesh.HasTextureCoords(0);
    const int32_t uv = hasUV ? stride : -1;
    stride += hasUV ? 8 : 0;
    const bool hasUV2 = mesh.HasTextureCoords(1);
    const int32_t uv2 = hasUV2 ? stride : uv;
    stride += hasUV2 ? 8 : 0;
    const bool hasColour = mesh.HasVertexColors(0);
    const int32_t colour = hasColour ? stride : -1;
    stride += hasColour ? 12 : 0;
    const int32_t alpha = -1;

    ByteWriter record;
    for (int32_t field : {position, alpha, colour, normal, uv, uv2, static_cast<int32_t>(used.size()),
                          static_cast<int32_t>(indices.size()), stride})
        record.Int(field);
    if (indices.size() <= 65535)
        for (uint32_t index : indices)
        {
            const uint16_t narrow = static_cast<uint16_t>(index);
            record.Raw(&narrow, 2);
        }
    else
        record.Raw(indices.data(), indices.size() * 4);

    std::vector<uint8_t> vertex(static_cast<size_t>(stride));
    for (uint32_t v : used)
    {
        std::fill(vertex.begin(), vertex.end(), 0);
        const float p[3] = {mesh.mVertices[v].x, mesh.mVertices[v].y, mesh.mVertices[v].z};
        std::memcpy(&vertex[position], p, 12);
        if (mesh.HasNormals())
        {
            aiVector3D n = mesh.mNormals[v];
            const float length = n.Length();
            if (length > 0.0f)
                n /= length;
            const float components[3] = {n.x, n.y, n.z};
            for (int c = 0; c < 3; ++c)
                vertex[normal + c] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(components[c] * 127.0f)));
        }
        if (hasUV)
        {
            const float t[2] = {mesh.mTextureCoords[0][v].x, mesh.mTextureCoords[0][v].y};
            std::memcpy(&vertex[uv], t, 8);
        }
        if (hasUV2)
        {
            const float t[2] = {mesh.mTextureCoords[1][v].x, mesh.mTextureCoords[1][v].y};
            std::memcpy(&vertex[uv2], t, 8);
        }
        if (hasColour)
        {
            const float c[3] = {mesh.mColors[0][v].r, mesh.mColors[0][v].g, mesh.mColors[0][v].b};
            std::memcpy(&vertex[colour], c, 12);
        }
        record.Raw(vertex.data(), vertex.size());
    }
    out = record.Bytes();
    return true;
}

// The file name of a texture path, without folders; empty for textures embedded in the model.
std::string TextureFile(const aiMaterial& material, aiTextureType type, const std::string& model)
{
    aiString path;
    if (material.GetTextureCount(type) == 0 || material.GetTexture(type, 0, &path) != AI_SUCCESS)
        return {};
    std::string text = path.C_Str();
    if (!text.empty() && text[0] == '*')
    {
        std::fprintf(stderr, "%s: embedded texture %s ignored (textures are separate .pvr files)\n", model.c_str(),
                     text.c_str());
        return {};
    }
    const size_t folder = text.find_last_of("/\\");
    return folder == std::string::npos ? text : text.substr(folder + 1);
}

glm::vec4 Colour(const aiMaterial& material, const char* key, unsigned type, unsigned index, glm::vec4 fallback)
{
    aiColor4D c;
    if (aiGetMaterialColor(&material, key, type, index, &c) != AI_SUCCESS)
        return fallback;
    return glm::vec4(c.r, c.g, c.b, c.a);
}

SB::MaterialDesc Description(const aiMaterial& material, const std::string& model)
{
    using SB::MaterialChannel;
    using SB::MaterialDesc;
    SB::MaterialDesc description;
    const glm::vec4 diffuseColour = Colour(material, AI_MATKEY_COLOR_DIFFUSE, glm::vec4(1.0f));
    const glm::vec4 emissiveColour = Colour(material, AI_MATKEY_COLOR_EMISSIVE, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    const std::string diffuseTexture = TextureFile(material, aiTextureType_DIFFUSE, model);
    const std::string emissiveTexture = TextureFile(material, aiTextureType_EMISSIVE, model);
    std::string lightmap = TextureFile(material, aiTextureType_LIGHTMAP, model);
    if (lightmap.empty())
        lightmap = TextureFile(material, aiTextureType_AMBIENT, model);
    float opacity = 1.0f;
    material.Get(AI_MATKEY_OPACITY, opacity);

    auto colour = [](const glm::vec4& c) {
        MaterialChannel channel;
        channel.kind = MaterialChannel::KIND_COLOUR;
        channel.colour = c;
        channel.factor = 1.0f;
        return channel;
    };
    auto texture = [](const std::string& name) {
        MaterialChannel channel;
        channel.kind = MaterialChannel::KIND_TEXTURE;
        channel.colour = glm::vec4(1.0f);
        channel.factor = 1.0f;
        channel.texture = name;
        return channel;
    };
    const std::string surface = diffuseTexture.empty() ? emissiveTexture : diffuseTexture;
    description.channels[MaterialDesc::kDiffuseChannel] = surface.empty() ? colour(diffuseColour) : texture(surface);
    description.channels[MaterialDesc::kBaseChannel] = lightmap.empty() ? colour(diffuseColour) : texture(lightmap);
    description.channels[MaterialDesc::kUnlitChannel] =
        emissiveTexture.empty() ? colour(emissiveColour) : texture(emissiveTexture);
    MaterialChannel transparency = colour(glm::vec4(1.0f));
    transparency.factor = 1.0f - opacity;
    description.channels[MaterialDesc::kTransparencyChannel] = transparency;
    return description;
}

void WriteDescription(ByteWriter& out, const SB::MaterialDesc& description)
{
    for (int stored : SB::Scene::kStoredChannelOrder)
    {
        const SB::MaterialChannel& channel = description.channels[stored];
        for (float value : {channel.colour.r, channel.colour.g, channel.colour.b, channel.colour.a, channel.factor})
            out.Float(value);
        out.String(channel.texture);
        out.Int(channel.kind);
    }
    out.Int(description.header);
}

std::string MatrixText(const aiMatrix4x4& m)
{
    const float values[16] = {m.a1, m.a2, m.a3, m.a4, m.b1, m.b2, m.b3, m.b4,
                              m.c1, m.c2, m.c3, m.c4, m.d1, m.d2, m.d3, m.d4};
    std::string text;
    char number[32];
    for (int k = 0; k < 16; ++k)
    {
        // Nine significant digits give the float back exactly. Magnitudes below 1e-20 lie
        // outside what the engine's number reader takes; they are rounding residue here.
        const float v = std::fabs(values[k]) < 1e-20f ? 0.0f : values[k];
        std::snprintf(number, sizeof number, "%s%.9g", k ? " " : "", static_cast<double>(v));
        text += number;
    }
    return text;
}

class ModelWriter
{
public:
    ModelWriter(const aiScene& scene, const std::string& model) : m_scene(scene), m_model(model) {}

    void Build(bool yUp)
    {
        // Materials: one description each, under a unique name.
        std::set<std::string> names;
        for (unsigned i = 0; i < m_scene.mNumMaterials; ++i)
        {
            const aiMaterial& material = *m_scene.mMaterials[i];
            aiString aiName;
            std::string name = material.Get(AI_MATKEY_NAME, aiName) == AI_SUCCESS ? aiName.C_Str() : "";
            if (name.empty())
                name = "material";
            if (names.count(name))
                name += '-' + std::to_string(i);
            names.insert(name);
            m_descriptions[name] = Description(material, m_model);
            m_bindings[MaterialId(i)] = name;
        }

        pugi::xml_node collada = m_document.append_child("COLLADA");
        collada.append_attribute("xmlns") = "http://www.collada.org/2005/11/COLLADASchema";
        collada.append_attribute("version") = "1.4.1";
        pugi::xml_node visualScene = collada.append_child("library_visual_scenes").append_child("visual_scene");
        visualScene.append_attribute("id") = "Scene";
        visualScene.append_attribute("name") = "Scene";
        collada.append_child("scene").append_child("instance_visual_scene").append_attribute("url") = "#Scene";

        aiMatrix4x4 up; // identity
        if (yUp)
            aiMatrix4x4::RotationX(1.57079632679f, up); // y-up becomes z-up
        const aiNode& root = *m_scene.mRootNode;
        if (root.mNumMeshes > 0)
            WriteNode(visualScene, root, up * root.mTransformation);
        else
            for (unsigned c = 0; c < root.mNumChildren; ++c)
                WriteNode(visualScene, *root.mChildren[c], up * root.mTransformation * root.mChildren[c]->mTransformation);
    }

    std::vector<uint8_t> Serialise(const std::string& source) const
    {
        ByteWriter out;
        out.Int(1); // string table
        out.String("source");
        out.String(source);
        out.Int(static_cast<int32_t>(m_descriptions.size()));
        for (const auto& [name, description] : m_descriptions)
        {
            out.String(name);
            WriteDescription(out, description);
        }
        out.Int(static_cast<int32_t>(m_bindings.size()));
        for (const auto& [id, name] : m_bindings)
        {
            out.String(id);
            out.String(name);
        }
        out.Int(static_cast<int32_t>(m_geometries.size()));
        for (const auto& [id, parts] : m_geometries)
        {
            out.String(id);
            out.Int(static_cast<int32_t>(parts.size()));
            for (const Part& part : parts)
            {
                out.Raw(part.record.data(), part.record.size());
                out.String(part.symbol);
            }
        }
        std::ostringstream text;
        m_document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
        out.String(text.str());
        return out.Bytes();
    }

    size_t NodeCount() const { return m_nodes; }
    size_t GeometryCount() const { return m_geometries.size(); }
    size_t MaterialCount() const { return m_descriptions.size(); }

private:
    static std::string MaterialId(unsigned index) { return "material" + std::to_string(index); }
    static std::string Symbol(unsigned index) { return "symbol" + std::to_string(index); }

    void WriteNode(pugi::xml_node parent, const aiNode& node, const aiMatrix4x4& transform)
    {
        ++m_nodes;
        pugi::xml_node element = parent.append_child("node");
        // The importer invents names for unnamed COLLADA nodes; those stay unnamed here.
        const std::string name = node.mName.C_Str();
        if (!name.empty() && name.rfind(kInventedName, 0) != 0)
            element.append_attribute("name") = name.c_str();
        element.append_child("matrix").text() = MatrixText(transform).c_str();

        std::vector<unsigned> meshes(node.mMeshes, node.mMeshes + node.mNumMeshes);
        if (!meshes.empty())
        {
            auto known = m_geometryIds.find(meshes);
            std::string id;
            if (known != m_geometryIds.end())
                id = known->second;
            else
            {
                id = "geometry" + std::to_string(m_geometryIds.size());
                m_geometryIds[meshes] = id;
                std::vector<Part>& parts = m_geometries[id];
                for (unsigned index : meshes)
                {
                    const aiMesh& mesh = *m_scene.mMeshes[index];
                    Part part;
                    if (!MeshRecord(mesh, part.record))
                        continue; // no triangles
                    part.symbol = Symbol(mesh.mMaterialIndex);
                    parts.push_back(std::move(part));
                }
            }
            std::set<unsigned> materials;
            for (unsigned index : meshes)
                materials.insert(m_scene.mMeshes[index]->mMaterialIndex);
            pugi::xml_node instance = element.append_child("instance_geometry");
            instance.append_attribute("url") = ("#" + id).c_str();
            pugi::xml_node common = instance.append_child("bind_material").append_child("technique_common");
            for (unsigned material : materials)
            {
                pugi::xml_node bound = common.append_child("instance_material");
                bound.append_attribute("symbol") = Symbol(material).c_str();
                const std::string target = '#' + MaterialId(material);
                bound.append_attribute("target") = target.c_str();
            }
        }
        for (unsigned c = 0; c < node.mNumChildren; ++c)
            WriteNode(element, *node.mChildren[c], node.mChildren[c]->mTransformation);
    }

    const aiScene& m_scene;
    const std::string m_model;
    pugi::xml_document m_document;
    std::map<std::string, SB::MaterialDesc> m_descriptions;
    std::map<std::string, std::string> m_bindings;
    std::map<std::vector<unsigned>, std::string> m_geometryIds;
    std::map<std::string, std::vector<Part>> m_geometries;
    size_t m_nodes = 0;
};

bool WriteAtomically(const std::filesystem::path& out, const std::vector<uint8_t>& bytes)
{
    const std::filesystem::path temporary = out.string() + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
    {
        std::fprintf(stderr, "cannot create %s\n", temporary.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = std::fclose(file) == 0 && ok;
    std::error_code error;
    if (ok)
        std::filesystem::rename(temporary, out, error);
    if (!ok || error)
    {
        std::filesystem::remove(temporary, error);
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return false;
    }
    return true;
}

int Usage()
{
    std::fprintf(stderr, "usage: lumetra-bdae [--y-up] <model.obj|model.dae|...> <out.bdae>\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    bool yUp = false;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--y-up")
            yUp = true;
        else if (argument.rfind("--", 0) == 0)
            return Usage();
        else
            arguments.push_back(argument);
    }
    if (arguments.size() != 2)
        return Usage();
    const std::string& input = arguments[0];

    Assimp::Importer importer;
    importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, true);
    importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_USE_COLLADA_NAMES, true);
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    const aiScene* scene =
        importer.ReadFile(input, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_GenSmoothNormals |
                                     aiProcess_SortByPType | aiProcess_FlipUVs | aiProcess_ValidateDataStructure);
    if (!scene || !scene->mRootNode || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE))
    {
        std::fprintf(stderr, "cannot read %s: %s\n", input.c_str(), importer.GetErrorString());
        return 1;
    }

    ModelWriter writer(*scene, input);
    writer.Build(yUp);
    if (!WriteAtomically(arguments[1], writer.Serialise(std::filesystem::path(input).filename().string())))
        return 1;
    std::printf("wrote %s: %zu nodes, %zu geometries, %zu materials\n", arguments[1].c_str(), writer.NodeCount(),
                writer.GeometryCount(), writer.MaterialCount());
    return 0;
}
