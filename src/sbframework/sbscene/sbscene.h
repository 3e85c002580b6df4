// SB::Scene: the reader of ".bdae" model files. It keeps a file's tables (meshes grouped by
// geometry, material descriptions, material bindings, a string table) and builds an
// SB::SceneNode tree from the file's COLLADA scene text: one node per COLLADA node, with its
// local transform and one render proxy per mesh part of its geometry, each proxy with the
// material instance the material factory makes for the part's description.
//
// Use: create a scene, give it the material factory (SetMaterialFactory), Load once, then
// upload the returned tree's meshes (SB::SceneNode::UploadMeshes(true)) with the GL context
// current. The tree belongs to the caller and shares the meshes with the scene's tables; the
// scene may be destroyed once the tree is built.
//
// Model file layout. Little-endian throughout. int32: a 4-byte signed integer; float: an IEEE
// 754 single; string: an int32 byte count n >= 0, then n bytes (no terminator); table: an int32
// entry count n >= 0, then n entries. A key met twice in a table replaces the earlier entry.
//
//   1. string table      entries: key string, value string (kept, not consulted)
//   2. descriptions      entries: name string, description record
//   3. bindings          entries: material id string, description name string
//   4. geometries        entries: geometry id string, int32 part count p >= 0, then p times:
//                          a mesh record (SB::Mesh::ReadRecord), material symbol string
//   5. scene text        one string: a COLLADA document (XML)
//
//   description record:  ten channel records in the channel order 1, 2, 0, 9, 5, 6, 4, 3, 8, 7
//                        (kStoredChannelOrder), then the int32 header value
//   channel record:      float r, float g, float b, float a, float factor, texture string,
//                        int32 kind
//
// Of the scene text only the visual scene is read:
//   COLLADA/scene/instance_visual_scene@url names the visual scene (leading '#'s dropped);
//   COLLADA/library_visual_scenes/visual_scene@id selects it (every one whose id matches);
//   node@name names a node; a node without the attribute is named after its parent: parent
//     name, "-", and the parent's child count before it, in decimal (root-2, Chair-0);
//   node/instance_geometry@url names the geometry (leading '#'s dropped); its
//     bind_material/technique_common/instance_material elements map a symbol to a material id
//     (@symbol -> @target without leading '#'s), and a mesh part whose symbol is bound gets the
//     description bindings[material id];
//   node/matrix holds 16 numbers row by row; without it the node's transform is
//     translate x rotate x scale from node/translate (3 numbers), node/rotate (axis x y z,
//     angle in degrees) and node/scale (3 numbers), each optional (the first of each name).
//   Numbers are read by SB::Scene::ReadNumber.
//
// Failures: a file that cannot be opened is reported as "Missing file: <path>"; a file whose
// tables do not hold up (a count or length beyond the bytes left, a refused mesh record) is
// refused with the reason and the offset, and so is one whose nodes instance more than
// kMaxRenderProxies mesh parts, or that cannot be loaded for another reason (memory that runs
// out). Either way Load returns an empty root, never a partial tree. The scene text itself is parsed leniently: an unparsable text, or one whose
// visual scene is missing, gives a root without children. Nodes nested deeper than
// kMaxNodeDepth are left out (and reported).
//
// Threads: used on one thread at a time; Load itself needs no GL context, the factory may.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sbframework/sbscene/sbmaterialdesc.h"

namespace SB
{
class FileHandle;
class Mesh;
class SceneNode;

struct MeshPart
{
    std::shared_ptr<Mesh> mesh;
    std::string materialSymbol; // the name under which a node's bind_material binds this part
};

class Scene
{
public:
    // The channel stored first, second, ... in a description record.
    static constexpr int kStoredChannelOrder[MaterialDesc::kChannelCount] = {1, 2, 0, 9, 5, 6, 4, 3, 8, 7};
    // Deepest node nesting read from a scene text (the root's children are depth 1).
    static constexpr int kMaxNodeDepth = 256;
    // Most render proxies (mesh parts instanced by nodes) of one model: a model asking for more
    // is refused.
    static constexpr size_t kMaxRenderProxies = 65536;

    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Not owned; must outlive Load.
    void SetMaterialFactory(IMaterialFactory* factory) { m_materialFactory = factory; }
    // Reads the model file at path (location Resources) and returns a new root node named
    // "root" (identity transform, dirty, with loadFlag set on it and inherited by every node),
    // owned by the caller. Never null; see the header comment for failures.
    SceneNode* Load(const char* path, bool loadFlag);

    const std::map<std::string, std::vector<MeshPart>>& GetGeometries() const { return m_geometries; }
    const std::map<std::string, MaterialDesc>& GetDescriptions() const { return m_descriptions; }
    const std::map<std::string, std::string>& GetStringTable() const { return m_strings; }
    const std::map<std::string, std::string>& GetBindings() const { return m_bindings; }

    // Reads one number of a transform element's text and moves text past it:
    //   blanks, tabs, CR and LF are skipped; then an optional sign, at least one digit (else
    //   the number is 0 and text stays at that character), the integer digits, optionally '.'
    //   and fraction digits, optionally 'e' or 'E' with an optional sign and exponent digits.
    // Single precision; powers of ten come from a table of 10^-20 to 10^20. A number whose
    // exponent lies outside that table, whose integer part exceeds 2^31 - 1, or whose 'e' has
    // no digits reads as 0 (its characters are consumed). Fraction digits beyond the ninth add
    // nothing.
    static float ReadNumber(const char*& text);

private:
    bool ReadTables(const FileHandle& file, const char* path, std::string& sceneText);
    // Load without its guard: may throw (memory that runs out).
    SceneNode* LoadTree(const char* path, bool loadFlag);

    std::map<std::string, std::vector<MeshPart>> m_geometries;
    std::map<std::string, MaterialDesc> m_descriptions;
    std::map<std::string, std::string> m_strings;
    std::map<std::string, std::string> m_bindings;
    IMaterialFactory* m_materialFactory = nullptr;
};
} // namespace SB
