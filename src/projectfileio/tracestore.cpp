#include "projectfileio/tracestore.h"

#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "logging.h"
#include "misc/writeerror.h"

namespace ProjectIO::TraceStore
{
namespace
{
constexpr const char* kGenerationName = "swcGeneration";
constexpr const char* kGenerationsName = "swcGen::";
constexpr const char* kReplacementsPrefix = "::swcReplace::";

// The phases of a replacement under way.
constexpr uint8_t kWriting = 1;  // the new generation is being written
constexpr uint8_t kRemoving = 2; // the replaced generation is being removed
constexpr uint8_t kFilling = 3;  // the trace was empty: its own generation is being filled

std::string GenerationKey(const std::string& experiment)
{
    return experiment + "::" + kGenerationName;
}

std::string ReplacementKey(const std::string& experiment)
{
    return kReplacementsPrefix + experiment;
}

std::string EncodeInt64(int64_t value)
{
    char bytes[8];
    std::memcpy(bytes, &value, sizeof bytes);
    return std::string(bytes, sizeof bytes);
}

std::string EncodePhase(uint8_t phase, int64_t generation)
{
    return std::string(1, char(phase)) + EncodeInt64(generation);
}

bool DecodePhase(const std::string& bytes, uint8_t& phase, int64_t& generation)
{
    if (bytes.size() != 9)
        return false;
    phase = uint8_t(bytes[0]);
    std::memcpy(&generation, bytes.data() + 1, sizeof generation);
    return (phase == kWriting || phase == kRemoving || phase == kFilling) && generation >= 0;
}

} // namespace

// The trace of one store's experiment, held by one party at a time (see Hold). m_mutex guards m_held.
class Hold::Gate
{
public:
    void Enter()
    {
        std::unique_lock lock(m_mutex);
        m_free.wait(lock, [&] { return !m_held; });
        m_held = true;
    }
    void Leave()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_free.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    bool m_held = false;
};

namespace
{
// The gate of a store's experiment in this process; gates are never removed, so a reference
// stays valid, nor destroyed (a removal may end at the process's exit, after the static objects
// made after the store opened are gone). The registry's mutex guards the map alone.
Hold::Gate& GateOf(const DBAccessor& db, const std::string& experiment)
{
    static std::mutex* registryMutex = new std::mutex();
    static auto* gates = new std::map<std::string, std::unique_ptr<Hold::Gate>>();
    std::lock_guard lock(*registryMutex);
    std::unique_ptr<Hold::Gate>& gate = (*gates)[db.GetPath() + '\n' + experiment];
    if (!gate)
        gate = std::make_unique<Hold::Gate>();
    return *gate;
}

// The key ranges of a generation's records: generation 0's two record kinds lie among the
// experiment's other keys, a later generation's records under one prefix.
std::vector<std::string> GenerationRanges(const std::string& experiment, int64_t generation)
{
    const std::string prefix = GenerationPrefix(experiment, generation);
    if (generation == 0)
        return {prefix + kEdgeRecords, prefix + kVertexRecords};
    return {prefix};
}

// Whether no key of the ranges is stored.
bool RangesEmpty(const DBAccessor& db, const std::vector<std::string>& ranges)
{
    for (const std::string& range : ranges)
        if (DBIterator(db, range).Valid())
            return false;
    return true;
}

// Deletes every key of the ranges and compacts each range, so that neither the deleted records
// nor their deletions take room afterwards. Each range's deletions are written into tables of
// their own (the in-memory table goes out before them, and again after them), so that the
// compaction of a range rewrites no table of the records around it. False with the store's
// words when it refuses a write.
bool RemoveRanges(DBAccessor& db, const std::vector<std::string>& ranges, size_t& removed, std::string& failure)
{
    for (const std::string& range : ranges)
    {
        if (!DBIterator(db, range).Valid())
            continue;
        db.Flush();
        DBBatchWriter writer(db);
        const bool good = writer.DeleteWithFullPrefix(range) && writer.Finish();
        removed += writer.Written();
        if (!good)
        {
            failure = writer.GetFailure();
            return false;
        }
        db.CompactRange(range);
        // Deletions that an automatic compaction moved to the deepest level while the others
        // were written (the walk's snapshot kept them) are out of reach of a range compaction,
        // which compacts each level into the one below: two empty values at the range's first
        // and last possible keys (which readers skip, as they skip every empty value) give it a
        // table that spans the whole range at every level, and so every table of the deepest
        // level there. Deleted again afterwards.
        if (!db.WriteBatch({{range, std::string()}, {range + "\xff", std::string()}}, false, &failure))
            return false;
        db.CompactRange(range);
        if (!db.WriteBatch({{range, std::nullopt}, {range + "\xff", std::nullopt}}, false, &failure))
            return false;
    }
    return true;
}

// Finishes the replacement that `value` (under `key`) records for an experiment: a generation
// still being written is dropped (also the trace's own when it was empty before), the rest of a
// replaced one removed; then the key goes.
void FinishInterrupted(DBAccessor& db, const std::string& experiment, const std::string& key,
                       const std::string& value)
{
    uint8_t phase = 0;
    int64_t generation = 0;
    if (!DecodePhase(value, phase, generation))
    {
        StoreDetail::ReportMalformedValue(key.c_str());
        db.DeleteFullKey(key.c_str());
        return;
    }
    // The generation that holds the trace is dropped only when it was being filled (the switch to
    // a new one records the replaced one in the same batch, so the other phases do not name it
    // unless the key was damaged).
    if (phase != kFilling && generation == CurrentGeneration(db, experiment))
    {
        db.DeleteFullKey(key.c_str());
        return;
    }
    size_t removed = 0;
    std::string failure;
    if (!RemoveRanges(db, GenerationRanges(experiment, generation), removed, failure))
    {
        Print(PRINT_WARNING,
              "Neuron traces: the records of an unfinished trace replacement in the experiment \"%s\" could not be "
              "removed (%s); the stored trace is whole, and the next opening tries again",
              experiment.c_str(), SB::DescribeWriteFailure(failure).c_str());
        return;
    }
    db.DeleteFullKey(key.c_str());
    if (phase != kRemoving)
        Print(PRINT_WARNING,
              "Neuron traces: an import into the experiment \"%s\" did not finish (the program stopped, or the store "
              "refused a write, before the new trace was complete): the %zu records it had written were dropped, "
              "and the trace is the one stored before that import",
              experiment.c_str(), removed);
    else
        Print(PRINT_INFO,
              "Neuron traces: the %zu records left of the trace that an import replaced in the experiment \"%s\" "
              "were removed",
              removed, experiment.c_str());
}

// Removes the generation that a replacement in the experiment replaced, then the record of the
// replacement. A failure (a refused write, an exception) leaves that record: the next opening,
// or the next replacement, removes the rest.
void RemoveReplaced(DBAccessor& db, const std::string& what, const std::string& experiment, int64_t generation)
{
    size_t removed = 0;
    std::string failure;
    try
    {
        if (RemoveRanges(db, GenerationRanges(experiment, generation), removed, failure))
        {
            const std::string key = ReplacementKey(experiment);
            if (db.DeleteFullKey(key.c_str()))
            {
                Print(PRINT_INFO, "%s: the %zu records of the trace it replaced were removed", what.c_str(), removed);
                return;
            }
            failure = "the record of the replacement could not be deleted";
        }
        else
            failure = SB::DescribeWriteFailure(failure);
    }
    catch (const std::bad_alloc&)
    {
        failure = "out of memory";
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }
    Print(PRINT_WARNING,
          "%s: the new trace is stored, but the records of the trace it replaced could not all be removed (%s); "
          "the next opening of the project removes them",
          what.c_str(), failure.c_str());
}
} // namespace

Hold::Hold(const DBAccessor& db, const std::string& experiment) : m_gate(&GateOf(db, experiment))
{
    m_gate->Enter();
}

Hold::Hold(const DBAccessor& db) : Hold(db, db.GetCurrentExperiment()) {}

Hold::~Hold()
{
    Release();
}

Hold::Hold(Hold&& other) noexcept : m_gate(std::exchange(other.m_gate, nullptr)) {}

Hold& Hold::operator=(Hold&& other) noexcept
{
    if (this != &other)
    {
        Release();
        m_gate = std::exchange(other.m_gate, nullptr);
    }
    return *this;
}

void Hold::Release()
{
    if (m_gate)
        std::exchange(m_gate, nullptr)->Leave();
}

int64_t CurrentGeneration(const DBAccessor& db, const std::string& experiment)
{
    std::string bytes;
    const std::string key = GenerationKey(experiment);
    if (!db.Get(key.c_str(), bytes))
        return 0;
    int64_t generation = 0;
    if (bytes.size() != sizeof generation || (std::memcpy(&generation, bytes.data(), sizeof generation), generation < 0))
    {
        StoreDetail::ReportMalformedValue(key.c_str());
        return 0;
    }
    return generation;
}

int64_t CurrentGeneration(const DBAccessor& db)
{
    return CurrentGeneration(db, db.GetCurrentExperiment());
}

std::string GenerationPrefix(const std::string& experiment, int64_t generation)
{
    if (generation == 0)
        return experiment + "::";
    return experiment + "::" + kGenerationsName + std::to_string(generation) + "::";
}

std::string RecordPrefix(const DBAccessor& db, const char* kind)
{
    const std::string& experiment = db.GetCurrentExperiment();
    return GenerationPrefix(experiment, CurrentGeneration(db, experiment)) + kind;
}

std::string RecordKey(const DBAccessor& db, const std::string& name)
{
    const std::string& experiment = db.GetCurrentExperiment();
    return GenerationPrefix(experiment, CurrentGeneration(db, experiment)) + name;
}

void FinishInterruptedReplacements(DBAccessor& db)
{
    std::vector<std::pair<std::string, std::string>> pending;
    const std::string prefix = kReplacementsPrefix;
    if (!db.GetAllRawWithPrefix(prefix, pending))
        return;
    for (const auto& [key, value] : pending)
    {
        const std::string experiment = key.substr(prefix.size());
        const Hold hold(db, experiment);
        FinishInterrupted(db, experiment, key, value);
    }
}

Replacement::Replacement(const DBAccessor& db, std::string what)
    : m_db(db), m_what(std::move(what)), m_experiment(db.GetCurrentExperiment())
{
}

Replacement::~Replacement()
{
    if (m_begun && !m_switched)
        Drop();
}

void Replacement::Refused(const std::string& why)
{
    Print(PRINT_ERROR, "%s: the project store refused the records: %s; the stored trace is unchanged", m_what.c_str(),
          why.c_str());
}

bool Replacement::Begin()
{
    if (m_begun || m_switched)
        return false;
    m_hold = Hold(m_db, m_experiment);
    const std::string key = ReplacementKey(m_experiment);
    // A replacement that an earlier session left under way is finished first.
    std::string pending;
    if (m_db.Get(key.c_str(), pending))
        FinishInterrupted(m_db, m_experiment, key, pending);
    m_old = CurrentGeneration(m_db, m_experiment);
    // The new trace goes under the names of generation 0 (those that stores of earlier versions
    // and other readers know) whenever they are free: filling them in place when the trace is
    // empty, beside the trace when it is in another generation; otherwise into the next one.
    const bool plainFree = RangesEmpty(m_db, GenerationRanges(m_experiment, 0));
    m_filling = m_old == 0 && plainFree;
    if (plainFree)
        m_new = 0;
    else if (m_old == std::numeric_limits<int64_t>::max())
    {
        Refused("the trace's generation number is at its largest");
        return false;
    }
    else
        m_new = m_old + 1;
    m_prefix = GenerationPrefix(m_experiment, m_new);
    std::string failure;
    if (!m_db.WriteBatch({{key, EncodePhase(m_filling ? kFilling : kWriting, m_new)}}, true, &failure))
    {
        Refused(SB::DescribeWriteFailure(failure));
        return false;
    }
    m_begun = true;
    m_writer = std::make_unique<DBBatchWriter>(m_db);
    // Records that an earlier replacement left where the new generation goes are deleted first.
    for (const std::string& range : GenerationRanges(m_experiment, m_new))
        if (DBIterator(m_db, range).Valid() && !m_writer->DeleteWithFullPrefix(range))
        {
            Refused(SB::DescribeWriteFailure(m_writer->GetFailure()));
            Drop();
            return false;
        }
    return true;
}

bool Replacement::Commit(const Changes& changes)
{
    if (!m_begun || m_switched)
        return false;
    if (!m_writer->Finish())
    {
        Refused(SB::DescribeWriteFailure(m_writer->GetFailure()));
        Drop();
        return false;
    }
    m_writer.reset();
    // Everything of the new generation reaches the disk before the batch that makes it the trace.
    std::string failure;
    if (!m_db.WriteBatch({}, true, &failure))
    {
        Refused(SB::DescribeWriteFailure(failure));
        Drop();
        return false;
    }
    const std::string key = ReplacementKey(m_experiment);
    Changes switching = changes;
    if (m_filling)
    {
        // The trace's own generation holds the new trace: nothing to switch or to remove. A
        // batch that fails here leaves the trace empty again (the records dropped now, or at the
        // next opening if the drop fails too); one that reached the disk after all leaves the
        // new trace whole.
        switching.emplace_back(key, std::nullopt);
        if (!m_db.WriteBatch(switching, true, &failure))
        {
            Refused(SB::DescribeWriteFailure(failure));
            Drop();
            return false;
        }
        m_switched = true;
        return true;
    }
    // Generation 0 is named by the absence of the key, as stores of earlier versions have it.
    switching.emplace_back(GenerationKey(m_experiment), m_new == 0 ? std::nullopt : std::optional(EncodeInt64(m_new)));
    switching.emplace_back(key, EncodePhase(kRemoving, m_old));
    if (!m_db.WriteBatch(switching, true, &failure))
    {
        // Whether the batch reached the disk is not known: the next opening finds one of the two
        // phases recorded and settles it. The trace this session reads is the one before.
        Refused(SB::DescribeWriteFailure(failure));
        m_begun = false;
        return false;
    }
    m_switched = true;
    // The replaced generation goes on the store's background thread, which holds the trace until
    // it is gone (the next replacement waits for it); when it cannot, here.
    auto hold = std::make_shared<Hold>(std::move(m_hold));
    auto removal = [what = m_what, experiment = m_experiment, generation = m_old, hold](DBAccessor& db) {
        RemoveReplaced(db, what, experiment, generation);
    };
    if (!m_db.RunInBackground(removal))
        removal(m_db);
    return true;
}

void Replacement::Drop()
{
    m_writer.reset();
    m_begun = false;
    size_t removed = 0;
    std::string failure;
    const std::string key = ReplacementKey(m_experiment);
    if (!RemoveRanges(m_db, GenerationRanges(m_experiment, m_new), removed, failure) ||
        !m_db.DeleteFullKey(key.c_str()))
        Print(PRINT_INFO, "%s: the records written so far stay until the next opening of the project removes them",
              m_what.c_str());
}
} // namespace ProjectIO::TraceStore
