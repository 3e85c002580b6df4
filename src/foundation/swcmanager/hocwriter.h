// HOCWriter: writes a neuron-trace graph as a NEURON HOC program. The graph is cut into sections
// (unbranched runs of vertices of one SWC type); one SectionList per type that occurs; every
// section appended to its type's list, joined to its parent section with connect and filled with
// one pt3dadd per point. A section that continues from another starts with the point its 0-end
// is joined to, the other's last point (as NEURON's own SWC import does), so the segment from
// there is part of it and NEURON's section lengths add up to the trace's edge lengths; HOCReader
// takes such a first point as that vertex again. Each part of the graph is walked from a free end
// whose neighbour has its type (else any free end; single points and closed loops from a vertex
// of their own), the largest id first; closed loops are broken where the walk meets itself, so
// every vertex is written once as a point of its own. Numbers are written in fixed notation (no
// exponents); type names become HOC identifiers and the project name one comment line.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "foundation/swcmanager/swcmanager.h"

// One section of a HOC program: its points from the 0-end to the 1-end and the section whose
// 1-end its 0-end joins. index: the number in the "sections[" header it was read from (reader).
struct HOCSection
{
    int32_t index = 0;
    int32_t type = 0;
    std::vector<SWCP::Vertex> points;
    std::shared_ptr<HOCSection> parent;
};

class HOCWriter
{
public:
    // Copies the graph, reads the type table ("swcTypes") and builds the sections.
    explicit HOCWriter(const SWCP::Graph& graph);
    // Writes the HOC file; false when it cannot be created or a write fails (logged).
    bool Write(const boost::filesystem::path& path, const std::string& projectName,
               const std::map<int64_t, int64_t>& swcIds);
    // The HOC identifier of a type: its table name made an identifier, "Unknown" without one.
    std::string GetTypeName(int32_t type) const;
    const std::vector<std::shared_ptr<HOCSection>>& GetSections() const { return m_sections; }

private:
    void BuildSections();

    SWCP::Graph m_graph;
    std::vector<std::shared_ptr<HOCSection>> m_sections;
    std::map<int32_t, std::string> m_typeNames;
    std::map<int64_t, std::set<int64_t>> m_adjacency;
    std::map<int64_t, size_t> m_vertexIndex;
};
