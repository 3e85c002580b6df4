// SurfaceMesh: one renderable triangle mesh of a project's mesh set.
//
// While a mesh is built or loaded it holds a CPU copy of an interleaved vertex array (4 to 7
// 32-bit words per vertex: position, packed normal and layer byte, then a colour word when
// coloured, then u, v when textured) and a triangle index array (16-bit when there are at most
// 65534 indices, else 32-bit). Upload moves them into a GPU buffer pair; Draw draws them with
// the shader the mesh set gives. A mesh keeps its bounds, its own model matrix, display flags,
// the tag records it carries and a collision tree for ray and box queries.
//
// Meshes come from meshing (SetGeometry), from the store (the record constructor, which checks
// the record and loads nothing from a damaged one), from importers (BuildAndStore) and from
// editing tools (the geometry setters). Save and StoreGeometry write the records of
// meshrecords.h.
//
// Threads: construction from a record, the setters, collision building and the store
// operations do no GL work and run on any one thread at a time; Draw, Upload, ReadBack and
// CreateMaterialTexture need the GL context. The class holds no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <array>
#include <atomic>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "foundation/meshset/meshrecords.h"
#include "sbframework/sbscene/sbimesh.h"
#include "sbframework/sbscene/sbmeshbuffer.h"

class MeshRecord;
struct MarchingCubesMesh;

namespace ProjectIO
{
class DBAccessor;
}
namespace SB
{
class CollisionMesh;
class Texture;
class Shader;
} // namespace SB

class SurfaceMesh : public SB::IMesh
{
public:
    // A new, unsaved mesh of that name: no arrays, 4 words per vertex, box zero.
    explicit SurfaceMesh(const std::string& name);
    // A mesh made for import (not unsaved); the identity text is the second number as 16 hex
    // digits, '-', and the first number in hex.
    SurfaceMesh(uint64_t first, const std::string& name, uint64_t second);
    // A mesh built from a stored record. The record is checked first: a damaged one (logged)
    // leaves the mesh without vertices (IsLoaded false). cancel is polled between steps; a
    // cancelled construction returns early without a collision model.
    SurfaceMesh(const MeshGeometryRecord& record, const std::string& name, const std::atomic<bool>& cancel);
    ~SurfaceMesh();
    SurfaceMesh(const SurfaceMesh&) = delete;
    SurfaceMesh& operator=(const SurfaceMesh&) = delete;

    // ---- SB::IMesh --------------------------------------------------------------------------
    void Draw(const SB::Shader& shader) override;
    void Refresh() override {}
    void SetInstanceMatrices(const glm::mat4*) override {}
    void SetInstanceColors(const glm::vec4*) override {}
    void SetInstanceCount(int) override {}
    void Upload(bool freeCpuCopies, bool) override { Upload(freeCpuCopies); }
    void UploadInstanceMatrices() override {}
    void UploadInstanceColors() override {}
    SB::CollisionMesh* GetCollisionMesh() override { return m_collision.get(); }
    // The collision model shared with work that may outlive this mesh or a rebuilt model (a
    // mask rasterised on a worker); null until built.
    std::shared_ptr<const SB::CollisionMesh> GetSharedCollisionMesh() const { return m_collision; }
    int IsModelMesh() override { return 1; }

    // When both counts are non-zero, recreates the GPU buffers and uploads the arrays; with
    // freeCpuCopies the CPU arrays are then freed (also when nothing was uploaded).
    void Upload(bool freeCpuCopies);
    // Refills the CPU copy from the GPU buffers (4 words per vertex when positionsAndNormals).
    void ReadBack(bool positionsAndNormals);
    // Builds the material texture from a stored material (see meshrecords.h); a material without
    // image turns the mesh untextured.
    void CreateMaterialTexture(const MeshMaterial& material);
    // Takes over the other mesh's material texture, count and colour/texture flags.
    void CopyMaterial(std::shared_ptr<SurfaceMesh> other);

    // ---- geometry (CPU) ---------------------------------------------------------------------
    // A vertex array of n x 4 words, returned for filling.
    uint32_t* AllocateVertices(int32_t n);
    uint32_t* AllocateIndices32(int32_t n);
    uint16_t* AllocateIndices16(int32_t n);
    // Takes the words as the vertex array (count = size / wordsPerVertex) and empties the list.
    void SetVertexData(std::vector<float>& words, int32_t wordsPerVertex);
    void SetIndices32(std::vector<uint32_t>& indices);
    void SetIndices16(std::vector<uint16_t>& indices);
    // Takes a marching-cubes result (4 words per vertex) and its bounds, then builds the
    // collision model unless cancel is set. False (logged, nothing changed) for a result whose
    // indices reach past its vertices or whose counts do not fit.
    bool SetGeometry(const MarchingCubesMesh& result, const std::atomic<bool>& cancel);
    void FreeGeometryArrays();
    void SetTags(const std::vector<std::shared_ptr<MeshRecord>>& records) { m_records = records; }
    std::vector<std::shared_ptr<MeshRecord>> GetRecords() const { return m_records; }

    // ---- storing ----------------------------------------------------------------------------
    // Writes "meshes::", "meshBoundingBoxes::", "meshMeta::" and "meshColors::" of the mesh.
    // False (logged) for a name that cannot be a key or a mesh without its CPU arrays.
    bool StoreGeometry(ProjectIO::DBAccessor& db, const glm::vec3& boundsMin, const glm::vec3& boundsMax,
                       const glm::vec3& color);
    // StoreGeometry with the mesh's own bounds, then frees the CPU arrays.
    bool Save(ProjectIO::DBAccessor& db, const glm::vec3& color);
    // Builds the interleaved vertex array of an import from the positions and the optional
    // per-vertex colours, uvs and layers (the index array, the coloured and textured flags set
    // by the caller), then writes "meshes::", "meshBoundingBoxes::" and "meshMeta::".
    // indexCompression: null, or the compression of the 32-bit index array begun while it was
    // made (MeshRecords::MakeIndexBlock); the caller waits for it (destroys it) before freeing
    // the arrays.
    bool BuildAndStore(ProjectIO::DBAccessor& db, const std::vector<glm::vec3>& positions,
                       const std::vector<std::array<uint8_t, 3>>& colors, const std::vector<glm::vec2>& uvs,
                       const std::vector<uint8_t>& layers, MeshRecords::PieceCompressor* indexCompression = nullptr);

    // ---- import from model files (surfacemesh_import.cpp, surfacemesh_step.cpp) ---------------
    // Each reads one file into one stored mesh named after this mesh (BuildAndStore, then the
    // arrays are freed) and reports only through the log; a file that cannot be read, or holds
    // counts or indices it does not back, stores nothing (false). The OBJ and FBX readers also
    // store the material images they name or carry (LoadMaterialImages); a mesh whose images
    // cannot be stored is still imported, untextured when it is drawn.
    bool LoadFBX(const std::string& path, ProjectIO::DBAccessor& db);
    bool LoadOBJ(const std::string& path, ProjectIO::DBAccessor& db);
    bool LoadNGMesh(const std::string& path, ProjectIO::DBAccessor& db);
    bool LoadSTEP(const std::string& path, ProjectIO::DBAccessor& db);
    // Why a path cannot be read as a model file ("it is a folder, not a file", "it cannot be
    // read (REASON)"), or empty when it names a file that opens.
    static std::string UnreadableReason(const std::string& path);
    // Stacks PNG and JPEG images (one layer each, the width of the widest rounded up to 4) and
    // stores the stack as the mesh's material; any other kind of file stores nothing.
    void LoadMaterialImages(const std::vector<std::string>& paths, ProjectIO::DBAccessor& db);

    // ---- queries ----------------------------------------------------------------------------
    void BuildCollisionModel(bool skip);
    // The ray parameter of the nearest hit, 3.4028235e38 on a miss or without a collision model.
    float Intersect(const glm::vec3& origin, const glm::vec3& direction) const;
    // True when a triangle touches the box (false without a collision model).
    bool TestBox(const glm::vec3& minCorner, const glm::vec3& maxCorner) const;
    void SetBoundingBox(const glm::vec3& min, const glm::vec3& max);
    std::pair<glm::vec3, glm::vec3> GetBoundingBox() const { return {m_bbMin, m_bbMax}; }
    glm::vec3 GetCentre() const { return m_centre; }
    glm::vec3 GetHalfExtents() const { return m_halfExtents; }
    void UpdateCameraDistances(const glm::vec3& camera);
    float GetCentreDistance() const { return m_centreDistance; }
    float GetBoxDistance() const { return m_boxDistance; }

    std::string GetName() const { return m_name; }
    const std::string& GetIdentity() const { return m_identity; }
    glm::mat4 GetTransform() const { return m_transform; }
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    bool IsHighlighted() const { return m_highlighted; }
    void SetHighlighted(bool highlighted) { m_highlighted = highlighted; }
    bool IsUnsaved() const { return m_unsaved; }
    void SetUnsaved(bool unsaved) { m_unsaved = unsaved; }
    bool HasColors() const { return m_coloured; }
    bool HasMaterials() const { return m_textured; }
    void SetHasColors(bool coloured) { m_coloured = coloured; }
    void SetHasMaterials(bool textured) { m_textured = textured; }
    float GetMaterialCount() const { return m_materialCount; }

    glm::vec3 GetColor() const { return m_color; }
    void SetColor(const glm::vec3& color) { m_color = color; }
    float GetOpacity() const { return m_opacity; }
    void SetOpacity(float opacity) { m_opacity = opacity; }
    std::vector<std::string> GetTagNames() const { return m_tagNames; }
    void SetTagNames(const std::vector<std::string>& tags) { m_tagNames = tags; }

    int32_t GetVertexCount() const { return m_vertexCount; }
    int32_t GetIndexCount() const { return m_indexCount; }
    int32_t GetWordsPerVertex() const { return m_wordsPerVertex; }
    // The CPU arrays (null when absent).
    const uint32_t* GetVertexArray() const { return m_vertices.empty() ? nullptr : m_vertices.data(); }
    // Words in the CPU vertex array: after ReadBack(true) it holds 4 words per vertex while the
    // GPU layout (GetWordsPerVertex) may be wider.
    size_t GetVertexArrayWords() const { return m_vertices.size(); }
    const uint16_t* GetIndices16() const { return m_has16 ? m_indices16.data() : nullptr; }
    const uint32_t* GetIndices32() const { return m_has32 ? m_indices32.data() : nullptr; }
    bool HasVertexArray() const { return m_hasVertices; }
    // Whether the mesh has a GPU buffer pair to draw.
    bool IsUploaded() const { return m_uploaded; }

private:
    std::vector<uint32_t> IndicesAs32() const;
    // A model file's refusal: logs "KIND file NAME is not imported: REASON" as an error (what a
    // caller's error capture passes on) and returns false.
    bool Refuse(const char* kind, const std::string& reason) const;

    glm::vec3 m_color{0.0f};
    std::vector<std::string> m_tagNames;
    float m_opacity = 0.0f;
    std::shared_ptr<SB::CollisionMesh> m_collision;
    SB::MeshBuffer m_buffers;
    std::string m_name;
    std::string m_identity;
    uint64_t m_first = 0;
    uint64_t m_second = 0;
    std::shared_ptr<SB::Texture> m_materialTexture;
    std::vector<uint32_t> m_vertices;
    std::vector<uint32_t> m_indices32;
    std::vector<uint16_t> m_indices16;
    bool m_hasVertices = false;
    bool m_has32 = false;
    bool m_has16 = false;
    int32_t m_vertexCount = 0;
    int32_t m_indexCount = 0;
    int32_t m_wordsPerVertex = 4;
    glm::vec3 m_bbMin{0.0f}, m_bbMax{0.0f}, m_centre{0.0f}, m_halfExtents{0.0f};
    glm::mat4 m_transform{1.0f};
    bool m_visible = true;
    bool m_unsaved = true;
    bool m_highlighted = false;
    bool m_coloured = false;
    bool m_textured = false;
    bool m_uploaded = false;
    float m_centreDistance = 0.0f;
    float m_boxDistance = 0.0f;
    float m_materialCount = 0.0f;
    std::vector<std::shared_ptr<MeshRecord>> m_records;
};
