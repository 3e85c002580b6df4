/*
 * Lays out the uniforms of a program as one packed block of 4-byte words and uploads such blocks
 * for drawing. A material gives each uniform an offset and holds the defaults, which
 * LoadParameters fills from XML; an instance copies them once, so defaults must be loaded before
 * instances are made. Bind then sends each parameter from the instance's block or, for a global,
 * from the manager's shared block.
 */
#include "sbframework/sbmaterials/sbmaterial.h"

#include "sbframework/sbreport.h"
#include "sbframework/sbshader/sbshadermanager.h"

#include <algorithm>
#include <cstring>

SB::Material::Material(const std::string& name, Shader* shader) : m_name(name), m_shader(shader)
{
    // Offsets count words, without alignment gaps: a float, a vec3 and a mat4 get 0, 1 and 4, and
    // the block has 20 words.
    uint32_t offset = 0;
    if (shader)
    {
        // The iterator belongs to the shader, so it is rewound before the walk.
        shader->ResetUniformIterator();
        const char* uniformName = nullptr;
        while (Shader::Uniform* record = shader->NextUniform(&uniformName))
        {
            m_parameters.emplace_back(*record, offset, false);
            m_parameterIndex[uniformName] = static_cast<int>(m_parameters.size()) - 1;
            offset += static_cast<uint32_t>(Parameter::StorageWords(record->type));
        }
    }
    m_words = offset;
    // The trailing () zeroes the block, so a uniform without an XML value defaults to 0.
    m_defaults.reset(new float[m_words]());
}

std::shared_ptr<SB::MaterialInstance> SB::Material::CreateInstance(const std::string& name)
{
    // m_self is set by CreateMaterial; the locked pointer keeps the material alive as long as the
    // instance.
    return std::make_shared<MaterialInstance>(name, m_self.lock());
}

SB::Parameter* SB::Material::FindParameter(const char* name)
{
    int index = GetParameterIndex(name);
    return index < 0 ? nullptr : &m_parameters[static_cast<size_t>(index)];
}

int SB::Material::GetParameterIndex(const char* name) const
{
    // Building the std::string key from a null pointer would be undefined.
    auto it = m_parameterIndex.find(name ? name : "");
    return it == m_parameterIndex.end() ? -1 : it->second;
}

void SB::Material::LoadParameters(const pugi::xml_node& node)
{
    for (pugi::xml_node child : node.children("parameter"))
    {
        std::string name = child.attribute("name").as_string();
        bool global = child.attribute("global").as_bool(false);
        Parameter* parameter = FindParameter(name.c_str());
        if (!parameter)
            continue; // not an active uniform of the program
        // Parse has to run before the registration below, which replaces the parameter's offset
        // with one into the global block; that offset would be meaningless in m_defaults.
        parameter->Parse(child, m_defaults.get());
        if (global)
            MaterialManager::Instance()->AddGlobalParameter(name, *parameter);
    }
}

SB::MaterialInstance::MaterialInstance(const std::string& name, std::shared_ptr<Material> material)
    : m_name(name), m_material(std::move(material))
{
    size_t words = m_material ? m_material->GetWordCount() : 0;
    m_values.reset(new float[words]());
    // A snapshot: later changes to the defaults do not reach this instance.
    if (words)
        std::memcpy(m_values.get(), m_material->GetDefaults(), words * sizeof(float));
}

void SB::MaterialInstance::Bind()
{
    Shader* shader = GetShader();
    // glUniform calls write to the current program, so it must be set before the uploads.
    if (shader)
        UseProgram(shader->GetProgramID());
    // Fetched at each Bind because registering a global can move the block.
    const float* globalValues = MaterialManager::Instance()->GetGlobalValues();
    for (int i = 0; i < m_material->GetParameterCount(); ++i)
        m_material->GetParameter(i)->Upload(m_values.get(), globalValues);
    // The index is the texture unit, and a null entry keeps its place: with {A, null, B}, B goes
    // to unit 2.
    for (size_t i = 0; i < m_textures.size(); ++i)
        if (m_textures[i])
            m_textures[i]->Bind(static_cast<int>(i));
}

void SB::MaterialInstance::Unbind()
{
    for (const auto& texture : m_textures)
        if (texture)
            texture->Unbind();
}

void SB::MaterialInstance::SetVec3(std::string name, const glm::vec3& value)
{
    if (Parameter* parameter = m_material->FindParameter(name.c_str()))
        parameter->SetVec3(m_values.get(), value);
}

SB::MaterialManager* SB::MaterialManager::Instance()
{
    static MaterialManager instance;
    return &instance;
}

std::shared_ptr<SB::Material> SB::MaterialManager::CreateMaterial(const std::string& name, Shader* shader)
{
    // The constructor is private to Material and its friend, so std::make_shared cannot be used.
    std::shared_ptr<Material> material(new Material(name, shader));
    // Without this, CreateInstance would lock an empty pointer and give the instance a null
    // material.
    material->m_self = material;
    return material;
}

std::shared_ptr<SB::Material> SB::MaterialManager::LoadMaterial(const pugi::xml_node& node)
{
    std::string name = node.attribute("name").as_string();
    pugi::xml_node shaderNode = node.child("shader");
    Shader* shader = ShaderManager::Instance()->GetShader(shaderNode.attribute("fs").as_string(),
                                                          shaderNode.attribute("vs").as_string(), "");
    // With a null shader the material has no parameters, and LoadParameters then skips every
    // element.
    std::shared_ptr<Material> material = CreateMaterial(name, shader);
    material->LoadParameters(node);
    return material;
}

void SB::MaterialManager::AddGlobalParameter(const std::string& name, Parameter& record)
{
    auto found = m_globalIndex.find(name);
    if (found != m_globalIndex.end())
    {
        const Parameter& registered = m_globals[static_cast<size_t>(found->second)];
        if (registered.GetType() != record.GetType())
        {
            Print(PRINT_WARNING, "Global parameter \"%s\" is registered with another type; kept local", name.c_str());
            SB::ReportLocation("sbframework/sbmaterials/sbmaterial", __LINE__);
            return;
        }
        // Only the location stays the record's own, since each program numbers its uniforms
        // itself.
        record.ShareGlobal(registered);
        return;
    }
    uint32_t offset = m_globalWords;
    m_globalWords += static_cast<uint32_t>(Parameter::StorageWords(record.GetType()));
    // Growing keeps the values already set. A vec4 registered first takes words 0 to 3, and a
    // float after it gets offset 4.
    if (m_globalValues.size() < m_globalWords)
        m_globalValues.resize(m_globalWords, 0.0f);
    // Done before the copy is stored, so that m_globals holds the global offset and flag which
    // later records take over.
    record.MakeGlobal(offset);
    m_globals.push_back(record);
    m_globalIndex[name] = static_cast<int>(m_globals.size()) - 1;
}

SB::Parameter* SB::MaterialManager::FindGlobalParameter(const std::string& name)
{
    auto found = m_globalIndex.find(name);
    // The pointer is good until the next new global, when m_globals may reallocate.
    return found == m_globalIndex.end() ? nullptr : &m_globals[static_cast<size_t>(found->second)];
}
