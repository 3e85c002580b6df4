// The process-wide cache of programs built from shader files below a base path.
#pragma once

#include <map>
#include <string>

#include "sbframework/sbshader/sbshader.h"

namespace SB
{
class ShaderManager
{
public:
    static ShaderManager* Instance();

    // The folder of the resources the stage files are read from ("shaders/" in the application).
    void SetBasePath(const std::string& path) { m_basePath = path; }
    const std::string& GetBasePath() const { return m_basePath; }

    // Each distinct set of files and defines is compiled once; failures are cached too. The
    // pointers stay valid for the life of the process.
    Shader* GetShader(const std::string& fragmentFile, const std::string& vertexFile, const std::string& geometryFile);
    Shader* GetShaderWithDefines(const std::string& defines, const std::string& fragmentFile,
                                 const std::string& vertexFile, const std::string& geometryFile);
    Shader* GetComputeShader(const std::string& computeFile);
    Shader* GetComputeShaderWithDefines(const std::string& defines, const std::string& computeFile);

    // Builds every cached program again in the current context, keeping each Shader object (so
    // that whoever holds one keeps a valid pointer). A new window comes with a new context, in
    // which the programs of the old one do not exist or name other programs.
    void RebuildPrograms();

    static std::string MakeShaderKey(const std::string& defines, const std::string& fragmentFile,
                                     const std::string& vertexFile, const std::string& geometryFile);
    static std::string MakeComputeShaderKey(const std::string& defines, const std::string& computeFile);

    ~ShaderManager();

private:
    ShaderManager() = default;

    std::string m_basePath;
    // What each cached program is built from.
    struct Sources
    {
        std::string defines, fragment, vertex, geometry, compute;
    };
    std::map<std::string, Shader*> m_shaders;
    std::map<std::string, Sources> m_sources;
};
} // namespace SB
