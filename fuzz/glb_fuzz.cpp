// Avatar models (binary glTF) through the avatar manager's worker-side road: the loader, then the
// checks and the upload copies. Everything the main thread would then hand to the GL must lie
// inside what was checked: every view's upload copy has the view's length, and every index of a
// primitive marked drawable names a vertex of each attribute it feeds.
#include <cstdlib>
#include <string>
#include <vector>

#include "avatarmanager/avatarmodel.h"
#include "fuzzsupport.h"

namespace
{
uint64_t IndexAt(const std::vector<uint8_t>& bytes, size_t offset, int type)
{
    uint64_t value = 0;
    const size_t size = Avatar::ComponentSize(type);
    if (offset > bytes.size() || size > bytes.size() - offset)
        std::abort();
    for (size_t i = 0; i < size; ++i)
        value |= uint64_t(bytes[offset + i]) << (8 * i);
    return value;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tinygltf::Model model;
    std::string error, warning;
    if (!Avatar::LoadGLB(data, size, model, error, warning))
        return 0;
    Avatar::PreparedModel prepared;
    if (!Avatar::PrepareModel(model, prepared, error, warning))
        return 0;
    if (prepared.viewBytes.size() != model.bufferViews.size() || prepared.drawableMeshes.size() != model.meshes.size())
        std::abort();
    for (size_t i = 0; i < model.bufferViews.size(); ++i)
        if (prepared.viewBytes[i].size() != model.bufferViews[i].byteLength)
            std::abort();
    for (size_t m = 0; m < model.meshes.size(); ++m)
    {
        if (!prepared.drawableMeshes[m])
            continue;
        const tinygltf::Primitive& primitive = model.meshes[m].primitives.at(0);
        const tinygltf::Accessor& indices = model.accessors.at(size_t(primitive.indices));
        const std::vector<uint8_t>& bytes = prepared.viewBytes.at(size_t(indices.bufferView));
        const size_t step = Avatar::ComponentSize(indices.componentType);
        for (size_t k = 0; k < indices.count; ++k)
        {
            const uint64_t index = IndexAt(bytes, indices.byteOffset + k * step, indices.componentType);
            for (const auto& [name, accessor] : primitive.attributes)
            {
                if (accessor < 0 || size_t(accessor) >= model.accessors.size())
                    continue;
                const tinygltf::Accessor& a = model.accessors[size_t(accessor)];
                if (a.bufferView >= 0 && Avatar::ComponentSize(a.componentType) && Avatar::ComponentCount(a.type) &&
                    index >= a.count)
                    std::abort();
            }
        }
    }
    for (size_t i = 0; i < model.images.size(); ++i)
    {
        const tinygltf::Image& image = model.images[i];
        if (prepared.usableImages.at(i) &&
            image.image.size() != size_t(image.width) * size_t(image.height) * size_t(image.component) * (image.bits == 16 ? 2 : 1))
            std::abort();
    }
    return 0;
}
