// The SWC imports' block reader: an SWC file read from its start in blocks of 16 MiB, each cut
// after its last whole line and read in pieces on several threads, line by line (any line end),
// into the vertex lines it holds, checked column by column. Not for use outside
// src/foundation/swcmanager/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "misc/textnumbers.h"

namespace SWCImport
{
// A parse failure: why, and the line it names (0: the line being read).
struct ParseError
{
    std::string message;
    size_t line = 0;
};

// One vertex line of an SWC file, as read.
struct SWCLine
{
    int64_t id = 0;
    int64_t parent = -1;
    glm::vec3 p{0.0f};
    float radius = 0.0f; // 0 for a negative radius of the file
    int32_t type = 0;
    uint32_t flags = 0;
    size_t line = 0;

    static constexpr uint32_t kNegativeRadius = 1; // the file's radius was negative
    static constexpr uint32_t kLooseType = 2;      // the type was no whole 32-bit number (Vaa3D's import)
};

// Counts an occurrence, noting the line of the first.
inline void Note(size_t& count, size_t& first, size_t line)
{
    if (count++ == 0)
        first = line;
}

// Where a reading stands at a line boundary: before the first vertex line (the SWC import's
// header, where "# OFFSET" lines count; the Vaa3D import's "#" header) or after it, and the
// offset read so far.
struct ReadState
{
    bool header = true;
    glm::vec3 offset{0.0f};
};

// What a whole file holds: its vertex lines in file order (numbered from 1), the state after
// its last line, and the "# OFFSET" lines after vertex lines.
struct FileRead
{
    std::vector<SWCLine> lines;
    ReadState state;
    size_t lateOffsets = 0, lateOffsetLine = 0;
    size_t lineCount = 0;
    bool anyBytes = false;
};

// Reads an SWC file from its start in blocks of 16 MiB, each cut after its last whole line and
// read in pieces of at least 1 MiB on several threads: every piece but a block's first is read
// as if a vertex line came before it, and read again in order when none did (a header longer
// than a piece). vaa3d: the Vaa3D import's reading ("#" lines before the first data line, then
// every line a vertex line, types read as atoi does); otherwise the SWC import's (blank lines
// and "#" comments anywhere, "# OFFSET x y z" lines before the first vertex line). The first
// line that does not read is thrown (ParseError, with its line).
void ReadSWCFile(std::istream& in, uintmax_t fileBytes, bool vaa3d, FileRead& out);

// Coordinates and radii lie within +-2^40.
constexpr float kMaxMagnitude = TextNumbers::kMaxCoordinate;

// The shortest text that reads back as the float ("1e+12", "0.25").
std::string Shortest(float value);
} // namespace SWCImport
