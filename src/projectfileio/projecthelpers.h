// Small helpers of the project-file layer: the status of a project, the text of a voxel
// component type, integer powers, string splitting and the tables of heap-numbered tree nodes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "projectfileio/datatypes.h"

namespace ProjectIO
{
enum ProjectStatus : int32_t
{
    PS_INVALID = 0,
    PS_PROJECTFILE_WAS_CREATED_BY_NEWER_VERSION_OF_VOXARIA = 1,
    PS_CONVERSION_WAS_INTERRUPTED = 2,
    PS_CONVERTING = 3,
    PS_CONVERSION_DONE = 4,
    PS_VALID = 5,
};

// "8-Bit", "16-Bit", "32-Bit", "Half-Float", "Float" for the component types 0 to 4; "" for any
// other value.
std::string GetDataTypeAsString(DataType type);
} // namespace ProjectIO

// base raised to exp by repeated squaring, wrapping in 32 bits. A negative exponent is reported
// and gives 0.
int ipow(int base, int exp);

// Splits text at every character of delimiters. Mode 1 keeps the empty tokens between adjacent
// delimiters (and at either end); any other mode drops every empty token.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters, int mode);

// Orders integer cells by x, then y, then z, as signed values.
struct comparator
{
    bool operator()(const glm::ivec3& a, const glm::ivec3& b) const
    {
        if (a.x != b.x)
            return a.x < b.x;
        if (a.y != b.y)
            return a.y < b.y;
        return a.z < b.z;
    }
};

// Leaf table of a complete tree numbered as a heap (node n has the children
// childCount * n + 1 ... childCount * n + childCount): maps the origin of every leaf to its node
// index. A node whose first child number is below limit is split; child i moves the origin by
// size / 2^(depth+1) times (bit 0, bit 1, bit 2 of i), children past the eighth by -1000 times
// that step on each axis. A later leaf with the same origin replaces the earlier one.
void FillTable(int childCount, std::map<glm::ivec3, int, comparator>& table, int index, int depth,
               glm::ivec3 origin, int limit, int size);

// Node table of the same tree: maps every node index to (cell x, y, z, depth), where a child's
// cell is 2 * cell + (bit 0, bit 1, bit 2 of i), or 2 * cell - 1000 for children past the eighth.
// Children are made when childCount > 0 and childCount * index + 1 < maxIndex.
void FillTable(int childCount, std::map<int, glm::ivec4>& table, int index, int depth, glm::ivec3 position,
               int maxIndex);
