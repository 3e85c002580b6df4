// Stored surface-mesh values as a project store hands them over: the first byte chooses the kind
// (geometry, counts, material), the rest is the value. Whatever the bytes, decoding ends without
// a fault, and geometry that decodes holds whole vertices and indices below its vertex count.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/meshset/meshrecords.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3)
    {
    case 0:
    {
        MeshGeometryRecord record;
        MeshGeometryArrays arrays;
        if (!MeshRecords::Decode(bytes, record) || !MeshRecords::DecodeGeometry(record, arrays))
            break;
        const size_t vertices = size_t(arrays.vertexCount);
        if (arrays.words.size() != vertices * size_t(arrays.wordsPerVertex))
        {
            std::fprintf(stderr, "meshrecords: %zu words for %zu vertices of %d words\n", arrays.words.size(),
                         vertices, arrays.wordsPerVertex);
            std::abort();
        }
        for (uint16_t index : arrays.indices16)
            if (index >= vertices)
                std::abort();
        for (uint32_t index : arrays.indices32)
            if (index >= vertices)
                std::abort();
        break;
    }
    case 1:
    {
        MeshMeta meta;
        MeshRecords::Decode(bytes, meta);
        break;
    }
    default:
    {
        MeshMaterial material;
        std::vector<uint8_t> pixels;
        if (MeshRecords::Decode(bytes, material))
            MeshRecords::DecodeMaterialImage(material, pixels);
        break;
    }
    }
    return 0;
}
