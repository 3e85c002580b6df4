#include "sbframework/sbshader/sbshadermanager.h"

#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace
{
// A read handle on the resource basePath / name. When it cannot be opened (missing, or a name
// that is absolute or climbs out with "..", which the file system refuses), the handle holds
// no file but keeps the requested path, so that the shader can name the missing file.
SB::FileHandle OpenStage(const std::string& basePath, const std::string& name)
{
    boost::filesystem::path path = boost::filesystem::path(basePath) / name;
    SB::FileHandle handle = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::Resources);
    if (handle.Valid())
        return handle;
    return SB::FileHandle(nullptr, path);
}
} // namespace

SB::ShaderManager* SB::ShaderManager::Instance()
{
    static ShaderManager instance;
    return &instance;
}

SB::ShaderManager::~ShaderManager()
{
    // The GL programs are left alone: the context may already be gone.
    for (auto& entry : m_shaders)
        delete entry.second;
    m_shaders.clear();
}

std::string SB::ShaderManager::MakeShaderKey(const std::string& defines, const std::string& fragmentFile,
                                             const std::string& vertexFile, const std::string& geometryFile)
{
    return "FS:" + fragmentFile + ";VS:" + vertexFile + ";GS:" + geometryFile + ";D:" + defines;
}

std::string SB::ShaderManager::MakeComputeShaderKey(const std::string& defines, const std::string& computeFile)
{
    return "CS:" + computeFile + ";D:" + defines;
}

SB::Shader* SB::ShaderManager::GetShaderWithDefines(const std::string& defines, const std::string& fragmentFile,
                                                    const std::string& vertexFile, const std::string& geometryFile)
{
    std::string key = MakeShaderKey(defines, fragmentFile, vertexFile, geometryFile);
    auto found = m_shaders.find(key);
    if (found != m_shaders.end())
        return found->second;
    Shader* shader = new Shader();
    // Stored first, so that the program's label can point at the key held by the map.
    auto stored = m_shaders.emplace(key, shader).first;
    m_sources[key] = Sources{defines, fragmentFile, vertexFile, geometryFile, std::string()};
    FileHandle vertex = OpenStage(m_basePath, vertexFile);
    FileHandle fragment = OpenStage(m_basePath, fragmentFile);
    FileHandle geometry = geometryFile.empty() ? FileHandle() : OpenStage(m_basePath, geometryFile);
    shader->LoadFromFiles(defines.c_str(), stored->first.c_str(), vertex, fragment, geometry);
    return shader;
}

SB::Shader* SB::ShaderManager::GetComputeShaderWithDefines(const std::string& defines, const std::string& computeFile)
{
    std::string key = MakeComputeShaderKey(defines, computeFile);
    auto found = m_shaders.find(key);
    if (found != m_shaders.end())
        return found->second;
    Shader* shader = new Shader();
    auto stored = m_shaders.emplace(key, shader).first;
    m_sources[key] = Sources{defines, std::string(), std::string(), std::string(), computeFile};
    shader->LoadCompute(defines.c_str(), stored->first.c_str(), OpenStage(m_basePath, computeFile));
    return shader;
}

SB::Shader* SB::ShaderManager::GetShader(const std::string& fragmentFile, const std::string& vertexFile,
                                         const std::string& geometryFile)
{
    return GetShaderWithDefines("", fragmentFile, vertexFile, geometryFile);
}

SB::Shader* SB::ShaderManager::GetComputeShader(const std::string& computeFile)
{
    return GetComputeShaderWithDefines("", computeFile);
}

void SB::ShaderManager::RebuildPrograms()
{
    for (auto& [key, shader] : m_shaders)
    {
        const auto found = m_sources.find(key);
        if (found == m_sources.end())
            continue;
        const Sources& sources = found->second;
        if (!sources.compute.empty())
        {
            shader->LoadCompute(sources.defines.c_str(), key.c_str(), OpenStage(m_basePath, sources.compute));
            continue;
        }
        FileHandle vertex = OpenStage(m_basePath, sources.vertex);
        FileHandle fragment = OpenStage(m_basePath, sources.fragment);
        FileHandle geometry = sources.geometry.empty() ? FileHandle() : OpenStage(m_basePath, sources.geometry);
        shader->LoadFromFiles(sources.defines.c_str(), key.c_str(), vertex, fragment, geometry);
    }
}
