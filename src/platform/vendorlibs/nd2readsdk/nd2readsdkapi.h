// The calls of the ND2 reading library that the ND2 reader makes, declared as the reader and
// this build's stand-in library (nd2readsdk.cpp) agree on them. A real library that answers
// these calls can be named in the setting "nd2Library" in the stand-in's place.
//
// Files are handles; texts returned by the library are freed with Lim_FileFreeString. A picture
// record describes one sequence entry: every row starts at a multiple of 4 bytes (rowBytes
// apart), and its samples are interleaved by component.
#pragma once

#include <cstddef>
#include <cstdint>

// Exported by the library (its other symbols stay hidden).
#pragma GCC visibility push(default)
extern "C" {

typedef void* Nd2FileHandle;

struct Nd2Picture
{
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerComponent;
    uint32_t components;
    size_t rowBytes;
    size_t size;
    void* pixels;
};

// A file handle, or null when the file cannot be opened as ND2.
Nd2FileHandle Lim_FileOpenForReadUtf8(const char* path);
void Lim_FileClose(Nd2FileHandle file);
// The attributes as JSON text (never null for an open file).
char* Lim_FileGetAttributes(Nd2FileHandle file);
// The metadata as JSON text, or null.
char* Lim_FileGetMetadata(Nd2FileHandle file);
void Lim_FileFreeString(char* text);
// The number of loops (coordinates) of the sequence.
uint32_t Lim_FileGetCoordSize(Nd2FileHandle file);
// The size of loop coord; its type name ("TimeLoop", "ZStackLoop", ...) goes to type as a
// NUL-terminated text of at most maxTypeSize bytes.
uint32_t Lim_FileGetCoordInfo(Nd2FileHandle file, uint32_t coord, char* type, size_t maxTypeSize);
// Prepares the picture with a zeroed pixel buffer; the buffer's size (0 when it could not be
// made).
size_t Lim_InitPicture(Nd2Picture* picture, uint32_t width, uint32_t height, uint32_t bitsPerComponent,
                       uint32_t components);
// Fills the picture with sequence entry seqIndex; 0 on success.
int32_t Lim_FileGetImageData(Nd2FileHandle file, uint32_t seqIndex, Nd2Picture* picture);
void Lim_DestroyPicture(Nd2Picture* picture);
}
#pragma GCC visibility pop

// The reader relies on the pixel pointer at byte 32 of the record.
static_assert(offsetof(Nd2Picture, pixels) == 32, "the picture record's pixel pointer lies at byte 32");
