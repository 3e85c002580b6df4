// ".bdae" model files through SB::Scene: Load as a resource, then every node of the tree (its
// world matrix) and every render proxy (its mesh's raw arrays, its material instance), and the
// scene's tables. Materials come from the engine's material factory, whose rules run on every
// description; its materials here have no program, and the textured ones are left undefined
// (loading a texture needs GL), so that those descriptions are refused as an undefined material
// is. Every texture name still goes through the factory's name mapping.
//
// What the reader promises is checked here, so that a broken promise shows as a crash: every
// index names a vertex and every attribute lies inside its vertex.
#include <cstdlib>
#include <memory>

#include "fuzzsupport.h"
#include "materialmanager/materialfactory.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbscene/sbmesh.h"
#include "sbframework/sbscene/sbscene.h"
#include "sbframework/sbscene/sbscenenode.h"

namespace
{
class Factory : public SB::IMaterialFactory
{
public:
    Factory()
    {
        for (const char* name : {MaterialFactory::kGlassDisplay, MaterialFactory::kUnlitColor})
            m_factory.materials[name] = SB::MaterialManager::Instance()->CreateMaterial(name, nullptr);
    }

    void CreateMaterial(std::shared_ptr<SB::MaterialInstance>& out, const SB::MaterialDesc& description,
                        std::string materialSymbol) override
    {
        for (const SB::MaterialChannel& channel : description.channels)
            MaterialFactory::TextureName(channel.texture);
        m_factory.CreateMaterial(out, description, materialSymbol);
    }

private:
    MaterialFactory m_factory;
};

volatile unsigned g_sink;

void Check(bool promise)
{
    if (!promise)
        std::abort();
}

void ReadMesh(const SB::Mesh& mesh)
{
    const int vertices = mesh.GetVertexCount(), indices = mesh.GetIndexCount(), stride = mesh.GetStride();
    Check(vertices >= 0 && indices >= 0 && stride >= 0);
    for (int a = 0; a < SB::Mesh::ATTRIBUTE_COUNT; ++a)
    {
        const int offset = mesh.GetAttributeOffset(SB::Mesh::Attribute(a));
        Check(vertices == 0 || offset == -1 || (offset >= 0 && offset < stride));
    }
    unsigned sum = 0;
    const unsigned char* raw = mesh.GetRawVertices();
    for (int64_t i = 0; i < int64_t(vertices) * stride; ++i)
        sum += raw[i];
    for (int i = 0; i < indices; ++i)
    {
        const uint32_t index = mesh.GetRawShortIndices() ? mesh.GetRawShortIndices()[i] : mesh.GetRawIntIndices()[i];
        Check(index < uint32_t(vertices));
        sum += index;
    }
    g_sink = sum;
}

void Walk(SB::SceneNode& node)
{
    const glm::mat4* world = node.GetWorldMatrix();
    g_sink = unsigned((*world)[3][0] == 0.0f) + unsigned(node.GetName().size());
    for (const SB::RenderProxy& proxy : node.m_proxies)
    {
        if (const auto* mesh = dynamic_cast<const SB::Mesh*>(proxy.GetMesh().get()))
            ReadMesh(*mesh);
        if (const std::shared_ptr<SB::MaterialInstance>& material = proxy.GetMaterial())
            g_sink = unsigned(material->m_textures.size());
    }
    for (int i = 0; i < node.GetChildCount(); ++i)
        Walk(*node.GetChild(i));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SB::FileSystem::AddResourcesSearchPath(Fuzz::Scratch().string());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::WriteInput("input.bdae", data, size);
    static Factory factory;
    SB::Scene scene;
    scene.SetMaterialFactory(&factory);
    std::unique_ptr<SB::SceneNode> root(scene.Load("input.bdae", true));
    Walk(*root);
    root->FindNode("root-0");
    for (const auto& [id, parts] : scene.GetGeometries())
        for (const SB::MeshPart& part : parts)
            ReadMesh(*part.mesh);
    for (const auto& [name, description] : scene.GetDescriptions())
        g_sink = unsigned(description.header);
    return 0;
}
