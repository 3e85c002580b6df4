/*
 * Reads the material table from XML and turns the channel description of a model surface into a
 * fresh instance of one table entry. LoadMaterials has to run before the first CreateMaterial,
 * because instances are made by looking a name up in the table it fills. An unknown name gives a
 * null instance, so each branch that attaches a colour or a texture tests the instance first.
 */
#include "materialmanager/materialfactory.h"

#include <pugixml.hpp>

#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
constexpr const char* kMaterialList = "Materials.xml";
constexpr float kGlassFactor = 0.8f;

std::shared_ptr<SB::Texture> Texture(const std::string& fileName)
{
    return SB::TextureManager::GetInstance()->GetTexture(MaterialFactory::TextureName(fileName), true);
}
} // namespace

std::string MaterialFactory::TextureName(const std::string& fileName)
{
    // The dot counts as an extension only when it stands after the last slash or backslash: in
    // "set.v2/bark" the dot is at 3 and the slash at 6, so the name is kept whole and becomes
    // "set.v2/bark.pvr".
    const size_t folder = fileName.find_last_of("/\\");
    const size_t dot = fileName.rfind('.');
    const bool hasExtension = dot != std::string::npos && (folder == std::string::npos || dot > folder);
    return (hasExtension ? fileName.substr(0, dot) : fileName) + ".pvr";
}

void MaterialFactory::LoadMaterials()
{
    Print(PRINT_INFO, "Reading material list: %s", kMaterialList);
    SB::FileHandle file = SB::FileSystem::OpenFile(kMaterialList, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid())
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, 24, "Missing file: %s", kMaterialList);
        return;
    }
    const std::string text = file.ReadAllText();
    pugi::xml_document document;
    document.load_buffer(text.data(), text.size());
    for (pugi::xml_node node : document.child("materials").children("material"))
    {
        const std::string name = node.attribute("name").value();
        materials[name] = SB::MaterialManager::Instance()->LoadMaterial(node);
    }
}

std::shared_ptr<SB::MaterialInstance> MaterialFactory::Instantiate(const char* materialName)
{
    auto found = materials.find(materialName);
    // LoadMaterials stores what the material manager returns without a test, so a null entry is
    // treated here like an undefined name.
    if (found == materials.end() || !found->second)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Material \"%s\" is not defined in %s", materialName,
                        kMaterialList);
        return nullptr;
    }
    return found->second->CreateInstance(std::string("MaterialFactory") + materialName);
}

void MaterialFactory::CreateMaterial(std::shared_ptr<SB::MaterialInstance>& out, const SB::MaterialDesc& description,
                                     std::string /*materialSymbol*/)
{
    using SB::MaterialChannel;
    using SB::MaterialDesc;
    const MaterialChannel& base = description.channels[MaterialDesc::kBaseChannel];
    const MaterialChannel& unlit = description.channels[MaterialDesc::kUnlitChannel];
    const MaterialChannel& diffuse = description.channels[MaterialDesc::kDiffuseChannel];
    const MaterialChannel& transparency = description.channels[MaterialDesc::kTransparencyChannel];

    // The comparison is strict: a factor of exactly 0.8 is not glass and falls through to the
    // rules below.
    if (transparency.kind == MaterialChannel::KIND_COLOUR && transparency.factor > kGlassFactor)
    {
        out = Instantiate(kGlassDisplay);
        return;
    }
    if (diffuse.kind != MaterialChannel::KIND_TEXTURE)
    {
        out = Instantiate(kUnlitColor);
        // The colour is set only when the instance knows the parameter; -1 is the index of an
        // unknown one.
        if (out && out->GetParameterIndex("u_unlitColor") != -1)
            out->SetVec3("u_unlitColor", glm::vec3(base.colour));
        return;
    }
    if (unlit.kind == MaterialChannel::KIND_TEXTURE)
    {
        out = Instantiate(kUnlitTexture);
        if (out)
            out->m_textures.push_back(Texture(unlit.texture));
        return;
    }
    if (base.kind == MaterialChannel::KIND_TEXTURE)
    {
        out = Instantiate(kLitTextureLightmap);
        if (out)
        {
            // The push order decides the texture units: the diffuse texture must go first (unit 0)
            // and the base channel's second (unit 1).
            out->m_textures.push_back(Texture(diffuse.texture));
            out->m_textures.push_back(Texture(base.texture));
        }
        return;
    }
    out = Instantiate(kLitTexture);
    if (out)
        out->m_textures.push_back(Texture(diffuse.texture));
}
