// One store of named, typed settings, read from and written to the settings XML files.
//
// A variable is identified by the XXH32 hash (seed 0x01234567) of its name and lives in the map
// of its type only; the same name may exist under several types as independent variables. The
// name table maps each key back to its name for writing. The store also remembers which
// variables a call changed (a setter, a file read into it) since it was last marked as loaded,
// so that a write can keep what a settings file holds of the others (TakeChangesOf). One mutex
// guards the maps, the name table and the changes.
//
// File layout: a "config" root element whose children are the variables, each element named
// after its type ("bool", "int", "float", "vec2", "vec3", "vec4", "quat", "mat3", "mat4",
// "string") with the attributes "name" and "value".
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "sbframework/sbfilesystem/sbfilehandle.h"

class VariableConfigurations
{
public:
    static constexpr uint32_t kKeySeed = 0x01234567;
    static uint32_t Key(const char* name);

    // The value of a variable of type T. A missing variable is reset from the defaults
    // (ConfigManager::ResetVariable) and looked up once more; still missing, the result is
    // the zero of the type. Both cases are logged.
    template <typename T> T GetVariable(const char* name);
    // Stores the value (insert or overwrite) and records the name.
    template <typename T> void SetVariable(const char* name, const T& value);

    // Merges the variables of a file into the store (with keepExisting, only those the store
    // lacks); each one merged counts as changed. True when the whole file was read: false, with
    // the reason in failure, for a handle that is not valid, a file too large to be settings, a
    // document that does not parse whole (what was parsed before the damage is still merged, but
    // for the element the parser stopped in) or one whose root is not "config".
    bool ReadXML(const SB::FileHandle& file, std::string* failure = nullptr, bool keepExisting = false);
    // Merges the first element whose "name" is exactly the given name; false when none is. As
    // a change it overwrites; otherwise (a missing variable filled in) it stores only a variable
    // the store lacks, and that does not count as changed.
    bool ReadVariable(const SB::FileHandle& file, const char* name, bool asChange = true);
    // From now on the store counts as what was loaded: no variable counts as changed.
    void MarkLoaded();
    // Takes into this store what other holds and this one should keep of it: each variable that
    // a call changed in other, and each one this store lacks. A store read from a settings file
    // then holds what a write of other over that file must contain.
    void TakeChangesOf(VariableConfigurations& other);
    // Writes the whole store: types in the order above, keys ascending within a type. Returns
    // false when the handle is not valid or a write failed; written receives the document's
    // bytes.
    bool WriteXML(SB::FileHandle file, std::string* written = nullptr);

private:
    template <typename T> std::map<uint32_t, T>& Map();
    // The position of the type in the file order (bool 0 ... string 9).
    template <typename T> static constexpr int TypeIndex();
    // Stores under the lock; a change is remembered as one.
    template <typename T> void Store(const char* name, const T& value, bool asChange);
    bool AddVariable(const std::string& type, const char* name, const std::string& value, bool asChange = true);
    // Whether the store holds a variable of that type and name.
    bool Holds(const std::string& type, const char* name);

    std::map<uint32_t, bool> m_bools;
    std::map<uint32_t, int> m_ints;
    std::map<uint32_t, float> m_floats;
    std::map<uint32_t, glm::vec2> m_vec2s;
    std::map<uint32_t, glm::vec3> m_vec3s;
    std::map<uint32_t, glm::vec4> m_vec4s;
    std::map<uint32_t, glm::quat> m_quats;
    std::map<uint32_t, glm::mat3> m_mat3s;
    std::map<uint32_t, glm::mat4> m_mat4s;
    std::map<uint32_t, std::string> m_strings;
    std::map<uint32_t, std::string> m_names;
    // The variables a call changed since MarkLoaded: (type index, key).
    std::set<std::pair<int, uint32_t>> m_changed;
    std::mutex m_mutex;
};
