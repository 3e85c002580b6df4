// SWCManager: the trace exports (SWC and CSV per component, NEURON HOC, positions and adjacency
// lists).
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "configsettings/configmanager.h"
#include "foundation/swcmanager/hocwriter.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/swcmanager/swcmanagerdetail.h"
#include "logging.h"
#include "misc/numberlocale.h"

namespace
{
// The conversion of the exports: graph units back to the stored (voxel) units, then into the
// caller's frame from the volume centre in voxels. The imports convert with the inverse
// (FromCustomFrame(p, 0, 0)), so an export read back stores the same records. The graph holds
// the stored doubles times the voxel size, a product exact in double precision, so the division
// gives them back exactly; radii are floats multiplied in single precision (PhysicalToVoxels).
struct Output
{
    const ProjectIO::CoordinateFrame& frame;
    glm::vec3 voxelSize;
    float mean;

    Output(const ProjectIO::CoordinateFrame& f, const ProjectIO::DBAccessor& db)
        : frame(f), voxelSize(db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f))),
          mean(SWCDetail::MeanVoxelSize(voxelSize))
    {
    }
    static double Stored(double graph, float size)
    {
        return size == 0.0f || !std::isfinite(size) ? graph : graph / double(size);
    }
    glm::vec3 Position(const SWCP::Vertex& v) const
    {
        const glm::vec3 stored(float(Stored(v.x, voxelSize.x)), float(Stored(v.y, voxelSize.y)),
                               float(Stored(v.z, voxelSize.z)));
        return frame.ToCustomFrame(stored, 0, 0);
    }
    float Radius(const SWCP::Vertex& v) const
    {
        return frame.ToCustomFrame(ProjectIO::PhysicalToVoxels(v.radius, mean), 0);
    }
};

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
    const NumberLocale::Scope numbers; // "." as the decimal point under any locale
    const Output output(frame, m_db);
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
            const glm::vec3 p = output.Position(c.vertices[i]);
            std::snprintf(line, sizeof line, "%zu %d %.15g %.15g %.15g %.7g %lld\n", i + 1, c.vertices[i].type,
                          double(p.x), double(p.y), double(p.z), double(output.Radius(c.vertices[i])),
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
    const NumberLocale::Scope numbers; // "." as the decimal point under any locale
    const Output output(frame, m_db);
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
            const glm::vec3 p = output.Position(c.vertices[i]);
            std::snprintf(line, sizeof line, "%zu,%d,%.15g,%.15g,%.15g,%.7g,%lld\n", i + 1, c.vertices[i].type,
                          double(p.x), double(p.y), double(p.z), double(output.Radius(c.vertices[i])),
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
    const Output output(frame, m_db);
    // The writer gets the graph numbered as the SWC export numbers it: every vertex takes its
    // place in the collected components (0, 1, 2 ... over all of them), and its SWC ID is its
    // number within its component. The sections then follow from the trace's shape and that
    // numbering alone, so that a HOC file read back (the reader numbers by those SWC IDs) is
    // written again the same.
    std::map<int64_t, int64_t> swcIds;
    SWCP::Graph copy;
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::map<int64_t, int64_t> place;
        for (const Collected& c : CollectComponents())
            for (size_t i = 0; i < c.vertices.size(); ++i)
            {
                SWCP::Vertex v = c.vertices[i];
                const int64_t id = int64_t(place.size());
                place[v.id] = id;
                swcIds[id] = int64_t(i + 1);
                const glm::vec3 p = output.Position(v);
                v.id = id;
                v.x = double(p.x);
                v.y = double(p.y);
                v.z = double(p.z);
                v.radius = output.Radius(v);
                copy.vertices.push_back(v);
            }
        for (const SWCP::Edge& e : m_graph.edges)
        {
            const auto parent = place.find(e.idParent), child = place.find(e.idChild);
            if (parent == place.end() || child == place.end())
                ++dropped;
            else
                copy.edges.push_back({parent->second, child->second});
        }
    }
    if (dropped)
        Print(PRINT_WARNING, "HOC export: %zu edges to missing vertices not written", dropped);
    HOCWriter writer(copy);
    return writer.Write(path, projectName, swcIds);
}

bool SWCManager::DumpPositionsCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    const NumberLocale::Scope numbers; // "." as the decimal point under any locale
    const Output output(frame, m_db);
    std::string text = "ID, X, Y, Z, Radius, Type\n";
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        char line[512];
        for (const SWCP::Vertex& v : m_graph.vertices)
        {
            const glm::vec3 p = output.Position(v);
            std::snprintf(line, sizeof line, ", %.4f, %.4f, %.4f, %.4f, %d\n", double(p.x), double(p.y), double(p.z),
                          double(output.Radius(v)), v.type);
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
