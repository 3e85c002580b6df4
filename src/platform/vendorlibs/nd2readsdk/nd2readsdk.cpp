// The stand-in of the ND2 reading library: it answers the calls of nd2readsdkapi.h over a small
// container file of its own, which test fixtures write. Real ND2 files need the vendor's
// library (named in the setting "nd2Library").
//
// Container (little-endian):
//   8 bytes   "ND2STAND"
//   uint32    attributes length A, then A bytes: the attributes JSON text
//   uint32    metadata length M (0xFFFFFFFF: none), then M bytes: the metadata JSON text
//   uint32    loop count L, then per loop: uint32 name length N, N bytes of name, uint32 size
//   uint32    entry count E
//   uint64    entry bytes B: one sequence entry, rows without padding (width x components x
//             bytes per component each)
//   E x B     the entries in sequence order
#include "platform/vendorlibs/nd2readsdk/nd2readsdkapi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace
{
constexpr char kMagic[8] = {'N', 'D', '2', 'S', 'T', 'A', 'N', 'D'};
// Lies above kMaxText, so it can't be mistaken for the length of a real metadata text.
constexpr uint32_t kNoMetadata = 0xFFFFFFFFu;
// Texts and loop names larger than this are refused.
constexpr uint32_t kMaxText = 16u << 20;

struct Loop
{
    std::string name;
    uint32_t size = 0;
};

// The state behind one Nd2FileHandle. It owns the open stream, which Lim_FileClose closes before
// deleting the record. The texts and loops are held in memory, while the entries stay on disk and
// are found through dataOffset and entryBytes.
struct File
{
    std::FILE* stream = nullptr;
    std::string attributes;
    bool hasMetadata = false;
    std::string metadata;
    std::vector<Loop> loops;
    uint32_t entries = 0;
    uint64_t entryBytes = 0;
    uint64_t dataOffset = 0;
};

bool ReadExact(std::FILE* stream, void* data, size_t bytes)
{
    return bytes == 0 || std::fread(data, 1, bytes, stream) == bytes;
}

// Assembles the number byte by byte, so the result doesn't depend on the machine's byte order: the
// bytes 10 27 00 00 (hex) give 10000. The casts come before the shifts because a top byte of 0x80
// or more would otherwise be shifted into the sign bit of an int.
bool ReadU32(std::FILE* stream, uint32_t& value)
{
    uint8_t b[4];
    if (!ReadExact(stream, b, 4))
        return false;
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

// The length comes from the file, so it is checked against kMaxText and the bytes left before the
// string grows; a damaged length then costs no large allocation. A length of 0 succeeds and gives
// an empty text.
bool ReadText(std::FILE* stream, uint64_t fileSize, uint32_t length, std::string& text)
{
    const long at = std::ftell(stream);
    if (length > kMaxText || at < 0 || uint64_t(at) + length > fileSize)
        return false;
    text.resize(length);
    return ReadExact(stream, text.data(), length);
}

// Allocates with malloc because Lim_FileFreeString releases with free; the two must stay paired.
// Returns null when memory runs out.
char* CopyText(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy)
    {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

// Reads the header in file order, each step running only while ok holds, and leaves the stream
// open on failure: the caller closes it. The stream is stored only once everything has passed, and
// from then on it belongs to the record.
File* Parse(std::FILE* stream)
{
    if (std::fseek(stream, 0, SEEK_END) != 0)
        return nullptr;
    const long end = std::ftell(stream);
    if (end < 0 || std::fseek(stream, 0, SEEK_SET) != 0)
        return nullptr;
    const uint64_t fileSize = uint64_t(end);
    char magic[8];
    if (!ReadExact(stream, magic, 8) || std::memcmp(magic, kMagic, 8) != 0)
        return nullptr;
    auto* file = new (std::nothrow) File;
    if (!file)
        return nullptr;
    uint32_t length = 0, count = 0;
    bool ok = ReadU32(stream, length) && ReadText(stream, fileSize, length, file->attributes) &&
              ReadU32(stream, length);
    // A length of 0 still counts as metadata, so Lim_FileGetMetadata then returns an empty text
    // and not null.
    if (ok && length != kNoMetadata)
    {
        file->hasMetadata = true;
        ok = ReadText(stream, fileSize, length, file->metadata);
    }
    ok = ok && ReadU32(stream, count) && count <= 64;
    for (uint32_t i = 0; ok && i < count; ++i)
    {
        Loop loop;
        ok = ReadU32(stream, length) && length < 256 && ReadText(stream, fileSize, length, loop.name) &&
             ReadU32(stream, loop.size);
        file->loops.push_back(loop);
    }
    // The 64-bit entry size is read as two halves, low half first: low 0 and high 1 give
    // 4294967296.
    uint32_t low = 0, high = 0;
    ok = ok && ReadU32(stream, file->entries) && ReadU32(stream, low) && ReadU32(stream, high);
    file->entryBytes = uint64_t(low) | uint64_t(high) << 32;
    const long at = std::ftell(stream);
    ok = ok && at >= 0;
    if (ok)
    {
        file->dataOffset = uint64_t(at);
        // The entries must lie in the file.
        const uint64_t left = fileSize - file->dataOffset;
        // Dividing avoids the overflow that entries x entryBytes could have. With 100 bytes left
        // and entries of 24 bytes, at most 4 entries pass. An entry size of 0 is accepted only
        // with no entries, which also keeps the division from meeting a zero.
        ok = file->entryBytes == 0 ? file->entries == 0
                                   : file->entries <= left / file->entryBytes;
    }
    if (!ok)
    {
        delete file;
        return nullptr;
    }
    file->stream = stream;
    return file;
}

// Rounds up to whole bytes: 8 bits take 1 byte, 12 and 16 bits take 2, and 0 bits give 0, which
// Lim_InitPicture refuses.
size_t BytesPerComponent(uint32_t bits)
{
    return (size_t(bits) + 7) / 8;
}
} // namespace

extern "C" {

Nd2FileHandle Lim_FileOpenForReadUtf8(const char* path)
{
    if (!path)
        return nullptr;
    std::FILE* stream = std::fopen(path, "rb");
    if (!stream)
        return nullptr;
    File* file = Parse(stream);
    if (!file)
        std::fclose(stream);
    return file;
}

void Lim_FileClose(Nd2FileHandle handle)
{
    auto* file = static_cast<File*>(handle);
    if (!file)
        return;
    std::fclose(file->stream);
    delete file;
}

char* Lim_FileGetAttributes(Nd2FileHandle handle)
{
    auto* file = static_cast<File*>(handle);
    return file ? CopyText(file->attributes) : nullptr;
}

char* Lim_FileGetMetadata(Nd2FileHandle handle)
{
    auto* file = static_cast<File*>(handle);
    return file && file->hasMetadata ? CopyText(file->metadata) : nullptr;
}

void Lim_FileFreeString(char* text)
{
    std::free(text);
}

uint32_t Lim_FileGetCoordSize(Nd2FileHandle handle)
{
    auto* file = static_cast<File*>(handle);
    return file ? uint32_t(file->loops.size()) : 0;
}

// The text is emptied first, so a bad handle or coord leaves a valid empty name. Longer names are
// cut to fit: "ZStackLoop" in a buffer of 5 bytes becomes "ZSta" and its terminator.
uint32_t Lim_FileGetCoordInfo(Nd2FileHandle handle, uint32_t coord, char* type, size_t maxTypeSize)
{
    auto* file = static_cast<File*>(handle);
    if (type && maxTypeSize > 0)
        type[0] = '\0';
    if (!file || coord >= file->loops.size())
        return 0;
    const Loop& loop = file->loops[coord];
    if (type && maxTypeSize > 0)
    {
        const size_t n = loop.name.size() < maxTypeSize - 1 ? loop.name.size() : maxTypeSize - 1;
        std::memcpy(type, loop.name.data(), n);
        type[n] = '\0';
    }
    return loop.size;
}

size_t Lim_InitPicture(Nd2Picture* picture, uint32_t width, uint32_t height, uint32_t bitsPerComponent,
                       uint32_t components)
{
    if (!picture)
        return 0;
    // Clears the record without freeing a buffer it may hold, so a picture in use must go through
    // Lim_DestroyPicture first. Every refusal below leaves it zeroed.
    std::memset(picture, 0, sizeof *picture);
    const size_t bytes = BytesPerComponent(bitsPerComponent);
    if (width == 0 || height == 0 || bytes == 0 || bytes > 8 || components == 0 || components > 64 ||
        width > (1u << 20) || height > (1u << 20))
        return 0;
    // Rounds the row up to a multiple of 4: 5 pixels of 3 one-byte components take 15 bytes and
    // get 16. The limits above keep row x height within 2 to the power 49, so the 64-bit product
    // can't wrap before the size check.
    const uint64_t row = (uint64_t(width) * components * bytes + 3) & ~uint64_t(3);
    const uint64_t size = row * height;
    if (size > (uint64_t(1) << 32))
        return 0;
    picture->pixels = std::calloc(size_t(size), 1);
    if (!picture->pixels)
        return 0;
    picture->width = width;
    picture->height = height;
    picture->bitsPerComponent = bitsPerComponent;
    picture->components = components;
    picture->rowBytes = size_t(row);
    picture->size = size_t(size);
    return picture->size;
}

int32_t Lim_FileGetImageData(Nd2FileHandle handle, uint32_t seqIndex, Nd2Picture* picture)
{
    auto* file = static_cast<File*>(handle);
    if (!file || !picture || !picture->pixels)
        return -1;
    if (seqIndex >= file->entries)
        return -2;
    const uint64_t dense = uint64_t(picture->width) * picture->components * BytesPerComponent(picture->bitsPerComponent);
    // The file's rows have no padding but the picture's do, so the unpadded size is what must
    // equal the entry size. A picture prepared with another shape is refused before a byte is
    // read.
    if (dense * picture->height != file->entryBytes || dense > picture->rowBytes)
        return -3;
    // Moves the one stream position of the handle, so calls on the same handle must not overlap.
    if (std::fseek(file->stream, long(file->dataOffset + uint64_t(seqIndex) * file->entryBytes), SEEK_SET) != 0)
        return -4;
    auto* pixels = static_cast<uint8_t*>(picture->pixels);
    // Reads row by row to step over the padding, which keeps its zeros. A failure part way leaves
    // the earlier rows filled.
    for (uint32_t y = 0; y < picture->height; ++y)
        if (!ReadExact(file->stream, pixels + size_t(y) * picture->rowBytes, size_t(dense)))
            return -4;
    return 0;
}

void Lim_DestroyPicture(Nd2Picture* picture)
{
    if (!picture)
        return;
    std::free(picture->pixels);
    // Zeroing the record makes a second call harmless, since free accepts null.
    std::memset(picture, 0, sizeof *picture);
}
}
