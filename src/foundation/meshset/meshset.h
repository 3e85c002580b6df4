// MeshSet: the surface meshes of one voxel project, drawn with it.
//
// The set keeps its meshes in drawing order with a name index, one transform that moves all of
// them together (stored by the project's MeshManager as "meshTransform"), the normalisation that
// maps mesh coordinates into the project (a translation by half the project's extent), the names
// of meshes that are known to exist but still load or build (drawn as placeholder boxes), and
// the state of mesh review and of the ten cut planes. The project's update calls Update once per
// frame (drawing order, shared transforms, placeholders); OnNonUIRender draws the meshes and
// NonGUIDraw the highlighted ones on top.
//
// Spaces: a mesh vertex v maps into the project to transform x mesh transform x normalisation x
// v, and into the scene through the project transformation. Set space is project space mapped
// back by inverse(transform x normalisation); the cut planes are kept there.
//
// Threads: everything runs on the frame-loop thread except AddPendingMesh, which the manager's
// pool threads call; it, FinishPendingMesh, the placeholder drawing and the append of AddMesh
// take the set's mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

class Core;
class BaseProject;
class GeometryRenderer;
class MeshManager;
class MeshRecord;
class SurfaceMesh;
namespace SB
{
class Camera;
class Shader;
} // namespace SB

class MeshSet
{
public:
    // An axis-aligned box.
    struct BoundingBox
    {
        glm::vec3 min{0.0f};
        glm::vec3 max{0.0f};
    };
    static constexpr int kCutPlaneSlots = 10;

    // A set of the attached project (attached true) or of the bound project of core. Loads the
    // two mesh shaders when a GL context is current (a set made without one draws nothing).
    explicit MeshSet(Core* core = nullptr, bool attached = false);
    virtual ~MeshSet();
    MeshSet(const MeshSet&) = delete;
    MeshSet& operator=(const MeshSet&) = delete;

    // ---- transforms --------------------------------------------------------------------------
    void SetNormalization(const glm::mat4& normalization) { m_normalization = normalization; }
    glm::mat4 GetNormalization() const { return m_normalization; }
    // Stores the set transform; the manager writes it to the store when it changed and the set
    // is not following the shared state (which sets it every frame).
    void SetTransform(const glm::mat4& transform);
    glm::mat4 GetTransform() const { return m_transform; }
    // The set's transform times its normalisation matrix (model space to project space).
    virtual glm::mat4 GetModelMatrix() const { return m_transform * m_normalization; }
    glm::mat4 GetWorldTransform() const;
    glm::mat4 GetMeshWorldTransform(const std::shared_ptr<SurfaceMesh>& mesh) const;
    void SetTransformDirty(bool dirty) { m_transformDirty = dirty; }
    bool IsTransformDirty() const { return m_transformDirty; }
    void SaveMeshTransform(const glm::mat4& transform, const std::string& name);

    // ---- membership --------------------------------------------------------------------------
    void AddMesh(const std::shared_ptr<SurfaceMesh>& mesh);
    void RemoveMesh(const std::string& name);
    void AddPendingName(const std::string& name);
    // Entries (store key, box): the name is the part of the key after its last ':'.
    void AddPendingMeshes(const std::vector<std::pair<std::string, BoundingBox>>& entries);
    void AddPendingMesh(const std::string& name, const BoundingBox& box);
    void FinishPendingMesh(const std::string& name, bool countAsPreview);
    void CommitPreviewMesh();
    void RemovePreviewMeshes();
    void ShowAllMeshes() { m_showAllRequested = true; }

    // ---- queries -----------------------------------------------------------------------------
    std::vector<std::shared_ptr<SurfaceMesh>> GetSurfaceMeshes() const { return m_meshes; }
    // A copy of the pending names, taken under the lock.
    std::vector<std::string> GetMeshQueue() const;
    // The placeholder boxes by name.
    std::map<std::string, BoundingBox> GetMeshesByName() const;
    std::shared_ptr<SurfaceMesh> GetMeshByName(const std::string& name) const;
    bool HasMeshes() const;
    std::shared_ptr<SurfaceMesh> GetHighlightedMesh() const;
    uint64_t GetPreviewCount() const { return m_previewCount; }
    // Ends a save of the new meshes: none of them is a preview any more.
    void ClearPreviewCount() { m_previewCount = 0; }
    // The box around every mesh, in project space; it always contains the origin.
    virtual BoundingBox GetBoundingBox() const;

    // ---- per frame and sharing ---------------------------------------------------------------
    void Update(GeometryRenderer* renderer, const glm::vec3& viewerPosition, float dt);
    void UpdateMeshOpacities();
    void ShareMeshTransforms();
    // Shows only the meshes that touch the shown region-of-interest box; with the box hidden or
    // at the origin every mesh is shown.
    virtual void ApplyRoiVisibility();

    // ---- drawing, cut planes, picking, review --------------------------------------------------
    void OnNonUIRender(const SB::Camera& camera);
    void NonGUIDraw(const SB::Camera& camera);
    // Plane (a, b, c, d) in project space, a x + b y + c z + d = 0; slot 0 to 9.
    virtual void SetCutPlane(const glm::vec4& plane, int index);
    virtual void SetCutPlaneCount(int count);
    int GetCutPlaneCount() const { return m_cutPlaneCount; }
    // The stored slot: unit normal and point in set space.
    std::pair<glm::vec4, glm::vec4> GetCutPlane(int index) const;
    // (distance, mesh) of the nearest pickable hit; (3.4028235e38, null) without one.
    std::pair<float, std::shared_ptr<SurfaceMesh>> Raycast(const glm::vec3& origin, const glm::vec3& direction) const;
    void SetMeshReviewMode(bool on);
    virtual bool GetMeshReviewMode() const { return m_reviewMode; }
    void SetReviewedMesh(std::shared_ptr<MeshRecord> record) { m_reviewedRecord = std::move(record); }
    virtual std::shared_ptr<MeshRecord> GetReviewedMesh() const { return m_reviewedRecord; }
    bool ReviewNextMesh();
    void SetReviewGrade(int32_t grade);

    // The owning project (attached or bound) and its mesh manager; null without a core.
    BaseProject* GetOwner() const;
    MeshManager* GetManager() const;
    // Whether the set follows the shared world state (connected, or a narration plays).
    bool IsFollowingSharedState() const;

private:
    bool CarriesReviewedRecord(const SurfaceMesh& mesh) const;
    glm::mat4 ProjectTransform() const;
    void SortMeshes();

    SB::Shader* m_meshShader = nullptr;
    SB::Shader* m_highlightShader = nullptr;
    glm::mat4 m_normalization{1.0f};
    glm::mat4 m_transform{1.0f};
    glm::mat4 m_lastMVP{1.0f};
    std::vector<std::shared_ptr<SurfaceMesh>> m_meshes;
    std::map<std::string, std::shared_ptr<SurfaceMesh>> m_meshesByName;
    std::shared_ptr<MeshRecord> m_reviewedRecord;
    std::vector<glm::vec4> m_cutPlaneNormals;
    std::vector<glm::vec4> m_cutPlanePoints;
    int32_t m_cutPlaneCount = 0;
    Core* m_core = nullptr;
    bool m_transformDirty = false;
    bool m_reviewMode = false;
    mutable std::mutex m_mutex;
    bool m_showAllRequested = false;
    bool m_attached = false;
    bool m_shareWhenLoaded = false;
    uint64_t m_previewCount = 0;
    std::vector<std::string> m_pendingNames;
    std::map<std::string, BoundingBox> m_pendingBoxes;
    bool m_hasStoredTransform = false;
};
