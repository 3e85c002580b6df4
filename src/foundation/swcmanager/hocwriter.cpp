#include "foundation/swcmanager/hocwriter.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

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
        m_adjacency[e.idChild].insert(e.idParent);
        m_adjacency[e.idParent].insert(e.idChild);
    }
    if (dangling)
        Print(PRINT_WARNING, "HOC export: %zu edges to missing vertices not written", dangling);
    for (const auto& [id, neighbours] : m_adjacency)
        if (neighbours.size() == 1)
            m_leaves.push_back(id);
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
        int64_t id;
        std::shared_ptr<HOCSection> parent;
    };
    for (SWCP::Vertex& v : m_graph.vertices)
        v.visited = false;
    m_sections.clear();
    static const std::set<int64_t> kNone;
    const auto neighboursOf = [&](int64_t id) -> const std::set<int64_t>& {
        const auto found = m_adjacency.find(id);
        return found == m_adjacency.end() ? kNone : found->second;
    };
    std::set<int64_t> pending(m_leaves.begin(), m_leaves.end());

    // One walk from start: a section ends at a leaf, a branch point, before a vertex of another
    // type, or where the walk meets only visited vertices (a loop closes there); the next section
    // starts at the next entry of the stack, as the child of the section its entry was pushed
    // from.
    const auto walk = [&](int64_t start) {
        std::vector<Entry> stack{{start, nullptr}};
        std::shared_ptr<HOCSection> current;
        while (!stack.empty())
        {
            Entry entry = std::move(stack.back());
            stack.pop_back();
            SWCP::Vertex& v = m_graph.vertices[m_vertexIndex.at(entry.id)];
            if (v.visited)
                continue; // reached twice round a loop: written once
            // A vertex of another type starts a section of its own, joined to the end of the
            // run before it, so that every point reads back with its own type.
            if (current && v.type != current->type)
            {
                m_sections.push_back(current);
                current.reset();
            }
            if (!current)
            {
                current = std::make_shared<HOCSection>();
                current->type = v.type;
                current->parent = entry.parent;
            }
            v.visited = true;
            const std::set<int64_t>& neighbours = neighboursOf(v.id);
            size_t pushed = 0;
            for (int64_t n : neighbours)
                if (!m_graph.vertices[m_vertexIndex.at(n)].visited)
                {
                    stack.push_back({n, current});
                    ++pushed;
                }
            current->points.push_back(v);
            const bool runGoesOn = neighbours.size() <= 2 && pushed > 0 && !pending.count(v.id);
            pending.erase(v.id);
            if (!runGoesOn)
            {
                m_sections.push_back(current);
                current.reset();
            }
        }
    };
    while (!pending.empty())
    {
        const int64_t start = *pending.rbegin();
        pending.erase(start);
        if (!m_graph.vertices[m_vertexIndex.at(start)].visited)
            walk(start);
    }
    // What no leaf reaches: isolated vertices and components that are closed loops.
    size_t extra = 0;
    for (auto it = m_vertexIndex.rbegin(); it != m_vertexIndex.rend(); ++it)
        if (!m_graph.vertices[it->second].visited)
        {
            ++extra;
            walk(it->first);
        }
    if (extra)
        Print(PRINT_INFO, "HOC export: %zu parts without a free end (single points or closed loops) written "
                          "from their largest id", extra);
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
