// LabelManager: the text labels of a project and their placed instances.
//
// A project carries a list of label texts (the project API stores them under "labels::..."). The
// label tool places instances of them in the volume: each instance is a text billboard at a
// point with a size. The manager keeps the texts (one rendered texture per distinct text), the
// placed instances, stores every placement in the project's metadata store and draws the
// instances every frame into the project's front geometry buffer.
//
// Every project made with a core owns one (BaseProject::GetLabelManager); opening the project
// file hands it the store and the label texture factory (InjectDB, once the fonts are loaded);
// BaseProject::Update calls Update.
//
// Units: in memory an instance's position is in the project's coordinates scaled by the voxel
// size (the raw project-wide key "voxelSize", (1, 1, 1) when absent); the store keeps it divided
// by the voxel size.
//
// Store keys, each "<experiment>::<name>":
//   "labels::<anything>"          a string: a label text (written by the project API)
//   "labelInstancesScaled::" + text + x + "_" + y + "_" + z + "_scale:" + s
//                                 one LabelInstance record: x, y, z float32 (stored position),
//                                 text (int32 length, bytes), scale float32; the numbers in the
//                                 key are printed with "%f", the text followed directly by x.
//   "labelInstances::" + text + x + "_" + y + "_" + z
//                                 the older record (x, y, z, text); migrated and deleted at load.
// Example: Soma at stored position (25, 6, 20) with scale 0.01 is kept under
// "labelInstancesScaled::Soma25.000000_6.000000_20.000000_scale:0.010000".
//
// Keys that would collide. Because the text runs into the first number, different instances can
// form the same key (the text "A" at x 25 and the text "A2" at x 5 both give "A25.000000_...").
// A placement whose key already names another instance (one held in memory, or a stored value
// that differs) is stored under the key followed by "#1", "#2", ... instead; every instance
// remembers the exact key it was stored under, deletion removes that key alone, and loading
// takes text, position and scale from the stored value, never from the key. A key whose full
// form would not fit the store's 1024-byte key buffer is refused (logged) and the placement is
// not made.
//
// While the setting "demoMode" is on, placements and deletions change only the scene, not the
// store; loading, migration and the clean-up deletions run regardless.
//
// Threads: the frame-loop thread (tool input, project update, project opening); no locks.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "projectfileio/dbaccessor.h"
#include "sbframework/sbfilesystem/sbserialisation.h"

namespace SB
{
class Texture;
}
class BaseProject;
class GeometryRenderer;
class ITransformation;
class LabelTextureFactory;

class LabelManager
{
public:
    // One placed label.
    struct LabelInstance
    {
        glm::vec3 position{0.0f}; // project coordinates times the voxel size
        std::string text;         // the label text, line breaks written "<n>"
        float scale = 0.0f;       // billboard size relative to the project (see Update)
        // The full store key the instance is kept under; empty when it is not stored (demo
        // mode). Not part of the stored value.
        std::string key;
    };
    // The older stored form, only read and migrated.
    struct LegacyLabelInstance
    {
        glm::vec3 position{0.0f};
        std::string text;
    };
    struct LabelTexture
    {
        std::shared_ptr<SB::Texture> texture;
        glm::ivec2 size{0}; // pixels
    };

    // Scale given to migrated legacy instances.
    static constexpr float kLegacyScale = 0.0005f;
    // Width in pixels to which label texts are word-wrapped.
    static constexpr int kWrapWidth = 400;
    // Largest distance at which GetNearestLabelInstance finds an instance (world units).
    static constexpr float kNearestDistance = 0.1f;
    // Full keys must stay below this many bytes (the store's key buffer).
    static constexpr size_t kKeyBufferSize = 1024;

    LabelManager() = default;
    LabelManager(const LabelManager&) = delete;
    LabelManager& operator=(const LabelManager&) = delete;

    // Attaches the store and replaces all state from it: the label texts (with their
    // textures, made through factory; without one the entries have no texture and size 0),
    // the migration of legacy instances and the stored instances whose text is a label (the
    // others are deleted from the store).
    void InjectDB(ProjectIO::DBAccessor db, LabelTextureFactory* factory);
    // Places an instance of label index at position (project coordinates times the voxel size)
    // with scale, and stores it unless demo mode is on. Nothing without labels; an index
    // outside the label list or a key too long for the store is refused with a log line.
    void AddLabelInstance(int index, glm::vec3 position, float scale);
    // Removes the first instance at exactly instance's position (the text is not compared) and
    // deletes its store key unless demo mode is on; nothing when no instance is there.
    void DeleteLabelInstance(LabelInstance instance);
    // The texture of label index's text; an empty entry without textures or for an index
    // outside the label list.
    LabelTexture GetLabelTexture(int index) const;
    // A copy of the instance nearest to worldPoint among those closer than 0.1 (positions
    // mapped with transformation.VoxelToWorld); an empty instance when none is. Ties keep the
    // earlier instance.
    LabelInstance GetNearestLabelInstance(const glm::vec3& worldPoint, const ITransformation& transformation) const;
    // (i + 1) modulo the label count; 0 without labels.
    int GetNextLabelIndex(int i) const;
    // (i + count - 1) modulo the label count; 0 without labels.
    int GetPreviousLabelIndex(int i) const;
    // Draws every instance as one textured billboard (its own batch) into renderer, unless the
    // setting "showLabels" is off: size = transformation scale / normalisation scale x the
    // instance's scale, white, anchored at the texture's centre.
    void Update(BaseProject* project, GeometryRenderer* renderer, LabelTextureFactory* factory);

    const std::vector<LabelInstance>& GetInstances() const { return m_instances; }
    const std::vector<std::string>& GetLabels() const { return m_labels; }
    const std::map<std::string, LabelTexture>& GetTextures() const { return m_textures; }

    // The label text as shown: every "\n" becomes "<n>" and every "\r" is dropped.
    static std::string ConvertLineBreaks(const std::string& text);
    // "labelInstancesScaled::" + text + the stored position and the scale, as described above.
    static std::string InstanceKeyName(const std::string& text, const glm::vec3& stored, float scale);
    // "labelInstances::" + text + the stored position.
    static std::string LegacyKeyName(const std::string& text, const glm::vec3& stored);

private:
    glm::vec3 VoxelSize() const;
    // The full key under which an instance of stored value value is to be kept: the key formed
    // from name, or that key with the first "#n" suffix that names no other instance; empty
    // (logged) when the key does not fit the store's key buffer or no suffix is free.
    std::string FreeKey(const std::string& name, const LabelInstance& value) const;

    ProjectIO::DBAccessor m_db;
    std::vector<LabelInstance> m_instances;
    std::vector<std::string> m_labels;
    std::map<std::string, LabelTexture> m_textures;
};

// x, y, z float32, text (int32 length, bytes), scale float32 (the key is not stored).
template <>
struct SB::Serialiser<LabelManager::LabelInstance>
    : SB::RecordSerialiser<SB::Serialiser<LabelManager::LabelInstance>, LabelManager::LabelInstance>
{
    static constexpr size_t kMinSize = 20;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.position, x.text, x.scale);
    }
};

// x, y, z float32, text.
template <>
struct SB::Serialiser<LabelManager::LegacyLabelInstance>
    : SB::RecordSerialiser<SB::Serialiser<LabelManager::LegacyLabelInstance>, LabelManager::LegacyLabelInstance>
{
    static constexpr size_t kMinSize = 16;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.position, x.text);
    }
};
