#include "toolchain/toolfactory/componentparameters.h"

#include <pugixml.hpp>

#include "sbframework/sbparameterreader.h"

namespace
{
class NullParameter final : public ComponentParameter
{
public:
    bool IsNull() const override { return true; }
};

template <class T>
std::shared_ptr<ComponentParameter> Make(const std::string& name, const std::string& type, const T& value)
{
    return std::make_shared<ComponentParameterValue<T>>(name, type, value);
}
} // namespace

ComponentParameter::~ComponentParameter() = default;

bool ComponentParameter::IsNull() const
{
    return false;
}

const ComponentParameter& ComponentParameter::Null()
{
    static const NullParameter null;
    return null;
}

const ComponentParameter& ComponentParameters::Find(const std::string& name) const
{
    const auto found = find(name);
    if (found == end() || !found->second)
        return ComponentParameter::Null();
    return *found->second;
}

std::shared_ptr<ComponentParameter> ParseComponentParameter(const pugi::xml_node& parameterElement)
{
    const std::string name = parameterElement.attribute("name").value();
    const std::string value = parameterElement.attribute("value").value();
    const std::string type = parameterElement.attribute("type").value();
    const SB::ParameterReader reader(value);
    if (type == "int")
    {
        int v = 0;
        reader.ReadInt(v);
        return Make<int32_t>(name, type, v);
    }
    if (type == "float")
    {
        float v = 0.0f;
        reader.ReadFloat(v);
        return Make(name, type, v);
    }
    if (type == "string")
    {
        std::string v;
        reader.ReadString(v);
        return Make(name, type, v);
    }
    if (type == "vec2")
    {
        glm::vec2 v(0.0f);
        reader.ReadVec2(v);
        return Make(name, type, v);
    }
    if (type == "vec3")
    {
        glm::vec3 v(0.0f);
        reader.ReadVec3(v);
        return Make(name, type, v);
    }
    if (type == "vec4")
    {
        glm::vec4 v(0.0f);
        reader.ReadVec4(v);
        return Make(name, type, v);
    }
    if (type == "quat")
    {
        glm::quat v(1.0f, 0.0f, 0.0f, 0.0f);
        reader.ReadQuat(v);
        return Make(name, type, v);
    }
    if (type == "mat3")
    {
        glm::mat3 v(1.0f);
        reader.ReadMat3(v);
        return Make(name, type, v);
    }
    if (type == "mat4")
    {
        glm::mat4 v(1.0f);
        reader.ReadMat4(v);
        return Make(name, type, v);
    }
    return nullptr;
}

ComponentParameters ReadComponentParameters(const pugi::xml_node& element)
{
    ComponentParameters parameters;
    for (pugi::xml_node child = element.child("parameter"); child; child = child.next_sibling("parameter"))
        parameters[child.attribute("name").value()] = ParseComponentParameter(child);
    return parameters;
}
