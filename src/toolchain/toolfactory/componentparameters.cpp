/*
 * Turns the "parameter" children of an XML element into typed values found by name. The type word
 * selects a reader operation, whose result is wrapped together with its name and type and stored
 * under the name. An unknown type word leaves an empty handle in the collection, and a lookup
 * answers that and a missing name alike with one shared null object, so callers need no null test.
 */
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

// A parameter of type T read by one of the reader's operations, over T's default value.
template <class T>
std::shared_ptr<ComponentParameter> Read(const std::string& name, const std::string& type,
                                         const SB::ParameterReader& reader,
                                         void (SB::ParameterReader::*read)(T&) const)
{
    T value = ComponentParameterEmptyValue<T>();
    (reader.*read)(value);
    return std::make_shared<ComponentParameterValue<T>>(name, type, std::move(value));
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
    // An entry with an unknown type word ends here too, although Contains reports its name as
    // present. Otherwise the returned reference lives only as long as a handle to the parameter.
    if (found == end() || !found->second)
        return ComponentParameter::Null();
    return *found->second;
}

std::shared_ptr<ComponentParameter> ParseComponentParameter(const pugi::xml_node& parameterElement)
{
    const std::string name = parameterElement.attribute("name").value();
    const std::string type = parameterElement.attribute("type").value();
    const SB::ParameterReader reader(parameterElement.attribute("value").value());
    // The word fixes the held C++ type, and later reads do not convert: an "int" of 3 read as
    // float gives 0.
    if (type == "int")
        return Read<int32_t>(name, type, reader, &SB::ParameterReader::ReadInt);
    if (type == "float")
        return Read<float>(name, type, reader, &SB::ParameterReader::ReadFloat);
    if (type == "string")
        return Read<std::string>(name, type, reader, &SB::ParameterReader::ReadString);
    if (type == "vec2")
        return Read<glm::vec2>(name, type, reader, &SB::ParameterReader::ReadVec2);
    if (type == "vec3")
        return Read<glm::vec3>(name, type, reader, &SB::ParameterReader::ReadVec3);
    if (type == "vec4")
        return Read<glm::vec4>(name, type, reader, &SB::ParameterReader::ReadVec4);
    if (type == "quat")
        return Read<glm::quat>(name, type, reader, &SB::ParameterReader::ReadQuat);
    if (type == "mat3")
        return Read<glm::mat3>(name, type, reader, &SB::ParameterReader::ReadMat3);
    if (type == "mat4")
        return Read<glm::mat4>(name, type, reader, &SB::ParameterReader::ReadMat4);
    return nullptr;
}

ComponentParameters ReadComponentParameters(const pugi::xml_node& element)
{
    ComponentParameters parameters;
    // Assignment lets a later duplicate win even when its type word is unknown: "int" 4 followed
    // by "Float" 5 under one name leaves an empty handle, not 4.
    for (pugi::xml_node child = element.child("parameter"); child; child = child.next_sibling("parameter"))
        parameters[child.attribute("name").value()] = ParseComponentParameter(child);
    return parameters;
}
