// Binary delta patches from a peer: the input is a uint16 old size (little-endian), that many old
// bytes (as many as there are), and the patch. DeltaPatch must never read or write outside its
// buffers; a result it accepts is at most old + patch bytes long, and the delta DeltaDiff makes of
// old to that result (at most one byte longer than it) patches back to it exactly.
#include <cstdlib>
#include <cstring>

#include "fuzzsupport.h"
#include "multiplayer/bdelta.h"

namespace
{
void Check(bool promise)
{
    if (!promise)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    size_t oldSize = size_t(data[0]) | (size_t(data[1]) << 8);
    if (oldSize > size - 2)
        oldSize = size - 2;
    // Copies of their own, so that the sanitizer sees any read past either.
    unsigned char* old = static_cast<unsigned char*>(std::malloc(oldSize ? oldSize : 1));
    const size_t patchSize = size - 2 - oldSize;
    unsigned char* patch = static_cast<unsigned char*>(std::malloc(patchSize ? patchSize : 1));
    std::memcpy(old, data + 2, oldSize);
    std::memcpy(patch, data + 2 + oldSize, patchSize);

    void* result = nullptr;
    uint64_t resultSize = 0;
    const DeltaResult code = DeltaPatch(old, oldSize, patch, patchSize, &result, &resultSize);
    Check(code == DELTA_OK || code == DELTA_PATCH_INVALID || code == DELTA_PATCH_MISMATCH);
    if (code == DELTA_OK)
    {
        Check(resultSize <= oldSize + patchSize);
        Check(static_cast<unsigned char*>(result)[resultSize] == 0);
        void* again = nullptr;
        uint64_t againSize = 0;
        Check(DeltaDiff(old, oldSize, result, resultSize, &again, &againSize) == DELTA_OK);
        Check(againSize <= resultSize + 1);
        void* rebuilt = nullptr;
        uint64_t rebuiltSize = 0;
        Check(DeltaPatch(old, oldSize, again, againSize, &rebuilt, &rebuiltSize) == DELTA_OK);
        Check(rebuiltSize == resultSize && std::memcmp(rebuilt, result, resultSize) == 0);
        std::free(again);
        std::free(rebuilt);
    }
    else
        Check(result == nullptr && resultSize == 0);
    std::free(result);
    std::free(old);
    std::free(patch);
    return 0;
}
