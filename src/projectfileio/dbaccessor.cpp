#include "projectfileio/dbaccessor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <json/json.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/write_batch.h>

#include "errorcapture.h"
#include "logging.h"
#include "misc/fdwrite.h"
#include "misc/jsonparse.h"

namespace ProjectIO
{
namespace
{
// Stores open in this process, by canonical directory, with the id of the process that opened
// them (a forked child inherits the table but not the locks).
std::recursive_mutex& RegistryMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

std::map<std::string, pid_t>& Registry()
{
    static std::map<std::string, pid_t> registry;
    return registry;
}

std::string RegistryKey(const std::string& directory)
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(directory, error), error);
    if (error)
        return std::filesystem::absolute(directory).lexically_normal().string();
    return path.string();
}

class BackgroundWork;

// The background work of the stores open in this process, which the process's exit waits for
// (a store that is never closed: its work would otherwise run on while the static objects it uses
// go). Never destroyed; the mutex guards the set.
std::mutex& WorkRegistryMutex()
{
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

std::set<BackgroundWork*>& WorkRegistry()
{
    static std::set<BackgroundWork*>* registry = new std::set<BackgroundWork*>();
    return *registry;
}

void FinishBackgroundWorkAtExit();

// The work that runs on a store's own thread after the calls that queued it returned, one piece
// after another in the order queued (DBAccessor::RunInBackground). The thread starts with the
// first piece and ends with Finish, which runs what is still queued first; the process's exit
// waits for it too. m_mutex guards the queue, the state flags, the thread's id and the lines not
// yet handed on; the running piece is the thread's own. Lock order: the registry's mutex, then
// m_mutex (no call takes them the other way round).
class BackgroundWork
{
public:
    using Work = std::function<void()>;

    BackgroundWork()
    {
        static std::once_flag atExit;
        std::call_once(atExit, [] { std::atexit(&FinishBackgroundWorkAtExit); });
        std::lock_guard registry(WorkRegistryMutex());
        WorkRegistry().insert(this);
    }
    ~BackgroundWork() { Finish(); }
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Queues work; its warning and error lines go to `lines` (when given) until a Wait hands
    // them on. False when the work ends (Finish) or the thread cannot start (std::system_error
    // is thrown then).
    bool Queue(Work work, std::shared_ptr<ErrorCapture::Background> lines)
    {
        std::lock_guard lock(m_mutex);
        if (m_stop)
            return false;
        if (!m_thread.joinable())
        {
            m_thread = std::thread([this] { Run(); });
            m_threadId = m_thread.get_id();
        }
        m_queue.push_back({std::move(work), std::move(lines)});
        m_changed.notify_all();
        return true;
    }

    // Waits until every piece queued is done, then hands their lines to the calling thread's
    // capture. At once on the thread itself (a piece would wait for itself).
    void Wait()
    {
        std::vector<std::shared_ptr<ErrorCapture::Background>> done;
        {
            std::unique_lock lock(m_mutex);
            if (m_threadId == std::this_thread::get_id())
                return;
            m_changed.wait(lock, [&] { return m_queue.empty() && !m_busy; });
            done.swap(m_done);
        }
        for (const std::shared_ptr<ErrorCapture::Background>& lines : done)
            lines->HandToCaller();
    }

    // Runs what is queued, then ends the thread.
    void Finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard registry(WorkRegistryMutex());
        WorkRegistry().erase(this);
    }

private:
    struct Piece
    {
        Work work;
        std::shared_ptr<ErrorCapture::Background> lines;
    };
    // The lines of at most this many finished pieces wait for a Wait; older ones go.
    static constexpr size_t kKeptLines = 16;

    void Run()
    {
        std::unique_lock lock(m_mutex);
        while (true)
        {
            m_changed.wait(lock, [&] { return !m_queue.empty() || m_stop; });
            if (m_queue.empty())
                return;
            Piece piece = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
            lock.unlock();
            RunPiece(piece);
            // What the work holds goes before a waiter is told that it ended.
            piece.work = nullptr;
            lock.lock();
            m_busy = false;
            if (piece.lines)
            {
                m_done.push_back(std::move(piece.lines));
                if (m_done.size() > kKeptLines)
                    m_done.erase(m_done.begin());
            }
            m_changed.notify_all();
        }
    }

    // Nothing leaves the thread: an exception is a warning (kept with the piece's lines).
    static void RunPiece(Piece& piece)
    {
        std::optional<ErrorCapture::Following> following;
        try
        {
            if (piece.lines)
                following.emplace(piece.lines->Followed());
        }
        catch (const std::bad_alloc&)
        {
            // The work's lines reach the log only.
        }
        try
        {
            piece.work();
        }
        catch (const std::exception& e)
        {
            Print(PRINT_WARNING, "Metadata store: work in the background stopped: %s", e.what());
        }
        catch (...)
        {
            Print(PRINT_WARNING, "Metadata store: work in the background stopped by an unknown exception");
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Piece> m_queue;
    std::vector<std::shared_ptr<ErrorCapture::Background>> m_done; // finished pieces' lines
    bool m_busy = false;                                           // a piece runs
    bool m_stop = false;
    std::thread m_thread;
    std::thread::id m_threadId;
};

void FinishBackgroundWorkAtExit()
{
    std::lock_guard registry(WorkRegistryMutex());
    for (BackgroundWork* work : WorkRegistry())
        work->Wait();
}

// One open LevelDB; closing it (the destructor) runs the work queued for it in the background,
// then releases its lock file.
struct Store
{
    Store(leveldb::DB* database, std::string key) : db(database), registryKey(std::move(key)) {}
    ~Store()
    {
        background.Finish();
        std::lock_guard lock(RegistryMutex());
        db.reset();
        auto it = Registry().find(registryKey);
        if (it != Registry().end() && it->second == getpid())
            Registry().erase(it);
    }
    std::unique_ptr<leveldb::DB> db;
    std::string registryKey;
    // Live DBIterators; they hold the store on purpose, so Close does not wait for them.
    std::atomic<long> iterators{0};
    // Set before the first write since the store opened (whether the write succeeds or not).
    std::atomic<bool> written{false};
    // Its pieces reach the store through accessors that do not own it (see RunInBackground).
    BackgroundWork background;
};

// Before a single write of a key: notes that the store changed, unless the write leaves the
// key as it is (the value stored already, or the delete of a key that is not there). Calls
// that read the project's records store the experiment they read as the current one, for
// instance, and a store that only they wrote to is still what its archive holds.
void NoteWrite(Store& store, const char* fullKey, const std::string* value)
{
    if (store.written.load())
        return;
    std::string stored;
    const leveldb::Status found = store.db->Get(leveldb::ReadOptions(), fullKey, &stored);
    const bool same = value ? found.ok() && stored == *value : found.IsNotFound();
    if (!same)
        store.written = true;
}

// A table file that hands its bytes to the disk as they are written: every few MiB the pages
// written since are put to writeback (Linux's sync_file_range, which does not wait for them).
// LevelDB syncs each table file it writes (a flush of the in-memory table, a compaction) before
// the store refers to it; without the early writeback that sync writes the whole table at once,
// while the store's writes wait for the flush. The sync itself is as LevelDB's own file does it.
class TableFile final : public leveldb::WritableFile
{
public:
    TableFile(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) { m_buffer.reserve(kBuffer); }
    ~TableFile() override
    {
        if (m_fd >= 0)
            Close();
    }

    leveldb::Status Append(const leveldb::Slice& data) override
    {
        if (m_buffer.size() + data.size() > kBuffer)
        {
            leveldb::Status status = FlushBuffer();
            if (!status.ok())
                return status;
        }
        if (data.size() >= kBuffer)
            return WriteOut(data.data(), data.size());
        m_buffer.append(data.data(), data.size());
        return leveldb::Status::OK();
    }
    leveldb::Status Close() override
    {
        leveldb::Status status = FlushBuffer();
        if (::close(m_fd) < 0 && status.ok())
            status = Error();
        m_fd = -1;
        return status;
    }
    leveldb::Status Flush() override { return FlushBuffer(); }
    leveldb::Status Sync() override
    {
        leveldb::Status status = FlushBuffer();
        if (status.ok() && ::fdatasync(m_fd) < 0)
            status = Error();
        return status;
    }

private:
    static constexpr size_t kBuffer = size_t(64) << 10;
    static constexpr uint64_t kWriteback = uint64_t(4) << 20;

    leveldb::Status Error() const { return leveldb::Status::IOError(m_name, std::strerror(errno)); }
    leveldb::Status FlushBuffer()
    {
        leveldb::Status status = WriteOut(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
        return status;
    }
    leveldb::Status WriteOut(const char* data, size_t size)
    {
        if (!SB::WriteAllToFd(m_fd, data, size))
            return Error();
        m_written += uint64_t(size);
#if defined(__linux__)
        if (m_written - m_handed >= kWriteback)
        {
            // A hint only: the sync reports what fails.
            ::sync_file_range(m_fd, off64_t(m_handed), off64_t(m_written - m_handed), SYNC_FILE_RANGE_WRITE);
            m_handed = m_written;
        }
#endif
        return leveldb::Status::OK();
    }

    int m_fd;
    const std::string m_name;
    std::string m_buffer;
    uint64_t m_written = 0, m_handed = 0; // bytes written, and put to writeback
};

// LevelDB's own environment, with its table files (".ldb") written as TableFile; the logs, the
// manifest and everything else are LevelDB's.
class StoreEnv final : public leveldb::EnvWrapper
{
public:
    StoreEnv() : leveldb::EnvWrapper(leveldb::Env::Default()) {}
    leveldb::Status NewWritableFile(const std::string& name, leveldb::WritableFile** result) override
    {
        const std::string table = ".ldb";
        if (name.size() < table.size() || name.compare(name.size() - table.size(), table.size(), table) != 0)
            return target()->NewWritableFile(name, result);
        const int fd = ::open(name.c_str(), O_TRUNC | O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
        {
            *result = nullptr;
            return leveldb::Status::IOError(name, std::strerror(errno));
        }
        *result = new TableFile(fd, name);
        return leveldb::Status::OK();
    }
};

// Never destroyed: a store may close after the static objects are gone.
leveldb::Env* TheStoreEnv()
{
    static StoreEnv* env = new StoreEnv();
    return env;
}

bool StartsWith(const leveldb::Slice& key, const std::string& prefix)
{
    return key.size() >= prefix.size() && std::memcmp(key.data(), prefix.data(), prefix.size()) == 0;
}
} // namespace

struct DBAccessor::Impl
{
    Impl() { current.store(&*names.insert("default").first); }

    std::shared_ptr<Store> GetStore() const
    {
        std::lock_guard lock(mutex);
        return store;
    }

    mutable std::mutex mutex;
    std::shared_ptr<Store> store;
    std::string path;
    // Every experiment name ever current; nodes never move, so references handed out stay valid.
    std::set<std::string> names;
    std::atomic<const std::string*> current;
};

DBAccessor::DBAccessor() : m_impl(std::make_shared<Impl>()) {}

bool DBAccessor::Open(const std::string& directory, bool createIfMissing, bool errorIfExists, std::string* errorText)
{
    Close();
    leveldb::Options options;
    options.create_if_missing = createIfMissing;
    options.error_if_exists = errorIfExists;
    // Tables are written without LevelDB's own block compression: the large values (meshes,
    // arrays of LZ4 blocks) are compressed already, and compressing them again would cost the
    // writes and compactions time for nothing. LevelDB reads blocks written either way, so
    // stores written with compression still open, and any LevelDB reads the stores written now.
    options.compression = leveldb::kNoCompression;
    // The in-memory table takes 64 MiB of writes before it goes to a table file (LevelDB's own
    // default is 4 MiB): a trace of millions of records is written in a few seconds as a few
    // large tables in key order, instead of hundreds of small ones that the store keeps merging
    // while the writes wait. It grows only as far as a store is written to.
    options.write_buffer_size = size_t(64) << 20;
    options.env = TheStoreEnv();
    std::shared_ptr<Store> store;
    {
        // Held across the open, so no lock probe of this process runs while the lock is taken.
        std::lock_guard registryLock(RegistryMutex());
        leveldb::DB* database = nullptr;
        leveldb::Status status = leveldb::DB::Open(options, directory, &database);
        if (!status.ok())
        {
            if (errorText)
                *errorText = status.ToString();
            return false;
        }
        std::string key = RegistryKey(directory);
        Registry()[key] = getpid();
        store = std::make_shared<Store>(database, key);
    }
    std::lock_guard lock(m_impl->mutex);
    m_impl->store = std::move(store);
    m_impl->path = directory;
    return true;
}

void DBAccessor::Close()
{
    WaitForBackgroundWork();
    std::shared_ptr<Store> store;
    {
        std::lock_guard lock(m_impl->mutex);
        store = std::move(m_impl->store);
        m_impl->store.reset();
        m_impl->path.clear();
    }
    if (!store)
        return;
    // Operations of other threads hold the store for a moment; give them time to finish so the
    // store is really closed (and its lock released) when Close returns.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto othersRunning = [&] { return store.use_count() - 1 > store->iterators.load(); };
    while (othersRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (store.use_count() > 1)
        Print(PRINT_WARNING, "Metadata store %s is still in use; it closes when its last user finishes.",
              store->registryKey.c_str());
}

bool DBAccessor::IsOpen() const
{
    return m_impl->GetStore() != nullptr;
}

bool DBAccessor::WasWritten() const
{
    std::shared_ptr<Store> store = m_impl->GetStore();
    return store && store->written.load();
}

bool DBAccessor::CompactForArchive()
{
    std::shared_ptr<Store> store = m_impl->GetStore();
    if (!store)
        return false;
    uint64_t logs = 0;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(GetPath(), error))
        if (item.path().extension() == ".log" && item.is_regular_file(error))
            logs += item.file_size(error);
    const char* choice = std::getenv("LUMETRA_COMPACT_AT_CLOSE");
    const std::string forced = choice ? choice : "";
    if (forced == "never")
        return false;
    bool compacted = false;
    // The log's contents become one sorted table: only the memory table is written (a
    // compaction of a range that no table holds flushes it and does nothing else).
    if (logs >= (uint64_t(1) << 20) || forced == "always")
    {
        const leveldb::Slice none("");
        store->db->CompactRange(&none, &none);
        compacted = true;
    }
    if (forced == "always")
        store->db->CompactRange(nullptr, nullptr);
    return compacted;
}

std::string DBAccessor::GetPath() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->path;
}

bool DBAccessor::RunInBackground(std::function<void(DBAccessor&)> work)
{
    std::shared_ptr<Store> store = m_impl->GetStore();
    if (!store || !work)
        return false;
    try
    {
        // The work's accessor refers to the store without owning it (an aliasing pointer with no
        // owner): the store's closing, which waits for the work, is never left to the work's
        // thread.
        DBAccessor own;
        {
            std::lock_guard lock(own.m_impl->mutex);
            own.m_impl->store = std::shared_ptr<Store>(std::shared_ptr<Store>(), store.get());
            own.m_impl->path = GetPath();
        }
        own.SetCurrentExperiment(GetCurrentExperiment());
        return store->background.Queue([own, work = std::move(work)]() mutable { work(own); },
                                       std::make_shared<ErrorCapture::Background>());
    }
    catch (const std::exception& e)
    {
        Print(PRINT_WARNING, "Metadata store: work could not be handed to the background (%s); it runs now", e.what());
        return false;
    }
}

void DBAccessor::WaitForBackgroundWork() const
{
    if (std::shared_ptr<Store> store = m_impl->GetStore())
        store->background.Wait();
}

bool DBAccessor::Get(const char* fullKey, std::string& value) const
{
    std::shared_ptr<Store> store = m_impl->GetStore();
    if (!store || !fullKey)
        return false;
    std::string bytes;
    leveldb::Status status = store->db->Get(leveldb::ReadOptions(), fullKey, &bytes);
    if (!status.ok())
    {
        if (!status.IsNotFound())
            Print(PRINT_ERROR, "Metadata store read of %s failed: %s", fullKey, status.ToString().c_str());
        return false;
    }
    value = std::move(bytes);
    return true;
}

bool DBAccessor::Put(const char* fullKey, const std::string& bytes)
{
    std::shared_ptr<Store> store = m_impl->GetStore();
    if (!store || !fullKey)
        return false;
    NoteWrite(*store, fullKey, &bytes);
    leveldb::Status status = store->db->Put(leveldb::WriteOptions(), fullKey, bytes);
    if (!status.ok())
        Print(PRINT_ERROR, "Metadata store write of %s failed: %s", fullKey, status.ToString().c_str());
    return status.ok();
}

bool DBAccessor::DeleteFullKey(const char* fullKey)
{
    std::shared_ptr<Store> store = m_impl->GetStore();
    if (!store || !fullKey)
        return false;
    NoteWrite(*store, fullKey, nullptr);
    return store->db->Delete(leveldb::WriteOptions(), fullKey).ok();
}

std::string DBAccessor::FullKey(const std::string& name) const
{
    return GetCurrentExperiment() + "::" + name;
}

std::string DBAccessor::GetStringValue(const char* fullKey, const std::string& fallback) const
{
    std::string bytes;
    if (!Get(fullKey, bytes))
        return fallback;
    std::string text;
    if (!DecodeSerialisedString(bytes, text))
    {
        Print(PRINT_ERROR, "Metadata value %s is not a string.", fullKey);
        return fallback;
    }
    return text;
}

std::string DBAccessor::GetString(const char* name, const std::string& fallback) const
{
    return GetStringValue(FullKey(name ? name : "").c_str(), fallback);
}

int DBAccessor::GetInt(const char* name, int fallback) const
{
    std::string bytes;
    if (!name || !Get(FullKey(name).c_str(), bytes))
        return fallback;
    if (bytes.size() != 4)
    {
        Print(PRINT_ERROR, "Metadata value %s is not a 4-byte integer.", FullKey(name).c_str());
        return fallback;
    }
    uint32_t value = uint32_t(uint8_t(bytes[0])) | uint32_t(uint8_t(bytes[1])) << 8 | uint32_t(uint8_t(bytes[2])) << 16 |
                     uint32_t(uint8_t(bytes[3])) << 24;
    return static_cast<int>(value);
}

bool DBAccessor::PutInt(const char* name, int value)
{
    if (!name)
        return false;
    uint32_t bits = static_cast<uint32_t>(value);
    char bytes[4] = {char(bits & 0xFF), char((bits >> 8) & 0xFF), char((bits >> 16) & 0xFF), char((bits >> 24) & 0xFF)};
    return Put(FullKey(name).c_str(), std::string(bytes, 4));
}

bool DBAccessor::Delete(const char* name)
{
    if (!name)
        return false;
    return DeleteFullKey(FullKey(name).c_str());
}

bool DBAccessor::DeleteWithPrefix(const char* namePrefix)
{
    if (!namePrefix)
        return false;
    return DeleteWithFullPrefix(FullKey(namePrefix));
}

bool DBAccessor::DeleteWithFullPrefix(const std::string& fullPrefix)
{
    return ReplaceWithPrefixCopy(std::string(), fullPrefix);
}

bool DBAccessor::ReplaceWithPrefixCopy(const std::string& sourcePrefix, const std::string& destinationPrefix)
{
    std::shared_ptr<Store> store = m_impl->GetStore();
    if (!store)
        return false;
    leveldb::WriteBatch batch;
    // Both walks read one snapshot, so the batch is built from one consistent state.
    leveldb::ReadOptions read;
    read.snapshot = store->db->GetSnapshot();
    {
        std::unique_ptr<leveldb::Iterator> it(store->db->NewIterator(read));
        for (it->Seek(destinationPrefix); it->Valid() && StartsWith(it->key(), destinationPrefix); it->Next())
            batch.Delete(it->key());
        // An empty source prefix means "delete only".
        if (!sourcePrefix.empty())
        {
            for (it->Seek(sourcePrefix); it->Valid() && StartsWith(it->key(), sourcePrefix); it->Next())
            {
                std::string key = destinationPrefix + it->key().ToString().substr(sourcePrefix.size());
                batch.Put(key, it->value());
            }
        }
        if (!it->status().ok())
        {
            store->db->ReleaseSnapshot(read.snapshot);
            Print(PRINT_ERROR, "Metadata store walk failed: %s", it->status().ToString().c_str());
            return false;
        }
    }
    store->db->ReleaseSnapshot(read.snapshot);
    store->written = true;
    leveldb::Status status = store->db->Write(leveldb::WriteOptions(), &batch);
    if (!status.ok())
        Print(PRINT_ERROR, "Metadata store batch failed: %s", status.ToString().c_str());
    return status.ok();
}

bool DBAccessor::WriteBatch(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes, bool sync,
                            std::string* failure)
{
    std::shared_ptr<Store> store = m_impl->GetStore();
    if (!store)
    {
        if (failure)
            *failure = "no store is open";
        return false;
    }
    leveldb::WriteBatch batch;
    for (const auto& [key, value] : changes)
    {
        if (value)
            batch.Put(key, *value);
        else
            batch.Delete(key);
    }
    store->written = true;
    leveldb::WriteOptions options;
    options.sync = sync;
    leveldb::Status status = store->db->Write(options, &batch);
    if (!status.ok())
    {
        Print(PRINT_ERROR, "Metadata store batch failed: %s", status.ToString().c_str());
        if (failure)
            *failure = status.ToString();
    }
    return status.ok();
}

void DBAccessor::Flush()
{
    std::shared_ptr<Store> store = m_impl->GetStore();
    if (!store)
        return;
    // A compaction of a range that no table holds writes the in-memory table and does nothing else.
    const leveldb::Slice none("");
    store->db->CompactRange(&none, &none);
}

void DBAccessor::CompactRange(const std::string& fullPrefix)
{
    std::shared_ptr<Store> store = m_impl->GetStore();
    if (!store)
        return;
    // The keys beginning with the prefix lie below the prefix with its last byte raised (bytes
    // of 0xFF carried over); a prefix of nothing but 0xFF bytes reaches the end of the keys.
    std::string end = fullPrefix;
    while (!end.empty() && uint8_t(end.back()) == 0xFF)
        end.pop_back();
    const leveldb::Slice begin(fullPrefix);
    if (end.empty())
    {
        store->db->CompactRange(&begin, nullptr);
        return;
    }
    end.back() = char(uint8_t(end.back()) + 1);
    const leveldb::Slice limit(end);
    store->db->CompactRange(&begin, &limit);
}

// A full batch goes to a thread of the writer's own, which writes it while the caller fills the
// next one: the store's own work (its log, its in-memory table) then runs beside the caller's.
// At most one batch waits for that thread. m_mutex guards queued, busy, written and failed; the
// caller alone touches batch and pending.
struct DBBatchWriter::State
{
    std::shared_ptr<Store> store;
    size_t limit = 0;
    std::unique_ptr<leveldb::WriteBatch> batch = std::make_unique<leveldb::WriteBatch>();
    size_t pending = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<leveldb::WriteBatch> queued, spare; // the batch handed over, an emptied one
    size_t queuedCount = 0;
    bool busy = false; // the thread writes a batch
    bool stop = false;
    size_t written = 0;
    bool failed = false;
    std::string failure; // the store's words for the failed batch
    std::thread thread;

    ~State()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }

    // The thread: writes each batch handed over, in order.
    void Run()
    {
        std::unique_lock lock(mutex);
        while (true)
        {
            changed.wait(lock, [&] { return queued || stop; });
            if (!queued)
                return;
            std::unique_ptr<leveldb::WriteBatch> work = std::move(queued);
            const size_t count = queuedCount;
            busy = true;
            lock.unlock();
            store->written = true;
            const leveldb::Status status = store->db->Write(leveldb::WriteOptions(), work.get());
            work->Clear();
            lock.lock();
            busy = false;
            spare = std::move(work);
            if (status.ok())
                written += count;
            else if (!failed)
            {
                Print(PRINT_ERROR, "Metadata store batch failed: %s", status.ToString().c_str());
                failed = true;
                failure = status.ToString();
            }
            changed.notify_all();
        }
    }

    bool Failed()
    {
        std::lock_guard lock(mutex);
        return failed;
    }

    // Hands the filled batch to the thread (started at the first one), once the one before is taken.
    bool Hand()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !queued || failed; });
        if (failed)
            return false;
        queued = std::move(batch);
        queuedCount = pending;
        pending = 0;
        batch = spare ? std::move(spare) : std::make_unique<leveldb::WriteBatch>();
        if (!thread.joinable())
            thread = std::thread([this] { Run(); });
        lock.unlock();
        changed.notify_all();
        return true;
    }

    // Writes what is pending and waits until every batch is written; false after any failure.
    bool Write()
    {
        if (!store)
            return false;
        if (!thread.joinable())
        {
            // Nothing handed over yet: the one batch is written here.
            if (failed)
                return false;
            if (pending == 0)
                return true;
            store->written = true;
            const leveldb::Status status = store->db->Write(leveldb::WriteOptions(), batch.get());
            batch->Clear();
            if (!status.ok())
            {
                Print(PRINT_ERROR, "Metadata store batch failed: %s", status.ToString().c_str());
                std::lock_guard lock(mutex);
                failed = true;
                failure = status.ToString();
                return false;
            }
            written += pending;
            pending = 0;
            return true;
        }
        if (pending && !Hand())
            return false;
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return (!queued && !busy) || failed; });
        return !failed;
    }

    bool Added()
    {
        ++pending;
        return batch->ApproximateSize() < limit || Hand();
    }
};

DBBatchWriter::DBBatchWriter(const DBAccessor& db, size_t batchBytes) : m_state(std::make_unique<State>())
{
    m_state->store = db.m_impl->GetStore();
    m_state->limit = std::max<size_t>(batchBytes, 1);
}

DBBatchWriter::~DBBatchWriter() = default;

bool DBBatchWriter::Put(std::string_view fullKey, std::string_view value)
{
    if (!m_state->store || m_state->Failed())
        return false;
    m_state->batch->Put(leveldb::Slice(fullKey.data(), fullKey.size()), leveldb::Slice(value.data(), value.size()));
    return m_state->Added();
}

bool DBBatchWriter::Delete(std::string_view fullKey)
{
    if (!m_state->store || m_state->Failed())
        return false;
    m_state->batch->Delete(leveldb::Slice(fullKey.data(), fullKey.size()));
    return m_state->Added();
}

bool DBBatchWriter::DeleteWithFullPrefix(const std::string& fullPrefix)
{
    // What was given before is written first, so that the walk sees it; the walk reads the state
    // before the first of its deletes, whatever is written meanwhile.
    if (!m_state->Write())
        return false;
    leveldb::ReadOptions read;
    read.snapshot = m_state->store->db->GetSnapshot();
    bool good = true;
    {
        std::unique_ptr<leveldb::Iterator> it(m_state->store->db->NewIterator(read));
        for (it->Seek(fullPrefix); good && it->Valid() && StartsWith(it->key(), fullPrefix); it->Next())
        {
            m_state->batch->Delete(it->key());
            good = m_state->Added();
        }
        if (good && !it->status().ok())
        {
            Print(PRINT_ERROR, "Metadata store walk failed: %s", it->status().ToString().c_str());
            std::lock_guard lock(m_state->mutex);
            m_state->failed = true;
            m_state->failure = it->status().ToString();
            good = false;
        }
    }
    m_state->store->db->ReleaseSnapshot(read.snapshot);
    return good;
}

bool DBBatchWriter::Finish()
{
    return m_state->Write();
}

size_t DBBatchWriter::Written() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->written;
}

std::string DBBatchWriter::GetFailure() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->failure;
}

bool DBAccessor::GetAllRawWithPrefix(const std::string& fullPrefix,
                                     std::vector<std::pair<std::string, std::string>>& out) const
{
    out.clear();
    std::shared_ptr<Store> store = m_impl->GetStore();
    if (!store)
        return false;
    std::unique_ptr<leveldb::Iterator> it(store->db->NewIterator(leveldb::ReadOptions()));
    for (it->Seek(fullPrefix); it->Valid() && StartsWith(it->key(), fullPrefix); it->Next())
        out.emplace_back(it->key().ToString(), it->value().ToString());
    return it->status().ok();
}

const std::string& DBAccessor::GetCurrentExperiment() const
{
    return *m_impl->current.load();
}

void DBAccessor::SetCurrentExperiment(const std::string& name)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->current.store(&*m_impl->names.insert(name).first);
}

void DBAccessor::LoadCurrentExperiment()
{
    SetCurrentExperiment(GetStringValue("currentExp", "default"));
}

std::vector<std::string> DBAccessor::GetDirectories() const
{
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> entries;
    GetAllRawWithPrefix("::dirs::", entries);
    for (const auto& [key, value] : entries)
    {
        std::string name;
        if (DecodeSerialisedString(value, name))
            names.push_back(std::move(name));
        else
            Print(PRINT_ERROR, "Metadata value %s is not a string.", key.c_str());
    }
    return names;
}

void StoreDetail::ReportMalformedValue(const char* key)
{
    Print(PRINT_ERROR, "Metadata value %s does not have the expected form.", key ? key : "");
}

template <>
bool DBAccessor::Put<Json::Value>(const char* fullKey, const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    builder["precision"] = 17;
    return Put(fullKey, EncodeSerialisedString(Json::writeString(builder, value) + "\n"));
}

template <>
bool DBAccessor::Get<Json::Value>(const char* fullKey, Json::Value& value) const
{
    std::string bytes, text;
    if (!Get(fullKey, bytes))
        return false;
    Json::Value parsed;
    if (!DecodeSerialisedString(bytes, text) || !SB::ParseJSON(text, parsed))
    {
        StoreDetail::ReportMalformedValue(fullKey);
        return false;
    }
    value = std::move(parsed);
    return true;
}

std::string EncodeSerialisedString(const std::string& text)
{
    uint32_t size = static_cast<uint32_t>(text.size());
    std::string bytes{char(size & 0xFF), char((size >> 8) & 0xFF), char((size >> 16) & 0xFF), char((size >> 24) & 0xFF)};
    return bytes + text;
}

bool DecodeSerialisedString(const std::string& bytes, std::string& text)
{
    if (bytes.size() < 4)
        return false;
    uint32_t size = uint32_t(uint8_t(bytes[0])) | uint32_t(uint8_t(bytes[1])) << 8 | uint32_t(uint8_t(bytes[2])) << 16 |
                    uint32_t(uint8_t(bytes[3])) << 24;
    if (size > 0x7FFFFFFF || size != bytes.size() - 4)
        return false;
    text.assign(bytes, 4, size);
    return true;
}

struct DBIterator::State
{
    // Declared first so the iterator is destroyed before the store it walks.
    std::shared_ptr<Store> store;
    std::unique_ptr<leveldb::Iterator> it;
    std::string prefix;
};

DBIterator::DBIterator(const DBAccessor& db, const std::string& fullPrefix) : m_state(std::make_unique<State>())
{
    m_state->prefix = fullPrefix;
    m_state->store = db.m_impl->GetStore();
    if (!m_state->store)
        return;
    m_state->store->iterators++;
    m_state->it.reset(m_state->store->db->NewIterator(leveldb::ReadOptions()));
    m_state->it->Seek(fullPrefix);
}

DBIterator::~DBIterator()
{
    m_state->it.reset();
    if (m_state->store)
        m_state->store->iterators--;
}

bool DBIterator::Valid() const
{
    return m_state->it && m_state->it->Valid() && StartsWith(m_state->it->key(), m_state->prefix);
}

bool DBIterator::IsValueEmpty() const
{
    return !Valid() || m_state->it->value().empty();
}

std::string DBIterator::GetKey() const
{
    return Valid() ? m_state->it->key().ToString() : std::string();
}

std::string DBIterator::GetValue() const
{
    return Valid() ? m_state->it->value().ToString() : std::string();
}

SB::FileHandle DBIterator::GetValueFile() const
{
    if (!Valid())
        return SB::FileHandle();
    leveldb::Slice value = m_state->it->value();
    return SB::FileHandle(new SB::MemoryFile(value.data(), value.size()), GetKey());
}

void DBIterator::Next()
{
    if (Valid())
        m_state->it->Next();
}

bool IsStoreInUse(const std::string& directory, bool* byThisProcess)
{
    if (byThisProcess)
        *byThisProcess = false;
    std::lock_guard lock(RegistryMutex());
    auto it = Registry().find(RegistryKey(directory));
    if (it != Registry().end() && it->second == getpid())
    {
        if (byThisProcess)
            *byThisProcess = true;
        return true;
    }
    std::string lockPath = (std::filesystem::path(directory) / "LOCK").string();
    std::error_code error;
    if (!std::filesystem::is_regular_file(lockPath, error))
        return false;
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return true;
    // Asks whether an exclusive lock could be taken, without taking one.
    struct flock probe;
    std::memset(&probe, 0, sizeof(probe));
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    bool locked = ::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}
} // namespace ProjectIO
