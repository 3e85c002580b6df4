#include "foundation/swcmanager/hocreader.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <fstream>
#include <sstream>
#include <utility>

#include "foundation/swcmanager/swcmanagerdetail.h"
#include "logging.h"
#include "misc/textnumbers.h"

namespace
{
// Thrown inside Parse for a number that does not convert; caught in Read.
struct BadNumber
{
    std::string text;
};

int32_t ToInt32(const std::string& text)
{
    int32_t value = 0;
    if (!SWCDetail::ParseInt32(text, value))
        throw BadNumber{text};
    return value;
}

// Coordinates and diameters: finite and within +-2^40 (TextNumbers::kMaxCoordinate), as the SWC
// import takes them; a diameter
// is not negative.
float ToFloat(const std::string& text, bool diameter = false)
{
    float value = 0.0f;
    if (!SWCDetail::ParseFloat(text, value) || !TextNumbers::IsCoordinate(value) || (diameter && value < 0.0f))
        throw BadNumber{text};
    return value;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The scanners below find the leftmost match of the reader's four patterns, as a regular
// expression search would:
//   append   ([a-zA-Z]+).append
//   connect  connect\ssections\[[0-9]+\]\([0-9]+\),\ssections\[([0-9]+)\]\([0-9]+\)
//   header   sections\[([0-9]+)\]\s
//   point    ([-+0-9.eE]+),\s([-+0-9.eE]+),\s([-+0-9.eE]+),\s([-+0-9.eE]+)
// (the point pattern takes exponents; the type name stands before any one character and "append").

// A cursor over a line for the fixed parts of a pattern.
struct Cursor
{
    const std::string& s;
    size_t i;
    bool Literal(const char* text)
    {
        const size_t n = std::char_traits<char>::length(text);
        if (s.compare(i, n, text) != 0)
            return false;
        i += n;
        return true;
    }
    bool Space()
    {
        if (i >= s.size() || !IsSpace(s[i]))
            return false;
        ++i;
        return true;
    }
    bool Digits(std::string* out = nullptr)
    {
        const size_t start = i;
        while (i < s.size() && IsDigit(s[i]))
            ++i;
        if (out)
            *out = s.substr(start, i - start);
        return i > start;
    }
};

bool FindAppend(const std::string& line, std::string& name)
{
    for (size_t i = 0; i < line.size(); ++i)
    {
        if (!IsLetter(line[i]))
            continue;
        size_t j = i;
        while (j < line.size() && IsLetter(line[j]))
            ++j;
        // The longest name first: letters i..k, any one character at k, then "append".
        for (size_t k = j; k > i; --k)
            if (k < line.size() && line[k] != '\n' && line[k] != '\r' && line.compare(k + 1, 6, "append") == 0)
            {
                name = line.substr(i, k - i);
                return true;
            }
    }
    return false;
}

bool FindConnect(const std::string& line, std::string& parentIndex)
{
    for (size_t at = line.find("connect"); at != std::string::npos; at = line.find("connect", at + 1))
    {
        Cursor c{line, at + 7};
        if (c.Space() && c.Literal("sections[") && c.Digits() && c.Literal("](") && c.Digits() && c.Literal("),") &&
            c.Space() && c.Literal("sections[") && c.Digits(&parentIndex) && c.Literal("](") && c.Digits() &&
            c.Literal(")"))
            return true;
    }
    return false;
}

bool FindHeader(const std::string& line, std::string& index)
{
    for (size_t at = line.find("sections["); at != std::string::npos; at = line.find("sections[", at + 1))
    {
        Cursor c{line, at + 9};
        if (c.Digits(&index) && c.Literal("]") && c.Space())
            return true;
    }
    return false;
}

bool IsNumberChar(char c)
{
    return IsDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool FindPoint(const std::string& line, std::string (&numbers)[4])
{
    size_t i = 0;
    while (i < line.size())
    {
        if (!IsNumberChar(line[i]))
        {
            ++i;
            continue;
        }
        // Every start inside one run of number characters continues alike: try the run's start.
        size_t p = i;
        int found = 0;
        for (; found < 4; ++found)
        {
            const size_t start = p;
            while (p < line.size() && IsNumberChar(line[p]))
                ++p;
            if (p == start)
                break;
            numbers[found] = line.substr(start, p - start);
            if (found == 3)
                continue;
            if (p + 1 >= line.size() || line[p] != ',' || !IsSpace(line[p + 1]))
                break;
            p += 2;
        }
        if (found == 4)
            return true;
        while (i < line.size() && IsNumberChar(line[i]))
            ++i;
    }
    return false;
}

// The number after "SWC ID =" (the writer's comment on a point line), when the line has one.
bool FindSwcId(const std::string& line, int64_t& id)
{
    const size_t at = line.find("SWC ID =");
    return at != std::string::npos && SWCDetail::ParseInt64(line.substr(at + 8), id);
}

std::string TrimLeft(const std::string& line)
{
    const size_t first = line.find_first_not_of(" \t\r\n\v\f");
    return first == std::string::npos ? std::string() : line.substr(first);
}
} // namespace

HOCReader::HOCReader(SWCP::Graph* graph) : m_graph(graph)
{
    // Names as the table gives them and as the writer writes them (identifiers).
    for (const auto& [number, name] : SWCDetail::ReadTypeTable())
    {
        m_typeNumbers[name] = number;
        m_typeNumbers[SWCDetail::HocName(name)] = number;
    }
}

bool HOCReader::Read(const std::vector<boost::filesystem::path>& paths)
{
    if (!m_graph || !Parse(paths))
        return false;
    BuildGraph();
    NumberBySwcIds();
    return true;
}

bool HOCReader::Parse(const std::vector<boost::filesystem::path>& paths)
{
    std::vector<std::shared_ptr<HOCSection>> sections;
    std::map<int64_t, int64_t> swcIds;
    int64_t counter = 0;
    std::vector<std::string> unopened;
    for (const boost::filesystem::path& path : paths)
    {
        // A file that cannot be opened contributes nothing; the others are read.
        std::ifstream in(path.string(), std::ios::binary);
        if (!in)
        {
            unopened.push_back(path.string());
            continue;
        }
        int32_t pendingType = 0;
        std::shared_ptr<HOCSection> pendingParent;
        std::map<int32_t, std::shared_ptr<HOCSection>> byIndex;
        size_t lineNumber = 0;
        try
        {
            std::string line;
            while (std::getline(in, line))
            {
                ++lineNumber;
                std::string name;
                std::string index;
                std::string numbers[4];
                if (FindAppend(line, name))
                {
                    const auto found = m_typeNumbers.find(name);
                    if (found != m_typeNumbers.end())
                        pendingType = found->second;
                    else
                    {
                        int32_t largest = -1;
                        for (const auto& [n, number] : m_typeNumbers)
                            largest = std::max(largest, number);
                        pendingType = largest + 1;
                        m_typeNumbers[name] = pendingType;
                    }
                }
                if (FindConnect(line, index))
                {
                    const auto found = byIndex.find(ToInt32(index));
                    if (found != byIndex.end())
                        pendingParent = found->second;
                }
                const std::string trimmed = TrimLeft(line);
                if (trimmed.size() >= 9 && trimmed.compare(0, 9, "sections[") == 0)
                {
                    auto section = std::make_shared<HOCSection>();
                    section->type = pendingType;
                    section->parent = pendingParent;
                    if (FindHeader(line, index))
                    {
                        section->index = ToInt32(index);
                        byIndex[section->index] = section;
                    }
                    std::string inner;
                    bool firstPoint = true;
                    while (std::getline(in, inner))
                    {
                        ++lineNumber;
                        const std::string t = TrimLeft(inner);
                        if (!t.empty() && t[0] == '}')
                            break;
                        if (!FindPoint(inner, numbers))
                            continue;
                        SWCP::Vertex v;
                        v.x = double(ToFloat(numbers[0]));
                        v.y = double(ToFloat(numbers[1]));
                        v.z = double(ToFloat(numbers[2]));
                        v.radius = ToFloat(numbers[3], true) * 0.5f;
                        v.type = section->type;
                        v.visited = false;
                        // A first point at the place of the parent's last point is that vertex
                        // (the writer repeats it, as NEURON's SWC import does): it is joined,
                        // not read again. Only the block's first point line can be the repeat: a
                        // point after it at the same place is a vertex of its own (a child
                        // placed on its parent).
                        const bool first = std::exchange(firstPoint, false);
                        if (first && section->parent && !section->parent->points.empty())
                        {
                            const SWCP::Vertex& end = section->parent->points.back();
                            if (end.x == v.x && end.y == v.y && end.z == v.z)
                                continue;
                        }
                        v.id = counter++;
                        int64_t swcId = 0;
                        if (FindSwcId(inner, swcId))
                            swcIds[v.id] = swcId;
                        section->points.push_back(v);
                    }
                    sections.push_back(section);
                    pendingType = 0;
                    pendingParent.reset();
                }
            }
        }
        catch (const BadNumber& bad)
        {
            Print(PRINT_ERROR, "HOC import: %s line %zu: \"%s\" is not a number in range", path.string().c_str(),
                  lineNumber, SWCDetail::OneLine(bad.text).c_str());
            return false;
        }
    }
    std::string unopenedNames;
    for (const std::string& name : unopened)
        unopenedNames += (unopenedNames.empty() ? "" : ", ") + name;
    if (!paths.empty() && unopened.size() == paths.size())
    {
        Print(PRINT_ERROR, paths.size() == 1 ? "HOC import: cannot open %s" : "HOC import: none of the files can be opened: %s",
              unopenedNames.c_str());
        return false;
    }
    if (!unopened.empty())
        Print(PRINT_WARNING, "HOC import: %zu of the %zu files cannot be opened and %s nothing: %s", unopened.size(),
              paths.size(), unopened.size() == 1 ? "contributes" : "contribute", unopenedNames.c_str());
    if (counter == 0)
    {
        std::string names;
        for (const boost::filesystem::path& path : paths)
            if (std::find(unopened.begin(), unopened.end(), path.string()) == unopened.end())
                names += (names.empty() ? "" : ", ") + path.string();
        Print(PRINT_ERROR,
              "HOC import: %s %s no point: the HOC import reads the sections[i] { pt3dadd(x, y, z, diameter) } "
              "blocks that the HOC export writes (with connect sections[i](0), sections[j](1) and Type.append() "
              "lines); other HOC programs are not run",
              names.c_str(), paths.size() - unopened.size() == 1 ? "holds" : "hold");
        return false;
    }
    std::reverse(sections.begin(), sections.end());
    m_sections = std::move(sections);
    m_swcIds = std::move(swcIds);
    return true;
}

void HOCReader::BuildGraph()
{
    m_graph->vertices.clear();
    m_graph->edges.clear();
    size_t orphans = 0;
    for (const auto& section : m_sections)
        for (size_t k = 0; k < section->points.size(); ++k)
        {
            const SWCP::Vertex& p = section->points[k];
            m_graph->vertices.push_back(p);
            if (k == 0 && section->parent)
            {
                // A parent section without points has no end to join to.
                if (section->parent->points.empty())
                    ++orphans;
                else
                    m_graph->edges.push_back({section->parent->points.back().id, p.id});
            }
            else if (k > 0)
                m_graph->edges.push_back({section->points[k - 1].id, p.id});
        }
    if (orphans)
        Print(PRINT_WARNING, "HOC import: %zu sections joined to sections without points start new trees", orphans);
}

std::map<int64_t, int32_t> HOCReader::GetSectionMapping() const
{
    std::map<int64_t, int32_t> mapping;
    for (const auto& section : m_sections)
        for (const SWCP::Vertex& p : section->points)
            mapping[Renumbered(p.id)] = section->index;
    return mapping;
}

int64_t HOCReader::Renumbered(int64_t id) const
{
    const auto found = m_renumbered.find(id);
    return found == m_renumbered.end() ? id : found->second;
}

void HOCReader::NumberBySwcIds()
{
    // Only when every point carries an SWC ID and, in every connected part, those are 1 .. n.
    std::vector<SWCP::Vertex>& vertices = m_graph->vertices;
    if (vertices.empty() || m_swcIds.size() != vertices.size())
        return;
    // The parts (connected by the joins), each named by its smallest line-order id.
    std::map<int64_t, int64_t> root;
    for (const SWCP::Vertex& v : vertices)
        root[v.id] = v.id;
    const auto find = [&](int64_t id) {
        int64_t r = id;
        while (root[r] != r)
            r = root[r];
        while (root[id] != r)
        {
            const int64_t next = root[id];
            root[id] = r;
            id = next;
        }
        return r;
    };
    for (const SWCP::Edge& e : m_graph->edges)
    {
        const int64_t a = find(e.idParent), b = find(e.idChild);
        if (a != b)
            root[std::max(a, b)] = std::min(a, b);
    }
    std::map<int64_t, std::vector<int64_t>> parts; // by first point in the files
    for (const SWCP::Vertex& v : vertices)
        parts[find(v.id)].push_back(v.id);
    // The export writes the parts in descending order of their numbers: the last part in the
    // files comes first.
    std::map<int64_t, int64_t> renumbered;
    int64_t offset = 0;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part)
    {
        const int64_t n = int64_t(part->second.size());
        std::set<int64_t> numbers;
        for (int64_t id : part->second)
        {
            const int64_t swcId = m_swcIds.at(id);
            if (swcId < 1 || swcId > n || !numbers.insert(swcId).second)
            {
                Print(PRINT_INFO, "HOC import: the SWC IDs of the points do not number their trees 1 to n; the "
                                  "points are numbered in file order");
                return;
            }
            renumbered[id] = offset + swcId - 1;
        }
        offset += n;
    }
    for (SWCP::Vertex& v : vertices)
        v.id = renumbered.at(v.id);
    // Each join from the lower number to the higher, as the SWC numbering has them.
    for (SWCP::Edge& e : m_graph->edges)
    {
        const int64_t a = renumbered.at(e.idParent), b = renumbered.at(e.idChild);
        e = {std::min(a, b), std::max(a, b)};
    }
    m_renumbered = std::move(renumbered);
}
