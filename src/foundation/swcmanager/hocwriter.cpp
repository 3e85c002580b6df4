#include "foundation/swcmanager/hocwriter.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>

#include "foundation/swcmanager/swcmanagerdetail.h"
#include "logging.h"

HOCWriter::HOCWriter(const SWCP::Graph& graph) : m_graph(graph)
{
    m_typeNames = SWCDetail::ReadTypeTable();
    for (size_t i = 0; i < m_graph.vertices.size(); ++i)
        m_vertexIndex[m_graph.vertices[i].id] = i;
    size_t dangling = 0;
    for (const SWCP::Edge& e : m_graph.edges)
    {
        if (!m_vertexIndex.count(e.idParent) || !m_vertexIndex.count(e.idChild))
        {
            ++dangling;
            continue;
        }
        if (e.idParent == e.idChild)
            continue; // a vertex joined to itself adds no segment
        m_adjacency[e.idChild].insert(e.idParent);
        m_adjacency[e.idParent].insert(e.idChild);
    }
    if (dangling)
        Print(PRINT_WARNING, "HOC export: %zu edges to missing vertices not written", dangling);
    BuildSections();
}

std::string HOCWriter::GetTypeName(int32_t type) const
{
    const auto found = m_typeNames.find(type);
    return found == m_typeNames.end() ? std::string("Unknown") : SWCDetail::HocName(found->second);
}

void HOCWriter::BuildSections()
{
    struct Entry
    {
        int64_t id;                          // the vertex to visit
        int64_t from;                        // the vertex it was reached from (its section's end)
        std::shared_ptr<HOCSection> parent;  // the section that ends at from
    };
    for (SWCP::Vertex& v : m_graph.vertices)
        v.visited = false;
    m_sections.clear();
    static const std::set<int64_t> kNone;
    const auto neighboursOf = [&](int64_t id) -> const std::set<int64_t>& {
        const auto found = m_adjacency.find(id);
        return found == m_adjacency.end() ? kNone : found->second;
    };
    const auto vertex = [&](int64_t id) -> SWCP::Vertex& { return m_graph.vertices[m_vertexIndex.at(id)]; };

    // One walk from start. A section ends at a leaf, at a branch point, at the last vertex
    // before one of another type, or where the walk meets only visited vertices (a loop closes
    // there). A section that continues from another starts with the point its 0-end is joined
    // to (the other's last point), as NEURON's own SWC import builds them, so that the segment
    // from that point belongs to it: every edge of a tree lies in one section and NEURON's
    // lengths add up to the trace's. The neighbour with the largest id is walked first.
    const auto walk = [&](int64_t start) {
        std::vector<Entry> stack{{start, start, nullptr}};
        std::shared_ptr<HOCSection> current;
        while (!stack.empty())
        {
            Entry entry = std::move(stack.back());
            stack.pop_back();
            SWCP::Vertex& v = vertex(entry.id);
            if (v.visited)
                continue; // reached twice round a loop: written once
            if (current && (v.type != current->type || entry.parent != current))
            {
                m_sections.push_back(current);
                current.reset();
            }
            if (!current)
            {
                current = std::make_shared<HOCSection>();
                current->type = v.type;
                current->parent = entry.parent;
                if (entry.parent)
                    current->points.push_back(vertex(entry.from));
            }
            v.visited = true;
            const std::set<int64_t>& neighbours = neighboursOf(v.id);
            size_t pushed = 0;
            for (int64_t n : neighbours)
                if (!vertex(n).visited)
                {
                    stack.push_back({n, v.id, current});
                    ++pushed;
                }
            current->points.push_back(v);
            if (neighbours.size() > 2 || pushed == 0)
            {
                m_sections.push_back(current);
                current.reset();
            }
        }
        if (current)
            m_sections.push_back(current);
    };

    // Each part of the graph is walked from a leaf whose neighbour has its type (its first
    // section then holds two points or more), else from any leaf, else (single points, closed
    // loops) from any vertex: the one with the largest id. The parts follow one another in
    // descending order of their starts.
    std::vector<int64_t> starts;
    std::set<int64_t> seen;
    for (auto it = m_vertexIndex.rbegin(); it != m_vertexIndex.rend(); ++it)
    {
        if (seen.count(it->first))
            continue;
        std::vector<int64_t> part{it->first};
        seen.insert(it->first);
        for (size_t i = 0; i < part.size(); ++i)
            for (int64_t n : neighboursOf(part[i]))
                if (seen.insert(n).second)
                    part.push_back(n);
        int64_t leaf = std::numeric_limits<int64_t>::min(), sameTypeLeaf = leaf, largest = leaf;
        bool anyLeaf = false, anySameTypeLeaf = false;
        for (int64_t id : part)
        {
            largest = std::max(largest, id);
            const std::set<int64_t>& neighbours = neighboursOf(id);
            if (neighbours.size() != 1)
                continue;
            anyLeaf = true;
            leaf = std::max(leaf, id);
            if (vertex(*neighbours.begin()).type == vertex(id).type)
            {
                anySameTypeLeaf = true;
                sameTypeLeaf = std::max(sameTypeLeaf, id);
            }
        }
        starts.push_back(anySameTypeLeaf ? sameTypeLeaf : anyLeaf ? leaf : largest);
    }
    std::sort(starts.rbegin(), starts.rend());
    size_t single = 0;
    for (int64_t start : starts)
    {
        const size_t before = m_sections.size();
        walk(start);
        for (size_t i = before; i < m_sections.size(); ++i)
            single += m_sections[i]->points.size() == 1;
    }
    if (single)
        Print(PRINT_INFO, "HOC export: %zu sections of one point (single vertices, or a free end whose neighbour "
                          "has another type); NEURON gives them no length",
              single);
}

bool HOCWriter::Write(const boost::filesystem::path& path, const std::string& projectName,
                      const std::map<int64_t, int64_t>& swcIds)
{
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    if (!out)
    {
        Print(PRINT_ERROR, "HOC export: cannot create %s", path.string().c_str());
        return false;
    }
    out << "//  \r\n"
        << "//  Exported from Voxaria:\r\n"
        << "//  \r\n"
        << "//    Project = " << SWCDetail::OneLine(projectName) << "\r\n"
        << "//    Export Timestamp = " << SWCDetail::UtcTimestamp() << "\r\n"
        << "//  \r\n\r\n";
    std::map<int32_t, std::string> types;
    for (const auto& section : m_sections)
        types[section->type] = GetTypeName(section->type);
    std::set<std::string> declared;
    for (const auto& [type, name] : types)
        if (declared.insert(name).second)
            out << "objref " << name << "\r\n" << name << " = new SectionList()\r\n";
    // NEURON refuses an array of no sections: a trace without vertices gives the header alone.
    if (!m_sections.empty())
        out << "create sections[" << m_sections.size() << "]\r\n\r\n";
    std::map<const HOCSection*, size_t> position;
    for (size_t i = 0; i < m_sections.size(); ++i)
        position[m_sections[i].get()] = i;
    for (size_t i = 0; i < m_sections.size(); ++i)
    {
        const HOCSection& s = *m_sections[i];
        out << "access sections[" << i << "]\r\n" << types[s.type] << ".append()\r\n";
        if (s.parent)
            out << "connect sections[" << i << "](0), sections[" << position.at(s.parent.get()) << "](1)\r\n";
        out << "sections[" << i << "] {\r\n";
        for (const SWCP::Vertex& p : s.points)
        {
            const auto id = swcIds.find(p.id);
            out << "\tpt3dadd(" << SWCDetail::FixedFloat(float(p.x)) << ", " << SWCDetail::FixedFloat(float(p.y))
                << ", " << SWCDetail::FixedFloat(float(p.z)) << ", " << SWCDetail::FixedFloat(2.0f * p.radius)
                << ") // SWC ID = " << (id == swcIds.end() ? p.id : id->second) << "\r\n";
        }
        out << "}\r\n\r\n";
    }
    out.close();
    if (!out)
    {
        Print(PRINT_ERROR, "HOC export: writing %s failed", path.string().c_str());
        return false;
    }
    return true;
}
