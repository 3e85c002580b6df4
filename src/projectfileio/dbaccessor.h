// The per-project metadata store: a LevelDB key-value store reached through copyable handles.
// Every copy of a DBAccessor shares one store and one current experiment. Per-experiment keys are
// "<experiment>::<name>"; project-wide keys are used as given. Values are either raw bytes or
// the little-endian encoding of a typed value (int32 length and bytes for a string, and so on).
// Safe to use from several threads; without an open store every operation gives its failure
// value (false, the fallback, an empty list).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ProjectIO
{
// Size of the key buffer of the stored format. Keys are built at full length here: cutting
// them would let two long names share one key.
constexpr int MAX_KEY = 1024;

class DBAccessor
{
public:
    // An accessor with no store and the current experiment "default".
    DBAccessor();

    // Opens (or creates) the LevelDB store in directory. On failure the store's error text goes
    // to errorText (when given) and the accessor stays without a store. Any store this accessor
    // had open is closed first.
    bool Open(const std::string& directory, bool createIfMissing, bool errorIfExists,
              std::string* errorText = nullptr);
    // Closes the store for every copy of this accessor. Waits briefly for operations running on
    // other threads; an iterator still alive keeps the store open until it goes.
    void Close();
    bool IsOpen() const;
    // The directory of the open store ("" without one).
    std::string GetPath() const;

    // Raw bytes under exactly fullKey; false when absent or without a store.
    bool Get(const char* fullKey, std::string& value) const;
    // Stores raw bytes under fullKey; true when the store reports success.
    bool Put(const char* fullKey, const std::string& bytes);
    // Deletes exactly fullKey; a missing key is no error.
    bool DeleteFullKey(const char* fullKey);

    // The full key of name under the current experiment: "<experiment>::<name>".
    std::string FullKey(const std::string& name) const;

    // A string stored in its serialised form (int32 length, then the bytes) under fullKey;
    // fallback when absent or malformed.
    std::string GetStringValue(const char* fullKey, const std::string& fallback) const;
    // The same for name under the current experiment.
    std::string GetString(const char* name, const std::string& fallback) const;
    // 4 raw little-endian bytes under name in the current experiment.
    int GetInt(const char* name, int fallback) const;
    bool PutInt(const char* name, int value);
    // Deletes name under the current experiment; a missing key is no error.
    bool Delete(const char* name);
    // Deletes, in one write batch, every key beginning with "<experiment>::<namePrefix>".
    bool DeleteWithPrefix(const char* namePrefix);
    // Deletes, in one write batch, every key beginning with fullPrefix.
    bool DeleteWithFullPrefix(const std::string& fullPrefix);
    // In one write batch: deletes every key beginning with destinationPrefix, then copies every
    // key beginning with sourcePrefix to the same key with the prefix replaced.
    bool ReplaceWithPrefixCopy(const std::string& sourcePrefix, const std::string& destinationPrefix);
    // Applies puts (a value) and deletes (no value) of full keys atomically, in order.
    bool WriteBatch(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);
    // The raw (key, value) pairs whose key begins with fullPrefix, in key order.
    bool GetAllRawWithPrefix(const std::string& fullPrefix, std::vector<std::pair<std::string, std::string>>& out) const;

    // The current experiment. The reference stays valid and unchanged for the accessor's life,
    // even when another thread selects a different experiment.
    const std::string& GetCurrentExperiment() const;
    // Makes name the current experiment of every copy (in memory only).
    void SetCurrentExperiment(const std::string& name);
    // Makes the stored "currentExp" (default "default") the current experiment.
    void LoadCurrentExperiment();
    // The experiments recorded in the store: the values under "::dirs::", in key order.
    std::vector<std::string> GetDirectories() const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
    friend class DBIterator;
};

// Walks, in bytewise key order, the keys of a store that begin with a full key prefix, starting
// at the first key not below the prefix. Keeps the store open while it lives.
class DBIterator
{
public:
    DBIterator(const DBAccessor& db, const std::string& fullPrefix);
    ~DBIterator();
    DBIterator(const DBIterator&) = delete;
    DBIterator& operator=(const DBIterator&) = delete;

    // Still on an entry whose key begins with the prefix.
    bool Valid() const;
    // The current value has length 0 (also true when not Valid).
    bool IsValueEmpty() const;
    std::string GetKey() const;
    // The current value's bytes.
    std::string GetValue() const;
    void Next();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The serialised form of a string: int32 length, then the bytes.
std::string EncodeSerialisedString(const std::string& text);
// Reads that form; false when the bytes are not exactly one such string.
bool DecodeSerialisedString(const std::string& bytes, std::string& text);

// True when the LevelDB store in directory is open: by this process (never probing its lock
// file, since closing any descriptor of that file would drop this process's lock), or by another
// process, found by probing the lock file for a conflicting lock without taking one. A lock
// file that cannot be opened for update counts as open.
bool IsStoreInUse(const std::string& directory);
} // namespace ProjectIO
