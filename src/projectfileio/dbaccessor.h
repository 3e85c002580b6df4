// The per-project metadata store: a LevelDB key-value store reached through copyable handles.
// Every copy of a DBAccessor shares one store and one current experiment. Per-experiment keys are
// "<experiment>::<name>"; project-wide keys are used as given. Values are either raw bytes or
// the little-endian encoding of a typed value (int32 length and bytes for a string, and so on).
// Safe to use from several threads; without an open store every operation gives its failure
// value (false, the fallback, an empty list).
//
// Threads: the calls run on the caller's thread, except the work handed to RunInBackground,
// which runs on the store's own background thread (one per open store, started with its first
// work, ended when the store closes), one piece after another. A mutex of the accessor guards
// which store is open; one of the background thread guards its queue. LevelDB guards the rest.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "sbframework/sbfilesystem/sbserialisation.h"

namespace Json
{
class Value;
}

namespace ProjectIO
{
// A value type stored in its serialised form. Arrays and pointers (string literals) are not:
// they go to the raw string overloads.
template <typename T>
concept StoredValue = !std::is_array_v<T> && !std::is_pointer_v<T>;

namespace StoreDetail
{
// A read-only view on a stored value that remembers whether a read ran past its end.
class ValueFile final : public SB::MemoryFileNoCopy
{
public:
    explicit ValueFile(const std::string& bytes) : SB::MemoryFileNoCopy(const_cast<char*>(bytes.data()), bytes.size()) {}
    bool Read(char* buffer, size_t size, size_t* bytesRead = nullptr) const override
    {
        bool complete = SB::MemoryFileNoCopy::Read(buffer, size, bytesRead);
        m_short = m_short || !complete;
        return complete;
    }
    bool Short() const { return m_short; }

private:
    mutable bool m_short = false;
};

template <typename T>
std::string Encode(const T& value)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), "");
    SB::Write(file, value);
    const char* data = file.GetPointerConst();
    return data ? std::string(data, file.GetSize()) : std::string();
}

// Decodes exactly one value from bytes; false when the bytes are short or too long for it.
template <typename T>
bool Decode(const std::string& bytes, T& value)
{
    // A value shorter than the type's smallest encoding is refused before it is read.
    if constexpr (requires { SB::Serialiser<T>::kMinSize; })
    {
        if (bytes.size() < SB::Serialiser<T>::kMinSize)
            return false;
    }
    auto* view = new ValueFile(bytes);
    SB::FileHandle file(view, "");
    SB::Read(file, value);
    return !view->Short() && file.Tell() == bytes.size();
}

void ReportMalformedValue(const char* key);
} // namespace StoreDetail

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
    // Closes the store for every copy of this accessor. Waits for the work queued in the
    // background (RunInBackground) to end, then briefly for operations running on other threads;
    // an iterator still alive keeps the store open until it goes.
    void Close();
    bool IsOpen() const;
    // Whether anything was written to the open store (through any copy, or a DBBatchWriter) since
    // it was opened; false without a store.
    bool WasWritten() const;
    // Readies a store that changed for its archive: a log of a megabyte or more becomes a
    // sorted table, so an opening replays no log. Compactions that LevelDB has still to do stay
    // its own (it does them in the background, whenever the store is open). True when it wrote
    // anything. The environment variable LUMETRA_COMPACT_AT_CLOSE ("never"; "always": the whole
    // store compacted as well) overrides the choice, for measurements.
    bool CompactForArchive();
    // The directory of the open store ("" without one).
    std::string GetPath() const;

    // Runs work on the store's background thread, after the work queued before it, and returns
    // at once. The work is given an accessor on the store (its current experiment the caller's)
    // that it must not keep: the store's closing waits for the work, which therefore holds no
    // accessor of the caller's. An exception that leaves the work is caught and logged as a
    // warning; the warning and error lines of the work are handed to the caller of the next
    // WaitForBackgroundWork (or Close), so that a script's call sees them. False, with nothing
    // queued, without a store or when the thread cannot start: the caller does the work itself.
    bool RunInBackground(std::function<void(DBAccessor&)> work);
    // Waits until the work queued in the background so far is done, and hands its lines to the
    // calling thread's capture (ErrorCapture). Returns at once on the background thread itself.
    void WaitForBackgroundWork() const;

    // Typed values: the value serialised with SB::Write<T> under fullKey. Put<std::string>
    // stores the int32 length and the bytes, while the non-template Put stores the bytes alone;
    // name the type to choose the serialised form.
    template <StoredValue T>
    bool Put(const char* fullKey, const T& value)
    {
        return Put(fullKey, StoreDetail::Encode(value));
    }
    template <StoredValue T>
    bool PutSerialised(const char* fullKey, const T& value)
    {
        return Put<T>(fullKey, value);
    }
    // The value under fullKey read with SB::Read<T>; fallback when absent or malformed.
    template <StoredValue T>
    T Get(const char* fullKey, const T& fallback) const
    {
        T value{};
        return Get<T>(fullKey, value) ? value : fallback;
    }
    // The same with an out parameter: false (value unchanged) when absent or malformed. Overload
    // note: a non-const lvalue second argument selects this form, anything else the form above;
    // Get(key, std::string&) without a template argument is the raw read.
    template <StoredValue T>
    bool Get(const char* fullKey, T& value) const
    {
        std::string bytes;
        if (!Get(fullKey, bytes))
            return false;
        T decoded{};
        if (!StoreDetail::Decode(bytes, decoded))
        {
            StoreDetail::ReportMalformedValue(fullKey);
            return false;
        }
        value = std::move(decoded);
        return true;
    }
    // Clears out, then appends (key, value) for every key beginning with fullPrefix, in key order,
    // skipping empty values and reporting values that do not decode. True unless the walk failed.
    template <StoredValue T>
    bool GetAllWithPrefix(const std::string& fullPrefix, std::vector<std::pair<std::string, T>>& out) const
    {
        out.clear();
        std::vector<std::pair<std::string, std::string>> raw;
        bool walked = GetAllRawWithPrefix(fullPrefix, raw);
        for (auto& [key, bytes] : raw)
        {
            if (bytes.empty())
                continue;
            T value{};
            if (StoreDetail::Decode(bytes, value))
                out.emplace_back(std::move(key), std::move(value));
            else
                StoreDetail::ReportMalformedValue(key.c_str());
        }
        return walked;
    }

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
    // Applies puts (a value) and deletes (no value) of full keys atomically, in order. With sync,
    // the store's log is flushed to the disk before the call returns, with everything written
    // before it: an empty batch with sync is a barrier that makes the writes before it durable.
    // failure (when given) receives the store's words when it refuses.
    bool WriteBatch(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes,
                    bool sync = false, std::string* failure = nullptr);
    // Writes the in-memory table (the writes since the last flush) into a table file of its own
    // and starts a new log; nothing else is compacted.
    void Flush();
    // Writes the in-memory table out, then compacts the keys beginning with fullPrefix down to the
    // store's deepest level: keys deleted there, and the values they replaced, take no room
    // afterwards. Tables that hold no such key are not rewritten.
    void CompactRange(const std::string& fullPrefix);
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
    friend class DBBatchWriter;
};

// JSON documents are stored as an int32 byte count and the compact JSON text ending in "\n".
template <>
bool DBAccessor::Put<Json::Value>(const char* fullKey, const Json::Value& value);
template <>
bool DBAccessor::Get<Json::Value>(const char* fullKey, Json::Value& value) const;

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
    // The current value as an in-memory file to deserialise.
    SB::FileHandle GetValueFile() const;
    void Next();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Puts and deletes of full keys, applied in the order given, in consecutive write batches of
// about batchBytes each: millions of records are written without holding them all in memory
// (the store's log and its in-memory table then grow by one batch at a time). A full batch is
// written by a thread of the writer's own while the caller fills the next. Each batch is atomic,
// the whole is not: after a failure the batches before it stay written, and every call after the
// failure is seen returns false without writing. Finish writes what is pending and waits for it;
// the destructor waits for a batch handed over, and drops what is pending. One thread calls it.
class DBBatchWriter
{
public:
    explicit DBBatchWriter(const DBAccessor& db, size_t batchBytes = size_t(4) << 20);
    ~DBBatchWriter();
    DBBatchWriter(const DBBatchWriter&) = delete;
    DBBatchWriter& operator=(const DBBatchWriter&) = delete;

    bool Put(std::string_view fullKey, std::string_view value);
    bool Delete(std::string_view fullKey);
    // Deletes every key beginning with fullPrefix that is stored when the call starts (the
    // changes given before it written first).
    bool DeleteWithFullPrefix(const std::string& fullPrefix);
    // Writes the pending changes; true when every batch was written.
    bool Finish();
    // Puts and deletes written to the store so far.
    size_t Written() const;
    // The store's words for the batch that failed ("IO error: FILE: No space left on device");
    // empty while none did.
    std::string GetFailure() const;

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
// file that cannot be opened for update counts as open. byThisProcess (when given) tells which.
bool IsStoreInUse(const std::string& directory, bool* byThisProcess = nullptr);
} // namespace ProjectIO
