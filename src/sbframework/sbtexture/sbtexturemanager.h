// Textures loaded by file name below a base path and shared among their users for as long as
// one of them holds them.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "sbframework/sbtexture/sbtexture.h"

namespace SB
{
class TextureManager
{
public:
    static TextureManager* GetInstance();

    // The folder of the resources the texture files are read from ("Textures/" in the application).
    void SetBasePath(const std::string& path) { m_basePath = path; }

    // The shared texture of that name, loaded when no user holds it; the first load decides
    // whether it is sRGB. Without GL functions loaded the answer is an empty texture that is
    // not kept (nothing can be uploaded; a later request with GL loads the file).
    std::shared_ptr<Texture> GetTexture(const std::string& name, bool sRGB);
    // Always loads a new texture; a missing file, or no GL, gives an empty (but valid) texture.
    std::shared_ptr<Texture> LoadTexture(const std::string& name, bool sRGB);

private:
    TextureManager() = default;

    std::map<std::string, std::weak_ptr<Texture>> m_textures;
    std::string m_basePath;
};
} // namespace SB
