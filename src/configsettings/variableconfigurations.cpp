#include "configsettings/variableconfigurations.h"

#include <cstring>

#include <pugixml.hpp>
#include <xxhash.h>

#include "configsettings/configmanager.h"
#include "logging.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbparameterreader.h"
#include "sbframework/sbsourcename.h"

namespace
{
// Settings files are a few kilobytes; anything far larger is not one.
constexpr size_t kMaxSettingsFileSize = 16u << 20;

// Hands the document to the file in chunks; remembers what was written and whether every
// write succeeded.
class ConfigXmlWriter : public pugi::xml_writer
{
public:
    explicit ConfigXmlWriter(SB::FileHandle& file) : m_file(file) {}
    void write(const void* data, size_t size) override
    {
        m_written.append(static_cast<const char*>(data), size);
        if (!m_file.Write(static_cast<const char*>(data), size))
            m_failed = true;
    }
    bool Failed() const { return m_failed; }
    const std::string& Written() const { return m_written; }

private:
    SB::FileHandle& m_file;
    std::string m_written;
    bool m_failed = false;
};

// Reads the file (from its current position) and parses it. A document that does not parse
// completely is logged; whatever tree the parser built is still used. False, with the reason in
// failure, when the file cannot be read, is too large or does not parse whole.
bool LoadDocument(const SB::FileHandle& file, pugi::xml_document& document, std::string& failure)
{
    if (!file.Valid())
    {
        failure = "the file cannot be read";
        return false;
    }
    size_t size = file.GetSize();
    if (size > kMaxSettingsFileSize)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Settings file %s is too large (%zu bytes)",
                        file.GetPath().string().c_str(), size);
        failure = "the file is too large (" + std::to_string(size) + " bytes)";
        return false;
    }
    std::string bytes(size, '\0');
    size_t read = 0;
    file.Read(bytes.data(), size, &read);
    bytes.resize(read);
    if (read != size)
    {
        failure = "the file cannot be read";
        return false;
    }
    pugi::xml_parse_result result = document.load_buffer(bytes.data(), bytes.size());
    if (!result)
    {
        Print(PRINT_WARNING, "Settings file %s: %s at offset %td", file.GetPath().string().c_str(),
              result.description(), static_cast<ptrdiff_t>(result.offset));
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
        failure = std::string(result.description()) + " at offset " + std::to_string(result.offset);
        return false;
    }
    return true;
}
// Calls f with the starting value of the type a settings element names ("bool", "int", ...,
// "string"); false for a name of no type.
template <typename F> bool WithTypeNamed(const std::string& type, F&& f)
{
    if (type == "bool")
        return f(false);
    if (type == "int")
        return f(0);
    if (type == "float")
        return f(0.0f);
    if (type == "vec2")
        return f(glm::vec2(0.0f));
    if (type == "vec3")
        return f(glm::vec3(0.0f));
    if (type == "vec4")
        return f(glm::vec4(0.0f));
    if (type == "quat")
        return f(glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    if (type == "mat3")
        return f(glm::mat3(1.0f));
    if (type == "mat4")
        return f(glm::mat4(1.0f));
    if (type == "string")
        return f(std::string());
    return false;
}
} // namespace

uint32_t VariableConfigurations::Key(const char* name)
{
    return XXH32(name, std::strlen(name), kKeySeed);
}

template <> std::map<uint32_t, bool>& VariableConfigurations::Map<bool>()
{
    return m_bools;
}
template <> std::map<uint32_t, int>& VariableConfigurations::Map<int>()
{
    return m_ints;
}
template <> std::map<uint32_t, float>& VariableConfigurations::Map<float>()
{
    return m_floats;
}
template <> std::map<uint32_t, glm::vec2>& VariableConfigurations::Map<glm::vec2>()
{
    return m_vec2s;
}
template <> std::map<uint32_t, glm::vec3>& VariableConfigurations::Map<glm::vec3>()
{
    return m_vec3s;
}
template <> std::map<uint32_t, glm::vec4>& VariableConfigurations::Map<glm::vec4>()
{
    return m_vec4s;
}
template <> std::map<uint32_t, glm::quat>& VariableConfigurations::Map<glm::quat>()
{
    return m_quats;
}
template <> std::map<uint32_t, glm::mat3>& VariableConfigurations::Map<glm::mat3>()
{
    return m_mat3s;
}
template <> std::map<uint32_t, glm::mat4>& VariableConfigurations::Map<glm::mat4>()
{
    return m_mat4s;
}
template <> std::map<uint32_t, std::string>& VariableConfigurations::Map<std::string>()
{
    return m_strings;
}

template <typename T> constexpr int VariableConfigurations::TypeIndex()
{
    if constexpr (std::is_same_v<T, bool>)
        return 0;
    else if constexpr (std::is_same_v<T, int>)
        return 1;
    else if constexpr (std::is_same_v<T, float>)
        return 2;
    else if constexpr (std::is_same_v<T, glm::vec2>)
        return 3;
    else if constexpr (std::is_same_v<T, glm::vec3>)
        return 4;
    else if constexpr (std::is_same_v<T, glm::vec4>)
        return 5;
    else if constexpr (std::is_same_v<T, glm::quat>)
        return 6;
    else if constexpr (std::is_same_v<T, glm::mat3>)
        return 7;
    else if constexpr (std::is_same_v<T, glm::mat4>)
        return 8;
    else
        return 9;
}

template <typename T> T VariableConfigurations::GetVariable(const char* name)
{
    uint32_t key = Key(name);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& map = Map<T>();
        auto it = map.find(key);
        if (it != map.end())
            return it->second;
    }
    Print(PRINT_WARNING, "Trying to get a variable \"%s\" that does not exist!!! Trying to reset it", name);
    PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
    // The recovery takes the manager's lock and then this store's: it runs with the store
    // unlocked. It fills the name in from the defaults; that is no change of the user's.
    ConfigManager::RecoverVariable(name);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& map = Map<T>();
        auto it = map.find(key);
        if (it != map.end())
            return it->second;
    }
    Print(PRINT_WARNING, "Reset of settings didn't help. Stopping");
    PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
    return T{};
}

template <typename T> void VariableConfigurations::SetVariable(const char* name, const T& value)
{
    Store(name, value, true);
}

template <typename T> void VariableConfigurations::Store(const char* name, const T& value, bool asChange)
{
    uint32_t key = Key(name);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& map = Map<T>();
    // A fill never replaces what the store holds.
    if (!asChange && map.count(key) != 0)
        return;
    map[key] = value;
    // The name goes with the value, so that a variable created here is written under its name.
    m_names[key] = name;
    if (asChange)
        m_changed.emplace(TypeIndex<T>(), key);
}

void VariableConfigurations::MarkLoaded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.clear();
}

void VariableConfigurations::TakeChangesOf(VariableConfigurations& other)
{
    if (&other == this)
        return;
    std::scoped_lock lock(m_mutex, other.m_mutex);
    auto take = [&](auto& mine, const auto& theirs, int type)
    {
        for (const auto& [key, value] : theirs)
        {
            if (other.m_changed.count({type, key}) == 0 && mine.count(key) != 0)
                continue;
            mine[key] = value;
            auto name = other.m_names.find(key);
            if (name != other.m_names.end())
                m_names[key] = name->second;
            else
                m_names.emplace(key, std::string());
        }
    };
    take(m_bools, other.m_bools, TypeIndex<bool>());
    take(m_ints, other.m_ints, TypeIndex<int>());
    take(m_floats, other.m_floats, TypeIndex<float>());
    take(m_vec2s, other.m_vec2s, TypeIndex<glm::vec2>());
    take(m_vec3s, other.m_vec3s, TypeIndex<glm::vec3>());
    take(m_vec4s, other.m_vec4s, TypeIndex<glm::vec4>());
    take(m_quats, other.m_quats, TypeIndex<glm::quat>());
    take(m_mat3s, other.m_mat3s, TypeIndex<glm::mat3>());
    take(m_mat4s, other.m_mat4s, TypeIndex<glm::mat4>());
    take(m_strings, other.m_strings, TypeIndex<std::string>());
}

bool VariableConfigurations::AddVariable(const std::string& type, const char* name, const std::string& value,
                                         bool asChange)
{
    SB::ParameterReader reader(value);
    auto add = [&](auto v)
    {
        if constexpr (std::is_same_v<decltype(v), std::string>)
            reader.ReadString(v);
        else if constexpr (std::is_same_v<decltype(v), bool>)
            reader.ReadBool(v);
        else if constexpr (std::is_same_v<decltype(v), int>)
            reader.ReadInt(v);
        else if constexpr (std::is_same_v<decltype(v), float>)
            reader.ReadFloat(v);
        else if constexpr (std::is_same_v<decltype(v), glm::vec2>)
            reader.ReadVec2(v);
        else if constexpr (std::is_same_v<decltype(v), glm::vec3>)
            reader.ReadVec3(v);
        else if constexpr (std::is_same_v<decltype(v), glm::vec4>)
            reader.ReadVec4(v);
        else if constexpr (std::is_same_v<decltype(v), glm::quat>)
            reader.ReadQuat(v);
        else if constexpr (std::is_same_v<decltype(v), glm::mat3>)
            reader.ReadMat3(v);
        else
            reader.ReadMat4(v);
        Store(name, v, asChange);
        return true;
    };
    return WithTypeNamed(type, add);
}

bool VariableConfigurations::ReadXML(const SB::FileHandle& file, std::string* failure, bool keepExisting)
{
    pugi::xml_document document;
    std::string reason;
    bool whole = LoadDocument(file, document, reason);
    const pugi::xml_node root = document.document_element();
    if (whole && std::strcmp(root.name(), "config") != 0)
    {
        reason = root ? "the root element is <" + std::string(root.name()) + ">, not <config>" : "the file holds no element";
        whole = false;
    }
    // In a document cut short, the parser stopped inside its last element, whose value may be
    // cut too: it is not read.
    const pugi::xml_node stopped = whole ? pugi::xml_node() : document.child("config").last_child();
    for (pugi::xml_node node : document.child("config").children())
    {
        if (node.type() != pugi::node_element || node == stopped)
            continue;
        const char* name = node.attribute("name").value();
        if (keepExisting && Holds(node.name(), name))
            continue;
        AddVariable(node.name(), name, node.attribute("value").value());
    }
    if (failure)
        *failure = reason;
    return whole;
}

bool VariableConfigurations::Holds(const std::string& type, const char* name)
{
    const uint32_t key = Key(name);
    return WithTypeNamed(type, [&](auto zero) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return Map<decltype(zero)>().count(key) != 0;
    });
}

bool VariableConfigurations::ReadVariable(const SB::FileHandle& file, const char* name, bool asChange)
{
    pugi::xml_document document;
    std::string failure;
    if (!file.Valid())
        return false;
    LoadDocument(file, document, failure);
    for (pugi::xml_node node : document.child("config").children())
    {
        if (node.type() != pugi::node_element || std::strcmp(node.attribute("name").value(), name) != 0)
            continue;
        return AddVariable(node.name(), name, node.attribute("value").value(), asChange);
    }
    return false;
}

bool VariableConfigurations::WriteXML(SB::FileHandle file, std::string* written)
{
    if (!file.Valid())
        return false;
    pugi::xml_document document;
    {
        // Setters may run on other threads: the document is built under the store's lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        pugi::xml_node config = document.append_child("config");
        auto append = [&](const char* type, const auto& map)
        {
            for (const auto& [key, value] : map)
            {
                pugi::xml_node node = config.append_child(type);
                node.append_attribute("name") = m_names[key].c_str();
                node.append_attribute("value") = SB::ParameterReader::ToString(value).c_str();
            }
        };
        append("bool", m_bools);
        append("int", m_ints);
        append("float", m_floats);
        append("vec2", m_vec2s);
        append("vec3", m_vec3s);
        append("vec4", m_vec4s);
        append("quat", m_quats);
        append("mat3", m_mat3s);
        append("mat4", m_mat4s);
        append("string", m_strings);
    }
    ConfigXmlWriter writer(file);
    document.save(writer, "\t", pugi::format_indent, pugi::encoding_utf8);
    if (written)
        *written = writer.Written();
    return !writer.Failed();
}

template bool VariableConfigurations::GetVariable<bool>(const char*);
template int VariableConfigurations::GetVariable<int>(const char*);
template float VariableConfigurations::GetVariable<float>(const char*);
template glm::vec2 VariableConfigurations::GetVariable<glm::vec2>(const char*);
template glm::vec3 VariableConfigurations::GetVariable<glm::vec3>(const char*);
template glm::vec4 VariableConfigurations::GetVariable<glm::vec4>(const char*);
template glm::quat VariableConfigurations::GetVariable<glm::quat>(const char*);
template glm::mat3 VariableConfigurations::GetVariable<glm::mat3>(const char*);
template glm::mat4 VariableConfigurations::GetVariable<glm::mat4>(const char*);
template std::string VariableConfigurations::GetVariable<std::string>(const char*);
template void VariableConfigurations::SetVariable<bool>(const char*, const bool&);
template void VariableConfigurations::SetVariable<int>(const char*, const int&);
template void VariableConfigurations::SetVariable<float>(const char*, const float&);
template void VariableConfigurations::SetVariable<glm::vec2>(const char*, const glm::vec2&);
template void VariableConfigurations::SetVariable<glm::vec3>(const char*, const glm::vec3&);
template void VariableConfigurations::SetVariable<glm::vec4>(const char*, const glm::vec4&);
template void VariableConfigurations::SetVariable<glm::quat>(const char*, const glm::quat&);
template void VariableConfigurations::SetVariable<glm::mat3>(const char*, const glm::mat3&);
template void VariableConfigurations::SetVariable<glm::mat4>(const char*, const glm::mat4&);
template void VariableConfigurations::SetVariable<std::string>(const char*, const std::string&);
