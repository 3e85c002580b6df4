// Typed settings of a tool component: the "parameter" children of a "component" element of
// "Toolchain.xml" (or of any element below it), each with the attributes name, value and type.
//
//   type      value read as                                       held value
//   "int"     a decimal integer (sign allowed, atoi)               int32_t
//   "float"   one number (atof)                                    float
//   "string"  the text unchanged                                   std::string
//   "vec2"    numbers x y            (blank separated)             glm::vec2
//   "vec3"    numbers x y z                                        glm::vec3
//   "vec4"    numbers x y z w                                      glm::vec4
//   "quat"    numbers w x y z: the first is the real part          glm::quat
//   "mat3"    nine numbers, column by column (1-3 the first)       glm::mat3
//   "mat4"    sixteen numbers, column by column                    glm::mat4
//
// Type words match exactly ("Float" is none of them). Numbers beyond those a type needs are
// ignored, and a value with fewer numbers than its type needs reads the missing ones as 0. An
// absent attribute reads as the empty text. The reading is SB::ParameterReader's.
//
// A component reads its parameters once, in Initialize, through a ComponentParameters
// collection and drops it afterwards. A name that is missing, or whose type word is not in the
// table, finds the null parameter: empty name and type, IsNull true, read as any type it gives
// that type's empty value (ComponentParameterRead). Threads: any; the null parameter is
// immutable.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace pugi
{
class xml_node;
}

class ComponentParameter
{
public:
    ComponentParameter() = default;
    ComponentParameter(std::string name, std::string type) : m_name(std::move(name)), m_type(std::move(type)) {}
    virtual ~ComponentParameter();
    // False for every parameter read from an element; true for the null parameter.
    virtual bool IsNull() const;

    const std::string& GetName() const { return m_name; }
    // The type word.
    const std::string& GetType() const { return m_type; }

    // The process-wide null parameter.
    static const ComponentParameter& Null();

private:
    std::string m_name;
    std::string m_type;
};

// A parameter holding one value of a type of the table.
template <class T>
class ComponentParameterValue final : public ComponentParameter
{
public:
    ComponentParameterValue(std::string name, std::string type, T value)
        : ComponentParameter(std::move(name), std::move(type)), m_value(std::move(value))
    {
    }
    const T& GetValue() const { return m_value; }

private:
    T m_value;
};

// The empty value of a type: 0, the empty text, zeros, the identity rotation or matrix.
template <class T>
T ComponentParameterEmptyValue()
{
    return T(0);
}
template <>
inline std::string ComponentParameterEmptyValue<std::string>()
{
    return std::string();
}
template <>
inline glm::quat ComponentParameterEmptyValue<glm::quat>()
{
    return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
}
template <>
inline glm::mat3 ComponentParameterEmptyValue<glm::mat3>()
{
    return glm::mat3(1.0f);
}
template <>
inline glm::mat4 ComponentParameterEmptyValue<glm::mat4>()
{
    return glm::mat4(1.0f);
}

// The value of a parameter read as T: its own value when it holds a T, else T's empty value (the
// null parameter, or a parameter of another type).
template <class T>
T ComponentParameterRead(const ComponentParameter& parameter)
{
    if (const auto* value = dynamic_cast<const ComponentParameterValue<T>*>(&parameter))
        return value->GetValue();
    return ComponentParameterEmptyValue<T>();
}

// The parameters of one element by name (byte-wise order); an entry whose type word was not in
// the table holds an empty handle.
class ComponentParameters : public std::map<std::string, std::shared_ptr<ComponentParameter>>
{
public:
    // The parameter of that name, or the null parameter.
    const ComponentParameter& Find(const std::string& name) const;
    // Whether the name is a key (also when its type word was not in the table).
    bool Contains(const std::string& name) const { return count(name) != 0; }
};

// The parameters of the "parameter" children of element, in document order; a later element of
// the same name replaces the earlier one.
ComponentParameters ReadComponentParameters(const pugi::xml_node& element);
// One parameter element; an empty handle when its type word is not in the table.
std::shared_ptr<ComponentParameter> ParseComponentParameter(const pugi::xml_node& parameterElement);
