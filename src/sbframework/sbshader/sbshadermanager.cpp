#include "sbframework/sbshader/sbshadermanager.h"

#include "sbframework/sbresourcefile.h"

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
    FileHandle vertex = OpenResourceFile(m_basePath, vertexFile);
    FileHandle fragment = OpenResourceFile(m_basePath, fragmentFile);
    FileHandle geometry = geometryFile.empty() ? FileHandle() : OpenResourceFile(m_basePath, geometryFile);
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
    shader->LoadCompute(defines.c_str(), stored->first.c_str(), OpenResourceFile(m_basePath, computeFile));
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
