#include "sbframework/sbtexture/sbtexturemanager.h"

#include <GLFW/glfw3.h>

#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbtexture/sbpvrreader.h"

SB::TextureManager* SB::TextureManager::GetInstance()
{
    static TextureManager instance;
    return &instance;
}

std::shared_ptr<SB::Texture> SB::TextureManager::LoadTexture(const std::string& name, bool sRGB)
{
    std::shared_ptr<Texture> texture = Texture::Create();
    // GL entry points stay loaded after a window closes: without a current context there is
    // nothing to upload into, and the texture stays empty.
    if (!glfwGetCurrentContext())
        return texture;
    FileHandle file = FileSystem::OpenFile(boost::filesystem::path(m_basePath) / name, IFile::FILE_READ,
                                           Location::Resources);
    VXASSERT_AT("sbframework/sbtexture/sbtexturemanager", 54, file.Valid(), "Texture '%s' can not be found.",
                name.c_str());
    LoadPVR(*texture, file, sRGB);
    return texture;
}

std::shared_ptr<SB::Texture> SB::TextureManager::GetTexture(const std::string& name, bool sRGB)
{
    std::weak_ptr<Texture>& entry = m_textures[name];
    if (std::shared_ptr<Texture> alive = entry.lock())
        return alive;
    std::shared_ptr<Texture> texture = LoadTexture(name, sRGB);
    entry = texture;
    return texture;
}
