#include "foundation/swcmanager/swckeyorderwriter.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/swcmanager/swcmanagerdetail.h"
#include "logging.h"
#include "projectfileio/tracestore.h"

namespace SWCImport
{
namespace
{
// Where a number's decimal text sorts among others, bytewise, as one integer: the texts of
// numbers that are not negative compare as their digits scaled to 19 places, the shorter first
// at a tie ("1" < "10" < "11" < "2"); a negative number's text ("-3") comes before them, and
// among those by its digits the same way.
unsigned __int128 TextOrder(int64_t value)
{
    const bool negative = value < 0;
    const uint64_t magnitude = negative ? 0 - uint64_t(value) : uint64_t(value);
    unsigned digits = 1;
    for (uint64_t m = magnitude; m >= 10; m /= 10)
        ++digits;
    uint64_t scaled = magnitude; // below 10^19 after scaling, so within 64 bits
    for (unsigned d = digits; d < 19; ++d)
        scaled *= 10;
    return (unsigned __int128)(negative ? 0 : 1) << 69 | (unsigned __int128)scaled << 5 | digits;
}

// The records of parsed files in the order of their keys, each given by its line's number among
// the lines of all files one after another (base: where each file's lines begin): the vertices
// ("swcVertices::ID", by ID's text) first, and from them the edges ("edge::P-C", by P's text,
// then C's), which take longer to order and can be ordered while the vertices are stored.
class KeyOrder
{
public:
    KeyOrder(const std::vector<ParsedFile>& files, const std::vector<size_t>& base)
        : m_files(files), m_base(base)
    {
        // The vertex lines of all files by ascending id: each file's are, and a later file's ids
        // follow the earlier files' ids.
        std::vector<size_t> ascending;
        size_t vertexCount = 0;
        for (const ParsedFile& file : files)
            vertexCount += file.records.vertexLines.size();
        ascending.reserve(vertexCount);
        for (size_t f = 0; f < files.size(); ++f)
            for (size_t i : files[f].records.vertexLines)
                ascending.push_back(base[f] + i);
        const size_t count = ascending.size();
        m_lo = Id(ascending.front());
        m_hi = Id(ascending.back());
        m_dense = (m_lo == 0 || m_lo == 1) && uint64_t(m_hi - m_lo) == count - 1;
        if (!m_dense)
        {
            // Ids with gaps: sorted by their texts.
            std::vector<At> sorted;
            sorted.reserve(count);
            for (size_t where : ascending)
                sorted.push_back({TextOrder(Id(where)), 0, where});
            std::sort(sorted.begin(), sorted.end(), Less);
            m_vertices.reserve(count);
            for (const At& at : sorted)
                m_vertices.push_back(at.where);
            return;
        }
        // Ids lo..hi without a gap (numbered from 0 or 1, as tracing programs number them): their
        // texts in order by walking the decimal tree ("0", "1", "10", "100", ..., "11", ...), with
        // no sort.
        m_vertices.reserve(count);
        if (m_lo == 0)
            m_vertices.push_back(ascending[0]);
        for (int64_t value = 1, emitted = 0; emitted < m_hi; ++emitted)
        {
            m_vertices.push_back(ascending[size_t(value - m_lo)]);
            if (value <= m_hi / 10)
                value *= 10;
            else
            {
                while (value % 10 == 9 || value + 1 > m_hi)
                    value /= 10;
                ++value;
            }
        }
    }

    const std::vector<size_t>& Vertices() const { return m_vertices; }

    // The edges' lines in key order. Reads the files and the vertices' order only, so it can run
    // on another thread while the vertices are stored.
    std::vector<size_t> Edges() const
    {
        const std::vector<ParsedFile>& files = m_files;
        const std::vector<size_t>& base = m_base;
        std::vector<size_t> edges;
        // The edges of file f: its lines with a parent, but for those that give a pair again.
        const auto forEachEdge = [&](size_t f, const auto& use) {
            const std::vector<SWCLine>& lines = files[f].lines;
            const std::vector<bool>& again = files[f].records.again;
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].parent != -1 && (again.empty() || !again[i]))
                    use(i);
        };
        size_t edgeCount = 0;
        for (size_t f = 0; f < files.size(); ++f)
            forEachEdge(f, [&](size_t) { ++edgeCount; });
        if (!m_dense)
        {
            std::vector<At> sorted;
            sorted.reserve(edgeCount);
            for (size_t f = 0; f < files.size(); ++f)
                forEachEdge(f, [&](size_t i) {
                    const SWCLine& l = files[f].lines[i];
                    sorted.push_back(
                        {TextOrder(l.parent + files[f].shift), TextOrder(l.id + files[f].shift), base[f] + i});
                });
            std::sort(sorted.begin(), sorted.end(), Less);
            edges.reserve(edgeCount);
            for (const At& at : sorted)
                edges.push_back(at.where);
            return edges;
        }
        // The edges grouped by parent, each parent's few children sorted, the parents taken in
        // the vertices' order; parents outside lo..hi sorted on their own and merged in.
        const int64_t lo = m_lo, hi = m_hi;
        const size_t count = m_vertices.size();
        std::vector<size_t> start(count + 1, 0), outside;
        for (size_t f = 0; f < files.size(); ++f)
            forEachEdge(f, [&](size_t i) {
                const int64_t parent = files[f].lines[i].parent + files[f].shift;
                if (parent >= lo && parent <= hi)
                    ++start[size_t(parent - lo) + 1];
                else
                    outside.push_back(base[f] + i);
            });
        std::partial_sum(start.begin(), start.end(), start.begin());
        std::vector<size_t> children(start.back()), next(start.begin(), start.end() - 1);
        for (size_t f = 0; f < files.size(); ++f)
            forEachEdge(f, [&](size_t i) {
                const int64_t parent = files[f].lines[i].parent + files[f].shift;
                if (parent >= lo && parent <= hi)
                    children[next[size_t(parent - lo)]++] = base[f] + i;
            });
        next.clear();
        next.shrink_to_fit();
        const auto childText = [&](size_t where) { return TextOrder(Line(where).id + Shift(where)); };
        const auto parentText = [&](size_t where) { return TextOrder(Line(where).parent + Shift(where)); };
        std::sort(outside.begin(), outside.end(), [&](size_t a, size_t b) {
            const auto pa = parentText(a), pb = parentText(b);
            return pa != pb ? pa < pb : childText(a) < childText(b);
        });
        edges.reserve(edgeCount);
        size_t j = 0;
        for (size_t where : m_vertices)
        {
            const int64_t parent = Id(where);
            if (j < outside.size())
            {
                const unsigned __int128 text = TextOrder(parent);
                while (j < outside.size() && parentText(outside[j]) < text)
                    edges.push_back(outside[j++]);
            }
            const size_t k = size_t(parent - lo);
            if (start[k + 1] - start[k] > 1)
                std::sort(children.begin() + ptrdiff_t(start[k]), children.begin() + ptrdiff_t(start[k + 1]),
                          [&](size_t a, size_t b) { return childText(a) < childText(b); });
            edges.insert(edges.end(), children.begin() + ptrdiff_t(start[k]),
                         children.begin() + ptrdiff_t(start[k + 1]));
        }
        edges.insert(edges.end(), outside.begin() + ptrdiff_t(j), outside.end());
        return edges;
    }

private:
    struct At
    {
        unsigned __int128 first, second;
        size_t where;
    };
    static bool Less(const At& a, const At& b)
    {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    }

    size_t FileOf(size_t where) const
    {
        return size_t(std::upper_bound(m_base.begin(), m_base.end(), where) - m_base.begin()) - 1;
    }
    const SWCLine& Line(size_t where) const
    {
        const size_t f = FileOf(where);
        return m_files[f].lines[where - m_base[f]];
    }
    int64_t Shift(size_t where) const { return m_files[FileOf(where)].shift; }
    int64_t Id(size_t where) const { return Line(where).id + Shift(where); }

    const std::vector<ParsedFile>& m_files;
    const std::vector<size_t>& m_base;
    std::vector<size_t> m_vertices;
    int64_t m_lo = 0, m_hi = 0;
    bool m_dense = false;
};
} // namespace

bool WriteFiles(ProjectIO::DBAccessor& db, const std::vector<ParsedFile>& files, const char* what,
                const MakeVertex& vertex)
{
    ProjectIO::TraceStore::Replacement replacement(db, what);
    if (!replacement.Begin())
        return false;
    ProjectIO::DBBatchWriter& writer = replacement.Writer();
    bool good = true;
    // The lines of all files numbered one after another.
    std::vector<size_t> base{0};
    for (const ParsedFile& file : files)
        base.push_back(base.back() + file.lines.size());
    const auto lineAt = [&](size_t where) -> std::pair<const ParsedFile&, const SWCLine&> {
        const size_t f = size_t(std::upper_bound(base.begin(), base.end(), where) - base.begin()) - 1;
        return {files[f], files[f].lines[where - base[f]]};
    };
    const KeyOrder order(files, base);
    // The edges are ordered on a thread of their own while the vertices are stored.
    std::vector<size_t> edgeOrder;
    std::exception_ptr edgeFailure;
    std::thread edgeSorter([&] {
        try
        {
            edgeOrder = order.Edges();
        }
        catch (...)
        {
            edgeFailure = std::current_exception();
        }
    });
    struct Join
    {
        std::thread& thread;
        ~Join()
        {
            if (thread.joinable())
                thread.join();
        }
    } join{edgeSorter};
    std::string key;
    const std::string vertexPrefix = replacement.Prefix() + ProjectIO::TraceStore::kVertexRecords;
    const std::vector<size_t>& vertexOrder = order.Vertices();
    for (size_t k = vertexOrder.size(); good && k-- > 0;)
    {
        const auto [file, l] = lineAt(vertexOrder[k]);
        const SWCP::Vertex v = vertex(l, file.shift);
        char value[SWCDetail::kVertexBytes];
        SWCDetail::PackVertex(v, value);
        char number[24];
        key.assign(vertexPrefix).append(number, std::to_chars(number, number + sizeof number, v.id).ptr);
        good = writer.Put(key, std::string_view(value, sizeof value));
    }
    edgeSorter.join();
    if (edgeFailure)
        std::rethrow_exception(edgeFailure);
    const std::string edgePrefix = replacement.Prefix() + ProjectIO::TraceStore::kEdgeRecords;
    for (size_t k = edgeOrder.size(); good && k-- > 0;)
    {
        const auto [file, l] = lineAt(edgeOrder[k]);
        const SWCP::Edge e{l.parent + file.shift, l.id + file.shift}; // checked as the file was read
        char value[16];
        std::memcpy(value, &e.idParent, 8);
        std::memcpy(value + 8, &e.idChild, 8);
        char number[48];
        char* end = std::to_chars(number, number + 20, e.idParent).ptr;
        *end++ = '-';
        end = std::to_chars(end, number + sizeof number, e.idChild).ptr;
        key.assign(edgePrefix).append(number, end);
        good = writer.Put(key, std::string_view(value, sizeof value));
    }
    // A refused write ends the writing: the commit reports it and drops what was written.
    if (!replacement.Commit())
        return false;
    Print(PRINT_INFO, "%s: %zu vertices and %zu edges stored", what, vertexOrder.size(), edgeOrder.size());
    return true;
}
} // namespace SWCImport
