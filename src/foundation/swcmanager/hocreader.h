// HOCReader: reads NEURON HOC files such as HOCWriter writes back into a trace graph. It scans
// lines for four constructs and ignores everything else: "<Name>.append" (the SWC type of the
// next section), "connect sections[i](0), sections[j](1)" (the parent of the next section), a
// "sections[" block header and, inside the block, lines with four comma-separated numbers
// (x, y, z, diameter; exponents allowed) up to a line that begins with "}".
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
    // Parses every file, then rebuilds the graph. False (logged, graph untouched) when a file
    // cannot be opened or a number does not convert.
    bool Read(const std::vector<boost::filesystem::path>& paths);
    // Vertex id -> the section index of the block it was read from.
    std::map<int64_t, int32_t> GetSectionMapping() const;

private:
    bool Parse(const std::vector<boost::filesystem::path>& paths);
    void BuildGraph();

    SWCP::Graph* m_graph;
    std::map<std::string, int32_t> m_typeNumbers;
    std::vector<std::shared_ptr<HOCSection>> m_sections;
};
