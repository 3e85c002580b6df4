// SWCManager: the trace imports (SWC files, Vaa3D SWC, NEURON HOC, a graph value, MouseLight
// neuron JSON, voltage series). Every file is parsed whole before anything is stored, so a file
// that cannot be read or parsed leaves the stored trace as it was. The SWC imports then store
// their records in write batches of a few MiB, in descending key order (a trace of millions of
// vertices in seconds, within a few times the file's size in memory); the others in one batch.
// What an SWC file holds beyond a tree (an id given again, a parent that is not in the file, a
// loop) is imported as the file holds it and reported once per file; the trace manager copes
// with such records where it reads them (InjectDB).
#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include <json/json.h>

#include "configsettings/configmanager.h"
#include "foundation/swcmanager/hocreader.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/swcmanager/swcmanagerdetail.h"
#include "logging.h"
#include "misc/jsonparse.h"
#include "misc/textnumbers.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace
{
using Batch = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A parse failure: why, and the line it names (0: the line being read).
struct ParseError
{
    std::string message;
    size_t line = 0;
};

// The columns of an SWC line: the words between runs of blanks and tabs, so that columns
// aligned with several blanks, a line that starts with blanks and a blank before the line end
// read as the plain form does. The first seven are kept; further words are not read.
struct Columns
{
    static constexpr size_t kKept = 7;
    std::string_view words[kKept];
    size_t count = 0;

    explicit Columns(std::string_view line)
    {
        const char* at = line.data();
        const char* const end = at + line.size();
        while (count < kKept)
        {
            while (at < end && (*at == ' ' || *at == '\t'))
                ++at;
            if (at == end)
                break;
            const char* const start = at;
            while (at < end && *at != ' ' && *at != '\t')
                ++at;
            words[count++] = std::string_view(start, size_t(at - start));
        }
    }
};

// The lines of a piece of an SWC file in memory that ends at a line end or at the file's end:
// ended by LF with any CRs right before it (LF, CR LF, CR CR LF as some converters write, one
// line end each, as grep and NEURON count lines) or by a CR alone (files of old Mac programs).
class LineCursor
{
public:
    LineCursor(const char* begin, const char* end) : m_at(begin), m_end(end) {}

    bool Next(std::string_view& line)
    {
        if (m_at == m_end)
            return false;
        if (!m_lf || m_lf < m_at) // the LF found last is behind: the next one (one search per LF)
        {
            const void* const lf = std::memchr(m_at, '\n', size_t(m_end - m_at));
            m_lf = lf ? static_cast<const char*>(lf) : m_end;
        }
        const void* const found = std::memchr(m_at, '\r', size_t(m_lf - m_at));
        if (!found)
        {
            line = std::string_view(m_at, size_t(m_lf - m_at));
            m_at = m_lf == m_end ? m_end : m_lf + 1;
            return true;
        }
        const char* const cr = static_cast<const char*>(found);
        const char* crs = cr;
        while (crs < m_end && *crs == '\r')
            ++crs;
        line = std::string_view(m_at, size_t(cr - m_at));
        m_at = crs < m_end && *crs == '\n' ? crs + 1 : cr + 1;
        return true;
    }

private:
    const char* m_at;
    const char* const m_end;
    const char* m_lf = nullptr; // the next LF at or after m_at, or m_end (nullptr: not searched yet)
};

// Where in [begin, end) a piece may end so that its lines read as the whole file's do: after an
// LF, or after a CR alone (followed by a byte that is neither CR nor LF). The last such place,
// or nullptr.
const char* LastLineEnd(const char* begin, const char* end)
{
    const void* const found = begin < end ? memrchr(begin, '\n', size_t(end - begin)) : nullptr;
    const char* const lf = static_cast<const char*>(found);
    for (const char* p = end - 1; p - 1 >= (lf ? lf + 1 : begin); --p)
        if (p[-1] == '\r' && *p != '\r' && *p != '\n')
            return p;
    return lf ? lf + 1 : nullptr;
}

// The first such place at or after at (a search for an LF), or limit.
const char* NextLineEnd(const char* at, const char* limit)
{
    const void* const lf = at < limit ? std::memchr(at, '\n', size_t(limit - at)) : nullptr;
    return lf ? static_cast<const char*>(lf) + 1 : limit;
}

// "PATH line N: WHAT", or "PATH: WHAT" for what concerns no line (line 0).
std::string Describe(const boost::filesystem::path& path, size_t line, const std::string& what)
{
    return path.string() + (line ? " line " + std::to_string(line) : std::string()) + ": " + what;
}

std::string Quoted(std::string_view piece)
{
    return SWCDetail::OneLine(std::string(piece));
}

// The leading decimal number of a piece the way atoll reads it: 0 when there is none, the
// nearest 64-bit number for one beyond 64 bits.
int64_t LenientInt64(std::string_view piece)
{
    return std::strtoll(std::string(piece).c_str(), nullptr, 10);
}

// The numbers of the columns. The common forms ("12", "-3", "1.25", "4e-3") are read with
// std::from_chars, which is exact and does not depend on the locale; every other form, and a
// result that is zero, subnormal or not finite, is read by TextNumbers, which decides what is a
// number and what is out of range. Both read a decimal text to the same nearest value.
bool Int64Column(std::string_view piece, int64_t& value)
{
    const char* const end = piece.data() + piece.size();
    const auto [stop, error] = std::from_chars(piece.data(), end, value);
    if (error == std::errc() && stop == end)
        return true;
    return TextNumbers::ParseInt64(piece, value);
}

bool FloatColumn(std::string_view piece, float& value)
{
    const char* const end = piece.data() + piece.size();
    const auto [stop, error] = std::from_chars(piece.data(), end, value);
    if (error == std::errc() && stop == end)
    {
        if (std::isnormal(value))
            return true;
        // Zero written as zero ("0", "-0.000", "0e5"): no digit but 0 before any exponent.
        if (value == 0.0f)
        {
            const size_t exponent = piece.find_first_of("eE");
            if (piece.substr(0, exponent).find_first_of("123456789") == std::string_view::npos)
                return true;
        }
    }
    return TextNumbers::ParseFloat(piece, value);
}

int64_t StrictInt64(std::string_view piece, const char* column)
{
    int64_t value = 0;
    if (!Int64Column(piece, value))
        throw ParseError{std::string("the ") + column + " \"" + Quoted(piece) + "\" is not a number"};
    return value;
}

int32_t StrictInt32(std::string_view piece, const char* column)
{
    int64_t value = 0;
    if (!Int64Column(piece, value) || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        throw ParseError{std::string("the ") + column + " \"" + Quoted(piece) + "\" is not a 32-bit number"};
    return int32_t(value);
}

float StrictFloat(std::string_view piece, const char* column)
{
    float value = 0.0f;
    if (!FloatColumn(piece, value))
        throw ParseError{std::string("the ") + column + " \"" + Quoted(piece) + "\" is not a number in range"};
    return value;
}

std::string_view Piece(const Columns& columns, size_t i, const char* column)
{
    if (i >= columns.count)
        throw ParseError{std::string("the ") + column + " column is missing"};
    return columns.words[i];
}

constexpr float kMaxMagnitude = TextNumbers::kMaxCoordinate;

// The shortest text that reads back as the float ("1e+12", "0.25").
std::string Shortest(float value)
{
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

float Coordinate(std::string_view piece, const char* column)
{
    const float value = StrictFloat(piece, column);
    if (std::fabs(value) > kMaxMagnitude)
        throw ParseError{std::string("the ") + column + " " + Quoted(piece) + " is beyond +-2^40"};
    return value;
}

// A radius within +-2^40. A negative one (NeuroMorpho.Org holds files with a few) is kept by the
// caller as 0, the radius the drawing, the hover test and the exports can use.
float Radius(std::string_view piece)
{
    const float value = StrictFloat(piece, "radius");
    if (std::fabs(value) > kMaxMagnitude)
        throw ParseError{"the radius " + Quoted(piece) + " is beyond +-2^40"};
    return value;
}

// One vertex line of an SWC file, as read.
struct SWCLine
{
    int64_t id = 0;
    int64_t parent = -1;
    glm::vec3 p{0.0f};
    float radius = 0.0f; // 0 for a negative radius of the file
    int32_t type = 0;
    uint32_t flags = 0;
    size_t line = 0;

    static constexpr uint32_t kNegativeRadius = 1; // the file's radius was negative
    static constexpr uint32_t kLooseType = 2;      // the type was no whole 32-bit number (Vaa3D's import)
};

// The seven columns of a vertex line: id type x y z radius parent. lenientType: the type is
// read as atoi does (Vaa3D's files), otherwise it must be a number.
SWCLine ReadColumns(const Columns& pieces, size_t lineNumber, bool lenientType)
{
    SWCLine l;
    l.line = lineNumber;
    l.id = StrictInt64(Piece(pieces, 0, "id"), "id");
    if (lenientType)
    {
        const std::string_view type = Piece(pieces, 1, "type");
        int64_t value = 0;
        if (!Int64Column(type, value) || value < std::numeric_limits<int32_t>::min() ||
            value > std::numeric_limits<int32_t>::max())
        {
            l.flags |= SWCLine::kLooseType;
            value = std::clamp<int64_t>(LenientInt64(type), std::numeric_limits<int32_t>::min(),
                                        std::numeric_limits<int32_t>::max());
        }
        l.type = int32_t(value);
    }
    else
        l.type = StrictInt32(Piece(pieces, 1, "type"), "type");
    l.p.x = Coordinate(Piece(pieces, 2, "x"), "x");
    l.p.y = Coordinate(Piece(pieces, 3, "y"), "y");
    l.p.z = Coordinate(Piece(pieces, 4, "z"), "z");
    l.radius = Radius(Piece(pieces, 5, "radius"));
    if (l.radius < 0.0f)
    {
        l.flags |= SWCLine::kNegativeRadius;
        l.radius = 0.0f;
    }
    l.parent = StrictInt64(Piece(pieces, 6, "parent"), "parent");
    return l;
}

// Ids are not negative (-1 is the parent of a root).
void CheckIds(const std::vector<SWCLine>& lines)
{
    for (const SWCLine& l : lines)
        if (l.id < 0)
            throw ParseError{"the id " + std::to_string(l.id) + " is negative", l.line};
}

// What a file holds beyond a tree, all of it imported as it stands: ids given again (the later
// line's vertex record replaces the earlier one), parents that are no id of the file (the edge
// is stored all the same) and edges that close a loop (a parent chain that comes back, a vertex
// its own parent, a vertex given again under another parent). Counts with the first line of each.
struct Irregular
{
    size_t repeated = 0, repeatedLine = 0;
    size_t absentParents = 0, absentLine = 0;
    size_t loops = 0, loopLine = 0;
    // Values read otherwise than the file writes them, and lines not used.
    size_t negativeRadii = 0, negativeLine = 0;
    size_t looseTypes = 0, looseLine = 0;
    size_t lateOffsets = 0, lateOffsetLine = 0;
};

void Note(size_t& count, size_t& first, size_t line)
{
    if (count++ == 0)
        first = line;
}

// Where a reading stands at a line boundary: before the first vertex line (the SWC import's
// header, where "# OFFSET" lines count; the Vaa3D import's "#" header) or after it, and the
// offset read so far.
struct ReadState
{
    bool header = true;
    glm::vec3 offset{0.0f};
};

// One piece of a file, read on a thread of its own from the state it is assumed to start in.
struct Part
{
    const char* begin = nullptr;
    const char* end = nullptr;
    bool fileStart = false; // the piece opens the file (a UTF-8 byte-order mark may come first)
    ReadState start, state; // at its start, and at its end (or at its error)
    std::vector<SWCLine> lines; // numbered within the piece, from 1
    size_t lineCount = 0;
    size_t lateOffsets = 0, lateOffsetLine = 0;
    std::optional<ParseError> error; // the first line that does not read (within the piece)
    std::exception_ptr failure; // anything else (no memory)
};

// Reads the lines of a piece: for the SWC import blank lines and "#" comments anywhere, an
// "# OFFSET x y z" line (indented or not) before the first vertex line setting the offset (the
// last one holds), one after it noted; for the Vaa3D import "#" lines before the first data
// line, then every line a vertex line.
void ReadPart(Part& part, bool vaa3d)
{
    part.state = part.start;
    part.lines.clear();
    part.lineCount = 0;
    part.lateOffsets = part.lateOffsetLine = 0;
    part.error.reset();
    part.failure = nullptr;
    try
    {
        LineCursor cursor(part.begin, part.end);
        std::string_view line;
        while (cursor.Next(line))
        {
            const size_t number = ++part.lineCount;
            if (number == 1 && part.fileStart && line.substr(0, 3) == "\xEF\xBB\xBF")
                line.remove_prefix(3);
            try
            {
                if (vaa3d)
                {
                    if (part.state.header && !line.empty() && line[0] == '#')
                        continue;
                    part.state.header = false;
                    part.lines.push_back(ReadColumns(Columns(line), number, true));
                    continue;
                }
                size_t first = 0;
                while (first < line.size() &&
                       (line[first] == ' ' || line[first] == '\t' || line[first] == '\v' || line[first] == '\f'))
                    ++first;
                if (first == line.size())
                    continue;
                if (line[first] == '#')
                {
                    if (line.substr(first, 8) != "# OFFSET")
                        continue;
                    if (!part.state.header)
                    {
                        Note(part.lateOffsets, part.lateOffsetLine, number);
                        continue;
                    }
                    const Columns pieces(line);
                    part.state.offset = glm::vec3(Coordinate(Piece(pieces, 2, "offset x"), "offset x"),
                                                  Coordinate(Piece(pieces, 3, "offset y"), "offset y"),
                                                  Coordinate(Piece(pieces, 4, "offset z"), "offset z"));
                    continue;
                }
                part.state.header = false;
                part.lines.push_back(ReadColumns(Columns(line), number, false));
            }
            catch (ParseError& e)
            {
                e.line = e.line ? e.line : number;
                part.error = std::move(e);
                return;
            }
        }
    }
    catch (...)
    {
        part.failure = std::current_exception();
    }
}

// What a whole file holds: its vertex lines in file order (numbered from 1), the state after
// its last line, and the "# OFFSET" lines after vertex lines.
struct FileRead
{
    std::vector<SWCLine> lines;
    ReadState state;
    size_t lateOffsets = 0, lateOffsetLine = 0;
    size_t lineCount = 0;
    bool anyBytes = false;
};

// Reads an SWC file from its start in blocks of 16 MiB, each cut after its last whole line and
// read in pieces of at least 1 MiB on several threads: every piece but a block's first is read
// as if a vertex line came before it, and read again in order when none did (a header longer
// than a piece). The first line that does not read is thrown (ParseError, with its line).
void ReadSWCFile(std::istream& in, uintmax_t fileBytes, bool vaa3d, FileRead& out)
{
    constexpr size_t kBlock = size_t(16) << 20, kPartBytes = size_t(1) << 20;
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<char> buffer(kBlock);
    size_t have = 0, lineBase = 0, bytesRead = 0;
    bool eof = false, fileStart = true;
    ReadState state;
    while (true)
    {
        if (!eof && have < buffer.size())
        {
            const size_t wanted = buffer.size() - have;
            in.read(buffer.data() + have, std::streamsize(wanted));
            const size_t got = size_t(in.gcount());
            if (in.bad())
                throw ParseError{"the file could not be read to its end"};
            have += got;
            out.anyBytes = out.anyBytes || got > 0;
            eof = got < wanted;
        }
        if (have == 0)
            break;
        const char* const begin = buffer.data();
        const char* const end = begin + have;
        const char* const cut = eof ? end : LastLineEnd(begin, end);
        if (!cut)
        {
            buffer.resize(buffer.size() * 2); // a line longer than the block
            continue;
        }
        const size_t count = std::clamp<size_t>(size_t(cut - begin) / kPartBytes, 1, threads);
        std::vector<Part> parts(count);
        const char* at = begin;
        for (size_t i = 0; i < count; ++i)
        {
            parts[i].begin = at;
            parts[i].end = i + 1 == count ? cut : std::max(at, NextLineEnd(begin + size_t(cut - begin) / count * (i + 1), cut));
            parts[i].fileStart = fileStart && i == 0;
            parts[i].start = i == 0 ? state : ReadState{false, glm::vec3(0.0f)};
            at = parts[i].end;
        }
        if (count == 1)
            ReadPart(parts[0], vaa3d);
        else
        {
            std::vector<std::thread> workers;
            workers.reserve(count);
            try
            {
                for (Part& part : parts)
                    workers.emplace_back([&part, vaa3d] { ReadPart(part, vaa3d); });
            }
            catch (...)
            {
                for (std::thread& worker : workers)
                    worker.join();
                throw;
            }
            for (std::thread& worker : workers)
                worker.join();
        }
        for (Part& part : parts)
        {
            if (state.header && !part.start.header)
            {
                part.start = state;
                ReadPart(part, vaa3d);
            }
            if (part.failure)
                std::rethrow_exception(part.failure);
            if (part.error)
                throw ParseError{part.error->message, lineBase + part.error->line};
            if (part.lateOffsets && !out.lateOffsets)
                out.lateOffsetLine = lineBase + part.lateOffsetLine;
            out.lateOffsets += part.lateOffsets;
            if (out.lines.capacity() < out.lines.size() + part.lines.size())
                out.lines.reserve(std::max(out.lines.size() + part.lines.size(), out.lines.capacity() * 2));
            for (SWCLine& l : part.lines)
            {
                l.line += lineBase;
                out.lines.push_back(l);
            }
            std::vector<SWCLine>().swap(part.lines);
            lineBase += part.lineCount;
            // A piece read after the first vertex line leaves the offset as it stood.
            state = ReadState{part.state.header, part.start.header ? part.state.offset : state.offset};
        }
        bytesRead += size_t(cut - begin);
        // After the first block, room for as many lines as the rest of the file will likely hold.
        if (fileStart && fileBytes > bytesRead && !out.lines.empty())
        {
            const double perByte = double(out.lines.size()) / double(bytesRead);
            out.lines.reserve(size_t(perByte * double(fileBytes) * 1.02) + 1024);
        }
        fileStart = false;
        have = size_t(end - cut);
        std::memmove(buffer.data(), cut, have);
        if (eof && have == 0)
            break;
    }
    if (out.lines.capacity() > out.lines.size() + out.lines.size() / 8)
        out.lines.shrink_to_fit();
    out.state = state;
    out.lineCount = lineBase;
}

// The records one file's lines give: the line of each id's vertex (the last line with the id),
// the lines that give a (parent, id) pair again (the edge is stored from the first line with the
// pair: KeyOrder::Edges), and what the file holds beyond a tree. Sorted arrays and a union-find
// over the ids' ranks, so that a file of millions of lines takes a few array passes and no node
// per line.
struct FileRecords
{
    std::vector<size_t> vertexLines;
    Irregular found;
    // For the search for parents not in the file and loops (FindLoose): each id once, ascending
    // (empty when the lines' own ids ascend), whether they run without a gap, the lines that give
    // a (parent, id) pair again, and the union-find's room.
    std::vector<int64_t> ids;
    bool dense = false;
    std::vector<bool> again;
    std::vector<size_t> up;
};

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
    for (size_t i = 1; i < n && ascending; ++i)
        ascending = lines[i - 1].id < lines[i].id;
    size_t unique = n;
    if (ascending)
    {
        out.vertexLines.resize(n);
        std::iota(out.vertexLines.begin(), out.vertexLines.end(), size_t(0));
        out.dense = n && uint64_t(lines.back().id) - uint64_t(lines.front().id) == n - 1;
    }
    else
    {
        std::vector<size_t> order(n);
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lines[a].id < lines[b].id; });
        for (size_t i = 0; i < n;)
        {
            size_t j = i + 1;
            while (j < n && lines[order[j]].id == lines[order[i]].id)
                ++j;
            if (j - i > 1)
            {
                found.repeated += j - i - 1;
                const size_t second = lines[order[i + 1]].line;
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
        out.again.assign(n, false);
        std::vector<size_t> order;
        for (size_t i = 0; i < n; ++i)
            if (lines[i].parent != -1)
                order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return std::pair(lines[a].parent, lines[a].id) < std::pair(lines[b].parent, lines[b].id);
        });
        for (size_t k = 1; k < order.size(); ++k)
            out.again[order[k]] = lines[order[k]].parent == lines[order[k - 1]].parent &&
                                  lines[order[k]].id == lines[order[k - 1]].id;
    }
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
    const bool byLines = records.ids.empty();
    const size_t unique = records.up.size();
    const auto idAt = [&](size_t r) { return byLines ? lines[r].id : records.ids[r]; };
    const auto rank = [&](int64_t id) -> std::optional<size_t> {
        if (unique == 0)
            return std::nullopt;
        const int64_t lo = idAt(0), hi = idAt(unique - 1);
        if (id < lo || id > hi)
            return std::nullopt;
        if (records.dense)
            return size_t(uint64_t(id) - uint64_t(lo));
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
        if (!records.again.empty() && records.again[i])
            continue;
        const size_t a = root(*parent), b = root(*rank(l.id));
        if (a == b)
            Note(found.loops, found.loopLine, l.line);
        else
            up[a] = b;
    }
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

int64_t Shifted(int64_t id, int64_t shift)
{
    int64_t out = 0;
    if (__builtin_add_overflow(id, shift, &out))
        throw ParseError{"the id " + std::to_string(id) + " shifted after the earlier files does not fit 64 bits"};
    return out;
}

// One parsed SWC file and how its records are stored.
struct ParsedFile
{
    boost::filesystem::path path;
    std::vector<SWCLine> lines;
    FileRecords records;
    int64_t shift = 0;
};

// Runs FindLoose for every file on a thread of its own while the records are written, and waits
// for it when it goes.
class LooseSearch
{
public:
    explicit LooseSearch(std::vector<ParsedFile>& files)
        : m_thread([&files] {
              for (ParsedFile& file : files)
                  FindLoose(file.lines, file.records);
          })
    {
    }
    ~LooseSearch() { Wait(); }
    void Wait()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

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

// The records of parsed files, stored in write batches in descending key order (the vertices,
// then the edges): the stored vertices and edges deleted first. Each of the store's in-memory
// tables then holds a run of keys that no other table's run overlaps, so the tables are written
// once and not merged again and again; and each record goes in before every record there, which
// the in-memory table (a skip list) finds with one comparison per level, where a record after
// every other takes about three per level (a third of the store's work per record).
// vertex(line, shift) gives the stored vertex of a line. The batches are atomic one by one only:
// a store that refuses one (a full disk) keeps the batches before it, and the caller is told so;
// LevelDB then refuses every later write, so nothing could be undone.
template <typename MakeVertex>
bool WriteFiles(ProjectIO::DBAccessor& db, const std::vector<ParsedFile>& files, const char* what,
                const MakeVertex& vertex)
{
    ProjectIO::DBBatchWriter writer(db);
    bool good = writer.DeleteWithFullPrefix(db.FullKey("edge::")) &&
                writer.DeleteWithFullPrefix(db.FullKey("swcVertices::"));
    const size_t deleted = writer.Written();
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
    const std::string vertexPrefix = db.FullKey("swcVertices::");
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
    const std::string edgePrefix = db.FullKey("edge::");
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
    const size_t vertices = vertexOrder.size(), edges = edgeOrder.size();
    good = good && writer.Finish();
    if (!good)
    {
        if (writer.Written() == 0)
            Print(PRINT_ERROR, "%s: the project store refused the records; nothing was changed", what);
        else
            Print(PRINT_ERROR,
                  "%s: the project store refused the records after %zu changes were written; the stored trace is "
                  "incomplete",
                  what, writer.Written());
        return false;
    }
    Print(PRINT_INFO, "%s: %zu vertices and %zu edges stored (%zu old records deleted)", what, vertices, edges,
          deleted);
    return true;
}
} // namespace

namespace
{
// Records of one import, gathered before anything is stored: one per key, a later record
// with the key of an earlier one taking its place.
struct Records
{
    std::vector<SWCP::Vertex> vertices; // stored units
    std::vector<SWCP::Edge> edges;
    std::vector<SWCManager::SectionMapping> sections;
    std::map<int64_t, size_t> vertexAt;
    std::set<std::pair<int64_t, int64_t>> edgeKeys;

    void AddVertex(const SWCP::Vertex& v)
    {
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

// Puts every record into a batch, after deleting the stored vertices and edges when replacing.
bool WriteRecords(ProjectIO::DBAccessor& db, const Records& records, bool replace, const char* what)
{
    Batch batch;
    if (replace)
        for (const char* prefix : {"edge::", "swcVertices::"})
        {
            std::vector<std::pair<std::string, std::string>> old;
            if (!db.GetAllRawWithPrefix(db.FullKey(prefix), old))
            {
                Print(PRINT_ERROR, "%s: the stored trace could not be read; nothing was changed", what);
                return false;
            }
            for (auto& [key, value] : old)
                batch.emplace_back(std::move(key), std::nullopt);
        }
    for (const SWCP::Vertex& v : records.vertices)
        batch.emplace_back(db.FullKey(SWCDetail::VertexName(v.id)), SWCDetail::PackVertex(v));
    for (const SWCP::Edge& e : records.edges)
        batch.emplace_back(db.FullKey(SWCDetail::EdgeName(e.idParent, e.idChild)), SWCDetail::PackEdge(e));
    for (const SWCManager::SectionMapping& m : records.sections)
        batch.emplace_back(db.FullKey("sectionMapping::" + std::to_string(m.vertexId) + "-" + std::to_string(m.section)),
                           ProjectIO::StoreDetail::Encode(m));
    if (!db.WriteBatch(batch))
    {
        Print(PRINT_ERROR, "%s: the project store refused the records; nothing was changed", what);
        return false;
    }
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
        ParsedFile& file = files.emplace_back();
        file.path = path;
        std::vector<SWCLine>& lines = file.lines;
        glm::vec3 offset(0.0f);
        try
        {
            Irregular found;
            FileRead read;
            std::error_code sizeError;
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
                const int64_t smallest =
                    std::min_element(lines.begin(), lines.end(), [](auto& a, auto& b) { return a.id < b.id; })->id;
                int64_t gap = 0;
                if (__builtin_sub_overflow(*largest, smallest, &gap) || __builtin_add_overflow(gap, 1, &file.shift))
                    throw ParseError{"the ids do not fit 64 bits after the earlier files' ids"};
            }
            for (SWCLine& l : lines)
            {
                const int64_t id = Shifted(l.id, file.shift);
                if (l.parent != -1)
                    Shifted(l.parent, file.shift);
                const glm::vec3 shifted = l.p + offset;
                for (int axis = 0; axis < 3; ++axis)
                    if (!(std::fabs(shifted[axis]) <= kMaxMagnitude))
                        throw ParseError{std::string("the ") + "xyz"[axis] + " " + Shortest(l.p[axis]) +
                                             " moved by the offset " + Shortest(offset[axis]) + " is beyond +-2^40",
                                         l.line};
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
    LooseSearch loose(files);
    if (!WriteFiles(m_db, files, kWhat, vertex))
        return false;
    loose.Wait();
    for (const ParsedFile& file : files)
        ReportIrregular(kWhat, file.path, file.records.found);
    DeleteProofreadFile(projectName);
    return true;
}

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

bool SWCManager::IngestSWCGraph(const SWCP::Graph& graph, const ProjectIO::CoordinateFrame& frame)
{
    static const char* kWhat = "Trace graph import";
    if (!Attached(m_db, kWhat))
        return false;
    Records records;
    for (const SWCP::Vertex& in : graph.vertices)
    {
        SWCP::Vertex v = in;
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
    std::set<int64_t> taken;
    const auto number = [&](const Json::Value& sample, const char* key) -> const Json::Value& {
        const Json::Value& value = sample[key];
        if (!value.isNumeric())
            throw ParseError{std::string("the sample member \"") + key + "\" is missing or not a number"};
        return value;
    };
    const auto asInt64 = [&](const Json::Value& sample, const char* key) {
        const Json::Value& value = number(sample, key);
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
        if (!neurons.isNull() && !neurons.isArray())
            throw ParseError{"\"neurons\" is not an array"};
        int64_t count = 0;
        int64_t sum = 0;
        for (const Json::Value& neuron : neurons)
        {
            if (!neuron.isObject())
                throw ParseError{"a neuron is not an object"};
            std::vector<std::string> names = neuron.getMemberNames();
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
                        if (type < std::numeric_limits<int32_t>::min() || type > std::numeric_limits<int32_t>::max())
                            throw ParseError{"a structure identifier does not fit 32 bits"};
                        v.type = int32_t(type);
                        v.x = double(asFloat(sample, "x") - 5900.0f);
                        v.y = double(asFloat(sample, "y") - 4000.0f);
                        v.z = double(asFloat(sample, "z") - 6800.0f);
                        v.radius = name == "axon" ? 10.0f : 14.0f;
                        const int64_t parent = asInt64(sample, "parentNumber");
                        if (!taken.insert(v.id).second)
                            throw ParseError{"the sample id " + std::to_string(v.id) + " occurs twice"};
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
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error))
            files.push_back(it->path());
    if (error)
    {
        Print(PRINT_ERROR, "Voltage import: the folder %s cannot be listed: %s", folder.c_str(),
              error.message().c_str());
        return;
    }
    std::sort(files.begin(), files.end());
    float low = std::numeric_limits<float>::max();
    float high = std::numeric_limits<float>::lowest();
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
            values.push_back(v);
        }
        if (!good)
        {
            Print(PRINT_WARNING, "Voltage import: %s line %zu is not a number; the file is skipped",
                  file.string().c_str(), values.size());
            continue;
        }
        for (size_t j = 0; j < values.size(); ++j)
        {
            high = std::max(high, values[j]);
            low = std::min(low, values[j]);
            if (series.size() < j + 1)
                series.emplace_back();
            series[j][key] = values[j];
        }
    }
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

std::vector<std::map<int32_t, float>> SWCManager::GetVoltages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_voltages;
}

glm::vec2 SWCManager::GetVoltageRange() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return glm::vec2(m_voltageMin, m_voltageMax);
}
