// The SWC imports' key-order writer: the records of parsed SWC files (a vertex per id, an edge
// per (parent, id) pair) stored as a new generation of the trace (ProjectIO::TraceStore) in write
// batches in descending key order, which the store takes fastest. Not for use outside
// src/foundation/swcmanager/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "foundation/swcmanager/swcblockreader.h"
#include "foundation/swcmanager/swcmanager.h"

namespace SWCImport
{
// What a file holds beyond a tree, all of it imported as it stands: ids given again (the later
// line's vertex record replaces the earlier one), parents that are no id of the file (the edge
// is stored all the same) and edges that close a loop (a parent chain that comes back, a vertex
// its own parent, a vertex given again under another parent). Counts with the first line of each.
struct Irregular
{
    size_t repeated = 0, repeatedLine = 0;
    size_t absentParents = 0, absentLine = 0;
    size_t loops = 0, loopLine = 0;
    // Values read otherwise than the file writes them, and lines not used.
    size_t negativeRadii = 0, negativeLine = 0;
    size_t looseTypes = 0, looseLine = 0;
    size_t lateOffsets = 0, lateOffsetLine = 0;
};

// The records one file's lines give: the line of each id's vertex (the last line with the id),
// the lines that give a (parent, id) pair again (the edge is stored from the first line with the
// pair: KeyOrder::Edges), and what the file holds beyond a tree. Sorted arrays and a union-find
// over the ids' ranks, so that a file of millions of lines takes a few array passes and no node
// per line.
struct FileRecords
{
    std::vector<size_t> vertexLines;
    Irregular found;
    // For the search for parents not in the file and loops (FindLoose): each id once, ascending
    // (empty when the lines' own ids ascend), whether they run without a gap, the lines that give
    // a (parent, id) pair again, and the union-find's room.
    std::vector<int64_t> ids;
    bool dense = false;
    std::vector<bool> again;
    std::vector<size_t> up;
};

// One parsed SWC file and how its records are stored.
struct ParsedFile
{
    boost::filesystem::path path;
    std::vector<SWCLine> lines;
    FileRecords records;
    int64_t shift = 0;
};

// The stored vertex (stored units) of a line of a file whose ids are shifted by shift.
using MakeVertex = std::function<SWCP::Vertex(const SWCLine& line, int64_t shift)>;

// Replaces the stored trace by the records of parsed files: a new generation of the trace written
// in write batches in descending key order (the vertices, then the edges), then made the trace
// in one small batch, the old generation removed after, in the background
// (ProjectIO::TraceStore::Replacement).
// Each of the store's in-memory tables then holds a run of keys that no other table's run
// overlaps, so the tables are written once and not merged again and again; and each record goes
// in before every record there, which the in-memory table (a skip list) finds with one
// comparison per level, where a record after every other takes about three per level (a third
// of the store's work per record). False (logged, the stored trace as it was) when the store
// refuses a write.
bool WriteFiles(ProjectIO::DBAccessor& db, const std::vector<ParsedFile>& files, const char* what,
                const MakeVertex& vertex);
} // namespace SWCImport
