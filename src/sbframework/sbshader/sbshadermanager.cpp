#include "sbframework/sbshader/sbshadermanager.h"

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
