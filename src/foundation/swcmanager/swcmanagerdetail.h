// Helpers shared by the neuron-trace manager's files (storage names, the SWC type table, number
// and name formatting). Not for use outside src/foundation/swcmanager/.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include <glm/vec3.hpp>

namespace SWCP
{
struct Vertex;
struct Edge;
} // namespace SWCP

namespace SWCDetail
{
// (y + x + z) x the float nearest one third, in single precision and in that order.
float MeanVoxelSize(const glm::vec3& voxelSize);
// Record names (without the experiment prefix).
std::string VertexName(int64_t id);
std::string EdgeName(int64_t parent, int64_t child);

// The stored records' bytes (little-endian, packed: vertex 41, edge 16, section mapping 12),
// the same as SB::Write of the records, without a file object per record; Unpack refuses values
// of any other length.
std::string PackVertex(const SWCP::Vertex& v);
inline constexpr size_t kVertexBytes = 41;
void PackVertex(const SWCP::Vertex& v, char (&out)[kVertexBytes]);
std::string PackEdge(const SWCP::Edge& e);
bool UnpackVertex(const std::string& bytes, SWCP::Vertex& v);
bool UnpackEdge(const std::string& bytes, SWCP::Edge& e);

// The standard SWC structure types: the default of the setting "swcTypes".
inline constexpr const char* kStandardTypes =
    "0:Undefined;1:Soma;2:Axon;3:Dendrite;4:Apical dendrite;5:Fork point;6:End point;7:Custom";
// The SWC type table of the setting "swcTypes" ("1:Soma;3:Dendrite"; kStandardTypes when the
// setting is empty or absent): entries split at ";", number and name at ":"; a later entry for
// a number wins. Entries without a ":" or without a leading number are skipped and logged.
std::map<int32_t, std::string> ReadTypeTable();
// A type name as a HOC identifier made of letters only (the reader's append pattern takes
// letters): words joined with their first letters in capitals ("Apical dendrite" gives
// "ApicalDendrite"); "Type" when nothing is left.
std::string HocName(const std::string& name);
// Text for one comment line: line breaks and other control characters become blanks.
std::string OneLine(const std::string& text);
// id + 1 in decimal, also for the largest id.
std::string PlusOne(int64_t id);
// The current time in UTC as "%Y-%m-%dT%TZ".
std::string UtcTimestamp();
// A float in fixed notation, the shortest text that reads back as the same float.
std::string FixedFloat(float value);
// Parses a whole decimal integer / float (leading white space allowed, trailing text ignored as
// the standard conversions do); false when there is no number or it is out of range.
bool ParseInt64(const std::string& text, int64_t& value);
bool ParseInt32(const std::string& text, int32_t& value);
bool ParseFloat(const std::string& text, float& value);

// Finds the edges of a graph that close a loop: Add joins the two ends and says whether an
// earlier edge, or a chain of them, joined them already (a vertex joined to itself included).
class LoopCounter
{
public:
    bool Add(int64_t a, int64_t b);

private:
    int64_t Root(int64_t id);
    std::unordered_map<int64_t, int64_t> m_up;
};
} // namespace SWCDetail
