// AvatarManager: the three-dimensional avatars of the users of a shared scene, loaded from binary
// glTF files (".glb"): the local user's own avatar (model key "avatar") and one model per remote
// user whose avatar address and version the shared world state carries (model key: the avatar
// file name, so users with the same file share one model and its GL objects).
//
// Files live in the folder "avatars" of the local application-data location. Downloads (through
// the process's HTTP request queue) and parsing run on the manager's own thread pool; Update,
// once per frame on the main thread, runs their completions, which make the GL buffers (one per
// buffer view, sparse accessors patched into a copy) and textures; Draw draws a user's model at
// the user's head pose with a facial expression (morph targets driven by the mouth opening, a
// blink and the emotion).
//
// Differences from a naive reading, kept on purpose: avatar addresses must be http or https and a
// download is capped at kMaxAvatarBytes; a model is checked before anything is uploaded or drawn
// (buffer views inside their buffers, accessors inside their views, sparse indices inside the
// copy, the indices of a drawn primitive inside every attribute it feeds); a GLB may not name
// outside files (everything comes from its own binary chunk or data: addresses); the node graph
// is walked once per node, so a cycle in a damaged file cannot recurse forever.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <map>
#include <vector>

#include <glm/glm.hpp>

class Core;
class TaskManager;

namespace SB
{
class Camera;
class Shader;
} // namespace SB

namespace tinygltf
{
class Model;
}

namespace Avatar
{
// A user's facial expression (the world state's per-user emotion byte).
enum Emotion : int
{
    Neutral = 0,
    Smiling = 1,
    Worried = 2,
    Angry = 3,
    RaisedHand = 4,
    Asleep = 5, // also drawn for an inactive user
};

// The morph targets (positions in a primitive's target list) and their weights of an emotion;
// blink: whether the eyes blink with it.
struct EmotionPreset
{
    glm::ivec4 targets;
    glm::vec4 weights;
    bool blink;
};
// The preset of an emotion; values outside 0 to 5 give emotion 0's.
EmotionPreset GetEmotionPreset(int emotion);
// The blink weight for a timer that counts down to the next blink: 1 - min(|1 - 5 t|, 1).
float BlinkWeight(float timer);
// The file name of an avatar from its address and version: the last path part of the address up
// to and including its last '.', then the version in decimal and ".glb" (".../alice.glb", 3 ->
// "alice.3.glb"; ".../alice", 3 -> "alice3.glb").
std::string GetAvatarFileName(const std::string& url, unsigned char version);
// Whether an address may be downloaded as an avatar: http:// or https://, and a host after it.
bool IsAvatarURLAllowed(const std::string& url);
} // namespace Avatar

class AvatarManager
{
public:
    // The largest avatar file downloaded or loaded.
    static constexpr uint64_t kMaxAvatarBytes = uint64_t(64) << 20;
    // Seconds a download may take before it counts as failed.
    static constexpr int kDownloadSeconds = 300;

    explicit AvatarManager(Core* core);
    ~AvatarManager();
    AvatarManager(const AvatarManager&) = delete;
    AvatarManager& operator=(const AvatarManager&) = delete;

    // Queues the load of a model: user -1 loads "avatars/avatar.glb" as the local avatar, a slot
    // 0 to 31 loads "avatars/" + fileName under that name. Returns at once.
    void AddModel(int userIndex, std::string fileName = "");
    // Downloads a .glb file (blocking the calling thread until the request has finished) and
    // stores it: for a remote user as "avatars/" + GetAvatarFileName(url, version), for the
    // local user as "avatars/avatar.glb", which then counts the version setting and is loaded.
    // False (logged, nothing written) for a refused address, a failed or oversized download.
    bool DownloadAvatar(std::string url, unsigned char version = 0, int userIndex = -1, bool forRemoteUser = false);
    // Per frame, on the main thread: completions of loads and downloads, blink timers, and in
    // frames that brought new shared state the per-slot download and load of remote avatars.
    void Update(float dt);
    // Draws the model of a user (-1: the local avatar) at the head matrix (world space).
    void Draw(SB::Camera* camera, int userIndex, glm::mat4 headMatrix, float mouthOpen, Avatar::Emotion emotion);
    // Slot 0 to 31: a model key is set for the slot; -1: the local avatar has loaded.
    bool HasUserAvatar(int userIndex) const;

    // ---- For tests and tools --------------------------------------------------------------
    // The model key of a slot ("" for none).
    std::string GetUserModel(int slot) const;
    // Whether a model is stored under the key, and its GL buffer per buffer view (0 for none).
    bool HasModel(const std::string& key) const { return m_models.count(key) != 0; }
    std::vector<uint32_t> GetBufferObjects(const std::string& key) const;
    uint32_t GetDownloadingSlots() const { return m_downloadingSlots; }
    uint32_t GetLoadingSlots() const { return m_loadingSlots; }
    // Blocks until the manager's tasks are done (their completions run in the next Update).
    void WaitForTasks();
    // The blink timer of a user (-1 for the local one); false when the user has none.
    bool GetBlinkTimer(int userIndex, float& timer) const;
    void SetBlinkTimer(int userIndex, float timer) { m_blinkTimers[userIndex] = timer; }
    // The drawing state of the last Draw.
    glm::ivec4 GetMorphTargets() const { return m_morphTargets; }
    glm::vec4 GetMorphWeights() const { return m_morphWeights; }
    float GetMouthOpen() const { return m_mouthOpen; }

private:
    struct Loaded;
    void OnModelLoaded(int userIndex, bool success, const std::string& key, const std::shared_ptr<tinygltf::Model>& model,
                       const std::shared_ptr<Loaded>& loaded);
    void CreateTextures(const std::string& key, const tinygltf::Model& model);
    void ReleaseModelObjects(const std::string& key);
    void DrawModel(const tinygltf::Model& model);
    void DrawNode(const tinygltf::Model& model, int node, const glm::mat4& parent, std::vector<bool>& visited);
    void DrawMesh(const tinygltf::Model& model, int mesh, const glm::mat4& world);

    Core* m_core = nullptr;
    std::unique_ptr<TaskManager> m_taskManager;
    std::map<std::string, std::map<int, uint32_t>> m_bufferObjects;
    std::map<std::string, int> m_attributeLocations;
    SB::Shader* m_shader = nullptr;
    glm::ivec4 m_morphTargets{0, 2, 0, 0};
    std::vector<std::string> m_userModels;
    std::unordered_map<std::string, std::vector<uint32_t>> m_textures;
    std::unordered_map<std::string, std::shared_ptr<tinygltf::Model>> m_models;
    // Per model key and mesh: whether the mesh's first primitive passed the load checks.
    std::unordered_map<std::string, std::vector<bool>> m_drawableMeshes;
    std::unordered_map<int, float> m_blinkTimers;
    uint32_t m_downloadingSlots = 0;
    uint32_t m_loadingSlots = 0;
    int m_drawUser = -1;
    int m_blendedMesh = -1;
    glm::mat4 m_blendedMeshMatrix{1.0f};
    glm::mat4 m_modelMatrix{1.0f};
    glm::vec4 m_morphWeights{2.0f, 0.0f, 0.0f, 0.0f};
    float m_mouthOpen = 0.0f;
    // A 1x1 white texture bound as the base colour of materials without one.
    uint32_t m_whiteTexture = 0;
};
