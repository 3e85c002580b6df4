#include "sbframework/sbtexture/sbtexturemanager.h"

#include <GLFW/glfw3.h>

#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbtexture/sbpvrreader.h"

SB::TextureManager* SB::TextureManager::GetInstance()
{
    static TextureManager instance;
    return &instance;
}

std::shared_ptr<SB::Texture> SB::TextureManager::LoadTexture(const std::string& name, bool sRGB)
{
    std::shared_ptr<Texture> texture = Texture::Create();
    // Without GL (a core set up without graphics), or with its entry points loaded but no current
    // context (they stay loaded after a window closes), the picture cannot be uploaded: an empty
    // texture, which GetTexture does not keep, so that a later request with GL loads it.
    if (!SB::GLFunctionsLoaded() || !glfwGetCurrentContext())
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
    if (SB::GLFunctionsLoaded())
        entry = texture;
    return texture;
}
