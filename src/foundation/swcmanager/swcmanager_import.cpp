// SWCManager: the trace imports (SWC files, Vaa3D SWC, NEURON HOC, a graph value, MouseLight
// neuron JSON, voltage series). Every file is parsed whole before anything is stored, so a file
// that cannot be read or parsed leaves the stored trace as it was. The replacing imports then
// write the new trace as a generation of its own beside the old one and switch to it in one
// small batch (ProjectIO::TraceStore), so that the stored trace is the old one or the new one
// whole, whatever stops the import; the old trace is never read for it. The SWC imports read
// their files with the block reader (swcblockreader.h) and store the records with the key-order
// writer (swckeyorderwriter.h), a trace of millions of vertices in seconds, within a few times
// the file's size in memory; the others in one batch. What an SWC file holds beyond a tree (an id
// given again, a parent that is not in the file, a loop) is imported as the file holds it and
// reported once per file; the trace manager copes with such records where it reads them
// (InjectDB).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <json/json.h>

#include "configsettings/configmanager.h"
#include "foundation/swcmanager/hocreader.h"
#include "foundation/swcmanager/swcblockreader.h"
#include "foundation/swcmanager/swckeyorderwriter.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/swcmanager/swcmanagerdetail.h"
#include "logging.h"
#include "misc/jsonparse.h"
#include "misc/writeerror.h"
#include "projectfileio/tracestore.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

using namespace SWCImport;

namespace
{
// "PATH line N: WHAT", or "PATH: WHAT" for what concerns no line (line 0).
std::string Describe(const boost::filesystem::path& path, size_t line, const std::string& what)
{
    return path.string() + (line ? " line " + std::to_string(line) : std::string()) + ": " + what;
}

// Ids are not negative (-1 is the parent of a root).
void CheckIds(const std::vector<SWCLine>& lines)
{
    for (const SWCLine& l : lines)
        if (l.id < 0)
            throw ParseError{"the id " + std::to_string(l.id) + " is negative", l.line};
}

// Builds the tables that say which lines become vertices and edges. vertexLines holds, in
// ascending id order, the index of the line whose vertex is kept for each distinct id. ids is
// filled only when the file is not ascending; left empty, it tells FindLoose that rank r is simply
// line r. The caller may pass in irregularities it has counted already, and they are carried on in
// the result.
FileRecords Survey(const std::vector<SWCLine>& lines, Irregular found = {})
{
    FileRecords out;
    const size_t n = lines.size();
    for (const SWCLine& l : lines)
    {
        if (l.flags & SWCLine::kNegativeRadius)
            Note(found.negativeRadii, found.negativeLine, l.line);
        if (l.flags & SWCLine::kLooseType)
            Note(found.looseTypes, found.looseLine, l.line);
    }
    // The ids in ascending order; the files tracing programs write list them so already.
    bool ascending = true;
    // The comparison is strict, so an id given twice also ends the ascending case. The branch
    // below can therefore take every line as a vertex of its own without looking for repeats.
    for (size_t i = 1; i < n && ascending; ++i)
        ascending = lines[i - 1].id < lines[i].id;
    size_t unique = n;
    if (ascending)
    {
        out.vertexLines.resize(n);
        std::iota(out.vertexLines.begin(), out.vertexLines.end(), size_t(0));
        // Dense means the ids have no gap, so a rank can be computed instead of searched: 3, 4, 5
        // gives 5 - 3 = 2 = n - 1. The test of n comes first because back() and front() need a
        // line to exist.
        out.dense = n && uint64_t(lines.back().id) - uint64_t(lines.front().id) == n - 1;
    }
    else
    {
        std::vector<size_t> order(n);
        std::iota(order.begin(), order.end(), size_t(0));
        // The sort must be stable: lines with the same id stay in file order, so the last of a run
        // is the latest line and the second of a run is the first repeat.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lines[a].id < lines[b].id; });
        for (size_t i = 0; i < n;)
        {
            size_t j = i + 1;
            while (j < n && lines[order[j]].id == lines[order[i]].id)
                ++j;
            if (j - i > 1)
            {
                // Each line after the first of a run counts as a repeat. Ids 1, 2, 2, 5 give one
                // repeat; the vertex of id 2 comes from the third line, and the distinct ids are
                // 1, 2, 5, not dense because 5 - 1 = 4 and not 2.
                found.repeated += j - i - 1;
                const size_t second = lines[order[i + 1]].line;
                // Runs are met in id order, not file order, so the smallest line number has to be
                // kept; 0 stands for none so far.
                found.repeatedLine = found.repeatedLine ? std::min(found.repeatedLine, second) : second;
            }
            out.ids.push_back(lines[order[i]].id);
            out.vertexLines.push_back(order[j - 1]);
            i = j;
        }
        unique = out.ids.size();
        out.dense = !out.ids.empty() && uint64_t(out.ids.back()) - uint64_t(out.ids.front()) == out.ids.size() - 1;
    }
    // A line given twice is one stored edge: with every id once, no pair can come twice.
    if (found.repeated)
    {
        // Marks the lines whose parent and id both occurred on an earlier line. Root lines stay
        // out, having no edge. The same id with another parent is not marked: "2 under 1" twice
        // marks the second line, while "2 under 3" remains an edge of its own.
        out.again.assign(n, false);
        std::vector<size_t> order;
        for (size_t i = 0; i < n; ++i)
            if (lines[i].parent != -1)
                order.push_back(i);
        // Stable again, so that among equal pairs the first line of the file comes first and stays
        // unmarked.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return std::pair(lines[a].parent, lines[a].id) < std::pair(lines[b].parent, lines[b].id);
        });
        for (size_t k = 1; k < order.size(); ++k)
            out.again[order[k]] = lines[order[k]].parent == lines[order[k - 1]].parent &&
                                  lines[order[k]].id == lines[order[k - 1]].id;
    }
    // Sized here, one slot per distinct id, because FindLoose takes the number of ranks from it
    // and fills it in place.
    out.up.resize(unique);
    out.found = found;
    return out;
}

// Counts the parents that are no id of the file and the edges that close a loop (union-find over
// the ids' ranks: an edge whose ends are joined already closes one). Allocates nothing, so it can
// run beside the writing of the records.
void FindLoose(const std::vector<SWCLine>& lines, FileRecords& records)
{
    const size_t n = lines.size();
    // Ids in ascending order need no table of their own: the lines themselves are then the sorted
    // list.
    const bool byLines = records.ids.empty();
    const size_t unique = records.up.size();
    const auto idAt = [&](size_t r) { return byLines ? lines[r].id : records.ids[r]; };
    // Turns an id into its place among the sorted distinct ids, or nothing when the file does not
    // hold it. Works for both layouts through idAt.
    const auto rank = [&](int64_t id) -> std::optional<size_t> {
        // Without this test, idAt(0) would read past the end of an empty table.
        if (unique == 0)
            return std::nullopt;
        const int64_t lo = idAt(0), hi = idAt(unique - 1);
        if (id < lo || id > hi)
            return std::nullopt;
        // With ids 10, 11, 12 the id 12 has rank 12 - 10 = 2. The range test above has ruled out
        // ids outside the run, so no search is needed.
        if (records.dense)
            return size_t(uint64_t(id) - uint64_t(lo));
        // Finds the first rank whose id is not below the one sought. That rank may belong to a
        // larger id, so equality is tested after the loop: among 1, 4, 9 a search for 5 stops at 9
        // and gives nothing.
        size_t low = 0, high = unique; // binary search
        while (low < high)
        {
            const size_t mid = low + (high - low) / 2;
            if (idAt(mid) < id)
                low = mid + 1;
            else
                high = mid;
        }
        if (low == unique || idAt(low) != id)
            return std::nullopt;
        return low;
    };
    std::vector<size_t>& up = records.up;
    std::iota(up.begin(), up.end(), size_t(0));
    // Follows the links to the representative of a joined set. Each step also points the entry at
    // its grandparent, which shortens the path for later calls and keeps long unbranched traces
    // from costing a full walk per edge.
    const auto root = [&](size_t r) {
        while (up[r] != r)
            r = up[r] = up[up[r]];
        return r;
    };
    Irregular& found = records.found;
    for (size_t i = 0; i < n; ++i)
    {
        const SWCLine& l = lines[i];
        if (l.parent == -1)
            continue;
        const std::optional<size_t> parent = rank(l.parent);
        if (!parent)
        {
            Note(found.absentParents, found.absentLine, l.line);
            continue;
        }
        // A repeated line joins the same two ends again. Unless skipped, it would be counted as a
        // loop although it adds no edge.
        if (!records.again.empty() && records.again[i])
            continue;
        // The second rank needs no test, since the id of a line is by definition an id of the
        // file. Only the parent can be absent.
        const size_t a = root(*parent), b = root(*rank(l.id));
        // Edges 2 under 1 and 3 under 2 join all three; 1 under 3 then finds both ends with the
        // same root and is noted as a loop. A vertex that is its own parent is caught the same
        // way.
        if (a == b)
            Note(found.loops, found.loopLine, l.line);
        else
            up[a] = b;
    }
    // Swapping with an empty vector gives the memory back, which clear() would not do. The size is
    // 0 from here on, so the search can run only once on the same records.
    std::vector<size_t>().swap(up);
}

// One line for a file that is not a plain tree, with what was done about it, and one for the
// values read otherwise than written and the lines not used.
void ReportIrregular(const char* what, const boost::filesystem::path& path, const Irregular& found)
{
    std::string text;
    const auto add = [&](size_t count, size_t line, const char* one, const char* many, const char* done) {
        if (!count)
            return;
        text += (text.empty() ? "" : "; ") + std::to_string(count) + " " + (count == 1 ? one : many) +
                " (first on line " + std::to_string(line) + ")" + done;
    };
    add(found.repeated, found.repeatedLine, "id given again", "ids given again",
        ": the later line's vertex replaces the earlier");
    add(found.absentParents, found.absentLine, "parent that is no id of the file",
        "parents that are no ids of the file", ": the edge is stored all the same");
    add(found.loops, found.loopLine, "edge that closes a loop", "edges that close loops", "");
    if (!text.empty())
        Print(PRINT_WARNING, "%s: %s is imported as it stands: %s", what, path.string().c_str(), text.c_str());
    // The second message starts afresh, so that odd values are reported even where the tree itself
    // is regular, and the other way round.
    text.clear();
    add(found.negativeRadii, found.negativeLine, "negative radius", "negative radii", ": stored as 0");
    add(found.looseTypes, found.looseLine, "type that is no whole 32-bit number",
        "types that are no whole 32-bit numbers",
        ": read by their leading digits as Vaa3D does (\"2e3\" as 2, a word as 0, beyond 32 bits as the "
        "nearest 32-bit number)");
    add(found.lateOffsets, found.lateOffsetLine, "\"# OFFSET\" line after vertex lines",
        "\"# OFFSET\" lines after vertex lines", ": not used (an offset comes before the vertices it shifts)");
    if (!text.empty())
        Print(PRINT_WARNING, "%s: %s: %s", what, path.string().c_str(), text.c_str());
}

// Adds the shift to an id, or throws where the sum leaves the 64-bit range. The check happens
// within the addition, because a signed overflow could not be detected reliably afterwards.
int64_t Shifted(int64_t id, int64_t shift)
{
    int64_t out = 0;
    if (__builtin_add_overflow(id, shift, &out))
        throw ParseError{"the id " + std::to_string(id) + " shifted after the earlier files does not fit 64 bits"};
    return out;
}

// Runs FindLoose for every file on a thread of its own while the records are written, and waits
// for it when it goes.
class LooseSearch
{
public:
    // The thread holds a reference to the vector, so the vector must outlive this object and must
    // not grow or shrink meanwhile. Until Wait returns, the thread writes each file's
    // records.found and records.up; nobody else may read them.
    explicit LooseSearch(std::vector<ParsedFile>& files)
        : m_thread([&files] {
              for (ParsedFile& file : files)
                  FindLoose(file.lines, file.records);
          })
    {
    }
    // Joining here covers the early return after a failed write. A std::thread destroyed while
    // still joinable would end the program.
    ~LooseSearch() { Wait(); }
    void Wait()
    {
        // Makes a second call harmless: the imports wait explicitly before reporting, and the
        // destructor then waits again.
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

// Records of one import, gathered before anything is stored: one per key, a later record
// with the key of an earlier one taking its place.
struct Records
{
    std::vector<SWCP::Vertex> vertices; // stored units
    std::vector<SWCP::Edge> edges;
    std::vector<SWCManager::SectionMapping> sections;
    // From vertex id to its index in vertices, so that a later record can overwrite the earlier
    // one in place.
    std::map<int64_t, size_t> vertexAt;
    // Parent and child in that order: 1 to 2 and 2 to 1 are two different edges.
    std::set<std::pair<int64_t, int64_t>> edgeKeys;

    void AddVertex(const SWCP::Vertex& v)
    {
        // emplace leaves an existing entry alone and returns it, so the size passed here is used
        // just for a new id. Ids 7, 8, 7 give two vertices: the second 7 in the first place, then
        // 8.
        const auto [at, added] = vertexAt.emplace(v.id, vertices.size());
        if (added)
            vertices.push_back(v);
        else
            vertices[at->second] = v;
    }
    void AddEdge(const SWCP::Edge& e)
    {
        if (edgeKeys.insert({e.idParent, e.idChild}).second)
            edges.push_back(e);
    }
};

// Stores the records: with replace as a new generation that replaces the stored trace, the
// section mappings in the batch that switches to it; otherwise in one batch into the stored trace
// (records with the keys of stored ones replace them).
bool WriteRecords(ProjectIO::DBAccessor& db, const Records& records, bool replace, const char* what)
{
    // Section mappings are keyed by vertex id and section number without a generation prefix, for
    // example "12-3" at the end of the key for vertex 12 and section 3. They therefore cannot go
    // into a new generation early; both ways below write them in their deciding batch.
    ProjectIO::TraceStore::Changes sections;
    for (const SWCManager::SectionMapping& m : records.sections)
        sections.emplace_back(
            db.FullKey(ProjectIO::TraceStore::kSectionRecords + std::to_string(m.vertexId) + "-" + std::to_string(m.section)),
            ProjectIO::StoreDetail::Encode(m));
    if (!replace)
    {
        // Into the generation that holds the trace, which no replacement may switch away meanwhile.
        const ProjectIO::TraceStore::Hold hold(db);
        ProjectIO::TraceStore::Changes batch;
        // The generation is read after the hold is taken. Read before it, the prefix could name a
        // generation that a replacement has since switched away from, and the records would land
        // outside the current trace.
        const std::string prefix = ProjectIO::TraceStore::GenerationPrefix(db.GetCurrentExperiment(),
                                                                           ProjectIO::TraceStore::CurrentGeneration(db));
        for (const SWCP::Vertex& v : records.vertices)
            batch.emplace_back(prefix + SWCDetail::VertexName(v.id), SWCDetail::PackVertex(v));
        for (const SWCP::Edge& e : records.edges)
            batch.emplace_back(prefix + SWCDetail::EdgeName(e.idParent, e.idChild), SWCDetail::PackEdge(e));
        batch.insert(batch.end(), sections.begin(), sections.end());
        std::string failure;
        if (!db.WriteBatch(batch, false, &failure))
        {
            Print(PRINT_ERROR, "%s: the project store refused the records: %s; nothing was changed", what,
                  SB::DescribeWriteFailure(failure).c_str());
            return false;
        }
        Print(PRINT_INFO, "%s: %zu vertices and %zu edges stored", what, records.vertices.size(), records.edges.size());
        return true;
    }
    ProjectIO::TraceStore::Replacement replacement(db, what);
    if (!replacement.Begin())
        return false;
    ProjectIO::DBBatchWriter& writer = replacement.Writer();
    bool good = true;
    // Goes on until the first refused record. The keys carry the prefix of the replacement, not of
    // the stored trace, so the records written here do not overwrite those of the old generation.
    for (size_t i = 0; good && i < records.vertices.size(); ++i)
        good = writer.Put(replacement.Prefix() + SWCDetail::VertexName(records.vertices[i].id),
                          SWCDetail::PackVertex(records.vertices[i]));
    for (size_t i = 0; good && i < records.edges.size(); ++i)
    {
        const SWCP::Edge& e = records.edges[i];
        good = writer.Put(replacement.Prefix() + SWCDetail::EdgeName(e.idParent, e.idChild), SWCDetail::PackEdge(e));
    }
    // The switch to the new generation happens here, so the success line is printed and true
    // returned only after the commit.
    if (!replacement.Commit(sections))
        return false;
    Print(PRINT_INFO, "%s: %zu vertices and %zu edges stored", what, records.vertices.size(), records.edges.size());
    return true;
}

bool Attached(const ProjectIO::DBAccessor& db, const char* what)
{
    if (db.IsOpen())
        return true;
    Print(PRINT_ERROR, "%s: no project store is attached", what);
    return false;
}

// The proofreading file of the project belongs to the trace it was made for.
void DeleteProofreadFile(const std::string& projectName)
{
    SB::FileSystem::Delete(SWCManager::ProofreadFileName(projectName), SB::Location::LocalAppData);
}
} // namespace

// Works in two passes. The first reads and checks every file, so that an error in the last one
// still finds the store untouched. The second writes all files in one go while a thread looks for
// absent parents and loops. Files keep their own ids in memory; the shift that sets them apart is
// added when the vertices are built.
bool SWCManager::IngestSWCs(const std::vector<boost::filesystem::path>& paths, const std::string& projectName,
                            const ProjectIO::CoordinateFrame& frame)
{
    static const char* kWhat = "SWC import";
    if (!Attached(m_db, kWhat))
        return false;
    if (paths.empty())
    {
        Print(PRINT_ERROR, "%s: no file given", kWhat);
        return false;
    }
    std::vector<ParsedFile> files;
    // The ids of each later file follow the largest id before it (files numbered from 1 keep
    // their numbers after the earlier files' numbers).
    std::optional<int64_t> largest;
    for (const boost::filesystem::path& path : paths)
    {
        std::ifstream in(path.string(), std::ios::binary);
        if (!in)
        {
            Print(PRINT_ERROR, "%s: cannot open %s; the stored trace is unchanged", kWhat, path.string().c_str());
            return false;
        }
        // References into the vector hold only until the next emplace_back, which may move the
        // elements. They are therefore taken anew in each round, and the search thread starts
        // after the last one.
        ParsedFile& file = files.emplace_back();
        file.path = path;
        std::vector<SWCLine>& lines = file.lines;
        glm::vec3 offset(0.0f);
        try
        {
            Irregular found;
            FileRead read;
            std::error_code sizeError;
            // The overload with an error code does not throw. A size that cannot be had is passed
            // on as 0 and does not fail the import by itself.
            const uintmax_t bytes = std::filesystem::file_size(path.string(), sizeError);
            ReadSWCFile(in, sizeError ? 0 : bytes, false, read);
            if (!read.anyBytes)
                throw ParseError{"the file is empty"};
            if (read.lines.empty())
                throw ParseError{"the file holds no vertex line", read.lineCount};
            lines = std::move(read.lines);
            offset = read.state.offset;
            found.lateOffsets = read.lateOffsets;
            found.lateOffsetLine = read.lateOffsetLine;
            CheckIds(lines);
            if (largest)
            {
                // The shift is largest - smallest + 1, which puts the smallest id of this file
                // right after the largest so far. With 120 as the largest, a file starting at 1
                // gets 120 - 1 + 1 = 120, so 1 becomes 121; one starting at 500 gets -379, and 500
                // becomes 121 too.
                const int64_t smallest =
                    std::min_element(lines.begin(), lines.end(), [](auto& a, auto& b) { return a.id < b.id; })->id;
                int64_t gap = 0;
                // Both steps of the sum are checked, since either can leave the 64-bit range.
                if (__builtin_sub_overflow(*largest, smallest, &gap) || __builtin_add_overflow(gap, 1, &file.shift))
                    throw ParseError{"the ids do not fit 64 bits after the earlier files' ids"};
            }
            for (SWCLine& l : lines)
            {
                // The shifted id serves the range check and the running maximum; the line keeps
                // the id from the file, so that ids and parents still match each other in Survey
                // and FindLoose.
                const int64_t id = Shifted(l.id, file.shift);
                // Called for its check alone. A parent may be absent from the file and far larger
                // than its ids, so it can overflow where the ids do not; finding that now keeps
                // the failure ahead of the first write.
                if (l.parent != -1)
                    Shifted(l.parent, file.shift);
                const glm::vec3 shifted = l.p + offset;
                // Written as a negated "within range" because a comparison with NaN is false: NaN
                // and infinity are refused along with values that are too large.
                for (int axis = 0; axis < 3; ++axis)
                    if (!(std::fabs(shifted[axis]) <= kMaxMagnitude))
                        throw ParseError{std::string("the ") + "xyz"[axis] + " " + Shortest(l.p[axis]) +
                                             " moved by the offset " + Shortest(offset[axis]) + " is beyond +-2^40",
                                         l.line};
                // Replaced only after the check, because the error message quotes the coordinate
                // as the file gives it.
                l.p = shifted;
                largest = largest ? std::max(*largest, id) : id;
            }
            file.records = Survey(lines, found);
        }
        catch (const ParseError& e)
        {
            Print(PRINT_ERROR, "%s: %s; the stored trace is unchanged", kWhat, Describe(path, e.line, e.message).c_str());
            return false;
        }
    }
    // Makes the stored vertex from a line: position and radius go from the caller's frame to
    // stored units, the inverse of what the exports do. The offset is already part of l.p.
    const auto vertex = [&](const SWCLine& l, int64_t shift) {
        SWCP::Vertex v;
        v.id = l.id + shift; // checked above
        const glm::vec3 p = frame.FromCustomFrame(l.p, 0, 0);
        v.x = double(p.x);
        v.y = double(p.y);
        v.z = double(p.z);
        v.radius = frame.FromCustomFrame(l.radius, 0);
        v.type = l.type;
        v.visited = false;
        return v;
    };
    // Declared after files, hence destroyed before it, which the reference held by the thread
    // depends on.
    LooseSearch loose(files);
    if (!WriteFiles(m_db, files, kWhat, vertex))
        return false;
    // The counts of absent parents and loops are complete only now; reading them earlier would
    // race with the thread.
    loose.Wait();
    for (const ParsedFile& file : files)
        ReportIrregular(kWhat, file.path, file.records.found);
    // Reached only after the new trace is stored. A failed import returns earlier and leaves the
    // proofreading file with the trace it belongs to.
    DeleteProofreadFile(projectName);
    return true;
}

// Takes one file in Vaa3D's convention, so it needs neither an id shift nor a coordinate frame:
// the volume size and the stored voxel size give the conversion. Reading, checking, writing and
// reporting otherwise follow the same order as in IngestSWCs.
bool SWCManager::IngestSWCFromVaa3D(const boost::filesystem::path& path, const glm::vec3& volumeSize,
                                    const std::string& projectName)
{
    static const char* kWhat = "Vaa3D SWC import";
    if (!Attached(m_db, kWhat))
        return false;
    std::ifstream in(path.string(), std::ios::binary);
    if (!in)
    {
        Print(PRINT_ERROR, "%s: cannot open %s; the stored trace is unchanged", kWhat, path.string().c_str());
        return false;
    }
    const glm::vec3 voxelSize = m_db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
    const float mean = SWCDetail::MeanVoxelSize(voxelSize);
    std::vector<ParsedFile> files(1);
    files[0].path = path;
    std::vector<SWCLine>& lines = files[0].lines;
    try
    {
        FileRead read;
        std::error_code sizeError;
        const uintmax_t bytes = std::filesystem::file_size(path.string(), sizeError);
        ReadSWCFile(in, sizeError ? 0 : bytes, true, read);
        if (!read.anyBytes)
            throw ParseError{"the file is empty"};
        if (read.state.header)
            throw ParseError{"the file holds no data line", read.lineCount};
        lines = std::move(read.lines);
        CheckIds(lines);
        files[0].records = Survey(lines);
    }
    catch (const ParseError& e)
    {
        Print(PRINT_ERROR, "%s: %s; the stored trace is unchanged", kWhat, Describe(path, e.line, e.message).c_str());
        return false;
    }
    // Positions are divided by the voxel size and then measured from the volume centre, with y
    // reversed. For a coordinate of 10, a voxel size of 0.5 and a volume of 100, x and z become 20
    // - 50 = -30, and y becomes 50 - 20 = 30. The radius has no axis, so the mean voxel size is
    // used. The unnamed parameter is the id shift, which a single file does not need.
    const auto vertex = [&](const SWCLine& l, int64_t) {
        SWCP::Vertex v;
        v.id = l.id;
        v.type = l.type;
        v.x = double(l.p.x / voxelSize.x - volumeSize.x * 0.5f);
        v.y = double(volumeSize.y * 0.5f - l.p.y / voxelSize.y);
        v.z = double(l.p.z / voxelSize.z - volumeSize.z * 0.5f);
        v.radius = l.radius / mean;
        v.visited = false;
        return v;
    };
    LooseSearch loose(files);
    if (!WriteFiles(m_db, files, kWhat, vertex))
        return false;
    loose.Wait();
    ReportIrregular(kWhat, path, files[0].records.found);
    DeleteProofreadFile(projectName);
    return true;
}

// Adds the graph to the stored trace instead of replacing it. Ids are taken unchanged, so a vertex
// whose id is already stored overwrites that one. The graph the manager holds in memory is not
// updated here.
bool SWCManager::IngestSWCGraph(const SWCP::Graph& graph, const ProjectIO::CoordinateFrame& frame)
{
    static const char* kWhat = "Trace graph import";
    if (!Attached(m_db, kWhat))
        return false;
    Records records;
    for (const SWCP::Vertex& in : graph.vertices)
    {
        SWCP::Vertex v = in;
        // Coordinates are narrowed to float for the frame conversion, so digits beyond single
        // precision do not reach the store.
        const glm::vec3 p = frame.FromCustomFrame(glm::vec3(float(in.x), float(in.y), float(in.z)), 0, 0);
        v.x = double(p.x);
        v.y = double(p.y);
        v.z = double(p.z);
        v.radius = frame.FromCustomFrame(in.radius, 0);
        v.visited = false;
        records.AddVertex(v);
    }
    for (const SWCP::Edge& e : graph.edges)
        records.AddEdge(e);
    return WriteRecords(m_db, records, false, kWhat);
}

// Lets HOCReader turn all files into one graph, converts that to stored units and replaces the
// stored trace with it, together with the section each vertex belongs to.
bool SWCManager::IngestHOCs(const std::vector<std::string>& paths, const std::string& /*projectName*/,
                            const ProjectIO::CoordinateFrame& frame)
{
    static const char* kWhat = "HOC import";
    if (!Attached(m_db, kWhat))
        return false;
    if (paths.empty())
    {
        Print(PRINT_ERROR, "%s: no file given", kWhat);
        return false;
    }
    // Read into a graph of its own: the manager's graph and its index stay as they are.
    SWCP::Graph read;
    HOCReader reader(&read);
    std::vector<boost::filesystem::path> files(paths.begin(), paths.end());
    // Nothing has been written at this point, so a failed read needs no undoing.
    if (!reader.Read(files))
        return false;
    Records records;
    for (const SWCP::Vertex& in : read.vertices)
    {
        SWCP::Vertex v = in;
        const glm::vec3 p = frame.FromCustomFrame(glm::vec3(float(in.x), float(in.y), float(in.z)), 0, 0);
        v.x = double(p.x);
        v.y = double(p.y);
        v.z = double(p.z);
        v.radius = frame.FromCustomFrame(in.radius, 0);
        records.AddVertex(v);
    }
    for (const SWCP::Edge& e : read.edges)
        records.AddEdge(e);
    for (const auto& [vertex, section] : reader.GetSectionMapping())
        records.sections.push_back({vertex, section});
    return WriteRecords(m_db, records, true, kWhat);
}

// Unlike the other trace imports, this one does not touch the project store: it replaces the graph
// in memory. Vertices and edges are gathered in local lists first, so any error in the document
// leaves the current graph as it is.
bool SWCManager::ImportDragAndDroppedMouseLightJSON(const std::string& path)
{
    static const char* kWhat = "Neuron JSON import";
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        Print(PRINT_ERROR, "%s: cannot open %s", kWhat, path.c_str());
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    Json::Value root;
    std::string errors;
    if (!SB::ParseJSON(text.str(), root, &errors))
    {
        Print(PRINT_ERROR, "%s: %s is not JSON: %s", kWhat, path.c_str(), SWCDetail::OneLine(errors).c_str());
        return false;
    }

    std::vector<SWCP::Vertex> vertices;
    std::vector<SWCP::Edge> edges;
    // The ids used so far, over all neurons of the document. It is ordered, so its last element is
    // the largest id.
    std::set<int64_t> taken;
    const auto number = [&](const Json::Value& sample, const char* key) -> const Json::Value& {
        // On a const value, a missing member reads as null. Null is not numeric, so one test
        // covers both a missing member and one of the wrong type.
        const Json::Value& value = sample[key];
        if (!value.isNumeric())
            throw ParseError{std::string("the sample member \"") + key + "\" is missing or not a number"};
        return value;
    };
    const auto asInt64 = [&](const Json::Value& sample, const char* key) {
        const Json::Value& value = number(sample, key);
        // Refuses fractions such as 1.5 and numbers beyond 64 bits, which a plain conversion would
        // cut off or reject in its own way.
        if (!value.isInt64())
            throw ParseError{std::string("the sample member \"") + key + "\" is not a 64-bit integer"};
        return int64_t(value.asInt64());
    };
    const auto asFloat = [&](const Json::Value& sample, const char* key) { return number(sample, key).asFloat(); };
    try
    {
        if (!root.isObject())
            throw ParseError{"the document is not an object"};
        const Json::Value& neurons = root["neurons"];
        // Null is let through: a document without "neurons" yields no neuron in the loop below and
        // is not an error.
        if (!neurons.isNull() && !neurons.isArray())
            throw ParseError{"\"neurons\" is not an array"};
        int64_t count = 0;
        int64_t sum = 0;
        for (const Json::Value& neuron : neurons)
        {
            if (!neuron.isObject())
                throw ParseError{"a neuron is not an object"};
            std::vector<std::string> names = neuron.getMemberNames();
            // The order decides the ids: "axon" and "dendrite" sort before "soma", so the samples
            // of a neuron have taken their ids when its soma looks for a free one. Members with
            // other names are passed over.
            std::sort(names.begin(), names.end());
            for (const std::string& name : names)
            {
                const Json::Value& member = neuron[name];
                if (name == "axon" || name == "dendrite")
                {
                    if (!member.isArray())
                        throw ParseError{"\"" + name + "\" is not an array"};
                    for (const Json::Value& sample : member)
                    {
                        if (!sample.isObject())
                            throw ParseError{"a sample of \"" + name + "\" is not an object"};
                        SWCP::Vertex v;
                        v.id = Shifted(asInt64(sample, "sampleNumber"), sum);
                        const int64_t type = asInt64(sample, "structureIdentifier");
                        // Checked while still 64 bits wide, because the cast below would silently
                        // change a value that does not fit.
                        if (type < std::numeric_limits<int32_t>::min() || type > std::numeric_limits<int32_t>::max())
                            throw ParseError{"a structure identifier does not fit 32 bits"};
                        v.type = int32_t(type);
                        v.x = double(asFloat(sample, "x") - 5900.0f);
                        v.y = double(asFloat(sample, "y") - 4000.0f);
                        v.z = double(asFloat(sample, "z") - 6800.0f);
                        // The radius depends on the list alone; a radius given in the sample is
                        // not read.
                        v.radius = name == "axon" ? 10.0f : 14.0f;
                        const int64_t parent = asInt64(sample, "parentNumber");
                        if (!taken.insert(v.id).second)
                            throw ParseError{"the sample id " + std::to_string(v.id) + " occurs twice"};
                        // The parent gets the same shift as the sample ids of this list, so links
                        // within it stay intact. -1 marks a sample without a parent and makes no
                        // edge.
                        if (parent != -1)
                            edges.push_back({Shifted(parent, sum), v.id});
                        vertices.push_back(v);
                        ++count;
                    }
                    sum += count;
                }
                else if (name == "soma")
                {
                    if (!member.isObject())
                        throw ParseError{"\"soma\" is not an object"};
                    SWCP::Vertex v;
                    // The soma takes the running number unless a sample has it already.
                    v.id = sum;
                    // One neuron with axon samples 1 to 5 brings the running number to 5, which is
                    // taken, so the soma gets 5 + 1 = 6. The set cannot be empty here, since it
                    // has just been found to hold an id.
                    if (taken.count(v.id))
                        v.id = Shifted(*taken.rbegin(), 1);
                    taken.insert(v.id);
                    v.type = 1;
                    v.x = double(asFloat(member, "x") - 5900.0f);
                    v.y = double(asFloat(member, "y") - 4000.0f);
                    v.z = double(asFloat(member, "z") - 6800.0f);
                    v.radius = 22.0f;
                    vertices.push_back(v);
                    ++count;
                    ++sum;
                }
            }
        }
    }
    catch (const ParseError& e)
    {
        Print(PRINT_ERROR, "%s: %s: %s; the trace is unchanged", kWhat, path.c_str(), e.message.c_str());
        return false;
    }
    // Locked only now, so that reading and parsing a large document does not block other users of
    // the graph. The index and the component lists still describe the old graph until both calls
    // below have run; the lock must cover the whole exchange.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_graph.vertices = std::move(vertices);
    m_graph.edges = std::move(edges);
    RebuildIndex();
    ComputeComponentsLocked();
    return true;
}

void SWCManager::ImportVoltageData()
{
    const std::string folder = ConfigManager::GetStringVariable("voltageFolder");
    if (folder.empty())
    {
        Print(PRINT_WARNING, "Voltage import: the setting voltageFolder names no folder");
        return;
    }
    std::error_code error;
    std::vector<std::filesystem::path> files;
    // The calls with an error code do not throw; a failure while listing ends the loop and is
    // reported below, before any voltage has changed.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error))
            files.push_back(it->path());
    if (error)
    {
        Print(PRINT_ERROR, "Voltage import: the folder %s cannot be listed: %s", folder.c_str(),
              error.message().c_str());
        return;
    }
    // Directory order is unspecified. Sorting makes the outcome repeatable where two files share a
    // stem, such as "42.csv" and "42.txt": the later one overwrites the values of the earlier.
    std::sort(files.begin(), files.end());
    float low = std::numeric_limits<float>::max();
    float high = std::numeric_limits<float>::lowest();
    // Works on a copy, so the lock is not held while files are read. Values of an earlier import
    // remain unless the same vertex and step are read again.
    std::vector<std::map<int32_t, float>> series;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        series = m_voltages;
    }
    for (const std::filesystem::path& file : files)
    {
        int32_t key = 0;
        if (!SWCDetail::ParseInt32(file.stem().string(), key))
        {
            Print(PRINT_WARNING, "Voltage import: %s is not named by a vertex id; skipped", file.string().c_str());
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        std::vector<float> values;
        std::string line;
        bool good = static_cast<bool>(in);
        while (good && std::getline(in, line))
        {
            float v = 0.0f;
            good = SWCDetail::ParseFloat(line, v);
            // The value is added even when the line did not parse, so that the size of the list
            // equals the number of the offending line in the warning below.
            values.push_back(v);
        }
        if (!good)
        {
            Print(PRINT_WARNING, "Voltage import: %s line %zu is not a number; the file is skipped",
                  file.string().c_str(), values.size());
            continue;
        }
        // Entered only after the whole file has parsed, so a skipped file adds nothing to the
        // series or to the range.
        for (size_t j = 0; j < values.size(); ++j)
        {
            high = std::max(high, values[j]);
            low = std::min(low, values[j]);
            // Growing by one is enough, because j rises in single steps and the earlier ones have
            // already been provided for. Files may differ in length; later steps then lack an
            // entry for the shorter ones.
            if (series.size() < j + 1)
                series.emplace_back();
            series[j][key] = values[j];
        }
    }
    // Series, range and flag change under one lock, so a reader does not meet new values beside an
    // old range within a single locked access.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_voltages = std::move(series);
    m_voltageMin = low;
    m_voltageMax = high;
    m_voltageLoaded = true;
}

bool SWCManager::GetVoltageLoaded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_voltageLoaded;
}

// Returns a copy of all series, which the caller can read without the lock and which a later
// import does not alter. With many vertices and steps this is costly, so it is better fetched once
// than per value.
std::vector<std::map<int32_t, float>> SWCManager::GetVoltages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_voltages;
}

glm::vec2 SWCManager::GetVoltageRange() const
{
    // Both ends are read under the same lock and so belong to the same import.
    std::lock_guard<std::mutex> lock(m_mutex);
    return glm::vec2(m_voltageMin, m_voltageMax);
}
