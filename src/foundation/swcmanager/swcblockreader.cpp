#include "foundation/swcmanager/swcblockreader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>

#include "foundation/swcmanager/swcmanagerdetail.h"

namespace SWCImport
{
namespace
{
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
} // namespace

// The shortest text that reads back as the float ("1e+12", "0.25").
std::string Shortest(float value)
{
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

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
} // namespace SWCImport
