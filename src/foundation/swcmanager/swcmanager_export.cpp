// SWCManager: the trace exports (SWC and CSV per component, NEURON HOC, positions and adjacency
// lists).
#include <cinttypes>
#include <cstdio>
#include <fstream>

#include "configsettings/configmanager.h"
#include "foundation/swcmanager/hocwriter.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/swcmanager/swcmanagerdetail.h"
#include "logging.h"

namespace
{
glm::vec3 OutputPosition(const SWCP::Vertex& v, const ProjectIO::CoordinateFrame& frame)
{
    return frame.ToCustomFrame(glm::vec3(float(v.x), float(v.y), float(v.z)), 0, 1);
}

float OutputRadius(const SWCP::Vertex& v, const ProjectIO::CoordinateFrame& frame)
{
    return frame.ToCustomFrame(v.radius, 1);
}

// Closes a stream and reports a failed write; false then.
bool Finish(std::ofstream& out, const std::string& name)
{
    out.close();
    if (out)
        return true;
    Print(PRINT_ERROR, "Error writing file: %s\n", name.c_str());
    return false;
}

bool OpenOrReport(std::ofstream& out, const std::string& name)
{
    out.open(name, std::ios::binary | std::ios::trunc);
    if (out)
        return true;
    Print(PRINT_ERROR, "Error cannot open file: %s\n", name.c_str());
    return false;
}
} // namespace

std::vector<SWCManager::Collected> SWCManager::CollectComponents()
{
    std::vector<Collected> components;
    Visited visited;
    const auto collect = [&](int64_t root) {
        Collected c;
        std::map<int64_t, int64_t> parents;
        visited[root] = true;
        c.vertices.push_back(m_graph.vertices[size_t(m_vertexIndex.at(root))]);
        parents[root] = -1;
        Collect(root, visited, c.vertices, 1, parents);
        c.parents.reserve(c.vertices.size());
        for (const SWCP::Vertex& v : c.vertices)
            c.parents.push_back(parents[v.id]);
        components.push_back(std::move(c));
    };
    for (const auto& [number, members] : m_componentMembers)
    {
        if (members.empty() || number == 0 || !m_vertexIndex.count(members.front()) || visited[members.front()])
            continue;
        collect(members.front());
    }
    // Vertices no component lists (points inserted and not yet joined) form trees of their own.
    size_t loose = 0;
    for (const SWCP::Vertex& v : m_graph.vertices)
        if (!visited[v.id])
        {
            ++loose;
            collect(v.id);
        }
    if (loose)
        Print(PRINT_INFO, "Trace export: %zu vertices outside the numbered components written as trees of their own",
              loose);
    return components;
}

bool SWCManager::DumpSWC(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame,
                         const std::string& projectName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::vector<Collected> components = CollectComponents();
    // The numbered files take the path's stem: results/trace.swc gives results/trace00000.swc.
    const boost::filesystem::path base = path.parent_path() / path.stem();
    for (size_t k = 0; k < components.size(); ++k)
    {
        char number[32];
        std::snprintf(number, sizeof number, "%05zu.swc", k);
        const std::string name = base.string() + number;
        std::ofstream out;
        if (!OpenOrReport(out, name))
            return false;
        for (const std::string& s : m_graph.meta)
            out << "#" << SWCDetail::OneLine(s) << "\n";
        out << "#|\n#|  Exported from Voxaria:\n#|\n";
        out << "#|    Project = " << SWCDetail::OneLine(projectName) << "\n";
        out << "#|    Export Timestamp = " << SWCDetail::UtcTimestamp() << "\n";
        out << "#|\n#|  Type mapping:\n#| \n";
        for (const auto& [type, name] : SWCDetail::ReadTypeTable())
            out << "#|    " << type << " = " << SWCDetail::OneLine(name) << "\n";
        out << "#|\n\n";
        const Collected& c = components[k];
        char line[512];
        for (size_t i = 0; i < c.vertices.size(); ++i)
        {
            const glm::vec3 p = OutputPosition(c.vertices[i], frame);
            std::snprintf(line, sizeof line, "%zu %d %.15g %.15g %.15g %.7g %lld\n", i + 1, c.vertices[i].type,
                          double(p.x), double(p.y), double(p.z), double(OutputRadius(c.vertices[i], frame)),
                          (long long)c.parents[i]);
            out << line;
        }
        if (!Finish(out, name))
            return false;
    }
    Print(PRINT_INFO, "Trace export: %zu SWC files written", components.size());
    return true;
}

bool SWCManager::DumpCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::vector<Collected> components = CollectComponents();
    const boost::filesystem::path base = path.parent_path() / path.stem();
    for (size_t k = 0; k < components.size(); ++k)
    {
        const std::string name = k == 0 ? path.string() : base.string() + " (" + std::to_string(k) + ").csv";
        std::ofstream out;
        if (!OpenOrReport(out, name))
            return false;
        out << "id,type,x,y,z,radius,parent_id\n";
        const Collected& c = components[k];
        char line[512];
        for (size_t i = 0; i < c.vertices.size(); ++i)
        {
            const glm::vec3 p = OutputPosition(c.vertices[i], frame);
            std::snprintf(line, sizeof line, "%zu,%d,%.15g,%.15g,%.15g,%.7g,%lld\n", i + 1, c.vertices[i].type,
                          double(p.x), double(p.y), double(p.z), double(OutputRadius(c.vertices[i], frame)),
                          (long long)c.parents[i]);
            out << line;
        }
        if (!Finish(out, name))
            return false;
    }
    return true;
}

bool SWCManager::DumpHOC(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame,
                         const std::string& projectName)
{
    std::map<int64_t, int64_t> swcIds;
    SWCP::Graph copy;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Collected& c : CollectComponents())
            for (size_t i = 0; i < c.vertices.size(); ++i)
                swcIds[c.vertices[i].id] = int64_t(i + 1);
        copy = m_graph;
    }
    for (SWCP::Vertex& v : copy.vertices)
    {
        const glm::vec3 p = OutputPosition(v, frame);
        v.x = double(p.x);
        v.y = double(p.y);
        v.z = double(p.z);
        v.radius = OutputRadius(v, frame);
    }
    HOCWriter writer(copy);
    return writer.Write(path, projectName, swcIds);
}

bool SWCManager::DumpPositionsCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    std::string text = "ID, X, Y, Z, Radius, Type\n";
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        char line[512];
        for (const SWCP::Vertex& v : m_graph.vertices)
        {
            const glm::vec3 p = OutputPosition(v, frame);
            std::snprintf(line, sizeof line, ", %.4f, %.4f, %.4f, %.4f, %d\n", double(p.x), double(p.y), double(p.z),
                          double(OutputRadius(v, frame)), v.type);
            text += SWCDetail::PlusOne(v.id) + line;
        }
    }
    std::ofstream out;
    if (!OpenOrReport(out, path.string()))
        return false;
    out << text;
    return Finish(out, path.string());
}

bool SWCManager::DumpAdjListCSV(const boost::filesystem::path& path)
{
    std::string text = "Node ID, Adjacent Node IDs\n";
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [id, neighbours] : m_adjacency)
        {
            text += SWCDetail::PlusOne(id);
            for (int64_t n : neighbours)
                text += ", " + SWCDetail::PlusOne(n);
            text += "\n";
        }
    }
    std::ofstream out;
    if (!OpenOrReport(out, path.string()))
        return false;
    out << text;
    return Finish(out, path.string());
}
