// One store of named, typed settings, read from and written to the settings XML files.
//
// A variable is identified by the XXH32 hash (seed 0x01234567) of its name and lives in the map
// of its type only; the same name may exist under several types as independent variables. The
// name table maps each key back to its name for writing. The store also remembers which
// variables a call changed (a setter, a reset from the defaults) since it was marked as loaded
// or they were last written, so that a write over a settings file changes in it only those
// (EditXML) and keeps what the file holds of the others. One mutex guards the maps, the name
// table and the changes.
//
// File layout: a "config" root element whose children are the variables, each element named
// after its type ("bool", "int", "float", "vec2", "vec3", "vec4", "quat", "mat3", "mat4",
// "string") with the attributes "name" and "value".
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "configsettings/settingsdocument.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"

class VariableConfigurations
{
public:
    static constexpr uint32_t kKeySeed = 0x01234567;
    static uint32_t Key(const char* name);
    // The position of a type in the file order ("bool" 0 ... "string" 9); -1 for other names.
    static int TypeIndex(const std::string& type);

    // The value of a variable of type T. A missing variable is filled in from the defaults
    // (ConfigManager::RecoverVariable) and looked up once more; still missing, the result is
    // the zero of the type. Both cases are logged.
    template <typename T> T GetVariable(const char* name);
    // Stores the value (insert or overwrite) and records the name; a change to be written.
    template <typename T> void SetVariable(const char* name, const T& value);
    // Stores the value for this process only: no change, so a write does not put it over what
    // the settings file holds (the file lacking the variable, a write adds it as it is then).
    template <typename T> void OverrideVariable(const char* name, const T& value);

    // Merges the variables of a file into the store, as changes; with fill, only those the
    // store lacks, and not as changes. Values that do not read as their type are logged (a
    // warning line each, up to a few). True when the whole file was read: false, with the
    // reason in failure, for a handle that is not valid, a file too large to be settings, a
    // document that does not parse whole (the elements whole before the damage are still
    // merged) or one whose root is not "config".
    bool ReadXML(const SB::FileHandle& file, std::string* failure = nullptr, bool fill = false);
    // The same for a parsed document; source names it in the log.
    void ReadDocument(const SettingsDocument& document, const std::string& source, bool fill = false);
    // Merges the first element whose "name" is exactly the given name. As a change it
    // overwrites; otherwise (a missing variable filled in) it stores only a variable the store
    // lacks. True when it stored one.
    bool ReadVariable(const SB::FileHandle& file, const char* name, bool asChange = true);
    // From now on the store counts as what was loaded: no variable counts as changed.
    void MarkLoaded();
    // Whether a call changed a variable that was not written since.
    bool HasChanges();
    // The names of the changed variables (at most max of them, in the file order); count
    // receives how many there are.
    std::vector<std::string> ChangedNames(size_t max, size_t& count);

    // Around a fork (pthread_atfork): the mutex is taken before it, so that the child's copy of
    // the store is whole, and released in both processes after it. The child forgets the
    // changes: they are its parent's to write.
    void BeforeFork();
    void AfterFork(bool inChild);

    // One variable as a write sees it.
    struct Entry
    {
        int type;
        uint32_t key;
        std::string name;
        std::string text;    // the value as written
        uint64_t change = 0; // which change made it (0: none since the last write)
    };
    // Every variable, in the file order (types as above, keys ascending within a type).
    std::vector<Entry> Entries();
    // The changes these entries carry are written: they no longer count, unless the variable
    // was changed again since.
    void ClearChanges(const std::vector<Entry>& entries);
    // The text of a settings file that was base with the entries written over it: the value
    // of each changed entry replaces that of the file's element (the last of its type and
    // name, which a read takes), entries the file lacks are added at its end, and every other
    // byte stays. A base that is not whole (a damaged file set aside, or none) gives a new
    // document of its whole elements and the entries. What XML 1.0 does not allow is left out
    // of a value (with a warning line for a changed one), and a variable whose name holds any
    // of it is not written (a warning line when it changed). False (with the reason) when the
    // text made would not read back the entries' values.
    // With tell false the warnings are not given (a trial edit, made again to write).
    static bool EditXML(const SettingsDocument& base, const std::vector<Entry>& entries, std::string& out,
                        std::string& failure, bool tell = true);

    // Writes the whole store as a new document: types in the order above, keys ascending within
    // a type; a setting whose name holds characters XML 1.0 does not allow is left out, and
    // values lose such characters. Returns false when the handle is not valid or a write failed; written receives
    // the document's bytes.
    bool WriteXML(SB::FileHandle file, std::string* written = nullptr);

private:
    enum class StoreAs
    {
        Change,   // insert or overwrite, and remember it as a change
        Fill,     // insert only when missing, no change
        Override, // insert or overwrite, no change
    };
    template <typename T> std::map<uint32_t, T>& Map();
    template <typename T> static constexpr int TypeIndexOf();
    // Stores under the lock; false when a fill found the variable there.
    template <typename T> bool Store(const char* name, const T& value, StoreAs as);
    bool AddVariable(const SettingsDocument::Element& element, StoreAs as, std::string* bad);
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
    // The variables a call changed, (type index, key), with the number of their last change.
    std::map<std::pair<int, uint32_t>, uint64_t> m_changed;
    uint64_t m_changes = 0;
    std::mutex m_mutex;
};
