// The material description of a model surface, as a model file stores it, and the interface
// of the factory that turns descriptions into material instances.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <glm/glm.hpp>

namespace SB
{
class MaterialInstance;

// One colour or texture channel of a description.
struct MaterialChannel
{
    // 0 nothing, 1 a colour (and factor), 2 a texture.
    enum Kind : int32_t
    {
        KIND_NONE = 0,
        KIND_COLOUR = 1,
        KIND_TEXTURE = 2,
    };

    int32_t kind = KIND_NONE;
    glm::vec4 colour{0.0f}; // r, g, b, a
    float factor = 0.0f;
    std::string texture; // a texture file name, as the model's author gave it
};

// Ten channels, numbered 0 to 9. The material factory reads these four:
//   0  the surface's base colour (kind 1), or its lightmap texture (kind 2);
//   1  a texture shown without lighting (kind 2);
//   2  the diffuse texture (kind 2), or a plain diffuse colour (kind 1);
//   8  the transparency: kind 1 with a factor above 0.8 marks a glass display.
// The other channels are kept as the file stores them.
struct MaterialDesc
{
    static constexpr int kChannelCount = 10;
    static constexpr int kBaseChannel = 0;
    static constexpr int kUnlitChannel = 1;
    static constexpr int kDiffuseChannel = 2;
    static constexpr int kTransparencyChannel = 8;

    int32_t header = 0; // stored with the description; not interpreted
    MaterialChannel channels[kChannelCount];
    bool loadFlag = false; // not stored: the model reader copies it from the scene node
};

// Makes a material instance for a model surface. The model reader (SB::Scene) calls it once
// per bound surface. A factory is never destroyed through this interface.
class IMaterialFactory
{
public:
    // Sets out to a new instance for the description (null when none can be made).
    // materialSymbol is the surface's material symbol in the model file.
    virtual void CreateMaterial(std::shared_ptr<MaterialInstance>& out, const MaterialDesc& description,
                                std::string materialSymbol) = 0;

protected:
    ~IMaterialFactory() = default;
};
} // namespace SB
