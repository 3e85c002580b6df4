// Materials: a program with the typed layout of all its uniforms and their default values;
// material instances: one set of values and textures, bound for drawing; the manager that
// builds materials and holds the global parameters shared across them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "sbframework/sbmaterials/sbparameter.h"
#include "sbframework/sbtexture/sbtexture.h"

namespace SB
{
class MaterialInstance;

class Material
{
public:
    // A new instance whose values start as a copy of the material's defaults.
    std::shared_ptr<MaterialInstance> CreateInstance(const std::string& name);

    Parameter* FindParameter(const char* name);
    Parameter* GetParameter(int index) { return &m_parameters.at(static_cast<size_t>(index)); }
    int GetParameterIndex(const char* name) const;
    int GetParameterCount() const { return static_cast<int>(m_parameters.size()); }
    // Reads the node's "parameter" children into the defaults (and registers globals).
    void LoadParameters(const pugi::xml_node& node);
    Shader* GetShader() const { return m_shader; }
    const std::string& GetName() const { return m_name; }
    const float* GetDefaults() const { return m_defaults.get(); }
    // Size of a value block in 4-byte words.
    size_t GetWordCount() const { return m_words; }

private:
    friend class MaterialManager;
    Material(const std::string& name, Shader* shader);

    std::string m_name;
    std::weak_ptr<Material> m_self;
    std::vector<Parameter> m_parameters;
    std::unique_ptr<float[]> m_defaults;
    std::map<std::string, int> m_parameterIndex;
    Shader* m_shader;
    size_t m_words = 0;
};

class MaterialInstance
{
public:
    MaterialInstance(const std::string& name, std::shared_ptr<Material> material);

    // Makes the program current, uploads every parameter and binds the textures to units 0, 1, ...
    void Bind();
    // Unbinds the textures; the program stays current.
    void Unbind();
    int GetParameterIndex(const char* name) const { return m_material->GetParameterIndex(name); }
    Shader* GetShader() const { return m_material->GetShader(); }
    // Sets a vec3 parameter by name; an unknown name does nothing.
    void SetVec3(std::string name, const glm::vec3& value);
    // The value block the parameter setters write into.
    void* GetValues() { return m_values.get(); }
    const std::shared_ptr<Material>& GetMaterial() const { return m_material; }
    const std::string& GetName() const { return m_name; }

    // Bound to units 0, 1, 2, ... in order; filled by the caller.
    std::vector<std::shared_ptr<Texture>> m_textures;

private:
    std::string m_name;
    std::shared_ptr<Material> m_material;
    std::unique_ptr<float[]> m_values;
};

class MaterialManager
{
public:
    static MaterialManager* Instance();

    // A material over the program's uniforms (no XML).
    std::shared_ptr<Material> CreateMaterial(const std::string& name, Shader* shader);
    // A material from its XML element: "name", child "shader" with "fs" and "vs", "parameter"
    // children.
    std::shared_ptr<Material> LoadMaterial(const pugi::xml_node& node);

    // Registers a global of that name, or makes record join the one already registered
    // (keeping its own location). A record whose type differs from the registered one stays
    // a plain parameter of its material.
    void AddGlobalParameter(const std::string& name, Parameter& record);
    Parameter* FindGlobalParameter(const std::string& name);
    // The global block; valid until the next new global is registered.
    float* GetGlobalValues() { return m_globalValues.data(); }

private:
    MaterialManager() = default;

    std::vector<Parameter> m_globals;
    std::map<std::string, int> m_globalIndex;
    std::vector<float> m_globalValues = std::vector<float>(1, 0.0f);
    uint32_t m_globalWords = 0;
};
} // namespace SB
