// MaterialFactory: turns the material description of a model surface into an instance of one
// of the five materials that the resource file "Materials.xml" defines.
//
// The core object creates the one factory at start-up, loads "Materials.xml" into it at once
// (LoadMaterials) and hands it out as SB::IMaterialFactory to the model reader (SB::Scene),
// which calls CreateMaterial for every bound surface. The first matching rule picks the
// material (channels as described in sbmaterialdesc.h):
//
//   rule  the description has                          material / instance name   textures
//   1     channel 8 of kind 1 with a factor above 0.8  "GlassDisplay"             none
//   2     channel 2 of a kind other than 2             "UnlitColor"               none; u_unlitColor
//                                                                                 = channel 0's rgb
//   3     channel 1 of kind 2                          "UnlitTexture"             channel 1's
//   4     channel 0 of kind 2                          "LitTextureLightmap"       channel 2's (unit 0),
//                                                                                 channel 0's (unit 1)
//   5     anything else                                "LitTexture"               channel 2's
//
// Each instance is named "MaterialFactory" followed by its material's name. Texture files are
// asked of the texture manager (sRGB, below its base path) under the name TextureName gives.
// A material that "Materials.xml" does not define is reported and gives no instance.
//
// Threads: the thread that owns the GL context (materials build programs, textures upload).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbscene/sbmaterialdesc.h"

class MaterialFactory : public SB::IMaterialFactory
{
public:
    // The five material names.
    static constexpr const char* kGlassDisplay = "GlassDisplay";
    static constexpr const char* kUnlitColor = "UnlitColor";
    static constexpr const char* kUnlitTexture = "UnlitTexture";
    static constexpr const char* kLitTextureLightmap = "LitTextureLightmap";
    static constexpr const char* kLitTexture = "LitTexture";

    MaterialFactory() = default;
    virtual ~MaterialFactory() = default;

    // Reads "Materials.xml" (location Resources): every "material" child of the root
    // "materials", stored under its "name" (a later one replaces an earlier one of the same
    // name). A missing file is reported and leaves the factory empty.
    void LoadMaterials();

    void CreateMaterial(std::shared_ptr<SB::MaterialInstance>& out, const SB::MaterialDesc& description,
                        std::string materialSymbol) override;

    // The texture file name a model's texture name stands for: its extension replaced by
    // "pvr" ("bark.png" -> "bark.pvr", "a.jpeg" -> "a.pvr"); a name without an extension gets
    // ".pvr" appended ("ab" -> "ab.pvr").
    static std::string TextureName(const std::string& fileName);

    // Material name -> material, from "Materials.xml".
    std::map<std::string, std::shared_ptr<SB::Material>> materials;

private:
    // A new instance of the named material; null (reported) when the material is not defined.
    std::shared_ptr<SB::MaterialInstance> Instantiate(const char* materialName);
};
