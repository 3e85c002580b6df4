// MeshManager: the per-project state of the surface meshes that is not geometry, and
// MeshRecord, the record of one mesh tag.
//
// The manager holds the project store, the tags and their opacities, a global opacity, the mesh
// colours (stored ones and those of meshes built in this run), the review records of the tags,
// the selected mesh and the meshes under each hand, the options of the next meshing run, and a
// private task pool with a counter of pending tasks. At project open it loads the stored meshes
// into the project's MeshSet (placeholder boxes first, then one load task per mesh); it hands
// freshly built meshes to the set and saves the set's new meshes.
//
// Opacity of a mesh: the global opacity, then each of its tags by the "useHighestMeshTagOpacity"
// rule (on: the highest, off: the lowest), at most 1. A tag without an opacity entry counts 1.0.
// Colours are on the 0 to 255 scale; a stored mesh without a stored colour loads in (220, 220,
// 220), any other mesh without a colour gets (204, 204, 204).
//
// Shared opacities: in a frame in which the core's world state was written (its changed flag),
// Update takes the shared tag opacities and global opacity and refreshes the bound project's
// meshes when either differs.
//
// Threads: the frame-loop thread, except the pool's tasks; m_taskMutex guards the pending-task
// counter and both colour maps. Completions of pool tasks run in Update.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

class Core;
class MeshSet;
class SurfaceMesh;
class Task;
class TaskManager;
class MarchingCubesResults;
struct MarchingCubesMesh;
class VolumeTexture;
namespace ProjectIO
{
class DBAccessor;
class Project;
} // namespace ProjectIO
namespace SB
{
class Shader;
class Texture;
} // namespace SB

// One tag of the project's meshes, shared by the manager and every mesh that carries the tag.
class MeshRecord
{
public:
    std::string name;
    int32_t grade = 0;       // 0 unreviewed, 1 good, 2 bad
    float reviewTime = 0.0f; // seconds spent reviewing
};

class MeshManager
{
public:
    // Colour of a mesh that has none stored or given.
    static constexpr float kDefaultColor = 204.0f;
    // Colour of a stored mesh loaded without a stored colour.
    static constexpr float kLoadingColor = 220.0f;

    // A pool of hardware threads - 1 workers (at least 1). The meshing settings
    // ("mcConnectedComponents", "mcSimpl", "mcSegmentation", "mcDepth", "mcSmoothness") are reset
    // in memory; the configuration file is not written.
    MeshManager();
    ~MeshManager();
    MeshManager(const MeshManager&) = delete;
    MeshManager& operator=(const MeshManager&) = delete;

    void InjectCore(Core* core) { m_core = core; }
    // Attaches the store and makes a fresh record for every stored tag (replacing any record of
    // that tag); reads the tags' opacities.
    void InjectDB(std::shared_ptr<ProjectIO::DBAccessor> db);
    std::shared_ptr<ProjectIO::DBAccessor> GetDB() const { return m_db; }

    // ---- opacity and tags ----------------------------------------------------------------------
    float GetGlobalOpacity() const { return m_globalOpacity; }
    void SetGlobalOpacity(float opacity);
    std::map<std::string, float> GetTagOpacities() const { return m_tagOpacities; }
    void SetTagOpacity(const std::string& tag, float opacity, bool save);
    float ComputeMeshOpacity(const std::shared_ptr<SurfaceMesh>& mesh) const;
    std::vector<std::string> GetMeshSpecificTags(const std::shared_ptr<SurfaceMesh>& mesh) const;
    // A copy of the map from tag name to record.
    std::map<std::string, std::shared_ptr<MeshRecord>> GetMeshRecords() const { return m_records; }

    // ---- colours -------------------------------------------------------------------------------
    // The stored colour, else the colour given at building, else (204, 204, 204) (then stored).
    glm::vec3 GetMeshColor(const std::shared_ptr<SurfaceMesh>& mesh);
    std::unordered_map<std::string, glm::vec3> GetNewMeshColors() const;

    // ---- selection and highlight ---------------------------------------------------------------
    std::shared_ptr<SurfaceMesh> GetSelectedMesh() const { return m_selectedMesh; }
    void SetSelectedMesh(const std::shared_ptr<SurfaceMesh>& mesh);
    std::shared_ptr<SurfaceMesh> GetHandMesh(bool hand) const { return m_handMeshes[hand ? 0 : 1]; }
    void SetHandMesh(const std::shared_ptr<SurfaceMesh>& mesh, bool hand);

    // ---- label, flags and meshing options -------------------------------------------------------
    std::shared_ptr<SB::Texture> GetMeshLabelTexture() const { return m_labelTexture; }
    void SetMeshLabelTexture(std::shared_ptr<SB::Texture> texture) { m_labelTexture = std::move(texture); }
    glm::ivec2 GetMeshLabelSize() const { return m_labelSize; }
    void SetMeshLabelSize(const glm::ivec2& size) { m_labelSize = size; }
    std::array<bool, 2> GetTransformFlags() const { return m_transformFlags; }
    void SetTransformFlags(bool project, bool meshes) { m_transformFlags = {project, meshes}; }
    bool IsMeshingActive() const { return m_meshingActive; }
    void SetMeshingActive(bool active) { m_meshingActive = active; }
    bool GetSegmentationMeshing() const { return m_segmentationMeshing; }
    void SetSegmentationMeshing(bool on) { m_segmentationMeshing = on; }
    int32_t GetMeshingChannel() const { return m_meshingChannel; }
    void SetMeshingChannel(int32_t channel) { m_meshingChannel = channel; }
    void SetMeshingDepth(int32_t depth) { m_meshingDepth = depth; }
    int32_t GetMeshingDepth() const { return m_meshingDepth; }
    void SetMeshingSmoothness(int32_t smoothness) { m_meshingSmoothness = smoothness; }
    void SetMeshingRoi(const glm::vec3& min, const glm::vec3& max) { m_meshingRoi = {min, max}; }

    // ---- tasks ---------------------------------------------------------------------------------
    void AddPendingTasks(int32_t delta);
    void ClearNewMeshColors();
    bool HasPendingTasks() const;
    int32_t GetPendingTasks() const;

    // ---- store ---------------------------------------------------------------------------------
    void SaveTransform(const glm::mat4& transform);
    void SaveMeshTransform(const glm::mat4& transform, const std::string& name);
    void CopyMeshMaterial(const std::string& source, const std::vector<std::string>& targets);
    void DeleteMeshRecords(const std::string& name);

    // ---- project open --------------------------------------------------------------------------
    void LoadMeshSetTransform(MeshSet& set);
    void LoadMeshes(const std::shared_ptr<MeshSet>& set, const std::string& experiment);

    // ---- built and edited meshes ---------------------------------------------------------------
    // Registers the mesh's bounds as the placeholder of name and queues its hand-off to the set.
    void QueueMeshSave(const std::shared_ptr<MeshSet>& set, const std::string& name,
                       const std::shared_ptr<SurfaceMesh>& mesh, int32_t value);
    std::shared_ptr<SurfaceMesh> CreateSurfaceMesh(const MarchingCubesMesh& result, const std::string& name);
    // Stores the set's new, unsaved meshes (the trailing preview meshes) on the pool.
    void QueueSaveMeshSet(const std::shared_ptr<MeshSet>& set);

    // ---- meshing from volume data ----------------------------------------------------------------
    // Queues a meshing run of the meshing region (normalised project box) of project and returns
    // at once; see meshmanager_meshing.cpp. maskTexture and maskShader may be null: the run then
    // meshes the voxels of the meshing channel that are not zero. Refused (logged) while tasks
    // are pending.
    void CreateMeshesFromRaster(const std::shared_ptr<MeshSet>& set, ProjectIO::Project& project,
                                VolumeTexture* maskTexture, SB::Shader* maskShader, const std::vector<uint16_t>& values,
                                int frame);

    // Queues work on the manager's pool. The work runs on a worker and may set the completion,
    // which Update runs on the frame-loop thread; the task (and what its functions hold) is
    // deleted on the frame-loop thread.
    void AddTask(std::function<void(std::function<void()>& completion)> work);

    // ---- per frame -----------------------------------------------------------------------------
    void Update();
    // Blocks until the pool has no queued or running task (tests and teardown).
    void WaitForTasks();

    // File job progress (the mesh file jobs).
    float GetIOPercentage() const { return m_ioPercentage; }

    // ---- mesh file jobs (meshmanager_io.cpp) ----------------------------------------------------
    // One job at a time on the manager's file thread: a start first waits for the previous job
    // to end (no cancel is asked), then returns at once. Imports dispatch on the lower-cased
    // extension (".fbx", ".obj", ".ng", ".stp", ".step"; others are refused, logged) and
    // store one mesh per file, named after the file; exports write stored meshes as OBJ text.
    void StartImportMeshFiles(const std::vector<std::string>& paths);
    void StartExportMeshOBJs(const std::vector<std::string>& names, const std::vector<std::string>& paths);
    // The jobs themselves, on the calling thread. The import: true when every file was
    // imported; false when one could not be or is of another kind (the job goes on with the
    // next) or the job was cancelled. The export: true when every pair was written; false when an output
    // file could not be written or the job was cancelled.
    bool ImportMeshFiles(const std::vector<std::string>& paths);
    bool ExportMeshOBJs(const std::vector<std::string>& names, const std::vector<std::string>& paths);
    // Asks the running job to stop: an import between files, an export after the current line.
    void CancelMeshIO() { m_ioCancel = true; }
    // Progress, safe to read from any thread while a job runs.
    std::string GetMeshIOName() const;
    float GetMeshIOPercentage() const { return m_ioPercentage; }
    std::pair<int32_t, int32_t> GetMeshIOItemizedProgress() const { return {m_ioItemsDone, m_ioItemsTotal}; }
    // Blocks until the file thread (if any) has ended.
    void JoinMeshIO();

private:
    friend class MeshManagerMeshing;
    // Decrements the counter by one under the lock and, when a save is running and the counter
    // reaches 0, ends the save.
    void FinishSaveStep(const std::shared_ptr<MeshSet>& set);
    // Queues a task whose captures hold sets or meshes: those own GL buffers, so the task is
    // deleted on the frame-loop thread (by Update, or by the destructor), never on a worker.
    void AddFrameThreadTask(Task* task);
    void QueueLoadTask(const std::shared_ptr<MeshSet>& set, const std::string& name, const std::string& key);

    std::shared_ptr<ProjectIO::DBAccessor> m_db;
    Core* m_core = nullptr;
    // The file job: its thread and its progress, written by the job and read by the host.
    void SetMeshIOName(const std::string& name);
    std::thread m_ioThread;
    std::atomic<float> m_ioPercentage{0.0f};
    mutable std::mutex m_ioNameMutex;
    std::string m_ioName; // guarded by m_ioNameMutex
    std::atomic<int32_t> m_ioItemsTotal{0};
    std::atomic<int32_t> m_ioItemsDone{0};
    std::atomic<int64_t> m_ioUnitsTotal{0};
    std::atomic<int64_t> m_ioUnitsDone{0};
    std::atomic<bool> m_ioCancel{false};
    std::map<std::string, float> m_tagOpacities;
    std::map<std::string, std::shared_ptr<MeshRecord>> m_records;
    float m_globalOpacity = 1.0f;
    std::array<std::shared_ptr<SurfaceMesh>, 2> m_handMeshes;
    std::shared_ptr<SurfaceMesh> m_selectedMesh;
    std::shared_ptr<SB::Texture> m_labelTexture;
    glm::ivec2 m_labelSize{0, 0};
    std::array<bool, 2> m_transformFlags{true, true};
    std::atomic<bool> m_stopping{false};
    std::unordered_map<std::string, glm::vec3> m_storedColors;  // guarded by m_taskMutex
    std::unordered_map<std::string, glm::vec3> m_newMeshColors; // guarded by m_taskMutex
    std::unordered_map<std::string, std::pair<int32_t, int32_t>> m_meshCounts;
    std::unique_ptr<TaskManager> m_tasks;
    mutable std::mutex m_taskMutex;
    int32_t m_pendingTasks = 0;
    bool m_saveRunning = false; // a save has queued store tasks; guarded by m_taskMutex

    // Meshing options and the state of a run.
    bool m_connectedComponents = false;
    bool m_segmentationMeshing = false;
    bool m_meshingActive = false;
    bool m_simplify = false;
    std::pair<glm::vec3, glm::vec3> m_meshingRoi{glm::vec3(0.0f), glm::vec3(1.0f)};
    int32_t m_meshingChannel = 0;
    int32_t m_meshingDepth = 0;
    int32_t m_meshingSmoothness = 0;
    float m_blockSize = 1.0f;
    std::unique_ptr<MarchingCubesResults> m_collector;
    // The mask volume of the current run (a copy sharing the renderer's texture); its
    // classification passes run in Update.
    std::shared_ptr<VolumeTexture> m_meshingMask;
};
