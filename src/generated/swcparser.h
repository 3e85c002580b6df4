// SWC skeleton text: Parser reads it into an SWCP::Graph, Generator writes a graph back as text.
// The host reaches both through the flat API; the HDF5 filament import and the neuron-trace
// manager hand skeletons around as the same SWCP::Graph (foundation/swcmanager/swcmanager.h).
//
// The text. One record per sample point, seven numbers: id (integer), type (integer), x, y, z
// (reals), radius (real), parent id (integer; -1: a root). Integers are read as strtoll reads
// them in base 0 (0x10 is 16, 010 is 8, values beyond 64 bits saturate), reals as strtod does
// (exponents, hexadecimal, infinities and NaN), always with "." as the decimal point whatever the
// process locale. A field may start after any white space, line ends included, so a record may
// run on over several lines; spaces and tabs after a field are skipped, and the line end after a
// record is read as a blank line. "#" starts a comment up to the line end (also after a record
// on its line); its text without the "#" goes into Graph::meta. Nothing else is checked: ids
// need not be unique or positive, parents need not exist, the graph may hold loops.
//
// Parser::ReadSWC empties the graph, then reads record after record: a record whose parent is
// -1 adds its id to rootIDs, any other parent adds the edge {parent, id}. On a symbol that starts
// no item it stops, logs "Error at line: <n>, unexpected symbol:<c>" (n: the line the failing
// record starts on, from 1; "\r\n" counts as one line end) and returns false, keeping what was
// read before. A record that fails at a later field logs what that field needed first. A record
// cut short by the end of the text is dropped with its field message and the read succeeds.
//
// Generator::Write writes the meta strings as "#" lines (a string holding line breaks as one "#"
// line per piece, so that no comment text becomes data), then one line per vertex, in order:
// " %lld %d %.15g %.15g %.15g %.7g %lld" (id, type, x, y, z, radius, parent). The parent comes
// from the edges: the first edge naming a child gives its parent; a later edge naming a child
// that has one already makes its idParent a child of that child, and the tree of idParent is
// turned around so that this holds (the last such edge per idParent counts, in ascending order
// of idParent); a turn that would run into the child itself logs "Loop detected!" and stops
// there. A vertex no edge names as child is written with parent -1. rootIDs and visited are not
// read.
//
// Both classes keep an error log of their own that grows over the object's life
// (GetErrorMessage returns all of it); one object is used by one thread at a time.
#pragma once

#include <iosfwd>
#include <sstream>
#include <string>

#include "foundation/swcmanager/swcmanager.h"

namespace SWCP
{
class Parser
{
public:
    // Reads the NUL-terminated text into graph (replaced); false on a symbol that starts no item.
    bool ReadSWC(const char* text, Graph& graph);
    // Reads the stream to its end, then as the text form.
    bool ReadSWC(std::istream& stream, Graph& graph);
    // Reads the whole file (binary), then as the text form; false with graph untouched and
    // "Error: Can not open file: <name>" logged when it cannot be opened.
    bool ReadSWCFromFile(const char* fileName, Graph& graph);
    std::string GetErrorMessage() const;

private:
    // The text form over [text, text + length): text[length] is NUL. An embedded NUL before
    // length is a symbol like any other (it starts no item), not the end of the text.
    bool Read(const char* text, size_t length, Graph& graph);

    std::ostringstream m_error;
    const char* m_position = nullptr;
    int32_t m_line = 0;
};

class Generator
{
public:
    // Writes the SWC text of graph into out; true (also when a loop was logged).
    bool Write(std::ostream& out, const Graph& graph);
    // Replaces out with the SWC text of graph.
    bool Write(std::string& out, const Graph& graph);
    // Creates or truncates the file (binary, "\n" line ends) and writes the text in one piece;
    // false and "Error: Can not open file: <name>" logged when it cannot be opened.
    bool WriteToFile(const char* fileName, const Graph& graph);
    std::string GetErrorMessage() const;

private:
    std::ostringstream m_error;
};
} // namespace SWCP
