// Stdio-style streams over the engine's file system, for the font library: fonts are read
// from mounted archives and resource folders like any other resource.
//
// A stream is a heap-allocated SB::FileHandle opened with SB::FileSystem::OpenFileAuto and
// recorded in a process-wide registry until it is closed. Reads and seeks on one stream come
// from one thread at a time.
#pragma once

#include <cstddef>

namespace SB
{
class FileHandle;
}
struct FT_LibraryRec_;
struct FT_FaceRec_;

// "w" writes, "w+" writes and reads, "a" appends, "a+" appends and reads, "r+" reads and
// updates; any other mode text ("r", "rb", "wb", ...) reads. Null when no location holds the
// file or it cannot be opened.
SB::FileHandle* FileHandleFOpen(const char* path, const char* mode);
// 0 for a stream of FileHandleFOpen; -1 (and an error line) for any other pointer, which is
// left alone.
int FileHandleFClose(SB::FileHandle* stream);
// Reads size x count bytes; returns the number of bytes copied.
size_t FileHandleFRead(void* buffer, size_t size, size_t count, SB::FileHandle* stream);
// origin 0: from the start, 1: from the current position, 2: from the end. 0 on success; 1 for
// another origin or a position before the start (the position is then unchanged).
int FileHandleFSeek(SB::FileHandle* stream, long offset, int origin);
size_t FileHandleFTell(SB::FileHandle* stream);

namespace SB
{
// Opens face faceIndex of a font file through these streams (FreeType's caller-supplied stream
// interface): the stream is closed when the face is released with FT_Done_Face, or at once
// when opening fails. Returns FreeType's error code (0 on success).
int OpenFontFace(FT_LibraryRec_* library, const char* path, long faceIndex, FT_FaceRec_** face);
} // namespace SB
