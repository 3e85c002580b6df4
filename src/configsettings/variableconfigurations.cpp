#include "configsettings/variableconfigurations.h"

#include <cstring>
#include <iterator>
#include <type_traits>

#include <xxhash.h>

#include "configsettings/configmanager.h"
#include "logging.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbparameterreader.h"
#include "sbframework/sbsourcename.h"

namespace
{
// Values that do not read as their type are told one a line, up to this many a file.
constexpr size_t kMaxValuesTold = 8;

const char* const kTypeNames[] = {"bool", "int", "float", "vec2", "vec3", "vec4", "quat", "mat3", "mat4", "string"};

// Hands the document to the file in chunks; remembers whether every write succeeded.
class ConfigXmlWriter
{
public:
    explicit ConfigXmlWriter(SB::FileHandle& file) : m_file(file) {}
    void write(const void* data, size_t size)
    {
        if (!m_file.Write(static_cast<const char*>(data), size))
            m_failed = true;
    }
    bool Failed() const { return m_failed; }

private:
    SB::FileHandle& m_file;
    bool m_failed = false;
};

// Reads the file (from its current position) and parses it. False, with the reason in failure,
// when the file cannot be read or is too large; otherwise the document says whether it parsed.
bool LoadDocument(const SB::FileHandle& file, SettingsDocument& document, std::string& failure)
{
    if (!file.Valid())
    {
        failure = "the file cannot be read";
        return false;
    }
    size_t size = file.GetSize();
    if (size > SettingsDocument::kMaxBytes)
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
    document.Parse(std::move(bytes));
    failure = document.Failure();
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

// Reads the text as a value of the type of v; false when the text is not exactly one.
template <typename T> bool ReadValue(const SB::ParameterReader& reader, T& v)
{
    if constexpr (std::is_same_v<T, std::string>)
    {
        reader.ReadString(v);
        return true;
    }
    else if constexpr (std::is_same_v<T, bool>)
    {
        reader.ReadBool(v);
        return reader.IsBool();
    }
    else if constexpr (std::is_same_v<T, int>)
    {
        reader.ReadInt(v);
        return reader.IsInt();
    }
    else if constexpr (std::is_same_v<T, float>)
    {
        reader.ReadFloat(v);
        return reader.IsFloat();
    }
    else if constexpr (std::is_same_v<T, glm::vec2>)
        reader.ReadVec2(v);
    else if constexpr (std::is_same_v<T, glm::vec3>)
        reader.ReadVec3(v);
    else if constexpr (std::is_same_v<T, glm::vec4>)
        reader.ReadVec4(v);
    else if constexpr (std::is_same_v<T, glm::quat>)
        reader.ReadQuat(v);
    else if constexpr (std::is_same_v<T, glm::mat3>)
        reader.ReadMat3(v);
    else
        reader.ReadMat4(v);
    return reader.IsFloats(int(sizeof(T) / sizeof(float)));
}

// A value as a log line shows it: at most 64 bytes.
std::string Shown(const std::string& text)
{
    return text.size() <= 64 ? text : text.substr(0, 61) + "...";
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

template <typename T> constexpr int VariableConfigurations::TypeIndexOf()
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

int VariableConfigurations::TypeIndex(const std::string& type)
{
    for (int i = 0; i < int(std::size(kTypeNames)); ++i)
        if (type == kTypeNames[i])
            return i;
    return -1;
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
    Store(name, value, StoreAs::Change);
}

template <typename T> void VariableConfigurations::OverrideVariable(const char* name, const T& value)
{
    Store(name, value, StoreAs::Override);
}

template <typename T> bool VariableConfigurations::Store(const char* name, const T& value, StoreAs as)
{
    uint32_t key = Key(name);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& map = Map<T>();
    // A fill never replaces what the store holds.
    if (as == StoreAs::Fill && map.count(key) != 0)
        return false;
    map[key] = value;
    // The name goes with the value, so that a variable created here is written under its name.
    m_names[key] = name;
    if (as == StoreAs::Change)
        m_changed[{TypeIndexOf<T>(), key}] = ++m_changes;
    return true;
}

void VariableConfigurations::MarkLoaded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.clear();
}

bool VariableConfigurations::HasChanges()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_changed.empty();
}

std::vector<std::string> VariableConfigurations::ChangedNames(size_t max, size_t& count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    count = m_changed.size();
    for (const auto& [variable, change] : m_changed)
    {
        if (names.size() >= max)
            break;
        const auto name = m_names.find(variable.second);
        names.push_back(Shown(name != m_names.end() ? name->second : std::string()));
    }
    return names;
}

void VariableConfigurations::BeforeFork()
{
    m_mutex.lock();
}

void VariableConfigurations::AfterFork(bool inChild)
{
    if (inChild)
        m_changed.clear();
    m_mutex.unlock();
}

std::vector<VariableConfigurations::Entry> VariableConfigurations::Entries()
{
    std::vector<Entry> entries;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto take = [&](const auto& map)
    {
        using T = typename std::decay_t<decltype(map)>::mapped_type;
        for (const auto& [key, value] : map)
        {
            const auto name = m_names.find(key);
            const auto change = m_changed.find({TypeIndexOf<T>(), key});
            entries.push_back({TypeIndexOf<T>(), key, name != m_names.end() ? name->second : std::string(),
                               SB::ParameterReader::ToString(value),
                               change != m_changed.end() ? change->second : 0});
        }
    };
    take(m_bools);
    take(m_ints);
    take(m_floats);
    take(m_vec2s);
    take(m_vec3s);
    take(m_vec4s);
    take(m_quats);
    take(m_mat3s);
    take(m_mat4s);
    take(m_strings);
    return entries;
}

void VariableConfigurations::ClearChanges(const std::vector<Entry>& entries)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Entry& e : entries)
    {
        const auto it = m_changed.find({e.type, e.key});
        if (e.change != 0 && it != m_changed.end() && it->second == e.change)
            m_changed.erase(it);
    }
}

bool VariableConfigurations::EditXML(const SettingsDocument& base, const std::vector<Entry>& entries, std::string& out,
                                     std::string& failure, bool tell)
{
    // The element of each variable in the file: the last of its type and key, as a read takes.
    std::map<std::pair<int, uint32_t>, size_t> inFile;
    const std::vector<SettingsDocument::Element>& elements = base.Elements();
    for (size_t i = 0; i < elements.size(); ++i)
    {
        const int type = TypeIndex(elements[i].type);
        if (type >= 0)
            inFile[{type, Key(elements[i].name.c_str())}] = i;
    }
    std::vector<SettingsDocument::Change> changes;
    std::vector<SettingsDocument::Addition> additions;
    // What the new text must read back: (type, key) -> value.
    std::map<std::pair<int, uint32_t>, std::string> expected;
    for (const Entry& e : entries)
    {
        size_t dropped = 0;
        if (SettingsDocument::AllowedText(e.name, &dropped).size() != e.name.size())
        {
            if (e.change != 0 && tell)
                Print(PRINT_WARNING,
                      "The %s setting \"%s\" is not saved: its name holds characters that XML 1.0 does not allow",
                      kTypeNames[e.type], Shown(SettingsDocument::AllowedText(e.name)).c_str());
            continue;
        }
        // What the file gets of the value: the characters XML 1.0 allows.
        const std::string text = SettingsDocument::AllowedText(e.text, &dropped);
        const auto tellDropped = [&]
        {
            if (dropped > 0 && tell)
                Print(PRINT_WARNING,
                      "The %s setting \"%s\" holds %zu character%s that XML 1.0 does not allow (control characters, "
                      "U+FFFE, U+FFFF or bytes that are no UTF-8): the settings file gets its text without them",
                      kTypeNames[e.type], Shown(e.name).c_str(), dropped, dropped == 1 ? "" : "s");
        };
        const auto it = inFile.find({e.type, e.key});
        if (it == inFile.end())
        {
            additions.push_back({kTypeNames[e.type], e.name, text});
            expected[{e.type, e.key}] = text;
            if (e.change != 0)
                tellDropped();
        }
        else if (e.change != 0)
        {
            // A value that reads as it is already keeps the user's spelling ("0.5" for 0.500000).
            const SettingsDocument::Element& element = elements[it->second];
            const bool same = element.hasValue && WithTypeNamed(element.type, [&](auto v) {
                return ReadValue(SB::ParameterReader(element.value), v) && SB::ParameterReader::ToString(v) == text;
            });
            if (!same)
            {
                changes.push_back({it->second, text});
                expected[{e.type, e.key}] = text;
                tellDropped();
            }
        }
    }
    if (!base.Whole() || !base.Edit(changes, additions, out))
    {
        // A new document: the file's whole elements as they read, with the changes, then the
        // additions.
        std::vector<SettingsDocument::Addition> all;
        for (const SettingsDocument::Element& e : elements)
            all.push_back({e.type, e.name, e.value});
        for (const SettingsDocument::Change& c : changes)
            all[c.element].value = c.value;
        all.insert(all.end(), additions.begin(), additions.end());
        out = SettingsDocument::Compose(all);
    }

    SettingsDocument check;
    if (!check.Parse(out))
    {
        failure = "the text made does not parse (" + check.Failure() + ")";
        return false;
    }
    // The last element of each variable is the one a read takes.
    std::map<std::pair<int, uint32_t>, const std::string*> readBack;
    for (const SettingsDocument::Element& e : check.Elements())
    {
        const int type = TypeIndex(e.type);
        if (type >= 0)
            readBack[{type, Key(e.name.c_str())}] = &e.value;
    }
    for (const auto& [variable, value] : expected)
    {
        const auto it = readBack.find(variable);
        if (it == readBack.end() || *it->second != value)
        {
            failure = "the text made does not read back the value \"" + Shown(value) + "\"";
            return false;
        }
    }
    return true;
}

bool VariableConfigurations::AddVariable(const SettingsDocument::Element& element, StoreAs as, std::string* bad)
{
    const SB::ParameterReader reader(element.value);
    return WithTypeNamed(element.type,
                         [&](auto v)
                         {
                             const bool exact = ReadValue(reader, v);
                             if (!exact && bad)
                                 *bad = "\"" + Shown(element.value) + "\" of the " + element.type + " setting \"" +
                                        Shown(element.name) + "\" does not read as " +
                                        (element.type == "int" ? "an " : "a ") + element.type + " (it reads as " +
                                        Shown(SB::ParameterReader::ToString(v)) + ")";
                             Store(element.name.c_str(), v, as);
                             return true;
                         });
}

void VariableConfigurations::ReadDocument(const SettingsDocument& document, const std::string& source, bool fill)
{
    if (!document.Whole() && !document.Failure().empty())
    {
        Print(PRINT_WARNING, "Settings file %s: %s", source.c_str(), document.Failure().c_str());
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
    }
    size_t badValues = 0;
    for (const SettingsDocument::Element& element : document.Elements())
    {
        if (fill && Holds(element.type, element.name.c_str()))
            continue;
        std::string bad;
        AddVariable(element, fill ? StoreAs::Fill : StoreAs::Change, &bad);
        if (bad.empty())
            continue;
        if (++badValues <= kMaxValuesTold)
            Print(PRINT_WARNING, "Settings file %s: %s; the file keeps the text until the setting is set",
                  source.c_str(), bad.c_str());
    }
    if (badValues > kMaxValuesTold)
        Print(PRINT_WARNING, "Settings file %s: %zu more values do not read as their types", source.c_str(),
              badValues - kMaxValuesTold);
}

bool VariableConfigurations::ReadXML(const SB::FileHandle& file, std::string* failure, bool fill)
{
    SettingsDocument document;
    std::string reason;
    if (LoadDocument(file, document, reason))
        ReadDocument(document, file.GetPath().string(), fill);
    if (failure)
        *failure = reason;
    return reason.empty();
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
    SettingsDocument document;
    std::string failure;
    if (!LoadDocument(file, document, failure))
        return false;
    for (const SettingsDocument::Element& element : document.Elements())
    {
        if (element.name != name)
            continue;
        if (!asChange && Holds(element.type, name))
            return false;
        std::string bad;
        if (!AddVariable(element, asChange ? StoreAs::Change : StoreAs::Fill, &bad))
            return false;
        if (!bad.empty())
            Print(PRINT_WARNING, "Settings file %s: %s", file.GetPath().string().c_str(), bad.c_str());
        return true;
    }
    return false;
}

bool VariableConfigurations::WriteXML(SB::FileHandle file, std::string* written)
{
    if (!file.Valid())
        return false;
    std::vector<SettingsDocument::Addition> elements;
    for (Entry& e : Entries())
    {
        // A name that XML 1.0 cannot hold is left out, as a save leaves it out: written without
        // the characters it cannot hold, it would read back as another setting.
        if (SettingsDocument::AllowedText(e.name).size() != e.name.size())
            continue;
        elements.push_back({kTypeNames[e.type], std::move(e.name), std::move(e.text)});
    }
    const std::string text = SettingsDocument::Compose(elements);
    ConfigXmlWriter writer(file);
    writer.write(text.data(), text.size());
    if (written)
        *written = text;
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
template void VariableConfigurations::OverrideVariable<int>(const char*, const int&);
