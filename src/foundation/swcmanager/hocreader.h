// HOCReader: reads NEURON HOC files such as HOCWriter writes back into a trace graph. It scans
// lines for four constructs and ignores everything else: "<Name>.append" (the SWC type of the
// next section), "connect sections[i](0), sections[j](1)" (the parent of the next section), a
// "sections[" block header and, inside the block, lines with four comma-separated numbers
// (x, y, z, diameter; exponents allowed) up to a line that begins with "}". A section's first
// point at the place of its parent's last point is that vertex (the writer repeats it); a later
// point at that place is a vertex of its own. HOC
// programs of other forms (create soma, dend[2] with pt3dadd outside such blocks) are not run:
// files that yield no point are refused.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "foundation/swcmanager/hocwriter.h"

class HOCReader
{
public:
    // graph: filled by Read (vertices and edges replaced; rootIDs and meta kept).
    explicit HOCReader(SWCP::Graph* graph);
    // Parses every file, then rebuilds the graph. A file that cannot be opened contributes
    // nothing (logged once, with the count); false (logged, graph untouched) when no file can be
    // opened, a number does not convert or the files hold no point.
    bool Read(const std::vector<boost::filesystem::path>& paths);
    // Vertex id -> the section index of the block it was read from.
    std::map<int64_t, int32_t> GetSectionMapping() const;

private:
    bool Parse(const std::vector<boost::filesystem::path>& paths);
    void BuildGraph();
    // Numbers the vertices by the SWC IDs of the writer's comments, when every point has one and
    // they number each tree 1 .. n: the trees in the order the SWC export numbers them (the
    // export writes the last first), each from the offset of the trees before it. Line order
    // (0, 1, 2 ...) otherwise.
    void NumberBySwcIds();
    int64_t Renumbered(int64_t id) const;

    SWCP::Graph* m_graph;
    std::map<std::string, int32_t> m_typeNumbers;
    std::vector<std::shared_ptr<HOCSection>> m_sections;
    std::map<int64_t, int64_t> m_swcIds;     // line-order id -> the SWC ID of its comment
    std::map<int64_t, int64_t> m_renumbered; // line-order id -> the id it was given
};
