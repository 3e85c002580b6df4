// The neuron trace of an experiment in the metadata store, kept in generations so that an import
// replaces it whole or not at all, also when the program stops or the disk fills up on the way:
// the new trace is written beside the old one as a generation of its own, one small synced batch
// makes it the trace, and only then is the old generation removed, in the background (and its key
// range compacted, so that the store and its archive hold what the new trace needs and no more).
//
// Keys under the experiment ("<experiment>::"), values little-endian:
//   "swcGeneration"                          8 bytes, int64 G: the generation that holds the
//                                            trace; absent: generation 0.
//   generation 0 (the names that stores of earlier versions use):
//     "swcVertices::<id>", "edge::<parent>-<child>"
//   generation G >= 1:
//     "swcGen::<G>::swcVertices::<id>", "swcGen::<G>::edge::<parent>-<child>"
//   "sectionMapping::<vertex>-<section>"     in no generation: the HOC import adds to them
// The records themselves are SWCManager's (vertex 41 bytes, edge 16, section mapping 12). A new
// trace goes into generation 0 whenever it holds no record (an import into an empty trace fills
// it in place; the next replacement of a trace in generation 0 writes generation 1, the one
// after that generation 0 again), else into the next generation. Beside them one project-wide
// key per replacement under way:
//   "::swcReplace::<experiment>"             9 bytes: uint8 phase (1: the new generation G is
//                                            being written; 2: the replaced generation G is being
//                                            removed; 3: the empty trace's own generation G is
//                                            being filled), int64 G.
// The store's opening (FinishInterruptedReplacements) drops a generation whose writing or filling
// did not finish, saying so, and finishes a removal.
//
// Threads. A replacement is written, and switched to, on the caller's thread; the replaced
// generation is then removed on the store's background thread (DBAccessor::RunInBackground), so
// that the import returns at about the cost of writing its own records. The functions may run on
// any thread. Each store's experiment has a gate in this process, held by one party at a time
// (Hold): a replacement from its Begin on, then the removal of the generation it replaced until
// that is gone; FinishInterruptedReplacements per experiment; and the callers that must not meet
// either (records written into the trace's generation as it stands, copies and deletions of a
// whole experiment). A second party waits for the first; nothing else reads or writes a
// generation under removal, which is no longer the trace. The gate guards the experiment's
// generations that are not the trace, its "swcGeneration" key and its replacement key; a mutex of
// the gates' registry guards the registry alone, and no gate is entered while another is held
// except in the order of their experiments' names. The edits of the trace (SWCManager) write the
// generation that holds it and take no gate: they never wait for a removal. The store's closing
// (DBAccessor::Close, CloseProjectStore) waits for a removal under way, so that an archive holds
// no replaced records, and so does the process's exit; a process killed during one leaves its
// record, and the next opening removes the rest.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "projectfileio/dbaccessor.h"

namespace ProjectIO::TraceStore
{
// The record kinds of a generation, as their names begin.
constexpr const char* kVertexRecords = "swcVertices::";
constexpr const char* kEdgeRecords = "edge::";
// The records that belong to no generation.
constexpr const char* kSectionRecords = "sectionMapping::";

// The generation that holds the trace of an experiment (of the current one without a name).
int64_t CurrentGeneration(const DBAccessor& db, const std::string& experiment);
int64_t CurrentGeneration(const DBAccessor& db);
// Where the record names of a generation begin: "<experiment>::" for 0,
// "<experiment>::swcGen::<G>::" otherwise.
std::string GenerationPrefix(const std::string& experiment, int64_t generation);
// The full key prefix of a record kind (kVertexRecords, kEdgeRecords) in the current generation
// of the current experiment.
std::string RecordPrefix(const DBAccessor& db, const char* kind);
// The full key of a record name ("swcVertices::7", "edge::1-2") in the current generation of
// the current experiment.
std::string RecordKey(const DBAccessor& db, const std::string& name);

// Finishes the replacements that the program's end or a failed write left under way, in every
// experiment: a new generation not yet made the trace is dropped (a warning per experiment: the
// trace is the one before the import), the rest of a replaced generation is removed. Run when a
// project's store opens; writes nothing when no replacement is under way.
void FinishInterruptedReplacements(DBAccessor& db);

using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The gate of an experiment's trace held while the object lives: made once no replacement of the
// trace and no removal of a generation it replaced is under way in this process (it waits for
// them), it keeps new ones from starting. Movable; it may end on another thread than the one
// that made it. Empty (holding nothing) when default-made or moved from.
class Hold
{
public:
    class Gate;
    Hold() = default;
    Hold(const DBAccessor& db, const std::string& experiment);
    // The current experiment's.
    explicit Hold(const DBAccessor& db);
    ~Hold();
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // Lets the gate go (nothing when empty).
    void Release();

private:
    Gate* m_gate = nullptr;
};

// One replacement of the current experiment's trace. Begin, then the records through Writer()
// under Prefix() (Prefix() + "swcVertices::<id>", ...), then Commit. A replacement that is not
// committed (a failure, an exception) drops what it wrote when it goes.
class Replacement
{
public:
    // what: the operation's name for the log ("SWC import").
    Replacement(const DBAccessor& db, std::string what);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Records the replacement as under way and readies the new generation; false (logged, the
    // stored trace unchanged) when the store refuses.
    bool Begin();
    // Where the new generation's record names begin.
    const std::string& Prefix() const { return m_prefix; }
    DBBatchWriter& Writer() { return *m_writer; }
    // Makes the new generation the trace, in one synced batch with the changes given (records
    // in no generation), after everything written before it reached the disk; then hands the
    // removal of the replaced generation to the store's background thread (does it here when
    // that cannot take it), with the gate. False (logged: why, naming a full disk, and that the
    // stored trace is unchanged) when the new generation could not be written whole. A removal
    // that fails leaves the new trace in place (a warning: the next opening removes the rest).
    bool Commit(const Changes& changes = {});

private:
    void Refused(const std::string& why);
    // Deletes what the new generation holds and the replacement's key (best effort).
    void Drop();

    DBAccessor m_db;
    std::string m_what;
    std::string m_experiment;
    Hold m_hold;
    int64_t m_old = 0;
    int64_t m_new = 0;
    std::string m_prefix;
    std::unique_ptr<DBBatchWriter> m_writer;
    bool m_begun = false;
    bool m_filling = false; // the trace was empty: the new one goes into its own generation
    bool m_switched = false;
};
} // namespace ProjectIO::TraceStore
