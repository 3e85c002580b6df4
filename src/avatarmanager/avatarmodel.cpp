/*
 * Turns the bytes of a binary glTF avatar into a tinygltf model and works out which parts of it
 * can be drawn, without reading or writing files. LoadGLB parses with callbacks that refuse file
 * access and hold images back, then checks the buffer views, then decodes the images. PrepareModel
 * takes a parsed model, checks views and accessors, copies each view's bytes, applies sparse data
 * to the copies and flags the usable meshes and images. The order matters, because later steps
 * index into buffers and views relying on the earlier checks. A bad view or accessor fails the
 * whole model, while an undrawable mesh only adds a warning.
 */
#include "avatarmanager/avatarmodel.h"

#include <algorithm>
#include <limits>
#include <map>

#include <stb/stb_image.h>

namespace Avatar
{
namespace
{
// The most pixels an embedded image may decode to (4096 x 4096).
constexpr uint64_t kMaxImagePixels = uint64_t(4096) * 4096;

// Answers the library's question about any path with no, so nothing on disk is found.
bool NoFileExists(const std::string&, void*)
{
    return false;
}

// Leaves the path as it is, with no expansion of home directories or environment variables.
std::string SamePath(const std::string& path, void*)
{
    return path;
}

// The false result reports a failed read to the library, and the message tells which file the
// avatar asked for.
bool RefuseRead(std::vector<unsigned char>*, std::string* error, const std::string& path, void*)
{
    if (error)
        *error += "The avatar names an outside file, which is not read: " + path + "\n";
    return false;
}

bool RefuseWrite(std::string* error, const std::string&, const std::vector<unsigned char>&, void*)
{
    if (error)
        *error += "Avatars are not written\n";
    return false;
}

// The library's image decoder, after a look at the image's size so that a small file cannot
// claim a huge picture.
bool DecodeImageChecked(tinygltf::Image* image, const int index, std::string* error, std::string* warning,
                        int requiredWidth, int requiredHeight, const unsigned char* bytes, int size)
{
    // stbi_info_from_memory reads only the header, so the size is known before any pixels are
    // allocated. The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32. 4096 x 4096
    // passes and 8192 x 4096 is refused. If the header cannot be read, the decision is left to the
    // decoder below.
    int width = 0, height = 0, components = 0;
    if (bytes && size > 0 && stbi_info_from_memory(bytes, size, &width, &height, &components) &&
        (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kMaxImagePixels))
    {
        if (error)
            *error += "Image " + std::to_string(index) + " is too large (" + std::to_string(width) + " x " +
                      std::to_string(height) + ")\n";
        return false;
    }
    return tinygltf::LoadImageData(image, index, error, warning, requiredWidth, requiredHeight, bytes, size, nullptr);
}

// Images are decoded only once the whole file has been read and every buffer view checked
// against its buffer: the library hands its image callback either bytes of its own (a data:
// address, already decoded from text) or a pointer into a buffer at a view it has not checked,
// whose length may run past the buffer's end. The callback only keeps the former.
struct DeferredImage
{
    // A copy of its own, since decoding happens after the callback has returned.
    std::vector<unsigned char> bytes;
    int requiredWidth = 0;
    int requiredHeight = 0;
};

bool DeferImage(tinygltf::Image* image, const int index, std::string*, std::string*, int requiredWidth,
                int requiredHeight, const unsigned char* bytes, int size, void* user)
{
    // The user pointer is the map LoadGLB registered with the loader, keyed by image index.
    auto& deferred = *static_cast<std::map<int, DeferredImage>*>(user);
    if (image->bufferView == -1 && bytes && size > 0)
        deferred[index] = DeferredImage{std::vector<unsigned char>(bytes, bytes + size), requiredWidth, requiredHeight};
    // Reports success even though nothing is decoded yet, so that parsing goes on; DecodeImages
    // finds any bad picture later.
    return true;
}

// The byte range [offset, offset + length) lies inside size bytes.
bool Inside(uint64_t offset, uint64_t length, uint64_t size)
{
    // Written without offset + length, which could wrap around. For 12 bytes, offset 8 with length
    // 4 fits, while offset 9 leaves only 3 and fails. An empty range at the very end is accepted.
    return offset <= size && length <= size - offset;
}

// The accessor's elements lie inside its view; stride: the view's, or the packed element size.
bool AccessorInView(const tinygltf::Accessor& accessor, const tinygltf::BufferView& view, std::string& why)
{
    const size_t elementSize = ComponentSize(accessor.componentType) * ComponentCount(accessor.type);
    if (elementSize == 0)
        return true; // unknown types are never read
    const uint64_t stride = view.byteStride ? uint64_t(view.byteStride) : uint64_t(elementSize);
    if (accessor.count == 0)
        return true;
    // Every element takes at least one byte of the view, so a larger count cannot fit.
    if (accessor.count > view.byteLength || accessor.byteOffset > view.byteLength)
    {
        why = "more elements than the view has bytes";
        return false;
    }
    // Start of the last element. Only that element's own bytes have to fit after it, not a whole
    // stride: 10 elements of 12 bytes at stride 16 start last at 144 and need 156 bytes, not 160.
    const uint64_t last = uint64_t(accessor.byteOffset) + stride * (uint64_t(accessor.count) - 1);
    if (!Inside(last, elementSize, view.byteLength))
    {
        why = "elements past the end of the view";
        return false;
    }
    return true;
}

// The value of index i (an unsigned integer of the component type) in data.
// Every buffer view names a buffer and lies inside it.
bool ViewsInsideBuffers(const tinygltf::Model& model, std::string& error)
{
    // Later code adds a view's offset to its buffer's data pointer without checking again, so this
    // must succeed before DecodeImages or PatchSparse runs. Stops at the first bad view and names
    // it in the error.
    for (size_t i = 0; i < model.bufferViews.size(); ++i)
    {
        const tinygltf::BufferView& view = model.bufferViews[i];
        if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size())
        {
            error = "Buffer view " + std::to_string(i) + " names buffer " + std::to_string(view.buffer) + " of " +
                    std::to_string(model.buffers.size());
            return false;
        }
        const size_t bufferSize = model.buffers[size_t(view.buffer)].data.size();
        if (!Inside(view.byteOffset, view.byteLength, bufferSize))
        {
            error = "Buffer view " + std::to_string(i) + " lies outside its buffer (bytes " +
                    std::to_string(view.byteOffset) + " + " + std::to_string(view.byteLength) + " of " +
                    std::to_string(bufferSize) + ")";
            return false;
        }
    }
    return true;
}

// Decodes the images held back while the file was read, now that every view lies inside its
// buffer.
bool DecodeImages(tinygltf::Model& model, std::map<int, DeferredImage>& deferred, std::string& error,
                  std::string& warning)
{
    // An image's bytes come from its buffer view or, failing that, from the copy DeferImage kept.
    // An image with neither is passed over and does not fail the load, but one that has bytes and
    // cannot be decoded does.
    for (size_t i = 0; i < model.images.size(); ++i)
    {
        tinygltf::Image& image = model.images[i];
        const unsigned char* bytes = nullptr;
        size_t size = 0;
        int requiredWidth = 0, requiredHeight = 0;
        if (image.bufferView >= 0)
        {
            if (size_t(image.bufferView) >= model.bufferViews.size())
            {
                error = "Image " + std::to_string(i) + " names buffer view " + std::to_string(image.bufferView) + " of " +
                        std::to_string(model.bufferViews.size());
                return false;
            }
            const tinygltf::BufferView& view = model.bufferViews[size_t(image.bufferView)];
            // Relies on ViewsInsideBuffers having checked this view's buffer index and range.
            bytes = model.buffers[size_t(view.buffer)].data.data() + view.byteOffset;
            size = view.byteLength;
            // Read before decoding, which writes the picture's real size into the same fields.
            requiredWidth = image.width;
            requiredHeight = image.height;
        }
        else if (const auto found = deferred.find(int(i)); found != deferred.end())
        {
            bytes = found->second.bytes.data();
            size = found->second.bytes.size();
            requiredWidth = found->second.requiredWidth;
            requiredHeight = found->second.requiredHeight;
        }
        else
            continue;
        // The decoder takes its length as an int, so anything longer is refused here and not cut
        // short by the cast below.
        if (size == 0 || size > size_t(std::numeric_limits<int>::max()))
        {
            error = "Image " + std::to_string(i) + " has " + std::to_string(size) + " bytes";
            return false;
        }
        if (!DecodeImageChecked(&image, int(i), &error, &warning, requiredWidth, requiredHeight, bytes, int(size)))
            return false;
    }
    // Frees the held-back copies once every image has been handled.
    deferred.clear();
    return true;
}

// Builds the value byte by byte, lowest first, as glTF stores it, so neither alignment nor the
// machine's byte order matters: the bytes 2, 1 give 258 as an unsigned short. The caller must make
// sure that the bytes are there. Other types give 0.
uint64_t ReadIndex(const uint8_t* data, int componentType)
{
    switch (componentType)
    {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return data[0];
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return uint64_t(data[0]) | uint64_t(data[1]) << 8;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        return uint64_t(data[0]) | uint64_t(data[1]) << 8 | uint64_t(data[2]) << 16 | uint64_t(data[3]) << 24;
    default:
        return 0;
    }
}

// Patches copy (the bytes of the accessor's view) with the accessor's sparse entries.
void PatchSparse(const tinygltf::Model& model, const tinygltf::Accessor& accessor, std::vector<uint8_t>& copy,
                 std::string& warning)
{
    // A sparse accessor stores a list of element indices and a matching list of replacement
    // values. They are read from the model's own buffers and written only to the copy, so the
    // model is unchanged.
    const auto& sparse = accessor.sparse;
    const size_t elementSize = ComponentSize(accessor.componentType) * ComponentCount(accessor.type);
    const int indicesView = sparse.indices.bufferView;
    const int valuesView = sparse.values.bufferView;
    // Nothing is patched when either list is unusable; the copy keeps the view's plain bytes and
    // the model still loads.
    if (elementSize == 0 || sparse.count <= 0 || indicesView < 0 || size_t(indicesView) >= model.bufferViews.size() ||
        valuesView < 0 || size_t(valuesView) >= model.bufferViews.size() || sparse.indices.byteOffset < 0 ||
        sparse.values.byteOffset < 0)
    {
        warning += "A sparse accessor without usable index or value views is not applied\n";
        return;
    }
    size_t indexSize = 0;
    switch (sparse.indices.componentType)
    {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        indexSize = 1;
        break;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        indexSize = 2;
        break;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        indexSize = 4;
        break;
    default:
        break;
    }
    // The views were checked against their buffers before.
    const tinygltf::BufferView& iv = model.bufferViews[size_t(indicesView)];
    const tinygltf::BufferView& vv = model.bufferViews[size_t(valuesView)];
    const uint8_t* indices = model.buffers[size_t(iv.buffer)].data.data() + iv.byteOffset;
    const uint8_t* values = model.buffers[size_t(vv.buffer)].data.data() + vv.byteOffset;
    size_t skipped = 0;
    for (uint64_t entry = 0; entry < uint64_t(sparse.count); ++entry)
    {
        uint64_t index = 0;
        if (indexSize)
        {
            // Entry offsets only grow, so once one index or value lies past its view, all later
            // ones do too. The rest are counted and the loop ends: with 10 entries and a failure
            // at entry 7, 3 are added to skipped.
            const uint64_t at = uint64_t(sparse.indices.byteOffset) + entry * indexSize;
            if (!Inside(at, indexSize, iv.byteLength))
            {
                skipped += uint64_t(sparse.count) - entry;
                break;
            }
            // ReadIndex knows only unsigned types, so a signed type is read as the unsigned one of
            // the same width. A negative index thus turns into a large one, which the range test
            // below judges like any other.
            index = ReadIndex(indices + at, sparse.indices.componentType == TINYGLTF_COMPONENT_TYPE_BYTE    ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE
                                            : sparse.indices.componentType == TINYGLTF_COMPONENT_TYPE_SHORT ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT
                                            : sparse.indices.componentType == TINYGLTF_COMPONENT_TYPE_INT   ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT
                                                                                                            : sparse.indices.componentType);
        }
        const uint64_t from = uint64_t(sparse.values.byteOffset) + entry * elementSize;
        if (!Inside(from, elementSize, vv.byteLength))
        {
            skipped += uint64_t(sparse.count) - entry;
            break;
        }
        // The division comes first so that index * elementSize cannot overflow. With 12-byte
        // elements and a 36-byte copy, index 2 fills bytes 24 to 35, while index 3 passes the
        // division but fails Inside. Only that entry is skipped.
        if (index > copy.size() / elementSize || !Inside(index * elementSize, elementSize, copy.size()))
        {
            ++skipped;
            continue;
        }
        std::copy_n(values + from, elementSize, copy.begin() + std::ptrdiff_t(index * elementSize));
    }
    if (skipped)
        warning += "A sparse accessor has " + std::to_string(skipped) + " entries outside its data; they are skipped\n";
}

// Whether the first primitive of the mesh may be drawn: its index accessor and every attribute
// and morph-target position it feeds are readable, and every index names a vertex of each.
bool PrimitiveDrawable(const tinygltf::Model& model, const tinygltf::Mesh& mesh, const PreparedModel& prepared,
                       std::string& why)
{
    // Looks at the first primitive only, the one DrawMesh draws. The view copies in prepared must
    // be filled in and patched beforehand.
    if (mesh.primitives.empty())
    {
        why = "no primitive";
        return false;
    }
    const tinygltf::Primitive& primitive = mesh.primitives[0];
    if (primitive.indices < 0 || size_t(primitive.indices) >= model.accessors.size())
    {
        why = "no indices";
        return false;
    }
    // Indices must be single unsigned integers that come from a buffer view, the types
    // glDrawElements accepts.
    const tinygltf::Accessor& indices = model.accessors[size_t(primitive.indices)];
    const size_t indexSize = ComponentSize(indices.componentType);
    if (indices.bufferView < 0 || size_t(indices.bufferView) >= model.bufferViews.size() ||
        ComponentCount(indices.type) != 1 ||
        (indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
         indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
         indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT))
    {
        why = "indices of an unusable type";
        return false;
    }
    // Dividing by indexSize, which the type check above keeps from being 0, stops count *
    // indexSize from overflowing: a 12-byte view holds at most 6 two-byte indices.
    const tinygltf::BufferView& view = model.bufferViews[size_t(indices.bufferView)];
    // Indices are read packed by the GL, whatever stride the view names.
    if (indices.count > view.byteLength / indexSize || !Inside(indices.byteOffset, indices.count * indexSize, view.byteLength))
    {
        why = "indices past the end of their view";
        return false;
    }
    // Reads the patched copy, so indices replaced by sparse entries count towards the maximum.
    const std::vector<uint8_t>& bytes = prepared.viewBytes[size_t(indices.bufferView)];
    uint64_t maxIndex = 0;
    for (size_t i = 0; i < indices.count; ++i)
        maxIndex = std::max(maxIndex, ReadIndex(bytes.data() + indices.byteOffset + i * indexSize, indices.componentType));

    // One maximum is enough to test every attribute, since the vertex with the highest index is
    // the furthest one read.
    auto attributeOK = [&](int accessorIndex) {
        if (accessorIndex < 0 || size_t(accessorIndex) >= model.accessors.size())
            return true; // skipped when drawing
        const tinygltf::Accessor& a = model.accessors[size_t(accessorIndex)];
        if (a.bufferView < 0 || ComponentSize(a.componentType) == 0 || ComponentCount(a.type) == 0)
            return true; // skipped when drawing
        // Vertices are numbered from 0, so 24 of them allow 23 as the highest index. With no
        // indices no vertex is read, and even an empty attribute passes.
        return indices.count == 0 || maxIndex < a.count;
    };
    for (const auto& [name, accessor] : primitive.attributes)
    {
        if (!attributeOK(accessor))
        {
            why = "indices beyond the vertices of " + name;
            return false;
        }
    }
    // Only the targets' positions matter here, because DrawMesh binds nothing else from them.
    for (const auto& target : primitive.targets)
    {
        const auto position = target.find("POSITION");
        if (position != target.end() && !attributeOK(position->second))
        {
            why = "indices beyond the vertices of a morph target";
            return false;
        }
    }
    return true;
}
} // namespace

// Bytes per component, or 0 for an unknown type. Callers take 0 as a sign to skip the data, so a
// new case here also makes that type be checked and bound for drawing.
size_t ComponentSize(int componentType)
{
    switch (componentType)
    {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return 2;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return 4;
    case TINYGLTF_COMPONENT_TYPE_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

// Components per element, 0 when the type is unknown. Multiplied by ComponentSize it gives the
// packed element size: a VEC3 of floats is 3 x 4 = 12 bytes.
size_t ComponentCount(int type)
{
    switch (type)
    {
    case TINYGLTF_TYPE_SCALAR:
        return 1;
    case TINYGLTF_TYPE_VEC2:
        return 2;
    case TINYGLTF_TYPE_VEC3:
        return 3;
    case TINYGLTF_TYPE_VEC4:
    case TINYGLTF_TYPE_MAT2:
        return 4;
    case TINYGLTF_TYPE_MAT3:
        return 9;
    case TINYGLTF_TYPE_MAT4:
        return 16;
    default:
        return 0;
    }
}

bool LoadGLB(const uint8_t* data, size_t size, tinygltf::Model& model, std::string& error, std::string& warning)
{
    // The library takes the length as an unsigned int, so a larger size has to be turned away
    // before the cast below would cut it short.
    if (!data || size > std::numeric_limits<unsigned int>::max())
    {
        error = "The avatar file is too large";
        return false;
    }
    tinygltf::TinyGLTF loader;
    // The callbacks must be in place before parsing, since the library calls them while it reads
    // the file.
    tinygltf::FsCallbacks fs{};
    fs.FileExists = &NoFileExists;
    fs.ExpandFilePath = &SamePath;
    fs.ReadWholeFile = &RefuseRead;
    fs.WriteWholeFile = &RefuseWrite;
    fs.user_data = nullptr;
    loader.SetFsCallbacks(fs);
    // Lives here because the loader keeps a pointer to it during parsing and DecodeImages empties
    // it afterwards.
    std::map<int, DeferredImage> deferred;
    loader.SetImageLoader(&DeferImage, &deferred);
    try
    {
        // The && chain sets the order and stops at the first failure: no image is decoded until
        // every view is known to lie inside its buffer. After a failure the model may be partly
        // filled.
        return loader.LoadBinaryFromMemory(&model, &error, &warning, data, static_cast<unsigned int>(size), "") &&
               ViewsInsideBuffers(model, error) && DecodeImages(model, deferred, error, warning);
    }
    catch (const std::exception& e)
    {
        // Covers exceptions from parsing as well as failed allocations, so a std::exception
        // reaches the caller as false with a message. It replaces any error text gathered so far.
        error = std::string("The avatar file cannot be parsed: ") + e.what();
        return false;
    }
}

bool PrepareModel(const tinygltf::Model& model, PreparedModel& out, std::string& error, std::string& warning)
{
    // Starts from an empty result. Both failures below come before anything is added, so out is
    // still empty whenever false is returned.
    out = PreparedModel();
    // Checked again even after LoadGLB, since this function accepts any model and the copying
    // below depends on it.
    if (!ViewsInsideBuffers(model, error))
        return false;
    for (size_t i = 0; i < model.accessors.size(); ++i)
    {
        const tinygltf::Accessor& accessor = model.accessors[i];
        // glTF allows an accessor without a view, so it is no error; DrawMesh skips such an
        // attribute.
        if (accessor.bufferView < 0)
            continue;
        std::string why;
        if (size_t(accessor.bufferView) >= model.bufferViews.size())
            why = "no such buffer view";
        else
            AccessorInView(accessor, model.bufferViews[size_t(accessor.bufferView)], why);
        // The outcome is read from why, which stays empty when the accessor fits, so
        // AccessorInView must set a reason each time it returns false.
        if (!why.empty())
        {
            error = "Accessor " + std::to_string(i) + ": " + why;
            return false;
        }
    }
    out.viewBytes.resize(model.bufferViews.size());
    for (size_t i = 0; i < model.bufferViews.size(); ++i)
    {
        const tinygltf::BufferView& view = model.bufferViews[i];
        const auto& data = model.buffers[size_t(view.buffer)].data;
        // The range cannot leave the buffer, because ViewsInsideBuffers passed above. These copies
        // are what sparse entries are written to and what the index check reads.
        out.viewBytes[i].assign(data.begin() + std::ptrdiff_t(view.byteOffset),
                                data.begin() + std::ptrdiff_t(view.byteOffset + view.byteLength));
        for (const tinygltf::Accessor& accessor : model.accessors)
        {
            if (accessor.bufferView == int(i) && accessor.sparse.isSparse)
            {
                PatchSparse(model, accessor, out.viewBytes[i], warning);
                break;
            }
        }
    }
    // Has to follow the copying and patching, as PrimitiveDrawable reads out.viewBytes. A mesh
    // that fails stays in the list with a false flag, so the flags keep the model's mesh
    // numbering.
    out.drawableMeshes.resize(model.meshes.size());
    for (size_t i = 0; i < model.meshes.size(); ++i)
    {
        std::string why;
        out.drawableMeshes[i] = PrimitiveDrawable(model, model.meshes[i], out, why);
        if (!out.drawableMeshes[i])
            warning += "Mesh " + std::to_string(i) + " is not drawn: " + why + "\n";
    }
    out.usableImages.resize(model.images.size());
    for (size_t i = 0; i < model.images.size(); ++i)
    {
        const tinygltf::Image& image = model.images[i];
        const uint64_t bytesPerComponent = image.bits == 16 ? 2 : 1;
        const int components = image.component;
        // Usable means that the pixel data has exactly the length its size and format imply: 512 x
        // 512 with 4 components of 8 bits must be 1048576 bytes, and twice that at 16 bits. The
        // tests run left to right, so the pixel limit is applied before the full product is
        // formed.
        out.usableImages[i] = image.width > 0 && image.height > 0 && components >= 1 && components <= 4 &&
                              (image.bits == 8 || image.bits == 16) &&
                              uint64_t(image.width) * uint64_t(image.height) <= kMaxImagePixels &&
                              image.image.size() == uint64_t(image.width) * uint64_t(image.height) *
                                                        uint64_t(components) * bytesPerComponent;
    }
    return true;
}
} // namespace Avatar
