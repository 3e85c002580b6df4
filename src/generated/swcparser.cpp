#include "generated/swcparser.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <limits>
#include <map>
#include <new>
#include <ostream>
#include <string_view>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "misc/numberlocale.h"

namespace
{
bool IsLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// The line ends in [begin, end), "\r\n" counted once.
int64_t CountLineEnds(const char* begin, const char* end)
{
    int64_t count = 0;
    for (const char* p = begin; p < end; ++p)
        if (*p == '\n' || *p == '\r')
        {
            ++count;
            if (*p == '\r' && p + 1 < end && p[1] == '\n')
                ++p;
        }
    return count;
}

// A double as the nearest float, with the values beyond the float range going to infinity as
// the IEEE rounding takes them (the plain conversion of such a value is undefined in C++).
float ToFloat(double value)
{
    if (std::isfinite(value) && std::fabs(value) > double(FLT_MAX))
    {
        // 2^128 - 2^103: half a unit above FLT_MAX, from where rounding gives infinity.
        const double overflow = 0x1.ffffffp127;
        const float big = std::fabs(value) >= overflow ? std::numeric_limits<float>::infinity() : FLT_MAX;
        return value < 0.0 ? -big : big;
    }
    return float(value);
}

void AddLines(int32_t& line, int64_t count)
{
    const int64_t sum = int64_t(line) + count;
    line = int32_t(sum > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : sum);
}

// The comment lines of one meta string: "#" and each piece between its line breaks, so that a
// string holding a line break cannot put text on a line of its own.
void WriteMeta(std::ostream& out, const std::string& text)
{
    size_t start = 0;
    for (;;)
    {
        const size_t end = text.find_first_of("\r\n", start);
        out << "#";
        out.write(text.data() + start,
                  std::streamsize((end == std::string::npos ? text.size() : end) - start));
        out << "\n";
        if (end == std::string::npos)
            return;
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
}
} // namespace

namespace SWCP
{
bool Parser::ReadSWC(const char* text, Graph& graph)
{
    if (!text)
        text = "";
    return Read(text, std::strlen(text), graph);
}

bool Parser::ReadSWC(std::istream& stream, Graph& graph)
{
    std::string text;
    try
    {
        char piece[4096];
        while (stream.read(piece, sizeof piece) || stream.gcount() > 0)
            text.append(piece, size_t(stream.gcount()));
    }
    catch (const std::bad_alloc&)
    {
        m_error << "Error: Not enough memory to read the stream\n";
        return false;
    }
    return Read(text.c_str(), text.size(), graph);
}

bool Parser::ReadSWCFromFile(const char* fileName, Graph& graph)
{
    const std::string name = fileName ? fileName : "";
    std::ifstream in(name, std::ios::binary);
    if (!fileName || !in)
    {
        m_error << "Error: Can not open file: " << name << "\n";
        return false;
    }
    std::vector<char> buffer;
    try
    {
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        in.seekg(0, std::ios::beg);
        if (size < 0)
        {
            m_error << "Error: Can not read file: " << name << "\n";
            return false;
        }
        buffer.resize(size_t(size) + 1);
        in.read(buffer.data(), size);
        if (in.gcount() != size)
        {
            m_error << "Error: Can not read file: " << name << "\n";
            return false;
        }
    }
    catch (const std::bad_alloc&)
    {
        m_error << "Error: Not enough memory to read file: " << name << "\n";
        return false;
    }
    buffer.back() = '\0';
    return Read(buffer.data(), buffer.size() - 1, graph);
}

std::string Parser::GetErrorMessage() const
{
    return m_error.str();
}

bool Parser::Read(const char* text, size_t length, Graph& graph)
{
    m_error.clear();
    graph.vertices.clear();
    graph.edges.clear();
    graph.meta.clear();
    graph.rootIDs.clear();

    const char* const end = text + length;
    // Room for one record per line, never more than the text can hold (a record takes seven
    // characters at least) and at most a million up front (a larger graph grows as it is read),
    // so that a text of blank lines costs no memory beyond itself.
    int64_t lines = CountLineEnds(text, end);
    if (length > 0 && !IsLineEnd(end[-1]))
        ++lines;
    const size_t room = size_t(std::min<int64_t>({lines + 1, int64_t(length / 7 + 1), int64_t(1) << 20}));
    graph.vertices.reserve(room);
    graph.edges.reserve(room);

    m_position = text;
    m_line = 1;
    const auto skipBlanks = [&]
    {
        while (m_position < end && (*m_position == ' ' || *m_position == '\t'))
            ++m_position;
    };
    // One field: the conversion must take a character at least; then the position moves behind
    // it and the spaces and tabs after it, and the line ends it skipped count.
    const auto field = [&](auto convert, auto& value)
    {
        char* after = nullptr;
        const auto read = convert(m_position, &after);
        if (!after || after == m_position)
            return false;
        value = read;
        AddLines(m_line, CountLineEnds(m_position, after));
        m_position = after;
        skipBlanks();
        return true;
    };
    const auto integer = [](const char* p, char** after) { return NumberLocale::StrToLL(p, after, 0); };
    const auto real = [](const char* p, char** after) { return NumberLocale::StrToD(p, after); };

    for (;;)
    {
        skipBlanks();
        if (m_position >= end)
            return true;
        const char c = *m_position;
        if (c == '\n' || c == '\r')
        {
            m_position += (c == '\r' && m_position + 1 < end && m_position[1] == '\n') ? 2 : 1;
            AddLines(m_line, 1);
            continue;
        }
        if (c == '#')
        {
            const char* start = m_position + 1;
            const char* stop = start;
            while (stop < end && !IsLineEnd(*stop))
                ++stop;
            graph.meta.emplace_back(start, size_t(stop - start));
            m_position = stop;
            if (m_position < end)
            {
                m_position += (*m_position == '\r' && m_position + 1 < end && m_position[1] == '\n') ? 2 : 1;
                AddLines(m_line, 1);
            }
            continue;
        }

        const int32_t recordLine = m_line;
        long long id = 0, type = 0, parent = 0;
        double x = 0.0, y = 0.0, z = 0.0, radius = 0.0;
        bool whole = false;
        if (field(integer, id))
        {
            if (!field(integer, type))
                m_error << "Error at line: " << recordLine
                        << ", wrong type. You need to specify a type as an integer value.\n";
            else if (!field(real, x) || !field(real, y) || !field(real, z))
                m_error << "Error at line: " << recordLine
                        << ", wrong coordinates. You need to specify coordinates as three double values.\n";
            else if (!field(real, radius))
                m_error << "Error at line: " << recordLine
                        << ", wrong radius. You need to specify a radius as a float value.\n";
            else if (!field(integer, parent))
                m_error << "Error at line: " << recordLine
                        << ", wrong parent. You need to specify an id of a perent, or -1 if there is no "
                           "parent.\n";
            else
                whole = true;
        }
        if (!whole)
        {
            if (m_position >= end)
                return true;
            m_error << "Error at line: " << recordLine << ", unexpected symbol:";
            m_error.put(*m_position);
            m_error << "\n";
            return false;
        }
        Vertex v;
        v.id = int64_t(id);
        v.x = x;
        v.y = y;
        v.z = z;
        v.radius = ToFloat(radius);
        v.type = int32_t(uint32_t(uint64_t(type)));
        v.visited = false;
        graph.vertices.push_back(v);
        if (parent == -1)
            graph.rootIDs.push_back(v.id);
        else
            graph.edges.push_back({int64_t(parent), v.id});
    }
}

bool Generator::Write(std::ostream& out, const Graph& graph)
{
    for (const std::string& text : graph.meta)
        WriteMeta(out, text);

    // child -> parent, and parent -> the child it must become a child of (a second parent).
    std::map<int64_t, int64_t> parents;
    std::map<int64_t, int64_t> secondParents;
    for (const Edge& e : graph.edges)
    {
        if (!parents.count(e.idChild))
            parents[e.idChild] = e.idParent;
        else
            secondParents[e.idParent] = e.idChild;
    }
    // Turns the tree of p around so that p hangs below c: every link on the way from p to its
    // root is reversed. A walk reaches each link of the table at most twice; one that has not
    // ended by then runs round a loop of the table and stops like the walk that meets c.
    for (const auto& [p, c] : secondParents)
    {
        int64_t node = p;
        int64_t newParent = c;
        size_t steps = 0;
        const size_t limit = 2 * parents.size() + 2;
        for (;;)
        {
            const auto found = parents.find(node);
            if (found == parents.end())
            {
                parents[node] = newParent;
                break;
            }
            if (node == c || ++steps > limit)
            {
                m_error << "Loop detected!\n";
                break;
            }
            const int64_t old = found->second;
            found->second = newParent;
            newParent = node;
            node = old;
        }
    }

    const NumberLocale::Scope numbers;
    char line[4096];
    for (const Vertex& v : graph.vertices)
    {
        const auto parent = parents.find(v.id);
        const int n = std::snprintf(line, sizeof line, " %lld %d %.15g %.15g %.15g %.7g %lld\n",
                                    (long long)v.id, v.type, v.x, v.y, v.z, double(v.radius),
                                    (long long)(parent == parents.end() ? -1 : parent->second));
        if (n > 0)
            out.write(line, std::streamsize(std::min<size_t>(size_t(n), sizeof line - 1)));
    }
    return true;
}

bool Generator::Write(std::string& out, const Graph& graph)
{
    std::ostringstream text;
    const bool written = Write(static_cast<std::ostream&>(text), graph);
    out = text.str();
    return written;
}

bool Generator::WriteToFile(const char* fileName, const Graph& graph)
{
    const std::string name = fileName ? fileName : "";
    // The text goes into a new file beside the old one (created as any new file is: 0666 less
    // the umask, under a name of this process's own) and is renamed over it when complete, so a
    // write that fails leaves the previous file as it was. A file that is there but may not be
    // written is not replaced.
    std::string temporary;
    int fd = -1;
    const bool writable =
        fileName && !name.empty() && (access(fileName, F_OK) != 0 || access(fileName, W_OK) == 0);
    for (int attempt = 0; writable && fd < 0 && attempt < 100; ++attempt)
    {
        temporary = name + ".tmp" + std::to_string(getpid()) + "." + std::to_string(attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
    {
        m_error << "Error: Can not open file: " << name << "\n";
        return false;
    }
    std::string text;
    bool good = true;
    bool written = false;
    try
    {
        written = Write(text, graph);
    }
    catch (const std::bad_alloc&)
    {
        good = false;
    }
    for (size_t done = 0; good && done < text.size();)
    {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += size_t(n);
        else
            good = n < 0 && errno == EINTR;
    }
    good = (::close(fd) == 0) && good;
    if (!good || std::rename(temporary.c_str(), name.c_str()) != 0)
    {
        std::remove(temporary.c_str());
        m_error << "Error: Can not write file: " << name << "\n";
        return false;
    }
    return written;
}

std::string Generator::GetErrorMessage() const
{
    return m_error.str();
}
} // namespace SWCP
